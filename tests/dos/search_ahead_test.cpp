// Searches whose entries are looked at on a second thread: the job's chunks
// shared by the two threads give every entry once, in order, whoever looked
// at it, and a job stopped or left at any point lets the run finish alone;
// a host directory searched with the second thread gives every entry, field
// by field and in order, as one searched without it, on a file system that
// keeps user extended attributes and on one that refuses them, also when
// entries change before the first FindNext or at a key wait, and when
// searches are dropped half done.
#include "dos/search_ahead.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "dos/drive_map.h"
#include "dos/linux_dos.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using testing::FileSystemCase;
using testing::RemoveTree;
using testing::TempDir;

// ---------------------------------------------------------- the job alone

// A job over `count` entries whose look at entry i gives i as its size and
// says which thread looked at it; each thread's looks may be slowed.
class CountingJob final : public SearchAheadJob {
  public:
    CountingJob(std::uint32_t count, std::chrono::microseconds runDelay,
                std::chrono::microseconds helperDelay)
        : SearchAheadJob(Starts(count), count), runDelay_(runDelay), helperDelay_(helperDelay) {}

    std::atomic<int> helperLooks{0};
    std::atomic<int> looksAfterLeave{0};
    std::atomic<bool> left{false};
    std::atomic<bool> freed{false};

  protected:
    void LookAt(std::size_t& offset, EntryLook& look, Looker who) override {
        if (who == Looker::Helper) {
            if (left.load()) ++looksAfterLeave;
            ++helperLooks;
            std::this_thread::sleep_for(helperDelay_);
        } else {
            std::this_thread::sleep_for(runDelay_);
        }
        look.found = true;
        look.size = static_cast<std::int64_t>(offset);
        look.linked = who == Looker::Helper;
        ++offset;
    }
    void Free() override { freed = true; }

  private:
    // Entry i is at offset i.
    static std::vector<std::size_t> Starts(std::uint32_t count) {
        std::vector<std::size_t> starts;
        for (std::uint32_t i = 0; i < count; i += kChunk) starts.push_back(i);
        return starts;
    }
    std::chrono::microseconds runDelay_;
    std::chrono::microseconds helperDelay_;
};

struct PaceCase {
    const char* name;
    std::uint32_t count;
    std::chrono::microseconds runDelay;
    std::chrono::microseconds helperDelay;
    // The run gives this long to each entry after taking it.
    std::chrono::microseconds giveDelay;
};

void PrintTo(const PaceCase& c, std::ostream* out) {
    *out << c.name;
}

class SearchAheadJobTest : public ::testing::TestWithParam<PaceCase> {};

TEST_P(SearchAheadJobTest, EveryEntryIsGivenOnceInOrderWhoeverLooked) {
    const PaceCase& c = GetParam();
    SearchAhead ahead;
    auto job = std::make_shared<CountingJob>(c.count, c.runDelay, c.helperDelay);
    ASSERT_TRUE(ahead.Start(job));
    SearchAheadHold hold;
    hold.Set(job);
    int fromHelper = 0;
    for (std::uint32_t i = 0; i < c.count; ++i) {
        const EntryLook look = job->TakeNext();
        ASSERT_TRUE(look.found) << i;
        ASSERT_EQ(look.size, static_cast<std::int64_t>(i));
        if (look.linked) ++fromHelper;
        if (c.giveDelay.count() > 0) std::this_thread::sleep_for(c.giveDelay);
    }
    EXPECT_EQ(fromHelper, job->helperLooks.load());
    // A run that looks slowly leaves chunks to the other thread.
    if (c.runDelay > c.helperDelay) {
        EXPECT_GT(fromHelper, 0);
    }
    hold.Reset();
    EXPECT_TRUE(job->freed);
}

INSTANTIATE_TEST_SUITE_P(
    Paces, SearchAheadJobTest,
    ::testing::Values(PaceCase{"SlowRun", 1000, std::chrono::microseconds(20),
                               std::chrono::microseconds(0), std::chrono::microseconds(0)},
                      PaceCase{"SlowHelper", 500, std::chrono::microseconds(0),
                               std::chrono::microseconds(30), std::chrono::microseconds(0)},
                      PaceCase{"SlowGiving", 700, std::chrono::microseconds(5),
                               std::chrono::microseconds(0), std::chrono::microseconds(20)},
                      PaceCase{"Even", 2000, std::chrono::microseconds(0),
                               std::chrono::microseconds(0), std::chrono::microseconds(0)},
                      PaceCase{"OneShortChunk", SearchAheadJob::kChunk * 3 + 1,
                               std::chrono::microseconds(10), std::chrono::microseconds(0),
                               std::chrono::microseconds(0)}),
    [](const auto& info) { return std::string(info.param.name); });

// How a test ends the other thread's part in a job it has given some
// entries of.
enum class Ending { Leave, StopHelper, Supersede, LetGo, EndThread };

struct EndingCase {
    const char* name;
    Ending ending;
    bool finishAlone;  // the run then takes the remaining entries itself
};

void PrintTo(const EndingCase& c, std::ostream* out) {
    *out << c.name;
}

class SearchAheadEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(SearchAheadEndingTest, TheRunFinishesOrDropsTheJobAlone) {
    const EndingCase& c = GetParam();
    constexpr std::uint32_t kCount = 600;
    auto ahead = std::make_unique<SearchAhead>();
    // The other thread is slow, so that it is inside a chunk when stopped.
    auto job = std::make_shared<CountingJob>(kCount, std::chrono::microseconds(50),
                                             std::chrono::microseconds(300));
    ASSERT_TRUE(ahead->Start(job));
    SearchAheadHold hold;
    hold.Set(job);
    std::uint32_t given = 0;
    for (; given < 70; ++given) ASSERT_EQ(job->TakeNext().size, given);
    const std::uint64_t generation = ahead->Generation();
    std::shared_ptr<CountingJob> other;
    switch (c.ending) {
        case Ending::Leave:
            job->Leave();
            job->left = true;
            break;
        case Ending::StopHelper:
            job->StopHelper();
            break;
        case Ending::Supersede:
            other = std::make_shared<CountingJob>(kCount, std::chrono::microseconds(0),
                                                  std::chrono::microseconds(0));
            ASSERT_TRUE(ahead->Start(other));
            break;
        case Ending::LetGo:
            ahead->LetGo();
            EXPECT_NE(ahead->Generation(), generation);
            break;
        case Ending::EndThread:
            ahead.reset();
            job->left = true;
            break;
    }
    if (c.finishAlone) {
        for (; given < kCount; ++given) ASSERT_EQ(job->TakeNext().size, given);
    }
    if (other) {
        SearchAheadHold otherHold;
        otherHold.Set(other);
        for (std::uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(other->TakeNext().size, i);
    }
    hold.Reset();
    job->left = true;
    EXPECT_TRUE(job->freed);
    EXPECT_EQ(job->looksAfterLeave.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, SearchAheadEndingTest,
    ::testing::Values(EndingCase{"DroppedHalfDone", Ending::Leave, false},
                      EndingCase{"LeftThenFinished", Ending::Leave, true},
                      EndingCase{"StoppedThenFinished", Ending::StopHelper, true},
                      EndingCase{"StoppedThenDropped", Ending::StopHelper, false},
                      EndingCase{"SupersededThenFinished", Ending::Supersede, true},
                      EndingCase{"SupersededThenDropped", Ending::Supersede, false},
                      EndingCase{"LetGoThenFinished", Ending::LetGo, true},
                      EndingCase{"ThreadEndedThenFinished", Ending::EndThread, true},
                      EndingCase{"ThreadEndedThenDropped", Ending::EndThread, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchAheadHoldTest, MovingAHoldMovesItsJobAndEndsTheOneItReplaces) {
    SearchAhead ahead;
    auto first = std::make_shared<CountingJob>(200, std::chrono::microseconds(0),
                                               std::chrono::microseconds(100));
    auto second = std::make_shared<CountingJob>(200, std::chrono::microseconds(0),
                                                std::chrono::microseconds(0));
    ASSERT_TRUE(ahead.Start(first));
    SearchAheadHold a;
    a.Set(first);
    SearchAheadHold b;
    b.Set(second);
    ASSERT_EQ(first->TakeNext().size, 0);
    b = std::move(a);  // ends `second`, which no thread ever took
    EXPECT_TRUE(second->freed);
    EXPECT_FALSE(first->freed);
    EXPECT_EQ(b.get(), first.get());
    SearchAheadHold c(std::move(b));
    EXPECT_EQ(c.get(), first.get());
    for (std::int64_t i = 1; i < 200; ++i) ASSERT_EQ(first->TakeNext().size, i);
    c.Reset();
    EXPECT_TRUE(first->freed);
}

// ------------------------------------------------------- host directories

void Touch(const fs::path& path, int minutes) {
    const timespec times[2] = {{0, UTIME_OMIT}, {946684800 + 60 * minutes, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

void Store(const fs::path& path, const std::string& value) {
    (void)setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0);
}

// Fills `dir` with a few hundred entries of every kind a search meets.
void MakeTree(const fs::path& dir) {
    int minute = 0;
    for (int i = 0; i < 160; ++i) {
        const fs::path path = dir / ("f" + std::to_string(1000 + i) + ".txt");
        std::ofstream(path) << std::string(static_cast<std::size_t>(i * 7 % 300), 'x');
        if (i % 9 == 1) Store(path, "0x22");  // hidden
        if (i % 9 == 2) Store(path, "0x24");  // system
        if (i % 9 == 3) Store(path, "0x27");  // read-only counts not
        if (i % 9 == 4) fs::permissions(path, fs::perms::owner_read | fs::perms::group_read);
        Touch(path, ++minute);
    }
    for (int i = 0; i < 40; ++i) {
        const fs::path path = dir / ("d" + std::to_string(100 + i));
        fs::create_directory(path);
        std::ofstream(path / "inner.txt") << "inner";
        if (i % 5 == 1) Store(path, "0x12");
        if (i % 5 == 2) Store(path, "0x30");
        if (i % 5 == 3) fs::permissions(path, fs::perms::owner_read | fs::perms::owner_exec);
        Touch(path, ++minute);
    }
    for (int i = 0; i < 50; ++i) {
        const fs::path path =
            dir / ("a rather long file name " + std::to_string(100 + i) + ".text");
        std::ofstream(path) << std::string(static_cast<std::size_t>(i), 'y');
        Touch(path, ++minute);
    }
    for (int i = 0; i < 12; ++i) {
        const fs::path path = dir / (".dot" + std::to_string(i));
        std::ofstream(path) << "dot";
        if (i % 2 == 0) Store(path, "0x20");
        Touch(path, ++minute);
    }
    mkfifo((dir / "pipe").c_str(), 0644);
    mkfifo((dir / "pipe.txt").c_str(), 0644);
    fs::create_symlink("pipe", dir / "topipe");
    fs::create_symlink("f1000.txt", dir / "tofile.txt");
    fs::create_directory_symlink("d101", dir / "todir");
    fs::create_directory_symlink("..", dir / "up");
    fs::create_directory_symlink(".", dir / "self");
    fs::create_symlink("nowhere", dir / "dangle.txt");
    // "." and ".." are given the directory's time: the same for a directory
    // made again.
    Touch(dir, 0);
}

// Whether the host keeps user extended attributes under `dir`.
bool KeepsStoredAttributes(const fs::path& dir) {
    const fs::path probe = dir / "probe";
    std::ofstream(probe) << "p";
    const bool kept = setxattr(probe.c_str(), "user.DOSATTRIB", "0x20", 4, 0) == 0;
    fs::remove(probe);
    return kept;
}

std::unique_ptr<LinuxDos> MakeDos(const fs::path& dir, bool ahead) {
    DriveMap map;
    std::string error;
    EXPECT_TRUE(ParseDriveMap("C=" + dir.string(), "/", map, error)) << error;
    auto dos = std::make_unique<LinuxDos>(map, "/");
    if (ahead) dos->EnableReadAhead([] { return true; });
    return dos;
}

std::string Describe(const SearchRecord& r) {
    return r.name + " attributes " + std::to_string(r.attributes) + " time " +
           std::to_string(r.time) + " size " + std::to_string(r.size) + (r.linked ? " linked" : "");
}

// Everything a search gives, in order, one line per entry.
std::vector<std::string> SearchAll(DosServices& dos, const std::string& pattern,
                                   std::uint8_t mask) {
    std::vector<std::string> given;
    SearchState state;
    SearchRecord found;
    ResultCode rc = dos.FindFirst(pattern, mask, state, found);
    for (; rc == kOk; rc = dos.FindNext(state, found)) given.push_back(Describe(found));
    EXPECT_EQ(rc, kNoMoreFiles);
    return given;
}

int ThreadsOfThisProcess() {
    int count = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

class HostSearchAheadTest : public testing::FileSystemTest {
  protected:
    void SetUp() override {
        FileSystemTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        EXPECT_EQ(KeepsStoredAttributes(dir_->path()), !GetParam().ramFileSystem);
        fs::create_directory(Big());
        MakeTree(Big());
        fs::create_directory(Small());
        std::ofstream(Small() / "one.txt") << "1";
    }

    fs::path Big() const { return dir_->path() / "big"; }
    // The big directory again as it was first made.
    void RemakeBig() const {
        RemoveTree(Big());
        fs::create_directory(Big());
        MakeTree(Big());
    }
    fs::path Small() const { return dir_->path() / "small"; }
};

TEST_P(HostSearchAheadTest, EverySearchGivesTheSameEntriesInTheSameOrder) {
    auto alone = MakeDos(dir_->path(), false);
    auto shared = MakeDos(dir_->path(), true);
    const std::vector<std::string> patterns = {"C:\\BIG\\*.*",  "C:\\BIG\\*.TXT",
                                               "C:\\BIG\\A*.*", "C:\\BIG\\D1*.*",
                                               "C:\\*.*",       "C:\\SMALL\\*.*"};
    const std::vector<std::uint8_t> masks = {
        0, kAttrHidden, kAttrSystem, kAttrDirectory, kAttrHidden | kAttrSystem, kAttrAll};
    // Twice: the second round runs with what the first learned of the file
    // system.
    for (int round = 0; round < 2; ++round) {
        for (const std::string& pattern : patterns) {
            for (const std::uint8_t mask : masks) {
                SCOPED_TRACE(pattern + " mask " + std::to_string(mask) + " round " +
                             std::to_string(round));
                const std::vector<std::string> expected = SearchAll(*alone, pattern, mask);
                EXPECT_EQ(SearchAll(*shared, pattern, mask), expected);
                if (pattern == "C:\\BIG\\*.*" && mask == kAttrAll) {
                    EXPECT_GT(expected.size(), 250u);
                }
            }
        }
    }
}

TEST_P(HostSearchAheadTest, TheSecondThreadComesOnlyWhenTheFrontAllowsIt) {
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        const int before = ThreadsOfThisProcess();
        auto dos = MakeDos(dir_->path(), ahead);
        SearchState state;
        SearchRecord found;
        ASSERT_EQ(dos->FindFirst("C:\\BIG\\*.*", kAttrAll, state, found), kOk);
        ASSERT_EQ(dos->FindNext(state, found), kOk);
        EXPECT_EQ(ThreadsOfThisProcess(), before + (ahead ? 1 : 0));
    }
    // A short search does not start it (the thread of the last one may
    // still be leaving).
    auto dos = MakeDos(dir_->path(), true);
    const int before = ThreadsOfThisProcess();
    EXPECT_EQ(SearchAll(*dos, "C:\\SMALL\\*.*", kAttrAll).size(), 3u);
    EXPECT_LE(ThreadsOfThisProcess(), before);
}

// Changes to entries a search has not given yet.
enum class Change { Remove, ReplaceByFifo, MakeReadOnly };

// Makes `change` to the entries of `names` (host names under `dir`).
void MakeChange(const fs::path& dir, const std::vector<std::string>& names, Change change) {
    for (const std::string& name : names) {
        const fs::path path = dir / name;
        switch (change) {
            case Change::Remove:
                fs::remove(path);
                break;
            case Change::ReplaceByFifo:
                fs::remove(path);
                mkfifo(path.c_str(), 0644);
                break;
            case Change::MakeReadOnly:
                fs::permissions(path, fs::perms::owner_read);
                break;
        }
    }
}

std::string Lower(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

// Whether the lines of a search's entries list the host name `name`, which
// is its DOS name in lower case.
bool Lists(const std::vector<std::string>& given, const std::string& name) {
    for (const std::string& line : given) {
        if (Lower(line.substr(0, line.find(' '))) == name) return true;
    }
    return false;
}

// Host names of plain files in the big directory whose DOS names are
// their names in upper case, chosen across the whole directory.
std::vector<std::string> SomeFiles() {
    std::vector<std::string> names;
    for (int i = 5; i < 160; i += 4) names.push_back("f" + std::to_string(1000 + i) + ".txt");
    return names;
}

TEST_P(HostSearchAheadTest, EntriesChangedBeforeTheFirstFindNextAreSeenChanged) {
    for (const Change change : {Change::Remove, Change::ReplaceByFifo, Change::MakeReadOnly}) {
        std::vector<std::vector<std::string>> results;
        for (const bool ahead : {false, true}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(change)) + (ahead ? " ahead" : ""));
            // Each search on a directory as it was first made.
            RemakeBig();
            auto dos = MakeDos(dir_->path(), ahead);
            SearchState state;
            SearchRecord found;
            ASSERT_EQ(dos->FindFirst("C:\\BIG\\F*.*", kAttrAll, state, found), kOk);
            std::vector<std::string> given = {Describe(found)};
            std::vector<std::string> names = SomeFiles();
            std::erase(names, Lower(found.name));
            MakeChange(Big(), names, change);
            while (dos->FindNext(state, found) == kOk) given.push_back(Describe(found));
            for (const std::string& name : names) {
                EXPECT_EQ(Lists(given, name), change == Change::MakeReadOnly) << name;
            }
            results.push_back(given);
        }
        EXPECT_EQ(results[0], results[1]);
    }
}

TEST_P(HostSearchAheadTest, EntriesChangedAtAKeyWaitAreSeenChanged) {
    std::vector<std::vector<std::string>> results;
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead);
        RemakeBig();
        auto dos = MakeDos(dir_->path(), ahead);
        SearchState state;
        SearchRecord found;
        ASSERT_EQ(dos->FindFirst("C:\\BIG\\*.*", kAttrAll, state, found), kOk);
        std::vector<std::string> given = {Describe(found)};
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(dos->FindNext(state, found), kOk);
            given.push_back(Describe(found));
        }
        // Time for the other thread to look at all it may.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // As at a key wait, while the entries change.
        dos->LetGoOfHeld();
        std::vector<std::string> names = SomeFiles();
        std::erase_if(names, [&](const std::string& name) { return Lists(given, name); });
        MakeChange(Big(), names, Change::MakeReadOnly);
        while (dos->FindNext(state, found) == kOk) given.push_back(Describe(found));
        results.push_back(given);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST_P(HostSearchAheadTest, SearchesDroppedHalfDoneLeaveTheOthersWhole) {
    auto alone = MakeDos(dir_->path(), false);
    const std::vector<std::string> whole = SearchAll(*alone, "C:\\BIG\\*.*", kAttrAll);
    auto dos = MakeDos(dir_->path(), true);
    for (int taken : {0, 1, 2, 5, 40, 100, 200}) {
        SCOPED_TRACE(taken);
        {
            // Destroyed after a few entries.
            SearchState state;
            SearchRecord found;
            ASSERT_EQ(dos->FindFirst("C:\\BIG\\*.*", kAttrAll, state, found), kOk);
            for (int i = 0; i < taken; ++i) ASSERT_EQ(dos->FindNext(state, found), kOk);
        }
        {
            // The same state given a new search.
            SearchState state;
            SearchRecord found;
            ASSERT_EQ(dos->FindFirst("C:\\BIG\\*.*", kAttrAll, state, found), kOk);
            for (int i = 0; i < taken; ++i) ASSERT_EQ(dos->FindNext(state, found), kOk);
            ASSERT_EQ(dos->FindFirst("C:\\BIG\\*.*", kAttrAll, state, found), kOk);
            std::vector<std::string> given = {Describe(found)};
            while (dos->FindNext(state, found) == kOk) given.push_back(Describe(found));
            EXPECT_EQ(given, whole);
        }
        {
            // Two searches taken in turns, one dropped by the held
            // directories being let go of.
            SearchState first;
            SearchState second;
            SearchRecord a;
            SearchRecord b;
            ASSERT_EQ(dos->FindFirst("C:\\BIG\\*.*", kAttrAll, first, a), kOk);
            ASSERT_EQ(dos->FindFirst("C:\\BIG\\*.*", kAttrAll, second, b), kOk);
            std::vector<std::string> givenFirst = {Describe(a)};
            std::vector<std::string> givenSecond = {Describe(b)};
            bool moreFirst = true;
            bool moreSecond = true;
            for (int i = 0; moreFirst || moreSecond; ++i) {
                if (moreFirst) {
                    moreFirst = dos->FindNext(first, a) == kOk;
                    if (moreFirst) givenFirst.push_back(Describe(a));
                }
                if (moreSecond) {
                    moreSecond = dos->FindNext(second, b) == kOk;
                    if (moreSecond) givenSecond.push_back(Describe(b));
                }
                if (i == taken) dos->LetGoOfHeld();
            }
            EXPECT_EQ(givenFirst, whole);
            EXPECT_EQ(givenSecond, whole);
        }
    }
    // And the DOS layer itself dropped while a search still holds one of
    // its drives: the search ends after it.
    SearchState state;
    SearchRecord found;
    ASSERT_EQ(dos->FindFirst("C:\\BIG\\*.*", kAttrAll, state, found), kOk);
    ASSERT_EQ(dos->FindNext(state, found), kOk);
    dos.reset();
}

INSTANTIATE_TEST_SUITE_P(FileSystems, HostSearchAheadTest,
                         ::testing::Values(FileSystemCase{"KeepsExtendedAttributes", false},
                                           FileSystemCase{"RefusesExtendedAttributes", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ferrix::dos
