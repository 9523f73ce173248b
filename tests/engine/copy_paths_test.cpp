// The two ways a file's data reaches its target: through the pool, and, for
// the rest of a file that spans fills when no copy needs its bytes, inside
// the host. Both give the same copies, the same screen and log, the same
// stop on a full disk and the same ESC; a host that refuses sends the file
// through the pool.
#include "support/copy_paths.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

struct PathCase {
    const char* name;
    Path path;
};

class CopyPathsTest : public ::testing::Test {
  protected:
    void SetUp() override { c = tp.AddDrive('C'); }
    void AddTarget(const std::string& options = "") { a = tp.AddDrive('A', options); }
    Outcome Run(Path path, std::vector<std::string> args) {
        return RunBy(tp, c, path, std::move(args));
    }

    TestPlatform tp;
    fs::path c;
    fs::path a;
};

const std::vector<std::size_t> kSizes = {0,     1,     3999,      4000,  4001,      31999,
                                         32000, 32001, kPool - 1, kPool, kPool + 1, 2 * kPool + 1};

void WriteSizes(const fs::path& dir) {
    for (std::size_t i = 0; i < kSizes.size(); ++i)
        TestPlatform::WriteFile(dir / ("f" + std::to_string(10 + i) + ".dat"),
                                Pattern(kSizes[i], static_cast<unsigned>(i)));
}

class CopyPathsSizeTest : public CopyPathsTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(CopyPathsSizeTest, SizesAroundUnitStagingAndPoolBoundariesCopyExactly) {
    AddTarget();
    WriteSizes(c);
    const Outcome out = Run(GetParam().path, {"C:F*.DAT", "A:", kPoolSwitch});
    ASSERT_EQ(out.status, 0) << tp.screen.Dump();
    std::int64_t total = 0;
    for (std::size_t i = 0; i < kSizes.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(kSizes[i]));
        const std::string name = "f" + std::to_string(10 + i) + ".dat";
        ASSERT_TRUE(fs::exists(a / name));
        EXPECT_TRUE(TestPlatform::ReadFile(a / name) ==
                    Pattern(kSizes[i], static_cast<unsigned>(i)));
        total += static_cast<std::int64_t>(kSizes[i]);
    }
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 12 files Copied, " +
                                std::to_string(total) + " bytes."))
        << tp.screen.Dump();
    // The files that span fills went through the host only where nothing
    // needs their bytes in memory.
    if (GetParam().path == Path::Host)
        EXPECT_GT(tp.Faults().CopiesForwarded(), 0);
    else
        EXPECT_EQ(tp.Faults().CopiesForwarded(), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, CopyPathsSizeTest,
                         ::testing::Values(PathCase{"Host", Path::Host},
                                           PathCase{"PoolWhereTheHostRefuses", Path::PoolRefused},
                                           PathCase{"PoolForTrueVerify", Path::PoolTrueVerify}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same run through either path: the same screen at the end, the same log.
TEST(CopyPathsCompared, HostAndPoolLeaveTheSameScreenAndLog) {
    std::vector<Outcome> outcomes;
    for (Path path : {Path::Host, Path::PoolRefused}) {
        TestPlatform tp;
        const fs::path c = tp.AddDrive('C');
        tp.AddDrive('A');
        WriteSizes(c);
        TestPlatform::WriteFile(c / "big.dat", Pattern(5 * kPool + 123, 99));
        const Outcome out = RunBy(tp, c, path, {"C:*.DAT", "A:", kPoolSwitch});
        outcomes.push_back(out);
    }
    EXPECT_EQ(outcomes[0].status, 0);
    EXPECT_EQ(outcomes[0].status, outcomes[1].status);
    EXPECT_EQ(outcomes[0].screen, outcomes[1].screen);
    EXPECT_EQ(outcomes[0].log, outcomes[1].log);
}

// A disk that fills in the middle of a file: it had room for the file when
// the file was planned, and another file took most of it while the copy
// question waited. Through either path the same message, the same screen,
// the same exit, and no partial copy under the name. The disk fills in the
// pool's second cycle of the file, after its first staging block: the
// figure stands where the pool's last whole block left it.
TEST(CopyPathsCompared, FullDiskMidFileStopsAlikeWithoutAPartialCopy) {
    std::vector<Outcome> outcomes;
    for (Path path : {Path::Host, Path::PoolRefused}) {
        SCOPED_TRACE(path == Path::Host ? "host" : "pool");
        TestPlatform tp;
        const fs::path c = tp.AddDrive('C');
        const fs::path a = tp.AddDrive('A', "size=275264,cluster=512");
        TestPlatform::WriteFile(c / "big.dat", Pattern(200000, 5));
        tp.keys.Add(AtPrompt(Before(
            [&] { TestPlatform::WriteFile(a / "filler.bin", Pattern(200000, 6)); }, Keys("y"))));
        const Outcome out = RunBy(tp, c, path, {"C:BIG.DAT", "A:", "/f:10", "/p"});
        fs::remove(a / "filler.bin");
        EXPECT_EQ(out.status, kExitNotFinished);
        EXPECT_TRUE(tp.screen.Shows("Internal FERRIX Error.")) << tp.screen.Dump();
        EXPECT_TRUE(tp.screen.Shows("Error Code:4/-1"));
        EXPECT_FALSE(fs::exists(a / "big.dat"));
        EXPECT_TRUE(fs::is_empty(a)) << "a partial copy under another name";
        EXPECT_EQ(tp.Faults().CopiesForwarded() > 0, path == Path::Host);
        outcomes.push_back(out);
    }
    EXPECT_EQ(outcomes[0].screen, outcomes[1].screen);
    EXPECT_EQ(outcomes[0].log, outcomes[1].log);
}

// ESC while a large file goes through the host: the copy stops at the poll
// where the pool would have stopped it, with the same screen and log; the
// older file of the target's name stays, and nothing of the copy.
TEST(CopyPathsCompared, EscAtAnyPollStopsAsThePoolDoes) {
    // Three polls for each of the file's seven cycles (the read side, then
    // its blocks): ESC at any of them stops the copy of the file.
    for (int polls = 0; polls < 21; ++polls) {
        SCOPED_TRACE("ESC after " + std::to_string(polls) + " polls");
        std::vector<Outcome> outcomes;
        for (Path path : {Path::Host, Path::PoolRefused}) {
            TestPlatform tp;
            const fs::path c = tp.AddDrive('C');
            const fs::path a = tp.AddDrive('A');
            TestPlatform::WriteFile(c / "big.dat", Pattern(6 * kPool + 5, 3));
            TestPlatform::WriteFile(c / "next.dat", "next");
            TestPlatform::WriteFile(a / "big.dat", "older copy");
            tp.keys.Add(Keys(std::string(static_cast<std::size_t>(polls), 'x')) + Esc());
            const Outcome out = RunBy(tp, c, path, {"C:*.DAT", "A:", kPoolSwitch});
            EXPECT_EQ(out.status, kExitNotFinished);
            EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted, 0 files Copied, 0 bytes."))
                << tp.screen.Dump();
            EXPECT_NE(out.log.find("*** ESCAPE HIT BY USER ***"), std::string::npos) << out.log;
            EXPECT_TRUE(TestPlatform::ReadFile(a / "big.dat") == "older copy");
            EXPECT_EQ(std::distance(fs::directory_iterator(a), fs::directory_iterator()), 1);
            if (path == Path::Host && polls >= 4) {
                EXPECT_GT(tp.Faults().CopiesForwarded(), 0);
            }
            outcomes.push_back(out);
        }
        EXPECT_EQ(outcomes[0].screen, outcomes[1].screen);
        EXPECT_EQ(outcomes[0].log, outcomes[1].log);
    }
}

struct HostFaultCase {
    const char* name;
    std::function<void(FaultDos&)> arm;
    int status;
    int copiesForwarded;  // -1: some
};

class HostFaultTest : public CopyPathsTest, public ::testing::WithParamInterface<HostFaultCase> {};

// Two large files after a small one. A refusal is remembered for the pair of
// drives; a short count that is not the end of the source goes on; a failed
// transfer ends the run with its number and leaves no partial copy.
TEST_P(HostFaultTest, FaultsOfTheHostCopy) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.dat", Pattern(100, 1));
    TestPlatform::WriteFile(c / "b.dat", Pattern(3 * kPool + 17, 2));
    TestPlatform::WriteFile(c / "c.dat", Pattern(2 * kPool + 3, 3));
    GetParam().arm(tp.Faults());
    const Outcome out = Run(Path::Host, {"C:*.DAT", "A:", kPoolSwitch});
    EXPECT_EQ(out.status, GetParam().status) << tp.screen.Dump();
    if (GetParam().copiesForwarded >= 0)
        EXPECT_EQ(tp.Faults().CopiesForwarded(), GetParam().copiesForwarded);
    else
        EXPECT_GT(tp.Faults().CopiesForwarded(), 0);
    const bool finished = GetParam().status == 0;
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.dat"), Pattern(100, 1));
    EXPECT_EQ(fs::exists(a / "b.dat"), finished);
    EXPECT_EQ(fs::exists(a / "c.dat"), finished);
    if (finished) {
        EXPECT_TRUE(TestPlatform::ReadFile(a / "b.dat") == Pattern(3 * kPool + 17, 2));
        EXPECT_TRUE(TestPlatform::ReadFile(a / "c.dat") == Pattern(2 * kPool + 3, 3));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostFaultTest,
    ::testing::Values(HostFaultCase{"RefusedOnceIsRememberedForTheDrives",
                                    [](FaultDos& f) { f.FailNextCopy(dos::kInvalidFunction); }, 0,
                                    0},
                      HostFaultCase{"ShortCountBeforeTheEndGoesOn",
                                    [](FaultDos& f) { f.ShortNextCopy(1000); }, 0, -1},
                      HostFaultCase{"FailedTransferEndsWithItsNumber",
                                    [](FaultDos& f) { f.FailNextCopy(dos::kGeneralFailure); }, 162,
                                    0}),
    [](const auto& info) { return std::string(info.param.name); });

// A move erases a source copied through the host, which counts what it read
// of it; "/@" clears its archive bit once it has been read.
TEST_F(CopyPathsTest, MoveAndArchiveResetSeeTheHostCopyAsARead) {
    AddTarget();
    const std::string content = Pattern(3 * kPool + 1, 8);
    TestPlatform::WriteFile(c / "moved.dat", content);
    const Outcome out = Run(Path::Host, {"C:MOVED.DAT", "A:", kPoolSwitch, "/m"});
    ASSERT_EQ(out.status, 0) << tp.screen.Dump();
    EXPECT_GT(tp.Faults().CopiesForwarded(), 0);
    EXPECT_TRUE(TestPlatform::ReadFile(a / "moved.dat") == content);
    EXPECT_FALSE(fs::exists(c / "moved.dat")) << out.log;

    TestPlatform::WriteFile(c / "arc.dat", content);
    // Made from outside just after the run's own changes there: the layer
    // sees it after a key wait (or 0.1 s later).
    tp.Dos().LetGoOfHeld();
    ASSERT_EQ(tp.Dos().SetAttributes("C:\\ARC.DAT", dos::kAttrArchive), 0);
    ASSERT_EQ(tp.RunFerrix({"C:ARC.DAT", "A:", kPoolSwitch, "/@"}), 0) << tp.screen.Dump();
    std::uint8_t attributes = 0;
    ASSERT_EQ(tp.Dos().GetAttributes("C:\\ARC.DAT", attributes), 0);
    EXPECT_EQ(attributes, 0);
    EXPECT_TRUE(TestPlatform::ReadFile(a / "arc.dat") == content);
}

}  // namespace
}  // namespace ferrix::testing
