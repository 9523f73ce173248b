// The log stands under its name from its first line on, while copies are
// made unnamed and named only when whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

class LogInPlaceTest : public TwoDriveTest {};

TEST_F(LogInPlaceTest, NewLogGrowsUnderItsNameDuringTheRun) {
    TestPlatform::WriteFile(c / "a.txt", "alpha");
    std::string logAtPrompt = "<absent>";
    tp.keys.Add(Before(
        [&] {
            if (fs::exists(c / "run.log")) logAtPrompt = TestPlatform::ReadFile(c / "run.log");
        },
        Keys("y")));
    ASSERT_EQ(Run({"C:*.TXT", "A:", "/p", "/l:C:\\RUN.LOG"}), 0) << tp.screen.Dump();
    EXPECT_NE(logAtPrompt, "<absent>");
    EXPECT_FALSE(logAtPrompt.empty());
    const std::string log = TestPlatform::ReadFile(c / "run.log");
    EXPECT_TRUE(log.starts_with(logAtPrompt)) << log;
    EXPECT_NE(log.find("C:\\A.TXT copied to A:\\A.TXT"), std::string::npos) << log;
}

}  // namespace
}  // namespace ferrix::testing
