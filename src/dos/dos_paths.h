// DOS paths taken apart and put together, the same for every kind of drive:
// the drive letter, the components below the root with "." and ".."
// resolved, and the full form that ExpandPath gives. Pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrix::dos {

// A DOS path taken apart.
struct DosPath {
    int drive = 0;  // 0 = A
    // Components below the root: upper case, "." and ".." resolved, not cut
    // to 8.3.
    std::vector<std::string> components;
    bool trailingSeparator = false;  // the path ended in "\" or "/"
};

// True for "\" and "/", which DOS takes alike.
[[nodiscard]] constexpr bool IsDosSeparator(char c) {
    return c == '\\' || c == '/';
}

// The drive a path names ("X:" in either case first), taken off the front of
// `path`; `currentDrive` (0 = A) when it names none. -1 when the character
// before ":" is no letter.
[[nodiscard]] int TakeDrive(std::string_view& path, int currentDrive);

// Takes apart what follows the drive: into `out`, the components below the
// root (a relative path starts at `currentDir`, components separated by "\"
// without a leading one) and whether it ended in a separator.
void TakeComponents(std::string_view rest, std::string_view currentDir, DosPath& out);

// The full form of a path taken apart: drive, ":\", the components cut to
// 8.3 as DOS forms names but without refusing any character (so that two
// spellings that reach one file expand alike), and a trailing "\" kept.
void FormFullPath(const DosPath& path, std::string& full);

// The last component of a search pattern as typed, upper case: "." and ".."
// there name a directory's own entries, not a step.
[[nodiscard]] std::string SearchPatternOf(std::string_view pattern);

}  // namespace ferrix::dos
