// Files written without a name and given it only when complete: unnamed
// (O_TMPFILE) where the host file system can keep such a file, else under a
// hidden temporary name (see kUnfinishedFilePrefix). Host error numbers in,
// host error numbers out.
#pragma once

#include <string>

namespace ferrix::dos {

// Makes a file in the directory open as `dirFd` with no name yet, or, where
// the file system cannot keep it unnamed or `namedTemporary` asks for it,
// under a hidden name given in `temporaryName` (empty otherwise). Gives 0
// and the descriptor in `fd`, or the host error.
[[nodiscard]] int MakeUnnamed(int dirFd, bool namedTemporary, int& fd, std::string& temporaryName);

// How a file takes its name.
enum class Placing {
    kNewName,       // linked under a new name; an entry made since is replaced
    kReplace,       // renamed over the entry of that name
    kNeverReplace,  // fails with EEXIST when the name is taken
};

// Gives the file open as `fd`, unnamed or under the hidden `temporaryName`,
// the name `name` in the directory `dirFd`. A replaced entry is replaced in
// one step: the name holds the old file or the new one whole at every
// moment. Gives 0 or the host error; on an error the file keeps no name of
// its own beyond `temporaryName`.
[[nodiscard]] int PlaceFile(int fd, int dirFd, const std::string& temporaryName,
                            const std::string& name, Placing how);

// Removes the hidden name of a file not put in place (nothing when
// `temporaryName` is empty).
void RemoveTemporaryName(int dirFd, const std::string& temporaryName);

}  // namespace ferrix::dos
