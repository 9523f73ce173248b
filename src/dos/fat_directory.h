// The 32-byte entries of a FAT directory and a directory read whole: short
// names as DOS shows them, the long-name entries other systems put before
// them (skipped, and found so that they go with their entry), free slots.
// Pure functions over bytes; the image drive reads and writes them through
// its store.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/fat_volume.h"

namespace ferrix::dos {

inline constexpr std::uint32_t kEntryBytes = 32;
// No directory is read past this many entries: more is damage, not data.
inline constexpr std::uint32_t kMaxDirectoryEntries = 65'536;
inline constexpr std::uint8_t kDeletedMark = 0xE5;

using RawEntry = std::array<std::uint8_t, kEntryBytes>;

// Kinds of slot.
[[nodiscard]] inline bool IsEndSlot(const std::uint8_t* e) {
    return e[0] == 0;
}
[[nodiscard]] inline bool IsFreeSlot(const std::uint8_t* e) {
    return e[0] == 0 || e[0] == kDeletedMark;
}
[[nodiscard]] inline bool IsLongNameSlot(const std::uint8_t* e) {
    return (e[11] & 0x3F) == 0x0F;
}
// A volume label (not a long-name entry).
[[nodiscard]] inline bool IsLabelSlot(const std::uint8_t* e) {
    return !IsLongNameSlot(e) && (e[11] & 0x08) != 0;
}

// The name of a short entry as DOS shows it: "NAME.EXT", "NAME", "." or "..".
[[nodiscard]] std::string ShortNameOf(const std::uint8_t* e);
// The 11 padded bytes of a valid DOS name ("." and ".." included).
[[nodiscard]] std::array<std::uint8_t, 11> PackShortName(std::string_view dosName);
// The checksum long-name entries carry of the short name they belong to.
[[nodiscard]] std::uint8_t LongNameChecksum(const std::uint8_t* name11);

[[nodiscard]] std::uint32_t EntryCluster(const std::uint8_t* e, FatType type);
void SetEntryCluster(std::uint8_t* e, std::uint32_t cluster, FatType type);
[[nodiscard]] std::uint32_t EntrySize(const std::uint8_t* e);
void SetEntrySize(std::uint8_t* e, std::uint32_t size);
// Packed DOS date (high word) and time (low word) of the last write.
[[nodiscard]] std::uint32_t EntryTime(const std::uint8_t* e);
// Sets the write time (and creation and access dates with it).
void SetEntryTime(std::uint8_t* e, std::uint32_t packed);

// A fresh short entry.
[[nodiscard]] RawEntry MakeEntry(std::string_view dosName, std::uint8_t attributes,
                                 std::uint32_t cluster, std::uint32_t size, std::uint32_t time,
                                 FatType type);

// One directory read whole: the fixed root of FAT12/16 (firstCluster 0) or
// a cluster chain. Entry i lies at the offset EntryOffset(i) of the image.
struct DirectoryImage {
    std::uint32_t firstCluster = 0;
    std::vector<std::uint32_t> clusters;  // empty for the fixed root
    std::vector<std::uint64_t> offsets;   // each cluster's offset in the image
    std::uint64_t fixedOffset = 0;        // the fixed root's offset
    std::uint32_t clusterBytes = 0;
    std::vector<std::uint8_t> bytes;

    [[nodiscard]] std::uint32_t EntryCount() const {
        return static_cast<std::uint32_t>(bytes.size() / kEntryBytes);
    }
    [[nodiscard]] const std::uint8_t* Entry(std::uint32_t index) const {
        return bytes.data() + std::size_t{index} * kEntryBytes;
    }
    [[nodiscard]] std::uint8_t* Entry(std::uint32_t index) {
        return bytes.data() + std::size_t{index} * kEntryBytes;
    }
    [[nodiscard]] std::uint64_t EntryOffset(std::uint32_t index) const;

    // The index of the short entry named `dosName` (labels and long-name
    // entries never match); nullopt when none.
    [[nodiscard]] std::optional<std::uint32_t> Find(std::string_view dosName) const;
    // The long-name entries that belong to the short entry at `index`: the
    // run right before it that carries its checksum.
    [[nodiscard]] std::vector<std::uint32_t> LongNameRun(std::uint32_t index) const;
    // Free slots, first first.
    [[nodiscard]] std::vector<std::uint32_t> FreeSlots(std::size_t wanted) const;
};

}  // namespace ferrix::dos
