// A whole run whose source read is cut short by Ctrl-C while it waits (the
// DOS layer then gives up the read with a failure): the break ends the run,
// and the half-written copy is discarded, an older file of its name kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// Once the copy has written to its target, the next read fails as a read
// that waited does when Ctrl-C arrives: with code 162 and the break raised.
class BreakDuringRead final : public FaultDos {
  public:
    BreakDuringRead(dos::DosServices& inner, ScriptedKeyboard& keys)
        : FaultDos(inner), keys_(keys) {}

    dos::ResultCode Write(dos::FileHandle handle, const void* buffer, std::size_t count,
                          std::size_t& moved) override {
        written_ = true;
        return FaultDos::Write(handle, buffer, count, moved);
    }
    dos::ResultCode Read(dos::FileHandle handle, void* buffer, std::size_t count,
                         std::size_t& moved) override {
        if (!written_ || interrupted_) return FaultDos::Read(handle, buffer, count, moved);
        interrupted_ = true;
        keys_.RequestBreak();
        moved = 0;
        return dos::kGeneralFailure;
    }
    [[nodiscard]] bool Interrupted() const { return interrupted_; }

  private:
    ScriptedKeyboard& keys_;
    bool written_ = false;
    bool interrupted_ = false;
};

class StalledReadTest : public TwoDriveTest {};

TEST_F(StalledReadTest, CtrlCDuringAWaitingReadDiscardsThePartialCopy) {
    // Eight pool units (/f:8) take the 40,000-byte file in two fills: the
    // second read comes after the first 32,000 bytes went to the target.
    TestPlatform::WriteFile(c / "a.dat", std::string(40000, 'a'));
    TestPlatform::WriteFile(c / "b.dat", "bee");
    TestPlatform::WriteFile(a / "a.dat", "older copy");
    BreakDuringRead dos(tp.Dos(), tp.keys);
    // Through the pool: a file that spans fills would otherwise go inside
    // the host from its first byte, with no read after a write.
    dos.RefuseCopies();
    Platform platform{dos, tp.screen, tp.keys, tp.clock, tp.env};
    EXPECT_EQ(RunFerrix(platform, {"C:*.DAT", "A:", "/f:8"}), 255) << tp.screen.Dump();
    EXPECT_TRUE(dos.Interrupted());
    // The break is the stop, not the failed read.
    EXPECT_FALSE(tp.screen.Shows("DOS error")) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.dat"), "older copy");
    EXPECT_FALSE(fs::exists(a / "b.dat"));
    EXPECT_EQ(TestPlatform::ReadFile(c / "a.dat"), std::string(40000, 'a'));
}

}  // namespace
}  // namespace ferrix::testing
