/*
 * Checks how a source specification becomes a list of files and a table of directories, by
 * scanning small trees written on the host and read through an emulated DOS. The fixture maps a
 * host directory as C:, stores the specification and subdirectory switch in a run and resolves its
 * drives; only then does a test call BuildFileList, or ScanSourceTree for the bare result code.
 * Entries refer to their directory by position in the run's table, so list and table are checked
 * together. Failure tests use a run whose DOS searches can be scripted to fail, throw or return
 * extra entries, and read the outcome from the test platform's shared screen and keys.
 */
#include "selection/file_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "selection/selection_test_helpers.h"
#include "support/test_platform.h"

namespace ferrix {
namespace {

namespace fs = std::filesystem;
using testing::ResolveDrivesForTest;
using testing::SearchScriptDos;
using testing::StopStatusOf;
using testing::TestPlatform;
using testing::WriteHostFile;

// A file as the list should hold it: name and the path of its directory.
struct Listed {
    std::string name;
    std::string dir;
    friend bool operator==(const Listed&, const Listed&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Listed& l) {
        return os << l.dir << l.name;
    }
};

// Turns each dirIndex back into a path through the run's table, so a comparison fails for a wrong
// index as well as for a wrong name or order.
std::vector<Listed> ListOf(const ferrix::Run& run) {
    std::vector<Listed> out;
    for (const FileEntry& e : run.fileList.entries)
        out.push_back({e.name.str(), run.directoryTable.Path(e.dirIndex)});
    return out;
}

// Drive C: is the current drive, at its root.
class FileListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cHost_ = tp_.AddDrive('C', "");
        tp_.SetWorkingDirectory(cHost_);
    }

    std::unique_ptr<ferrix::Run> MakeRun(const std::string& sourceSpec, bool includeSubdirs) {
        auto run = tp_.MakeRun();
        Prepare(*run, sourceSpec, includeSubdirs);
        return run;
    }

    // The specification and the switch go in first, because ResolveDrivesForTest is handed nothing
    // but the run.
    static void Prepare(ferrix::Run& run, const std::string& sourceSpec, bool includeSubdirs) {
        run.paths.sourceSpec = sourceSpec;
        run.settings.includeSubdirs = includeSubdirs;
        ResolveDrivesForTest(run);
    }

    // The tree C:\DATA: two files, subdirectories A (with A1) and B.
    void MakeTree() {
        // The number is the file's size in bytes: NewEntriesStartPending expects the 5 given here
        // as the entry's size. The sizes differ, so a mixed-up entry would show.
        WriteHostFile(cHost_ / "data" / "f1.txt", 5);
        WriteHostFile(cHost_ / "data" / "z.txt", 7);
        WriteHostFile(cHost_ / "data" / "a" / "a.txt", 1);
        WriteHostFile(cHost_ / "data" / "a" / "a1" / "deep.txt", 2);
        WriteHostFile(cHost_ / "data" / "b" / "b.txt", 3);
    }

    TestPlatform tp_;
    fs::path cHost_;
};

// A run whose DOS layer is a SearchScriptDos over the test platform's.
struct ScriptedRun {
    // Only the DOS layer is replaced. Screen, keys, clock and environment are those of the test
    // platform, so tests queue keys and read the screen through tp_.
    explicit ScriptedRun(TestPlatform& tp)
        : dos(tp.Dos()), platform{dos, tp.screen, tp.keys, tp.clock, tp.env}, run(platform, {}) {}
    // The order of these members matters: they are built as declared, platform from dos and run
    // from platform. Putting run or platform earlier would hand over an object not yet
    // constructed.
    SearchScriptDos dos;
    Platform platform;
    ferrix::Run run;
};

// One specification with the directory paths and files expected from it. Both lists are compared
// in order, so they also fix the sequence of the walk.
struct ScanCase {
    std::string spec;
    bool includeSubdirs;
    std::vector<std::string> table;
    std::vector<Listed> files;
};

TEST_F(FileListTest, ScanListsLevelByLevelAndDescendsOnlyIntoMatchingDirectories) {
    MakeTree();
    WriteHostFile(cHost_ / "docs" / "x.doc");
    WriteHostFile(cHost_ / "docs" / "old" / "y.doc");
    WriteHostFile(cHost_ / "docs" / "arc.doc" / "z.doc");
    WriteHostFile(cHost_ / "docs" / "arc.doc" / "inner" / "w.doc");
    WriteHostFile(cHost_ / "docs" / "arc.doc" / "deep.doc" / "v.doc");
    const std::string data = "C:\\DATA\\";
    const std::string docs = "C:\\DOCS\\";
    const std::vector<ScanCase> cases = {
        {"C:\\DATA\\*.*",
         true,
         {data, data + "A\\", data + "B\\", data + "A\\A1\\"},
         {{"F1.TXT", data},
          {"Z.TXT", data},
          {"A.TXT", data + "A\\"},
          {"B.TXT", data + "B\\"},
          {"DEEP.TXT", data + "A\\A1\\"}}},
        {"C:\\DATA\\*.*", false, {data}, {{"F1.TXT", data}, {"Z.TXT", data}}},
        {"C:\\DATA\\Z.TXT", true, {data}, {{"Z.TXT", data}}},
        {"C:\\DOCS\\*.DOC",
         true,
         {docs, docs + "ARC.DOC\\", docs + "ARC.DOC\\DEEP.DOC\\"},
         {{"X.DOC", docs}, {"Z.DOC", docs + "ARC.DOC\\"}, {"V.DOC", docs + "ARC.DOC\\DEEP.DOC\\"}}},
        {"C:\\DOCS\\*.DOC", false, {docs}, {{"X.DOC", docs}}},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.spec + (c.includeSubdirs ? " with" : " without") + " subdirectories");
        auto run = MakeRun(c.spec, c.includeSubdirs);
        BuildFileList(run->selection);
        EXPECT_EQ(run->directoryTable.paths, c.table);
        EXPECT_EQ(ListOf(*run), c.files);
        EXPECT_EQ(run->fileList.fileCount(), static_cast<std::int32_t>(c.files.size()));
    }
}

// Fixes the state a fresh entry has before any later step touches it. A dirIndex of 1 means the
// first path in the table, so positions count from 1, while targetDirIndex starts at 0. Target
// name and CRC are asked for by list and position, with an empty name and all bits set as their
// starting values.
TEST_F(FileListTest, NewEntriesStartPending) {
    MakeTree();
    auto run = MakeRun("C:\\DATA\\F1.TXT", false);
    BuildFileList(run->selection);
    ASSERT_EQ(run->fileList.entries.size(), 1u);
    const FileEntry& e = run->fileList.entries.front();
    EXPECT_EQ(e.name, "F1.TXT");
    EXPECT_EQ(e.size, 5);
    EXPECT_EQ(e.attributes, dos::kAttrArchive);
    // The host sets the file's time when it is written, so only its presence can be checked.
    EXPECT_NE(e.time, 0u);
    EXPECT_EQ(TargetNameOf(run->fileList, 0), "");
    EXPECT_EQ(e.status, FileStatus::Pending);
    EXPECT_EQ(e.dirIndex, 1);
    EXPECT_EQ(e.targetDirIndex, 0);
    EXPECT_EQ(CrcOf(run->fileList, 0), 0xFFFFFFFFu);
}

dos::SearchRecord Record(const std::string& name, std::uint8_t attributes) {
    dos::SearchRecord r;
    r.name = name;
    r.attributes = attributes;
    return r;
}

// A directory counts as one only when its attribute is the plain directory bit. With hidden,
// read-only or archive added, it is listed like a file and not entered, and so are the volume
// labels. The plain directories A and B do not appear in the list under either setting.
TEST_F(FileListTest, DotEntriesAreSkippedAndOnlyPlainDirectoriesAreDirectories) {
    MakeTree();
    for (bool includeSubdirs : {true, false}) {
        SCOPED_TRACE(includeSubdirs ? "with subdirectories" : "without subdirectories");
        ScriptedRun s(tp_);
        // These records are expected ahead of the files of the same directory, so the names below
        // begin with DISK1 and end with F1.TXT and Z.TXT.
        s.dos.extraEntries["C:\\DATA\\"] = {
            Record(".", dos::kAttrDirectory),
            Record("..", dos::kAttrDirectory),
            Record("DISK1", dos::kAttrVolume),
            Record("LABEL2", dos::kAttrVolume | 32),
            Record("HID", dos::kAttrDirectory | dos::kAttrHidden),
            Record("RO", dos::kAttrDirectory | dos::kAttrReadOnly),
            Record("ARCH", dos::kAttrDirectory | dos::kAttrArchive),
        };
        Prepare(s.run, "C:\\DATA\\*.*", includeSubdirs);
        BuildFileList(s.run.selection);

        std::vector<std::string> names;
        // Files from A, B and A1 have a higher dirIndex when subdirectories are on; leaving them
        // out lets one expected list serve both passes.
        for (const FileEntry& e : s.run.fileList.entries)
            if (e.dirIndex == 1) names.push_back(e.name.str());
        EXPECT_EQ(names, (std::vector<std::string>{"DISK1", "LABEL2", "HID", "RO", "ARCH", "F1.TXT",
                                                   "Z.TXT"}));
        // Only A, B and A1 were descended into.
        EXPECT_EQ(s.run.directoryTable.Count(), includeSubdirs ? 4 : 1);
        for (const std::string& pattern : s.dos.patterns) {
            EXPECT_EQ(pattern.find("\\.\\"), std::string::npos) << pattern;
            EXPECT_EQ(pattern.find("HID"), std::string::npos) << pattern;
        }
    }
}

// An existing directory without files is a success: the scan returns kOk, its path still stands in
// the table, and BuildFileList returns normally. A missing directory, tested next, ends the run
// instead.
TEST_F(FileListTest, EmptyDirectoryGivesEmptyList) {
    fs::create_directories(cHost_ / "empty");
    auto run = MakeRun("C:\\EMPTY\\*.*", true);
    EXPECT_EQ(ScanSourceTree(run->selection, run->paths.sourceSpec, true), dos::kOk);
    EXPECT_TRUE(run->fileList.empty());
    EXPECT_EQ(run->directoryTable.paths, std::vector<std::string>{"C:\\EMPTY\\"});
    BuildFileList(run->selection);
    EXPECT_EQ(run->fileList.fileCount(), 0);
}

TEST_F(FileListTest, MissingSourceDirectoryEndsTheRun) {
    for (bool beepsOn : {true, false}) {
        SCOPED_TRACE(beepsOn ? "beeps on" : "beeps off");
        auto run = MakeRun("C:\\NOPE\\*.*", true);
        run->settings.beepsOn = beepsOn;
        // The log is opened so that its closing can be seen: ending the run has to close it.
        ASSERT_EQ(run->log.Open("C:\\RUN.LOG", false), dos::kOk);
        // The screen is shared by both passes and keeps counting, so only the difference belongs
        // to this one.
        const int beepsBefore = tp_.screen.Beeps();

        std::optional<int> status = StopStatusOf([&] { BuildFileList(run->selection); });

        EXPECT_EQ(status, std::optional<int>(kExitNotFinished));
        EXPECT_TRUE(tp_.screen.Shows("ERROR: This package does not exist: Tell ZUL!"))
            << tp_.screen.Dump();
        EXPECT_EQ(tp_.screen.Beeps() - beepsBefore, beepsOn ? 1 : 0);
        EXPECT_FALSE(run->log.IsOpen());
        EXPECT_TRUE(run->fileList.empty());
    }
}

// The three links lead to an ancestor, to the directory holding the link and to a sibling.
// Relative targets are resolved from the link's own directory, so "." means B and "a" means A.
// Without recognising a directory already in the table, the scan would go round through LOOP and
// SELF and list A.TXT again under C.
TEST_F(FileListTest, DirectoryReachedAgainThroughALinkIsScannedOnce) {
    MakeTree();
    fs::create_directory_symlink(cHost_ / "data", cHost_ / "data" / "a" / "loop");
    fs::create_directory_symlink(".", cHost_ / "data" / "b" / "self");
    fs::create_directory_symlink("a", cHost_ / "data" / "c");
    auto run = MakeRun("C:\\DATA\\*.*", true);
    BuildFileList(run->selection);
    const std::string data = "C:\\DATA\\";
    EXPECT_EQ(run->directoryTable.paths,
              (std::vector<std::string>{data, data + "A\\", data + "B\\", data + "A\\A1\\"}));
    EXPECT_EQ(ListOf(*run), (std::vector<Listed>{{"F1.TXT", data},
                                                 {"Z.TXT", data},
                                                 {"A.TXT", data + "A\\"},
                                                 {"B.TXT", data + "B\\"},
                                                 {"DEEP.TXT", data + "A\\A1\\"}}));
}

// Nine nested names of eight letters make a path of 8 + 9 * 9 = 89 characters, and 200 siblings
// widen the tree. The table must hold 1 + 9 + 200 = 210 directories, neither cutting a path nor
// stopping at a fixed count. Only the deepest level and the siblings hold a file, which gives 201
// entries.
TEST_F(FileListTest, TableKeepsWholePathsAndGrowsPastOneHundredTwentySixDirectories) {
    fs::path deep = cHost_ / "deep";
    std::string deepDos = "C:\\DEEP\\";
    for (int level = 1; level <= 9; ++level) {
        const std::string name = "LEVEL00" + std::to_string(level);
        deep /= name;
        deepDos += name + "\\";
    }
    WriteHostFile(deep / "bottom.txt");
    for (int i = 1; i <= 200; ++i)
        WriteHostFile(cHost_ / "deep" / ("D" + std::to_string(i)) / "f.txt");

    auto run = MakeRun("C:\\DEEP\\*.*", true);
    BuildFileList(run->selection);

    ASSERT_GT(deepDos.size(), 60u);
    EXPECT_EQ(run->directoryTable.Count(), 1 + 9 + 200);
    ASSERT_EQ(run->fileList.fileCount(), 201);
    for (const Listed& file : ListOf(*run)) {
        if (file.name == "BOTTOM.TXT") {
            EXPECT_EQ(file.dir, deepDos);
        } else {
            EXPECT_EQ(file.name, "F.TXT");
            // The nine characters include the D of the sibling's name, so a file wrongly placed in
            // the LEVEL chain fails here.
            EXPECT_EQ(file.dir.substr(0, 9), "C:\\DEEP\\D") << file.dir;
        }
    }
    // Every directory's own file points at that directory.
    std::set<std::string> dirs;
    // If two files pointed at the same table position, the set would hold fewer than 201 paths.
    for (const Listed& file : ListOf(*run)) dirs.insert(file.dir);
    EXPECT_EQ(dirs.size(), 201u);
}

// A scan starts from nothing and needs no clearing by the caller. The current position must return
// to 0 as well: the 3 set here would lie past the end of the new list of one entry.
TEST_F(FileListTest, SecondScanReplacesListAndTable) {
    MakeTree();
    auto run = MakeRun("C:\\DATA\\*.*", true);
    BuildFileList(run->selection);
    ASSERT_EQ(run->fileList.fileCount(), 5);
    run->fileList.currentEntry = 3;

    EXPECT_EQ(ScanSourceTree(run->selection, "C:\\DATA\\B\\*.*", false), dos::kOk);

    EXPECT_EQ(run->fileList.fileCount(), 1);
    EXPECT_EQ(run->fileList.currentEntry, 0u);
    EXPECT_EQ(run->directoryTable.paths, std::vector<std::string>{"C:\\DATA\\B\\"});
    EXPECT_EQ(ListOf(*run), (std::vector<Listed>{{"B.TXT", "C:\\DATA\\B\\"}}));
}

// A second scan (restore mode scans once per diskette) starts with no target
// names and no CRCs: what the first list held at a position does not carry
// over to the entry now there.
TEST_F(FileListTest, SecondScanForgetsTargetNamesAndCrcs) {
    MakeTree();
    auto run = MakeRun("C:\\DATA\\*.*", true);
    BuildFileList(run->selection);
    ASSERT_EQ(run->fileList.fileCount(), 5);
    for (std::size_t i = 0; i < 5; ++i) {
        // Positions 0 to 4 get PIECE._01 to PIECE._05 and the CRCs 0 to 4, all different from the
        // starting values, so anything left over is visible after the second scan.
        SetTargetName(run->fileList, i, "PIECE._0" + std::to_string(i + 1));
        SetCrc(run->fileList, i, static_cast<std::uint32_t>(i));
    }

    BuildFileList(run->selection);

    ASSERT_EQ(run->fileList.fileCount(), 5);
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(TargetNameOf(run->fileList, i), "");
        EXPECT_EQ(CrcOf(run->fileList, i), 0xFFFFFFFFu);
        // Storing a name again shows that the target names are usable after the rescan and not
        // merely cleared.
        SetTargetName(run->fileList, i, run->fileList.entries[i].name);
        EXPECT_EQ(TargetNameOf(run->fileList, i), run->fileList.entries[i].name);
    }
}

TEST_F(FileListTest, FailedSearchIsPromptedAndTheScanStartsAgain) {
    MakeTree();
    ScriptedRun s(tp_);
    s.dos.failSearch[2] = dos::kDriveNotReady;  // the search of C:\DATA\A\ .
    Prepare(s.run, "C:\\DATA\\*.*", true);
    tp_.keys.Add(testing::Keys("x"));

    BuildFileList(s.run.selection);

    const std::string data = "C:\\DATA\\";
    EXPECT_EQ(ListOf(s.run), (std::vector<Listed>{{"F1.TXT", data},
                                                  {"Z.TXT", data},
                                                  {"A.TXT", data + "A\\"},
                                                  {"B.TXT", data + "B\\"},
                                                  {"DEEP.TXT", data + "A\\A1\\"}}));
    EXPECT_EQ(s.dos.searches, 2 + 4);
    EXPECT_EQ(tp_.screen.KeyWaits(), 1);
    EXPECT_EQ(tp_.screen.Beeps(), 1);
}

// The run is prepared on C: and then pointed at A:, which has no disk yet. The file is written
// just before the key is delivered, so the first search fails and the one after the prompt
// succeeds.
TEST_F(FileListTest, SourceDisketteInsertedAtThePromptIsScanned) {
    const fs::path aHost = tp_.AddMissingDrive('A');
    auto run = MakeRun("C:\\*.*", false);
    run->paths.sourceSpec = "A:\\*.*";
    run->state.sourceDrive = 'A';
    tp_.keys.Add(
        testing::Before([&] { WriteHostFile(aHost / "disk.txt", 4); }, testing::Keys("x")));

    BuildFileList(run->selection);

    EXPECT_EQ(ListOf(*run), (std::vector<Listed>{{"DISK.TXT", "A:\\"}}));
    EXPECT_EQ(tp_.keys.Remaining(), 0u);
    EXPECT_EQ(tp_.screen.Beeps(), 1);
    // The one-line prompt is blanked after the key.
    EXPECT_FALSE(tp_.screen.Shows("Ready disk")) << tp_.screen.Dump();
}

// The very first search fails here. ESC ends the run with kExitNotFinished instead of starting
// another scan, and the prompt, which names the source drive, is still on the screen.
TEST_F(FileListTest, EscAtTheDiskettePromptEndsTheRun) {
    MakeTree();
    ScriptedRun s(tp_);
    s.dos.failSearch[1] = dos::kGeneralFailure;
    Prepare(s.run, "C:\\DATA\\*.*", true);
    tp_.keys.Add(testing::Esc());

    std::optional<int> status = StopStatusOf([&] { BuildFileList(s.run.selection); });

    EXPECT_EQ(status, std::optional<int>(kExitNotFinished));
    EXPECT_TRUE(tp_.screen.Shows("Error: Ready disk C:, press key (ESC to quit)"))
        << tp_.screen.Dump();
}

// ScanSourceTree returns the DOS error of the failed search to its caller. The count of 2 proves
// that B and A1 were not tried after A failed.
TEST_F(FileListTest, ScanStopsAtTheFirstDirectoryThatCannotBeSearched) {
    MakeTree();
    ScriptedRun s(tp_);
    s.dos.failSearch[2] = dos::kAccessDenied;  // C:\DATA\A\ ; B and A1 would succeed
    Prepare(s.run, "C:\\DATA\\*.*", true);
    EXPECT_EQ(ScanSourceTree(s.run.selection, s.run.paths.sourceSpec, true), dos::kAccessDenied);
    EXPECT_EQ(s.dos.searches, 2);
}

// The exception comes from within the scan and has to end as an orderly stop: message shown, log
// closed, and no half-built list left behind.
TEST_F(FileListTest, NoMemoryForTheListEndsTheRun) {
    MakeTree();
    ScriptedRun s(tp_);
    s.dos.throwAtStep = 4;
    Prepare(s.run, "C:\\DATA\\*.*", true);
    ASSERT_EQ(s.run.log.Open("C:\\RUN.LOG", false), dos::kOk);

    std::optional<int> status = StopStatusOf([&] { BuildFileList(s.run.selection); });

    EXPECT_EQ(status, std::optional<int>(kExitNotFinished));
    EXPECT_TRUE(tp_.screen.Shows("ERROR - out of Heap memory.")) << tp_.screen.Dump();
    EXPECT_TRUE(tp_.screen.Shows("Execution terminated."));
    EXPECT_TRUE(s.run.fileList.empty());
    EXPECT_FALSE(s.run.log.IsOpen());
}

// Case, a shortened name and a trailing space each make a name different, and an empty name is not
// found even in an empty list. FreeFileList leaves a list that can still be asked, and that then
// contains nothing.
TEST(FileListContains, ComparesNamesExactly) {
    FileList list;
    EXPECT_FALSE(FileListContains(list, "A.TXT"));
    EXPECT_FALSE(FileListContains(list, ""));
    for (const char* name : {"A.TXT", "REPORT.DOC"}) {
        FileEntry e;
        e.name = name;
        list.entries.push_back(e);
    }
    const std::vector<std::pair<std::string, bool>> cases = {
        {"A.TXT", true}, {"REPORT.DOC", true}, {"a.txt", false},
        {"A.TX", false}, {"A.TXT ", false},    {"", false},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(FileListContains(list, name), expected) << name;
    FreeFileList(list);
    EXPECT_TRUE(list.empty());
    EXPECT_FALSE(FileListContains(list, "A.TXT"));
}

}  // namespace
}  // namespace ferrix
