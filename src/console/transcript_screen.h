// The screen when standard output is not a terminal: an 80 x 25 screen in
// memory, written out as text lines, one per row. A row goes out when it
// scrolls off the top, and at every key wait and at the end for the rows
// down to the last one in use, each time only if it changed since it was
// last written. Only glyph text and line feeds are written.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "console/output_sink.h"
#include "console/screen_model.h"

namespace ferrix::console {

class TranscriptScreen final : public Screen, private PlainOutputEvents {
  public:
    static constexpr int kRows = 25;
    static constexpr std::uint8_t kNormalAttribute = 0x07;

    explicit TranscriptScreen(OutputSink out);

    int Rows() const override { return model_.Rows(); }
    CellPos GetCursor() const override { return model_.Cursor(); }
    void MoveCursor(CellPos place) override { model_.MoveCursor(place); }
    void StoreCell(CellPos place, std::uint8_t character, std::uint8_t attribute) override {
        model_.Store(place, character, attribute);
    }
    void StoreRun(CellPos place, std::string_view text, std::uint8_t attribute) override {
        model_.StoreRun(place, text, attribute);
    }
    void PlainWrite(std::string_view text) override { model_.PlainWrite(text, this); }
    void SetCursorVisible(bool) override {}
    std::uint8_t NormalAttribute() const override { return kNormalAttribute; }
    void Sound(int, int) override {}
    // Writes the changed rows down to the last row in use or the cursor row.
    // A row counts as changed when one of its bytes changed, even back to
    // what was written, so a prompt cleared and shown again appears again.
    void BeforeKeyWait() override;
    // Writes the changed rows down to the last row in use. Later calls write
    // only what changed since.
    void Finish() override;

    [[nodiscard]] const ScreenModel& Model() const { return model_; }

  private:
    void BeforeScroll() override;
    void AfterScroll() override;
    void WriteRowsDownTo(int lastRow);
    [[nodiscard]] bool Changed(int row) const;

    OutputSink out_;
    ScreenModel model_;
    // The version of each row when it was last written; empty when never
    // written since it appeared.
    std::vector<std::optional<std::uint64_t>> written_;
};

}  // namespace ferrix::console
