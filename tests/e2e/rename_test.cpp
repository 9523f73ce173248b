// Whole runs of rename mode ("/m" on one drive): files renamed in place of a
// copy with their content, time stamp and inode kept, the status labels, the
// log lines, ESC, "/s" and "/s-" trees, target masks, a file of the new name
// replaced, the guards that never let a rename erase the file it moves or a
// file the run must keep, the DOS errors that stop it, and a table of runs
// that must never lose a file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "dos/host_directory_drive.h"
#include "run/rename_mode.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// Follows symbolic links, so a link gives the figures of the file it leads to. A failure is
// recorded with EXPECT, as ASSERT cannot be used in a function that returns a value; the caller
// then goes on with a zeroed struct.
struct stat HostStat(const fs::path& file) {
    struct stat st {};
    EXPECT_EQ(stat(file.c_str(), &st), 0) << file;
    return st;
}

// A fixture with the files on C: and the log on L:.
class RenameTest : public ::testing::Test {
  protected:
    void SetUp() override { SetUpDrives(""); }
    // The log has a drive of its own so that it never appears among the files of C:, which some
    // tests remove or count as a whole.
    void SetUpDrives(const std::string& cOptions) {
        c = tp.AddDrive('C', cOptions);
        l = tp.AddDrive('L');
        tp.env.Set("FERRLOG", "L:\\RUN.LOG");
    }
    int Run(std::vector<std::string> args) { return tp.RunFerrix(std::move(args)); }
    std::string Log() { return TestPlatform::ReadFile(l / "run.log"); }

    TestPlatform tp;
    fs::path c;
    fs::path l;
};

TEST_F(RenameTest, MovesEachFileKeepingContentTimeAndInode) {
    TestPlatform::WriteFile(c / "data/a.txt", "alpha");
    TestPlatform::WriteFile(c / "data/b.txt", "bravo!");
    fs::create_directories(c / "out");
    // A stamp 400 days back cannot be mistaken for the time of the test, so a file written anew
    // would show.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(c / "data/a.txt", stamp);
    // Taken after the stamp is set, so that it holds the time the renamed file must still have.
    const struct stat before = HostStat(c / "data/a.txt");

    ASSERT_EQ(Run({"C:\\DATA\\*.TXT", "C:\\OUT\\", "/m", "/vt"}), 0) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(c / "data/a.txt"));
    EXPECT_FALSE(fs::exists(c / "data/b.txt"));
    EXPECT_EQ(TestPlatform::ReadFile(c / "out/a.txt"), "alpha");
    EXPECT_EQ(TestPlatform::ReadFile(c / "out/b.txt"), "bravo!");
    const struct stat after = HostStat(c / "out/a.txt");
    // The same inode means the directory entry was moved and no second file was written.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    // The nanoseconds matter as well: a DOS time has steps of two seconds, so a stamp that went
    // through one would lose them.
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    EXPECT_TRUE(tp.screen.Shows("NOTE: Since files are being renamed, TRUE VERIFY parameter"))
        << tp.screen.Dump();
    // "alpha" has 5 bytes and "bravo!" has 6.
    EXPECT_TRUE(tp.screen.Shows("Files to Rename: 2, at 11 bytes."));
    // The rows still show the last file renamed, B.TXT. RowOf gives 0 when no row matches, hence
    // the check before the row is used.
    const int renaming = RowOf(tp.screen, "Renaming: C:\\DATA\\B.TXT");
    ASSERT_GT(renaming, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(renaming + 1), "      To: C:\\OUT\\B.TXT");
    // Both labels, "Renaming: " and "      To: ", are 10 characters long, so column 11 is the
    // first character of the name in either row.
    EXPECT_EQ(tp.screen.AttributeAt({11, renaming}), 0x0A);
    EXPECT_EQ(tp.screen.AttributeAt({11, renaming + 1}), 0x0A);
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 2 files Renamed, 11 bytes."));
    EXPECT_TRUE(tp.screen.CursorVisible());
    const std::string log = Log();
    // One search covers both lines, so they must stand in this order with nothing between them.
    EXPECT_NE(log.find("C:\\DATA\\A.TXT renamed to C:\\OUT\\A.TXT\r\n"
                       "C:\\DATA\\B.TXT renamed to C:\\OUT\\B.TXT\r\n"),
              std::string::npos)
        << log;
}

// With the source directory as target, each new name equals the old one. The entries still count
// as done, 5 + 5 bytes, but nothing has changed that the log would report.
TEST_F(RenameTest, SameNameEntriesAreCountedWithoutALogLine) {
    TestPlatform::WriteFile(c / "data/a.txt", "alpha");
    TestPlatform::WriteFile(c / "data/b.txt", "bravo");
    ASSERT_EQ(Run({"C:\\DATA\\*.TXT", "C:\\DATA\\", "/m"}), 0) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 2 files Renamed, 10 bytes."))
        << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(c / "data/a.txt"), "alpha");
    EXPECT_EQ(TestPlatform::ReadFile(c / "data/b.txt"), "bravo");
    EXPECT_EQ(Log().find("renamed to"), std::string::npos) << Log();
}

TEST_F(RenameTest, ExistingFileOfTheNewNameIsReplacedWithoutAQuestion) {
    TestPlatform::WriteFile(c / "data/a.txt", "new content");
    TestPlatform::WriteFile(c / "out/a.txt", "older file");
    ASSERT_EQ(Run({"C:\\DATA\\A.TXT", "C:\\OUT\\", "/m"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(c / "out/a.txt"), "new content");
    EXPECT_FALSE(fs::exists(c / "data/a.txt"));
    EXPECT_EQ(tp.keys.Reads(), 0) << "no question was asked";
    // The singular is followed by two blanks to fill the width of "files". The 11 bytes are those
    // of the file moved; the one it replaced had 10.
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 1 file  Renamed, 11 bytes."));
    EXPECT_NE(Log().find("C:\\DATA\\A.TXT renamed to C:\\OUT\\A.TXT\r\n"), std::string::npos);
}

TEST_F(RenameTest, LongLogLinesAreSplitAfterTheOldName) {
    // Old name C:\SRC\A.TXT (12); the new name's directory is padded so that
    // the two names and 12 make 80 (one line) or 81 (split).
    TestPlatform::WriteFile(c / "src/a.txt", "x");
    for (const int total : {80, 81}) {
        SCOPED_TRACE(total);
        std::string dir = "C:\\";
        std::string host;
        // Takes off the old name (12), " renamed to " (12) and "A.TXT" (5), which leaves 51
        // characters of directory for a total of 80 and 52 for 81.
        const std::size_t dirLength = static_cast<std::size_t>(total) - 12 - 12 - 5;
        // Adds directories of up to 8 letters, each followed by its backslash, until the length is
        // met exactly. For 51 there are 48 to fill after "C:\": five full parts take 45, and the 3
        // left become "DD\". For 52 the last part is "DDD\". A remainder of 1 would give an empty
        // name, which neither total produces.
        while (dir.size() < dirLength) {
            const std::size_t left = dirLength - dir.size();
            const std::string part(std::min<std::size_t>(8, left - 1), 'D');
            dir += part + "\\";
            host += (host.empty() ? "" : "/") + part;
        }
        fs::create_directories(c / host);
        const std::string newName = dir + "A.TXT";
        // Guards the arithmetic above, since a wrong length would test the wrong side of the limit
        // without anyone noticing.
        ASSERT_EQ(12 + newName.size() + 12, static_cast<std::size_t>(total));
        // Removes the log of the pass before, so that the line found below comes from this run. On
        // the first pass there is none, which fs::remove accepts.
        fs::remove(l / "run.log");
        ASSERT_EQ(Run({"C:\\SRC\\A.TXT", dir, "/m"}), 0) << tp.screen.Dump();
        const std::string expected = total > 80 ? "C:\\SRC\\A.TXT\r\n   renamed to " + newName
                                                : "C:\\SRC\\A.TXT renamed to " + newName;
        EXPECT_NE(Log().find(expected + "\r\n"), std::string::npos) << Log();
        // Asks the formatting function directly as well, so a failure tells whether the line was
        // built wrongly or written wrongly.
        EXPECT_EQ(RenamedLogLine("C:\\SRC\\A.TXT", newName), expected);
        // Puts the file back under its old name for the second pass, then the padded tree is
        // removed from its first directory down.
        fs::rename(c / host / "a.txt", c / "src/a.txt");
        fs::remove_all(c / "DDDDDDDD");
    }
}

TEST_F(RenameTest, LongNamesStayWithinTheirFields) {
    // The old name is 78 characters: more than the 70 its row has room for.
    const std::string dirs = "DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\DDDDDDDD\\";
    TestPlatform::WriteFile(c / "DDDDDDDD/DDDDDDDD/DDDDDDDD/DDDDDDDD/DDDDDDDD/DDDDDDDD/SUBDIR01/"
                                "abcdefgh.txt",
                            "x");
    fs::create_directories(c / "out");
    ASSERT_EQ(Run({"C:\\" + dirs + "*.*", "C:\\OUT\\", "/s", "/m"}), 0) << tp.screen.Dump();
    // The length is 3 for "C:\", 54 for the six directories, 9 for "SUBDIR01\" and 12 for the file
    // name: 78.
    const std::string oldName = "C:\\" + dirs + "SUBDIR01\\ABCDEFGH.TXT";
    const int renaming = RowOf(tp.screen, "Renaming: ");
    ASSERT_GT(renaming, 0) << tp.screen.Dump();
    // An 80-column row has 70 left after the 10 of the label, so the last 8 characters,
    // "EFGH.TXT", are cut off.
    EXPECT_EQ(tp.screen.RowText(renaming), "Renaming: " + oldName.substr(0, 70));
    // A name running past its row would have spoilt the start of this one.
    EXPECT_EQ(tp.screen.RowText(renaming + 1), "      To: C:\\OUT\\SUBDIR01\\ABCDEFGH.TXT");
    // Only the display is cut; the rename itself works with the full name.
    EXPECT_EQ(TestPlatform::ReadFile(c / "out/subdir01/abcdefgh.txt"), "x");
}

TEST_F(RenameTest, EscBeforeTheFirstFileLeavesEveryFileInPlace) {
    TestPlatform::WriteFile(c / "data/a.txt", "alpha");
    TestPlatform::WriteFile(c / "data/b.txt", "bravo");
    fs::create_directories(c / "out");
    // This key is not tied to a prompt, so a poll can see it from the start, before anything has
    // been renamed.
    tp.keys.Add(Esc());
    EXPECT_EQ(Run({"C:\\DATA\\*.TXT", "C:\\OUT\\", "/m"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted, 0 files Renamed, 0 bytes."))
        << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.CursorVisible());
    EXPECT_TRUE(fs::exists(c / "data/a.txt"));
    EXPECT_TRUE(fs::exists(c / "data/b.txt"));
    EXPECT_TRUE(fs::is_empty(c / "out"));
    EXPECT_NE(Log().find("*** ESCAPE HIT BY USER ***\r\n"), std::string::npos);
}

struct TreeCase {
    const char* subdirSwitch;
    std::vector<const char*> expected;  // host files below C:\OUT
};

class RenameTreeTest : public RenameTest, public ::testing::WithParamInterface<TreeCase> {};

// Each file holds its own base name as content, so a file that arrives under another's name is
// caught. The log check stops after "C:\OUT\" because the rest differs between the two switches:
// SUB\DEEP\C.TXT when mirrored, C.TXT when flat.
TEST_P(RenameTreeTest, EachEntryIsTakenFromItsOwnDirectory) {
    TestPlatform::WriteFile(c / "data/a.txt", "a");
    TestPlatform::WriteFile(c / "data/sub/b.txt", "b");
    TestPlatform::WriteFile(c / "data/sub/deep/c.txt", "c");
    fs::create_directories(c / "out");
    ASSERT_EQ(Run({"C:\\DATA\\*.*", "C:\\OUT\\", "/m", GetParam().subdirSwitch}), 0)
        << tp.screen.Dump();
    for (const char* file : GetParam().expected) {
        SCOPED_TRACE(file);
        EXPECT_EQ(TestPlatform::ReadFile(c / "out" / file), fs::path(file).stem().string());
    }
    for (const char* gone : {"data/a.txt", "data/sub/b.txt", "data/sub/deep/c.txt"})
        EXPECT_FALSE(fs::exists(c / gone)) << gone;
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 3 files Renamed, 3 bytes."))
        << tp.screen.Dump();
    EXPECT_NE(Log().find("C:\\DATA\\SUB\\DEEP\\C.TXT renamed to C:\\OUT\\"), std::string::npos)
        << Log();
}

INSTANTIATE_TEST_SUITE_P(Trees, RenameTreeTest,
                         ::testing::Values(TreeCase{"/s", {"a.txt", "sub/b.txt", "sub/deep/c.txt"}},
                                           TreeCase{"/s-", {"a.txt", "b.txt", "c.txt"}}),
                         [](const ::testing::TestParamInfo<TreeCase>& info) {
                             // Index 2 is valid for "/s" too, where it is the terminating null.
                             // The names are letters only because gtest allows no "/" or "-" in
                             // them.
                             return std::string(info.param.subdirSwitch[2] == '-' ? "Flat"
                                                                                  : "Mirrored");
                         });

TEST_F(RenameTest, TargetMaskRenamesEveryFile) {
    // The content is the old file name, so after the rename it tells which file each .BAK was.
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        TestPlatform::WriteFile(c / "data" / name, name);
    ASSERT_EQ(Run({"C:\\DATA\\*.TXT", "C:\\DATA\\*.BAK", "/m"}), 0) << tp.screen.Dump();
    for (const char* name : {"a", "b", "c"}) {
        EXPECT_EQ(TestPlatform::ReadFile(c / "data" / (std::string(name) + ".bak")),
                  std::string(name) + ".txt");
        EXPECT_FALSE(fs::exists(c / "data" / (std::string(name) + ".txt")));
    }
    EXPECT_NE(Log().find("C:\\DATA\\C.TXT renamed to C:\\DATA\\C.BAK\r\n"), std::string::npos);
}

TEST(RenameFullDriveTest, MirroredRenameNeedsNoRoomForACopy) {
    TestPlatform tp;
    // In clusters of 512 bytes the two files take 40,448 and 10,240 bytes, which leaves less than
    // 15,000 of the 64K. A copy of the large file beside the original could not fit, so the run
    // succeeds only if it asks for no such room.
    const fs::path c = tp.AddDrive('C', "size=64K,cluster=512");
    TestPlatform::WriteFile(c / "data/big.dat", std::string(40000, 'b'));
    TestPlatform::WriteFile(c / "data/sub/more.dat", std::string(10000, 'm'));
    fs::create_directories(c / "out");
    ASSERT_EQ(tp.RunFerrix({"C:\\DATA\\*.*", "C:\\OUT\\", "/s", "/m"}), 0) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("Due to lack of space."));
    EXPECT_EQ(TestPlatform::ReadFile(c / "out/big.dat"), std::string(40000, 'b'));
    EXPECT_EQ(TestPlatform::ReadFile(c / "out/sub/more.dat"), std::string(10000, 'm'));
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 2 files Renamed, 50000 bytes."));
}

// An entry whose new name reaches its own host file: through a second path
// to its directory, or as another link of the file.
TEST_F(RenameTest, NewNameThatIsTheSameDirectoryEntryRenamesInPlace) {
    TestPlatform::WriteFile(c / "data/Long name.txt", "long");
    TestPlatform::WriteFile(c / "data/a.txt", "alpha");
    // C:\LINK\A.TXT and C:\DATA\A.TXT are now one directory entry under two paths. Erasing the
    // "existing" file of the new name before renaming would erase the very file to be renamed.
    fs::create_directory_symlink(c / "data", c / "link");
    ASSERT_EQ(Run({"C:\\DATA\\*.TXT", "C:\\LINK\\", "/m"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(c / "data/Long name.txt"), "long");
    EXPECT_EQ(TestPlatform::ReadFile(c / "data/a.txt"), "alpha");
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 2 files Renamed, 9 bytes."))
        << tp.screen.Dump();
    // Nothing changed its name, so these entries are counted like those of equal names and get no
    // log line.
    EXPECT_EQ(Log().find("renamed to"), std::string::npos) << Log();
}

TEST_F(RenameTest, OtherLinkOfTheOwnFileUnderTheNewNameGivesWayToIt) {
    using MakeLink = void (*)(const fs::path&, const fs::path&);
    // The names a.txt and b.txt reach one file in two ways. On POSIX a rename between two hard
    // links of one file succeeds without doing anything and leaves both names, so the other link
    // has to go first; a symbolic link must go without its target being touched.
    const std::pair<const char*, MakeLink> links[] = {
        {"hard", [](const fs::path& to, const fs::path& link) { fs::create_hard_link(to, link); }},
        {"symbolic",
         [](const fs::path& to, const fs::path& link) { fs::create_symlink(to, link); }},
    };
    for (const auto& [kind, makeLink] : links) {
        SCOPED_TRACE(kind);
        // Takes away both names from the pass before, so each kind of link starts from a single
        // new file.
        fs::remove_all(c / "data");
        fs::remove(l / "run.log");
        TestPlatform::WriteFile(c / "data/a.txt", "linked");
        makeLink(c / "data/a.txt", c / "data/b.txt");
        ASSERT_EQ(Run({"C:\\DATA\\A.TXT", "C:\\DATA\\B.TXT", "/m"}), 0) << tp.screen.Dump();
        // symlink_status looks at the name itself and does not follow it, so even a dangling link
        // left under the old name would be noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(c / "data/a.txt")));
        EXPECT_FALSE(fs::is_symlink(c / "data/b.txt"));
        EXPECT_EQ(TestPlatform::ReadFile(c / "data/b.txt"), "linked");
        // A count of 1 proves that the hard link was removed and that b.txt is the only name left.
        EXPECT_EQ(HostStat(c / "data/b.txt").st_nlink, 1u);
        EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 1 file  Renamed, 6 bytes."));
        EXPECT_NE(Log().find("C:\\DATA\\A.TXT renamed to C:\\DATA\\B.TXT\r\n"), std::string::npos);
    }
}

// Names no command line gives, handed to the rename loop itself: a case
// variant and an alias of the entry's own name.
TEST_F(RenameTest, OtherSpellingsOfTheOwnNameRenameInPlace) {
    // hostName is the file on the host, name is the entry as the file list holds it, and
    // targetName is a different spelling that still leads to the same file.
    struct Case {
        const char* hostName;
        const char* name;
        const char* targetName;
    };
    // The first differs only in case and the second is the alias in lower case. The third has a
    // fourth letter in its extension, which a DOS name drops, so it also comes down to the entry's
    // own name.
    const Case cases[] = {{"a.txt", "A.TXT", "a.txt"},
                          {"Long name.txt", "LONGNA~1.TXT", "longna~1.txt"},
                          {"ab cd.txt", "ABCD~1.TXT", "ABCD~1.TXTX"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.targetName);
        TestPlatform::WriteFile(c / "data" / k.hostName, "mine");
        // The run's state is filled in by hand, because no command line is parsed here: one
        // directory, which is also the target, and one entry.
        auto run = tp.MakeRun();
        run->state.renameMode = true;
        run->directoryTable.paths = {"C:\\DATA\\"};
        run->paths.targetDir = run->paths.targetRootDir = "C:\\DATA\\";
        FileEntry entry;
        entry.name = k.name;
        // The length of "mine", and so the byte total expected below.
        entry.size = 4;
        run->fileList.entries.push_back(entry);
        SetTargetName(run->fileList, 0, k.targetName);
        run->console.DrawStatusArea(true);
        RenameFiles(*run);
        // If the loop took the file it finds under the target name for an older one and erased it,
        // this content would be gone.
        EXPECT_EQ(TestPlatform::ReadFile(c / "data" / k.hostName), "mine");
        EXPECT_EQ(run->totals.filesDone, 1);
        EXPECT_EQ(run->totals.bytesDone, 4);
        EXPECT_FALSE(run->state.userAborted);
        // Clears the directory so that the next case's alias is not affected by a file left from
        // this one.
        fs::remove_all(c / "data");
    }
}

struct SharedTarget {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;  // host path, content
    std::vector<std::string> args;
    // The entry the log must name as bypassed, which keeps its old name and content.
    const char* bypassedOldName;
    std::vector<std::pair<const char*, const char*>> expected;  // host path, content
};

// gtest finds this by argument lookup and uses it to show the parameter; otherwise it would print
// the bytes of the struct.
void PrintTo(const SharedTarget& c, std::ostream* os) {
    *os << c.name;
}

class SharedTargetTest : public RenameTest, public ::testing::WithParamInterface<SharedTarget> {};

TEST_P(SharedTargetTest, SecondEntryStaysWhereItIsAfterAWarning) {
    const SharedTarget& k = GetParam();
    for (const auto& [file, content] : k.files) TestPlatform::WriteFile(c / file, content);
    fs::create_directories(c / "out");
    std::string atPrompt;
    // The screen is saved by an action that runs when the prompt takes its key, because the
    // message is cleared once the key is read and could not be checked after the run.
    tp.keys.Add(AtPrompt(Before([&] { atPrompt = tp.screen.Text(); }, Keys("x"))));
    // A bypassed file is no failure: the run goes on and ends with status 0.
    ASSERT_EQ(Run(k.args), 0) << tp.screen.Dump();
    EXPECT_NE(
        atPrompt.find(
            " Message: WARNING: File listed under Renaming has the target of an earlier file."),
        std::string::npos)
        << atPrompt;
    EXPECT_NE(atPrompt.find("File will not be renamed.  Press key to continue (ESC to Quit)"),
              std::string::npos);
    EXPECT_FALSE(tp.screen.Shows("WARNING")) << "the message lines are cleared";
    // The warning reaches column 80; nothing of it is left there either.
    const int messageRow = RowOf(tp.screen, " Message:");
    ASSERT_NE(messageRow, 0) << tp.screen.Dump();
    // Compares positions counted from 0: the label " Message:" has 9 characters, so the last one
    // that is not blank must be at 8.
    EXPECT_EQ(tp.screen.RowText(messageRow).find_last_not_of(' '),
              std::string(" Message:").size() - 1)
        << tp.screen.Dump();
    for (const auto& [file, content] : k.expected)
        EXPECT_EQ(TestPlatform::ReadFile(c / file), content) << file;
    EXPECT_NE(Log().find(std::string(k.bypassedOldName) +
                         " bypassed: same target as an earlier file.\r\n"),
              std::string::npos)
        << Log();
}

// In the first two cases a second file comes to a name already given: from another directory, or
// because "?" keeps just the A of both A1 and A2. In the third the mask gives A.TXT the name
// A.ZZZ, which belongs to a listed file whose own name stays as it is. There A.TXT gives way and
// neither file changes.
INSTANTIATE_TEST_SUITE_P(
    Guards, SharedTargetTest,
    ::testing::Values(SharedTarget{"FlatTreeWithOneNameTwice",
                                   {{"data/x/same.txt", "from x"}, {"data/y/same.txt", "from y"}},
                                   {"C:\\DATA\\*.*", "C:\\OUT\\", "/m", "/s-"},
                                   "C:\\DATA\\Y\\SAME.TXT",
                                   {{"out/same.txt", "from x"}, {"data/y/same.txt", "from y"}}},
                      SharedTarget{"MaskGivingTwoFilesOneName",
                                   {{"data/a1.txt", "one"}, {"data/a2.txt", "two"}},
                                   {"C:\\DATA\\A?.TXT", "C:\\OUT\\?.TXT", "/m"},
                                   "C:\\DATA\\A2.TXT",
                                   {{"out/a.txt", "one"}, {"data/a2.txt", "two"}}},
                      SharedTarget{"NewNameOfAnEntryNotYetRenamed",
                                   {{"data/a.txt", "text"}, {"data/a.zzz", "zed"}},
                                   {"C:\\DATA\\A.*", "C:\\DATA\\*.ZZZ", "/m"},
                                   "C:\\DATA\\A.TXT",
                                   {{"data/a.txt", "text"}, {"data/a.zzz", "zed"}}}),
    [](const ::testing::TestParamInfo<SharedTarget>& info) {
        return std::string(info.param.name);
    });

struct RenameStop {
    const char* name;
    // Runs after the source file and the target directory are made and before the run, so it can
    // put something in the way of the new name or arm a fault.
    std::function<void(TestPlatform&, const fs::path&)> arrange;
    const char* errorLine;
};

void PrintTo(const RenameStop& c, std::ostream* os) {
    *os << c.name;
}

class RenameStopTest : public RenameTest, public ::testing::WithParamInterface<RenameStop> {};

// Whatever stops the rename, the source must still be there with its content. The error is shown
// in exactly one row, and neither the line for a complete run nor the one for an aborted run
// appears.
TEST_P(RenameStopTest, DosErrorStopsTheRunAsNotFinished) {
    TestPlatform::WriteFile(c / "data/a.txt", "alpha");
    fs::create_directories(c / "out");
    GetParam().arrange(tp, c);
    EXPECT_EQ(Run({"C:\\DATA\\A.TXT", "C:\\OUT\\", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_EQ(RowsShowing(tp.screen, GetParam().errorLine), 1) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation"));
    EXPECT_TRUE(tp.screen.CursorVisible());
    EXPECT_EQ(TestPlatform::ReadFile(c / "data/a.txt"), "alpha");
}

// The number after the slash is the DOS error: the armed code, or 5, access denied, where a
// read-only file or a directory holds the new name. In the last case the erasing of the older file
// fails, and the run must stop there without going on to the rename.
INSTANTIATE_TEST_SUITE_P(
    Errors, RenameStopTest,
    ::testing::Values(
        RenameStop{"RenameFails",
                   [](TestPlatform& p, const fs::path&) { p.Faults().FailNextRename(162); },
                   "Error Code:30/162"},
        RenameStop{"ReadOnlyFileOfTheNewName",
                   [](TestPlatform& p, const fs::path& c) {
                       TestPlatform::WriteFile(c / "out/a.txt", "kept");
                       ASSERT_EQ(p.Dos().SetAttributes("C:\\OUT\\A.TXT", dos::kAttrReadOnly), 0);
                   },
                   "Error Code:30/5"},
        RenameStop{"DirectoryOfTheNewName",
                   [](TestPlatform&, const fs::path& c) {
                       TestPlatform::WriteFile(c / "out/a.txt/inside.txt", "inside");
                   },
                   "Error Code:30/5"},
        RenameStop{"DeleteOfTheNewNameFails",
                   [](TestPlatform& p, const fs::path& c) {
                       TestPlatform::WriteFile(c / "out/a.txt", "older");
                       p.Faults().FailNextErase(162);
                   },
                   "Error Code:30/162"}),
    [](const ::testing::TestParamInfo<RenameStop>& info) { return std::string(info.param.name); });

// A directory on another host file system, in the drive through a link: the
// rename there is a move that keeps content and time.
TEST_F(RenameTest, RenameOntoAnotherHostFileSystemOfTheDriveMovesTheFile) {
    // mkdtemp writes the name it chose over the X characters, so the string must be writable and
    // is read only afterwards.
    std::string pattern = "/dev/shm/ferrix-rename-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
    const fs::path shm = pattern;
    // The destructor clears up on each way out, a skip or a failed ASSERT included. The objects go
    // in reverse order, the directory in /tmp first; remove_all takes the link in it away without
    // following it, and the directory it leads to is removed by its own object.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() { fs::remove_all(dir); }
    } cleanup{shm};
    // The files lie in a directory of /tmp whose name is a short name of its
    // own: a long name there would be known by an alias, and the aliases of
    // /tmp move while tests running beside this one make and remove theirs.
    std::string ownPattern = "/tmp/FRXXXXXX";
    ASSERT_NE(mkdtemp(ownPattern.data()), nullptr);
    const fs::path own = ownPattern;
    Cleanup ownCleanup{own};
    // With equal device numbers the rename would be an ordinary one, and there would be nothing to
    // test.
    if (HostStat(shm).st_dev == HostStat(own).st_dev) GTEST_SKIP() << "one file system";
    fs::create_directory_symlink(shm, own / "shm");
    TestPlatform::WriteFile(own / "data/a.txt", "travels");
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(own / "data/a.txt", stamp);
    const struct stat before = HostStat(own / "data/a.txt");
    // The link leads out of its directory, so the drive that holds both file
    // systems is the host's root, R:; the directory is found there by its DOS
    // names.
    tp.MapDrive('R', "/");
    std::string below;
    // The file system root is the drive's root, so the host path is passed without its leading
    // slash and comes back as the DOS path below R:.
    ASSERT_TRUE(dos::DosPathBelow("/", own.string().substr(1), 64, below));
    const std::string ownOnR = "R:\\" + below;
    ASSERT_EQ(Run({ownOnR + "\\DATA\\A.TXT", ownOnR + "\\SHM\\", "/m"}), 0) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(own / "data/a.txt"));
    EXPECT_EQ(TestPlatform::ReadFile(shm / "a.txt"), "travels");
    // No inode is compared, since a host rename cannot cross file systems and the file there is a
    // new one. The time is compared in whole seconds only.
    EXPECT_EQ(HostStat(shm / "a.txt").st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_NE(Log().find(ownOnR + "\\DATA\\A.TXT renamed to " + ownOnR + "\\SHM\\A.TXT\r\n"),
              std::string::npos);
}

// Runs with "/m" on one drive, each ending as it must; afterwards every file
// the run was given stands under exactly one name, with its content.
struct NoLossCase {
    const char* name;
    // The content must differ between all files of a case, because afterwards it is the only thing
    // that identifies a file.
    std::vector<std::pair<const char*, const char*>> files;  // host path, unique content
    std::vector<std::string> args;
    // May be empty; otherwise it scripts keys, arms faults or adds links before the run.
    std::function<void(TestPlatform&)> arrange;
    int exitStatus;
    // Files with these contents are left out of the final check, because replacing them is what
    // the run was asked to do.
    std::vector<const char*> replaceable;  // contents a run may replace
};

// Every regular file below `root` by content, not following links to
// directories: the names holding each content.
std::map<std::string, std::vector<fs::path>> NamesByContent(const fs::path& root) {
    std::map<std::string, std::vector<fs::path>> names;
    // By default this iterator does not descend through links to directories, so files in C:\DATA
    // are not listed a second time by way of C:\LINK.
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        // The link test is needed as well, since is_regular_file follows links and would count a
        // link to a file as a second name for its content.
        if (item.is_symlink() || !item.is_regular_file()) continue;
        names[TestPlatform::ReadFile(item.path())].push_back(item.path());
    }
    return names;
}

TEST_F(RenameTest, ARunWithMoveOnOneDriveNeverLosesAFile) {
    // Each warning takes one key. FlatTree has three files named S.TXT, so two of them are
    // bypassed and two keys are scripted. In MirrorIntoOwnSubdirectory, DATA\S.TXT would become
    // DATA\SUB\S.TXT, which is itself a listed file, so one warning is expected.
    const NoLossCase cases[] = {
        {"PlainMove",
         {{"data/a.txt", "a1"}, {"data/b.txt", "b1"}},
         {"C:\\DATA\\*.TXT", "C:\\OUT\\", "/m"},
         {},
         0,
         {}},
        {"ReplacesAnOlderFile",
         {{"data/a.txt", "a2"}, {"out/a.txt", "old2"}},
         {"C:\\DATA\\*.TXT", "C:\\OUT\\", "/m"},
         {},
         0,
         {"old2"}},
        {"TwoFilesOneName",
         {{"data/a1.txt", "a3"}, {"data/a2.txt", "b3"}},
         {"C:\\DATA\\A?.TXT", "C:\\OUT\\?.TXT", "/m"},
         [](TestPlatform& p) { p.keys.Add(AtPrompt(Keys("x"))); },
         0,
         {}},
        {"FlatTree",
         {{"data/x/s.txt", "a4"}, {"data/y/s.txt", "b4"}, {"data/s.txt", "c4"}},
         {"C:\\DATA\\*.*", "C:\\OUT\\", "/m", "/s-"},
         [](TestPlatform& p) { p.keys.Add(AtPrompt(Keys("xx"))); },
         0,
         {}},
        {"MirrorIntoOwnSubdirectory",
         {{"data/s.txt", "a5"}, {"data/sub/s.txt", "b5"}},
         {"C:\\DATA\\*.*", "C:\\DATA\\SUB\\", "/m", "/s"},
         [](TestPlatform& p) { p.keys.Add(AtPrompt(Keys("x"))); },
         0,
         {}},
        {"OntoAnEntryNotYetRenamed",
         {{"data/a.txt", "a6"}, {"data/a.zzz", "b6"}},
         {"C:\\DATA\\A.*", "C:\\DATA\\*.ZZZ", "/m"},
         [](TestPlatform& p) { p.keys.Add(AtPrompt(Keys("x"))); },
         0,
         {}},
        {"EscAtTheWarning",
         {{"data/a1.txt", "a7"}, {"data/a2.txt", "b7"}, {"data/a3.txt", "c7"}},
         {"C:\\DATA\\A?.TXT", "C:\\OUT\\?.TXT", "/m"},
         [](TestPlatform& p) { p.keys.Add(AtPrompt(Esc())); },
         kExitNotFinished,
         {}},
        {"EscAfterTheFirstFile",
         {{"data/a.txt", "a8"}, {"data/b.txt", "b8"}},
         {"C:\\DATA\\*.TXT", "C:\\OUT\\", "/m"},
         [](TestPlatform& p) { p.keys.Add(Keys("x") + Esc()); },
         kExitNotFinished,
         {}},
        {"RenameFailsMidway",
         {{"data/a.txt", "a9"}, {"data/b.txt", "b9"}},
         {"C:\\DATA\\*.TXT", "C:\\OUT\\", "/m"},
         [](TestPlatform& p) {
             // The first rename passes; the second is refused.
             p.keys.Add(Keys("x") + Before([&p] { p.Faults().FailNextRename(162); }, Keys("y")));
         },
         kExitNotFinished,
         {}},
        {"OntoASymbolicLinkToItself",
         {{"data/a.txt", "a11"}},
         {"C:\\DATA\\A.TXT", "C:\\DATA\\B.TXT", "/m"},
         [this](TestPlatform&) { fs::create_symlink(c / "data/a.txt", c / "data/b.txt"); },
         0,
         {}},
        {"ThroughALinkToItsOwnDirectory",
         {{"data/Long name.txt", "a10"}, {"data/b.txt", "b10"}},
         {"C:\\DATA\\*.TXT", "C:\\LINK\\", "/m"},
         {},
         0,
         {}},
    };
    for (const NoLossCase& k : cases) {
        SCOPED_TRACE(k.name);
        // Removes the drive's own directory too, links included but not followed; the next line
        // makes it again.
        fs::remove_all(c);
        fs::create_directories(c / "out");
        // Every case gets this link. It may point to nothing for a moment, as the directory
        // appears only when the first file is written.
        fs::create_directory_symlink(c / "data", c / "link");
        for (const auto& [file, content] : k.files) TestPlatform::WriteFile(c / file, content);
        TestPlatform platform;  // fresh screen and keys, the same drives
        platform.MapDrive('C', c);
        platform.MapDrive('L', l);
        platform.env.Set("FERRLOG", "L:\\RUN.LOG");
        // Called once the files and drives are in place, because an action may link to one of the
        // files.
        if (k.arrange) k.arrange(platform);
        EXPECT_EQ(platform.RunFerrix(k.args), k.exitStatus) << platform.screen.Dump();
        // A key left over would mean that a warning or poll the case relies on never came, and
        // that the run ended well for another reason.
        EXPECT_EQ(platform.keys.Remaining(), 0u);
        const auto names = NamesByContent(c);
        for (const auto& [file, content] : k.files) {
            // The conversion to std::string makes the search compare characters; two const char
            // pointers would be compared by address.
            if (std::find(k.replaceable.begin(), k.replaceable.end(), std::string(content)) !=
                k.replaceable.end())
                continue;
            const auto found = names.find(content);
            ASSERT_NE(found, names.end()) << content << " from " << file << " is lost";
            // Finding the content is not enough: a second name would mean that the old entry
            // stayed behind after the move.
            EXPECT_EQ(found->second.size(), 1u) << content << " stands under two names";
        }
    }
}

}  // namespace
}  // namespace ferrix::testing
