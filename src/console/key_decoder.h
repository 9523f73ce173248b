// Turns the bytes a terminal sends for key presses into PC key codes: a
// printable key gives its character (code page 437), Enter 13, Backspace 8
// (whether the terminal sends 127 or 8), Tab 9, ESC alone 27, Ctrl-C
// Ctrl-Break; cursor, editing and function keys give 0 followed by their scan
// code (F1 to F10 are 59 to 68).
#pragma once

#include <deque>
#include <string>
#include <string_view>

namespace ferrix::console {

class KeyDecoder {
  public:
    // Adds bytes read from the terminal.
    void Feed(std::string_view bytes);
    // Turns the bytes fed so far into key codes. While `inputIdle` is false,
    // bytes that may be the start of a longer sequence (ESC, an unfinished
    // escape sequence or UTF-8 character) are held for more input; when it is
    // true, no more bytes are coming soon, so they are decided as they stand:
    // a lone ESC is the ESC key.
    void Decode(bool inputIdle);

    [[nodiscard]] bool HasKey() const { return !keys_.empty(); }
    // The next key code (0 to 255, or kCtrlBreak); only when HasKey().
    [[nodiscard]] int PopKey();
    // The next key code without taking it; only when HasKey().
    [[nodiscard]] int PeekKey() const { return keys_.front(); }
    // True while bytes are held for more input.
    [[nodiscard]] bool Holding() const { return !pending_.empty(); }
    // Drops every held byte and decoded key.
    void Clear();

  private:
    // Decodes one unit from the front of pending_; false when it must wait.
    bool DecodeOne(bool inputIdle);
    bool DecodeEscape(bool inputIdle);
    bool DecodeUtf8(bool inputIdle);
    void Extended(int scanCode);

    std::string pending_;
    std::deque<int> keys_;
};

// Decodes a whole buffer as if nothing more followed it.
[[nodiscard]] std::deque<int> DecodeKeyBytes(std::string_view bytes);

}  // namespace ferrix::console
