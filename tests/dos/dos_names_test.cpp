/*
 * Checks the 8.3 name rules, wildcard matching, stored attribute text, packed time stamps and path
 * splitting, nearly all through tables of an input beside the exact result expected. Each loop
 * names its row with SCOPED_TRACE, so a failure shows which input broke, and adding a case means
 * adding a row. The time tests share a fixture that fixes the process time zone before each test
 * and puts it back after, because the conversions read that global state. The path tests compare a
 * reused output object with a new one, as leftovers from an earlier parse would otherwise go
 * unseen.
 */
#include "dos/dos_names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_paths.h"
#include "dos/dos_services.h"
#include "dos/dos_time.h"

namespace ferrix::dos {
namespace {

// Validity is judged on the name as it stands: nothing is upper-cased or cut first, so "a.txt" and
// the nine-letter "ABCDEFGHI" both fail although a short name could be made from either.
TEST(DosNames, ShortNameBoundaries) {
    struct Case {
        const char* name;
        bool valid;
    };
    // The rows pair each limit with the first length beyond it: eight and nine characters for the
    // base, three and four for the extension. The \xC4 literal is split in two because B and C are
    // hex digits, and a single literal would read them as part of the escape.
    const std::vector<Case> cases = {
        {"A", true},
        {"ABCDEFGH", true},
        {"ABCDEFGHI", false},
        {"A.B", true},
        {"A.BCD", true},
        {"A.BCDE", false},
        {"A.", false},
        {".A", false},
        {"", false},
        {"A.B.C", false},
        {"a.txt", false},
        {"A B", false},
        {"A*", false},
        {"A?", false},
        {"!#$%&'()", true},
        {"-@^_`{}~", true},
        {"A+B", false},
        {"A,B", false},
        {"A;B", false},
        {"A[B]", false},
        {"\xC4"
         "BC",
         false},
        {"REPORT~1.DOC", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IsShortName(c.name), c.valid);
    }
}

// The number takes its room from the base, so that base, tilde and digits stay within eight
// characters. For "abcdefghij", 9 leaves six letters (ABCDEF~9), 10 leaves five (ABCDE~10) and 100
// leaves four (ABCD~100).
TEST(DosNames, AliasFormsBaseAndExtension) {
    struct Case {
        const char* host;
        int n;
        const char* alias;
    };
    // Unusable characters go before the cut, not after it: "x.a+b+c+d" loses its plus signs to
    // become "abcd" and then gives ABC. The last period starts the extension, earlier ones are
    // dropped, and leading periods start none, so ".bashrc" is all base.
    const std::vector<Case> cases = {
        {"long file name.text", 1, "LONGFI~1.TEX"},
        {"report.doc", 2, "REPORT~2.DOC"},
        {".bashrc", 1, "BASHRC~1"},
        {"..hidden.conf", 1, "HIDDEN~1.CON"},
        {"archive.tar.gz", 1, "ARCHIV~1.GZ"},
        {"a.b.c", 3, "AB~3.C"},
        {"name.", 1, "NAME~1"},
        {"x.+++", 1, "X~1"},
        {"abcdefghij", 10, "ABCDE~10"},
        {"abcdefghij", 9, "ABCDEF~9"},
        {"abcdefghij", 100, "ABCD~100"},
        {"caf\xC3\xA9.txt", 1, "CAF~1.TXT"},
        {"x.a+b+c+d", 1, "X~1.ABC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(MakeAlias(c.host, c.n), c.alias);
    }
}

TEST(DosNames, CutToShortNameCutsOrRefuses) {
    struct Case {
        const char* component;
        const char* name;  // nullptr: refused
    };
    // Unlike the validity check above, this accepts lower case and raises it, cuts both parts to
    // length, and drops a lone trailing period.
    const std::vector<Case> cases = {
        {"report.doc", "REPORT.DOC"},
        {"LONGFILENAME.TEXT", "LONGFILE.TEX"},
        {"ABCDEFGH.ABC", "ABCDEFGH.ABC"},
        {"ABCDEFGHI.ABCD", "ABCDEFGH.ABC"},
        {"TRAIL.", "TRAIL"},
        {"NOEXT", "NOEXT"},
        {"A.B.C", nullptr},
        {".X", nullptr},
        {"", nullptr},
        {"BAD*.TXT", nullptr},
        {"Q?.TXT", nullptr},
        {"A+B", nullptr},
        {"A B", nullptr},
        // A refused character counts even where the name would be cut.
        {"ABCDEFGHIJ+", nullptr},
        {"A.TXT+", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component);
        const auto name = CutToShortName(c.component);
        // Appended onto a path, the same name, or nothing at all.
        std::string path = "C\\DIR\\";
        // Both functions must agree on every row. A refusal must also leave the path untouched, so
        // a caller never finds half a name appended.
        const bool appended = AppendShortName(path, c.component);
        if (c.name == nullptr) {
            // Dereferencing the empty optional is harmless here, as the streamed part runs only
            // when the expectation fails, and then a name is present.
            EXPECT_FALSE(name.has_value()) << *name;
            EXPECT_FALSE(appended);
            EXPECT_EQ(path, "C\\DIR\\");
        } else {
            ASSERT_TRUE(name.has_value());
            EXPECT_EQ(*name, c.name);
            EXPECT_TRUE(appended);
            EXPECT_EQ(path, std::string("C\\DIR\\") + c.name);
        }
    }
}

// Base and extension are compared as padded fields of eight and three. '?' also accepts padding,
// so "*.TX?" takes "A.TX", while a letter does not: in "*.T?T" against "A.TT" the last T meets
// padding and fails. '*' fills the rest of its own field only, so "*" alone asks for an empty
// extension and misses "A.TXT".
TEST(DosNames, WildcardMatchingAsDos) {
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*.*", "README", true},
        {"*.*", "A.TXT", true},
        {"*", "README", true},
        {"*", "A.TXT", false},
        {"*.TXT", "A.TXT", true},
        {"*.TXT", "A.TX", false},
        {"*.TX?", "A.TX", true},
        {"*.T?T", "A.TT", false},
        {"A?", "A", true},
        {"A?", "AB", true},
        {"A?", "ABC", false},
        {"?B", "B", false},
        {"A??????", "A", true},
        {"R*T.DOC", "REPORT.DOC", true},  // '*' ends the name part
        {"R*T.DOC", "R.DOC", true},
        {"REPORT.*", "REPORT", true},
        {"REPORT.*", "REPORT.DOC", true},
        {"report.doc", "REPORT.DOC", true},
        {"REPORT", "REPORT.DOC", false},
        {"REPORT.", "REPORT", true},
        {"LONGFILENAME.TXT", "LONGFILE.TXT", true},  // cut as DOS does
        {"????????.???", "ABCDEFGH.ABC", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*", "..", true},
        {"?", ".", true},  // '?' takes the period; the rest is padding
        {"?", "..", false},
        {".", ".", true},
        {".", "..", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " vs " + c.name);
        EXPECT_EQ(MatchesDosPattern(c.pattern, c.name), c.matches);
    }
}

TEST(DosNames, StoredAttributeForms) {
    EXPECT_EQ(FormatDosAttrib(0x21), "0x21");
    EXPECT_EQ(FormatDosAttrib(0x02), "0x2");
    EXPECT_EQ(FormatDosAttrib(0x00), "0x0");
    // The bits 0x08 and 0x10 are masked out: 0x3F less 0x18 is 0x27.
    EXPECT_EQ(FormatDosAttrib(0x3F), "0x27");  // volume and directory are not stored
    struct Case {
        std::string value;
        int attributes;  // -1: no attribute text
    };
    // Values holding NUL bytes are built with an explicit length, since the plain constructor
    // would stop at the first NUL. The number ends at that byte and what follows is ignored, so
    // the sixteen-byte row still reads as 0x06, while a value that starts with NUL has no text at
    // all.
    const std::vector<Case> cases = {
        {"0x21", 0x21},
        {std::string("0x22\0", 5), 0x22},
        {std::string("0x6\0\3\0\0\0\x11\x22garbage", 16), 0x06},
        {"0X2A", 0x2A},
        {"0x", -1},
        {"21", -1},
        {"0xzz", -1},
        {"", -1},
        {std::string("\0x21", 4), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const auto parsed = ParseDosAttrib(c.value);
        if (c.attributes < 0) {
            EXPECT_FALSE(parsed.has_value());
        } else {
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(*parsed, c.attributes);
        }
    }
}

// Packed times depend on the local zone; these cases run in UTC.
class DosTimeTest : public ::testing::Test {
  protected:
    // The old value is copied before setenv, which may invalidate the pointer getenv returned. The
    // tzset call makes the C library take up the new zone.
    void SetUp() override {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override {
        // An empty TZ and a missing one are different states, so a variable that was not set is
        // removed again rather than set to an empty string.
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }
    // Builds the expected stamp independently of the code under test: year since 1980, month and
    // day in the high half, then hour, minute and second halved. 2001-02-03 04:05:06 gives
    // 0x2A4320A3. The casts come before the shifts because 127 (for 2107) shifted by 25 does not
    // fit a signed int.
    static std::uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
        return (static_cast<std::uint32_t>(year - 1980) << 25) |
               (static_cast<std::uint32_t>(month) << 21) | (static_cast<std::uint32_t>(day) << 16) |
               (static_cast<std::uint32_t>(hour) << 11) |
               (static_cast<std::uint32_t>(minute) << 5) | static_cast<std::uint32_t>(second / 2);
    }

  private:
    // Empty when TZ was not set at the start of the test.
    std::optional<std::string> saved_;
};

TEST_F(DosTimeTest, PacksAndClampsHostTimes) {
    struct Case {
        std::time_t host;
        std::uint32_t packed;
    };
    // Times outside 1980 to 2107 go to the nearest end instead of wrapping in the seven year bits.
    // The upper end is 23:59:58, as an odd second cannot be stored.
    const std::vector<Case> cases = {
        {315532800, Packed(1980, 1, 1, 0, 0, 0)},        // first representable second
        {315532799, Packed(1980, 1, 1, 0, 0, 0)},        // just before: clamped
        {0, Packed(1980, 1, 1, 0, 0, 0)},                // 1970
        {981173106, Packed(2001, 2, 3, 4, 5, 6)},        // even second
        {981173107, Packed(2001, 2, 3, 4, 5, 6)},        // odd second rounds down
        {4354819198, Packed(2107, 12, 31, 23, 59, 58)},  // last representable
        {4354819199, Packed(2107, 12, 31, 23, 59, 58)},  // last second of 2107
        {4354819200, Packed(2107, 12, 31, 23, 59, 58)},  // 2108: clamped
        {7258118400, Packed(2107, 12, 31, 23, 59, 58)},  // 2200
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(PackDosTime(c.host), c.packed);
    }
}

// Odd seconds cannot make the round trip: 981173107 packs like 981173106 and comes back as the
// latter.
TEST_F(DosTimeTest, UnpackIsTheInverseOnEvenSeconds) {
    for (std::time_t t : {std::time_t{315532800}, std::time_t{981173106}, std::time_t{1700000000},
                          std::time_t{4354819198}}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(UnpackDosTime(PackDosTime(t)), t);
    }
}

// The same stamp unpacked again after the zone changed (or was unset) is
// unpacked in the new zone, not taken from the one before.
TEST_F(DosTimeTest, UnpackFollowsTheZoneFromOneCallToTheNext) {
    const std::uint32_t noon = Packed(2001, 2, 3, 12, 0, 0);
    const std::time_t utc = 981201600;
    EXPECT_EQ(UnpackDosTime(noon), utc);
    // The repeated call makes sure a second request in an unchanged zone gives the same answer
    // before the zone moves.
    EXPECT_EQ(UnpackDosTime(noon), utc);
    setenv("TZ", "EST5", 1);
    tzset();
    // EST5 lies five hours behind UTC, so local noon is 17:00 UTC, a time value 18000 seconds
    // larger.
    EXPECT_EQ(UnpackDosTime(noon), utc + 5 * 3600);
    setenv("TZ", "", 1);
    tzset();
    EXPECT_EQ(UnpackDosTime(noon), utc);
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_EQ(UnpackDosTime(noon), utc);
}

// Paths are parsed one after another into one kept DosPath: each parse must
// give what a parse into a new one gives, whatever the last one left.
TEST(TakeComponents, AParseIntoAUsedPathIsAFreshParse) {
    struct Case {
        const char* path;
        const char* currentDir;
    };
    const std::vector<Case> cases = {
        {"\\ONE\\TWO\\THREE\\four.txt", ""},
        {"\\a", ""},
        {"b\\..\\..\\c", "X\\Y"},
        {"\\DEEP\\er\\still\\deeper\\and\\deeper\\", ""},
        {"..\\..\\..", "P\\Q"},
        {"", "CUR\\DIR"},
        {"\\", ""},
        {".\\x\\.\\y", ""},
        {"\\ONE\\TWO\\..\\name", ""},
    };
    DosPath kept;
    // The second turn lets the first row, too, run into a path left over from another one; in the
    // first turn it meets an empty path.
    for (int turn = 0; turn < 2; ++turn) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.path) + " in " + c.currentDir);
            DosPath fresh;
            TakeComponents(c.path, c.currentDir, fresh);
            TakeComponents(c.path, c.currentDir, kept);
            EXPECT_EQ(kept.components, fresh.components);
            EXPECT_EQ(kept.trailingSeparator, fresh.trailingSeparator);
        }
    }
    // Comparing two parses cannot show an error both share, so one result is spelled out. From
    // X\Y, "b" gives X, Y, B; the two ".." steps leave X; "c" is added in upper case.
    DosPath expected;
    TakeComponents("b\\..\\..\\c", "X\\Y", expected);
    EXPECT_EQ(expected.components, (std::vector<std::string>{"X", "C"}));
}

// The extension keeps its period and is looked for only after the last separator or drive colon,
// so the period in "C:\A.B\C" belongs to the directory. The name ".." stays whole. Joining the
// three parts gives the path back in every row.
TEST(SplitPath, DirectoryNameExtension) {
    struct Case {
        const char* path;
        const char* directory;
        const char* name;
        const char* extension;
    };
    const std::vector<Case> cases = {
        {"C:\\DATA\\*.DOC", "C:\\DATA\\", "*", ".DOC"},
        {"C:\\DATA\\REPORT", "C:\\DATA\\", "REPORT", ""},
        {"C:\\DATA\\", "C:\\DATA\\", "", ""},
        {"C:\\", "C:\\", "", ""},
        {"C:*.*", "C:", "*", ".*"},
        {"README.TXT", "", "README", ".TXT"},
        {"A.", "", "A", "."},
        {"C:\\A.B\\C", "C:\\A.B\\", "C", ""},
        {"C:\\DATA\\..", "C:\\DATA\\", "..", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const PathParts parts = SplitPath(c.path);
        EXPECT_EQ(parts.directory, c.directory);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.extension, c.extension);
    }
}

}  // namespace
}  // namespace ferrix::dos
