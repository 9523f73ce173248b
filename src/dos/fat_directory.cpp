/*
 * Converts between the raw bytes of FAT directory entries and names, clusters, sizes and times,
 * and searches a directory held in memory. The field functions work on one 32-byte entry and check
 * no bounds; MakeEntry combines the setters into a new one. The DirectoryImage methods scan its
 * buffer and return entry indexes, which EntryOffset turns into positions in the disk image.
 * Nothing here writes to the disk.
 */
#include "dos/fat_directory.h"

#include <algorithm>
#include <cstring>

namespace ferrix::dos {
namespace {

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Put16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::string ShortNameOf(const std::uint8_t* e) {
    std::string name;
    for (int i = 0; i < 8; ++i) name.push_back(static_cast<char>(e[i]));
    // A name that begins with the byte of a deleted entry is stored as 05.
    if (!name.empty() && static_cast<std::uint8_t>(name[0]) == 0x05) {
        name[0] = static_cast<char>(kDeletedMark);
    }
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string extension;
    for (int i = 8; i < 11; ++i) extension.push_back(static_cast<char>(e[i]));
    while (!extension.empty() && extension.back() == ' ') extension.pop_back();
    // The dot is not stored, so it is added only when an extension remains: "README  TXT" becomes
    // "README.TXT", and the entry "." stays ".".
    if (!extension.empty()) name += "." + extension;
    return name;
}

std::array<std::uint8_t, 11> PackShortName(std::string_view dosName) {
    std::array<std::uint8_t, 11> packed;
    packed.fill(' ');
    // Handled before the search for a dot, which would split "." into an empty base and extension
    // and pack it as all blanks.
    if (dosName == "." || dosName == "..") {
        std::copy(dosName.begin(), dosName.end(), packed.begin());
        return packed;
    }
    const std::size_t dot = dosName.find('.');
    // Without a dot, `dot` is npos and the minimum is 8, so up to eight characters are taken.
    // "A.TXT" packs as A, seven blanks, then TXT.
    const std::string_view base = dosName.substr(0, std::min<std::size_t>(dot, 8));
    std::copy(base.begin(), base.end(), packed.begin());
    if (dot != std::string_view::npos) {
        const std::string_view extension = dosName.substr(dot + 1, 3);
        std::copy(extension.begin(), extension.end(), packed.begin() + 8);
    }
    // Undone by ShortNameOf; stored as it is, this first byte would mark the entry as deleted.
    if (packed[0] == kDeletedMark) packed[0] = 0x05;
    return packed;
}

std::uint8_t LongNameChecksum(const std::uint8_t* name11) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i) {
        // Rotates the sum right by one bit and adds the next byte modulo 256: a sum of 0x03
        // rotates to 0x81 before the addition. The bytes must be in stored form, blanks included.
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + name11[i]);
    }
    return sum;
}

std::uint32_t EntryCluster(const std::uint8_t* e, FatType type) {
    // Only FAT32 keeps the upper half of the cluster number at byte 20; for the other types,
    // whatever lies there must not get into the number.
    const std::uint32_t high = type == FatType::Fat32 ? Get16(e + 20) : 0;
    return (high << 16) | Get16(e + 26);
}

void SetEntryCluster(std::uint8_t* e, std::uint32_t cluster, FatType type) {
    Put16(e + 26, cluster & 0xFFFF);
    Put16(e + 20, type == FatType::Fat32 ? cluster >> 16 : 0);
}

std::uint32_t EntrySize(const std::uint8_t* e) {
    return static_cast<std::uint32_t>(e[28]) | (static_cast<std::uint32_t>(e[29]) << 8) |
           (static_cast<std::uint32_t>(e[30]) << 16) | (static_cast<std::uint32_t>(e[31]) << 24);
}

void SetEntrySize(std::uint8_t* e, std::uint32_t size) {
    Put16(e + 28, size & 0xFFFF);
    Put16(e + 30, size >> 16);
}

std::uint32_t EntryTime(const std::uint8_t* e) {
    return (static_cast<std::uint32_t>(Get16(e + 24)) << 16) | Get16(e + 22);
}

void SetEntryTime(std::uint8_t* e, std::uint32_t packed) {
    Put16(e + 22, packed & 0xFFFF);
    Put16(e + 24, packed >> 16);
    // Byte 13 holds the fine part of the creation time, which the packed form does not carry. The
    // access field at 18 has a date only.
    e[13] = 0;
    Put16(e + 14, packed & 0xFFFF);
    Put16(e + 16, packed >> 16);
    Put16(e + 18, packed >> 16);
}

RawEntry MakeEntry(std::string_view dosName, std::uint8_t attributes, std::uint32_t cluster,
                   std::uint32_t size, std::uint32_t time, FatType type) {
    RawEntry e{};
    const auto name = PackShortName(dosName);
    std::copy(name.begin(), name.end(), e.begin());
    e[11] = attributes;
    SetEntryCluster(e.data(), cluster, type);
    SetEntrySize(e.data(), size);
    SetEntryTime(e.data(), time);
    return e;
}

std::uint64_t DirectoryImage::EntryOffset(std::uint32_t index) const {
    const std::uint64_t byte = std::uint64_t{index} * kEntryBytes;
    if (clusters.empty()) return fixedOffset + byte;
    // Neighbouring clusters of the chain may lie far apart in the image. With 1024-byte clusters,
    // entry 40 starts at byte 1280, which is 256 bytes into the cluster at offsets[1]. `index`
    // must be below EntryCount().
    return offsets[byte / clusterBytes] + byte % clusterBytes;
}

std::optional<std::uint32_t> DirectoryImage::Find(std::string_view dosName) const {
    const std::uint32_t count = EntryCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* e = Entry(i);
        // A zero first byte ends the directory, so whatever follows it is not looked at.
        if (IsEndSlot(e)) break;
        if (e[0] == kDeletedMark || IsLongNameSlot(e) || IsLabelSlot(e)) continue;
        // Compared byte for byte, so `dosName` must have the case and form ShortNameOf produces.
        if (ShortNameOf(e) == dosName) return i;
    }
    return std::nullopt;
}

std::vector<std::uint32_t> DirectoryImage::LongNameRun(std::uint32_t index) const {
    std::vector<std::uint32_t> run;
    const std::uint8_t sum = LongNameChecksum(Entry(index));
    // A long name has at most 20 entries.
    for (std::uint32_t i = index; i > 0 && run.size() < 20; --i) {
        const std::uint8_t* e = Entry(i - 1);
        // The free test is needed because a deleted long-name entry keeps its attribute byte.
        // Another checksum means the entry belongs to some other name.
        if (IsFreeSlot(e) || !IsLongNameSlot(e) || e[13] != sum) break;
        // Indexes come out nearest first: two long-name entries before entry 5 give 4, then 3.
        run.push_back(i - 1);
    }
    return run;
}

std::vector<std::uint32_t> DirectoryImage::FreeSlots(std::size_t wanted) const {
    std::vector<std::uint32_t> slots;
    const std::uint32_t count = EntryCount();
    for (std::uint32_t i = 0; i < count && slots.size() < wanted; ++i) {
        // The slots need not be adjacent, and fewer than `wanted` come back when the directory is
        // too full, so the caller has to check the count.
        if (IsFreeSlot(Entry(i))) slots.push_back(i);
    }
    return slots;
}

}  // namespace ferrix::dos
