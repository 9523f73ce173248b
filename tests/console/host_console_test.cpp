#include "console/host_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "console/console.h"
#include "console/host_keyboards.h"
#include "console/host_signals.h"
#include "console/output_sink.h"
#include "console/terminal_screen.h"
#include "console/transcript_screen.h"

namespace ferrix::console {
namespace {

std::string ReadAll(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd one{fd, POLLIN, 0};
        if (::poll(&one, 1, 0) <= 0) break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(ParseCursorReport, TakesRowAndColumn) {
    const struct {
        const char* reply;
        CellPos place;
        std::size_t length;
    } cases[] = {
        {"\x1b[5;10R", {10, 5}, 7}, {"\x1b[25;1Rabc", {1, 25}, 7}, {"\x1b[5;10", {}, 0},
        {"\x1b[;10R", {}, 0},       {"\x1b[0;10R", {}, 0},         {"\x1b[5R", {}, 0},
        {"x\x1b[5;10R", {}, 0},     {"\x1b[1;2;3R", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const CursorReport report = ParseCursorReport(c.reply);
        EXPECT_EQ(report.length, c.length);
        if (c.length > 0) {
            EXPECT_EQ(report.place, c.place);
        }
    }
}

TEST(HostConsole, PipesGiveATranscriptAndByteKeys) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::write(in[1], "xy", 2), 2);
    ::close(in[1]);
    {
        auto host = MakeHostConsole(in[0], out[1], false);
        EXPECT_NE(dynamic_cast<TranscriptScreen*>(&host->screen()), nullptr);
        EXPECT_NE(dynamic_cast<PipeKeyboard*>(&host->keyboard()), nullptr);
        Console console(host->screen(), host->keyboard());
        console.SetColours(14, 0);
        console.WriteText("Overwrite? ");
        EXPECT_TRUE(console.AskYesNo());
        EXPECT_EQ(ReadAll(out[0]), "Overwrite?\n");
        console.PlainLine();
        console.WriteLine("\x10 done");
        EXPECT_FALSE(console.AskYesNo()) << "end of input";
        host->Finish();
        host->Finish();
    }
    EXPECT_EQ(ReadAll(out[0]), "► done\n\n");
    for (int fd : {in[0], out[0], out[1]}) ::close(fd);
}

TEST(HostConsole, TerminalIsAskedForItsSizeAndCursorAndLeftAsFound) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminal";
    }
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &size), 0);
    // The terminal answers the cursor question at once; a key typed before
    // the answer stays a key. Input is unbuffered so the answer is there.
    termios found{};
    ASSERT_EQ(::tcgetattr(slave, &found), 0);
    termios quiet = found;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &quiet), 0);
    ASSERT_EQ(::write(master, "q\x1b[5;10R", 8), 8);
    {
        auto host = MakeHostConsole(slave, slave, false);
        ASSERT_NE(dynamic_cast<TerminalScreen*>(&host->screen()), nullptr);
        ASSERT_NE(dynamic_cast<TerminalKeyboard*>(&host->keyboard()), nullptr);
        EXPECT_EQ(host->screen().Rows(), 30);
        EXPECT_EQ(host->screen().GetCursor(), (CellPos{10, 5}));
        EXPECT_TRUE(ReadAll(master).starts_with("\x1b[6n"));

        Console console(host->screen(), host->keyboard());
        EXPECT_EQ(console.ReadKeyCode(), 'q');
        console.HideCursor();
        console.SetColours(15, 4);
        console.WriteText("Error");
        host->Finish();
        const std::string shown = ReadAll(master);
        EXPECT_NE(shown.find("\x1b[97;41mError"), std::string::npos) << shown;
        EXPECT_TRUE(shown.ends_with("\x1b[0m\x1b[?25h")) << shown;
    }
    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, quiet.c_lflag);
    EXPECT_EQ(after.c_iflag, quiet.c_iflag);
    ::close(slave);
    ::close(master);
}

// Standard output whose reader has gone: the write fails with EPIPE instead
// of killing the process, the break is raised as SIGPIPE, nothing more is
// written there, and the process then ends by SIGPIPE.
void WriteToAClosedOutputThenEnd() {
    host::InstallSignalHandlers();
    int out[2];
    if (::pipe(out) != 0) ::_exit(2);
    ::close(out[0]);
    const OutputSink sink = FdOutput(out[1]);
    sink("rows");
    const bool raised = host::BreakPending() && host::EndingSignal() == SIGPIPE;
    host::ClearBreak();
    // A second write would meet the closed pipe again and raise the break
    // anew.
    sink("more rows");
    if (!raised || host::BreakPending()) ::_exit(3);
    host::EndBySignal(host::EndingSignal());
}

// SIGTERM (as SIGHUP and SIGQUIT) raises the break, wakes a key wait and is
// remembered; a second one before the first was acted on ends the process by
// it at once.
void TerminateTwice() {
    host::InstallSignalHandlers();
    ::raise(SIGTERM);
    if (!host::BreakPending() || host::EndingSignal() != SIGTERM) ::_exit(3);
    pollfd wake{host::BreakWakeFd(), POLLIN, 0};
    if (::poll(&wake, 1, 0) != 1) ::_exit(4);
    ::raise(SIGTERM);
    ::_exit(5);
}

// The signal state belongs to the whole process: each case runs in a child.
TEST(HostSignalsDeathTest, ClosedOutputRaisesTheBreakAsSigpipe) {
    EXPECT_EXIT(WriteToAClosedOutputThenEnd(), ::testing::KilledBySignal(SIGPIPE), "");
}

TEST(HostSignalsDeathTest, TerminatingSignalIsABreakAndASecondEndsAtOnce) {
    EXPECT_EXIT(TerminateTwice(), ::testing::KilledBySignal(SIGTERM), "");
}

TEST(HostConsole, NoColorNeedsANonEmptyValue) {
    const char* saved = std::getenv("NO_COLOR");
    const std::string keep = saved != nullptr ? saved : "";
    ::unsetenv("NO_COLOR");
    EXPECT_FALSE(NoColorRequested());
    ::setenv("NO_COLOR", "", 1);
    EXPECT_FALSE(NoColorRequested());
    ::setenv("NO_COLOR", "1", 1);
    EXPECT_TRUE(NoColorRequested());
    if (saved != nullptr) {
        ::setenv("NO_COLOR", keep.c_str(), 1);
    } else {
        ::unsetenv("NO_COLOR");
    }
}

}  // namespace
}  // namespace ferrix::console
