/*
 * Swaps the source base at the front of an entry's directory for the target root, and makes
 * directories only once a create has failed for want of one. CreateTargetAfterMakePath works on
 * `targetDir`, so under "/s" the entry must be selected before its target is created. Paths are
 * joined by plain concatenation, so every directory string here needs its closing backslash.
 */
#include "engine/target_dirs.h"

#include <string>

#include "common/run_stop.h"
#include "console/error_report.h"
#include "engine/copy_context.h"
#include "engine/copy_engine.h"

namespace ferrix {

using namespace console::colour;

std::string MirroredDirectory(std::string_view targetRoot, std::string_view baseDir,
                              std::string_view sourceDir) {
    std::string dir(targetRoot);
    // The base's closing backslash keeps "D:\AB\" from passing as part of "D:\A\". With root
    // "C:\OUT\" and base "D:\A\", "D:\A\B\" gives "C:\OUT\B\", and the base itself gives the bare
    // root.
    if (sourceDir.size() > baseDir.size() && sourceDir.substr(0, baseDir.size()) == baseDir)
        dir += sourceDir.substr(baseDir.size());
    return dir;
}

std::string TargetDirectoryOf(const CopyContext& ctx, const FileEntry& entry) {
    if (!ctx.settings.mirrorSubdirs) return ctx.paths.targetDir;
    if (entry.dirIndex == 1) return ctx.paths.targetRootDir;
    return MirroredDirectory(ctx.paths.targetRootDir, ctx.directoryTable.Path(1),
                             ctx.directoryTable.Path(entry.dirIndex));
}

const std::string& CachedTargetDirectory(const CopyContext& ctx, const FileEntry& entry,
                                         TargetDirectoryMemo& memo) {
    if (!ctx.settings.mirrorSubdirs) return ctx.paths.targetDir;
    // The caller gets a reference into the memo, so a later call for another directory changes the
    // text behind it.
    if (entry.dirIndex != memo.dirIndex) {
        memo.dir = TargetDirectoryOf(ctx, entry);
        memo.dirIndex = entry.dirIndex;
    }
    return memo.dir;
}

void SelectTargetDirectory(CopyContext& ctx, const FileEntry& entry) {
    if (!ctx.settings.mirrorSubdirs) return;
    // The index vouches for `targetDir`: code that changes one without the other leaves a stale
    // directory selected here.
    if (entry.dirIndex == ctx.engine.selectedDirIndex) return;
    ctx.paths.targetDir = TargetDirectoryOf(ctx, entry);
    ctx.engine.selectedDirIndex = entry.dirIndex;
}

void CreateTargetAfterMakePath(CopyContext& ctx, const EntryName& targetName) {
    EngineState& eng = ctx.engine;
    MakeTargetPath(ctx, ctx.paths.targetDir);
    eng.targetFullName = ctx.paths.targetDir + targetName;
    for (;;) {
        dos::ResultCode rc = ctx.dos.Create(eng.targetFullName, eng.targetHandle);
        if (rc == dos::kOk) return;
        console::ReportDosError(ctx.console, ctx.log, ctx.settings.beepsOn,
                                console::kLocCreateAfterMakePath, rc);
    }
}

void MakeTargetPath(CopyContext& ctx, std::string path) {
    console::Console& con = ctx.console;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    dos::ResultCode rc = ctx.dos.MakeDirectory(path);
    if (rc == dos::kOk) return;
    if (rc == dos::kPathNotFound) {
        const std::size_t slash = path.rfind('\\');
        // Climbs only while a parent is missing. For "C:\A\B" without "A", the inner call makes
        // "C:\A", then "B" is tried once more.
        if (slash == std::string::npos) return;
        // A drive's root always exists: the recursion ends below it.
        if (slash > 0 && path[slash - 1] != ':') MakeTargetPath(ctx, path.substr(0, slash));
        rc = ctx.dos.MakeDirectory(path);
        if (rc == dos::kOk) return;
        con.SetForeground(kYellow);
        con.PlainLine();
        con.WriteLine("Still couldn't create path, even on return:" + std::to_string(rc));
        console::HaltProgram(con, ctx.log, kExitNotFinished);
    }
    con.SetColours(kWhite, kRed);
    con.PlainLine();
    con.RestoreCursor();
    con.WriteLine("Fatal Error during directory create:" + std::to_string(rc));
    console::HaltProgram(con, ctx.log, kExitNotFinished);
}

}  // namespace ferrix
