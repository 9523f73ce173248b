// The keyboards of the host: a terminal in raw mode, or any other input
// where every byte is one key code.
#pragma once

#include <termios.h>

#include <string>
#include <string_view>

#include "console/key_decoder.h"
#include "console/screen.h"

namespace ferrix::console {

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

    // Bytes that arrived before the keyboard took over (typed ahead while
    // the screen asked the terminal for the cursor).
    void TypedAhead(std::string_view bytes);
    // Gives the terminal its modes back; safe to call more than once.
    void Restore();
    [[nodiscard]] bool InRawMode() const { return raw_; }

  private:
    // Reads what can be read without waiting; false at the end of input.
    bool ReadAvailable();

    int fd_;
    termios saved_{};
    bool raw_ = false;
    bool ended_ = false;
    bool breakKey_ = false;
    KeyDecoder decoder_;
};

// Standard input not a terminal: every byte is one key code. KeyWaiting is
// true only when a byte can be read at once; after the last byte every read
// gives kEndOfInput.
class PipeKeyboard final : public Keyboard {
  public:
    explicit PipeKeyboard(int fd) : fd_(fd) {}

    int ReadKeyCode() override;
    bool KeyWaiting() override;
    bool BreakRequested() override;
    int BreakSignal() const override;
    void BreakHandled() override;

  private:
    // Reads what is there; with `wait`, waits for input (or a break) first.
    void Fill(bool wait);

    int fd_;
    std::string buffer_;
    std::size_t next_ = 0;
    bool ended_ = false;
};

}  // namespace ferrix::console
