// A screen kept only in memory, for tests: rows readable as text or bytes,
// colours per cell, alerts counted and the cursor's visibility readable.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "console/screen_model.h"

namespace ferrix::console {

class MemoryScreen final : public Screen, private PlainOutputEvents {
  public:
    explicit MemoryScreen(int rows = 25, std::uint8_t normalAttribute = 0x07, CellPos cursor = {});

    int Rows() const override { return model_.Rows(); }
    CellPos GetCursor() const override { return model_.Cursor(); }
    void MoveCursor(CellPos place) override { model_.MoveCursor(place); }
    void StoreCell(CellPos place, std::uint8_t character, std::uint8_t attribute) override {
        model_.Store(place, character, attribute);
    }
    void StoreRun(CellPos place, std::string_view text, std::uint8_t attribute) override {
        model_.StoreRun(place, text, attribute);
    }
    void PlainWrite(std::string_view text) override;
    void SetCursorVisible(bool visible) override { cursorVisible_ = visible; }
    std::uint8_t NormalAttribute() const override { return model_.NormalAttribute(); }
    void Sound(int hertz, int milliseconds) override;
    void BeforeKeyWait() override {
        ++keyWaits_;
        lastWasTone_ = false;
    }
    void Finish() override { finished_ = true; }

    // The row's glyphs in UTF-8, trailing blanks removed.
    [[nodiscard]] std::string RowText(int row) const { return model_.RowText(row); }
    // The row's 80 stored bytes.
    [[nodiscard]] std::string RowBytes(int row) const { return model_.RowBytes(row); }
    [[nodiscard]] std::uint8_t CharacterAt(CellPos place) const {
        return model_.At(place).character;
    }
    [[nodiscard]] std::uint8_t AttributeAt(CellPos place) const {
        return model_.At(place).attribute;
    }
    // Every row's text, one line each, down to the last row that is not blank.
    [[nodiscard]] std::string Text() const;
    // The whole screen with row numbers, the cursor and its visibility, for
    // failure messages.
    [[nodiscard]] std::string Dump() const;
    // True when some row's text contains `text` (UTF-8).
    [[nodiscard]] bool Shows(std::string_view text) const;

    [[nodiscard]] bool CursorVisible() const { return cursorVisible_; }
    // Alerts: a run of tones with nothing else between counts once, and so
    // does every bell byte of the plain output.
    [[nodiscard]] int Beeps() const { return beeps_; }
    // Every tone sounded: hertz and milliseconds.
    [[nodiscard]] const std::vector<std::pair<int, int>>& Tones() const { return tones_; }
    [[nodiscard]] int KeyWaits() const { return keyWaits_; }
    [[nodiscard]] bool Finished() const { return finished_; }
    [[nodiscard]] const ScreenModel& Model() const { return model_; }

  private:
    void Bell() override { ++beeps_; }

    ScreenModel model_;
    bool cursorVisible_ = true;
    bool lastWasTone_ = false;
    int beeps_ = 0;
    int keyWaits_ = 0;
    bool finished_ = false;
    std::vector<std::pair<int, int>> tones_;
};

}  // namespace ferrix::console
