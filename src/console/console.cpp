/*
 * Puts text on the screen as coloured cells or plain output, reads keys, and ends the run when a
 * break is waiting. WriteText and WriteAt come down to StoreText; the key questions go through
 * ReadKeyCode to TakeWaitingKeyCode. The calls share one held write: cursor, plain-output and tone
 * calls do it first, while StoreText does it only when the cells overlap. A break leaves through
 * BreakNow as a RunStop exception, so these calls may not return.
 */
#include "console/console.h"

#include <algorithm>
#include <utility>

#include "common/run_stop.h"

namespace ferrix::console {
namespace {

constexpr std::size_t kMaxWrite = 80;

std::string_view FirstBytes(std::string_view text) {
    return text.substr(0, kMaxWrite);
}

int UpCase(int code) {
    return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
}

}  // namespace

void Console::StoreText(CellPos from, std::uint8_t attribute, std::string_view text) {
    // Cells follow in reading order, as in the screen memory of a PC: after
    // column 80 comes column 1 of the next row; bytes past the last cell are
    // dropped.
    const long long cells = static_cast<long long>(screen_.Rows()) * kScreenColumns;
    const long long start =
        static_cast<long long>(from.row - 1) * kScreenColumns + (from.column - 1);
    // The held write counts as reaching from its first cell to the end of that row. Held from
    // column 70 of row 3 it covers indexes 229 to 239, so ten bytes from column 60 (219 to 228)
    // leave it held, while an eleventh forces it out first; done later, it would overwrite the
    // newer text.
    if (held_ != nullptr) {
        const CellPos heldFrom = held_->From(*this);
        const long long heldStart =
            static_cast<long long>(heldFrom.row - 1) * kScreenColumns + (heldFrom.column - 1);
        const long long heldEnd = static_cast<long long>(heldFrom.row) * kScreenColumns;
        if (start < heldEnd && start + static_cast<long long>(text.size()) > heldStart) WriteHeld();
    }
    // Row by row: each piece ends at column 80 or with the text.
    const long long end = std::min(start + static_cast<long long>(text.size()), cells);
    // A start before the first cell drops the leading bytes: from -3 the loop begins at index 0
    // with byte 3 of the text.
    for (long long index = std::max(start, 0LL); index < end;) {
        const long long rowEnd = std::min(end, (index / kScreenColumns + 1) * kScreenColumns);
        screen_.StoreRun({static_cast<int>(index % kScreenColumns) + 1,
                          static_cast<int>(index / kScreenColumns) + 1},
                         text.substr(static_cast<std::size_t>(index - start),
                                     static_cast<std::size_t>(rowEnd - index)),
                         attribute);
        index = rowEnd;
    }
}

void Console::WriteText(std::string_view text) {
    // A held write may move the cursor, so it must be done before the cursor is read.
    WriteHeld();
    text = FirstBytes(text);
    const CellPos at = screen_.GetCursor();
    StoreText(at, textAttribute.Byte(), text);
    // A column beyond 80 is outside the screen, so the move is ignored and a
    // text ending in column 80 leaves the cursor at its start.
    screen_.MoveCursor({at.column + static_cast<int>(text.size()), at.row});
}

void Console::WriteLine(std::string_view text) {
    WriteText(text);
    PlainLine();
}

void Console::WriteAt(CellPos place, std::uint8_t foreground, std::uint8_t background,
                      std::string_view text) {
    // Background goes in the high four bits, foreground in the low: 14 on 0 gives 14, 15 on 4
    // gives 79.
    StoreText(place, static_cast<std::uint8_t>(background * 16 + foreground), FirstBytes(text));
}

void Console::PlainText(std::string_view text) {
    ServiceBreak();
    WriteHeld();
    screen_.PlainWrite(text);
}

void Console::PlainLine(std::string_view text) {
    ServiceBreak();
    WriteHeld();
    std::string line(text);
    line += "\r\n";
    screen_.PlainWrite(line);
}

void Console::Beep() {
    WriteHeld();
    screen_.Sound(900, 40);
    screen_.Sound(700, 40);
}

void Console::HideCursor() {
    WriteHeld();
    screen_.SetCursorVisible(false);
}

void Console::RestoreCursor() {
    WriteHeld();
    screen_.SetCursorVisible(true);
}

bool Console::KeyWaiting() {
    screen_.Flush();
    const bool waiting = keyboard_.KeyWaiting();
    ServiceBreak();
    return waiting;
}

int Console::ReadKeyCode() {
    ServiceBreak();
    // The action runs before WriteHeld, so a write it puts on hold is still done before the wait
    // begins.
    if (beforeKeyWait_) beforeKeyWait_();
    WriteHeld();
    screen_.BeforeKeyWait();
    return TakeWaitingKeyCode();
}

int Console::TakeWaitingKeyCode() {
    ServiceBreak();
    const int code = keyboard_.ReadKeyCode();
    // A break that comes during the read arrives as a code; the ServiceBreak above ran too early
    // to see it.
    if (code == kCtrlBreak) BreakNow();
    return code;
}

bool Console::AskYesNo() {
    for (;;) {
        int code = ReadKeyCode();
        if (code == 0) code = ReadKeyCode();
        // Nothing more will come: the question is answered no rather than
        // waiting forever.
        if (code == kEndOfInput) return false;
        code = UpCase(code);
        if (code == 'Y') return true;
        if (code == 'N') return false;
    }
}

YesNoEscAnswer Console::AskYesNoEsc() {
    for (;;) {
        int code = ReadKeyCode();
        if (code == 0) code = ReadKeyCode();
        if (code == kEndOfInput || code == kEscKey) return YesNoEscAnswer::Escape;
        code = UpCase(code);
        if (code == 'Y') return YesNoEscAnswer::Yes;
        if (code == 'N') return YesNoEscAnswer::No;
    }
}

bool Console::ReadKeyCheckEsc() {
    const int code = ReadKeyCode();
    if (code == kEndOfInput || code == kEscKey) return true;
    if (code == 0) {
        // The second code of an extended key is read and dropped; an ended
        // input still answers ESC.
        return ReadKeyCode() == kEndOfInput;
    }
    return false;
}

void Console::DrawStatusArea(bool renameMode) {
    PlainLine();
    SetColours(15, 0);
    if (renameMode) {
        WriteLine("Renaming: ");
        WriteLine("      To: ");
    } else {
        WriteLine("\x10Reading: ");
        WriteLine(" Writing: ");
    }
    WriteLine(" Message: ");
    WriteText("          ");
    // Each label is ten bytes, so the cursor now stands in column 11. Rows are counted back from
    // the last line because the line ends may have scrolled the earlier ones: a prompt line on row
    // 25 puts the fields above it on 24, 23 and 22.
    const CellPos at = screen_.GetCursor();
    statusArea.promptLine = at;
    statusArea.messageField = {at.column, at.row - 1};
    statusArea.writingField = {at.column, at.row - 2};
    statusArea.readingField = {at.column, at.row - 3};
}

void Console::MarkReading() {
    if (statusArea.markerOnReadingLine) return;
    WriteAt({1, statusArea.readingField.row}, 14, 0, std::string_view("\x10", 1));
    WriteAt({1, statusArea.writingField.row}, 14, 0, " ");
    statusArea.markerOnReadingLine = true;
}

void Console::MarkWriting() {
    if (!statusArea.markerOnReadingLine) return;
    WriteAt({1, statusArea.readingField.row}, 14, 0, " ");
    WriteAt({1, statusArea.writingField.row}, 14, 0, std::string_view("\x10", 1));
    statusArea.markerOnReadingLine = false;
}

void Console::ServiceBreak() {
    // Plain output from inside a held write comes through here too; without the flag, BreakNow
    // could throw halfway through that write.
    if (!writingHeld_ && keyboard_.BreakRequested()) BreakNow();
}

bool Console::BreakWaiting() {
    return keyboard_.BreakRequested();
}

void Console::WriteHeld() {
    if (held_ == nullptr) return;
    // Cleared before the write runs: Write may use console methods that call WriteHeld again, and
    // a pointer still set would recurse without end.
    HeldWrite* write = std::exchange(held_, nullptr);
    writingHeld_ = true;
    write->Write(*this);
    writingHeld_ = false;
}

void Console::BreakNow() {
    WriteHeld();
    // Signal 0 stands for Ctrl-C; it is read before the break is marked handled.
    const bool byCtrlBreak = keyboard_.BreakSignal() == 0;
    keyboard_.BreakHandled();
    if (byCtrlBreak) {
        screen_.PlainWrite("^C\r\n");
    } else if (screen_.GetCursor().column != 1) {
        screen_.PlainWrite("\r\n");
    }
    throw RunStop{kBreakExitStatus};
}

}  // namespace ferrix::console
