#include "selection/path_resolution.h"

#include <utility>

#include "common/run_stop.h"
#include "console/drive_readiness.h"
#include "console/error_report.h"
#include "selection/selection_context.h"

namespace ferrix {
namespace {

using namespace console::colour;

// The ends of path resolution (an invalid path or mask, reported on the
// screen): the log is closed and the run ends unfinished, the cursor left as
// it is.
[[noreturn]] void EndRun(SelectionContext& ctx) {
    (void)ctx.log.Close();
    throw RunStop{kExitNotFinished};
}

char UpperLetter(char letter) {
    return (letter >= 'a' && letter <= 'z') ? static_cast<char>(letter - 'a' + 'A') : letter;
}

bool HasDrive(std::string_view spec) {
    return spec.size() >= 2 && spec[1] == ':';
}

bool EndsWith(std::string_view text, char c) {
    return !text.empty() && text.back() == c;
}

// "C:\DATA\" becomes "C:\DATA", "C:\" stays "C:\", "C:" becomes "C:\": the
// form a change of directory takes.
void NormaliseDirectory(std::string& path) {
    if (EndsWith(path, '\\')) path.pop_back();
    if (EndsWith(path, ':')) path += '\\';
}

// Expands the text. It is handed over whole: a path cut to DOS's 79
// characters could name another, existing directory and send the copies
// there. When the expansion fails the text is kept, so that the directory
// test and the scan report the path as not found.
void ExpandInPlace(SelectionContext& ctx, std::string& spec) {
    std::string full;
    if (ctx.dos.ExpandPath(spec, full) == dos::kOk) spec = std::move(full);
}

}  // namespace

bool HasNoWildcards(std::string_view text) {
    return text.find_first_of("*?") == std::string_view::npos;
}

void UpperCaseText(std::string& text) {
    for (char& c : text) c = UpperLetter(c);
}

void StripToDirectory(std::string& path) {
    while (!path.empty() && path.back() != '\\' && path.back() != ':') path.pop_back();
}

bool TestDirectoryPath(SelectionContext& ctx, std::string path, std::string restoreA,
                       std::string restoreB) {
    const bool sameRestore = restoreA == restoreB;
    NormaliseDirectory(path);
    NormaliseDirectory(restoreA);
    if (!sameRestore) NormaliseDirectory(restoreB);

    dos::ResultCode rc = ctx.dos.ChangeDirectory(path);
    while (rc == dos::kDriveNotReady) {
        console::DriveNotReady(ctx.console, ctx.log);
        rc = ctx.dos.ChangeDirectory(path);
    }
    const bool isDirectory = rc == dos::kOk;

    // Entering the path may have changed the current directory of its drive
    // and the current drive; both are put back from the texts found at start.
    dos::ResultCode back = ctx.dos.ChangeDirectory(restoreA);
    if (back == dos::kOk && !sameRestore) back = ctx.dos.ChangeDirectory(restoreB);
    if (back > 0) {
        ctx.console.WriteLine("Error during testpath return.");
        EndRun(ctx);
    }
    return isDirectory;
}

void CompleteSourceSpec(SelectionContext& ctx) {
    RunPaths& paths = ctx.paths;
    const RunState& st = ctx.state;
    if (!HasDrive(paths.sourceSpec))
        paths.sourceSpec = std::string{st.sourceDrive, ':'} + paths.sourceSpec;
    ExpandInPlace(ctx, paths.sourceSpec);
    const bool isDirectory = TestDirectoryPath(
        ctx, paths.sourceSpec, std::string{st.sourceDrive, ':'} + paths.currentDirOfSourceDrive,
        std::string{st.currentDrive, ':'} + paths.currentDirOfCurrentDrive);
    if (isDirectory) paths.sourceSpec += EndsWith(paths.sourceSpec, '\\') ? "*.*" : "\\*.*";
}

TargetSplit SplitTargetSpec(SelectionContext& ctx, const std::string& completed,
                            const std::string& restoreA, const std::string& restoreB) {
    TargetSplit split;
    std::string rest = completed;
    bool periodSeen = false;

    // Characters come off the end of the last component: those after its
    // period form the extension, those before it the name.
    if (!EndsWith(rest, ':') && !EndsWith(rest, '\\')) {
        while (!rest.empty()) {
            const char c = rest.back();
            if (c == '.') {
                if (periodSeen) {
                    ctx.console.WriteLine("ERROR - path contains multiple periods");
                    EndRun(ctx);
                }
                periodSeen = true;
                if (rest.size() >= 2 && rest[rest.size() - 2] == '.') break;
                rest.pop_back();
            } else if (c == ':' || c == '\\') {
                break;
            } else {
                rest.pop_back();
                std::string& part = periodSeen ? split.nameMask : split.extMask;
                part.insert(part.begin(), c);
            }
        }
    }
    if (!periodSeen) split.nameMask = std::exchange(split.extMask, std::string{});
    split.dir = rest;

    if (!periodSeen) {
        // A last component without a period names a directory when one of
        // that name exists, and a name mask otherwise.
        if (TestDirectoryPath(ctx, completed, restoreA, restoreB)) {
            split.dir = completed;
            split.nameMask.clear();
            if (EndsWith(completed, ':'))
                split.dir += '\\';
            else if (!split.dir.empty() && !EndsWith(split.dir, '\\'))
                split.dir += '\\';
        } else if (split.dir == completed) {
            // Nothing was taken off: a directory named with a trailing "\"
            // that does not exist.
            split.invalid = true;
        } else {
            split.invalid = !TestDirectoryPath(ctx, split.dir, restoreA, restoreB);
        }
    } else {
        if (!split.dir.empty() && !EndsWith(split.dir, '\\')) split.dir += '\\';
        split.invalid = !TestDirectoryPath(ctx, split.dir, restoreA, restoreB);
    }
    UpperCaseText(split.nameMask);
    UpperCaseText(split.extMask);
    return split;
}

void CompleteTargetSpec(SelectionContext& ctx) {
    RunPaths& paths = ctx.paths;
    const RunState& st = ctx.state;
    const char current = UpperLetter(st.currentDrive);
    if (paths.targetSpec.empty()) {
        // No target: the current directory of the current drive, untested.
        paths.targetSpec = std::string{current, ':'};
        paths.targetDir = std::string{current, ':'} + paths.currentDirOfTargetDrive;
        paths.targetNameMask.clear();
        paths.targetExtMask.clear();
        return;
    }
    if (!HasDrive(paths.targetSpec))
        paths.targetSpec = std::string{current, ':'} + paths.targetSpec;
    ExpandInPlace(ctx, paths.targetSpec);
    TargetSplit split = SplitTargetSpec(
        ctx, paths.targetSpec, std::string{st.targetDrive, ':'} + paths.currentDirOfTargetDrive,
        std::string{st.currentDrive, ':'} + paths.currentDirOfCurrentDrive);
    if (split.invalid) {
        if (ctx.settings.beepsOn) ctx.console.Beep();
        ctx.console.SetColours(kWhite, kRed);
        ctx.console.WriteLine("Copyto path/mask does not exist or is invalid.");
        EndRun(ctx);
    }
    paths.targetDir = std::move(split.dir);
    paths.targetNameMask = std::move(split.nameMask);
    paths.targetExtMask = std::move(split.extMask);
}

void CheckTargetMasks(SelectionContext& ctx) {
    const RunPaths& paths = ctx.paths;
    if (paths.targetNameMask.empty() && paths.targetExtMask.empty()) return;
    if (!paths.targetNameMask.empty()) {
        ctx.state.targetMaskGiven = true;
        return;
    }
    ctx.console.SetColours(kWhite, kRed);
    ctx.console.WriteLine("Error - extension mask must have filename mask also");
    EndRun(ctx);
}

void CheckSingleTargetName(SelectionContext& ctx, std::int32_t filesSelected) {
    const RunPaths& paths = ctx.paths;
    if (!ctx.state.targetMaskGiven || filesSelected <= 1) return;
    if (!HasNoWildcards(paths.targetNameMask + paths.targetExtMask)) return;
    if (ctx.settings.beepsOn) ctx.console.Beep();
    ctx.console.SetForeground(kYellow);
    ctx.console.WriteLine(paths.targetSpec + " is not a valid path, and cannot be used as");
    ctx.console.WriteLine("a filename because of multiple files being copied.");
    ctx.console.WriteLine("FERRIX Operation Aborted.");
    console::HaltProgram(ctx.console, ctx.log, kExitNotFinished);
}

}  // namespace ferrix
