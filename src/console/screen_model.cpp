/*
 * Holds the cells row after row in one vector, with a cursor and one version stamp per row. Direct
 * stores and plain output both change cells here, and every stamp comes from the same rising
 * counter, so a stamp is not given out twice. Plain output also moves the cursor, scrolls at the
 * bottom and reports to an optional listener as it goes.
 */
#include "console/screen_model.h"

#include <algorithm>

#include "console/code_page.h"

namespace ferrix::console {

ScreenModel::ScreenModel(int rows, std::uint8_t normalAttribute, CellPos cursor)
    : rows_(std::max(rows, 1)),
      normalAttribute_(normalAttribute),
      cells_(static_cast<std::size_t>(rows_) * kScreenColumns, Cell{' ', normalAttribute}) {
    // Stamps start at 1, which leaves 0 for RowVersion to return for a row outside the screen.
    for (int row = 0; row < rows_; ++row) rowVersions_.push_back(++lastVersion_);
    // A start place outside the screen is ignored, leaving the cursor at column 1, row 1.
    MoveCursor(cursor);
}

bool ScreenModel::Contains(CellPos place) const {
    return place.column >= 1 && place.column <= kScreenColumns && place.row >= 1 &&
           place.row <= rows_;
}

// The place must lie on the screen, as nothing is checked here. Column 5 of row 2 gives 80 + 4 =
// 84.
std::size_t ScreenModel::Index(CellPos place) const {
    return static_cast<std::size_t>(place.row - 1) * kScreenColumns +
           static_cast<std::size_t>(place.column - 1);
}

void ScreenModel::MoveCursor(CellPos place) {
    if (Contains(place)) cursor_ = place;
}

bool ScreenModel::Store(CellPos place, std::uint8_t character, std::uint8_t attribute) {
    if (!Contains(place)) return false;
    Cell& cell = cells_[Index(place)];
    if (cell.character == character) {
        // A change of colour alone passes on to the store below and returns true, but leaves the
        // row's stamp as it was.
        if (cell.attribute == attribute) return false;
    } else {
        rowVersions_[static_cast<std::size_t>(place.row - 1)] = ++lastVersion_;
        cell.character = character;
    }
    cell.attribute = attribute;
    return true;
}

void ScreenModel::StoreRun(CellPos place, std::string_view text, std::uint8_t attribute) {
    if (!Contains(place)) return;
    // From column 78 at most 80 - 78 + 1 = 3 bytes fit. The Contains check above keeps this from
    // going below 1.
    const std::size_t count =
        std::min(text.size(), static_cast<std::size_t>(kScreenColumns - place.column + 1));
    Cell* cell = &cells_[Index(place)];
    bool changed = false;
    for (std::size_t i = 0; i < count; ++i) {
        const auto character = static_cast<std::uint8_t>(text[i]);
        if (cell[i].character != character) {
            cell[i].character = character;
            changed = true;
        }
        cell[i].attribute = attribute;
    }
    // The whole run takes one new stamp, and none when only colours changed.
    if (changed) rowVersions_[static_cast<std::size_t>(place.row - 1)] = ++lastVersion_;
}

std::uint64_t ScreenModel::RowVersion(int row) const {
    return (row >= 1 && row <= rows_) ? rowVersions_[static_cast<std::size_t>(row - 1)] : 0;
}

Cell ScreenModel::At(CellPos place) const {
    return Contains(place) ? cells_[Index(place)] : Cell{' ', normalAttribute_};
}

void ScreenModel::ScrollUp(PlainOutputEvents* events) {
    // Called before any cell moves, so the listener can still read row 1, which is lost below.
    if (events != nullptr) events->BeforeScroll();
    std::move(cells_.begin() + kScreenColumns, cells_.end(), cells_.begin());
    std::fill(cells_.end() - kScreenColumns, cells_.end(), Cell{' ', normalAttribute_});
    // Dropping the first stamp shifts the others up with their rows, so a row keeps its stamp as
    // it moves.
    rowVersions_.erase(rowVersions_.begin());
    rowVersions_.push_back(++lastVersion_);
    if (events != nullptr) events->AfterScroll();
}

// The column stays as it is; only a carriage return or a wrap sets it to 1.
void ScreenModel::LineFeed(PlainOutputEvents* events) {
    if (cursor_.row < rows_) {
        ++cursor_.row;
    } else {
        ScrollUp(events);
    }
}

void ScreenModel::PlainWrite(std::string_view text, PlainOutputEvents* events) {
    for (char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        switch (byte) {
            case '\r':
                cursor_.column = 1;
                break;
            case '\n':
                LineFeed(events);
                break;
            case '\b':
                if (cursor_.column > 1) --cursor_.column;
                break;
            case '\a':
                if (events != nullptr) events->Bell();
                break;
            default:
                Store(cursor_, byte, normalAttribute_);
                // Reported before the cursor advances, so the place is the byte's own, and even
                // when the cell already held that byte and colour.
                if (events != nullptr) events->PlainCellStored(cursor_);
                // The wrap comes at once, not with the next byte: a byte stored in column 80 of
                // the last row scrolls the screen straight away.
                if (++cursor_.column > kScreenColumns) {
                    cursor_.column = 1;
                    LineFeed(events);
                }
                break;
        }
    }
}

std::string ScreenModel::RowBytes(int row) const {
    std::string bytes;
    if (row < 1 || row > rows_) return bytes;
    bytes.reserve(kScreenColumns);
    for (int column = 1; column <= kScreenColumns; ++column) {
        bytes.push_back(static_cast<char>(cells_[Index({column, row})].character));
    }
    return bytes;
}

std::string ScreenModel::RowText(int row) const {
    std::string bytes = RowBytes(row);
    while (!bytes.empty() && IsBlankByte(static_cast<std::uint8_t>(bytes.back()))) bytes.pop_back();
    return Cp437ToUtf8(bytes);
}

bool ScreenModel::RowBlank(int row) const {
    const std::string bytes = RowBytes(row);
    // A row outside the screen has no bytes and so counts as blank.
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return IsBlankByte(static_cast<std::uint8_t>(c)); });
}

int ScreenModel::LastNonBlankRow() const {
    for (int row = rows_; row >= 1; --row) {
        if (!RowBlank(row)) return row;
    }
    return 0;
}

}  // namespace ferrix::console
