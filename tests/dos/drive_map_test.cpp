/*
 * Checks how the text of a drive map becomes a list of drives, and how bad text is refused.
 * Accepted maps are turned back into one line of text, so a single comparison covers the drives,
 * their order and their options. Refused ones must leave the map empty and give a one-line message
 * that quotes the offending entry. Most cases are plain text, but one test creates a real file,
 * because the result also depends on what the path already holds.
 */
#include "dos/drive_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ferrix::dos {
namespace {

// Relative directories in the cases are resolved against this path, so "sub/dir/" must come out as
// /home/me/work/sub/dir.
constexpr const char* kCwd = "/home/me/work";

// Lists the drives in the order the map holds them, without sorting, so a wrong order shows up as
// a mismatch. Options at zero, empty or false are left out; a row with no ",size=" therefore also
// checks that no size was set. A new DriveSpec field needs a line here before these tests can
// notice it.
std::string Describe(const DriveMap& map) {
    std::string out;
    for (const DriveSpec& d : map.drives) {
        if (!out.empty()) out += ";";
        out += std::string(1, d.letter) + "=" + d.dir;
        if (d.size != 0) out += ",size=" + std::to_string(d.size);
        if (d.cluster != 0) out += ",cluster=" + std::to_string(d.cluster);
        if (!d.format.empty()) out += ",format=" + d.format;
        if (d.partition != 0) out += ",part=" + std::to_string(d.partition);
        if (d.readOnly) out += ",ro";
    }
    return out;
}

TEST(DriveMap, ReadsEntries) {
    struct Case {
        const char* value;
        const char* parsed;
    };
    // Drives come out by letter, whatever order they were written in: "Z=/;A=/a;" gives A first.
    // Sizes are stored in bytes, so 1440K is 1440 * 1024 = 1474560. Single dots and doubled
    // slashes are removed from a directory but ".." is kept. A format is stored under one
    // spelling, so 1440K reads back as 1.44M.
    const std::vector<Case> cases = {
        {"", "C=/home/me/work;Z=/"},
        {"C=.;Z=/", "C=/home/me/work;Z=/"},
        {"A=/srv/floppy,size=1440K;C=/home/me;D=/mnt/data,ro",
         "A=/srv/floppy,size=1474560;C=/home/me;D=/mnt/data,ro"},
        {"a=sub/dir/", "A=/home/me/work/sub/dir"},
        {"B=./x/./y//z", "B=/home/me/work/x/y/z"},
        {"B=../other", "B=/home/me/work/../other"},
        {"E=/e,size=2M,cluster=1024", "E=/e,size=2097152,cluster=1024"},
        {"E=/e,SIZE=1k,Cluster=1,RO", "E=/e,size=1024,cluster=1,ro"},
        {"E=/e,size=1", "E=/e,size=1"},
        {"E=/e,cluster=4096", "E=/e,cluster=4096"},
        {"E=/e,size=9223372036854775807", "E=/e,size=9223372036854775807"},
        {"Z=/;A=/a;", "A=/a;Z=/"},
        {";;C=/c;;", "C=/c"},
        {"C=/dir with blanks", "C=/dir with blanks"},
        {"A=disk.img,format=1440K", "A=/home/me/work/disk.img,format=1.44M"},
        {"A=/d.img,FORMAT=1.2m,ro", "A=/d.img,format=1.2M,ro"},
        {"A=/d.img,format=360k", "A=/d.img,format=360K"},
        {"C=/hd.img,part=5", "C=/hd.img,part=5"},
        {"C=/hd.img,part=64", "C=/hd.img,part=64"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DriveMap map;
        std::string error;
        ASSERT_TRUE(ParseDriveMap(c.value, kCwd, map, error)) << error;
        EXPECT_EQ(error, "");
        EXPECT_EQ(Describe(map), c.parsed);
    }
}

TEST(DriveMap, RefusesMalformedEntriesNamingThem) {
    struct Case {
        const char* value;
        const char* error;
    };
    // A null error means that only the opening of the message is checked, with the whole value
    // quoted as the entry; such rows must hold a single entry and no control characters. The large
    // numbers sit just past a limit: 9223372036854775808 is 2^63, 9007199254740992K is 2^53 * 2^10
    // and so 2^63 again, and 4294967296 is 2^32.
    const std::vector<Case> cases = {
        {"Q=", "FERRIX_DRIVES: invalid entry \"Q=\": no directory"},
        {"C=/c;Q=,ro", "FERRIX_DRIVES: invalid entry \"Q=,ro\": no directory"},
        {"C", "FERRIX_DRIVES: invalid entry \"C\": expected L=DIR"},
        {"C:/x", "FERRIX_DRIVES: invalid entry \"C:/x\": expected L=DIR"},
        {"CD=/x", "FERRIX_DRIVES: invalid entry \"CD=/x\": expected L=DIR"},
        {"1=/x", "FERRIX_DRIVES: invalid entry \"1=/x\": drive letter must be A to Z"},
        {"C=/a;c=/b", "FERRIX_DRIVES: invalid entry \"c=/b\": drive C: mapped twice"},
        {"C=/a,rw", "FERRIX_DRIVES: invalid entry \"C=/a,rw\": unknown option \"rw\""},
        {"C=/a,", "FERRIX_DRIVES: invalid entry \"C=/a,\": unknown option \"\""},
        {"C=/a,ro=1", "FERRIX_DRIVES: invalid entry \"C=/a,ro=1\": unknown option \"ro=1\""},
        {"C=/a,ro,ro", "FERRIX_DRIVES: invalid entry \"C=/a,ro,ro\": option ro given twice"},
        {"C=/a,size=0",
         "FERRIX_DRIVES: invalid entry \"C=/a,size=0\": size must be a number above 0 (K or M "
         "suffix)"},
        {"C=/a,size=", nullptr},
        {"C=/a,size=K", nullptr},
        {"C=/a,size=12G", nullptr},
        {"C=/a,size=-5", nullptr},
        {"C=/a,size=1.5M", nullptr},
        {"C=/a,size=9223372036854775808", nullptr},
        {"C=/a,size=9007199254740992K", nullptr},
        {"C=/a,size=1,size=2",
         "FERRIX_DRIVES: invalid entry \"C=/a,size=1,size=2\": option size given twice"},
        {"C=/a,cluster=0",
         "FERRIX_DRIVES: invalid entry \"C=/a,cluster=0\": cluster must be a number above 0"},
        {"C=/a,cluster=4294967296", nullptr},
        {"C=/a,cluster=1K", nullptr},
        {";", "FERRIX_DRIVES: no drive mapped in \";\""},
        {"C=/a\nb,rw", "FERRIX_DRIVES: invalid entry \"C=/a?b,rw\": unknown option \"rw\""},
        {"A=/d.img,format=1.3M",
         "FERRIX_DRIVES: invalid entry \"A=/d.img,format=1.3M\": format must be one of 160K, "
         "180K, 320K, 360K, 720K, 1.2M, 1.44M, 2.88M"},
        {"A=/d.img,format=", nullptr},
        {"A=/d.img,format=1440K,format=720K", nullptr},
        {"C=/hd.img,part=0",
         "FERRIX_DRIVES: invalid entry \"C=/hd.img,part=0\": part must be a number from 1 to 64"},
        {"C=/hd.img,part=65", nullptr},
        {"C=/hd.img,part=x", nullptr},
        {"C=/hd.img,part=1,part=2", nullptr},
        {"A=/d.img,format=1440K,part=1",
         "FERRIX_DRIVES: invalid entry \"A=/d.img,format=1440K,part=1\": format makes a "
         "diskette, which has no partitions"},
        {"A=/d.img,format=1440K,size=1M",
         "FERRIX_DRIVES: invalid entry \"A=/d.img,format=1440K,size=1M\": size and cluster do "
         "not apply to a disk image"},
        {"C=/hd.img,cluster=512,part=2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DriveMap map;
        // The map starts with a leftover drive, so the check for an empty map below proves that a
        // refusal clears it; a new map would pass even if nothing were cleared.
        map.drives.push_back(DriveSpec{});
        std::string error;
        EXPECT_FALSE(ParseDriveMap(c.value, kCwd, map, error));
        EXPECT_TRUE(map.drives.empty());
        // The quoted entry may itself hold a newline, which has to appear as '?' to keep the
        // message on one line.
        EXPECT_EQ(error.find('\n'), std::string::npos);
        if (c.error != nullptr) {
            EXPECT_EQ(error, c.error);
        } else {
            // With a start position of 0, rfind can match only at the very beginning, so a result
            // of 0 means the message opens with this text.
            EXPECT_EQ(
                error.rfind(std::string("FERRIX_DRIVES: invalid entry \"") + c.value + "\": ", 0),
                0u)
                << error;
        }
    }
}

// A size or cluster makes sense only for a directory, and a format or partition only for an image,
// so any of these settles the kind. Read-only fits both and leaves it open, as in "A=/a,ro".
TEST(DriveMap, SizeAndClusterFixTheKindDirectory) {
    struct Case {
        const char* value;
        DriveKind kind;
    };
    const std::vector<Case> cases = {
        {"A=/a", DriveKind::Any},
        {"A=/a,ro", DriveKind::Any},
        {"A=/a,size=1440K", DriveKind::Directory},
        {"A=/a,cluster=512", DriveKind::Directory},
        {"A=/a,ro,size=1,cluster=1", DriveKind::Directory},
        {"A=/a.img,format=720K", DriveKind::Image},
        {"A=/a.img,part=1,ro", DriveKind::Image},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        DriveMap map;
        std::string error;
        ASSERT_TRUE(ParseDriveMap(c.value, kCwd, map, error)) << error;
        EXPECT_EQ(map.drives.at(0).kind, c.kind);
    }
}

// An image already in place fixes its size and cluster: asking for others
// is a mistake in the map, not a wish to pass over.
TEST(DriveMap, RefusesSizeAndClusterForAnExistingImage) {
    const std::string dir = ::testing::TempDir() + "drive_map_image";
    std::filesystem::create_directories(dir);
    const std::string image = dir + "/disk.img";
    // The temporary stream is closed at the end of this statement, so all 1024 bytes are in the
    // file before the first parse looks at it.
    std::ofstream(image) << std::string(1024, '\0');
    for (const std::string option : {",size=1440K", ",cluster=1024"}) {
        SCOPED_TRACE(option);
        DriveMap map;
        std::string error;
        // The same option is tried on the file and then on its directory, so the refusal is shown
        // to come from what the path holds and not from the option.
        EXPECT_FALSE(ParseDriveMap("A=" + image + option, kCwd, map, error));
        // Only part of the message is compared, because the quoted entry contains a temporary path
        // that differs between machines.
        EXPECT_NE(error.find("size and cluster do not apply to a disk image"), std::string::npos)
            << error;
        // The directory beside it takes them as always.
        EXPECT_TRUE(ParseDriveMap("A=" + dir + option, kCwd, map, error)) << error;
    }
    // The checks above are EXPECTs, which let the test go on after a failure, so this cleanup is
    // still reached.
    std::filesystem::remove_all(dir);
}

TEST(DriveMap, FindsLettersInEitherCase) {
    DriveMap map;
    std::string error;
    ASSERT_TRUE(ParseDriveMap("A=/a;Z=/z", kCwd, map, error));
    // Stops the test here if the drive is missing, as the next line dereferences the result. A
    // letter that is not mapped gives a null pointer, as 'C' does below.
    ASSERT_NE(map.Find('a'), nullptr);
    EXPECT_EQ(map.Find('a')->dir, "/a");
    EXPECT_EQ(map.Find('Z')->dir, "/z");
    EXPECT_EQ(map.Find('C'), nullptr);
}

}  // namespace
}  // namespace ferrix::dos
