// What a power cut can leave of the files a run writes, seen in the order of
// the host calls: with the verify flag on ("/v"; a restore ignores the
// switch and keeps the flag the process had) every file written (a copy, a
// replacing copy, a piece, a restored file) has its data flushed right
// before it takes its name and its directory flushed right after; with it
// off no file is flushed alone, but every one still takes its name. A move
// erases its sources only after the target's file system was flushed
// behind the last copy, "/v" or not.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "e2e/piece_files.h"
#include "support/recording_host_file_calls.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

enum class Job { Copy, Replace, Break, Restore, Move };

struct FlushOrderCase {
    const char* name;
    Job job;
    bool verifySwitch;  // "/v" given
    bool verifyFlag;    // the process's verify flag on before the run
    bool flushed;       // files flushed alone: the run's verify flag is on
};

void PrintTo(const FlushOrderCase& k, std::ostream* out) {
    *out << k.name;
}

class FlushOrderTest : public ::testing::TestWithParam<FlushOrderCase> {
  protected:
    void SetUp() override {
        c = tp.AddDrive('C');
        a = tp.AddDrive('A', GetParam().job == Job::Break ? "size=20K" : "");
        d = tp.AddDrive('D');
        tp.UseHostFileCalls(&calls);
        tp.Faults().BeforeEachErase([this](std::string_view path) { calls.NoteErase(path); });
    }
    // The diskette in A: is put aside and an empty one put in.
    void SwapDiskette() {
        fs::rename(a, tp.root.path() / ("diskette-" + std::to_string(++swaps)));
        fs::create_directories(a);
    }

    TestPlatform tp;
    RecordingHostFileCalls calls;
    fs::path c;
    fs::path a;
    fs::path d;
    int swaps = 0;
};

TEST_P(FlushOrderTest, EveryFileWrittenTakesItsNameInTheOrderVerifyAsks) {
    const FlushOrderCase& k = GetParam();
    std::vector<std::string> args;
    std::vector<std::string> expectedNames;
    const std::string big = Pattern(50000, 7);
    switch (k.job) {
        case Job::Copy:
        case Job::Replace:
        case Job::Move:
            TestPlatform::WriteFile(c / "a.txt", Pattern(3000, 1));
            TestPlatform::WriteFile(c / "b.txt", Pattern(70000, 2));
            if (k.job == Job::Replace) TestPlatform::WriteFile(a / "a.txt", "older version");
            args = {"C:*.TXT", "A:"};
            if (k.job == Job::Move) args.push_back("/m");
            expectedNames = {"a.txt", "b.txt"};
            break;
        case Job::Break:
            TestPlatform::WriteFile(c / "bigfile.dat", big);
            tp.keys.Add(AtPrompt(Before([this] { SwapDiskette(); }, Keys("x"))) +
                        AtPrompt(Before([this] { SwapDiskette(); }, Keys("x"))));
            args = {"C:BIGFILE.DAT", "A:", "/b"};
            expectedNames = {"bigfile._01", "bigfile._02", "bigfile._03"};
            break;
        case Job::Restore:
            fs::create_directories(c / "pieces");
            WritePiece(c / "pieces" / "bigfile._01", "BIGFILE.DAT", 1, false, big.substr(0, 32000));
            WritePiece(c / "pieces" / "bigfile._02", "BIGFILE.DAT", 2, true, big.substr(32000));
            args = {"C:\\PIECES\\BIGFILE.DAT", "D:", "/r"};
            expectedNames = {"bigfile.dat"};
            break;
    }
    if (k.verifySwitch) args.push_back("/v");
    if (k.verifyFlag) tp.Dos().SetVerify(true);
    ASSERT_EQ(tp.RunFerrix(args), kExitFinished) << tp.screen.Dump();

    const std::vector<HostCall>& made = calls.Calls();
    std::vector<std::string> placed;
    // Without "/v" no file is flushed alone, nor its directory.
    for (std::size_t i = 0; i < made.size() && !k.flushed; ++i) {
        EXPECT_NE(made[i].kind, HostCallKind::Flush) << "call " << i << "\n" << calls.Dump();
        EXPECT_NE(made[i].kind, HostCallKind::FlushDirectory) << "call " << i << "\n"
                                                              << calls.Dump();
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        const HostCall& call = made[i];
        if (call.kind != HostCallKind::Place) continue;
        SCOPED_TRACE(call.name);
        EXPECT_EQ(call.error, 0);
        placed.push_back(call.name);
        if (!k.flushed) continue;
        // Data on storage, then the name, then the name on storage, with
        // nothing between.
        ASSERT_GT(i, 0u) << calls.Dump();
        ASSERT_LT(i + 1, made.size()) << calls.Dump();
        EXPECT_EQ(made[i - 1].kind, HostCallKind::Flush) << calls.Dump();
        EXPECT_EQ(made[i - 1].file, call.file) << calls.Dump();
        EXPECT_EQ(made[i - 1].error, 0);
        EXPECT_EQ(made[i + 1].kind, HostCallKind::FlushDirectory) << calls.Dump();
        EXPECT_EQ(made[i + 1].file, call.dir) << calls.Dump();
        EXPECT_EQ(made[i + 1].error, 0);
    }
    std::sort(placed.begin(), placed.end());
    EXPECT_EQ(placed, expectedNames) << calls.Dump();

    switch (k.job) {
        case Job::Copy:
        case Job::Replace:
            EXPECT_EQ(TestPlatform::ReadFile(a / "a.txt"), Pattern(3000, 1));
            EXPECT_EQ(TestPlatform::ReadFile(a / "b.txt"), Pattern(70000, 2));
            break;
        case Job::Break:
            EXPECT_EQ(swaps, 2);
            break;
        case Job::Restore:
            EXPECT_TRUE(TestPlatform::ReadFile(d / "bigfile.dat") == big);
            break;
        case Job::Move: {
            // Sources go only after the file system of the copies was put
            // on storage behind the last of them.
            const auto firstErase =
                std::find_if(made.begin(), made.end(),
                             [](const HostCall& call) { return call.kind == HostCallKind::Erase; });
            ASSERT_NE(firstErase, made.end()) << calls.Dump();
            EXPECT_EQ(std::count_if(
                          firstErase, made.end(),
                          [](const HostCall& call) { return call.kind == HostCallKind::Erase; }),
                      2);
            const auto lastPlace =
                std::find_if(made.rbegin(), made.rend(), [](const HostCall& call) {
                    return call.kind == HostCallKind::Place;
                }).base();
            ASSERT_TRUE(lastPlace < firstErase) << calls.Dump();
            EXPECT_TRUE(std::any_of(lastPlace, firstErase, [](const HostCall& call) {
                return call.kind == HostCallKind::FlushFileSystem && call.error == 0;
            })) << calls.Dump();
            EXPECT_FALSE(fs::exists(c / "a.txt"));
            EXPECT_FALSE(fs::exists(c / "b.txt"));
            EXPECT_EQ(TestPlatform::ReadFile(a / "b.txt"), Pattern(70000, 2));
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, FlushOrderTest,
    ::testing::Values(FlushOrderCase{"CopyVerify", Job::Copy, true, false, true},
                      FlushOrderCase{"CopyNoVerify", Job::Copy, false, false, false},
                      FlushOrderCase{"ReplaceVerify", Job::Replace, true, false, true},
                      FlushOrderCase{"ReplaceNoVerify", Job::Replace, false, false, false},
                      FlushOrderCase{"BreakVerify", Job::Break, true, false, true},
                      FlushOrderCase{"BreakNoVerify", Job::Break, false, false, false},
                      // A restore takes no switch but its paths: "/v" is
                      // ignored there, and the verify flag the process had
                      // decides.
                      FlushOrderCase{"RestoreVerifyFlag", Job::Restore, false, true, true},
                      FlushOrderCase{"RestoreNoVerify", Job::Restore, false, false, false},
                      FlushOrderCase{"RestoreIgnoresVerifySwitch", Job::Restore, true, false,
                                     false},
                      FlushOrderCase{"MoveVerify", Job::Move, true, false, true},
                      FlushOrderCase{"MoveNoVerify", Job::Move, false, false, false}),
    [](const ::testing::TestParamInfo<FlushOrderCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace ferrix::testing
