// The copy engine through whole runs: file sizes around the unit, staging and
// pool boundaries, many small files in one fill, planning against a full
// diskette, time and attributes, copies onto themselves, ESC at every point
// of a copy, and the pool's memory warnings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// Drives complete runs against host directories that stand for DOS drives, then judges them by the
// files left, the exit status, the screen and the log. The source drive C is there from SetUp,
// while each test adds drive A itself, because its options decide whether it acts as a plain
// directory, a diskette or a hard disk. Keys must be scripted before Run, which returns only when
// the run is over; actions tied to a key change the drives or capture the screen in the middle of
// it. The last two tests skip Run and call the pool allocation and the planning directly.
class CopyEngineTest : public ::testing::Test {
  protected:
    void SetUp() override { c = tp.AddDrive('C'); }
    void AddTarget(const std::string& options = "") { a = tp.AddDrive('A', options); }
    int Run(std::vector<std::string> args) { return tp.RunFerrix(std::move(args)); }

    TestPlatform tp;
    fs::path c;
    fs::path a;
};

TEST_F(CopyEngineTest, SizesAroundUnitStagingAndPoolBoundariesCopyExactly) {
    AddTarget();
    // With /f:10 the pool holds 40000 bytes: the larger files span several
    // fills with their target open in between.
    const std::size_t sizes[] = {0,     1,     3999,  4000,  4001,  8000,
                                 31999, 32000, 32001, 40000, 40001, 100003};
    // Built from the same table the files come from; the twelve sizes add up to 296005, which the
    // closing line must show.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        TestPlatform::WriteFile(c / ("f" + std::to_string(i) + ".dat"),
                                Pattern(sizes[i], static_cast<unsigned>(i)));
        total += static_cast<std::int64_t>(sizes[i]);
    }
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/f:10"}), 0) << tp.screen.Dump();
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        std::string name = "f" + std::to_string(i) + ".dat";
        // Existence is asked separately for the sake of the size 0 file, whose expected content is
        // an empty string.
        ASSERT_TRUE(fs::exists(a / name));
        // Compared as a bool so that a failure does not print up to 100,003 random bytes.
        EXPECT_TRUE(TestPlatform::ReadFile(a / name) ==
                    Pattern(sizes[i], static_cast<unsigned>(i)));
    }
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 12 files Copied, " +
                                std::to_string(total) + " bytes."))
        << tp.screen.Dump();
}

TEST_F(CopyEngineTest, ManySmallFilesShareFillsOfTheDefaultPool) {
    AddTarget();
    // Both length and seed depend on i: the files run from 100 to 399 bytes, each less than one
    // 4000-byte unit, and two copies with their contents exchanged would be noticed.
    for (unsigned i = 0; i < 300; ++i)
        TestPlatform::WriteFile(c / ("s" + std::to_string(i) + ".dat"), Pattern(100 + i, i));
    ASSERT_EQ(Run({"C:*.DAT", "A:"}), 0);
    for (unsigned i = 0; i < 300; ++i) {
        std::string name = "s" + std::to_string(i) + ".dat";
        ASSERT_EQ(TestPlatform::ReadFile(a / name), Pattern(100 + i, i)) << name;
    }
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 300 files Copied"));
}

// Small files between large ones, over many fills of a small pool: each
// fill and each drain takes up its walk where the last one stopped, also in
// the middle of a file whose data spans fills. Every file is copied once, in
// list order, byte for byte.
TEST_F(CopyEngineTest, WalksResumedOverManyFillsMissNoFile) {
    AddTarget();
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    constexpr unsigned kFiles = 120;
    // The first rule that matches wins: 5 gives 100003, 2 gives 40000, 7 gives an empty file, and
    // 46, which meets both the second and third rule, gives 40000. The rest run from 1 byte (i =
    // 0) to 8735 (i = 22 would, but the first rule takes it; i = 45 does).
    const auto sizeOf = [](unsigned i) -> std::size_t {
        if (i % 17 == 5) return 100003;  // over two fills of the pool
        if (i % 11 == 2) return 40000;   // exactly one pool
        if (i % 13 == 7) return 0;
        return 1 + 397 * (i % 23);
    };
    std::int64_t total = 0;
    for (unsigned i = 0; i < kFiles; ++i) {
        TestPlatform::WriteFile(c / ("w" + std::to_string(i) + ".dat"), Pattern(sizeOf(i), i));
        total += static_cast<std::int64_t>(sizeOf(i));
    }
    ASSERT_EQ(Run({"C:W*.DAT", "A:", "/f:10"}), 0) << tp.screen.Dump();
    for (unsigned i = 0; i < kFiles; ++i) {
        const std::string name = "w" + std::to_string(i) + ".dat";
        ASSERT_TRUE(TestPlatform::ReadFile(a / name) == Pattern(sizeOf(i), i)) << name;
    }
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, " + std::to_string(kFiles) +
                                " files Copied, " + std::to_string(total) + " bytes."))
        << tp.screen.Dump();
    // The copies are logged in the order the scan listed their sources.
    auto run = tp.MakeRun();
    run->paths.sourceSpec = "C:\\W*.DAT";
    // A second scan supplies the expected order, as neither numeric nor alphabetical order is
    // promised. It works after the run because a plain copy leaves the sources in place.
    BuildFileList(run->selection);
    std::string expected;
    for (const FileEntry& entry : run->fileList.entries)
        expected += "C:\\" + entry.name + " copied to A:\\" + entry.name + "\r\n";
    ASSERT_EQ(run->fileList.entries.size(), kFiles);
    const std::string log = TestPlatform::ReadFile(c / "run.log");
    // The block of copy lines starts at the first source name. Comparing it as one string makes a
    // missing, repeated, swapped or interleaved line fail.
    const std::size_t first = log.find("C:\\W");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.substr(first, expected.size()), expected);
}

// A diskette of 20 KiB in 512-byte clusters: 8000 and 4000 bytes fit, 15000
// does not fit beside them.
class DisketteTest : public CopyEngineTest {
  protected:
    // In clusters the diskette has 40: A1 takes 16, A3 takes 8 and A2 needs 30, so A2 fits on an
    // empty diskette but not beside either of the others.
    void SetUp() override {
        CopyEngineTest::SetUp();
        AddTarget("size=20K,cluster=512");
        TestPlatform::WriteFile(c / "a1.dat", Pattern(8000, 1));
        TestPlatform::WriteFile(c / "a2.dat", Pattern(15000, 2));
        TestPlatform::WriteFile(c / "a3.dat", Pattern(4000, 3));
        tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    }
};

TEST_F(DisketteTest, FileThatDoesNotFitWaitsForTheNextDiskette) {
    fs::path first = tp.root.path() / "first-diskette";
    std::string atPrompt;
    tp.keys.Add(AtPrompt(Before(
        [&] {
            // The text is taken before the swap, while the question is still on the screen.
            // Renaming the directory and making a new one at the same path is the change of
            // diskette: drive A keeps its path but finds it empty, and the first diskette can
            // still be examined.
            atPrompt = tp.screen.Text();
            fs::rename(a, first);
            fs::create_directories(a);
        },
        Keys("x"))));
    ASSERT_EQ(Run({"C:*.DAT", "A:"}), 0) << tp.screen.Dump();
    EXPECT_NE(atPrompt.find("Insufficient Disk Space!"), std::string::npos) << atPrompt;
    EXPECT_NE(atPrompt.find("Insert another, press any key (ESC to quit)"), std::string::npos);
    EXPECT_EQ(TestPlatform::ReadFile(first / "a1.dat"), Pattern(8000, 1));
    // A3 is listed after A2 yet lands on the first diskette: a file that does not fit is passed
    // over, not a reason to stop filling.
    EXPECT_EQ(TestPlatform::ReadFile(first / "a3.dat"), Pattern(4000, 3));
    EXPECT_FALSE(fs::exists(first / "a2.dat"));
    EXPECT_EQ(TestPlatform::ReadFile(a / "a2.dat"), Pattern(15000, 2));
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 3 files Copied, 27000 bytes."));
    std::string log = TestPlatform::ReadFile(c / "run.log");
    EXPECT_NE(log.find("*** Diskette Swapped ***\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("C:\\A2.DAT copied to A:\\A2.DAT\r\n"), std::string::npos) << log;
}

TEST_F(DisketteTest, EscAtTheDisketteRequestStopsWithTheCopiesMadeSoFar) {
    tp.keys.Add(AtPrompt(Esc()));
    ASSERT_EQ(Run({"C:*.DAT", "A:"}), kExitNotFinished);
    EXPECT_TRUE(fs::exists(a / "a1.dat"));
    EXPECT_TRUE(fs::exists(a / "a3.dat"));
    EXPECT_FALSE(fs::exists(a / "a2.dat"));
    // Leaving at this request shows no closing line at all, unlike ESC during a copy, which shows
    // "FERRIX Operation Aborted".
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation"));
    std::string log = TestPlatform::ReadFile(c / "run.log");
    EXPECT_NE(log.find("*** ESCAPE hit on prompt for new diskette ***\r\n"), std::string::npos);
}

TEST_F(DisketteTest, FullDisketteInsertedIsRefusedWithItsReason) {
    std::string second;
    fs::path first = tp.root.path() / "first-diskette";
    // Two prompts are answered: the first brings in the full diskette, the second, raised by the
    // refusal, captures the reason and brings in an empty one.
    tp.keys.Add(AtPrompt(Before(
                             [&] {
                                 // A second diskette with no room at all.
                                 fs::rename(a, first);
                                 TestPlatform::WriteFile(a / "full.bin",
                                                         std::string(20 * 1024, 'f'));
                             },
                             Keys("x")) +
                         Before(
                             [&] {
                                 second = tp.screen.Text();
                                 // The full diskette is not looked at again, so it is deleted
                                 // where the first one was moved aside.
                                 fs::remove_all(a);
                                 fs::create_directories(a);
                             },
                             Keys("x"))));
    ASSERT_EQ(Run({"C:*.DAT", "A:"}), 0) << tp.screen.Dump();
    EXPECT_NE(second.find("Diskette inserted has no available space!"), std::string::npos)
        << second;
    EXPECT_EQ(TestPlatform::ReadFile(a / "a2.dat"), Pattern(15000, 2));
    std::string log = TestPlatform::ReadFile(c / "run.log");
    // A refused diskette counts as a swap as well, so the line must be there twice; searching from
    // one past the first match keeps that match from being found again.
    std::size_t firstSwap = log.find("*** Diskette Swapped ***");
    ASSERT_NE(firstSwap, std::string::npos);
    EXPECT_NE(log.find("*** Diskette Swapped ***", firstSwap + 1), std::string::npos);
}

TEST_F(CopyEngineTest, FullHardDiskStopsTheRun) {
    // Filler leaves 9000000 - 8999000 = 1000 bytes for a file of 5000. No key is scripted, since a
    // drive of this size gets a final message and not a request for another diskette.
    AddTarget("size=9000000");
    TestPlatform::WriteFile(a / "filler.bin", std::string(8999000, 'f'));
    TestPlatform::WriteFile(c / "big.dat", Pattern(5000, 1));
    ASSERT_EQ(Run({"C:*.DAT", "A:"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("Insufficient Disk Space to complete copy operation"))
        << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(a / "big.dat"));
}

// The source's packed time, through the DOS layer.
std::uint32_t DosTimeOf(dos::DosServices& dos, const std::string& path) {
    dos::SearchState state;
    dos::SearchRecord found;
    // kAttrAll lets the search find system files too, which KEEP.TXT is. The check is an EXPECT
    // because the ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(dos.FindFirst(path, dos::kAttrAll, state, found), 0) << path;
    return found.time;
}

TEST_F(CopyEngineTest, CopyKeepsDateAndTimeAndWithKeepAttributesTheAttributes) {
    AddTarget();
    TestPlatform::WriteFile(c / "keep.txt", "attributes");
    TestPlatform::WriteFile(c / "plain.txt", "plain");
    std::tm when{};
    when.tm_year = 95;
    when.tm_mon = 5;
    when.tm_mday = 15;
    when.tm_hour = 10;
    when.tm_min = 20;
    // DOS keeps seconds in steps of two, so an even value survives the packing.
    when.tm_sec = 30;
    when.tm_isdst = -1;
    // The file clock may count from another epoch than time_t, so the age in seconds is worked out
    // with time_t and then taken off the file clock's present time.
    auto stamp = fs::file_time_type::clock::now() -
                 std::chrono::seconds(std::time(nullptr) - std::mktime(&when));
    fs::last_write_time(c / "keep.txt", stamp);
    fs::last_write_time(c / "plain.txt", stamp);
    dos::DosServices& dos = tp.Dos();
    ASSERT_EQ(dos.SetAttributes("C:\\KEEP.TXT", dos::kAttrReadOnly | dos::kAttrSystem), 0);

    ASSERT_EQ(Run({"C:*.TXT", "A:", "/oa", "/sys"}), 0) << tp.screen.Dump();
    // Source and copy are read in the same way and compared with each other, not with a constant,
    // so the conversion above need not be exact.
    EXPECT_EQ(DosTimeOf(dos, "A:\\KEEP.TXT"), DosTimeOf(dos, "C:\\KEEP.TXT"));
    EXPECT_EQ(DosTimeOf(dos, "A:\\PLAIN.TXT"), DosTimeOf(dos, "C:\\PLAIN.TXT"));
    std::uint8_t attributes = 0;
    ASSERT_EQ(dos.GetAttributes("A:\\KEEP.TXT", attributes), 0);
    EXPECT_EQ(attributes, dos::kAttrReadOnly | dos::kAttrSystem);
    ASSERT_EQ(dos.GetAttributes("A:\\PLAIN.TXT", attributes), 0);
    EXPECT_EQ(attributes, dos::kAttrArchive);
}

TEST_F(CopyEngineTest, WithoutKeepAttributesACopyIsAnArchivedWritableFile) {
    AddTarget();
    TestPlatform::WriteFile(c / "ro.txt", "read only");
    ASSERT_EQ(tp.Dos().SetAttributes("C:\\RO.TXT", dos::kAttrReadOnly | dos::kAttrArchive), 0);
    ASSERT_EQ(Run({"C:*.TXT", "A:"}), 0);
    std::uint8_t attributes = 0;
    ASSERT_EQ(tp.Dos().GetAttributes("A:\\RO.TXT", attributes), 0);
    // Equality, not a bit test: the archive bit must be set and the source's read-only bit must be
    // gone.
    EXPECT_EQ(attributes, dos::kAttrArchive);
}

TEST_F(CopyEngineTest, ResetArchiveClearsTheSourceBitOnceRead) {
    AddTarget();
    TestPlatform::WriteFile(c / "arc.txt", "archive me");
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/@"}), 0);
    std::uint8_t attributes = 0;
    ASSERT_EQ(tp.Dos().GetAttributes("C:\\ARC.TXT", attributes), 0);
    // Zero shows that the archive bit was cleared and that no other bit was set in its place.
    EXPECT_EQ(attributes, 0);
}

struct SelfCase {
    const char* name;
    bool secondLetter;  // reach the same directory through another drive letter
};

class CopyToSelfTest : public CopyEngineTest, public ::testing::WithParamInterface<SelfCase> {};

// The letters differ in the second case while the file is the same one, so comparing path texts
// would not be enough to catch it.
TEST_P(CopyToSelfTest, RefusedWithWarningAndTheSourceKept) {
    const std::string content = Pattern(9000, 7);
    TestPlatform::WriteFile(c / "self.txt", content);
    std::string target = "C:";
    if (GetParam().secondLetter) {
        tp.MapDrive('D', c);
        target = "D:";
    }
    std::string atPrompt;
    tp.keys.Add(AtPrompt(Before([&] { atPrompt = tp.screen.Text(); }, Keys("x"))));
    // The run goes on to its closing line, "Complete, 0 files", but a refused file still makes the
    // status that of an unfinished run.
    ASSERT_EQ(Run({"C:*.TXT", target}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_NE(atPrompt.find("WARNING: File listed under Reading cannot be copied to self."),
              std::string::npos)
        << atPrompt;
    EXPECT_NE(atPrompt.find("File will not be copied.  Press key to continue (ESC to Quit)"),
              std::string::npos);
    // Source and target are one file here: had the target been created before the refusal, the
    // source would have been emptied.
    EXPECT_EQ(TestPlatform::ReadFile(c / "self.txt"), content);
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 0 files Copied, 0 bytes."))
        << tp.screen.Dump();
}

INSTANTIATE_TEST_SUITE_P(Paths, CopyToSelfTest,
                         ::testing::Values(SelfCase{"SameDrive", false},
                                           SelfCase{"TwoLettersOneDirectory", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CopyEngineTest, EscAtTheCopyToSelfWarningAborts) {
    TestPlatform::WriteFile(c / "self.txt", "x");
    tp.keys.Add(AtPrompt(Esc()));
    ASSERT_EQ(Run({"C:*.TXT", "C:"}), kExitNotFinished);
    // ESC at the same warning turns the closing line from "Complete" to "Aborted".
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted, 0 files Copied, 0 bytes."))
        << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(c / "self.txt"), "x");
}

// ESC after every number of polls: whatever the point of the copy (before a
// file, between blocks of the write side, while a large file is read on), no
// incomplete target is left and every target left is whole.
TEST_F(CopyEngineTest, EscAtAnyPollLeavesOnlyCompleteTargets) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.dat", Pattern(3000, 1));
    TestPlatform::WriteFile(c / "big.dat", Pattern(100003, 2));
    TestPlatform::WriteFile(c / "c.dat", Pattern(5000, 3));
    // The bound of 12 depends on the 108,006 bytes above and the pool of 40000: the run must poll
    // the keyboard more often than this, or it would finish before the last ESC and return another
    // status.
    for (int polls = 0; polls < 12; ++polls) {
        SCOPED_TRACE("ESC after " + std::to_string(polls) + " polls");
        for (const auto& entry : fs::directory_iterator(a)) fs::remove(entry.path());
        // A fresh screen keeps the "Aborted" line of an earlier pass from satisfying this one.
        tp.screen = console::MemoryScreen();
        // Each poll takes one key, and a key other than ESC does not stop the copy. With polls = 3
        // the script is "xxx" and then ESC, so the fourth poll stops the run.
        tp.keys.Add(Keys(std::string(static_cast<std::size_t>(polls), 'x')) + Esc());
        ASSERT_EQ(Run({"C:*.DAT", "A:", "/f:10"}), kExitNotFinished);
        EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted,")) << tp.screen.Dump();
        // Files that are missing are allowed, as the stop may come before them; those that are
        // present must equal their source.
        for (const auto& entry : fs::directory_iterator(a)) {
            std::string name = entry.path().filename().string();
            EXPECT_EQ(TestPlatform::ReadFile(entry.path()), TestPlatform::ReadFile(c / name))
                << name << " is incomplete";
        }
        // A new keyboard drops whatever this pass left behind, so the next pass counts its polls
        // from its own first key.
        tp.keys = ScriptedKeyboard();
    }
}

TEST_F(CopyEngineTest, PoolOfOneUnitRefusesToStart) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.dat", "x");
    // One unit is refused outright with no question, where two tests further down seven units may
    // still go on after a "y".
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/f:1"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("Not enough memory for buffering system - aborting."))
        << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(a / "a.dat"));
}

// An empty key string scripts no answer at all, and the run must then end as it does for "n".
struct SmallPoolCase {
    const char* keys;
    bool copied;
};

class SmallPoolTest : public CopyEngineTest, public ::testing::WithParamInterface<SmallPoolCase> {};

// Seven units are 28000 bytes, just under the limit; the tests that run with /f:8 or /f:10 script
// no answer. The 50000-byte file needs more than one fill of this pool, so "y" also proves that a
// small pool copies correctly.
TEST_P(SmallPoolTest, UnderEightUnitsWarnsAndAsks) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.dat", Pattern(50000, 4));
    std::string atPrompt;
    // What the screen shows while the question waits (the copy scrolls it away).
    auto capture = [&] { atPrompt = tp.screen.Text(); };
    if (*GetParam().keys != '\0') tp.keys.Add(AtPrompt(Before(capture, Keys(GetParam().keys))));
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/f:7"}), GetParam().copied ? kExitFinished : kExitNotFinished);
    // With no key scripted the capture never runs and atPrompt stays empty, so there is no text to
    // check.
    if (*GetParam().keys != '\0') {
        EXPECT_NE(atPrompt.find("Under 32K available for buffering - speed degradation expected."),
                  std::string::npos)
            << atPrompt;
        EXPECT_NE(atPrompt.find("Continue with FERRIX operation? (y/n)"), std::string::npos);
    }
    EXPECT_EQ(fs::exists(a / "a.dat"), GetParam().copied) << tp.screen.Dump();
    if (GetParam().copied) {
        EXPECT_EQ(TestPlatform::ReadFile(a / "a.dat"), Pattern(50000, 4));
    } else {
        // The period directly after "Aborted" matters: the run stops before copying starts, so no
        // counts follow.
        EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted.")) << tp.screen.Dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SmallPoolTest,
                         ::testing::Values(SmallPoolCase{"y", true}, SmallPoolCase{"n", false},
                                           SmallPoolCase{"", false}));

TEST_F(CopyEngineTest, DefaultPoolIsTakenFromTheFixedHeapBudget) {
    AddTarget();
    auto run = tp.MakeRun();
    // No full run happens here, so the test itself takes off what start-up would have used before
    // the pool is sized.
    run->heapFree -= kStartupBlocks;
    AllocateBufferPool(run->copy, run->heapFree);
    // 640 KiB less the start-up blocks, less the reserve, in units.
    EXPECT_GE(run->engine.pool.bufferCount(), 130);
    // A range leaves room for small changes of the reserve or the start-up share: 130 to 140 units
    // are 520000 to 560000 of the 655360 bytes.
    EXPECT_LE(run->engine.pool.bufferCount(), 140);
    EXPECT_GT(run->heapFree, 0);
    // What remains may not exceed the reserve, so the pool has taken all it was allowed to.
    EXPECT_LE(run->heapFree, kHeapReserve);
}

TEST_F(CopyEngineTest, PlanningIsFirstFitByClusterRoundedSize) {
    AddTarget();
    auto run = tp.MakeRun();
    // Room for exactly two clusters; PlanDiskette lowers this figure as it plans.
    run->state.targetFree = 8192;
    run->state.targetClusterSize = 4096;
    for (std::int64_t size : {0, 4097, 1, 4096, 1}) {
        FileEntry entry;
        entry.size = size;
        run->fileList.entries.push_back(entry);
    }
    PlanDiskette(run->state, run->fileList);
    const auto& e = run->fileList.entries;
    EXPECT_EQ(e[0].status, FileStatus::Planned);  // empty: needs nothing
    EXPECT_EQ(e[1].status, FileStatus::Planned);  // two clusters
    // Adding up bare sizes would have planned this one too, since 4097 + 1 is below 8192; rounded
    // up, the file before it already took both clusters.
    EXPECT_EQ(e[2].status, FileStatus::Pending);  // no cluster left
    EXPECT_EQ(e[3].status, FileStatus::Pending);
    EXPECT_EQ(run->state.targetFree, 0);
}

}  // namespace
}  // namespace ferrix::testing
