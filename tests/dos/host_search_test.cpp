// Searches of host directory drives: every kind of entry a host directory
// can hold gives the attribute byte, size, time and link mark worked out
// here from how the entry was made, on a file system that keeps user
// extended attributes and on one that refuses them; a search goes on in its
// directory after the held directories are let go of; and a file system
// that refuses extended attributes is told apart from the others.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dos/drive_map.h"
#include "dos/host_directory_drive.h"
#include "dos/linux_dos.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using testing::FileSystemCase;
using testing::TempDir;

// The packed DOS date and time of a local time, packed here by hand.
std::uint32_t Packed(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<std::uint32_t>((year - 1980) << 25 | month << 21 | day << 16 | hour << 11 |
                                      minute << 5 | second / 2);
}

// The host time of a local time.
std::time_t HostTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

enum class Kind { File, Directory, LinkToFile, LinkToDirectory, DanglingLink, Fifo };

// One host entry as the test makes it, and what a search gives for it.
struct EntryCase {
    const char* hostName;
    Kind kind;
    // A file's data; for a link, the name it leads to.
    std::string content;
    // The user.DOSATTRIB value stored on it (on a link: on where it leads).
    std::optional<std::string> stored;
    bool readOnly;
    // What a search gives: its DOS name (empty: left out), its attribute
    // byte where extended attributes are kept, and where they are refused.
    const char* dosName;
    std::uint8_t attributes;
    std::uint8_t attributesWithoutStored;
};

// A value as other software stores it: the hex text, a NUL, then a binary
// form longer than the text.
std::string LongBinaryForm() {
    std::string value("0x2\0", 4);
    for (int i = 0; i < 200; ++i) value.push_back(static_cast<char>(i));
    return value;
}

const std::vector<EntryCase>& EntryCases() {
    static const std::vector<EntryCase> cases = {
        {"plain.txt", Kind::File, "p", std::nullopt, false, "PLAIN.TXT", 0x20, 0x20},
        {".bashrc", Kind::File, "dot", std::nullopt, false, "BASHRC~1", 0x22, 0x22},
        {".vimrc", Kind::File, "dot, stored", "0x20", false, "VIMRC~1", 0x20, 0x22},
        // A stored read-only bit counts for nothing: the mode tells.
        {"hex.txt", Kind::File, "hex text", "0x27", false, "HEX.TXT", 0x26, 0x20},
        {"upper.txt", Kind::File, "upper-case X", "0X04", false, "UPPER.TXT", 0x04, 0x20},
        {"nul.txt", Kind::File, "with a NUL", std::string("0x6\0", 4), false, "NUL.TXT", 0x06,
         0x20},
        {"binary.txt", Kind::File, "long binary form", LongBinaryForm(), false, "BINARY.TXT", 0x02,
         0x20},
        {"junk.txt", Kind::File, "no attribute value", "zz", false, "JUNK.TXT", 0x20, 0x20},
        {"ro.txt", Kind::File, "read-only", std::nullopt, true, "RO.TXT", 0x21, 0x21},
        {"rohex.txt", Kind::File, "read-only, stored", "0x04", true, "ROHEX.TXT", 0x05, 0x21},
        {"sub", Kind::Directory, "", std::nullopt, false, "SUB", 0x10, 0x10},
        {"hsub", Kind::Directory, "", "0x12", false, "HSUB", 0x12, 0x10},
        {"asub", Kind::Directory, "", "0x21", false, "ASUB", 0x30, 0x10},
        {"rosub", Kind::Directory, "", std::nullopt, true, "ROSUB", 0x10, 0x10},
        {".dotdir", Kind::Directory, "", std::nullopt, false, "DOTDIR~1", 0x10, 0x10},
        {"tofile.lnk", Kind::LinkToFile, "hex.txt", std::nullopt, false, "TOFILE.LNK", 0x26, 0x20},
        {"toro", Kind::LinkToFile, "rohex.txt", std::nullopt, false, "TORO", 0x05, 0x21},
        {"todir", Kind::LinkToDirectory, "hsub", std::nullopt, false, "TODIR", 0x12, 0x10},
        {"dangle", Kind::DanglingLink, "nowhere", std::nullopt, false, "", 0, 0},
        {"fifo", Kind::Fifo, "", std::nullopt, false, "", 0, 0},
    };
    return cases;
}

// What a search gives for one entry.
struct Given {
    std::uint8_t attributes = 0;
    std::int64_t size = 0;
    std::uint32_t time = 0;
    bool linked = false;
};

std::map<std::string, Given> SearchAll(DosServices& dos, std::string_view pattern,
                                       std::uint8_t mask) {
    std::map<std::string, Given> given;
    SearchState state;
    SearchRecord found;
    ResultCode rc = dos.FindFirst(pattern, mask, state, found);
    for (; rc == kOk; rc = dos.FindNext(state, found)) {
        EXPECT_EQ(given.count(found.name), 0u) << found.name;
        given[found.name] = {found.attributes, found.size, found.time, found.linked};
    }
    EXPECT_EQ(rc, kNoMoreFiles);
    return given;
}

std::unique_ptr<LinuxDos> MakeDos(const std::string& mapText) {
    DriveMap map;
    std::string error;
    EXPECT_TRUE(ParseDriveMap(mapText, "/", map, error)) << error;
    return std::make_unique<LinuxDos>(map, "/");
}

class HostSearchTest : public testing::FileSystemTest {
  protected:
    void SetUp() override {
        FileSystemTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        MakeEntries();
    }

    // Makes every entry of the table, each with its own time, and notes
    // whether the file system kept the stored values.
    void MakeEntries() {
        const std::vector<EntryCase>& cases = EntryCases();
        // Where links lead is made first, with its stored value.
        for (int pass = 0; pass < 2; ++pass) {
            for (std::size_t i = 0; i < cases.size(); ++i) {
                const EntryCase& c = cases[i];
                const bool isLink = c.kind == Kind::LinkToFile || c.kind == Kind::LinkToDirectory ||
                                    c.kind == Kind::DanglingLink;
                if (isLink != (pass == 1)) continue;
                MakeEntry(c, static_cast<int>(i));
            }
        }
    }

    void MakeEntry(const EntryCase& c, int row) {
        const fs::path path = dir_->path() / c.hostName;
        switch (c.kind) {
            case Kind::File:
                std::ofstream(path, std::ios::binary) << c.content;
                break;
            case Kind::Directory:
                fs::create_directory(path);
                break;
            case Kind::Fifo:
                ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
                return;
            default:
                fs::create_symlink(c.content, path);
                return;
        }
        if (c.stored) {
            const int rc =
                setxattr(path.c_str(), "user.DOSATTRIB", c.stored->data(), c.stored->size(), 0);
            if (rc != 0) {
                ASSERT_TRUE(errno == ENOTSUP || errno == EOPNOTSUPP) << c.hostName;
                xattrsRefused_ = true;
            } else {
                xattrsKept_ = true;
            }
        }
        // 2003-04-05 06:07:08 local time and a minute more for each row.
        const timespec times[2] = {{0, UTIME_OMIT}, {HostTime(2003, 4, 5, 6, 7 + row, 8), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        if (c.readOnly) {
            ASSERT_EQ(chmod(path.c_str(), c.kind == Kind::File ? 0444 : 0555), 0);
        }
    }

    // The row of the entry a link leads to, or of the entry itself.
    static std::size_t TargetRow(std::size_t row) {
        const std::vector<EntryCase>& cases = EntryCases();
        if (cases[row].kind != Kind::LinkToFile && cases[row].kind != Kind::LinkToDirectory) {
            return row;
        }
        for (std::size_t i = 0; i < cases.size(); ++i) {
            if (cases[row].content == cases[i].hostName) return i;
        }
        ADD_FAILURE() << "no target for " << cases[row].hostName;
        return row;
    }

    // What a search is to give for a row, worked out from the table alone.
    Given Expected(std::size_t row) const {
        const EntryCase& c = EntryCases()[row];
        const std::size_t target = TargetRow(row);
        const EntryCase& t = EntryCases()[target];
        Given expected;
        expected.attributes = xattrsKept_ ? c.attributes : c.attributesWithoutStored;
        expected.size = t.kind == Kind::File ? static_cast<std::int64_t>(t.content.size()) : 0;
        expected.time = Packed(2003, 4, 5, 6, 7 + static_cast<int>(target), 8);
        expected.linked = c.kind == Kind::LinkToDirectory;
        return expected;
    }

    static void ExpectSame(const Given& given, const Given& expected) {
        EXPECT_EQ(given.attributes, expected.attributes);
        EXPECT_EQ(given.size, expected.size);
        EXPECT_EQ(given.time, expected.time);
        EXPECT_EQ(given.linked, expected.linked);
    }
    bool xattrsKept_ = false;
    bool xattrsRefused_ = false;
};

TEST_P(HostSearchTest, FileSystemKeepsOrRefusesStoredValuesAsTheCaseSays) {
    // Each case is really on the kind of file system it names.
    EXPECT_EQ(xattrsRefused_, GetParam().ramFileSystem);
    EXPECT_EQ(xattrsKept_, !GetParam().ramFileSystem);
}

TEST_P(HostSearchTest, SearchGivesEachEntryItsAttributesSizeAndTime) {
    auto dos = MakeDos("C=" + dir_->path().string());
    // Twice: the second search runs with what the first learned of the
    // file system.
    for (int round = 0; round < 2; ++round) {
        const std::map<std::string, Given> given = SearchAll(*dos, "C:\\*.*", kAttrAll);
        std::size_t listed = 0;
        for (std::size_t row = 0; row < EntryCases().size(); ++row) {
            const EntryCase& c = EntryCases()[row];
            SCOPED_TRACE(std::string(c.hostName) + " round " + std::to_string(round));
            if (*c.dosName == '\0') continue;
            ++listed;
            const auto it = given.find(c.dosName);
            ASSERT_NE(it, given.end()) << c.dosName;
            ExpectSame(it->second, Expected(row));
        }
        // Nothing else is listed: FIFOs and dangling links are left out.
        EXPECT_EQ(given.size(), listed);
    }
}

TEST_P(HostSearchTest, SearchForOneNameGivesWhatTheListingGives) {
    auto dos = MakeDos("C=" + dir_->path().string());
    for (std::size_t row = 0; row < EntryCases().size(); ++row) {
        const EntryCase& c = EntryCases()[row];
        if (*c.dosName == '\0') continue;
        SCOPED_TRACE(c.hostName);
        const std::map<std::string, Given> given =
            SearchAll(*dos, std::string("C:\\") + c.dosName, kAttrAll);
        ASSERT_EQ(given.size(), 1u);
        ASSERT_EQ(given.begin()->first, c.dosName);
        ExpectSame(given.begin()->second, Expected(row));
        // The attributes of the entry asked for by its path agree.
        std::uint8_t attributes = 0;
        EXPECT_EQ(dos->GetAttributes(std::string("C:\\") + c.dosName, attributes), kOk);
        EXPECT_EQ(attributes, Expected(row).attributes);
    }
}

TEST_P(HostSearchTest, PlainSearchLeavesOutHiddenSystemAndDirectories) {
    auto dos = MakeDos("C=" + dir_->path().string());
    const std::map<std::string, Given> given = SearchAll(*dos, "C:\\*.*", 0);
    for (std::size_t row = 0; row < EntryCases().size(); ++row) {
        const EntryCase& c = EntryCases()[row];
        if (*c.dosName == '\0') continue;
        SCOPED_TRACE(c.hostName);
        const bool special =
            (Expected(row).attributes & (kAttrHidden | kAttrSystem | kAttrDirectory)) != 0;
        EXPECT_EQ(given.count(c.dosName), special ? 0u : 1u);
    }
}

TEST_P(HostSearchTest, SearchGoesOnAfterTheHeldDirectoriesAreLetGo) {
    auto dos = MakeDos("C=" + dir_->path().string());
    const std::map<std::string, Given> whole = SearchAll(*dos, "C:\\*.*", kAttrAll);
    std::map<std::string, Given> given;
    SearchState state;
    SearchRecord found;
    ASSERT_EQ(dos->FindFirst("C:\\*.*", kAttrAll, state, found), kOk);
    ResultCode rc = kOk;
    for (; rc == kOk; rc = dos->FindNext(state, found)) {
        given[found.name] = {found.attributes, found.size, found.time, found.linked};
        // As at a key wait between two entries.
        dos->LetGoOfHeld();
    }
    EXPECT_EQ(rc, kNoMoreFiles);
    ASSERT_EQ(given.size(), whole.size());
    for (const auto& [name, entry] : whole) {
        SCOPED_TRACE(name);
        ASSERT_EQ(given.count(name), 1u);
        ExpectSame(given[name], entry);
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, HostSearchTest,
                         ::testing::Values(FileSystemCase{"KeepsExtendedAttributes", false},
                                           FileSystemCase{"RefusesExtendedAttributes", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------- refusing file systems

// The kernel's own settings: a file system without extended attributes that
// every Linux machine has, of regular files and directories.
constexpr const char* kKernelSettings = "/proc/sys/kernel";

bool RefusesUserXattrs(const std::string& path) {
    char value[16];
    return getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value) < 0 &&
           (errno == ENOTSUP || errno == EOPNOTSUPP);
}

TEST(HostSearchRefusalTest, EntriesOfAFileSystemWithoutExtendedAttributesTakeTheirModes) {
    if (!RefusesUserXattrs(kKernelSettings)) GTEST_SKIP() << kKernelSettings;
    auto dos = MakeDos(std::string("K=") + kKernelSettings);
    const std::map<std::string, Given> given = SearchAll(*dos, "K:\\*.*", kAttrAll);
    int checked = 0;
    // Names that are DOS names already, so that their DOS names are sure.
    for (const char* name : {"ostype", "osrelease", "hostname", "random", "pid_max"}) {
        struct stat st {};
        const std::string path = std::string(kKernelSettings) + "/" + name;
        if (stat(path.c_str(), &st) != 0) continue;
        SCOPED_TRACE(name);
        std::string dosName;
        for (const char* p = name; *p != '\0'; ++p)
            dosName.push_back(static_cast<char>(toupper(*p)));
        if (dosName.size() > 8) continue;
        const auto it = given.find(dosName);
        ASSERT_NE(it, given.end());
        const std::uint8_t expected =
            S_ISDIR(st.st_mode) ? 0x10 : ((st.st_mode & S_IWUSR) != 0 ? 0x20 : 0x21);
        EXPECT_EQ(it->second.attributes, expected);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(HostSearchRefusalTest, RefusalOfOneFileSystemLeavesTheOthersRead) {
    if (!RefusesUserXattrs(kKernelSettings)) GTEST_SKIP() << kKernelSettings;
    TempDir dir;
    ASSERT_TRUE(dir.made());
    // Listed first: the link leads to the refusing file system.
    fs::create_directory_symlink(kKernelSettings, dir.path() / "aproc");
    std::ofstream(dir.path() / "b.txt") << "b";
    if (setxattr((dir.path() / "b.txt").c_str(), "user.DOSATTRIB", "0x22", 4, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes under /tmp";
    }
    auto dos = MakeDos("C=" + dir.path().string());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::map<std::string, Given> given = SearchAll(*dos, "C:\\*.*", kAttrAll);
        ASSERT_EQ(given.count("APROC"), 1u);
        EXPECT_EQ(given.at("APROC").attributes, kAttrDirectory);
        EXPECT_TRUE(given.at("APROC").linked);
        ASSERT_EQ(given.count("B.TXT"), 1u);
        EXPECT_EQ(given.at("B.TXT").attributes, kAttrHidden | kAttrArchive);
    }
}

TEST(XattrRefusalsTest, OnlyUnsupportedRefusesAndOnlyOnItsDevice) {
    struct Case {
        int error;
        bool refuses;
    };
    const std::vector<Case> cases = {
        {0, false},      {ENODATA, false}, {ERANGE, false},    {EACCES, false},
        {ENOENT, false}, {ENOTSUP, true},  {EOPNOTSUPP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        XattrRefusals refusals;
        EXPECT_FALSE(refusals.Refuses(7));
        refusals.Note(7, c.error);
        EXPECT_EQ(refusals.Refuses(7), c.refuses);
        EXPECT_FALSE(refusals.Refuses(8));
        // A later read that succeeds does not take a refusal back.
        refusals.Note(7, 0);
        EXPECT_EQ(refusals.Refuses(7), c.refuses);
        refusals.Forget();
        EXPECT_FALSE(refusals.Refuses(7));
    }
}

}  // namespace
}  // namespace ferrix::dos
