// What a FAT volume is made of, read from an image's bytes: where it lies
// (the whole image or one partition of a disk), its geometry, whether it is
// sound enough to be written, its file allocation table, and the blank
// diskettes that `format=` makes. Nothing here writes: the drive decides what
// changes and the image store puts it on the image (image_store.h).
//
// All offsets are byte offsets in the image file (a partition's start
// included), so the store never needs to know where the volume begins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ferrix::dos {

enum class FatType { Fat12, Fat16, Fat32 };

// Reads `out.size()` bytes at `offset` of the image; false when they cannot
// all be read (past the end, a read error).
using ImageReader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> out)>;

// The layout of one FAT volume. Figures come from the boot sector (or, for a
// DOS 1.x diskette without one, from the standard table by image size).
struct FatGeometry {
    std::uint64_t volumeOffset = 0;  // where the volume starts in the image
    std::uint64_t volumeBytes = 0;   // the partition's (or image's) length
    std::uint32_t bytesPerSector = 512;
    std::uint32_t sectorsPerCluster = 1;
    std::uint32_t reservedSectors = 1;
    std::uint32_t fatCount = 2;
    std::uint32_t sectorsPerFat = 0;
    std::uint32_t rootEntries = 0;  // 0 on FAT32: its root is a cluster chain
    std::uint64_t totalSectors = 0;
    std::uint8_t media = 0xF0;
    FatType type = FatType::Fat12;
    // Data clusters: valid cluster numbers run from 2 to clusterCount + 1.
    std::uint32_t clusterCount = 0;
    std::uint32_t rootCluster = 0;       // FAT32 only
    std::uint32_t fsInfoSector = 0;      // FAT32: 0 when there is none
    std::uint32_t backupBootSector = 0;  // FAT32: 0 when there is none
    std::uint32_t serial = 0;            // volume serial number (0 without a BPB)
    // False for a DOS 1.x diskette (no BPB): sector 0 is never written.
    bool hasBpb = true;

    [[nodiscard]] std::uint32_t ClusterBytes() const { return bytesPerSector * sectorsPerCluster; }
    [[nodiscard]] std::uint64_t FatOffset(std::uint32_t copy) const;
    [[nodiscard]] std::uint64_t FatBytes() const;  // one copy
    [[nodiscard]] std::uint32_t RootDirSectors() const;
    [[nodiscard]] std::uint64_t RootDirOffset() const;  // FAT12/16 fixed root
    [[nodiscard]] std::uint64_t DataOffset() const;
    // Offset of cluster `cluster` (2 .. clusterCount + 1).
    [[nodiscard]] std::uint64_t ClusterOffset(std::uint32_t cluster) const;
    [[nodiscard]] std::uint64_t SectorOffset(std::uint64_t sector) const {
        return volumeOffset + sector * bytesPerSector;
    }
};

// What was found on an image.
struct VolumeDetection {
    // False: not a FAT volume we read (no boot sector, failed arithmetic, a
    // container format, no such partition, no FAT partition). Then nothing
    // past what identified it was read, and `reason` says why in one line.
    bool formatted = false;
    FatGeometry geometry;
    std::string reason;
};

// Finds the volume of an image of `imageBytes` bytes. `partition` 0: the
// image itself when sector 0 is a FAT boot sector (or a DOS 1.x diskette),
// else the first FAT primary partition of its master boot record, as DOS
// picks C:. `partition` 1-4: that primary partition; 5 and up: the logical
// drives of the extended partition, in chain order. A fixed VHD's 512-byte
// footer is not part of the disk. Checks the BPB arithmetic strictly (FAT
// big enough and not absurdly bigger, volume within the image or partition,
// a data area, the standard geometry for a standard diskette size); the
// cylinder/head/sector fields are never checked.
[[nodiscard]] VolumeDetection DetectVolume(const ImageReader& read, std::uint64_t imageBytes,
                                           int partition);

// Whether a detected volume may be written. Empty when clean; else one line
// naming what is wrong (FAT copies differ, FAT[0] is not the media byte, the
// dirty flag is set, a root entry's cluster out of range, a subdirectory
// without correct "." and "..", a chain that loops or leaves the volume...).
// Every chain walk is bounded by the cluster count and every directory by
// 65,536 entries.
[[nodiscard]] std::string AuditVolume(const FatGeometry& geometry, const ImageReader& read);

// The allocation table of a volume, held in memory while the drive works.
// Set() records which of the table's sectors changed, so that a commit
// writes only those, to every copy.
class FatTable {
  public:
    // Entry values as FAT32's (28 bits): the codec maps FAT12's and FAT16's
    // end-of-chain and bad-cluster values onto these and back.
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kBad = 0x0FFFFFF7;
    static constexpr std::uint32_t kEndOfChain = 0x0FFFFFFF;

    // Reads the first copy of the table. False when it cannot be read.
    [[nodiscard]] bool Load(const FatGeometry& geometry, const ImageReader& read);
    // Builds a table from one copy's bytes (tests, format).
    void LoadBytes(const FatGeometry& geometry, std::vector<std::uint8_t> bytes);

    // Entry `cluster` (0 .. clusterCount + 1); values 0x?FFFFFF8 and up and
    // their FAT12/16 forms read as kEndOfChain.
    [[nodiscard]] std::uint32_t Get(std::uint32_t cluster) const;
    void Set(std::uint32_t cluster, std::uint32_t value);
    [[nodiscard]] static bool IsEnd(std::uint32_t value) { return value >= 0x0FFFFFF8; }

    // A free cluster at or after `hint` (wrapping round), 0 when none.
    [[nodiscard]] std::uint32_t FindFree(std::uint32_t hint) const;
    [[nodiscard]] std::uint32_t FreeCount() const;
    // The clusters of the chain starting at `first` (empty for 0). False
    // when the chain leaves the volume, reaches a free or bad entry, or is
    // longer than the cluster count (a loop).
    [[nodiscard]] bool Chain(std::uint32_t first, std::vector<std::uint32_t>& clusters) const;

    // The table as one copy's bytes; and the indexes of the table's sectors
    // changed since the last ClearChanges().
    [[nodiscard]] const std::vector<std::uint8_t>& Bytes() const { return bytes_; }
    [[nodiscard]] std::vector<std::uint32_t> ChangedSectors() const;
    void ClearChanges();

  private:
    FatGeometry geometry_;
    std::vector<std::uint8_t> bytes_;
    std::vector<bool> changed_;  // per sector of one copy
    std::uint32_t freeCount_ = 0;
};

// FAT32's FSInfo sector: free count and next-free hint, kept current by the
// drive at each commit. Offsets and encoding in fat_volume.cpp.
struct FsInfo {
    std::uint32_t freeCount = 0xFFFFFFFF;
    std::uint32_t nextFree = 0xFFFFFFFF;
};
[[nodiscard]] std::optional<FsInfo> ReadFsInfo(std::span<const std::uint8_t> sector);
// Writes the two figures into an FSInfo sector in place (signatures kept).
void WriteFsInfo(std::span<std::uint8_t> sector, const FsInfo& info);

// The eight standard diskettes that `format=` makes.
struct DisketteFormat {
    std::string_view name;  // "160K", "180K", "320K", "360K", "720K", "1.2M", "1.44M", "2.88M"
    std::uint64_t bytes;
    std::uint32_t heads, tracks, sectorsPerTrack;
    std::uint8_t media;
    std::uint32_t sectorsPerCluster, rootEntries, sectorsPerFat;
};
[[nodiscard]] std::span<const DisketteFormat> DisketteFormats();
// The format a `format=` value names: the table's names, also written as
// kilobytes ("1440K", "1200K", "2880K") and case-insensitively; nullptr
// when none.
[[nodiscard]] const DisketteFormat* FindDisketteFormat(std::string_view text);
// The whole blank image of a diskette: boot sector with a BPB (OEM name,
// serial `serial`, a boot stub that says the disk is not bootable), two
// empty FATs, an empty root directory. It passes `fsck.fat -n`.
[[nodiscard]] std::vector<std::uint8_t> FormatDiskette(const DisketteFormat& format,
                                                       std::uint32_t serial);

}  // namespace ferrix::dos
