// The keyboards of the host: a terminal in raw mode, or any other input
// where every byte is one key code.
#pragma once

#include <termios.h>

#include <atomic>
#include <string>
#include <string_view>

#include "console/key_decoder.h"
#include "console/screen.h"

namespace ferrix::console {

// Tells a keyboard, without a system call, that no byte can have arrived on
// its input since it last found the input empty, so that polling for a key
// in a copy loop costs nothing while no key comes. The kernel sends the
// process a signal whenever bytes arrive on a pipe or terminal; the bell
// takes those on a private opening of the same input, so that the modes of
// the input that other processes share stay as found. Inputs that cannot
// ring (regular files, other devices, sockets) never count as quiet.
class InputBell {
  public:
    explicit InputBell(int fd);
    ~InputBell();
    InputBell(const InputBell&) = delete;
    InputBell& operator=(const InputBell&) = delete;

    // Taken before looking at the input; handed to FoundEmpty after a look
    // that found nothing to read.
    [[nodiscard]] unsigned Rings() const;
    void FoundEmpty(unsigned ringsBeforeLook);
    // True when the input was found empty and nothing arrived since.
    [[nodiscard]] bool Quiet() const;
    // The input can ring: it is a pipe or a terminal, and the signal is ours.
    [[nodiscard]] bool Armed() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
    // Atomic because Quiet is also asked from other threads.
    std::atomic<bool> knownEmpty_{false};
    std::atomic<unsigned> emptyAt_{0};
};

// Standard input a terminal: raw mode without echo from construction until
// Restore() (or destruction); Ctrl-C arrives as a byte and is Ctrl-Break.
class TerminalKeyboard final : public Keyboard {
  public:
    // How long the bytes after an ESC may take to arrive before the ESC
    // counts as the ESC key.
    static constexpr int kEscapeWaitMs = 100;

    explicit TerminalKeyboard(int fd);
    ~TerminalKeyboard() override;
    TerminalKeyboard(const TerminalKeyboard&) = delete;
    TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

    int ReadKeyCode() override;
    bool KeyWaiting() override;
    bool BreakRequested() override;
    int BreakSignal() const override;
    void BreakHandled() override;
    bool QuietFromAnyThread() const override;

    // Bytes that arrived before the keyboard took over (typed ahead while
    // the screen asked the terminal for the cursor).
    void TypedAhead(std::string_view bytes);
    // Gives the terminal its modes back; safe to call more than once.
    void Restore();
    [[nodiscard]] bool InRawMode() const { return raw_; }

  private:
    // Reads what can be read without waiting; false at the end of input.
    bool ReadAvailable();
    int NextKeyCode();
    // Tells other threads whether keys are held or the input ended.
    void Publish();

    int fd_;
    termios saved_{};
    bool raw_ = false;
    bool ended_ = false;
    bool breakKey_ = false;
    KeyDecoder decoder_;
    InputBell bell_;
    std::atomic<bool> holding_{false};
    std::atomic<bool> endedShared_{false};
};

// Standard input not a terminal: every byte is one key code. KeyWaiting is
// true only when a byte can be read at once; after the last byte every read
// gives kEndOfInput.
class PipeKeyboard final : public Keyboard {
  public:
    explicit PipeKeyboard(int fd) : fd_(fd), bell_(fd) {}

    int ReadKeyCode() override;
    bool KeyWaiting() override;
    bool BreakRequested() override;
    int BreakSignal() const override;
    void BreakHandled() override;
    bool QuietFromAnyThread() const override;

  private:
    // Reads what is there; with `wait`, waits for input (or a break) first.
    void Fill(bool wait);
    // Tells other threads whether keys are held or the input ended.
    void Publish();

    int fd_;
    std::string buffer_;
    std::size_t next_ = 0;
    bool ended_ = false;
    InputBell bell_;
    std::atomic<bool> holding_{false};
    std::atomic<bool> endedShared_{false};
};

}  // namespace ferrix::console
