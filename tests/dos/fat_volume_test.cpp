// Finding FAT volumes on images made by the reference tools (every standard
// diskette, FAT16 and FAT32 disks, partitioned disks, a fixed VHD, DOS 1.x
// diskettes), refusing containers, and the audit of damaged volumes, with
// fsck.fat as the judge.
#include "dos/fat_volume.h"

#include <gtest/gtest.h>

#include <random>

#include "dos/fat_fixtures.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

using namespace fat_test;
namespace fs = std::filesystem;

// Builds images with the reference tools, loads them into a MemoryImage, and asks Detect for the
// geometry and Audit for a reason, where an empty string means no damage was found. Detect comes
// first because Audit works from the geometry it returns. The damage tests start from one filled
// diskette, change bytes in a copy, and compare the verdict with that of fsck.fat on the same
// bytes. The fixture's helpers make the diskettes; the free functions further down edit directory
// and FAT entries at offsets taken from the geometry.
bool SameGeometry(const FatGeometry& a, const FatGeometry& b) {
    return a.volumeOffset == b.volumeOffset && a.volumeBytes == b.volumeBytes &&
           a.bytesPerSector == b.bytesPerSector && a.sectorsPerCluster == b.sectorsPerCluster &&
           a.reservedSectors == b.reservedSectors && a.fatCount == b.fatCount &&
           a.sectorsPerFat == b.sectorsPerFat && a.rootEntries == b.rootEntries &&
           a.totalSectors == b.totalSectors && a.media == b.media && a.type == b.type &&
           a.clusterCount == b.clusterCount && a.rootCluster == b.rootCluster &&
           a.fsInfoSector == b.fsInfoSector && a.backupBootSector == b.backupBootSector &&
           a.hasBpb == b.hasBpb;
}

// Whether a BPB was present, and the serial, are left to the callers, because a diskette without a
// BPB must give these same figures.
void ExpectTableGeometry(const FatGeometry& g, const DisketteFormat& f) {
    EXPECT_EQ(g.volumeOffset, 0U);
    EXPECT_EQ(g.volumeBytes, f.bytes);
    EXPECT_EQ(g.bytesPerSector, 512U);
    EXPECT_EQ(g.sectorsPerCluster, f.sectorsPerCluster);
    EXPECT_EQ(g.reservedSectors, 1U);
    EXPECT_EQ(g.fatCount, 2U);
    EXPECT_EQ(g.sectorsPerFat, f.sectorsPerFat);
    EXPECT_EQ(g.rootEntries, f.rootEntries);
    EXPECT_EQ(g.totalSectors, f.bytes / 512);
    EXPECT_EQ(g.media, f.media);
    EXPECT_EQ(g.type, FatType::Fat12);
    // Sectors left after the boot sector, two FATs and the root directory, at 16 entries of 32
    // bytes to a sector. For 1.44M: (2880 - 1 - 18 - 14) / 1 = 2847.
    EXPECT_EQ(g.clusterCount,
              (f.bytes / 512 - 1 - 2 * f.sectorsPerFat - f.rootEntries / 16) / f.sectorsPerCluster);
}

class FatVolumeTest : public ::testing::Test {
  protected:
    // A fatal failure here makes GoogleTest skip the test body, so a missing tool is reported by
    // name and not as a string of later failures.
    void SetUp() override { RequireTools(); }
    fs::path Path(const std::string& name) const { return dir_.path() / name; }
    // A blank mformat diskette of `kilobytes`.
    fs::path Diskette(const std::string& name, std::uint64_t kilobytes) {
        fs::path p = Path(name);
        EXPECT_EQ(Shell("mformat -C -i " + Quote(p) + " -f " + std::to_string(kilobytes) + " ::"),
                  0);
        return p;
    }
    // Writes a host file of `size` bytes and copies it onto the image as `target`.
    void Put(const fs::path& image, const std::string& target, std::size_t size) {
        Bytes data(size);
        for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
        WriteBytes(Path("host.bin"), data);
        // -o replaces an existing target without asking, and "::" stands for the image given with
        // -i. A failure ends Put but not the method that called it.
        ASSERT_EQ(Shell("mcopy -o -i " + Quote(image) + " " + Quote(Path("host.bin")) + " " +
                        Quote("::" + target)),
                  0)
            << target;
    }
    // A 1.44M diskette with files in the root and two levels of directories.
    fs::path FilledDiskette(const std::string& name) {
        // The damage tests rely on this layout. With 512-byte clusters F1.BIN takes six clusters,
        // EMPTY.TXT none, EXACT.BIN one and MORE.BIN two, so sizes at and just past a cluster
        // boundary both occur. With the directories and the other files fourteen clusters are in
        // use, which leaves high numbers such as 2000 free.
        fs::path p = Diskette(name, 1440);
        EXPECT_EQ(Shell("mmd -i " + Quote(p) + " ::/D1 ::/D1/D2"), 0);
        Put(p, "/F1.BIN", 3000);
        Put(p, "/EMPTY.TXT", 0);
        Put(p, "/D1/ONE.TXT", 1);
        Put(p, "/D1/D2/EXACT.BIN", 512);
        Put(p, "/D1/D2/MORE.BIN", 513);
        Put(p, "/A long name.text", 700);
        return p;
    }

    testing::TempDir dir_;
};

TEST_F(FatVolumeTest, EveryStandardDisketteHasTheTableGeometryAndIsClean) {
    for (const DisketteFormat& f : DisketteFormats()) {
        SCOPED_TRACE(f.name);
        fs::path p = Diskette("d.img", f.bytes / 1024);
        Put(p, "/FILE.BIN", 5000);
        MemoryImage image{ReadBytes(p)};
        VolumeDetection d = image.Detect();
        ASSERT_TRUE(d.formatted) << d.reason;
        ExpectTableGeometry(d.geometry, f);
        EXPECT_TRUE(d.geometry.hasBpb);
        EXPECT_EQ(image.Audit(d.geometry), "");
        // A standard diskette has no partitions.
        EXPECT_FALSE(image.Detect(1).formatted);
        fs::remove(p);
    }
}

TEST_F(FatVolumeTest, Fat16AndFat32DisksAreTypedByTheirClusters) {
    struct Row {
        const char* options;
        std::uint64_t kilobytes;
        FatType type;
    };
    // By the FAT rules the type follows from the number of clusters. 65536 KB is 131,072 sectors,
    // too many for FAT16 to number singly, so its clusters span several. 40960 KB is 81,920
    // sectors, which passes FAT32's minimum of 65,525 clusters only with one-sector clusters.
    for (const Row& r :
         {Row{"-F 16", 65536, FatType::Fat16}, Row{"-F 32", 40960, FatType::Fat32},
          Row{"-F 32 -s 1", 266240, FatType::Fat32}, Row{"-F 12", 8192, FatType::Fat12}}) {
        SCOPED_TRACE(r.options);
        fs::path p = Path("disk.img");
        // mkfs.fat -C refuses to write over a file that exists; on the first round there is
        // nothing to remove and this does no harm.
        fs::remove(p);
        ASSERT_EQ(Shell("mkfs.fat " + std::string(r.options) + " -C " + Quote(p) + " " +
                        std::to_string(r.kilobytes)),
                  0);
        ASSERT_EQ(Shell("mmd -i " + Quote(p) + " ::/DIR"), 0);
        Put(p, "/DIR/FILE.BIN", 70000);
        MemoryImage image{ReadBytes(p)};
        VolumeDetection d = image.Detect();
        ASSERT_TRUE(d.formatted) << d.reason;
        EXPECT_EQ(d.geometry.type, r.type);
        EXPECT_EQ(d.geometry.volumeBytes, r.kilobytes * 1024);
        if (r.type == FatType::Fat32) {
            // FAT32 keeps its root directory in a cluster chain, so there is no fixed area to
            // count. 2, 1 and 6 are the places mkfs.fat uses by default.
            EXPECT_EQ(d.geometry.rootEntries, 0U);
            EXPECT_EQ(d.geometry.rootCluster, 2U);
            EXPECT_EQ(d.geometry.fsInfoSector, 1U);
            EXPECT_EQ(d.geometry.backupBootSector, 6U);
        }
        EXPECT_EQ(image.Audit(d.geometry), "");
    }
}

// A primary FAT16 partition (1) and a logical one (5) in an extended
// partition (2), formatted by two different tools.
TEST_F(FatVolumeTest, PartitionsAreFoundByNumber) {
    fs::path p = Path("hd.img");
    ASSERT_EQ(Shell("truncate -s 64M " + Quote(p)), 0);
    // The primary ends at sector 2048 + 40960 = 43008, where the extended partition begins. That
    // sector holds the extended partition's first table, and the logical drive starts 2048 sectors
    // later.
    ASSERT_EQ(Shell("printf 'label: dos\\nstart=2048, size=40960, type=6\\n"
                    "start=43008, type=5\\nstart=45056, type=6\\n' | sfdisk -q " +
                    Quote(p)),
              0);
    // mkfs.fat takes the offset in sectors but the size in kilobytes: 20480 KB is the partition's
    // 40960 sectors.
    ASSERT_EQ(Shell("mkfs.fat -F 16 --offset 2048 " + Quote(p) + " 20480"), 0);
    const std::uint64_t logical = 45056ULL * 512;
    // mtools reads the number after @@ as a byte offset: 45056 * 512 = 23,068,672.
    std::string logicalImage = Quote(p.string() + "@@" + std::to_string(logical));
    // 86016 sectors from 45056 reach the end of the 64 MiB disk, sector 131,072.
    ASSERT_EQ(Shell("mformat -i " + logicalImage + " -T 86016 -h 16 -s 63 -H 45056 ::"), 0);
    ASSERT_EQ(Shell("echo hello > " + Quote(Path("h.txt")) + " && mcopy -i " + logicalImage + " " +
                    Quote(Path("h.txt")) + " ::/H.TXT"),
              0);

    MemoryImage image{ReadBytes(p)};
    struct Row {
        int partition;
        std::uint64_t offset;  // 0: none
        std::uint64_t bytes;
    };
    // Partition 0 finds the same volume as 1. Partition 2 exists but is the extended container, so
    // the check below does not ask it for the missing-partition reason.
    for (const Row& r : {Row{0, 2048 * 512, 40960 * 512}, Row{1, 2048 * 512, 40960 * 512},
                         Row{5, logical, 86016ULL * 512}, Row{2, 0, 0}, Row{3, 0, 0}, Row{4, 0, 0},
                         Row{6, 0, 0}, Row{7, 0, 0}, Row{-1, 0, 0}}) {
        SCOPED_TRACE(r.partition);
        VolumeDetection d = image.Detect(r.partition);
        // Zero can stand for none because sector 0 holds the partition table here.
        if (r.offset == 0) {
            EXPECT_FALSE(d.formatted);
            EXPECT_NE(d.reason, "");
            if (r.partition != 2) {
                EXPECT_NE(d.reason.find("no such partition"), std::string::npos);
            }
            continue;
        }
        ASSERT_TRUE(d.formatted) << d.reason;
        EXPECT_EQ(d.geometry.volumeOffset, r.offset);
        EXPECT_EQ(d.geometry.volumeBytes, r.bytes);
        EXPECT_EQ(d.geometry.type, FatType::Fat16);
        EXPECT_EQ(image.Audit(d.geometry), "");
    }
}

// A partition of a hidden FAT type, with the logical chain of a disk that
// holds one logical drive after another: found in chain order.
TEST_F(FatVolumeTest, LogicalDrivesFollowTheChain) {
    fs::path p = Path("hd.img");
    ASSERT_EQ(Shell("truncate -s 40M " + Quote(p)), 0);
    ASSERT_EQ(Shell("printf 'label: dos\\nstart=2048, size=8192, type=16\\n"
                    "start=10240, type=f\\nstart=12288, size=16384, type=e\\n"
                    "start=30720, size=20480, type=6\\n' | sfdisk -q " +
                    Quote(p)),
              0);
    // 8192 sectors fit in the smallest of the three partitions, so one size serves them all.
    for (std::uint64_t start : {2048, 12288, 30720}) {
        ASSERT_EQ(Shell("mformat -i " + Quote(p.string() + "@@" + std::to_string(start * 512)) +
                        " -T 8192 -h 16 -s 63 ::"),
                  0);
    }
    MemoryImage image{ReadBytes(p)};
    // There is no volume at sector 0, so the first partition is taken, here one of type 16 hex,
    // the hidden form of FAT16.
    EXPECT_EQ(image.Detect(0).geometry.volumeOffset, 2048U * 512);
    EXPECT_EQ(image.Detect(5).geometry.volumeOffset, 12288U * 512);
    EXPECT_EQ(image.Detect(6).geometry.volumeOffset, 30720U * 512);
    EXPECT_FALSE(image.Detect(7).formatted);
    EXPECT_FALSE(image.Detect(2).formatted);

    // A chain that points back to its own start ends the walk.
    Bytes looped = image.bytes;
    // Each logical table lies 2048 sectors before its drive, as 10240 does for 12288. The second
    // is therefore at 30720 - 2048 = 28672, written here as a distance from the extended
    // partition's start, the way links in the chain count.
    std::uint64_t secondEbr = (10240 + (30720 - 2048 - 10240)) * 512ULL;
    ASSERT_EQ(looped[secondEbr + 510], 0x55);
    // The second slot of a logical table links to the next table and is empty in the last one.
    // Type 5, start 0 and a size of 1 turn it into a link to sector 10240.
    looped[secondEbr + 446 + 16 + 4] = 0x05;
    looped[secondEbr + 446 + 16 + 8] = 0;  // link to the first logical table again
    looped[secondEbr + 446 + 16 + 9] = 0;
    looped[secondEbr + 446 + 16 + 12] = 1;
    MemoryImage loop{looped};
    EXPECT_TRUE(loop.Detect(6).formatted);
    // A walk that followed the loop would meet the first drive again as partition 7, and would
    // find something for higher numbers too.
    for (int n = 7; n < 300; n += 37) EXPECT_FALSE(loop.Detect(n).formatted) << n;
}

TEST_F(FatVolumeTest, FixedVhdIsRawWithoutItsFooter) {
    Bytes disk = ReadBytes(Diskette("d.img", 1440));
    Bytes footer(512, 0);
    std::memcpy(footer.data(), "conectix", 8);
    footer[63] = 2;  // fixed disk, big-endian
    Bytes vhd = disk;
    vhd.insert(vhd.end(), footer.begin(), footer.end());
    MemoryImage image{vhd};
    VolumeDetection d = image.Detect();
    ASSERT_TRUE(d.formatted) << d.reason;
    // The image is 512 bytes longer than this; a footer counted as part of the volume would break
    // the equality.
    EXPECT_EQ(d.geometry.volumeBytes, disk.size());
    EXPECT_EQ(image.Audit(d.geometry), "");
}

TEST_F(FatVolumeTest, ContainersAreNotFormatted) {
    struct Row {
        const char* magic;
        // Given explicitly because TD\0 contains a NUL, where strlen would stop.
        std::size_t size;
        std::size_t at;
        const char* named;
    };
    for (const Row& r :
         {Row{"QFI\xFB", 4, 0, "qcow2"}, Row{"KDMV", 4, 0, "VMDK"},
          Row{"# Disk DescriptorFile", 21, 0, "VMDK"}, Row{"conectix", 8, 0, "VHD"},
          Row{"<<< Oracle VM VirtualBox Disk Image >>>", 39, 0, "VDI"},
          Row{"\x7F\x10\xDA\xBE", 4, 0x40, "VDI"}, Row{"IMD 1.18", 8, 0, "ImageDisk"},
          Row{"TD\0", 3, 0, "TeleDisk"}, Row{"\x1F\x8B\x08", 3, 0, "gzip"}}) {
        SCOPED_TRACE(r.named);
        // Starts from a valid diskette. The four-byte magics and the one at 0x40 leave the BPB at
        // byte 11 intact, so those images must be refused for the magic and not for a broken
        // geometry.
        Bytes bytes = FormatDiskette(*FindDisketteFormat("1.44M"), 1);
        std::memcpy(bytes.data() + r.at, r.magic, r.size);
        MemoryImage image{bytes};
        VolumeDetection d = image.Detect();
        EXPECT_FALSE(d.formatted);
        EXPECT_NE(d.reason.find(r.named), std::string::npos) << d.reason;
        EXPECT_EQ(d.reason.find('\n'), std::string::npos);
        // The refusal must come from the first sector alone.
        EXPECT_LE(image.furthest, 512U);
    }
}

// DOS 1.x diskettes carry no BPB: the size and the FAT's first bytes say
// which they are.
TEST_F(FatVolumeTest, DosOneDiskettesAreReadByTheirSize) {
    for (const DisketteFormat& f : DisketteFormats()) {
        SCOPED_TRACE(f.name);
        fs::path p = Diskette("d.img", f.bytes / 1024);
        // The file goes on before the boot sector is wiped, since mcopy needs the BPB to find its
        // way.
        Put(p, "/FILE.BIN", 2000);
        Bytes bytes = ReadBytes(p);
        std::fill(bytes.begin(), bytes.begin() + 512, 0);
        MemoryImage image{bytes};
        VolumeDetection d = image.Detect();
        // 368,640 is 360K, so the four sizes up to it are accepted and the larger four refused.
        bool old = f.bytes <= 368'640;
        ASSERT_EQ(d.formatted, old) << d.reason;
        if (old) {
            ExpectTableGeometry(d.geometry, f);
            EXPECT_FALSE(d.geometry.hasBpb);
            EXPECT_EQ(image.Audit(d.geometry), "");
            // Byte 512 is the first byte of the first FAT. On the 160K diskette 0xFE becomes 0xFF,
            // the byte of 320K, so media and size must agree.
            bytes[512] ^= 1;  // another media byte
            EXPECT_FALSE(MemoryImage{bytes}.Detect().formatted);
        }
        fs::remove(p);
    }
}

TEST_F(FatVolumeTest, ShortAndEmptyImagesAreNotFormatted) {
    for (std::size_t size : {0, 1, 511}) {
        MemoryImage image{Bytes(size)};
        EXPECT_FALSE(image.Detect().formatted);
    }
    // Exactly the size of a 1.44M diskette, but all zero: the size alone is not enough.
    EXPECT_FALSE(MemoryImage{Bytes(1474560)}.Detect().formatted);
    // The volume is larger than the image.
    Bytes cut = FormatDiskette(*FindDisketteFormat("1.44M"), 1);
    // The BPB still claims 2880 sectors while 2879 remain.
    cut.resize(cut.size() - 512);
    EXPECT_FALSE(MemoryImage{cut}.Detect().formatted);
}

struct Damage {
    const char* what;
    std::function<void(Bytes&, const FatGeometry&)> change;
    const char* reason;     // part of the audit's reason
    bool fsckFinds = true;  // fsck.fat does not look at FAT[0]
};

// Finds the 32-byte entry named `name11` in a directory of `bytes` at `at`.
std::size_t Entry(const Bytes& bytes, std::size_t at, std::size_t size, const char* name11) {
    // Compares all 11 bytes as stored: the name padded to 8 and the extension to 3, without a dot.
    // The range must lie inside `bytes`.
    for (std::size_t e = at; e < at + size; e += 32) {
        if (std::memcmp(bytes.data() + e, name11, 11) == 0) return e;
    }
    // Records the failure but still returns an offset inside the directory, so the caller can
    // finish its edit within the image.
    ADD_FAILURE() << "no entry " << name11;
    return at;
}
// Works for FAT12 and FAT16, whose root is a fixed area; with rootEntries 0 nothing would be
// searched.
std::size_t RootEntry(const Bytes& b, const FatGeometry& g, const char* name11) {
    return Entry(b, g.RootDirOffset(), g.rootEntries * 32, name11);
}
// Bytes 26 and 27 hold the low 16 bits of the number, which is the whole of it on FAT12.
std::uint32_t FirstCluster(const Bytes& b, std::size_t e) {
    return b[e + 26] | b[e + 27] << 8;
}
std::size_t SubEntry(const Bytes& b, const FatGeometry& g, const char* dir, const char* name11) {
    return Entry(b, g.ClusterOffset(FirstCluster(b, RootEntry(b, g, dir))), 512, name11);
}
void SetCluster(Bytes& b, std::size_t e, std::uint32_t c) {
    b[e + 26] = static_cast<std::uint8_t>(c);
    b[e + 27] = static_cast<std::uint8_t>(c >> 8);
}
// Changes the little-endian 32-bit field at byte 28 and leaves the chain as it was, which gives
// the size rows their mismatch.
void SetSize(Bytes& b, std::size_t e, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) b[e + 28 + i] = static_cast<std::uint8_t>(size >> (8 * i));
}
// Sets a FAT12 entry in both copies.
void SetFat(Bytes& b, const FatGeometry& g, std::uint32_t cluster, std::uint32_t value) {
    // Going through FatTable leaves the 12-bit neighbours intact. Writing both copies alike keeps
    // the audit from reporting differing FATs instead of the intended damage.
    for (std::uint32_t copy = 0; copy < g.fatCount; ++copy) {
        FatTable t;
        t.LoadBytes(
            g, Bytes(b.begin() + g.FatOffset(copy), b.begin() + g.FatOffset(copy) + g.FatBytes()));
        t.Set(cluster, value);
        std::copy(t.Bytes().begin(), t.Bytes().end(), b.begin() + g.FatOffset(copy));
    }
}

// Each damage is one fsck.fat repairs; the audit names it and fsck.fat
// agrees that the image is not clean.
TEST_F(FatVolumeTest, AuditNamesDamageThatFsckFinds) {
    fs::path p = FilledDiskette("f.img");
    const Bytes clean = ReadBytes(p);
    MemoryImage base{clean};
    VolumeDetection d = base.Detect();
    ASSERT_TRUE(d.formatted);
    const FatGeometry g = d.geometry;
    // Both judges must find the baseline clean, or a reason found later could not be put down to
    // the damage.
    ASSERT_EQ(base.Audit(g), "");
    ASSERT_TRUE(FsckClean(p));

    // F1.BIN's 3000 bytes take six clusters, which hold 3072 bytes: a size of 2000 needs four
    // clusters and 3100 needs seven, so both disagree with the chain. Cluster 2000 belongs to none
    // of the files, so marking it as a chain's end makes it lost.
    const Damage rows[] = {
        {"boot dirty flag", [](Bytes& b, const FatGeometry&) { b[37] |= 1; }, "dirty"},
        {"FAT copies differ", [](Bytes& b, const FatGeometry& g) { b[g.FatOffset(1) + 100] ^= 1; },
         "differ"},
        {"FAT[0] not media",
         [](Bytes& b, const FatGeometry& g) {
             // 0xF8 is a valid media byte but not this diskette's 0xF0. Both copies change, so
             // they do not differ.
             b[g.FatOffset(0)] = 0xF8;
             b[g.FatOffset(1)] = 0xF8;
         },
         "media", false},
        {"lost cluster",
         [](Bytes& b, const FatGeometry& g) { SetFat(b, g, 2000, FatTable::kEndOfChain); },
         "allocated to no file"},
        {"size short of chain",
         [](Bytes& b, const FatGeometry& g) { SetSize(b, RootEntry(b, g, "F1      BIN"), 2000); },
         "size"},
        {"size beyond chain",
         [](Bytes& b, const FatGeometry& g) { SetSize(b, RootEntry(b, g, "F1      BIN"), 3100); },
         "size"},
        {"zero size with chain",
         [](Bytes& b, const FatGeometry& g) { SetSize(b, RootEntry(b, g, "F1      BIN"), 0); },
         "size"},
        {"size without chain",
         [](Bytes& b, const FatGeometry& g) { SetSize(b, RootEntry(b, g, "EMPTY   TXT"), 10); },
         "size"},
        {"directory with size",
         [](Bytes& b, const FatGeometry& g) { SetSize(b, RootEntry(b, g, "D1         "), 512); },
         "size"},
        {"cluster out of range",
         [](Bytes& b, const FatGeometry& g) {
             // Clusters run from 2 to clusterCount + 1, so this is the first number past the end,
             // 2849.
             SetCluster(b, RootEntry(b, g, "F1      BIN"), g.clusterCount + 2);
         },
         "out of range"},
        {"shared chain",
         [](Bytes& b, const FatGeometry& g) {
             std::size_t f1 = RootEntry(b, g, "F1      BIN");
             std::size_t one = SubEntry(b, g, "D1         ", "ONE     TXT");
             // Frees ONE.TXT's own cluster so that it is not lost, then points the file at
             // F1.BIN's sixth and last cluster. That chain has one cluster, right for a size of 1,
             // so sharing is the damage that remains.
             SetFat(b, g, FirstCluster(b, one), FatTable::kFree);
             SetCluster(b, one, FirstCluster(b, f1) + 5);
         },
         "shared"},
        {"looping chain",
         [](Bytes& b, const FatGeometry& g) {
             std::uint32_t c = FirstCluster(b, RootEntry(b, g, "F1      BIN"));
             // F1.BIN's clusters are taken to be contiguous, c to c + 5, so the last one now leads
             // back to the first.
             SetFat(b, g, c + 5, c);
         },
         "chain"},
        {"chain into a free cluster",
         [](Bytes& b, const FatGeometry& g) {
             std::uint32_t c = FirstCluster(b, RootEntry(b, g, "F1      BIN"));
             SetFat(b, g, c + 5, 2500);
         },
         "chain"},
        {"wrong dot",
         [](Bytes& b, const FatGeometry& g) {
             std::size_t d1 = g.ClusterOffset(FirstCluster(b, RootEntry(b, g, "D1         ")));
             // The first entry of a directory is ".", which must hold the directory's own cluster.
             SetCluster(b, d1, FirstCluster(b, d1) + 1);
         },
         "\"..\""},
        {"wrong dot-dot",
         [](Bytes& b, const FatGeometry& g) {
             std::size_t d1 = g.ClusterOffset(FirstCluster(b, RootEntry(b, g, "D1         ")));
             // The second entry, 32 bytes on, is ".."; D1's parent is the root, for which the
             // right value is 0.
             SetCluster(b, d1 + 32, 7);
         },
         "\"..\""},
        {"missing dot",
         [](Bytes& b, const FatGeometry& g) {
             std::size_t d1 = g.ClusterOffset(FirstCluster(b, RootEntry(b, g, "D1         ")));
             // 0xE5 marks an entry as deleted, so the directory no longer opens with ".".
             b[d1] = 0xE5;
         },
         "\"..\""},
        {"name with a wildcard",
         [](Bytes& b, const FatGeometry& g) { b[RootEntry(b, g, "F1      BIN") + 1] = '?'; },
         "name"},
        {"name with a control character",
         [](Bytes& b, const FatGeometry& g) { b[RootEntry(b, g, "F1      BIN") + 9] = 0x01; },
         "name"},
        {"name with a leading space",
         [](Bytes& b, const FatGeometry& g) { b[RootEntry(b, g, "F1      BIN")] = ' '; }, "name"},
        {"two entries of one name",
         [](Bytes& b, const FatGeometry& g) {
             // EMPTY.TXT has neither size nor chain, so after the rename the repeated name is the
             // one thing wrong with it.
             std::memcpy(b.data() + RootEntry(b, g, "EMPTY   TXT"), "F1      BIN", 11);
         },
         "second entry"},
        {"directory cycle",
         [](Bytes& b, const FatGeometry& g) {
             std::uint32_t d1 = FirstCluster(b, RootEntry(b, g, "D1         "));
             // D2 now opens D1's cluster, whose entries include D2 again; the audit has to stop
             // and name D2 instead of descending for ever.
             SetCluster(b, SubEntry(b, g, "D1         ", "D2         "), d1);
         },
         "D2"},
    };
    for (const Damage& r : rows) {
        SCOPED_TRACE(r.what);
        Bytes bytes = clean;
        r.change(bytes, g);
        MemoryImage image{bytes};
        VolumeDetection again = image.Detect();
        ASSERT_TRUE(again.formatted) << again.reason;
        std::string reason = image.Audit(again.geometry);
        EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
        EXPECT_EQ(reason.find('\n'), std::string::npos);
        WriteBytes(Path("damaged.img"), bytes);
        // fsck.fat must complain exactly when the row says so; for the FAT[0] row it must find the
        // image clean.
        EXPECT_EQ(FsckClean(Path("damaged.img")), !r.fsckFinds);
    }
}

TEST_F(FatVolumeTest, AuditSkipsLongNamesDeletedEntriesAndLabels) {
    fs::path p = Path("l.img");
    ASSERT_EQ(Shell("mformat -C -i " + Quote(p) + " -f 1440 -v MYLABEL ::"), 0);
    ASSERT_EQ(Shell("mmd -i " + Quote(p) + " '::/a long directory'"), 0);
    Put(p, "/a long directory/lower case name.txt", 1500);
    Put(p, "/GONE.TXT", 1000);
    // Deletion leaves the entry in place with the first byte of its name marked, while its
    // clusters are freed, so reading it as a file would give a false alarm.
    ASSERT_EQ(Shell("mdel -i " + Quote(p) + " ::/GONE.TXT"), 0);
    MemoryImage image{ReadBytes(p)};
    VolumeDetection d = image.Detect();
    ASSERT_TRUE(d.formatted) << d.reason;
    EXPECT_EQ(image.Audit(d.geometry), "");
}

// FAT[1]'s clean-shutdown bit (bit 15 of FAT16, bit 27 of FAT32), cleared
// in both copies, is damage to us and to fsck.fat.
TEST_F(FatVolumeTest, CleanShutdownFlagInTheFatIsChecked) {
    struct Row {
        const char* options;
        std::uint64_t kilobytes;
        std::size_t byte;  // holding the flag's bit 0x80 or 0x08
        std::uint8_t bit;
    };
    // FAT[1] is bytes 2 and 3 on FAT16, so bit 15 is 0x80 of byte 3; on FAT32 it is bytes 4 to 7,
    // so bit 27 is 0x08 of byte 7.
    for (const Row& r : {Row{"-F 16", 65536, 3, 0x80}, Row{"-F 32", 40960, 7, 0x08}}) {
        SCOPED_TRACE(r.options);
        fs::path p = Path("h.img");
        fs::remove(p);
        ASSERT_EQ(Shell("mkfs.fat " + std::string(r.options) + " -C " + Quote(p) + " " +
                        std::to_string(r.kilobytes)),
                  0);
        MemoryImage image{ReadBytes(p)};
        VolumeDetection d = image.Detect();
        ASSERT_TRUE(d.formatted);
        ASSERT_EQ(image.Audit(d.geometry), "");
        for (std::uint32_t copy = 0; copy < 2; ++copy) {
            image.bytes[d.geometry.FatOffset(copy) + r.byte] &= static_cast<std::uint8_t>(~r.bit);
        }
        EXPECT_NE(image.Audit(d.geometry).find("clean-shutdown"), std::string::npos);
        WriteBytes(p, image.bytes);
        EXPECT_FALSE(FsckClean(p));
    }
}

// Every value of FAT[0]'s first byte, in both copies: only the media byte
// is clean.
TEST_F(FatVolumeTest, OnlyTheMediaByteIsACleanFatHead) {
    const Bytes clean = ReadBytes(FilledDiskette("f.img"));
    for (int v = 0; v < 256; ++v) {
        MemoryImage image{clean};
        VolumeDetection d = image.Detect();
        ASSERT_TRUE(d.formatted);
        for (std::uint32_t copy = 0; copy < 2; ++copy) {
            image.bytes[d.geometry.FatOffset(copy)] = static_cast<std::uint8_t>(v);
        }
        // Both sides are truth values: the audit must be empty exactly when v is the media byte
        // that detection gave before the change.
        EXPECT_EQ(image.Audit(d.geometry) == "", v == d.geometry.media) << v;
    }
}

// The full sweep judges every accepted image with fsck.fat (slow: the soak
// script bench/image_damage_soak.sh sets this); by default a seeded sample.
bool FullDamageSweep() {
    // Unset, or set to anything but the exact word full, means the sample.
    const char* v = std::getenv("FERRIX_FAT_DAMAGE_SWEEP");
    return v != nullptr && std::string(v) == "full";
}

// Every boot-sector byte set to 0, 1, 0xFF, old+1, old-1, old*2 and old/2:
// no crash; a refusal reads nothing past sector 0; an image we call
// formatted and clean keeps its geometry or is one fsck.fat finds clean; and
// fsck.fat finds clean what we accept (on a sample, or all of them in the
// full sweep). Byte 38 is the one exception: fsck.fat flags any boot sector
// without the 0x29 signature (as every DOS 3 diskette has), which we accept.
TEST_F(FatVolumeTest, BootSectorDamageNeverMisleadsTheGeometry) {
    fs::path p = FilledDiskette("f.img");
    const Bytes clean = ReadBytes(p);
    MemoryImage base{clean};
    const FatGeometry original = base.Detect().geometry;
    // The fixed seed picks the same images on each run.
    std::mt19937 sample(512);
    int accepted = 0;
    for (int at = 0; at < 512; ++at) {
        std::uint8_t old = clean[at];
        for (int v : {0, 1, 0xFF, old + 1, old - 1, old * 2, old / 2}) {
            // Cuts to eight bits: for an old value of 0, old - 1 becomes 0xFF, and doubling 0xF0
            // gives 0xE0.
            std::uint8_t value = static_cast<std::uint8_t>(v);
            if (value == old) continue;
            SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
            MemoryImage image{clean};
            image.bytes[at] = value;
            VolumeDetection d = image.Detect();
            if (!d.formatted) {
                EXPECT_LE(image.furthest, 512U) << d.reason;
                continue;
            }
            // Damage that the audit reports misleads nobody, so only images called clean go on.
            if (image.Audit(d.geometry) != "") continue;
            ++accepted;
            bool judged = FullDamageSweep() || sample() % 40 == 0;
            // An image whose geometry changed is judged every time, even at byte 38; the others
            // about one time in 40. SameGeometry leaves out the serial, so a new serial alone does
            // not count as a change.
            if (!SameGeometry(d.geometry, original) || (judged && at != 38)) {
                WriteBytes(Path("changed.img"), image.bytes);
                EXPECT_TRUE(FsckClean(Path("changed.img")));
            }
        }
    }
    // Without this a detector that refused everything would pass.
    EXPECT_GT(accepted, 0);
}

// Several bytes changed at once, anywhere in the image or in its metadata:
// detection and audit finish without a fault, and what we call clean
// fsck.fat finds clean (judged on a sample, or all in the full sweep).
TEST_F(FatVolumeTest, SeededMultiByteDamageNeverCrashes) {
    const Bytes clean = ReadBytes(FilledDiskette("f.img"));
    std::mt19937 random(20261214);
    for (int round = 0; round < 300; ++round) {
        MemoryImage image{clean};
        // 40 sectors take in the boot sector, both FATs and the root directory, 33 sectors in all,
        // and the first seven data sectors.
        std::size_t span = round % 2 == 0 ? clean.size() : 40 * 512;  // metadata area
        int changes = 1 + static_cast<int>(random() % 8);
        bool signature = false;  // byte 38: see the boot-sector sweep
        for (int i = 0; i < changes; ++i) {
            // Positions may repeat and a new byte may equal the old one, so a round can alter
            // fewer than `changes` bytes.
            std::size_t at = random() % span;
            image.bytes[at] = static_cast<std::uint8_t>(random());
            signature = signature || at == 38;
        }
        VolumeDetection d = image.Detect();
        if (!d.formatted || image.Audit(d.geometry) != "") continue;
        if ((FullDamageSweep() || round % 4 == 0) && !signature) {
            SCOPED_TRACE("round " + std::to_string(round));
            WriteBytes(Path("changed.img"), image.bytes);
            EXPECT_TRUE(FsckClean(Path("changed.img")));
        }
    }
}

}  // namespace
}  // namespace ferrix::dos
