/*
 * Tests how the source and target given to a run are completed, split into a directory and masks,
 * and checked before copying. Most fixture tests build a run with MakeRun, call one step on
 * run->selection, and compare run->paths, the screen or the exit status. A step that ends the run
 * throws RunStop, which StopStatusOf turns into a status. Testing a path may move the current
 * directories, so a DriveSnapshot taken before a step must equal one taken after it. Cases within
 * one test share tp_, so screen contents, beep counts and current directories carry over from case
 * to case.
 */
#include "selection/path_resolution.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "selection/selection_test_helpers.h"
#include "support/test_platform.h"

namespace ferrix {
namespace {

using testing::DriveSnapshot;
using testing::ForwardingDos;
using testing::ResolveDrivesForTest;
using testing::StopStatusOf;
using testing::TestPlatform;
using testing::WriteHostFile;

// A text attribute holds the background in the high four bits and the foreground in the low four:
// 4 is red, F is bright white.
constexpr std::uint8_t kWhiteOnRed = 0x4F;

// Drive C: (the current drive, current directory \WORK\) holds DATA with a
// document; the diskette A: holds SUB and a directory named SUB.DIR; B: is an
// empty diskette drive.
class PathResolutionTest : public ::testing::Test {
  protected:
    // Host names are lower case here while the tests use upper-case DOS names, so both spellings
    // must reach the same file. The work directory has to exist before it is made the working
    // directory.
    void SetUp() override {
        cHost_ = tp_.AddDrive('C', "");
        aHost_ = tp_.AddDrive('A', "size=1440K");
        // No directory is created on B:, so a test that needs a diskette there creates one under
        // bHost_ itself.
        bHost_ = tp_.AddMissingDrive('B');
        WriteHostFile(cHost_ / "data" / "report.doc", 10);
        std::filesystem::create_directories(cHost_ / "work");
        std::filesystem::create_directories(aHost_ / "sub");
        std::filesystem::create_directories(aHost_ / "sub.dir");
        tp_.SetWorkingDirectory(cHost_ / "work");
    }

    // A run with the given arguments resolved as far as the main run has
    // them before path resolution; A:'s current directory is `aDir`.
    std::unique_ptr<ferrix::Run> MakeRun(const std::string& source, const std::string& target,
                                         const std::string& aDir = "\\") {
        // The order matters: the directories must be set before ResolveDrivesForTest reads them
        // into the run, and the specs must be stored before it takes the drive letters from them.
        // With target "A:NEW" and aDir "\SUB\", the target drive becomes A.
        auto run = tp_.MakeRun();
        SetDiskADirectory(*run, aDir);
        run->paths.sourceSpec = source;
        run->paths.targetSpec = target;
        ResolveDrivesForTest(*run);
        return run;
    }

    // Kept apart from MakeRun because the ASSERT macros return without a value, which a function
    // returning a pointer cannot do. Setting C: to \WORK again gives each case the same start for
    // relative specs.
    static void SetDiskADirectory(ferrix::Run& run, const std::string& aDir) {
        ASSERT_EQ(run.dos.ChangeDirectory("A:" + aDir), dos::kOk);
        ASSERT_EQ(run.dos.ChangeDirectory("C:\\WORK"), dos::kOk);
    }

    // Take it after MakeRun, which changes directories itself; an earlier snapshot would show
    // those changes as if the tested step had made them.
    DriveSnapshot Snapshot() { return DriveSnapshot::Take(tp_.Dos(), "AC"); }

    // The row that shows `text`, or 0.
    int RowShowing(const std::string& text) {
        // Rows count from 1, which leaves 0 free to mean "not found". Callers assert that the row
        // is above 0 before they read its attribute.
        for (int row = 1; row <= tp_.screen.Rows(); ++row)
            if (tp_.screen.RowText(row).find(text) != std::string::npos) return row;
        return 0;
    }

    // Outlives every run made by MakeRun within a test, and is built afresh for each test.
    TestPlatform tp_;
    std::filesystem::path cHost_;
    std::filesystem::path aHost_;
    std::filesystem::path bHost_;
};

// One source text with the current directory of A:, and the two results expected in turn; `dir` is
// derived from the completed spec and not from the original text.
struct SourceCase {
    std::string source;
    std::string aDir;
    std::string spec;  // sourceSpec after completion
    std::string dir;   // sourceSpec after StripToDirectory
};

// The mask "*.*" is added only where the last component is an existing directory. "C:\DATA"
// becomes "C:\DATA\*.*", while REPORT.DOC and the missing C:\NOPE\*.* keep their own last
// component. A drive without a path takes that drive's current directory: with A: at \SUB\,
// "A:*.TXT" becomes "A:\SUB\*.TXT".
TEST_F(PathResolutionTest, CompleteSourceSpecAppendsMaskOnlyToDirectories) {
    const std::vector<SourceCase> cases = {
        {"C:\\DATA", "\\", "C:\\DATA\\*.*", "C:\\DATA\\"},
        {"C:\\DATA\\", "\\", "C:\\DATA\\*.*", "C:\\DATA\\"},
        {"c:\\data", "\\", "C:\\DATA\\*.*", "C:\\DATA\\"},
        {"C:\\", "\\", "C:\\*.*", "C:\\"},
        {"C:", "\\", "C:\\WORK\\*.*", "C:\\WORK\\"},
        {"", "\\", "C:\\WORK\\*.*", "C:\\WORK\\"},
        {"..\\DATA", "\\", "C:\\DATA\\*.*", "C:\\DATA\\"},
        {"C:\\DATA\\*.DOC", "\\", "C:\\DATA\\*.DOC", "C:\\DATA\\"},
        {"C:\\DATA\\REPORT.DOC", "\\", "C:\\DATA\\REPORT.DOC", "C:\\DATA\\"},
        {"REPORT.DOC", "\\", "C:\\WORK\\REPORT.DOC", "C:\\WORK\\"},
        {"C:\\NOPE\\*.*", "\\", "C:\\NOPE\\*.*", "C:\\NOPE\\"},
        {"A:", "\\", "A:\\*.*", "A:\\"},
        {"A:", "\\SUB\\", "A:\\SUB\\*.*", "A:\\SUB\\"},
        {"A:*.TXT", "\\SUB\\", "A:\\SUB\\*.TXT", "A:\\SUB\\"},
        // For the source a directory with an extension is still a directory.
        {"A:\\SUB.DIR", "\\", "A:\\SUB.DIR\\*.*", "A:\\SUB.DIR\\"},
    };
    for (const SourceCase& c : cases) {
        SCOPED_TRACE("source '" + c.source + "', A: at " + c.aDir);
        auto run = MakeRun(c.source, "", c.aDir);
        const DriveSnapshot before = Snapshot();

        CompleteSourceSpec(run->selection);

        EXPECT_EQ(run->paths.sourceSpec, c.spec);
        EXPECT_EQ(Snapshot(), before);
        // StripToDirectory changes its argument in place, so it works on a copy and the completed
        // spec stays as it was.
        std::string dir = run->paths.sourceSpec;
        StripToDirectory(dir);
        EXPECT_EQ(dir, c.dir);
    }
}

// A colon counts as a separator too: "C:*.*" leaves "C:". Text without any separator, such as
// "*.*", leaves an empty string.
TEST(StripToDirectory, KeepsEverythingUpToTheLastSeparator) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\DATA\\*.DOC", "C:\\DATA\\"}, {"C:\\*.*", "C:\\"}, {"C:*.*", "C:"},
        {"C:\\DATA\\", "C:\\DATA\\"},      {"*.*", ""},         {"", ""},
    };
    for (const auto& [path, expected] : cases) {
        std::string text = path;
        StripToDirectory(text);
        EXPECT_EQ(text, expected) << path;
    }
}

// When `invalid` is set the other expected fields are left empty and are not compared.
struct SplitCase {
    std::string completed;
    std::string dir;
    std::string nameMask;
    std::string extMask;
    bool invalid = false;
};

// A last component without a period is looked up on the disk: SUB exists and becomes the directory
// "A:\SUB\", NEW does not and becomes a name mask in "A:\". The directory before a mask must
// exist, so anything below the missing A:\X is invalid.
TEST_F(PathResolutionTest, SplitTargetSpecTellsDirectoriesFromMasks) {
    const std::vector<SplitCase> cases = {
        {"A:\\", "A:\\", "", ""},
        {"A:", "A:\\", "", ""},
        {"A:\\SUB", "A:\\SUB\\", "", ""},
        {"A:\\SUB\\", "A:\\SUB\\", "", ""},
        {"A:\\NEW", "A:\\", "NEW", ""},
        {"A:\\*.BAK", "A:\\", "*", "BAK"},
        {"A:\\SUB\\*.*", "A:\\SUB\\", "*", "*"},
        {"A:\\SUB\\new.txt", "A:\\SUB\\", "NEW", "TXT"},
        {"A:\\REPORT.", "A:\\", "REPORT", ""},
        {"A:\\.TXT", "A:\\", "", "TXT"},
        // A last component with a period is a mask even where a directory
        // of that name exists; a trailing "\" names the directory.
        {"A:\\SUB.DIR", "A:\\", "SUB", "DIR"},
        {"A:\\SUB.DIR\\", "A:\\SUB.DIR\\", "", ""},
        {"A:\\NEW\\", "", "", "", true},
        {"A:\\X\\*.*", "", "", "", true},
        {"A:\\X\\NEW", "", "", "", true},
        {"A:\\X\\NEW.TXT", "", "", "", true},
    };
    // The specs count as completed already, so the current directory of A: must not alter the
    // split: "A:" gives "A:\" even while A: is at \SUB\. It matters only for what has to be put
    // back afterwards.
    for (const std::string aDir : {"\\", "\\SUB\\"}) {
        for (const SplitCase& c : cases) {
            SCOPED_TRACE("target '" + c.completed + "', A: at " + aDir);
            auto run = MakeRun("", c.completed, aDir);
            const DriveSnapshot before = Snapshot();

            // The last two arguments name the current directories of A: and C: as MakeRun left
            // them, so the snapshot below matches only if both drives end where they began.
            TargetSplit split =
                SplitTargetSpec(run->selection, c.completed, "A:" + aDir, "C:\\WORK\\");

            EXPECT_EQ(split.invalid, c.invalid);
            if (!c.invalid) {
                EXPECT_EQ(split.dir, c.dir);
                EXPECT_EQ(split.nameMask, c.nameMask);
                EXPECT_EQ(split.extMask, c.extMask);
            }
            EXPECT_EQ(Snapshot(), before);
        }
    }
}

struct TargetCase {
    std::string target;
    std::string aDir;
    std::string spec;
    std::string dir;
    std::string nameMask;
    std::string extMask;
};

// Completion expands the target first and splits it afterwards. With A: at \SUB\, "A:NEW" becomes
// "A:\SUB\NEW"; as that is no directory, the result is "A:\SUB\" with name mask NEW. An empty
// target gives the spec "C:" but still the full directory "C:\WORK\".
TEST_F(PathResolutionTest, CompleteTargetSpecGivesDirectoryAndMasks) {
    const std::vector<TargetCase> cases = {
        {"", "\\", "C:", "C:\\WORK\\", "", ""},
        {"A:", "\\", "A:\\", "A:\\", "", ""},
        {"A:", "\\SUB\\", "A:\\SUB", "A:\\SUB\\", "", ""},
        {"A:NEW", "\\SUB\\", "A:\\SUB\\NEW", "A:\\SUB\\", "NEW", ""},
        {"A:\\SUB", "\\", "A:\\SUB", "A:\\SUB\\", "", ""},
        {"A:\\NEW", "\\", "A:\\NEW", "A:\\", "NEW", ""},
        {"A:\\*.BAK", "\\", "A:\\*.BAK", "A:\\", "*", "BAK"},
        {"a:\\new.txt", "\\", "A:\\NEW.TXT", "A:\\", "NEW", "TXT"},
        {"REPORT.DOC", "\\", "C:\\WORK\\REPORT.DOC", "C:\\WORK\\", "REPORT", "DOC"},
        {"..\\DATA", "\\", "C:\\DATA", "C:\\DATA\\", "", ""},
        {"\\DATA\\*.OLD", "\\", "C:\\DATA\\*.OLD", "C:\\DATA\\", "*", "OLD"},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE("target '" + c.target + "', A: at " + c.aDir);
        auto run = MakeRun("", c.target, c.aDir);
        const DriveSnapshot before = Snapshot();

        CompleteTargetSpec(run->selection);

        EXPECT_EQ(run->paths.targetSpec, c.spec);
        EXPECT_EQ(run->paths.targetDir, c.dir);
        EXPECT_EQ(run->paths.targetNameMask, c.nameMask);
        EXPECT_EQ(run->paths.targetExtMask, c.extMask);
        EXPECT_EQ(Snapshot(), before);
    }
}

// A false `whiteOnRed` only skips the colour check; it does not demand another colour.
struct TargetStopCase {
    std::string target;
    bool beepsOn;
    std::string message;
    bool whiteOnRed;
    int beeps;
};

// An unusable directory and a name with several periods end the run differently. The first beeps
// once if beeps are on, the second stays silent even then. A closing period counts as well, so
// "X.Y." has two.
TEST_F(PathResolutionTest, InvalidTargetsEndTheRunWithTheirMessage) {
    const std::string invalid = "Copyto path/mask does not exist or is invalid.";
    const std::string periods = "ERROR - path contains multiple periods";
    const std::vector<TargetStopCase> cases = {
        {"A:\\NEW\\", true, invalid, true, 1},  {"A:\\NEW\\", false, invalid, true, 0},
        {"A:\\X\\*.*", true, invalid, true, 1}, {"A:\\X\\NEW", true, invalid, true, 1},
        {"A:\\A.B.C", true, periods, false, 0}, {"A:\\SUB\\X.Y.", true, periods, false, 0},
    };
    for (const TargetStopCase& c : cases) {
        SCOPED_TRACE("target '" + c.target + "', beeps " + (c.beepsOn ? "on" : "off"));
        TestPlatform& tp = tp_;
        auto run = MakeRun("", c.target);
        run->settings.beepsOn = c.beepsOn;
        ASSERT_EQ(run->log.Open("C:\\RUN.LOG", false), dos::kOk);
        // Hidden beforehand, so that the later check can tell a cursor left alone from one that
        // was shown again.
        run->console.HideCursor();
        // The screen's beep count runs on through the cases, so only the difference belongs to
        // this one.
        const int beepsBefore = tp.screen.Beeps();
        const DriveSnapshot before = Snapshot();

        std::optional<int> status = StopStatusOf([&] { CompleteTargetSpec(run->selection); });

        ASSERT_EQ(status, std::optional<int>(kExitNotFinished)) << tp.screen.Dump();
        const int row = RowShowing(c.message);
        ASSERT_GT(row, 0) << tp.screen.Dump();
        if (c.whiteOnRed) {
            EXPECT_EQ(tp.screen.AttributeAt({1, row}), kWhiteOnRed);
        }
        EXPECT_EQ(tp.screen.Beeps() - beepsBefore, c.beeps);
        // The log was opened above, so this shows that the stop closed it before the exception
        // left the step.
        EXPECT_FALSE(run->log.IsOpen());
        // These ends leave the cursor as it was, unlike the common stop.
        EXPECT_FALSE(tp.screen.CursorVisible());
        EXPECT_EQ(Snapshot(), before);
        // The screen is used again by the next case, so the cursor is not left hidden for it.
        run->console.RestoreCursor();
    }
}

// The third argument is the directory to put back on the drive of the tested path, whatever its
// letter, which is why the C: rows carry "C:\WORK\" in `restoreA`. A file and a wildcard pattern
// both answer false, just like a missing name.
TEST_F(PathResolutionTest, TestDirectoryPathAnswersAndPutsBackBothDrives) {
    struct Case {
        std::string path;
        std::string restoreA;
        bool isDirectory;
    };
    const std::vector<Case> cases = {
        {"A:\\SUB.DIR\\", "A:\\SUB\\", true},
        {"A:\\SUB", "A:\\SUB\\", true},
        {"A:", "A:\\SUB\\", true},
        {"A:\\NOPE", "A:\\SUB\\", false},
        {"A:\\*.*", "A:\\SUB\\", false},
        {"C:\\DATA", "C:\\WORK\\", true},
        {"C:\\DATA\\REPORT.DOC", "C:\\WORK\\", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto run = MakeRun("", "", "\\SUB\\");
        const DriveSnapshot before = Snapshot();
        EXPECT_EQ(TestDirectoryPath(run->selection, c.path, c.restoreA, "C:\\WORK\\"),
                  c.isDirectory);
        EXPECT_EQ(Snapshot(), before);
    }
}

TEST_F(PathResolutionTest, FailureToPutBackADirectoryEndsTheRun) {
    auto run = MakeRun("", "");
    ASSERT_EQ(run->log.Open("C:\\RUN.LOG", false), dos::kOk);
    // C:\DATA exists, so the test of the path itself can succeed; C:\GONE was never created, so
    // the way back is what fails.
    std::optional<int> status = StopStatusOf(
        [&] { (void)TestDirectoryPath(run->selection, "C:\\DATA", "C:\\GONE\\", "C:\\WORK\\"); });
    EXPECT_EQ(status, std::optional<int>(kExitNotFinished));
    EXPECT_TRUE(tp_.screen.Shows("Error during testpath return.")) << tp_.screen.Dump();
    EXPECT_FALSE(run->log.IsOpen());
}

TEST_F(PathResolutionTest, DriveNotReadyWhileTestingIsPromptedAndRetried) {
    auto run = MakeRun("", "");
    // The first key finds the drive still empty; the diskette goes in
    // before the second.
    tp_.keys.Add(testing::Keys("x") +
                 testing::Before([&] { std::filesystem::create_directories(bHost_ / "sub"); },
                                 testing::Keys("y")));

    // The answer is true only if the path is tried again after the diskette arrives; a result kept
    // from the first attempt would be false.
    EXPECT_TRUE(TestDirectoryPath(run->selection, "B:\\SUB", "B:\\", "C:\\WORK\\"));
    EXPECT_TRUE(tp_.screen.Shows("ERROR: Drive not ready")) << tp_.screen.Dump();
    EXPECT_TRUE(tp_.screen.Shows("Ready drive then press any key (ESC to quit)"));
    // Both keys used and no read beyond them means exactly two prompts: one for the first failure
    // and one for the retry.
    EXPECT_EQ(tp_.keys.Remaining(), 0u);
    EXPECT_EQ(tp_.keys.ReadsPastEnd(), 0);
    EXPECT_EQ(tp_.screen.Beeps(), 0);
    EXPECT_EQ(tp_.Dos().CurrentDrive(), 'C');
}

TEST_F(PathResolutionTest, EscAtTheNotReadyPromptEndsTheRun) {
    auto run = MakeRun("", "");
    // Esc is the only key queued, so the run has to end at the first prompt and cannot be retried
    // into success.
    tp_.keys.Add(testing::Esc());
    std::optional<int> status = StopStatusOf(
        [&] { (void)TestDirectoryPath(run->selection, "B:\\", "C:\\WORK\\", "C:\\WORK\\"); });
    EXPECT_EQ(status, std::optional<int>(kExitNotFinished));
    EXPECT_TRUE(tp_.screen.Shows("ERROR: Drive not ready")) << tp_.screen.Dump();
}

// Records what is handed to path expansion.
class ExpansionRecordingDos : public ForwardingDos {
  public:
    using ForwardingDos::ForwardingDos;
    std::vector<std::string> expanded;
    // The text is copied because a string_view need not outlive the call, and it is stored before
    // forwarding so that an expansion that fails is recorded too.
    dos::ResultCode ExpandPath(std::string_view path, std::string& full) override {
        expanded.emplace_back(path);
        return FaultDos::ExpandPath(path, full);
    }
};

// Lengths on both sides of 79 characters show that neither spec is shortened before it reaches
// ExpandPath.
TEST_F(PathResolutionTest, TextsHandedToExpansionAreWhole) {
    ExpansionRecordingDos dos(tp_.Dos());
    // The run is built here and not by MakeRun so that its DOS calls pass through the recorder;
    // screen, keys, clock and environment remain those of the fixture.
    Platform platform{dos, tp_.screen, tp_.keys, tp_.clock, tp_.env};
    for (std::size_t length : {78u, 79u, 80u, 120u}) {
        SCOPED_TRACE(length);
        ferrix::Run run(platform, {});
        // "C:\DATA\" is 8 characters, so length 80 takes 72 letters X to make the whole spec
        // exactly 80.
        run.paths.sourceSpec = "C:\\DATA\\" + std::string(length - 8, 'X');
        run.paths.targetSpec = run.paths.sourceSpec;
        ResolveDrivesForTest(run);
        // Drops whatever was recorded while the drives were resolved, so that the count of two
        // below covers one expansion for the source and one for the target. The target step may
        // end the run, which is accepted here.
        dos.expanded.clear();
        CompleteSourceSpec(run.selection);
        (void)StopStatusOf([&] { CompleteTargetSpec(run.selection); });
        ASSERT_EQ(dos.expanded.size(), 2u);
        for (const std::string& text : dos.expanded) {
            EXPECT_EQ(text.size(), length);
            EXPECT_EQ(text.substr(0, 8), "C:\\DATA\\");
        }
    }
}

// A target path longer than 79 characters whose first 79 name an existing
// directory: the copies must never go to that other directory. A current
// directory holds at most 64 characters, so the whole path cannot be entered
// and the target is refused.
TEST_F(PathResolutionTest, LongTargetPathIsNotCutToAnotherDirectory) {
    // The length adds up to 2 for "A:", 8 times 9 for the nested directories and 8 for "\ABC\SUB",
    // 82 in all. The first 79 characters end just after "\ABC\", which is an existing directory.
    std::string dos = "A:";
    std::filesystem::path host = aHost_;
    for (int i = 0; i < 8; ++i) {
        dos += "\\D1234567";
        host /= "d1234567";
    }
    dos += "\\ABC\\SUB";
    // The full path exists on the host, so the refusal comes from its length and not from a
    // missing directory.
    std::filesystem::create_directories(host / "abc" / "sub");
    ASSERT_GT(dos.size(), 79u);
    TestPlatform::WriteFile(cHost_ / "one.txt", "one");
    EXPECT_EQ(tp_.RunFerrix({"C:\\ONE.TXT", dos}), kExitNotFinished);
    EXPECT_TRUE(tp_.screen.Shows("Copyto path/mask does not exist or is invalid."))
        << tp_.screen.Dump();
    // The file must be in neither place: not in ABC, where a shortened path would lead, nor in
    // SUB, since the run was refused.
    EXPECT_FALSE(std::filesystem::exists(host / "abc" / "one.txt"));
    EXPECT_FALSE(std::filesystem::exists(host / "abc" / "sub" / "one.txt"));
}

// The name mask alone decides: if it is filled, targetMaskGiven becomes true whatever the
// extension. Both empty is a plain directory target and passes; an extension without a name ends
// the run.
TEST_F(PathResolutionTest, CheckTargetMasksNeedsANameMask) {
    struct Case {
        std::string nameMask;
        std::string extMask;
        bool maskGiven;
        bool stops;
    };
    const std::vector<Case> cases = {
        {"", "", false, false},
        {"NEW", "", true, false},
        {"*", "BAK", true, false},
        {"", "TXT", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameMask + "." + c.extMask);
        auto run = MakeRun("", "");
        run->paths.targetNameMask = c.nameMask;
        run->paths.targetExtMask = c.extMask;
        std::optional<int> status = StopStatusOf([&] { CheckTargetMasks(run->selection); });
        // Compared before the branch, so the flag must also be false in the case that ends the
        // run.
        EXPECT_EQ(run->state.targetMaskGiven, c.maskGiven);
        if (!c.stops) {
            EXPECT_EQ(status, std::nullopt);
            continue;
        }
        EXPECT_EQ(status, std::optional<int>(kExitNotFinished));
        const int row = RowShowing("Error - extension mask must have filename mask also");
        ASSERT_GT(row, 0) << tp_.screen.Dump();
        EXPECT_EQ(tp_.screen.AttributeAt({1, row}), kWhiteOnRed);
    }
}

// Joins the two steps: CompleteTargetSpec accepts "A:\.TXT" and splits it into "A:\", no name and
// extension TXT, and only CheckTargetMasks then refuses it.
TEST_F(PathResolutionTest, ExtensionMaskAloneFromTheTargetEndsTheRun) {
    auto run = MakeRun("", "A:\\.TXT");
    CompleteTargetSpec(run->selection);
    EXPECT_EQ(run->paths.targetDir, "A:\\");
    std::optional<int> status = StopStatusOf([&] { CheckTargetMasks(run->selection); });
    EXPECT_EQ(status, std::optional<int>(kExitNotFinished));
    EXPECT_TRUE(tp_.screen.Shows("Error - extension mask must have filename mask also"));
}

// The run ends only if a mask was given, neither part holds a wildcard and more than one file is
// to be copied. NEWNAME with 2 files stops, with 1 or 0 it passes, and "T?T" in the extension is
// enough to allow 2.
TEST_F(PathResolutionTest, CheckSingleTargetNameRefusesOneNameForSeveralFiles) {
    struct Case {
        bool maskGiven;
        std::string nameMask;
        std::string extMask;
        std::int32_t files;
        bool stops;
    };
    const std::vector<Case> cases = {
        {true, "NEWNAME", "", 2, true},  {true, "NEWNAME", "", 1, false},
        {true, "NEWNAME", "", 0, false}, {true, "NEW", "TXT", 3, true},
        {true, "*", "BAK", 2, false},    {true, "NEW", "T?T", 2, false},
        {true, "NEW?", "", 2, false},    {false, "", "", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nameMask + "." + c.extMask + " with " + std::to_string(c.files));
        TestPlatform& tp = tp_;
        auto run = MakeRun("", "");
        // The message quotes targetSpec, so it is put together from the same masks; the period is
        // added only when there is an extension.
        run->paths.targetSpec = "A:\\" + c.nameMask + (c.extMask.empty() ? "" : "." + c.extMask);
        run->paths.targetNameMask = c.nameMask;
        run->paths.targetExtMask = c.extMask;
        run->state.targetMaskGiven = c.maskGiven;
        run->console.SetColours(15, 0);
        // Hidden first, so that a visible cursor after the stop proves that the stop itself showed
        // it.
        run->console.HideCursor();
        const int beepsBefore = tp.screen.Beeps();

        std::optional<int> status =
            StopStatusOf([&] { CheckSingleTargetName(run->selection, c.files); });

        if (!c.stops) {
            EXPECT_EQ(status, std::nullopt);
            continue;
        }
        EXPECT_EQ(status, std::optional<int>(kExitNotFinished));
        const int row =
            RowShowing(run->paths.targetSpec + " is not a valid path, and cannot be used as");
        ASSERT_GT(row, 0) << tp.screen.Dump();
        EXPECT_EQ(tp.screen.RowText(row + 1), "a filename because of multiple files being copied.");
        EXPECT_EQ(tp.screen.RowText(row + 2), "FERRIX Operation Aborted.");
        EXPECT_EQ(tp.screen.AttributeAt({1, row}), 0x0E);
        EXPECT_EQ(tp.screen.Beeps() - beepsBefore, 1);
        // The common stop shows the cursor again.
        EXPECT_TRUE(tp.screen.CursorVisible());
    }
}

// Empty text counts as having no wildcards, and one wildcard at any position is enough for false.
TEST(HasNoWildcards, LooksForStarAndQuestionMark) {
    EXPECT_TRUE(HasNoWildcards(""));
    EXPECT_TRUE(HasNoWildcards("NEWNAMETXT"));
    EXPECT_FALSE(HasNoWildcards("*"));
    EXPECT_FALSE(HasNoWildcards("NEW?"));
    EXPECT_FALSE(HasNoWildcards("A*B"));
}

// "{" directly follows "z" in ASCII, so it would change if the range reached one too far. The two
// bytes above 127 must pass through untouched.
TEST(UpperCaseText, ChangesOnlyTheLettersAToZ) {
    std::string text = "new_1.txt\x84\xe9{}";
    UpperCaseText(text);
    EXPECT_EQ(text, "NEW_1.TXT\x84\xe9{}");
}

}  // namespace
}  // namespace ferrix
