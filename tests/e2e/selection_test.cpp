// Whole runs that choose their files: target masks renaming the copies, the
// filters with their log lines, the copy and overlay questions, the oversize
// warning on a small emulated diskette and on a hard disk, the target listing
// with its retry, and the counts the selection pass leaves behind.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/run_stop.h"
#include "selection/filters.h"
#include "selection/selection_test_helpers.h"
#include "selection/target_listing.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// Times `text` occurs in `haystack`.
int Occurrences(const std::string& haystack, const std::string& text) {
    // The search resumes one position past each hit, so overlapping matches count too: "aa" occurs
    // twice in "aaa". The tests pass whole log lines ending in CR LF, where overlap cannot arise
    // and the count is the number of times the line was written.
    int count = 0;
    for (std::size_t at = haystack.find(text); at != std::string::npos;
         at = haystack.find(text, at + 1))
        ++count;
    return count;
}

// Sets a host file's modification time to noon of a local date.
void SetDate(const fs::path& file, int year, int month, int day) {
    // The value-initialised structure leaves the seconds, minutes and unnamed fields at zero.
    // Years count from 1900 and months from 0, so 1990, 6, 1 is stored as 90, 5, 1.
    std::tm when{};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = 12;
    // A negative flag makes mktime work out whether daylight saving applies on that date. A fixed
    // 0 would shift summer dates by an hour in zones that use it.
    when.tm_isdst = -1;
    // The file clock may have another epoch than time_t, so the calendar time is not converted
    // directly. Its age in seconds is taken from the system time and subtracted from the file
    // clock's present. The two clocks are read moments apart, and noon keeps that difference well
    // away from a change of date.
    const auto stamp = fs::file_time_type::clock::now() -
                       std::chrono::seconds(std::time(nullptr) - std::mktime(&when));
    fs::last_write_time(file, stamp);
}

// A file of `size` bytes that takes no room on the host.
void WriteSparse(const fs::path& file, std::uintmax_t size) {
    // resize_file works only on an existing file, so an empty one is created first. Extending it
    // makes the added bytes read as zeros without writing them, which keeps the files of about 8
    // MB quick to set up.
    TestPlatform::WriteFile(file, "");
    fs::resize_file(file, size);
}

// Common ground for whole runs: sources lie on C:, and the log goes to a drive of its own, L:, so
// that it neither matches a source mask nor makes the target look occupied. The target A: is left
// out of SetUp because tests want different sizes for it. A test must call AddTarget before it
// uses `a`, which is an empty path until then.
class SelectionE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        c = tp.AddDrive('C');
        log = tp.AddDrive('L');
        tp.env.Set("FERRLOG", "L:\\RUN.LOG");
    }
    // The options describe the emulated drive, for example "size=20K,cluster=512". The host
    // directory behind A: is kept in `a`, so tests can place files there beforehand and look at
    // the results without going through the program.
    void AddTarget(const std::string& options = "") { a = tp.AddDrive('A', options); }
    int Run(std::vector<std::string> args) { return tp.RunFerrix(std::move(args)); }
    // Runs the whole program on a run record that stays for inspection.
    std::unique_ptr<ferrix::Run> RunKept(std::vector<std::string> args) {
        // Run gives back only the exit status, while this keeps the record with its file list,
        // totals and state. A run that ends early throws RunStop. It is caught here so that the
        // record can still be read at the point where the run stopped, but the status is lost, so
        // callers judge by the record, the screen or the disk.
        auto run = tp.MakeRun(std::move(args));
        try {
            MainRun(*run);
        } catch (const RunStop&) {
        }
        return run;
    }
    // The program is given the name in DOS upper case, while the host file behind it is lower
    // case, as with the other files in these tests. The file is read afresh at each call, so a
    // test can look at it between two runs.
    std::string Log() const { return TestPlatform::ReadFile(log / "run.log"); }

    TestPlatform tp;
    fs::path c;
    fs::path a;
    fs::path log;
};

// ---- Target masks ------------------------------------------------------

TEST_F(SelectionE2ETest, TargetMaskRenamesEveryCopy) {
    AddTarget();
    TestPlatform::WriteFile(c / "report.doc", "report");
    TestPlatform::WriteFile(c / "readme", "readme");
    TestPlatform::WriteFile(c / "notes.doc", "notes");
    // The star in the mask takes the whole source name and BAK replaces the extension. README has
    // no extension to replace and still receives one, giving README.BAK.
    ASSERT_EQ(Run({"C:*.*", "A:\\*.BAK"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "report.bak"), "report");
    EXPECT_EQ(TestPlatform::ReadFile(a / "readme.bak"), "readme");
    EXPECT_EQ(TestPlatform::ReadFile(a / "notes.bak"), "notes");
    EXPECT_FALSE(fs::exists(a / "report.doc"));
    EXPECT_NE(Log().find("C:\\REPORT.DOC copied to A:\\REPORT.BAK"), std::string::npos) << Log();
}

TEST_F(SelectionE2ETest, WildcardsInTheMaskTakeFromTheirOwnPosition) {
    AddTarget();
    TestPlatform::WriteFile(c / "report.doc", "r");
    ASSERT_EQ(Run({"C:REPORT.DOC", "A:\\X*.?"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "xeport.d"), "r");
}

TEST_F(SelectionE2ETest, PlainTargetNameIsAcceptedForOneFileAndRefusedForTwo) {
    AddTarget();
    TestPlatform::WriteFile(c / "one.txt", "first");
    ASSERT_EQ(Run({"C:ONE.TXT", "A:\\NEWNAME"}), 0) << tp.screen.Dump();
    // The source had a period, so the formed name is NEWNAME. and DOS makes
    // it NEWNAME without extension.
    EXPECT_EQ(TestPlatform::ReadFile(a / "newname"), "first");

    // The first copy is removed so that the last check of this test can show that the refused run
    // wrote nothing. Left in place, the file would hide the difference.
    fs::remove(a / "newname");
    TestPlatform::WriteFile(c / "two.txt", "second");
    ASSERT_EQ(Run({"C:*.TXT", "A:\\NEWNAME"}), kExitNotFinished);
    const int row = RowOf(tp.screen, "A:\\NEWNAME is not a valid path, and cannot be used as");
    // RowOf gives a positive row only when the text is on the screen. The check has to stop the
    // test here, because the following lines address rows relative to it.
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(row + 1), "a filename because of multiple files being copied.");
    EXPECT_EQ(tp.screen.RowText(row + 2), "FERRIX Operation Aborted.");
    EXPECT_FALSE(fs::exists(a / "newname"));
}

// The refusal of a plain name depends on how many files are left to copy, not on how many match
// the source mask. Here *.* matches two files, /x removes TWO.BAK, and the single file left may
// take the name NEWNAME.TXT.
TEST_F(SelectionE2ETest, PlainTargetNameCountsOnlyFilesLeftAfterTheFilters) {
    AddTarget();
    TestPlatform::WriteFile(c / "one.txt", "first");
    TestPlatform::WriteFile(c / "two.bak", "second");
    ASSERT_EQ(Run({"C:*.*", "A:\\NEWNAME.TXT", "/x:*.BAK"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "newname.txt"), "first");
}

// Odd masks typed by the user end in a copy, a refusal or an error report,
// never in a crash or a file outside the target directory.
TEST(OddMaskTest, CopiesStayInTheTargetDirectory) {
    // Seven targets are each combined with four exclude masks, which makes 28 runs. Every run has
    // its own platform, so a file left by one odd mask cannot affect the checks on the next.
    for (const std::string& target :
         {std::string("A:\\SUB\\X?*??"), "A:\\SUB\\" + std::string(70, '?') + ".*",
          std::string("A:\\SUB\\*.\x01"), std::string("A:\\SUB\\<>|.*"),
          std::string("A:\\SUB\\***.???????"), std::string("A:\\SUB\\.*"),
          std::string("a:\\sub\\abcdefghijklmnop.qrstuvw")}) {
        for (const std::string& exclude : {std::string("/x:"), "/x:" + std::string(40, '*'),
                                           std::string("/x:\\..\\*.*"), std::string("/x:.")}) {
            SCOPED_TRACE(target + " " + exclude);
            TestPlatform local;
            const fs::path c = local.AddDrive('C');
            const fs::path a = local.AddDrive('A');
            fs::create_directories(a / "sub");
            TestPlatform::WriteFile(c / "report.doc", "r");
            TestPlatform::WriteFile(c / "readme", "m");
            // A mask that cannot be used is refused; any other copies.
            const int status = local.RunFerrix({"C:*.*", target, exclude});
            // The masks are not sorted here into usable and unusable ones. The test asks only that
            // status and screen agree: with the completion message the status must be finished,
            // without it not finished. Any other status fails, whichever way the mask was taken.
            ASSERT_EQ(status, local.screen.Shows("FERRIX Operation Complete") ? kExitFinished
                                                                              : kExitNotFinished)
                << local.screen.Dump();
            std::vector<std::string> outside;
            for (const auto& item : fs::directory_iterator(a))
                if (item.path().filename() != "sub") outside.push_back(item.path().string());
            // The streamed message is evaluated only when the check fails, that is when the vector
            // has an element. This is why front() may be called here although the vector is
            // normally empty.
            EXPECT_TRUE(outside.empty()) << outside.front();
            // The source must still hold just its two files. An exclude mask such as \..\*.* or an
            // odd target name must neither remove one nor leave a new file beside them.
            std::size_t onSource = 0;
            for ([[maybe_unused]] const auto& item : fs::directory_iterator(c)) ++onSource;
            EXPECT_EQ(onSource, 2u);
        }
    }
}

// ---- Filters and their log lines ---------------------------------------

TEST_F(SelectionE2ETest, EveryRejectionIsLoggedWithItsReason) {
    AddTarget();
    // Each file is made to fail one filter only, so the logged reason is unambiguous. KEEP.TXT
    // passes them all. The common content is 16 bytes long, above the limit of 10 given with /z,
    // while TINY.TXT has only 4 bytes.
    fs::path data = c / "data";
    for (const char* name : {"arch.txt", "hid.txt", "keep.txt", "old.txt", "sys.txt", "x.bak"})
        TestPlatform::WriteFile(data / name, "0123456789ABCDEF");
    TestPlatform::WriteFile(data / "tiny.txt", "tiny");
    SetDate(data / "old.txt", 1990, 6, 1);
    dos::DosServices& dos = tp.Dos();
    // Attribute 0 clears the archive bit, which /a+ asks for. The next two calls keep that bit
    // set, since otherwise the hidden and system files would also fail the archive filter and
    // might be logged with the wrong reason.
    ASSERT_EQ(dos.SetAttributes("C:\\DATA\\ARCH.TXT", 0), 0);
    ASSERT_EQ(dos.SetAttributes("C:\\DATA\\SYS.TXT", dos::kAttrArchive | dos::kAttrSystem), 0);
    ASSERT_EQ(dos.SetAttributes("C:\\DATA\\HID.TXT", dos::kAttrArchive | dos::kAttrHidden), 0);

    ASSERT_EQ(Run({"C:\\DATA", "A:", "/a+", "/d:03/14/91+", "/z:10+", "/x:*.BAK"}), 0)
        << tp.screen.Dump();
    const std::string text = Log();
    for (const char* line : {
             "C:\\DATA\\ARCH.TXT bypassed due to archive bit setting.\r\n",
             "C:\\DATA\\HID.TXT bypassed due to hidden file setting.\r\n",
             "C:\\DATA\\OLD.TXT bypassed due to not in date range.\r\n",
             "C:\\DATA\\SYS.TXT bypassed due to system file setting.\r\n",
             "C:\\DATA\\TINY.TXT bypassed due to not in size range.\r\n",
             "C:\\DATA\\X.BAK bypassed due to within exclude parameter.\r\n",
         }) {
        EXPECT_EQ(Occurrences(text, line), 1) << line << "\n" << text;
    }
    // Together with the single occurrence of each line above, a total of six shows that no file
    // was rejected twice and that KEEP.TXT was not rejected at all.
    EXPECT_EQ(Occurrences(text, "bypassed"), 6) << text;
    EXPECT_TRUE(tp.screen.Shows("Files to Copy: 1, at 16 bytes.")) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("bypassed")) << "rejections are reported only in the log";
    EXPECT_TRUE(fs::exists(a / "keep.txt"));
    for (const char* name : {"arch.txt", "hid.txt", "old.txt", "sys.txt", "tiny.txt", "x.bak"})
        EXPECT_FALSE(fs::exists(a / name)) << name;
}

// A file that is both hidden and system needs both switches. With /sys alone it is still bypassed,
// and the reason given is the hidden setting. The log is read before the second run adds to the
// picture. The read-only bit, set as well, does not keep the file from being copied.
TEST_F(SelectionE2ETest, HiddenAndSystemFilesGoWithTheirSwitches) {
    AddTarget();
    TestPlatform::WriteFile(c / "both.dat", "both");
    ASSERT_EQ(tp.Dos().SetAttributes("C:\\BOTH.DAT", dos::kAttrArchive | dos::kAttrHidden |
                                                         dos::kAttrSystem | dos::kAttrReadOnly),
              0);
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/sys"}), 0);
    EXPECT_NE(Log().find("C:\\BOTH.DAT bypassed due to hidden file setting."), std::string::npos);
    ASSERT_EQ(Run({"C:*.DAT", "A:", "/sys", "/h"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "both.dat"), "both");
}

// Filtering out every file is a normal end with status 0, not an error. One closing message takes
// the place of the summary of files and bytes, on the screen and as the last line of the log.
TEST_F(SelectionE2ETest, NoFilesToCopyWhenEveryFileIsFilteredOut) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", "a");
    TestPlatform::WriteFile(c / "b.txt", "b");
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/x:*.TXT"}), 0);
    const int row = RowOf(tp.screen, "No files to copy.");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), 0x0F);
    EXPECT_FALSE(tp.screen.Shows("Files to Copy"));
    EXPECT_TRUE(
        Log().ends_with("C:\\B.TXT bypassed due to within exclude parameter.\r\n"
                        "No files to copy.\r\n"))
        << Log();
    EXPECT_TRUE(fs::is_empty(a));
}

TEST_F(SelectionE2ETest, SpaceCheckOfTheMirroredTreeCountsOnlySelectedBytes) {
    // The diskette holds 20480 bytes. A space check over all source files would compare 30000
    // bytes with that and fail, while the 1000 selected bytes take two clusters of 512 and fit
    // easily.
    AddTarget("size=20K,cluster=512");
    // 30000 bytes are on the source, but only the 1000 left after /x count.
    TestPlatform::WriteFile(c / "big.bak", std::string(29000, 'b'));
    TestPlatform::WriteFile(c / "small.txt", std::string(1000, 's'));
    ASSERT_EQ(Run({"C:*.*", "A:", "/s", "/x:*.BAK"}), 0) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("Due to lack of space.")) << tp.screen.Dump();
    EXPECT_TRUE(fs::exists(a / "small.txt"));
}

// ---- The copy prompt ---------------------------------------------------

TEST_F(SelectionE2ETest, CopyPromptYesAndNoOnOneLineWrittenOver) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", "a");
    TestPlatform::WriteFile(c / "b.txt", "b");
    std::string atFirst;
    std::string atSecond;
    // Each snapshot is taken while its question is still on the screen. After the run the line has
    // been written over, so the final screen could not show how the prompts looked.
    tp.keys.Add(Before([&] { atFirst = tp.screen.Text(); }, Keys("y")) +
                Before([&] { atSecond = tp.screen.Text(); }, Keys("n")));
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/p"}), 0) << tp.screen.Dump();
    EXPECT_NE(atFirst.find("A.TXT           Copy?(y/n)"), std::string::npos) << atFirst;
    // The second prompt stands on the line of the first, which was blanked.
    EXPECT_NE(atSecond.find("\nB.TXT           Copy?(y/n)"), std::string::npos) << atSecond;
    EXPECT_EQ(atSecond.find("A.TXT"), std::string::npos) << atSecond;
    EXPECT_TRUE(fs::exists(a / "a.txt"));
    EXPECT_FALSE(fs::exists(a / "b.txt"));
    // rfind with position 0 is a test for the start of the row, so text after the byte count is
    // allowed. The summary stands on row 2, directly below the banner, because the answered
    // prompts have left no rows behind.
    EXPECT_EQ(tp.screen.RowText(2).rfind("Files to Copy: 1, at 1 bytes.", 0), 0u)
        << tp.screen.Dump();
    EXPECT_EQ(Occurrences(Log(), "C:\\B.TXT bypassed: NO selected on prompt.\r\n"), 1) << Log();
    EXPECT_EQ(Occurrences(Log(), "bypassed"), 1) << Log();
}

// With /^ each prompt keeps its own row and gets its answer appended, so the first stands on row
// 2, the second on row 3 and the summary on row 4. Without the switch they would share one line.
TEST_F(SelectionE2ETest, ScrolledPromptsStayWithTheirColouredAnswers) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", "a");
    TestPlatform::WriteFile(c / "b.txt", "b");
    // Keys the question does not take are passed over without a trace.
    tp.keys.Add(Keys("xY") + Keys("qN"));
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/p", "/^"}), 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(2), "A.TXT           Copy?(y/n)..Yes") << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(3), "B.TXT           Copy?(y/n)..No");
    EXPECT_EQ(tp.screen.AttributeAt({1, 2}), 0x0F);
    EXPECT_EQ(tp.screen.AttributeAt({17, 2}), 0x0F);
    // The name fills 16 columns and "Copy?(y/n)" the next ten, so column 27 holds the first of the
    // two dots. The colour of the answer therefore begins with the dots, light green for Yes and
    // light red for No.
    EXPECT_EQ(tp.screen.AttributeAt({27, 2}), 0x0A);
    EXPECT_EQ(tp.screen.AttributeAt({27, 3}), 0x0C);
    EXPECT_EQ(tp.screen.RowText(4).rfind("Files to Copy: 1, at 1 bytes.", 0), 0u);
}

// A.TXT has already been accepted when ESC arrives at B.TXT. The target still stays empty, because
// copying starts only after the selection pass has gone through all files. An abort during the
// questions therefore leaves no partial result.
TEST_F(SelectionE2ETest, EscAtTheCopyPromptAbortsBeforeAnyCopy) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", "a");
    TestPlatform::WriteFile(c / "b.txt", "b");
    tp.keys.Add(Keys("y") + Esc());
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/p"}), kExitNotFinished);
    const int row = RowOf(tp.screen, "FERRIX Operation Aborted.");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), 0x4F);
    EXPECT_FALSE(tp.screen.Shows("Files to Copy"));
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_TRUE(Log().ends_with("FERRIX Operation Aborted.\r\n")) << Log();
    EXPECT_TRUE(tp.screen.CursorVisible());
}

// ---- The overlay check -------------------------------------------------

TEST_F(SelectionE2ETest, OverlayQuestionOnlyForNamesOnTheTarget) {
    AddTarget();
    TestPlatform::WriteFile(c / "new.txt", "new");
    TestPlatform::WriteFile(c / "old.txt", "fresh");
    TestPlatform::WriteFile(c / "same.txt", "replacement");
    TestPlatform::WriteFile(a / "old.txt", "kept");
    TestPlatform::WriteFile(a / "same.txt", "replaced");
    std::string atQuestion;
    // Only two keys are supplied for three source files. NEW.TXT comes first and must not ask, or
    // it would take the n meant for OLD.TXT. The y then goes to SAME.TXT, and the check for no
    // remaining keys confirms that both questions were put.
    tp.keys.Add(Before([&] { atQuestion = tp.screen.Text(); }, Keys("n")) + Keys("y"));
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/c"}), 0) << tp.screen.Dump();
    EXPECT_NE(atQuestion.find("OLD.TXT         Overlay?(y/n)"), std::string::npos) << atQuestion;
    EXPECT_EQ(tp.keys.Remaining(), 0u);
    EXPECT_EQ(TestPlatform::ReadFile(a / "new.txt"), "new");
    EXPECT_EQ(TestPlatform::ReadFile(a / "old.txt"), "kept");
    EXPECT_EQ(TestPlatform::ReadFile(a / "same.txt"), "replacement");
    EXPECT_EQ(Occurrences(Log(), "C:\\OLD.TXT bypassed: NO selected on overlay.\r\n"), 1) << Log();
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 2 files Copied"));
}

// The existing file is looked for under the name the copy will have, not under the source name.
// REPORT.DOC becomes REPORT.BAK through the mask, so the question names REPORT.BAK, while the log
// names the source file that was passed over.
TEST_F(SelectionE2ETest, OverlayQuestionShowsTheTargetNameAndLogsTheSource) {
    AddTarget();
    TestPlatform::WriteFile(c / "report.doc", "new");
    TestPlatform::WriteFile(a / "report.bak", "old");
    std::string atQuestion;
    tp.keys.Add(Before([&] { atQuestion = tp.screen.Text(); }, Keys("n")));
    ASSERT_EQ(Run({"C:*.DOC", "A:\\*.BAK", "/c", "/^"}), 0) << tp.screen.Dump();
    EXPECT_NE(atQuestion.find("REPORT.BAK      Overlay?(y/n)"), std::string::npos) << atQuestion;
    EXPECT_EQ(tp.screen.RowText(2), "REPORT.BAK      Overlay?(y/n)..No");
    // "Overlay?(y/n)" is 13 characters long and starts at column 17, after the name field, so the
    // coloured answer begins at column 30 instead of 27.
    EXPECT_EQ(tp.screen.AttributeAt({30, 2}), 0x0C);
    EXPECT_EQ(TestPlatform::ReadFile(a / "report.bak"), "old");
    EXPECT_NE(Log().find("C:\\REPORT.DOC bypassed: NO selected on overlay.\r\n"), std::string::npos)
        << Log();
}

// With /c- the files already on the target are skipped without a question. The check on the number
// of key reads is stricter than one on the screen alone, as it would also catch a read that shows
// no prompt.
TEST_F(SelectionE2ETest, AutoSkipOfOverlaysAsksNothingAndLogs) {
    AddTarget();
    TestPlatform::WriteFile(c / "new.txt", "new");
    TestPlatform::WriteFile(c / "old.txt", "fresh");
    TestPlatform::WriteFile(a / "old.txt", "kept");
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/c-"}), 0) << tp.screen.Dump();
    EXPECT_EQ(tp.keys.Reads(), 0) << "no question";
    EXPECT_FALSE(tp.screen.Shows("Overlay?"));
    EXPECT_EQ(TestPlatform::ReadFile(a / "old.txt"), "kept");
    EXPECT_EQ(TestPlatform::ReadFile(a / "new.txt"), "new");
    EXPECT_EQ(Occurrences(Log(), "C:\\OLD.TXT bypassed due to auto-skip of overlays.\r\n"), 1)
        << Log();
}

// The listing leaves out plain directories, so DATA on the target does not count as an existing
// file and /c- does not skip it. Both files are therefore selected. The clash shows only later,
// and the run ends with the status for not finished.
TEST_F(SelectionE2ETest, PlainSubdirectoryOfTheSameNameIsNoOverlay) {
    AddTarget();
    TestPlatform::WriteFile(c / "data", "file named like a directory");
    fs::create_directories(a / "data");
    TestPlatform::WriteFile(c / "x.txt", "x");
    ASSERT_EQ(Run({"C:*.*", "A:", "/c-"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_EQ(Log().find("bypassed"), std::string::npos) << Log();
    EXPECT_TRUE(tp.screen.Shows("Files to Copy: 2,")) << tp.screen.Dump();
}

// The target is the empty SUB, reached through a path. The directory SUB itself lies in the root
// and must not lead to a question, so the run has to finish without reading a key.
TEST_F(SelectionE2ETest, EmptyTargetAsksNoOverlayQuestion) {
    AddTarget();
    fs::create_directories(a / "sub");
    TestPlatform::WriteFile(c / "x.txt", "x");
    ASSERT_EQ(Run({"C:*.TXT", "A:\\SUB", "/c"}), 0) << tp.screen.Dump();
    EXPECT_EQ(tp.keys.Reads(), 0);
    EXPECT_EQ(TestPlatform::ReadFile(a / "sub" / "x.txt"), "x");
}

TEST_F(SelectionE2ETest, CopyPromptComesFirstAndItsNoSkipsTheOverlayQuestion) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", "new a");
    TestPlatform::WriteFile(c / "b.txt", "new b");
    TestPlatform::WriteFile(a / "a.txt", "old a");
    TestPlatform::WriteFile(a / "b.txt", "old b");
    // A: copy? no (no overlay question). B: copy? yes, overlay? yes.
    tp.keys.Add(Keys("nyy"));
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/p", "/c", "/^"}), 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(2), "A.TXT           Copy?(y/n)..No");
    EXPECT_EQ(tp.screen.RowText(3), "B.TXT           Copy?(y/n)..Yes");
    EXPECT_EQ(tp.screen.RowText(4), "B.TXT           Overlay?(y/n)..Yes");
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.txt"), "old a");
    EXPECT_EQ(TestPlatform::ReadFile(a / "b.txt"), "new b");
    // B.TXT was accepted twice and A.TXT refused once, so a single bypass line is right. A second
    // one would mean that the refused file had still gone through the overlay check.
    EXPECT_EQ(Occurrences(Log(), "bypassed"), 1) << Log();
}

TEST_F(SelectionE2ETest, EscAtTheOverlayQuestionAborts) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", "new");
    TestPlatform::WriteFile(a / "a.txt", "old");
    tp.keys.Add(Esc());
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/c"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted.")) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.txt"), "old");
}

// ---- The target listing ------------------------------------------------

TEST_F(SelectionE2ETest, FailedListingIsPromptedForAndReadAgain) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", "new");
    TestPlatform::WriteFile(a / "a.txt", "old");
    // The wrapper passes searches on to the emulated DOS, notes their patterns and can make a
    // chosen one fail. The platform is put together by hand so that the program sees the wrapper,
    // while screen, keys, clock and environment remain those of the fixture.
    SearchScriptDos dos(tp.Dos());
    dos.failSearch[2] = dos::kDriveNotReady;  // the first search of the target
    Platform platform{dos, tp.screen, tp.keys, tp.clock, tp.env};
    std::string atPrompt;
    // Any key other than ESC asks for another attempt, so the x only answers the disk prompt. The
    // n is meant for the overlay question, which can come up only if the second listing has found
    // A.TXT.
    tp.keys.Add(Before([&] { atPrompt = tp.screen.Text(); }, Keys("x")) + Keys("n"));
    ASSERT_EQ(ferrix::RunFerrix(platform, {"C:*.TXT", "A:", "/c"}), 0) << tp.screen.Dump();
    EXPECT_NE(atPrompt.find("Error: Ready disk A:, press key (ESC to quit)"), std::string::npos)
        << atPrompt;
    // The script numbers searches from 1, while the recorded patterns are indexed from 0. Index 1
    // is thus the search made to fail above, and index 2 is its repetition with the same pattern,
    // which shows that the listing starts over.
    EXPECT_EQ(dos.patterns.at(1), "A:\\*.*");
    EXPECT_EQ(dos.patterns.at(2), "A:\\*.*");
    // The second listing found the file: the question was asked and refused.
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.txt"), "old");
    EXPECT_FALSE(tp.screen.Shows("Ready disk")) << "the prompt is blanked";
}

// ESC at the disk prompt ends the run during the selection pass, before the summary and before any
// copy. Here the prompt stays on the screen, whereas a successful retry blanks it.
TEST_F(SelectionE2ETest, EscAtTheListingPromptEndsTheRun) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", "new");
    SearchScriptDos dos(tp.Dos());
    dos.failSearch[2] = dos::kDriveNotReady;
    Platform platform{dos, tp.screen, tp.keys, tp.clock, tp.env};
    tp.keys.Add(Esc());
    ASSERT_EQ(ferrix::RunFerrix(platform, {"C:*.TXT", "A:", "/c"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("Ready disk A:")) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("Files to Copy"));
    EXPECT_FALSE(fs::exists(a / "a.txt"));
}

TEST_F(SelectionE2ETest, ListingKeepsFilesAndMarkedDirectoriesButNotPlainOnes) {
    AddTarget();
    TestPlatform::WriteFile(a / "file.txt", "");
    TestPlatform::WriteFile(a / "noext", "");
    fs::create_directories(a / "plain");
    fs::create_directories(a / "marked");
    fs::create_directories(a / "sub" / "deep");
    TestPlatform::WriteFile(a / "sub" / "inner.txt", "");
    // The archive bit is what makes a directory count as marked. Only this one is set, so PLAIN
    // serves as the counterexample.
    ASSERT_EQ(tp.Dos().SetAttributes("A:\\MARKED", dos::kAttrArchive), 0);
    auto run = tp.MakeRun();
    ASSERT_EQ(ListTargetDirectory(run->selection, "A:\\SUB\\*.*"), dos::kOk);
    ASSERT_EQ(run->targetListing.Entries().size(), 1u) << "no '.', '..' nor plain directory";
    EXPECT_EQ(run->targetListing.Entries()[0].name, "INNER.TXT");

    ASSERT_EQ(ListTargetDirectory(run->selection, "A:\\*.*"), dos::kOk);
    std::vector<std::string> names;
    for (const TargetNameEntry& entry : run->targetListing.Entries())
        names.push_back(entry.name + "/" + std::to_string(entry.attributes));
    // The attributes are the DOS bits in decimal: 32 is archive, and 48 is archive plus the 16 for
    // a directory. MARKED is kept in the listing with both bits, so an entry is not necessarily a
    // file.
    EXPECT_EQ(names, (std::vector<std::string>{"FILE.TXT/32", "MARKED/48", "NOEXT/32"}));
    EXPECT_TRUE(TargetHasName(run->targetListing, "FILE.TXT"));
    EXPECT_TRUE(TargetHasName(run->targetListing, "MARKED"));
    EXPECT_FALSE(TargetHasName(run->targetListing, "file.txt")) << "compared exactly";
    EXPECT_FALSE(TargetHasName(run->targetListing, "PLAIN"));
    EXPECT_FALSE(TargetHasName(run->targetListing, "INNER.TXT")) << "each listing starts empty";
    EXPECT_FALSE(TargetHasName(run->targetListing, ""));
    // Called directly, the listing hands the DOS error back to its caller and asks nothing.
    EXPECT_EQ(ListTargetDirectory(run->selection, "A:\\NONE\\*.*"), dos::kPathNotFound);
}

TEST(TargetListingTest, ManyNamesAreAllFoundAndOthersNot) {
    TargetListing listing;
    EXPECT_FALSE(TargetHasName(listing, "A"));
    // The names are appended in numeric order, which is not alphabetical order: F10.DAT comes
    // after F9.DAT here but sorts before F2.DAT. The lookup must cope with that and yet leave
    // Entries in the order of appending, which the checks on the first and last entry rely on.
    for (int i = 0; i < 20000; ++i) listing.Append({"F" + std::to_string(i) + ".DAT", 32});
    // Steps of 997 sample 21 names from 0 to 19940, spread over the whole list. F20000.DAT, one
    // past the last, has the same form as the real names but must not be found.
    for (int i = 0; i < 20000; i += 997)
        EXPECT_TRUE(TargetHasName(listing, "F" + std::to_string(i) + ".DAT")) << i;
    EXPECT_FALSE(TargetHasName(listing, "F20000.DAT"));
    EXPECT_EQ(listing.Entries().front().name, "F0.DAT") << "kept in search order";
    EXPECT_EQ(listing.Entries().back().name, "F19999.DAT");
    // Clearing must also empty whatever the lookup consults, since the first name was found a
    // moment ago and may not be found now.
    listing.Clear();
    EXPECT_FALSE(TargetHasName(listing, "F0.DAT"));
}

// ---- The oversize warning ----------------------------------------------

// A 20 KiB diskette in A: and a 30000-byte file that cannot fit on it.
class OversizeTest : public SelectionE2ETest {
  protected:
    void SetUp() override {
        // The base must run first, as it sets the path `c` that the files below are written to.
        // The target is then added with 20480 bytes, so BIG.ZIP exceeds it even when the diskette
        // is empty, while SMALL.TXT fits.
        SelectionE2ETest::SetUp();
        AddTarget("size=20K,cluster=512");
        TestPlatform::WriteFile(c / "data" / "big.zip", std::string(30000, 'z'));
        TestPlatform::WriteFile(c / "data" / "small.txt", "small");
    }
};

TEST_F(OversizeTest, WarningRowsColoursAndYesSkips) {
    std::string atAnswer;
    tp.keys.Add(Before([&] { atAnswer = tp.screen.Text(); }, Keys("y")));
    ASSERT_EQ(Run({"C:\\DATA", "A:"}), 0) << tp.screen.Dump();
    const int row = RowOf(tp.screen, "WARNING: File:");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(row), "WARNING: File: C:\\DATA\\BIG.ZIP  (Size:30000)");
    EXPECT_EQ(tp.screen.RowText(row + 1), "           is too big for drive A:");
    // The question is exactly 71 characters long, and comparing that many leaves the rest of the
    // row out. Columns count from 1 and the text opens with a blank, which puts Y at column 13, B
    // at 20, ESC at 33 and F1 at 49 in the colour checks below.
    EXPECT_EQ(tp.screen.RowBytes(row + 2).substr(0, 71),
              " Skip file (Y/N)?, B)reak file, ESC to quit, or F1 for more information");
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), 0x0E);
    // The second row is indented by eleven blanks that keep the normal attribute. Yellow begins
    // with the text at column 12.
    EXPECT_EQ(tp.screen.AttributeAt({1, row + 1}), tp.screen.NormalAttribute());
    EXPECT_EQ(tp.screen.AttributeAt({12, row + 1}), 0x0E);
    // Keys and key words in light cyan, the rest in yellow.
    EXPECT_EQ(tp.screen.AttributeAt({2, row + 2}), 0x0E);
    EXPECT_EQ(tp.screen.AttributeAt({13, row + 2}), 0x0B);  // Y
    EXPECT_EQ(tp.screen.AttributeAt({14, row + 2}), 0x0E);  // /
    EXPECT_EQ(tp.screen.AttributeAt({15, row + 2}), 0x0B);  // N
    EXPECT_EQ(tp.screen.AttributeAt({20, row + 2}), 0x0B);  // B
    EXPECT_EQ(tp.screen.AttributeAt({33, row + 2}), 0x0B);  // ESC
    EXPECT_EQ(tp.screen.AttributeAt({49, row + 2}), 0x0B);  // F1
    EXPECT_EQ(tp.screen.AttributeAt({52, row + 2}), 0x0E);
    EXPECT_NE(Log().find("Files to Copy: 1, at 5 bytes.\r\n"), std::string::npos) << Log();
    EXPECT_EQ(tp.screen.Beeps(), 1);
    EXPECT_FALSE(fs::exists(a / "big.zip"));
    EXPECT_TRUE(fs::exists(a / "small.txt"));
    EXPECT_EQ(Occurrences(Log(), "C:\\DATA\\BIG.ZIP bypassed due to too big for drive size.\r\n"),
              1)
        << Log();
}

TEST_F(OversizeTest, AnswerKeysInEitherCase) {
    // For each key sequence this gives the expected outcome: whether the file stays selected and
    // whether it is marked for breaking. Breaking implies selection, so B sets both, N only the
    // first and Y neither.
    struct Case {
        const char* keys;
        bool selected;
        bool breakPending;
    };
    for (const Case& k : std::vector<Case>{{"y", false, false},
                                           {"Y", false, false},
                                           {"n", true, false},
                                           {"N", true, false},
                                           {"b", true, true},
                                           {"B", true, true},
                                           // Other keys are passed over.
                                           {"xq\r y", false, false}}) {
        SCOPED_TRACE(k.keys);
        TestPlatform local;
        const fs::path drive = local.AddDrive('C');
        local.AddDrive('A', "size=20K");
        TestPlatform::WriteFile(drive / "big.zip", std::string(30000, 'z'));
        local.keys.Add(Keys(k.keys));
        // A kept file does not fit: ESC at the request for another diskette.
        if (k.selected && !k.breakPending) local.keys.Add(AtPrompt(Esc()));
        auto run = local.MakeRun({"C:BIG.ZIP", "A:"});
        try {
            MainRun(*run);
        } catch (const RunStop&) {
        }
        // The file stays in the list even when it is skipped, since a skip changes only its
        // status. The size is therefore 1 for every answer, and the check stops the case before
        // entry 0 is read from an empty list.
        ASSERT_EQ(run->fileList.entries.size(), 1u) << local.screen.Dump();
        const FileEntry& entry = run->fileList.entries[0];
        EXPECT_EQ(entry.status != FileStatus::Bypassed, k.selected) << local.screen.Dump();
        // A file marked for breaking has been taken on by the break phase,
        // which stops at the request for the second piece's diskette.
        EXPECT_EQ(entry.status == FileStatus::PieceReady, k.breakPending);
        EXPECT_EQ(run->totals.filesSelected, k.selected ? 1 : 0);
        // B does more than mark this one file. It also records that breaking was chosen at the
        // question and turns the setting for breaking on, which is why three flags change
        // together.
        EXPECT_EQ(run->state.breakPending, k.breakPending);
        EXPECT_EQ(run->state.breakChosen, k.breakPending);
        EXPECT_EQ(run->settings.breakFiles, k.breakPending);
        EXPECT_EQ(run->totals.filesToBreak, k.breakPending ? 1 : 0);
        EXPECT_EQ(local.keys.Remaining(), 0u);
    }
}

TEST_F(OversizeTest, EscQuitsTheRun) {
    tp.keys.Add(Esc());
    ASSERT_EQ(Run({"C:\\DATA", "A:"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted.")) << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("Files to Copy"));
    EXPECT_TRUE(fs::is_empty(a));
    EXPECT_TRUE(Log().ends_with("FERRIX Operation Aborted.\r\n")) << Log();
}

TEST_F(OversizeTest, F1ShowsTheHelpThenTheWholeWarningAgain) {
    std::string afterHelp;
    // F1 as an extended key, then ";" (a single 59) as F1 again, then Y.
    tp.keys.Add(F1() + Before([&] { afterHelp = tp.screen.Text(); }, Keys(";")) + Keys("y"));
    ASSERT_EQ(Run({"C:\\DATA", "A:"}), 0) << tp.screen.Dump();
    const std::vector<std::string> help = {
        "FERRIX believes diskette drive A: has a maximum capacity of 20480",
        "bytes.  This may not be true; maybe you have a 1.2 Meg diskette drive with a",
        "360K diskette currently inserted.  You knew the file in question wouldn't fit on",
        "the 360K diskette, but you have a 1.2 Meg diskette ready to insert when this",
        "diskette is full.  If that is the case, press 'N' to tell FERRIX to process",
        "the file.  If not, press 'Y' to tell FERRIX to skip the file.",
        "If you wish FERRIX to break the file over multiple diskettes, press 'B'.",
        "<ESC> quits FERRIX.",
    };
    std::string expected;
    for (const std::string& row : help) expected += row + "\n";
    expected += "\nWARNING: File: C:\\DATA\\BIG.ZIP  (Size:30000)\n";
    // The help must follow the question's line directly, and the warning must come again in full
    // after one blank row. Searching for the joined text checks the order and the row ends in one
    // step.
    EXPECT_NE(afterHelp.find("for more information\n" + expected), std::string::npos) << afterHelp;
    EXPECT_EQ(Occurrences(afterHelp, "WARNING: File: C:\\DATA\\BIG.ZIP"), 2) << afterHelp;
    EXPECT_EQ(Occurrences(tp.screen.Text(), "FERRIX believes diskette drive A:"), 1)
        << "the screen has scrolled: the second help is the one left";
    // The warning is shown three times: at first, after F1 and after the semicolon. Each showing
    // beeps once, and the final Y adds nothing.
    EXPECT_EQ(tp.screen.Beeps(), 3) << "every showing of the warning beeps";
    const int row = RowOf(tp.screen, "FERRIX believes diskette drive A:");
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), 0x0F);
    EXPECT_EQ(tp.screen.AttributeAt({1, row + 1}), 0x0F);
    // The help takes eight rows, from row to row + 7, and a blank one follows at row + 8. The
    // repeated warning therefore starts at row + 9.
    EXPECT_EQ(tp.screen.AttributeAt({1, row + 9}), 0x0E) << "the warning again in yellow";
    EXPECT_FALSE(fs::exists(a / "big.zip"));
}

TEST_F(OversizeTest, QuietRunDoesNotBeep) {
    tp.keys.Add(Keys("y"));
    ASSERT_EQ(Run({"C:\\DATA", "A:", "/q"}), 0) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("WARNING: File:"));
    EXPECT_EQ(tp.screen.Beeps(), 0);
}

TEST_F(OversizeTest, BreakSwitchMarksSilently) {
    auto run = RunKept({"C:\\DATA", "A:", "/b"});
    EXPECT_FALSE(tp.screen.Shows("WARNING")) << tp.screen.Dump();
    // The only key read is at the request for the second piece's diskette.
    EXPECT_EQ(tp.keys.Reads(), 1);
    ASSERT_EQ(run->fileList.entries.size(), 2u);
    EXPECT_EQ(run->fileList.entries[0].status, FileStatus::PieceReady);
    EXPECT_TRUE(run->state.breakPending);
    // Breaking was asked for on the command line and not at the warning, so this flag stays false,
    // although the file is pending just as after an answer of B.
    EXPECT_FALSE(run->state.breakChosen);
    EXPECT_EQ(run->totals.filesToBreak, 1);
    EXPECT_TRUE(tp.screen.Shows("Files to Copy: 2, at 30005 bytes.")) << tp.screen.Dump();
    // The other file is copied first; the marked one is written as pieces.
    EXPECT_TRUE(fs::exists(a / "small.txt"));
    EXPECT_FALSE(fs::exists(a / "big.zip"));
    // The piece keeps the name, and its extension becomes _01. BIG.ZIP itself must not appear on
    // the target, as only pieces are written there.
    EXPECT_TRUE(fs::exists(a / "big._01"));
}

TEST_F(OversizeTest, NKeepsTheFileAndOversizedAnswerYGetsNoPrompts) {
    // Y at the warning: neither the copy nor the overlay question follows.
    TestPlatform::WriteFile(a / "big.zip", "old");
    tp.keys.Add(Keys("y") + Keys("n"));
    ASSERT_EQ(Run({"C:\\DATA", "A:", "/p", "/c"}), 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.Text().find("BIG.ZIP         Copy?"), std::string::npos);
    EXPECT_EQ(tp.keys.Remaining(), 0u);
    EXPECT_FALSE(fs::exists(a / "small.txt")) << "the n went to the copy prompt of SMALL.TXT";
    EXPECT_EQ(TestPlatform::ReadFile(a / "big.zip"), "old");
}

// Refusing a file at the copy prompt has to undo the mark set by B. The count goes back from 1 to
// 0 and the pending flag is cleared, because otherwise the totals would still announce a file to
// break that is no longer selected.
TEST_F(OversizeTest, FileMarkedForBreakThenRefusedLeavesTheBreakCount) {
    // B at the warning, then N at the copy prompt; the small file is copied.
    tp.keys.Add(Keys("b") + Keys("n") + Keys("y"));
    auto run = RunKept({"C:\\DATA", "A:", "/p"});
    EXPECT_EQ(run->fileList.entries[0].status, FileStatus::Bypassed);
    EXPECT_EQ(run->totals.filesToBreak, 0);
    EXPECT_FALSE(run->state.breakPending);
    EXPECT_EQ(run->totals.filesSelected, 1);
    EXPECT_TRUE(fs::exists(a / "small.txt")) << tp.screen.Dump();
    // The singular is followed by two blanks, which gives "file" the width of "files" and keeps
    // the message the same length for one file and for several.
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 1 file  Copied, 5 bytes."))
        << tp.screen.Dump();
}

// Each answer ends the question's line: the next warning, and the summary
// after the last, start on lines of their own, so none is written over the
// question or over its own start.
TEST_F(OversizeTest, AnswersYNBLeaveEveryWarningAndTheSummaryWhole) {
    // BIG.ZIP from the fixture would match *.ZIP as well and take the first answer. Without it the
    // three keys belong to the three files below, in order. SMALL.TXT does not match the mask.
    fs::remove(c / "data" / "big.zip");
    const std::vector<std::string> names = {"FIRST.ZIP", "SECOND.ZIP", "THIRDONE.ZIP"};
    for (const std::string& name : names) {
        std::string host = name;
        // tolower is defined only for values of unsigned char and EOF, so the character is
        // converted first to avoid a negative argument.
        for (char& ch : host) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        TestPlatform::WriteFile(c / "data" / host, std::string(30000, 'z'));
    }
    std::string atDisketteRequest;
    // Y skips the first, N keeps the second, B marks the third for breaking;
    // the kept file does not fit, and ESC ends the run at the request for
    // another diskette.
    tp.keys.Add(Keys("ynb") +
                Before([&] { atDisketteRequest = tp.screen.Text(); }, AtPrompt(Esc())));
    auto run = RunKept({"C:\\DATA\\*.ZIP", "A:"});
    // The snapshot is filled only when the request for another diskette is reached. Stopping here
    // separates a run that ended too early from one with wrongly placed rows.
    ASSERT_FALSE(atDisketteRequest.empty()) << tp.screen.Dump();
    std::string expected = "FERRIX 2.10    Copies, moves and mirrors files by mask.\n";
    for (const std::string& name : names) {
        expected += "WARNING: File: C:\\DATA\\" + name + "  (Size:30000)\n";
        expected += "           is too big for drive A:\n";
        expected += " Skip file (Y/N)?, B)reak file, ESC to quit, or F1 for more information\n";
    }
    // The kept and the marked file count alike in the summary: SECOND.ZIP and THIRDONE.ZIP with
    // 30000 bytes each make 60000. Only the skipped FIRST.ZIP is missing from it.
    expected += "Files to Copy: 2, at 60000 bytes.  Press <ESC> to abort\n";
    EXPECT_TRUE(atDisketteRequest.starts_with(expected)) << atDisketteRequest;
    // The log is as before: the skipped file, then the summary.
    EXPECT_NE(Log().find("C:\\DATA\\FIRST.ZIP bypassed due to too big for drive size.\r\n"
                         "Files to Copy: 2, at 60000 bytes.\r\n"),
              std::string::npos)
        << Log();
    ASSERT_EQ(run->fileList.entries.size(), 3u);
    EXPECT_EQ(run->fileList.entries[0].status, FileStatus::Bypassed);
    // ESC at the request for the second file's diskette comes before the break phase has begun.
    // The third file therefore still has the status given by B and not the PieceReady seen in the
    // tests that reach that phase.
    EXPECT_EQ(run->fileList.entries[2].status, FileStatus::BreakPending);
}

// Hard disks: a target of exactly 8,000,000 bytes is still a diskette; one
// byte more is a hard disk, where an oversize file is refused at once.
TEST(OversizeHardDiskTest, RefusedOnAHardDiskAskedOnTheLargestDiskette) {
    struct Case {
        const char* size;
        bool hardDisk;
    };
    for (const Case& k : std::vector<Case>{{"size=8000000", false}, {"size=8000001", true}}) {
        SCOPED_TRACE(k.size);
        TestPlatform local;
        const fs::path c = local.AddDrive('C');
        local.AddDrive('A', k.size);
        const fs::path logDir = local.AddDrive('L');
        local.env.Set("FERRLOG", "L:\\RUN.LOG");
        // At 8000002 bytes the file is larger than both targets, by two bytes and by one. The
        // warning thus appears in both cases, and only the kind of target decides what follows it.
        WriteSparse(c / "huge.dat", 8000002);
        local.keys.Add(Keys("y"));
        ASSERT_EQ(local.RunFerrix({"C:*.DAT", "A:"}), 0);
        EXPECT_TRUE(local.screen.Shows("WARNING: File: C:\\HUGE.DAT  (Size:8000002)"))
            << local.screen.Dump();
        EXPECT_EQ(local.screen.Shows("Since target is a hard disk, file cannot be copied."),
                  k.hardDisk)
            << local.screen.Dump();
        EXPECT_EQ(local.screen.Shows("Skip file (Y/N)?"), !k.hardDisk);
        // The y is queued in both cases. On the diskette it answers the question, while on the
        // hard disk it must be left over, which proves that the refusal reads no key.
        EXPECT_EQ(local.keys.Remaining(), k.hardDisk ? 1u : 0u);
        // What follows starts on a row of its own, also after an answered
        // question.
        const int row = RowOf(local.screen, "WARNING: File:");
        EXPECT_EQ(local.screen.RowText(row + 3), "No files to copy.") << local.screen.Dump();
        EXPECT_NE(TestPlatform::ReadFile(logDir / "run.log")
                      .find("C:\\HUGE.DAT bypassed due to too big for drive size."),
                  std::string::npos);
    }
}

// With /b the file is marked before the kind of target matters, so the hard disk refusal never
// appears and the break phase starts. The run then fails later for lack of space, with the file
// still counted as one to break.
TEST(OversizeHardDiskTest, BreakSwitchMarksEvenOnAHardDisk) {
    TestPlatform tp;
    const fs::path c = tp.AddDrive('C');
    tp.AddDrive('A', "size=8000001");
    WriteSparse(c / "huge.dat", 8000002);
    auto run = tp.MakeRun({"C:*.DAT", "A:", "/b"});
    try {
        MainRun(*run);
    } catch (const RunStop&) {
    }
    EXPECT_FALSE(tp.screen.Shows("hard disk")) << tp.screen.Dump();
    // Its first piece is written; no diskette can follow on a hard disk.
    EXPECT_EQ(run->fileList.entries.at(0).status, FileStatus::PieceReady);
    EXPECT_TRUE(tp.screen.Shows("Insufficient Disk Space to complete copy operation"));
    EXPECT_EQ(run->totals.filesToBreak, 1);
}

}  // namespace
}  // namespace ferrix::testing
