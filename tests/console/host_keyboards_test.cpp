/*
 * Feeds bytes through pipes and a pseudo-terminal to both keyboards and checks the key codes,
 * breaks and terminal modes that result. PipeKeyboard hands bytes on unchanged, while
 * TerminalKeyboard turns escape sequences into a zero and a second code. A break is a flag of the
 * whole process, so the tests share it, and the case that ends the process runs in a child.
 */
#include "console/host_keyboards.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

#include "console/host_signals.h"
#include "console/input_fixtures.h"

namespace ferrix::console {
namespace {

using testing::Pipe;
using testing::Pty;


// A break left pending by one test would make the next test's reads return kCtrlBreak. The
// handlers go in first, since a raised SIGINT would otherwise end the test program.
class BreakFlagReset : public ::testing::Test {
  protected:
    void SetUp() override {
        host::InstallSignalHandlers();
        host::ClearBreak();
    }
    void TearDown() override { host::ClearBreak(); }
};

// ---- PipeKeyboard ----

using PipeKeyboardTest = BreakFlagReset;

TEST_F(PipeKeyboardTest, EveryByteIsAKeyCodeAndEndOfInputLastsForever) {
    Pipe pipe;
    PipeKeyboard keyboard(pipe.ReadEnd());
    // The length is given because the text holds a zero byte, where a plain C string would stop
    // after y. The last byte, 0xff, must come out as 255 and not as a negative number.
    pipe.Write(std::string("y\0;\x1b\xff", 5));
    EXPECT_TRUE(keyboard.KeyWaiting());
    for (int expected : std::initializer_list<int>{'y', 0, ';', 27, 255})
        EXPECT_EQ(keyboard.ReadKeyCode(), expected);
    EXPECT_FALSE(keyboard.KeyWaiting()) << "nothing can be read at once";
    pipe.CloseWrite();
    EXPECT_FALSE(keyboard.KeyWaiting()) << "false at the end of input";
    EXPECT_EQ(keyboard.ReadKeyCode(), kEndOfInput);
    EXPECT_EQ(keyboard.ReadKeyCode(), kEndOfInput);
    EXPECT_FALSE(keyboard.KeyWaiting());
}

TEST_F(PipeKeyboardTest, KeyWaitingDoesNotConsume) {
    Pipe pipe;
    PipeKeyboard keyboard(pipe.ReadEnd());
    pipe.Write("n");
    pipe.CloseWrite();
    EXPECT_TRUE(keyboard.KeyWaiting());
    EXPECT_TRUE(keyboard.KeyWaiting());
    EXPECT_EQ(keyboard.ReadKeyCode(), 'n');
    EXPECT_EQ(keyboard.ReadKeyCode(), kEndOfInput);
}

TEST_F(PipeKeyboardTest, SigintIsCtrlBreakAndWakesABlockedRead) {
    Pipe pipe;
    PipeKeyboard keyboard(pipe.ReadEnd());
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(keyboard.BreakRequested());
    // The pipe is empty and its write end open, so only the pending break lets this read return.
    EXPECT_EQ(keyboard.ReadKeyCode(), kCtrlBreak);
    keyboard.BreakHandled();
    EXPECT_FALSE(keyboard.BreakRequested());

    // Nothing to read: the wait ends only through the break.
    std::thread other([] { host::RequestBreak(); });
    // The request may come before or during the wait; both must end it.
    EXPECT_EQ(keyboard.ReadKeyCode(), kCtrlBreak);
    other.join();
}

TEST(HostSignalsDeathTest, SecondSigintBeforeTheFirstWasActedOnEndsWith255) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The first signal only raises the break and the second must end the child; reaching _Exit(0)
    // gives the wrong status and fails the test.
    EXPECT_EXIT(
        {
            host::InstallSignalHandlers();
            host::ClearBreak();
            ::raise(SIGINT);
            ::raise(SIGINT);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(255), "");
}

// ---- TerminalKeyboard ----

using TerminalKeyboardTest = BreakFlagReset;

TEST_F(TerminalKeyboardTest, DecodesBytesFromAPipeAndDecidesALoneEsc) {
    Pipe pipe;
    TerminalKeyboard keyboard(pipe.ReadEnd());
    EXPECT_FALSE(keyboard.InRawMode()) << "a pipe has no modes";
    EXPECT_FALSE(keyboard.KeyWaiting());
    // Up arrow gives 0 and 72, then comes y. Nothing follows the last ESC although the pipe stays
    // open, so it must be settled as the key 27.
    pipe.Write("\x1b[Ay\x1b");
    EXPECT_TRUE(keyboard.KeyWaiting());
    for (int expected : std::initializer_list<int>{0, 72, 'y', 27})
        EXPECT_EQ(keyboard.ReadKeyCode(), expected);
    pipe.Write("\x1b[2");
    pipe.Write("1~");
    EXPECT_EQ(keyboard.ReadKeyCode(), 0);
    EXPECT_EQ(keyboard.ReadKeyCode(), 68);
    pipe.CloseWrite();
    EXPECT_EQ(keyboard.ReadKeyCode(), kEndOfInput);
}

TEST_F(TerminalKeyboardTest, RawModeWithoutEchoUntilRestoredAndCtrlCIsBreak) {
    Pty pty;
    if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal";
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    // Setting these flags first makes their clearing and their later return visible, whatever
    // modes the terminal began with.
    before.c_lflag |= ECHO | ICANON | ISIG;
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &before), 0);
    {
        TerminalKeyboard keyboard(pty.slave);
        ASSERT_TRUE(keyboard.InRawMode());
        termios raw{};
        ASSERT_EQ(::tcgetattr(pty.slave, &raw), 0);
        EXPECT_EQ(raw.c_lflag & (ECHO | ICANON | ISIG), 0u);
        // With ICRNL set, the terminal would turn the typed carriage return into 10, and the 13
        // expected below would not come.
        EXPECT_EQ(raw.c_iflag & ICRNL, 0u);

        // DEL becomes 8 and ESC O Q becomes 0 and 60. With ISIG off, byte 3 arrives as input, and
        // the keyboard itself makes it a break.
        pty.Type("\r\x7f\x1bOQ\x03q");
        for (int expected : {13, 8, 0, 60}) EXPECT_EQ(keyboard.ReadKeyCode(), expected);
        EXPECT_EQ(keyboard.ReadKeyCode(), kCtrlBreak);
        EXPECT_TRUE(keyboard.BreakRequested());
        keyboard.BreakHandled();
        EXPECT_FALSE(keyboard.BreakRequested());
        pty.Type("z");
        // The q typed after Ctrl-C was never read, so getting z here shows it was dropped.
        EXPECT_EQ(keyboard.ReadKeyCode(), 'z') << "keys typed before the break are gone";
        pty.Type("\x03");
        while (!keyboard.BreakRequested()) {
            EXPECT_FALSE(keyboard.KeyWaiting()) << "a waiting Ctrl-C is a break, not a key";
        }
        keyboard.BreakHandled();

        keyboard.Restore();
        termios after{};
        ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
        EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before.c_lflag & (ECHO | ICANON | ISIG));
        // Raw modes are put back by hand so that a second restore by the destructor would show up
        // in the check after this block.
        ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &raw), 0);
    }
    termios afterDestruction{};
    ASSERT_EQ(::tcgetattr(pty.slave, &afterDestruction), 0);
    EXPECT_EQ(afterDestruction.c_lflag & (ECHO | ICANON), 0u)
        << "a restored keyboard leaves later mode changes alone";
}

TEST_F(TerminalKeyboardTest, RestoreNowGivesTheModesBackWhileRaw) {
    Pty pty;
    if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal";
    termios before{};
    ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
    before.c_lflag |= ECHO | ICANON;
    ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &before), 0);
    // The keyboard outlives the check below, so its destructor cannot be what gave the modes back.
    TerminalKeyboard keyboard(pty.slave);
    ASSERT_TRUE(keyboard.InRawMode());
    // What the exit, terminate and signal paths run.
    host::RestoreTerminalNow();
    termios after{};
    ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON), ECHO | ICANON);
}

}  // namespace
}  // namespace ferrix::console
