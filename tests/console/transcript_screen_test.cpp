/*
 * Checks a screen that turns its rows into plain lines of text, for output that is not a terminal.
 * Cells are changed through a Console and stay in the model; rows go out at a key wait, when they
 * scroll off the top, or at Finish. The tests compare the collected string after such moments,
 * mostly to show that each row comes once, in order, and again only if it changed. Several call
 * BeforeKeyWait directly to stand for a wait without scripting a key.
 */
#include "console/transcript_screen.h"

#include <gtest/gtest.h>

#include "common/run_stop.h"
#include "console/console.h"
#include "support/scripted_keyboard.h"

namespace ferrix::console {
namespace {

// The string comes first because the screen writes to it, and the console last because it uses
// both the screen and the keyboard.
struct Transcript {
    std::string out;
    TranscriptScreen screen{StringOutput(out)};
    testing::ScriptedKeyboard keyboard;
    Console console{screen, keyboard};
};

std::string Lines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(TranscriptScreen, IsAnEightyByTwentyFiveScreenStartingAtTheTop) {
    Transcript t;
    EXPECT_EQ(t.screen.Rows(), 25);
    EXPECT_EQ(t.screen.GetCursor(), (CellPos{1, 1}));
}

TEST(TranscriptScreen, RowsGoOutAtAKeyWaitDownToTheCursorRow) {
    Transcript t;
    t.console.PlainLine("one");
    t.console.PlainLine("two");
    EXPECT_EQ(t.out, "") << "nothing before a key wait";
    t.keyboard.Add(testing::Keys("y"));
    EXPECT_TRUE(t.console.AskYesNo());
    // The last empty line is row 3, where the cursor stands: a key wait writes down to the
    // cursor's row even if that is blank.
    EXPECT_EQ(t.out, "one\ntwo\n\n");
    t.screen.BeforeKeyWait();
    t.screen.Finish();
    EXPECT_EQ(t.out, "one\ntwo\n\n") << "unchanged rows are not written again";
}

// The ESC poll during a copy takes keys typed ahead without waiting: the
// rows of the copy in progress are not written then, only at the next real
// wait or at the end.
TEST(TranscriptScreen, APollThatTakesATypedKeyWritesNoRows) {
    Transcript t;
    t.console.DrawStatusArea(false);
    t.console.WriteAt(t.console.statusArea.readingField, 10, 0, "C:\\BIG.BIN");
    t.keyboard.Add(testing::Keys("x"));
    ASSERT_TRUE(t.console.KeyWaiting());
    EXPECT_EQ(t.console.TakeWaitingKeyCode(), 'x');
    EXPECT_EQ(t.out, "");
    t.console.WriteAt(t.console.statusArea.readingField, 10, 0, "C:\\TWO.BIN");
    t.screen.Finish();
    // BIG.BIN was overwritten before any rows went out, so it never shows. The first empty line is
    // the blank row 1, and the three bytes before "Reading" are the UTF-8 form of the marker.
    EXPECT_EQ(t.out, "\n\xe2\x96\xbaReading: C:\\TWO.BIN\n Writing:\n Message:\n");
}

TEST(TranscriptScreen, FinishWritesDownToTheLastRowInUseOnly) {
    Transcript t;
    t.console.WriteAt({1, 3}, 15, 0, "third");
    // Unlike a key wait, Finish ignores the cursor: with it on row 10, output still ends at row 3,
    // the last one with text.
    t.screen.MoveCursor({1, 10});
    t.screen.Finish();
    EXPECT_EQ(t.out, "\n\nthird\n");
}

TEST(TranscriptScreen, RowsScrollingOffAreWrittenOnceInOrder) {
    Transcript t;
    for (int i = 1; i <= 30; ++i) t.console.PlainLine("line " + std::to_string(i));
    // After 30 lines the cursor would stand on row 31; a screen of 25 rows has then scrolled six
    // times.
    EXPECT_EQ(t.out, Lines(1, 6)) << "the six rows that left the top";
    t.screen.Finish();
    EXPECT_EQ(t.out, Lines(1, 30));
}

TEST(TranscriptScreen, RowWrittenAtAKeyWaitIsNotWrittenAgainWhenItScrollsOff) {
    Transcript t;
    for (int i = 1; i <= 3; ++i) t.console.PlainLine("line " + std::to_string(i));
    t.screen.BeforeKeyWait();
    // The cursor's blank row 4 went out as an empty line.
    EXPECT_EQ(t.out, Lines(1, 3) + "\n");
    for (int i = 4; i <= 40; ++i) t.console.PlainLine("line " + std::to_string(i));
    t.screen.Finish();
    EXPECT_EQ(t.out, Lines(1, 3) + "\n" + Lines(4, 40));
}

TEST(TranscriptScreen, OnlyChangedRowsAreWrittenAtTheNextWait) {
    Transcript t;
    t.console.DrawStatusArea(false);
    t.screen.BeforeKeyWait();
    const std::size_t before = t.out.size();
    t.console.WriteAt(t.console.statusArea.readingField, 10, 0, "A:\\FILE.TXT");
    t.console.WriteAt(t.console.statusArea.writingField, 10, 0, "");  // no change
    t.screen.BeforeKeyWait();
    EXPECT_EQ(t.out.substr(before), "►Reading: A:\\FILE.TXT\n");
}

// The text equals what was last written, yet it must appear twice: clearing the row in between
// counts as a change, so a repeated prompt is not lost.
TEST(TranscriptScreen, RowClearedAndShownAgainIsWrittenAgain) {
    Transcript t;
    t.console.WriteAt({11, 2}, 14, 0, "Insert next diskette");
    t.screen.BeforeKeyWait();
    t.console.WriteAt({11, 2}, 14, 0, std::string(20, ' '));
    t.console.WriteAt({11, 2}, 14, 0, "Insert next diskette");
    t.screen.BeforeKeyWait();
    const std::string line = std::string(10, ' ') + "Insert next diskette\n";
    EXPECT_EQ(t.out, "\n" + line + line);
}

TEST(TranscriptScreen, ColourChangesAloneAreNoChange) {
    Transcript t;
    t.console.WriteAt({1, 1}, 15, 0, "same");
    t.screen.Finish();
    t.console.WriteAt({1, 1}, 12, 4, "same");
    t.screen.Finish();
    EXPECT_EQ(t.out, "same\n");
}

TEST(TranscriptScreen, GlyphTextOnlyNoBellNoEscapesTrailingBlanksRemoved) {
    Transcript t;
    t.console.PlainText("\a");
    t.console.Beep();
    t.console.HideCursor();
    t.console.SetColours(15, 4);
    // The length is needed because of the zero bytes, which show as blanks. WriteText stores
    // control bytes as glyphs, so 0x07 gives a bullet here, while the "\a" in PlainText leaves
    // nothing.
    t.console.WriteText(std::string("\x10\x07\x1b[0m \0x\0\0   ", 13));
    t.screen.Finish();
    EXPECT_EQ(t.out, "►•←[0m  x\n");
}

TEST(TranscriptScreen, CtrlBreakTextReachesTheTranscriptAtTheEnd) {
    Transcript t;
    t.console.PlainText("Copying");
    t.keyboard.RequestBreak();
    // The exception leaves the "^C" in the model only; Finish must still be called to write it
    // out.
    EXPECT_THROW(t.console.PlainLine(), RunStop);
    t.screen.Finish();
    EXPECT_EQ(t.out, "Copying^C\n");
}

}  // namespace
}  // namespace ferrix::console
