// Target names formed from a name mask and an extension mask: the table of
// results users rely on, the corners of splitting a name, and arbitrary
// masks and names that must still give a plain name.
#include "selection/target_masks.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace ferrix {
namespace {

struct FormCase {
    const char* name;
    const char* nameMask;
    const char* extMask;
    const char* expected;
};

std::ostream& operator<<(std::ostream& os, const FormCase& c) {
    return os << c.name << " under '" << c.nameMask << "' '" << c.extMask << "'";
}

class FormTargetNameTest : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormTargetNameTest, GivesTheFormedName) {
    const FormCase& c = GetParam();
    EXPECT_EQ(FormTargetName(c.nameMask, c.extMask, c.name), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Masks, FormTargetNameTest,
                         ::testing::ValuesIn(std::vector<FormCase>{
                             {"REPORT.DOC", "*", "BAK", "REPORT.BAK"},
                             {"README", "*", "BAK", "README.BAK"},
                             {"REPORT.DOC", "*", "*", "REPORT.DOC"},
                             {"REPORT.DOC", "NEWNAME", "", "NEWNAME."},
                             {"README", "NEWNAME", "", "NEWNAME"},
                             {"REPORT.DOC", "X*", "*", "XEPORT.DOC"},
                             {"REPORT.DOC", "????", "?", "REPO.D"},
                             {"REPORT.DOC", "*Z", "BAK", "REPORT.BAK"},
                             {"REPORT.DOC", "", "TXT", ".TXT"},
                             // "*" counts from its own position in the mask.
                             {"REPORT.DOC", "??X*", "*", "REXORT.DOC"},
                             {"REPORT.DOC", "A*", "", "AEPORT."},
                             // Names without an extension.
                             {"README", "*", "*", "README"},
                             {"README", "*", "", "README"},
                             {"README", "?", "?", "R"},
                             {"README", "*", "?X", "README.X"},
                             // A name ending in a period has an extension of three blanks.
                             {"README.", "*", "*", "README.   "},
                             {"README.", "*", "?", "README. "},
                             {"README.", "*", "", "README."},
                             // Masks longer than the name: "?" past the end gives nothing, "*"
                             // past the end gives nothing, literals still count.
                             {"AB.C", "????????", "???", "AB.C"},
                             {"AB.C", "??????X*", "?Y", "ABX.CY"},
                             {"AB.C", "ABCDEFGHIJK*", "", "ABCDEFGHIJK."},
                             {"A", "???*", "", "A"},
                             // Two periods in a name: the second is dropped, its characters stay
                             // in the extension.
                             {"A.B.C", "*", "*", "A.BC"},
                             // Only the first 12 characters of a name count.
                             {"ABCDEFGH.IJKLMNOP", "*", "*", "ABCDEFGH.IJK"},
                         }));

TEST(SplitFileNameTest, SplitsAtPeriodsWithinTwelveCharacters) {
    struct Case {
        const char* name;
        const char* namePart;
        const char* extPart;
        bool hasPeriod;
    };
    for (const Case& c : std::vector<Case>{{"REPORT.DOC", "REPORT", "DOC", true},
                                           {"README", "README", "", false},
                                           {"README.", "README", "   ", true},
                                           {".TXT", "", "TXT", true},
                                           {"", "", "", false},
                                           {"A.B.C", "A", "BC", true},
                                           {"A..", "A", "   ", true},
                                           {"ABCDEFGHIJKL.TXT", "ABCDEFGHIJKL", "", false}}) {
        SCOPED_TRACE(c.name);
        const SplitName split = SplitFileName(c.name);
        EXPECT_EQ(split.namePart, c.namePart);
        EXPECT_EQ(split.extPart, c.extPart);
        EXPECT_EQ(split.hasPeriod, c.hasPeriod);
    }
}

TEST(ApplyMaskPartTest, EmptyMaskGivesNothingAndLiteralsAreKept) {
    EXPECT_EQ(ApplyMaskPart("", "REPORT"), "");
    EXPECT_EQ(ApplyMaskPart("*", ""), "");
    EXPECT_EQ(ApplyMaskPart("?", ""), "");
    EXPECT_EQ(ApplyMaskPart("ab?", "XYZ"), "abZ") << "literals are not changed in case";
    EXPECT_EQ(ApplyMaskPart("*?*X", "RE"), "RE");
}

// Masks as a target can give them (no separator, colon or period: the
// target is split at those) applied to names of any content that does not
// begin with a period: the result never holds a separator or a colon, never
// begins with a period (so it is never "." or ".."), and its length is bounded
// by what the inputs can contribute.
TEST(FormTargetNameTest, ArbitraryMasksAndNamesStayPlainNames) {
    std::mt19937 random(20240531);
    const std::string maskChars = "*?ABZ09_~-$! ";
    const std::string nameChars = "*?ABZ09_~-$!. \x01\xff";
    auto text = [&](const std::string& from, std::size_t minLength, std::size_t maxLength) {
        std::string out(minLength + random() % (maxLength - minLength + 1), ' ');
        for (char& c : out) c = from[random() % from.size()];
        return out;
    };
    for (int i = 0; i < 20000; ++i) {
        const std::string nameMask = text(maskChars, 1, 300);
        const std::string extMask = text(maskChars, 0, 300);
        std::string name = text(nameChars, 1, 300);
        if (name.front() == '.') name.front() = 'N';
        const std::string formed = FormTargetName(nameMask, extMask, name);
        SCOPED_TRACE(nameMask + " | " + extMask + " | " + name);
        ASSERT_FALSE(formed.empty());
        ASSERT_NE(formed.front(), '.');
        ASSERT_EQ(formed.find_first_of("\\/:"), std::string::npos);
        ASSERT_LE(formed.size(), nameMask.size() + extMask.size() + 2 * kFileNameLength + 1);
    }
}

}  // namespace
}  // namespace ferrix
