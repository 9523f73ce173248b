// The test platform's read-ahead setting: where it comes from, when the
// scripted keys leave the second thread free to read, and the fault proxy
// keeping a test that acts between calls to one-threaded reading.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

// Puts the process-wide default back whatever a test does to it.
class ReadAheadSettingTest : public ::testing::Test {
  protected:
    void TearDown() override { TestPlatform::SetReadAheadDefault(saved_); }

  private:
    // The initializer runs when gtest constructs the fixture, before the test body, and each test
    // gets a fixture object of its own, so this holds the default as it stood before the test
    // touched it.
    bool saved_ = TestPlatform::ReadAheadDefault();
};

// Each pass sets the default itself, so what the pass before left does not matter. With on = true,
// `following` is made under true and must still answer true after the default is turned to false,
// while `overriding` answers false from its own call.
TEST_F(ReadAheadSettingTest, PlatformsTakeTheDefaultInForceWhenMadeAndMayOverrideIt) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "default on" : "default off");
        TestPlatform::SetReadAheadDefault(on);
        TestPlatform following;
        EXPECT_EQ(following.ReadAheadOn(), on);
        TestPlatform overriding;
        overriding.UseReadAhead(!on);
        EXPECT_EQ(overriding.ReadAheadOn(), !on);
        TestPlatform::SetReadAheadDefault(!on);
        EXPECT_EQ(following.ReadAheadOn(), on) << "a platform keeps the setting it was made with";
    }
}

TEST_F(ReadAheadSettingTest, SettingAfterTheDosLayerIsMadeIsRefused) {
    TestPlatform tp;
    tp.AddDrive('C');
    (void)tp.Dos();
    // The call to Dos() just above is what makes this one too late. The refusal is an exception,
    // so a test that sets the option too late fails loudly instead of running with the other
    // setting.
    EXPECT_THROW(tp.UseReadAhead(false), std::logic_error);
}

// Both passes are held against the same computed patterns, not against each other, so a fault
// common to both settings shows as well.
TEST_F(ReadAheadSettingTest, RunsCopyTheSameWithTheSettingOnAndOff) {
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "read-ahead on" : "read-ahead off");
        TestPlatform tp;
        // This has to come before anything makes the DOS layer, after which the setting is
        // refused.
        tp.UseReadAhead(on);
        const auto c = tp.AddDrive('C');
        const auto a = tp.AddDrive('A');
        // File i has 100 + i bytes and seed i, so both a wrong length and the content of a
        // neighbouring file show up in the comparison.
        for (unsigned i = 0; i < 8; ++i)
            TestPlatform::WriteFile(c / ("f" + std::to_string(i) + ".dat"), Pattern(100 + i, i));
        EXPECT_EQ(tp.RunFerrix({"C:*.DAT", "A:"}), 0) << tp.screen.Dump();
        for (unsigned i = 0; i < 8; ++i)
            EXPECT_EQ(TestPlatform::ReadFile(a / ("f" + std::to_string(i) + ".dat")),
                      Pattern(100 + i, i));
    }
}

// One command line and what must come of it. The argument is either taken (given), taken out and
// reported (error), or left alone for the framework.
struct ArgumentCase {
    std::vector<std::string> args;  // after the program name
    // The arguments that must remain after the program name, in their first order.
    std::vector<std::string> left;
    bool given;
    // Stays true where nothing usable was given, so a caller has to look at `given` before letting
    // this override a default.
    bool on;
    bool error;
};

TEST(ReadAheadArgumentTest, TakenOutOfTheArgumentsBeforeTheFrameworkReadsThem) {
    // Of two settings the last wins. A value that is neither on nor off, the empty one included,
    // is taken out and reported, with `given` still false; the bare word without "=" is no setting
    // at all and stays in the list.
    const ArgumentCase cases[] = {
        {{}, {}, false, true, false},
        {{"--gtest_brief=1"}, {"--gtest_brief=1"}, false, true, false},
        {{"--read-ahead=off"}, {}, true, false, false},
        {{"--read-ahead=on"}, {}, true, true, false},
        {{"--gtest_filter=X.*", "--read-ahead=off", "--gtest_repeat=2"},
         {"--gtest_filter=X.*", "--gtest_repeat=2"},
         true,
         false,
         false},
        {{"--read-ahead=off", "--read-ahead=on"}, {}, true, true, false},
        {{"--read-ahead=maybe"}, {}, false, true, true},
        {{"--read-ahead="}, {}, false, true, true},
        {{"--read-ahead"}, {"--read-ahead"}, false, true, false},
    };
    for (const ArgumentCase& c : cases) {
        std::string joined;
        for (const std::string& arg : c.args) joined += " " + arg;
        SCOPED_TRACE("e2e_tests" + joined);
        // The strings own the characters argv points to. The vector must be complete before the
        // first pointer is taken, since growing it later could move the strings and leave those
        // pointers dangling.
        std::vector<std::string> storage = {"e2e_tests"};
        storage.insert(storage.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (std::string& arg : storage) argv.push_back(arg.data());
        // A program's argv ends in a null pointer that argc does not count, so the array is one
        // longer than storage: with no arguments argc is 1 and argv holds two entries.
        argv.push_back(nullptr);
        int argc = static_cast<int>(storage.size());

        // Changes argc and the array in place. For the case with three arguments argc goes in as 4
        // and must come out as 3, with the filter and the repeat moved together.
        const ReadAheadArgument taken = TakeReadAheadArgument(argc, argv.data());

        EXPECT_EQ(taken.given, c.given);
        EXPECT_EQ(taken.on, c.on);
        EXPECT_EQ(!taken.error.empty(), c.error) << taken.error;
        std::vector<std::string> left;
        for (int i = 1; i < argc; ++i) left.emplace_back(argv[static_cast<std::size_t>(i)]);
        EXPECT_EQ(left, c.left);
        EXPECT_STREQ(argv[0], "e2e_tests");
        // The closing null has to move down with the arguments: after argc goes from 4 to 3 it is
        // expected at argv[3].
        EXPECT_EQ(argv[static_cast<std::size_t>(argc)], nullptr);
    }
}

struct QuietCase {
    const char* name;
    KeyScript script;
    // What the run does to the keyboard before the second thread asks.
    std::function<void(ScriptedKeyboard&)> then;
    bool quiet;
};

// A poll does not see keys meant for a prompt, so they leave the keyboard quiet, but a Ctrl-Break
// counts even when it is scripted for a prompt. Each case changes the keyboard first and asks once
// afterwards, all on this thread.
TEST(ScriptedKeyboardQuietTest, QuietOnlyWhileNoPollCouldSeeAKeyOrABreak) {
    const auto nothing = [](ScriptedKeyboard&) {};
    const auto readOne = [](ScriptedKeyboard& k) { (void)k.ReadKeyCode(); };
    const QuietCase cases[] = {
        {"no keys", {}, nothing, true},
        {"a key a poll sees", Keys("x"), nothing, false},
        {"only keys typed at a prompt", AtPrompt(Keys("xy") + Esc()), nothing, true},
        {"a prompt's key, then one a poll sees", AtPrompt(Esc()) + Keys("x"), nothing, false},
        {"a scripted Ctrl-Break", CtrlBreak(), nothing, false},
        {"a Ctrl-Break typed at a prompt", AtPrompt(Keys("x") + CtrlBreak()), nothing, false},
        {"break requested", {}, [](ScriptedKeyboard& k) { k.RequestBreak(); }, false},
        {"break found by a poll", CtrlBreak(), [](ScriptedKeyboard& k) { (void)k.KeyWaiting(); },
         false},
        {"break handled", Keys("x") + CtrlBreak(),
         [](ScriptedKeyboard& k) {
             // Neither the x nor the scripted Ctrl-Break has been read here, yet the keyboard must
             // be quiet: handling a break leaves nothing behind that a poll could still see.
             k.RequestBreak();
             k.BreakHandled();
         },
         true},
        {"after the last key is delivered", Keys("x"), readOne, true},
        {"after the key a poll saw, a prompt's key left", Keys("x") + AtPrompt(Esc()), readOne,
         true},
        {"a key added later", {}, [](ScriptedKeyboard& k) { k.Add(Keys("x")); }, false},
        {"a prompt's key added later",
         {},
         [](ScriptedKeyboard& k) { k.Add(AtPrompt(Esc())); },
         true},
        {"an action adding a key a poll sees",
         {},
         [](ScriptedKeyboard& k) {
             // The x is for a prompt and alone would leave the keyboard quiet. Reading it runs the
             // action, which adds a y that polls do see, so the answer turns to false only through
             // the read that follows.
             k.Add(AtPrompt(Before([&k] { k.Add(Keys("y")); }, Keys("x"))));
             (void)k.ReadKeyCode();
         },
         false},
        {"a fresh keyboard put in place", Keys("x"),
         [](ScriptedKeyboard& k) { k = ScriptedKeyboard(); }, true},
        {"a keyboard with keys put in place",
         {},
         [](ScriptedKeyboard& k) { k = ScriptedKeyboard(Keys("x")); },
         false},
    };
    for (const QuietCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedKeyboard keyboard(c.script);
        c.then(keyboard);
        EXPECT_EQ(keyboard.QuietFromAnyThread(), c.quiet);
    }
}

TEST(ScriptedKeyboardQuietTest, NotQuietWhileAKeysActionRuns) {
    ScriptedKeyboard keyboard;
    // Starts as true so that the test also fails if the action never runs.
    bool quietInAction = true;
    keyboard.Add(AtPrompt(Before(
        [&] {
            quietInAction = keyboard.QuietFromAnyThread();
            keyboard.Add(AtPrompt(Esc()));
            // The "or" keeps a true from the first question, so both answers must be false: before
            // the action adds a key and after it.
            quietInAction = quietInAction || keyboard.QuietFromAnyThread();
        },
        Keys("x"))));
    // A waiting prompt key does not disturb the quiet even though it carries an action; only the
    // running of the action does.
    ASSERT_TRUE(keyboard.QuietFromAnyThread());
    EXPECT_EQ(keyboard.ReadKeyCode(), 'x');
    EXPECT_FALSE(quietInAction) << "an action changes the drives or files between two calls";
    EXPECT_TRUE(keyboard.QuietFromAnyThread()) << "only a prompt's key is left";
}

TEST(ScriptedKeyboardQuietTest, AnotherThreadSeesAKeyTheScriptGains) {
    ScriptedKeyboard keyboard;
    // Tells this thread that the reader has started, so that the key is added while the other
    // thread is asking or about to ask.
    std::atomic<bool> asking{false};
    std::thread reader([&] {
        asking = true;
        while (keyboard.QuietFromAnyThread()) std::this_thread::yield();
    });
    while (!asking) std::this_thread::yield();
    // The reader's loop ends only when it sees this key from its own thread. If the change were
    // not visible there, join would wait for ever and the test would hang instead of failing.
    keyboard.Add(Keys("x"));
    reader.join();
    EXPECT_FALSE(keyboard.QuietFromAnyThread());
}

// Takes every hint the fault proxy passes on, counting them.
class TakingReadAhead : public FaultDos {
  public:
    using FaultDos::FaultDos;
    // Does not call FaultDos::ReadAhead, so the true that a proxy in front returns can only come
    // from a hint that reached this object.
    bool ReadAhead(std::string_view, std::int64_t, const dos::CopyAhead*) override {
        ++hints;
        return true;
    }
    int hints = 0;
};

struct ArmCase {
    const char* name;
    std::function<void(FaultDos&)> arm;
};

TEST(FaultDosReadAheadTest, DeclinedWhileAnythingIsArmedAndPassedOnOtherwise) {
    TestPlatform tp;
    tp.AddDrive('C');
    // No case makes the call that would deliver this code; being armed is enough to decline the
    // hint.
    const auto code = dos::kAccessDenied;
    // A short write of 0 bytes is listed apart from one of 1 byte because zero must count as armed
    // too and not as "nothing set".
    const ArmCase cases[] = {
        {"FailNextCreate", [&](FaultDos& f) { f.FailNextCreate(code); }},
        {"FailCreateTimes", [&](FaultDos& f) { f.FailCreateTimes(code, 3); }},
        {"FailNextOpen", [&](FaultDos& f) { f.FailNextOpen(code); }},
        {"FailNextClose", [&](FaultDos& f) { f.FailNextClose(code); }},
        {"ShortNextWrite", [](FaultDos& f) { f.ShortNextWrite(1); }},
        {"ShortNextWrite of none", [](FaultDos& f) { f.ShortNextWrite(0); }},
        {"FailNextCopy", [&](FaultDos& f) { f.FailNextCopy(code); }},
        {"FailCopyTimes", [&](FaultDos& f) { f.FailCopyTimes(code, 2); }},
        {"RefuseCopies", [](FaultDos& f) { f.RefuseCopies(); }},
        {"ShortNextCopy", [](FaultDos& f) { f.ShortNextCopy(1); }},
        {"FailNextRead", [&](FaultDos& f) { f.FailNextRead(code); }},
        {"FailNextWrite", [&](FaultDos& f) { f.FailNextWrite(code); }},
        {"FailNextErase", [&](FaultDos& f) { f.FailNextErase(code); }},
        {"FailNextRename", [&](FaultDos& f) { f.FailNextRename(code); }},
        {"FailNextMakeDirectory", [&](FaultDos& f) { f.FailNextMakeDirectory(code); }},
        {"FailNextFindFirst", [&](FaultDos& f) { f.FailNextFindFirst(code); }},
        {"FailNextSetAttributes", [&](FaultDos& f) { f.FailNextSetAttributes(code); }},
        {"FailNextDriveFigures", [&](FaultDos& f) { f.FailNextDriveFigures(code); }},
        {"FailNextFlush", [&](FaultDos& f) { f.FailNextFlush(code); }},
        {"BeforeNextFlush", [](FaultDos& f) { f.BeforeNextFlush([] {}); }},
        {"BeforeEachErase", [](FaultDos& f) { f.BeforeEachErase([](std::string_view) {}); }},
    };
    for (const ArmCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both objects are new for each case, so no fault armed earlier and no earlier hint counts
        // in this one.
        TakingReadAhead inner(tp.Dos());
        // The cast is needed: `inner` is itself a FaultDos, so without it overload resolution
        // would pick the copy constructor, and the proxy would be a copy of `inner` instead of
        // standing in front of it.
        FaultDos proxy(static_cast<dos::DosServices&>(inner));
        EXPECT_TRUE(proxy.ReadAhead("C:\\A.DAT", 10)) << "nothing armed yet";
        c.arm(proxy);
        EXPECT_FALSE(proxy.ReadAhead("C:\\B.DAT", 10));
        EXPECT_EQ(inner.hints, 1) << "a declined hint does not reach the services";
    }
}

TEST(FaultDosReadAheadTest, PassedOnAgainOnceTheArmedFaultIsUsed) {
    TestPlatform tp;
    tp.AddDrive('C');
    TakingReadAhead inner(tp.Dos());
    FaultDos proxy(static_cast<dos::DosServices&>(inner));
    // Two things are armed so that using up one of them can be told from using up both.
    proxy.FailNextErase(dos::kAccessDenied);
    proxy.BeforeNextFlush([] {});
    EXPECT_FALSE(proxy.ReadAhead("C:\\A.DAT", 10));
    // The file does not exist, and the answer is still the armed code, which shows that the fault
    // was used here.
    EXPECT_EQ(proxy.Erase("C:\\NONE.DAT"), dos::kAccessDenied);
    EXPECT_FALSE(proxy.ReadAhead("C:\\A.DAT", 10)) << "the flush's action is still armed";
    (void)proxy.FlushDrive(3);
    EXPECT_TRUE(proxy.ReadAhead("C:\\A.DAT", 10));
    // Three hints were offered and only the last came through.
    EXPECT_EQ(inner.hints, 1);
    EXPECT_EQ(proxy.CreatesForwarded(), 0);
    EXPECT_EQ(proxy.CopiesForwarded(), 0);
}

}  // namespace
}  // namespace ferrix::testing
