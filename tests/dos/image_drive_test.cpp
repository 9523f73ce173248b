// Drives over FAT disk images, judged by the outside tools that read such
// images (mtools, fsck.fat): files of every awkward size written and read
// back, names made by other systems, DOS's refusals, images that are blank
// or damaged, letters and partitions, and a diskette changed under an open
// file.
#include "dos/image_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos_services.h"
#include "support/image_tools.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::FsckClean;
using testing::GetFile;
using testing::P;
using testing::PutFile;
using testing::Quoted;
using testing::ReadHostFile;
using testing::RunCommand;

class ImageDriveTest : public ::testing::Test {
  protected:
    std::string Image(const std::string& name) const { return (dir_.path() / name).string(); }
    // A blank image made by the tools: "1440" (mformat -f), or "fat16"
    // (a 16 MiB FAT16 image, larger than any diskette), "fat32".
    std::string MakeImage(const std::string& kind, const std::string& name = "disk.img") {
        const std::string image = Image(name);
        std::string command;
        if (kind == "fat16") {
            command = "mkfs.fat -F 16 -s 4 -C " + Quoted(image) + " 16384";
        } else if (kind == "fat32") {
            command = "mkfs.fat -F 32 -C " + Quoted(image) + " 40000";
        } else {
            command = "mformat -C -i " + Quoted(image) + " -f " + kind + " ::";
        }
        const auto result = RunCommand(command);
        EXPECT_EQ(result.status, 0) << command << "\n" << result.output;
        return image;
    }
    std::shared_ptr<Drive> Open(const std::string& image, char letter = 'A', int partition = 0) {
        std::shared_ptr<Drive> drive;
        const ResultCode rc =
            drives_.Make(testing::ImageSpec(letter, image, partition), context_, drive);
        EXPECT_EQ(rc, kOk) << image;
        return drive;
    }
    std::string Mdir(const std::string& image, const std::string& where = "::") {
        return RunCommand("mdir -a -i " + Quoted(image) + " " + where).output;
    }
    std::vector<std::string> Names(Drive& drive, const std::string& dir = "",
                                   std::uint8_t mask = kAttrAll) {
        std::vector<std::string> names;
        SearchPlace place;
        SearchRecord found;
        const auto path = P(dir);
        for (ResultCode rc = drive.FindFirst(path.Path(), "*.*", mask, place, found); rc == kOk;
             rc = drive.FindNext(place, found)) {
            names.push_back(found.name);
        }
        return names;
    }

    testing::TempDir dir_;
    DriveContext context_;
    ImageDrives drives_;
};

struct GeometryCase {
    const char* kind;
    std::uint32_t cluster;  // bytes per cluster of that image
};

class ImageSizesTest : public ImageDriveTest, public ::testing::WithParamInterface<GeometryCase> {};

// Files of every size round a cluster boundary, and of several clusters, go
// in through the drive and come back whole through the tools and the drive.
TEST_P(ImageSizesTest, FilesOfEverySizeComeBackWhole) {
    const std::string image = MakeImage(GetParam().kind);
    const std::uint32_t c = GetParam().cluster;
    const std::vector<std::size_t> sizes = {0, 1, c - 1, c, c + 1, 5 * c + 17};
    {
        auto drive = Open(image);
        ASSERT_EQ(drive->MakeDirectory(P("SUB").Path()), kOk);
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            const std::string name = "F" + std::to_string(i) + ".BIN";
            ASSERT_EQ(PutFile(*drive, name, Bytes(sizes[i], i)), kOk) << name;
            ASSERT_EQ(PutFile(*drive, "SUB\\" + name, Bytes(sizes[i], i + 100)), kOk) << name;
        }
        for (std::size_t i = 0; i < sizes.size(); ++i) {
            std::vector<std::uint8_t> back;
            const std::string name = "SUB\\F" + std::to_string(i) + ".BIN";
            ASSERT_TRUE(GetFile(*drive, name, back));
            EXPECT_EQ(back, Bytes(sizes[i], i + 100)) << name;
        }
        ASSERT_EQ(drives_.CommitAll(), kOk);
    }
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::string name = "F" + std::to_string(i) + ".BIN";
        const std::string out = (dir_.path() / "out").string();
        fs::remove(out);
        ASSERT_EQ(
            RunCommand("mcopy -n -i " + Quoted(image) + " ::/" + name + " " + Quoted(out)).status,
            0);
        EXPECT_EQ(ReadHostFile(out), Bytes(sizes[i], i));
        ASSERT_EQ(RunCommand("mcopy -n -i " + Quoted(image) + " ::/SUB/" + name + " " + Quoted(out))
                      .status,
                  0);
        EXPECT_EQ(ReadHostFile(out), Bytes(sizes[i], i + 100));
    }
    // No long-name entry was made: mdir shows no long name beside any.
    const std::string listing = Mdir(image, "::/SUB");
    EXPECT_EQ(listing.find("f0.bin"), std::string::npos) << listing;
    EXPECT_NE(listing.find("F0       BIN"), std::string::npos) << listing;
}

INSTANTIATE_TEST_SUITE_P(Images, ImageSizesTest,
                         ::testing::Values(GeometryCase{"1440", 512}, GeometryCase{"720", 1024},
                                           GeometryCase{"fat16", 2048}, GeometryCase{"fat32", 512}),
                         [](const auto& info) { return std::string(info.param.kind); });

// Long and lower-case names written by another system are listed under the
// short names DOS shows, and read through them.
TEST_F(ImageDriveTest, NamesOfOtherSystemsAreListedUnderTheirShortNames) {
    const std::string image = MakeImage("1440");
    const std::string host = (dir_.path() / "Long File Name.txt").string();
    testing::WriteHostFile(host, Bytes(3000, 7));
    ASSERT_EQ(RunCommand("mcopy -i " + Quoted(image) + " " + Quoted(host) + " ::/").status, 0);
    ASSERT_EQ(RunCommand("mcopy -i " + Quoted(image) + " " + Quoted(host) + " ::/lower.txt").status,
              0);
    auto drive = Open(image);
    std::vector<std::string> names = Names(*drive);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LONGFI~1.TXT", "LOWER.TXT"}));
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(GetFile(*drive, "LONGFI~1.TXT", back));
    EXPECT_EQ(back, Bytes(3000, 7));
    ASSERT_TRUE(GetFile(*drive, "LOWER.TXT", back));
    EXPECT_EQ(back, Bytes(3000, 7));
}

// Erasing or renaming a file with a long name takes its long-name entries
// with it: no orphans are left for fsck or mtools to find.
TEST_F(ImageDriveTest, EraseAndRenameTakeLongNamesAlong) {
    const std::string image = MakeImage("1440");
    const std::string host = (dir_.path() / "A Long Name For Erasing.txt").string();
    const std::string other = (dir_.path() / "Another Long Name.dat").string();
    testing::WriteHostFile(host, Bytes(100, 1));
    testing::WriteHostFile(other, Bytes(100, 2));
    ASSERT_EQ(RunCommand("mmd -i " + Quoted(image) + " '::/Sub Dir'").status, 0);
    for (const auto& file : {host, other}) {
        for (const char* where : {" ::/", " '::/Sub Dir/'"}) {
            const auto copied =
                RunCommand("mcopy -i " + Quoted(image) + " " + Quoted(file) + where);
            ASSERT_EQ(copied.status, 0) << copied.output;
        }
    }
    {
        auto drive = Open(image);
        EXPECT_EQ(drive->Erase(P("ALONGN~1.TXT").Path()), kOk);
        EXPECT_EQ(drive->Rename(P("ANOTHE~1.DAT").Path(), P("PLAIN.DAT").Path()), kOk);
        // Across directories, out of one with a long name itself.
        EXPECT_EQ(drive->Rename(P("SUBDIR~1\\ANOTHE~1.DAT").Path(), P("MOVED.DAT").Path()), kOk);
        EXPECT_EQ(drive->Erase(P("SUBDIR~1\\ALONGN~1.TXT").Path()), kOk);
        ASSERT_EQ(drives_.CommitAll(), kOk);
    }
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
    const std::string listing = Mdir(image) + Mdir(image, "'::/Sub Dir'");
    EXPECT_EQ(listing.find("Long"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("Another"), std::string::npos) << listing;
    EXPECT_NE(listing.find("PLAIN    DAT"), std::string::npos) << listing;
    EXPECT_NE(listing.find("MOVED    DAT"), std::string::npos) << listing;
}

// A full root directory refuses a create with 5, as DOS does; a
// subdirectory grows instead.
TEST_F(ImageDriveTest, AFullRootRefusesACreate) {
    const std::string image = MakeImage("360");  // 112 root entries
    auto drive = Open(image);
    for (int i = 0; i < 112; ++i) {
        ASSERT_EQ(PutFile(*drive, "F" + std::to_string(i), {}), kOk) << i;
    }
    std::unique_ptr<DriveFile> file;
    EXPECT_EQ(drive->Create(P("ONEMORE").Path(), HandleRoom::Free, file), kAccessDenied);
    EXPECT_EQ(drive->MakeDirectory(P("ONEDIR").Path()), kAccessDenied);
    // A name that exists is replaced: no slot needed.
    EXPECT_EQ(PutFile(*drive, "F7", Bytes(10, 3)), kOk);
    ASSERT_EQ(drive->Erase(P("F0").Path()), kOk);
    ASSERT_EQ(drive->MakeDirectory(P("SUB").Path()), kOk);
    // 1024-byte clusters hold 32 entries; 40 files make it grow.
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(PutFile(*drive, "SUB\\G" + std::to_string(i), Bytes(i, i)), kOk) << i;
    }
    EXPECT_EQ(Names(*drive, "SUB").size(), 42u);  // with "." and ".."
    ASSERT_EQ(drives_.CommitAll(), kOk);
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
}

// A write that does not fit is short, with code 0; what fitted is the file.
TEST_F(ImageDriveTest, AFullDiskGivesAShortWrite) {
    const std::string image = MakeImage("160");
    auto drive = Open(image);
    DriveFigures figures;
    ASSERT_EQ(drive->GetFigures(figures), kOk);
    ASSERT_GT(figures.freeBytes, 100000);
    const auto big = Bytes(static_cast<std::size_t>(figures.freeBytes) + 5000, 4);
    std::size_t moved = 0;
    EXPECT_EQ(PutFile(*drive, "BIG.BIN", big, false, &moved), kOk);
    EXPECT_EQ(moved, static_cast<std::size_t>(figures.freeBytes));
    ASSERT_EQ(drive->GetFigures(figures), kOk);
    EXPECT_EQ(figures.freeBytes, 0);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(GetFile(*drive, "BIG.BIN", back));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), big.begin()));
    EXPECT_EQ(back.size(), moved);
    // Erased, its space comes back for the next file (after the commit
    // that frees it).
    ASSERT_EQ(drive->Erase(P("BIG.BIN").Path()), kOk);
    EXPECT_EQ(PutFile(*drive, "NEXT.BIN", Bytes(100000, 5), false, &moved), kOk);
    EXPECT_EQ(moved, 100000u);
    ASSERT_EQ(drives_.CommitAll(), kOk);
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
}

// A blank image: the current-directory query works, everything else asks
// for a formatted diskette, and the figures are unknown.
TEST_F(ImageDriveTest, AnUnformattedImageAsksForAFormattedOne) {
    const std::string image = Image("blank.img");
    testing::WriteHostFile(image, std::vector<std::uint8_t>(1474560, 0));
    auto drive = Open(image);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->CheckDirectory(P("").Path()), kOk);
    EXPECT_FALSE(drive->Problem().empty());
    SearchPlace place;
    SearchRecord found;
    EXPECT_EQ(drive->FindFirst(P("").Path(), "*.*", kAttrAll, place, found), kNotFormatted);
    std::unique_ptr<DriveFile> file;
    EXPECT_EQ(drive->Create(P("X").Path(), HandleRoom::Free, file), kNotFormatted);
    EXPECT_EQ(drive->OpenRead(P("X").Path(), file), kNotFormatted);
    EXPECT_EQ(drive->MakeDirectory(P("D").Path()), kNotFormatted);
    DriveFigures figures;
    EXPECT_EQ(drive->GetFigures(figures), kOk);
    EXPECT_EQ(figures.totalBytes, -1);
    EXPECT_EQ(figures.freeBytes, -1);
    EXPECT_EQ(drives_.CommitAll(), kOk);
    EXPECT_EQ(ReadHostFile(image), std::vector<std::uint8_t>(1474560, 0));
}

// A damaged image is read, never written: every change gives 157 and the
// image stays as it was, byte for byte.
TEST_F(ImageDriveTest, ADamagedImageIsReadButNeverChanged) {
    const std::string image = MakeImage("1440");
    const std::string host = (dir_.path() / "keep.txt").string();
    testing::WriteHostFile(host, Bytes(1500, 9));
    ASSERT_EQ(RunCommand("mcopy -i " + Quoted(image) + " " + Quoted(host) + " ::/KEEP.TXT").status,
              0);
    ASSERT_EQ(RunCommand("mmd -i " + Quoted(image) + " ::/DIR").status, 0);
    // The second FAT copy differs from the first.
    auto bytes = ReadHostFile(image);
    bytes[512 + 9 * 512 + 100] ^= 0x5A;
    testing::WriteHostFile(image, bytes);
    auto drive = Open(image);
    EXPECT_FALSE(drive->Problem().empty());
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(GetFile(*drive, "KEEP.TXT", back));
    EXPECT_EQ(back, Bytes(1500, 9));
    std::unique_ptr<DriveFile> file;
    EXPECT_EQ(drive->Create(P("NEW").Path(), HandleRoom::Free, file), kDiskDamaged);
    EXPECT_EQ(drive->OpenAppend(P("KEEP.TXT").Path(), file), kDiskDamaged);
    EXPECT_EQ(drive->MakeDirectory(P("NEWDIR").Path()), kDiskDamaged);
    EXPECT_EQ(drive->Erase(P("KEEP.TXT").Path()), kDiskDamaged);
    EXPECT_EQ(drive->Rename(P("KEEP.TXT").Path(), P("OTHER").Path()), kDiskDamaged);
    EXPECT_EQ(drive->SetAttributes(P("KEEP.TXT").Path(), kAttrReadOnly), kDiskDamaged);
    EXPECT_EQ(drive->Flush(), kOk);
    EXPECT_EQ(drives_.CommitAll(), kOk);
    drive.reset();
    EXPECT_EQ(ReadHostFile(image), bytes);
}

// One volume has one letter; two partitions of one image may have two.
TEST_F(ImageDriveTest, TwoLettersOnOneVolumeAreRefusedTwoPartitionsAreNot) {
    const std::string image = MakeImage("1440");
    auto a = Open(image, 'A');
    std::shared_ptr<Drive> b;
    EXPECT_EQ(drives_.Make(testing::ImageSpec('B', image), context_, b), kAccessDenied);
    // The same letter again (after a key wait) is the same drive.
    a->LetGoOfHeld();
    EXPECT_EQ(drives_.Make(testing::ImageSpec('A', image), context_, b), kOk);

    const std::string disk = Image("hd.img");
    ASSERT_EQ(RunCommand("truncate -s 20M " + Quoted(disk)).status, 0);
    ASSERT_EQ(RunCommand("printf 'start=2048,size=16384,type=6\\nstart=18432,size=20000,type=6\\n'"
                         " | sfdisk -q " +
                         Quoted(disk))
                  .status,
              0);
    const std::uint64_t first = 2048 * 512;
    const std::uint64_t second = 18432 * 512;
    ASSERT_EQ(RunCommand("mformat -i " + Quoted(disk + "@@" + std::to_string(first)) +
                         " -T 16384 -h 2 -s 32 ::")
                  .status,
              0);
    ASSERT_EQ(RunCommand("mformat -i " + Quoted(disk + "@@" + std::to_string(second)) +
                         " -T 20000 -h 2 -s 32 ::")
                  .status,
              0);
    const auto before = ReadHostFile(disk);
    {
        auto c = Open(disk, 'C', 1);
        auto d = Open(disk, 'D', 2);
        std::shared_ptr<Drive> e;
        EXPECT_EQ(drives_.Make(testing::ImageSpec('E', disk, 0), context_, e), kAccessDenied)
            << "partition 0 is the first FAT partition, C:'s";
        ASSERT_EQ(PutFile(*c, "ONC.TXT", Bytes(3000, 1)), kOk);
        ASSERT_EQ(PutFile(*d, "OND.TXT", Bytes(5000, 2)), kOk);
        ASSERT_EQ(drives_.CommitAll(), kOk);
    }
    const auto after = ReadHostFile(disk);
    ASSERT_EQ(after.size(), before.size());
    // Nothing outside the two partitions changed.
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + first, after.begin()));
    const std::string outC = (dir_.path() / "c.out").string();
    const std::string outD = (dir_.path() / "d.out").string();
    ASSERT_EQ(RunCommand("mcopy -n -i " + Quoted(disk + "@@" + std::to_string(first)) +
                         " ::/ONC.TXT " + Quoted(outC))
                  .status,
              0);
    ASSERT_EQ(RunCommand("mcopy -n -i " + Quoted(disk + "@@" + std::to_string(second)) +
                         " ::/OND.TXT " + Quoted(outD))
                  .status,
              0);
    EXPECT_EQ(ReadHostFile(outC), Bytes(3000, 1));
    EXPECT_EQ(ReadHostFile(outD), Bytes(5000, 2));
    std::string report;
    EXPECT_TRUE(FsckClean(disk, &report, first, 16384 * 512)) << report;
    EXPECT_TRUE(FsckClean(disk, &report, second, 20000 * 512)) << report;
}

// A file left open while the diskette is changed at a key wait fails with
// 162 and never writes into the new image.
TEST_F(ImageDriveTest, AFileOpenAcrossADiskChangeNeverWritesTheNewImage) {
    const std::string image = MakeImage("1440");
    const std::string next = MakeImage("720", "next.img");
    auto drive = Open(image);
    ASSERT_EQ(PutFile(*drive, "LOG.TXT", Bytes(100, 1)), kOk);
    std::unique_ptr<DriveFile> log;
    ASSERT_EQ(drive->OpenAppend(P("LOG.TXT").Path(), log), kOk);
    std::unique_ptr<DriveFile> made;
    ASSERT_EQ(drive->Create(P("MADE.TXT").Path(), HandleRoom::Free, made), kOk);
    std::size_t moved = 0;
    ASSERT_EQ(log->Write("line\r\n", 6, moved), kOk);
    drive->LetGoOfHeld();
    drive.reset();
    // The user puts another diskette in.
    const auto nextBytes = ReadHostFile(next);
    fs::rename(next, image);
    drive = Open(image);
    EXPECT_EQ(log->Write("more\r\n", 6, moved), kGeneralFailure);
    EXPECT_EQ(made->Write("data", 4, moved), kGeneralFailure);
    EXPECT_NE(log->Close(false), kOk);
    EXPECT_NE(made->Close(true), kOk);
    EXPECT_TRUE(Names(*drive).empty());
    ASSERT_EQ(drives_.CommitAll(), kOk);
    drive.reset();
    EXPECT_EQ(ReadHostFile(image), nextBytes);
}

// The same diskette after a key wait goes on where it was: a file open on
// it goes on writing, and what it wrote before the wait was committed.
TEST_F(ImageDriveTest, TheSameDisketteAfterAKeyWaitGoesOn) {
    const std::string image = MakeImage("1440");
    auto drive = Open(image);
    ASSERT_EQ(PutFile(*drive, "LOG.TXT", {}), kOk);
    std::unique_ptr<DriveFile> log;
    ASSERT_EQ(drive->OpenAppend(P("LOG.TXT").Path(), log), kOk);
    std::size_t moved = 0;
    const auto first = Bytes(700, 1);
    ASSERT_EQ(log->Write(first.data(), first.size(), moved), kOk);
    drive->LetGoOfHeld();
    // Committed at the wait, with the log still open.
    const std::string out = (dir_.path() / "log.out").string();
    ASSERT_EQ(RunCommand("mcopy -n -i " + Quoted(image) + " ::/LOG.TXT " + Quoted(out)).status, 0);
    EXPECT_EQ(ReadHostFile(out), first);
    drive = Open(image);
    const auto second = Bytes(900, 2);
    ASSERT_EQ(log->Write(second.data(), second.size(), moved), kOk);
    ASSERT_EQ(log->Close(false), kOk);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(GetFile(*drive, "LOG.TXT", back));
    auto both = first;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(back, both);
    ASSERT_EQ(drives_.CommitAll(), kOk);
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
}

// DOS's refusals and attribute rules.
TEST_F(ImageDriveTest, RefusalsAndAttributesAreDos) {
    const std::string image = MakeImage("1440");
    auto drive = Open(image);
    ASSERT_EQ(PutFile(*drive, "A.TXT", Bytes(10, 1)), kOk);
    ASSERT_EQ(PutFile(*drive, "B.TXT", Bytes(10, 2)), kOk);
    ASSERT_EQ(drive->MakeDirectory(P("DIR").Path()), kOk);
    EXPECT_EQ(drive->MakeDirectory(P("DIR").Path()), kAccessDenied);
    EXPECT_EQ(drive->MakeDirectory(P("A.TXT").Path()), kAccessDenied);
    EXPECT_EQ(drive->Rename(P("A.TXT").Path(), P("B.TXT").Path()), kAccessDenied);
    EXPECT_EQ(drive->Rename(P("MISSING").Path(), P("C.TXT").Path()), kFileNotFound);
    EXPECT_EQ(drive->Rename(P("DIR").Path(), P("DIR\\INSIDE").Path()), kAccessDenied);
    EXPECT_EQ(drive->Erase(P("DIR").Path()), kAccessDenied);
    EXPECT_EQ(drive->Erase(P("NOPE\\A.TXT").Path()), kPathNotFound);
    std::unique_ptr<DriveFile> file;
    EXPECT_EQ(drive->Create(P("BAD*NAME").Path(), HandleRoom::Free, file), kAccessDenied);
    EXPECT_EQ(drive->Create(P("DIR").Path(), HandleRoom::Free, file), kAccessDenied);
    EXPECT_EQ(drive->Create(P("A.TXT").Path(), HandleRoom::Full, file), kTooManyOpenFiles);
    // An open file is neither erased nor renamed.
    ASSERT_EQ(drive->OpenRead(P("A.TXT").Path(), file), kOk);
    EXPECT_EQ(drive->Erase(P("A.TXT").Path()), kAccessDenied);
    EXPECT_EQ(drive->Rename(P("A.TXT").Path(), P("Z.TXT").Path()), kAccessDenied);
    ASSERT_EQ(file->Close(false), kOk);
    // Attributes: the directory bit is never set or cleared by a request.
    ASSERT_EQ(drive->SetAttributes(P("A.TXT").Path(), kAttrReadOnly | kAttrDirectory), kOk);
    std::uint8_t attributes = 0;
    ASSERT_EQ(drive->GetAttributes(P("A.TXT").Path(), attributes), kOk);
    EXPECT_EQ(attributes, kAttrReadOnly);
    ASSERT_EQ(drive->SetAttributes(P("DIR").Path(), kAttrHidden), kOk);
    ASSERT_EQ(drive->GetAttributes(P("DIR").Path(), attributes), kOk);
    EXPECT_EQ(attributes, kAttrDirectory | kAttrHidden);
    EXPECT_EQ(drive->Erase(P("A.TXT").Path()), kAccessDenied);
    EXPECT_EQ(drive->Create(P("A.TXT").Path(), HandleRoom::Free, file), kAccessDenied);
    // A replace keeps hidden and system, and gains archive.
    ASSERT_EQ(drive->SetAttributes(P("B.TXT").Path(), kAttrHidden | kAttrSystem), kOk);
    ASSERT_EQ(PutFile(*drive, "B.TXT", Bytes(5000, 3)), kOk);
    ASSERT_EQ(drive->GetAttributes(P("B.TXT").Path(), attributes), kOk);
    EXPECT_EQ(attributes, kAttrHidden | kAttrSystem | kAttrArchive);
    // Searches admit hidden and system entries and directories only when
    // asked.
    EXPECT_EQ(Names(*drive, "", 0), (std::vector<std::string>{"A.TXT"}));
    EXPECT_EQ(Names(*drive, "", kAttrHidden | kAttrSystem),
              (std::vector<std::string>{"A.TXT", "B.TXT"}));
    ASSERT_EQ(drives_.CommitAll(), kOk);
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
    const auto listing = RunCommand("mattrib -i " + Quoted(image) + " ::/B.TXT ::/A.TXT").output;
    EXPECT_NE(listing.find("A  SH"), std::string::npos) << listing;
    EXPECT_NE(listing.find("R"), std::string::npos) << listing;
}

// The label is found only by a search for labels alone.
TEST_F(ImageDriveTest, TheLabelIsFoundOnlyWhenAskedAlone) {
    const std::string image = Image("label.img");
    ASSERT_EQ(RunCommand("mformat -C -i " + Quoted(image) + " -f 1440 -v MYDISK ::").status, 0);
    auto drive = Open(image);
    ASSERT_EQ(PutFile(*drive, "F.TXT", {}), kOk);
    EXPECT_EQ(Names(*drive, "", kAttrAll), (std::vector<std::string>{"F.TXT"}));
    EXPECT_EQ(Names(*drive, "", kAttrVolume), (std::vector<std::string>{"MYDISK"}));
}

// A directory moved into another gets its ".." entry pointed there; a
// renamed file keeps its identity within its directory and its data.
TEST_F(ImageDriveTest, MovedDirectoriesLeadBackToTheirNewParent) {
    const std::string image = MakeImage("fat16");
    auto drive = Open(image);
    ASSERT_EQ(drive->MakeDirectory(P("ONE").Path()), kOk);
    ASSERT_EQ(drive->MakeDirectory(P("TWO").Path()), kOk);
    ASSERT_EQ(drive->MakeDirectory(P("ONE\\INNER").Path()), kOk);
    ASSERT_EQ(PutFile(*drive, "ONE\\INNER\\F.TXT", Bytes(4000, 1)), kOk);
    FileIdentity before;
    FileIdentity after;
    ASSERT_EQ(drive->GetFileIdentity(P("ONE\\INNER\\F.TXT").Path(), before), kOk);
    ASSERT_EQ(drive->Rename(P("ONE\\INNER\\F.TXT").Path(), P("ONE\\INNER\\G.TXT").Path()), kOk);
    ASSERT_EQ(drive->GetFileIdentity(P("ONE\\INNER\\G.TXT").Path(), after), kOk);
    EXPECT_EQ(before, after);
    ASSERT_EQ(drive->Rename(P("ONE\\INNER").Path(), P("TWO\\MOVED").Path()), kOk);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(GetFile(*drive, "TWO\\MOVED\\G.TXT", back));
    EXPECT_EQ(back, Bytes(4000, 1));
    EXPECT_EQ(drive->CheckDirectory(P("ONE\\INNER").Path()), kPathNotFound);
    ASSERT_EQ(drives_.CommitAll(), kOk);
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
}

// A change stamp moves with a change of the file and with nothing else (a
// commit of other files included).
TEST_F(ImageDriveTest, StampsMoveWithTheFileOnly) {
    const std::string image = MakeImage("1440");
    auto drive = Open(image);
    ASSERT_EQ(PutFile(*drive, "A.TXT", Bytes(10, 1)), kOk);
    ChangeStamp first;
    ChangeStamp second;
    ASSERT_EQ(drive->GetChangeStamp(P("A.TXT").Path(), first), kOk);
    ASSERT_EQ(PutFile(*drive, "OTHER.TXT", Bytes(10, 1), true), kOk);
    ASSERT_EQ(drive->Flush(), kOk);
    ASSERT_EQ(drive->GetChangeStamp(P("A.TXT").Path(), second), kOk);
    EXPECT_EQ(first, second);
    ASSERT_EQ(PutFile(*drive, "A.TXT", Bytes(10, 1)), kOk);
    ASSERT_EQ(drive->GetChangeStamp(P("A.TXT").Path(), second), kOk);
    EXPECT_FALSE(first == second);
}

// A close groups its change with those that follow (for up to a second);
// a flush, a close with verify and a key wait put them on the image at once.
TEST_F(ImageDriveTest, ChangesWaitForAFlushOrAVerifiedClose) {
    const std::string image = MakeImage("1440");
    const auto onImage = [&](const std::string& padded) {
        const auto bytes = ReadHostFile(image);
        return std::search(bytes.begin(), bytes.end(), padded.begin(), padded.end()) !=
               bytes.end();
    };
    auto drive = Open(image);
    ASSERT_EQ(PutFile(*drive, "FIRST.TXT", Bytes(100, 1)), kOk);
    EXPECT_FALSE(onImage("FIRST   TXT"));
    ASSERT_EQ(drive->Flush(), kOk);
    EXPECT_TRUE(onImage("FIRST   TXT"));
    ASSERT_EQ(PutFile(*drive, "SECOND.TXT", Bytes(100, 2), true), kOk);
    EXPECT_TRUE(onImage("SECOND  TXT"));
    ASSERT_EQ(drive->MakeDirectory(P("THIRD").Path()), kOk);
    EXPECT_FALSE(onImage("THIRD      "));
    drive->LetGoOfHeld();
    EXPECT_TRUE(onImage("THIRD      "));
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
}

// format=: a missing image is made blank at the first use, and never over
// a file that exists.
TEST_F(ImageDriveTest, FormatMakesAMissingImageOnly) {
    const std::string image = Image("new.img");
    auto spec = testing::ImageSpec('A', image);
    spec.format = "360K";
    std::shared_ptr<Drive> drive;
    ASSERT_EQ(drives_.Make(spec, context_, drive), kOk);
    EXPECT_EQ(fs::file_size(image), 368640u);
    ASSERT_EQ(PutFile(*drive, "F.TXT", Bytes(2000, 1)), kOk);
    ASSERT_EQ(drives_.CommitAll(), kOk);
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
    EXPECT_EQ(fs::directory_iterator(dir_.path())->path(), image) << "no temporary left";

    const std::string existing = Image("existing.img");
    testing::WriteHostFile(existing, std::vector<std::uint8_t>(5000, 7));
    spec = testing::ImageSpec('B', existing);
    spec.format = "1440K";
    ASSERT_EQ(drives_.Make(spec, context_, drive), kOk);
    EXPECT_EQ(ReadHostFile(existing), std::vector<std::uint8_t>(5000, 7));
    EXPECT_FALSE(drive->Problem().empty());

    spec = testing::ImageSpec('C', Image("missing.img"));
    EXPECT_EQ(drives_.Make(spec, context_, drive), kDriveNotReady);
    EXPECT_FALSE(fs::exists(Image("missing.img")));
}

// The image and its companions are protected from other drives while
// mapped.
TEST_F(ImageDriveTest, MappedImagesAreProtected) {
    const std::string image = MakeImage("1440");
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    EXPECT_FALSE(drives_.Protects(st.st_dev, st.st_ino));
    auto drive = Open(image);
    EXPECT_TRUE(drives_.Protects(st.st_dev, st.st_ino));
    EXPECT_TRUE(drives_.ProtectsPath(fs::canonical(image).string()));
    EXPECT_FALSE(drives_.ProtectsPath(Image("other.img")));
}

}  // namespace
}  // namespace ferrix::dos
