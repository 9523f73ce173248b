// Turning the source and target arguments into the paths and masks the run
// works with: the source becomes a full path ending in a mask, the target a
// directory ending in "\" plus an optional name and extension mask.
// Directories are proved to exist by entering them; the current drive and
// the current directories are put back after every such test.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ferrix {

struct SelectionContext;

// What a completed target names: a directory ending in "\" (or the text left
// before the mask), the name and extension masks in upper case without the
// period, and whether the directory part does not exist.
struct TargetSplit {
    std::string dir;
    std::string nameMask;
    std::string extMask;
    bool invalid = false;
};

// Completes `sourceSpec` before the scan: drive in front when it has none,
// expanded to a full path, and "*.*" (or "\*.*") appended when it names an
// existing directory. Otherwise its last component stays as the mask.
void CompleteSourceSpec(SelectionContext& ctx);

// Cuts a path in place back to its directory part: everything after the last
// "\" or ":" goes ("C:\DATA\*.DOC" becomes "C:\DATA\").
void StripToDirectory(std::string& path);

// Completes `targetSpec` and sets `targetDir`, `targetNameMask` and
// `targetExtMask`. An invalid target ends the run ("Copyto path/mask does not
// exist or is invalid.").
void CompleteTargetSpec(SelectionContext& ctx);

// Splits a completed target into directory and masks, testing the directories
// it names with the restore paths `restoreA` and `restoreB`. Two periods in
// the last component end the run.
[[nodiscard]] TargetSplit SplitTargetSpec(SelectionContext& ctx, const std::string& completed,
                                          const std::string& restoreA, const std::string& restoreB);

// True when `path` is an existing directory. Afterwards the current
// directories named by the restore paths (drive, ":" and current directory)
// are current again, the drive of `restoreB` being the current drive. A drive
// that is not ready is prompted for; a failure to put a directory back ends
// the run.
[[nodiscard]] bool TestDirectoryPath(SelectionContext& ctx, std::string path, std::string restoreA,
                                     std::string restoreB);

// True when the text holds neither "*" nor "?" (also for an empty text).
[[nodiscard]] bool HasNoWildcards(std::string_view text);

// Turns the letters a to z into upper case, in place.
void UpperCaseText(std::string& text);

// Sets `targetMaskGiven` when a name mask was given; ends the run when only
// an extension mask was.
void CheckTargetMasks(SelectionContext& ctx);

// Ends the run when a target mask without wildcards would name more than one
// selected file.
void CheckSingleTargetName(SelectionContext& ctx, std::int32_t filesSelected);

}  // namespace ferrix
