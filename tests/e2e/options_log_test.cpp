// Whole runs: switch errors and their one abort, option sets and their
// order, the usage screen, and the log (its header, appending, FERRLOG,
// the command-line record, open and write failures). Ends with generated
// switches and option sets that must never crash a run or touch a file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

using Strings = std::vector<std::string>;

// The low hex digit is the foreground and the high one the background: 4 * 16 + 15 = 0x4F.
// AttributeAt results are compared with these three values throughout the tests.
constexpr std::uint8_t kErrorColours = 0x4F;  // 15 on 4
constexpr std::uint8_t kYellow = 0x0E;        // 14 on 0
constexpr std::uint8_t kNormal = 0x07;        // the plain output

// Must stay above kCreatedHeader, which is built from it: strings in one file are initialised in
// order of definition. The date and time match the clock a new TestPlatform starts with, so a
// change there has to be made here too.
const std::string kHeaderDate = "FERRIX 2.10  Log File, Monday, March 5, 1990, at ";
// A created log's first three lines at the platform's fixed clock.
const std::string kCreatedHeader = "\r\n\r\n" + kHeaderDate + "9:05:07am\r\n";

// Every line of a log ends in a carriage return and a line feed.
void ExpectCrLfLines(const std::string& log) {
    // Looks at each byte from both sides: a line feed needs a carriage return before it, and a
    // carriage return a line feed after it. "\r\r\n" fails on its first byte even though the line
    // feed itself is in order.
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\n') {
            EXPECT_TRUE(i > 0 && log[i - 1] == '\r') << "bare LF at " << i;
        }
        if (log[i] == '\r') {
            EXPECT_TRUE(i + 1 < log.size() && log[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // An empty log passes; any other log must end with a finished line, so a last line cut off
    // before its line end is caught.
    if (!log.empty()) {
        EXPECT_TRUE(log.ends_with("\r\n"));
    }
}

// The names in a host directory, sorted.
Strings Names(const fs::path& dir) {
    Strings names;
    // Directory iteration has no fixed order, hence the sort below; expected lists in the tests
    // must be sorted too. Subdirectories are listed like files. The push relies on a path
    // converting to std::string, which holds where native path characters are plain char.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives a test a fresh platform with a source drive C: holding one file and an empty target drive
// A:. Tests that run a table of cases build a local TestPlatform for each case instead, so that
// files, variables and screen rows of one case can't reach the next; the fixture's own drives then
// stay unused.
class OptionsLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        c = tp.AddDrive('C');
        a = tp.AddDrive('A');
        TestPlatform::WriteFile(c / "one.txt", "hello");
    }

    int Run(Strings args) { return tp.RunFerrix(std::move(args)); }

    std::string Log(const fs::path& file) {
        // Each log read through here also has its line ends checked, so tests needn't do it
        // themselves. A bad line end is reported as a failure, but the text is still returned for
        // further comparison.
        std::string log = TestPlatform::ReadFile(file);
        ExpectCrLfLines(log);
        return log;
    }

    // Nothing was copied and the source is as it was.
    void ExpectNothingTouched() {
        // Looks at the target and at the one source file only. A log created on C: is therefore
        // allowed, which the tests that abort with an open log depend on.
        EXPECT_TRUE(fs::is_empty(a)) << tp.screen.Dump();
        EXPECT_EQ(TestPlatform::ReadFile(c / "one.txt"), "hello");
    }

    TestPlatform tp;
    fs::path c;
    fs::path a;
};

// ---------------------------------------------------------------- switch errors

TEST_F(OptionsLogTest, EverySwitchErrorShownThenOneAbort) {
    // Five bad switches give seven messages: /k, /z:1000, /f10 and /cx give one each and /d gives
    // three. /l:run.log and /h are accepted and show nothing. The message for /f10 speaks of /B,
    // and the expected text keeps that.
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/l:run.log", "/k", "/z:1000", "/d", "/f10", "/cx", "/h"}),
              kExitNotFinished);
    const Strings expected = {
        "/k parameter not recognized.",
        "/Z parameter must end in + or -",
        "Date parm must be followed by + or -",
        "Date parm must be in format /d:mm/dd/yy",
        "Date parm must contain date information",
        "/B parameter must be in format: /b:nnn",
        "/C parameter must be in format /c or /c-",
        "",
        "FERRIX Operation Aborted.",
    };
    // Row 1 holds the program's title line, so entry i is expected on row i + 2: the first message
    // on row 2, the blank line on row 9 and the abort on row 10.
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(tp.screen.RowText(static_cast<int>(i) + 2), expected[i]) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.AttributeAt({1, 2}), kYellow);
    EXPECT_EQ(tp.screen.AttributeAt({1, 3}), kNormal) << "the /Z sign message is plain";
    EXPECT_EQ(tp.screen.AttributeAt({1, 10}), kErrorColours);
    EXPECT_EQ(RowsShowing(tp.screen, "FERRIX Operation Aborted."), 1);
    EXPECT_EQ(tp.screen.RowText(11), "");
    ExpectNothingTouched();
    // The log was opened by the first switch, yet of the seven messages just the /C one is
    // expected in it, along with the abort; the others go to the screen alone. Comparing the whole
    // file pins this down.
    EXPECT_EQ(Log(c / "run.log"), kCreatedHeader +
                                      "/C parameter must be in format /c or /c-\r\n"
                                      "FERRIX Operation Aborted.\r\n");
}

// Errors of option sets come when their switches are applied, after the
// command line's; the run still ends with one abort.
TEST_F(OptionsLogTest, OptionSetErrorsJoinTheCommandLineErrors) {
    // The two sets hold different bad switches, so the row of each message tells which source was
    // applied when: the command line's /k on row 2, SET1 on row 3, FERRIX from row 4.
    tp.env.Set("SET1", "/vx");
    tp.env.Set("FERRIX", "/sx /z:5");
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/e:SET1", "/k"}), kExitNotFinished);
    EXPECT_EQ(tp.screen.RowText(2), "/k parameter not recognized.") << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(3), "/vx parameter not recognized.");
    EXPECT_EQ(tp.screen.RowText(4), "/S parameter must be in format /S or /S-");
    // "/z:5" gives two messages, the missing sign and then the size, whereas "/z:1000" in the test
    // above gives just the first.
    EXPECT_EQ(tp.screen.RowText(5), "/Z parameter must end in + or -");
    EXPECT_EQ(tp.screen.RowText(6), "/Z parameter size value must be numeric");
    EXPECT_EQ(tp.screen.RowText(8), "FERRIX Operation Aborted.");
    EXPECT_EQ(RowsShowing(tp.screen, "FERRIX Operation Aborted."), 1);
    ExpectNothingTouched();
}

// ----------------------------------------------------------------- option sets

struct PrecedenceCase {
    std::string name;
    Strings args;
    // These three texts become the variables SET1, SET2 and FERRIX. An empty text leaves its
    // variable unset rather than set to nothing.
    std::string set1;
    std::string set2;
    std::string ferrix;
    // Must be in sorted order, as it is compared with the sorted result of Names.
    Strings copied;
};

TEST_F(OptionsLogTest, OptionSetsApplyInOrderAndTheCommandLineWins) {
    // The files are 3, 10 and 200 bytes long, so the names copied show which /z won: "/z:100-"
    // takes s and m, "/z:5+" takes m and l, and "/z:3-" takes s alone, its limit included. Each
    // case offers competing values and the first one applied must hold.
    const std::vector<PrecedenceCase> cases = {
        {"FERRIX alone", {"C:*.DAT", "A:"}, "", "", "/z:100-", {"m.dat", "s.dat"}},
        {"/e before FERRIX",
         {"C:*.DAT", "A:", "/e:SET1"},
         "/z:5+",
         "",
         "/z:100-",
         {"l.dat", "m.dat"}},
        {"/e sets in /e order",
         {"C:*.DAT", "A:", "/e:SET2", "/e:SET1"},
         "/z:5+",
         "/z:100-",
         "",
         {"m.dat", "s.dat"}},
        {"command line first",
         {"C:*.DAT", "A:", "/e:SET1", "/z:3-"},
         "/z:5+",
         "",
         "/z:100-",
         {"s.dat"}},
        // An ignored repeat is ignored with its errors.
        {"repeat errors hidden",
         {"C:*.DAT", "A:", "/z:5+"},
         "",
         "",
         "/zbad /z",
         {"l.dat", "m.dat"}},
        // Paths of a set are used when the command line has none.
        {"paths from a set",
         {"/e:SET1"},
         "C:*.DAT A: /z:100-",
         "",
         "C:NOSUCH.* Z:",
         {"m.dat", "s.dat"}},
    };
    for (const PrecedenceCase& pc : cases) {
        SCOPED_TRACE(pc.name);
        TestPlatform local;
        const fs::path lc = local.AddDrive('C');
        const fs::path la = local.AddDrive('A');
        TestPlatform::WriteFile(lc / "s.dat", std::string(3, 's'));
        TestPlatform::WriteFile(lc / "m.dat", std::string(10, 'm'));
        TestPlatform::WriteFile(lc / "l.dat", std::string(200, 'l'));
        if (!pc.set1.empty()) local.env.Set("SET1", pc.set1);
        if (!pc.set2.empty()) local.env.Set("SET2", pc.set2);
        if (!pc.ferrix.empty()) local.env.Set("FERRIX", pc.ferrix);
        EXPECT_EQ(local.RunFerrix(pc.args), 0);
        EXPECT_EQ(Names(la), pc.copied) << local.screen.Dump();
        // Covers the ignored repeats: "/zbad" and "/z" would each be wrong as a first /z, but
        // after the command line's "/z:5+" neither may show a message.
        EXPECT_FALSE(local.screen.Shows("parameter")) << local.screen.Dump();
    }
}

TEST_F(OptionsLogTest, OpenLogRecordsCommandLineAndEveryOptionSet) {
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    tp.env.Set("SET1", "/c /x:*.bak");
    // The blanks around the value are there on purpose: the log line expected below shows it
    // trimmed, as "/q".
    tp.env.Set("FERRIX", "  /q  ");
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/e:SET1"}), 0);
    EXPECT_EQ(TestPlatform::ReadFile(a / "one.txt"), "hello") << tp.screen.Dump();
    const std::string log = Log(c / "run.log");
    // The order of these lines is part of the check: command line, then the /e set, then FERRIX,
    // and the file count directly after them. The comparison stops there because the rest of the
    // run's log follows.
    EXPECT_TRUE(log.starts_with(kCreatedHeader + "Command Line Parms: C:*.TXT A: /e:SET1\r\n"
                                                 "Environ. Var SET1: /c /x:*.bak\r\n"
                                                 "Environ. Var FERRIX: /q\r\n"
                                                 "Files to Copy: 1, at 5 bytes.\r\n"))
        << log;
}

TEST_F(OptionsLogTest, MissingSlashEVariableAbortsBeforeAnySetIsApplied) {
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    // Both values are faulty so that applying either would leave a message on the screen; the
    // absence of those messages further down is what shows that the run stopped first.
    tp.env.Set("SET1", "/zbad");
    tp.env.Set("FERRIX", "/k");
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/e:SET1", "/e:NoSuch"}), kExitNotFinished);
    const int row = RowOf(tp.screen, "ERROR: Unable to find variable");
    // Row 2 is the first one under the title line, so nothing was shown before this error. The
    // check is an ASSERT because the ones after it compute their rows from this one.
    ASSERT_EQ(row, 2) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(row), "ERROR: Unable to find variable NoSuch in environment.");
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), kErrorColours);
    EXPECT_EQ(tp.screen.RowText(row + 2), "FERRIX Operation Aborted.");
    EXPECT_FALSE(tp.screen.Shows("/Z parameter")) << "SET1 was collected, never applied";
    EXPECT_FALSE(tp.screen.Shows("/k parameter")) << "FERRIX was never read";
    ExpectNothingTouched();
    // SET1 has its line in the log although it was not applied: a set is recorded when it is
    // collected. NoSuch ends the collecting, so no line for FERRIX may appear.
    EXPECT_EQ(Log(c / "run.log"), kCreatedHeader +
                                      "Command Line Parms: C:*.TXT A: /e:SET1 /e:NoSuch\r\n"
                                      "Environ. Var SET1: /zbad\r\n"
                                      "ERROR: Unable to find variable NoSuch in environment.\r\n"
                                      "FERRIX Operation Aborted.\r\n");
}

// ---------------------------------------------------------------- usage screen

void ExpectUsageScreen(const console::MemoryScreen& screen, int first) {
    // Expects one row for each entry, starting at `first`, and a blank row after them. With 16
    // entries and first = 2 the screen takes rows 2 to 17 and row 18 must be empty.
    const Strings lines = {
        // A console line shows at most 80 characters of the notice.
        ("FERRIX V#2.10  " + std::string(kNoticeText)).substr(0, 80),
        std::string(79, '-'),
        " /a  - copy based on archive bit       /@   - reset archive bit on original",
        " /c  - check for file overlay          /^   - scroll prompt/overlay",
        " /d  - copy by date (/d:mm/dd/yy[+-])  /#   - display size info before copying",
        " /f  - Limit number of 4K buffers      /sys - copy system files",
        " /h  - copy Hidden files               /t   - place todays date on files",
        " /m  - move files - delete originals   /v   - DOS Verify",
        " /p  - prompt for each file            /vt  - True Verification (32 bit CRC)",
        " /q  - quiet operation (no beeps)      /z   - copy based on size (/z:nnnn[+-])",
        " /l  - log feature /l:<filename>[+-]   /oa  - keep original attributes",
        " /x  - exclude files /x:[mask]         /s   - mirror subdirectories",
        " /b  - Break large files over multiple diskettes",
        " /r  - Restore files broken with /b",
        " /e  - use Environment variable setup (/e:<varname>)",
        std::string(79, '-'),
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int row = first + static_cast<int>(i);
        EXPECT_EQ(screen.RowText(row), lines[i]) << screen.Dump();
        // Colour is sampled in column 1 only, so a change of colour further along a row would
        // pass.
        EXPECT_EQ(screen.AttributeAt({1, row}), kYellow) << "row " << row;
    }
    EXPECT_EQ(screen.RowText(first + static_cast<int>(lines.size())), "");
    // A run must hand the cursor back visible, also when it ends at the usage screen.
    EXPECT_TRUE(screen.CursorVisible());
}

struct UsageCase {
    Strings args;
    // Row 2 is the normal place. Row 3 means that a message took row 2 first, and the test below
    // also reads it as the sign that the /k message must be there.
    int firstRow;  // 0: no usage screen
};

TEST_F(OptionsLogTest, UsageScreenForNoArgumentsAndQuestionMarkSwitches) {
    const std::vector<UsageCase> cases = {
        {{}, 2},
        {{"src", "tgt", "/?"}, 2},
        {{"C:*.TXT", "A:", "?"}, 2},
        // Switches after it are not read.
        {{"C:*.TXT", "A:", "/?", "/k"}, 2},
        // Switches before it were read.
        {{"C:*.TXT", "A:", "/k", "/?"}, 3},
        // A lone "?" first is the source.
        {{"?", "A:"}, 0},
    };
    for (const UsageCase& uc : cases) {
        std::string joined;
        for (const std::string& arg : uc.args) joined += arg + " ";
        SCOPED_TRACE("args: " + joined);
        TestPlatform local;
        TestPlatform::WriteFile(local.AddDrive('C') / "one.txt", "hello");
        const fs::path la = local.AddDrive('A');
        EXPECT_EQ(local.RunFerrix(uc.args), 0);
        // The title line stays on row 1 in every case, above the usage screen as well. It reads
        // "FERRIX 2.10" without "V#", which is why a search for "FERRIX V#" finds the usage screen
        // alone.
        EXPECT_EQ(local.screen.RowText(1),
                  "FERRIX 2.10    " + std::string(kNoticeText.substr(0, 40)));
        if (uc.firstRow == 0) {
            EXPECT_FALSE(local.screen.Shows("FERRIX V#")) << local.screen.Dump();
        } else {
            ExpectUsageScreen(local.screen, uc.firstRow);
            EXPECT_FALSE(local.screen.Shows("Aborted"));
            // Separates the two orders: "/k /?" must show the /k message, while "/? /k" must not,
            // since reading ends at the question mark.
            EXPECT_EQ(local.screen.Shows("/k parameter"), uc.firstRow == 3);
        }
        EXPECT_TRUE(fs::is_empty(la));
    }
}

TEST_F(OptionsLogTest, UsageWithFerrlogLeavesOnlyTheHeader) {
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    EXPECT_EQ(Run({}), 0);
    ExpectUsageScreen(tp.screen, 2);
    // The whole file is compared, so a command-line record, which FERRLOG brings in a normal run,
    // may not be written when the run ends at the usage screen.
    EXPECT_EQ(Log(c / "run.log"), kCreatedHeader);
}

// ------------------------------------------------------------------ log header

struct HeaderCase {
    // The fourth number is the weekday, 1 for Monday and 2 for Tuesday. It has to agree with the
    // day name in `line`.
    dos::DateOfToday date;
    dos::TimeOfDay time;
    std::string line;
};

TEST_F(OptionsLogTest, HeaderAtFixedClockTimes) {
    const std::string monday = "FERRIX 2.10  Log File, Monday, March 5, 1990, at ";
    // The hour after midnight stays 0 and noon is 12pm. From 13 on, 12 is taken off and the result
    // padded to two places with a blank: 13 gives " 1" and 22 gives "10". Morning hours get no
    // padding, so 9 stays "9".
    const std::vector<HeaderCase> cases = {
        {{1990, 3, 5, 1}, {9, 5, 7, 0}, monday + "9:05:07am"},
        {{1990, 3, 5, 1}, {0, 15, 0, 0}, monday + "0:15:00am"},
        {{1990, 3, 5, 1}, {11, 59, 59, 0}, monday + "11:59:59am"},
        {{1990, 3, 5, 1}, {12, 0, 0, 0}, monday + "12:00:00pm"},
        {{1990, 3, 5, 1}, {13, 5, 7, 0}, monday + " 1:05:07pm"},
        {{1990, 3, 5, 1}, {21, 0, 0, 0}, monday + " 9:00:00pm"},
        {{1990, 3, 5, 1}, {22, 30, 1, 0}, monday + "10:30:01pm"},
        {{2024, 12, 31, 2},
         {23, 59, 59, 0},
         "FERRIX 2.10  Log File, Tuesday, December 31, 2024, at 11:59:59pm"},
    };
    for (const HeaderCase& hc : cases) {
        SCOPED_TRACE(hc.line);
        TestPlatform local;
        const fs::path lc = local.AddDrive('C');
        local.AddDrive('A');
        TestPlatform::WriteFile(lc / "one.txt", "hello");
        local.clock.date = hc.date;
        local.clock.time = hc.time;
        EXPECT_EQ(local.RunFerrix({"C:*.TXT", "A:", "/l:run.log"}), 0);
        const std::string log = Log(lc / "run.log");
        // The file count follows the header directly: a log opened by /l gets no command-line
        // record, unlike one opened by FERRLOG.
        EXPECT_TRUE(log.starts_with("\r\n\r\n" + hc.line + "\r\nFiles to Copy: 1, at 5 bytes.\r\n"))
            << log;
    }
}

struct LogNameCase {
    std::string name;
    // This content is written to `file` before the run, so it decides whether the run meets an
    // existing log or has to create one.
    std::string before;  // existing content, "" for no file
    std::string file;    // host path below C's directory
    std::string start;   // the log's expected beginning
};

TEST_F(OptionsLogTest, CreatedOrAppendedLogs) {
    const std::string stars = std::string(25, '*');
    const std::string header = kHeaderDate + "9:05:07am\r\n";
    // Without "+" an existing log is replaced. With "+" the old text is kept and a row of stars
    // comes before the header, even when there was no file to append to. A trailing "-" has no
    // such role and stays part of the name, as "runlog-" shows.
    const std::vector<LogNameCase> cases = {
        {"/l:run.log", "", "run.log", "\r\n\r\n" + header},
        {"/l:run.log", "old run\r\n", "run.log", "\r\n\r\n" + header},
        {"/l:run.log+", "old run\r\n", "run.log", "old run\r\n\r\n" + stars + "\r\n" + header},
        {"/L:RUN.LOG+", "", "run.log", "\r\n" + stars + "\r\n" + header},
        {"/l:c:\\logs\\run.log+", "old\r\n", "logs/run.log", "old\r\n\r\n" + stars + "\r\n"},
        {"/l:c:run.log", "", "work/run.log", "\r\n\r\n" + header},
        {"/l:runlog-", "", "runlog-", "\r\n\r\n" + header},
    };
    for (const LogNameCase& lc : cases) {
        SCOPED_TRACE(lc.name + " over \"" + lc.before + "\"");
        TestPlatform local;
        const fs::path dc = local.AddDrive('C');
        local.AddDrive('A');
        fs::create_directories(dc / "logs");
        fs::create_directories(dc / "work");
        // The current directory must differ from the root, or two cases would look alike:
        // "/l:run.log" is expected in the root of C:, while "/l:c:run.log" goes to the current
        // directory, work. For the same reason one.txt is put into work, where "C:*.TXT" looks.
        local.SetWorkingDirectory(dc / "work");
        TestPlatform::WriteFile(dc / "work" / "one.txt", "hello");
        if (!lc.before.empty()) TestPlatform::WriteFile(dc / lc.file, lc.before);
        EXPECT_EQ(local.RunFerrix({"C:*.TXT", "A:", lc.name}), 0) << local.screen.Dump();
        ASSERT_TRUE(fs::exists(dc / lc.file)) << local.screen.Dump();
        const std::string log = Log(dc / lc.file);
        EXPECT_TRUE(log.starts_with(lc.start)) << log;
        // The last line shows that the log stayed open to the end of the run, whichever way it was
        // opened.
        EXPECT_TRUE(log.ends_with("FERRIX Operation Complete, 1 file  Copied, 5 bytes.\r\n"))
            << log;
    }
}

// ------------------------------------------------------- FERRLOG and "/l" names

TEST_F(OptionsLogTest, FerrlogWinsOverSlashLAndRecordsTheCommandLine) {
    // The leading blanks are part of the case: they must be dropped before the name is used.
    tp.env.Set("FERRLOG", "   C:\\F.LOG");
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/l:C:\\OTHER.LOG"}), 0);
    // The losing /l must not even create its file, though the command-line record still shows the
    // switch as typed.
    EXPECT_FALSE(fs::exists(c / "other.log"));
    EXPECT_TRUE(Log(c / "f.log")
                    .starts_with(kCreatedHeader +
                                 "Command Line Parms: C:*.TXT A: /l:C:\\OTHER.LOG\r\n"
                                 "Files to Copy: 1, at 5 bytes.\r\n"))
        << Log(c / "f.log");
}

struct NoNameCase {
    std::string name;
    Strings switches;
    std::string ferrlog;
    bool beep;
    // When set, this name must appear on C: next to one.txt; when empty, no new file may appear
    // there.
    std::string opened;  // the log a later "/l" opens, "" for none
};

TEST_F(OptionsLogTest, SlashLWithoutANameIsReportedAndTheRunGoesOn) {
    // Four cases give no usable name at all, and blanks in FERRLOG count as such with the same /L
    // message. In the quiet case /q stands before /l and so silences its beep. The last case shows
    // that a nameless /l does not use up the one log a run may open.
    const std::vector<NoNameCase> cases = {
        {"bare /l", {"/l"}, "", true, ""},
        {"/l: alone", {"/L:"}, "", true, ""},
        {"quiet", {"/q", "/l:"}, "", false, ""},
        {"FERRLOG of blanks", {}, "   ", true, ""},
        {"later /l still opens", {"/l", "/l:x.log"}, "", true, "x.log"},
    };
    for (const NoNameCase& nc : cases) {
        SCOPED_TRACE(nc.name);
        TestPlatform local;
        const fs::path lc = local.AddDrive('C');
        const fs::path la = local.AddDrive('A');
        TestPlatform::WriteFile(lc / "one.txt", "hello");
        if (!nc.ferrlog.empty()) local.env.Set("FERRLOG", nc.ferrlog);
        Strings args = {"C:*.TXT", "A:"};
        args.insert(args.end(), nc.switches.begin(), nc.switches.end());
        EXPECT_EQ(local.RunFerrix(args), 0);
        const std::string message = "/L logfile parameter ignored - no logfile name specified.";
        const int row = RowOf(local.screen, message);
        // The title is on row 1 and an empty line comes before the message, so row 3 is the
        // earliest place. The ASSERT also keeps row - 1 a valid row for the check below.
        ASSERT_GT(row, 2) << local.screen.Dump();
        EXPECT_EQ(local.screen.RowText(row), message);
        EXPECT_EQ(local.screen.RowText(row - 1), "") << "a line end comes first";
        EXPECT_EQ(local.screen.AttributeAt({1, row}), kYellow);
        // Compares yes or no only; how many beeps sound is left open.
        EXPECT_EQ(local.screen.Beeps() > 0, nc.beep);
        EXPECT_EQ(TestPlatform::ReadFile(la / "one.txt"), "hello") << local.screen.Dump();
        Strings expectedNames = {"one.txt"};
        if (!nc.opened.empty()) expectedNames.push_back(nc.opened);
        std::sort(expectedNames.begin(), expectedNames.end());
        EXPECT_EQ(Names(lc), expectedNames);
    }
}

// ------------------------------------------------------- command-line record

struct RecordCase {
    std::string name;
    Strings args;
    Strings lines;
};

TEST_F(OptionsLogTest, CommandLineRecordWrapsAtEightyColumns) {
    // "/h" ignores what follows it, so these are long harmless switches.
    const auto h = [](std::size_t length) { return "/h" + std::string(length - 2, 'h'); };
    // The 72 is 20 for the label and its blank, 11 for "C:*.TXT A: ", and 20 + 1 + 20 for the two
    // switches. A blank and h(7) make exactly 80; a blank and h(8) make 81 and move to the next
    // line. The count given to h includes the "/h" and must be at least 2.
    const std::string start = "Command Line Parms: C:*.TXT A: " + h(20) + " " + h(20);  // 72
    // A continued line starts with three blanks, which count towards the 80. So in the last case
    // the second h(70) can't join the first: 3 + 70 + 1 + 70 is 144.
    const std::vector<RecordCase> cases = {
        {"exactly 80 stays",
         {"C:*.TXT", "A:", h(20), h(20), h(7), "/q"},
         {start + " " + h(7), "   /q"}},
        {"81 wraps", {"C:*.TXT", "A:", h(20), h(20), h(8)}, {start, "   " + h(8)}},
        {"short line", {"C:*.TXT", "A:"}, {"Command Line Parms: C:*.TXT A:"}},
        // Recorded as typed, not cut to 60.
        {"long argument whole",
         {"C:*.TXT", "A:", h(70), h(70)},
         {"Command Line Parms: C:*.TXT A:", "   " + h(70), "   " + h(70)}},
    };
    for (const RecordCase& rc : cases) {
        SCOPED_TRACE(rc.name);
        TestPlatform local;
        const fs::path lc = local.AddDrive('C');
        local.AddDrive('A');
        TestPlatform::WriteFile(lc / "one.txt", "hello");
        // The record is written only to a log opened through FERRLOG, so /l could not be used for
        // these cases.
        local.env.Set("FERRLOG", "C:\\RUN.LOG");
        EXPECT_EQ(local.RunFerrix(rc.args), 0) << local.screen.Dump();
        std::string expected = kCreatedHeader;
        for (const std::string& line : rc.lines) expected += line + "\r\n";
        const std::string log = Log(lc / "run.log");
        // "Files to Copy" right behind the expected lines proves that the record has no further
        // line.
        EXPECT_TRUE(log.starts_with(expected + "Files to Copy: 1")) << log;
    }
}

// --------------------------------------------------------------- log failures

struct OpenFailureCase {
    std::string name;
    Strings args;
    std::string ferrlog;
    int code;
    // Arms a fault for the run. A nullptr in the table becomes an empty function, which is tested
    // before the call.
    std::function<void(TestPlatform&)> arrange;
};

TEST_F(OptionsLogTest, LogThatCannotBeOpenedStopsBeforeAnyFileIsTouched) {
    // The code must come through unchanged behind the message, whether it comes from the drives or
    // from an injected fault. Creating and appending use different calls, hence FailNextCreate for
    // a new log and FailNextOpen for the existing old.log.
    const std::vector<OpenFailureCase> cases = {
        {"missing directory", {"C:*.TXT", "A:", "/l:C:\\NODIR\\RUN.LOG"}, "", 3, nullptr},
        {"from FERRLOG", {"C:*.TXT", "A:"}, "C:\\NODIR\\RUN.LOG", 3, nullptr},
        {"write-protected drive", {"C:*.TXT", "A:", "/l:R:\\RUN.LOG"}, "", 150, nullptr},
        {"name of a directory", {"C:*.TXT", "A:", "/l:C:\\SUB"}, "", 5, nullptr},
        {"create refused",
         {"C:*.TXT", "A:", "/l:run.log"},
         "",
         5,
         [](TestPlatform& p) { p.Faults().FailNextCreate(5); }},
        {"append refused",
         {"C:*.TXT", "A:", "/l:old.log+"},
         "",
         5,
         [](TestPlatform& p) { p.Faults().FailNextOpen(5); }},
    };
    for (const OpenFailureCase& oc : cases) {
        SCOPED_TRACE(oc.name);
        TestPlatform local;
        const fs::path lc = local.AddDrive('C');
        const fs::path la = local.AddDrive('A');
        // Each case gets the same drives and files: R: for the write-protected case, "sub" for the
        // name that is a directory and old.log for appending. Cases that don't need them check
        // that they are left alone.
        local.AddDrive('R', "ro");
        fs::create_directories(lc / "sub");
        TestPlatform::WriteFile(lc / "one.txt", "hello");
        TestPlatform::WriteFile(lc / "old.log", "kept\r\n");
        if (!oc.ferrlog.empty()) local.env.Set("FERRLOG", oc.ferrlog);
        if (oc.arrange) oc.arrange(local);
        EXPECT_EQ(local.RunFerrix(oc.args), kExitNotFinished);
        const std::string message = "ERROR - during opening of Log File:" + std::to_string(oc.code);
        const int row = RowOf(local.screen, message);
        ASSERT_GT(row, 0) << local.screen.Dump();
        EXPECT_EQ(local.screen.RowText(row), message);
        EXPECT_EQ(local.screen.AttributeAt({1, row}), kErrorColours);
        // The message up to its colon is 35 characters long, so column 36 holds the first digit of
        // the code. No blank stands between them.
        EXPECT_EQ(local.screen.AttributeAt({36, row}), kNormal) << "the code is plain";
        EXPECT_FALSE(local.screen.Shows("Files to")) << local.screen.Dump();
        EXPECT_TRUE(fs::is_empty(la));
        // No half-made log may be left behind: run.log must be missing after the refused create,
        // and the line below checks that old.log kept its content.
        EXPECT_EQ(Names(lc), (Strings{"old.log", "one.txt", "sub"}));
        EXPECT_EQ(TestPlatform::ReadFile(lc / "old.log"), "kept\r\n");
        EXPECT_TRUE(local.screen.CursorVisible());
    }
}

// A log write that fails is a failure no caller tests: the run ends with
// the error number before anything is copied.
TEST_F(OptionsLogTest, FailedLogWriteEndsTheRunWithItsCode) {
    // The fault hits the first write of the run, which is the log's, since nothing has been copied
    // by then. In contrast to a failed open, which ends with kExitNotFinished, the run's status is
    // the error number itself.
    tp.Faults().FailNextWrite(162);
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/l:run.log"}), 162);
    EXPECT_TRUE(tp.screen.Shows("162")) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("Files to"));
    EXPECT_TRUE(fs::is_empty(a));
}

// --------------------------------------------------------------- bad input

// Generated switch texts: lone "/", every byte after "/", and random texts
// of every length up to several hundred bytes.
Strings GeneratedSwitches() {
    Strings out = {"/", "//", "/:", "/" + std::string(300, '/')};
    // Each of the 253 byte values left gives two texts, such as "/q" and "/q:q+". With the 4 fixed
    // texts and the 200 random ones below that makes 710 runs.
    for (int b = 1; b <= 255; ++b) {
        if (b == ' ' || b == '\t') continue;  // those split an argument
        out.push_back("/" + std::string(1, static_cast<char>(b)));
        out.push_back("/" + std::string(1, static_cast<char>(b)) + ":" +
                      std::string(1, static_cast<char>(b)) + "+");
    }
    // The fixed seed gives the same texts on every run with one standard library, so a failure can
    // be repeated. The distributions' results are not laid down by the C++ standard, so another
    // library may give other texts.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> length(1, 400);
    // 18 letters are shared out over the 100 even values of i, so each one starts at least five
    // texts. "l" is not among them, but the byte loop and the random texts can still produce it.
    const std::string letters = "acdfoszvxACDFOSZVX";
    for (int i = 0; i < 200; ++i) {
        std::string text = "/";
        // Half of them start with a real switch letter, to reach its handler.
        if (i % 2 == 0) text += letters[static_cast<std::size_t>(i / 2) % letters.size()];
        const int n = length(random);
        for (int k = 0; k < n; ++k) {
            char ch = static_cast<char>(byte(random));
            // A blank or tab would split the text into several arguments; replacing it keeps the
            // length and adds colons, which many switches look for.
            if (ch == ' ' || ch == '\t') ch = ':';
            text += ch;
        }
        out.push_back(text);
    }
    return out;
}

// A switch that opens a log may create that one file; "/?" ends at the
// usage screen; "/e" stops at a missing variable; any other switch reaches
// the abort forced by the "/k" that follows it.
TEST_F(OptionsLogTest, GeneratedSwitchesNeverCrashAndNeverTouchAFile) {
    for (const std::string& text : GeneratedSwitches()) {
        // The size is tested first because the text "/" has no second byte.
        const bool opensLog = text.size() >= 2 && (text[1] == 'l' || text[1] == 'L');
        TestPlatform local;
        const fs::path lc = local.AddDrive('C');
        const fs::path la = local.AddDrive('A');
        TestPlatform::WriteFile(lc / "one.txt", "hello");
        // The trailing /k matters for texts that turn out to be valid switches: without it such a
        // run would go on and copy one.txt to A:.
        const int status = local.RunFerrix({"C:*.TXT", "A:", text, "/k"});
        // The usage screen is a finished run; every other end here is not.
        EXPECT_EQ(status, local.screen.Shows("FERRIX V#") ? kExitFinished : kExitNotFinished)
            << "switch bytes: " << ::testing::PrintToString(text) << "\n"
            << local.screen.Dump();
        EXPECT_FALSE(local.screen.Shows("Files to")) << ::testing::PrintToString(text);
        EXPECT_TRUE(fs::is_empty(la)) << ::testing::PrintToString(text);
        EXPECT_EQ(TestPlatform::ReadFile(lc / "one.txt"), "hello");
        // Only the list of names on C: is excused for a log switch, since the log's name is as
        // random as the text. The target and one.txt are checked for it as well.
        if (!opensLog) {
            EXPECT_EQ(Names(lc), Strings{"one.txt"}) << ::testing::PrintToString(text);
        }
        // Stops at the first bad text, so that one mistake doesn't print hundreds of screens.
        if (HasFailure()) break;
    }
}

TEST_F(OptionsLogTest, GeneratedOptionSetsNeverCrashAndNeverTouchAFile) {
    std::mt19937 random(77);
    std::uniform_int_distribution<int> byte(1, 255);
    std::uniform_int_distribution<int> length(0, 600);
    for (int i = 0; i < 150; ++i) {
        std::string value;
        const int n = length(random);
        for (int k = 0; k < n; ++k) {
            // Of the 255 values, the 51 multiples of 5 become blanks and 29 further multiples of 7
            // become slashes, so a token lasts about five characters on average. Length 0 can
            // occur too, and such a run must also end in the abort.
            const int b = byte(random);
            // Plenty of blanks and slashes, so that values split into many tokens.
            value += static_cast<char>(b % 5 == 0 ? ' ' : (b % 7 == 0 ? '/' : b));
        }
        // An "/l" switch in a set could open a log; leave logs to the test above.
        for (std::size_t k = 0; k + 1 < value.size(); ++k)
            if (value[k] == '/' && (value[k + 1] == 'l' || value[k + 1] == 'L')) value[k + 1] = 'k';
        TestPlatform local;
        const fs::path lc = local.AddDrive('C');
        const fs::path la = local.AddDrive('A');
        TestPlatform::WriteFile(lc / "one.txt", "hello");
        local.env.Set("SET1", value);
        // The same text is applied twice, first as SET1 and then as FERRIX, so the handling of
        // repeated switches is exercised as well.
        local.env.Set("FERRIX", value);
        // No paths are given, so tokens of the set without a slash can end up as source and
        // target. Again /k makes sure that the run aborts before any copying.
        const int status = local.RunFerrix({"/e:SET1", "/k"});
        EXPECT_EQ(status, local.screen.Shows("FERRIX V#") ? kExitFinished : kExitNotFinished)
            << ::testing::PrintToString(value) << "\n"
            << local.screen.Dump();
        EXPECT_FALSE(local.screen.Shows("Files to")) << ::testing::PrintToString(value);
        EXPECT_TRUE(fs::is_empty(la));
        // This can be strict, unlike in the test above, because the rewriting of "/l" to "/k"
        // leaves no switch that could open a log.
        EXPECT_EQ(Names(lc), Strings{"one.txt"}) << ::testing::PrintToString(value);
        if (HasFailure()) break;
    }
}

}  // namespace
}  // namespace ferrix::testing
