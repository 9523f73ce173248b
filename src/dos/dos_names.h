// DOS 8.3 names: which characters they may hold, the short names given to
// host entries, the names made for new entries, and wildcard matching. Pure
// functions of their inputs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ferrix::dos {

// ASCII letters a to z turned to upper (lower) case; every other byte kept.
std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);

// True for a character that may stand in a DOS name: an upper-case letter, a
// digit, or one of ! # $ % & ' ( ) - @ ^ _ ` { } ~. Lower-case letters,
// blanks, wildcards, separators and bytes above 127 are not.
bool IsDosNameChar(char c);

// True when `name` is a DOS 8.3 name as it stands: 1 to 8 name characters,
// optionally a period and 1 to 3 more.
bool IsShortName(std::string_view name);

// The alias `BASE~N.EXT` of a host name that has no short name of its own
// (see the directory naming rules); `n` counts from 1.
std::string MakeAlias(std::string_view hostName, int n);

// The DOS name a path component stands for, as DOS forms it: upper case,
// name part cut to 8 characters, extension to 3, a trailing period meaning no
// extension. Empty when the component cannot be a name: a character DOS does
// not allow (wildcards included), a second period, or an empty name part.
std::optional<std::string> CutToShortName(std::string_view component);
// CutToShortName's name appended to `out`; false (and `out` as it was) where
// that gives none.
bool AppendShortName(std::string& out, std::string_view component);

// True when the text holds '*' or '?'.
bool HasWildcards(std::string_view text);

// True when the DOS name matches the search pattern, compared as DOS does in
// the fixed 8 + 3 form: name and extension separately, '*' fills the rest of
// its part with '?', and '?' matches any character or the blank padding after
// the end (so "A?" matches "A" but "?B" does not match "B"). Patterns are
// upper-cased; "." and ".." are names of their own.
bool MatchesDosPattern(std::string_view pattern, std::string_view name);

// The extended attribute that keeps hidden, system and archive: `0x21` form.
inline constexpr const char* kDosAttribXattr = "user.DOSATTRIB";

// Text stored for an attribute byte, masked to read-only, hidden, system
// and archive: "0x" and lower-case hexadecimal, no padding, no NUL.
std::string FormatDosAttrib(std::uint8_t attributes);

// The attribute byte held by a stored value: the "0x" hex text up to the
// first NUL (the rest, as other software writes it, ignored). Empty when the
// value holds no such text.
std::optional<std::uint8_t> ParseDosAttrib(std::string_view value);

}  // namespace ferrix::dos
