// The mirrored target tree: the directory a file of each source directory
// goes to, the directory remembered between files, and the making of missing
// directory paths from the top down with the stops when a level cannot be
// made.
#include "engine/target_dirs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

struct MirrorCase {
    const char* targetRoot;
    const char* baseDir;
    const char* sourceDir;
    const char* expected;
};

TEST(MirroredDirectoryTest, SourceDirectoryBelowTheBaseGoesBelowTheTargetRoot) {
    const MirrorCase cases[] = {
        {"A:\\", "C:\\DATA\\", "C:\\DATA\\", "A:\\"},
        {"A:\\", "C:\\DATA\\", "C:\\DATA\\SUB\\", "A:\\SUB\\"},
        {"A:\\BACKUP\\", "C:\\DATA\\", "C:\\DATA\\SUB\\DEEP\\", "A:\\BACKUP\\SUB\\DEEP\\"},
        // A source at a drive root.
        {"A:\\BACKUP\\", "C:\\", "C:\\SUB\\", "A:\\BACKUP\\SUB\\"},
        {"A:\\BACKUP\\", "C:\\", "C:\\SUB\\DEEP\\", "A:\\BACKUP\\SUB\\DEEP\\"},
        // A directory whose name only begins like the base is not below it.
        {"A:\\", "C:\\DATA\\", "C:\\DATA2\\", "A:\\"},
        {"A:\\", "C:\\DATA\\", "D:\\OTHER\\", "A:\\"},
    };
    for (const MirrorCase& c : cases) {
        SCOPED_TRACE(std::string(c.baseDir) + " " + c.sourceDir);
        EXPECT_EQ(MirroredDirectory(c.targetRoot, c.baseDir, c.sourceDir), c.expected);
    }
}

// A run over a C: and an A: drive whose directory table holds a base and two
// levels below it, with the target root A:\BACKUP\.
class TargetDirectoryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tp.AddDrive('C');
        a = tp.AddDrive('A');
        run = tp.MakeRun();
        run->directoryTable.paths = {"C:\\DATA\\", "C:\\DATA\\SUB\\", "C:\\DATA\\SUB\\DEEP\\"};
        run->paths.targetDir = run->paths.targetRootDir = "A:\\BACKUP\\";
    }
    FileEntry EntryOf(int dirIndex) {
        FileEntry entry;
        entry.name = "F.TXT";
        entry.dirIndex = dirIndex;
        return entry;
    }

    TestPlatform tp;
    fs::path a;
    std::unique_ptr<ferrix::Run> run;
};

TEST_F(TargetDirectoryTest, EachFileGoesToItsMirroredDirectoryAndBaseFilesGoBack) {
    run->settings.mirrorSubdirs = true;
    const std::pair<int, const char*> steps[] = {
        {1, "A:\\BACKUP\\"},
        {2, "A:\\BACKUP\\SUB\\"},
        {3, "A:\\BACKUP\\SUB\\DEEP\\"},
        {3, "A:\\BACKUP\\SUB\\DEEP\\"},
        {2, "A:\\BACKUP\\SUB\\"},
        {1, "A:\\BACKUP\\"},
    };
    for (const auto& [dirIndex, expected] : steps) {
        SCOPED_TRACE(dirIndex);
        const FileEntry entry = EntryOf(dirIndex);
        EXPECT_EQ(TargetDirectoryOf(run->copy, entry), expected);
        SelectTargetDirectory(run->copy, entry);
        EXPECT_EQ(run->paths.targetDir, expected);
        EXPECT_EQ(run->engine.selectedDirIndex, dirIndex);
    }
}

TEST_F(TargetDirectoryTest, WithoutMirroringTheTargetDirectoryNeverChanges) {
    run->settings.includeSubdirs = true;  // "/s-"
    run->paths.targetDir = "A:\\FLAT\\";
    for (int dirIndex : {3, 2, 1}) {
        const FileEntry entry = EntryOf(dirIndex);
        EXPECT_EQ(TargetDirectoryOf(run->copy, entry), "A:\\FLAT\\");
        SelectTargetDirectory(run->copy, entry);
        EXPECT_EQ(run->paths.targetDir, "A:\\FLAT\\");
    }
}

// The DOS layer of the platform, with every directory made recorded and one
// attempt (counted from 1) failing with a chosen code.
class RecordingDos final : public FaultDos {
  public:
    using FaultDos::FaultDos;
    dos::ResultCode MakeDirectory(std::string_view path) override {
        ++attempts;
        if (attempts == failingAttempt) return failingCode;
        const dos::ResultCode rc = FaultDos::MakeDirectory(path);
        if (rc == dos::kOk) made.emplace_back(path);
        return rc;
    }
    std::vector<std::string> made;
    int attempts = 0;
    int failingAttempt = 0;
    dos::ResultCode failingCode = dos::kOk;
};

class MakeTargetPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tp.AddDrive('C');
        a = tp.AddDrive('A');
        recording = std::make_unique<RecordingDos>(tp.Dos());
        platform =
            std::make_unique<Platform>(Platform{*recording, tp.screen, tp.keys, tp.clock, tp.env});
        run = std::make_unique<ferrix::Run>(*platform, std::vector<std::string>{});
    }

    TestPlatform tp;
    fs::path a;
    std::unique_ptr<RecordingDos> recording;
    std::unique_ptr<Platform> platform;
    std::unique_ptr<ferrix::Run> run;
};

TEST_F(MakeTargetPathTest, OnlyTheMissingLevelsAreMadeUpperLevelFirst) {
    struct Case {
        std::vector<const char*> existing;  // host directories below A:
        std::vector<std::string> made;
    };
    const Case cases[] = {
        {{}, {"A:\\X", "A:\\X\\Y", "A:\\X\\Y\\Z"}},
        {{"x"}, {"A:\\X\\Y", "A:\\X\\Y\\Z"}},
        {{"x/y"}, {"A:\\X\\Y\\Z"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.made.front());
        fs::remove_all(a / "x");
        for (const char* dir : c.existing) fs::create_directories(a / dir);
        recording->made.clear();
        MakeTargetPath(run->copy, "A:\\X\\Y\\Z\\");
        EXPECT_EQ(recording->made, c.made);
        EXPECT_TRUE(fs::is_directory(a / "x/y/z"));
    }
}

struct MakeFailure {
    const char* name;
    const char* hostFile;  // a file standing where a directory must go
    int failingAttempt;
    dos::ResultCode failingCode;
    const char* message;
};

class MakeTargetPathFailureTest : public MakeTargetPathTest,
                                  public ::testing::WithParamInterface<MakeFailure> {};

TEST_P(MakeTargetPathFailureTest, StopsTheRunAsNotFinishedWithTheCode) {
    const MakeFailure& failure = GetParam();
    if (failure.hostFile != nullptr) TestPlatform::WriteFile(a / failure.hostFile, "in the way");
    recording->failingAttempt = failure.failingAttempt;
    recording->failingCode = failure.failingCode;
    run->console.HideCursor();
    try {
        MakeTargetPath(run->copy, "A:\\X\\Y\\");
        FAIL() << "the run went on";
    } catch (const RunStop& stop) {
        EXPECT_EQ(stop.exitStatus, kExitNotFinished);
    }
    EXPECT_EQ(RowsShowing(tp.screen, failure.message), 1) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.CursorVisible());
    EXPECT_FALSE(fs::exists(a / "x/y"));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, MakeTargetPathFailureTest,
    ::testing::Values(
        // A:\X is a file: the level above cannot be made.
        MakeFailure{"FileOfTheSameName", "x", 0, 0, "Fatal Error during directory create:5"},
        MakeFailure{"WriteProtected", nullptr, 1, 150, "Fatal Error during directory create:150"},
        // A:\X is made, and then A:\X\Y still fails.
        MakeFailure{"ChildStillFails", nullptr, 3, 162,
                    "Still couldn't create path, even on return:162"}),
    [](const ::testing::TestParamInfo<MakeFailure>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrix::testing
