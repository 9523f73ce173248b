/*
 * Tests a wrapper that injects faults in front of a real LinuxDos working on a temporary host
 * directory. The test arms a fault, sees the next matching call fail or fall short, then sees
 * later calls reach the inner layer.
 */
#include "support/fault_dos.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "dos/linux_dos.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

class FaultDosTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/ferrix-fault-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        dos::DriveMap map;
        std::string error;
        ASSERT_TRUE(dos::ParseDriveMap("C=" + dir_.string(), "/", map, error)) << error;
        inner_ = std::make_unique<dos::LinuxDos>(map, "/");
        fault_ = std::make_unique<FaultDos>(*inner_);
    }
    void TearDown() override {
        // The wrapper forwards to *inner_, so it goes before the layer it refers to.
        fault_.reset();
        inner_.reset();
        fs::remove_all(dir_);
    }

    fs::path dir_;
    std::unique_ptr<dos::LinuxDos> inner_;
    std::unique_ptr<FaultDos> fault_;
};

TEST_F(FaultDosTest, FailsCreatesThenForwards) {
    fault_->FailCreateTimes(dos::kWriteProtected, 2);
    dos::FileHandle handle = -1;
    EXPECT_EQ(fault_->Create("A.TXT", handle), dos::kWriteProtected);
    EXPECT_EQ(fault_->Create("A.TXT", handle), dos::kWriteProtected);
    // An injected failure must leave no trace on the host, where A.TXT is stored as a.txt.
    EXPECT_FALSE(fs::exists(dir_ / "a.txt"));
    EXPECT_EQ(fault_->CreatesForwarded(), 0);
    ASSERT_EQ(fault_->Create("A.TXT", handle), dos::kOk);
    EXPECT_EQ(fault_->CreatesForwarded(), 1);

    // A short write still returns kOk, so only the count shows it: 3 of 6 bytes go, and the next
    // write adds "def" to reach the 6 checked below.
    fault_->ShortNextWrite(3);
    std::size_t moved = 0;
    EXPECT_EQ(fault_->Write(handle, "abcdef", 6, moved), dos::kOk);
    EXPECT_EQ(moved, 3u);
    EXPECT_EQ(fault_->Write(handle, "def", 3, moved), dos::kOk);
    EXPECT_EQ(moved, 3u);
    fault_->FailNextClose(dos::kGeneralFailure);
    EXPECT_EQ(fault_->Close(handle), dos::kGeneralFailure);
    // The file stays open for a second close.
    EXPECT_EQ(fault_->Close(handle), dos::kOk);
    // The inner layer no longer knows the handle, which proves the second close was forwarded.
    EXPECT_EQ(inner_->Close(handle), dos::kInvalidHandle);
    EXPECT_EQ(fs::file_size(dir_ / "a.txt"), 6u);

    // The file exists by now, so kFileNotFound can come only from the armed fault, which is spent
    // after one open.
    fault_->FailNextOpen(dos::kFileNotFound);
    EXPECT_EQ(fault_->OpenRead("A.TXT", handle), dos::kFileNotFound);
    ASSERT_EQ(fault_->OpenRead("A.TXT", handle), dos::kOk);
    EXPECT_EQ(fault_->Close(handle), dos::kOk);
}

}  // namespace
}  // namespace ferrix::testing
