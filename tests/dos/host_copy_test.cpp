// Data moved between two open files inside the host: the counts a read and a
// write would give, the positions and the emulated disk's space kept as they
// keep them, and a refusal that leaves both files as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "dos/linux_dos.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;

std::string Digits(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>('0' + i % 10);
    return s;
}

class HostCopyTest : public ::testing::Test {
  protected:
    // A layer with C: and, when `aOptions` is given, A: with those options.
    void Make(const std::string& aOptions = "") {
        fs::create_directories(root_.path() / "c");
        fs::create_directories(root_.path() / "a");
        std::string text = "C=" + (root_.path() / "c").string() +
                           ";A=" + (root_.path() / "a").string() +
                           (aOptions.empty() ? "" : "," + aOptions);
        DriveMap map;
        std::string error;
        ASSERT_TRUE(ParseDriveMap(text, "/", map, error)) << error;
        dos_ = std::make_unique<LinuxDos>(map, "/");
    }
    fs::path C(const std::string& name) const { return root_.path() / "c" / name; }
    fs::path A(const std::string& name) const { return root_.path() / "a" / name; }

    testing::TempDir root_;
    std::unique_ptr<LinuxDos> dos_;
};

struct SpanCase {
    const char* name;
    std::size_t size;     // of the source
    std::size_t skipped;  // read before the copy
    std::size_t count;    // asked of the copy
    std::size_t moved;    // what it gives
};

class HostCopySpanTest : public HostCopyTest, public ::testing::WithParamInterface<SpanCase> {};

// The copy starts at the source's read position and the target's write
// position, moves what a read would give, and leaves both positions after it.
TEST_P(HostCopySpanTest, MovesFromTheReadPositionToTheWritePosition) {
    const SpanCase& p = GetParam();
    Make();
    testing::TestPlatform::WriteFile(C("src.dat"), Digits(p.size));
    FileHandle from = -1;
    FileHandle to = -1;
    ASSERT_EQ(dos_->OpenRead("C:\\SRC.DAT", from), kOk);
    ASSERT_EQ(dos_->Create("A:\\DST.DAT", to), kOk);
    std::string skipped(p.skipped, '\0');
    std::size_t moved = 0;
    ASSERT_EQ(dos_->Read(from, skipped.data(), p.skipped, moved), kOk);
    ASSERT_EQ(dos_->Write(to, "head", 4, moved), kOk);

    ASSERT_EQ(dos_->CopyData(from, to, p.count, moved), kOk);
    EXPECT_EQ(moved, p.moved);
    // A read goes on after what was copied, and so does a write.
    const std::size_t after = p.skipped + p.moved;
    char next = 0;
    std::size_t got = 0;
    ASSERT_EQ(dos_->Read(from, &next, 1, got), kOk);
    EXPECT_EQ(got, after < p.size ? 1u : 0u);
    ASSERT_EQ(dos_->Write(to, "tail", 4, moved), kOk);
    ASSERT_EQ(dos_->CopyData(from, to, p.size + 1, moved), kOk);
    EXPECT_EQ(moved, p.size - after - got);
    // At the source's end a copy gives nothing, as a read does.
    std::size_t none = 99;
    ASSERT_EQ(dos_->CopyData(from, to, 100, none), kOk);
    EXPECT_EQ(none, 0u);
    ASSERT_EQ(dos_->Close(from), kOk);
    ASSERT_EQ(dos_->Close(to), kOk);
    const std::string all = Digits(p.size);
    EXPECT_EQ(testing::TestPlatform::ReadFile(A("dst.dat")),
              "head" + all.substr(p.skipped, p.moved) + "tail" + all.substr(after + got));
    if (got == 1) {
        EXPECT_EQ(next, all[after]);
    }
}

INSTANTIATE_TEST_SUITE_P(Spans, HostCopySpanTest,
                         ::testing::Values(SpanCase{"Empty", 0, 0, 100, 0},
                                           SpanCase{"LessThanLeft", 100000, 10, 50000, 50000},
                                           SpanCase{"ExactlyWhatIsLeft", 100000, 10, 99990, 99990},
                                           SpanCase{"MoreThanLeft", 100000, 10, 200000, 99990},
                                           SpanCase{"AtTheEnd", 20, 20, 100, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A full emulated disk cuts the copy where it would cut a write, and the
// space it takes is counted as a write's is.
TEST_F(HostCopyTest, FullEmulatedDiskGivesTheShortCountOfAWrite) {
    Make("size=4096,cluster=1024");
    testing::TestPlatform::WriteFile(C("src.dat"), Digits(5000));
    FileHandle from = -1;
    FileHandle to = -1;
    ASSERT_EQ(dos_->OpenRead("C:\\SRC.DAT", from), kOk);
    ASSERT_EQ(dos_->Create("A:\\ONE.DAT", to), kOk);
    std::size_t moved = 0;
    ASSERT_EQ(dos_->Write(to, "0123456789", 10, moved), kOk);
    ASSERT_EQ(dos_->CopyData(from, to, 100, moved), kOk);
    EXPECT_EQ(moved, 100u);
    DriveFigures figures;
    ASSERT_EQ(dos_->GetDriveFigures(1, figures), kOk);
    EXPECT_EQ(figures.freeBytes, 3072);  // one cluster for 110 bytes
    ASSERT_EQ(dos_->CopyData(from, to, 5000, moved), kOk);
    EXPECT_EQ(moved, 3986u);  // the disk is full: a short count
    ASSERT_EQ(dos_->CopyData(from, to, 1, moved), kOk);
    EXPECT_EQ(moved, 0u);
    ASSERT_EQ(dos_->GetDriveFigures(1, figures), kOk);
    EXPECT_EQ(figures.freeBytes, 0);
    // The source was read no further than what was copied.
    char next = 0;
    ASSERT_EQ(dos_->Read(from, &next, 1, moved), kOk);
    EXPECT_EQ(next, Digits(4087)[4086]);
    ASSERT_EQ(dos_->Close(from), kOk);
    ASSERT_EQ(dos_->Close(to), kOk);
    EXPECT_EQ(testing::TestPlatform::ReadFile(A("one.dat")), "0123456789" + Digits(4086));
}

// A time set on the file before data is copied into it is the time it keeps
// at close, as after a write.
TEST_F(HostCopyTest, TimeSetBeforeTheCopyStaysTheFilesTime) {
    Make();
    testing::TestPlatform::WriteFile(C("src.dat"), Digits(3000));
    FileHandle from = -1;
    FileHandle to = -1;
    ASSERT_EQ(dos_->OpenRead("C:\\SRC.DAT", from), kOk);
    ASSERT_EQ(dos_->Create("A:\\DST.DAT", to), kOk);
    // June 15, 1995, 10:00:00.
    const std::uint32_t stamp = (15u << 25) | (6u << 21) | (15u << 16) | (10u << 11);
    ASSERT_EQ(dos_->SetFileTime(to, stamp), kOk);
    std::size_t moved = 0;
    ASSERT_EQ(dos_->CopyData(from, to, 3000, moved), kOk);
    ASSERT_EQ(moved, 3000u);
    ASSERT_EQ(dos_->Close(from), kOk);
    ASSERT_EQ(dos_->Close(to), kOk);
    ASSERT_EQ(dos_->OpenRead("A:\\DST.DAT", to), kOk);
    std::uint32_t time = 0;
    ASSERT_EQ(dos_->GetFileTime(to, time), kOk);
    EXPECT_EQ(time, stamp);
    ASSERT_EQ(dos_->Close(to), kOk);
}

// A source the host cannot copy from (here a pipe) gives code 1 with
// nothing moved: its data is still there for a read.
TEST_F(HostCopyTest, HostThatCannotCopyRefusesWithNothingMoved) {
    Make();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "piped", 5), 5);
    close(fds[1]);
    FileHandle from = -1;
    FileHandle to = -1;
    ASSERT_EQ(dos_->AdoptForTest(fds[0], from), kOk);
    ASSERT_EQ(dos_->Create("A:\\DST.DAT", to), kOk);
    std::size_t moved = 99;
    EXPECT_EQ(dos_->CopyData(from, to, 100, moved), kInvalidFunction);
    EXPECT_EQ(moved, 0u);
    char data[8] = {};
    ASSERT_EQ(dos_->Read(from, data, sizeof data, moved), kOk);
    EXPECT_EQ(std::string(data, moved), "piped");
    ASSERT_EQ(dos_->Close(from), kOk);
    ASSERT_EQ(dos_->Close(to), kOk);
    EXPECT_EQ(fs::file_size(A("dst.dat")), 0u);
}

TEST_F(HostCopyTest, HandlesThatCannotTakePartFail) {
    Make();
    testing::TestPlatform::WriteFile(C("src.dat"), "data");
    FileHandle from = -1;
    FileHandle other = -1;
    ASSERT_EQ(dos_->OpenRead("C:\\SRC.DAT", from), kOk);
    ASSERT_EQ(dos_->OpenRead("C:\\SRC.DAT", other), kOk);
    std::size_t moved = 99;
    EXPECT_EQ(dos_->CopyData(from, other, 4, moved), kAccessDenied);  // not open for writing
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(dos_->CopyData(from, 999, 4, moved), kInvalidHandle);
    EXPECT_EQ(dos_->CopyData(999, other, 4, moved), kInvalidHandle);
    ASSERT_EQ(dos_->Close(from), kOk);
    ASSERT_EQ(dos_->Close(other), kOk);
}

}  // namespace
}  // namespace ferrix::dos
