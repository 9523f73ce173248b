// Polling for a key costs no system call while nothing arrives: the input
// rings when bytes come. A key waiting when a poll happens is still seen by
// that poll, and the input's shared modes stay as they were found.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "console/host_keyboards.h"
#include "console/host_signals.h"
#include "console/input_fixtures.h"

namespace ferrix::console {
namespace {

using testing::Pipe;
using testing::Pty;

// The state of a descriptor that other processes share with us.
struct SharedState {
    int flags = 0;
    int owner = 0;
    bool operator==(const SharedState&) const = default;
};

SharedState StateOf(int fd) {
    return {::fcntl(fd, F_GETFL), ::fcntl(fd, F_GETOWN)};
}

class InputBellTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::InstallSignalHandlers();
        host::ClearBreak();
    }
    void TearDown() override { host::ClearBreak(); }
};

// Pipes and terminals ring; a regular file or /dev/null never counts as
// quiet, and is read as before.
TEST_F(InputBellTest, PipesAndTerminalsRingOtherInputsDoNot) {
    Pipe pipe;
    EXPECT_TRUE(InputBell(pipe.ReadEnd()).Armed());
    Pty pty;
    if (pty.Ok()) {
        EXPECT_TRUE(InputBell(pty.slave).Armed());
    }

    char name[] = "/tmp/ferrix_bell_XXXXXX";
    const int file = ::mkstemp(name);
    ASSERT_GE(file, 0);
    EXPECT_FALSE(InputBell(file).Armed());
    ::close(file);
    std::filesystem::remove(name);
    const int null = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(null, 0);
    EXPECT_FALSE(InputBell(null).Armed());
    ::close(null);
}

// Found empty, quiet until a byte comes; the byte ends the quiet before the
// write that sent it returns.
TEST_F(InputBellTest, QuietFromAnEmptyLookUntilAByteArrives) {
    Pipe pipe;
    InputBell bell(pipe.ReadEnd());
    ASSERT_TRUE(bell.Armed());
    EXPECT_FALSE(bell.Quiet()) << "never looked at";
    bell.FoundEmpty(bell.Rings());
    EXPECT_TRUE(bell.Quiet());
    pipe.Write("k");
    EXPECT_FALSE(bell.Quiet());
    // A look that began before the byte came cannot make it quiet.
    const unsigned before = bell.Rings();
    pipe.Write("k");
    bell.FoundEmpty(before);
    EXPECT_FALSE(bell.Quiet());
}

// Many polls that find nothing, then a key: the next poll sees it, for
// every kind of keyboard on a pipe, and the end of input too.
TEST_F(InputBellTest, AKeyWaitingAtAPollIsSeenByThatPoll) {
    Pipe pipe;
    PipeKeyboard keyboard(pipe.ReadEnd());
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int poll = 0; poll < 3; ++poll) EXPECT_FALSE(keyboard.KeyWaiting());
        const char key = static_cast<char>('a' + round % 26);
        pipe.Write(std::string(1, key));
        EXPECT_TRUE(keyboard.KeyWaiting());
        EXPECT_EQ(keyboard.ReadKeyCode(), key);
    }
    EXPECT_FALSE(keyboard.KeyWaiting());
    pipe.CloseWrite();
    EXPECT_FALSE(keyboard.KeyWaiting());
    EXPECT_EQ(keyboard.ReadKeyCode(), kEndOfInput);

    Pipe other;
    TerminalKeyboard decoding(other.ReadEnd());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("decoding round " + std::to_string(round));
        EXPECT_FALSE(decoding.KeyWaiting());
        EXPECT_FALSE(decoding.KeyWaiting());
        other.Write("\x1b[A");
        EXPECT_TRUE(decoding.KeyWaiting());
        EXPECT_EQ(decoding.ReadKeyCode(), 0);
        EXPECT_EQ(decoding.ReadKeyCode(), 72);
    }
}

// What another thread is told: quiet only where no key can be waiting now
// (found empty and nothing arrived since, or the input ended) and no break
// is pending; a key held by the keyboard, or a key arrived and not yet
// looked at, is not quiet.
TEST_F(InputBellTest, AnotherThreadIsToldQuietOnlyWhenNoKeyCanBeWaiting) {
    auto fromAnotherThread = [](const Keyboard& keyboard) {
        bool quiet = false;
        std::thread([&] { quiet = keyboard.QuietFromAnyThread(); }).join();
        return quiet;
    };
    Pipe pipe;
    PipeKeyboard keyboard(pipe.ReadEnd());
    EXPECT_FALSE(fromAnotherThread(keyboard)) << "never looked at";
    EXPECT_FALSE(keyboard.KeyWaiting());
    EXPECT_TRUE(fromAnotherThread(keyboard));
    pipe.Write("ab");
    EXPECT_FALSE(fromAnotherThread(keyboard)) << "arrived, not looked at";
    EXPECT_TRUE(keyboard.KeyWaiting());
    EXPECT_EQ(keyboard.ReadKeyCode(), 'a');
    EXPECT_FALSE(fromAnotherThread(keyboard)) << "b held";
    EXPECT_EQ(keyboard.ReadKeyCode(), 'b');
    EXPECT_FALSE(fromAnotherThread(keyboard)) << "not looked at since the arrival";
    EXPECT_FALSE(keyboard.KeyWaiting());
    EXPECT_TRUE(fromAnotherThread(keyboard));
    host::RequestBreak();
    EXPECT_FALSE(fromAnotherThread(keyboard)) << "break pending";
    host::ClearBreak();
    pipe.CloseWrite();
    EXPECT_FALSE(keyboard.KeyWaiting());
    EXPECT_TRUE(fromAnotherThread(keyboard)) << "input ended";

    // A keyboard that decodes: a lone ESC held for its sequence is a key.
    Pipe other;
    TerminalKeyboard decoding(other.ReadEnd());
    EXPECT_FALSE(decoding.KeyWaiting());
    EXPECT_TRUE(fromAnotherThread(decoding));
    other.Write("\x1b");
    EXPECT_TRUE(decoding.KeyWaiting());
    EXPECT_FALSE(fromAnotherThread(decoding));
    EXPECT_EQ(decoding.ReadKeyCode(), 27);
    EXPECT_FALSE(decoding.KeyWaiting());
    EXPECT_TRUE(fromAnotherThread(decoding));

    // Input that cannot ring is quiet only once it has ended.
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    {
        PipeKeyboard fromNull(null);
        EXPECT_FALSE(fromAnotherThread(fromNull));
        EXPECT_FALSE(fromNull.KeyWaiting());
        EXPECT_TRUE(fromAnotherThread(fromNull));
    }
    ::close(null);
}

// More bytes than one read takes: the polls after the first read still see
// the rest, which no new arrival announces.
TEST_F(InputBellTest, BytesLeftInThePipeAfterAReadAreStillSeen) {
    Pipe pipe;
    PipeKeyboard keyboard(pipe.ReadEnd());
    EXPECT_FALSE(keyboard.KeyWaiting());
    const std::string keys(3000, 'z');
    pipe.Write(keys);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_TRUE(keyboard.KeyWaiting()) << "key " << i;
        ASSERT_EQ(keyboard.ReadKeyCode(), 'z');
    }
    EXPECT_FALSE(keyboard.KeyWaiting());
}

// The input's open file, which the shell and other processes share, keeps
// its flags and owner while the keyboard lives and after.
TEST_F(InputBellTest, TheSharedInputKeepsItsFlagsAndOwner) {
    Pipe pipe;
    const SharedState found = StateOf(pipe.ReadEnd());
    {
        PipeKeyboard keyboard(pipe.ReadEnd());
        EXPECT_FALSE(keyboard.KeyWaiting());
        EXPECT_EQ(StateOf(pipe.ReadEnd()), found);
    }
    EXPECT_EQ(StateOf(pipe.ReadEnd()), found);

    Pty pty;
    if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal";
    const SharedState terminal = StateOf(pty.slave);
    {
        TerminalKeyboard keyboard(pty.slave);
        EXPECT_FALSE(keyboard.KeyWaiting());
        EXPECT_EQ(StateOf(pty.slave), terminal);
    }
    EXPECT_EQ(StateOf(pty.slave), terminal);
}

// A terminal delivers typed bytes a moment after they are typed: once they
// can be read, polls see them, each time the terminal was quiet before.
TEST_F(InputBellTest, TypedKeysOnATerminalAreSeen) {
    Pty pty;
    if (!pty.Ok()) GTEST_SKIP() << "no pseudo-terminal";
    TerminalKeyboard keyboard(pty.slave);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        EXPECT_FALSE(keyboard.KeyWaiting());
        EXPECT_FALSE(keyboard.KeyWaiting());
        pty.Type("q");
        pollfd one{pty.slave, POLLIN, 0};
        ASSERT_EQ(::poll(&one, 1, 5000), 1);
        // The signal comes with the bytes; allow it the moment a
        // terminal's delivery takes.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool seen = keyboard.KeyWaiting();
        while (!seen && std::chrono::steady_clock::now() < deadline) seen = keyboard.KeyWaiting();
        EXPECT_TRUE(seen);
        EXPECT_EQ(keyboard.ReadKeyCode(), 'q');
    }
}

}  // namespace
}  // namespace ferrix::console
