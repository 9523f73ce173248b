// The text screen held in memory: rows of 80 cells (a code page 437 byte and
// a colour byte), the cursor and the plain-output rules. The memory, the
// transcript and the terminal screens all keep one, so that they agree on
// where every byte lands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace ferrix::console {

struct Cell {
    std::uint8_t character = ' ';
    std::uint8_t attribute = 0x07;
    friend bool operator==(const Cell&, const Cell&) = default;
};

// What a screen built on the model hears while plain output runs.
class PlainOutputEvents {
  public:
    virtual ~PlainOutputEvents() = default;
    // The whole screen is about to scroll up one row; row 1 is still there.
    virtual void BeforeScroll() {}
    // The screen has scrolled; the bottom row is blank in the normal colours.
    virtual void AfterScroll() {}
    // A byte has been stored at `place` in the normal colours.
    virtual void PlainCellStored(CellPos /*place*/) {}
    // A bell byte was written.
    virtual void Bell() {}
};

class ScreenModel {
  public:
    // `rows` is at least 1; every cell starts blank in `normalAttribute`.
    ScreenModel(int rows, std::uint8_t normalAttribute, CellPos cursor = {});

    [[nodiscard]] int Rows() const { return rows_; }
    [[nodiscard]] CellPos Cursor() const { return cursor_; }
    [[nodiscard]] std::uint8_t NormalAttribute() const { return normalAttribute_; }
    [[nodiscard]] bool Contains(CellPos place) const;

    // Does nothing when `place` lies outside the screen.
    void MoveCursor(CellPos place);
    // Does nothing when `place` lies outside the screen or the cell holds
    // the byte in the colour already; true when the cell changed.
    bool Store(CellPos place, std::uint8_t character, std::uint8_t attribute);
    // Stores `text` from `place` on along its row as Store would byte by
    // byte; what lies past column 80 is dropped.
    void StoreRun(CellPos place, std::string_view text, std::uint8_t attribute);
    // The cell at `place`; a blank in the normal colours outside the screen.
    [[nodiscard]] Cell At(CellPos place) const;

    // Writes at the cursor in the normal colours: CR to column 1, LF one row
    // down (scrolling at the bottom), BS one column left (not past column 1),
    // BEL rings; any other byte is stored and the cursor wraps after column
    // 80 (scrolling when that passes the last row).
    void PlainWrite(std::string_view text, PlainOutputEvents* events = nullptr);
    // Scrolls every row up one; the new bottom row is blank in the normal
    // colours. The cursor stays.
    void ScrollUp(PlainOutputEvents* events = nullptr);

    // The 80 bytes of a row as stored.
    [[nodiscard]] std::string RowBytes(int row) const;
    // The row's glyphs in UTF-8 with trailing blanks removed.
    [[nodiscard]] std::string RowText(int row) const;
    // True when every byte of the row shows as a blank (0x20 or 0x00).
    [[nodiscard]] bool RowBlank(int row) const;
    // The lowest row that is not blank; 0 when the screen is blank.
    [[nodiscard]] int LastNonBlankRow() const;
    // A stamp that changes whenever a byte of the row changes (colours do not
    // count) and that a row moving up by scrolling keeps; a new bottom row
    // gets a stamp never seen before.
    [[nodiscard]] std::uint64_t RowVersion(int row) const;

  private:
    [[nodiscard]] std::size_t Index(CellPos place) const;
    void LineFeed(PlainOutputEvents* events);

    int rows_;
    std::uint8_t normalAttribute_;
    CellPos cursor_;
    std::vector<Cell> cells_;
    std::vector<std::uint64_t> rowVersions_;
    std::uint64_t lastVersion_ = 0;
};

// True for the bytes that show as a blank.
[[nodiscard]] inline bool IsBlankByte(std::uint8_t byte) {
    return byte == ' ' || byte == 0;
}

}  // namespace ferrix::console
