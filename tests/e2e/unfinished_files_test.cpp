// Files a run meant to handle but could not: a source changed while it was
// read (not copied, its copy discarded), a move's source changed after its
// copy was made (kept), a piece that would replace a file of the same run
// (refused). None is reported done: the run ends with status 1 and a line
// after the closing line says how many and why; the log says which.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/piece_files.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

const char* const kChangedWhileRead = "not copied: changed while being read.";
const char* const kChangedSinceCopied = "kept: changed since copied.";
const char* const kRefused = "not copied: refused.";

class UnfinishedFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        c = tp.AddDrive('C');
        logDrive = tp.AddDrive('L');
        tp.env.Set("FERRLOG", "L:\\RUN.LOG");
    }
    // A: a plain directory, or an emulated diskette with `options`.
    void AddTarget(const std::string& options = "") { a = tp.AddDrive('A', options); }
    int Run(std::vector<std::string> args) { return tp.RunFerrix(std::move(args)); }
    std::string Log() const { return TestPlatform::ReadFile(logDrive / "run.log"); }
    bool LogHas(const std::string& text) const { return Log().find(text) != std::string::npos; }

    TestPlatform tp;
    fs::path c;
    fs::path a;
    fs::path logDrive;
};

// Rewrites a file in place: the same size, other bytes, and its time put
// back as it was, as a program that keeps a file's time would.
void RewriteInPlaceKeepingTime(const fs::path& file, char fill) {
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    const std::string content(static_cast<std::size_t>(before.st_size), fill);
    {
        std::FILE* out = std::fopen(file.c_str(), "r+b");
        ASSERT_NE(out, nullptr);
        std::fwrite(content.data(), 1, content.size(), out);
        std::fclose(out);
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// A move erases a source only while it is the file that was read: one
// rewritten in place after its copy was made is kept, even with its size and
// time as they were; so under "/@", whose own change to the source is not
// one.
TEST_F(UnfinishedFilesTest, MoveKeepsASourceRewrittenInPlaceAfterItsCopy) {
    for (const bool resetArchive : {false, true}) {
        SCOPED_TRACE(resetArchive ? "/m /@" : "/m");
        TestPlatform local;
        const fs::path src = local.AddDrive('C');
        const fs::path dst = local.AddDrive('A');
        const fs::path logs = local.AddDrive('L');
        local.env.Set("FERRLOG", "L:\\RUN.LOG");
        TestPlatform::WriteFile(src / "a.txt", "alpha");
        TestPlatform::WriteFile(src / "b.txt", "bravo");
        // The deletion flushes the target first: the rewrite comes after
        // both copies were made and before any erase.
        local.Faults().BeforeNextFlush([&] { RewriteInPlaceKeepingTime(src / "a.txt", 'x'); });
        std::vector<std::string> args = {"C:*.TXT", "A:", "/m"};
        if (resetArchive) args.push_back("/@");
        EXPECT_EQ(local.RunFerrix(args), kExitNotFinished) << local.screen.Dump();

        EXPECT_EQ(TestPlatform::ReadFile(src / "a.txt"), "xxxxx") << "the newer content stays";
        EXPECT_EQ(TestPlatform::ReadFile(dst / "a.txt"), "alpha");
        EXPECT_FALSE(fs::exists(src / "b.txt")) << "an unchanged source is still erased";
        const std::string log = TestPlatform::ReadFile(logs / "run.log");
        EXPECT_NE(log.find("  C:\\A.TXT changed since it was copied: kept.\r\n"), std::string::npos)
            << log;
        EXPECT_TRUE(local.screen.Shows("FERRIX Operation Complete, 2 files Moved, 10 bytes."))
            << local.screen.Dump();
        EXPECT_TRUE(local.screen.Shows(std::string("1 source file  ") + kChangedSinceCopied))
            << local.screen.Dump();
        EXPECT_NE(log.find(std::string("1 source file  ") + kChangedSinceCopied), std::string::npos)
            << log;
    }
}

// "/@" alone changes the source (its archive bit): that is the run's own
// change, and the move still erases it.
TEST_F(UnfinishedFilesTest, TheRunsOwnArchiveResetIsNoChange) {
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", "alpha");
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/m", "/@"}), kExitFinished) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(c / "a.txt"));
    EXPECT_FALSE(tp.screen.Shows("kept")) << tp.screen.Dump();
}

// A source whose length is not the listed one when it is read (it grew or
// shrank after the list was made) is not copied: its copy is discarded, an
// older file of that name stays, and a move keeps the source.
struct ChangedSource {
    const char* name;
    std::vector<std::string> args;  // "/p" added: the change is made at its question
    std::function<void(const fs::path&)> change;
};

void PrintTo(const ChangedSource& k, std::ostream* os) {
    *os << k.name;
}

class ChangedSourceTest : public UnfinishedFilesTest,
                          public ::testing::WithParamInterface<ChangedSource> {};

TEST_P(ChangedSourceTest, IsNotCopiedAndNotCounted) {
    const ChangedSource& k = GetParam();
    AddTarget();
    TestPlatform::WriteFile(c / "a.txt", std::string(70000, 'a'));
    TestPlatform::WriteFile(c / "b.txt", "bravo");
    TestPlatform::WriteFile(a / "a.txt", "older copy");
    std::vector<std::string> args = k.args;
    args.push_back("/p");
    // The question for A.TXT comes after the list was made: the change is
    // made while it waits.
    tp.keys.Add(AtPrompt(Before([&] { k.change(c / "a.txt"); }, Keys("y")) + Keys("y")));
    EXPECT_EQ(Run(args), kExitNotFinished) << tp.screen.Dump();

    EXPECT_EQ(TestPlatform::ReadFile(a / "a.txt"), "older copy");
    EXPECT_EQ(TestPlatform::ReadFile(a / "b.txt"), "bravo");
    EXPECT_TRUE(fs::exists(c / "a.txt")) << "a changed source is never erased";
    EXPECT_TRUE(LogHas("  C:\\A.TXT changed while it was copied: not copied.\r\n")) << Log();
    EXPECT_TRUE(tp.screen.Shows("Complete, 1 file  ")) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows(std::string("1 file  ") + kChangedWhileRead)) << tp.screen.Dump();
    EXPECT_TRUE(LogHas(std::string("1 file  ") + kChangedWhileRead)) << Log();
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ChangedSourceTest,
    ::testing::Values(ChangedSource{"Grown",
                                    {"C:*.TXT", "A:"},
                                    [](const fs::path& f) { fs::resize_file(f, 70001); }},
                      ChangedSource{"Shrunk",
                                    {"C:*.TXT", "A:"},
                                    [](const fs::path& f) { fs::resize_file(f, 50000); }},
                      ChangedSource{"GrownUnderMove",
                                    {"C:*.TXT", "A:", "/m"},
                                    [](const fs::path& f) { fs::resize_file(f, 700000); }},
                      // Far beyond the pool: the read stops a byte past the listed length.
                      ChangedSource{"GrownFarUnderVerify",
                                    {"C:*.TXT", "A:", "/vt"},
                                    [](const fs::path& f) { fs::resize_file(f, 40u << 20); }}),
    [](const ::testing::TestParamInfo<ChangedSource>& info) {
        return std::string(info.param.name);
    });

// A file to break that shrank after it was listed: its piece is discarded,
// no piece claims a FINAL it does not have, and nothing counts it.
TEST_F(UnfinishedFilesTest, FileToBreakThatShrankIsNotReportedDone) {
    AddTarget("size=100K");
    TestPlatform::WriteFile(c / "big.dat", Pattern(150000, 3));
    tp.keys.Add(AtPrompt(Before([&] { fs::resize_file(c / "big.dat", 50000); }, Keys("y"))));
    EXPECT_EQ(Run({"C:BIG.DAT", "A:", "/b", "/p", "/m"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(a / "big._01")) << "no piece of a file that changed";
    EXPECT_TRUE(fs::exists(c / "big.dat"));
    EXPECT_TRUE(LogHas("  C:\\BIG.DAT changed while it was copied: not copied.\r\n")) << Log();
    EXPECT_FALSE(tp.screen.Shows("Insert another")) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows(std::string("1 file  ") + kChangedWhileRead)) << tp.screen.Dump();
}

// A piece never replaces a file the same run wrote: BIG._01 copied first,
// then BIG.DAT's first piece would take its name.
TEST_F(UnfinishedFilesTest, PieceDoesNotReplaceACopyOfTheSameRun) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "/m" : "copy");
        TestPlatform local;
        const fs::path src = local.AddDrive('C');
        const fs::path dst = local.AddDrive('A', "size=100K");
        const fs::path logs = local.AddDrive('L');
        local.env.Set("FERRLOG", "L:\\RUN.LOG");
        const std::string big = Pattern(150000, 4);
        TestPlatform::WriteFile(src / "big.dat", big);
        TestPlatform::WriteFile(src / "big._01", "small file");
        std::vector<std::string> args = {"C:\\BIG.*", "A:", "/b"};
        if (move) args.push_back("/m");
        local.keys.Add(AtPrompt(Keys("x")));
        EXPECT_EQ(local.RunFerrix(args), kExitNotFinished) << local.screen.Dump();

        EXPECT_EQ(TestPlatform::ReadFile(dst / "big._01"), "small file");
        EXPECT_EQ(TestPlatform::ReadFile(src / "big.dat"), big) << "never erased";
        EXPECT_EQ(fs::exists(src / "big._01"), !move);
        const std::string log = TestPlatform::ReadFile(logs / "run.log");
        EXPECT_NE(log.find("C:\\BIG.DAT bypassed: same target as an earlier file.\r\n"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(local.screen.Shows("Complete, 1 file  ")) << local.screen.Dump();
        EXPECT_TRUE(local.screen.Shows(std::string("1 file  ") + kRefused)) << local.screen.Dump();
    }
}

// A file that would need more than 99 pieces is refused, and that is no
// finished run either.
TEST_F(UnfinishedFilesTest, FileNeedingMoreThan99PiecesEndsWithStatus1) {
    AddTarget("size=8K");
    TestPlatform::WriteFile(c / "huge.dat", std::string(1000000, 'h'));
    tp.keys.Add(AtPrompt(Keys("x")));
    EXPECT_EQ(Run({"C:HUGE.DAT", "A:", "/b"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_FALSE(fs::exists(a / "huge._01"));
    EXPECT_TRUE(tp.screen.Shows(std::string("1 file  ") + kRefused)) << tp.screen.Dump();
}

// Copies refused as onto themselves: the run ends, but not as finished.
TEST_F(UnfinishedFilesTest, CopyOntoItselfEndsWithStatus1) {
    TestPlatform::WriteFile(c / "a.txt", "alpha");
    TestPlatform::WriteFile(c / "b.txt", "bravo");
    tp.MapDrive('D', c);
    tp.keys.Add(AtPrompt(Keys("xx")));
    EXPECT_EQ(Run({"C:*.TXT", "D:"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_TRUE(tp.screen.Shows(std::string("2 files ") + kRefused)) << tp.screen.Dump();
    EXPECT_TRUE(LogHas(std::string("2 files ") + kRefused)) << Log();
}

}  // namespace
}  // namespace ferrix::testing
