/*
 * Checks the code page 437 tables in both directions and the UTF-8 encoder they feed. Sample bytes
 * are compared as finished glyphs, then the whole byte range is walked to show that the mapping
 * can be reversed. The encoder is tried at its length limits and with points it must replace.
 */
#include "console/code_page.h"

#include <gtest/gtest.h>

#include <set>

namespace ferrix::console {
namespace {

TEST(CodePage437, GlyphsOfControlRangeAndUpperHalf) {
    const struct {
        std::uint8_t byte;
        const char* utf8;
    } cases[] = {
        {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x08, "◘"}, {0x0A, "◙"}, {0x0D, "♪"},
        {0x10, "►"}, {0x11, "◄"}, {0x1B, "←"}, {0x1F, "▼"}, {0x20, " "}, {0x41, "A"},
        {0x7E, "~"}, {0x7F, "⌂"}, {0x80, "Ç"}, {0x81, "ü"}, {0x9E, "₧"}, {0xB0, "░"},
        {0xB3, "│"}, {0xC4, "─"}, {0xC9, "╔"}, {0xCD, "═"}, {0xDA, "┌"}, {0xDB, "█"},
        {0xE1, "ß"}, {0xE6, "µ"}, {0xF9, "∙"}, {0xFA, "·"}, {0xFE, "■"}, {0xFF, "\u00A0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.byte));
        std::string glyph;
        AppendCp437Glyph(glyph, c.byte);
        EXPECT_EQ(glyph, c.utf8);
    }
}

TEST(CodePage437, EveryByteHasItsOwnPrintableGlyphAndMapsBack) {
    // Byte 0 stays out of the loop because it shares the blank with 0x20: it would fail the
    // uniqueness check, and the blank maps back to 0x20.
    std::set<char32_t> seen;
    for (int byte = 1; byte < 256; ++byte) {
        SCOPED_TRACE(byte);
        const char32_t glyph = Cp437ToUnicode(static_cast<std::uint8_t>(byte));
        EXPECT_TRUE(glyph >= 0x20 && glyph != 0x7F) << "no glyph may be a control";
        EXPECT_TRUE(glyph < 0x80 || glyph > 0x9F) << "no glyph may be a C1 control";
        EXPECT_TRUE(seen.insert(glyph).second) << "glyph used twice";
        EXPECT_EQ(UnicodeToCp437(glyph), std::optional<std::uint8_t>(byte));
    }
    EXPECT_EQ(Cp437ToUnicode(0), U' ');
    EXPECT_EQ(UnicodeToCp437(U'€'), std::nullopt);
}

TEST(Utf8, EncodesEachLengthAndReplacesInvalidPoints) {
    // The points stand on both sides of each change of length: 0x7F takes one byte and 0x80 two,
    // 0x7FF two and 0x800 three. A surrogate and a point above 0x10FFFF both become U+FFFD.
    const struct {
        char32_t point;
        std::string utf8;
    } cases[] = {
        {U'A', "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
        {0x110000, "\xef\xbf\xbd"},
        {0xD800, "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.point));
        std::string out;
        AppendUtf8(out, c.point);
        EXPECT_EQ(out, c.utf8);
    }
}

TEST(CodePage437, TextOfBytes) {
    // The length is 1 marker byte, 9 for the label with its blank, and 2 line bytes.
    EXPECT_EQ(Cp437ToUtf8(std::string("\x10Reading: \xcd\xcd", 12)), "►Reading: ══");
}

}  // namespace
}  // namespace ferrix::console
