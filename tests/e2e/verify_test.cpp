// True verification through whole runs: copies of awkward sizes prove
// themselves, a copy spoiled on the target before its read-back is caught,
// counted, listed after the closing line and kept from a move.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// Random content, the same for the same seed.
std::string Pattern(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    std::generate(s.begin(), s.end(), [&] { return static_cast<char>(gen()); });
    return s;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class VerifyTest : public TwoDriveTest {
  protected:
    void SetUp() override {
        TwoDriveTest::SetUp();
        tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    }
    std::string Log() { return TestPlatform::ReadFile(c / "run.log"); }
    // Flips one byte of a copy on the target after its pass wrote it and
    // before the pass reads it back.
    void SpoilCopyBeforeReadBack(const std::string& name) {
        tp.Faults().BeforeNextFlush([this, name] {
            std::string data = TestPlatform::ReadFile(a / name);
            data[data.size() / 2] ^= 0x5A;
            TestPlatform::WriteFile(a / name, data);
        });
    }
};

TEST_F(VerifyTest, CopiesOfEverySizeVerify) {
    // With /f:8 the pool holds 32000 bytes: the larger files span several
    // fills and their CRC is taken over all of them.
    const std::size_t sizes[] = {0, 1, 4000, 31999, 32000, 32001, 100003};
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        TestPlatform::WriteFile(c / ("f" + std::to_string(i) + ".dat"),
                                Pattern(sizes[i], static_cast<unsigned>(i)));
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/vt", "/f:8"}), kExitFinished) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 7 files Copied")) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("failed verification")) << tp.screen.Dump();
    EXPECT_EQ(Log().find("failed verification"), std::string::npos) << Log();
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        EXPECT_EQ(TestPlatform::ReadFile(a / ("f" + std::to_string(i) + ".dat")),
                  Pattern(sizes[i], static_cast<unsigned>(i)));
}

TEST_F(VerifyTest, CopySpoiledBeforeItsReadBackIsCountedOnceAndListedAfterTheClosingLine) {
    TestPlatform::WriteFile(c / "a.dat", Pattern(5000, 1));
    TestPlatform::WriteFile(c / "b.dat", Pattern(70000, 2));
    TestPlatform::WriteFile(c / "c.dat", Pattern(10, 3));
    SpoilCopyBeforeReadBack("b.dat");
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/vt", "/f:8"}), kExitNotFinished) << tp.screen.Dump();

    const int closing = RowOf(tp.screen, "FERRIX Operation Complete, 3 files Copied");
    ASSERT_GT(closing, 0) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("1 File  failed verification.")) << tp.screen.Dump();
    EXPECT_EQ(RowOf(tp.screen, "Files that failed verification:"), closing + 2);
    EXPECT_EQ(tp.screen.RowText(closing + 3), "A:\\B.DAT") << tp.screen.Dump();
    EXPECT_EQ(RowsShowing(tp.screen, "A:\\A.DAT"), 0) << tp.screen.Dump();

    const std::string log = Log();
    EXPECT_EQ(Count(log, "1 File  failed verification.\r\n"), 1u) << log;
    // The list is the log's end.
    const std::string tail = "Files that failed verification:\r\nA:\\B.DAT\r\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail) << log;
}

// A move with one spoiled copy: the answer to the question decides whether
// the others go; the spoiled one's source always stays.
struct SpoiledMove {
    const char* name;
    const char* answer;
    bool othersErased;
    const char* logLine;
};

class SpoiledMoveTest : public VerifyTest, public ::testing::WithParamInterface<SpoiledMove> {};

TEST_P(SpoiledMoveTest, SpoiledCopyKeepsItsSource) {
    const SpoiledMove& move = GetParam();
    TestPlatform::WriteFile(c / "a.dat", Pattern(5000, 1));
    TestPlatform::WriteFile(c / "b.dat", Pattern(9000, 2));
    TestPlatform::WriteFile(c / "c.dat", Pattern(10, 3));
    SpoilCopyBeforeReadBack("b.dat");
    std::string atQuestion;
    tp.keys.Add(AtPrompt(Before([&] { atQuestion = tp.screen.Text(); }, Keys(move.answer))));
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/vt", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_NE(atQuestion.find("Move files that verified OK? (y/n)"), std::string::npos)
        << atQuestion;
    EXPECT_TRUE(fs::exists(c / "b.dat"));
    EXPECT_EQ(fs::exists(c / "a.dat"), !move.othersErased);
    EXPECT_EQ(fs::exists(c / "c.dat"), !move.othersErased);
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.dat"), Pattern(5000, 1));
    const std::string log = Log();
    EXPECT_NE(log.find(move.logLine), std::string::npos) << log;
    EXPECT_EQ(log.find("  C:\\B.DAT"), std::string::npos) << log;
    EXPECT_TRUE(tp.screen.Shows("Files that failed verification:")) << tp.screen.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SpoiledMoveTest,
    ::testing::Values(SpoiledMove{"Yes", "y", true,
                                  "Files that verified OK will be moved.\r\nDeleting:\r\n"},
                      SpoiledMove{"No", "n", false, "No files will be moved.\r\n"}),
    [](const ::testing::TestParamInfo<SpoiledMove>& info) { return std::string(info.param.name); });

TEST_F(VerifyTest, CopyThatCannotBeOpenedForReadBackIsRetriedAtLocation21) {
    TestPlatform::WriteFile(c / "a.dat", "abc");
    // The read side opens the source; the read-back's open is the next one.
    tp.Faults().BeforeNextFlush([this] { tp.Faults().FailNextOpen(152); });
    tp.keys.Add(AtPrompt(Keys("x")));
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/vt"}), kExitFinished) << tp.screen.Dump();
    tp.Faults().BeforeNextFlush([this] { tp.Faults().FailNextOpen(162); });
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/vt"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("Error Code:21/162")) << tp.screen.Dump();
}

}  // namespace
}  // namespace ferrix::testing
