// The selection filters: the mask matcher of "/x", the date and size limits
// at their boundaries, the attribute rules, the fixed order of the tests and
// the log line a rejection writes.
#include "selection/filters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "run/run.h"
#include "selection/selection_test_helpers.h"
#include "support/test_platform.h"

namespace ferrix {
namespace {

using testing::StopStatusOf;
using testing::TestPlatform;

// A packed DOS time for a date (the time of day 12:34:56).
std::uint32_t Packed(int year, int month, int day) {
    // DOS keeps the date in the high word: years from 1980 above bit 9, the month above bit 5,
    // then the day. For 1991-03-14 that is 11 << 9 | 3 << 5 | 14 = 0x166E. Seven bits hold the
    // year, so 2107 is the last one possible.
    const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    // Seconds are stored in steps of two, so 56 becomes 28 and the low word is 0x645C. The high
    // word alone decides the date, and packed values of different days sort by day.
    const auto time = static_cast<std::uint32_t>((12 << 11) | (34 << 5) | (56 / 2));
    return (date << 16) | time;
}

TEST(MatchesMaskTest, NameMustComeOutOfTheMaskUnchanged) {
    struct Case {
        const char* mask;
        const char* name;
        bool matches;
    };
    for (const Case& c : std::vector<Case>{
             {"*.BAK", "OLD.BAK", true},
             {"*.BAK", "OLD.BAT", false},
             {"*.bak", "OLD.BAK", true},
             {"TEMP.*", "TEMP.TXT", true},
             {"TEMP.*", "TEMP", true},
             {"TEMP.*", "TEMPO.TXT", false},
             {"temp.*", "TEMP.TXT", true},
             {"*", "README", true},
             {"*", "README.TXT", false},
             {"*.", "README", true},
             {"*.", "README.TXT", false},
             {"*.*", "README", true},
             {"*.*", "README.TXT", true},
             {"*.*", "A.B", true},
             {"a.b.c", "A.BC", false},
             {"*.*.*", "A.B", false},
             {"", "README", false},
             {"", "A.B", false},
             // "?" past the end of a part takes nothing, so shorter names match.
             {"????.*", "AB.X", true},
             {"????.???", "ABCDE.X", false},
             {"R?ADME.T?T", "README.TXT", true},
             {"R?ADME.T?T", "RXADME.TXT", true},
             {"README.TXT", "README.TXT", true},
             {"README.TX", "README.TXT", false},
             // Literal letters after "*" are never used.
             {"*X.BAK", "OLD.BAK", true},
         }) {
        SCOPED_TRACE(std::string(c.mask) + " against " + c.name);
        EXPECT_EQ(MatchesMask(c.mask, c.name), c.matches);
    }
}

// Two settings decide together: excludeFilter turns the test on and excludeCount says how many of
// the five slots hold masks. Lowering the count to 1 leaves TEMP.* in its slot but out of use.
TEST(IsExcludedTest, AnyOfTheGivenMasksInOrder) {
    RunSettings set;
    set.excludeMasks = {"*.BAK", "TEMP.*", "", "", ""};
    set.excludeCount = 2;
    EXPECT_FALSE(IsExcluded(set, "OLD.BAK")) << "off without /x";
    set.excludeFilter = true;
    EXPECT_TRUE(IsExcluded(set, "OLD.BAK"));
    EXPECT_TRUE(IsExcluded(set, "TEMP.TXT"));
    EXPECT_FALSE(IsExcluded(set, "REPORT.DOC"));
    set.excludeCount = 1;
    EXPECT_FALSE(IsExcluded(set, "TEMP.TXT")) << "only the counted masks are tried";
    set.excludeCount = 0;
    EXPECT_FALSE(IsExcluded(set, "OLD.BAK"));
    // A count of 1 with an empty mask still excludes nothing, because an empty mask matches no
    // name.
    set.excludeMasks = {"", "", "", "", ""};
    set.excludeCount = 1;
    EXPECT_FALSE(IsExcluded(set, "OLD.BAK")) << "a bare /x: excludes nothing";
}

// The key is (year - 1900) * 10000 + month * 100 + day, so 1991-03-14 gives 91 * 10000 + 300 + 14
// = 910314. Years from 2000 on do not wrap to 00 but give seven digits, as in 1000101, which keeps
// keys in calendar order as plain numbers.
TEST(DateKeyTest, YearsFrom1900MonthsAndDays) {
    EXPECT_EQ(DateKey(Packed(1991, 3, 14)), 910314);
    EXPECT_EQ(DateKey(Packed(1980, 1, 1)), 800101);
    EXPECT_EQ(DateKey(Packed(1999, 12, 31)), 991231);
    EXPECT_EQ(DateKey(Packed(2000, 1, 1)), 1000101);
    EXPECT_EQ(DateKey(Packed(2107, 12, 31)), 2071231);
    // Clearing the low word removes the time of day and must leave the key as it was.
    EXPECT_EQ(DateKey(Packed(1991, 3, 14) & 0xFFFF0000u), 910314) << "time of day unused";
}

// The limit's own day is accepted in both directions, so the two settings overlap on that day.
// Each direction is tried one day under, on and one day over 910314.
TEST(DateInRangeTest, InclusiveLimitsUnderEqualOver) {
    struct Case {
        bool onOrBefore;
        std::uint32_t time;
        bool inRange;
    };
    RunSettings set;
    set.dateFilter = true;
    set.dateLimit = 910314;
    for (const Case& c : std::vector<Case>{
             {false, Packed(1991, 3, 13), false},
             {false, Packed(1991, 3, 14), true},
             {false, Packed(1991, 3, 15), true},
             {true, Packed(1991, 3, 13), true},
             {true, Packed(1991, 3, 14), true},
             {true, Packed(1991, 3, 15), false},
             // A date from 2000 on is later than any yymmdd limit.
             {false, Packed(2001, 1, 1), true},
             {true, Packed(2001, 1, 1), false},
         }) {
        SCOPED_TRACE(std::to_string(DateKey(c.time)) + (c.onOrBefore ? "-" : "+"));
        // Only the direction changes from row to row; the limit stays in place for the whole
        // table.
        set.dateOnOrBefore = c.onOrBefore;
        EXPECT_EQ(DateInRange(set, c.time), c.inRange);
    }
    // The last day of 1999 against the first of 2000: 1000101 is greater than 991231, so "on or
    // before" rejects it. A key with a two-digit year would be 101 and would pass.
    set.dateLimit = 991231;
    set.dateOnOrBefore = true;
    EXPECT_FALSE(DateInRange(set, Packed(2000, 1, 1)));
}

// As with dates, the limit itself passes in both directions: 1000 is accepted as "at least" and as
// "at most", and only 999 and 1001 change sides.
TEST(SizeInRangeTest, InclusiveLimitsUnderEqualOver) {
    RunSettings set;
    set.sizeFilter = true;
    set.sizeLimit = 1000;
    set.sizeAtLeast = true;
    EXPECT_FALSE(SizeInRange(set, 999));
    EXPECT_TRUE(SizeInRange(set, 1000));
    EXPECT_TRUE(SizeInRange(set, 1001));
    set.sizeAtLeast = false;
    EXPECT_TRUE(SizeInRange(set, 999));
    EXPECT_TRUE(SizeInRange(set, 1000));
    EXPECT_FALSE(SizeInRange(set, 1001));
    // Sizes past 2 GiB are compared as the sizes they are.
    EXPECT_FALSE(SizeInRange(set, std::int64_t{5} << 30));
    set.sizeAtLeast = true;
    // The braces make the constant 64 bits wide before the shift; 5 << 30 in a 32-bit int would
    // overflow.
    EXPECT_TRUE(SizeInRange(set, std::int64_t{5} << 30));
}

// Which switches a row of the attribute table runs with.
enum class Switches { None, Sys, Hidden, SysAndHidden, ArchiveSet, ArchiveClear };

// ArchiveClear and None both leave archiveBitSet false. What separates them is archiveFilter,
// without which the archive bit is not looked at. The two archive choices leave system and hidden
// files switched off.
RunSettings SettingsFor(Switches sw) {
    RunSettings set;
    set.systemFiles = sw == Switches::Sys || sw == Switches::SysAndHidden;
    set.hiddenFiles = sw == Switches::Hidden || sw == Switches::SysAndHidden;
    set.archiveFilter = sw == Switches::ArchiveSet || sw == Switches::ArchiveClear;
    set.archiveBitSet = sw == Switches::ArchiveSet;
    return set;
}

// The result has two parts because a file can be turned down without a reason: selected false
// together with None means dropped silently, which the reason alone could not tell from accepted.
struct AttributeCase {
    Switches switches;
    std::uint16_t attributes;
    bool selected;
    BypassReason reason;
};

// GoogleTest uses this to print a parameter when a row fails. It has to sit in the namespace of
// AttributeCase to be found there. The switches appear as their position in the enum, so
// SysAndHidden prints as 3.
std::ostream& operator<<(std::ostream& os, const AttributeCase& c) {
    return os << "attributes " << c.attributes << " with switches " << static_cast<int>(c.switches);
}

class AttributeRulesTest : public ::testing::TestWithParam<AttributeCase> {};

TEST_P(AttributeRulesTest, SelectsOrGivesTheReason) {
    const AttributeCase& c = GetParam();
    // Time and size keep their defaults, since the date and size filters are off in each of these
    // settings and the attributes alone decide.
    FileEntry entry;
    entry.name = "FILE.DAT";
    entry.attributes = c.attributes;
    const FilterResult result = ApplyFilters(SettingsFor(c.switches), entry);
    EXPECT_EQ(result.selected, c.selected);
    EXPECT_EQ(static_cast<int>(result.reason), static_cast<int>(c.reason));
}

// Attributes are sums of the DOS bits: 1 read-only, 2 hidden, 4 system, 8 volume label, 16
// directory, 32 archive. So 39 is 32 + 4 + 2 + 1: without switches it is refused as a system file,
// with /sys alone as a hidden one, and it needs both to pass. The archive test comes first: 31
// with ArchiveSet reports the archive bit, though without that filter it is dropped without a
// reason. The values 50 and 52 pass with both switches off despite their hidden or system bit.
std::vector<AttributeCase> AttributeCases() {
    using enum Switches;
    constexpr BypassReason kNone = BypassReason::None;
    constexpr BypassReason kArchive = BypassReason::ArchiveBit;
    constexpr BypassReason kSystem = BypassReason::SystemFile;
    constexpr BypassReason kHidden = BypassReason::HiddenFile;
    std::vector<AttributeCase> cases = {
        {None, 0, true, kNone},
        {None, 1, true, kNone},
        {None, 32, true, kNone},
        {None, 33, true, kNone},
        // Archive bit: "+" wants it set, "-" wants it clear.
        {ArchiveSet, 33, true, kNone},
        {ArchiveSet, 1, false, kArchive},
        {ArchiveSet, 31, false, kArchive},
        {ArchiveClear, 33, false, kArchive},
        {ArchiveClear, 32, false, kArchive},
        {ArchiveClear, 1, true, kNone},
        // System files, with and without /sys and /h.
        {None, 4, false, kSystem},
        {None, 5, false, kSystem},
        {None, 36, false, kSystem},
        {None, 37, false, kSystem},
        {None, 39, false, kSystem},
        {None, 7, false, kSystem},
        {Sys, 36, true, kNone},
        {Sys, 37, true, kNone},
        {Sys, 39, false, kHidden},
        {Sys, 7, false, kHidden},
        {SysAndHidden, 39, true, kNone},
        {SysAndHidden, 7, true, kNone},
        // Hidden files.
        {None, 2, false, kHidden},
        {None, 3, false, kHidden},
        {None, 34, false, kHidden},
        {None, 35, false, kHidden},
        {Hidden, 34, true, kNone},
        {Hidden, 38, false, kSystem},
        // A volume label and directories without the archive bit are dropped
        // without a reason; 40 is a volume label with the archive bit.
        {None, 40, false, kNone},
        {SysAndHidden, 40, false, kNone},
        {None, 41, true, kNone},
        // Directory entries with the archive bit stay.
        {None, 48, true, kNone},
        {None, 49, true, kNone},
        {None, 50, true, kNone},
        {None, 52, true, kNone},
        {None, 63, true, kNone},
        {None, 64, true, kNone},
        {None, 255, true, kNone},
        // The archive test sees every bit above 31 as set.
        {ArchiveClear, 48, false, kArchive},
        {ArchiveSet, 48, true, kNone},
    };
    // Covers each value from the volume bit alone up to all five bits below archive. The counter
    // has the field's own type, because an int variable inside the braces would be a narrowing
    // error.
    for (std::uint16_t a = 8; a <= 31; ++a) cases.push_back({None, a, false, kNone});
    return cases;
}

// Each row becomes a test of its own, so one wrong row does not hide the others.
INSTANTIATE_TEST_SUITE_P(Attributes, AttributeRulesTest, ::testing::ValuesIn(AttributeCases()));

// The first test that rejects gives the reason; a file dropped as not a plain
// file still meets the later tests.
TEST(FilterOrderTest, FirstRejectingTestGivesTheReason) {
    struct Case {
        const char* what;
        std::uint16_t attributes;
        std::uint32_t time;
        std::int64_t size;
        const char* name;
        BypassReason reason;
    };
    // With all of these filters on, and system and hidden files left switched off, each of the
    // first six rows passes the tests before the one it names and fails that one and those after
    // it. For example 6 lacks the archive bit, 38 has it but is a system file, 34 is only hidden,
    // and 32 gets as far as the date.
    RunSettings set;
    set.archiveFilter = true;
    set.archiveBitSet = true;
    set.dateFilter = true;
    set.dateLimit = 910314;
    set.sizeFilter = true;
    set.sizeAtLeast = true;
    set.sizeLimit = 1000;
    set.excludeFilter = true;
    set.excludeCount = 1;
    set.excludeMasks[0] = "*.BAK";
    // The keys are 900101 and 920101, one on each side of the limit 910314.
    const std::uint32_t early = Packed(1990, 1, 1);
    const std::uint32_t late = Packed(1992, 1, 1);
    for (const Case& c : std::vector<Case>{
             {"archive before all", 4 | 2, early, 1, "A.BAK", BypassReason::ArchiveBit},
             {"system before hidden", 32 | 4 | 2, early, 1, "A.BAK", BypassReason::SystemFile},
             {"hidden before date", 32 | 2, early, 1, "A.BAK", BypassReason::HiddenFile},
             {"date before size", 32, early, 1, "A.BAK", BypassReason::DateRange},
             {"size before exclusion", 32, late, 1, "A.BAK", BypassReason::SizeRange},
             {"exclusion last", 32, late, 1000, "A.BAK", BypassReason::Excluded},
             {"not plain, later date", 40, early, 5000, "A.DAT", BypassReason::DateRange},
             {"not plain, nothing else", 40, late, 5000, "A.DAT", BypassReason::None},
             {"passes all", 32, late, 1000, "A.DAT", BypassReason::None},
         }) {
        SCOPED_TRACE(c.what);
        FileEntry entry;
        entry.attributes = c.attributes;
        entry.time = c.time;
        entry.size = c.size;
        entry.name = c.name;
        const FilterResult result = ApplyFilters(set, entry);
        EXPECT_EQ(static_cast<int>(result.reason), static_cast<int>(c.reason));
        // Attribute 40 is the exception to "no reason means selected": a volume label with the
        // archive bit is dropped even when no other test objects. With an early date the same
        // attribute reports DateRange, which shows that the later tests still run after the drop.
        EXPECT_EQ(result.selected, c.reason == BypassReason::None && c.attributes != 40);
    }
}

// SelectFile on a whole run record: the log line of a rejection, and that a
// rejected file meets neither the oversize warning nor a prompt.
class SelectFileTest : public ::testing::Test {
  protected:
    // The log is opened for real and logEnabled is set apart from it, so a test can switch the
    // writing off while the file is open. No scan takes place: the directory table is filled by
    // hand and the tests supply the entry.
    void SetUp() override {
        c_ = tp_.AddDrive('C');
        run_ = tp_.MakeRun();
        ASSERT_EQ(run_->log.Open("C:\\SEL.LOG", false), dos::kOk);
        run_->settings.logEnabled = true;
        // The entries below leave dirIndex at its default, and the log lines expected show that it
        // leads to this path.
        run_->directoryTable.paths = {"C:\\DATA\\"};
        run_->state.targetDrive = 'A';
        // The oversize warning is measured against this number; the tests use exactly 362496 and
        // one byte more.
        run_->state.targetDiskSize = 362496;
    }

    // Runs SelectFile on one entry; gives the log's text.
    std::string Select(const FileEntry& entry) {
        run_->fileList.entries = {entry};
        run_->fileList.currentEntry = 0;
        // SelectFile gets no entry as an argument; it works on the one at currentEntry. The flag
        // starts as true, so a false afterwards can only come from the call. The log is then
        // closed before its file is read, and as nothing reopens it, a test should call Select
        // once.
        run_->fileSelected = true;
        SelectFile(run_->selection);
        (void)run_->log.Close();
        return TestPlatform::ReadFile(c_ / "sel.log");
    }

    TestPlatform tp_;
    std::filesystem::path c_;
    std::unique_ptr<ferrix::Run> run_;
};

// The "+" archive filter meets an entry with no attribute bits. The line joins the directory from
// the table, the name and the reason, and ends with CR LF as DOS text does.
TEST_F(SelectFileTest, RejectionIsLoggedWithDirectoryNameAndReason) {
    run_->settings.archiveFilter = true;
    run_->settings.archiveBitSet = true;
    FileEntry entry;
    entry.name = "OLD.TXT";
    entry.attributes = 0;
    EXPECT_EQ(Select(entry), "C:\\DATA\\OLD.TXT bypassed due to archive bit setting.\r\n");
    EXPECT_FALSE(run_->fileSelected);
}

// The entry would trigger the later steps too: 500000 bytes exceed the target size and a prompt
// for each file is on. All four keys left over prove that neither question was asked, and the log
// holds the filter's line alone.
TEST_F(SelectFileTest, FileRejectedByAFilterMeetsNoWarningAndNoPrompt) {
    run_->settings.archiveFilter = true;
    run_->settings.archiveBitSet = false;
    run_->settings.promptEachFile = true;
    run_->settings.overlayCheck = true;
    tp_.keys.Add(testing::Keys("yyyy"));
    FileEntry entry;
    entry.name = "BIG.ZIP";
    entry.attributes = 32;
    entry.size = 500000;
    const std::string log = Select(entry);
    EXPECT_FALSE(run_->fileSelected);
    EXPECT_EQ(tp_.keys.Remaining(), 4u) << "no question was asked";
    EXPECT_FALSE(tp_.screen.Shows("WARNING")) << tp_.screen.Dump();
    EXPECT_EQ(log, "C:\\DATA\\BIG.ZIP bypassed due to archive bit setting.\r\n");
}

// 17 is a read-only directory (16 + 1), which is dropped without a reason. With no reason there is
// nothing to log, so the file stays empty although logging is on.
TEST_F(SelectFileTest, DroppedEntryWritesNoLogLine) {
    FileEntry entry;
    entry.name = "SUBDIR";
    entry.attributes = 17;
    EXPECT_EQ(Select(entry), "");
    EXPECT_FALSE(run_->fileSelected);
}

// One byte under the limit is enough to reject. Logging affects the line only and not the
// decision, so the file stays empty and the entry is still refused.
TEST_F(SelectFileTest, LogClosedMeansNoLineAndStillRejected) {
    run_->settings.logEnabled = false;
    run_->settings.sizeFilter = true;
    run_->settings.sizeLimit = 10;
    run_->settings.sizeAtLeast = true;
    FileEntry entry;
    entry.name = "A.DAT";
    entry.attributes = 32;
    entry.size = 9;
    EXPECT_EQ(Select(entry), "");
    EXPECT_FALSE(run_->fileSelected);
}

TEST_F(SelectFileTest, OversizeWarningComesBeforeTheCopyPrompt) {
    run_->settings.promptEachFile = true;
    // N at the warning keeps the file; the copy prompt then asks.
    std::string atSecondQuestion;
    // The second key carries an action that copies the screen just before it is delivered, while
    // the second question is waiting. Finding both texts in that copy shows that the warning came
    // first and the copy prompt followed it.
    tp_.keys.Add(testing::Keys("n") + testing::Before([&] { atSecondQuestion = tp_.screen.Text(); },
                                                      testing::Keys("y")));
    FileEntry entry;
    entry.name = "BIG.ZIP";
    entry.attributes = 32;
    // One byte more than the target size, the smallest file that brings up the warning.
    entry.size = 362497;
    (void)Select(entry);
    EXPECT_TRUE(run_->fileSelected);
    EXPECT_NE(atSecondQuestion.find("is too big for drive A:"), std::string::npos)
        << atSecondQuestion;
    EXPECT_NE(atSecondQuestion.find("Copy?(y/n)"), std::string::npos) << atSecondQuestion;
}

// The comparison is strict: a file that equals the target size passes without a question. No key
// is queued, since none should be asked for.
TEST_F(SelectFileTest, FileOfExactlyTheDriveSizeGetsNoWarning) {
    FileEntry entry;
    entry.name = "EXACT.DAT";
    entry.attributes = 32;
    entry.size = 362496;
    (void)Select(entry);
    EXPECT_TRUE(run_->fileSelected);
    EXPECT_FALSE(tp_.screen.Shows("WARNING")) << tp_.screen.Dump();
}

// The entry is set up by hand instead of through Select, because the stop leaves SelectFile early
// and has to be caught around that call.
TEST_F(SelectFileTest, EscAtTheWarningEndsTheRun) {
    tp_.keys.Add(testing::Esc());
    FileEntry entry;
    entry.name = "BIG.ZIP";
    entry.attributes = 32;
    entry.size = 362497;
    run_->fileList.entries = {entry};
    run_->fileList.currentEntry = 0;
    run_->fileSelected = true;
    EXPECT_EQ(StopStatusOf([&] { SelectFile(run_->selection); }), kExitNotFinished);
    EXPECT_TRUE(tp_.screen.Shows("FERRIX Operation Aborted.")) << tp_.screen.Dump();
    // The test does not close the log itself, so the abort line must have reached the file while
    // the run was ending.
    EXPECT_NE(TestPlatform::ReadFile(c_ / "sel.log").find("FERRIX Operation Aborted.\r\n"),
              std::string::npos);
}

}  // namespace
}  // namespace ferrix
