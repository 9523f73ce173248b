// Moves across drives: the originals of completed copies are erased, each
// from its own directory, and only while the copy is flushed and the
// original is still the file that was read; a failed erase and ESC stop the
// walk; one target is never written twice, nor over a source still needed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/move_completion.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

class MoveTest : public TwoDriveTest {
  protected:
    // The log has a drive of its own, so that "*.*" on C: does not take it.
    void SetUp() override {
        TwoDriveTest::SetUp();
        logDrive = tp.AddDrive('L');
        // FERRLOG gives the runs a log without an "/l" among their arguments.
        tp.env.Set("FERRLOG", "L:\\RUN.LOG");
    }
    std::string Log() { return TestPlatform::ReadFile(logDrive / "run.log"); }
    // Reads the log anew on each call and looks for the exact bytes, so a text spanning several
    // lines with their "\r\n" also proves that nothing stands between them.
    bool LogHas(const std::string& text) { return Log().find(text) != std::string::npos; }

    fs::path logDrive;
};

TEST_F(MoveTest, CopiedSourcesAreErasedWithTheirNamesLogged) {
    TestPlatform::WriteFile(c / "a.txt", "alpha");
    TestPlatform::WriteFile(c / "b.txt", std::string(70000, 'b'));
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/m"}), kExitFinished) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(c / "a.txt"));
    EXPECT_FALSE(fs::exists(c / "b.txt"));
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.txt"), "alpha");
    EXPECT_EQ(TestPlatform::ReadFile(a / "b.txt"), std::string(70000, 'b'));
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 2 files Moved, 70005 bytes."));
    EXPECT_TRUE(tp.screen.Shows("Deleting: ")) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("Message :")) << tp.screen.Dump();
    // The heading, both names in the order of copying and the closing line follow one another
    // directly, so neither file drew a remark or an error.
    EXPECT_TRUE(LogHas("Deleting:\r\n  C:\\A.TXT\r\n  C:\\B.TXT\r\nFERRIX Operation Complete"))
        << Log();
}

TEST_F(MoveTest, WithSubdirectoriesEachSourceIsErasedFromItsOwnDirectory) {
    TestPlatform::WriteFile(c / "top.txt", "top");
    TestPlatform::WriteFile(c / "sub/low.txt", "low");
    ASSERT_EQ(Run({"C:\\*.*", "A:", "/m", "/s"}), kExitFinished) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(c / "top.txt"));
    EXPECT_FALSE(fs::exists(c / "sub/low.txt"));
    // Files are erased, not their directories: SUB stays behind, emptied.
    EXPECT_TRUE(fs::exists(c / "sub"));
    EXPECT_TRUE(LogHas("  C:\\SUB\\LOW.TXT\r\n")) << Log();
    EXPECT_TRUE(fs::exists(a / "low.txt") || fs::exists(a / "sub/low.txt"));
}

TEST_F(MoveTest, ReadOnlySourceStopsTheRunWithTheDeletionError) {
    TestPlatform::WriteFile(c / "a.txt", "alpha");
    TestPlatform::WriteFile(c / "b.txt", "beta");
    TestPlatform::WriteFile(c / "c.txt", "gamma");
    // Without the owner's write permission b.txt is read-only to the DOS layer, which refuses the
    // erase with 5. On a POSIX host the permission of the file itself would not prevent its
    // removal.
    fs::permissions(c / "b.txt", fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("Error during file deletion:5")) << tp.screen.Dump();
    // The name is logged before the erase is tried, so the failing file is listed although it
    // stays; the error line follows it.
    EXPECT_TRUE(LogHas("  C:\\B.TXT\r\nError during file deletion:5\r\n")) << Log();
    // An erase error ends the run without a closing line, unlike ESC, which gives "FERRIX
    // Operation Aborted".
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation")) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(c / "a.txt"));
    EXPECT_TRUE(fs::exists(c / "b.txt"));
    EXPECT_TRUE(fs::exists(c / "c.txt"));  // not reached
}

TEST_F(MoveTest, EscDuringTheDeletionStopsItBeforeTheNextFile) {
    TestPlatform::WriteFile(c / "a.txt", "alpha");
    TestPlatform::WriteFile(c / "b.txt", "beta");
    TestPlatform::WriteFile(c / "c.txt", "gamma");
    // Typed as the copies are flushed, after the copy's last poll: the first
    // file's poll takes the "x", the second's the ESC.
    tp.Faults().BeforeNextFlush([&] { tp.keys.Add(Keys("x") + Esc()); });
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(c / "a.txt"));
    EXPECT_TRUE(fs::exists(c / "b.txt"));
    EXPECT_TRUE(fs::exists(c / "c.txt"));
    // The count is of files copied, not of sources erased: 3, though a.txt alone is gone.
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted, 3 files Moved")) << tp.screen.Dump();
    // ESC is polled before the next name is logged, so C:\B.TXT does not appear between A.TXT and
    // the escape line.
    EXPECT_TRUE(LogHas("  C:\\A.TXT\r\n*** ESCAPE HIT BY USER ***\r\nFERRIX Operation Aborted"))
        << Log();
}

// A flush of the target that fails: a condition the user can correct is
// retried and the move completes; any other stops the run with every source
// in place.
struct FlushFailure {
    const char* name;
    int code;
    int exitStatus;
    // One flag serves both sources: the failed flush comes before the first erase, so a stop there
    // leaves both in place.
    bool sourcesErased;
    const char* shown;
};

class FlushFailureTest : public MoveTest, public ::testing::WithParamInterface<FlushFailure> {};

TEST_P(FlushFailureTest, NoSourceErasedWhoseCopyWasNotFlushed) {
    const FlushFailure& failure = GetParam();
    TestPlatform::WriteFile(c / "a.txt", "alpha");
    TestPlatform::WriteFile(c / "b.txt", "beta");
    // One flush fails and the next succeeds. With 152 the run prompts, takes the "x" and flushes
    // again; with 162 it stops and erases nothing.
    tp.Faults().FailNextFlush(failure.code);
    tp.keys.Add(AtPrompt(Keys("x")));
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/m"}), failure.exitStatus) << tp.screen.Dump();
    EXPECT_EQ(fs::exists(c / "a.txt"), !failure.sourcesErased);
    EXPECT_EQ(fs::exists(c / "b.txt"), !failure.sourcesErased);
    EXPECT_TRUE(fs::exists(a / "a.txt"));
    EXPECT_TRUE(tp.screen.Shows(failure.shown)) << tp.screen.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Codes, FlushFailureTest,
    ::testing::Values(FlushFailure{"DriveNotReadyRetried", 152, kExitFinished, true,
                                   "FERRIX Operation Complete, 2 files Moved"},
                      FlushFailure{"HardwareFailureStops", 162, kExitNotFinished, false,
                                   "Error Code:6/162"}),
    [](const ::testing::TestParamInfo<FlushFailure>& info) {
        return std::string(info.param.name);
    });

// A source changed between its reading and the deletion is kept.
struct SourceChange {
    const char* name;
    // Receives the host path of b.txt and is called as the copies are flushed, after both sources
    // were read and before either is erased.
    std::function<void(const fs::path&)> change;
};

class SourceChangeTest : public MoveTest, public ::testing::WithParamInterface<SourceChange> {};

TEST_P(SourceChangeTest, ChangedSourceIsKept) {
    TestPlatform::WriteFile(c / "a.txt", "alpha");
    TestPlatform::WriteFile(c / "b.txt", "beta");
    tp.Faults().BeforeNextFlush([&] { GetParam().change(c / "b.txt"); });
    // A kept source makes the exit status "not finished", although the closing line still says
    // Complete and counts both files, since both copies were made.
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(c / "a.txt"));
    EXPECT_TRUE(fs::exists(c / "b.txt"));
    EXPECT_EQ(TestPlatform::ReadFile(a / "b.txt"), "beta");
    EXPECT_TRUE(LogHas("  C:\\A.TXT\r\n  C:\\B.TXT changed since it was copied: kept.\r\n"))
        << Log();
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 2 files Moved")) << tp.screen.Dump();
}

void SetTime(const fs::path& file, fs::file_time_type when) {
    fs::last_write_time(file, when);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, SourceChangeTest,
    ::testing::Values(SourceChange{"Grown",
                                   [](const fs::path& f) {
                                       // Writing sets a new time, so the old one is put back
                                       // afterwards: the size, grown from 4 bytes to 13, then has
                                       // to give the change away, not the write time.
                                       auto when = fs::last_write_time(f);
                                       TestPlatform::WriteFile(f, "beta and more");
                                       SetTime(f, when);
                                   }},
                      SourceChange{"Touched",
                                   [](const fs::path& f) {
                                       // Content and size stay the same. The time moves backwards,
                                       // so a check for "newer than" would miss it: a difference
                                       // in either direction must count.
                                       SetTime(f, fs::last_write_time(f) - std::chrono::hours(48));
                                   }},
                      SourceChange{"ReplacedByAnotherFile",
                                   [](const fs::path& f) {
                                       // Same size and time, another host file.
                                       fs::path other = f.parent_path() / "other.tmp";
                                       TestPlatform::WriteFile(other, "BETA");
                                       SetTime(other, fs::last_write_time(f));
                                       // The time was taken while f still was the original; the
                                       // rename then puts a different file under its name. Size
                                       // and write time agree, so what tells the two apart is the
                                       // identity of the host file.
                                       fs::rename(other, f);
                                   }}),
    [](const ::testing::TestParamInfo<SourceChange>& info) {
        return std::string(info.param.name);
    });

TEST_F(MoveTest, TwoSourcesGivenOneTargetByAMask) {
    // The mask keeps the name and replaces the extension, so abc.doc and abc.txt both become
    // ABC.BAK. The first one gets it and the second is refused.
    TestPlatform::WriteFile(c / "abc.doc", "document");
    TestPlatform::WriteFile(c / "abc.txt", "text");
    std::string atPrompt;
    tp.keys.Add(AtPrompt(Before([&] { atPrompt = tp.screen.Text(); }, Keys("x"))));
    ASSERT_EQ(Run({"C:ABC.*", "A:*.BAK", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_NE(
        atPrompt.find("WARNING: File listed under Reading has the target of an earlier file."),
        std::string::npos)
        << atPrompt;
    EXPECT_NE(atPrompt.find("File will not be copied.  Press key to continue (ESC to Quit)"),
              std::string::npos);
    EXPECT_EQ(TestPlatform::ReadFile(a / "abc.bak"), "document");
    EXPECT_FALSE(fs::exists(c / "abc.doc"));
    EXPECT_EQ(TestPlatform::ReadFile(c / "abc.txt"), "text");
    EXPECT_TRUE(LogHas("C:\\ABC.TXT bypassed: same target as an earlier file.\r\n")) << Log();
    // Two leading spaces mark a name in the deletion list; the bypass line begins with the path at
    // once, so it does not match here.
    EXPECT_FALSE(LogHas("  C:\\ABC.TXT")) << Log();
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 1 file  Moved")) << tp.screen.Dump();
}

TEST_F(MoveTest, EscAtTheSameTargetPromptAbortsTheRun) {
    TestPlatform::WriteFile(c / "abc.doc", "document");
    TestPlatform::WriteFile(c / "abc.txt", "text");
    tp.keys.Add(AtPrompt(Esc()));
    ASSERT_EQ(Run({"C:ABC.*", "A:*.BAK", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted")) << tp.screen.Dump();
    // abc.doc was already copied when the prompt came, yet it stays: an abort during the copying
    // skips the erasing altogether.
    EXPECT_TRUE(fs::exists(c / "abc.doc"));
    EXPECT_TRUE(fs::exists(c / "abc.txt"));
}

TEST_F(MoveTest, CopyOntoItselfThroughAnotherDriveLetterKeepsTheSource) {
    // C: and D: lead to one host directory, so C:\A.TXT and D:\A.TXT differ as names but are one
    // file. Comparing paths would miss this, and erasing the source would then destroy the single
    // copy.
    tp.MapDrive('D', c);
    TestPlatform::WriteFile(c / "a.txt", "alpha");
    std::string atPrompt;
    tp.keys.Add(AtPrompt(Before([&] { atPrompt = tp.screen.Text(); }, Keys("x"))));
    ASSERT_EQ(Run({"C:*.TXT", "D:", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_NE(atPrompt.find("WARNING: File listed under Reading cannot be copied to self."),
              std::string::npos)
        << atPrompt;
    EXPECT_EQ(TestPlatform::ReadFile(c / "a.txt"), "alpha");
    EXPECT_FALSE(LogHas("Deleting:\r\n  C:")) << Log();
}

// A copy whose target is the source of a file still to be read.
TEST_F(MoveTest, TargetThatIsASourceStillToBeReadIsRefused) {
    TestPlatform::WriteFile(c / "a.txt", "outer");
    TestPlatform::WriteFile(c / "sub/a.txt", "inner");
    // Two refusals, two keys: C:\A.TXT would overwrite C:\SUB\A.TXT before that is read, and
    // C:\SUB\A.TXT, flattened, has itself as its target.
    tp.keys.Add(AtPrompt(Keys("x") + Keys("x")));
    ASSERT_EQ(Run({"C:\\*.*", "C:\\SUB", "/s-"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(c / "sub/a.txt"), "inner");
    // This wording also covers a target that belongs to a later source, not just one written
    // earlier.
    EXPECT_TRUE(LogHas("C:\\A.TXT bypassed: same target as an earlier file.\r\n")) << Log();
}

// "/s-" puts two same-named files of different directories on one name.
TEST_F(MoveTest, FlattenedSameNamesAreWrittenOnce) {
    TestPlatform::WriteFile(c / "x/f.txt", "first");
    TestPlatform::WriteFile(c / "y/f.txt", "second");
    tp.keys.Add(AtPrompt(Keys("x")));
    ASSERT_EQ(Run({"C:\\*.*", "A:", "/s-", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "f.txt"), "first");
    EXPECT_FALSE(fs::exists(c / "x/f.txt"));
    EXPECT_EQ(TestPlatform::ReadFile(c / "y/f.txt"), "second");
    EXPECT_TRUE(LogHas("C:\\Y\\F.TXT bypassed: same target as an earlier file.\r\n")) << Log();
}

}  // namespace
}  // namespace ferrix::testing

namespace ferrix::testing {
namespace {

// A file written as pieces is erased once its last piece is out, unless
// "/vt" was asked for: pieces are not read back, so the original stays.
TEST(BrokenFileMoveTest, ErasedUnlessTrueVerifyWasGiven) {
    // Each pass builds its own platform, since the first one erases the file.
    for (bool verifyGiven : {false, true}) {
        SCOPED_TRACE(verifyGiven ? "/vt given" : "no /vt");
        TestPlatform tp;
        fs::path c = tp.AddDrive('C');
        tp.AddDrive('A');
        TestPlatform::WriteFile(c / "big.dat", "pieces");
        // No copy is run. The state that a finished one leaves is set by hand, with entry, stamp
        // and flush mark, and DeleteSourceFiles is called on it directly.
        auto run = tp.MakeRun();
        run->currentParameter = "/l:C:\\RUN.LOG";
        OpenLog(*run);
        run->settings.moveFiles = true;
        run->state.targetDrive = 'A';
        run->directoryTable.paths = {"C:\\"};
        FileEntry entry;
        entry.name = "BIG.DAT";
        entry.status = FileStatus::BreakComplete;
        run->fileList.entries.push_back(entry);
        MoveSource read;
        // The stamp is taken from the file as it stands, so the check for changes passes; together
        // with copyFlushed this leaves verifyGiven as the deciding value.
        ASSERT_EQ(tp.Dos().GetChangeStamp("C:\\BIG.DAT", read.stamp), 0);
        read.copyFlushed = true;
        run->engine.moveSources[0] = read;
        run->engine.verifyGiven = verifyGiven;
        run->console.DrawStatusArea(false);

        DeleteSourceFiles(run->copy);
        ASSERT_EQ(run->log.Close(), 0);
        EXPECT_EQ(fs::exists(c / "big.dat"), verifyGiven);
        std::string log = TestPlatform::ReadFile(c / "run.log");
        EXPECT_EQ(log.find("  C:\\BIG.DAT not verified: kept.\r\n") != std::string::npos,
                  verifyGiven)
            << log;
    }
}

// Long host names are listed under aliases before the first source goes:
// every later name must still reach the file it was listed for, whether
// the move renames within the drive or copies and erases.
TEST_F(MoveTest, LongNamedSourcesEachArriveWithTheirOwnData) {
    for (const char* target : {"C:\\DST", "A:"}) {
        SCOPED_TRACE(target);
        std::vector<std::string> hosts;
        for (int i = 1; i <= 25; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "a rather long file name %05d.text", i);
            hosts.push_back(name);
            // The name plus i times 997 bytes: no two files share content or size, so a mix-up
            // shows. File 1 has 34 + 997 = 1031 bytes.
            TestPlatform::WriteFile(c / "src" / name, std::string(name) + std::string(i * 997, 'x'));
        }
        if (target[0] == 'C') fs::create_directory(c / "dst");
        ASSERT_EQ(Run({"C:\\SRC\\*.*", target, "/m"}), kExitFinished) << tp.screen.Dump();
        const fs::path to = target[0] == 'C' ? c / "dst" : a;
        for (int i = 1; i <= 25; ++i) {
            // The part before the dot has eight characters either way: "arathe~9" for 9,
            // "arath~10" for 10. The zero-padded host names sort in the order of i, which the
            // alias numbers follow.
            const std::string alias = (i < 10 ? "arathe~" : "arath~") + std::to_string(i) + ".tex";
            EXPECT_EQ(TestPlatform::ReadFile(to / alias),
                      hosts[static_cast<std::size_t>(i - 1)] + std::string(i * 997, 'x'))
                << alias;
        }
        EXPECT_TRUE(fs::is_empty(c / "src"));
        fs::remove_all(c / "src");
        fs::remove_all(to);
        // After the A: pass the drive's own directory is gone and must be made again; after the C:
        // pass it still exists, and create_directory then does nothing.
        fs::create_directory(a);
    }
}

}  // namespace
}  // namespace ferrix::testing
