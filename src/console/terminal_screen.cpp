#include "console/terminal_screen.h"

#include <algorithm>
#include <array>

#include "console/code_page.h"

namespace ferrix::console {
namespace {

constexpr std::size_t kFlushSize = 4096;
constexpr auto kFlushInterval = std::chrono::milliseconds(50);
constexpr std::uint8_t kTerminalNormalAttribute = 0x07;

}  // namespace

int AnsiColourOf(int pcColour) {
    // The PC numbers blue as 1 and red as 4; ANSI the other way round.
    static constexpr std::array<int, 8> kAnsi = {0, 4, 2, 6, 1, 5, 3, 7};
    return kAnsi[static_cast<std::size_t>(pcColour & 7)];
}

std::string ColourSequence(std::uint8_t attribute) {
    const int foreground = attribute & 0x0F;
    const int background = attribute >> 4;
    const int fg = (foreground < 8 ? 30 : 90) + AnsiColourOf(foreground);
    const int bg = (background < 8 ? 40 : 100) + AnsiColourOf(background);
    return "\x1b[" + std::to_string(fg) + ";" + std::to_string(bg) + "m";
}

TerminalScreen::TerminalScreen(OutputSink out, Options options)
    : out_(std::move(out)),
      model_(options.rows, kTerminalNormalAttribute, options.cursor),
      shown_(static_cast<std::size_t>(model_.Rows()) * kScreenColumns),
      terminalColumns_(options.terminalColumns > 0 ? options.terminalColumns : kScreenColumns),
      noColor_(options.noColor),
      lastFlush_(std::chrono::steady_clock::now()) {
    if (model_.Cursor() == options.cursor) terminalCursor_ = options.cursor;
}

TerminalScreen::~TerminalScreen() {
    Finish();
}

void TerminalScreen::Emit(std::string_view bytes) {
    buffer_.append(bytes);
    lastWasTone_ = false;
    if (buffer_.size() >= kFlushSize ||
        std::chrono::steady_clock::now() - lastFlush_ >= kFlushInterval) {
        // In the middle of a write: the cursor is put back at the next flush.
        Send();
    }
}

void TerminalScreen::Send() {
    if (!buffer_.empty()) {
        std::string bytes;
        bytes.swap(buffer_);
        out_(bytes);
    }
    lastFlush_ = std::chrono::steady_clock::now();
}

void TerminalScreen::MoveTerminalCursor(CellPos place) {
    if (terminalCursor_ == place) return;
    buffer_ += "\x1b[" + std::to_string(place.row) + ";" + std::to_string(place.column) + "H";
    terminalCursor_ = place;
}

void TerminalScreen::UseColours(std::optional<std::uint8_t> attribute) {
    if (noColor_) return;
    if (coloursKnown_ && colours_ == attribute) return;
    buffer_ += attribute ? ColourSequence(*attribute) : std::string("\x1b[0m");
    colours_ = attribute;
    coloursKnown_ = true;
}

void TerminalScreen::EmitGlyph(CellPos place, std::uint8_t character) {
    // Cells beyond a narrow terminal's width would wrap onto other cells.
    if (place.column > terminalColumns_) return;
    MoveTerminalCursor(place);
    std::string glyph;
    AppendCp437Glyph(glyph, character);
    // After the last column the terminal's cursor position depends on the
    // terminal, so the next write addresses its place again.
    if (place.column < terminalColumns_) {
        terminalCursor_ = CellPos{place.column + 1, place.row};
    } else {
        terminalCursor_.reset();
    }
    Emit(glyph);
}

TerminalScreen::ShownCell& TerminalScreen::Shown(CellPos place) {
    return shown_[static_cast<std::size_t>(place.row - 1) * kScreenColumns +
                  static_cast<std::size_t>(place.column - 1)];
}

void TerminalScreen::StoreCell(CellPos place, std::uint8_t character, std::uint8_t attribute) {
    if (!model_.Contains(place) || finished_) return;
    model_.Store(place, character, attribute);
    // A cell never written may show what was on the terminal before the run.
    ShownCell& shown = Shown(place);
    const Cell wanted{character, attribute};
    if (shown.known && shown.cell.character == character &&
        (noColor_ || (!shown.plain && shown.cell == wanted)))
        return;
    shown = ShownCell{true, false, wanted};
    UseColours(attribute);
    EmitGlyph(place, character);
}

void TerminalScreen::PlainWrite(std::string_view text) {
    if (finished_) return;
    model_.PlainWrite(text, this);
    Flush();
}

void TerminalScreen::PlainCellStored(CellPos place) {
    Shown(place) = ShownCell{true, true, model_.At(place)};
    UseColours(std::nullopt);
    EmitGlyph(place, model_.At(place).character);
}

void TerminalScreen::BeforeScroll() {
    // A line feed on the bottom row scrolls the terminal; in the default
    // colours the new row is cleared in them.
    UseColours(std::nullopt);
    MoveTerminalCursor({1, model_.Rows()});
    Emit("\n");
    terminalCursor_.reset();
    std::move(shown_.begin() + kScreenColumns, shown_.end(), shown_.begin());
    std::fill(shown_.end() - kScreenColumns, shown_.end(),
              ShownCell{true, true, Cell{' ', model_.NormalAttribute()}});
}

void TerminalScreen::Bell() {
    Emit("\a");
}

void TerminalScreen::SetCursorVisible(bool visible) {
    if (finished_) return;
    cursorVisible_ = visible;
    Emit(visible ? "\x1b[?25h" : "\x1b[?25l");
}

void TerminalScreen::Sound(int, int) {
    if (finished_ || lastWasTone_) return;
    Emit("\a");
    lastWasTone_ = true;
}

void TerminalScreen::Flush() {
    if (!finished_) MoveTerminalCursor(model_.Cursor());
    Send();
    lastWasTone_ = false;
}

void TerminalScreen::Finish() {
    if (finished_) return;
    MoveTerminalCursor(model_.Cursor());
    if (!noColor_ && (!coloursKnown_ || colours_)) buffer_ += "\x1b[0m";
    buffer_ += "\x1b[?25h";
    finished_ = true;
    Flush();
}

}  // namespace ferrix::console
