// The switch reader: every switch of the table with its effect and its
// messages (text and colour), the repeat rules, the date reader, the number
// conversion and the positional rule of the command line.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/run_stop.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

// The low four bits of an attribute hold the foreground and the high four the background, so 14 on
// 0 gives 0x0E and the normal 7 on 0 gives 0x07.
constexpr std::uint8_t kColoured = 0x0E;  // foreground 14 on 0
constexpr std::uint8_t kPlain = 0x07;     // the screen's normal colours

// An expected screen row. coloured tells whether the message appears in the switch colour or in
// the screen's normal colours, which differs between the handlers.
struct Message {
    std::string text;
    bool coloured = true;
};

Message Coloured(std::string text) {
    return {std::move(text), true};
}
Message Plain(std::string text) {
    return {std::move(text), false};
}

// The screen as written by a few dispatches from the top-left corner: one
// message per row, nothing below the last.
void ExpectMessages(const console::MemoryScreen& screen, const std::vector<Message>& expected) {
    // Screen rows count from 1 and the vector from 0, hence the shift. The order of the list is
    // the order in which the messages must have been written.
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const int row = static_cast<int>(i) + 1;
        SCOPED_TRACE("row " + std::to_string(row));
        // A console write shows at most 80 characters.
        EXPECT_EQ(screen.RowText(row), expected[i].text.substr(0, 80)) << screen.Dump();
        // The colour is sampled in the first column only, so a change of colour further along the
        // row would go unnoticed.
        EXPECT_EQ(screen.AttributeAt({1, row}), expected[i].coloured ? kColoured : kPlain)
            << screen.Dump();
    }
    // The row after the last expected message must be blank. With an empty list this is row 1,
    // which is how a case demands that its switches stay silent.
    EXPECT_EQ(screen.RowText(static_cast<int>(expected.size()) + 1), "") << screen.Dump();
}

// A table row: the switches are dispatched in order to one run, then the messages and settings are
// compared. The name becomes part of the GoogleTest test name, so it must be unique and made of
// letters and digits. check may be nullptr when there is no setting to look at.
struct SwitchCase {
    std::string name;
    std::vector<std::string> switches;
    std::vector<Message> messages;
    std::function<void(const RunSettings&)> check;
};

// GoogleTest prints a parameter through this operator when it lists or reports a case. Without it
// the output would be a dump of the structure's bytes.
std::ostream& operator<<(std::ostream& out, const SwitchCase& c) {
    return out << c.name;
}

// Untouched settings to compare with, so that cases expecting no change follow the default of
// maxBuffers instead of repeating its number.
const RunSettings kDefaults{};

std::vector<SwitchCase> SwitchCases() {
    // Exactly 60 characters, 2 for "/k" and 58 for the filling. Adding "TAIL" later makes an
    // argument that is over the limit, and the message must quote just this part.
    const std::string l60 = "/k" + std::string(58, 'x');
    return {
        // Plain flags, rest ignored.
        {"FlagsRestIgnored",
         {"/b", "/help", "/m", "/p", "/q", "/t", "/#", "/@", "/^", "/bogus", "/Mx"},
         {},
         [](const RunSettings& s) {
             // "/bogus" is what sets this flag, as "/b" does, since only the letter after the
             // slash decides here. In the same way "/help" acts as "/h" and "/Mx" as "/m".
             EXPECT_TRUE(s.breakFiles);
             EXPECT_TRUE(s.hiddenFiles);
             EXPECT_TRUE(s.moveFiles);
             EXPECT_TRUE(s.promptEachFile);
             // The one flag in this list that a switch turns off: "/q" clears it, so the check is
             // reversed.
             EXPECT_FALSE(s.beepsOn);
             EXPECT_TRUE(s.todaysDate);
             EXPECT_TRUE(s.showSizeInfo);
             EXPECT_TRUE(s.resetSourceArchive);
             EXPECT_TRUE(s.scrollPrompts);
         }},
        {"KeepAttributesEitherCase", {"/OA"}, {}, [](auto& s) { EXPECT_TRUE(s.keepAttributes); }},
        {"OtherOIgnoredSilently",
         {"/o", "/ox"},
         {},
         [](auto& s) { EXPECT_FALSE(s.keepAttributes); }},
        {"RestoreAndOptionSetSwitchesDoNothingHere", {"/r", "/e:NOSUCH", "/E"}, {}, nullptr},
        {"StrayTextsIgnored", {"src", "x?", "", "??"}, {}, nullptr},
        // "/s" family.
        {"MirrorSysVerify",
         {"/S", "/sys", "/v"},
         {},
         [](auto& s) {
             // "/S" alone accounts for the first three flags. "/sys" begins with the same letter
             // but sets systemFiles separately, and "/v" without more selects dosVerify.
             EXPECT_TRUE(s.mirrorSubdirs);
             EXPECT_TRUE(s.includeSubdirs);
             EXPECT_TRUE(s.createTargetDirs);
             EXPECT_TRUE(s.systemFiles);
             EXPECT_TRUE(s.dosVerify);
         }},
        {"SMinusThenS",
         {"/s-", "/s"},
         {},
         [](auto& s) {
             // "/s-" includes the subdirectories without mirroring or creating directories. As the
             // first of the family it counts, so the later "/s" must not add the other two flags.
             EXPECT_TRUE(s.includeSubdirs);
             EXPECT_FALSE(s.mirrorSubdirs);
             EXPECT_FALSE(s.createTargetDirs);
         }},
        {"SxFormat",
         {"/sx"},
         {Coloured("/S parameter must be in format /S or /S-")},
         [](auto& s) { EXPECT_FALSE(s.includeSubdirs); }},
        {"SxyNotRecognized", {"/sxy"}, {Coloured("/sxy parameter not recognized.")}, nullptr},
        {"SRepeatHidesFormatError",
         {"/s", "/sx"},
         {},
         [](auto& s) { EXPECT_TRUE(s.mirrorSubdirs); }},
        {"SysCountsAlwaysAndLongerSysToo",
         {"/s", "/SYSTEM"},
         {},
         [](auto& s) {
             // "/sys" is exempt from the repeat rule of "/s": it takes effect even after a "/s",
             // and text after the third letter does not matter. The mirroring chosen earlier
             // stays.
             EXPECT_TRUE(s.systemFiles);
             EXPECT_TRUE(s.mirrorSubdirs);
         }},
        // "/v".
        {"VtUpperCase",
         {"/VT"},
         {},
         [](auto& s) {
             EXPECT_TRUE(s.trueVerify);
             EXPECT_FALSE(s.dosVerify);
         }},
        {"VxAndVtxNotRecognized",
         {"/vx", "/vtx"},
         {Coloured("/vx parameter not recognized."), Coloured("/vtx parameter not recognized.")},
         [](auto& s) {
             // "/v" and "/vt" must match in full, so a longer text is refused. Neither error may
             // leave one of the two verify modes switched on.
             EXPECT_FALSE(s.dosVerify);
             EXPECT_FALSE(s.trueVerify);
         }},
        // "/a".
        {"ArchiveFirstCounts",
         {"/a+", "/a-", "/a"},
         {},
         [](auto& s) {
             // The first valid sign wins: "/a-" does not clear archiveBitSet. The bare "/a" at the
             // end would be an error on its own, but after a valid one it passes without a
             // message.
             EXPECT_TRUE(s.archiveFilter);
             EXPECT_TRUE(s.archiveBitSet);
         }},
        {"ArchiveWithoutSign",
         {"/a"},
         {Coloured("/A parameter must be followed by a + or -")},
         [](auto& s) { EXPECT_FALSE(s.archiveFilter); }},
        // A wrong "/a" sets nothing, so a later one still counts.
        {"ArchiveErrorThenMinus",
         {"/ax", "/A-"},
         {Coloured("/A parameter must be followed by a + or -")},
         [](auto& s) {
             EXPECT_TRUE(s.archiveFilter);
             EXPECT_FALSE(s.archiveBitSet);
         }},
        // "/c".
        {"OverlayCheck",
         {"/c"},
         {},
         [](auto& s) {
             EXPECT_TRUE(s.overlayCheck);
             EXPECT_FALSE(s.overlayAutoSkip);
         }},
        {"OverlayAutoSkipRestIgnored",
         {"/C-junk"},
         {},
         [](auto& s) {
             // Only the character after "/C" is judged, so "-junk" counts as "-". It turns on the
             // check itself as well as the automatic skip, while "/cx" is a format error.
             EXPECT_TRUE(s.overlayCheck);
             EXPECT_TRUE(s.overlayAutoSkip);
         }},
        {"OverlayFormat",
         {"/cx"},
         {Coloured("/C parameter must be in format /c or /c-")},
         [](auto& s) { EXPECT_FALSE(s.overlayCheck); }},
        {"OverlayRepeatHidesError", {"/c", "/cx"}, {}, nullptr},
        // "/d".
        {"DateMonthDayYearMinus",
         {"/d:12/31/89-"},
         {},
         [](auto& s) {
             // The third group, 89, is above 32, so the text is read as month, day and year. The
             // limit is packed as year, month and day: 89 * 10000 + 12 * 100 + 31 = 891231. The
             // final minus selects dates on or before it.
             EXPECT_TRUE(s.dateFilter);
             EXPECT_TRUE(s.dateOnOrBefore);
             EXPECT_EQ(s.dateLimit, 891231);
         }},
        {"DateYearMonthDayPlus",
         {"/D:89/12/31+"},
         {},
         [](auto& s) {
             // The same date with the year first gives the same packed number, and the plus leaves
             // dateOnOrBefore unset.
             EXPECT_FALSE(s.dateOnOrBefore);
             EXPECT_EQ(s.dateLimit, 891231);
         }},
        {"DateDayNotTestedAgainstMonth",
         {"/d:2/31/90+"},
         {},
         [](auto& s) { EXPECT_EQ(s.dateLimit, 900231); }},
        {"DateYear2000",
         {"/d:1/1/2000+"},
         {Coloured("Date not valid")},
         [](auto& s) {
             // A date that is refused still switches the filter on, with the limit at 0. That is
             // why a correct "/d" after it is treated as a repeat and changes nothing.
             EXPECT_TRUE(s.dateFilter);
             EXPECT_EQ(s.dateLimit, 0);
         }},
        {"DateWithoutSeparators", {"/d:123189+"}, {Coloured("Date not valid")}, nullptr},
        {"DateOnlySign", {"/d:+"}, {Coloured("Date parm must contain date information")}, nullptr},
        {"DateAloneThreeMessages",
         {"/d"},
         {Coloured("Date parm must be followed by + or -"),
          Coloured("Date parm must be in format /d:mm/dd/yy"),
          Coloured("Date parm must contain date information")},
         nullptr},
        {"DateNoSign",
         {"/d:12/31/89"},
         {Coloured("Date parm must be followed by + or -")},
         [](auto& s) { EXPECT_EQ(s.dateLimit, 0); }},
        {"DateNoColon",
         {"/d12/31/89+"},
         {Coloured("Date parm must be in format /d:mm/dd/yy")},
         nullptr},
        {"DateFirstCountsErrorsOfRepeatsHidden",
         {"/d:3/5/90-", "/d", "/d:1/1/80+"},
         {},
         [](auto& s) {
             // The first date is packed as 90 * 10000 + 3 * 100 + 5 = 900305. The bare "/d" would
             // give three messages on its own, but as a repeat it gives none, and the third switch
             // changes neither limit nor direction.
             EXPECT_TRUE(s.dateOnOrBefore);
             EXPECT_EQ(s.dateLimit, 900305);
         }},
        {"DateErrorStillCountsAsTheFirst",
         {"/d:1/1/2000+", "/d:3/5/90+"},
         {Coloured("Date not valid")},
         [](auto& s) { EXPECT_EQ(s.dateLimit, 0); }},
        // "/z".
        {"SizeAtLeast",
         {"/z:1000+"},
         {},
         [](auto& s) {
             // The last character is the sign and the text between the colon and the sign is the
             // number. Plus selects files of at least this size, minus those of at most this size.
             EXPECT_TRUE(s.sizeFilter);
             EXPECT_TRUE(s.sizeAtLeast);
             EXPECT_EQ(s.sizeLimit, 1000);
         }},
        {"SizeAtMost",
         {"/Z:1000-"},
         {},
         [](auto& s) {
             EXPECT_FALSE(s.sizeAtLeast);
             EXPECT_EQ(s.sizeLimit, 1000);
         }},
        {"SizeLargest",
         {"/z:2147483647+"},
         {},
         [](auto& s) { EXPECT_EQ(s.sizeLimit, 2147483647); }},
        {"SizeOneBeyond",
         {"/z:2147483648+"},
         {Plain("/Z parameter size value must be numeric")},
         [](auto& s) { EXPECT_EQ(s.sizeLimit, 0); }},
        {"SizeHex", {"/z:$400-"}, {}, [](auto& s) { EXPECT_EQ(s.sizeLimit, 1024); }},
        {"SizeOnlySign", {"/z:+"}, {Plain("/Z parameter size value must be numeric")}, nullptr},
        {"SizeNoColonFormatOnly",
         {"/z1000+"},
         {Coloured("/Z parameter must be in format:  /z:nnnnn+")},
         nullptr},
        {"SizeAloneFormatOnly",
         {"/z"},
         {Coloured("/Z parameter must be in format:  /z:nnnnn+")},
         nullptr},
        // The reading goes on after a missing sign: the number is still read.
        {"SizeNoSign",
         {"/z:1000"},
         {Plain("/Z parameter must end in + or -")},
         [](auto& s) { EXPECT_EQ(s.sizeLimit, 100); }},
        {"SizeNoSignNotNumeric",
         {"/z:abc"},
         {Plain("/Z parameter must end in + or -"),
          Plain("/Z parameter size value must be numeric")},
         nullptr},
        {"SizeFirstCountsErrorsOfRepeatsHidden",
         {"/z:5+", "/z", "/z:x"},
         {},
         [](auto& s) { EXPECT_EQ(s.sizeLimit, 5); }},
        // "/f".
        {"BuffersSmallestWins",
         {"/f:10", "/f:20"},
         {},
         [](auto& s) { EXPECT_EQ(s.maxBuffers, 10); }},
        {"BuffersLowerAgain", {"/F:20", "/f:$A"}, {}, [](auto& s) { EXPECT_EQ(s.maxBuffers, 10); }},
        {"BuffersOne", {"/f:1"}, {}, [](auto& s) { EXPECT_EQ(s.maxBuffers, 1); }},
        {"BuffersAboveDefaultKeepDefault",
         {"/f:32767", "/f:40000", "/f:2147483647"},
         {},
         [](auto& s) { EXPECT_EQ(s.maxBuffers, kDefaults.maxBuffers); }},
        {"BuffersJustBelowDefault",
         {"/f:31999"},
         {},
         [](auto& s) { EXPECT_EQ(s.maxBuffers, 31999); }},
        {"BuffersNegativeKept",
         {"/f:-2147483648"},
         {},
         [](auto& s) { EXPECT_EQ(s.maxBuffers, INT32_MIN); }},
        {"BuffersNoColon",
         {"/f10"},
         {Plain("/B parameter must be in format: /b:nnn")},
         [](auto& s) { EXPECT_EQ(s.maxBuffers, kDefaults.maxBuffers); }},
        {"BuffersNotNumeric",
         {"/f:", "/f:1x", "/f:2147483648"},
         {Plain("/B parameter maximum buffers value must be numeric"),
          Plain("/B parameter maximum buffers value must be numeric"),
          Plain("/B parameter maximum buffers value must be numeric")},
         [](auto& s) { EXPECT_EQ(s.maxBuffers, kDefaults.maxBuffers); }},
        // "/x".
        {"TwoMasks",
         {"/x:*.bak", "/X:*.tmp"},
         {},
         [](auto& s) {
             // Masks add up over several switches, unlike the switches where the first one counts,
             // and keep the order in which they were given.
             EXPECT_TRUE(s.excludeFilter);
             EXPECT_EQ(s.excludeCount, 2);
             EXPECT_EQ(s.excludeMasks[0], "*.bak");
             EXPECT_EQ(s.excludeMasks[1], "*.tmp");
         }},
        {"BareXAddsNone",
         {"/x"},
         {},
         [](auto& s) {
             // Without a colon there is no mask to add, so the filter stays off and no error is
             // shown. With a colon and nothing after it, an empty mask is stored and takes a place
             // in the list.
             EXPECT_FALSE(s.excludeFilter);
             EXPECT_EQ(s.excludeCount, 0);
         }},
        {"XColonAddsEmptyMask",
         {"/x:"},
         {},
         [](auto& s) {
             EXPECT_EQ(s.excludeCount, 1);
             EXPECT_EQ(s.excludeMasks[0], "");
         }},
        {"MaskCutTo20",
         {"/x:ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
         {},
         [](auto& s) { EXPECT_EQ(s.excludeMasks[0], "ABCDEFGHIJKLMNOPQRST"); }},
        {"SixthMaskIgnoredSilently",
         {"/x:1", "/x:2", "/x:3", "/x:4", "/x:5", "/x:6", "/x:7"},
         {},
         [](auto& s) {
             // The list holds five masks. The sixth and seventh are dropped without a message, and
             // the fifth must not be overwritten by them.
             EXPECT_EQ(s.excludeCount, 5);
             EXPECT_EQ(s.excludeMasks[4], "5");
         }},
        // Not recognized.
        {"UnknownLetters",
         {"/k", "/", "/1", "/Gx"},
         {Coloured("/k parameter not recognized."), Coloured("/ parameter not recognized."),
          Coloured("/1 parameter not recognized."), Coloured("/Gx parameter not recognized.")},
         nullptr},
        // Judged, and quoted, by the first 60 characters.
        {"LongArgumentQuotedCut",
         {l60 + "TAIL"},
         {Coloured(l60 + " parameter not recognized.")},
         nullptr},
        {"LongDateJudgedByItsCut",
         {"/d:3/5/90" + std::string(51, 'x') + "+"},
         {Coloured("Date parm must be followed by + or -")},
         nullptr},
        // Several errors: each reported, in order, reading goes on.
        {"SeveralErrorsAllShown",
         {"/k", "/z:1000", "/d", "/f10", "/h"},
         {Coloured("/k parameter not recognized."), Plain("/Z parameter must end in + or -"),
          Coloured("Date parm must be followed by + or -"),
          Coloured("Date parm must be in format /d:mm/dd/yy"),
          Coloured("Date parm must contain date information"),
          Plain("/B parameter must be in format: /b:nnn")},
         [](auto& s) { EXPECT_TRUE(s.hiddenFiles); }},
    };
}

// Every table row gets a platform and a run of its own, so the rules about repeated switches start
// afresh. run is declared after tp and is therefore destroyed before it.
class SwitchTableTest : public ::testing::TestWithParam<SwitchCase> {
  protected:
    SwitchTableTest() {
        tp.AddDrive('C');
        run = tp.MakeRun();
    }
    TestPlatform tp;
    std::unique_ptr<ferrix::Run> run;
};

TEST_P(SwitchTableTest, EffectAndMessages) {
    const SwitchCase& c = GetParam();
    // All switches of the row go to the same run, because the repeat rules depend on what earlier
    // calls left in it.
    for (const std::string& text : c.switches) DispatchSwitch(*run, text);
    ExpectMessages(tp.screen, c.messages);
    // The error flag must be set exactly when a message is expected, whichever colour it has. An
    // extra switch that is ignored silently must therefore leave the flag alone.
    EXPECT_EQ(run->state.parameterError, !c.messages.empty());
    if (c.check) c.check(run->settings);
    EXPECT_FALSE(run->settings.logEnabled);
}

// The table's names replace the running numbers that GoogleTest would use, so a single case can be
// selected by name.
INSTANTIATE_TEST_SUITE_P(Switches, SwitchTableTest, ::testing::ValuesIn(SwitchCases()),
                         [](const auto& info) { return info.param.name; });

// The "/c" error is the one switch message that the log records too.
TEST(SwitchLogTest, OverlayFormatErrorIsLogged) {
    TestPlatform tp;
    std::filesystem::path c = tp.AddDrive('C');
    auto run = tp.MakeRun();
    // The log has to be open before the faulty switches are dispatched, otherwise there would be
    // nothing to record the "/C" message in.
    DispatchSwitch(*run, "/l:c:\\run.log");
    ASSERT_TRUE(run->settings.logEnabled) << tp.screen.Dump();
    DispatchSwitch(*run, "/cx");
    DispatchSwitch(*run, "/k");
    ASSERT_EQ(run->log.Close(), dos::kOk);
    const std::string log = TestPlatform::ReadFile(c / "run.log");
    // The line breaks on both sides are part of the search, so the message must stand on a line of
    // its own.
    EXPECT_NE(log.find("\r\n/C parameter must be in format /c or /c-\r\n"), std::string::npos)
        << log;
    // The message about "/k" goes to the screen alone. The search covers the whole file, so the
    // text may not appear anywhere in it.
    EXPECT_EQ(log.find("/k"), std::string::npos) << log;
}

// Which handlers leave the switch colour behind for later coloured output.
struct ColourCase {
    std::vector<std::string> before;  // dispatched first, colours then reset
    std::string text;
    std::uint8_t foreground;
};

TEST(SwitchColourTest, HandlersThatSetTheSwitchColour) {
    // A result of 14 means that the handler set the switch colour, and 15 that it left the colour
    // it was started with. "/f" and "/s" set it even on a repeat, while a repeated "/c", "/d" or
    // "/z" does not. "/a" sets it for its error message but not for a valid sign.
    const std::vector<ColourCase> cases = {
        {{}, "/c", 14},         {{"/c"}, "/c-", 15},
        {{}, "/d:3/5/90+", 14}, {{"/d:3/5/90+"}, "/d", 15},
        {{}, "/z:5+", 14},      {{"/z:5+"}, "/z", 15},
        {{}, "/f:5", 14},       {{"/f:5"}, "/f:9", 14},
        {{}, "/s", 14},         {{"/s"}, "/s", 14},
        {{}, "/sys", 14},       {{}, "/a+", 15},
        {{"/a+"}, "/a", 15},    {{}, "/a", 14},
        {{}, "/k", 14},         {{}, "/h", 15},
        {{}, "/v", 15},         {{}, "/x:*.x", 15},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.text + (c.before.empty() ? "" : " after " + c.before[0]));
        TestPlatform tp;
        tp.AddDrive('C');
        auto run = tp.MakeRun();
        for (const std::string& text : c.before) DispatchSwitch(*run, text);
        // The reset comes after the preparing switches, so the colour read below can only come
        // from the dispatch under test. 15 is chosen because it differs from the switch colour 14.
        run->console.SetColours(15, 0);
        DispatchSwitch(*run, c.text);
        EXPECT_EQ(run->console.textAttribute.foreground, c.foreground);
        EXPECT_EQ(run->console.textAttribute.background, 0);
    }
}

// "/?" and a lone "?" show the usage screen and end the run; other texts
// do not.
TEST(SwitchUsageTest, QuestionMarksReachTheUsageScreen) {
    // After a slash the question mark may be followed by anything, but without the slash it must
    // be the whole text: "?x" is ignored like any other stray text.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/?", true}, {"/?junk", true}, {"?", true}, {"?x", false}, {"x?", false}};
    for (const auto& [text, usage] : cases) {
        SCOPED_TRACE(text);
        TestPlatform tp;
        tp.AddDrive('C');
        auto run = tp.MakeRun();
        // The flag tells a normal return from a stop. Asking for the usage screen is not an error,
        // so the status must be 0 and parameterError stays clear.
        bool stopped = false;
        try {
            DispatchSwitch(*run, text);
        } catch (const RunStop& stop) {
            stopped = true;
            EXPECT_EQ(stop.exitStatus, 0);
        }
        EXPECT_EQ(stopped, usage);
        EXPECT_EQ(tp.screen.Shows("FERRIX V#2.10  "), usage) << tp.screen.Dump();
        EXPECT_FALSE(run->state.parameterError);
    }
}

// value is the packed date. 0 can stand for an invalid one, because the smallest accepted year is
// 33 and any valid date is therefore at least 330101.
struct DateCase {
    std::string text;
    std::int32_t value;  // 0: invalid
};

TEST(ParseDateTextTest, FormsAndLimits) {
    // The limit of 32 decides the order of the groups. "12/31/33" ends above it and gives 331231,
    // but "12/31/32" does not, so it is read as year 12, month 31 and refused. Accepted years run
    // from 33 to 99, and the day is held to 1 to 31 whatever the month. Any character that is not
    // a digit separates groups, as in "3a5b90".
    const std::vector<DateCase> cases = {
        // Month/day/year when the third group is above 32.
        {"3/5/90", 900305},
        {"03-05-90", 900305},
        {"12/31/89", 891231},
        {"2/31/90", 900231},
        {"12/31/33", 331231},
        {"1/1/99", 990101},
        {"12/31/100", 0},
        {"1/1/2000", 0},
        {"13/1/90", 0},
        {"0/1/90", 0},
        {"1/0/90", 0},
        {"1/31/90", 900131},
        {"1/32/90", 0},
        // Year/month/day otherwise.
        {"90.3.5", 900305},
        {"89/12/31", 891231},
        {"33/1/1", 330101},
        {"32/1/1", 0},
        {"99/12/31", 991231},
        {"100/1/1", 0},
        {"90/13/1", 0},
        {"90/0/1", 0},
        {"90/1/0", 0},
        {"90/1/32", 0},
        {"90/1", 0},
        {"12/31/32", 0},
        // Groups and separators.
        {"123189", 0},
        {"", 0},
        {"/", 0},
        {"//", 0},
        {"12//89", 0},
        {"1/2/3/4", 0},
        {"12/31/89/", 0},
        {"3a5b90", 900305},
        {"3/5/90x", 0},
        // Extra leading zeros neither change the date nor overflow it.
        {"003/005/0090", 900305},
        {"00000000000000000012/31/89", 891231},
        {"99999999999999999999/1/90", 0},
        {"1/1/99999999999999999999", 0},
        {"1/99999999999999999999/90", 0},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const ParsedDate date = ParseDateText(c.text);
        EXPECT_EQ(date.valid, c.value != 0);
        // This also runs for invalid texts, so value must be 0 then and not a partly built date.
        EXPECT_EQ(date.value, c.value);
    }
}

// value has a meaning only where ok is true. In the failing rows it is a placeholder that is not
// compared.
struct NumberCase {
    std::string text;
    bool ok;
    std::int32_t value;
};

TEST(ConvertNumberTest, RangeSignsBlanksAndHex) {
    // Blanks may lead but not follow, and one sign may stand before the digits or before the "$"
    // of a hexadecimal number. The range is that of a signed 32-bit number in both notations:
    // "-$80000000" is the smallest value, while "$FFFFFFFF" is refused instead of wrapping to -1.
    const std::vector<NumberCase> cases = {
        {"0", true, 0},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"-2147483648", true, INT32_MIN},
        {"-2147483649", false, 0},
        {"$7FFFFFFF", true, 2147483647},
        {"$7fffffff", true, 2147483647},
        {"$80000000", false, 0},
        {"-$80000000", true, INT32_MIN},
        {"-$80000001", false, 0},
        {"$FFFFFFFF", false, 0},
        {"$10", true, 16},
        {"  42", true, 42},
        {"+42", true, 42},
        {"-42", true, -42},
        {" -5", true, -5},
        {"-0", true, 0},
        {"0000000000000000000000001", true, 1},
        {"99999999999999999999999999", false, 0},
        {"$FFFFFFFFFFFFFFFFFFFFFFFF", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"$", false, 0},
        {"-$", false, 0},
        {"42 ", false, 0},
        {"4 2", false, 0},
        {"- 5", false, 0},
        {"--1", false, 0},
        {"+-1", false, 0},
        {"$G", false, 0},
        {"0x10", false, 0},
        {"12a", false, 0},
        {"$$1", false, 0},
    };
    for (const NumberCase& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        // A start value that no row expects as a result, so that a conversion which writes before
        // it fails is noticed.
        std::int32_t value = 12345;
        EXPECT_EQ(ConvertNumber(c.text, value), c.ok);
        EXPECT_EQ(value, c.ok ? c.value : 12345) << "a failed conversion leaves the value";
    }
}

// The arguments and the state after reading them. includeSubdirs shows whether a "/s" among them
// was carried out, apart from how the paths were taken.
struct CommandLineCase {
    std::vector<std::string> args;
    std::string source;
    std::string target;
    bool sourceGiven;
    bool includeSubdirs;
};

TEST(ParseCommandLineTest, PositionalRule) {
    // Paths are taken by position: the first argument is the source and only the second can be the
    // target, so "tgt" after "/s" is lost. An empty first argument still counts as a given source,
    // and "?" in that place is a path that does not bring up the usage screen.
    const std::vector<CommandLineCase> cases = {
        {{"a:*.*", "b:", "/S", "/sys", "/v"}, "a:*.*", "b:", true, true},
        // A first argument that is a switch: no source and no target.
        {{"/s", "*.*"}, "", "", false, true},
        {{"src", "tgt", "extra"}, "src", "tgt", true, false},
        {{"src", "/s", "tgt"}, "src", "", true, true},
        {{"?"}, "?", "", true, false},
        {{"src"}, "src", "", true, false},
        {{"", "tgt"}, "", "tgt", true, false},
    };
    for (const CommandLineCase& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        TestPlatform tp;
        tp.AddDrive('C');
        auto run = tp.MakeRun(c.args);
        // A leftover value shows that the target is cleared when the command line names none.
        // Without it, the rows with an empty target would pass even if nothing were written.
        run->paths.targetSpec = "stale";
        ParseCommandLine(*run);
        EXPECT_EQ(run->paths.sourceSpec, c.source);
        EXPECT_EQ(run->paths.targetSpec, c.target);
        EXPECT_EQ(run->sourceGiven, c.sourceGiven);
        EXPECT_EQ(run->settings.includeSubdirs, c.includeSubdirs);
        EXPECT_FALSE(run->state.parameterError) << tp.screen.Dump();
        // Extra arguments such as "extra" or a late "tgt" must be passed over without a message as
        // well as without setting the error flag.
        EXPECT_EQ(tp.screen.Text(), "") << tp.screen.Dump();
    }
}

}  // namespace
}  // namespace ferrix::testing
