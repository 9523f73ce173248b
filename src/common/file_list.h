// The source file list and the table of the directories its files came
// from: what the scan fills, the selection marks and the copy engine walks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/dos_values.h"
#include "common/entry_name.h"

namespace ferrix {

// The state of one file of the list. Every code fits one signed byte, which
// keeps the entry small.
enum class FileStatus : std::int8_t {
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

// One file found by the scan. A list may hold many thousands, so the entry
// keeps only what nearly every file needs: its name in place, and no padding.
// The name its copy gets and the CRC of its data are held by the FileList
// (TargetNameOf, CrcOf), since almost every copy keeps its source's name and
// only true verification needs the CRC. Packed to 4-byte alignment, so the
// 64-bit size costs no padding at the end.
#pragma pack(push, 4)
struct FileEntry {
    std::int64_t size = 0;
    std::uint32_t time = 0;           // packed DOS date and time
    std::int32_t dirIndex = 1;        // source directory, from 1 in the DirectoryTable
    std::int32_t targetDirIndex = 0;  // directory of the copy in the TargetDirectoryTable; 0 before
    EntryName name;                   // as the directory search gives it (8.3, upper case)
    std::uint8_t attributes = 0;
    FileStatus status = FileStatus::Pending;
    // Its length was not the listed one, or it was changed, while it was
    // read: its copy (or the piece being written) is discarded, not counted.
    bool changedWhileRead : 1 = false;
    // The selection pass has given it a target name (see TargetNameOf).
    bool targetNamed : 1 = false;
};
#pragma pack(pop)
static_assert(sizeof(FileEntry) < 40, "a listed file should cost less than 40 bytes");

// A target name that differs from its entry's name, and that entry's position.
struct RenamedTarget {
    std::uint32_t index = 0;
    EntryName name;
};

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
    // The target names that differ from their entry's name, in order of
    // entry position: none for a plain copy, one per file under a target
    // mask, one for a file being broken into pieces.
    std::vector<RenamedTarget> renamedTargets;
    // The CRC-32 registers of the entries read under true verification, by
    // entry position; an entry beyond the end still has the starting value.
    std::vector<std::uint32_t> crcs;
    // The register of a file whose data has not been read yet.
    static constexpr std::uint32_t kUnreadCrc = 0xFFFFFFFFu;

    [[nodiscard]] bool empty() const { return entries.empty(); }
    [[nodiscard]] std::int32_t fileCount() const {
        return static_cast<std::int32_t>(entries.size());
    }
};

// The name the copy of entry `index` gets: empty until the selection pass
// (or a break into pieces) names it, then most often the entry's own name.
[[nodiscard]] inline EntryName TargetNameOf(const FileList& list, std::size_t index) {
    const FileEntry& entry = list.entries[index];
    if (!entry.targetNamed) return {};
    const auto& renamed = list.renamedTargets;
    const auto at = std::lower_bound(
        renamed.begin(), renamed.end(), index,
        [](const RenamedTarget& named, std::size_t wanted) { return named.index < wanted; });
    if (at != renamed.end() && at->index == index) return at->name;
    return entry.name;
}

// Gives entry `index` the target name `name`; throws std::length_error,
// leaving it unchanged, when `name` is longer than 12 characters.
inline void SetTargetName(FileList& list, std::size_t index, std::string_view name) {
    FileEntry& entry = list.entries[index];
    auto& renamed = list.renamedTargets;
    // The selection pass names the entries in list order: a new name
    // usually goes at the end.
    auto at = renamed.end();
    if (!renamed.empty() && renamed.back().index >= index)
        at = std::lower_bound(
            renamed.begin(), renamed.end(), index,
            [](const RenamedTarget& named, std::size_t wanted) { return named.index < wanted; });
    const bool held = at != renamed.end() && at->index == index;
    if (name == entry.name) {
        if (held) renamed.erase(at);
    } else if (held) {
        at->name = name;
    } else {
        renamed.insert(at, {static_cast<std::uint32_t>(index), EntryName(name)});
    }
    entry.targetNamed = true;
}

// The CRC-32 register of entry `index`'s data read so far.
[[nodiscard]] inline std::uint32_t CrcOf(const FileList& list, std::size_t index) {
    return index < list.crcs.size() ? list.crcs[index] : FileList::kUnreadCrc;
}

// Keeps `crc` as the register of entry `index`.
inline void SetCrc(FileList& list, std::size_t index, std::uint32_t crc) {
    // Sized for the whole list at once: every selected file has a CRC then.
    if (list.crcs.empty()) list.crcs.reserve(list.entries.size());
    if (index >= list.crcs.size()) list.crcs.resize(index + 1, FileList::kUnreadCrc);
    list.crcs[index] = crc;
}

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
