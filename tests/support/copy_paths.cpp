/*
 * Runs the program once over a chosen copy path and gathers its exit status, screen, log and
 * target files into one Outcome, with each file reduced to name, size and content hash.
 */
#include "support/copy_paths.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace ferrix::testing {

namespace fs = std::filesystem;

std::vector<std::string> FilesIn(const fs::path& dir) {
    std::vector<std::string> files;
    for (const auto& item : fs::directory_iterator(dir)) {
        const std::string content = TestPlatform::ReadFile(item.path());
        files.push_back(item.path().filename().string() + " " + std::to_string(content.size()) +
                        " " + std::to_string(std::hash<std::string>{}(content)));
    }
    // Directory iteration has no fixed order, so sorting is what makes two listings comparable.
    std::sort(files.begin(), files.end());
    return files;
}

Outcome RunBy(TestPlatform& tp, const fs::path& c, Path path, std::vector<std::string> args,
              const fs::path& target) {
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    if (path == Path::PoolRefused) tp.Faults().RefuseCopies();
    if (path == Path::PoolTrueVerify) args.push_back("/vt");
    Outcome out;
    out.status = tp.RunFerrix(std::move(args));
    out.screen = tp.screen.Text();
    out.log = TestPlatform::ReadFile(c / "run.log");
    // With an empty target path the file list simply stays empty.
    if (!target.empty()) out.targetFiles = FilesIn(target);
    return out;
}

}  // namespace ferrix::testing
