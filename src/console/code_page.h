// Code page 437 as the screen shows it: every byte, the control range
// included, has a glyph, given here as a Unicode code point and as UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrix::console {

// The glyph of a code page 437 byte. 0x00 is a blank, 0x10 a right-pointing
// triangle, 0x7F a house; no byte is a control.
[[nodiscard]] char32_t Cp437ToUnicode(std::uint8_t byte);

// The code page 437 byte whose glyph is `codePoint`, when there is one.
// A blank gives 0x20 (never 0x00).
[[nodiscard]] std::optional<std::uint8_t> UnicodeToCp437(char32_t codePoint);

// Appends the UTF-8 form of a code point (at most 0x10FFFF; others give
// U+FFFD).
void AppendUtf8(std::string& out, char32_t codePoint);

// Appends the glyph of a code page 437 byte in UTF-8.
void AppendCp437Glyph(std::string& out, std::uint8_t byte);

// The glyphs of a run of code page 437 bytes in UTF-8.
[[nodiscard]] std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace ferrix::console
