// The exit status of every kind of end of a whole run, so that a script can
// tell a finished run from one that was not: one table of runs, each with
// the status it must end with and the screen text that says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "common/run_stop.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

struct EndCase {
    const char* name;
    std::vector<std::string> args;
    KeyScript keys;
    std::function<void(TestPlatform&)> arm;  // faults set before the run
    int exitStatus;
    const char* shown;  // a text the screen shows at the end
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class ExitStatusTest : public TwoDriveTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ExitStatusTest, EachEndGivesItsStatus) {
    const EndCase& k = GetParam();
    // Two 40,000-byte files and eight buffers (/f:8 in the copy cases): each
    // file takes two fills, so the copy polls the keyboard several times.
    TestPlatform::WriteFile(c / "one.txt", std::string(40000, '1'));
    TestPlatform::WriteFile(c / "two.txt", std::string(40000, '2'));
    tp.keys.Add(k.keys);
    if (k.arm) k.arm(tp);
    EXPECT_EQ(Run(k.args), k.exitStatus) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows(k.shown)) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Finished());
    // No end leaves a copy that is not whole.
    for (const auto& entry : fs::directory_iterator(a)) {
        EXPECT_EQ(fs::file_size(entry.path()), 40000u) << entry.path();
    }
}

const std::vector<std::string> kCopy = {"C:*.TXT", "A:", "/f:8"};

INSTANTIATE_TEST_SUITE_P(
    Ends, ExitStatusTest,
    ::testing::ValuesIn(std::vector<EndCase>{
        {"Complete", kCopy, {}, {}, kExitFinished, "FERRIX Operation Complete, 2 files Copied"},
        {"NothingToCopy", {"C:*.DOC", "A:"}, {}, {}, kExitFinished, "No files to copy."},
        {"UsageWithoutArguments", {}, {}, {}, kExitFinished, "/e  - use Environment variable"},
        {"UsageAsked", {"C:*.TXT", "A:", "/?"}, {}, {}, kExitFinished, "/r  - Restore files"},
        {"EscDuringTheCopy",
         kCopy,
         Keys("x") + Esc(),
         {},
         kExitNotFinished,
         "FERRIX Operation Aborted, "},
        {"AnswerNoToGoOn",
         {"C:*.TXT", "A:", "/#"},
         Keys("n"),
         {},
         kExitNotFinished,
         "FERRIX Operation Aborted."},
        {"SwitchError", {"C:*.TXT", "A:", "/k"}, {}, {}, kExitNotFinished, "/k parameter not"},
        {"InvalidPath",
         {"C:*.TXT", "A:\\NOSUCH\\"},
         {},
         {},
         kExitNotFinished,
         "Copyto path/mask does not exist or is invalid."},
        {"InvalidDrive", {"Q:*.TXT", "A:"}, {}, {}, kExitNotFinished, "Drive \"Q:\" specified"},
        {"EscAtTheRetryPrompt", kCopy, AtPrompt(Esc()),
         [](TestPlatform& p) { p.Faults().FailNextCreate(150); }, kExitNotFinished,
         "Correct problem and press any key (ESC to quit)"},
        {"ErrorThatCannotBeRetried",
         kCopy,
         {},
         [](TestPlatform& p) { p.Faults().FailNextCreate(5); },
         kExitNotFinished,
         "Error Code:3/5"},
        // A failed block read: no caller tests it, the DOS code is the status.
        {"UntestedReadFailure",
         kCopy,
         {},
         [](TestPlatform& p) { p.Faults().FailNextRead(162); },
         162,
         "FERRIX terminated: DOS error 162."},
        {"CtrlBreakDuringTheCopy", kCopy, Keys("x") + CtrlBreak(), {}, kBreakExitStatus, "^C"},
    }),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// --help and --version, each as the only argument, end with 0 and neither
// read a variable nor touch a file: the log that FERRLOG names is not made.
TEST_F(TwoDriveTest, HelpAndVersionTouchNoFile) {
    struct Case {
        const char* arg;
        std::vector<std::string> rows;
    };
    for (const Case& k : std::vector<Case>{
             {"--help",
              {"FERRIX 2.10    Copies, moves and mirrors files by mask.",
               "FERRIX V#2.10  Copies, moves and mirrors files by mask. Spans and breaks over di"}},
             {"--version", {"FERRIX 2.10"}}}) {
        SCOPED_TRACE(k.arg);
        TestPlatform local;
        const fs::path drive = local.AddDrive('C');
        local.env.Set("FERRLOG", "C:\\RUN.LOG");
        local.env.Set("FERRIX", "/k");
        EXPECT_EQ(local.RunFerrix({k.arg}), kExitFinished) << local.screen.Dump();
        for (std::size_t i = 0; i < k.rows.size(); ++i) {
            EXPECT_EQ(local.screen.RowText(static_cast<int>(i) + 1), k.rows[i])
                << local.screen.Dump();
        }
        EXPECT_TRUE(fs::is_empty(drive));
        EXPECT_TRUE(local.screen.Finished());
        EXPECT_EQ(local.keys.Reads(), 0);
    }
    // The usage screen of --help is the one a run without arguments shows.
    TestPlatform bare;
    bare.AddDrive('C');
    ASSERT_EQ(bare.RunFerrix({}), kExitFinished);
    TestPlatform help;
    help.AddDrive('C');
    ASSERT_EQ(help.RunFerrix({"--help"}), kExitFinished);
    EXPECT_EQ(help.screen.Text(), bare.screen.Text());
    EXPECT_EQ(help.screen.GetCursor(), bare.screen.GetCursor());
}

// Anything else is a DOS argument as before: "--help" beside another
// argument, or in another case, is a source path that names no file.
TEST_F(TwoDriveTest, HelpOnlyAsTheOneArgument) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help", "A:"}, std::vector<std::string>{"--HELP"},
          std::vector<std::string>{"--version", "A:"}}) {
        SCOPED_TRACE(args[0] + " " + std::to_string(args.size()));
        TestPlatform local;
        local.AddDrive('C');
        local.AddDrive('A');
        EXPECT_EQ(local.RunFerrix(args), kExitFinished) << local.screen.Dump();
        EXPECT_EQ(local.screen.RowText(2), "No files to copy.") << local.screen.Dump();
    }
}

}  // namespace
}  // namespace ferrix::testing
