// Whole runs over the names held in the list: the longest names a target
// mask can give, and a long list whose repeated target name comes late.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/run_stop.h"
#include "run/run.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

struct MaskCase {
    const char* source;  // host name of the one source file
    const char* target;  // target argument
    const char* stored;  // the entry's target name
    const char* copy;    // host name of the copy
};

class LongMaskNameTest : public TwoDriveTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(LongMaskNameTest, CopyGetsTheNameTheMaskForms) {
    const MaskCase& k = GetParam();
    TestPlatform::WriteFile(c / k.source, "data");
    auto run = tp.MakeRun({"C:\\*.*", k.target});
    try {
        MainRun(*run);
    } catch (const RunStop& stop) {
        FAIL() << "stopped with " << stop.exitStatus << "\n" << tp.screen.Dump();
    }
    ASSERT_EQ(run->fileList.entries.size(), 1u);
    EXPECT_EQ(TargetNameOf(run->fileList, 0), k.stored);
    EXPECT_EQ(TestPlatform::ReadFile(a / k.copy), "data") << tp.screen.Dump();
}

INSTANTIATE_TEST_SUITE_P(
    Masks, LongMaskNameTest,
    ::testing::Values(MaskCase{"abcdefgh.txt", "A:\\*.*", "ABCDEFGH.TXT", "abcdefgh.txt"},
                      MaskCase{"abcdefgh.txt", "A:\\????????.???", "ABCDEFGH.TXT", "abcdefgh.txt"},
                      MaskCase{"ab.c", "A:\\????????.???", "AB.C", "ab.c"},
                      MaskCase{"report.doc", "A:\\LONGNAME99.*", "LONGNAME.DOC", "longname.doc"},
                      MaskCase{"readme", "A:\\ABCDEFGHIJKLMNOP", "ABCDEFGH", "abcdefgh"},
                      MaskCase{"abcdefgh.txt", "A:\\ABCDEFGHIJ.KLMNOP", "ABCDEFGH.KLM",
                               "abcdefgh.klm"}));

// Two directories of many files flattened onto one target: only the one
// name they share is refused, although it comes after hundreds of others.
TEST_F(TwoDriveTest, LateRepeatInALongFlattenedListIsRefused) {
    char name[16];
    for (int i = 0; i < 300; ++i) {
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        TestPlatform::WriteFile(c / "x" / name, "x");
        std::snprintf(name, sizeof name, "g%03d.txt", i);
        TestPlatform::WriteFile(c / "y" / name, "y");
    }
    TestPlatform::WriteFile(c / "y" / "f299.txt", "repeat");
    std::string atPrompt;
    tp.keys.Add(AtPrompt(Before([&] { atPrompt = tp.screen.Text(); }, Keys("x"))));
    ASSERT_EQ(Run({"C:\\*.*", "A:", "/s-"}), kExitNotFinished) << tp.screen.Dump();
    EXPECT_NE(
        atPrompt.find("WARNING: File listed under Reading has the target of an earlier file."),
        std::string::npos)
        << atPrompt;
    EXPECT_EQ(TestPlatform::ReadFile(a / "f299.txt"), "x");
    EXPECT_EQ(TestPlatform::ReadFile(a / "g299.txt"), "y");
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 600 files Copied")) << tp.screen.Dump();
}

// Mirrored, the same names in two directories are two targets.
TEST_F(TwoDriveTest, SameNamesInMirroredDirectoriesAreAllCopied) {
    char name[16];
    for (int i = 0; i < 100; ++i) {
        std::snprintf(name, sizeof name, "f%03d.txt", i);
        TestPlatform::WriteFile(c / "x" / name, "x");
        TestPlatform::WriteFile(c / "y" / name, "y");
    }
    ASSERT_EQ(Run({"C:\\*.*", "A:", "/s"}), kExitFinished) << tp.screen.Dump();
    EXPECT_EQ(TestPlatform::ReadFile(a / "x" / "f099.txt"), "x");
    EXPECT_EQ(TestPlatform::ReadFile(a / "y" / "f099.txt"), "y");
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 200 files Copied")) << tp.screen.Dump();
}

}  // namespace
}  // namespace ferrix::testing
