/*
 * Turns the in-memory screen into a transcript by comparing each row's current version with the
 * one recorded at its last write. During a plain write the model calls back around every scroll,
 * so a changed top row goes out before it is lost. Key waits and the end write what is left, in
 * one piece.
 */
#include "console/transcript_screen.h"

#include <algorithm>

namespace ferrix::console {

TranscriptScreen::TranscriptScreen(OutputSink out)
    : out_(std::move(out)), model_(kRows, kNormalAttribute), written_(kRows) {}

bool TranscriptScreen::Changed(int row) const {
    // Rows count from 1, `written_` from 0.
    const auto& last = written_[static_cast<std::size_t>(row - 1)];
    return !last || *last != model_.RowVersion(row);
}

void TranscriptScreen::BeforeScroll() {
    if (Changed(1)) out_(model_.RowText(1) + "\n");
}

void TranscriptScreen::AfterScroll() {
    // The rows moved up with their written state; the new bottom row has
    // never been written.
    written_.erase(written_.begin());
    written_.emplace_back();
}

void TranscriptScreen::WriteRowsDownTo(int lastRow) {
    std::string lines;
    for (int row = 1; row <= lastRow; ++row) {
        if (!Changed(row)) continue;
        lines += model_.RowText(row);
        lines += '\n';
        written_[static_cast<std::size_t>(row - 1)] = model_.RowVersion(row);
    }
    if (!lines.empty()) out_(lines);
}

void TranscriptScreen::BeforeKeyWait() {
    WriteRowsDownTo(std::max(model_.LastNonBlankRow(), model_.Cursor().row));
}

void TranscriptScreen::Finish() {
    WriteRowsDownTo(model_.LastNonBlankRow());
}

}  // namespace ferrix::console
