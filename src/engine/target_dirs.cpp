#include "engine/target_dirs.h"

#include <string>

#include "common/run_stop.h"
#include "console/error_report.h"
#include "engine/copy_engine.h"
#include "run/run.h"

namespace ferrix {

using namespace console::colour;

std::string MirroredDirectory(std::string_view targetRoot, std::string_view baseDir,
                              std::string_view sourceDir) {
    std::string dir(targetRoot);
    if (sourceDir.size() > baseDir.size() && sourceDir.substr(0, baseDir.size()) == baseDir)
        dir += sourceDir.substr(baseDir.size());
    return dir;
}

std::string TargetDirectoryOf(const Run& run, const FileEntry& entry) {
    if (!run.settings.mirrorSubdirs) return run.paths.targetDir;
    if (entry.dirIndex == 1) return run.paths.targetRootDir;
    return MirroredDirectory(run.paths.targetRootDir, run.directoryTable.Path(1),
                             run.directoryTable.Path(entry.dirIndex));
}

void SelectTargetDirectory(Run& run, const FileEntry& entry) {
    if (!run.settings.mirrorSubdirs) return;
    if (entry.dirIndex == run.engine.selectedDirIndex) return;
    run.paths.targetDir = TargetDirectoryOf(run, entry);
    run.engine.selectedDirIndex = entry.dirIndex;
}

void CreateTargetAfterMakePath(Run& run, FileEntry& entry) {
    EngineState& eng = run.engine;
    MakeTargetPath(run, run.paths.targetDir);
    eng.targetFullName = run.paths.targetDir + entry.targetName;
    for (;;) {
        dos::ResultCode rc = run.dos.Create(eng.targetFullName, eng.targetHandle);
        if (rc == dos::kOk) return;
        console::ReportDosError(run.console, run.log, run.settings.beepsOn,
                                console::kLocCreateAfterMakePath, rc);
    }
}

void MakeTargetPath(Run& run, std::string path) {
    console::Console& con = run.console;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    dos::ResultCode rc = run.dos.MakeDirectory(path);
    if (rc == dos::kOk) return;
    if (rc == dos::kPathNotFound) {
        const std::size_t slash = path.rfind('\\');
        if (slash == std::string::npos) return;
        // A drive's root always exists: the recursion ends below it.
        if (slash > 0 && path[slash - 1] != ':') MakeTargetPath(run, path.substr(0, slash));
        rc = run.dos.MakeDirectory(path);
        if (rc == dos::kOk) return;
        con.SetForeground(kYellow);
        con.PlainLine();
        con.WriteLine("Still couldn't create path, even on return:" + std::to_string(rc));
        console::HaltProgram(con, run.log, kExitNotFinished);
    }
    con.SetColours(kWhite, kRed);
    con.PlainLine();
    con.RestoreCursor();
    con.WriteLine("Fatal Error during directory create:" + std::to_string(rc));
    console::HaltProgram(con, run.log, kExitNotFinished);
}

}  // namespace ferrix
