// The read-ahead thread changes nothing a run shows or leaves: with it on
// and off, a run stopped by ESC or Ctrl-Break typed after any number of
// polls leaves the same screen, log, status, copies, sources and archive
// bits; a move the same sources erased; and a file changed at a warning is
// copied as it is after the warning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_time.h"
#include "run/run.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// What a run left behind and showed.
struct Outcome {
    int status = 0;
    std::string screen;
    std::string log;
    std::vector<std::string> targetFiles;
    std::vector<std::string> sourceFiles;
};

// Every file below `dir` as its path, size, a digest of its bytes, its
// stored attributes and its time.
std::vector<std::string> FilesBelow(const fs::path& dir) {
    std::vector<std::string> files;
    if (!fs::exists(dir)) return files;
    for (const auto& item : fs::recursive_directory_iterator(dir)) {
        if (!item.is_regular_file()) continue;
        const std::string content = TestPlatform::ReadFile(item.path());
        char attributes[64] = {};
        const ssize_t n =
            getxattr(item.path().c_str(), "user.DOSATTRIB", attributes, sizeof attributes - 1);
        files.push_back(fs::relative(item.path(), dir).string() + " " +
                        std::to_string(content.size()) + " " +
                        std::to_string(std::hash<std::string>{}(content)) + " " +
                        (n < 0 ? "-" : std::string(attributes, static_cast<std::size_t>(n))) + " " +
                        std::to_string(item.last_write_time().time_since_epoch().count()));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// 120 files of 0 to about 9,000 bytes, in C:\SRC and two directories below
// it, their contents from `seed`, each with a time of its own (set, so that
// the copies' times compare between runs).
void WriteSources(const fs::path& src, unsigned seed) {
    for (int i = 0; i < 120; ++i) {
        const fs::path dir = i % 3 == 0 ? src : src / (i % 3 == 1 ? "one" : "two");
        const std::size_t size = static_cast<std::size_t>(i) * 397 % 9001;
        const fs::path file = dir / ("f" + std::to_string(i) + ".dat");
        TestPlatform::WriteFile(file, Pattern(size, seed + static_cast<unsigned>(i)));
        const timespec times[2] = {{0, UTIME_OMIT},
                                   {1709600000 + 2 * i + 2 * static_cast<time_t>(seed), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }
}

struct RunSetup {
    std::vector<std::string> args;
    std::string targetOptions;  // the drive-map options of A:
    KeyScript keys;
    // Run on the platform once it is built, before the run (keys that act on
    // it, say).
    std::function<void(TestPlatform&, const fs::path& c, const fs::path& a)> prepare;
};

Outcome RunOnce(bool readAhead, const RunSetup& setup) {
    TestPlatform tp;
    tp.UseReadAhead(readAhead);
    const fs::path c = tp.AddDrive('C');
    const fs::path a = tp.AddDrive('A', setup.targetOptions);
    WriteSources(c / "src", 1);
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    tp.keys.Add(setup.keys);
    if (setup.prepare) setup.prepare(tp, c, a);
    Outcome out;
    out.status = tp.RunFerrix(setup.args);
    out.screen = tp.screen.Text();
    out.log = TestPlatform::ReadFile(c / "run.log");
    // The target and every diskette put aside.
    out.targetFiles = FilesBelow(a);
    for (const auto& item : fs::directory_iterator(tp.root.path())) {
        if (item.path().filename().string().rfind("diskette-", 0) == 0) {
            for (const std::string& f : FilesBelow(item.path()))
                out.targetFiles.push_back(item.path().filename().string() + "/" + f);
        }
    }
    out.sourceFiles = FilesBelow(c / "src");
    return out;
}

void ExpectSame(const RunSetup& setup) {
    const Outcome on = RunOnce(true, setup);
    const Outcome off = RunOnce(false, setup);
    EXPECT_EQ(on.status, off.status);
    EXPECT_EQ(on.screen, off.screen);
    EXPECT_EQ(on.log, off.log);
    EXPECT_EQ(on.targetFiles, off.targetFiles);
    EXPECT_EQ(on.sourceFiles, off.sourceFiles);
}

// How many polls a whole run of `args` makes, nothing typed.
int PollsOfWholeRun(const std::vector<std::string>& args) {
    TestPlatform tp;
    tp.UseReadAhead(false);
    const fs::path c = tp.AddDrive('C');
    tp.AddDrive('A');
    WriteSources(c / "src", 1);
    EXPECT_EQ(tp.RunFerrix(args), 0) << tp.screen.Dump();
    return tp.keys.Polls();
}

// The polls after which a key is typed: the first few, a spread over the
// run, and the last few and one past the end.
std::vector<int> StopPoints(int polls, int spread) {
    std::vector<int> points = {0, 1, 2, 3};
    for (int p = 5; p < polls - 3; p += std::max(1, polls / spread)) points.push_back(p);
    for (int p = std::max(4, polls - 3); p <= polls + 1; ++p) points.push_back(p);
    return points;
}

struct StopCase {
    const char* name;
    std::vector<std::string> args;
    bool bothStops;  // Ctrl-Break as well as ESC
    int spread;      // points between the first and the last few
};

class ReadAheadStopTest : public ::testing::TestWithParam<StopCase> {};

TEST_P(ReadAheadStopTest, AKeyTypedAfterAnyPollStopsAsWithoutReadAhead) {
    const StopCase& k = GetParam();
    const std::vector<std::string>& args = k.args;
    const int polls = PollsOfWholeRun(args);
    ASSERT_GT(polls, 120);
    // A move puts its copies on storage before it erases, a flush of the
    // whole file system per run: its table is sparser.
    for (const bool ctrlBreak : k.bothStops ? std::vector{false, true} : std::vector{false}) {
        for (const int p : StopPoints(polls, k.spread)) {
            SCOPED_TRACE(std::string(ctrlBreak ? "Ctrl-Break" : "ESC") + " typed after " +
                         std::to_string(p) + " of " + std::to_string(polls) + " polls");
            ExpectSame({args, "", ArrivingAfterPolls(p, ctrlBreak ? CtrlBreak() : Esc()), {}});
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, ReadAheadStopTest,
    ::testing::Values(StopCase{"CopyOfATree", {"C:\\SRC\\*.*", "A:\\", "/s"}, true, 23},
                      StopCase{"MoveOfATree", {"C:\\SRC\\*.*", "A:\\", "/s", "/m"}, false, 7},
                      StopCase{"ArchiveBitsReset", {"C:\\SRC\\*.*", "A:\\", "/s", "/@"}, true, 11}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A key typed in mid-run that is no stop: the run goes on, and what it
// left is what it leaves without read-ahead.
TEST(ReadAheadKeys, AKeyThatIsNoStopLeavesTheRunAsWithoutReadAhead) {
    for (const int p : {3, 40, 150}) {
        SCOPED_TRACE("x typed after " + std::to_string(p) + " polls");
        ExpectSame({{"C:\\SRC\\*.*", "A:\\", "/s"}, "", ArrivingAfterPolls(p, Keys("x")), {}});
    }
}

// A file listed in mid-run that cannot be copied to itself (its target is a
// hard link to it) stops the run at a warning, while the files after it
// have been offered to the thread. At the warning every source is written
// anew with the same sizes: the files after it are copied as they are after
// the warning, not as they were read before it.
TEST(ReadAheadPrompts, SourcesChangedAtAWarningAreCopiedAsTheyAreAfterIt) {
    RunSetup setup;
    setup.args = {"C:\\SRC\\*.*", "A:\\"};
    setup.prepare = [](TestPlatform& tp, const fs::path& c, const fs::path& a) {
        fs::create_hard_link(c / "src" / "f51.dat", a / "f51.dat");
        tp.keys.Add(AtPrompt(Before([c] { WriteSources(c / "src", 100); }, Keys("x"))));
    };
    const Outcome on = RunOnce(true, setup);
    const Outcome off = RunOnce(false, setup);
    ASSERT_NE(on.screen.find("1 file  not copied: refused."), std::string::npos) << on.screen;
    EXPECT_EQ(on.status, off.status);
    EXPECT_EQ(on.screen, off.screen);
    EXPECT_EQ(on.log, off.log);
    EXPECT_EQ(on.targetFiles, off.targetFiles);
    EXPECT_EQ(on.sourceFiles, off.sourceFiles);
}

// Records what the run tells the services of the copies it will make (the
// hints), the sources it opens, the directories it makes and the targets
// it creates, passing every call on.
class HintRecorder : public FaultDos {
  public:
    using FaultDos::FaultDos;
    struct Hint {
        std::string source;
        std::string target;  // empty: no copy named
        std::uint32_t time = 0;
        std::size_t directoriesMade = 0;  // before the hint
    };
    bool ReadAhead(std::string_view path, std::int64_t size, const dos::CopyAhead* copy) override {
        hints.push_back({std::string(path), copy ? std::string(copy->targetPath) : std::string(),
                         copy ? copy->time : 0, made.size()});
        return FaultDos::ReadAhead(path, size, copy);
    }
    dos::ResultCode MakeDirectory(std::string_view path) override {
        made.emplace_back(path);
        return FaultDos::MakeDirectory(path);
    }
    dos::ResultCode OpenRead(std::string_view path, dos::FileHandle& handle) override {
        opened.emplace_back(path);
        return FaultDos::OpenRead(path, handle);
    }
    dos::ResultCode Create(std::string_view path, dos::FileHandle& handle) override {
        created.emplace_back(path);
        return FaultDos::Create(path, handle);
    }
    std::vector<Hint> hints;
    std::vector<std::string> made;
    std::vector<std::string> opened;
    std::vector<std::string> created;
};

// The run names, with each source it hints, the target it will create for
// it and the time it will give it, also in a directory it has still to
// make (with "/s" it makes each when it comes to its first file, long
// after the files that follow were hinted); under "/t" (today's time) it
// names none.
TEST(ReadAheadHints, EachCopyIsNamedWithTheTargetAndTimeTheRunGivesIt) {
    for (const bool today : {false, true}) {
        SCOPED_TRACE(today ? "/t" : "the sources' times");
        TestPlatform tp;
        tp.UseReadAhead(true);
        const fs::path c = tp.AddDrive('C');
        tp.AddDrive('A');
        WriteSources(c / "src", 1);
        HintRecorder recorder(tp.Dos());
        Platform platform{recorder, tp.screen, tp.keys, tp.clock, tp.env};
        std::vector<std::string> args = {"C:\\SRC\\*.*", "A:\\", "/s"};
        if (today) args.emplace_back("/t");
        ASSERT_EQ(RunFerrix(platform, args), 0) << tp.screen.Dump();
        // Every source copied: the n-th opened is the n-th created (the
        // first file of a directory is created again once the directory is
        // made).
        std::vector<std::string> targets = recorder.created;
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        ASSERT_EQ(recorder.opened.size(), 120u);
        ASSERT_EQ(targets.size(), recorder.opened.size());
        ASSERT_FALSE(recorder.hints.empty());
        std::size_t named = 0;
        std::size_t beforeItsDirectory = 0;
        for (const HintRecorder::Hint& hint : recorder.hints) {
            SCOPED_TRACE(hint.source);
            if (today) {
                EXPECT_EQ(hint.target, "");
                continue;
            }
            const auto at = std::find(recorder.opened.begin(), recorder.opened.end(), hint.source);
            ASSERT_NE(at, recorder.opened.end());
            const std::string& target =
                targets[static_cast<std::size_t>(at - recorder.opened.begin())];
            EXPECT_EQ(hint.target, target);
            ++named;
            const std::string directory = target.substr(0, target.rfind('\\'));
            const auto made = std::find(recorder.made.begin(), recorder.made.end(), directory);
            if (made != recorder.made.end() &&
                static_cast<std::size_t>(made - recorder.made.begin()) >= hint.directoriesMade) {
                ++beforeItsDirectory;
            }
            // The source's own time, which the copy is given.
            std::string below = hint.source.substr(3);
            std::replace(below.begin(), below.end(), '\\', '/');
            std::transform(below.begin(), below.end(), below.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            struct stat st {};
            ASSERT_EQ(stat((c / below).c_str(), &st), 0) << below;
            EXPECT_EQ(hint.time, dos::PackDosTime(st.st_mtime));
        }
        if (!today) {
            EXPECT_EQ(named, recorder.hints.size());
            EXPECT_GT(beforeItsDirectory, 0u) << "no copy named in a directory still to be made";
        }
    }
}

}  // namespace
}  // namespace ferrix::testing
