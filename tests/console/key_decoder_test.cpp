/*
 * Checks how bytes typed at a terminal become PC key codes, where an extended key is a 0 followed
 * by a second code. The two tables hand a complete input to DecodeKeyBytes and compare the whole
 * key list. The remaining tests drive a KeyDecoder step by step: Feed adds bytes, Decode turns
 * them into keys, and HasKey and PopKey take those out. The flag given to Decode says whether
 * input has gone idle, which settles a sequence that might still have continued.
 */
#include "console/key_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "console/screen.h"

namespace ferrix::console {
namespace {

std::vector<int> Decode(std::string_view bytes) {
    const std::deque<int> keys = DecodeKeyBytes(bytes);
    return {keys.begin(), keys.end()};
}

// The name becomes part of the test's name, so it must be unique within its suite and hold only
// letters and digits. The bytes are a std::string because an input may contain a zero byte; such a
// case must give its length, as CtrlSpaceDropped does.
struct DecodeCase {
    const char* name;
    std::string bytes;
    std::vector<int> keys;
};

class KeyDecoderTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(KeyDecoderTest, GivesPcKeyCodes) {
    EXPECT_EQ(Decode(GetParam().bytes), GetParam().keys);
}

// Characters go to the PC code page, so the two UTF-8 bytes of "ü" give the single code 0x81,
// while "€" has no code there and vanishes without disturbing the x after it. When adding cases,
// mind that a hex escape swallows any hex digits that follow it.
INSTANTIATE_TEST_SUITE_P(
    Plain, KeyDecoderTest,
    ::testing::Values(DecodeCase{"Letter", "a", {'a'}}, DecodeCase{"Enter", "\r", {13}},
                      DecodeCase{"BackspaceDel", "\x7f", {8}}, DecodeCase{"BackspaceBS", "\b", {8}},
                      DecodeCase{"Tab", "\t", {9}}, DecodeCase{"EscAlone", "\x1b", {27}},
                      DecodeCase{"EscEsc", "\x1b\x1b", {27, 27}},
                      DecodeCase{"EscThenLetter", "\x1bx", {27, 'x'}},
                      DecodeCase{"UnfinishedSequence", "\x1b[", {27, '['}},
                      DecodeCase{"CtrlC", "\x03", {kCtrlBreak}},
                      DecodeCase{"CtrlSpaceDropped", std::string("\0y", 2), {'y'}},
                      DecodeCase{"Utf8Umlaut", "ü", {0x81}}, DecodeCase{"Utf8Eacute", "é", {0x82}},
                      DecodeCase{"Utf8NotInCodePage", "€x", {'x'}},
                      DecodeCase{"Utf8CutShort", "\xc3", {}},
                      DecodeCase{"StrayContinuation", "\x80y", {'y'}},
                      DecodeCase{"Mixed", "ab\x1b[Bc", {'a', 'b', 0, 80, 'c'}}),
    [](const auto& info) { return std::string(info.param.name); });

// Several spellings lead to one key, and modifiers are ignored: Ctrl+Up, "\x1b[1;5A", gives the
// same 0, 72 as plain Up. A final R is ambiguous: with 1;2 it is a shifted F3, with 12;40 a cursor
// report that must give no key.
INSTANTIATE_TEST_SUITE_P(
    Extended, KeyDecoderTest,
    ::testing::Values(
        DecodeCase{"Up", "\x1b[A", {0, 72}}, DecodeCase{"Down", "\x1b[B", {0, 80}},
        DecodeCase{"Right", "\x1b[C", {0, 77}}, DecodeCase{"Left", "\x1b[D", {0, 75}},
        DecodeCase{"UpSs3", "\x1bOA", {0, 72}}, DecodeCase{"HomeH", "\x1b[H", {0, 71}},
        DecodeCase{"HomeSs3", "\x1bOH", {0, 71}}, DecodeCase{"Home1", "\x1b[1~", {0, 71}},
        DecodeCase{"Home7", "\x1b[7~", {0, 71}}, DecodeCase{"EndF", "\x1b[F", {0, 79}},
        DecodeCase{"End4", "\x1b[4~", {0, 79}}, DecodeCase{"End8", "\x1b[8~", {0, 79}},
        DecodeCase{"PgUp", "\x1b[5~", {0, 73}}, DecodeCase{"PgDn", "\x1b[6~", {0, 81}},
        DecodeCase{"Ins", "\x1b[2~", {0, 82}}, DecodeCase{"Del", "\x1b[3~", {0, 83}},
        DecodeCase{"F1Ss3", "\x1bOP", {0, 59}}, DecodeCase{"F4Ss3", "\x1bOS", {0, 62}},
        DecodeCase{"F1Tilde", "\x1b[11~", {0, 59}}, DecodeCase{"F5", "\x1b[15~", {0, 63}},
        DecodeCase{"F6", "\x1b[17~", {0, 64}}, DecodeCase{"F8", "\x1b[19~", {0, 66}},
        DecodeCase{"F10", "\x1b[21~", {0, 68}}, DecodeCase{"F1Linux", "\x1b[[A", {0, 59}},
        DecodeCase{"F5Linux", "\x1b[[E", {0, 63}}, DecodeCase{"CtrlUp", "\x1b[1;5A", {0, 72}},
        DecodeCase{"ShiftF3", "\x1b[1;2R", {0, 61}}, DecodeCase{"CtrlPgUp", "\x1b[5;5~", {0, 73}},
        DecodeCase{"UnknownTildeDropped", "\x1b[99~y", {'y'}},
        DecodeCase{"CursorReportIsNoKey", "\x1b[12;40Rn", {'n'}},
        DecodeCase{"TwoKeysBackToBack", "\x1b[A\x1b[B", {0, 72, 0, 80}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyDecoder, HoldsPossibleSequenceStartsUntilMoreArrivesOrInputIsIdle) {
    const struct {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<int> keys;
    } cases[] = {
        {"SequenceInThreePieces", {"\x1b", "[", "A"}, {0, 72}},
        {"TildeSequenceInPieces", {"\x1b[2", "1", "~"}, {0, 68}},
        {"Utf8InPieces", {"\xc3", "\xbc"}, {0x81}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KeyDecoder decoder;
        // Stops before the last piece: up to there the decoder must hold what it has and give no
        // key, since each prefix could still grow into a sequence.
        for (std::size_t i = 0; i + 1 < c.pieces.size(); ++i) {
            decoder.Feed(c.pieces[i]);
            decoder.Decode(false);
            EXPECT_FALSE(decoder.HasKey());
            EXPECT_TRUE(decoder.Holding());
        }
        decoder.Feed(c.pieces.back());
        decoder.Decode(false);
        std::vector<int> keys;
        while (decoder.HasKey()) keys.push_back(decoder.PopKey());
        EXPECT_EQ(keys, c.keys);
        EXPECT_FALSE(decoder.Holding());
    }
}

// The y comes out at once although an ESC follows it; only the ESC is held back, until
// Decode(true) says nothing more is coming.
TEST(KeyDecoder, LoneEscIsDecidedWhenInputGoesIdle) {
    KeyDecoder decoder;
    decoder.Feed("y\x1b");
    decoder.Decode(false);
    ASSERT_TRUE(decoder.HasKey());
    EXPECT_EQ(decoder.PopKey(), 'y');
    EXPECT_FALSE(decoder.HasKey());
    decoder.Decode(true);
    ASSERT_TRUE(decoder.HasKey());
    EXPECT_EQ(decoder.PopKey(), 27);
    EXPECT_FALSE(decoder.Holding());
}

// These 42 bytes never reach a final byte. The ESC must come out even with Decode(false), so
// endless digits cannot hold the keyboard up.
TEST(KeyDecoder, OverlongSequenceIsGivenUp) {
    const std::string bytes = "\x1b[" + std::string(40, '1');
    KeyDecoder decoder;
    decoder.Feed(bytes);
    decoder.Decode(false);
    ASSERT_TRUE(decoder.HasKey());
    EXPECT_EQ(decoder.PopKey(), 27);
}

}  // namespace
}  // namespace ferrix::console
