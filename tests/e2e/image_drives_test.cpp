// Whole runs onto FAT disk images mapped as drives, judged by fsck.fat and
// mtools: the geometry matrix (every diskette size, partitions of a hard
// disk, FAT32), round trips, names written by other systems, spanning,
// breaking and restoring over several images, moves, damaged and
// unformatted images, and the refusals (not ready, write-protected, a full
// root directory, a volume mapped twice, a lock held by another, the image
// as a source).
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "dos/dos_services.h"
#include "support/fat_image_tools.h"
#include "support/recording_image_io.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// A local time the copies keep (DOS times are local, at 2 seconds).
std::time_t SourceTime() {
    std::tm tm{};
    tm.tm_year = 95;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 13;
    tm.tm_min = 45;
    tm.tm_sec = 30;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

void SetTime(const fs::path& file, std::time_t when) {
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

std::string Bytes(const fs::path& file) { return TestPlatform::ReadFile(file); }

void WriteBytes(const fs::path& file, const std::string& bytes) {
    TestPlatform::WriteFile(file, bytes);
}

// Where a volume lies in its image file.
struct Volume {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;  // 0: the whole file
    std::uint32_t clusterBytes = 512;
};

// The images of the geometry matrix.
struct ImageKind {
    const char* name;
    // Makes the image at `image`; gives where its volume lies.
    Volume (*make)(const fs::path& image);
    const char* mapOptions;
};

Volume Diskette(const fs::path& image, int kilobytes, std::uint32_t cluster) {
    MakeDisketteImage(image, kilobytes);
    return {0, 0, cluster};
}

// A 48 MiB disk: a FAT16 primary partition (sectors 2048-43007), then an
// extended partition holding one FAT16 logical drive.
constexpr std::uint64_t kPrimaryStart = 2048 * 512ull;
constexpr std::uint64_t kPrimaryLength = 40960 * 512ull;
constexpr std::uint64_t kLogicalStart = 45056 * 512ull;
constexpr std::uint64_t kLogicalLength = 40960 * 512ull;

void MakePartitionedDisk(const fs::path& image) {
    fs::remove(image);
    {
        std::ofstream out(image, std::ios::binary);
        out.seekp(48 * 1024 * 1024 - 1);
        out.put('\0');
    }
    const ToolResult parted = RunTool(
        "printf 'label: dos\\nstart=2048, size=40960, type=6\\nstart=43008, size=55296, "
        "type=5\\nstart=45056, size=40960, type=6\\n' | sfdisk --no-reread --no-tell-kernel " +
        ShellQuote(image.string()));
    ASSERT_EQ(parted.status, 0) << parted.output;
    for (const auto& [start, length] :
         {std::pair{kPrimaryStart, kPrimaryLength}, std::pair{kLogicalStart, kLogicalLength}}) {
        const ToolResult made = RunTool(
            "mkfs.fat -F 16 -s 4 --offset " + std::to_string(start / 512) + " " +
            ShellQuote(image.string()) + " " + std::to_string(length / 1024));
        ASSERT_EQ(made.status, 0) << made.output;
    }
}

const ImageKind kImageKinds[] = {
    {"160K", [](const fs::path& i) { return Diskette(i, 160, 512); }, ""},
    {"180K", [](const fs::path& i) { return Diskette(i, 180, 512); }, ""},
    {"320K", [](const fs::path& i) { return Diskette(i, 320, 1024); }, ""},
    {"360K", [](const fs::path& i) { return Diskette(i, 360, 1024); }, ""},
    {"720K", [](const fs::path& i) { return Diskette(i, 720, 1024); }, ""},
    {"1200K", [](const fs::path& i) { return Diskette(i, 1200, 512); }, ""},
    {"1440K", [](const fs::path& i) { return Diskette(i, 1440, 512); }, ""},
    {"2880K", [](const fs::path& i) { return Diskette(i, 2880, 1024); }, ""},
    {"Primary",
     [](const fs::path& i) {
         MakePartitionedDisk(i);
         return Volume{kPrimaryStart, kPrimaryLength, 2048};
     },
     "part=1"},
    {"Logical",
     [](const fs::path& i) {
         MakePartitionedDisk(i);
         return Volume{kLogicalStart, kLogicalLength, 2048};
     },
     "part=5"},
    {"Fat32",
     [](const fs::path& i) {
         fs::remove(i);
         const ToolResult made =
             RunTool("mkfs.fat -F 32 -s 1 -C " + ShellQuote(i.string()) + " 40960");
         EXPECT_EQ(made.status, 0) << made.output;
         return Volume{0, 0, 512};
     },
     ""},
};

// The bytes of the image outside its volume: a partitioned disk's other
// partitions and tables stay as they were.
std::string OutsideVolume(const fs::path& image, const Volume& volume) {
    std::string all = Bytes(image);
    if (volume.length == 0) return {};
    all.erase(volume.offset, volume.length);
    return all;
}

class ImageGeometryTest : public ::testing::TestWithParam<ImageKind> {};

// A tree with files around the cluster size, three levels deep, with
// hidden, system and read-only files, copied with "/s": the image is clean,
// mtools sees exactly the short names, sizes and times, and gives the bytes
// back; no long-name entry is made; on a partitioned disk nothing outside
// the partition changes. Then back to a host drive, names, bytes,
// attributes and times kept.
TEST_P(ImageGeometryTest, TreeCopiedOntoTheImageAndBackIsKeptWhole) {
    const ImageKind& kind = GetParam();
    TestPlatform tp;
    const fs::path c = tp.AddDrive('C');
    const fs::path d = tp.AddDrive('D');
    const fs::path image = tp.root.path() / "disk.img";
    const Volume volume = kind.make(image);
    if (::testing::Test::HasFailure()) return;
    const std::string outsideBefore = OutsideVolume(image, volume);
    tp.MapDrive('A', image, kind.mapOptions);

    const std::size_t cluster = volume.clusterBytes;
    const fs::path src = c / "src";
    const std::map<std::string, std::string> files = {
        {"EMPTY.DAT", ""},
        {"ONE.DAT", Pattern(1, 1)},
        {"UNDER.DAT", Pattern(cluster - 1, 2)},
        {"EXACT.DAT", Pattern(cluster, 3)},
        {"OVER.DAT", Pattern(cluster + 1, 4)},
        {"MANY.DAT", Pattern(3 * cluster + 7, 5)},
        {"HIDDEN.SYS", Pattern(100, 6)},
        {"SYSTEM.SYS", Pattern(200, 7)},
        {"READONLY.TXT", Pattern(300, 8)},
        {"LEVEL1/LEVEL2/LEVEL3/DEEP.TXT", Pattern(cluster + 5, 9)},
        {"LEVEL1/MID.TXT", Pattern(10, 10)},
    };
    for (const auto& [name, bytes] : files) {
        std::string host = name;
        std::transform(host.begin(), host.end(), host.begin(), ::tolower);
        TestPlatform::WriteFile(src / host, bytes);
        SetTime(src / host, SourceTime());
    }
    dos::DosServices& dos = tp.Dos();
    ASSERT_EQ(dos.SetAttributes("C:\\SRC\\HIDDEN.SYS", dos::kAttrHidden | dos::kAttrArchive), 0);
    ASSERT_EQ(dos.SetAttributes("C:\\SRC\\SYSTEM.SYS", dos::kAttrSystem | dos::kAttrArchive), 0);
    ASSERT_EQ(dos.SetAttributes("C:\\SRC\\READONLY.TXT", dos::kAttrReadOnly | dos::kAttrArchive),
              0);

    ASSERT_EQ(tp.RunFerrix({"C:\\SRC\\*.*", "A:\\", "/s", "/h", "/sys", "/oa"}), kExitFinished)
        << tp.screen.Dump();

    const ToolResult fsck = CheckImage(image, volume.offset, volume.length);
    EXPECT_EQ(fsck.status, 0) << fsck.output;
    EXPECT_EQ(OutsideVolume(image, volume), outsideBefore) << "bytes outside the volume changed";
    const std::string mt = MtoolsImage(image, volume.offset);
    // Every name, size and time as expected, and nothing else.
    std::map<std::string, std::vector<std::string>> dirs;
    for (const auto& [name, bytes] : files) {
        const std::size_t slash = name.rfind('/');
        dirs[slash == std::string::npos ? "" : name.substr(0, slash)].push_back(
            name.substr(slash + 1));
    }
    dirs[""].push_back("LEVEL1");
    dirs["LEVEL1"].push_back("LEVEL2");
    dirs["LEVEL1/LEVEL2"].push_back("LEVEL3");
    for (auto& [dir, names] : dirs) {
        SCOPED_TRACE("::/" + dir);
        std::vector<std::string> listed;
        for (const ImageEntry& entry : ListImage(mt, "::/" + dir)) {
            listed.push_back(entry.name);
            EXPECT_EQ(entry.longName, "") << entry.name << ": a long-name entry was written";
            const std::string path = dir.empty() ? entry.name : dir + "/" + entry.name;
            if (entry.size < 0) continue;
            EXPECT_EQ(entry.size, static_cast<std::int64_t>(files.at(path).size())) << path;
            EXPECT_EQ(entry.date, "1995-06-15") << path;
            EXPECT_EQ(entry.time, "13:45") << path;
            EXPECT_TRUE(ReadImageFile(mt, "::/" + path) == files.at(path)) << path;
        }
        std::sort(listed.begin(), listed.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(listed, names);
    }
    EXPECT_EQ(ImageAttributes(mt, "::/HIDDEN.SYS"), "AH");
    EXPECT_EQ(ImageAttributes(mt, "::/SYSTEM.SYS"), "AS");
    EXPECT_EQ(ImageAttributes(mt, "::/READONLY.TXT"), "AR");
    EXPECT_EQ(ImageAttributes(mt, "::/ONE.DAT"), "A");

    // And back onto a host drive.
    ASSERT_EQ(tp.RunFerrix({"A:\\*.*", "D:\\", "/s", "/h", "/sys", "/oa"}), kExitFinished)
        << tp.screen.Dump();
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        std::string host = name;
        std::transform(host.begin(), host.end(), host.begin(), ::tolower);
        EXPECT_TRUE(Bytes(d / host) == bytes);
        struct stat st {};
        ASSERT_EQ(stat((d / host).c_str(), &st), 0);
        EXPECT_LE(std::abs(st.st_mtime - SourceTime()), 1) << "the time was not kept";
        std::uint8_t attributes = 0;
        std::string dosName = "D:\\" + name;
        std::replace(dosName.begin(), dosName.end(), '/', '\\');
        ASSERT_EQ(dos.GetAttributes(dosName, attributes), 0);
        std::uint8_t expected = dos::kAttrArchive;
        if (name == "HIDDEN.SYS") expected |= dos::kAttrHidden;
        if (name == "SYSTEM.SYS") expected |= dos::kAttrSystem;
        if (name == "READONLY.TXT") expected |= dos::kAttrReadOnly;
        EXPECT_EQ(attributes, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Images, ImageGeometryTest, ::testing::ValuesIn(kImageKinds),
                         [](const auto& info) { return std::string(info.param.name); });

// One 1.44M image as A: beside the host drive C:.
class ImageDriveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        c = tp.AddDrive('C');
        image = tp.root.path() / "floppy.img";
        tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    }
    void MapImage(const std::string& options = "") { tp.MapDrive('A', image, options); }
    int Run(std::vector<std::string> args) { return tp.RunFerrix(std::move(args)); }
    std::string Log() const { return TestPlatform::ReadFile(c / "run.log"); }
    void ExpectClean(const fs::path& which) {
        const ToolResult fsck = CheckImage(which);
        EXPECT_EQ(fsck.status, 0) << which << "\n" << fsck.output;
    }

    TestPlatform tp;
    fs::path c;
    fs::path image;
};

// Files written by another system with long and lower-case names are read
// under their short names; copied back, they get those names.
TEST_F(ImageDriveTest, LongNamesOfOtherSystemsAreReadUnderTheirShortNames) {
    MakeDisketteImage(image, 1440);
    const fs::path outside = tp.root.path() / "outside";
    fs::create_directories(outside);
    WriteBytes(outside / "a rather long file name.text", "long");
    WriteBytes(outside / "lower.txt", "lower");
    WriteImageFile(image.string(), outside / "a rather long file name.text", "::/");
    WriteImageFile(image.string(), outside / "lower.txt", "::/");
    MapImage();
    fs::create_directories(c / "got");
    ASSERT_EQ(Run({"A:*.*", "C:\\GOT"}), kExitFinished) << tp.screen.Dump();
    std::vector<std::string> got;
    for (const auto& entry : fs::directory_iterator(c / "got")) got.push_back(entry.path().filename());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"arathe~1.tex", "lower.txt"}));
    EXPECT_EQ(Bytes(c / "got" / "arathe~1.tex"), "long");
    EXPECT_EQ(Bytes(c / "got" / "lower.txt"), "lower");
}

// A copy larger than a 360K diskette asks for another; the image file is
// replaced by a blank one at the prompt and the run goes on.
TEST_F(ImageDriveTest, SpanningReplacesTheImageAtThePrompt) {
    MakeDisketteImage(image, 360);
    MapImage();
    const std::string one = Pattern(150000, 1), two = Pattern(150000, 2), three = Pattern(150000, 3);
    TestPlatform::WriteFile(c / "one.dat", one);
    TestPlatform::WriteFile(c / "two.dat", two);
    TestPlatform::WriteFile(c / "three.dat", three);
    const fs::path first = tp.root.path() / "first.img";
    tp.keys.Add(AtPrompt(Before(
        [&] {
            fs::rename(image, first);
            MakeDisketteImage(image, 360);
        },
        Keys("x"))));
    ASSERT_EQ(Run({"C:*.DAT", "A:"}), kExitFinished) << tp.screen.Dump();
    ExpectClean(first);
    ExpectClean(image);
    std::map<std::string, std::string> found;
    for (const fs::path& disk : {first, image}) {
        for (const ImageEntry& entry : ListImage(disk.string(), "::/")) {
            found[entry.name] = ReadImageFile(disk.string(), "::/" + entry.name);
        }
    }
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found["ONE.DAT"] == one);
    EXPECT_TRUE(found["TWO.DAT"] == two);
    EXPECT_TRUE(found["THREE.DAT"] == three);
    EXPECT_EQ(ListImage(first.string(), "::/").size(), 2u) << "two files fit the first diskette";
}

// "/b" breaks a file over three 360K images and "/r" restores it byte for
// byte from them, each image put back at its prompt.
TEST_F(ImageDriveTest, BreakOverThreeImagesAndRestoreFromThem) {
    MakeDisketteImage(image, 360);
    MapImage();
    const std::string source = Pattern(800000, 7);
    TestPlatform::WriteFile(c / "big.dat", source);
    std::vector<fs::path> disks;
    auto next = [&] {
        return AtPrompt(Before(
            [&] {
                const fs::path aside =
                    tp.root.path() / ("disk" + std::to_string(disks.size() + 1) + ".img");
                fs::rename(image, aside);
                disks.push_back(aside);
                MakeDisketteImage(image, 360);
            },
            Keys("x")));
    };
    tp.keys.Add(next() + next());
    ASSERT_EQ(Run({"C:BIG.DAT", "A:", "/b"}), kExitFinished) << tp.screen.Dump();
    disks.push_back(tp.root.path() / "disk3.img");
    fs::rename(image, disks.back());
    ASSERT_EQ(disks.size(), 3u);
    for (std::size_t i = 0; i < disks.size(); ++i) {
        SCOPED_TRACE(disks[i]);
        ExpectClean(disks[i]);
        const std::vector<ImageEntry> entries = ListImage(disks[i].string(), "::/");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "BIG._0" + std::to_string(i + 1));
    }
    // Restore: the first piece's image in the drive, the others at the
    // prompts.
    fs::copy_file(disks[0], image);
    std::size_t put = 1;
    auto putBack = [&] {
        return AtPrompt(Before(
            [&] {
                fs::remove(image);
                fs::copy_file(disks[put++], image);
            },
            Keys("x")));
    };
    tp.keys.Add(putBack() + putBack());
    fs::create_directories(c / "back");
    ASSERT_EQ(Run({"A:BIG.DAT", "C:\\BACK", "/r"}), kExitFinished) << tp.screen.Dump();
    const std::string back = Bytes(c / "back" / "big.dat");
    EXPECT_EQ(back.size(), source.size());
    EXPECT_TRUE(back == source) << "restored bytes differ";
}

// A move erases each source only once its copy is committed on the image
// file itself.
TEST_F(ImageDriveTest, MoveErasesSourcesOnlyAfterTheCopiesAreOnTheImage) {
    MakeDisketteImage(image, 1440);
    MapImage();
    const std::string one = Pattern(5000, 1), two = Pattern(70000, 2);
    TestPlatform::WriteFile(c / "one.dat", one);
    TestPlatform::WriteFile(c / "two.dat", two);
    std::vector<std::string> erased;
    tp.Faults().BeforeEachErase([&](std::string_view path) {
        erased.emplace_back(path);
        // What another reader of the image file sees at this moment.
        const std::string name = std::string(path.substr(path.rfind('\\') + 1));
        EXPECT_TRUE(ReadImageFile(image.string(), "::/" + name) ==
                    (name == "ONE.DAT" ? one : two))
            << name << " erased before its copy was committed";
        EXPECT_EQ(CheckImage(image).status, 0);
    });
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/m"}), kExitFinished) << tp.screen.Dump();
    EXPECT_EQ(erased.size(), 2u);
    EXPECT_FALSE(fs::exists(c / "one.dat"));
    EXPECT_FALSE(fs::exists(c / "two.dat"));
}

// `format=` makes a blank diskette at the drive's first use, and never
// over an existing file.
TEST_F(ImageDriveTest, FormatMakesABlankDisketteOnlyWhereNothingIs) {
    MapImage("format=720K");
    TestPlatform::WriteFile(c / "note.txt", "note");
    // A run that stops before it reaches the drive makes nothing.
    EXPECT_NE(Run({"C:NOTE.TXT", "A:", "/k"}), kExitFinished);
    EXPECT_FALSE(fs::exists(image)) << tp.screen.Dump();
    ASSERT_EQ(Run({"C:NOTE.TXT", "A:"}), kExitFinished) << tp.screen.Dump();
    EXPECT_EQ(fs::file_size(image), 737280u);
    ExpectClean(image);
    EXPECT_EQ(ReadImageFile(image.string(), "::/NOTE.TXT"), "note");

    // An existing file that is no image stays as it is: not formatted.
    TestPlatform other;
    other.AddDrive('C');
    const fs::path junk = other.root.path() / "junk.img";
    WriteBytes(junk, std::string(1000, 'j'));
    other.MapDrive('A', junk, "format=1440K");
    TestPlatform::WriteFile(other.root.path() / "c" / "x.txt", "x");
    EXPECT_NE(other.RunFerrix({"C:X.TXT", "A:"}), kExitFinished);
    // Unformatted, it has no free space, as an unformatted diskette.
    EXPECT_TRUE(other.screen.Shows("is too big for drive A:")) << other.screen.Dump();
    EXPECT_EQ(Bytes(junk), std::string(1000, 'j'));
}

// A missing image is a drive not ready; made present at the prompt, the
// run goes on.
TEST_F(ImageDriveTest, MissingImageIsNotReadyUntilItIsThere) {
    MapImage();
    TestPlatform::WriteFile(c / "note.txt", "note");
    tp.keys.Add(AtPrompt(Before([&] { MakeDisketteImage(image, 1440); }, Keys("x"))));
    ASSERT_EQ(Run({"C:NOTE.TXT", "A:"}), kExitFinished) << tp.screen.Dump();
    EXPECT_EQ(ReadImageFile(image.string(), "::/NOTE.TXT"), "note");
    ExpectClean(image);
}

// An image file without write permission is write-protected until the
// permission is given back; `ro` is write-protected at every retry.
TEST_F(ImageDriveTest, ReadOnlyImageFileIsWriteProtectedUntilMadeWritable) {
    MakeDisketteImage(image, 1440);
    fs::permissions(image, fs::perms::owner_read | fs::perms::group_read);
    MapImage();
    TestPlatform::WriteFile(c / "note.txt", "note");
    std::string atPrompt;
    tp.keys.Add(AtPrompt(Before(
        [&] {
            atPrompt = tp.screen.Text();
            fs::permissions(image, fs::perms::owner_write, fs::perm_options::add);
        },
        Keys("x"))));
    ASSERT_EQ(Run({"C:NOTE.TXT", "A:"}), kExitFinished) << tp.screen.Dump();
    EXPECT_NE(atPrompt.find("Write-Protect error on drive."), std::string::npos) << atPrompt;
    EXPECT_EQ(ReadImageFile(image.string(), "::/NOTE.TXT"), "note");
}

TEST_F(ImageDriveTest, RoImageIsWriteProtectedAtEveryRetry) {
    MakeDisketteImage(image, 1440);
    const std::string before = Bytes(image);
    MapImage("ro");
    TestPlatform::WriteFile(c / "note.txt", "note");
    tp.keys.Add(AtPrompt(Keys("xy")) + AtPrompt(Esc()));
    EXPECT_NE(Run({"C:NOTE.TXT", "A:"}), kExitFinished);
    EXPECT_TRUE(tp.screen.Shows("Write-Protect error on drive.")) << tp.screen.Dump();
    EXPECT_EQ(tp.keys.Remaining(), 0u) << "every retry met the same refusal";
    EXPECT_TRUE(Bytes(image) == before);
}

// DOS's root directory has a fixed number of entries: one more is refused
// with 5, free space or not.
TEST_F(ImageDriveTest, FullRootDirectoryRefusesTheCreate) {
    MakeDisketteImage(image, 1440);
    const fs::path many = tp.root.path() / "many";
    fs::create_directories(many);
    std::string list;
    for (int i = 0; i < 224; ++i) {
        const fs::path file = many / ("F" + std::to_string(i) + ".TXT");
        WriteBytes(file, "x");
        list += " " + ShellQuote(file.string());
    }
    const ToolResult filled = RunTool("mcopy -i " + ShellQuote(image.string()) + list + " ::/");
    ASSERT_EQ(filled.status, 0) << filled.output;
    const std::string before = Bytes(image);
    MapImage();
    TestPlatform::WriteFile(c / "more.txt", "more");
    EXPECT_NE(Run({"C:MORE.TXT", "A:"}), kExitFinished);
    EXPECT_TRUE(tp.screen.Shows("/5")) << tp.screen.Dump();
    EXPECT_TRUE(Bytes(image) == before) << "the refused create changed the image";
}

// Two letters on one volume are refused; a second writer is kept out by
// the lock until it lets go.
TEST_F(ImageDriveTest, OneVolumeIsNeverWrittenThroughTwoLetters) {
    MakeDisketteImage(image, 1440);
    MapImage();
    tp.MapDrive('B', image);
    TestPlatform::WriteFile(c / "note.txt", "note");
    ASSERT_EQ(Run({"C:NOTE.TXT", "A:"}), kExitFinished) << tp.screen.Dump();
    EXPECT_NE(Run({"C:NOTE.TXT", "B:\\OTHER.TXT"}), kExitFinished);
    EXPECT_TRUE(ReadImageFile(image.string(), "::/NOTE.TXT") == "note");
    ExpectClean(image);
}

TEST_F(ImageDriveTest, ImageLockedByAnotherIsNotReadyUntilReleased) {
    MakeDisketteImage(image, 1440);
    MapImage();
    TestPlatform::WriteFile(c / "note.txt", "note");
    // Another program's lock: a separate open file description.
    int other = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    std::string atPrompt;
    tp.keys.Add(AtPrompt(Before(
        [&] {
            atPrompt = tp.screen.Text();
            ::close(other);
            other = -1;
        },
        Keys("x"))));
    ASSERT_EQ(Run({"C:NOTE.TXT", "A:"}), kExitFinished) << tp.screen.Dump();
    if (other >= 0) ::close(other);
    EXPECT_NE(atPrompt.find("Drive not ready"), std::string::npos) << atPrompt;
    EXPECT_EQ(ReadImageFile(image.string(), "::/NOTE.TXT"), "note");
}

// The mapped image, reached through the host drive that holds it, is
// neither a source (it would copy a volume onto itself) nor a target.
TEST_F(ImageDriveTest, MappedImageIsNoSourceNorTargetThroughAnotherDrive) {
    image = c / "floppy.img";
    MakeDisketteImage(image, 1440);
    MapImage();
    TestPlatform::WriteFile(tp.root.path() / "other" / "floppy.img", "junk");
    tp.MapDrive('D', tp.root.path() / "other");
    TestPlatform::WriteFile(c / "note.txt", "note");
    ASSERT_EQ(Run({"C:NOTE.TXT", "A:"}), kExitFinished) << tp.screen.Dump();
    const std::string before = Bytes(image);
    std::string atPrompt;
    tp.keys.Add(AtPrompt(Before([&] { atPrompt = tp.screen.Text(); }, Keys("x"))));
    Run({"C:FLOPPY.IMG", "D:"});
    EXPECT_NE(atPrompt.find("cannot be copied to self"), std::string::npos) << atPrompt;
    EXPECT_FALSE(fs::exists(tp.root.path() / "other" / "floppy.img.copy"));
    EXPECT_EQ(Bytes(tp.root.path() / "other" / "floppy.img"), "junk");
    EXPECT_TRUE(Bytes(image) == before);
    // Nor is it replaced through C:.
    EXPECT_NE(tp.RunFerrix({"D:FLOPPY.IMG", "C:"}), kExitFinished);
    EXPECT_TRUE(Bytes(image) == before);
}

// A damaged image is read but never written: the message, the reason in
// the log, and after the repair at the prompt the run goes on.
TEST_F(ImageDriveTest, DamagedImageRefusesChangesUntilRepaired) {
    MakeDisketteImage(image, 1440);
    const std::string good = Bytes(image);
    std::string damaged = good;
    // The second FAT differs from the first.
    damaged[512 + 9 * 512 + 3] = '\x42';
    WriteBytes(image, damaged);
    MapImage();
    TestPlatform::WriteFile(c / "note.txt", "note");
    std::string atPrompt;
    std::string imageAtPrompt;
    tp.keys.Add(AtPrompt(Before(
        [&] {
            atPrompt = tp.screen.Text();
            imageAtPrompt = Bytes(image);
            WriteBytes(image, good);
        },
        Keys("x"))));
    ASSERT_EQ(Run({"C:NOTE.TXT", "A:"}), kExitFinished) << tp.screen.Dump();
    EXPECT_NE(atPrompt.find("Disk image is damaged: check it with fsck.fat."), std::string::npos)
        << atPrompt;
    EXPECT_TRUE(imageAtPrompt == damaged) << "the damaged image was written";
    EXPECT_NE(Log().find("Drive A: "), std::string::npos) << Log();
    EXPECT_EQ(ReadImageFile(image.string(), "::/NOTE.TXT"), "note");
    ExpectClean(image);
}

// An unformatted image has no figures (as an unformatted diskette): as a
// target its file does not fit and nothing is written; as a source its
// search asks for the disk to be readied, and the run goes on once it is
// formatted.
TEST_F(ImageDriveTest, UnformattedImageIsNeitherWrittenNorListed) {
    const std::string zeros(1474560, '\0');
    WriteBytes(image, zeros);
    MapImage();
    TestPlatform::WriteFile(c / "note.txt", "note");
    EXPECT_NE(Run({"C:NOTE.TXT", "A:"}), kExitFinished);
    EXPECT_TRUE(tp.screen.Shows("is too big for drive A:")) << tp.screen.Dump();
    EXPECT_TRUE(Bytes(image) == zeros) << "the unformatted image was written";

    std::string atPrompt;
    tp.keys.Add(AtPrompt(Before(
        [&] {
            atPrompt = tp.screen.Text();
            MakeDisketteImage(image, 1440);
            fs::create_directories(tp.root.path() / "in");
            WriteBytes(tp.root.path() / "in" / "disk.txt", "on the diskette");
            WriteImageFile(image.string(), tp.root.path() / "in" / "disk.txt", "::/DISK.TXT");
        },
        Keys("x"))));
    fs::create_directories(c / "got");
    ASSERT_EQ(Run({"A:*.*", "C:\\GOT"}), kExitFinished) << tp.screen.Dump();
    EXPECT_NE(atPrompt.find("Ready disk A:"), std::string::npos) << atPrompt;
    EXPECT_EQ(Bytes(c / "got" / "disk.txt"), "on the diskette");
}

// The process killed after the n-th write or flush of the image, at 50
// seeded points of a copy onto a 1.44M image that adds two files and
// replaces a third: the image is clean, and each name holds its old content
// whole, its new content whole, or (a new file) nothing.
TEST(ImageCrashTest, KillAtAnyImageWriteLeavesEveryNameWholeOrAbsent) {
    TempDir root;
    const fs::path c = root.path() / "c";
    const fs::path disk = root.path() / "disk";
    fs::create_directories(c);
    fs::create_directories(disk);
    const fs::path image = disk / "floppy.img";
    const std::string oldBytes = Pattern(5000, 1);
    const std::map<std::string, std::string> copied = {
        {"NEW1.DAT", Pattern(3000, 2)}, {"NEW2.DAT", Pattern(40000, 3)}, {"OLD.DAT", Pattern(7000, 4)}};
    for (const auto& [name, bytes] : copied) {
        std::string host = name;
        std::transform(host.begin(), host.end(), host.begin(), ::tolower);
        WriteBytes(c / host, bytes);
    }
    MakeDisketteImage(image, 1440);
    WriteBytes(root.path() / "old.dat", oldBytes);
    WriteImageFile(image.string(), root.path() / "old.dat", "::/OLD.DAT");
    const std::string blank = Bytes(image);

    // One run to learn how many changes the copy makes.
    auto runCopy = [&](RecordingImageIo& io) {
        TestPlatform tp;
        tp.MapDrive('C', c);
        tp.MapDrive('A', image);
        tp.UseImageIo(&io);
        return tp.RunFerrix({"C:*.DAT", "A:"});
    };
    std::size_t changes = 0;
    {
        RecordingImageIo io;
        ASSERT_EQ(runCopy(io), kExitFinished);
        changes = io.Ops().size();
    }
    ASSERT_GT(changes, 0u);
    // A killed child never removes its platform's directory: it makes it
    // below this test's own, which goes with it.
    const fs::path childTemp = root.path() / "tmp";
    fs::create_directories(childTemp);
    std::mt19937 random(18);
    std::uniform_int_distribution<std::size_t> pick(1, changes);
    for (int round = 0; round < 50; ++round) {
        const std::size_t n = pick(random);
        SCOPED_TRACE("killed after change " + std::to_string(n) + " of " + std::to_string(changes));
        for (const auto& entry : fs::directory_iterator(disk)) fs::remove(entry.path());
        WriteBytes(image, blank);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setenv("TMPDIR", childTemp.c_str(), 1);
            RecordingImageIo io;
            io.KillAfter(n);
            const int status = runCopy(io);
            _exit(status == kExitFinished ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        const ToolResult fsck = CheckImage(image);
        EXPECT_EQ(fsck.status, 0) << fsck.output;
        std::map<std::string, bool> present;
        for (const ImageEntry& entry : ListImage(image.string(), "::/")) present[entry.name] = true;
        for (const auto& [name, bytes] : copied) {
            const std::string got =
                present[name] ? ReadImageFile(image.string(), "::/" + name) : "<absent>";
            if (name == "OLD.DAT") {
                EXPECT_TRUE(got == bytes || got == oldBytes) << name << " is neither old nor new";
            } else {
                EXPECT_TRUE(got == bytes || got == "<absent>") << name << " is half-written";
            }
        }
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace ferrix::testing
