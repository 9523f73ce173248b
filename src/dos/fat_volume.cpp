// Finding a FAT volume on an image (boot sector, DOS 1.x diskette, master
// boot record, fixed VHD) with strict BPB arithmetic, the audit that decides
// whether a found volume may be written, and FAT32's FSInfo sector.
#include "dos/fat_volume.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <set>

#include "dos/fat_endian.h"

namespace ferrix::dos {

std::uint64_t FatGeometry::FatOffset(std::uint32_t copy) const {
    return SectorOffset(reservedSectors + static_cast<std::uint64_t>(copy) * sectorsPerFat);
}
std::uint64_t FatGeometry::FatBytes() const {
    return static_cast<std::uint64_t>(sectorsPerFat) * bytesPerSector;
}
std::uint32_t FatGeometry::RootDirSectors() const {
    // Rounds up to whole sectors: 112 entries of 32 bytes are 3584 bytes, or 7 sectors of 512.
    // With no root entries, as on FAT32, the result is 0 and the data area follows the FATs
    // directly.
    return (rootEntries * 32 + bytesPerSector - 1) / bytesPerSector;
}
std::uint64_t FatGeometry::RootDirOffset() const {
    // Copies are numbered from 0, so the offset of copy `fatCount` is the first byte after the
    // last FAT.
    return FatOffset(fatCount);
}
std::uint64_t FatGeometry::DataOffset() const {
    return RootDirOffset() + static_cast<std::uint64_t>(RootDirSectors()) * bytesPerSector;
}
std::uint64_t FatGeometry::ClusterOffset(std::uint32_t cluster) const {
    // The first data cluster is number 2. Callers must pass at least 2, since the unsigned
    // subtraction would wrap below that.
    return DataOffset() + static_cast<std::uint64_t>(cluster - 2) * ClusterBytes();
}

// FAT32's FSInfo sector: three signatures around the free count (488) and
// the next-free hint (492).
namespace {
constexpr std::uint32_t kFsInfoLead = 0x41615252;    // at 0
constexpr std::uint32_t kFsInfoStruct = 0x61417272;  // at 484
constexpr std::uint32_t kFsInfoTrail = 0xAA550000;   // at 508
}  // namespace

// The two values are returned as stored, with no check against the volume's cluster count; only
// the length and the signatures decide whether there is a result.
std::optional<FsInfo> ReadFsInfo(std::span<const std::uint8_t> sector) {
    if (sector.size() < 512) return std::nullopt;
    const std::uint8_t* p = sector.data();
    if (Le32(p) != kFsInfoLead || Le32(p + 484) != kFsInfoStruct || Le32(p + 508) != kFsInfoTrail) {
        return std::nullopt;
    }
    return FsInfo{Le32(p + 488), Le32(p + 492)};
}

// Changes just the two counters and leaves the signatures and other bytes as they are, so the
// buffer should already hold the sector's contents. A short buffer is left untouched.
void WriteFsInfo(std::span<std::uint8_t> sector, const FsInfo& info) {
    if (sector.size() < 512) return;
    Put32(sector.data() + 488, info.freeCount);
    Put32(sector.data() + 492, info.nextFree);
}

namespace {

using namespace std::string_view_literals;

constexpr std::uint64_t kSector = 512;  // partition tables and VHD count in these

using Sector = std::array<std::uint8_t, kSector>;

bool IsPowerOfTwo(std::uint32_t v) {
    // v & (v - 1) clears the lowest set bit, which leaves 0 only if there was a single one. Zero
    // has to be excluded separately.
    return v != 0 && (v & (v - 1)) == 0;
}
// `b` must not be 0. Callers in ReadBpb use it only after the sector and cluster sizes have been
// checked.
std::uint64_t DivUp(std::uint64_t a, std::uint64_t b) {
    return (a + b - 1) / b;
}

VolumeDetection Refuse(std::string reason) {
    VolumeDetection d;
    d.reason = std::move(reason);
    return d;
}

std::string Hex2(unsigned v) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

// A container or a sector-dump format recognised by its first bytes; empty
// when none. These hold a disk in their own layout: never read as raw.
std::string ContainerName(const Sector& s) {
    auto starts = [&](std::string_view magic, std::size_t at = 0) {
        return std::memcmp(s.data() + at, magic.data(), magic.size()) == 0;
    };
    if (starts("QFI\xFB")) return "a qcow2 disk image";
    // The sv suffix keeps the NUL inside the literal, so four bytes are compared. Without it the
    // view would end before the NUL and match on three.
    if (starts("QED\0"sv)) return "a QED disk image";
    if (starts("KDMV") || starts("COWD")) return "a VMDK disk image";
    if (starts("# Disk DescriptorFile")) return "a VMDK descriptor";
    if (starts("conectix")) return "a dynamic VHD disk image";
    if (starts("vhdxfile")) return "a VHDX disk image";
    if (Le32(s.data() + 0x40) == 0xBEDA107F || starts("<<< ")) return "a VDI disk image";
    if (starts("WithoutFreeSpace") || starts("WithouFreSpacExt")) return "a Parallels disk image";
    if (starts("Bochs Virtual HD Image")) return "a Bochs disk image";
    if (starts("MComprHD")) return "a CHD disk image";
    if (starts("IMD ")) return "an ImageDisk diskette dump";
    if (starts("TD\0"sv) || starts("td\0"sv)) return "a TeleDisk diskette dump";
    if (starts("CQ\x14")) return "a CopyQM diskette dump";
    if (starts("HXCPICFE") || starts("HXCHFEV3")) return "an HFE diskette dump";
    if (starts("86BF")) return "an 86F diskette dump";
    if (starts("SCP")) return "a SuperCard Pro flux dump";
    if (starts("CAPS")) return "an IPF diskette dump";
    if (starts("MV - CPC") || starts("EXTENDED CPC DSK")) return "a CPC diskette dump";
    if (starts("\x1F\x8B")) return "a gzip-compressed file";
    if (starts("BZh")) return "a bzip2-compressed file";
    // The literal is split because a hex escape takes in every hex digit that follows, and the 7
    // would become part of it.
    if (starts("\xFD"
               "7zXZ"))
        return "an xz-compressed file";
    if (starts("\x28\xB5\x2F\xFD")) return "a zstd-compressed file";
    if (starts("PK\x03\x04")) return "a zip archive";
    if (starts("7z\xBC\xAF\x27\x1C")) return "a 7-Zip archive";
    return {};
}

// The byte range of the image a volume may occupy. ReadBpb refuses a volume that claims more than
// `bytes`.
struct Window {
    std::uint64_t offset = 0;
    std::uint64_t bytes = 0;
    bool wholeDiskette = false;  // a whole image, so a standard size fixes the geometry
};

// The geometry of the boot sector `s` at `w`, or the reason it is none.
VolumeDetection ReadBpb(const Sector& s, const Window& w) {
    const std::uint8_t* b = s.data();
    FatGeometry g;
    g.volumeOffset = w.offset;
    g.volumeBytes = w.bytes;
    // The fields are decoded first and judged afterwards. The order of the checks matters: sizes
    // are proved nonzero before anything below divides by them.
    g.bytesPerSector = Le16(b + 11);
    g.sectorsPerCluster = b[13];
    g.reservedSectors = Le16(b + 14);
    g.fatCount = b[16];
    g.rootEntries = Le16(b + 17);
    // The 16-bit sector count wins when it is set; the 32-bit one at 32 is for volumes that leave
    // it 0.
    g.totalSectors = Le16(b + 19) != 0 ? Le16(b + 19) : Le32(b + 32);
    g.media = b[21];
    std::uint32_t fat16Size = Le16(b + 22);
    // A zero 16-bit FAT size marks the FAT32 layout, whose longer BPB moves the later fields. This
    // is only a claim until the cluster count confirms it further down.
    bool fat32Layout = fat16Size == 0;
    g.sectorsPerFat = fat32Layout ? Le32(b + 36) : fat16Size;

    if (b[510] != 0x55 || b[511] != 0xAA) return Refuse("no boot sector signature");
    std::uint32_t bps = g.bytesPerSector;
    if (!IsPowerOfTwo(bps) || bps < 512 || bps > 4096) {
        return Refuse("bytes per sector " + std::to_string(bps) + " is not 512 to 4096");
    }
    if (!IsPowerOfTwo(g.sectorsPerCluster)) return Refuse("bad sectors per cluster");
    if (static_cast<std::uint64_t>(bps) * g.sectorsPerCluster > 65536) {
        return Refuse("clusters larger than 64 KiB");
    }
    if (g.reservedSectors == 0) return Refuse("no reserved sector");
    if (g.fatCount < 1 || g.fatCount > 2) return Refuse("bad number of FATs");
    if (g.media != 0xF0 && g.media < 0xF8) return Refuse("bad media byte " + Hex2(g.media));
    if (g.sectorsPerFat == 0) return Refuse("no FAT sectors");
    if (g.totalSectors == 0) return Refuse("no sector count");
    // FAT32 keeps its root directory in a cluster chain and so has no fixed root entries, while
    // FAT12 and FAT16 must have some.
    if (fat32Layout != (g.rootEntries == 0)) return Refuse("root entries do not fit the BPB");
    if (g.rootEntries * 32 % bps != 0) return Refuse("root entries do not fill whole sectors");
    if (g.totalSectors * bps > w.bytes) return Refuse("volume larger than the image or partition");

    std::uint64_t dataStart = g.reservedSectors +
                              static_cast<std::uint64_t>(g.fatCount) * g.sectorsPerFat +
                              g.RootDirSectors();
    // Also keeps the subtraction on the next line from wrapping below zero.
    if (dataStart >= g.totalSectors) return Refuse("no data area");
    std::uint64_t clusters = (g.totalSectors - dataStart) / g.sectorsPerCluster;
    if (clusters == 0) return Refuse("no data cluster");
    // The highest cluster number is the count plus one, so this limit keeps it at 0x0FFFFFF6, just
    // below the bad-cluster mark.
    if (clusters > 0x0FFFFFF5) return Refuse("too many clusters");
    g.clusterCount = static_cast<std::uint32_t>(clusters);
    // The cluster count alone sets the type: 4084 clusters make FAT12, 4085 to 65524 make FAT16,
    // and 65525 or more make FAT32.
    g.type = clusters < 4085 ? FatType::Fat12 : clusters < 65525 ? FatType::Fat16 : FatType::Fat32;
    if (fat32Layout != (g.type == FatType::Fat32)) {
        return Refuse("BPB layout does not match " + std::to_string(clusters) + " clusters");
    }
    unsigned bits = g.type == FatType::Fat12 ? 12 : g.type == FatType::Fat16 ? 16 : 32;
    // The two extra entries are the reserved ones, 0 and 1. For 2847 clusters on FAT12, 2849 * 12
    // bits are 4274 bytes rounded up, which takes 9 sectors of 512.
    std::uint64_t need = DivUp(DivUp((clusters + 2) * bits, 8), bps);
    if (g.sectorsPerFat < need) return Refuse("FAT too small for the clusters");
    // Formatters round the FAT up to a whole cluster and some overshoot a
    // little; a FAT far beyond that means the BPB is not what it seems.
    if (g.sectorsPerFat > DivUp(need, g.sectorsPerCluster) * g.sectorsPerCluster + need / 16 + 16) {
        // For a need of 9 sectors and one sector per cluster, the limit is 9 + 0 + 16 = 25
        // sectors.
        return Refuse("FAT far larger than the clusters need");
    }
    if (g.type == FatType::Fat32) {
        if (Le16(b + 42) != 0) return Refuse("unknown FAT32 version");
        g.rootCluster = Le32(b + 44);
        if (g.rootCluster < 2 || g.rootCluster > clusters + 1) {
            return Refuse("FAT32 root cluster out of range");
        }
        // Reads an optional sector number. Both 0 and 0xFFFF mean absent and give 0, which passes
        // because at least one reserved sector has been required above; anything else must lie
        // inside the reserved area.
        auto special = [&](std::uint32_t at, std::uint32_t& out) {
            std::uint32_t v = Le16(b + at);
            out = v == 0xFFFF ? 0 : v;
            return out < g.reservedSectors;
        };
        if (!special(48, g.fsInfoSector) || !special(50, g.backupBootSector)) {
            return Refuse("FSInfo or backup boot sector outside the reserved area");
        }
        // Zero is left out of the comparison, since two absent sectors do not overlap.
        if (g.fsInfoSector != 0 && g.fsInfoSector == g.backupBootSector) {
            return Refuse("FSInfo and backup boot sector overlap");
        }
    }
    // The signature says whether a serial number follows it. In the FAT32 layout both sit 28 bytes
    // later than in the older one.
    std::uint8_t signature = b[fat32Layout ? 66 : 38];
    if (signature == 0x28 || signature == 0x29) g.serial = Le32(b + (fat32Layout ? 67 : 39));

    if (w.wholeDiskette) {
        for (const DisketteFormat& f : DisketteFormats()) {
            // A size that matches no known diskette passes on the general checks alone, so hard
            // disk volumes are not affected by this loop.
            if (f.bytes != w.bytes) continue;
            if (bps != 512 || g.reservedSectors != 1 || g.fatCount != 2 ||
                g.sectorsPerCluster != f.sectorsPerCluster || g.rootEntries != f.rootEntries ||
                g.sectorsPerFat != f.sectorsPerFat || g.totalSectors != f.bytes / 512) {
                return Refuse("not the standard geometry of a " + std::string(f.name) +
                              " diskette");
            }
        }
    }
    VolumeDetection d;
    d.formatted = true;
    d.geometry = g;
    return d;
}

// A DOS 1.x diskette: no BPB, the size and the FAT's first bytes say which.
std::optional<FatGeometry> DosOneDiskette(const ImageReader& read, std::uint64_t imageBytes) {
    for (const DisketteFormat& f : DisketteFormats()) {
        if (f.bytes != imageBytes || f.bytes > 368'640) continue;
        std::array<std::uint8_t, 3> fat{};
        // The FAT is expected right after a single boot sector, at byte 512. Its first byte must
        // be the media byte for this image size, followed by two 0xFF bytes.
        if (!read(512, fat) || fat[0] != f.media || fat[1] != 0xFF || fat[2] != 0xFF) {
            return std::nullopt;
        }
        FatGeometry g;
        g.volumeBytes = f.bytes;
        g.sectorsPerCluster = f.sectorsPerCluster;
        g.rootEntries = f.rootEntries;
        g.sectorsPerFat = f.sectorsPerFat;
        g.totalSectors = f.bytes / 512;
        g.media = f.media;
        // Takes off one boot sector, two FATs and the root directory. With 640 sectors of 512
        // bytes, one-sector FATs, 112 root entries and two-sector clusters, (640 - 1 - 2 - 7) / 2
        // gives 315. Fields not set here, such as the sector size, keep their FatGeometry
        // defaults.
        g.clusterCount = static_cast<std::uint32_t>(
            (g.totalSectors - 1 - 2 * f.sectorsPerFat - g.RootDirSectors()) / f.sectorsPerCluster);
        // Makes the audit skip its boot sector checks, as there are no BPB fields to look at.
        g.hasBpb = false;
        return g;
    }
    return std::nullopt;
}

struct PartitionEntry {
    std::uint8_t type = 0;
    std::uint64_t start = 0;  // sectors
    std::uint64_t count = 0;
};

PartitionEntry EntryAt(const Sector& s, int index) {
    // The four 16-byte entries start at byte 446, so index 1 is at 462. The index is not checked
    // here.
    const std::uint8_t* e = s.data() + 446 + 16 * index;
    return {e[4], Le32(e + 8), Le32(e + 12)};
}

// The type byte only nominates a partition; the FAT width comes from ReadBpb's cluster count.
// Values from 0x11 on are the hidden variants, a plain type plus 0x10: 0x06 becomes 0x16.
bool IsFatType(std::uint8_t t) {
    switch (t) {
        case 0x01:
        case 0x04:
        case 0x06:
        case 0x0E:
        case 0x0B:
        case 0x0C:
        case 0x11:
        case 0x14:
        case 0x16:
        case 0x1B:
        case 0x1C:
            return true;
        default:
            return false;
    }
}
bool IsExtended(std::uint8_t t) {
    return t == 0x05 || t == 0x0F;
}

// A partition table whose entries are well formed: boot flags 0 or 0x80,
// at least one entry, none starting on the table's own sector.
bool IsMasterBootRecord(const Sector& s) {
    // A FAT boot sector ends in the same two bytes, so they prove little alone; the flag and entry
    // checks below tell a table from boot code.
    if (s[510] != 0x55 || s[511] != 0xAA) return false;
    int used = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint8_t flag = s[446 + 16 * i];
        if (flag != 0 && flag != 0x80) return false;
        PartitionEntry e = EntryAt(s, i);
        if (e.type == 0) continue;
        if (e.start == 0 || e.count == 0) return false;
        ++used;
    }
    return used > 0;
}

VolumeDetection InWindow(const ImageReader& read, const Window& w, const std::string& name) {
    Sector s{};
    if (!read(w.offset, s)) return Refuse(name + ": its boot sector cannot be read");
    VolumeDetection d = ReadBpb(s, w);
    // The partition name is put in front so that the caller can tell which partition the reason is
    // about.
    if (!d.formatted) d.reason = name + ": " + d.reason;
    return d;
}

VolumeDetection FromPartitionTable(const ImageReader& read, const Sector& mbr,
                                   std::uint64_t diskBytes, int partition) {
    // Fills `w` from an entry whose start counts from sector `base`, and returns an empty string
    // on success. The sums are done in 64 bits, so 32-bit sector numbers cannot overflow once
    // turned into bytes.
    auto window = [&](std::uint64_t base, const PartitionEntry& e, const std::string& name,
                      Window& w) -> std::string {
        w.offset = (base + e.start) * kSector;
        w.bytes = e.count * kSector;
        if (w.offset + w.bytes > diskBytes) return name + " extends past the end of the disk";
        return {};
    };
    if (partition == 0) {
        // With no partition asked for, the first primary entry of a FAT type decides. If that one
        // turns out bad, its reason is returned and later entries are not tried; logical drives
        // are not searched either.
        for (int i = 0; i < 4; ++i) {
            PartitionEntry e = EntryAt(mbr, i);
            if (!IsFatType(e.type)) continue;
            std::string name = "partition " + std::to_string(i + 1);
            Window w;
            if (std::string bad = window(0, e, name, w); !bad.empty()) return Refuse(bad);
            return InWindow(read, w, name);
        }
        return Refuse("no FAT primary partition");
    }
    std::string name = "partition " + std::to_string(partition);
    PartitionEntry found;
    std::uint64_t base = 0;
    // Numbers 1 to 4 are slots in the master boot record, used or not. Logical drives count from 5
    // in the order their tables are linked.
    if (partition <= 4) {
        found = EntryAt(mbr, partition - 1);
        if (found.type == 0) return Refuse("no such partition");
        if (IsExtended(found.type)) return Refuse(name + " is an extended partition");
    } else {
        PartitionEntry ext;
        // The loop stops at the first extended entry, because ext.type is then no longer 0.
        for (int i = 0; i < 4 && ext.type == 0; ++i) {
            if (IsExtended(EntryAt(mbr, i).type)) ext = EntryAt(mbr, i);
        }
        if (ext.type == 0) return Refuse("no such partition");
        // Each logical drive's table links to the next, relative to the
        // extended partition's start; a bad link ends the walk.
        std::uint64_t link = 0;
        for (int n = 5;; ++n) {
            if (n > 5 + 255) return Refuse("no such partition");
            std::uint64_t at = ext.start + link;
            Sector ebr{};
            if (at * kSector + kSector > diskBytes || !read(at * kSector, ebr) ||
                ebr[510] != 0x55 || ebr[511] != 0xAA) {
                return Refuse("no such partition");
            }
            // A logical drive's start counts from its own table, while links count from the
            // extended partition. With ext.start 1000 and link 500 the table is at sector 1500,
            // and an entry starting at 63 puts the volume at 1563.
            if (n == partition) {
                found = EntryAt(ebr, 0);
                base = at;
                break;
            }
            PartitionEntry next = EntryAt(ebr, 1);
            // Links must grow strictly and stay inside the extended partition, so a chain that
            // points back at itself ends here instead of being followed round.
            if (!IsExtended(next.type) || next.start == 0 || next.start <= link ||
                next.start >= ext.count) {
                return Refuse("no such partition");
            }
            link = next.start;
        }
        if (found.type == 0 || found.count == 0) return Refuse("no such partition");
    }
    if (!IsFatType(found.type)) {
        return Refuse(name + " is not a FAT partition (type " + Hex2(found.type) + ")");
    }
    Window w;
    if (std::string bad = window(base, found, name, w); !bad.empty()) return Refuse(bad);
    return InWindow(read, w, name);
}

// The disk's length without a fixed VHD's footer.
std::uint64_t RawDiskBytes(const ImageReader& read, std::uint64_t imageBytes) {
    // Too short for a sector of data plus a footer, or not whole sectors: the length is taken as
    // it is.
    if (imageBytes < 2 * kSector || imageBytes % kSector != 0) return imageBytes;
    Sector footer{};
    if (!read(imageBytes - kSector, footer)) return imageBytes;
    // Bytes 60 to 63 hold the VHD disk type, high byte first, and 2 means fixed. A failed read
    // counts as no footer, so the full length stands.
    bool fixed = std::memcmp(footer.data(), "conectix", 8) == 0 && footer[60] == 0 &&
                 footer[61] == 0 && footer[62] == 0 && footer[63] == 2;
    return fixed ? imageBytes - kSector : imageBytes;
}

}  // namespace

VolumeDetection DetectVolume(const ImageReader& read, std::uint64_t imageBytes, int partition) {
    if (partition < 0) return Refuse("no such partition");
    if (imageBytes < kSector) return Refuse("image shorter than one sector");
    Sector s{};
    if (!read(0, s)) return Refuse("its first sector cannot be read");
    // Must come before any parsing: the first sector of a container describes its own format, not
    // the disk inside.
    if (std::string container = ContainerName(s); !container.empty()) {
        return Refuse(container + ", not a raw disk");
    }
    VolumeDetection boot = ReadBpb(s, {0, imageBytes, true});
    if (boot.formatted) {
        if (partition != 0) return Refuse("no such partition: the image is one volume");
        // Only a volume that already fits is worth a look at the end: a
        // refusal reads nothing past sector 0.
        std::uint64_t disk = RawDiskBytes(read, imageBytes);
        // With a footer present, the sector is judged again against the shorter length. A volume
        // reaching into the footer is then refused, and a 1,474,560-byte diskette with a footer is
        // now matched against the standard sizes, which 1,475,072 bytes did not do.
        return disk == imageBytes ? boot : ReadBpb(s, {0, disk, true});
    }
    if (partition == 0) {
        // Tried only after the BPB was refused and when no partition is asked for, since such a
        // diskette has none.
        if (std::optional<FatGeometry> old = DosOneDiskette(read, imageBytes)) {
            VolumeDetection d;
            d.formatted = true;
            d.geometry = *old;
            return d;
        }
    }
    // Without a usable partition table, the BPB's own reason is the one reported.
    if (!IsMasterBootRecord(s)) return boot;
    if (s[446 + 4] == 0xEE) return Refuse("a GPT disk, not read");
    return FromPartitionTable(read, s, RawDiskBytes(read, imageBytes), partition);
}

namespace {

// Builds the name for messages only: the padded "README  TXT" becomes "README.TXT". Bytes outside
// printable ASCII turn into '?', so two different entries can show the same text.
std::string EntryName(const std::uint8_t* e) {
    std::string name(reinterpret_cast<const char*>(e), 8);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string ext(reinterpret_cast<const char*>(e + 8), 3);
    while (!ext.empty() && ext.back() == ' ') ext.pop_back();
    if (!ext.empty()) name += "." + ext;
    for (char& c : name) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    }
    return name;
}

// A short name fsck.fat accepts: no control character (0x05 first stands
// for 0xE5), no leading space, none of the characters DOS keeps for paths
// and wildcards.
bool IsValidShortName(const std::uint8_t* e) {
    if (e[0] == ' ') return false;
    for (int i = 0; i < 11; ++i) {
        std::uint8_t c = e[i];
        // This must come before the strchr test, which would otherwise find a zero byte as the end
        // of its own string. Bytes from 0x80 up are accepted, since their meaning depends on the
        // code page.
        if ((c < 0x20 && !(i == 0 && c == 0x05)) || c == 0x7F) return false;
        if (c < 0x80 && std::strchr("\"*./:<>?\\|", c) != nullptr) return false;
    }
    return true;
}

bool IsDotName(const std::uint8_t* e, bool two) {
    // Compares the full padded field of 11 bytes, so a name that merely begins with a dot does not
    // match.
    return std::memcmp(e, two ? "..         " : ".          ", 11) == 0;
}

constexpr std::uint8_t kAttrVolume = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
// At 32 bytes an entry this caps a directory at 2 MiB, which also bounds the buffer ReadDir
// allocates for it.
constexpr std::uint32_t kMaxDirEntries = 65'536;

// Checks a volume's structure and stops at the first problem, returned as text; an empty string
// means none was found. It only reads. An instance is meant for one Run, since the labels and
// cluster marks gathered on the way are not all reset.
class Auditor {
  public:
    Auditor(const FatGeometry& g, const ImageReader& read) : g_(g), read_(read) {}

    // The order matters: the FAT must be loaded before its copies and head are checked, `used_`
    // must be sized before WalkTree marks clusters, and the labels can be compared only after the
    // walk has found the root's.
    std::string Run() {
        if (std::string r = CheckBootArea(); !r.empty()) return r;
        if (!fat_.Load(g_, read_)) return "the FAT cannot be read";
        if (std::string r = CheckFatCopies(); !r.empty()) return r;
        if (std::string r = CheckFatHead(); !r.empty()) return r;
        // Indexed directly by cluster number, hence two extra slots for the unused numbers 0 and
        // 1.
        used_.assign(static_cast<std::size_t>(g_.clusterCount) + 2, false);
        if (std::string r = WalkTree(); !r.empty()) return r;
        if (!bootLabel_.empty() &&
            bootLabel_ != (rootLabel_.empty() ? "NO NAME    " : rootLabel_)) {
            return "the boot sector's label is not the root directory's";
        }
        // By now the walk has marked each cluster that a file or directory owns. Whatever is left
        // must be free or marked bad; anything else is a chain that no entry leads to.
        for (std::uint32_t c = 2; c < g_.clusterCount + 2; ++c) {
            std::uint32_t v = fat_.Get(c);
            if (!used_[c] && v != FatTable::kFree && v != FatTable::kBad) {
                return "cluster " + std::to_string(c) + " is allocated to no file";
            }
        }
        return {};
    }

  private:
    std::string CheckBootArea() {
        if (!g_.hasBpb) return {};
        std::vector<std::uint8_t> boot(g_.bytesPerSector);
        if (!read_(g_.volumeOffset, boot)) return "the boot sector cannot be read";
        bool fat32 = g_.type == FatType::Fat32;
        std::uint8_t signature = boot[fat32 ? 66 : 38];
        // The byte just before the signature carries the flag in bit 0. It is looked at only when
        // the signature shows that these fields exist.
        if ((signature == 0x28 || signature == 0x29) && (boot[fat32 ? 65 : 37] & 1) != 0) {
            return "the boot sector's dirty flag is set";
        }
        // fsck.fat also wants the label beside the serial to be the root
        // directory's (or "NO NAME" when there is none). Boot sectors from
        // before that field (no signature 0x29) it flags whatever they hold,
        // and no writer could make those clean: they are left alone.
        if (signature == 0x29)
            bootLabel_.assign(boot.begin() + (fat32 ? 71 : 43), boot.begin() + (fat32 ? 82 : 54));
        // Bit 7 of this word means a single FAT is in use, so the other copy may be out of date
        // and comparing the two would tell nothing.
        if (fat32 && Le16(boot.data() + 40) & 0x80) return "FAT mirroring is switched off";
        return {};
    }

    std::string CheckFatCopies() {
        const std::vector<std::uint8_t>& first = fat_.Bytes();
        std::vector<std::uint8_t> chunk;
        for (std::uint32_t copy = 1; copy < g_.fatCount; ++copy) {
            // Compares in pieces of at most 64 KiB, so a large FAT32 table is not held in memory
            // twice. The step uses the size of the piece just read, so a short last piece ends the
            // loop exactly.
            for (std::uint64_t at = 0; at < first.size(); at += chunk.size()) {
                chunk.resize(
                    static_cast<std::size_t>(std::min<std::uint64_t>(1 << 16, first.size() - at)));
                if (!read_(g_.FatOffset(copy) + at, chunk)) return "a FAT copy cannot be read";
                if (std::memcmp(chunk.data(), first.data() + at, chunk.size()) != 0) {
                    return "the FAT copies differ";
                }
            }
        }
        return {};
    }

    std::string CheckFatHead() {
        // Indexing the first bytes needs a table of at least one sector, which ReadBpb ensures by
        // refusing a FAT size of 0.
        const std::vector<std::uint8_t>& f = fat_.Bytes();
        bool ok = f[0] == g_.media;
        switch (g_.type) {
            case FatType::Fat12:
                // Entry 0 is the media byte with all higher bits set. For media 0xF0 a FAT12 entry
                // is 0xFF0, so the low half of the second byte must be 0xF; its high half belongs
                // to entry 1.
                ok = ok && (f[1] & 0x0F) == 0x0F;
                break;
            case FatType::Fat16:
                ok = ok && f[1] == 0xFF;
                // Entry 1 holds two flags in its top bits, clean shutdown and no disk errors. Both
                // must be set, so either one being clear is refused with this message.
                if (ok && (Le16(f.data() + 2) & 0xC000) != 0xC000) {
                    return "the FAT's clean-shutdown flag is not set";
                }
                break;
            case FatType::Fat32:
                // The top four bits of a FAT32 entry are reserved and masked out. The flags below
                // therefore sit in bits 27 and 26 of entry 1, not in the topmost bits.
                ok = ok && (Le32(f.data()) & 0x0FFFFF00) == 0x0FFFFF00;
                if (ok && (Le32(f.data() + 4) & 0x0C000000) != 0x0C000000) {
                    return "the FAT's clean-shutdown flag is not set";
                }
                break;
        }
        return ok ? "" : "FAT[0] is not the media byte";
    }

    // Claims a chain's clusters for `name`; the reason when it is bad.
    std::string Claim(std::uint32_t first, const std::string& name,
                      std::vector<std::uint32_t>& chain) {
        // Needed although Chain checks ranges too: Chain accepts 0 as an empty chain, but whoever
        // calls Claim must own at least one cluster.
        if (first < 2 || first > g_.clusterCount + 1) return name + ": first cluster out of range";
        if (!fat_.Chain(first, chain)) return name + ": broken or looping cluster chain";
        for (std::uint32_t c : chain) {
            // Chain has already ruled out a loop within this chain, so a mark found here belongs
            // to another file or directory. Marks set before a failure stay, which does no harm
            // because the audit ends.
            if (used_[c]) return name + ": cluster " + std::to_string(c) + " is shared";
            used_[c] = true;
        }
        return {};
    }

    struct Dir {
        std::uint32_t cluster;  // 0: the fixed root of FAT12/16
        std::uint32_t parent;   // ".." must name this (0 for the root)
        std::string path;
    };

    // Visits directories from an explicit list rather than by recursion, so deep nesting does not
    // use up the call stack. Each subdirectory's clusters are claimed before it is listed, so an
    // entry leading back to a directory already seen is refused as shared and the walk must end.
    std::string WalkTree() {
        std::vector<Dir> pending;
        std::vector<std::uint32_t> chain;
        if (g_.type == FatType::Fat32) {
            if (std::string r = Claim(g_.rootCluster, "root directory", chain); !r.empty()) {
                return r;
            }
            // Checked before the directory is listed, so ReadDir does not allocate for an
            // oversized chain.
            if (chain.size() * g_.ClusterBytes() / 32 > kMaxDirEntries) {
                return "root directory longer than 65,536 entries";
            }
            pending.push_back({g_.rootCluster, 0, ""});
        } else {
            pending.push_back({0, 0, ""});
        }
        while (!pending.empty()) {
            Dir dir = std::move(pending.back());
            pending.pop_back();
            std::vector<std::uint8_t> bytes;
            if (std::string r = ReadDir(dir, bytes); !r.empty()) return r;
            // An empty path marks the root for FAT32 as well, where dir.cluster is not 0. Every
            // other directory has a path starting with a backslash.
            bool isRoot = dir.path.empty();
            std::string where = isRoot ? "\\" : dir.path;
            std::set<std::string> names;
            for (std::size_t i = 0; i * 32 < bytes.size(); ++i) {
                const std::uint8_t* e = bytes.data() + i * 32;
                std::uint8_t attr = e[11];
                std::uint32_t first = Le16(e + 26);
                // Only FAT32 keeps the upper half of the cluster number at byte 20. For the
                // narrower types that field is ignored.
                if (g_.type == FatType::Fat32)
                    first |= static_cast<std::uint32_t>(Le16(e + 20)) << 16;
                // A subdirectory must begin with "." naming itself and ".." naming its parent. The
                // parent is 0 when it is the root, even on FAT32 where the root has a cluster of
                // its own.
                if (!isRoot && i < 2) {
                    if (e[0] == 0 || !IsDotName(e, i == 1) || !(attr & kAttrDirectory) ||
                        first != (i == 0 ? dir.cluster : dir.parent)) {
                        return where + ": no correct \".\" and \"..\" entries";
                    }
                    continue;
                }
                // A zero first byte ends the directory, and entries after it are not examined.
                if (e[0] == 0) break;
                // Skips deleted entries and long-name pieces. The test for 0x0F must come before
                // the volume test, because that attribute value includes the volume bit and a name
                // piece would be taken for the label.
                if (e[0] == 0xE5 || (attr & 0x3F) == 0x0F) continue;
                if ((attr & kAttrVolume) && !(attr & kAttrDirectory)) {
                    // The first label entry in the root is kept for the comparison in Run; later
                    // ones, and those in subdirectories, are passed over.
                    if (isRoot && rootLabel_.empty()) rootLabel_.assign(e, e + 11);
                    continue;
                }
                std::string name = (isRoot ? "\\" : dir.path + "\\") + EntryName(e);
                if (IsDotName(e, false) || IsDotName(e, true)) return name + ": a stray dot entry";
                if (!IsValidShortName(e)) return name + ": a name DOS cannot use";
                // Compares the raw 11 bytes, not the printed name, in which different characters
                // may both have become '?'.
                if (!names.insert(std::string(e, e + 11)).second)
                    return name + ": a second entry of that name";
                std::uint32_t size = Le32(e + 28);
                if (attr & kAttrDirectory) {
                    if (size != 0) return name + ": a directory with a size";
                    if (std::string r = Claim(first, name, chain); !r.empty()) return r;
                    if (chain.size() * g_.ClusterBytes() / 32 > kMaxDirEntries) {
                        return name + ": directory longer than 65,536 entries";
                    }
                    pending.push_back({first, isRoot ? 0 : dir.cluster, name});
                    continue;
                }
                // An empty file owns no cluster, so there is nothing to claim, but it must not
                // state a size.
                if (first == 0) {
                    if (size != 0) return name + ": a size without clusters";
                    continue;
                }
                if (std::string r = Claim(first, name, chain); !r.empty()) return r;
                // The chain must be exactly as long as the size needs: 5000 bytes in 2048-byte
                // clusters take 3, and both 2 and 4 are refused.
                if (chain.size() != DivUp(size, g_.ClusterBytes()) || size == 0) {
                    return name + ": cluster chain does not match the file size";
                }
            }
        }
        return {};
    }

    std::string ReadDir(const Dir& dir, std::vector<std::uint8_t>& bytes) {
        // Cluster 0 stands for the fixed root of FAT12 and FAT16, which lies in one run before the
        // data area and has no chain.
        if (dir.cluster == 0) {
            bytes.resize(static_cast<std::size_t>(g_.RootDirSectors()) * g_.bytesPerSector);
            if (!read_(g_.RootDirOffset(), bytes)) return "the root directory cannot be read";
            return {};
        }
        std::vector<std::uint32_t> chain;
        if (!fat_.Chain(dir.cluster, chain)) return "broken directory chain";
        bytes.resize(chain.size() * g_.ClusterBytes());
        // Clusters of a chain need not be adjacent on disk, so each is read into its own place and
        // the caller sees one continuous list of entries.
        for (std::size_t i = 0; i < chain.size(); ++i) {
            std::span<std::uint8_t> part(bytes.data() + i * g_.ClusterBytes(), g_.ClusterBytes());
            if (!read_(g_.ClusterOffset(chain[i]), part)) {
                return (dir.path.empty() ? "\\" : dir.path) + ": cannot be read";
            }
        }
        return {};
    }

    // The geometry and the reader are held by reference and must outlive the Auditor; AuditVolume
    // uses it within a single expression.
    const FatGeometry& g_;
    const ImageReader& read_;
    FatTable fat_;
    std::vector<bool> used_;
    std::string bootLabel_;  // empty: the boot sector has no label field
    std::string rootLabel_;  // empty: the root directory has no label entry
};

}  // namespace

// An empty result means the audit found no problem; otherwise it is the first reason met, ready to
// show.
std::string AuditVolume(const FatGeometry& geometry, const ImageReader& read) {
    return Auditor(geometry, read).Run();
}

}  // namespace ferrix::dos
