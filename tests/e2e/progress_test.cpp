// The progress figure is written at most about 20 times a second by the
// platform's clock. Whatever it leaves out, the screen at every key wait, the
// transcript and the end of a run are those of a run that writes every value:
// each case runs once with a clock that moves a second at every look (every
// value written) and once with a clock standing still.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "console/output_sink.h"
#include "console/transcript_screen.h"
#include "e2e/piece_files.h"
#include "run/run.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

class StepClock final : public dos::Clock {
  public:
    explicit StepClock(bool moving) : moving_(moving) {}
    dos::DateOfToday Today() override { return {1990, 3, 5, 1}; }
    dos::TimeOfDay Now() override {
        const dos::TimeOfDay now = time_;
        if (moving_ && ++time_.seconds == 60) {
            time_.seconds = 0;
            ++time_.minutes;
        }
        return now;
    }

  private:
    bool moving_;
    dos::TimeOfDay time_{9, 5, 7, 0};
};

// Passes everything on to a screen, keeps what it shows at each key wait
// and at the end, and counts the progress figures written.
class RecordingScreen final : public console::Screen {
  public:
    RecordingScreen(console::Screen& inner, std::function<std::string()> shows)
        : inner_(inner), shows_(std::move(shows)) {}

    int Rows() const override { return inner_.Rows(); }
    console::CellPos GetCursor() const override { return inner_.GetCursor(); }
    void MoveCursor(console::CellPos place) override { inner_.MoveCursor(place); }
    void StoreCell(console::CellPos place, std::uint8_t character,
                   std::uint8_t attribute) override {
        // The " % complete: " label: one '%' a figure.
        if (character == '%') ++progressWrites;
        inner_.StoreCell(place, character, attribute);
    }
    void PlainWrite(std::string_view text) override { inner_.PlainWrite(text); }
    void SetCursorVisible(bool visible) override { inner_.SetCursorVisible(visible); }
    std::uint8_t NormalAttribute() const override { return inner_.NormalAttribute(); }
    void Sound(int hertz, int milliseconds) override { inner_.Sound(hertz, milliseconds); }
    void BeforeKeyWait() override {
        inner_.BeforeKeyWait();
        atKeyWaits.push_back(shows_());
    }
    void Flush() override { inner_.Flush(); }
    void Finish() override { inner_.Finish(); }

    std::vector<std::string> atKeyWaits;
    int progressWrites = 0;

  private:
    console::Screen& inner_;
    std::function<std::string()> shows_;
};

struct Outcome {
    int status = 0;
    std::vector<std::string> atKeyWaits;
    std::string atEnd;
    std::string log;
    int progressWrites = 0;
};

struct ProgressCase {
    const char* name;
    std::vector<std::string> args;
    // Drives, files and keys; gives the directory of C:, which holds the log.
    std::function<fs::path(TestPlatform&)> setup;
    int passes;
};

Outcome RunCase(const ProgressCase& c, bool clockMoves, bool transcript) {
    TestPlatform tp;
    const fs::path drive = c.setup(tp);
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    std::string written;
    console::TranscriptScreen transcriptScreen(console::StringOutput(written));
    console::Screen& inner = transcript ? static_cast<console::Screen&>(transcriptScreen)
                                        : static_cast<console::Screen&>(tp.screen);
    RecordingScreen screen(inner, [&] { return transcript ? written : tp.screen.Dump(); });
    StepClock clock(clockMoves);
    Platform platform{tp.Dos(), screen, tp.keys, clock, tp.env};
    Outcome outcome;
    outcome.status = RunFerrix(platform, c.args);
    outcome.atKeyWaits = screen.atKeyWaits;
    outcome.atEnd = transcript ? written : tp.screen.Dump();
    outcome.log = TestPlatform::ReadFile(drive / "run.log");
    outcome.progressWrites = screen.progressWrites;
    return outcome;
}

// The diskette in A: is put aside and an empty one inserted, then a key.
KeyScript NextDiskette(TestPlatform& tp, fs::path a) {
    return AtPrompt(Before(
        [&tp, a] {
            static int swaps = 0;
            fs::rename(a, tp.root.path() / ("aside-" + std::to_string(++swaps)));
            fs::create_directories(a);
        },
        Keys("x")));
}

const ProgressCase kCases[] = {
    {"ManyFilesOverManyFills",
     {"C:*.DAT", "A:", "/f:10"},
     [](TestPlatform& tp) -> fs::path {
         const fs::path c = tp.AddDrive('C');
         tp.AddDrive('A');
         for (unsigned i = 0; i < 60; ++i)
             TestPlatform::WriteFile(c / ("f" + std::to_string(i) + ".dat"),
                                     Pattern(i % 7 == 3 ? 100003 : 50 + 97 * i, i));
         return c;
     },
     1},
    {"DisketteSwapInThePass",
     {"C:*.DAT", "A:"},
     [](TestPlatform& tp) -> fs::path {
         const fs::path c = tp.AddDrive('C');
         const fs::path a = tp.AddDrive('A', "size=20K,cluster=512");
         TestPlatform::WriteFile(c / "a1.dat", Pattern(8000, 1));
         TestPlatform::WriteFile(c / "a2.dat", Pattern(15000, 2));
         TestPlatform::WriteFile(c / "a3.dat", Pattern(4000, 3));
         tp.keys.Add(NextDiskette(tp, a));
         return c;
     },
     2},
    {"WarningPromptAfterACopy",
     {"C:ABC.*", "A:*.BAK"},
     [](TestPlatform& tp) -> fs::path {
         const fs::path c = tp.AddDrive('C');
         tp.AddDrive('A');
         TestPlatform::WriteFile(c / "abc.doc", Pattern(70000, 4));
         TestPlatform::WriteFile(c / "abc.txt", "text");
         tp.keys.Add(AtPrompt(Keys("x")));
         return c;
     },
     1},
    {"EscInTheMiddle",
     {"C:*.DAT", "A:", "/f:10"},
     [](TestPlatform& tp) -> fs::path {
         const fs::path c = tp.AddDrive('C');
         tp.AddDrive('A');
         for (unsigned i = 0; i < 8; ++i)
             TestPlatform::WriteFile(c / ("e" + std::to_string(i) + ".dat"), Pattern(30000 + i, i));
         tp.keys.Add(Keys("xxxxx") + Esc());
         return c;
     },
     1},
    {"BreakOverThreeDiskettes",
     {"C:BIGFILE.DAT", "A:", "/b"},
     [](TestPlatform& tp) -> fs::path {
         const fs::path c = tp.AddDrive('C');
         const fs::path a = tp.AddDrive('A', "size=20K");
         TestPlatform::WriteFile(c / "bigfile.dat", Pattern(50000, 5));
         tp.keys.Add(NextDiskette(tp, a) + NextDiskette(tp, a));
         return c;
     },
     1},
};

class ProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressTest, ScreenAndTranscriptAreThoseOfEveryValueWritten) {
    for (const bool transcript : {false, true}) {
        SCOPED_TRACE(transcript ? "transcript" : "memory screen");
        const Outcome every = RunCase(GetParam(), true, transcript);
        const Outcome held = RunCase(GetParam(), false, transcript);
        EXPECT_EQ(held.status, every.status);
        ASSERT_EQ(held.atKeyWaits.size(), every.atKeyWaits.size());
        for (std::size_t i = 0; i < every.atKeyWaits.size(); ++i)
            EXPECT_EQ(held.atKeyWaits[i], every.atKeyWaits[i]) << "key wait " << i + 1;
        EXPECT_EQ(held.atEnd, every.atEnd);
        EXPECT_EQ(held.log, every.log);
    }
}

// With the clock standing still the figure is written at the first value of
// a pass and at the one it ends on, and before a key wait in the pass (a
// diskette prompt of the break phase), where it must show.
TEST(ProgressFigure, StandingClockWritesItOncePerPassAndAtTheEnd) {
    for (const ProgressCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome held = RunCase(c, false, false);
        EXPECT_LE(held.progressWrites, 2 * c.passes + static_cast<int>(held.atKeyWaits.size()));
    }
    EXPECT_GT(RunCase(kCases[0], true, false).progressWrites, 20) << "a figure every drain";
}

INSTANTIATE_TEST_SUITE_P(Runs, ProgressTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrix::testing
