/*
 * Checks the byte stream TerminalScreen sends by replaying it on a small terminal emulator and
 * comparing the result with a MemoryScreen that got the same operations. Operations go through a
 * Console to the screen, Flush or Finish puts the pending bytes into a string, and the emulator
 * reads that string. Some tests look at the string itself instead, to pin down what is not sent:
 * unchanged cells, repeated colours and needless cursor moves. The emulator keeps its state
 * between replays, so each replay must continue from what the previous one left.
 */
#include "console/terminal_screen.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

#include "console/console.h"
#include "console/memory_screen.h"
#include "support/scripted_keyboard.h"

namespace ferrix::console {
namespace {

// Just enough of a terminal to replay what TerminalScreen sends: cursor
// addressing, SGR, cursor visibility, CR, LF with scrolling, BEL and UTF-8
// glyphs. Each cell keeps its glyph and the SGR text in force when written.
class VirtualTerminal {
  public:
    VirtualTerminal(int rows, int columns, CellPos cursor)
        : rows_(rows),
          columns_(columns),
          cursor_(cursor),
          cells_(static_cast<std::size_t>(rows), Row(static_cast<std::size_t>(columns))) {}

    // Takes whole sequences and whole glyphs only: one cut off at the end of the bytes is not
    // carried over to the next call. A failed ASSERT ends just this call, and the test itself runs
    // on.
    void Feed(std::string_view bytes) {
        std::size_t i = 0;
        while (i < bytes.size()) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c == 0x1b) {
                ASSERT_LT(i + 1, bytes.size());
                ASSERT_EQ(bytes[i + 1], '[') << "only CSI sequences are expected";
                // The final byte of a CSI sequence is the first one from 0x40 to 0x7e; what stands
                // before it is the parameters. "\x1b[2;1H" gives "2;1" and 'H'.
                std::size_t end = i + 2;
                while (end < bytes.size() && !(bytes[end] >= 0x40 && bytes[end] <= 0x7e)) ++end;
                ASSERT_LT(end, bytes.size());
                Csi(bytes.substr(i + 2, end - i - 2), bytes[end]);
                i = end + 1;
            } else if (c == '\r') {
                cursor_.column = 1;
                ++i;
            } else if (c == '\n') {
                // A line feed keeps the column. On the bottom row the cursor stays, the top row is
                // lost, and the new row takes the colours in force.
                if (cursor_.row == rows_) {
                    cells_.erase(cells_.begin());
                    cells_.emplace_back(static_cast<std::size_t>(columns_), Glyph{" ", sgr_});
                } else {
                    ++cursor_.row;
                }
                ++i;
            } else if (c == '\a') {
                ++bells;
                ++i;
            } else {
                ASSERT_GE(c, 0x20) << "no other control byte may reach the terminal";
                // The lead byte gives the length of a UTF-8 glyph: 0xC3 starts two bytes, 0xE2
                // three. The whole glyph fills one cell.
                std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                Put(std::string(bytes.substr(i, length)));
                i += length;
            }
        }
    }

    // Rows count from 1. Trailing blanks are cut, so a blank cell and one never written look the
    // same here; SgrAt can tell coloured blanks apart.
    std::string RowText(int row) const {
        std::string text;
        for (const Glyph& g : cells_[static_cast<std::size_t>(row - 1)]) text += g.text;
        while (!text.empty() && text.back() == ' ') text.pop_back();
        return text;
    }
    const std::string& SgrAt(CellPos place) const {
        return cells_[static_cast<std::size_t>(place.row - 1)]
                     [static_cast<std::size_t>(place.column - 1)]
                         .sgr;
    }
    CellPos Cursor() const { return cursor_; }
    bool cursorVisible = true;
    int bells = 0;

  private:
    struct Glyph {
        std::string text = " ";
        std::string sgr;
    };
    using Row = std::vector<Glyph>;

    void Csi(std::string_view parameters, char final) {
        if (final == 'H') {
            const auto semicolon = parameters.find(';');
            // The sequence names the row first, CellPos the column: "2;1" becomes {1, 2}. Both
            // numbers must be present, as std::stoi throws on empty text.
            cursor_ = {std::stoi(std::string(parameters.substr(semicolon + 1))),
                       std::stoi(std::string(parameters.substr(0, semicolon)))};
            ASSERT_TRUE(cursor_.row >= 1 && cursor_.row <= rows_ && cursor_.column >= 1 &&
                        cursor_.column <= columns_);
        } else if (final == 'm') {
            // New parameters replace the old ones instead of adding to them, so this fits only a
            // sender that names foreground and background together each time. Empty text stands
            // for the default colours.
            sgr_ = parameters == "0" ? "" : std::string(parameters);
        } else if (parameters == "?25" && (final == 'l' || final == 'h')) {
            cursorVisible = final == 'h';
        } else {
            FAIL() << "unexpected sequence " << parameters << final;
        }
    }

    void Put(std::string glyph) {
        ASSERT_LE(cursor_.column, columns_);
        cells_[static_cast<std::size_t>(cursor_.row - 1)]
              [static_cast<std::size_t>(cursor_.column - 1)] = Glyph{std::move(glyph), sgr_};
        // There is no wrapping: in the last column the cursor stays, and another glyph would
        // overwrite that cell unless the cursor is moved first.
        if (cursor_.column < columns_) ++cursor_.column;
    }

    int rows_;
    int columns_;
    CellPos cursor_;
    std::string sgr_;
    std::vector<Row> cells_;
};

// PC numbers have blue in bit 0 and red in bit 2, ANSI the other way round, so 1 and 4 swap, as do
// 3 and 6. Numbers 8 to 15 give the same base colour as 0 to 7.
TEST(TerminalColours, PcColourNumbersMapToAnsi) {
    const int ansi[16] = {0, 4, 2, 6, 1, 5, 3, 7, 0, 4, 2, 6, 1, 5, 3, 7};
    for (int pc = 0; pc < 16; ++pc) EXPECT_EQ(AnsiColourOf(pc), ansi[pc]) << pc;

    const struct {
        // The low four bits are the foreground, the high four the background. 0x4F is 15 on 4:
        // bright 7 gives 97, and PC 4 is ANSI 1, giving 41. A bright background counts from 100,
        // so 0xF1 ends in 107.
        std::uint8_t attribute;
        const char* sequence;
    } cases[] = {
        {0x4F, "\x1b[97;41m"},                          // white on red: errors
        {0x0E, "\x1b[93;40m"},                          // yellow: warnings
        {0x0B, "\x1b[96;40m"},                          // light cyan: keys
        {0x0A, "\x1b[92;40m"},                          // light green: file names
        {0x0C, "\x1b[91;40m"},                          // light red
        {0x07, "\x1b[37;40m"},  {0x17, "\x1b[37;44m"},  // PC blue background is ANSI 4
        {0x60, "\x1b[30;43m"},                          // PC brown background is ANSI 3
        {0xF1, "\x1b[34;107m"},
    };
    for (const auto& c : cases) {
        // As a plain uint8_t the attribute would print as a character; the cast shows its number.
        SCOPED_TRACE(static_cast<int>(c.attribute));
        EXPECT_EQ(ColourSequence(c.attribute), c.sequence);
    }
}

// Runs one Console on a TerminalScreen and one on a MemoryScreen. The emulator and both screens
// start with the same cursor, since the terminal screen's first moves are relative to the position
// it was told.
struct Pair {
    explicit Pair(bool noColor = false, int rows = 25, CellPos cursor = {1, 1}, int columns = 80)
        : terminal(rows, columns, cursor),
          screen(StringOutput(out), TerminalScreen::Options{rows, columns, cursor, noColor}),
          memory(rows, 0x07, cursor),
          onTerminal(screen, keyboard),
          inMemory(memory, keyboard) {}

    // The same operations on the terminal screen and a memory screen.
    template <typename Operation>
    void Both(Operation operation) {
        // The operation runs twice, so it must do the same both times and keep no state of its
        // own.
        operation(onTerminal);
        operation(inMemory);
    }
    // Flush comes first, as changed cells may still be pending. Emptying the string afterwards
    // keeps bytes from being replayed twice and lets later checks see new output only.
    void Replay() {
        screen.Flush();
        terminal.Feed(out);
        out.clear();
    }

    // Members are built in this order: the string must exist before the screen that writes to it,
    // and the screens and the keyboard before the consoles that use them. Both consoles share the
    // one keyboard, so a key taken by one is gone for the other.
    std::string out;
    VirtualTerminal terminal;
    TerminalScreen screen;
    MemoryScreen memory;
    testing::ScriptedKeyboard keyboard;
    Console onTerminal;
    Console inMemory;
};

TEST(TerminalScreen, TerminalShowsWhatTheModelHolds) {
    Pair p(false, 25, {1, 20});
    p.Both([](Console& c) {
        c.PlainLine("plain line");
        c.SetColours(15, 4);
        c.WriteLine("error text");
        // Ten characters from column 75 leave six on row 22 and carry four over to row 23.
        c.WriteAt({75, 22}, 10, 0, "0123456789");
        c.WriteText(std::string("\x10\x01 marker\xcd", 10));
        // 94 characters are more than the 80 columns of a row, so this line must wrap.
        c.PlainText("wrapping " + std::string(85, '-'));
        for (int i = 0; i < 6; ++i) c.PlainLine("scroll " + std::to_string(i));
        c.PlainText("abc\b\bX\rY");
        c.DrawStatusArea(false);
        c.WriteAt(c.statusArea.readingField, 10, 0, "C:\\DATA\\FILE.DOC");
        c.MarkWriting();
    });
    p.Replay();
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(p.terminal.RowText(row), p.memory.RowText(row)) << "row " << row << "\n"
                                                                  << p.memory.Dump();
    }
    EXPECT_EQ(p.terminal.Cursor(), p.memory.GetCursor());
    EXPECT_EQ(p.screen.GetCursor(), p.memory.GetCursor());
    const CellPos reading = p.onTerminal.statusArea.readingField;
    // RowText compares glyphs only, so colours are spot-checked here: the field written in colour
    // 10, the label in front of it, and the marker one row further down.
    EXPECT_EQ(p.terminal.SgrAt(reading), "92;40");
    EXPECT_EQ(p.terminal.SgrAt({2, reading.row}), "97;40");
    EXPECT_EQ(p.terminal.SgrAt({1, reading.row + 1}), "93;40") << "the marker";
}

// A cell stored as the terminal already shows it costs no output; one never
// written, or shown in other colours, is sent.
TEST(TerminalScreen, OnlyChangedCellsAreSent) {
    Pair p;
    const auto write = [&p](CellPos at, std::uint8_t foreground, std::string_view text) {
        p.Both([&](Console& c) { c.WriteAt(at, foreground, 0, text); });
    };
    write({5, 3}, 10, "C:\\FILE.DAT");
    p.Both([](Console& c) { c.PlainText("plain"); });
    p.Replay();

    write({5, 3}, 10, "C:\\FILE.DAT");
    p.screen.Flush();
    EXPECT_EQ(p.out, "") << "identical cells";

    // Only the last two letters differ from what is shown, so "OC" must go out alone, without the
    // unchanged part of the name before it.
    write({5, 3}, 10, "C:\\FILE.DOC");
    p.screen.Flush();
    EXPECT_EQ(p.out.find("FILE"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("OC"), std::string::npos) << p.out;
    p.Replay();

    write({5, 3}, 12, "C");
    p.screen.Flush();
    EXPECT_NE(p.out.find("C"), std::string::npos) << "a colour change is sent";
    p.Replay();

    // Blank in the model, but the terminal may show what was there before.
    write({1, 10}, 7, " ");
    p.screen.Flush();
    EXPECT_NE(p.out.find(' '), std::string::npos) << "a cell never written is sent";
    p.Replay();

    // Plain output showed in the default colours; the same byte stored in
    // explicit colours is sent.
    write({1, 1}, 7, "p");
    p.screen.Flush();
    EXPECT_NE(p.out.find('p'), std::string::npos);
    p.Replay();
    for (int row = 1; row <= 25; ++row)
        EXPECT_EQ(p.terminal.RowText(row), p.memory.RowText(row)) << "row " << row;
}

// SetColours holds for WriteText but not for PlainText: the p in column 4 must follow a colour
// reset, which leaves the emulator's SGR text empty.
TEST(TerminalScreen, PlainOutputUsesTheDefaultColours) {
    Pair p;
    p.onTerminal.SetColours(15, 4);
    p.onTerminal.WriteText("red");
    p.onTerminal.PlainText("plain");
    p.Replay();
    EXPECT_EQ(p.terminal.SgrAt({1, 1}), "97;41");
    EXPECT_EQ(p.terminal.SgrAt({4, 1}), "") << "default colours";
}

// From column 70 there is room for 11 characters, so "lse" lands on row 13. The cells are written
// by moving the terminal's cursor, and the flush must bring it back to {5, 5}.
TEST(TerminalScreen, CellWritesLeaveTheCursorWhereTheModelHasIt) {
    Pair p(false, 25, {5, 5});
    p.onTerminal.WriteAt({70, 12}, 14, 0, "somewhere else");
    p.Replay();
    EXPECT_EQ(p.terminal.Cursor(), (CellPos{5, 5}));
    EXPECT_EQ(p.terminal.RowText(12), std::string(69, ' ') + "somewhere e");
    EXPECT_EQ(p.terminal.RowText(13), "lse");
}

// Uses Finish so that its closing colour reset is covered too. Cursor moves are still allowed,
// which is why the pattern matches only sequences ending in m.
TEST(TerminalScreen, NoColorWritesNoColourSequences) {
    Pair p(true);
    p.onTerminal.SetColours(15, 4);
    p.onTerminal.WriteLine("error");
    p.onTerminal.WriteAt({1, 5}, 10, 0, "name");
    p.screen.Finish();
    EXPECT_FALSE(std::regex_search(p.out, std::regex("\x1b\\[[0-9;]*m"))) << p.out;
    p.terminal.Feed(p.out);
    EXPECT_EQ(p.terminal.RowText(1), "error");
    EXPECT_EQ(p.terminal.RowText(5), "name");
}

// One colour sequence serves all three writes, as "def" and "g" use the colours already in force.
// The g on row 2 needs a move there and one back to column 7 of row 1.
TEST(TerminalScreen, ColoursAreSentOnlyWhenTheyChange) {
    Pair p;
    p.onTerminal.SetColours(14, 0);
    p.onTerminal.WriteText("abc");
    p.onTerminal.WriteText("def");
    p.onTerminal.WriteAt({1, 2}, 14, 0, "g");
    p.screen.Flush();
    // The terminal's cursor already stands after "def", where the model has
    // it, so the flush moves nothing.
    EXPECT_EQ(p.out, "\x1b[93;40mabcdef\x1b[2;1Hg\x1b[1;7H");
}

// The count runs on across replays: one bell from the first part, then one from Beep and one from
// the plain "\a" make three. The question adds none.
TEST(TerminalScreen, AlertRingsOneBellPerBeepAndPlainBellRingsToo) {
    Pair p;
    p.onTerminal.Beep();
    p.Replay();
    EXPECT_EQ(p.terminal.bells, 1);
    p.keyboard.Add(testing::Keys("y"));
    EXPECT_TRUE(p.onTerminal.AskYesNo());
    p.onTerminal.Beep();
    p.onTerminal.PlainText("\a");
    p.Replay();
    EXPECT_EQ(p.terminal.bells, 3);
}

TEST(TerminalScreen, HidesAndShowsTheCursorAndFinishLeavesItShownInDefaultColours) {
    Pair p;
    p.onTerminal.HideCursor();
    p.onTerminal.SetColours(15, 4);
    p.onTerminal.WriteText("x");
    p.Replay();
    EXPECT_FALSE(p.terminal.cursorVisible);
    p.screen.Finish();
    // The order is fixed: colours are reset first, then the cursor is shown.
    EXPECT_TRUE(p.out.ends_with("\x1b[0m\x1b[?25h")) << p.out;
    p.Replay();
    EXPECT_TRUE(p.terminal.cursorVisible);
    // Replay has emptied the string, so neither a second Finish nor later writes may put a single
    // byte into it.
    const std::size_t size = p.out.size();
    p.screen.Finish();
    p.onTerminal.WriteText("after the end");
    p.screen.Flush();
    EXPECT_EQ(p.out.size(), size) << "nothing after Finish";
}

// The cursor starts on the bottom row, so each PlainLine scrolls once. "last" moves from row 4 to
// row 2, and "top" leaves the screen.
TEST(TerminalScreen, ScrollingAtTheBottomScrollsTheTerminal) {
    Pair p(false, 4, {1, 4});
    p.Both([](Console& c) {
        c.WriteAt({1, 1}, 15, 0, "top");
        c.PlainLine("last");
        c.PlainLine("more");
    });
    p.Replay();
    for (int row = 1; row <= 4; ++row) EXPECT_EQ(p.terminal.RowText(row), p.memory.RowText(row));
    EXPECT_EQ(p.terminal.RowText(2), "last");
}

TEST(TerminalScreen, NarrowTerminalGetsNoCellsBeyondItsWidth) {
    // The model keeps 80 columns while the terminal has 40. Of the 45 p's, 20 fill columns 61 to
    // 80 of row 1 unseen and 25 go to row 2, which puts the cursor in column 26. A move past
    // column 40 would fail in the emulator.
    Pair p(false, 5, {1, 1}, 40);
    p.onTerminal.WriteText(std::string(60, 'w'));
    p.onTerminal.PlainText(std::string(45, 'p'));
    p.Replay();
    EXPECT_EQ(p.terminal.RowText(1), std::string(40, 'w')) << "columns 61 to 80 stay unseen";
    EXPECT_EQ(p.terminal.RowText(2), std::string(25, 'p'));
    EXPECT_EQ(p.terminal.Cursor(), (CellPos{26, 2}));
}

}  // namespace
}  // namespace ferrix::console
