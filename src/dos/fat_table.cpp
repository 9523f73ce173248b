// The allocation table codec for 12, 16 and 32-bit entries.
#include <algorithm>

#include "dos/fat_endian.h"
#include "dos/fat_volume.h"

namespace ferrix::dos {

namespace {

// Where entry `cluster` starts in one copy of the table, in bytes.
std::uint64_t EntryOffset(FatType type, std::uint32_t cluster) {
    switch (type) {
        case FatType::Fat12:
            // Two FAT12 entries share three bytes, so an odd entry starts halfway into a byte:
            // entry 2 starts at byte 3, entry 3 at byte 4 and entry 4 at byte 6.
            return cluster + cluster / 2ULL;
        case FatType::Fat16:
            return cluster * 2ULL;
        case FatType::Fat32:
            break;
    }
    return cluster * 4ULL;
}

std::uint32_t EntryBytes(FatType type) {
    return type == FatType::Fat32 ? 4 : 2;  // a FAT12 entry touches two bytes
}

// FAT12 and FAT16 keep their reserved, bad and end values at the top of their
// range; FAT32's are the same numbers with more leading ones.
constexpr std::uint32_t kReservedFrom = 0x0FFFFFF0;

}  // namespace

bool FatTable::Load(const FatGeometry& geometry, const ImageReader& read) {
    std::vector<std::uint8_t> bytes(geometry.FatBytes());
    if (!read(geometry.FatOffset(0), bytes)) return false;
    LoadBytes(geometry, std::move(bytes));
    return true;
}

void FatTable::LoadBytes(const FatGeometry& geometry, std::vector<std::uint8_t> bytes) {
    geometry_ = geometry;
    bytes_ = std::move(bytes);
    std::uint32_t sectors =
        geometry.bytesPerSector == 0
            ? 0
            : static_cast<std::uint32_t>((bytes_.size() + geometry.bytesPerSector - 1) /
                                         geometry.bytesPerSector);
    changed_.assign(sectors, false);
    freeCount_ = 0;
    // Counting goes through Get, so geometry_ and bytes_ must be in place first. Data clusters are
    // numbered from 2, which makes clusterCount + 1 the last one.
    for (std::uint32_t c = 2; c < geometry.clusterCount + 2; ++c) {
        if (Get(c) == kFree) ++freeCount_;
    }
}

std::uint32_t FatTable::Get(std::uint32_t cluster) const {
    std::uint64_t at = EntryOffset(geometry_.type, cluster);
    if (cluster > geometry_.clusterCount + 1 || at + EntryBytes(geometry_.type) > bytes_.size()) {
        return kBad;  // outside the table: never free, never part of a chain
    }
    const std::uint8_t* p = bytes_.data() + at;
    std::uint32_t v = 0;
    switch (geometry_.type) {
        case FatType::Fat12:
            v = Le16(p);
            // An odd entry is the upper 12 bits of its two bytes, an even one the lower 12. With
            // 03 40 00 from byte 3, entry 2 is 0x4003 & 0xFFF = 3 and entry 3 is 0x0040 >> 4 = 4.
            v = (cluster & 1) ? v >> 4 : v & 0xFFF;
            // Special values are widened to their FAT32 form, so 0xFF7 becomes 0x0FFFFFF7 and
            // callers compare against one set of constants for each width.
            if (v >= 0xFF0) v |= 0x0FFFF000;
            break;
        case FatType::Fat16:
            v = Le16(p);
            if (v >= 0xFFF0) v |= 0x0FFF0000;
            break;
        case FatType::Fat32:
            v = Le32(p) & 0x0FFFFFFF;
            break;
    }
    return IsEnd(v) ? kEndOfChain : v;
}

void FatTable::Set(std::uint32_t cluster, std::uint32_t value) {
    std::uint64_t at = EntryOffset(geometry_.type, cluster);
    if (cluster > geometry_.clusterCount + 1 || at + EntryBytes(geometry_.type) > bytes_.size()) {
        return;
    }
    bool inData = cluster >= 2;
    bool wasFree = inData && Get(cluster) == kFree;
    std::uint8_t* p = bytes_.data() + at;
    value &= 0x0FFFFFFF;
    switch (geometry_.type) {
        case FatType::Fat12: {
            std::uint32_t v = value & 0xFFF;
            std::uint32_t old = Le16(p);
            // The 16 bits read here also hold four bits of the neighbouring entry, which must be
            // merged back or that entry would be corrupted.
            Put16(p, (cluster & 1) ? (old & 0x000F) | (v << 4) : (old & 0xF000) | v);
            break;
        }
        case FatType::Fat16:
            Put16(p, value & 0xFFFF);
            break;
        case FatType::Fat32:
            // The top four bits are reserved: they keep what was there.
            Put32(p, (Le32(p) & 0xF0000000) | value);
            break;
    }
    std::uint32_t bps = geometry_.bytesPerSector;
    // An entry can straddle two sectors: FAT12 entry 341 starts at byte 511, so with 512-byte
    // sectors both sector 0 and sector 1 are marked.
    for (std::uint64_t b = at; b < at + EntryBytes(geometry_.type); ++b) {
        if (b / bps < changed_.size()) changed_[b / bps] = true;
    }
    // The stored entry is read back instead of testing `value`, because narrowing can change it:
    // 0x10000 written to a FAT16 entry is stored as 0, which is free.
    bool isFree = inData && Get(cluster) == kFree;
    if (wasFree && !isFree) --freeCount_;
    if (!wasFree && isFree && inData) ++freeCount_;
}

std::uint32_t FatTable::FindFree(std::uint32_t hint) const {
    std::uint32_t n = geometry_.clusterCount;
    if (n == 0) return 0;
    std::uint32_t start = (hint < 2 || hint > n + 1) ? 2 : hint;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The search wraps round within the data clusters. With n = 10 and start = 8 it tries 8 to
        // 11, then 2 to 7. A result of 0 means full, as 0 is no data cluster.
        std::uint32_t c = 2 + (start - 2 + i) % n;
        if (Get(c) == kFree) return c;
    }
    return 0;
}

std::uint32_t FatTable::FreeCount() const {
    return freeCount_;
}

// A first cluster of 0 gives an empty chain and succeeds, so callers that need a cluster must
// check for that themselves. On failure `clusters` keeps the part walked so far.
bool FatTable::Chain(std::uint32_t first, std::vector<std::uint32_t>& clusters) const {
    clusters.clear();
    if (first == 0) return true;
    std::uint32_t c = first;
    while (true) {
        if (c < 2 || c > geometry_.clusterCount + 1) return false;
        if (clusters.size() >= geometry_.clusterCount) return false;  // only a loop is longer
        clusters.push_back(c);
        std::uint32_t next = Get(c);
        if (IsEnd(next)) return true;
        if (next == kFree || next >= kReservedFrom) return false;
        c = next;
    }
}

std::vector<std::uint32_t> FatTable::ChangedSectors() const {
    std::vector<std::uint32_t> out;
    // The numbers count from the start of the table, not of the volume, so they apply equally to
    // each FAT copy.
    for (std::uint32_t i = 0; i < changed_.size(); ++i) {
        if (changed_[i]) out.push_back(i);
    }
    return out;
}

void FatTable::ClearChanges() {
    std::fill(changed_.begin(), changed_.end(), false);
}

}  // namespace ferrix::dos
