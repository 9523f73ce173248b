// The console writer: coloured text stored straight into screen cells, the
// plain output, key input without echo, the alert, the cursor and the status
// area of the copy phase.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "console/screen.h"

namespace ferrix::console {

// The run's one colour pair; it keeps its values until set again.
struct TextAttribute {
    std::uint8_t foreground = 15;
    std::uint8_t background = 0;
    [[nodiscard]] std::uint8_t Byte() const {
        return static_cast<std::uint8_t>(background * 16 + foreground);
    }
};

enum class YesNoEscAnswer : std::uint8_t { No = 0, Yes = 1, Escape = 255 };

// The four fields of the status area and the place of the phase marker.
struct StatusArea {
    CellPos readingField;
    CellPos writingField;
    CellPos messageField;
    CellPos promptLine;
    bool markerOnReadingLine = true;
};

// The colour numbers FERRIX writes in.
namespace colour {
inline constexpr std::uint8_t kBlack = 0;
inline constexpr std::uint8_t kRed = 4;
inline constexpr std::uint8_t kLightGreen = 10;
inline constexpr std::uint8_t kCyan = 11;
inline constexpr std::uint8_t kLightRed = 12;
inline constexpr std::uint8_t kYellow = 14;
inline constexpr std::uint8_t kWhite = 15;
}  // namespace colour

// A write the console holds back because a later one to the same cells may
// come soon and make it needless (the progress figure). The console does it
// before anything that could tell it was late: a store into its cells, any
// use of the cursor or the plain output, a tone, a key wait. What shows at a
// key wait and at the end is what writing it at once would have left.
class HeldWrite {
  public:
    virtual ~HeldWrite() = default;
    // The first cell the write stores; it stores none beyond the end of
    // that row, and may move the cursor.
    [[nodiscard]] virtual CellPos From(const class Console& console) const = 0;
    virtual void Write(class Console& console) = 0;
};

inline constexpr int kEscKey = 27;
inline constexpr std::uint8_t kMarkerByte = 0x10;

class Console {
  public:
    Console(Screen& screen, Keyboard& keyboard) : screen_(screen), keyboard_(keyboard) {}

    TextAttribute textAttribute;
    StatusArea statusArea;

    void SetColours(std::uint8_t foreground, std::uint8_t background) {
        textAttribute = {foreground, background};
    }
    void SetForeground(std::uint8_t foreground) { textAttribute.foreground = foreground; }

    // Stores the first 80 bytes at the cursor in `textAttribute`; the cursor
    // moves after them unless that is beyond column 80. Nothing scrolls.
    void WriteText(std::string_view text);
    // WriteText, then a line end through the plain output.
    void WriteLine(std::string_view text);
    // Stores the first 80 bytes from a place; cursor and colours unchanged.
    void WriteAt(CellPos place, std::uint8_t foreground, std::uint8_t background,
                 std::string_view text);

    // Plain output in the normal colours.
    void PlainText(std::string_view text);
    // Plain text followed by a line end (carriage return, line feed).
    void PlainLine(std::string_view text = {});

    [[nodiscard]] CellPos Cursor() {
        WriteHeld();
        return screen_.GetCursor();
    }
    void MoveCursor(CellPos place) {
        WriteHeld();
        screen_.MoveCursor(place);
    }

    // Holds `write` back in place of any write held before (which it must
    // make needless); `write` must outlive the hold.
    void Hold(HeldWrite& write) { held_ = &write; }
    // Does the held write, if any, now. A Ctrl-Break is not acted on inside
    // it: the write was due before the break came.
    void WriteHeld();
    // Forgets `write` if it is the one held (a newer write has made it
    // needless).
    void DropHeld(const HeldWrite& write) {
        if (held_ == &write) held_ = nullptr;
    }
    // True when a Ctrl-Break waits to be acted on.
    [[nodiscard]] bool BreakWaiting();

    // The two-tone alert (900 Hz, then 700 Hz, 40 ms each). Callers test
    // beepsOn themselves.
    void Beep();
    void HideCursor();
    void RestoreCursor();

    // Waits for Y or N (any case; an extended key is judged by its second
    // code). At the end of input: N.
    [[nodiscard]] bool AskYesNo();
    // As AskYesNo, with ESC (27) accepted too. At the end of input: ESC.
    [[nodiscard]] YesNoEscAnswer AskYesNoEsc();
    // Waits for one key; true for ESC. Both codes of an extended key are
    // consumed. At the end of input: ESC.
    [[nodiscard]] bool ReadKeyCheckEsc();
    // True when a key code can be read at once.
    [[nodiscard]] bool KeyWaiting();
    // Waits for one key code (0 to 255), or kEndOfInput.
    [[nodiscard]] int ReadKeyCode();
    // `action` runs at the start of every key wait (ReadKeyCode), before
    // the screen is told of it; the ESC poll does not run it.
    void SetBeforeKeyWait(std::function<void()> action) { beforeKeyWait_ = std::move(action); }
    // Reads a key code that KeyWaiting reported (and the second code of an
    // extended key), as the ESC poll of a copy does: a poll that takes a key
    // already typed is no wait, so the screen is not told of one.
    [[nodiscard]] int TakeWaitingKeyCode();

    // Prints the status labels and records the field places.
    void DrawStatusArea(bool renameMode);

    // Puts the phase marker on the reading or the writing line.
    void MarkReading();
    void MarkWriting();

    // Ends the run with the Ctrl-Break status when a break (Ctrl-C or a
    // terminating signal) is waiting to be acted on; otherwise returns.
    // "^C" is shown for Ctrl-C; a terminating signal only ends the line the
    // cursor is on, so what the shell reports next starts on a line of its
    // own.
    void ServiceBreak();

    // The screen itself, with any held write done.
    Screen& screen() {
        WriteHeld();
        return screen_;
    }

  private:
    // Cells elsewhere are stored with a write held, as their order does not
    // matter; cells it stores are not.
    void StoreText(CellPos from, std::uint8_t attribute, std::string_view text);
    // Shows "^C" (or ends the line) and ends the run with the Ctrl-Break
    // status.
    [[noreturn]] void BreakNow();

    Screen& screen_;
    Keyboard& keyboard_;
    HeldWrite* held_ = nullptr;
    bool writingHeld_ = false;
    std::function<void()> beforeKeyWait_;
};

}  // namespace ferrix::console
