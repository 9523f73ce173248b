// The standard diskettes: their names, and the blank images `format=` makes,
// judged by fsck.fat and compared byte for byte with what mformat makes.
#include <gtest/gtest.h>

#include "dos/fat_fixtures.h"
#include "dos/fat_volume.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

using namespace fat_test;

// Looks formats up in a shared table, checks that table against itself, then runs one
// parameterised test for each entry. That test builds an image in memory, writes it out for
// fsck.fat, has mformat make one of the same size, and compares the two before reading the fields
// back through MemoryImage. The lookup ignores the case of the suffix and takes 1200K for 1.2M,
// but a bare number, a leading space or an extra letter gives nullptr.
TEST(DisketteFormatTest, NamesKilobytesAndCaseFindTheSameFormat) {
    struct Row {
        const char* text;
        const char* name;  // nullptr: none
    };
    const Row rows[] = {
        {"160K", "160K"},    {"180k", "180K"},   {"320K", "320K"},   {"360K", "360K"},
        {"720k", "720K"},    {"1.2M", "1.2M"},   {"1.2m", "1.2M"},   {"1200K", "1.2M"},
        {"1200k", "1.2M"},   {"1.44M", "1.44M"}, {"1440K", "1.44M"}, {"1440k", "1.44M"},
        {"2.88m", "2.88M"},  {"2880K", "2.88M"}, {"1440", nullptr},  {"1.44", nullptr},
        {"1.44MB", nullptr}, {"", nullptr},      {"720KK", nullptr}, {" 720K", nullptr},
        {"1.4M", nullptr},   {"2880", nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.text);
        const DisketteFormat* f = FindDisketteFormat(r.text);
        if (r.name == nullptr) {
            EXPECT_EQ(f, nullptr);
        } else {
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->name, r.name);
        }
    }
}

TEST(DisketteFormatTest, TableFiguresAgreeWithEachOther) {
    ASSERT_EQ(DisketteFormats().size(), 8U);
    for (const DisketteFormat& f : DisketteFormats()) {
        SCOPED_TRACE(f.name);
        // The ULL keeps the product in 64 bits. For 1.44M it is 512 * 2 heads * 80 tracks * 18
        // sectors = 1,474,560.
        EXPECT_EQ(f.bytes, 512ULL * f.heads * f.tracks * f.sectorsPerTrack);
        // Compares addresses, so a lookup must return the table's own element and not a copy.
        EXPECT_EQ(FindDisketteFormat(f.name), &f);
    }
}

class FormatDisketteTest : public ::testing::TestWithParam<DisketteFormat> {};

// Only the OEM name (3-10), the serial (39-42) and the boot code (62-509)
// may differ from mformat's; fsck.fat finds nothing to repair; we read back
// the table's geometry and a clean volume.
TEST_P(FormatDisketteTest, MatchesMformatOutsideOemSerialAndBootCode) {
    RequireTools();
    const DisketteFormat& f = GetParam();
    testing::TempDir dir;
    std::vector<std::uint8_t> ours = FormatDiskette(f, 0x1234ABCD);
    ASSERT_EQ(ours.size(), f.bytes);
    WriteBytes(dir.path() / "ours.img", ours);
    EXPECT_TRUE(FsckClean(dir.path() / "ours.img"));

    std::filesystem::path theirs = dir.path() / "theirs.img";
    // mformat takes the size in kilobytes: 1,474,560 bytes is passed as 1440.
    ASSERT_EQ(
        Shell("mformat -C -i " + Quote(theirs) + " -f " + std::to_string(f.bytes / 1024) + " ::"),
        0);
    Bytes other = ReadBytes(theirs);
    ASSERT_EQ(other.size(), ours.size());
    for (std::size_t i = 0; i < ours.size(); ++i) {
        // The upper bounds are exclusive: comparing resumes at byte 11, where the BPB starts, at
        // 43 and at the 55 AA signature at 510.
        bool masked = (i >= 3 && i < 11) || (i >= 39 && i < 43) || (i >= 62 && i < 510);
        if (!masked) {
            ASSERT_EQ(ours[i], other[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(std::string(ours.begin() + 3, ours.begin() + 11), "FERRIX  ");
    // Stored little-endian as CD AB 34 12. The top byte is cast before the shift because, as a
    // promoted int, a value of 0x80 or more would run into the sign bit.
    EXPECT_EQ(
        ours[39] | ours[40] << 8 | ours[41] << 16 | static_cast<std::uint32_t>(ours[42]) << 24,
        0x1234ABCDU);

    MemoryImage image{ours};
    VolumeDetection d = image.Detect();
    ASSERT_TRUE(d.formatted) << d.reason;
    EXPECT_EQ(d.geometry.serial, 0x1234ABCDU);
    EXPECT_EQ(d.geometry.sectorsPerFat, f.sectorsPerFat);
    EXPECT_EQ(image.Audit(d.geometry), "");
}

INSTANTIATE_TEST_SUITE_P(Standard, FormatDisketteTest, ::testing::ValuesIn(DisketteFormats()),
                         [](const auto& info) {
                             std::string name(info.param.name);
                             for (char& c : name) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // 1.44M becomes d1_44M.
                                 if (c == '.') c = '_';
                             }
                             return "d" + name;
                         });

}  // namespace
}  // namespace ferrix::dos
