/*
 * Drives the console against a screen held in memory and a keyboard that plays back a script, then
 * inspects cells, attributes, cursor and unread keys. Two ways of writing are told apart: cell
 * writes, which store every byte raw and never scroll, and plain output, which obeys control
 * characters, wraps and scrolls. The key questions are checked for what they accept, what they
 * skip and how they end when input runs out. A break surfaces as a thrown RunStop from key reads,
 * polls and plain output, but not from cell writes. The last tests follow the status area, whose
 * recorded field positions must match the rows after scrolling.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/run_stop.h"
#include "console/memory_screen.h"
#include "support/scripted_keyboard.h"

namespace ferrix::console {
namespace {

using testing::CtrlBreak;
using testing::Enter;
using testing::Esc;
using testing::Extended;
using testing::F1;
using testing::Keys;
using testing::ScriptedKeyboard;

constexpr int kRows = 25;
constexpr std::size_t kCells = kRows * kScreenColumns;

// Joins the rows without separators, so that the cell at Linear(place) is the byte at the same
// index. Rows count from 1.
std::string ScreenBytes(const MemoryScreen& screen) {
    std::string bytes;
    for (int row = 1; row <= screen.Rows(); ++row) bytes += screen.RowBytes(row);
    return bytes;
}

// Turns a place counted from 1 into an index counted from 0: column 71 of row 2 gives 1 * 80 + 70
// = 150.
std::size_t Linear(CellPos place) {
    return static_cast<std::size_t>(place.row - 1) * kScreenColumns +
           static_cast<std::size_t>(place.column - 1);
}

// The console works on the screen and keyboard beside it, so both must be declared first: members
// are built in the order of declaration. Each test makes its own fixture, which keeps cells,
// colours and unread keys from leaking into the next.
struct Fixture {
    MemoryScreen screen{kRows};
    ScriptedKeyboard keyboard;
    Console console{screen, keyboard};
};

// ---- WriteText ----

struct WriteTextCase {
    const char* name;
    CellPos cursor;
    std::string text;
    std::size_t storedBytes;  // bytes of the text that land on the screen
    CellPos cursorAfter;
};

class WriteTextTest : public ::testing::TestWithParam<WriteTextCase> {};

TEST_P(WriteTextTest, StoresReadingOrderCellsAndMovesCursorOnlyWithinTheRow) {
    const WriteTextCase& c = GetParam();
    Fixture f;
    f.screen.MoveCursor(c.cursor);
    f.console.SetColours(14, 4);
    f.console.WriteText(c.text);

    // The whole screen is compared, not just the written row, so a byte stored in the wrong place
    // or a stray scroll shows up too. For the text at column 75 of row 25 the index is 1994, and
    // its 6 stored bytes fill the last cells up to 1999.
    std::string expected(kCells, ' ');
    expected.replace(Linear(c.cursor), c.storedBytes, c.text.substr(0, c.storedBytes));
    EXPECT_EQ(ScreenBytes(f.screen), expected) << f.screen.Dump();
    EXPECT_EQ(f.screen.GetCursor(), c.cursorAfter) << f.screen.Dump();
    for (std::size_t i = 0; i < c.storedBytes; ++i) {
        const std::size_t index = Linear(c.cursor) + i;
        const CellPos place{static_cast<int>(index % kScreenColumns) + 1,
                            static_cast<int>(index / kScreenColumns) + 1};
        // Colours 14 on 4 give 4 * 16 + 14 = 78, which is 0x4E. The place is worked out again from
        // the index because the text may run onto the next row.
        ASSERT_EQ(f.screen.AttributeAt(place), 0x4E) << "byte " << i;
    }
}

// The cursor follows the text only while it ends before column 80. Ten bytes from column 70 fill
// 70 to 79 and leave the cursor at 80; from column 71 they reach 80 and it stays at 71. One write
// stores at most 80 bytes. The control byte case passes its length, 7, because a zero byte inside
// would otherwise end the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteTextTest,
    ::testing::Values(
        WriteTextCase{"EmptyStoresNothing", {5, 3}, "", 0, {5, 3}},
        WriteTextCase{"ShortText", {1, 1}, "abc", 3, {4, 1}},
        WriteTextCase{"EndsInColumn79", {70, 2}, "0123456789", 10, {80, 2}},
        WriteTextCase{"EndsInColumn80CursorStays", {71, 2}, "0123456789", 10, {71, 2}},
        WriteTextCase{"RunsOntoNextRowCursorStays", {71, 2}, "0123456789A", 11, {71, 2}},
        WriteTextCase{"Only80Of100Bytes", {1, 1}, std::string(100, 'x'), 80, {1, 1}},
        WriteTextCase{"Exactly80Bytes", {1, 4}, std::string(80, 'y'), 80, {1, 4}},
        WriteTextCase{"PastLastCellDroppedNoScroll", {75, 25}, "0123456789", 6, {75, 25}},
        WriteTextCase{
            "ControlBytesStoredRaw", {1, 1}, std::string("\a\x10\r\n\b\0z", 7), 7, {8, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleWriteText, NextWriteOverwritesTextEndingInColumn80) {
    Fixture f;
    f.screen.MoveCursor({71, 1});
    f.console.WriteText("AAAAAAAAAA");
    // The first text filled columns 71 to 80, so the cursor never left column 71 and this one
    // lands on top of its first two letters.
    f.console.WriteText("BB");
    EXPECT_EQ(f.screen.RowText(1), std::string(70, ' ') + "BBAAAAAAAA");
}

TEST(ConsoleWriteText, AttributeIsBackgroundTimes16PlusForegroundKeptTo8Bits) {
    const struct {
        // Background 16 shows the cut to 8 bits: 16 * 16 + 15 = 271, and 271 - 256 = 15, so the
        // background drops out and 0x0F is left.
        std::uint8_t foreground, background, attribute;
    } cases[] = {{15, 0, 0x0F}, {15, 4, 0x4F}, {10, 0, 0x0A}, {15, 16, 0x0F}, {0, 15, 0xF0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.attribute));
        Fixture f;
        f.console.SetColours(c.foreground, c.background);
        f.console.WriteText("x");
        EXPECT_EQ(f.screen.AttributeAt({1, 1}), c.attribute);
    }
}

TEST(ConsoleWriteText, ColourPairStaysUntilSetAgain) {
    Fixture f;
    f.console.SetColours(15, 4);
    f.console.WriteLine("error");
    // Only the foreground changes here. The background 4 set before the line end is kept, so the
    // next text gets 4 * 16 + 14 = 0x4E.
    f.console.SetForeground(14);
    f.console.WriteText("still red");
    EXPECT_EQ(f.screen.AttributeAt({1, 2}), 0x4E);
}

// ---- WriteAt ----

TEST(ConsoleWriteAt, WrapsIntoNextRowLeavesCursorAndColoursAlone) {
    Fixture f;
    f.screen.MoveCursor({7, 9});
    f.console.SetColours(11, 0);
    // Six letters fit in columns 75 to 80 and the other four continue at column 1 of row 4. The
    // colours passed in apply to this call alone: its cells get 0x0A while the console's own
    // attribute remains 0x0B.
    f.console.WriteAt({75, 3}, 10, 0, "ABCDEFGHIJ");
    EXPECT_EQ(f.screen.RowText(3), std::string(74, ' ') + "ABCDEF");
    EXPECT_EQ(f.screen.RowText(4), "GHIJ");
    EXPECT_EQ(f.screen.AttributeAt({78, 3}), 0x0A);
    EXPECT_EQ(f.screen.AttributeAt({4, 4}), 0x0A);
    EXPECT_EQ(f.screen.GetCursor(), (CellPos{7, 9}));
    EXPECT_EQ(f.console.textAttribute.Byte(), 0x0B);
}

TEST(ConsoleWriteAt, CellsOutsideTheScreenAreDropped) {
    const struct {
        const char* name;
        CellPos place;
        std::string text;
        std::string lastRow;
    } cases[] = {
        {"LastRowRunsOff", {78, 25}, "abcdef", std::string(77, ' ') + "abc"},
        {"BelowTheScreen", {1, 26}, "abc", ""},
        {"FirstOf100Bytes",
         {1, 25},
         std::string(80, 'q') + "zzzzzzzzzzzzzzzzzzzz",
         std::string(80, 'q')},
    };
    // Row 1 is checked as well, because cells past the end must neither come round to the top nor
    // scroll the screen. From column 78 of the last row only three letters have a cell.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.console.WriteAt(c.place, 15, 0, c.text);
        EXPECT_EQ(f.screen.RowText(25), c.lastRow);
        EXPECT_EQ(f.screen.RowText(1), "") << f.screen.Dump();
    }
}

// ---- WriteLine and the plain output ----

TEST(ConsoleWriteLine, LineEndGoesToNextRowAndScrollsOnTheLastRow) {
    Fixture f;
    f.console.WriteLine("first");
    EXPECT_EQ(f.screen.GetCursor(), (CellPos{1, 2}));

    f.screen.MoveCursor({1, 25});
    f.console.SetColours(15, 4);
    // The line end comes after the text, so the text is stored in row 25 and then moves up to row
    // 24 together with its attribute, while the cursor remains on the last row.
    f.console.WriteLine("bottom");
    EXPECT_EQ(f.screen.GetCursor(), (CellPos{1, 25}));
    EXPECT_EQ(f.screen.RowText(24), "bottom");
    EXPECT_EQ(f.screen.AttributeAt({1, 24}), 0x4F);
    EXPECT_EQ(f.screen.RowText(25), "");
    // The new row is cleared in the normal colours, not the text colours.
    EXPECT_EQ(f.screen.AttributeAt({1, 25}), 0x07);
    // "first" scrolled off the top.
    EXPECT_FALSE(f.screen.Shows("first")) << f.screen.Dump();
}

TEST(ConsolePlainOutput, UsesNormalColoursNeverTheTextAttribute) {
    // The screen's normal attribute is set to 0x1E, which differs from the 0x4F of the text
    // colours, so the cell shows which of the two plain output took.
    MemoryScreen screen(kRows, 0x1E);
    ScriptedKeyboard keyboard;
    Console console(screen, keyboard);
    console.SetColours(15, 4);
    console.PlainLine("plain");
    EXPECT_EQ(screen.AttributeAt({1, 1}), 0x1E);
    EXPECT_EQ(screen.GetCursor(), (CellPos{1, 2}));
}

// A case lists just the rows it cares about, by number, and leaves out the beeps when it expects
// none.
struct PlainCase {
    const char* name;
    CellPos cursor;
    std::string text;
    std::vector<std::pair<int, std::string>> rows;  // row and its text
    CellPos cursorAfter;
    int beeps = 0;
};

class PlainOutputTest : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainOutputTest, HonoursControlsAndWraps) {
    const PlainCase& c = GetParam();
    Fixture f;
    f.screen.MoveCursor(c.cursor);
    f.console.PlainText(c.text);
    for (const auto& [row, text] : c.rows) EXPECT_EQ(f.screen.RowText(row), text) << row;
    EXPECT_EQ(f.screen.GetCursor(), c.cursorAfter) << f.screen.Dump();
    EXPECT_EQ(f.screen.Beeps(), c.beeps);
}

// Plain output wraps as soon as column 80 is filled, without waiting for another character, where
// WriteText would leave the cursor alone. A line feed moves down but keeps the column: after "ab"
// the next text starts in column 3 and ends with the cursor in column 5. Backspace only moves the
// cursor, so "abc", two steps back and "Z" give "aZc".
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainOutputTest,
    ::testing::Values(
        PlainCase{"CarriageReturn", {1, 1}, "ab\rX", {{1, "Xb"}}, {2, 1}},
        PlainCase{"LineFeedKeepsColumn", {1, 1}, "ab\ncd", {{1, "ab"}, {2, "  cd"}}, {5, 2}},
        PlainCase{"BackspaceOverwrites", {1, 1}, "abc\b\bZ", {{1, "aZc"}}, {3, 1}},
        PlainCase{"BackspaceStopsAtColumn1", {1, 3}, "\b\bq", {{3, "q"}}, {2, 3}},
        PlainCase{"BellRingsStoresNothing", {1, 1}, "a\ab", {{1, "ab"}}, {3, 1}, 1},
        PlainCase{"WrapAfterColumn80",
                  {79, 1},
                  "abc",
                  {{1, std::string(78, ' ') + "ab"}, {2, "c"}},
                  {2, 2}},
        PlainCase{"Column80WrapsAtOnce", {80, 1}, "a", {{1, std::string(79, ' ') + "a"}}, {1, 2}},
        PlainCase{"WrapOnLastRowScrolls",
                  {79, 25},
                  "abc",
                  {{24, std::string(78, ' ') + "ab"}, {25, "c"}},
                  {2, 25}},
        PlainCase{"GlyphBytesShown", {1, 1}, "\x10\x7f\x01", {{1, "►⌂☺"}}, {4, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- alert and cursor ----

TEST(ConsoleBeep, TwoTonesOneAlert) {
    Fixture f;
    f.console.Beep();
    // The tones are logged one by one in the order they sound, but the pair counts as a single
    // alert.
    EXPECT_EQ(f.screen.Tones(), (std::vector<std::pair<int, int>>{{900, 40}, {700, 40}}));
    EXPECT_EQ(f.screen.Beeps(), 1);
}

TEST(ConsoleCursor, HideAndRestore) {
    Fixture f;
    f.console.HideCursor();
    EXPECT_FALSE(f.screen.CursorVisible());
    f.console.RestoreCursor();
    EXPECT_TRUE(f.screen.CursorVisible());
}

// ---- key questions ----

using Script = testing::KeyScript;

struct YesNoCase {
    const char* name;
    Script keys;
    bool answer;
    std::size_t left;  // keys not read
};

class AskYesNoTest : public ::testing::TestWithParam<YesNoCase> {};

TEST_P(AskYesNoTest, Answers) {
    const YesNoCase& c = GetParam();
    Fixture f;
    f.keyboard.Add(c.keys);
    EXPECT_EQ(f.console.AskYesNo(), c.answer);
    // Reading must stop at the key that answers, so whatever was typed after it is still there for
    // the next question.
    EXPECT_EQ(f.keyboard.Remaining(), c.left);
    EXPECT_EQ(f.screen.Text(), "") << "nothing is echoed";
}

// An extended key arrives as code 0 and then a second code. The question passes over the 0 and
// judges the second code like an ordinary key, so an extended 'Y' is a yes, while F1, with second
// code 59, is skipped. Input that ends without an answer counts as no, which keeps the question
// from waiting forever.
INSTANTIATE_TEST_SUITE_P(
    Cases, AskYesNoTest,
    ::testing::Values(
        YesNoCase{"LowerY", Keys("yn"), true, 1}, YesNoCase{"UpperY", Keys("Y"), true, 0},
        YesNoCase{"LowerN", Keys("n"), false, 0}, YesNoCase{"UpperN", Keys("Ny"), false, 1},
        YesNoCase{"IgnoresEscEnterAndOthers", Esc() + Enter() + Keys("aq1 y"), true, 0},
        YesNoCase{"ExtendedJudgedBySecondCode", Extended('Y'), true, 0},
        YesNoCase{"ExtendedEscIgnored", Extended(27) + Keys("n"), false, 0},
        YesNoCase{"F1Ignored", F1() + Keys("y"), true, 0},
        YesNoCase{"EndOfInputIsNo", Keys("xz"), false, 0},
        YesNoCase{"NothingAtAllIsNo", {}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

struct YesNoEscCase {
    const char* name;
    Script keys;
    YesNoEscAnswer answer;
};

class AskYesNoEscTest : public ::testing::TestWithParam<YesNoEscCase> {};

TEST_P(AskYesNoEscTest, Answers) {
    const YesNoEscCase& c = GetParam();
    Fixture f;
    f.keyboard.Add(c.keys);
    EXPECT_EQ(f.console.AskYesNoEsc(), c.answer);
}

// Here ESC is an answer, and code 27 counts whether it comes alone or as the second code of an
// extended key. The end of input gives Escape, not No as in AskYesNo.
INSTANTIATE_TEST_SUITE_P(
    Cases, AskYesNoEscTest,
    ::testing::Values(YesNoEscCase{"Esc", Esc(), YesNoEscAnswer::Escape},
                      YesNoEscCase{"ExtendedWithSecondCode27", Extended(27),
                                   YesNoEscAnswer::Escape},
                      YesNoEscCase{"Yes", Keys("qy"), YesNoEscAnswer::Yes},
                      YesNoEscCase{"No", Enter() + Keys("N"), YesNoEscAnswer::No},
                      YesNoEscCase{"ExtendedN", Extended('n'), YesNoEscAnswer::No},
                      YesNoEscCase{"EndOfInputIsEscape", Keys("abc"), YesNoEscAnswer::Escape}),
    [](const auto& info) { return std::string(info.param.name); });

// Fixes the numbers behind the answers. No is 0, but Escape is not, so an answer used as a plain
// truth value would take Escape for a yes.
TEST(ConsoleYesNoEsc, EscapeIsByte255) {
    EXPECT_EQ(static_cast<int>(YesNoEscAnswer::Escape), 255);
    EXPECT_EQ(static_cast<int>(YesNoEscAnswer::Yes), 1);
    EXPECT_EQ(static_cast<int>(YesNoEscAnswer::No), 0);
}

// One key is consumed per call. When the first code is 0 the second must be read too, or it would
// be left behind and taken for a key of its own: after F1 and "z" just the "z" remains.
TEST(ConsoleReadKeyCheckEsc, AnswersAndConsumesBothCodesOfExtendedKeys) {
    const struct {
        const char* name;
        Script keys;
        bool escape;
        std::size_t left;
    } cases[] = {
        {"Esc", Esc() + Keys("a"), true, 1},
        {"Letter", Keys("ab"), false, 1},
        {"Enter", Enter(), false, 0},
        {"F1BothCodes", F1() + Keys("z"), false, 1},
        // Only the first code decides: an extended key is never ESC here.
        {"ExtendedSecondCode27", Extended(27), false, 0},
        {"EndOfInput", {}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.keyboard.Add(c.keys);
        EXPECT_EQ(f.console.ReadKeyCheckEsc(), c.escape);
        EXPECT_EQ(f.keyboard.Remaining(), c.left);
    }
}

TEST(ConsoleKeys, EveryKeyReadIsPrecededByAKeyWaitAndEndedInputNeverHangs) {
    Fixture f;
    f.keyboard.Add(Keys("ab") + F1() + Keys("y"));
    EXPECT_TRUE(f.console.AskYesNo());
    // Waits are counted by code, not by key: 'a', 'b', the two codes of F1 and 'y' make 5. The
    // reads after that find nothing and must keep returning the end of input, however often they
    // are repeated.
    EXPECT_EQ(f.screen.KeyWaits(), 5);
    EXPECT_EQ(f.console.ReadKeyCode(), kEndOfInput);
    EXPECT_EQ(f.console.ReadKeyCode(), kEndOfInput);
}

// The poll only looks. The ESC it reports is still there for the read that follows, and the next
// poll is false because that read took it.
TEST(ConsoleKeys, KeyWaitingReflectsTheKeyboard) {
    Fixture f;
    EXPECT_FALSE(f.console.KeyWaiting());
    f.keyboard.Add(Esc());
    EXPECT_TRUE(f.console.KeyWaiting());
    EXPECT_TRUE(f.console.ReadKeyCheckEsc());
    EXPECT_FALSE(f.console.KeyWaiting());
}

TEST(ConsoleKeys, ActionOfAScriptedKeyRunsBeforeItIsDelivered) {
    Fixture f;
    int seenAt = -1;
    f.keyboard.Add(Keys("x") + testing::Before([&] { seenAt = f.keyboard.Reads(); }, Keys("y")));
    EXPECT_TRUE(f.console.AskYesNo());
    // The count already includes the read in progress: 'x' was the first, and the action runs
    // inside the second, before 'y' is handed over.
    EXPECT_EQ(seenAt, 2);
}

// ---- Ctrl-Break ----

TEST(ConsoleCtrlBreak, ShowsCaretCAndStopsWithStatus255) {
    const struct {
        const char* name;
        Script keys;
        bool requestNow;
        std::function<void(Console&)> operation;
    } cases[] = {
        {"KeyRead", CtrlBreak() + Keys("y"), false, [](Console& c) { (void)c.AskYesNo(); }},
        {"SecondCodeRead", Keys(std::string(1, '\0')) + CtrlBreak(), false,
         [](Console& c) { (void)c.ReadKeyCheckEsc(); }},
        {"Poll", CtrlBreak(), false, [](Console& c) { (void)c.KeyWaiting(); }},
        {"PlainText", {}, true, [](Console& c) { c.PlainText("not shown"); }},
        {"WriteLineAtItsLineEnd", {}, true, [](Console& c) { c.WriteLine("cells"); }},
        {"PendingBeforeAKeyRead", Keys("y"), true, [](Console& c) { (void)c.AskYesNo(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.keyboard.Add(c.keys);
        if (c.requestNow) f.keyboard.RequestBreak();
        f.screen.MoveCursor({1, 3});
        // The exception is caught by hand because its exit status has to be read, and the failure
        // in the try block reports an operation that returned normally.
        try {
            c.operation(f.console);
            ADD_FAILURE() << "no stop";
        } catch (const RunStop& stop) {
            EXPECT_EQ(stop.exitStatus, kBreakExitStatus);
            EXPECT_EQ(stop.exitStatus, 255);
        }
        EXPECT_TRUE(f.screen.RowText(3).ends_with("^C")) << f.screen.Dump();
        EXPECT_FALSE(f.screen.Shows("not shown"));
        // "^C" is followed by a line end, which takes the cursor from row 3 to the start of row 4.
        EXPECT_EQ(f.screen.GetCursor(), (CellPos{1, 4}));
        // The request must be cleared once handled, or the next output or key read would stop the
        // run a second time.
        EXPECT_FALSE(f.keyboard.BreakRequested());
        EXPECT_EQ(f.keyboard.Remaining(), 0u) << "the keys typed ahead are dropped";
    }
}

TEST(ConsoleCtrlBreak, CellWritesDoNotNoticeIt) {
    Fixture f;
    f.keyboard.RequestBreak();
    f.console.WriteText("cells");
    f.console.WriteAt({1, 5}, 15, 0, "more");
    f.console.Beep();
    EXPECT_TRUE(f.screen.Shows("cells"));
    // The request made at the top is still pending after three calls that ignored it, and the
    // first plain output picks it up.
    EXPECT_THROW(f.console.PlainLine(), RunStop);
}

// A keyboard whose break comes from a terminating signal, as the host's
// keyboards report SIGTERM.
class SignalledKeyboard final : public Keyboard {
  public:
    explicit SignalledKeyboard(int signalNumber) : signal_(signalNumber) {}
    // The break is reported again on each read until BreakHandled clears it. After that comes the
    // end of input, so a console that read on would still get an answer and not hang.
    int ReadKeyCode() override { return pending_ ? kCtrlBreak : kEndOfInput; }
    bool KeyWaiting() override { return false; }
    bool BreakRequested() override { return pending_; }
    // The number stays the same after the break is handled; it tells where the break came from,
    // not whether one is pending.
    int BreakSignal() const override { return signal_; }
    void BreakHandled() override { pending_ = false; }

  private:
    int signal_;
    bool pending_ = true;
};

// A terminating signal stops the run as Ctrl-Break does, but "^C" belongs to
// Ctrl-C: the screen only gets a line end when the cursor is not at the start
// of a line, so what the shell writes next starts on a line of its own.
TEST(ConsoleCtrlBreak, TerminatingSignalShowsNoCaretCAndEndsTheLine) {
    for (const int column : {1, 12}) {
        SCOPED_TRACE(column);
        MemoryScreen screen{kRows};
        SignalledKeyboard keyboard(15);
        Console console{screen, keyboard};
        screen.MoveCursor({1, 3});
        // For column 1 the text is empty and the cursor stays at the start of row 3. For column 12
        // eleven letters move it along the row.
        console.WriteText(std::string(static_cast<std::size_t>(column - 1), 'x'));
        try {
            (void)console.AskYesNo();
            ADD_FAILURE() << "no stop";
        } catch (const RunStop& stop) {
            EXPECT_EQ(stop.exitStatus, kBreakExitStatus);
        }
        EXPECT_FALSE(screen.Shows("^C")) << screen.Dump();
        // From column 1 no line end is needed and the row remains 3; from column 12 one is written
        // and the cursor goes to row 4.
        EXPECT_EQ(screen.GetCursor(), (CellPos{1, column == 1 ? 3 : 4}));
        EXPECT_FALSE(keyboard.BreakRequested());
    }
}

// The ESC poll of a copy takes a key already typed: that is no wait, so the
// screen is not told of one; a question that finds its key typed ahead still
// waits.
TEST(ConsoleKeys, TakingAWaitingKeyIsNoWait) {
    Fixture f;
    f.keyboard.Add(Keys("x") + F1() + Keys("y"));
    ASSERT_TRUE(f.console.KeyWaiting());
    EXPECT_EQ(f.console.TakeWaitingKeyCode(), 'x');
    ASSERT_TRUE(f.console.KeyWaiting());
    // F1 takes two calls, 0 and then 59. If the second were left out, the 59 would be the next key
    // the question sees.
    EXPECT_EQ(f.console.TakeWaitingKeyCode(), 0);
    EXPECT_EQ(f.console.TakeWaitingKeyCode(), 59);
    EXPECT_EQ(f.screen.KeyWaits(), 0);
    EXPECT_TRUE(f.console.AskYesNo());
    EXPECT_EQ(f.screen.KeyWaits(), 1);
}

// ---- status area ----

struct StatusCase {
    const char* name;
    bool renameMode;
    CellPos cursor;
    int promptRow;
    std::vector<std::string> labels;
};

class DrawStatusAreaTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(DrawStatusAreaTest, DrawsLabelsAndRecordsFieldsWhereTheyEndUp) {
    const StatusCase& c = GetParam();
    Fixture f;
    // Puts a text in the row just above the starting cursor. It must stay five rows above the
    // prompt line whether or not the screen scrolls: from row 24, four scrolls bring it to row 20,
    // which is 25 - 5.
    f.screen.MoveCursor({1, c.cursor.row - 1});
    f.console.PlainText("previous");
    f.screen.MoveCursor(c.cursor);
    // Colours that the area must not use: its cells come out as 0x0F, and the console's attribute
    // is left at 0x0F afterwards.
    f.console.SetColours(14, 4);
    f.console.DrawStatusArea(c.renameMode);

    const int y = c.promptRow;
    // The labels take columns 1 to 10, so every field starts in column 11. The rows are checked
    // after the scrolling, since positions recorded before it would point below the labels.
    EXPECT_EQ(f.console.statusArea.promptLine, (CellPos{11, y})) << f.screen.Dump();
    EXPECT_EQ(f.console.statusArea.messageField, (CellPos{11, y - 1}));
    EXPECT_EQ(f.console.statusArea.writingField, (CellPos{11, y - 2}));
    EXPECT_EQ(f.console.statusArea.readingField, (CellPos{11, y - 3}));
    EXPECT_EQ(f.screen.GetCursor(), (CellPos{11, y}));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.screen.RowText(y - 3 + i), c.labels[static_cast<std::size_t>(i)]);
        // Everything right of the label must be blank, ready for a name or message.
        EXPECT_EQ(f.screen.RowBytes(y - 3 + i).substr(10), std::string(70, ' '));
        EXPECT_EQ(f.screen.AttributeAt({2, y - 3 + i}), 0x0F);
    }
    EXPECT_EQ(f.screen.RowText(y), "");
    EXPECT_EQ(f.screen.AttributeAt({10, y}), 0x0F);
    EXPECT_EQ(f.console.textAttribute.Byte(), 0x0F);
    // The line above the area keeps what was there; it scrolled with it.
    EXPECT_EQ(f.screen.RowText(y - 5), "previous") << f.screen.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DrawStatusAreaTest,
    ::testing::Values(
        StatusCase{"TopOfScreen", false, {1, 3}, 7, {"►Reading:", " Writing:", " Message:"}},
        StatusCase{"LastRowScrolls", false, {1, 25}, 25, {"►Reading:", " Writing:", " Message:"}},
        StatusCase{
            "ThirdLastRowScrolls", false, {1, 23}, 25, {"►Reading:", " Writing:", " Message:"}},
        StatusCase{"RenameMode", true, {1, 10}, 14, {"Renaming:", "      To:", " Message:"}},
        StatusCase{
            "RenameModeLastRow", true, {1, 25}, 25, {"Renaming:", "      To:", " Message:"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConsoleStatusArea, MarkerIsByte0x10AtColumn1) {
    Fixture f;
    f.console.DrawStatusArea(false);
    // The other status tests compare the marker as a glyph; this one looks at the stored byte,
    // which also has to take up exactly one of the ten label columns.
    EXPECT_EQ(f.screen.CharacterAt({1, f.console.statusArea.readingField.row}), 0x10);
    EXPECT_EQ(f.screen.RowBytes(f.console.statusArea.readingField.row).substr(0, 10),
              "\x10Reading: ");
}

// The console trusts its flag and doesn't look at the screen. Writing a letter over the marker
// makes a needless redraw visible: if the flag already names that line, the letter has to survive
// the call. When the marker does move, the old cell is blanked, so that one line at a time carries
// it.
TEST(ConsoleStatusArea, PhaseMarkerMovesOnlyWhenTheFlagSaysItStandsElsewhere) {
    Fixture f;
    f.console.DrawStatusArea(false);
    const int reading = f.console.statusArea.readingField.row;
    const int writing = f.console.statusArea.writingField.row;
    ASSERT_TRUE(f.console.statusArea.markerOnReadingLine);

    f.console.MarkWriting();
    EXPECT_EQ(f.screen.CharacterAt({1, reading}), ' ');
    EXPECT_EQ(f.screen.CharacterAt({1, writing}), 0x10);
    EXPECT_EQ(f.screen.AttributeAt({1, writing}), 0x0E);
    EXPECT_FALSE(f.console.statusArea.markerOnReadingLine);

    // Already on the writing line: nothing is drawn again.
    f.console.WriteAt({1, writing}, 15, 0, "X");
    f.console.MarkWriting();
    EXPECT_EQ(f.screen.CharacterAt({1, writing}), 'X');

    f.console.MarkReading();
    EXPECT_EQ(f.screen.CharacterAt({1, reading}), 0x10);
    EXPECT_EQ(f.screen.AttributeAt({1, reading}), 0x0E);
    EXPECT_EQ(f.screen.CharacterAt({1, writing}), ' ');
    EXPECT_TRUE(f.console.statusArea.markerOnReadingLine);
    f.console.WriteAt({1, reading}, 15, 0, "Y");
    f.console.MarkReading();
    EXPECT_EQ(f.screen.CharacterAt({1, reading}), 'Y');
}

}  // namespace
}  // namespace ferrix::console
