// Rename mode: a move ("/m") that stays on one drive renames every selected
// file to its new path and name instead of copying it, so its data, time
// stamp and (within one host file system) its inode stay as they were.
#pragma once

#include <string>

namespace ferrix {

struct Run;

// Renames every Pending entry of the file list, in list order, from its own
// directory to `targetDir` + its target name (with "/s" to the mirrored
// directory below the target, made when missing). Raises `filesDone` and
// `bytesDone` for each file that ends under its new name and logs it. A file
// of the new name that existed before the run is replaced; a file this run
// renamed there, or a selected file not yet renamed, is never replaced: the
// entry is bypassed after a warning. Returns when every entry was visited, or
// at ESC with `userAborted` set. DOS errors go to the DOS error report
// (location 30), which may end the run.
void RenameFiles(Run& run);

// The log line of a renamed file: split after the old name, the second line
// beginning with two blanks, when the two names and 12 exceed 80 characters.
[[nodiscard]] std::string RenamedLogLine(const std::string& oldName, const std::string& newName);

}  // namespace ferrix
