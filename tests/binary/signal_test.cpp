// The binary ended by a signal, in the middle of a file and at a question:
// SIGTERM, SIGHUP, SIGQUIT and SIGPIPE end the run as Ctrl-C does (no
// incomplete copy left, the terminal as it was found) and then the process
// by that same signal; SIGINT is Ctrl-C and ends with 255.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <string>
#include <vector>

#include "binary/expected_rows.h"
#include "binary/process_helpers.h"

namespace ferrix::binary_test {
namespace {

struct SignalCase {
    const char* name;
    int signalNumber;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<SignalCase> kSignals = {
    {"Term", SIGTERM}, {"Hup", SIGHUP}, {"Quit", SIGQUIT}, {"Pipe", SIGPIPE}, {"Int", SIGINT}};

// A file large enough that the copy is still under way when the signal comes;
// sparse, so that it costs the source no room.
constexpr std::uintmax_t kBigFile = 300u * 1024 * 1024;

class SignalTest : public ::testing::TestWithParam<SignalCase> {
  protected:
    static void SetUpTestSuite() {
        // SIGQUIT's default action dumps core; no core file is wanted here.
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
    }

    // The process ended as the table says: by the signal, or for SIGINT with
    // the Ctrl-Break status.
    static void ExpectEndedBy(const Outcome& outcome, int signalNumber) {
        ASSERT_FALSE(outcome.timedOut);
        if (signalNumber == SIGINT) {
            EXPECT_TRUE(outcome.exited);
            EXPECT_EQ(outcome.exitStatus, 255);
        } else {
            EXPECT_FALSE(outcome.exited) << "status " << outcome.exitStatus;
            EXPECT_EQ(outcome.termSignal, signalNumber) << ::strsignal(outcome.termSignal);
        }
    }

    TwoFileDrives files;
    const fs::path& c = files.c;
    const fs::path& a = files.a;
};

TEST_P(SignalTest, InMidFileLeavesNoIncompleteCopy) {
    const SignalCase& s = GetParam();
    WriteFile(c / "big.bin", "");
    fs::resize_file(c / "big.bin", kBigFile);
    PipedChild child(files.With({"C:*.BIN", "A:"}));
    ASSERT_TRUE(WaitForWriteUnderWay(child.pid(), a)) << "the copy never started";
    const std::intmax_t position = WritePosition(child.pid(), a);
    ASSERT_GT(position, 0);
    ASSERT_LT(position, static_cast<std::intmax_t>(kBigFile)) << "the copy ended first";
    ASSERT_EQ(::kill(child.pid(), s.signalNumber), 0);
    const Outcome outcome = child.Finish(InputEnd::KeepOpen);

    ExpectEndedBy(outcome, s.signalNumber);
    for (const auto& [name, size] : Snapshot(a))
        ADD_FAILURE() << name << " of " << size << " bytes is left";
    // The transcript still ends with the screen as the run left it; only
    // Ctrl-C shows "^C", and no closing line claims an end of the copy.
    const std::vector<std::string> lines = Lines(outcome.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().find("^C") != std::string::npos, s.signalNumber == SIGINT)
        << Visible(outcome.out);
    EXPECT_EQ(outcome.out.find("FERRIX Operation"), std::string::npos) << Visible(outcome.out);
    // The copy was under way: its target is named on the writing line. The
    // phase marker is on the writing line, or on the reading line when the
    // signal came while the host was moving a pool's worth of the file's
    // data, which stands in for a read.
    EXPECT_NE(outcome.out.find("Writing: A:\\BIG.BIN"), std::string::npos) << Visible(outcome.out);
    EXPECT_TRUE(outcome.out.find(kMarker + "Writing: A:\\BIG.BIN") != std::string::npos ||
                outcome.out.find(kMarker + "Reading: C:\\BIG.BIN") != std::string::npos)
        << Visible(outcome.out);
}

TEST_P(SignalTest, AtAQuestionLeavesTheTerminalAsFound) {
    const SignalCase& s = GetParam();
    // SIGPIPE at a question: the keys come from the terminal and standard
    // output is a pipe whose reader has gone, so the run's first write (the
    // rows shown when the question waits) finds it closed.
    const bool closedOutput = s.signalNumber == SIGPIPE;
    PtyChild child(files.With({"C:*.TXT", "A:", "/#"}), KeysFrom::Terminal,
                   closedOutput ? ScreenOn::Pipe : ScreenOn::Terminal);
    if (closedOutput) {
        child.CloseOutput();
    } else {
        ASSERT_TRUE(child.WaitForScreen(kQuestion)) << child.screen().Dump();
        ASSERT_EQ(::kill(child.pid(), s.signalNumber), 0);
    }
    const Outcome outcome = child.Finish();

    ExpectEndedBy(outcome, s.signalNumber);
    ExpectModesAsFound(child);
    EXPECT_TRUE(Snapshot(a).empty());
    if (!closedOutput) {
        const TerminalModel& screen = child.screen();
        EXPECT_TRUE(screen.CursorVisible());
        EXPECT_EQ(screen.Colours(), "") << "the terminal's own colours again";
        EXPECT_EQ(screen.FindRow("^C") != 0, s.signalNumber == SIGINT) << screen.Dump();
        // What the shell writes next starts on a line of its own.
        EXPECT_EQ(screen.CursorColumn(), 1) << screen.Dump();
        EXPECT_EQ(screen.FindRow("FERRIX Operation"), 0) << screen.Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

// A signal the process was started with ignored (nohup, a script's
// background job) stays ignored: sent in mid-file, the run goes on to its end.
class IgnoredAtStartTest : public SignalTest {};

TEST_P(IgnoredAtStartTest, TheRunGoesOnToItsEnd) {
    const SignalCase& s = GetParam();
    WriteFile(c / "big.bin", "");
    fs::resize_file(c / "big.bin", kBigFile);
    Launch launch = files.With({"C:*.BIN", "A:"});
    launch.ignoredSignals = {s.signalNumber};
    PipedChild child(launch);
    ASSERT_TRUE(WaitForWriteUnderWay(child.pid(), a)) << "the copy never started";
    ASSERT_EQ(::kill(child.pid(), s.signalNumber), 0);
    const Outcome outcome = child.Finish(InputEnd::KeepOpen);

    ASSERT_FALSE(outcome.timedOut);
    EXPECT_TRUE(outcome.exited) << ::strsignal(outcome.termSignal);
    EXPECT_EQ(outcome.exitStatus, 0) << Visible(outcome.out);
    EXPECT_NE(outcome.out.find("FERRIX Operation Complete"), std::string::npos);
    EXPECT_EQ(fs::file_size(a / "big.bin"), kBigFile);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtStartTest,
                         ::testing::Values(SignalCase{"Int", SIGINT}, SignalCase{"Hup", SIGHUP},
                                           SignalCase{"Quit", SIGQUIT}),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop signal that came before the process could act on it (blocked by
// the parent, pending at the start) stops the run before it touches a file,
// with the status that signal gives later on.
class PendingAtStartTest : public SignalTest {};

TEST_P(PendingAtStartTest, StopsTheRunBeforeAnyFile) {
    const SignalCase& s = GetParam();
    Launch launch = files.With({"C:*.TXT", "A:"});
    launch.pendingSignals = {s.signalNumber};
    const Outcome outcome = RunPiped(launch);

    ExpectEndedBy(outcome, s.signalNumber);
    EXPECT_TRUE(Snapshot(a).empty());
    EXPECT_EQ(outcome.out.find("FERRIX Operation"), std::string::npos) << Visible(outcome.out);
}

// Also before anything a run would show: the version line.
TEST_P(PendingAtStartTest, GivesItsStatusToTheVersionLine) {
    const SignalCase& s = GetParam();
    Launch launch = files.With({"--version"});
    launch.pendingSignals = {s.signalNumber};
    ExpectEndedBy(RunPiped(launch), s.signalNumber);
}

INSTANTIATE_TEST_SUITE_P(Signals, PendingAtStartTest, ::testing::ValuesIn(kSignals),
                         [](const auto& info) { return std::string(info.param.name); });

// Standard output closed under a run on pipes alone: the run ends by
// SIGPIPE at its first write (the rows shown when the question waits), and
// leaves the target untouched.
TEST(ClosedOutputTest, EndsBySigpipeWithoutTouchingTheTarget) {
    TwoFileDrives files;
    PipedChild child(files.With({"C:*.TXT", "A:", "/#"}));
    child.CloseOutput();
    // The input stays open: without the failed write the run would wait.
    const Outcome outcome = child.Finish(InputEnd::KeepOpen);

    ASSERT_FALSE(outcome.timedOut);
    EXPECT_FALSE(outcome.exited) << "status " << outcome.exitStatus;
    EXPECT_EQ(outcome.termSignal, SIGPIPE);
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(Snapshot(files.a).empty());
}

}  // namespace
}  // namespace ferrix::binary_test
