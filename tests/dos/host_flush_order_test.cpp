// The order of the host calls that decide what a power cut leaves of a file
// written on a host directory drive. With the verify switch on, a file's
// data is flushed before it is given its name and the directory is flushed
// after; with it off the name is given without either flush; a data flush
// that fails leaves the name as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "dos/dir_names.h"
#include "dos/linux_dos.h"
#include "support/recording_host_file_calls.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using testing::HostCall;
using testing::HostCallKind;
using testing::HostIdentity;
using testing::RecordingHostFileCalls;
using testing::TestPlatform;

HostIdentity IdentityOfPath(const fs::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::set<std::string> HostNames(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The calls as lines that name the file and directory of the test, so that
// a wrong order reads plainly in the failure message.
std::vector<std::string> Described(const std::vector<HostCall>& calls, const HostIdentity& file,
                                   const HostIdentity& dir) {
    const auto label = [&](const HostIdentity& id) {
        return id == file ? std::string("file") : id == dir ? std::string("dir") : "other";
    };
    std::vector<std::string> lines;
    for (const HostCall& call : calls) {
        std::string line;
        switch (call.kind) {
            case HostCallKind::Flush:
                line = "flush " + label(call.file);
                break;
            case HostCallKind::Place:
                line = "place " + label(call.file) + " in " + label(call.dir) + " as " + call.name;
                break;
            case HostCallKind::FlushDirectory:
                line = "flush directory " + label(call.file);
                break;
            case HostCallKind::FlushFileSystem:
                line = "flush file system";
                break;
            case HostCallKind::Erase:
                line = "erase " + call.name;
                break;
        }
        if (call.error != 0) line += " fails " + std::to_string(call.error);
        lines.push_back(line);
    }
    return lines;
}

class HostFlushOrderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = tmp_.path() / "c";
        fs::create_directories(dir_);
    }
    void MakeDos(bool namedTemporaries, bool verify) {
        DriveMap map;
        std::string error;
        ASSERT_TRUE(ParseDriveMap("C=" + dir_.string(), "/", map, error)) << error;
        dos_ = std::make_unique<LinuxDos>(map, "/");
        dos_->UseNamedTemporariesForTest(namedTemporaries);
        dos_->UseHostFileCallsForTest(&calls_);
        dos_->SetVerify(verify);
    }
    // Creates C:\TARGET.DAT and writes `data` into it; the handle stays open.
    void CreateAndWrite(const std::string& data, FileHandle& handle) {
        ASSERT_EQ(dos_->Create("C:\\TARGET.DAT", handle), kOk);
        std::size_t moved = 0;
        ASSERT_EQ(dos_->Write(handle, data.data(), data.size(), moved), kOk);
        ASSERT_EQ(moved, data.size());
    }
    [[nodiscard]] fs::path Target() const { return dir_ / "target.dat"; }

    testing::TempDir tmp_;
    fs::path dir_;
    RecordingHostFileCalls calls_;
    std::unique_ptr<LinuxDos> dos_;
};

struct OrderCase {
    const char* name;
    bool replaces;          // an older file of that name is there
    bool namedTemporaries;  // written under a hidden name, not unnamed
    bool verify;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
    *out << c.name;
}

class WrittenFileOrderTest : public HostFlushOrderTest,
                             public ::testing::WithParamInterface<OrderCase> {};

TEST_P(WrittenFileOrderTest, DataFlushedBeforeTheNameOnlyWithVerify) {
    const OrderCase& c = GetParam();
    if (c.replaces) TestPlatform::WriteFile(Target(), "older version");
    MakeDos(c.namedTemporaries, c.verify);
    const std::string data = testing::Pattern(70000, 3);
    FileHandle handle = -1;
    CreateAndWrite(data, handle);
    ASSERT_EQ(dos_->Close(handle), kOk);
    EXPECT_EQ(TestPlatform::ReadFile(Target()), data);
    EXPECT_EQ(HostNames(dir_), std::set<std::string>{"target.dat"});
    const std::vector<std::string> expected =
        c.verify ? std::vector<std::string>{"flush file", "place file in dir as target.dat",
                                            "flush directory dir"}
                 : std::vector<std::string>{"place file in dir as target.dat"};
    EXPECT_EQ(Described(calls_.Calls(), IdentityOfPath(Target()), IdentityOfPath(dir_)), expected)
        << calls_.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Files, WrittenFileOrderTest,
    ::testing::Values(OrderCase{"NewVerify", false, false, true},
                      OrderCase{"NewNoVerify", false, false, false},
                      OrderCase{"ReplaceVerify", true, false, true},
                      OrderCase{"ReplaceNoVerify", true, false, false},
                      OrderCase{"HiddenNameNewVerify", false, true, true},
                      OrderCase{"HiddenNameNewNoVerify", false, true, false},
                      OrderCase{"HiddenNameReplaceVerify", true, true, true},
                      OrderCase{"HiddenNameReplaceNoVerify", true, true, false}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

struct FailedFlushCase {
    const char* name;
    bool replaces;
    bool namedTemporaries;
    int error;        // what the data flush gives
    ResultCode code;  // what the close gives
    bool keptOpen;    // a condition the user can correct: the close may be tried again
};

void PrintTo(const FailedFlushCase& c, std::ostream* out) {
    *out << c.name;
}

class FailedFlushTest : public HostFlushOrderTest,
                        public ::testing::WithParamInterface<FailedFlushCase> {};

TEST_P(FailedFlushTest, NameKeepsWhatItHeld) {
    const FailedFlushCase& c = GetParam();
    if (c.replaces) TestPlatform::WriteFile(Target(), "older version");
    const std::set<std::string> namesBefore = HostNames(dir_);
    MakeDos(c.namedTemporaries, true);
    const std::string data = testing::Pattern(9000, 4);
    FileHandle handle = -1;
    CreateAndWrite(data, handle);
    calls_.FailNextFlush(c.error);
    EXPECT_EQ(dos_->Close(handle), c.code);
    // No name was given; a file kept open for the retry keeps only its
    // hidden name, and one given up leaves nothing beside the old file.
    std::set<std::string> names = HostNames(dir_);
    if (c.keptOpen && c.namedTemporaries) {
        EXPECT_EQ(std::erase_if(names,
                                [](const std::string& name) {
                                    return name.starts_with(kUnfinishedFilePrefix);
                                }),
                  1u);
    }
    EXPECT_EQ(names, namesBefore);
    if (c.replaces) {
        EXPECT_EQ(TestPlatform::ReadFile(Target()), "older version");
    }
    EXPECT_EQ(Described(calls_.Calls(), {}, IdentityOfPath(dir_)),
              std::vector<std::string>{"flush other fails " + std::to_string(c.error)})
        << calls_.Dump();
    if (!c.keptOpen) {
        EXPECT_EQ(dos_->Close(handle), kInvalidHandle);
        return;
    }
    // Tried again once the condition is gone, the file goes in place in
    // the same order.
    ASSERT_EQ(dos_->Close(handle), kOk);
    EXPECT_EQ(TestPlatform::ReadFile(Target()), data);
    EXPECT_EQ(HostNames(dir_), std::set<std::string>{"target.dat"});
    const std::vector<std::string> expected = {"flush file fails " + std::to_string(c.error),
                                               "flush file", "place file in dir as target.dat",
                                               "flush directory dir"};
    EXPECT_EQ(Described(calls_.Calls(), IdentityOfPath(Target()), IdentityOfPath(dir_)), expected)
        << calls_.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Errors, FailedFlushTest,
    ::testing::Values(
        FailedFlushCase{"NewIoError", false, false, EIO, kGeneralFailure, false},
        FailedFlushCase{"ReplaceIoError", true, false, EIO, kGeneralFailure, false},
        FailedFlushCase{"HiddenNameNewIoError", false, true, EIO, kGeneralFailure, false},
        FailedFlushCase{"HiddenNameReplaceIoError", true, true, EIO, kGeneralFailure, false},
        FailedFlushCase{"ReplaceReadOnlyRetried", true, false, EROFS, kWriteProtected, true},
        FailedFlushCase{"HiddenNameNewReadOnlyRetried", false, true, EROFS, kWriteProtected, true}),
    [](const ::testing::TestParamInfo<FailedFlushCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace ferrix::dos
