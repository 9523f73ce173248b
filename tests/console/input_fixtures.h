// Inputs a keyboard test reads from: a pipe and a pseudo-terminal.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string_view>

namespace ferrix::console::testing {

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        CloseWrite();
        if (fds[0] >= 0) ::close(fds[0]);
    }
    int ReadEnd() const { return fds[0]; }
    void Write(std::string_view bytes) {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The reset to -1 makes a second call, or the destructor after an early close, do nothing
    // instead of closing a reused number. With the write end closed, a reader gets end of file
    // after the bytes still in the pipe.
    void CloseWrite() {
        if (fds[1] >= 0) ::close(fds[1]);
        fds[1] = -1;
    }
};

// A pseudo-terminal: the master end plays the user's terminal.
struct Pty {
    int master = -1;
    int slave = -1;
    // A failed step leaves slave at -1, which Ok() reports, so check Ok() before Type(). O_NOCTTY
    // keeps the test process from taking the pseudo-terminal as its controlling terminal.
    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return;
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~Pty() {
        if (slave >= 0) ::close(slave);
        if (master >= 0) ::close(master);
    }
    bool Ok() const { return slave >= 0; }
    void Type(std::string_view bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

}  // namespace ferrix::console::testing
