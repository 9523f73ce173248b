// Restore mode through whole runs: pieces joined from emulated diskettes
// with a prompt for each and from a hard-disk directory, the pieces that are
// refused (foreign, misnumbered, named after a piece, cut short), the stops
// that must leave no partial restored file, the setup refusals, a target mask,
// the round trip through a break, restores past 4 GiB, and a fuzzed restore.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "e2e/piece_files.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// The default pool holds 134 units (536,000 bytes): a piece of 600,000 bytes
// is written in two drains, so the restored file exists when the run goes on
// to the next piece.
constexpr std::size_t kOverPool = 600000;

// Pieces in C:\PIECES, the restored file on D: (both hard disks).
class RestoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        c = tp.AddDrive('C');
        d = tp.AddDrive('D');
        pieces = c / "pieces";
        fs::create_directories(pieces);
        tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    }
    int Run(std::vector<std::string> args) { return tp.RunFerrix(std::move(args)); }
    std::string Log() const { return TestPlatform::ReadFile(c / "run.log"); }
    // Every file below D:, for "nothing was left behind".
    std::vector<fs::path> FilesOnD() const {
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(d))
            if (e.is_regular_file()) files.push_back(e.path());
        return files;
    }

    TestPlatform tp;
    fs::path c;
    fs::path d;
    fs::path pieces;
};

TEST_F(RestoreTest, PiecesInAHardDiskDirectoryJoinIntoTheFileNamedInTheHeader) {
    const std::string p1 = Pattern(kOverPool, 1), p2 = Pattern(20000, 2), p3 = Pattern(1, 3);
    WritePiece(pieces / "bigfile._01", "BIGFILE.DAT", 1, false, p1);
    WritePiece(pieces / "bigfile._02", "BIGFILE.DAT", 2, false, p2);
    WritePiece(pieces / "bigfile._03", "BIGFILE.DAT", 3, true, p3);
    // A piece beyond the final one is not read.
    WritePiece(pieces / "bigfile._04", "BIGFILE.DAT", 4, true, "never");
    ASSERT_EQ(Run({"C:\\PIECES\\BIGFILE.DAT", "D:", "/r"}), 0) << tp.screen.Dump();
    EXPECT_TRUE(TestPlatform::ReadFile(d / "bigfile.dat") == p1 + p2 + p3);
    EXPECT_EQ(FilesOnD().size(), 1u);
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 1 file  Restored, " +
                                std::to_string(p1.size() + p2.size() + p3.size()) + " bytes."))
        << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("Files to Restore")) << "a restore shows no summary";
    const std::string log = Log();
    EXPECT_NE(log.find("FERRIX in Restore Mode.\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Original filename: BIGFILE.DAT, restored to same.\r\n"), std::string::npos)
        << log;
}

TEST_F(RestoreTest, TargetMaskRenamesTheRestoredFile) {
    WritePiece(pieces / "report._01", "REPORT.DOC", 1, true, "the text");
    ASSERT_EQ(Run({"C:\\PIECES\\REPORT", "D:\\*.BAK", "/r"}), 0) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(d / "report.bak"), "the text");
    EXPECT_FALSE(fs::exists(d / "report.doc"));
    EXPECT_NE(Log().find("Original filename: REPORT.DOC, restored to name of: REPORT.BAK\r\n"),
              std::string::npos)
        << Log();
}

// Units inside a piece that begin with the header's text are data: only the
// start of each piece loses 80 bytes.
TEST_F(RestoreTest, HeaderTextInsideTheDataIsKept) {
    const std::string fake = PieceHeader("BIGFILE.DAT", "02", true);
    // A middle piece holds whole units: 3,920 bytes after its header, then 8,000.
    std::string p1 = fake + Pattern(3920 - 80, 4) + fake + Pattern(8000, 5);
    std::string p2 = fake + fake + Pattern(100, 6);
    WritePiece(pieces / "bigfile._01", "BIGFILE.DAT", 1, false, p1);
    WritePiece(pieces / "bigfile._02", "BIGFILE.DAT", 2, true, p2);
    ASSERT_EQ(Run({"C:\\PIECES\\BIGFILE", "D:", "/r"}), 0) << tp.screen.Dump();
    EXPECT_TRUE(TestPlatform::ReadFile(d / "bigfile.dat") == p1 + p2);
}

TEST_F(RestoreTest, EmptyFileComesBackEmpty) {
    WritePiece(pieces / "empty._01", "EMPTY", 1, true, "");
    ASSERT_EQ(Run({"C:\\PIECES\\EMPTY", "D:", "/r"}), 0) << tp.screen.Dump();
    ASSERT_TRUE(fs::exists(d / "empty"));
    EXPECT_EQ(fs::file_size(d / "empty"), 0u);
}

TEST_F(RestoreTest, MissingPieceOnAHardDiskStopsAndLeavesNoPartialFile) {
    WritePiece(pieces / "bigfile._01", "BIGFILE.DAT", 1, false, Pattern(kOverPool, 7));
    WritePiece(pieces / "bigfile._03", "BIGFILE.DAT", 3, true, "end");
    EXPECT_EQ(Run({"C:\\PIECES\\BIGFILE", "D:", "/r"}), kExitNotFinished) << tp.screen.Dump();
    const int row = RowOf(tp.screen, "File BIGFILE._02 not found in C:\\PIECES\\");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(row + 1), "          FERRIX Operation Aborted.");
    EXPECT_TRUE(FilesOnD().empty()) << FilesOnD().front();
    EXPECT_FALSE(tp.screen.Shows("FERRIX Operation Complete"));
}

TEST_F(RestoreTest, MissingFirstPieceOnAHardDiskStopsBeforeTheCopyPhase) {
    WritePiece(pieces / "bigfile._02", "BIGFILE.DAT", 2, true, "end");
    EXPECT_EQ(Run({"C:\\PIECES\\BIGFILE", "D:", "/r"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("File BIGFILE._01 not found in C:\\PIECES\\")) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Aborted."));
    EXPECT_FALSE(tp.screen.Shows("Reading:"));
    EXPECT_TRUE(FilesOnD().empty());
}

// A write to the restored file that fails, or comes up short, after the
// first drain: the run stops and the restored file goes.
TEST_F(RestoreTest, WriteFailureLeavesNoPartialFile) {
    struct Case {
        const char* name;
        void (*arm)(FaultDos&);
        int status;
        const char* shown;
    };
    const Case cases[] = {
        {"short write", [](FaultDos& f) { f.ShortNextWrite(100); }, kExitNotFinished,
         "Error Code:54/-1"},
        {"input/output error", [](FaultDos& f) { f.FailNextWrite(162); }, 162,
         "FERRIX terminated: DOS error 162."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestPlatform local;
        const fs::path drive = local.AddDrive('C');
        const fs::path out = local.AddDrive('D');
        WritePiece(drive / "big._01", "BIG.DAT", 1, true, Pattern(kOverPool, 15));
        // No log: the first write of the run is the restored file's.
        k.arm(local.Faults());
        EXPECT_EQ(local.RunFerrix({"C:BIG", "D:", "/r"}), k.status) << local.screen.Dump();
        EXPECT_TRUE(local.screen.Shows(k.shown)) << local.screen.Dump();
        EXPECT_TRUE(fs::is_empty(out));
    }
}

// Pieces refused for what they hold: the run stops with the reason and no
// restored file, whether the bad piece comes first or after a piece that
// was already written out.
struct BadPiece {
    const char* name;
    std::string firstPieceName;  // the name stored in piece 1
    std::string secondPiece;     // the whole file BIGFILE._02
    const char* reason;
};

void PrintTo(const BadPiece& bad, std::ostream* os) {
    *os << bad.name;
}

class BadPieceTest : public RestoreTest, public ::testing::WithParamInterface<BadPiece> {};

TEST_P(BadPieceTest, IsRefusedAndNothingIsLeftOnTheTarget) {
    const BadPiece& bad = GetParam();
    WritePiece(pieces / "bigfile._01", bad.firstPieceName, 1, false, Pattern(kOverPool, 8));
    TestPlatform::WriteFile(pieces / "bigfile._02", bad.secondPiece);
    WritePiece(pieces / "bigfile._03", "BIGFILE.DAT", 3, true, "end");
    const std::string first = TestPlatform::ReadFile(pieces / "bigfile._01");
    EXPECT_EQ(Run({"C:\\PIECES\\BIGFILE", "D:", "/r"}), kExitNotFinished);
    const int row = RowOf(tp.screen, "Error During Restore of file.");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(row + 1), bad.reason) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.AttributeAt({1, row}), 0x4F);
    EXPECT_TRUE(FilesOnD().empty()) << FilesOnD().front();
    EXPECT_TRUE(TestPlatform::ReadFile(pieces / "bigfile._01") == first);
    EXPECT_EQ(Log().find("Error During Restore"), std::string::npos) << "nothing is logged";
}

const char* const kNotBreakFile = "Current file not a FERRIX break file.";
const char* const kWrongNumber = "Control number in header does not match break file extension.";

INSTANTIATE_TEST_SUITE_P(
    Pieces, BadPieceTest,
    ::testing::Values(
        BadPiece{"ForeignFileNamedLikeAPiece", "BIGFILE.DAT",
                 "A letter that happens to be called BIGFILE._02, long enough to hold a header "
                 "but without the signature.",
                 kNotBreakFile},
        BadPiece{"ShorterThanItsHeader", "BIGFILE.DAT",
                 PieceHeader("BIGFILE.DAT", "02", true).substr(0, 79), kNotBreakFile},
        BadPiece{"EmptyPiece", "BIGFILE.DAT", "", kNotBreakFile},
        BadPiece{"MisnumberedPiece", "BIGFILE.DAT", PieceHeader("BIGFILE.DAT", "03", true) + "x",
                 kWrongNumber},
        BadPiece{"StoredNameWithADirectory", "..\\EVIL.EXE", PieceHeader("X", "02", false),
                 kNotBreakFile},
        BadPiece{"StoredNameWithADrive", "C:EVIL.EXE", PieceHeader("X", "02", false),
                 kNotBreakFile},
        BadPiece{"BlankStoredName", "", PieceHeader("X", "02", false), kNotBreakFile},
        // A middle piece holds whole units of 4,000 bytes, at least one.
        BadPiece{"MiddlePieceOfItsHeaderAlone", "BIGFILE.DAT",
                 PieceHeader("BIGFILE.DAT", "02", false), "Piece BIGFILE._02 is cut short."},
        BadPiece{"MiddlePieceCutInItsData", "BIGFILE.DAT",
                 PieceHeader("BIGFILE.DAT", "02", false) + Pattern(7999, 9),
                 "Piece BIGFILE._02 is cut short."},
        BadPiece{"MiddlePieceUnderOneUnit", "BIGFILE.DAT",
                 PieceHeader("BIGFILE.DAT", "02", false) + Pattern(3999, 9),
                 "Piece BIGFILE._02 is cut short."}),
    [](const ::testing::TestParamInfo<BadPiece>& info) { return std::string(info.param.name); });

// Piece numbers end at 99: a set without FINAL among them is refused there,
// not asked for a 100th piece.
TEST_F(RestoreTest, NinetyNinePiecesWithoutFinalAreRefused) {
    for (int n = 1; n <= 99; ++n) {
        const std::string digits = (n < 10 ? "0" : "") + std::to_string(n);
        WritePiece(pieces / ("bigfile._" + digits), "BIGFILE.DAT", n, false, Pattern(4000, 7));
    }
    EXPECT_EQ(Run({"C:\\PIECES\\BIGFILE", "D:", "/r"}), kExitNotFinished);
    const int row = RowOf(tp.screen, "Error During Restore of file.");
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(row + 1), "No FINAL piece among pieces 01 to 99.")
        << tp.screen.Dump();
    EXPECT_FALSE(tp.screen.Shows("._100")) << tp.screen.Dump();
    EXPECT_TRUE(FilesOnD().empty()) << FilesOnD().front();
}

// Restoring into the pieces' own directory under the name of a piece would
// overwrite a piece not read yet: refused, and every piece stays whole.
TEST_F(RestoreTest, RestoredFileNamedAfterAListedPieceIsRefused) {
    struct Case {
        const char* storedName;
        const char* target;
    };
    const Case cases[] = {
        {"BIG._02", "C:\\PIECES"}, {"BIG._01", "C:\\PIECES\\"}, {"BIG.DAT", "C:\\PIECES\\BIG._02"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.storedName) + " into " + k.target);
        fs::remove_all(pieces);
        const std::string p1 = Pattern(kOverPool, 9), p2 = Pattern(5000, 10);
        WritePiece(pieces / "big._01", k.storedName, 1, false, p1);
        WritePiece(pieces / "big._02", k.storedName, 2, true, p2);
        const std::string whole1 = TestPlatform::ReadFile(pieces / "big._01");
        const std::string whole2 = TestPlatform::ReadFile(pieces / "big._02");
        EXPECT_EQ(Run({"C:\\PIECES\\BIG", k.target, "/r"}), kExitNotFinished);
        EXPECT_TRUE(tp.screen.Shows(kNotBreakFile)) << tp.screen.Dump();
        EXPECT_TRUE(TestPlatform::ReadFile(pieces / "big._01") == whole1);
        EXPECT_TRUE(TestPlatform::ReadFile(pieces / "big._02") == whole2);
        EXPECT_EQ(std::distance(fs::directory_iterator(pieces), fs::directory_iterator()), 2);
    }
}

struct SetupRefusal {
    const char* name;
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const SetupRefusal& refusal, std::ostream* os) {
    *os << refusal.name;
}

class SetupRefusalTest : public RestoreTest, public ::testing::WithParamInterface<SetupRefusal> {
  protected:
    void SetUp() override {
        RestoreTest::SetUp();
        tp.AddDrive('A', "size=1440K");
        WritePiece(pieces / "big._01", "BIG.DAT", 1, true, "data");
    }
};

TEST_P(SetupRefusalTest, StopsBeforeAnythingIsRead) {
    const SetupRefusal& refusal = GetParam();
    EXPECT_EQ(Run(refusal.args), kExitNotFinished);
    const int row = RowOf(tp.screen, refusal.message);
    ASSERT_GT(row, 0) << tp.screen.Dump();
    EXPECT_EQ(tp.screen.RowText(row), refusal.message);
    EXPECT_EQ(tp.screen.RowText(row + 1), "Restore Operation Aborted.");
    EXPECT_EQ(tp.screen.AttributeAt({1, row + 1}), 0x4F);
    EXPECT_NE(Log().find(std::string(refusal.message) + "\r\nRestore Operation Aborted.\r\n"),
              std::string::npos)
        << Log();
    EXPECT_FALSE(tp.screen.Shows("Reading:"));
    EXPECT_TRUE(FilesOnD().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, SetupRefusalTest,
    ::testing::Values(SetupRefusal{"DisketteTarget",
                                   {"C:\\PIECES\\BIG", "A:", "/r"},
                                   "Must restore to Hard Drive."},
                      SetupRefusal{"WildcardSource",
                                   {"C:\\PIECES\\B*", "D:", "/R"},
                                   "Cannot specify copyfrom mask in restore operations."},
                      SetupRefusal{"QuestionMarkSource",
                                   {"C:\\PIECES\\BI?.DAT", "D:", "/r"},
                                   "Cannot specify copyfrom mask in restore operations."}),
    [](const ::testing::TestParamInfo<SetupRefusal>& info) {
        return std::string(info.param.name);
    });

// Pieces on emulated diskettes: the drive A: starts empty, and each piece's
// diskette is put in at the prompt that asks for it.
class DisketteRestoreTest : public RestoreTest {
  protected:
    void SetUp() override {
        RestoreTest::SetUp();
        a = tp.AddDrive('A', "size=1440K");
    }
    fs::path Diskette(int n) { return tp.root.path() / ("diskette-" + std::to_string(n)); }
    // The key that answers a prompt after putting diskette `n` in the drive;
    // the screen at the prompt is kept.
    KeyScript Insert(int n) {
        return AtPrompt(Before(
            [this, n] {
                atPrompts.push_back(tp.screen.Text());
                fs::remove_all(a);
                fs::rename(Diskette(n), a);
            },
            Keys("x")));
    }

    fs::path a;
    std::vector<std::string> atPrompts;
};

TEST_F(DisketteRestoreTest, ThreeDiskettesWithAPromptForEachPiece) {
    const std::string p1 = Pattern(kOverPool, 11), p2 = Pattern(4000, 12), p3 = Pattern(31999, 13);
    WritePiece(Diskette(1) / "bigfile._01", "BIGFILE.DAT", 1, false, p1);
    WritePiece(Diskette(2) / "bigfile._02", "BIGFILE.DAT", 2, false, p2);
    WritePiece(Diskette(3) / "bigfile._03", "BIGFILE.DAT", 3, true, p3);
    tp.keys.Add(Insert(1) + Insert(2) + Insert(3));
    ASSERT_EQ(Run({"A:BIGFILE", "D:\\", "/r"}), 0) << tp.screen.Dump();
    EXPECT_TRUE(TestPlatform::ReadFile(d / "bigfile.dat") == p1 + p2 + p3);
    ASSERT_EQ(atPrompts.size(), 3u);
    const char* pieceNames[] = {"BIGFILE._01", "BIGFILE._02", "BIGFILE._03"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(pieceNames[i]);
        EXPECT_NE(
            atPrompts[i].find(std::string("Insert Diskette containing file ") + pieceNames[i]),
            std::string::npos)
            << atPrompts[i];
        EXPECT_NE(atPrompts[i].find("Press any key (ESC to quit)"), std::string::npos);
    }
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 1 file  Restored, "))
        << tp.screen.Dump();
    // The first request scrolls before the status area; the others are
    // cleared from its message lines.
    EXPECT_EQ(RowsShowing(tp.screen, "Insert Diskette"), 1) << tp.screen.Dump();
}

TEST_F(DisketteRestoreTest, EscAtThePromptForAMissingPieceLeavesNoPartialFile) {
    WritePiece(Diskette(1) / "bigfile._01", "BIGFILE.DAT", 1, false, Pattern(kOverPool, 14));
    tp.keys.Add(Insert(1) +
                AtPrompt(Before([this] { atPrompts.push_back(tp.screen.Text()); }, Esc())));
    EXPECT_EQ(Run({"A:BIGFILE", "D:", "/r"}), kExitNotFinished) << tp.screen.Dump();
    ASSERT_EQ(atPrompts.size(), 2u);
    EXPECT_NE(atPrompts[1].find(" Message: Insert Diskette containing file BIGFILE._02"),
              std::string::npos)
        << atPrompts[1];
    EXPECT_NE(atPrompts[1].find(" Writing: D:\\BIGFILE.DAT"), std::string::npos)
        << "the restored file was begun before the prompt";
    EXPECT_TRUE(FilesOnD().empty()) << FilesOnD().front();
    EXPECT_NE(Log().find("*** ESCAPE hit on prompt for diskette containing BIGFILE._02 ***\r\n"),
              std::string::npos)
        << Log();
}

TEST_F(DisketteRestoreTest, EscAtThePromptForTheFirstPieceEndsTheRun) {
    tp.keys.Add(AtPrompt(Esc()));
    EXPECT_EQ(Run({"A:BIGFILE", "D:", "/r"}), kExitNotFinished);
    EXPECT_TRUE(tp.screen.Shows("Insert Diskette containing file BIGFILE._01")) << tp.screen.Dump();
    EXPECT_NE(Log().find("*** ESCAPE hit on prompt for diskette containing BIGFILE._01 ***\r\n"),
              std::string::npos);
    EXPECT_TRUE(FilesOnD().empty());
}

// Break then restore gives the source back, for files whose data runs k
// bytes past two pieces' worth (2 x 20000 on 20K diskettes), with a pool of
// eight units so that pieces start and end in the middle of fills.
class RoundTripTest : public RestoreTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(RoundTripTest, BreakThenRestoreGivesTheSourceBack) {
    const std::size_t k = GetParam();
    fs::path a = tp.AddDrive('A', "size=20K");
    const std::string source = Pattern(40000 + k, static_cast<unsigned>(k));
    TestPlatform::WriteFile(c / "src" / "round.dat", source);
    // The final piece takes up to 20400 bytes.
    const int pieceCount = k <= 400 ? 2 : k <= 20400 ? 3 : 4;
    KeyScript swaps;
    for (int n = 2; n <= pieceCount; ++n) {
        swaps = swaps + AtPrompt(Before(
                            [this, a] {
                                for (const auto& e : fs::directory_iterator(a))
                                    fs::rename(e.path(), pieces / e.path().filename());
                            },
                            Keys("x")));
    }
    tp.keys.Add(swaps);
    ASSERT_EQ(Run({"C:\\SRC\\ROUND.DAT", "A:", "/b", "/f:8"}), 0) << tp.screen.Dump();
    for (const auto& e : fs::directory_iterator(a))
        fs::rename(e.path(), pieces / e.path().filename());
    ASSERT_EQ(std::distance(fs::directory_iterator(pieces), fs::directory_iterator()), pieceCount);

    ASSERT_EQ(Run({"C:\\PIECES\\ROUND", "D:\\", "/r"}), 0) << tp.screen.Dump();
    EXPECT_TRUE(TestPlatform::ReadFile(d / "round.dat") == source);
}

INSTANTIATE_TEST_SUITE_P(PastTwoPieces, RoundTripTest,
                         ::testing::Values(0, 1, 3999, 4000, 4001, 31999, 32000, 32001));

// Pieces of more than 2 GiB each, more than 4 GiB in all: sparse files with
// marks at sampled places, found again at the same places of the result.
TEST_F(RestoreTest, PiecesOverTwoGibibytesEachJoinPastFourGibibytes) {
    // The first piece holds whole units of 4,000 bytes, as every middle piece does.
    const std::int64_t dataSizes[] = {std::int64_t{4000} * 536872,
                                      (std::int64_t{1} << 31) + 123457};
    std::map<std::int64_t, std::string> marks;  // place in the whole file: bytes
    std::int64_t base = 0;
    for (int i = 0; i < 2; ++i) {
        const fs::path file = pieces / ("huge._0" + std::to_string(i + 1));
        WritePiece(file, "HUGE.BIN", i + 1, i == 1, "");
        const std::int64_t size = dataSizes[i];
        fs::resize_file(file, static_cast<std::uintmax_t>(80 + size));
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (std::int64_t at : {std::int64_t{0}, std::int64_t{3999}, (std::int64_t{1} << 31) - 40,
                                (std::int64_t{1} << 31) + 8, size - 16}) {
            const std::string mark = "mark" + std::to_string(i) + "@" + std::to_string(at);
            const std::string bytes = mark.substr(0, std::min<std::int64_t>(16, size - at));
            ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 80 + at),
                      static_cast<ssize_t>(bytes.size()));
            marks[base + at] = bytes;
        }
        ::close(fd);
        base += size;
    }
    ASSERT_EQ(Run({"C:\\PIECES\\HUGE", "D:", "/r"}), 0) << tp.screen.Dump();
    const fs::path result = d / "huge.bin";
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(result)), base);
    EXPECT_TRUE(tp.screen.Shows("Restored, " + std::to_string(base) + " bytes."))
        << tp.screen.Dump();
    const int fd = ::open(result.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    for (const auto& [at, bytes] : marks) {
        std::string found(bytes.size(), '\0');
        ASSERT_EQ(::pread(fd, found.data(), found.size(), at), static_cast<ssize_t>(found.size()));
        EXPECT_EQ(found, bytes) << "at " << at;
    }
    // Between the marks the holes came back as zeros.
    std::string zeros(64, '\1');
    ASSERT_EQ(::pread(fd, zeros.data(), zeros.size(), base - 4096), 64);
    EXPECT_EQ(zeros, std::string(64, '\0'));
    ::close(fd);
}

// Random pieces: cut short, of random bytes, with names of every kind in
// their headers, shuffled and renumbered. The run ends with status 0 or 1,
// never touches a file outside the target directory, and leaves the pieces
// as they were.
TEST(FuzzedRestoreTest, NeverWritesOutsideTheTargetNorHarmsAPiece) {
    const std::string names[] = {"FUZZ.DAT",  "fuzz.dat",     "FUZZ",       "",       ".",
                                 "..",        "..\\UP",       "\\ROOT.TXT", "/tmp/x", "C:FILE",
                                 "D:\\X",     "A B",          "A*.?",       "A.B.C",  "FZ._01",
                                 "FZ._02",    "FZ._03",       "fz._01",     "CON",    "\x01\x02",
                                 "\xE9T\xE9", "ABCDEFGHIJKL", "X.\\",       "..."};
    std::mt19937 rng(20240611);
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TestPlatform tp;
        const fs::path c = tp.AddDrive('C');
        const fs::path d = tp.AddDrive('D');
        const fs::path pieceDir = c / "p";
        const fs::path outDir = d / "out";
        fs::create_directories(pieceDir);
        fs::create_directories(outDir);
        TestPlatform::WriteFile(c / "keep.txt", "keep");
        TestPlatform::WriteFile(d / "keep.txt", "keep");
        const int count = 1 + static_cast<int>(rng() % 4);
        std::vector<int> numbers;
        for (int n = 1; n <= count; ++n) numbers.push_back(n);
        if (rng() % 3 == 0) std::shuffle(numbers.begin(), numbers.end(), rng);
        for (int n = 1; n <= count; ++n) {
            const std::string stored = names[rng() % std::size(names)];
            std::string number = (numbers[n - 1] < 10 ? "0" : "") + std::to_string(numbers[n - 1]);
            if (rng() % 8 == 0) number = std::string(1, static_cast<char>(rng())) + "1";
            std::string content;
            switch (rng() % 4) {
                case 0:  // random bytes of any length
                    content = Pattern(rng() % 9000, rng());
                    break;
                case 1:  // a piece cut short somewhere
                    content =
                        (PieceHeader(stored, number, rng() % 2 == 0) + Pattern(rng() % 9000, rng()))
                            .substr(0, rng() % 200);
                    break;
                default:  // a piece as written, maybe larger than the pool
                    content = PieceHeader(stored, number, n == count || rng() % 4 == 0) +
                              Pattern(rng() % 7 == 0 ? 540000 + rng() % 9000 : rng() % 9000, rng());
                    break;
            }
            const std::string fileName = "fz._0" + std::to_string(n);
            if (rng() % 10 != 0) TestPlatform::WriteFile(pieceDir / fileName, content);
        }
        std::map<fs::path, std::string> before;
        for (const auto& e : fs::recursive_directory_iterator(tp.root.path()))
            if (e.is_regular_file()) before[e.path()] = TestPlatform::ReadFile(e.path());

        const bool intoPieces = rng() % 4 == 0;
        const int status = tp.RunFerrix({"C:\\P\\FZ", intoPieces ? "C:\\P\\" : "D:\\OUT\\", "/r"});
        EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << tp.screen.Dump();

        const fs::path target = intoPieces ? pieceDir : outDir;
        for (const auto& [file, content] : before)
            EXPECT_TRUE(fs::exists(file) && TestPlatform::ReadFile(file) == content)
                << file << " changed";
        for (const auto& e : fs::recursive_directory_iterator(tp.root.path())) {
            if (!e.is_regular_file() || before.count(e.path())) continue;
            EXPECT_EQ(e.path().parent_path(), target) << e.path() << " written";
            EXPECT_EQ(status, 0) << e.path() << " left by a run that did not finish";
        }
    }
}

}  // namespace
}  // namespace ferrix::testing
