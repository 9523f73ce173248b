// Option sets: splitting a variable's value into collected switches and
// paths, the "/e:" look-up with its stop, and the option-set log line.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/run_stop.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

using Strings = std::vector<std::string>;

// GoogleTest builds a fresh fixture for each test, so variables set in tp.env and text left on the
// screen do not carry over from one test to the next.
class OptionSetTest : public ::testing::Test {
  protected:
    OptionSetTest() { c = tp.AddDrive('C'); }

    // Runs `body` and gives the exit status it stopped with, -1 when it
    // returned.
    template <typename Body>
    int StopStatus(Body body) {
        // Only RunStop is turned into a status. Any other exception passes through and fails the
        // test, so -1 means that body returned normally.
        try {
            body();
        } catch (const RunStop& stop) {
            return stop.exitStatus;
        }
        return -1;
    }

    TestPlatform tp;
    fs::path c;
};

// One value with the state before and after it. sourceGivenBefore stands for an earlier source of
// the paths, in which case the paths in value are dropped and source and target stay empty.
struct SplitCase {
    std::string value;
    bool sourceGivenBefore;
    Strings collected;
    std::string source;
    std::string target;
    bool sourceGivenAfter;
};

TEST_F(OptionSetTest, ValueSplitIntoSwitchesAndPaths) {
    // The switch is 73 characters long, 3 for "/x:" and 70 for the rest. The expected entry is its
    // first 60 characters, so the collected token is cut rather than refused.
    const std::string longSwitch = "/x:" + std::string(70, 'm');
    const std::vector<SplitCase> cases = {
        {"/c /x:*.bak", false, {"/c", "/x:*.bak"}, "", "", false},
        {"c:\\data\\*.txt a: /m", false, {"/m"}, "c:\\data\\*.txt", "a:", true},
        {"one two three", false, {}, "one", "three", true},
        {"/s one", false, {"/s"}, "one", "", true},
        {"", false, {}, "", "", false},
        {"     ", false, {}, "", "", false},
        {"   /s    /q   ", false, {"/s", "/q"}, "", "", false},
        {"x y /q", true, {"/q"}, "", "", true},
        // Nothing is interpreted here: "?" is a path, "/e" and "/r" are collected.
        {"? /? /e:OTHER /r", false, {"/?", "/e:OTHER", "/r"}, "?", "", true},
        // Only blanks separate tokens.
        {"/s\t/q", false, {"/s\t/q"}, "", "", false},
        {longSwitch, false, {longSwitch.substr(0, 60)}, "", "", false},
    };
    for (const SplitCase& sc : cases) {
        SCOPED_TRACE("\"" + sc.value + "\"");
        // A new run per case keeps optionList and the paths from adding up. The screen belongs to
        // the fixture and is shared, so one check after the loop covers the silence of all the
        // cases.
        auto run = tp.MakeRun();
        run->sourceGiven = sc.sourceGivenBefore;
        ApplyOptionSet(*run, sc.value, "SET");
        EXPECT_EQ(run->optionList, sc.collected);
        EXPECT_EQ(run->paths.sourceSpec, sc.source);
        EXPECT_EQ(run->paths.targetSpec, sc.target);
        EXPECT_EQ(run->sourceGiven, sc.sourceGivenAfter);
        EXPECT_FALSE(run->state.parameterError);
    }
    EXPECT_EQ(tp.screen.Text(), "") << tp.screen.Dump();
}

TEST_F(OptionSetTest, PathsOfALaterSetAreIgnoredOnceOneSetGaveThem) {
    auto run = tp.MakeRun();
    ApplyOptionSet(*run, "c:\\data\\*.txt a: /m", "SET1");
    // The first set supplied the source, which marks it as given, so "d:\other" and "b:" are
    // dropped. The switch of the same set is still appended, because the rule concerns paths
    // alone.
    ApplyOptionSet(*run, "d:\\other b: /q", "FERRIX");
    EXPECT_EQ(run->paths.sourceSpec, "c:\\data\\*.txt");
    EXPECT_EQ(run->paths.targetSpec, "a:");
    EXPECT_EQ(run->optionList, (Strings{"/m", "/q"}));
}

TEST_F(OptionSetTest, TwentyOneSwitchesKeepTheFirstTwentySilently) {
    std::string firstSet;
    std::string secondSet;
    Strings first20;
    for (int i = 1; i <= 25; ++i) {
        // Tokens 1 to 12 go to the first set and 13 to 25 to the second. The limit of twenty
        // therefore has to count across both calls: 8 tokens of the second set still fit and the
        // last 5 are dropped. The blank after each token separates it from the next.
        const std::string token = "/x:" + std::to_string(i);
        (i <= 12 ? firstSet : secondSet) += token + " ";
        if (i <= 20) first20.push_back(token);
    }
    auto run = tp.MakeRun();
    ApplyOptionSet(*run, firstSet, "A");
    ApplyOptionSet(*run, secondSet, "B");
    EXPECT_EQ(run->optionList, first20);
    EXPECT_EQ(tp.screen.Text(), "") << tp.screen.Dump();
}

TEST_F(OptionSetTest, SlashENamesAVariableInAnyCase) {
    tp.env.Set("SET1", "/c /x:*.bak");
    auto run = tp.MakeRun();
    LoadOptionSet(*run, "/e:set1");
    EXPECT_EQ(run->optionList, (Strings{"/c", "/x:*.bak"}));
    // The third character is skipped without a test.
    auto other = tp.MakeRun();
    LoadOptionSet(*other, "/E=SET1");
    EXPECT_EQ(other->optionList, (Strings{"/c", "/x:*.bak"}));
}

struct MissingCase {
    std::string text;
    std::string shownName;
};

TEST_F(OptionSetTest, MissingOrEmptyVariableStopsTheRun) {
    const std::vector<MissingCase> cases = {
        {"/e:nosuch", "nosuch"}, {"/e:EMPTY", "EMPTY"}, {"/e:", ""}, {"/e", ""}};
    for (const MissingCase& mc : cases) {
        SCOPED_TRACE(mc.text);
        // Each case needs its own platform, because the message is expected in fixed rows counted
        // from the top of an unused screen.
        TestPlatform local;
        local.AddDrive('C');
        local.env.Set("EMPTY", "");
        auto run = local.MakeRun();
        EXPECT_EQ(StopStatus([&] { LoadOptionSet(*run, mc.text); }), kExitNotFinished);
        const console::MemoryScreen& screen = local.screen;
        // "/e:" and "/e" both yield an empty name, so the message then has two blanks in a row
        // between "variable" and "in". A variable that exists but holds an empty value is reported
        // like one that does not exist.
        EXPECT_EQ(screen.RowText(1),
                  "ERROR: Unable to find variable " + mc.shownName + " in environment.")
            << screen.Dump();
        EXPECT_EQ(screen.AttributeAt({1, 1}), 0x4F);
        EXPECT_EQ(screen.RowText(3), "FERRIX Operation Aborted.") << screen.Dump();
        EXPECT_EQ(screen.AttributeAt({1, 3}), 0x4F);
    }
}

// "/e" sets are looked up in command-line order after the command line's
// own switches; a missing one stops before any collected switch is applied.
TEST_F(OptionSetTest, CommandLineReadsItsSetsInOrderAndStopsAtAMissingOne) {
    tp.env.Set("SET1", "/c /z:9-");
    tp.env.Set("SET2", "/h");
    {
        // SET2 is named first, so its "/h" comes before the switches of SET1. "/z:5+" stands on
        // the command line itself and takes effect at once, while "/z:9-" is merely collected and
        // leaves the limit at 5.
        auto run = tp.MakeRun({"src", "/z:5+", "/e:SET2", "/e:SET1"});
        ProcessCommandLine(*run);
        EXPECT_EQ(run->optionList, (Strings{"/h", "/c", "/z:9-"}));
        EXPECT_EQ(run->settings.sizeLimit, 5);
        EXPECT_FALSE(run->settings.hiddenFiles) << "collected, not yet applied";
    }
    {
        auto run = tp.MakeRun({"src", "/e:SET1", "/e:NOSUCH", "/e:SET2"});
        EXPECT_EQ(StopStatus([&] { ProcessCommandLine(*run); }), kExitNotFinished);
        // SET1 was read before the missing name stopped the run, so its switches remain in the
        // list. "/h" is absent because SET2 comes after the stop.
        EXPECT_EQ(run->optionList, (Strings{"/c", "/z:9-"}));
        EXPECT_FALSE(run->settings.overlayCheck);
        EXPECT_FALSE(run->settings.sizeFilter);
    }
}

struct LogLineCase {
    std::string value;
    bool sourceGivenBefore;
    std::string line;
};

TEST_F(OptionSetTest, LogLineListsCollectedSwitchesAndTakenPaths) {
    const std::vector<LogLineCase> cases = {
        {"/c /x:*.bak", false, "Environ. Var SET1: /c /x:*.bak"},
        {"  c:\\data\\*.txt   a: /m  ", false, "Environ. Var SET1: c:\\data\\*.txt a: /m"},
        {"c:\\data\\*.txt a: /m", true, "Environ. Var SET1: /m"},
        {"   ", false, "Environ. Var SET1:"},
    };
    for (const LogLineCase& lc : cases) {
        SCOPED_TRACE("\"" + lc.value + "\"");
        auto run = tp.MakeRun();
        // OpenLog receives nothing but the run, so the switch text that names the log has to be in
        // currentParameter before the call.
        run->currentParameter = "/l:C:\\SETS.LOG";
        OpenLog(*run);
        ASSERT_TRUE(run->settings.logEnabled) << tp.screen.Dump();
        run->sourceGiven = lc.sourceGivenBefore;
        ApplyOptionSet(*run, lc.value, "SET1");
        // The log is closed before the file is read, so that the comparison sees its complete
        // text.
        ASSERT_EQ(run->log.Close(), dos::kOk);
        const std::string log = TestPlatform::ReadFile(c / "sets.log");
        // The log's header is expected to end in "am" and a line break. Adding 4 skips exactly
        // these four characters, and the rest must equal the one option-set line, so an additional
        // line would fail the test too.
        const std::size_t afterHeader = log.find("am\r\n");
        ASSERT_NE(afterHeader, std::string::npos) << log;
        EXPECT_EQ(log.substr(afterHeader + 4), lc.line + "\r\n");
    }
}

TEST_F(OptionSetTest, NoLogLineWhileTheLogIsClosed) {
    auto run = tp.MakeRun();
    ApplyOptionSet(*run, "/c", "SET1");
    EXPECT_TRUE(fs::is_empty(c));
}

}  // namespace
}  // namespace ferrix::testing
