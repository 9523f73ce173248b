// The source file list and the table of the directories its files came
// from: what the scan fills, the selection marks and the copy engine walks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "common/dos_values.h"
#include "common/entry_name.h"

namespace ferrix {

// The state of one file of the list.
enum class FileStatus : std::int16_t {
    Pending = 0,
    Planned = 1,
    Reading = 2,
    ReadComplete = 3,
    Writing = 4,
    Written = 5,
    VerifiedOk = 7,
    VerifyFailed = 10,
    BreakPending = 100,
    BreakSelected = 101,
    PieceReady = 103,
    PieceWriting = 104,
    BreakComplete = 105,
    Bypassed = -99,
};

// One file found by the scan. A list may hold many thousands, so the names
// are held in place and the fields are ordered to leave no padding.
struct FileEntry {
    std::int64_t size = 0;
    std::uint32_t time = 0;  // packed DOS date and time
    std::uint32_t crc = 0xFFFFFFFFu;
    std::int32_t dirIndex = 1;        // source directory, from 1 in the DirectoryTable
    std::int32_t targetDirIndex = 0;  // directory of the copy in the TargetDirectoryTable; 0 before
    std::uint16_t attributes = 0;
    FileStatus status = FileStatus::Pending;
    // Its length was not the listed one, or it was changed, while it was
    // read: its copy (or the piece being written) is discarded, not counted.
    bool changedWhileRead = false;
    EntryName name;        // as the directory search gives it (8.3, upper case)
    EntryName targetName;  // the name the copy gets; set by the selection pass
};
static_assert(sizeof(FileEntry) <= 56, "a listed file should cost no more than 56 bytes");

// The files of the last scan, in scan order. Entries are never removed, only
// marked by their status; `currentEntry` is the cursor the selection pass and
// the copy engine walk with. A deque, so that a list of many thousands of
// files grows without ever holding two copies of itself.
struct FileList {
    std::deque<FileEntry> entries;
    std::size_t currentEntry = 0;
    // Where the copy engine's read and write walks take up again: every
    // entry before them is finished with for the pass. Back to the head when
    // the list is built again.
    std::size_t readResume = 0;
    std::size_t writeResume = 0;

    [[nodiscard]] bool empty() const { return entries.empty(); }
    [[nodiscard]] std::int32_t fileCount() const {
        return static_cast<std::int32_t>(entries.size());
    }
};

// The source directories of the last scan, numbered from 1; entry 1 is the
// source directory. Paths are whole, with drive, ending in "\".
struct DirectoryTable {
    std::vector<std::string> paths;

    [[nodiscard]] const std::string& Path(int number) const {
        return paths.at(static_cast<std::size_t>(number - 1));
    }
    [[nodiscard]] int Count() const { return static_cast<int>(paths.size()); }
};

// The host directories already in the table, so that one reached again
// (through a symbolic link) is neither recorded nor scanned a second time.
class KnownDirectories {
  public:
    // True when the identity was new and is now recorded.
    bool Add(const dos::FileIdentity& id) { return ids_.insert(id).second; }

  private:
    dos::FileIdentitySet ids_;
};

}  // namespace ferrix
