// Whole runs through the test platform: the banner, the start-up refusals,
// drive prompts, the DOS error report with its retry or stop, the ESC poll,
// the abort and the closing line with its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// Checks finished runs from the outside: a test puts files into `c`, sets the environment, keys
// and faults on `tp`, calls Run, then reads the exit status, the screen and the host files under
// `a`. Run returns only when the program has ended, so whatever the run is to meet must be queued
// before the call. Screen positions are {column, row}, counted from 1. Two plain tests at the end
// call helper functions directly, without a platform.
class SpineTest : public TwoDriveTest {};

TEST_F(SpineTest, BannerInYellowThenOneFileCopiedWithSingularClosingLine) {
    TestPlatform::WriteFile(c / "one.txt", "hello");
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(1), "FERRIX 2.10    Copies, moves and mirrors files by mask.");
    EXPECT_EQ(tp.screen.AttributeAt({1, 1}), 0x0E);
    EXPECT_EQ(tp.screen.RowText(2), "Files to Copy: 1, at 5 bytes.  Press <ESC> to abort");
    EXPECT_EQ(tp.screen.AttributeAt({1, 2}), 0x0F);
    // Column 39 holds the E of <ESC>: "Files to Copy: 1, at 5 bytes." fills columns 1 to 29, two
    // blanks follow, "Press " starts at 32 and "<" stands at 38. A file count or size with more
    // digits would move it.
    EXPECT_EQ(tp.screen.AttributeAt({39, 2}), 0x0B) << "ESC in light cyan";
    int closing = RowOf(tp.screen, "FERRIX Operation Complete");
    ASSERT_GT(closing, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(closing), "FERRIX Operation Complete, 1 file  Copied, 5 bytes.");
    EXPECT_EQ(TestPlatform::ReadFile(a / "one.txt"), "hello");
    EXPECT_TRUE(tp.screen.CursorVisible());
}

TEST_F(SpineTest, PluralClosingLineCountsFilesAndBytes) {
    TestPlatform::WriteFile(c / "a.txt", "12345");
    TestPlatform::WriteFile(c / "b.txt", "123");
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), 0);
    EXPECT_EQ(RowsShowing(tp.screen, "FERRIX Operation Complete, 2 files Copied, 8 bytes."), 1)
        << tp.screen.Dump();
}

TEST_F(SpineTest, StatusAreaLabelsWithMarker) {
    TestPlatform::WriteFile(c / "a.txt", "x");
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), 0);
    int reading = RowOf(tp.screen, "Reading: ");
    ASSERT_GT(reading, 0) << tp.screen.Dump();
    // The string index counts from 0 while screen columns count from 1, so substr(1, 9) starts at
    // column 2 and leaves out the marker in column 1. The message row has no marker and is
    // compared from its leading blank.
    EXPECT_EQ(tp.screen.RowBytes(reading + 1).substr(1, 9), "Writing: ");
    EXPECT_EQ(tp.screen.RowBytes(reading + 2).substr(0, 10), " Message: ");
    // The marker ends on the writing line, in yellow, after the last write.
    EXPECT_EQ(tp.screen.CharacterAt({1, reading + 1}), 0x10);
    EXPECT_EQ(tp.screen.AttributeAt({1, reading + 1}), 0x0E);
    EXPECT_EQ(tp.screen.CharacterAt({1, reading}), ' ');
    EXPECT_NE(tp.screen.RowText(reading + 2).find("% complete:  100.0"), std::string::npos);
}

// Reports major version 2, just below the lowest accepted one, and leaves the rest of FaultDos as
// it is. The inherited constructor lets it wrap the test platform's own DOS.
class OldDos final : public FaultDos {
  public:
    using FaultDos::FaultDos;
    int DosMajorVersion() override { return 2; }
};

TEST_F(SpineTest, DosOlderThanThreeIsRefused) {
    OldDos old(tp.Dos());
    // Built by hand so that `old` takes the place of the DOS while screen, keys, clock and
    // environment stay those of `tp`; the checks below can therefore still read tp.screen.
    Platform platform{old, tp.screen, tp.keys, tp.clock, tp.env};
    TestPlatform::WriteFile(c / "a.txt", "x");
    EXPECT_EQ(ferrix::RunFerrix(platform, {"C:*.TXT", "A:"}), kExitNotFinished);
    EXPECT_EQ(tp.screen.RowText(2), "FERRIX 2.10  requires DOS 3.0 or higher.");
    EXPECT_EQ(tp.screen.AttributeAt({1, 2}), 0x4F);
    EXPECT_FALSE(fs::exists(a / "a.txt"));
}

TEST_F(SpineTest, InvalidDriveEndsTheRunAndClosesTheLog) {
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    EXPECT_EQ(Run({"Q:*.*", "A:"}), kExitNotFinished);
    EXPECT_EQ(RowsShowing(tp.screen, "Drive \"Q:\" specified is invalid."), 1) << tp.screen.Dump();
    std::string log = TestPlatform::ReadFile(c / "run.log");
    EXPECT_NE(log.find("Log File, Monday, March 5, 1990, at 9:05:07am\r\n"), std::string::npos)
        << log;
    EXPECT_EQ(log.find("Drive"), std::string::npos) << "the prompt is not logged";
}

TEST_F(SpineTest, DriveNotReadyAtStartUpKeyThenEsc) {
    tp.AddMissingDrive('B');
    // The first key answers the first prompt and has the drive tried again; it is still missing,
    // so the error and the prompt appear a second time and ESC quits there. That is why both texts
    // are expected on two rows.
    tp.keys.Add(Keys("x") + Esc());
    EXPECT_EQ(Run({"B:*.*", "A:"}), kExitNotFinished);
    EXPECT_EQ(RowsShowing(tp.screen, "ERROR: Drive not ready"), 2) << tp.screen.Dump();
    EXPECT_EQ(RowsShowing(tp.screen, "Ready drive then press any key (ESC to quit)"), 2);
    EXPECT_EQ(tp.keys.Remaining(), 0u);
    EXPECT_TRUE(tp.screen.CursorVisible());
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation"));
}

TEST_F(SpineTest, DriveMadeReadyAtThePromptLetsTheRunGoOn) {
    fs::path b = tp.AddMissingDrive('B');
    // The action runs as the key is fetched, so the drive is missing at the first check and
    // present at the retry. One error row is left on the screen, not two.
    tp.keys.Add(Before(
        [&] {
            fs::create_directories(b);
            TestPlatform::WriteFile(b / "new.txt", "inserted");
        },
        Keys("x")));
    EXPECT_EQ(Run({"B:*.*", "A:"}), 0);
    EXPECT_EQ(RowsShowing(tp.screen, "ERROR: Drive not ready"), 1) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "new.txt"), "inserted");
}

TEST_F(SpineTest, EscDuringTheCopyIsLoggedAndAborts) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    // Queued before the run starts, so the key is already waiting at the first poll and the abort
    // comes before any file is counted.
    tp.keys.Add(Esc());
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), kExitNotFinished);
    EXPECT_EQ(RowsShowing(tp.screen, "FERRIX Operation Aborted, 0 files Copied, 0 bytes."), 1)
        << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(a / "a.txt"));
    std::string log = TestPlatform::ReadFile(c / "run.log");
    std::size_t esc = log.find("*** ESCAPE HIT BY USER ***\r\n");
    std::size_t closing = log.find("FERRIX Operation Aborted, 0 files Copied, 0 bytes.\r\n");
    ASSERT_NE(esc, std::string::npos) << log;
    EXPECT_LT(esc, closing);
}

TEST_F(SpineTest, KeysOtherThanEscAreSwallowedDuringTheCopy) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    tp.keys.Add(Keys("q") + F1());
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), 0);
    EXPECT_EQ(RowsShowing(tp.screen, "FERRIX Operation Complete, 1 file  Copied"), 1)
        << tp.screen.Dump();
    // An empty queue shows that the poll took both keys; a finished copy alone would not tell
    // whether they had been read.
    EXPECT_EQ(tp.keys.Remaining(), 0u);
}

TEST_F(SpineTest, RetryableErrorWaitsForAKeyThenRetries) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    tp.Faults().FailNextCreate(150);
    std::string atPrompt;
    // AtPrompt keeps the key for the error prompt; as a plain key it could be swallowed by the ESC
    // poll during the copy. The screen is saved at that moment because the message lines are
    // cleared once the retry succeeds.
    tp.keys.Add(AtPrompt(Before([&] { atPrompt = tp.screen.Text(); }, Keys("x"))));
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), 0);
    EXPECT_NE(atPrompt.find(" Message: Write-Protect error on drive."), std::string::npos)
        << atPrompt;
    EXPECT_NE(atPrompt.find("Correct problem and press any key (ESC to quit)"), std::string::npos);
    EXPECT_FALSE(tp.screen.Shows("Write-Protect")) << "the message lines are cleared";
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.txt"), "data");
    EXPECT_EQ(tp.screen.Beeps(), 1);
}

TEST_F(SpineTest, RetryableCloseFailureIsRetriedOnTheSameFile) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    // The first close of the run is the source's, at location 2.
    tp.keys.Add(AtPrompt(Keys("x")));
    tp.Faults().FailNextClose(152);
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), 0) << tp.screen.Dump();
    EXPECT_EQ(tp.keys.Remaining(), 0u) << "the prompt waited for its key";
    // One file and 4 bytes: the retried close must not count the file twice.
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 1 file  Copied, 4 bytes."))
        << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.txt"), "data");
}

TEST_F(SpineTest, RetryableErrorEscStopsWithoutAbortLine) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    tp.Faults().FailNextCreate(152);
    // ESC at an error prompt ends the run with no closing line, unlike ESC met by the poll during
    // the copy, which prints the aborted line with its counts.
    tp.keys.Add(AtPrompt(Esc()));
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("Drive Not Ready.")) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation"));
    EXPECT_TRUE(tp.screen.CursorVisible());
}

// One create failure that ends the run without a prompt. The part of `errorLine` after the slash
// is the injected `code`; the part before it is 3 in each case, as all of them fail at the same
// create step.
struct FatalCase {
    int code;
    const char* message;  // expected on the message line ("" for none)
    const char* errorLine;
};

// WithParamInterface adds only the parameter, since SpineTest already brings the gtest Test base;
// TestWithParam would bring in a second one.
class FatalErrorTest : public SpineTest, public ::testing::WithParamInterface<FatalCase> {};

TEST_P(FatalErrorTest, ShowsMessageAndErrorCodeThenStops) {
    const FatalCase& fc = GetParam();
    TestPlatform::WriteFile(c / "a.txt", "data");
    tp.Faults().FailNextCreate(fc.code);
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), kExitNotFinished);
    int row = RowOf(tp.screen, fc.errorLine);
    ASSERT_GT(row, 0) << tp.screen.Dump();
    std::string expected = std::string(" Message: ") + fc.message;
    // The expected text loses its trailing blanks to match RowText. With an empty message, "
    // Message: " has its last non-blank at index 8, so the first 9 characters, " Message:", are
    // compared.
    EXPECT_EQ(tp.screen.RowText(row - 1), expected.substr(0, expected.find_last_not_of(' ') + 1))
        << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation"));
    EXPECT_FALSE(fs::exists(a / "a.txt"));
    EXPECT_TRUE(tp.screen.CursorVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FatalErrorTest,
    ::testing::Values(FatalCase{5, "", "Error Code:3/5"},
                      FatalCase{154, "Fatal DOS CRC Error.", "Error Code:3/154"},
                      FatalCase{162, "DOS reports a Hardware Failure.", "Error Code:3/162"}));

TEST_F(SpineTest, ShortTargetWriteErasesThePartialCopyAndStops) {
    TestPlatform::WriteFile(c / "a.txt", std::string(5000, 'z'));
    tp.Faults().ShortNextWrite(100);
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("Internal FERRIX Error.")) << tp.screen.Dump();
    // A short write carries no DOS error number, so -1 stands where the other error lines show the
    // code.
    EXPECT_TRUE(tp.screen.Shows("Error Code:4/-1"));
    EXPECT_FALSE(fs::exists(a / "a.txt"));
}

TEST_F(SpineTest, UnreportedReadFailureEndsWithItsNumber) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    tp.Faults().FailNextRead(162);
    // The exit status is the error number itself here, whereas the same 162 on a create gives the
    // reported error and kExitNotFinished.
    EXPECT_EQ(Run({"C:*.TXT", "A:"}), 162);
    EXPECT_TRUE(tp.screen.Shows("162")) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation"));
}

TEST_F(SpineTest, SwitchErrorAbortsThroughAbortRun) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/k"}), kExitNotFinished);
    int row = RowOf(tp.screen, "FERRIX Operation Aborted.");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), 0x4F);
    EXPECT_TRUE(tp.screen.Shows("/k parameter not recognized."));
    EXPECT_FALSE(fs::exists(a / "a.txt"));
    std::string log = TestPlatform::ReadFile(c / "run.log");
    // The log is already open when the switch is refused, and the aborted line must be the last
    // thing in it. This line ends in a full stop and has no counts, unlike the one after ESC.
    EXPECT_TRUE(log.ends_with("FERRIX Operation Aborted.\r\n")) << log;
}

TEST_F(SpineTest, CtrlBreakAtAQuestionEndsWith255) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    tp.keys.Add(CtrlBreak());
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/#"}), 255);
    EXPECT_TRUE(tp.screen.Shows("^C")) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(a / "a.txt"));
}

TEST_F(SpineTest, NoFilesToCopy) {
    // A mask that matches nothing is not a failure: the exit status stays 0.
    EXPECT_EQ(Run({"C:*.NONE", "A:"}), 0);
    int row = RowOf(tp.screen, "No files to copy.");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), 0x0F);
}

TEST_F(SpineTest, VerifySwitchIsPutBackAtTheEnd) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    // Verify has to be off beforehand, or the check after the run could not show a setting left
    // behind by /v.
    ASSERT_FALSE(tp.Dos().GetVerify());
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/v"}), 0);
    EXPECT_FALSE(tp.Dos().GetVerify());
}

TEST_F(SpineTest, BothVerifySwitchesGiveThePlainNote) {
    TestPlatform::WriteFile(c / "a.txt", "data");
    EXPECT_EQ(Run({"C:*.TXT", "A:", "/v", "/vt"}), 0);
    int row = RowOf(tp.screen,
                    "NOTE: Both TRUE VERIFY and VERIFY were specified - VERIFY will be ignored");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), tp.screen.NormalAttribute());
}

// The blank for one keeps the closing line's columns in place: "1 file  Copied" is as wide as "2
// files Copied". Only exactly 1 gets it, so 0 and -1 take the "s".
TEST(PluralSuffixTest, BlankForOneOnly) {
    EXPECT_EQ(PluralSuffix(0), "s");
    EXPECT_EQ(PluralSuffix(1), " ");
    EXPECT_EQ(PluralSuffix(2), "s");
    EXPECT_EQ(PluralSuffix(-1), "s");
}

// One host argument may give several, one or no DOS arguments: "a: b:" gives two, " /s " gives one
// without its blanks, and the empty string gives none.
TEST(SplitArgumentsTest, HostArgumentsAreSplitAtBlanks) {
    EXPECT_EQ(SplitArguments({"a: b:", " /s ", "", "x"}),
              (std::vector<std::string>{"a:", "b:", "/s", "x"}));
}

}  // namespace
}  // namespace ferrix::testing
