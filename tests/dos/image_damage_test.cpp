// Damaged 1.44M images through the DOS services: boot-sector bytes changed
// one at a time (0, 1, 0xFF, old+1, old-1, old*2, old/2 for every byte of
// the boot parameters and the signature), every value of FAT[0]'s media
// byte, and seeded multi-byte changes. For each: a file is created and the
// drive flushed. Never a crash (the sanitizers run this too), never a change
// of the image's size; an image that refuses the write is unchanged byte
// for byte; one that takes it is clean by fsck.fat afterwards, with the old
// files whole. The sweep over all 512 bytes is bench/image_damage_soak.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dos/drive_map.h"
#include "dos/image_store.h"
#include "dos/linux_dos.h"
#include "support/fat_image_tools.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using testing::CheckImage;
using testing::ReadImageFile;
using testing::ToolResult;

std::string ReadAll(const fs::path& file) { return testing::TestPlatform::ReadFile(file); }

void WriteAll(const fs::path& file, const std::string& bytes) {
    testing::TestPlatform::WriteFile(file, bytes);
}

// The writes as they are, without waiting for the disk: what is judged here
// is what the writes are, not when they become durable.
class UnflushedImageIo final : public ImageIo {
  public:
    int Fdatasync(int) override { return 0; }
    int Fsync(int) override { return 0; }
};

class ImageDamageTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pristineDir_ = new testing::TempDir();
        const fs::path image = pristineDir_->path() / "pristine.img";
        testing::MakeDisketteImage(image, 1440);
        const fs::path files = pristineDir_->path() / "files";
        fs::create_directories(files / "sub");
        WriteAll(files / "a.txt", "first file");
        WriteAll(files / "b.dat", testing::Pattern(5000, 1));
        WriteAll(files / "sub" / "c.txt", testing::Pattern(1500, 2));
        const ToolResult copied = testing::RunTool(
            "mcopy -s -i " + testing::ShellQuote(image.string()) + " " +
            testing::ShellQuote((files / "a.txt").string()) + " " +
            testing::ShellQuote((files / "b.dat").string()) + " " +
            testing::ShellQuote((files / "sub").string()) + " ::/");
        ASSERT_EQ(copied.status, 0) << copied.output;
        pristine_ = new std::string(ReadAll(image));
    }
    static void TearDownTestSuite() {
        delete pristine_;
        delete pristineDir_;
    }

    // Writes `bytes` as the image, creates a file on it and flushes.
    // Checks what must hold whatever the drive decided.
    void TryWrite(const std::string& bytes, const std::string& what) {
        SCOPED_TRACE(what);
        const fs::path image = dir_.path() / "disk.img";
        WriteAll(image, bytes);
        DriveMap map;
        std::string error;
        ASSERT_TRUE(ParseDriveMap("A=" + image.string(), dir_.path().string(), map, error))
            << error;
        bool accepted = false;
        {
            LinuxDos front(map, dir_.path().string());
            front.UseImageIoForTest(&io_);
            FileHandle handle = -1;
            ResultCode rc = front.Create("A:\\NEW.TXT", handle);
            if (rc == kOk) {
                std::size_t moved = 0;
                rc = front.Write(handle, "new data", 8, moved);
                const ResultCode closed = front.Close(handle);
                if (rc == kOk) rc = closed;
            }
            if (rc == kOk) rc = front.FlushDrive(1);
            accepted = rc == kOk;
            if (!accepted) {
                EXPECT_TRUE(IsRetryableCondition(rc) || rc == kAccessDenied) << "code " << rc;
            }
        }
        const std::string after = ReadAll(image);
        ASSERT_EQ(after.size(), bytes.size()) << "the image's size changed";
        if (!accepted) {
            EXPECT_TRUE(after == bytes) << "a refused image was changed";
            return;
        }
        ++accepted_;
        // Taken as sound, it must have been sound: clean before the write,
        // clean after it, and every file readable before reads the same.
        const fs::path input = dir_.path() / "input.img";
        WriteAll(input, bytes);
        const ToolResult before = CheckImage(input);
        // fsck.fat refuses every boot sector without the extended boot
        // signature (byte 38), sound DOS 3 diskettes too: those are written
        // as DOS wrote them, and fsck.fat cannot judge them before or after.
        const bool signatureOnly = what.rfind("byte 38 ", 0) == 0;
        if (!signatureOnly) {
            EXPECT_EQ(before.status, 0) << "a damaged image was taken as sound:\n"
                                        << before.output;
        }
        if (before.status == 0) {
            const ToolResult fsck = CheckImage(image);
            EXPECT_EQ(fsck.status, 0) << "not clean after the write:\n" << fsck.output;
        }
        for (const char* file : {"::/A.TXT", "::/B.DAT", "::/SUB/C.TXT"}) {
            EXPECT_TRUE(testing::TryReadImageFile(image.string(), file) ==
                        testing::TryReadImageFile(input.string(), file))
                << file;
        }
        EXPECT_EQ(ReadImageFile(image.string(), "::/NEW.TXT"), "new data");
    }

    static testing::TempDir* pristineDir_;
    static std::string* pristine_;
    testing::TempDir dir_;
    UnflushedImageIo io_;
    int accepted_ = 0;
};

testing::TempDir* ImageDamageTest::pristineDir_ = nullptr;
std::string* ImageDamageTest::pristine_ = nullptr;

TEST_F(ImageDamageTest, PristineImageTakesTheWrite) {
    TryWrite(*pristine_, "pristine");
    EXPECT_EQ(accepted_, 1);
}

// Every byte of the boot parameters (through the FAT32 fields' place, so
// also the extended BPB of a FAT12 volume) and the signature, in groups so
// that each stays short under the sanitizers.
class BootSectorBytesTest : public ImageDamageTest,
                            public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(BootSectorBytesTest, EachValueAtEachByte) {
    const auto [first, last] = GetParam();
    // The boot code between the parameters and the signature is the soak
    // script's (bench/image_damage_soak.sh): no field lies there.
    if (first == 90 && std::getenv("FERRIX_FAT_DAMAGE_SWEEP") == nullptr) {
        GTEST_SKIP() << "the boot code's bytes are swept by bench/image_damage_soak.sh";
    }
    for (int offset = first; offset < last; ++offset) {
        const auto old = static_cast<unsigned char>((*pristine_)[offset]);
        const int values[] = {0, 1, 0xFF, (old + 1) & 0xFF, (old - 1) & 0xFF, (old * 2) & 0xFF,
                              old / 2};
        for (int value : values) {
            if (value == old) continue;
            std::string bytes = *pristine_;
            bytes[offset] = static_cast<char>(value);
            TryWrite(bytes, "byte " + std::to_string(offset) + " = " + std::to_string(value));
            if (HasFatalFailure()) return;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ImageDamage, BootSectorBytesTest,
                         ::testing::Values(std::pair{0, 11}, std::pair{11, 22}, std::pair{22, 36},
                                           std::pair{36, 54}, std::pair{54, 72},
                                           std::pair{72, 90}, std::pair{510, 512},
                                           std::pair{90, 510}),
                         [](const auto& info) {
                             return "Bytes" + std::to_string(info.param.first) + "To" +
                                    std::to_string(info.param.second - 1);
                         });

// Only the media byte is a sound first FAT entry.
TEST_F(ImageDamageTest, EveryValueOfTheFirstFatEntry) {
    for (int value = 0; value < 256; ++value) {
        std::string bytes = *pristine_;
        bytes[512] = static_cast<char>(value);
        // Both copies alike: only the value itself is wrong.
        bytes[512 + 9 * 512] = static_cast<char>(value);
        const int before = accepted_;
        TryWrite(bytes, "FAT[0] = " + std::to_string(value));
        if (HasFatalFailure()) return;
        EXPECT_EQ(accepted_ - before, value == 0xF0 ? 1 : 0) << "FAT[0] = " << value;
    }
}

TEST_F(ImageDamageTest, SeededMultiByteChanges) {
    std::mt19937 random(2026);
    // Where the volume's structure lies: boot sector, both FATs, the root.
    std::uniform_int_distribution<int> where(0, (1 + 18 + 14) * 512 - 1);
    std::uniform_int_distribution<int> count(2, 8);
    std::uniform_int_distribution<int> value(0, 255);
    for (int round = 0; round < 300; ++round) {
        std::string bytes = *pristine_;
        const int changes = count(random);
        for (int i = 0; i < changes; ++i) bytes[where(random)] = static_cast<char>(value(random));
        TryWrite(bytes, "seeded round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace ferrix::dos
