#include "dos/dir_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dos/dos_names.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

// The host name that holds `dosName` among `present`: the first in byte
// order of those that upper-case to it.
std::string ReferenceHostOf(const std::set<std::string>& present, const std::string& dosName) {
    for (const std::string& name : present) {
        if (UpperAscii(name) == dosName) return name;
    }
    return "";
}

std::string IndexHostOf(const DirectoryNames& names, const std::string& dosName) {
    std::string host;
    return names.HostOf(dosName, host) ? host : "";
}

// Names whose DOS names the checks ask for, with every spelling a host may
// give them: upper, lower, mixed, and names that need an alias.
std::vector<std::string> Spellings(int i) {
    const std::string n = std::to_string(i);
    return {"F" + n + ".DAT", "f" + n + ".dat", "F" + n + ".dat", "f" + n + ".Dat",
            "file number " + n + ".dat"};
}

TEST(DirectoryNames, IndexFollowsAddsAndRemovesInAnyOrder) {
    DirectoryNames names;
    std::set<std::string> present;
    constexpr int kNames = 1500;
    auto check = [&](const char* phase) {
        SCOPED_TRACE(phase);
        for (int i = 0; i < kNames; ++i) {
            const std::string dosName = "F" + std::to_string(i) + ".DAT";
            ASSERT_EQ(IndexHostOf(names, dosName), ReferenceHostOf(present, dosName)) << dosName;
        }
        EXPECT_EQ(IndexHostOf(names, "FILENU~1.DAT"), "");
    };
    // Grows through several sizes, one spelling per name.
    for (int i = 0; i < kNames; ++i) {
        const std::string name = Spellings(i)[static_cast<std::size_t>(i % 5)];
        names.Add(name);
        present.insert(name);
    }
    check("one spelling each");
    // Further spellings of some names, and adding a name twice.
    for (int i = 0; i < kNames; i += 3) {
        for (const std::string& name : Spellings(i)) {
            names.Add(name);
            present.insert(name);
        }
    }
    check("several spellings");
    // Removing in an order unrelated to the adds empties probe runs in
    // their middle; removing what is absent changes nothing.
    for (int step = 0; step < 4 * kNames; ++step) {
        const int i = (step * 7919) % kNames;
        const std::string name = Spellings(i)[static_cast<std::size_t>(step % 5)];
        names.Remove(name);
        present.erase(name);
        if (step % 977 == 0) check("while removing");
    }
    check("after removing");
    // Re-adding after removal, and a fresh assignment replacing it all.
    for (int i = 0; i < kNames; i += 2) {
        names.Add(Spellings(i)[1]);
        present.insert(Spellings(i)[1]);
    }
    check("re-added");
    HostNameList list;
    present.clear();
    for (const char* name : {"Report.Doc", "report.doc", "README", "long file name.text"}) {
        list.Append(name);
        present.insert(name);
    }
    names.Assign(list);
    EXPECT_EQ(IndexHostOf(names, "REPORT.DOC"), "Report.Doc");
    EXPECT_EQ(IndexHostOf(names, "README"), "README");
    EXPECT_EQ(IndexHostOf(names, "F0.DAT"), "");
    names.Remove("Report.Doc");
    EXPECT_EQ(IndexHostOf(names, "REPORT.DOC"), "report.doc");
    names.Remove("report.doc");
    EXPECT_EQ(IndexHostOf(names, "REPORT.DOC"), "");
}

std::vector<std::string> FormedNames(std::vector<std::string> hostNames) {
    HostNameList list;
    for (const std::string& name : hostNames) list.Append(name);
    list.Sort();
    std::vector<DosNameEntry> entries;
    FormDosNames(list, entries);
    std::vector<std::string> out;
    for (const DosNameEntry& entry : entries) {
        out.push_back(std::string(entry.dos.view()) + "=" + std::string(list[entry.host]));
    }
    return out;
}

TEST(DirectoryNames, AliasesStayUniqueAcrossStems) {
    // Two stems meet at the tenth alias, where the base is cut to five.
    std::vector<std::string> hosts;
    for (int i = 0; i < 10; ++i) {
        hosts.push_back("abcdex " + std::to_string(i));
        hosts.push_back("abcdey " + std::to_string(i));
    }
    const auto formed = FormedNames(hosts);
    ASSERT_EQ(formed.size(), 20u);
    // In DOS order, where 'X' comes before '~'.
    EXPECT_EQ(formed[0], "ABCDEX~1=abcdex 0");
    EXPECT_EQ(formed[17], "ABCDEY~9=abcdey 8");
    EXPECT_EQ(formed[18], "ABCDE~10=abcdex 9");
    EXPECT_EQ(formed[19], "ABCDE~11=abcdey 9");
    // A host name that is itself the alias a stem would give keeps it.
    EXPECT_EQ(FormedNames({"readme long", "Readme~1", "readme~2.txt"}),
              (std::vector<std::string>{"README~1=Readme~1", "README~2=readme long",
                                        "README~2.TXT=readme~2.txt"}));
}

// ------------------------------------------------------ the cache's trust

constexpr std::int64_t kSecond = 1'000'000'000;

// The stat of a directory (device 1, `inode`) last changed at `changeTime`
// (wall clock, ns).
struct stat DirStat(ino_t inode, std::int64_t changeTime) {
    struct stat st {};
    st.st_dev = 1;
    st.st_ino = inode;
    st.st_ctim = {static_cast<time_t>(changeTime / kSecond),
                  static_cast<long>(changeTime % kSecond)};
    st.st_mtim = st.st_ctim;
    return st;
}

HostNameList NamesOf(const std::vector<std::string>& hostNames) {
    HostNameList list;
    for (const std::string& name : hostNames) list.Append(name);
    return list;
}

TEST(DirectoryCache, NamesReadJustAfterAChangeAreTrustedOnlyUntilTheSettlingTime) {
    struct Case {
        const char* what;
        std::int64_t changedAgo;  // before the names were read
        std::int64_t usedAfter;   // after they were read
        bool trusted;
    };
    const std::int64_t settle = DirectoryCache::kUnsettledTime;
    const std::vector<Case> cases = {
        {"old change, used at once", 10 * kSecond, 0, true},
        {"old change, used much later", 10 * kSecond, 100 * kSecond, true},
        {"recent change, used at once", 0, 0, true},
        {"recent change, used just before settling", 0, settle - 1, true},
        {"recent change, used at settling", 0, settle, false},
    };
    ino_t inode = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirectoryCache cache;
        const struct stat st = DirStat(++inode, WallNow() - c.changedAgo);
        const std::int64_t readAt = 5 * kSecond;
        cache.Keep(st, NamesOf({"a.txt"}), readAt);
        DirectoryNames* names = cache.Current(st, readAt + c.usedAfter);
        EXPECT_EQ(names != nullptr, c.trusted);
        std::string host;
        if (names != nullptr) {
            EXPECT_TRUE(names->HostOf("A.TXT", host));
        }
    }
}

TEST(DirectoryCache, OwnChangesAreKeptAndOnlyLaterChangesSendBackToTheDirectory) {
    const std::int64_t readAt = 7 * kSecond;
    const struct stat read = DirStat(3, WallNow() - 10 * kSecond);
    struct Case {
        const char* what;
        std::int64_t nextChange;  // the directory's change time at the next look
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"ours", WallNow(), true},
        {"from outside after ours", WallNow() + 10 * kSecond, false},
        {"times set from outside", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DirectoryCache cache;
        cache.Keep(read, NamesOf({"old.txt", "gone.txt"}), readAt);
        cache.NoteChange(1, 3, {"gone.txt"}, {"new.txt"});
        struct stat next = DirStat(3, c.nextChange < 0 ? WallNow() - kSecond : c.nextChange);
        if (c.nextChange < 0) next.st_mtim.tv_sec -= 1000;
        DirectoryNames* names = cache.Current(next, readAt + 1);
        ASSERT_EQ(names != nullptr, c.trusted);
        if (names == nullptr) continue;
        std::string host;
        EXPECT_TRUE(names->HostOf("NEW.TXT", host));
        EXPECT_EQ(host, "new.txt");
        EXPECT_FALSE(names->HostOf("GONE.TXT", host));
        // Names changed by us are read again once the settling time passed,
        // as a change from outside in the same tick left no trace.
        EXPECT_EQ(cache.Current(next, readAt + DirectoryCache::kUnsettledTime), nullptr);
    }
}

// A directory we made files in is read again once the settling time has
// passed, to see what may have changed from outside in the same clock tick.
// Whatever changed, what the cache then gives is what a cache that never
// saw the directory gives.
TEST(DirectoryCache, ADirectoryReadAgainAfterOurChangesShowsWhatChangedFromOutside) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> fromOutside;
    };
    const std::vector<Case> cases = {
        {"nothing", [](const fs::path&) {}},
        {"one file for another",
         [](const fs::path& dir) {
             fs::remove(dir / "one.txt");
             ferrix::testing::TestPlatform::WriteFile(dir / "two.txt", "2");
         }},
        {"a file become a link",
         [](const fs::path& dir) {
             fs::remove(dir / "one.txt");
             fs::create_symlink("made.txt", dir / "one.txt");
         }},
        {"a long name renamed",
         [](const fs::path& dir) {
             fs::rename(dir / "a long name 2.txt", dir / "a long name 3.txt");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ferrix::testing::TempDir temp;
        const fs::path& dir = temp.path();
        for (const char* name : {"one.txt", "a long name 1.txt", "a long name 2.txt"})
            ferrix::testing::TestPlatform::WriteFile(dir / name, name);
        const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        DirectoryCache cache;
        const std::int64_t readAt = 5 * kSecond;
        ASSERT_NE(cache.Refresh(fd, st, readAt), nullptr);
        ferrix::testing::TestPlatform::WriteFile(dir / "made.txt", "made");
        cache.NoteChange(st.st_dev, st.st_ino, {}, {"made.txt"});
        c.fromOutside(dir);
        ASSERT_EQ(fstat(fd, &st), 0);
        const std::int64_t later = readAt + DirectoryCache::kUnsettledTime;
        DirectoryNames* names = cache.Refresh(fd, st, later);
        ASSERT_NE(names, nullptr);

        DirectoryCache fresh;
        HostNameList hostNames;
        ASSERT_TRUE(ReadHostNamesAt(fd, hostNames));
        hostNames.Sort();
        std::vector<DosNameEntry> entries;
        fresh.KeepAndName(st, hostNames, later, entries);
        const DirectoryNames* freshNames = fresh.Current(st, later);
        ASSERT_NE(freshNames, nullptr);
        for (const DosNameEntry& entry : entries) {
            const std::string dosName(entry.dos.view());
            SCOPED_TRACE(dosName);
            std::string want;
            std::string got;
            bool wantPlain = false;
            bool gotPlain = false;
            if (fresh.HostOfAlias(fd, st, later, dosName, want, &wantPlain)) {
                ASSERT_TRUE(cache.HostOfAlias(fd, st, later, dosName, got, &gotPlain));
            } else {
                ASSERT_TRUE(freshNames->HostOf(dosName, want, &wantPlain));
                ASSERT_TRUE(names->HostOf(dosName, got, &gotPlain));
            }
            EXPECT_EQ(got, want);
            EXPECT_EQ(gotPlain, wantPlain);
        }
        for (const char* gone : {"ONE.TXT", "TWO.TXT"}) {
            std::string host;
            EXPECT_EQ(names->HostOf(gone, host), freshNames->HostOf(gone, host)) << gone;
        }
        close(fd);
    }
}

TEST(DirectoryCache, NamesOfManyDirectoriesStayUnderTheCap) {
    DirectoryCache cache;
    HostNameList big;
    // Directories that the cap holds a few more of than it keeps at any rate.
    const int perDirectory = static_cast<int>(DirectoryCache::kMaxNameBytes /
                                              (24 * (DirectoryCache::kRecentDirectories + 1)));
    for (int i = 0; i < perDirectory; ++i) big.Append("f" + std::to_string(i) + ".dat");
    for (ino_t inode = 1; inode <= 12; ++inode) {
        cache.Keep(DirStat(inode, 0), big, 1);
        EXPECT_LE(cache.MemoryBytes(), DirectoryCache::kMaxNameBytes) << inode;
    }
    // The last directory kept is there; the first went to make room.
    EXPECT_NE(cache.Current(DirStat(12, 0), 1), nullptr);
    EXPECT_EQ(cache.Current(DirStat(1, 0), 1), nullptr);
    // A short name costs a few 8-byte slots at most.
    HostNameList many;
    for (int i = 0; i < 20000; ++i) many.Append("f" + std::to_string(i) + ".dat");
    DirectoryNames names;
    names.Assign(many);
    EXPECT_LE(names.MemoryBytes() / 20000, 16u);
}

// A copy into one large directory from many small ones: the large one,
// over the cap by itself, is not let go whenever a source directory is read,
// which would read it again for every file.
TEST(DirectoryCache, ADirectoryOverTheCapStaysWhileItIsInUse) {
    DirectoryCache cache;
    HostNameList big;
    for (int i = 0; i < 100000; ++i) big.Append("f" + std::to_string(i) + ".dat");
    cache.Keep(DirStat(1, 0), big, 1);
    ASSERT_GT(cache.MemoryBytes(), DirectoryCache::kMaxNameBytes);
    for (ino_t source = 2; source <= 6; ++source) {
        SCOPED_TRACE(source);
        cache.Keep(DirStat(source, 0), NamesOf({"a.txt", "b.txt"}), 1);
        EXPECT_NE(cache.Current(DirStat(1, 0), 1), nullptr);
    }
    // The source directories before the last went to make room.
    EXPECT_EQ(cache.Current(DirStat(2, 0), 1), nullptr);
    EXPECT_NE(cache.Current(DirStat(6, 0), 1), nullptr);
}

TEST(DirectoryNames, TellsWhichNamesTheHostGaveAsPlainEntries) {
    HostNameList list;
    list.Append("file.txt", DT_REG);
    list.Append("dir", DT_DIR);
    list.Append("link", DT_LNK);
    list.Append("unknown", DT_UNKNOWN);
    list.Append("pipe", DT_FIFO);
    DirectoryNames names;
    names.Assign(list);
    names.Add("LINK", true);  // a plain spelling beside a link
    for (const auto& [dosName, plain] :
         std::vector<std::pair<std::string, bool>>{{"FILE.TXT", true},
                                                   {"DIR", true},
                                                   {"LINK", false},
                                                   {"UNKNOWN", false},
                                                   {"PIPE", false}}) {
        SCOPED_TRACE(dosName);
        std::string host;
        bool isPlain = !plain;
        ASSERT_TRUE(names.HostOf(dosName, host, &isPlain));
        EXPECT_EQ(isPlain, plain);
    }
}

}  // namespace
}  // namespace ferrix::dos
