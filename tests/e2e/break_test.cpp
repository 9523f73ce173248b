// Breaking files over emulated diskettes of 20 KiB (five units of data and a
// header per piece): the pieces on each diskette, their headers, the data
// they join to, the prompts between them, ESC in the middle, and the files
// refused because they would need more than 99 pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/piece_files.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDiskSize = 20480;

class BreakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        c = tp.AddDrive('C');
        a = tp.AddDrive('A', "size=20K");
        tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    }
    int Run(std::vector<std::string> args) { return tp.RunFerrix(std::move(args)); }

    // The diskette in A: is taken out (kept aside in order) and an empty
    // one, or one holding `filler` bytes, is put in.
    void SwapDiskette(std::size_t filler = 0) {
        fs::path aside = tp.root.path() / ("diskette-" + std::to_string(removed.size() + 1));
        fs::rename(a, aside);
        removed.push_back(aside);
        fs::create_directories(a);
        if (filler > 0) TestPlatform::WriteFile(a / "filler.bin", std::string(filler, 'f'));
    }
    // The key that answers a diskette prompt after the change.
    KeyScript NextDiskette(std::size_t filler = 0) {
        return AtPrompt(Before([this, filler] { SwapDiskette(filler); }, Keys("x")));
    }
    // Every diskette of the run, the one still in the drive last.
    std::vector<fs::path> Diskettes() const {
        std::vector<fs::path> all = removed;
        all.push_back(a);
        return all;
    }
    std::string Log() const { return TestPlatform::ReadFile(c / "run.log"); }

    TestPlatform tp;
    fs::path c;
    fs::path a;
    std::vector<fs::path> removed;
};

TEST_F(BreakTest, FileOverThreeDiskettesJoinsBackByteForByte) {
    const std::string source = Pattern(50000, 1);
    TestPlatform::WriteFile(c / "bigfile.dat", source);
    tp.keys.Add(NextDiskette() + NextDiskette());
    ASSERT_EQ(Run({"C:BIGFILE.DAT", "A:", "/b"}), 0) << tp.screen.Dump();
    const std::vector<fs::path> disks = Diskettes();
    ASSERT_EQ(disks.size(), 3u);
    const char* names[] = {"bigfile._01", "bigfile._02", "bigfile._03"};
    std::string joined;
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        ASSERT_TRUE(fs::exists(disks[i] / names[i]));
        EXPECT_EQ(std::distance(fs::directory_iterator(disks[i]), fs::directory_iterator()), 1);
        joined += DataOf(disks[i] / names[i]);
    }
    EXPECT_TRUE(joined == source) << "the data parts do not join to the source";
    // floor((20480 - 80) / 4000) = 5 units on each diskette but the last.
    EXPECT_EQ(fs::file_size(disks[0] / names[0]), 80u + 20000u);
    EXPECT_EQ(fs::file_size(disks[1] / names[1]), 80u + 20000u);
    EXPECT_EQ(HeaderOf(disks[0] / names[0]),
              "Valdrun Systems FERRIX 2.10 Broken File BIGFILE.DAT  01                    VREND");
    EXPECT_EQ(HeaderOf(disks[1] / names[1]),
              "Valdrun Systems FERRIX 2.10 Broken File BIGFILE.DAT  02                    VREND");
    EXPECT_EQ(HeaderOf(disks[2] / names[2]),
              "Valdrun Systems FERRIX 2.10 Broken File BIGFILE.DAT  03 FINAL              VREND");
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 3 files Copied, 50240 bytes."))
        << tp.screen.Dump();
    const std::string log = Log();
    EXPECT_NE(log.find("C:\\BIGFILE.DAT copied to A:\\BIGFILE._01\r\n"
                       "*** Diskette Swapped ***\r\n"
                       "C:\\BIGFILE.DAT copied to A:\\BIGFILE._02\r\n"
                       "*** Diskette Swapped ***\r\n"
                       "C:\\BIGFILE.DAT copied to A:\\BIGFILE._03\r\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(TestPlatform::ReadFile(c / "bigfile.dat"), source);
}

// A plain copy goes first; the first broken file starts on the diskette it
// left (four units fit beside it), the second on a fresh diskette even
// though the first file's final piece left room.
TEST_F(BreakTest, TwoFilesEachStartOnAFreshDisketteAfterTheCopies) {
    const std::string one = Pattern(30000, 2);
    const std::string two = Pattern(25000, 3);
    TestPlatform::WriteFile(c / "src/one.dat", one);
    TestPlatform::WriteFile(c / "src/small.dat", Pattern(1000, 4));
    TestPlatform::WriteFile(c / "src/two", two);
    tp.keys.Add(NextDiskette() + NextDiskette() + NextDiskette());
    ASSERT_EQ(Run({"C:\\SRC", "A:", "/b"}), 0) << tp.screen.Dump();
    const std::vector<fs::path> disks = Diskettes();
    ASSERT_EQ(disks.size(), 4u);
    EXPECT_TRUE(TestPlatform::ReadFile(disks[0] / "small.dat") == Pattern(1000, 4));
    // 20480 - 1024 = 19456 free: floor(19376 / 4000) = 4 units.
    EXPECT_EQ(fs::file_size(disks[0] / "one._01"), 80u + 16000u);
    EXPECT_EQ(HeaderOf(disks[1] / "one._02").substr(53, 8), "02 FINAL");
    EXPECT_TRUE(DataOf(disks[0] / "one._01") + DataOf(disks[1] / "one._02") == one);
    EXPECT_FALSE(fs::exists(disks[1] / "two._01"));
    EXPECT_EQ(HeaderOf(disks[2] / "two._01"),
              "Valdrun Systems FERRIX 2.10 Broken File TWO          01                    VREND");
    EXPECT_EQ(HeaderOf(disks[3] / "two._02"),
              "Valdrun Systems FERRIX 2.10 Broken File TWO          02 FINAL              VREND");
    EXPECT_TRUE(DataOf(disks[2] / "two._01") + DataOf(disks[3] / "two._02") == two);
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 5 files Copied, ")) << tp.screen.Dump();
}

TEST_F(BreakTest, RemainingDataPlusHeaderEqualToTheFreeSpaceMakesAFullFinalPiece) {
    // 20000 bytes in piece 1, then 20400 + 80 = 20480, the whole diskette.
    const std::string source = Pattern(20000 + 20400, 5);
    TestPlatform::WriteFile(c / "exact.dat", source);
    tp.keys.Add(NextDiskette());
    ASSERT_EQ(Run({"C:EXACT.DAT", "A:", "/b"}), 0) << tp.screen.Dump();
    ASSERT_TRUE(fs::exists(a / "exact._02"));
    EXPECT_EQ(fs::file_size(a / "exact._02"), kDiskSize);
    EXPECT_EQ(HeaderOf(a / "exact._02").substr(53, 8), "02 FINAL");
    EXPECT_TRUE(DataOf(removed.at(0) / "exact._01") + DataOf(a / "exact._02") == source);
    dos::DriveFigures figures;
    ASSERT_EQ(tp.Dos().GetDriveFigures(1, figures), 0);
    EXPECT_EQ(figures.freeBytes, 0) << "the diskette is full";
    EXPECT_EQ(tp.keys.Remaining(), 0u);
}

TEST_F(BreakTest, EscDuringTheBreakErasesTheOpenPieceAndKeepsTheEarlierOnes) {
    const std::string source = Pattern(50000, 6);
    TestPlatform::WriteFile(c / "bigfile.dat", source);
    // The ESC waits behind the diskette prompt's key: the write side's poll
    // finds it once piece 2 is open.
    tp.keys.Add(NextDiskette() + Esc());
    EXPECT_EQ(Run({"C:BIGFILE.DAT", "A:", "/b"}), kExitNotFinished) << tp.screen.Dump();
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(fs::file_size(removed[0] / "bigfile._01"), 80u + 20000u);
    EXPECT_TRUE(DataOf(removed[0] / "bigfile._01") == source.substr(0, 20000));
    EXPECT_TRUE(fs::is_empty(a)) << "the open piece is left behind";
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted, 1 file  Copied, 20080 bytes."))
        << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(c / "bigfile.dat"), source);
}

TEST_F(BreakTest, ShortHeaderWriteStopsAndLeavesNoPiece) {
    tp.env.Set("FERRLOG", "");
    TestPlatform::WriteFile(c / "bigfile.dat", Pattern(50000, 8));
    // Without a log the first write of the run is piece 1's header.
    tp.Faults().ShortNextWrite(10);
    EXPECT_EQ(Run({"C:BIGFILE.DAT", "A:", "/b"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("Internal FERRIX Error.")) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("Error Code:64/-1"));
    EXPECT_TRUE(fs::is_empty(a));
}

// The largest file 99 pieces hold on 20K diskettes is 98 x 20000 + 20400
// bytes; one byte more is not marked for breaking, whether "/b" marks it or
// the answer B does. The run then stops at the first diskette request.
struct HundredPieceCase {
    const char* name;
    std::vector<std::string> extraArgs;
    KeyScript answers;
};

class HundredPieceTest : public BreakTest,
                         public ::testing::WithParamInterface<HundredPieceCase> {};

TEST_P(HundredPieceTest, FileNeedingMoreThan99PiecesIsBypassed) {
    const HundredPieceCase& hc = GetParam();
    const std::int64_t largest = 98 * 20000 + 20400;
    TestPlatform::WriteFile(c / "fits.dat", std::string(static_cast<std::size_t>(largest), 'a'));
    TestPlatform::WriteFile(c / "over.dat",
                            std::string(static_cast<std::size_t>(largest + 1), 'b'));
    tp.keys.Add(hc.answers + AtPrompt(Esc()));
    std::vector<std::string> args = {"C:*.DAT", "A:"};
    args.insert(args.end(), hc.extraArgs.begin(), hc.extraArgs.end());
    EXPECT_EQ(Run(args), kExitNotFinished);
    const int row = RowOf(tp.screen, "WARNING: File: C:\\OVER.DAT needs more than 99 pieces;");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(row), "WARNING: File: C:\\OVER.DAT needs more than 99 pieces;");
    EXPECT_EQ(tp.screen.RowText(row + 1), "           it will not be broken.");
    EXPECT_EQ(tp.screen.AttributeAt({1, row}) & 0x0F, 14);
    EXPECT_FALSE(tp.screen.Shows("FITS.DAT needs more")) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("Files to Copy: 1, at " + std::to_string(largest) + " bytes."))
        << tp.screen.Dump();
    const std::string log = Log();
    EXPECT_NE(log.find("C:\\OVER.DAT bypassed: needs more than 99 pieces.\r\n"), std::string::npos)
        << log;
    // Piece 1 of the file that fits was written before the prompt.
    EXPECT_EQ(HeaderOf(a / "fits._01").substr(40, 21), "FITS.DAT     01      ");
    EXPECT_FALSE(fs::exists(a / "over._01"));
}

INSTANTIATE_TEST_SUITE_P(Marking, HundredPieceTest,
                         ::testing::Values(HundredPieceCase{"SwitchB", {"/b"}, {}},
                                           HundredPieceCase{"AnswerB", {}, Keys("b") + Keys("b")}),
                         [](const ::testing::TestParamInfo<HundredPieceCase>& info) {
                             return std::string(info.param.name);
                         });

// Diskettes smaller than the drive's size were inserted, so that the file
// needs more pieces than the selection reckoned: the run stops rather than
// start piece 100, and the 99 pieces written stay.
TEST_F(BreakTest, PieceHundredStopsTheRunAndKeepsThePiecesWritten) {
    TestPlatform::WriteFile(c / "big.dat", Pattern(98 * 20000 + 20400, 7));
    // Each later diskette has 8 KiB free: two units a piece.
    KeyScript keys;
    for (int i = 2; i <= 99; ++i) keys = keys + NextDiskette(kDiskSize - 8192);
    tp.keys.Add(keys);
    EXPECT_EQ(Run({"C:BIG.DAT", "A:", "/b"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_EQ(tp.keys.Remaining(), 0u);
    const int row = RowOf(tp.screen, "Break file needs more than 99 pieces.");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    const int column = tp.screen.RowText(row).find("Break file") + 1;
    EXPECT_EQ(tp.screen.AttributeAt({column, row}), 0x4F);
    EXPECT_NE(Log().find("Break file needs more than 99 pieces.\r\n"), std::string::npos);
    ASSERT_EQ(removed.size(), 98u);
    EXPECT_EQ(fs::file_size(removed[0] / "big._01"), 80u + 20000u);
    EXPECT_EQ(HeaderOf(a / "big._99").substr(53, 8), "99      ");
    EXPECT_EQ(fs::file_size(a / "big._99"), 80u + 8000u);
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation"));
}

// A move erases a broken file's source once its final piece is written, and
// never before: ESC at the prompt for piece 2, answered y to completing the
// move, leaves the source (its pieces are not all written); "/vt" keeps it
// too, since pieces are not read back.
struct BrokenMoveCase {
    const char* name;
    std::vector<std::string> switches;
    KeyScript keys;
    int exitStatus;
    bool sourceKept;
    const char* logLine;
};

void PrintTo(const BrokenMoveCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenMoveTest : public BreakTest, public ::testing::WithParamInterface<BrokenMoveCase> {};

TEST_P(BrokenMoveTest, SourceIsErasedOnlyAfterItsFinalPiece) {
    const BrokenMoveCase& bc = GetParam();
    const std::string source = Pattern(30000, 9);
    TestPlatform::WriteFile(c / "bigfile.dat", source);
    if (bc.keys.empty())
        tp.keys.Add(NextDiskette());
    else
        tp.keys.Add(bc.keys);
    std::vector<std::string> args = {"C:BIGFILE.DAT", "A:", "/b", "/m"};
    args.insert(args.end(), bc.switches.begin(), bc.switches.end());
    EXPECT_EQ(Run(args), bc.exitStatus) << tp.screen.Dump();
    EXPECT_EQ(fs::exists(c / "bigfile.dat"), bc.sourceKept) << tp.screen.Dump();
    if (bc.sourceKept) {
        EXPECT_EQ(TestPlatform::ReadFile(c / "bigfile.dat"), source);
    }
    EXPECT_NE(Log().find(bc.logLine), std::string::npos) << Log();
    const std::vector<fs::path> disks = Diskettes();
    if (!bc.sourceKept || bc.exitStatus == 0) {
        ASSERT_EQ(disks.size(), 2u);
        EXPECT_TRUE(DataOf(disks[0] / "bigfile._01") + DataOf(disks[1] / "bigfile._02") == source);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, BrokenMoveTest,
    ::testing::Values(
        BrokenMoveCase{
            "ErasedAfterTheFinalPiece", {}, {}, 0, false, "Deleting:\r\n  C:\\BIGFILE.DAT\r\n"},
        BrokenMoveCase{"KeptUnderTrueVerify",
                       {"/vt"},
                       {},
                       kExitNotFinished,
                       true,
                       "  C:\\BIGFILE.DAT not verified: kept.\r\n"},
        BrokenMoveCase{"KeptAfterEscBeforeThePieceTwo",
                       {},
                       AtPrompt(Esc()) + AtPrompt(Keys("y")),
                       kExitNotFinished,
                       true,
                       "*** ESCAPE hit on prompt for new diskette ***\r\n"}),
    [](const ::testing::TestParamInfo<BrokenMoveCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace ferrix::testing
