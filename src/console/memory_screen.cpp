/*
 * Keeps a screen in memory by handing cells, cursor and plain output to a ScreenModel, and records
 * tones, alerts and key waits beside it. The model calls back into this class for each bell byte
 * during plain output.
 */
#include "console/memory_screen.h"

#include <algorithm>

namespace ferrix::console {

MemoryScreen::MemoryScreen(int rows, std::uint8_t normalAttribute, CellPos cursor)
    : model_(rows, normalAttribute, cursor) {}

void MemoryScreen::PlainWrite(std::string_view text) {
    // Empty text shows nothing, so it does not end a run of tones.
    if (!text.empty()) lastWasTone_ = false;
    model_.PlainWrite(text, this);
}

void MemoryScreen::Sound(int hertz, int milliseconds) {
    tones_.emplace_back(hertz, milliseconds);
    // Two tones in a row add two entries to tones_ but one alert.
    if (!lastWasTone_) ++beeps_;
    lastWasTone_ = true;
}

std::string MemoryScreen::Text() const {
    std::string text;
    for (int row = 1; row <= model_.LastNonBlankRow(); ++row) {
        text += model_.RowText(row);
        text += '\n';
    }
    return text;
}

std::string MemoryScreen::Dump() const {
    const CellPos cursor = model_.Cursor();
    std::string dump = "screen " + std::to_string(model_.Rows()) + " rows, cursor column " +
                       std::to_string(cursor.column) + " row " + std::to_string(cursor.row) +
                       (cursorVisible_ ? " (visible)\n" : " (hidden)\n");
    for (int row = 1; row <= model_.Rows(); ++row) {
        std::string number = std::to_string(row);
        // Pads to three places, so row 7 gets two blanks; the min keeps the unsigned subtraction
        // from wrapping on longer numbers.
        dump += std::string(3 - std::min<std::size_t>(3, number.size()), ' ') + number + "|" +
                model_.RowText(row) + "\n";
    }
    return dump;
}

// Rows are searched one at a time, so text that wraps onto the next row is not found.
bool MemoryScreen::Shows(std::string_view text) const {
    for (int row = 1; row <= model_.Rows(); ++row) {
        if (model_.RowText(row).find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace ferrix::console
