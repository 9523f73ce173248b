/*
 * Checks a DOS file layer that serves mapped drives from host directories. A test lays out a
 * temporary tree with plain host calls, maps drives onto it, runs DOS operations by drive, path
 * and handle, and then compares both the result codes and what the host really holds. The layer
 * keeps names and directories it has learned, so tests that change the tree behind its back first
 * mark the directory, wait, or announce a key wait before they look again. Further tests cover
 * disk room, attributes, times, signals and open descriptors. The signal test shares two atomics
 * with its handlers; the other tests share just a counter of fake modification times.
 */
#include "dos/linux_dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_names.h"
#include "dos/dos_time.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Truncates an existing file and writes in place, so the host entry keeps its inode, permissions
// and extended attributes. The stream is closed when the function returns, so the content can be
// read straight away. Binary mode and the view's length let content with NUL bytes through.
void WriteHostFile(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// Gives an empty string for a missing file as well as for an empty one, so tests that care about
// the difference also ask whether the path exists. Reading to the end of the stream instead of
// asking for the size also makes it fit for /proc, where files report no size.
std::string ReadHostFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Takes the length from the string, so a value may hold NUL bytes and gets no terminator of its
// own. A failing ASSERT leaves just this helper: the test is marked as failed but its body carries
// on. The host file system must support user extended attributes.
void SetHostXattr(const fs::path& path, const std::string& value) {
    ASSERT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0);
}

std::string GetHostXattr(const fs::path& path) {
    char value[256];
    const ssize_t n = getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
    return n < 0 ? "<none>" : std::string(value, static_cast<std::size_t>(n));
}

// Sets a directory's modification time to a fixed past time, so that a
// change made from outside is seen even when it fell in the same clock tick
// as the layer's last look at the directory.
void MarkChangedFromOutside(const fs::path& dir) {
    // The counter lives as long as the process, so two calls never set the same time: the first
    // gives 1000000001, the second 1000000002. With a constant, a second call on the same
    // directory would leave its modification time as it was and the change could go unseen. The
    // access time is left alone.
    static long seconds = 1000000000;
    const timespec times[2] = {{0, UTIME_OMIT}, {++seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

// Longer than the layer trusts what it learned without asking the host.
void LetTheSettlingTimePass() {
    // The 110 milliseconds are tied to how long the layer trusts its names: if that span grows in
    // the layer, this must grow too, or the tests that wait here would read stale names. sleep_for
    // may sleep longer than asked but not shorter.
    std::this_thread::sleep_for(std::chrono::milliseconds(110));
}

// Every name in a host directory, hidden ones included.
std::set<std::string> HostNames(const fs::path& dir) {
    // A set makes the result independent of the order in which the host lists entries, so two
    // snapshots can be compared directly. The iterator leaves out "." and "..", and throws if the
    // directory does not exist.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

bool HostWritable(const fs::path& path) {
    // Looks at the owner's permission bit and not at access(), which would call nearly everything
    // writable when the tests run as the super user. Links are followed, and a path that cannot be
    // examined counts as not writable.
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

class LinuxDosTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so no test works without its
    // temporary directory. GoogleTest builds a new fixture for each test, so the tree starts out
    // fresh, and layers held by local variables in the body are gone before tmp_ is destroyed.
    void SetUp() override { ASSERT_TRUE(tmp_.made()); }

    // A layer over `mapText` ("%" stands for the temporary directory).
    std::unique_ptr<LinuxDos> Make(std::string mapText, const std::string& cwd = "/") {
        // Puts the temporary path in place of each '%': with the directory at /tmp/x,
        // "C=%;D=%/sub" becomes "C=/tmp/x;D=/tmp/x/sub". The search begins at the front again
        // after each replacement, so it comes to an end as long as the temporary path itself holds
        // no '%'.
        for (std::size_t pos; (pos = mapText.find('%')) != std::string::npos;) {
            mapText.replace(pos, 1, tmp_.path().string());
        }
        DriveMap map;
        std::string error;
        // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. A
        // map that does not parse therefore fails the test but still yields a layer, and the
        // parser's message is printed with the failure.
        EXPECT_TRUE(ParseDriveMap(mapText, cwd, map, error)) << error;
        return std::make_unique<LinuxDos>(map, cwd);
    }
    std::unique_ptr<LinuxDos> MakeC() { return Make("C=%"); }

    fs::path Host(const std::string& relative) const { return tmp_.path() / relative; }

    // Runs a whole search and keeps the names in the order the layer gave them, so comparing with
    // a vector checks the order too. The same SearchState has to go from FindFirst into the
    // FindNext calls, as it carries the position. Pass firstCode to tell a search that found
    // nothing at once from one that ended later.
    static std::vector<std::string> Search(DosServices& dos, std::string_view pattern,
                                           std::uint8_t mask, ResultCode* firstCode = nullptr) {
        std::vector<std::string> names;
        SearchState state;
        SearchRecord found;
        ResultCode rc = dos.FindFirst(pattern, mask, state, found);
        if (firstCode != nullptr) *firstCode = rc;
        while (rc == kOk) {
            names.push_back(found.name);
            rc = dos.FindNext(state, found);
        }
        // The loop stops at any code other than kOk, so this tells a normal end from an error
        // halfway. It also means the helper suits directories that exist; searches expected to
        // fail otherwise call FindFirst themselves.
        EXPECT_EQ(rc, kNoMoreFiles);
        return names;
    }

    // A refused Create is returned at once, with no handle to close; after that the code is the
    // one from Write. The helper expects the whole content to be taken, so tests of a full disk
    // call Write themselves. The handle is closed before returning, because that is when the data
    // appears under its name.
    static ResultCode WriteDosFile(DosServices& dos, std::string_view path,
                                   std::string_view content) {
        FileHandle handle = -1;
        if (const ResultCode rc = dos.Create(path, handle); rc != kOk) return rc;
        std::size_t moved = 0;
        const ResultCode rc = dos.Write(handle, content.data(), content.size(), moved);
        EXPECT_EQ(moved, content.size());
        EXPECT_EQ(dos.Close(handle), kOk);
        return rc;
    }

    // An open that fails comes back as text, for example "<error 2>" for a file not found, so one
    // string comparison checks both the outcome and the content.
    static std::string ReadDosFile(DosServices& dos, std::string_view path) {
        FileHandle handle = -1;
        if (const ResultCode rc = dos.OpenRead(path, handle); rc != kOk) {
            return "<error " + std::to_string(rc) + ">";
        }
        std::string content;
        // The small buffer makes most contents take several reads. The loop ends at the first
        // short read, so 14 bytes take three calls that move 7, 7 and 0 bytes. This leans on the
        // layer's rule that a read comes up short just at the end of the file.
        char buffer[7];
        std::size_t moved = 0;
        do {
            EXPECT_EQ(dos.Read(handle, buffer, sizeof buffer, moved), kOk);
            content.append(buffer, moved);
        } while (moved == sizeof buffer);
        EXPECT_EQ(dos.Close(handle), kOk);
        return content;
    }

    TempDir tmp_;
};

// ---------------------------------------------------------------- start-up

TEST_F(LinuxDosTest, StartsOnTheDeepestDriveHoldingTheWorkingDirectory) {
    fs::create_directories(Host("sub/deep/Mixed Case"));
    fs::create_directories(Host("outside"));
    // Seven 8-character directories and "a" make a DOS path of exactly 64
    // characters; "b" below it makes 66.
    std::string chain = "sub";
    std::string dosChain = "SUB";
    // The lengths add up as follows: "SUB" is 3 characters, six times a backslash and "DIRNAMEn"
    // is 54, and "\LASTDI" is 7, together 64. The directory "b" below it adds a backslash and a
    // letter, which makes 66 and is over the limit.
    for (int i = 0; i < 6; ++i) {
        chain += "/dirname" + std::to_string(i);
        dosChain += "\\DIRNAME" + std::to_string(i);
    }
    chain += "/lastdi";
    dosChain += "\\LASTDI";
    ASSERT_EQ(dosChain.size(), 64u);
    fs::create_directories(Host(chain + "/b"));
    const std::string t = tmp_.path().string();
    struct Case {
        std::string map;
        std::string cwd;
        char drive;
        std::string dir;
    };
    // Of the drives that hold the working directory the deepest one wins: sub/deep lies under C:
    // and D: alike, and D: is nearer. Two drives on the same directory go to the first in the map,
    // E: before F:. The map's order does not matter otherwise, as Z=/ listed first still loses to
    // C:. When no drive holds the directory, the first one starts at its root, and so does the
    // right drive when the DOS path would exceed 64 characters. Paths with ".." are resolved
    // before they are compared.
    const std::vector<Case> cases = {
        {"C=%;D=%/sub", t + "/sub/deep/Mixed Case", 'D', "DEEP\\MIXEDC~1"},
        {"C=%;D=%/sub", t + "/sub", 'D', ""},
        {"D=%/sub;C=%", t + "/outside", 'C', "OUTSIDE"},
        {"E=%/sub;F=%/sub", t + "/sub/deep", 'E', "DEEP"},
        {"Q=%/sub;R=%/outside", "/", 'Q', ""},
        {"Z=/;C=%", t + "/sub/deep", 'C', "SUB\\DEEP"},
        {"C=%;D=%/sub/deep", t + "/sub/deep/../deep", 'D', ""},
        {"C=%/sub/..", t + "/" + chain, 'C', dosChain},
        {"C=%", t + "/" + chain + "/b", 'C', ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map + " at " + c.cwd);
        auto dos = Make(c.map, c.cwd);
        EXPECT_EQ(dos->CurrentDrive(), c.drive);
        // The question mark can't be a result, so a call that reports success without filling in
        // the string fails the comparison. An empty string would hide that, since it is the proper
        // answer for a root.
        std::string dir = "?";
        EXPECT_EQ(dos->GetCurrentDirectory(0, dir), kOk);
        EXPECT_EQ(dir, c.dir);
        // Every other drive starts at its root.
        for (char other = 'A'; other <= 'Z'; ++other) {
            if (other == c.drive) continue;
            std::string otherDir = "?";
            // Drive number 0 means the current drive and 1 to 26 mean A: to Z:, so 'C' - 'A' + 1
            // is 3. Letters that are not in the map return an error and are passed over.
            if (dos->GetCurrentDirectory(other - 'A' + 1, otherDir) == kOk) {
                EXPECT_EQ(otherDir, "");
            }
        }
    }
}

TEST_F(LinuxDosTest, NeverChangesTheHostWorkingDirectory) {
    // The host's working directory belongs to the whole process. If the layer moved it, relative
    // host paths used anywhere else in the process would change their meaning, so a DOS change of
    // directory has to stay inside the layer.
    const fs::path before = fs::current_path();
    fs::create_directories(Host("data"));
    auto dos = MakeC();
    EXPECT_EQ(dos->ChangeDirectory("C:\\DATA"), kOk);
    EXPECT_EQ(fs::current_path(), before);
}

// ------------------------------------------------------------------- names

TEST_F(LinuxDosTest, HostNamesAppearAsShortNamesOrAliasesInDosOrder) {
    // Each file holds its own host name as content, so reading through a DOS name shows which host
    // entry it reached. The set mixes names that fit 8.3, two that differ in case alone, a dotted
    // name, and a real "ABCDEF~1" that looks like an alias.
    for (const char* name : {"Report.Doc", "report.doc", "long file name.text", ".bashrc", "README",
                             "zeta.TXT", "abcdefghij1", "abcdefghij2", "ABCDEF~1"}) {
        WriteHostFile(Host(name), name);
    }
    auto dos = MakeC();
    // An alias is the upper-case name without blanks and leading dot, cut to six characters, then
    // '~' and a number, then up to three characters of extension. "abcdefghij1" would be ABCDEF~1,
    // but a host file has that very name, so the two long names get ~2 and ~3. "REPORT.DOC" sorts
    // before "REPORT~1.DOC" because '.' comes before '~'.
    EXPECT_EQ(
        Search(*dos, "*.*", kAttrAll),
        (std::vector<std::string>{"ABCDEF~1", "ABCDEF~2", "ABCDEF~3", "BASHRC~1", "LONGFI~1.TEX",
                                  "README", "REPORT.DOC", "REPORT~1.DOC", "ZETA.TXT"}));
    // The first in byte order keeps the short name; the alias reaches the other.
    EXPECT_EQ(ReadDosFile(*dos, "REPORT.DOC"), "Report.Doc");
    EXPECT_EQ(ReadDosFile(*dos, "report~1.doc"), "report.doc");
    EXPECT_EQ(ReadDosFile(*dos, "ABCDEF~1"), "ABCDEF~1");
    EXPECT_EQ(ReadDosFile(*dos, "ABCDEF~2"), "abcdefghij1");
    EXPECT_EQ(ReadDosFile(*dos, "ABCDEF~3"), "abcdefghij2");
    EXPECT_EQ(ReadDosFile(*dos, "BASHRC~1"), ".bashrc");

    // Aliases stay the same while the set of names does not change, also for
    // a new layer, and a new name elsewhere in the order leaves them alone.
    auto again = MakeC();
    // "zzz" fits 8.3 and needs no alias, so it takes no number from the others.
    WriteHostFile(Host("zzz"), "z");
    MarkChangedFromOutside(tmp_.path());
    EXPECT_EQ(ReadDosFile(*again, "LONGFI~1.TEX"), "long file name.text");
    EXPECT_EQ(ReadDosFile(*again, "ABCDEF~3"), "abcdefghij2");
}

TEST_F(LinuxDosTest, NumberedAliasesKeepEightCharacters) {
    // The files are longname100.txt to longname110.txt. None fits eight characters and they share
    // the same first letters, so all eleven compete for numbers under one stem, and the last two
    // need two digits.
    for (int i = 0; i < 11; ++i) {
        WriteHostFile(Host("longname" + std::to_string(100 + i) + ".txt"), std::to_string(i));
    }
    auto dos = MakeC();
    const auto names = Search(*dos, "*.TXT", 0);
    ASSERT_EQ(names.size(), 11u);
    // Given in host name order; listed in DOS name order ('A' before '~').
    EXPECT_EQ(names.front(), "LONGNA~1.TXT");
    EXPECT_EQ(names[8], "LONGNA~9.TXT");
    // A two-digit number takes one more letter away from the stem: "LONGNA~9" and "LONGN~10" are
    // both eight characters long. Cutting to a fixed six letters would give nine and no longer be
    // a valid DOS name.
    EXPECT_EQ(names[9], "LONGN~10.TXT");
    EXPECT_EQ(names.back(), "LONGN~11.TXT");
    // The content is the loop index, so number 11 has to lead to index 10, which is
    // longname110.txt, and number 1 to index 0.
    EXPECT_EQ(ReadDosFile(*dos, "LONGN~11.TXT"), "10");
    EXPECT_EQ(ReadDosFile(*dos, "LONGNA~1.TXT"), "0");
}

TEST_F(LinuxDosTest, AliasesReachTheHostEntryForEveryOperation) {
    // One tree serves the whole test, and the operations build on each other: .profile is erased,
    // the second file renamed, the first made read-only, and the letter appended to and then
    // replaced. The host side is checked after each change, as a wrong alias could otherwise
    // report success on another file.
    WriteHostFile(Host("first long name.txt"), "one");
    WriteHostFile(Host("second long name.txt"), "two");
    WriteHostFile(Host(".profile"), "three");
    fs::create_directories(Host("My Documents"));
    WriteHostFile(Host("My Documents/Letter to Bob.doc"), "four");
    auto dos = MakeC();
    EXPECT_EQ(ReadDosFile(*dos, "C:\\MYDOCU~1\\LETTER~1.DOC"), "four");
    EXPECT_EQ(dos->ChangeDirectory("C:\\MYDOCU~1"), kOk);
    EXPECT_EQ(ReadDosFile(*dos, "LETTER~1.DOC"), "four");
    FileIdentity byAlias, byHost;
    EXPECT_EQ(dos->GetFileIdentity("LETTER~1.DOC", byAlias), kOk);
    // The expected identity comes from the host's own stat, independent of the layer, so the
    // comparison shows that the alias led to this very inode.
    struct stat st {};
    ASSERT_EQ(stat(Host("My Documents/Letter to Bob.doc").c_str(), &st), 0);
    // A host directory drive's identity is its kind word, device and inode.
    byHost.words = {1, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    0};
    EXPECT_EQ(byAlias, byHost);

    EXPECT_EQ(dos->Erase("C:\\PROFIL~1"), kOk);
    EXPECT_FALSE(fs::exists(Host(".profile")));
    // The new name is a plain short name, so the host file ends up in lower case as "second.txt"
    // and the long name is gone.
    EXPECT_EQ(dos->Rename("C:\\SECOND~1.TXT", "C:\\SECOND.TXT"), kOk);
    EXPECT_EQ(ReadHostFile(Host("second.txt")), "two");
    EXPECT_FALSE(fs::exists(Host("second long name.txt")));
    EXPECT_EQ(dos->SetAttributes("C:\\FIRSTL~1.TXT", kAttrArchive | kAttrReadOnly), kOk);
    EXPECT_FALSE(HostWritable(Host("first long name.txt")));
    FileHandle handle = -1;
    ASSERT_EQ(dos->OpenAppend("C:\\MYDOCU~1\\LETTER~1.DOC", handle), kOk);
    std::size_t moved = 0;
    EXPECT_EQ(dos->Write(handle, "!", 1, moved), kOk);
    EXPECT_EQ(dos->Close(handle), kOk);
    EXPECT_EQ(ReadHostFile(Host("My Documents/Letter to Bob.doc")), "four!");
    // Creating under an alias truncates the entry it stands for.
    EXPECT_EQ(WriteDosFile(*dos, "C:\\MYDOCU~1\\LETTER~1.DOC", "new"), kOk);
    EXPECT_EQ(ReadHostFile(Host("My Documents/Letter to Bob.doc")), "new");
    // After the append and the replacement the directory still holds a single entry under the same
    // alias. A second entry would mean that Create had made a file literally named after the
    // alias.
    EXPECT_EQ(Search(*dos, "C:\\MYDOCU~1\\*.*", 0), (std::vector<std::string>{"LETTER~1.DOC"}));
}

TEST_F(LinuxDosTest, LooksUpEachComponentIgnoringCase) {
    fs::create_directories(Host("SubDir/inner"));
    WriteHostFile(Host("SubDir/inner/MiXeD.TxT"), "mixed");
    WriteHostFile(Host("UPPER.TXT"), "upper");
    WriteHostFile(Host("LongFile.Txt"), "long");
    auto dos = MakeC();
    // A longer name is cut to 8.3 before it is looked up, as DOS does.
    EXPECT_EQ(ReadDosFile(*dos, "longfilename.txt"), "long");
    // The four spellings reach one file by upper case, lower case, forward slashes, and a path
    // without a drive that goes through "." and "..". The host directory is "SubDir" and the file
    // "MiXeD.TxT", so opening the text as given would fail on a case-sensitive host.
    for (const char* path :
         {"C:\\SUBDIR\\INNER\\MIXED.TXT", "c:\\subdir\\inner\\mixed.txt",
          "C:/SubDir/Inner/mixed.TXT", "\\subdir\\..\\subdir\\.\\inner\\mixed.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(ReadDosFile(*dos, path), "mixed");
    }
    EXPECT_EQ(ReadDosFile(*dos, "upper.txt"), "upper");
    EXPECT_EQ(dos->ChangeDirectory("subdir\\INNER"), kOk);
    std::string dir;
    // Drive number 3 is C:. The directory comes back in upper case, without the drive and without
    // a leading backslash, whatever case the host or the caller used.
    EXPECT_EQ(dos->GetCurrentDirectory(3, dir), kOk);
    EXPECT_EQ(dir, "SUBDIR\\INNER");
    EXPECT_EQ(ReadDosFile(*dos, "mixed.txt"), "mixed");
    EXPECT_EQ(ReadDosFile(*dos, "..\\..\\upper.txt"), "upper");
}

TEST_F(LinuxDosTest, SeesChangesMadeFromOutside) {
    WriteHostFile(Host("old.txt"), "old");
    auto dos = MakeC();
    EXPECT_EQ(Search(*dos, "*.*", 0), (std::vector<std::string>{"OLD.TXT"}));
    EXPECT_EQ(ReadDosFile(*dos, "OLD.TXT"), "old");
    WriteHostFile(Host("New File.txt"), "new");
    fs::remove(Host("old.txt"));
    // The new file differs from the removed one just in case, so its DOS name stays OLD.TXT while
    // the host spelling changes. A layer that held on to "old.txt" would report the file as
    // missing.
    WriteHostFile(Host("Old.txt"), "Old");
    // No settling time is waited here, so the search that follows has to notice the new
    // modification time by itself.
    MarkChangedFromOutside(tmp_.path());
    EXPECT_EQ(Search(*dos, "*.*", 0), (std::vector<std::string>{"NEWFIL~1.TXT", "OLD.TXT"}));
    EXPECT_EQ(ReadDosFile(*dos, "OLD.TXT"), "Old");
    EXPECT_EQ(ReadDosFile(*dos, "NEWFIL~1.TXT"), "new");
}

TEST_F(LinuxDosTest, NamesFollowTheLayersOwnChanges) {
    // Two pairs that compete for DOS names: the long ones get AAAAAA~1 and AAAAAA~2, while
    // Report.Doc takes the short name and report.doc becomes REPORT~1.DOC, because 'R' comes
    // before 'r' in byte order. Reading both first makes the layer learn the names that its own
    // changes must then keep up to date.
    WriteHostFile(Host("aaaaaaaaaa1"), "one");
    WriteHostFile(Host("aaaaaaaaaa2"), "two");
    WriteHostFile(Host("Report.Doc"), "upper");
    WriteHostFile(Host("report.doc"), "lower");
    auto dos = MakeC();
    EXPECT_EQ(ReadDosFile(*dos, "AAAAAA~2"), "two");
    EXPECT_EQ(ReadDosFile(*dos, "REPORT~1.DOC"), "lower");
    // With the first gone, the second keeps its alias: a list of names
    // taken before the erase (a move's) still reaches the file it listed.
    EXPECT_EQ(dos->Erase("AAAAAA~1"), kOk);
    EXPECT_EQ(ReadDosFile(*dos, "AAAAAA~1"), "<error 2>");
    EXPECT_EQ(ReadDosFile(*dos, "AAAAAA~2"), "two");
    // The next host name in byte order takes over a short name.
    EXPECT_EQ(dos->Erase("REPORT.DOC"), kOk);
    EXPECT_EQ(ReadDosFile(*dos, "REPORT.DOC"), "lower");
    EXPECT_EQ(ReadDosFile(*dos, "REPORT~1.DOC"), "<error 2>");
    EXPECT_EQ(Search(*dos, "*.*", 0), (std::vector<std::string>{"AAAAAA~2", "REPORT.DOC"}));
    EXPECT_EQ(dos->Rename("AAAAAA~2", "B.TXT"), kOk);
    EXPECT_EQ(dos->Rename("REPORT.DOC", "REPORT.OLD"), kOk);
    // The old names have to fail at once, without a wait, since it was the layer itself that
    // renamed the files.
    EXPECT_EQ(ReadDosFile(*dos, "AAAAAA~2"), "<error 2>");
    EXPECT_EQ(ReadDosFile(*dos, "REPORT.DOC"), "<error 2>");
    EXPECT_EQ(ReadDosFile(*dos, "B.TXT"), "two");
    EXPECT_EQ(ReadDosFile(*dos, "REPORT.OLD"), "lower");
    WriteHostFile(Host("aaaaaaaaaa3"), "three");
    MarkChangedFromOutside(tmp_.path());
    // The next operation is a read by name, which may be answered from names the layer already
    // trusts. Without the wait the new file could be reported as missing. Both numbers are free by
    // now, as ~1 was erased and ~2 became B.TXT, so the new file gets ~1.
    LetTheSettlingTimePass();
    // A new name takes the lowest number free.
    EXPECT_EQ(ReadDosFile(*dos, "AAAAAA~1"), "three");
    EXPECT_EQ(Search(*dos, "*.*", 0),
              (std::vector<std::string>{"AAAAAA~1", "B.TXT", "REPORT.OLD"}));
}

TEST_F(LinuxDosTest, CreateFindsAnExistingEntryOfAnyCase) {
    auto dos = MakeC();
    // Fifty files made through the layer give it a directory it knows from its own work. The file
    // that then comes from outside has to be found all the same, or Create would put "report.doc"
    // next to "Report.Doc" and DOS would have two files for one name.
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(WriteDosFile(*dos, "F" + std::to_string(i) + ".DAT", "x"), kOk);
    }
    WriteHostFile(Host("Report.Doc"), "outside");
    MarkChangedFromOutside(tmp_.path());
    EXPECT_EQ(WriteDosFile(*dos, "REPORT.DOC", "inside"), kOk);
    EXPECT_EQ(ReadHostFile(Host("Report.Doc")), "inside");
    EXPECT_FALSE(fs::exists(Host("report.doc")));
    // The names this layer made are known without reading them back.
    EXPECT_EQ(ReadDosFile(*dos, "F49.DAT"), "x");
    // The fifty files made here and the one from outside.
    EXPECT_EQ(Search(*dos, "*.*", 0).size(), 51u);
    EXPECT_EQ(dos->Erase("F0.DAT"), kOk);
    EXPECT_EQ(dos->Rename("F1.DAT", "G1.DAT"), kOk);
    EXPECT_EQ(ReadDosFile(*dos, "F0.DAT"), "<error 2>");
    EXPECT_EQ(ReadDosFile(*dos, "G1.DAT"), "x");
    // F0 was erased and F1 now begins with a G, so 48 of the fifty files still match.
    EXPECT_EQ(Search(*dos, "F*.*", 0).size(), 48u);
}

TEST_F(LinuxDosTest, CreatesLowerCaseNamesCutToEightThree) {
    fs::create_directories(Host("dir"));
    auto dos = MakeC();
    struct Case {
        const char* dosName;
        ResultCode rc;
        const char* hostName;
    };
    // Names that are too long are cut to 8.3, and a trailing dot is dropped, but characters or
    // dots that DOS does not allow are refused with access denied. So are the names of directories
    // and the root. A missing directory, or a file in a directory's place, gives path not found,
    // and an unmapped letter gives invalid drive. No host name is given for a refused case, since
    // nothing may appear.
    const std::vector<Case> cases = {
        {"REPORT.DOC", kOk, "report.doc"},
        {"LongFileName.Text", kOk, "longfile.tex"},
        {"TRAIL.", kOk, "trail"},
        {"C:\\DIR\\SUB.TXT", kOk, "dir/sub.txt"},
        {"BAD*.TXT", kAccessDenied, nullptr},
        {"Q?.TXT", kAccessDenied, nullptr},
        {"A+B.TXT", kAccessDenied, nullptr},
        {"A.B.C", kAccessDenied, nullptr},
        {".HIDDEN", kAccessDenied, nullptr},
        {"WITH BLANK", kAccessDenied, nullptr},
        {"DIR", kAccessDenied, nullptr},
        {"C:\\DIR\\", kAccessDenied, nullptr},
        {"C:\\", kAccessDenied, nullptr},
        {"C:\\MISSING\\X.TXT", kPathNotFound, nullptr},
        {"C:\\REPORT.DOC\\X.TXT", kPathNotFound, nullptr},
        {"Q:\\X.TXT", kInvalidDrive, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dosName);
        // Counts the entries of the whole tree before the call. The count must not change after a
        // refusal, which also catches a temporary file or a wrongly spelled name that a check for
        // one path would miss.
        const auto before = std::distance(fs::recursive_directory_iterator(tmp_.path()),
                                          fs::recursive_directory_iterator());
        FileHandle handle = -1;
        EXPECT_EQ(dos->Create(c.dosName, handle), c.rc);
        if (c.rc == kOk) {
            // The file has to be closed before the host is asked, because a new file gets its name
            // at the close.
            EXPECT_EQ(dos->Close(handle), kOk);
            EXPECT_TRUE(fs::is_regular_file(Host(c.hostName)));
        } else {
            EXPECT_EQ(std::distance(fs::recursive_directory_iterator(tmp_.path()),
                                    fs::recursive_directory_iterator()),
                      before);
        }
    }
    // Creating a file that exists truncates it.
    WriteHostFile(Host("report.doc"), "long content");
    EXPECT_EQ(WriteDosFile(*dos, "report.doc", "ab"), kOk);
    EXPECT_EQ(ReadHostFile(Host("report.doc")), "ab");
}

// ------------------------------------------------------------------ search

TEST_F(LinuxDosTest, SearchFiltersByAttributeMask) {
    // Each file stands for one reason to be left out: a.txt is hidden and s.sys a system file by
    // their stored values, .dot is hidden by its name, r.txt is read-only by permission, and "hid"
    // is both a directory and hidden.
    WriteHostFile(Host("b.txt"), "bb");
    WriteHostFile(Host("a.txt"), "a");
    SetHostXattr(Host("a.txt"), "0x22");
    WriteHostFile(Host("s.sys"), "s");
    SetHostXattr(Host("s.sys"), "0x24");
    WriteHostFile(Host("r.txt"), "r");
    fs::permissions(Host("r.txt"), fs::perms::owner_write, fs::perm_options::remove);
    WriteHostFile(Host(".dot"), "d");
    fs::create_directories(Host("sub/inner"));
    fs::create_directories(Host("hid"));
    SetHostXattr(Host("hid"), "0x2");
    WriteHostFile(Host("sub/x.txt"), "x");
    auto dos = MakeC();
    struct Case {
        const char* pattern;
        std::uint8_t mask;
        std::vector<std::string> names;
    };
    // An entry that is hidden, system or a directory shows up when the mask has the bit for each
    // of those it is: HID needs the hidden and the directory bit. Read-only and archive files come
    // up in any case, so R.TXT is there with mask 0. "*" matches names without an extension, "*.*"
    // matches everything. The dot entries belong to subdirectories, have to match the pattern and
    // need the directory bit. A path that ends in a backslash finds nothing.
    const std::vector<Case> cases = {
        {"*.*", 0, {"B.TXT", "R.TXT"}},
        {"*.*", kAttrReadOnly | kAttrArchive, {"B.TXT", "R.TXT"}},
        {"*.*", kAttrHidden, {"A.TXT", "B.TXT", "DOT~1", "R.TXT"}},
        {"*.*", kAttrSystem, {"B.TXT", "R.TXT", "S.SYS"}},
        {"*.*", kAttrDirectory, {"B.TXT", "R.TXT", "SUB"}},
        {"*.*", kAttrDirectory | kAttrHidden, {"A.TXT", "B.TXT", "DOT~1", "HID", "R.TXT", "SUB"}},
        {"*.*", kAttrAll, {"A.TXT", "B.TXT", "DOT~1", "HID", "R.TXT", "S.SYS", "SUB"}},
        {"*.TXT", kAttrAll, {"A.TXT", "B.TXT", "R.TXT"}},
        {"*", kAttrAll, {"DOT~1", "HID", "SUB"}},
        {"?.*", kAttrAll, {"A.TXT", "B.TXT", "R.TXT", "S.SYS"}},
        {"B.TXT", 0, {"B.TXT"}},
        {"b.txt", 0, {"B.TXT"}},
        {"A.TXT", 0, {}},
        {"A.TXT", kAttrHidden, {"A.TXT"}},
        {"SUB", 0, {}},
        {"SUB", kAttrDirectory, {"SUB"}},
        {"NONE.*", kAttrAll, {}},
        {"SUB\\*.*", kAttrAll, {".", "..", "INNER", "X.TXT"}},
        {"C:\\SUB\\*.*", 0, {"X.TXT"}},
        {"SUB\\*", kAttrDirectory, {".", "..", "INNER"}},
        {"SUB\\*.TXT", kAttrDirectory, {"X.TXT"}},
        {"C:\\SUB\\INNER\\*.*", kAttrDirectory, {".", ".."}},
        {"C:\\SUB\\", kAttrAll, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " mask " + std::to_string(c.mask));
        // Starting from -1 makes sure that the code compared below was really set by this search.
        // A search that finds nothing says so from FindFirst on, with no more files and not file
        // not found.
        ResultCode first = -1;
        EXPECT_EQ(Search(*dos, c.pattern, c.mask, &first), c.names);
        EXPECT_EQ(first, c.names.empty() ? kNoMoreFiles : kOk);
    }
}

TEST_F(LinuxDosTest, SearchGivesAttributesTimesAndSizes) {
    WriteHostFile(Host("data.bin"), std::string(1234, 'x'));
    fs::create_directories(Host("dir"));
    auto dos = MakeC();
    SearchState state;
    SearchRecord found;
    ASSERT_EQ(dos->FindFirst("*.*", kAttrAll, state, found), kOk);
    EXPECT_EQ(found.name, "DATA.BIN");
    EXPECT_EQ(found.attributes, kAttrArchive);
    EXPECT_EQ(found.size, 1234);
    struct stat st {};
    ASSERT_EQ(stat(Host("data.bin").c_str(), &st), 0);
    // The expected time comes from the host's whole seconds through the same packing function, so
    // this checks which time is reported and not how it is packed.
    EXPECT_EQ(found.time, PackDosTime(st.st_mtim.tv_sec));
    ASSERT_EQ(dos->FindNext(state, found), kOk);
    EXPECT_EQ(found.name, "DIR");
    EXPECT_EQ(found.attributes, kAttrDirectory);
    EXPECT_EQ(found.size, 0);
    EXPECT_EQ(dos->FindNext(state, found), kNoMoreFiles);
    // Asking again after the end gives the same answer, so a program that calls once too often
    // neither starts over nor gets another error.
    EXPECT_EQ(dos->FindNext(state, found), kNoMoreFiles);
}

TEST_F(LinuxDosTest, SearchErrors) {
    WriteHostFile(Host("file.txt"), "f");
    auto dos = MakeC();
    SearchState state;
    SearchRecord found;
    // A search tells a bad directory from a pattern without a match: a missing directory, or a
    // file used as one, is path not found, while "*.NON" in a good directory is no more files.
    EXPECT_EQ(dos->FindFirst("C:\\MISSING\\*.*", kAttrAll, state, found), kPathNotFound);
    EXPECT_EQ(dos->FindFirst("C:\\FILE.TXT\\*.*", kAttrAll, state, found), kPathNotFound);
    EXPECT_EQ(dos->FindFirst("Q:\\*.*", kAttrAll, state, found), kInvalidDrive);
    EXPECT_EQ(dos->FindFirst("*.NON", kAttrAll, state, found), kNoMoreFiles);
}

TEST_F(LinuxDosTest, SymbolicLinksAreFollowedWithoutEndlessScans) {
    fs::create_directories(Host("a/real"));
    WriteHostFile(Host("a/real/f.txt"), "f");
    // The link points back to the directory above "a", so a scan that went through it would come
    // by "a" again without end. The second link gives a directory a second name beside it, and the
    // last one leads nowhere. Neither LOOP nor DANGLING may be listed below, while ALIAS and
    // LINK.TXT appear like ordinary entries.
    fs::create_directory_symlink("..", Host("a/loop"));
    fs::create_directory_symlink("real", Host("a/alias"));
    fs::create_symlink("real/f.txt", Host("a/link.txt"));
    fs::create_symlink("nowhere", Host("a/dangling"));
    // E: has a size, so its free room is found by walking the tree, which gives the links a second
    // way to trap the layer. C: covers the search on the same files.
    auto dos = Make("C=%;E=%/a,size=1M,cluster=512");
    EXPECT_EQ(Search(*dos, "C:\\A\\*.*", kAttrAll),
              (std::vector<std::string>{".", "..", "ALIAS", "LINK.TXT", "REAL"}));
    EXPECT_EQ(ReadDosFile(*dos, "C:\\A\\ALIAS\\F.TXT"), "f");
    EXPECT_EQ(ReadDosFile(*dos, "C:\\A\\LINK.TXT"), "f");
    // A tree walk of every directory a search gives comes to an end.
    std::vector<std::string> pending{"C:\\"};
    int directories = 0;
    // The bound of 100 turns an endless scan into a failed expectation instead of a hanging test.
    // The tree has far fewer directories.
    while (!pending.empty() && directories < 100) {
        const std::string dir = pending.back();
        pending.pop_back();
        ++directories;
        SearchState state;
        SearchRecord found;
        for (ResultCode rc = dos->FindFirst(dir + "*.*", kAttrAll, state, found); rc == kOk;
             rc = dos->FindNext(state, found)) {
            // Skipping names that begin with a dot keeps the walk from following "." and "..",
            // which would go round even on a tree without links.
            if (found.attributes == kAttrDirectory && found.name[0] != '.') {
                pending.push_back(dir + found.name + "\\");
            }
        }
    }
    EXPECT_LT(directories, 100);
    // The usage walk of an emulated disk ends as well.
    DriveFigures figures;
    EXPECT_EQ(dos->GetDriveFigures(5, figures), kOk);
    // REAL, f.txt, and through the links: LOOP (the directory above) and
    // LINK.TXT; ALIAS reaches a directory already counted.
    EXPECT_EQ(figures.freeBytes, 1024 * 1024 - 4 * 512);
}

// ------------------------------------------------------------ emulated disk

TEST_F(LinuxDosTest, EmulatedDiskWritesOnlyWhatFits) {
    fs::create_directories(Host("a"));
    // The disk has just four clusters of 1024 bytes, so each step below can be followed by hand.
    auto dos = Make("A=%/a,size=4096,cluster=1024");
    DriveFigures figures;
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    EXPECT_EQ(figures.totalBytes, 4096);
    EXPECT_EQ(figures.freeBytes, 4096);
    EXPECT_EQ(figures.bytesPerCluster, 1024u);

    FileHandle handle = -1;
    ASSERT_EQ(dos->Create("A:\\ONE.DAT", handle), kOk);
    const std::string data(5000, 'd');
    std::size_t moved = 0;
    EXPECT_EQ(dos->Write(handle, data.data(), 100, moved), kOk);
    EXPECT_EQ(moved, 100u);
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    EXPECT_EQ(figures.freeBytes, 3072);  // one whole cluster for 100 bytes
    // The first 100 bytes took one cluster, which has 924 bytes to spare. With the three free
    // clusters of 1024, there is room for 3996 of the 5000 bytes.
    EXPECT_EQ(dos->Write(handle, data.data(), 5000, moved), kOk);
    EXPECT_EQ(moved, 3996u);  // the disk is full: a short write
    // A full disk is no error to Write: it returns kOk and moves fewer bytes, here none. Callers
    // have to compare the count with what they asked for to learn that the disk is full.
    EXPECT_EQ(dos->Write(handle, data.data(), 1, moved), kOk);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(dos->Close(handle), kOk);
    EXPECT_EQ(fs::file_size(Host("a/one.dat")), 4096u);
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    EXPECT_EQ(figures.freeBytes, 0);

    // Erasing gives the clusters back; a directory takes one.
    EXPECT_EQ(dos->Erase("A:\\ONE.DAT"), kOk);
    EXPECT_EQ(dos->MakeDirectory("A:\\SUB"), kOk);
    ASSERT_EQ(dos->Create("A:\\SUB\\TWO.DAT", handle), kOk);
    // The directory took one of the four clusters, so 3 * 1024 = 3072 bytes fit.
    EXPECT_EQ(dos->Write(handle, data.data(), 5000, moved), kOk);
    EXPECT_EQ(moved, 3072u);
    EXPECT_EQ(dos->Close(handle), kOk);
    // No cluster is left for another directory.
    EXPECT_EQ(dos->MakeDirectory("A:\\MORE"), kAccessDenied);
    // The refusal must come before the host is touched, or a directory the disk has no room for
    // would be left behind.
    EXPECT_FALSE(fs::exists(Host("a/more")));
    // Creating it again frees the old file's clusters only when the new one
    // takes its place: until then the disk stays full.
    ASSERT_EQ(dos->Create("A:\\SUB\\TWO.DAT", handle), kOk);
    // SUB holds one cluster and the old TWO.DAT the other three, so the new file gets no byte at
    // all. Closing it still puts it in place of the old one, now empty, and that frees the three
    // clusters: 3072 bytes are free afterwards.
    EXPECT_EQ(dos->Write(handle, data.data(), 1500, moved), kOk);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(dos->Close(handle), kOk);
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    EXPECT_EQ(figures.freeBytes, 4096 - 1024);
}

TEST_F(LinuxDosTest, EmulatedDiskCountsClustersOfEverythingBelowIt) {
    fs::create_directories(Host("a/d1/d2"));
    WriteHostFile(Host("a/one"), "1");
    WriteHostFile(Host("a/d1/exact"), std::string(512, 'e'));
    WriteHostFile(Host("a/d1/d2/over"), std::string(513, 'o'));
    WriteHostFile(Host("a/empty"), "");
    struct Case {
        std::string options;
        std::int64_t total;
        std::int64_t free;
        std::uint32_t cluster;
    };
    // A started cluster counts as a whole one: 512 bytes take one cluster of 512, 513 bytes take
    // two, and the empty file takes none. With clusters of one byte the two directories cost a
    // byte each. When the tree needs more than the disk has, as with 6 * 512 = 3072 bytes on a
    // disk of 3000, the free room is reported as 0 and not as a negative number. Without a cluster
    // option the size is 512.
    const std::vector<Case> cases = {
        // 2 directories + 1 + 1 + 2 clusters of 512.
        {",size=10K", 10240, 10240 - 6 * 512, 512},
        {",size=10K,cluster=4096", 10240, 0, 4096},  // 5 clusters of 4096 > 10K
        {",size=1M,cluster=1", 1048576, 1048576 - 2 - 1 - 512 - 513, 1},
        {",size=3000", 3000, 0, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        auto dos = Make("A=%/a" + c.options);
        DriveFigures figures;
        ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
        EXPECT_EQ(figures.totalBytes, c.total);
        EXPECT_EQ(figures.freeBytes, c.free);
        EXPECT_EQ(figures.bytesPerCluster, c.cluster);
    }
}

TEST_F(LinuxDosTest, EmulatedDiskOfOddSizeFillsWholeClustersOnly) {
    fs::create_directories(Host("a"));
    WriteHostFile(Host("a/log.txt"), std::string(100, 'l'));
    // 2600 bytes hold two whole clusters of 1024, and the remaining 552 can't be given to a file.
    // The log takes one cluster, so one more is left.
    auto dos = Make("A=%/a,size=2600,cluster=1024");
    FileHandle handle = -1;
    ASSERT_EQ(dos->OpenAppend("A:\\LOG.TXT", handle), kOk);
    const std::string data(5000, 'd');
    std::size_t moved = 0;
    // 924 bytes of the first cluster's slack and one more whole cluster.
    EXPECT_EQ(dos->Write(handle, data.data(), data.size(), moved), kOk);
    EXPECT_EQ(moved, 924u + 1024u);
    EXPECT_EQ(dos->Close(handle), kOk);
    DriveFigures figures;
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    // The odd 552 bytes still count as free, although no write can use them. Free room above zero
    // is therefore no promise that another byte fits.
    EXPECT_EQ(figures.freeBytes, 2600 - 2048);
}

TEST_F(LinuxDosTest, PlainDirectoryFiguresComeFromTheHostFileSystem) {
    // D: has a cluster size but no total size, so its figures still come from the host and just
    // the cluster size is replaced. The host's numbers can't be known beforehand, so the test
    // checks how they relate to each other.
    auto dos = Make("C=%;D=%,cluster=2048");
    DriveFigures figures;
    ASSERT_EQ(dos->GetDriveFigures(3, figures), kOk);
    EXPECT_GT(figures.totalBytes, 0);
    EXPECT_GE(figures.freeBytes, 0);
    EXPECT_LE(figures.freeBytes, figures.totalBytes);
    struct stat st {};
    ASSERT_EQ(stat(tmp_.path().c_str(), &st), 0);
    EXPECT_GT(figures.bytesPerCluster, 0u);
    ASSERT_EQ(dos->GetDriveFigures(4, figures), kOk);
    EXPECT_EQ(figures.bytesPerCluster, 2048u);
    EXPECT_EQ(dos->GetDriveFigures(5, figures), kInvalidDrive);
    // A failed call sets both figures to -1. They held the numbers of D: from the call before,
    // which a caller could otherwise take for those of the missing drive.
    EXPECT_EQ(figures.totalBytes, -1);
    EXPECT_EQ(figures.freeBytes, -1);
}

// ------------------------------------------------------- write protection

TEST_F(LinuxDosTest, WriteProtectedDriveRefusesEveryChange) {
    fs::create_directories(Host("dir"));
    WriteHostFile(Host("file.txt"), "content");
    // Both letters lie on the same directory, so a refusal on W: comes from the drive's option and
    // not from the host's permissions. The last step changes the same file through C: to show it.
    auto dos = Make("C=%;W=%,ro");
    FileHandle readHandle = -1;
    // Opened before the table, because setting a file's time works on a handle. The handle is
    // valid and so is the time given there, 0x21 << 16 for the first of January 1980, which leaves
    // write protection as the one reason to refuse.
    ASSERT_EQ(dos->OpenRead("W:\\FILE.TXT", readHandle), kOk);
    struct Case {
        const char* what;
        std::function<ResultCode()> op;
    };
    FileHandle handle = -1;
    // Protection is checked before the name is looked up, so erasing a file that does not exist is
    // also answered with write protected and not with file not found. The operations capture the
    // locals by reference and run in the loop below.
    const std::vector<Case> cases = {
        {"create new", [&] { return dos->Create("W:\\NEW.TXT", handle); }},
        {"create existing", [&] { return dos->Create("W:\\FILE.TXT", handle); }},
        {"append", [&] { return dos->OpenAppend("W:\\FILE.TXT", handle); }},
        {"erase", [&] { return dos->Erase("W:\\FILE.TXT"); }},
        {"erase missing", [&] { return dos->Erase("W:\\NONE.TXT"); }},
        {"rename", [&] { return dos->Rename("W:\\FILE.TXT", "W:\\OTHER.TXT"); }},
        {"make directory", [&] { return dos->MakeDirectory("W:\\NEWDIR"); }},
        {"set attributes", [&] { return dos->SetAttributes("W:\\FILE.TXT", kAttrHidden); }},
        {"set time", [&] { return dos->SetFileTime(readHandle, 0x21 << 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(), kWriteProtected);
    }
    // The codes alone would not show a change made before the refusal, so content, stored
    // attributes and new names are checked on the host.
    EXPECT_EQ(ReadHostFile(Host("file.txt")), "content");
    EXPECT_EQ(GetHostXattr(Host("file.txt")), "<none>");
    EXPECT_FALSE(fs::exists(Host("new.txt")));
    EXPECT_FALSE(fs::exists(Host("newdir")));
    // Reading is not a change.
    std::string content(7, '\0');
    std::size_t moved = 0;
    EXPECT_EQ(dos->Read(readHandle, content.data(), 7, moved), kOk);
    EXPECT_EQ(content, "content");
    EXPECT_EQ(dos->Close(readHandle), kOk);
    std::uint8_t attributes = 0;
    EXPECT_EQ(dos->GetAttributes("W:\\FILE.TXT", attributes), kOk);
    EXPECT_EQ(dos->ChangeDirectory("W:\\DIR"), kOk);
    // Without a backslash after the colon the pattern refers to the current directory of W:, which
    // is now the empty DIR. Searching the root instead would find FILE.TXT.
    EXPECT_EQ(Search(*dos, "W:*.*", 0), std::vector<std::string>{});
    // The same file is writable through a drive without protection.
    EXPECT_EQ(dos->SetAttributes("C:\\FILE.TXT", kAttrHidden), kOk);
}

// ------------------------------------------------------ not ready, changes

TEST_F(LinuxDosTest, MissingDirectoryIsADriveNotReady) {
    auto dos = Make("C=%;A=%/floppy");
    // These variables take the results of the operations below, which capture them by reference,
    // so they have to outlive the table.
    std::string dir;
    DriveFigures figures;
    FileHandle handle = -1;
    SearchState state;
    SearchRecord found;
    std::uint8_t attributes = 0;
    FileIdentity id;
    struct Case {
        const char* what;
        std::function<ResultCode()> op;
    };
    // Readiness comes before the path: X does not exist on A:, yet each operation reports drive
    // not ready and not file or path not found. That lets a caller ask for a diskette instead of
    // reporting a missing file.
    const std::vector<Case> cases = {
        {"current directory", [&] { return dos->GetCurrentDirectory(1, dir); }},
        {"change directory", [&] { return dos->ChangeDirectory("A:\\"); }},
        {"figures", [&] { return dos->GetDriveFigures(1, figures); }},
        {"search", [&] { return dos->FindFirst("A:*.*", kAttrAll, state, found); }},
        {"open", [&] { return dos->OpenRead("A:\\X", handle); }},
        {"create", [&] { return dos->Create("A:\\X", handle); }},
        {"append", [&] { return dos->OpenAppend("A:\\X", handle); }},
        {"erase", [&] { return dos->Erase("A:\\X"); }},
        {"rename", [&] { return dos->Rename("A:\\X", "A:\\Y"); }},
        {"make directory", [&] { return dos->MakeDirectory("A:\\D"); }},
        {"attributes", [&] { return dos->GetAttributes("A:\\X", attributes); }},
        {"file id", [&] { return dos->GetFileIdentity("A:\\X", id); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(), kDriveNotReady);
    }
    EXPECT_EQ(dos->GetDriveFigures(1, figures), kDriveNotReady);
    EXPECT_EQ(figures.totalBytes, -1);
    EXPECT_EQ(figures.freeBytes, -1);
    // Neither a directory nor a disk image (a regular file or a block
    // device) in DIR's place is no diskette either.
    ASSERT_EQ(mkfifo(Host("floppy").c_str(), 0600), 0);
    EXPECT_EQ(dos->GetCurrentDirectory(1, dir), kDriveNotReady);
    fs::remove(Host("floppy"));
    // A directory mapped with size= is never an image.
    auto sized = Make("C=%;A=%/floppy,size=1440K");
    WriteHostFile(Host("floppy"), "");
    EXPECT_EQ(sized->GetCurrentDirectory(1, dir), kDriveNotReady);
    fs::remove(Host("floppy"));
    // Inserting the diskette.
    fs::create_directories(Host("floppy"));
    EXPECT_EQ(dos->GetCurrentDirectory(1, dir), kOk);
    EXPECT_EQ(dos->ChangeDirectory("A:\\"), kOk);
    EXPECT_EQ(dos->CurrentDrive(), 'A');
    // Expansion is only a matter of names: it does not need the diskette.
    fs::remove(Host("floppy"));
    std::string full;
    EXPECT_EQ(dos->ExpandPath("A:X", full), kOk);
    EXPECT_EQ(full, "A:\\X");
}

TEST_F(LinuxDosTest, ReplacingTheDirectoryIsADisketteChange) {
    fs::create_directories(Host("floppy"));
    WriteHostFile(Host("floppy/first.txt"), std::string(600, '1'));
    auto dos = Make("A=%/floppy,size=1440K");
    DriveFigures figures;
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    // 1440K is 1474560 bytes, and the file of 600 bytes takes two clusters of 512.
    EXPECT_EQ(figures.freeBytes, 1474560 - 1024);
    EXPECT_EQ(Search(*dos, "A:\\*.*", kAttrAll), (std::vector<std::string>{"FIRST.TXT"}));
    FileHandle handle = -1;
    ASSERT_EQ(dos->Create("A:\\KEEP.TXT", handle), kOk);
    EXPECT_EQ(dos->Close(handle), kOk);

    // The old directory lives on under another name and a new one takes its path. A layer that
    // still held the old directory open would go on showing FIRST.TXT, so the test announces a key
    // wait before it looks again.
    fs::rename(Host("floppy"), Host("first-diskette"));
    fs::create_directories(Host("floppy"));
    WriteHostFile(Host("floppy/second.txt"), "2");
    dos->LetGoOfHeld();  // the key wait of the prompt
    EXPECT_EQ(Search(*dos, "A:\\*.*", kAttrAll), (std::vector<std::string>{"SECOND.TXT"}));
    EXPECT_EQ(ReadDosFile(*dos, "A:\\FIRST.TXT"), "<error 2>");
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    EXPECT_EQ(figures.freeBytes, 1474560 - 512);
    // Writing on the new diskette counts its own usage, not the old one's.
    ASSERT_EQ(dos->Create("A:\\NEW.TXT", handle), kOk);
    std::size_t moved = 0;
    EXPECT_EQ(dos->Write(handle, "n", 1, moved), kOk);
    EXPECT_EQ(dos->Close(handle), kOk);
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    // second.txt and NEW.TXT hold one byte each and take one cluster each. Usage carried over from
    // the first diskette would give a smaller number.
    EXPECT_EQ(figures.freeBytes, 1474560 - 1024);
}

// ------------------------------------------------------------- attributes

TEST_F(LinuxDosTest, AttributesRoundTripThroughPermissionAndXattr) {
    WriteHostFile(Host("file.txt"), "f");
    auto dos = MakeC();
    struct Case {
        std::uint8_t set;
        std::uint8_t get;
        const char* stored;
        bool writable;
    };
    // The value is stored as lower-case hex text without leading zeros, so hidden and system
    // together are "0x6". Read-only is kept twice, in the text and as the missing write
    // permission. The cases run on one file, so the second also shows that the permission comes
    // back when the attribute is taken away.
    const std::vector<Case> cases = {
        {kAttrReadOnly | kAttrArchive, 0x21, "0x21", false},
        {kAttrArchive, 0x20, "0x20", true},
        {kAttrHidden | kAttrSystem, 0x06, "0x6", true},
        {kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive, 0x27, "0x27", false},
        {0, 0x00, "0x0", true},
        // Volume and directory bits are not a file's to take.
        {kAttrVolume | kAttrDirectory | kAttrArchive, 0x20, "0x20", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.set));
        ASSERT_EQ(dos->SetAttributes("FILE.TXT", c.set), kOk);
        // 0xFF is none of the expected values, so a call that leaves the output alone is noticed.
        std::uint8_t attributes = 0xFF;
        EXPECT_EQ(dos->GetAttributes("FILE.TXT", attributes), kOk);
        EXPECT_EQ(attributes, c.get);
        EXPECT_EQ(GetHostXattr(Host("file.txt")), c.stored);
        EXPECT_EQ(HostWritable(Host("file.txt")), c.writable);
    }
}

TEST_F(LinuxDosTest, AttributesReadFromEveryStoredForm) {
    fs::create_directories(Host("plain"));
    fs::create_directories(Host("marked"));
    SetHostXattr(Host("marked"), "0x12");
    struct Case {
        const char* hostName;
        std::string stored;  // empty: none
        bool writable;
        std::uint8_t attributes;
    };
    // Read-only follows the permission in both directions: a stored 0x21 on a writable file reads
    // as 0x20, and a file without write permission is read-only with nothing stored. The text ends
    // at the first NUL, whatever follows, even in a value of 310 bytes. Text that is not a number
    // counts as nothing stored, which gives archive, plus hidden for a dotted name. A good stored
    // value outweighs the dot, so .dotset is not hidden.
    const std::vector<Case> cases = {
        {"none.txt", "", true, kAttrArchive},
        {".dotted", "", true, kAttrArchive | kAttrHidden},
        {"readonly.txt", "", false, kAttrArchive | kAttrReadOnly},
        {"hex.txt", "0x21", false, 0x21},
        {"hexro.txt", "0x21", true, 0x20},  // read-only comes from the permission
        {"nul.txt", std::string("0x22\0", 5), true, 0x22},
        {"blob.txt", std::string("0x4\0\4\0\4\0\0\0", 10) + std::string(300, '\x7f'), true, 0x04},
        {"upper.txt", "0X2", true, 0x02},
        {"junk.txt", "hidden", true, kAttrArchive},
        {".dotjunk", "zz", true, kAttrArchive | kAttrHidden},
        {".dotset", "0x20", true, kAttrArchive},
    };
    for (const Case& c : cases) {
        WriteHostFile(Host(c.hostName), "x");
        // The attribute has to be stored before the write permission is taken away, because the
        // host asks for that permission to set a user attribute. In the other order this would
        // fail for an ordinary user.
        if (!c.stored.empty()) SetHostXattr(Host(c.hostName), c.stored);
        if (!c.writable) {
            fs::permissions(Host(c.hostName), fs::perms::owner_write, fs::perm_options::remove);
        }
    }
    auto dos = MakeC();
    SearchState state;
    SearchRecord found;
    std::map<std::string, std::uint8_t> searched;
    // Collects what a search says about the same files, so the loop below can check that searching
    // and asking for one file agree.
    for (ResultCode rc = dos->FindFirst("*.*", kAttrAll, state, found); rc == kOk;
         rc = dos->FindNext(state, found)) {
        searched[found.name] = found.attributes;
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hostName);
        std::string name = c.hostName;
        std::uint8_t attributes = 0xFF;
        if (name[0] == '.') {
            // Builds the alias of a dotted name by hand: the dot goes, the rest is put in upper
            // case and cut to six characters, so ".dotjunk" becomes "DOTJUN~1". The names have
            // different stems, so the number is 1 each time.
            name = UpperAscii(name.substr(1)).substr(0, 6) + "~1";
        }
        EXPECT_EQ(dos->GetAttributes(name, attributes), kOk) << name;
        EXPECT_EQ(attributes, c.attributes);
        // Looking up a name the search did not give adds it with the value 0. None of the cases
        // expects 0, so a missing entry fails here as well.
        EXPECT_EQ(searched[UpperAscii(name)], c.attributes);
    }
    std::uint8_t attributes = 0;
    EXPECT_EQ(dos->GetAttributes("PLAIN", attributes), kOk);
    EXPECT_EQ(attributes, kAttrDirectory);
    EXPECT_EQ(dos->GetAttributes("MARKED", attributes), kOk);
    EXPECT_EQ(attributes, kAttrDirectory | kAttrHidden);
    // Setting attributes on a directory keeps its directory bit and its write permission, although
    // the mask given here has neither directory nor read-only in it.
    EXPECT_EQ(dos->SetAttributes("PLAIN", kAttrSystem), kOk);
    EXPECT_EQ(dos->GetAttributes("PLAIN", attributes), kOk);
    EXPECT_EQ(attributes, kAttrDirectory | kAttrSystem);
    EXPECT_TRUE(HostWritable(Host("plain")));
    EXPECT_EQ(dos->GetAttributes("NONE.TXT\\", attributes), kOk);
    EXPECT_EQ(dos->GetAttributes("MISSING", attributes), kFileNotFound);
    EXPECT_EQ(dos->GetAttributes("NODIR\\MISSING", attributes), kPathNotFound);
}

TEST_F(LinuxDosTest, ReadOnlyFilesRefuseChangesEvenToTheSuperUser) {
    WriteHostFile(Host("locked.txt"), "locked");
    auto dos = MakeC();
    // The host lets the super user write to a file without write permission and lets anyone with
    // rights on the directory delete it. The layer therefore has to look at the attribute itself,
    // and can't rely on the host to refuse.
    ASSERT_EQ(dos->SetAttributes("LOCKED.TXT", kAttrReadOnly | kAttrArchive), kOk);
    FileHandle handle = -1;
    EXPECT_EQ(dos->Erase("LOCKED.TXT"), kAccessDenied);
    EXPECT_EQ(dos->Create("LOCKED.TXT", handle), kAccessDenied);
    EXPECT_EQ(dos->OpenAppend("LOCKED.TXT", handle), kAccessDenied);
    EXPECT_EQ(ReadHostFile(Host("locked.txt")), "locked");
    // Reading and renaming stay allowed, as on DOS.
    EXPECT_EQ(ReadDosFile(*dos, "LOCKED.TXT"), "locked");
    EXPECT_EQ(dos->Rename("LOCKED.TXT", "STILL.TXT"), kOk);
    // The read-only attribute moved along with the rename, so it has to be cleared before the file
    // can be erased.
    ASSERT_EQ(dos->SetAttributes("STILL.TXT", kAttrArchive), kOk);
    EXPECT_EQ(dos->Erase("STILL.TXT"), kOk);
}

TEST_F(LinuxDosTest, WritingMarksAFileForBackup) {
    WriteHostFile(Host("backed.txt"), "b");
    auto dos = MakeC();
    // Storing hidden alone clears the archive bit, so when it turns up again below it can come
    // just from the write.
    ASSERT_EQ(dos->SetAttributes("BACKED.TXT", kAttrHidden), kOk);
    FileHandle handle = -1;
    ASSERT_EQ(dos->OpenAppend("BACKED.TXT", handle), kOk);
    std::size_t moved = 0;
    EXPECT_EQ(dos->Write(handle, "c", 1, moved), kOk);
    EXPECT_EQ(dos->Close(handle), kOk);
    std::uint8_t attributes = 0;
    EXPECT_EQ(dos->GetAttributes("BACKED.TXT", attributes), kOk);
    EXPECT_EQ(attributes, kAttrHidden | kAttrArchive);
    // Also a file created over one: it keeps the old file's attributes.
    ASSERT_EQ(dos->SetAttributes("BACKED.TXT", kAttrHidden), kOk);
    ASSERT_EQ(dos->Create("BACKED.TXT", handle), kOk);
    EXPECT_EQ(dos->Write(handle, "n", 1, moved), kOk);
    EXPECT_EQ(dos->Close(handle), kOk);
    EXPECT_EQ(dos->GetAttributes("BACKED.TXT", attributes), kOk);
    EXPECT_EQ(attributes, kAttrHidden | kAttrArchive);
}

// ------------------------------------------------------------------ times

TEST_F(LinuxDosTest, FileTimesRoundTripAndClamp) {
    WriteHostFile(Host("t.txt"), "t");
    auto dos = MakeC();
    // The fields are years since 1980, month, day, hour, minute and seconds halved: 21, 2, 3, 4, 5
    // and 3 stand for the third of February 2001, 04:05:06. The seconds must be even to survive
    // the round trip.
    const std::uint32_t packed =
        (21u << 25) | (2u << 21) | (3u << 16) | (4u << 11) | (5u << 5) | 3u;
    FileHandle handle = -1;
    ASSERT_EQ(dos->OpenAppend("T.TXT", handle), kOk);
    EXPECT_EQ(dos->SetFileTime(handle, packed), kOk);
    // Data written after the time was set does not replace it.
    std::size_t moved = 0;
    EXPECT_EQ(dos->Write(handle, "more", 4, moved), kOk);
    std::uint32_t time = 0;
    EXPECT_EQ(dos->Close(handle), kOk);
    struct stat st {};
    // Looked at after the close, so the time set by the program must outlast both the later write
    // and whatever the layer does when it closes the file.
    ASSERT_EQ(stat(Host("t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, UnpackDosTime(packed));
    ASSERT_EQ(dos->OpenRead("T.TXT", handle), kOk);
    EXPECT_EQ(dos->GetFileTime(handle, time), kOk);
    EXPECT_EQ(time, packed);
    EXPECT_EQ(dos->Close(handle), kOk);

    struct Case {
        std::time_t host;
        std::uint32_t packed;
    };
    // The ends of what the packed form can hold: the start of 1980, and the last even second of
    // 2107, as 127 years after 1980 is the most that seven bits can say.
    const std::uint32_t earliest = (1u << 21) | (1u << 16);
    const std::uint32_t latest =
        (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
    // Host times outside that range are moved to the nearer end and do not wrap round to a wrong
    // year. The cast matters: 86400 * 365 * 300 is about 9.5 billion and does not fit a 32-bit
    // int.
    const std::vector<Case> cases = {
        {86400 * 365, earliest},                   // 1971
        {std::time_t{86400} * 365 * 300, latest},  // about 2270
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const timespec times[2] = {{0, UTIME_OMIT}, {c.host, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, Host("t.txt").c_str(), times, 0), 0);
        ASSERT_EQ(dos->OpenRead("T.TXT", handle), kOk);
        EXPECT_EQ(dos->GetFileTime(handle, time), kOk);
        EXPECT_EQ(time, c.packed);
        EXPECT_EQ(dos->Close(handle), kOk);
        SearchState state;
        SearchRecord found;
        ASSERT_EQ(dos->FindFirst("T.TXT", 0, state, found), kOk);
        EXPECT_EQ(found.time, c.packed);
    }
}

// ----------------------------------------------------------------- rename

TEST_F(LinuxDosTest, RenameNeverReplacesAnEntry) {
    WriteHostFile(Host("a.txt"), "a");
    WriteHostFile(Host("B.txt"), "b");
    fs::create_directories(Host("dir"));
    fs::create_directories(Host("other"));
    auto dos = Make("C=%;D=%/dir");
    struct Case {
        const char* from;
        const char* to;
        ResultCode rc;
    };
    // A taken name is refused however it is spelled: "b.txt" meets B.txt, and a file can't even be
    // renamed to itself. D: lies inside the tree of C:, yet a rename between the two is refused as
    // not the same device, because the drive letters decide. A missing source file is file not
    // found, while a missing directory on either side is path not found.
    const std::vector<Case> cases = {
        {"A.TXT", "B.TXT", kAccessDenied},        {"A.TXT", "b.txt", kAccessDenied},
        {"A.TXT", "A.TXT", kAccessDenied},        {"A.TXT", "DIR", kAccessDenied},
        {"DIR", "A.TXT", kAccessDenied},          {"A.TXT", "BAD*.TXT", kAccessDenied},
        {"A.TXT", "C:\\", kAccessDenied},         {"A.TXT", "D:\\A.TXT", kNotSameDevice},
        {"A.TXT", "Q:\\A.TXT", kInvalidDrive},    {"NONE.TXT", "X.TXT", kFileNotFound},
        {"NODIR\\A.TXT", "X.TXT", kPathNotFound}, {"A.TXT", "NODIR\\X.TXT", kPathNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " -> " + c.to);
        EXPECT_EQ(dos->Rename(c.from, c.to), c.rc);
        // Both files are read after each case, since a host rename would replace its target
        // silently and the result code alone would not tell.
        EXPECT_EQ(ReadHostFile(Host("a.txt")), "a");
        EXPECT_EQ(ReadHostFile(Host("B.txt")), "b");
    }
    EXPECT_EQ(dos->Rename("A.TXT", "OTHER\\MOVED.TXT"), kOk);
    EXPECT_EQ(ReadHostFile(Host("other/moved.txt")), "a");
    EXPECT_EQ(dos->Rename("OTHER", "RENAMED"), kOk);
    EXPECT_TRUE(fs::is_directory(Host("renamed")));
    // The target name is cut to 8.3 like that of a new file, so LONGNAMEFORB.TEXT ends up as
    // "longname.tex".
    EXPECT_EQ(dos->Rename("B.TXT", "LONGNAMEFORB.TEXT"), kOk);
    EXPECT_EQ(ReadHostFile(Host("longname.tex")), "b");
}

TEST_F(LinuxDosTest, RenameAcrossHostFileSystemsIsAMove) {
    TempDir shm(false, "/dev/shm");
    if (!shm.made()) GTEST_SKIP() << "no /dev/shm";
    struct stat a {
    }, b{};
    ASSERT_EQ(stat(tmp_.path().c_str(), &a), 0);
    ASSERT_EQ(stat(shm.path().c_str(), &b), 0);
    // The host can't rename from one file system to another, so the data has to be moved by
    // copying. When both directories are on one file system that path would not be taken, and the
    // test is skipped instead of passing without checking it.
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm and /tmp are one file system";
    fs::create_directory_symlink(shm.path(), Host("shm"));
    WriteHostFile(Host("moved.txt"), std::string(200000, 'm'));
    {
        // Through a link that leads out of the drive nothing is changed.
        auto own = MakeC();
        EXPECT_EQ(own->Rename("C:\\MOVED.TXT", "C:\\SHM\\THERE.TXT"), kAccessDenied);
        EXPECT_TRUE(fs::exists(Host("moved.txt")));
        EXPECT_EQ(HostNames(shm.path()), std::set<std::string>{});
    }
    // A link leads out of a drive: the drive is the host's root, so that
    // both file systems lie in it. C: is that drive, at the test's directory.
    auto dos = Make("C=/", tmp_.path().string());
    // A plain copy would carry over neither the attributes nor the old time. The file is also
    // read-only, which must not keep the move from removing the source at the end.
    ASSERT_EQ(dos->SetAttributes("MOVED.TXT", kAttrReadOnly | kAttrArchive | kAttrSystem), kOk);
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host("moved.txt").c_str(), times, 0), 0);

    // With no backslash after the colon both paths start from the drive's current directory, which
    // is the test's directory because it was passed to Make as the working directory.
    EXPECT_EQ(dos->Rename("C:MOVED.TXT", "C:SHM\\THERE.TXT"), kOk);
    EXPECT_FALSE(fs::exists(Host("moved.txt")));
    EXPECT_EQ(HostNames(shm.path()), (std::set<std::string>{"there.txt"}));
    EXPECT_EQ(ReadHostFile(shm.path() / "there.txt"), std::string(200000, 'm'));
    std::uint8_t attributes = 0;
    EXPECT_EQ(dos->GetAttributes("C:SHM\\THERE.TXT", attributes), kOk);
    EXPECT_EQ(attributes, kAttrReadOnly | kAttrArchive | kAttrSystem);
    struct stat st {};
    ASSERT_EQ(stat((shm.path() / "there.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    // And back, under a name that exists there: refused, nothing replaced.
    WriteHostFile(Host("there.txt"), "here");
    EXPECT_EQ(dos->Rename("C:SHM\\THERE.TXT", "C:THERE.TXT"), kAccessDenied);
    EXPECT_EQ(ReadHostFile(Host("there.txt")), "here");
    // After the refusal the source is still in its place. A move that deleted it first, or that
    // copied before it checked the target, would lose one of the two files.
    EXPECT_TRUE(fs::exists(shm.path() / "there.txt"));
}

// ---------------------------------------------------- directories, errors

TEST_F(LinuxDosTest, DirectoriesAreMadeAndEntered) {
    WriteHostFile(Host("file.txt"), "f");
    fs::create_directories(Host("Exists"));
    auto dos = MakeC();
    struct Case {
        const char* path;
        ResultCode rc;
        const char* hostName;
    };
    // The order counts: the second case makes a directory inside the one from the first. The
    // longer name is cut to 8.3 on the host. An entry that exists, be it a file or a directory and
    // in whatever case, gives access denied, as do the root and a name with a wildcard.
    const std::vector<Case> cases = {
        {"NEWDIR", kOk, "newdir"},
        {"C:\\NEWDIR\\LONGSUBDIRNAME.EXTENSION", kOk, "newdir/longsubd.ext"},
        {"EXISTS", kAccessDenied, nullptr},
        {"exists", kAccessDenied, nullptr},
        {"FILE.TXT", kAccessDenied, nullptr},
        {"MISSING\\SUB", kPathNotFound, nullptr},
        {"FILE.TXT\\SUB", kPathNotFound, nullptr},
        {"BAD?", kAccessDenied, nullptr},
        {"C:\\", kAccessDenied, nullptr},
        {"Q:\\X", kInvalidDrive, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(dos->MakeDirectory(c.path), c.rc);
        if (c.hostName != nullptr) {
            EXPECT_TRUE(fs::is_directory(Host(c.hostName)));
        }
    }
    EXPECT_EQ(dos->ChangeDirectory("NEWDIR\\LONGSUBD.EXT"), kOk);
    std::string dir;
    EXPECT_EQ(dos->GetCurrentDirectory(0, dir), kOk);
    EXPECT_EQ(dir, "NEWDIR\\LONGSUBD.EXT");
    // Three changes that fail, among them an empty path, which does not mean the root. The current
    // directory is read again afterwards to show that a failed change leaves it as it was.
    EXPECT_EQ(dos->ChangeDirectory("..\\MISSING"), kPathNotFound);
    EXPECT_EQ(dos->ChangeDirectory("C:\\FILE.TXT"), kPathNotFound);
    EXPECT_EQ(dos->ChangeDirectory(""), kPathNotFound);
    EXPECT_EQ(dos->GetCurrentDirectory(0, dir), kOk);
    EXPECT_EQ(dir, "NEWDIR\\LONGSUBD.EXT");
    EXPECT_EQ(dos->ChangeDirectory("\\"), kOk);
    EXPECT_EQ(dos->GetCurrentDirectory(0, dir), kOk);
    EXPECT_EQ(dir, "");
    // 17 is the letter Q, which is not mapped, and 27 lies beyond Z. Both give the same error.
    EXPECT_EQ(dos->GetCurrentDirectory(17, dir), kInvalidDrive);
    EXPECT_EQ(dos->GetCurrentDirectory(27, dir), kInvalidDrive);
}

TEST_F(LinuxDosTest, CurrentDirectoryStaysWithinSixtyFourCharacters) {
    std::string hostPath;
    std::string dosPath;
    // Seven names of eight characters and six separators make 62. Entering A adds a backslash and
    // a letter and reaches the limit of 64 exactly; B below it would be 66 and is refused although
    // the host directory exists.
    for (int i = 0; i < 7; ++i) {
        hostPath += std::string(i == 0 ? "" : "/") + "dirname" + std::to_string(i);
        dosPath += std::string(i == 0 ? "" : "\\") + "DIRNAME" + std::to_string(i);
    }
    fs::create_directories(Host(hostPath + "/a/b"));
    auto dos = MakeC();
    ASSERT_EQ(dosPath.size(), 62u);
    EXPECT_EQ(dos->ChangeDirectory(dosPath), kOk);
    EXPECT_EQ(dos->ChangeDirectory("A"), kOk);            // 64 characters
    EXPECT_EQ(dos->ChangeDirectory("B"), kPathNotFound);  // 66
    std::string dir;
    EXPECT_EQ(dos->GetCurrentDirectory(0, dir), kOk);
    EXPECT_EQ(dir, dosPath + "\\A");
}

TEST_F(LinuxDosTest, FilesOpenReadWriteAndFail) {
    fs::create_directories(Host("dir"));
    WriteHostFile(Host("data.txt"), "0123456789");
    auto dos = MakeC();
    FileHandle handle = -1;
    EXPECT_EQ(dos->OpenRead("DIR", handle), kAccessDenied);
    EXPECT_EQ(dos->OpenRead("C:\\", handle), kAccessDenied);
    EXPECT_EQ(dos->OpenAppend("DIR", handle), kAccessDenied);
    EXPECT_EQ(dos->Erase("DIR"), kAccessDenied);
    EXPECT_EQ(dos->OpenRead("NONE.TXT", handle), kFileNotFound);
    // Opening and erasing take a wildcard as a name that does not exist and do not expand it.
    // DATA.TXT would match here, so the check below makes sure that the erase did not touch it.
    EXPECT_EQ(dos->OpenRead("*.TXT", handle), kFileNotFound);
    EXPECT_EQ(dos->OpenRead("NODIR\\DATA.TXT", handle), kPathNotFound);
    EXPECT_EQ(dos->OpenAppend("NONE.TXT", handle), kFileNotFound);
    EXPECT_EQ(dos->Erase("NONE.TXT"), kFileNotFound);
    EXPECT_EQ(dos->Erase("*.TXT"), kFileNotFound);
    EXPECT_TRUE(fs::exists(Host("data.txt")));

    // A short read only at the end of the file.
    ASSERT_EQ(dos->OpenRead("DATA.TXT", handle), kOk);
    char buffer[8];
    std::size_t moved = 0;
    // The file has ten bytes, so reads of eight move 8, 2 and then 0. The end of the file is no
    // error: the code stays kOk and the count of 0 says it.
    EXPECT_EQ(dos->Read(handle, buffer, 8, moved), kOk);
    EXPECT_EQ(moved, 8u);
    EXPECT_EQ(dos->Read(handle, buffer, 8, moved), kOk);
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(dos->Read(handle, buffer, 8, moved), kOk);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(dos->Write(handle, "x", 1, moved), kAccessDenied);
    EXPECT_EQ(dos->Close(handle), kOk);
    // The number of a closed handle is refused from then on, by Close as well as by Read, and does
    // not lead to some other file.
    EXPECT_EQ(dos->Close(handle), kInvalidHandle);
    EXPECT_EQ(dos->Read(handle, buffer, 8, moved), kInvalidHandle);
    EXPECT_EQ(dos->Write(99, "x", 1, moved), kInvalidHandle);
    std::uint32_t time = 0;
    EXPECT_EQ(dos->GetFileTime(-1, time), kInvalidHandle);

    // Appending goes after the existing data; a created file can be read.
    ASSERT_EQ(dos->OpenAppend("DATA.TXT", handle), kOk);
    EXPECT_EQ(dos->Write(handle, "AB", 2, moved), kOk);
    EXPECT_EQ(dos->Close(handle), kOk);
    EXPECT_EQ(ReadHostFile(Host("data.txt")), "0123456789AB");

    // Too many open files.
    std::vector<FileHandle> handles;
    ResultCode rc = kOk;
    // The bound of 1000 ends the loop if the layer sets no limit. Earlier handles were closed, so
    // the number opened here has to be the full limit.
    while (rc == kOk && handles.size() < 1000) {
        rc = dos->OpenRead("DATA.TXT", handle);
        if (rc == kOk) handles.push_back(handle);
    }
    EXPECT_EQ(rc, kTooManyOpenFiles);
    EXPECT_EQ(handles.size(), static_cast<std::size_t>(LinuxDos::kMaxOpenFiles));
    EXPECT_EQ(dos->Create("FULL.TXT", handle), kTooManyOpenFiles);
    // Create at the limit has to fail before it leaves anything on the host.
    EXPECT_FALSE(fs::exists(Host("full.txt")));
    for (FileHandle h : handles) EXPECT_EQ(dos->Close(h), kOk);
}

TEST_F(LinuxDosTest, HostFileIdentity) {
    fs::create_directories(Host("dir"));
    WriteHostFile(Host("dir/a file.txt"), "a");
    WriteHostFile(Host("b.txt"), "b");
    // D: is a directory inside C:, so one host file has two DOS paths. A caller that compares
    // identities, say to keep from copying a file onto itself, must get the same answer for both.
    auto dos = Make("C=%;D=%/dir");
    FileIdentity viaC, viaD, other;
    EXPECT_EQ(dos->GetFileIdentity("C:\\DIR\\AFILE~1.TXT", viaC), kOk);
    EXPECT_EQ(dos->GetFileIdentity("d:afile~1.txt", viaD), kOk);
    EXPECT_EQ(dos->GetFileIdentity("C:\\B.TXT", other), kOk);
    EXPECT_EQ(viaC, viaD);
    EXPECT_FALSE(viaC == other);
    EXPECT_EQ(dos->GetFileIdentity("C:\\NONE", other), kFileNotFound);
    EXPECT_EQ(dos->GetFileIdentity("C:\\NODIR\\NONE", other), kPathNotFound);
}

TEST_F(LinuxDosTest, VerifySwitchFlushesWithoutChangingResults) {
    auto dos = MakeC();
    EXPECT_FALSE(dos->GetVerify());
    dos->SetVerify(true);
    EXPECT_TRUE(dos->GetVerify());
    EXPECT_EQ(WriteDosFile(*dos, "V.TXT", "verified"), kOk);
    EXPECT_EQ(ReadHostFile(Host("v.txt")), "verified");
    // The second write goes over a file that exists, so a new file and a replacement both run with
    // the switch on.
    EXPECT_EQ(WriteDosFile(*dos, "V.TXT", "again"), kOk);
    EXPECT_EQ(ReadHostFile(Host("v.txt")), "again");
    dos->SetVerify(false);
    EXPECT_FALSE(dos->GetVerify());
    EXPECT_EQ(dos->DosMajorVersion(), 5);
}

// -------------------------------------------------------------- expansion

TEST_F(LinuxDosTest, ExpandPathGivesFullUpperCasePaths) {
    fs::create_directories(Host("data/sub"));
    auto dos = Make("C=%;D=/");
    ASSERT_EQ(dos->ChangeDirectory("C:\\DATA"), kOk);
    struct Case {
        const char* path;
        ResultCode rc;
        const char* full;
    };
    // The path is worked out as text: it need not exist, wildcards stay in it, and each name is
    // cut to 8.3. A drive alone stands for its current directory, ".." stops at the root, doubled
    // and forward slashes become single backslashes, and a backslash at the end is kept. From
    // C:\DATA, "..\X.TXT" thus gives C:\X.TXT. Letters that are not mapped, and a digit in a
    // letter's place, give invalid drive.
    const std::vector<Case> cases = {
        {"C:", kOk, "C:\\DATA"},
        {"c:", kOk, "C:\\DATA"},
        {"", kOk, "C:\\DATA"},
        {".", kOk, "C:\\DATA"},
        {"C:.", kOk, "C:\\DATA"},
        {".\\", kOk, "C:\\DATA\\"},
        {"..", kOk, "C:\\"},
        {"..\\..\\..", kOk, "C:\\"},
        {"..\\X.TXT", kOk, "C:\\X.TXT"},
        {"C:\\", kOk, "C:\\"},
        {"\\", kOk, "C:\\"},
        {"sub\\", kOk, "C:\\DATA\\SUB\\"},
        {"sub\\file.txt", kOk, "C:\\DATA\\SUB\\FILE.TXT"},
        {"c:\\data\\.\\x.txt", kOk, "C:\\DATA\\X.TXT"},
        {"C:/data//sub/", kOk, "C:\\DATA\\SUB\\"},
        {"*.*", kOk, "C:\\DATA\\*.*"},
        {"C:*.doc", kOk, "C:\\DATA\\*.DOC"},
        {"C:\\LONGFILENAME.TEXT", kOk, "C:\\LONGFILE.TEX"},
        {"C:\\NOT\\THERE\\", kOk, "C:\\NOT\\THERE\\"},
        {"D:", kOk, "D:\\"},
        {"d:foo", kOk, "D:\\FOO"},
        {"D:..", kOk, "D:\\"},
        {"Q:X", kInvalidDrive, nullptr},
        {"1:X", kInvalidDrive, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string full = "unchanged";
        EXPECT_EQ(dos->ExpandPath(c.path, full), c.rc);
        if (c.full != nullptr) {
            EXPECT_EQ(full, c.full);
        }
    }
}

// ------------------------------------------------ files whole under names

// Names in a host directory that are files not yet complete.
int UnfinishedNames(const fs::path& dir) {
    // Throws for a missing directory, as HostNames does, so it can't report 0 for a path that is
    // not there.
    int count = 0;
    for (const std::string& name : HostNames(dir)) count += IsUnfinishedFileName(name) ? 1 : 0;
    return count;
}

TEST_F(LinuxDosTest, CreatedFileTakesItsNameOnlyWhenClosedWhole) {
    struct Case {
        const char* name;
        bool older;             // a file of that name stands there before
        bool namedTemporaries;  // as where the file system cannot keep it unnamed
        bool discard;           // a stop: discarded instead of closed
    };
    // The eight cases are the combinations of the three flags. Each one works in its own
    // directory, named after it, so a file left behind by one can't upset the counts of the next.
    const std::vector<Case> cases = {
        {"new", false, false, false},           {"newdiscarded", false, false, true},
        {"replacing", true, false, false},      {"replacingdiscarded", true, false, true},
        {"newhidden", false, true, false},      {"newhiddendiscarded", false, true, true},
        {"replacinghidden", true, true, false}, {"replacinghiddendiscarded", true, true, true},
    };
    const std::string data(20000, 'n');
    const std::time_t olderTime = 1000000000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = Host(c.name);
        fs::create_directory(dir);
        WriteHostFile(dir / "other.txt", "other");
        if (c.older) {
            WriteHostFile(dir / "target.txt", "older version");
            const timespec times[2] = {{0, UTIME_OMIT}, {olderTime, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, (dir / "target.txt").c_str(), times, 0), 0);
        }
        const std::set<std::string> namesBefore = HostNames(dir);
        auto dos = Make(std::string("C=%/") + c.name);
        dos->UseNamedTemporariesForTest(c.namedTemporaries);
        FileIdentity olderId;
        // Kept to compare with the answer while the new file is half written: the same code for a
        // name that is still free, and the same identity for the file that is about to be
        // replaced.
        const ResultCode olderRc = dos->GetFileIdentity("TARGET.TXT", olderId);
        const std::vector<std::string> listedBefore =
            c.older ? std::vector<std::string>{"OTHER.TXT", "TARGET.TXT"}
                    : std::vector<std::string>{"OTHER.TXT"};

        FileHandle handle = -1;
        ASSERT_EQ(dos->Create("TARGET.TXT", handle), kOk);
        std::size_t moved = 0;
        EXPECT_EQ(dos->Write(handle, data.data(), data.size() / 2, moved), kOk);
        // Half written: every way of looking sees the name as it was.
        EXPECT_EQ(Search(*dos, "*.*", kAttrAll), listedBefore);
        EXPECT_EQ(ReadDosFile(*dos, "TARGET.TXT"), c.older ? "older version" : "<error 2>");
        FileIdentity id;
        EXPECT_EQ(dos->GetFileIdentity("TARGET.TXT", id), olderRc);
        if (c.older) {
            EXPECT_EQ(id, olderId);
        }
        // Without a name of its own the half-written file is invisible even to the host. With a
        // named temporary the host sees one extra entry, which the search above must not show to
        // DOS.
        EXPECT_EQ(UnfinishedNames(dir), c.namedTemporaries ? 1 : 0);
        EXPECT_EQ(HostNames(dir).size(), namesBefore.size() + UnfinishedNames(dir));
        // moved still holds the 10000 bytes of the first write. Both the pointer and the length
        // are computed from it before the call begins, so it can serve as the output of the same
        // call.
        EXPECT_EQ(dos->Write(handle, data.data() + moved, data.size() - moved, moved), kOk);

        std::set<std::string> namesAfter = namesBefore;
        if (c.discard) {
            // Discarding must leave no trace: the older file keeps its content and its time, and
            // the names are compared with the snapshot below, so a forgotten temporary would show.
            dos->Discard(handle);
            if (c.older) {
                EXPECT_EQ(ReadHostFile(dir / "target.txt"), "older version");
                struct stat st {};
                ASSERT_EQ(stat((dir / "target.txt").c_str(), &st), 0);
                EXPECT_EQ(st.st_mtim.tv_sec, olderTime);
            }
        } else {
            EXPECT_EQ(dos->Close(handle), kOk);
            EXPECT_EQ(ReadHostFile(dir / "target.txt"), data);
            EXPECT_EQ(ReadDosFile(*dos, "TARGET.TXT"), data);
            EXPECT_EQ(Search(*dos, "*.*", kAttrAll),
                      (std::vector<std::string>{"OTHER.TXT", "TARGET.TXT"}));
            namesAfter.insert("target.txt");
        }
        EXPECT_EQ(HostNames(dir), namesAfter);
        // Closing and discarding both use up the handle, so a further Close is refused either way.
        EXPECT_EQ(dos->Close(handle), kInvalidHandle);
    }
}

TEST_F(LinuxDosTest, CreatingOverAnEntryReplacesThatHostEntry) {
    fs::create_directories(Host("real"));
    WriteHostFile(Host("Mixed.Txt"), "mixed");
    WriteHostFile(Host("a long name.txt"), "long");
    WriteHostFile(Host("real/linked.txt"), "linked");
    fs::create_symlink(Host("real/linked.txt"), Host("link.txt"));
    fs::permissions(Host("a long name.txt"), fs::perms::owner_read | fs::perms::owner_write);
    SetHostXattr(Host("a long name.txt"), "0x6");
    auto dos = MakeC();
    struct Case {
        const char* dosName;
        const char* hostPath;  // the file that takes the new data
    };
    const std::vector<Case> cases = {
        {"MIXED.TXT", "Mixed.Txt"},
        {"ALONGN~1.TXT", "a long name.txt"},
        {"LINK.TXT", "real/linked.txt"},  // through the link, which stays
    };
    // Taken after the setup and compared after each replacement. The set would change if the new
    // data came in under another spelling, under the alias, or with a temporary left beside it.
    const std::set<std::string> names = HostNames(tmp_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dosName);
        EXPECT_EQ(WriteDosFile(*dos, c.dosName, "replaced"), kOk);
        EXPECT_EQ(ReadHostFile(Host(c.hostPath)), "replaced");
        EXPECT_EQ(HostNames(tmp_.path()), names);
    }
    // Putting a new file in the link's place would turn the link into a regular file and leave the
    // old data in the real one. The new file has to take the name the link leads to, and nothing
    // else may stay in that directory.
    EXPECT_TRUE(fs::is_symlink(Host("link.txt")));
    EXPECT_EQ(HostNames(Host("real")), (std::set<std::string>{"linked.txt"}));
    // The replaced file kept its permissions and stored attributes, and
    // writing marked it for backup.
    EXPECT_EQ(fs::status(Host("a long name.txt")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    std::uint8_t attributes = 0;
    EXPECT_EQ(dos->GetAttributes("ALONGN~1.TXT", attributes), kOk);
    // The stored 0x6 is hidden and system; archive was added by the write.
    EXPECT_EQ(attributes, kAttrHidden | kAttrSystem | kAttrArchive);
    EXPECT_EQ(Search(*dos, "*.*", kAttrAll),
              (std::vector<std::string>{"ALONGN~1.TXT", "LINK.TXT", "MIXED.TXT", "REAL"}));
}

TEST_F(LinuxDosTest, EmulatedDiskCountsTheUnnamedFileFromItsFirstByte) {
    for (const bool namedTemporaries : {false, true}) {
        SCOPED_TRACE(namedTemporaries ? "hidden name" : "unnamed");
        const std::string sub = namedTemporaries ? "hidden" : "unnamed";
        fs::create_directories(Host(sub));
        WriteHostFile(Host(sub + "/old.dat"), std::string(2048, 'o'));
        const std::string map = "A=%/" + sub + ",size=4096,cluster=1024";
        auto dos = Make(map);
        dos->UseNamedTemporariesForTest(namedTemporaries);
        const auto freeBytes = [&] {
            DriveFigures figures;
            EXPECT_EQ(dos->GetDriveFigures(1, figures), kOk);
            return figures.freeBytes;
        };
        EXPECT_EQ(freeBytes(), 2048);
        const std::string data(3000, 'n');
        std::size_t moved = 0;

        FileHandle handle = -1;
        ASSERT_EQ(dos->Create("A:\\NEW.DAT", handle), kOk);
        // 1500 bytes take two clusters of 1024, just what the old file left free. The figure has
        // to drop to 0 although the new file has no visible name yet, or a program could write
        // more than the disk holds.
        EXPECT_EQ(dos->Write(handle, data.data(), 1500, moved), kOk);
        EXPECT_EQ(moved, 1500u);
        // Measured again from the tree, the unnamed file still counts.
        EXPECT_EQ(freeBytes(), 0);
        dos->Discard(handle);
        EXPECT_EQ(freeBytes(), 2048);

        // The old file holds its clusters until the new one replaces it.
        ASSERT_EQ(dos->Create("A:\\OLD.DAT", handle), kOk);
        // OLD.DAT and the new file need room side by side, so 2048 of the 3000 bytes fit and the
        // disk is full. Closing the handle replaces the old file and gives its two clusters back.
        EXPECT_EQ(dos->Write(handle, data.data(), data.size(), moved), kOk);
        EXPECT_EQ(moved, 2048u);
        EXPECT_EQ(freeBytes(), 0);
        EXPECT_EQ(dos->Close(handle), kOk);
        EXPECT_EQ(freeBytes(), 2048);
        EXPECT_EQ(ReadHostFile(Host(sub + "/old.dat")), std::string(2048, 'n'));
        // A layer that measures the disk afresh agrees.
        auto fresh = Make(map);
        DriveFigures figures;
        EXPECT_EQ(fresh->GetDriveFigures(1, figures), kOk);
        EXPECT_EQ(figures.freeBytes, 2048);
    }
}

// ---------------------------------------------------- what DOS never sees

TEST_F(LinuxDosTest, OnlyRegularFilesAndDirectoriesExistForDos) {
    fs::create_directories(Host("dir"));
    WriteHostFile(Host("file.txt"), "file");
    ASSERT_EQ(mkfifo(Host("pipe").c_str(), 0666), 0);
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = Host("sock").string();
    // sun_path is a small fixed array, so a long temporary path would not fit. The check asks for
    // strictly less, because copy() writes no terminator and the zeroed structure has to supply at
    // least one.
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    sockPath.copy(address.sun_path, sockPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A link to a character device: without following it a link looks harmless, and reading this
    // one would never come to an end.
    fs::create_symlink("/dev/zero", Host("zero"));
    fs::create_symlink(Host("pipe"), Host("topipe"));
    // Under aliases, which are looked up apart from names of their own.
    ASSERT_EQ(mkfifo(Host("long named pipe").c_str(), 0666), 0);
    fs::create_symlink(Host("pipe"), Host("long link to pipe"));
    // What a process stopped while writing on a file system without unnamed
    // files leaves behind.
    WriteHostFile(Host(std::string(kUnfinishedFilePrefix) + "1-1"), "half");
    auto dos = MakeC();

    EXPECT_EQ(Search(*dos, "*.*", kAttrAll), (std::vector<std::string>{"DIR", "FILE.TXT"}));
    // A FIFO without a writer would block any open that waits for one: the
    // checks run aside, and a hang is ended by opening the other side.
    auto checks = std::async(std::launch::async, [&] {
        // The same names are missing from a search but give access denied when opened, not file
        // not found. Create must be refused too, as the name is taken on the host and a new file
        // would replace the entry. The last two names are the aliases of the long pipe and the
        // long link.
        for (const char* name : {"PIPE", "SOCK", "ZERO", "TOPIPE", "LONGNA~1", "LONGLI~1"}) {
            SCOPED_TRACE(name);
            ResultCode rc = kOk;
            EXPECT_EQ(Search(*dos, name, kAttrAll, &rc), std::vector<std::string>{});
            EXPECT_EQ(rc, kNoMoreFiles);
            FileHandle handle = -1;
            EXPECT_EQ(dos->OpenRead(name, handle), kAccessDenied);
            EXPECT_EQ(dos->OpenReadFromMedium(name, handle), kAccessDenied);
            EXPECT_EQ(dos->OpenAppend(name, handle), kAccessDenied);
            EXPECT_EQ(dos->Create(name, handle), kAccessDenied);
        }
    });
    if (checks.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // On Linux a FIFO opened for reading and writing does not wait for another side and counts
        // as both, so this releases an open that hangs in either direction. Without it, waiting
        // for the thread would block the whole test run.
        const int release = open(Host("pipe").c_str(), O_RDWR | O_NONBLOCK);
        ADD_FAILURE() << "an open of a FIFO blocked";
        checks.wait();
        close(release);
    }
    checks.get();
    close(sock);
    EXPECT_TRUE(fs::is_fifo(Host("pipe")));
    EXPECT_TRUE(fs::is_symlink(Host("zero")));
}

// A break raised by SIGINT, as the console's handler raises it, and a count
// of other signals taken.
std::atomic<bool> breakRaised{false};
// Both are written in signal handlers and read by other threads, which is why they are atomic.
// This one is compared with its value before the test and not with zero, as it goes on counting
// when the test runs again in the same process.
std::atomic<int> otherSignals{0};

// Where the kernel says a thread of this process sleeps ("" when running).
std::string WaitChannel(pid_t tid) {
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    const std::string stat = ReadHostFile(task + "/stat");
    // The state letter comes after the thread's name in parentheses. The name may hold blanks and
    // parentheses itself, so the last ')' is the one to look for: in "12 (a) b) S 1" the S stands
    // two characters after it. S is a sleep that a signal can interrupt. A thread that has ended
    // has no file, which gives an empty answer too.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') {
        return "";
    }
    return ReadHostFile(task + "/wchan");
}

// Installs `handler` for `signalNumber` without SA_RESTART, as the program
// does for SIGINT, and puts the old action back at the end.
class SignalAction {
  public:
    SignalAction(int signalNumber, void (*handler)(int)) : signalNumber_(signalNumber) {
        // Clearing the structure leaves the flags at 0, without SA_RESTART, so a blocked read
        // comes back with EINTR and the layer gets its chance to ask about a break. With the flag
        // the kernel would simply take the read up again.
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = handler;
        sigaction(signalNumber, &action, &old_);
    }
    ~SignalAction() { sigaction(signalNumber_, &old_, nullptr); }
    // A copy would put the old action back a second time when it is destroyed, perhaps over one
    // installed since.
    SignalAction(const SignalAction&) = delete;
    SignalAction& operator=(const SignalAction&) = delete;

  private:
    int signalNumber_;
    struct sigaction old_ {};
};

TEST_F(LinuxDosTest, ReadThatWaitsGivesWayToTheFirstCtrlC) {
    // The handlers do nothing but change an atomic, as few things are allowed in a signal handler.
    // Both objects restore the old actions at the end of the test, also when an ASSERT leaves it
    // early.
    const SignalAction onInterrupt(SIGINT, [](int) { breakRaised = true; });
    const SignalAction onOther(SIGUSR1, [](int) { ++otherSignals; });
    breakRaised = false;
    DriveMap map;
    std::string error;
    ASSERT_TRUE(ParseDriveMap("C=" + tmp_.path().string(), "/", map, error)) << error;
    // The last argument is what the layer asks to learn whether a break was raised. The layer is
    // built directly here because Make passes no such function.
    LinuxDos dos(map, "/", [] { return breakRaised.load(); });
    // A pipe whose writer never writes: a source that never delivers.
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    FileHandle handle = -1;
    ASSERT_EQ(dos.AdoptForTest(pipeFds[0], handle), kOk);

    struct Outcome {
        ResultCode rc = -1;
        std::size_t moved = 0;
        std::string data;
    };
    std::atomic<pid_t> tid{0};
    // Runs in the reader thread. It first publishes its kernel thread id, which the test needs to
    // find the thread under /proc, and then blocks in the layer's Read.
    std::packaged_task<Outcome()> read([&] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        Outcome outcome;
        char buffer[3];
        outcome.rc = dos.Read(handle, buffer, sizeof buffer, outcome.moved);
        outcome.data.assign(buffer, outcome.moved);
        return outcome;
    });
    // Runs a read in a thread and sends it `signalNumber` once it waits in
    // the pipe; `then` runs after the signal.
    const auto readAcrossSignal = [&](int signalNumber, const std::function<void()>& then) {
        // Cleared before the new thread starts, or the loop below could look at the thread of the
        // run before. The reset gives the task a fresh result, as a packaged task can otherwise
        // run just once.
        tid = 0;
        read.reset();
        std::future<Outcome> result = read.get_future();
        std::thread reader([&] { read(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The signal must arrive while the read sleeps in the pipe. Sent sooner, it would be
        // handled before the read began, and the test would not show that a waiting read can be
        // interrupted.
        while ((tid == 0 || WaitChannel(tid).find("pipe") == std::string::npos) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_NE(WaitChannel(tid).find("pipe"), std::string::npos) << "the read never waited";
        // Aimed at the reader thread. A signal sent to the process could be taken by the main
        // thread, and the read would sleep on undisturbed.
        pthread_kill(reader.native_handle(), signalNumber);
        then();
        const bool done = result.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(done) << "the read did not end";
        // A read that does not end is released by the data it waits for.
        if (!done) {
            EXPECT_EQ(write(pipeFds[1], "end", 3), 3);
        }
        reader.join();
        return result.get();
    };

    // Another signal, no break: the read goes on and gets its data.
    const int othersBefore = otherSignals;
    Outcome outcome = readAcrossSignal(SIGUSR1, [&] {
        // Waiting again once the signal was taken.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Two things have to be seen before data is sent: that the handler ran, and that the
        // thread sleeps in the pipe again. With the data sent sooner, the read could get it
        // without having gone back to wait after the signal.
        while (
            (otherSignals == othersBefore || WaitChannel(tid).find("pipe") == std::string::npos) &&
            std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        EXPECT_EQ(otherSignals, othersBefore + 1);
        EXPECT_EQ(write(pipeFds[1], "abc", 3), 3);
    });
    EXPECT_EQ(outcome.rc, kOk);
    EXPECT_EQ(outcome.data, "abc");
    // Ctrl-C: the read gives up at once with a failure.
    outcome = readAcrossSignal(SIGINT, [] {});
    EXPECT_TRUE(breakRaised);
    EXPECT_EQ(outcome.rc, kGeneralFailure);
    EXPECT_EQ(outcome.moved, 0u);
    EXPECT_EQ(dos.Close(handle), kOk);
    close(pipeFds[1]);
}

// ---------------------------------------------- what the layer holds

int OpenDescriptors() {
    // The iterator's own descriptor is counted as well. It is there in each call, so it drops out
    // when two counts are compared, which is how the tests use the number.
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

TEST_F(LinuxDosTest, DisketteChangedAtAKeyWaitIsSeenAtTheNextOperation) {
    fs::create_directories(Host("floppy/sub"));
    WriteHostFile(Host("floppy/sub/first.txt"), std::string(600, '1'));
    auto dos = Make("A=%/floppy,size=1440K");
    // This read makes the layer learn SUB on the first diskette. What it holds from here on would
    // lead it to the wrong directory after the change.
    EXPECT_EQ(ReadDosFile(*dos, "A:\\SUB\\FIRST.TXT"), std::string(600, '1'));
    FileHandle writing = -1;
    ASSERT_EQ(dos->Create("A:\\SUB\\OPEN.TXT", writing), kOk);
    DriveFigures figures;
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    // SUB takes 512 bytes and the 600 bytes of first.txt take 1024. OPEN.TXT is open but still
    // empty and takes nothing.
    EXPECT_EQ(figures.freeBytes, 1474560 - 512 - 1024);

    // At the prompt: the diskette is taken out and another put in.
    fs::rename(Host("floppy"), Host("first-diskette"));
    fs::create_directories(Host("floppy/sub"));
    WriteHostFile(Host("floppy/sub/second.txt"), "2");
    dos->LetGoOfHeld();

    EXPECT_EQ(ReadDosFile(*dos, "A:\\SUB\\FIRST.TXT"), "<error 2>");
    EXPECT_EQ(ReadDosFile(*dos, "A:\\SUB\\SECOND.TXT"), "2");
    EXPECT_EQ(Search(*dos, "A:\\SUB\\*.*", kAttrAll),
              (std::vector<std::string>{".", "..", "SECOND.TXT"}));
    // The new diskette's usage is measured; it holds nothing of the first.
    FileHandle handle = -1;
    ASSERT_EQ(dos->Create("A:\\NEW.TXT", handle), kOk);
    std::size_t moved = 0;
    EXPECT_EQ(dos->Write(handle, "n", 1, moved), kOk);
    EXPECT_EQ(dos->Close(handle), kOk);
    ASSERT_EQ(dos->GetDriveFigures(1, figures), kOk);
    // One cluster each for SUB, second.txt and NEW.TXT. OPEN.TXT belongs to the first diskette and
    // must not be counted here.
    EXPECT_EQ(figures.freeBytes, 1474560 - 512 - 512 - 512);
    // A file open across the key wait stays open and goes where it was made.
    EXPECT_EQ(dos->Write(writing, "w", 1, moved), kOk);
    EXPECT_EQ(dos->Close(writing), kOk);
    // The file was begun in a directory that has since been renamed, and the close puts it there,
    // not in the new directory that now has the old path.
    EXPECT_EQ(ReadHostFile(Host("first-diskette/sub/open.txt")), "w");
    EXPECT_FALSE(fs::exists(Host("floppy/sub/open.txt")));
}

TEST_F(LinuxDosTest, ChangesFromOutsideBetweenOperationsAreSeenOnceTheSettlingTimePassed) {
    struct Case {
        const char* what;
        std::function<void()> change;
        // DOS path read before and after the change, with what it gives.
        std::string path;
        std::string before;
        std::string after;
    };
    fs::create_directories(Host("sub"));
    fs::create_directories(Host("other"));
    WriteHostFile(Host("erased.txt"), "e");
    WriteHostFile(Host("renamed.txt"), "r");
    WriteHostFile(Host("sub/inner.txt"), "old sub");
    WriteHostFile(Host("other/inner.txt"), "other sub");
    // The cases share one layer and one tree and depend on their order: "renamed into" changes
    // nothing itself, but reads the name that the case before it created. The last case swaps in a
    // directory with the same file name inside, so just the content tells which one was reached.
    const std::vector<Case> cases = {
        {"created", [&] { WriteHostFile(Host("created.txt"), "c"); }, "CREATED.TXT", "<error 2>",
         "c"},
        {"erased", [&] { fs::remove(Host("erased.txt")); }, "ERASED.TXT", "e", "<error 2>"},
        {"renamed away", [&] { fs::rename(Host("renamed.txt"), Host("moved.txt")); }, "RENAMED.TXT",
         "r", "<error 2>"},
        {"renamed into", [] {}, "MOVED.TXT", "r", "r"},
        {"directory replaced",
         [&] {
             fs::rename(Host("sub"), Host("old-sub"));
             fs::rename(Host("other"), Host("sub"));
         },
         "SUB\\INNER.TXT", "old sub", "other sub"},
    };
    auto dos = MakeC();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reading first makes the layer learn the state before the change, including that a name
        // is missing. Without that step there would be nothing out of date to notice later.
        EXPECT_EQ(ReadDosFile(*dos, c.path), c.before);
        c.change();
        LetTheSettlingTimePass();
        EXPECT_EQ(ReadDosFile(*dos, c.path), c.after);
    }
    EXPECT_EQ(Search(*dos, "*.TXT", 0), (std::vector<std::string>{"CREATED.TXT", "MOVED.TXT"}));
}

TEST_F(LinuxDosTest, HeldDirectoriesStayUnderTheirCapOnALargeTree) {
    constexpr int kTop = 40;
    constexpr int kBelow = 24;  // 40 + 40 * 24 = 1000 directories
    for (int i = 0; i < kTop; ++i) {
        for (int j = 0; j < kBelow; ++j) {
            fs::create_directories(Host("d" + std::to_string(i) + "/e" + std::to_string(j)));
        }
        WriteHostFile(Host("d" + std::to_string(i) + "/e0/f.txt"), "f");
    }
    auto dos = MakeC();
    const int before = OpenDescriptors();
    int most = before;
    for (int i = 0; i < kTop; ++i) {
        const std::string top = "D" + std::to_string(i);
        for (int j = 0; j < kBelow; ++j) {
            const std::string dir = top + "\\E" + std::to_string(j);
            // The first directory of each group holds ".", ".." and F.TXT, the others just the two
            // dot entries.
            EXPECT_EQ(Search(*dos, dir + "\\*.*", kAttrAll).size(), j == 0 ? 3u : 2u) << dir;
            most = std::max(most, OpenDescriptors());
        }
        EXPECT_EQ(ReadDosFile(*dos, top + "\\E0\\F.TXT"), "f");
    }
    // Checks the peak and not the end value, as a layer could go over its cap for a while and then
    // clean up. The next check makes sure that directories were held at all, since a layer that
    // kept none would pass this one without showing anything.
    EXPECT_LE(most - before, static_cast<int>(LinuxDos::kMaxHeldDirectories));
    EXPECT_GT(most, before);
    dos->LetGoOfHeld();
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(LinuxDosTest, EveryKeyWaitLetsGoOfWhatAFileOpenAcrossAnEarlierOneHeld) {
    fs::create_directories(Host("floppy"));
    auto dos = Make("A=%/floppy,size=1440K");
    FileHandle handle = -1;
    ASSERT_EQ(dos->Create("A:\\OPEN.TXT", handle), kOk);
    dos->LetGoOfHeld();
    // The open file still has its own descriptor, which is part of this count. What the write adds
    // comes on top and has to be gone again after the next key wait, while the file itself stays
    // open.
    const int before = OpenDescriptors();
    // Writing measures the disk again, from its directory reached anew.
    std::size_t moved = 0;
    // The drive has a size, so the layer needs to know the free room before it can take the byte,
    // and for that it has to reach the directory again.
    EXPECT_EQ(dos->Write(handle, "w", 1, moved), kOk);
    EXPECT_GT(OpenDescriptors(), before);
    // No operation readies the drive before the next key wait: what the
    // file's drive reached is let go of all the same.
    dos->LetGoOfHeld();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(dos->Close(handle), kOk);
    EXPECT_EQ(ReadHostFile(Host("floppy/open.txt")), "w");
}

TEST_F(LinuxDosTest, OpenThroughOutOfDateNamesFallsBackToTheDirectory) {
    WriteHostFile(Host("report.txt"), "first");
    WriteHostFile(Host("pipe.dat"), "plain");
    WriteHostFile(Host("long report.text"), "long first");
    WriteHostFile(Host("long pipe.data"), "long plain");
    auto dos = MakeC();
    // These reads make the layer keep the host spellings of two plain names and two aliases. Each
    // kind is then broken in the same two ways, because the two are looked up separately.
    EXPECT_EQ(ReadDosFile(*dos, "REPORT.TXT"), "first");
    EXPECT_EQ(ReadDosFile(*dos, "PIPE.DAT"), "plain");
    EXPECT_EQ(ReadDosFile(*dos, "LONGRE~1.TEX"), "long first");
    EXPECT_EQ(ReadDosFile(*dos, "LONGPI~1.DAT"), "long plain");
    // Changed at once, while the layer still trusts the names it read: the
    // spelling it kept is gone, and a FIFO stands where a file was.
    fs::rename(Host("report.txt"), Host("Report.Txt"));
    fs::remove(Host("pipe.dat"));
    ASSERT_EQ(mkfifo(Host("pipe.dat").c_str(), 0644), 0);
    fs::rename(Host("long report.text"), Host("Long Report.text"));
    fs::remove(Host("long pipe.data"));
    ASSERT_EQ(mkfifo(Host("long pipe.data").c_str(), 0644), 0);
    EXPECT_EQ(ReadDosFile(*dos, "REPORT.TXT"), "first");
    // The name is still there but no longer a regular file, so the answer is access denied. The
    // open must not wait on the FIFO, which would hang the test, as nobody ever writes to it.
    EXPECT_EQ(ReadDosFile(*dos, "PIPE.DAT"), "<error 5>");
    EXPECT_EQ(ReadDosFile(*dos, "LONGRE~1.TEX"), "long first");
    EXPECT_EQ(ReadDosFile(*dos, "LONGPI~1.DAT"), "<error 5>");
    // Gone altogether: not found, after one look at the directory.
    fs::remove(Host("Report.Txt"));
    fs::remove(Host("Long Report.text"));
    EXPECT_EQ(ReadDosFile(*dos, "REPORT.TXT"), "<error 2>");
    EXPECT_EQ(ReadDosFile(*dos, "LONGRE~1.TEX"), "<error 2>");
}

}  // namespace
}  // namespace ferrix::dos
