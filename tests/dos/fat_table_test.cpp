// The allocation table codec: every entry position of a FAT12 table (those
// that straddle a sector boundary above all), FAT16 and FAT32 entries, the
// free count, free-cluster search, chains, and the FSInfo sector.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "dos/fat_volume.h"

namespace ferrix::dos {
namespace {

// Checks the allocation table codec by writing entries with Set, reading them back with Get, and
// comparing the raw bytes with a bit-by-bit model that shares no code with it. Each table test
// loads a byte vector with a geometry that carries just type, cluster count and table size.
// Cluster numbers start at 2, so a table of N clusters uses entries 2 to N + 1, which is why the
// cluster loops stop below N + 2. The last tests check the FSInfo sector's signatures and figures
// in the same way.
FatGeometry TableGeometry(FatType type, std::uint32_t clusters, std::uint32_t fatSectors) {
    FatGeometry g;
    g.type = type;
    g.clusterCount = clusters;
    g.sectorsPerFat = fatSectors;
    return g;
}

// An independent model of FAT12 packing: entry n is bits 12n .. 12n+11 of
// the table read as one little-endian number.
std::uint32_t ModelGet12(const std::vector<std::uint8_t>& bytes, std::uint32_t n) {
    std::uint32_t v = 0;
    for (std::uint32_t bit = 0; bit < 12; ++bit) {
        // Entry 3 covers bits 36 to 47: the high half of byte 4 and all of byte 5.
        std::uint64_t at = 12ULL * n + bit;
        v |= ((bytes[at / 8] >> (at % 8)) & 1U) << bit;
    }
    return v;
}

// What Get gives for a raw FAT12 value.
std::uint32_t AsRead12(std::uint32_t raw) {
    // 0xFF8 and up collapse into one end marker, 0xFF0 to 0xFF7 are widened to FAT32's form (0xFF7
    // becomes 0x0FFFFFF7), and lower values pass unchanged.
    return raw >= 0xFF8 ? FatTable::kEndOfChain : raw >= 0xFF0 ? raw | 0x0FFFF000 : raw;
}

// The sectors holding the entry's first and last bit. Entry 341 covers bits 4092 to 4103, so bytes
// 511 and 512, in sectors 0 and 1; when both bits share a sector the set keeps one number.
std::set<std::uint32_t> Sectors12(std::uint32_t n) {
    return {static_cast<std::uint32_t>(12ULL * n / 8 / 512),
            static_cast<std::uint32_t>((12ULL * n + 11) / 8 / 512)};
}

std::set<std::uint32_t> AsSet(const std::vector<std::uint32_t>& v) {
    return {v.begin(), v.end()};
}

// A 1.44M diskette's table: 9 sectors, 2,847 clusters, so entries cross the
// boundaries after sectors 0 through 7.
constexpr std::uint32_t kClusters12 = 2847;

TEST(FatTableTest, Fat12EveryEntryReadsAndWritesAcrossSectorBoundaries) {
    FatTable t;
    t.LoadBytes(TableGeometry(FatType::Fat12, kClusters12, 9), std::vector<std::uint8_t>(9 * 512));
    // The modulus keeps values below 0xFF0, from where Get would widen them; entry 2 gets 85.
    auto pattern = [](std::uint32_t n) { return (n * 37 + 11) % 0xFF0; };
    // Entries 341 and 682 are the first two that straddle a boundary.
    ASSERT_EQ(Sectors12(341), (std::set<std::uint32_t>{0, 1}));
    ASSERT_EQ(Sectors12(682), (std::set<std::uint32_t>{1, 2}));
    for (std::uint32_t n = 2; n < kClusters12 + 2; ++n) {
        SCOPED_TRACE(n);
        // Without this the list would also hold sectors touched by earlier writes.
        t.ClearChanges();
        t.Set(n, pattern(n));
        ASSERT_EQ(AsSet(t.ChangedSectors()), Sectors12(n));
        ASSERT_EQ(t.Get(n), pattern(n));
        ASSERT_EQ(ModelGet12(t.Bytes(), n), pattern(n));
        if (n > 2) {
            ASSERT_EQ(t.Get(n - 1), pattern(n - 1)) << "Set changed its left neighbour";
        }
    }
    // Written again in the other order, each entry leaves its right
    // neighbour alone too.
    for (std::uint32_t n = kClusters12 + 1; n >= 2; --n) {
        SCOPED_TRACE(n);
        // This reaches the marker range for n from 0x540 to 0x54F, so the raw bits are checked
        // through the model and the neighbour through AsRead12.
        t.Set(n, 0xABC ^ n);
        ASSERT_EQ(ModelGet12(t.Bytes(), n), (0xABC ^ n) & 0xFFF);
        if (n < kClusters12 + 1) {
            ASSERT_EQ(t.Get(n + 1), AsRead12((0xABC ^ (n + 1)) & 0xFFF));
        }
    }
}

TEST(FatTableTest, Fat12ReadsEntriesPackedByTheModel) {
    std::vector<std::uint8_t> bytes(9 * 512);
    // 131 is odd, so the low byte runs through all 256 values every 256 bytes. Markers turn up
    // among the entries too: FC followed by 7F at an even entry reads as 0xFFC.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 131 + 7);
    FatTable t;
    t.LoadBytes(TableGeometry(FatType::Fat12, kClusters12, 9), bytes);
    for (std::uint32_t n = 2; n < kClusters12 + 2; ++n) {
        std::uint32_t raw = ModelGet12(bytes, n);
        ASSERT_EQ(t.Get(n), AsRead12(raw)) << n;
    }
}

struct SpecialCase {
    FatType type;
    std::uint32_t written;  // raw entry as stored
    std::uint32_t read;     // what Get gives
};

class FatTableSpecialTest : public ::testing::TestWithParam<SpecialCase> {};

// End and bad markers of every width read as FAT32's and are written back
// in the table's own width.
TEST_P(FatTableSpecialTest, MarkersMapOntoFat32Values) {
    const SpecialCase& c = GetParam();
    std::uint32_t width = c.type == FatType::Fat12 ? 12 : c.type == FatType::Fat16 ? 16 : 32;
    std::vector<std::uint8_t> bytes(512);
    // Entry 4 of FAT12 starts at byte 6 (even entry), of FAT16 at 8, FAT32 at 16.
    std::uint64_t v = c.written;
    std::size_t at = width == 12 ? 6 : width == 16 ? 8 : 16;
    // A 12-bit value takes two bytes: 0xFF8 is stored as F8 0F, and the upper half of byte 7
    // belongs to entry 5.
    for (std::uint32_t i = 0; i < (width + 7) / 8; ++i)
        bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    FatTable t;
    FatGeometry g = TableGeometry(c.type, 100, 1);
    t.LoadBytes(g, bytes);
    EXPECT_EQ(t.Get(4), c.read);
    FatTable blank;
    blank.LoadBytes(g, std::vector<std::uint8_t>(512));
    // Set is handed the FAT32 form and must narrow it: on FAT12, 0x0FFFFFF7 has to go in as 0xFF7
    // for Get to widen it again.
    blank.Set(4, c.read);
    EXPECT_EQ(blank.Get(4), c.read);
}

// Covers both ends of the end-of-chain range, the bad marker and the last plain value of each
// width. 0xF0000005 reads as 5 because the top four bits of a FAT32 entry are not part of the
// cluster number.
INSTANTIATE_TEST_SUITE_P(
    Widths, FatTableSpecialTest,
    ::testing::Values(SpecialCase{FatType::Fat12, 0xFF8, FatTable::kEndOfChain},
                      SpecialCase{FatType::Fat12, 0xFFF, FatTable::kEndOfChain},
                      SpecialCase{FatType::Fat12, 0xFF7, FatTable::kBad},
                      SpecialCase{FatType::Fat12, 0xFF6, 0x0FFFFFF6},
                      SpecialCase{FatType::Fat12, 0xFEF, 0xFEF},
                      SpecialCase{FatType::Fat16, 0xFFF8, FatTable::kEndOfChain},
                      SpecialCase{FatType::Fat16, 0xFFFF, FatTable::kEndOfChain},
                      SpecialCase{FatType::Fat16, 0xFFF7, FatTable::kBad},
                      SpecialCase{FatType::Fat16, 0xFFEF, 0xFFEF},
                      SpecialCase{FatType::Fat32, 0x0FFFFFF8, FatTable::kEndOfChain},
                      SpecialCase{FatType::Fat32, 0xFFFFFFFF, FatTable::kEndOfChain},
                      SpecialCase{FatType::Fat32, 0xF0000005, 5},
                      SpecialCase{FatType::Fat32, 0x0FFFFFF7, FatTable::kBad},
                      SpecialCase{FatType::Fat32, 0x0FFFFFEF, 0x0FFFFFEF}));

TEST(FatTableTest, Fat12EndOfChainIsStoredAsAllOnes) {
    FatTable t;
    t.LoadBytes(TableGeometry(FatType::Fat12, 100, 1), std::vector<std::uint8_t>(512));
    t.Set(2, FatTable::kEndOfChain);
    t.Set(3, FatTable::kEndOfChain);
    // Entries 2 and 3 fill bytes 3 to 5 exactly. Storing 0xFF8 instead would give F8 8F FF.
    EXPECT_EQ(t.Bytes()[3], 0xFF);
    EXPECT_EQ(t.Bytes()[4], 0xFF);
    EXPECT_EQ(t.Bytes()[5], 0xFF);
}

TEST(FatTableTest, Fat16AndFat32EntriesAndTheirSectors) {
    for (FatType type : {FatType::Fat16, FatType::Fat32}) {
        std::uint32_t width = type == FatType::Fat16 ? 2 : 4;
        // Fills the three sectors to the last byte: 766 clusters for FAT16 and 382 for FAT32,
        // after the two reserved entries.
        std::uint32_t clusters = 3 * 512 / width - 2;
        FatTable t;
        std::vector<std::uint8_t> bytes(3 * 512, 0);
        t.LoadBytes(TableGeometry(type, clusters, 3), bytes);
        for (std::uint32_t n = 2; n < clusters + 2; ++n) {
            SCOPED_TRACE(n);
            t.ClearChanges();
            t.Set(n, n + 1);
            ASSERT_EQ(t.Get(n), n + 1);
            // Two- and four-byte entries never straddle a sector; FAT16 entry 256 starts at byte
            // 512, in sector 1.
            ASSERT_EQ(t.ChangedSectors(), std::vector<std::uint32_t>{n * width / 512});
        }
    }
}

TEST(FatTableTest, Fat32SetKeepsTheTopFourBits) {
    std::vector<std::uint8_t> bytes(512, 0);
    bytes[4 * 7 + 3] = 0xA0;  // entry 7's reserved bits
    FatTable t;
    t.LoadBytes(TableGeometry(FatType::Fat32, 100, 1), bytes);
    t.Set(7, 0x0123456);
    EXPECT_EQ(t.Get(7), 0x0123456U);
    EXPECT_EQ(t.Bytes()[4 * 7 + 3], 0xA0);
    t.Set(7, FatTable::kEndOfChain);
    // The reserved A stays in the high half while the marker's top bits fill the low half.
    EXPECT_EQ(t.Bytes()[4 * 7 + 3], 0xAF);
    EXPECT_TRUE(FatTable::IsEnd(t.Get(7)));
}

TEST(FatTableTest, FreeCountFollowsEverySet) {
    FatTable t;
    t.LoadBytes(TableGeometry(FatType::Fat12, 50, 1), std::vector<std::uint8_t>(512));
    EXPECT_EQ(t.FreeCount(), 50U);
    t.Set(0, 0xFF0);  // the media entry is not a cluster
    t.Set(1, FatTable::kEndOfChain);
    EXPECT_EQ(t.FreeCount(), 50U);
    t.Set(2, 3);
    t.Set(3, FatTable::kEndOfChain);
    t.Set(51, FatTable::kBad);
    // 50 less clusters 2, 3 and 51; a bad cluster counts as used.
    EXPECT_EQ(t.FreeCount(), 47U);
    t.Set(3, 4);  // used to used
    EXPECT_EQ(t.FreeCount(), 47U);
    t.Set(2, FatTable::kFree);
    EXPECT_EQ(t.FreeCount(), 48U);
    // Freeing a free cluster must not be counted twice.
    t.Set(2, FatTable::kFree);
    EXPECT_EQ(t.FreeCount(), 48U);
}

TEST(FatTableTest, FindFreeWrapsRoundAndGivesZeroWhenFull) {
    FatTable t;
    t.LoadBytes(TableGeometry(FatType::Fat16, 20, 1), std::vector<std::uint8_t>(512));
    for (std::uint32_t n = 2; n < 22; ++n) {
        if (n != 5) t.Set(n, FatTable::kEndOfChain);
    }
    EXPECT_EQ(t.FindFree(2), 5U);
    EXPECT_EQ(t.FindFree(5), 5U);
    EXPECT_EQ(t.FindFree(6), 5U);  // wraps past the last cluster
    EXPECT_EQ(t.FindFree(21), 5U);
    EXPECT_EQ(t.FindFree(0), 5U);  // hints outside the clusters start at 2
    EXPECT_EQ(t.FindFree(999), 5U);
    // 1234 lies outside the 20 clusters, yet the entry is no longer free. Zero can mean full
    // because no cluster has that number.
    t.Set(5, 1234);
    EXPECT_EQ(t.FindFree(2), 0U);
    EXPECT_EQ(t.FreeCount(), 0U);
}

TEST(FatTableTest, ChainsAreFollowedAndBounded) {
    FatTable t;
    t.LoadBytes(TableGeometry(FatType::Fat12, 10, 1), std::vector<std::uint8_t>(512));
    // The stale 99 shows that Chain empties its output. A first cluster of 0 means a file without
    // data, which succeeds with no clusters.
    std::vector<std::uint32_t> chain{99};
    EXPECT_TRUE(t.Chain(0, chain));
    EXPECT_TRUE(chain.empty());

    t.Set(2, 3);
    t.Set(3, 7);
    t.Set(7, FatTable::kEndOfChain);
    EXPECT_TRUE(t.Chain(2, chain));
    EXPECT_EQ(chain, (std::vector<std::uint32_t>{2, 3, 7}));

    t.Set(7, 3);  // a loop
    EXPECT_FALSE(t.Chain(2, chain));
    t.Set(7, 8);  // reaches a free entry
    EXPECT_FALSE(t.Chain(2, chain));
    t.Set(7, FatTable::kBad);
    EXPECT_FALSE(t.Chain(2, chain));
    t.Set(7, 12);  // past the last cluster (11)
    EXPECT_FALSE(t.Chain(2, chain));
    t.Set(7, 1);
    EXPECT_FALSE(t.Chain(2, chain));
    EXPECT_FALSE(t.Chain(12, chain));
    EXPECT_FALSE(t.Chain(1, chain));

    // One chain through every cluster is as long as a chain can be.
    for (std::uint32_t n = 2; n < 11; ++n) t.Set(n, n + 1);
    t.Set(11, FatTable::kEndOfChain);
    EXPECT_TRUE(t.Chain(2, chain));
    EXPECT_EQ(chain.size(), 10U);
    // Closes the loop at full length: an eleventh step in a table of 10 clusters proves a repeat.
    t.Set(11, 2);
    EXPECT_FALSE(t.Chain(2, chain));
}

// Three signatures at 0, 484 and 508 frame the free count at 488 and the next-free hint at 492,
// all little-endian. The last signature puts 55 AA at bytes 510 and 511.
std::vector<std::uint8_t> FsInfoSector() {
    std::vector<std::uint8_t> s(512, 0);
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) s[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put(0, 0x41615252);
    put(484, 0x61417272);
    put(488, 1234);
    put(492, 77);
    put(508, 0xAA550000);
    return s;
}

TEST(FsInfoTest, ReadsAndWritesTheTwoFigures) {
    std::vector<std::uint8_t> s = FsInfoSector();
    std::optional<FsInfo> info = ReadFsInfo(s);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->freeCount, 1234U);
    EXPECT_EQ(info->nextFree, 77U);

    std::vector<std::uint8_t> before = s;
    // 0xFFFFFFFF is the FAT standard's value for an unknown figure and must pass through as it is.
    WriteFsInfo(s, FsInfo{0x01020304, 0xFFFFFFFF});
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i >= 488 && i < 496) continue;
        ASSERT_EQ(s[i], before[i]) << i;
    }
    EXPECT_EQ((std::vector<std::uint8_t>(s.begin() + 488, s.begin() + 496)),
              (std::vector<std::uint8_t>{4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0xFF}));
    info = ReadFsInfo(s);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->freeCount, 0x01020304U);
    EXPECT_EQ(info->nextFree, 0xFFFFFFFFU);
}

TEST(FsInfoTest, EachSignatureIsRequired) {
    // The first and last byte of each of the three signatures; one flipped bit must be enough to
    // refuse the sector.
    for (std::size_t at : {0, 3, 484, 487, 508, 511}) {
        std::vector<std::uint8_t> s = FsInfoSector();
        s[at] ^= 0x01;
        EXPECT_FALSE(ReadFsInfo(s)) << at;
    }
    std::vector<std::uint8_t> s = FsInfoSector();
    // One byte short of a sector, so the last signature byte lies outside the span.
    EXPECT_FALSE(ReadFsInfo(std::span<const std::uint8_t>(s.data(), 511)));
}

}  // namespace
}  // namespace ferrix::dos
