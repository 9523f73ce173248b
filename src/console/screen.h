// The platform end of the text screen and the keyboard: an 80-column grid of
// cells (a code page 437 byte and a colour byte), a cursor, plain output, the
// cursor's visibility, sound, and key codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ferrix::console {

inline constexpr int kScreenColumns = 80;

// A cell place; columns and rows count from 1.
struct CellPos {
    int column = 1;
    int row = 1;
    friend bool operator==(const CellPos&, const CellPos&) = default;
};

class Screen {
  public:
    virtual ~Screen() = default;

    // Number of rows (25 on a standard screen).
    [[nodiscard]] virtual int Rows() const = 0;
    [[nodiscard]] virtual CellPos GetCursor() const = 0;
    // Moves the cursor; does nothing when the place lies outside the screen.
    virtual void MoveCursor(CellPos place) = 0;
    // Stores one byte with its colour; the cursor does not move. Places
    // outside the screen are ignored.
    virtual void StoreCell(CellPos place, std::uint8_t character, std::uint8_t attribute) = 0;
    // Stores `text` from `place` on along its row, as StoreCell would byte
    // by byte; what lies past column 80 is dropped. A field is written this
    // way, and a screen that only keeps cells can take it in one pass.
    virtual void StoreRun(CellPos place, std::string_view text, std::uint8_t attribute) {
        for (std::size_t i = 0;
             i < text.size() && place.column + static_cast<int>(i) <= kScreenColumns; ++i)
            StoreCell({place.column + static_cast<int>(i), place.row},
                      static_cast<std::uint8_t>(text[i]), attribute);
    }
    // Writes text at the cursor in the normal colours: carriage return goes
    // to column 1, line feed one row down (scrolling at the bottom, the new
    // row cleared in the normal colours), backspace one column left (not past
    // column 1), bell rings; the text wraps after column 80. Other bytes are
    // shown as their glyphs.
    virtual void PlainWrite(std::string_view text) = 0;
    virtual void SetCursorVisible(bool visible) = 0;
    // The colour byte of the plain output (blink bit cleared).
    [[nodiscard]] virtual std::uint8_t NormalAttribute() const = 0;
    // Sounds a tone (or the terminal bell); may do nothing.
    virtual void Sound(int hertz, int milliseconds) = 0;
    // Called before every wait for a key.
    virtual void BeforeKeyWait() {}
    // Makes buffered output visible; called when the keyboard is polled, so
    // that progress shows while nothing waits for a key.
    virtual void Flush() {}
    // Called once when the run ends, however it ends: the last output is
    // written out and the terminal left as it was found.
    virtual void Finish() {}
};

// Key code results beside the codes 0 to 255 of a key press.
inline constexpr int kEndOfInput = -1;  // the input has ended; nothing more will come
inline constexpr int kCtrlBreak = -2;   // Ctrl-Break (Ctrl-C, SIGINT)

class Keyboard {
  public:
    virtual ~Keyboard() = default;
    // Waits for one key code: 0 to 255 (an extended key gives 0, then its
    // scan code at the next call), kEndOfInput or kCtrlBreak.
    [[nodiscard]] virtual int ReadKeyCode() = 0;
    // True when a key code can be read at once (false at the end of input).
    [[nodiscard]] virtual bool KeyWaiting() = 0;
    // True when Ctrl-Break was pressed (or a terminating signal came) and
    // was not yet acted on.
    [[nodiscard]] virtual bool BreakRequested() { return false; }
    // The terminating signal behind the pending break; 0 when it is
    // Ctrl-Break (Ctrl-C, SIGINT).
    [[nodiscard]] virtual int BreakSignal() const { return 0; }
    // The Ctrl-Break has been acted on: the request is cleared and the keys
    // typed ahead are discarded.
    virtual void BreakHandled() {}
    // True when no key can be read and no break is pending now, as far as
    // can be told without looking at the input again; false when that is
    // not known. Safe to call from any thread while the keyboard is in use.
    [[nodiscard]] virtual bool QuietFromAnyThread() const { return false; }
};

}  // namespace ferrix::console
