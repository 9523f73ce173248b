// Spanning emulated diskettes: first-fit planning, refused diskettes with
// their reasons, ESC at the prompt with and without a move, the flush and the
// read-back before each swap, and the stop on a full hard disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// Runs FERRIX end to end on emulated drives that are host directories, so changing a diskette
// means renaming the directory of A: away and putting another in its place. Keys and faults are
// queued before the run starts, and callbacks attached to them change the diskette, spoil a copy
// or record the screen while the run is under way. Once the run returns, the checks compare its
// exit status, the last screen, the log on C: and the files left on the drives, including the
// diskette that was set aside.
std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search moves on by one character, not by the length of the match, so overlapping matches
    // would count separately. The log line counted below cannot overlap itself.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A diskette of 20 KiB in 512-byte clusters: A1 (8000) and A3 (4000) fit,
// A2 (15000) does not fit beside them and waits for the next diskette.
class SpanTest : public ::testing::Test {
  protected:
    void SetUp() override {
        c = tp.AddDrive('C');
        // With 512-byte clusters a1 takes 16 (8192 bytes) and a3 takes 8 (4096), leaving 8192 of
        // the 20480 bytes. a2 needs 30 clusters (15360 bytes), more than the 12288 left after a1
        // alone, but fits an empty diskette.
        a = tp.AddDrive('A', "size=20K,cluster=512");
        TestPlatform::WriteFile(c / "a1.dat", std::string(8000, '1'));
        TestPlatform::WriteFile(c / "a2.dat", std::string(15000, '2'));
        TestPlatform::WriteFile(c / "a3.dat", std::string(4000, '3'));
        tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    }
    int Run(std::vector<std::string> args) { return tp.RunFerrix(std::move(args)); }
    std::string Log() { return TestPlatform::ReadFile(c / "run.log"); }
    // Takes the diskette in the drive out (kept under `first`).
    void TakeOutDiskette() { fs::rename(a, first); }

    TestPlatform tp;
    fs::path c;
    fs::path a;
    // The initializer reads tp, so this member has to stay declared after it: members are
    // initialized in order of declaration.
    fs::path first = tp.root.path() / "first-diskette";
};

TEST_F(SpanTest, RefusedDiskettesRepeatThePromptAndEveryKeyIsLogged) {
    std::vector<std::string> prompts;
    // Called first in each callback, before the diskette changes, so it records the prompt that
    // the key is about to answer.
    auto note = [&] { prompts.push_back(tp.screen.Text()); };
    tp.keys.Add(AtPrompt(Before(
                             [&] {
                                 note();
                                 // A full diskette.
                                 TakeOutDiskette();
                                 // 20480 bytes are exactly 40 clusters, so not one is left free.
                                 TestPlatform::WriteFile(a / "full.bin", std::string(20480, 'f'));
                             },
                             Keys("x")) +
                         Before(
                             [&] {
                                 note();
                                 // No diskette at all.
                                 fs::remove_all(a);
                             },
                             Keys(" ")) +
                         Before(
                             [&] {
                                 note();
                                 // An empty directory stands for an empty formatted diskette,
                                 // which at last has room for a2.
                                 fs::create_directories(a);
                             },
                             Keys("\r"))));
    ASSERT_EQ(Run({"C:*.DAT", "A:"}), kExitFinished) << tp.screen.Dump();
    // Stops the test here on a wrong count, because the loop below indexes three entries.
    ASSERT_EQ(prompts.size(), 3u);
    // Each reason comes from the state before its key: the first from a2 not fitting beside a1 and
    // a3, the second from the full diskette the first key put in, the third from the directory the
    // second key removed.
    const char* reasons[] = {"Insufficient Disk Space!",
                             "Diskette inserted has no available space!",
                             "Diskette inserted not formatted or drive not ready!"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(reasons[i]);
        EXPECT_NE(prompts[i].find(reasons[i]), std::string::npos) << prompts[i];
        EXPECT_NE(prompts[i].find("Insert another, press any key (ESC to quit)"),
                  std::string::npos);
    }
    // First fit: the third file went with the first onto the first diskette.
    EXPECT_TRUE(fs::exists(first / "a1.dat"));
    EXPECT_TRUE(fs::exists(first / "a3.dat"));
    EXPECT_FALSE(fs::exists(first / "a2.dat"));
    EXPECT_EQ(TestPlatform::ReadFile(a / "a2.dat"), std::string(15000, '2'));
    // One line is logged for each key pressed, even though two of the three changes brought no
    // usable diskette.
    EXPECT_EQ(Count(Log(), "*** Diskette Swapped ***\r\n"), 3u) << Log();
}

// ESC at the diskette prompt, with and without a move and its answer.
struct EscAtPrompt {
    const char* name;
    std::vector<std::string> switches;
    // Tested through its first character, so it must be an empty string and not null when no
    // question is expected.
    const char* answer;  // to the move question; "" when none is asked
    bool copiedSourcesErased;
};

class EscAtPromptTest : public SpanTest, public ::testing::WithParamInterface<EscAtPrompt> {};

TEST_P(EscAtPromptTest, EndsTheRunAndErasesOnlyWhatWasAskedFor) {
    const EscAtPrompt& esc = GetParam();
    std::string atQuestion;
    KeyScript keys = Esc();
    // The screen is saved when the answer key is taken, while the question is still up.
    if (*esc.answer) keys = keys + Before([&] { atQuestion = tp.screen.Text(); }, Keys(esc.answer));
    tp.keys.Add(AtPrompt(keys));
    std::vector<std::string> args = {"C:*.DAT", "A:"};
    args.insert(args.end(), esc.switches.begin(), esc.switches.end());
    ASSERT_EQ(Run(args), kExitNotFinished) << tp.screen.Dump();

    // atQuestion stays empty if the answer key was never taken, so this also catches a question
    // that was not asked.
    EXPECT_EQ(!atQuestion.empty(), *esc.answer != '\0');
    if (*esc.answer)
        EXPECT_NE(atQuestion.find("Complete Move on files that were copied? (y/n)"),
                  std::string::npos)
            << atQuestion;
    else
        EXPECT_FALSE(tp.screen.Shows("Complete Move")) << tp.screen.Dump();
    EXPECT_EQ(fs::exists(c / "a1.dat"), !esc.copiedSourcesErased);
    EXPECT_EQ(fs::exists(c / "a3.dat"), !esc.copiedSourcesErased);
    EXPECT_TRUE(fs::exists(c / "a2.dat"));  // never copied
    EXPECT_TRUE(fs::exists(a / "a1.dat"));
    EXPECT_TRUE(fs::exists(a / "a3.dat"));
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation")) << tp.screen.Dump();
    const std::string log = Log();
    EXPECT_NE(log.find("*** ESCAPE hit on prompt for new diskette ***\r\n"), std::string::npos);
    if (esc.copiedSourcesErased)
        EXPECT_NE(log.find("Deleting:\r\n  C:\\A1.DAT\r\n  C:\\A3.DAT\r\n"), std::string::npos)
            << log;
    else
        EXPECT_EQ(log.find("Deleting:"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Answers, EscAtPromptTest,
                         ::testing::Values(EscAtPrompt{"Copy", {}, "", false},
                                           EscAtPrompt{"MoveAnsweredYes", {"/m"}, "y", true},
                                           EscAtPrompt{"MoveAnsweredNo", {"/m"}, "n", false}),
                         [](const ::testing::TestParamInfo<EscAtPrompt>& info) {
                             return std::string(info.param.name);
                         });

// Both a1 and a3 must be read back while their diskette is still in A:. Put off to the end of the
// run, the check would look on the second diskette, which holds only a2, and the move could not
// finish with all three sources erased.
TEST_F(SpanTest, EachDisketteIsVerifiedBeforeTheSwapAndNotReadAgain) {
    // The first diskette leaves the drive at the prompt: a later read-back
    // of its copies could not find them.
    tp.keys.Add(AtPrompt(Before(
        [&] {
            TakeOutDiskette();
            fs::create_directories(a);
        },
        Keys("x"))));
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/vt", "/m"}), kExitFinished) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 3 files Moved")) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(c / "a1.dat"));
    EXPECT_FALSE(fs::exists(c / "a2.dat"));
    EXPECT_FALSE(fs::exists(c / "a3.dat"));
    EXPECT_EQ(TestPlatform::ReadFile(first / "a1.dat"), std::string(8000, '1'));
}

TEST_F(SpanTest, CopySpoiledOnAnEarlierDisketteIsCaughtBeforeTheSwap) {
    // The callback replaces the 4000 bytes of a3 with 7 after the copy is written and before it is
    // read back, so the comparison has a real difference to find.
    tp.Faults().BeforeNextFlush([&] { TestPlatform::WriteFile(a / "a3.dat", "spoiled"); });
    tp.keys.Add(AtPrompt(Before(
                             [&] {
                                 TakeOutDiskette();
                                 fs::create_directories(a);
                             },
                             Keys("x")) +
                         Keys("y")));
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/vt", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("Files that failed verification:")) << tp.screen.Dump();
    // Only the source whose copy failed is kept. The run still goes on to the second diskette, so
    // a1 and a2 are moved although the exit status reports an unfinished run.
    EXPECT_TRUE(fs::exists(c / "a3.dat"));
    EXPECT_FALSE(fs::exists(c / "a1.dat"));
    EXPECT_FALSE(fs::exists(c / "a2.dat"));
}

TEST_F(SpanTest, FailedFlushBeforeTheSwapIsAFailedCloseOfTheTarget) {
    // No keys are queued, since the run has to stop before it asks for another diskette. The code
    // given here comes back as the second number of "Error Code:6/162".
    tp.Faults().FailNextFlush(162);
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("DOS reports a Hardware Failure.")) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("Error Code:6/162")) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("Insert another")) << tp.screen.Dump();
    // a1 and a3 had been written by then, but a move must not erase sources whose copies may not
    // have reached the diskette.
    for (const char* name : {"a1.dat", "a2.dat", "a3.dat"}) EXPECT_TRUE(fs::exists(c / name));
}

TEST(HardDiskTargetTest, FullHardDiskStopsTheRunWithItsMessageLogged) {
    TestPlatform tp;
    fs::path c = tp.AddDrive('C');
    // The target is still A:, so its size and not its letter makes it a hard disk here. The filler
    // leaves 1000 bytes: room for the single byte of small.dat, but not for the 5000 of big.dat.
    fs::path a = tp.AddDrive('A', "size=9000000");
    TestPlatform::WriteFile(a / "filler.bin", std::string(8999000, 'f'));
    TestPlatform::WriteFile(c / "small.dat", "s");
    TestPlatform::WriteFile(c / "big.dat", std::string(5000, 'b'));
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    ASSERT_EQ(tp.RunFerrix({"C:*.DAT", "A:", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("Insufficient Disk Space to complete copy operation"));
    EXPECT_NE(TestPlatform::ReadFile(c / "run.log")
                  .find("Insufficient Disk Space to complete copy operation\r\n"),
              std::string::npos);
    EXPECT_FALSE(tp.screen.Shows("Insert another"));
    // The stop is no move: the copy made stays, and so does its source.
    EXPECT_TRUE(fs::exists(a / "small.dat"));
    EXPECT_TRUE(fs::exists(c / "small.dat"));
    EXPECT_FALSE(fs::exists(a / "big.dat"));
}

}  // namespace
}  // namespace ferrix::testing
