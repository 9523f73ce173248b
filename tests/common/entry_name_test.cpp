// The in-place name of a list entry: what fits, what is refused, and that it
// reads like the text it holds wherever a name is compared or joined on.
#include "common/entry_name.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/break_file.h"
#include "selection/target_masks.h"

namespace ferrix {
namespace {

struct LengthCase {
    std::string text;
    bool fits;
};

class EntryNameLengthTest : public ::testing::TestWithParam<LengthCase> {};

TEST_P(EntryNameLengthTest, HoldsUpToTwelveCharactersAndRefusesMore) {
    const LengthCase& c = GetParam();
    EntryName name;
    name = "KEPT.TXT";
    EXPECT_EQ(EntryName::Fits(c.text), c.fits);
    if (c.fits) {
        name = c.text;
        EXPECT_EQ(name.size(), c.text.size());
        EXPECT_EQ(name.empty(), c.text.empty());
        EXPECT_EQ(std::string_view(name), c.text);
        EXPECT_EQ(name.str(), c.text);
    } else {
        // Cutting the text could make it another file's name: it is refused
        // and the name held before stays.
        EXPECT_THROW(name = c.text, std::length_error);
        EXPECT_EQ(name, "KEPT.TXT");
        EXPECT_THROW(EntryName{c.text}, std::length_error);
    }
}

INSTANTIATE_TEST_SUITE_P(Lengths, EntryNameLengthTest,
                         ::testing::Values(LengthCase{"", true}, LengthCase{"A", true},
                                           LengthCase{"ABCDEFG.TXT", true},   // 11
                                           LengthCase{"ABCDEFGH.TXT", true},  // 12
                                           LengthCase{"ABCDEFGH.TXTX", false},
                                           LengthCase{"ABCDEFGHIJKLMNOPQRSTUVWXYZ", false}));

TEST(EntryNameTest, ComparesWithEveryKindOfTextExactly) {
    const EntryName name{"REPORT.DOC"};
    const std::string same = "REPORT.DOC";
    EXPECT_TRUE(name == same);
    EXPECT_TRUE(name == std::string_view("REPORT.DOC"));
    EXPECT_TRUE(name == "REPORT.DOC");
    EXPECT_TRUE(name == EntryName{"REPORT.DOC"});
    // Same characters, other case, or one more or less: not equal.
    EXPECT_FALSE(name == "report.doc");
    EXPECT_FALSE(name == "REPORT.DO");
    EXPECT_FALSE(name == "REPORT.DOCX");
    EXPECT_TRUE(name != "REPORT.BAK");
    EXPECT_LT(EntryName{"A.TXT"}, EntryName{"B.TXT"});
    EXPECT_LT(EntryName{"AB"}, EntryName{"ABC"});
    EXPECT_GT(name, std::string_view("REPORT.BAK"));
}

TEST(EntryNameTest, JoinsOntoPathsAndMessages) {
    const EntryName name{"ABCDEFGH.TXT"};
    EXPECT_EQ(std::string("C:\\DATA\\") + name, "C:\\DATA\\ABCDEFGH.TXT");
    EXPECT_EQ("A:\\" + name, "A:\\ABCDEFGH.TXT");
    EXPECT_EQ(name + " bypassed", "ABCDEFGH.TXT bypassed");
    std::ostringstream out;
    out << name;
    EXPECT_EQ(out.str(), "ABCDEFGH.TXT");
}

// Every name a target mask can form is cut to 12 characters before it is
// stored, so even the longest masks give a name that fits.
TEST(EntryNameTest, NamesFormedByTheLongestMasksFit) {
    struct MaskCase {
        const char* nameMask;
        const char* extMask;
        const char* source;
    };
    const std::vector<MaskCase> cases = {
        {"*", "*", "ABCDEFGH.TXT"},
        {"????????", "???", "ABCDEFGH.TXT"},
        {"ABCDEFGH", "XYZ", "A.B"},
        {"ABCDEFGHIJKLMNOP", "QRSTUVWX", "ABCDEFGH.TXT"},
        {"????????????????", "*", "ABCDEFGHIJKL"},
    };
    for (const MaskCase& c : cases) {
        SCOPED_TRACE(std::string(c.nameMask) + "." + c.extMask + " on " + c.source);
        const std::string formed =
            FormTargetName(c.nameMask, c.extMask, c.source).substr(0, kFileNameLength);
        EntryName stored;
        ASSERT_NO_THROW(stored = formed);
        EXPECT_EQ(stored, formed);
    }
}

// The piece names of the break phase: the longest base name with the
// highest piece number still fits.
TEST(EntryNameTest, LongestPieceNameFits) {
    for (std::string_view source : {"ABCDEFGH.TXT", "ABCDEFGH", "A.B"}) {
        SCOPED_TRACE(source);
        const std::string piece = PieceName(NamePart(source), 99);
        EntryName stored;
        ASSERT_NO_THROW(stored = piece);
        EXPECT_EQ(stored, piece);
    }
    EXPECT_EQ(PieceName(NamePart("ABCDEFGH.TXT"), 99), "ABCDEFGH._99");
}

}  // namespace
}  // namespace ferrix
