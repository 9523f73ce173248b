// The binary with standard input and output on pipes: the screen becomes a
// transcript of text lines, and every input byte is one key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/expected_rows.h"
#include "binary/process_helpers.h"

namespace ferrix::binary_test {
namespace {

// "/f:4" leaves the engine too few buffers, so it asks whether to go on; that
// question knows no ESC.
std::vector<std::string> FewBuffers() {
    return {Banner(),
            "Files to Copy: 2, at 12 bytes.  Press <ESC> to abort",
            "",
            kMarker + "Reading:",
            " Writing:",
            " Message:",
            "          Under 32K available for buffering - speed degradation expected.",
            "Continue with FERRIX operation? (y/n)",
            ""};
}

struct TranscriptCase {
    std::string name;
    std::vector<std::string> args;
    std::string input;
    std::vector<std::string> lines;
    bool copied;
};

void PrintTo(const TranscriptCase& c, std::ostream* os) {
    *os << c.name;
}

class TranscriptTest : public ::testing::TestWithParam<TranscriptCase> {};

// Every run here either copied both files and finished, or was ended before
// any copy (an answer, the end of input, switch errors): status 0 or 1.
TEST_P(TranscriptTest, WritesExactlyTheScreenRowsAndEndsWithItsStatus) {
    const TranscriptCase& c = GetParam();
    TwoFileDrives files;
    const Outcome outcome = RunPiped(files.With(c.args), c.input);

    ASSERT_FALSE(outcome.timedOut) << "the run did not end; output so far:\n" << outcome.out;
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, c.copied ? kExitFinished : kExitNotFinished);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(Lines(outcome.out), c.lines) << Visible(outcome.out);
    // Every line ends with a line feed, so a reader never sees half a row.
    EXPECT_TRUE(outcome.out.ends_with('\n'));
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(outcome.out.find('\a'), std::string::npos);
    EXPECT_EQ(outcome.out.find('\r'), std::string::npos);
    if (c.copied) {
        EXPECT_TRUE(files.Copied());
    } else {
        EXPECT_TRUE(Snapshot(files.a).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, TranscriptTest,
    ::testing::ValuesIn(std::vector<TranscriptCase>{
        {"SeparateArguments", {"C:*.TXT", "A:"}, "", PlainCopy(), true},
        {"OneArgumentSplitAtBlanks", {"C:*.TXT A:"}, "", PlainCopy(), true},
        {"RunsOfBlanksAroundArguments", {"  C:*.TXT   A:  "}, "", PlainCopy(), true},
        // Rows scrolled off the top are written before they go.
        {"ScrollsPastTheBottom", ManySwitchErrorsArgs(), "", ManySwitchErrors(), false},
        {"QuestionAnsweredYes", {"C:*.TXT", "A:", "/#"}, "y", QuestionYes(), true},
        {"QuestionAnsweredCapitalY", {"C:*.TXT A: /#"}, "Y", QuestionYes(), true},
        {"QuestionAnsweredNo", {"C:*.TXT", "A:", "/#"}, "n", QuestionNo(), false},
        {"QuestionAnsweredEsc", {"C:*.TXT", "A:", "/#"}, "\x1b", QuestionNo(), false},
        {"QuestionAtEndOfInputIsEsc", {"C:*.TXT", "A:", "/#"}, "", QuestionNo(), false},
        // Other letters, Enter and F1 (the byte 0 then ';') are no answer.
        {"OtherKeysThenYes",
         {"C:*.TXT", "A:", "/#"},
         std::string("q\r\0;y", 5),
         QuestionYes(),
         true},
        {"OtherKeysThenNo", {"C:*.TXT", "A:", "/#"}, std::string("x\0;n", 4), QuestionNo(), false},
        // Keys typed ahead of the copy are taken by its ESC polls, which are
        // no waits: the rows of the copy in progress are not written.
        {"KeysTakenByTheCopyPolls", {"C:*.TXT", "A:", "/#"}, "yxxxx", QuestionYes(), true},
        {"YesNoQuestionAtEndOfInputIsNo",
         {"C:*.TXT", "A:", "/f:4"},
         "",
         Concat({FewBuffers(), {kAborted}}),
         false},
        {"YesNoQuestionIgnoresEsc",
         {"C:*.TXT", "A:", "/f:4"},
         "\x1by",
         Concat({FewBuffers(), FinalStatusArea(), {kClosing}}),
         true},
    }),
    [](const auto& info) { return info.param.name; });

// The target diskette fills up: the run asks for another one and the end of
// input answers ESC, so the run ends instead of waiting. The alert before the
// question rings no bell in the transcript.
TEST(TranscriptTest, DiskettePromptAtEndOfInputEndsTheRun) {
    TempDir root;
    const fs::path c = root.Make("c");
    const fs::path a = root.Make("a");
    WriteFile(c / "one.bin", std::string(600, 'x'));
    WriteFile(c / "two.bin", std::string(600, 'y'));
    const Outcome outcome =
        RunPiped(Launch{{"C:*.BIN", "A:"},
                        {{"FERRIX_DRIVES", "C=" + c.string() + ";A=" + a.string() + ",size=1K"}},
                        root.path()});

    ASSERT_FALSE(outcome.timedOut) << outcome.out;
    EXPECT_EQ(outcome.exitStatus, kExitNotFinished);
    const std::vector<std::string> expected = {
        Banner(),
        "Files to Copy: 2, at 1200 bytes.  Press <ESC> to abort",
        "",
        " Reading:",
        kMarker + "Writing:",
        " Message: Insufficient Disk Space!",
        "          Insert another, press any key (ESC to quit)",
        // Leaving the prompt cleared the message line: it changed, so it is
        // written again.
        " Message:",
    };
    EXPECT_EQ(Lines(outcome.out), expected) << Visible(outcome.out);
    EXPECT_EQ(outcome.out.find('\a'), std::string::npos);
    EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(Snapshot(a), (std::map<std::string, std::intmax_t>{{"one.bin", 600}}));
}

// SIGINT while the run waits for a key is Ctrl-Break: "^C" ends the
// transcript and the status is 255, without the closing line.
TEST(TranscriptTest, InterruptAtQuestionShowsCaretCAndEndsWith255) {
    TwoFileDrives files;
    PipedChild child(files.With({"C:*.TXT", "A:", "/#"}));
    // The rows are written when the run starts waiting for the answer.
    ASSERT_TRUE(child.ReadUntil("Continue with Copy (y/n)?\n")) << child.out();
    ASSERT_EQ(::kill(child.pid(), SIGINT), 0);
    const Outcome outcome = child.Finish(InputEnd::KeepOpen);

    ASSERT_FALSE(outcome.timedOut) << outcome.out;
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, 255);
    EXPECT_EQ(Lines(outcome.out), Concat({Question(), {"^C"}})) << Visible(outcome.out);
    EXPECT_TRUE(Snapshot(files.a).empty());
}

struct TerminalKeysCase {
    std::string name;
    std::string keys;
    std::vector<std::string> lines;
    int exitStatus;
};

void PrintTo(const TerminalKeysCase& c, std::ostream* os) {
    *os << c.name;
}

class TerminalKeysTest : public ::testing::TestWithParam<TerminalKeysCase> {};

// Keys from a terminal while the output goes to a pipe: the keys are read
// raw (a terminal's F1 sequence is one key, Ctrl-C is Ctrl-Break), the
// output is still a transcript, and the terminal gets its modes back.
TEST_P(TerminalKeysTest, ReadRawWhileTheOutputIsATranscript) {
    const TerminalKeysCase& c = GetParam();
    TwoFileDrives files;
    PtyChild child(files.With({"C:*.TXT", "A:", "/#"}), KeysFrom::Terminal, ScreenOn::Pipe);
    ASSERT_TRUE(child.WaitForPiped(kQuestion + "\n")) << child.piped();
    ASSERT_TRUE(child.Send(c.keys));
    const Outcome outcome = child.Finish();

    ASSERT_FALSE(outcome.timedOut) << child.piped();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.exitStatus, c.exitStatus);
    EXPECT_EQ(Lines(child.piped()), c.lines) << Visible(child.piped());
    EXPECT_EQ(child.piped().find('\x1b'), std::string::npos);
    ExpectModesAsFound(child);
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalKeysTest,
                         ::testing::ValuesIn(std::vector<TerminalKeysCase>{
                             {"F1ThenYes", "\x1bOPy", QuestionYes(), 0},
                             {"F1ThenNo", "\x1bOPn", QuestionNo(), kExitNotFinished},
                             {"CtrlC", "\x03", Concat({Question(), {"^C"}}), 255},
                         }),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ferrix::binary_test
