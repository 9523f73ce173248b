// Whole runs with "/s" that mirror the source tree below the target: each
// file in the directory matching its source directory, missing directories
// made on first use, upper level first, the base directory again for a base
// file written after a subdirectory's, a source at a drive root, a directory
// that cannot be made, and copies onto themselves judged in the mirrored
// directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// The platform's DOS layer with every directory the run makes recorded.
class DirectoryLog final : public FaultDos {
  public:
    using FaultDos::FaultDos;
    // Forwards to FaultDos first, so an injected fault or a real refusal reaches the run
    // unchanged; only paths that were answered with kOk are recorded, in the order they were made.
    dos::ResultCode MakeDirectory(std::string_view path) override {
        const dos::ResultCode rc = FaultDos::MakeDirectory(path);
        if (rc == dos::kOk) made.emplace_back(path);
        return rc;
    }
    std::vector<std::string> made;
};

class MirrorTest : public TwoDriveTest {
  protected:
    // Runs with the directories made recorded in `made`.
    int RunRecorded(std::vector<std::string> args) {
        // The recorder is laid over tp's own DOS layer, while screen, keys, clock and environment
        // remain tp's, so settings made on tp before the run hold here and tp.screen can be
        // checked afterwards.
        DirectoryLog dos(tp.Dos());
        Platform platform{dos, tp.screen, tp.keys, tp.clock, tp.env};
        const int status = ferrix::RunFerrix(platform, args);
        made = dos.made;
        return status;
    }
    std::vector<std::string> made;
};

TEST_F(MirrorTest, EachLevelGoesToItsOwnDirectoryMadeOnFirstUseUpperLevelFirst) {
    TestPlatform::WriteFile(c / "data/base.txt", "base");
    // SUB holds no file of its own: it is made only because DEEP needs it.
    TestPlatform::WriteFile(c / "data/sub/deep/deep.txt", "deep");
    TestPlatform::WriteFile(c / "data/other/other.txt", "other");
    fs::create_directories(c / "data/empty");
    fs::create_directories(a / "backup");
    // The log lies at the root of C:, outside C:\DATA, so the walk over the sources does not meet
    // it.
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    ASSERT_EQ(RunRecorded({"C:\\DATA\\*.*", "A:\\BACKUP\\", "/s"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "backup/base.txt"), "base");
    EXPECT_EQ(TestPlatform::ReadFile(a / "backup/other/other.txt"), "other");
    EXPECT_EQ(TestPlatform::ReadFile(a / "backup/sub/deep/deep.txt"), "deep");
    // Vectors compare in order: SUB must come before SUB\DEEP, since a DOS directory can be made
    // only in an existing parent. BACKUP is absent because it stood before the run.
    EXPECT_EQ(made, (std::vector<std::string>{"A:\\BACKUP\\OTHER", "A:\\BACKUP\\SUB",
                                              "A:\\BACKUP\\SUB\\DEEP"}))
        << "a directory without files is not made";
    EXPECT_FALSE(fs::exists(a / "backup/empty"));
    // Base with 4, deep with 4 and other with 5 bytes make the 13; directories count neither as
    // files nor as bytes.
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 3 files Copied, 13 bytes."))
        << tp.screen.Dump();
    const std::string log = TestPlatform::ReadFile(c / "run.log");
    EXPECT_NE(log.find("C:\\DATA\\SUB\\DEEP\\DEEP.TXT copied to A:\\BACKUP\\SUB\\DEEP\\DEEP.TXT"),
              std::string::npos)
        << log;
}

TEST_F(MirrorTest, SourceAtADriveRootMirrorsBelowTheTarget) {
    TestPlatform::WriteFile(c / "top.txt", "top");
    TestPlatform::WriteFile(c / "sub/one.txt", "one");
    TestPlatform::WriteFile(c / "sub/deep/two.txt", "two");
    fs::create_directories(a / "backup");
    ASSERT_EQ(Run({"C:\\*.*", "A:\\BACKUP", "/s"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "backup/top.txt"), "top");
    EXPECT_EQ(TestPlatform::ReadFile(a / "backup/sub/one.txt"), "one");
    EXPECT_EQ(TestPlatform::ReadFile(a / "backup/sub/deep/two.txt"), "two");
}

TEST_F(MirrorTest, FilesOfOneNameInTwoSubdirectoriesBothArrive) {
    TestPlatform::WriteFile(c / "data/x/same.txt", "from x");
    TestPlatform::WriteFile(c / "data/y/same.txt", "from y");
    ASSERT_EQ(Run({"C:\\DATA\\*.*", "A:", "/s"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "x/same.txt"), "from x");
    EXPECT_EQ(TestPlatform::ReadFile(a / "y/same.txt"), "from y");
    EXPECT_FALSE(fs::exists(a / "same.txt"));
}

TEST_F(MirrorTest, CopyOntoItselfIsJudgedInTheMirroredDirectory) {
    TestPlatform::WriteFile(c / "data/base.txt", "base");
    TestPlatform::WriteFile(c / "data/sub/inner.txt", "inner");
    // One key for each refusal: base.txt and inner.txt each stop at a prompt. A key left over
    // would mean that one of them was not recognised as its own target.
    tp.keys.Add(AtPrompt(Keys("xx")));
    ASSERT_EQ(Run({"C:\\DATA\\*.*", "C:\\DATA\\", "/s"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_EQ(tp.keys.Remaining(), 0u) << "both files were refused";
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 0 files Copied, 0 bytes."))
        << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(c / "data/base.txt"), "base");
    EXPECT_EQ(TestPlatform::ReadFile(c / "data/sub/inner.txt"), "inner");
    // Judged against the base directory, inner.txt would seem to go to C:\DATA\INNER.TXT, a
    // different file, and would be copied.
    EXPECT_FALSE(fs::exists(c / "data/inner.txt"));
    EXPECT_FALSE(fs::exists(c / "data/sub/sub"));
}

struct UnmakeableDirectory {
    const char* name;
    std::function<void(TestPlatform&, const fs::path&)> arrange;
    const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type; without it a failing case would be shown as raw bytes.
void PrintTo(const UnmakeableDirectory& c, std::ostream* os) {
    *os << c.name;
}

class UnmakeableDirectoryTest : public MirrorTest,
                                public ::testing::WithParamInterface<UnmakeableDirectory> {};

TEST_P(UnmakeableDirectoryTest, StopsTheRunWithTheMessageAndItsCode) {
    TestPlatform::WriteFile(c / "data/base.txt", "base");
    TestPlatform::WriteFile(c / "data/sub/inner.txt", "inner");
    GetParam().arrange(tp, a);
    EXPECT_EQ(Run({"C:\\DATA\\*.*", "A:", "/s"}), kExitNotFinished) << tp.screen.Dump();
    const int row = RowOf(tp.screen, GetParam().message);
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), 0x4F);
    // The shared beginning of the closing lines, Complete and Aborted alike: a fatal stop shows
    // neither.
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation"));
    EXPECT_TRUE(tp.screen.CursorVisible());
    // base.txt needs no new directory and was copied before SUB was tried; the stop does not take
    // it back.
    EXPECT_EQ(TestPlatform::ReadFile(a / "base.txt"), "base");
    EXPECT_FALSE(fs::exists(a / "inner.txt"));
    EXPECT_EQ(TestPlatform::ReadFile(c / "data/sub/inner.txt"), "inner");
}

INSTANTIATE_TEST_SUITE_P(
    Stops, UnmakeableDirectoryTest,
    ::testing::Values(UnmakeableDirectory{"FileOfTheSameName",
                                          [](TestPlatform&, const fs::path& a) {
                                              TestPlatform::WriteFile(a / "sub", "a file");
                                          },
                                          "Fatal Error during directory create:5"},
                      UnmakeableDirectory{"HardwareFailure",
                                          [](TestPlatform& p, const fs::path&) {
                                              // The fault waits for the next directory to be made,
                                              // here A:\SUB, as the files of the base go to the
                                              // root of A:.
                                              p.Faults().FailNextMakeDirectory(162);
                                          },
                                          "Fatal Error during directory create:162"}),
    [](const ::testing::TestParamInfo<UnmakeableDirectory>& info) {
        return std::string(info.param.name);
    });

// A diskette of 4000 bytes in 512-byte clusters, half used: the base file
// (1800 bytes, two clusters) does not fit beside what is there, the
// subdirectory's file does; the base file follows on the next diskette.
TEST(MirrorDisketteTest, BaseFileAfterASubdirectorysGoesBackToTheBase) {
    TestPlatform tp;
    const fs::path c = tp.AddDrive('C');
    const fs::path a = tp.AddDrive('A', "size=4000,cluster=512");
    // With 2048 of 4000 bytes used, 1952 are left. The 1800 bytes of base.dat would fit as bytes,
    // but in whole clusters they take four, 2048 bytes; the 100 bytes of inner.dat take one.
    TestPlatform::WriteFile(a / "used.bin", std::string(2048, 'u'));
    TestPlatform::WriteFile(c / "data/base.dat", std::string(1800, 'b'));
    TestPlatform::WriteFile(c / "data/sub/inner.dat", std::string(100, 'i'));
    const fs::path first = tp.root.path() / "first-diskette";
    tp.keys.Add(AtPrompt(Before(
        [&] {
            // Changes the diskette: the first directory moves aside, still readable for the
            // checks, and an empty one takes its path, which drive A: keeps using. The key that
            // ends the prompt comes after this, so the run goes on with the new diskette in place.
            fs::rename(a, first);
            fs::create_directories(a);
        },
        Keys("x"))));
    ASSERT_EQ(tp.RunFerrix({"C:\\DATA\\*.*", "A:", "/s"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(first / "sub/inner.dat"), std::string(100, 'i'));
    EXPECT_FALSE(fs::exists(first / "base.dat"));
    EXPECT_EQ(TestPlatform::ReadFile(a / "base.dat"), std::string(1800, 'b'));
    // inner.dat was written last, into SUB. Had the run kept that directory as its target, SUB
    // would appear on the second diskette.
    EXPECT_FALSE(fs::exists(a / "sub"));
}

}  // namespace
}  // namespace ferrix::testing
