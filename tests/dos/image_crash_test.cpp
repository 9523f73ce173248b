// A crash or a power cut at any moment of a change to an image drive: for
// every prefix of the image's recorded writes, and seeded subsets of those
// not yet flushed, the image (opened again, so that a journal is replayed)
// passes fsck.fat and every name holds its old content whole, its new
// content whole, or (a new file) nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos_services.h"
#include "dos/image_drive.h"
#include "support/image_tools.h"
#include "support/recording_image_io.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::GetFile;
using testing::P;
using testing::PutFile;
using testing::Quoted;
using testing::RunCommand;
using Content = std::optional<std::vector<std::uint8_t>>;

// What a name may hold after the crash: one of these (nullopt: absent).
// With `growing`, any content that begins with the first and is a prefix
// of the last (a log appended and committed more than once).
struct Expectation {
    // A DOS path from the root of the image drive, such as SUB\X.TXT, which P() parses.
    std::string path;
    // nullopt stands for an absent name. When `growing` is set, Judge needs exactly two entries
    // here, shortest content first, and dereferences both, so neither may be nullopt.
    std::vector<Content> allowed;
    bool growing = false;
};

// What may be seen of the tree: the names, and for the attributes case the
// attribute bytes a name may have.
struct Scenario {
    // Ends the test's name after the image kind, so it must be unique among the scenarios and hold
    // only characters gtest takes in a name.
    const char* name;
    // Runs on the recorded drive. An ASSERT in it leaves only the lambda, so the test wraps the
    // call to stop there.
    std::function<void(Drive&)> act;
    // Only the names listed here have their content judged, so a file that must stay untouched has
    // to be listed too, as OLD.TXT often is.
    std::vector<Expectation> expected;
    // Each path here must exist at every crash point, since Judge asserts that its attributes can
    // be read.
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> attributes;
    // Names of which at least one must hold its content (a rename).
    std::vector<std::string> oneOf;
};

const std::vector<std::uint8_t> kOld = Bytes(3000, 1);
const std::vector<std::uint8_t> kNew = Bytes(5000, 2);
const std::vector<std::uint8_t> kErase = Bytes(1200, 3);
const std::vector<std::uint8_t> kRename = Bytes(2600, 4);
const std::vector<std::uint8_t> kInSub = Bytes(700, 5);
const std::vector<std::uint8_t> kLog = Bytes(300, 6);

// LogLine(0) is "copied file 0" with CR and LF, 15 bytes.
std::vector<std::uint8_t> LogLine(int i) {
    const std::string line = "copied file " + std::to_string(i) + "\r\n";
    return {line.begin(), line.end()};
}

std::vector<std::uint8_t> FullLog(int lines) {
    std::vector<std::uint8_t> log = kLog;
    for (int i = 0; i < lines; ++i) {
        const auto line = LogLine(i);
        log.insert(log.end(), line.begin(), line.end());
    }
    return log;
}

void Append(Drive& drive, const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<DriveFile> file;
    ASSERT_EQ(drive.OpenAppend(P(path).Path(), file), kOk);
    std::size_t moved = 0;
    ASSERT_EQ(file->Write(bytes.data(), bytes.size(), moved), kOk);
    ASSERT_EQ(file->Close(false), kOk);
}

// Every scenario starts from the tree that Prepare commits. The old state of a name in `expected`
// is therefore what Prepare put there, or `none` if it made no such name.
std::vector<Scenario> Scenarios() {
    // An empty optional, which is not the same as an optional holding an empty vector: a new file
    // read back with zero bytes does not match it.
    const Content none;
    std::vector<Scenario> all;
    all.push_back({"NewFile",
                   [](Drive& d) { ASSERT_EQ(PutFile(d, "NEW.TXT", kNew), kOk); },
                   {{"NEW.TXT", {none, kNew}}, {"OLD.TXT", {kOld}}},
                   {},
                   {}});
    // `none` is not allowed here: at no point of the replacement may the name vanish or hold a
    // mixture of the two contents.
    all.push_back({"Replace",
                   [](Drive& d) { ASSERT_EQ(PutFile(d, "OLD.TXT", kNew), kOk); },
                   {{"OLD.TXT", {kOld, kNew}}},
                   {},
                   {}});
    all.push_back({"Erase",
                   [](Drive& d) { ASSERT_EQ(d.Erase(P("ERASE.TXT").Path()), kOk); },
                   {{"ERASE.TXT", {kErase, none}}, {"OLD.TXT", {kOld}}},
                   {},
                   {}});
    // Taken one by one, the two expectations would also let both names be absent or both be
    // present. The last list closes that gap, as Judge wants exactly one of them to exist.
    all.push_back(
        {"RenameWithin",
         [](Drive& d) { ASSERT_EQ(d.Rename(P("REN.TXT").Path(), P("RENAMED.TXT").Path()), kOk); },
         {{"REN.TXT", {kRename, none}}, {"RENAMED.TXT", {none, kRename}}},
         {},
         {"REN.TXT", "RENAMED.TXT"}});
    // Moves a file and then a directory up to the root. A FAT subdirectory has a ".." entry naming
    // its parent, so moving INNER touches more than the two directories' lists. No expectation
    // names INNER; the fsck.fat run at the end of Judge covers it.
    all.push_back(
        {"RenameAcross",
         [](Drive& d) {
             ASSERT_EQ(d.Rename(P("SUB\\X.TXT").Path(), P("MOVED.TXT").Path()), kOk);
             ASSERT_EQ(d.Rename(P("SUB\\INNER").Path(), P("INNER").Path()), kOk);
         },
         {{"SUB\\X.TXT", {kInSub, none}}, {"MOVED.TXT", {none, kInSub}}, {"OLD.TXT", {kOld}}},
         {},
         {"SUB\\X.TXT", "MOVED.TXT"}});
    // A crash that leaves NEWDIR without IN.TXT, or neither of them, is accepted; a partly written
    // IN.TXT is not.
    all.push_back({"MakeDirectory",
                   [](Drive& d) {
                       ASSERT_EQ(d.MakeDirectory(P("NEWDIR").Path()), kOk);
                       ASSERT_EQ(PutFile(d, "NEWDIR\\IN.TXT", kNew), kOk);
                   },
                   {{"NEWDIR\\IN.TXT", {none, kNew}}, {"OLD.TXT", {kOld}}},
                   {},
                   {}});
    // The attribute byte must change in one step: archive alone before, read-only with hidden
    // after. A byte with just one of the new bits, or with archive still set beside them, fails,
    // and the data must stay kOld throughout.
    all.push_back({"Attributes",
                   [](Drive& d) {
                       ASSERT_EQ(d.SetAttributes(P("OLD.TXT").Path(), kAttrReadOnly | kAttrHidden),
                                 kOk);
                   },
                   {{"OLD.TXT", {kOld}}},
                   {{"OLD.TXT", {kAttrArchive, kAttrReadOnly | kAttrHidden}}},
                   {}});
    all.push_back({"LogWhileCopying",
                   [](Drive& d) {
                       std::unique_ptr<DriveFile> log;
                       ASSERT_EQ(d.OpenAppend(P("LOG.TXT").Path(), log), kOk);
                       for (int i = 0; i < 2; ++i) {
                           const auto line = LogLine(i);
                           std::size_t moved = 0;
                           ASSERT_EQ(log->Write(line.data(), line.size(), moved), kOk);
                           // Gives C0.TXT Bytes(700, 10) and C1.TXT Bytes(1400, 11); the
                           // expectations below spell out the same values and must change along
                           // with this.
                           ASSERT_EQ(PutFile(d, "C" + std::to_string(i) + ".TXT",
                                             Bytes(700 * (i + 1), 10 + i), true),
                                     kOk);
                       }
                       ASSERT_EQ(log->Close(false), kOk);
                   },
                   {{"LOG.TXT", {kLog, FullLog(2)}, true},
                    {"C0.TXT", {none, Bytes(700, 10)}},
                    {"C1.TXT", {none, Bytes(1400, 11)}},
                    {"OLD.TXT", {kOld}}},
                   {},
                   {}});
    all.push_back({"GroupedCommit",
                   [](Drive& d) {
                       // The erased file's clusters are the first free ones:
                       // they must not take the new data before the commit.
                       ASSERT_EQ(d.Erase(P("ERASE.TXT").Path()), kOk);
                       ASSERT_EQ(PutFile(d, "NEW.TXT", kNew), kOk);
                       ASSERT_EQ(PutFile(d, "OLD.TXT", kNew), kOk);
                       // kOld serves as new content here: SUB\Y.TXT does not exist beforehand.
                       ASSERT_EQ(PutFile(d, "SUB\\Y.TXT", kOld), kOk);
                       // The log is appended to once, so `growing` is left off and a log ending
                       // inside the line is an error.
                       Append(d, "LOG.TXT", LogLine(0));
                   },
                   {{"NEW.TXT", {none, kNew}},
                    {"OLD.TXT", {kOld, kNew}},
                    {"ERASE.TXT", {kErase, none}},
                    {"SUB\\Y.TXT", {none, kOld}},
                    {"LOG.TXT", {kLog, FullLog(1)}}},
                   {},
                   {}});
    return all;
}

struct CrashCase {
    const char* image;  // "1440" (committed whole) or "fat16" (journal)
    Scenario scenario;
};

// Keeps two directories apart: the recorded run happens in `work`, while each crash state is laid
// out and opened in `check`. Opening may replay a journal and change files, which must not reach
// the image the run was made on.
class ImageCrashTest : public ::testing::TestWithParam<CrashCase> {
  protected:
    std::string work() const { return (root_.path() / "work").string(); }
    std::string check() const { return (root_.path() / "check").string(); }

    // The image with its first files, committed, in `work`.
    void Prepare(const std::string& kind) {
        fs::create_directories(work());
        fs::create_directories(check());
        const std::string image = work() + "/disk.img";
        // 3072 KiB is 6144 sectors of 512 bytes. FAT16 needs at least 4085 clusters, so one sector
        // per cluster (-s 1) is required: two would leave at most 3072 clusters.
        const std::string command = kind == "fat16"
                                        ? "mkfs.fat -F 16 -s 1 -C " + Quoted(image) + " 3072"
                                        : "mformat -C -i " + Quoted(image) + " -f 1440 ::";
        const auto made = RunCommand(command);
        ASSERT_EQ(made.status, 0) << made.output;
        // 2949120 bytes is 2880 KiB. The fat16 image, at 3145728 bytes, must be larger than that;
        // the other only has to be non-empty.
        ASSERT_GT(fs::file_size(image), kind == "fat16" ? 2949120u : 0u);
        ImageDrives drives;
        // No imageIo is set, so the writes that build the first files are not among the recorded
        // ones.
        DriveContext context;
        std::shared_ptr<Drive> drive;
        ASSERT_EQ(drives.Make(testing::ImageSpec('A', image), context, drive), kOk);
        ASSERT_EQ(PutFile(*drive, "OLD.TXT", kOld), kOk);
        ASSERT_EQ(PutFile(*drive, "ERASE.TXT", kErase), kOk);
        ASSERT_EQ(PutFile(*drive, "REN.TXT", kRename), kOk);
        ASSERT_EQ(PutFile(*drive, "LOG.TXT", kLog), kOk);
        ASSERT_EQ(drive->MakeDirectory(P("SUB").Path()), kOk);
        ASSERT_EQ(drive->MakeDirectory(P("SUB\\INNER").Path()), kOk);
        ASSERT_EQ(PutFile(*drive, "SUB\\X.TXT", kInSub), kOk);
        // Without this commit the snapshot the test takes next could lack the first files, and
        // even the crash after 0 writes would be judged wrongly.
        ASSERT_EQ(drives.CommitAll(), kOk);
    }

    // Opens the image in `check` (replaying a journal), then judges it.
    void Judge(const Scenario& scenario, const std::string& where) {
        SCOPED_TRACE(where);
        const std::string image = check() + "/disk.img";
        {
            // The inner block ends the drive's life before fsck.fat reads the image file.
            ImageDrives drives;
            DriveContext context;
            std::shared_ptr<Drive> drive;
            ASSERT_EQ(drives.Make(testing::ImageSpec('A', image), context, drive), kOk);
            ASSERT_TRUE(drive->Problem().empty()) << drive->Problem();
            for (const Expectation& e : scenario.expected) {
                std::vector<std::uint8_t> bytes;
                Content got;
                // If the file cannot be read, `got` stays nullopt and counts as absent, which fits
                // only where nullopt is allowed.
                if (GetFile(*drive, e.path, bytes)) got = bytes;
                bool fits = false;
                for (const Content& allowed : e.allowed) fits = fits || allowed == got;
                if (!fits && e.growing && got && e.allowed.size() == 2) {
                    const auto& first = *e.allowed[0];
                    const auto& last = *e.allowed[1];
                    // The size limits come first because std::equal reads as many bytes of `last`
                    // as `got` has. The lower limit also ensures that `got` begins with all of
                    // `first`, itself a prefix of `last`.
                    fits = got->size() >= first.size() && got->size() <= last.size() &&
                           std::equal(got->begin(), got->end(), last.begin());
                }
                // EXPECT rather than ASSERT, so that one crash point reports every wrong name and
                // still gets its fsck.fat run.
                EXPECT_TRUE(fits) << e.path << " holds "
                                  << (got ? std::to_string(got->size()) + " bytes" : "nothing");
            }
            for (const auto& [path, allowed] : scenario.attributes) {
                std::uint8_t attributes = 0;
                ASSERT_EQ(drive->GetAttributes(P(path).Path(), attributes), kOk);
                EXPECT_NE(std::find(allowed.begin(), allowed.end(), attributes), allowed.end())
                    << path << " " << int{attributes};
            }
            if (!scenario.oneOf.empty()) {
                int present = 0;
                for (const std::string& path : scenario.oneOf) {
                    std::uint8_t attributes = 0;
                    if (drive->GetAttributes(P(path).Path(), attributes) == kOk) ++present;
                }
                // Zero means the rename lost the file, two that it shows under both names.
                EXPECT_EQ(present, 1);
            }
            // Writes out whatever opening the image left pending, so that fsck.fat judges the
            // recovered state.
            ASSERT_EQ(drives.CommitAll(), kOk);
        }
        std::string report;
        EXPECT_TRUE(testing::FsckClean(image, &report)) << report;
    }

    testing::TempDir root_;
};

TEST_P(ImageCrashTest, EveryCrashPointLeavesOldOrNewWhole) {
    const CrashCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Prepare(c.image));
    const testing::DirectoryFiles before = testing::ReadDirectoryFiles(work());
    // Declared outside the block because the drive works through a pointer to it. The operations
    // are read only after the block, so writes made while the drives are closed down are counted
    // too.
    testing::RecordingImageIo io;
    {
        ImageDrives drives;
        DriveContext context;
        context.imageIo = &io;
        std::shared_ptr<Drive> drive;
        ASSERT_EQ(drives.Make(testing::ImageSpec('A', work() + "/disk.img"), context, drive), kOk);
        ASSERT_NO_FATAL_FAILURE(c.scenario.act(*drive));
        ASSERT_EQ(drives.CommitAll(), kOk);
    }
    const std::vector<testing::ImageOp> ops = io.Ops();
    // With no recorded writes the loop would judge just the unchanged image and prove nothing.
    ASSERT_FALSE(ops.empty());
    // Both ends are included: with 3 operations, k runs from 0 (nothing written) to 3 (everything
    // written), and with the power cuts that makes 8 judged images.
    for (std::size_t k = 0; k <= ops.size(); ++k) {
        testing::WriteDirectoryFiles(check(), testing::FilesAfterCrash(work(), before, ops, k));
        ASSERT_NO_FATAL_FAILURE(Judge(
            c.scenario, "crash after " + std::to_string(k) + " of " + std::to_string(ops.size())));
        // A power cut at the same point, with a seed of its own: which of
        // the writes not yet flushed survived differs from point to point.
        const auto seed = static_cast<std::uint32_t>(k * 7 + 1);
        // `check` is filled again because Judge has just opened and committed the image there. The
        // seed depends on k alone (1, 8, 15 for k = 0, 1, 2), so a failure can be repeated.
        testing::WriteDirectoryFiles(check(),
                                     testing::FilesAfterPowerCut(work(), before, ops, k, seed));
        ASSERT_NO_FATAL_FAILURE(Judge(
            c.scenario, "power cut at " + std::to_string(k) + " seed " + std::to_string(seed)));
    }
}

// Pairs each of the nine scenarios with both image kinds, 18 cases in all.
std::vector<CrashCase> CrashCases() {
    std::vector<CrashCase> cases;
    for (const char* image : {"1440", "fat16"}) {
        for (const Scenario& scenario : Scenarios()) cases.push_back({image, scenario});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Images, ImageCrashTest, ::testing::ValuesIn(CrashCases()),
                         [](const auto& info) {
                             // `image` is a C string, so it is compared as std::string, by its
                             // text and not its address. The names come out as DisketteNewFile or
                             // Fat16Replace.
                             return std::string(info.param.image == std::string("1440") ? "Diskette"
                                                                                        : "Fat16") +
                                    info.param.scenario.name;
                         });

}  // namespace
}  // namespace ferrix::dos
