// The binary on a pseudo-terminal: cells placed with cursor addressing in
// the standard colours, the cursor place asked of the terminal, keys read raw,
// and the terminal left as it was found however the run ends.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "binary/expected_rows.h"
#include "binary/process_helpers.h"

namespace ferrix::binary_test {
namespace {

const std::string kDiskettePrompt = "Insert another, press any key (ESC to quit)";

// SGR parameters of the PC colours the run uses, each on black.
const std::string kYellowOnBlack = "93;40";
const std::string kWhiteOnBlack = "97;40";
const std::string kCyanOnBlack = "96;40";
const std::string kGreenOnBlack = "92;40";

enum class Content {
    // Two small files, and A: a plain directory.
    TwoFiles,
    // Two files of which only one fits the 1K diskette in A:.
    DisketteFills,
};

struct Drives {
    TempDir root;
    fs::path c = root.Make("c");
    fs::path a = root.Make("a");
    std::string aOptions;

    explicit Drives(Content content) {
        if (content == Content::TwoFiles) {
            WriteFile(c / "one.txt", "hello");
            WriteFile(c / "two.txt", "world!!");
        } else {
            aOptions = ",size=1K";
            WriteFile(c / "one.bin", std::string(600, 'x'));
            WriteFile(c / "two.bin", std::string(600, 'y'));
        }
    }

    [[nodiscard]] Launch With(std::vector<std::string> args, Variables more = {}) const {
        more.emplace_back("FERRIX_DRIVES", "C=" + c.string() + ";A=" + a.string() + aOptions);
        return Launch{std::move(args), std::move(more), root.path()};
    }
    [[nodiscard]] bool Copied() const {
        return ReadFile(a / "one.txt") == "hello" && ReadFile(a / "two.txt") == "world!!";
    }
};

// The screen as the terminal shows it after the end: default colours for
// what follows and a visible cursor, whatever was hidden or coloured before.
void ExpectTerminalLeftAsFound(PtyChild& child) {
    SCOPED_TRACE("terminal after the run");
    ExpectModesAsFound(child);
    EXPECT_TRUE(child.screen().CursorVisible());
    EXPECT_EQ(child.screen().Colours(), "");
    EXPECT_TRUE(child.screen().Unknown().empty())
        << "unexpected sequence " << Visible(child.screen().Unknown().front());
}

// Text as the terminal showed it before the run: `rowsAbove` rows of earlier
// output, the cursor at the start of the next row.
void PresetScreen(TerminalModel& screen, int rowsAbove) {
    std::string text;
    for (int row = 1; row <= rowsAbove; ++row) {
        text += "earlier output " + std::to_string(row);
        text += "\r\n";
    }
    screen.Preset(text);
}

// ---- Where the run draws ----

class StartRowTest : public ::testing::TestWithParam<int> {};

TEST_P(StartRowTest, DrawsFromTheReportedCursorPlaceInTheRunsColours) {
    const int startRow = GetParam();
    const Drives drives(Content::TwoFiles);
    PtyChild child(drives.With({"C:*.TXT", "A:"}));
    PresetScreen(child.screen(), startRow - 1);
    const Outcome outcome = child.Finish();
    TerminalModel& screen = child.screen();

    ASSERT_FALSE(outcome.timedOut) << screen.Dump();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, 0);
    EXPECT_EQ(screen.CursorQueries(), 1);
    EXPECT_TRUE(drives.Copied());

    // Eight rows of output from the start row; at the bottom the terminal
    // scrolled for each line end, and the cursor ends below the last row.
    const std::vector<std::string> rows = PlainCopy();
    const int rowCount = static_cast<int>(rows.size());
    const int cursorRow = std::min(startRow + rowCount, screen.Rows());
    EXPECT_EQ(screen.CursorRow(), cursorRow);
    EXPECT_EQ(screen.CursorColumn(), 1);
    const int first = cursorRow - rowCount;
    for (int i = 0; i < rowCount; ++i) {
        EXPECT_EQ(screen.RowText(first + i), rows[static_cast<std::size_t>(i)])
            << "row " << first + i << "\n"
            << screen.Dump();
    }
    // What the terminal showed before stays, moved up by the scrolling only.
    const int scrolled = startRow + rowCount - cursorRow;
    for (int row = 1; row < startRow - scrolled; ++row) {
        EXPECT_EQ(screen.RowText(row), "earlier output " + std::to_string(row + scrolled));
    }

    // Cells in the colours the run set; the progress figure, written through
    // the plain output, in the terminal's default colours.
    EXPECT_EQ(screen.At(1, first).colours, kYellowOnBlack);     // banner
    EXPECT_EQ(screen.At(1, first + 1).colours, kWhiteOnBlack);  // summary
    const auto columnOf = [&](int row, std::string_view text) {
        return static_cast<int>(screen.RowText(row).find(text)) + 1;
    };
    EXPECT_EQ(screen.At(columnOf(first + 1, "ESC"), first + 1).colours, kCyanOnBlack);
    EXPECT_EQ(screen.At(1, first + 4).colours, kYellowOnBlack);  // marker
    EXPECT_EQ(screen.At(11, first + 3).colours, kGreenOnBlack);  // file name
    EXPECT_EQ(screen.At(columnOf(first + 5, "100.0"), first + 5).colours, "");
    EXPECT_EQ(screen.At(1, first + 7).colours, kWhiteOnBlack);  // closing line
    EXPECT_GE(screen.CursorHides(), 1);
    ExpectTerminalLeftAsFound(child);
}

INSTANTIATE_TEST_SUITE_P(Rows, StartRowTest, ::testing::Values(5, 25),
                         [](const auto& info) { return "StartRow" + std::to_string(info.param); });

// Output longer than the screen scrolls the terminal: its rows show the
// end of what the transcript of the same run holds.
TEST(TerminalScrollTest, ShowsTheLastRowsOfTheTranscript) {
    const Drives drives(Content::TwoFiles);
    PtyChild child(drives.With(ManySwitchErrorsArgs()));
    PresetScreen(child.screen(), PtyChild::kRows - 1);
    const Outcome outcome = child.Finish();
    TerminalModel& screen = child.screen();

    ASSERT_FALSE(outcome.timedOut) << screen.Dump();
    EXPECT_EQ(outcome.exitStatus, kExitNotFinished);
    const std::vector<std::string> rows = ManySwitchErrors();
    EXPECT_EQ(screen.CursorRow(), screen.Rows());
    for (int row = screen.Rows() - 1; row >= 1; --row) {
        const std::size_t line = rows.size() - static_cast<std::size_t>(screen.Rows() - row);
        EXPECT_EQ(screen.RowText(row), rows[line]) << "row " << row << "\n" << screen.Dump();
    }
    ExpectTerminalLeftAsFound(child);
}

struct NoColorCase {
    std::string name;
    std::optional<std::string> value;
    bool coloured;
};

void PrintTo(const NoColorCase& c, std::ostream* os) {
    *os << c.name;
}

class NoColorTest : public ::testing::TestWithParam<NoColorCase> {};

TEST_P(NoColorTest, ColoursOnlyWithoutANonEmptyNoColor) {
    const NoColorCase& c = GetParam();
    const Drives drives(Content::TwoFiles);
    Variables env;
    if (c.value) env.emplace_back("NO_COLOR", *c.value);
    PtyChild child(drives.With({"C:*.TXT", "A:"}, env));
    PresetScreen(child.screen(), 4);
    const Outcome outcome = child.Finish();
    TerminalModel& screen = child.screen();

    ASSERT_FALSE(outcome.timedOut) << screen.Dump();
    EXPECT_EQ(outcome.exitStatus, 0);
    const std::vector<std::string> rows = PlainCopy();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(screen.RowText(5 + static_cast<int>(i)), rows[i]) << screen.Dump();
    }
    bool anyColour = false;
    for (const std::string& sgr : screen.ColourSequences()) anyColour = anyColour || !sgr.empty();
    EXPECT_EQ(anyColour, c.coloured) << Visible(child.raw());
    if (c.coloured) {
        EXPECT_EQ(screen.At(1, 5).colours, kYellowOnBlack);
    }
    ExpectTerminalLeftAsFound(child);
}

INSTANTIATE_TEST_SUITE_P(Values, NoColorTest,
                         ::testing::ValuesIn(std::vector<NoColorCase>{
                             {"Unset", std::nullopt, true},
                             {"Empty", "", true},
                             {"Set", "1", false},
                         }),
                         [](const auto& info) { return info.param.name; });

// ---- Keys ----

enum class Ending { Complete, Aborted, Break };

struct KeyCase {
    std::string name;
    std::vector<std::string> keys;  // each sent on its own
    Ending ending;
};

void PrintTo(const KeyCase& c, std::ostream* os) {
    *os << c.name;
}

class QuestionKeysTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(QuestionKeysTest, RawKeysAnswerWithoutEcho) {
    const KeyCase& c = GetParam();
    const Drives drives(Content::TwoFiles);
    PtyChild child(drives.With({"C:*.TXT", "A:", "/#"}));
    PresetScreen(child.screen(), 4);
    ASSERT_TRUE(child.WaitForScreen(kQuestion)) << child.screen().Dump();
    for (const std::string& key : c.keys) ASSERT_TRUE(child.Send(key));
    const Outcome outcome = child.Finish();
    TerminalModel& screen = child.screen();

    ASSERT_FALSE(outcome.timedOut) << screen.Dump();
    ASSERT_TRUE(outcome.exited) << screen.Dump();
    // Nothing typed shows: the question's row holds only the question.
    const int questionRow = screen.FindRow(kQuestion);
    EXPECT_EQ(screen.RowText(questionRow), kQuestion) << screen.Dump();
    switch (c.ending) {
        case Ending::Complete:
            EXPECT_EQ(outcome.exitStatus, 0);
            EXPECT_EQ(screen.RowText(questionRow + 1), "  Press <ESC> to abort") << screen.Dump();
            EXPECT_NE(screen.FindRow(kClosing), 0) << screen.Dump();
            EXPECT_TRUE(drives.Copied());
            break;
        case Ending::Aborted:
            EXPECT_EQ(outcome.exitStatus, kExitNotFinished);
            EXPECT_EQ(screen.RowText(questionRow + 2), kAborted) << screen.Dump();
            EXPECT_TRUE(Snapshot(drives.a).empty());
            break;
        case Ending::Break:
            EXPECT_EQ(outcome.exitStatus, 255);
            EXPECT_EQ(screen.RowText(questionRow + 1), "^C") << screen.Dump();
            EXPECT_EQ(screen.FindRow("FERRIX Operation"), 0) << screen.Dump();
            EXPECT_TRUE(Snapshot(drives.a).empty());
            break;
    }
    ExpectTerminalLeftAsFound(child);
}

INSTANTIATE_TEST_SUITE_P(Answers, QuestionKeysTest,
                         ::testing::ValuesIn(std::vector<KeyCase>{
                             {"Yes", {"y"}, Ending::Complete},
                             {"CapitalNo", {"N"}, Ending::Aborted},
                             // F1 gives 0 and 59, which is neither answer: the question waits on,
                             // so what follows decides.
                             {"F1ThenYes", {"\x1bOP", "y"}, Ending::Complete},
                             {"F1ThenNo", {"\x1bOP", "n"}, Ending::Aborted},
                             {"F1AsTildeSequenceThenYes", {"\x1b[11~", "y"}, Ending::Complete},
                             {"CursorKeyThenYes", {"\x1b[A", "y"}, Ending::Complete},
                             {"EnterThenNo", {"\r", "n"}, Ending::Aborted},
                             {"EscAlone", {"\x1b"}, Ending::Aborted},
                             {"CtrlC", {"\x03"}, Ending::Break},
                         }),
                         [](const auto& info) { return info.param.name; });

struct PipedKeysCase {
    std::string name;
    std::string input;
    Ending ending;
};

void PrintTo(const PipedKeysCase& c, std::ostream* os) {
    *os << c.name;
}

class PipedKeysTest : public ::testing::TestWithParam<PipedKeysCase> {};

// Keys from a pipe while the screen is the terminal: the cursor place is
// still asked of the terminal, whose answer must neither show on the screen
// nor leave the terminal in another mode.
TEST_P(PipedKeysTest, AskTheTerminalForTheCursorAndReadKeysAsBytes) {
    const PipedKeysCase& c = GetParam();
    const Drives drives(Content::TwoFiles);
    PtyChild child(drives.With({"C:*.TXT", "A:", "/#"}), KeysFrom::Pipe);
    PresetScreen(child.screen(), 4);
    ASSERT_TRUE(child.WaitForScreen(kQuestion)) << child.screen().Dump();
    ASSERT_TRUE(child.SendInput(c.input));
    child.CloseInput();
    const Outcome outcome = child.Finish();
    TerminalModel& screen = child.screen();

    ASSERT_FALSE(outcome.timedOut) << screen.Dump();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, c.ending == Ending::Complete ? kExitFinished : kExitNotFinished);
    EXPECT_EQ(screen.CursorQueries(), 1);
    EXPECT_EQ(screen.RowText(5), Banner()) << screen.Dump();
    EXPECT_EQ(screen.RowText(6), "Files to Copy: 2, at 12 bytes.") << screen.Dump();
    EXPECT_EQ(screen.RowText(7), kQuestion) << screen.Dump();
    if (c.ending == Ending::Complete) {
        EXPECT_NE(screen.FindRow(kClosing), 0) << screen.Dump();
        EXPECT_TRUE(drives.Copied());
    } else {
        EXPECT_EQ(screen.RowText(9), kAborted) << screen.Dump();
        EXPECT_TRUE(Snapshot(drives.a).empty());
    }
    ExpectTerminalLeftAsFound(child);
}

INSTANTIATE_TEST_SUITE_P(Inputs, PipedKeysTest,
                         ::testing::ValuesIn(std::vector<PipedKeysCase>{
                             // F1 as the bytes 0 and ';', then yes.
                             {"F1ThenYes", std::string("\0;y", 3), Ending::Complete},
                             {"EndOfInput", "", Ending::Aborted},
                         }),
                         [](const auto& info) { return info.param.name; });

// ---- Ends with the cursor hidden ----

enum class Stop { CtrlCKey, Interrupt, Terminate };

struct StopCase {
    std::string name;
    Stop stop;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class HiddenCursorStopTest : public ::testing::TestWithParam<StopCase> {};

// The diskette prompt comes while the copy phase has the cursor hidden; an
// end there must still show it again and give the terminal its modes back.
TEST_P(HiddenCursorStopTest, LeavesTheTerminalAsFound) {
    const StopCase& c = GetParam();
    const Drives drives(Content::DisketteFills);
    PtyChild child(drives.With({"C:*.BIN", "A:"}));
    PresetScreen(child.screen(), 4);
    ASSERT_TRUE(child.WaitForScreen(kDiskettePrompt)) << child.screen().Dump();
    EXPECT_FALSE(child.screen().CursorVisible());
    // The alert before the prompt rings the terminal's bell.
    EXPECT_GE(child.screen().Bells(), 1);
    switch (c.stop) {
        case Stop::CtrlCKey:
            ASSERT_TRUE(child.Send("\x03"));
            break;
        case Stop::Interrupt:
            ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
            break;
        case Stop::Terminate:
            ASSERT_EQ(::kill(child.pid(), SIGTERM), 0);
            break;
    }
    const Outcome outcome = child.Finish();
    TerminalModel& screen = child.screen();

    ASSERT_FALSE(outcome.timedOut) << screen.Dump();
    if (c.stop == Stop::Terminate) {
        EXPECT_EQ(outcome.termSignal, SIGTERM);
    } else {
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.exitStatus, 255);
        EXPECT_NE(screen.FindRow("^C"), 0) << screen.Dump();
    }
    EXPECT_EQ(screen.FindRow("FERRIX Operation"), 0) << screen.Dump();
    EXPECT_EQ(Snapshot(drives.a), (std::map<std::string, std::intmax_t>{{"one.bin", 600}}));
    ExpectTerminalLeftAsFound(child);
}

INSTANTIATE_TEST_SUITE_P(Stops, HiddenCursorStopTest,
                         ::testing::ValuesIn(std::vector<StopCase>{
                             {"CtrlCKey", Stop::CtrlCKey},
                             {"Interrupt", Stop::Interrupt},
                             {"Terminate", Stop::Terminate},
                         }),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ferrix::binary_test
