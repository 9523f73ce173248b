// Whole runs that check what a copy leaves behind when the run stops in the
// middle of a file, and the log line of a copy whose names are long.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

class CopyLogTest : public TwoDriveTest {};

// A stop that comes while a copy is half written, after its first 32,000
// bytes went to the target: the pool holds eight units (/f:8), so the
// 40,000-byte file takes two fills. The keys: one swallowed at the first
// read-side poll, then one at the first write-side poll that arms the fault.
struct MidFileStop {
    const char* name;
    int exitStatus;
    std::function<void(TestPlatform&)> arm;  // run at the first write-side poll
    KeyScript afterArming;
};

void PrintTo(const MidFileStop& stop, std::ostream* os) {
    *os << stop.name;
}

class MidFileStopTest : public CopyLogTest, public ::testing::WithParamInterface<MidFileStop> {};

TEST_P(MidFileStopTest, LeavesNoHalfWrittenCopyBehind) {
    const MidFileStop& stop = GetParam();
    TestPlatform::WriteFile(c / "a.dat", std::string(40000, 'a'));
    TestPlatform::WriteFile(c / "b.dat", "bee");
    TestPlatform::WriteFile(a / "a.dat", "older copy");
    tp.keys.Add(Keys("x") + Before([&] { stop.arm(tp); }, Keys("y")) + stop.afterArming);
    EXPECT_EQ(Run({"C:*.DAT", "A:", "/f:8"}), stop.exitStatus) << tp.screen.Dump();
    // The older file of that name stays as it was.
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.dat"), "older copy");
    EXPECT_FALSE(fs::exists(a / "b.dat"));
    EXPECT_EQ(TestPlatform::ReadFile(c / "a.dat"), std::string(40000, 'a'));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, MidFileStopTest,
    ::testing::Values(
        // The next source cannot be opened and the user quits at the prompt.
        MidFileStop{"EscAtOpenRetry", kExitNotFinished,
                    [](TestPlatform& p) { p.Faults().FailNextOpen(152); }, AtPrompt(Esc())},
        // The next block read fails: an error no caller tests.
        MidFileStop{"ReadFails", 162, [](TestPlatform& p) { p.Faults().FailNextRead(162); }, {}},
        // Ctrl-Break at the poll before the second fill.
        MidFileStop{"CtrlBreak", 255, [](TestPlatform&) {}, CtrlBreak()}),
    [](const ::testing::TestParamInfo<MidFileStop>& info) { return std::string(info.param.name); });

TEST_F(CopyLogTest, LongCopyLineIsSplitWithThreeBlanksBeforeCopiedTo) {
    const std::string dirs = "D1234567\\D2234567\\D3234567\\D4234567\\";
    fs::create_directories(a / "d1234567/d2234567/d3234567/d4234567");
    TestPlatform::WriteFile(c / "d1234567/d2234567/d3234567/d4234567/a.txt", "x");
    tp.env.Set("FERRLOG", "C:\\RUN.LOG");
    EXPECT_EQ(Run({"C:\\" + dirs + "*.TXT", "A:\\" + dirs}), 0) << tp.screen.Dump();
    // 44 + 44 characters: more than 80, so the line is split after the source
    // name, and the second line is three blanks and then " copied to ".
    const std::string expected = "C:\\" + dirs + "A.TXT\r\n    copied to A:\\" + dirs + "A.TXT\r\n";
    std::string log = TestPlatform::ReadFile(c / "run.log");
    EXPECT_NE(log.find(expected), std::string::npos) << log;
}

}  // namespace
}  // namespace ferrix::testing
