/*
 * Turns host names and typed names into DOS 8.3 form and matches them against wildcards, with two
 * small routines for attribute bytes kept as hex text. The name checks rest on one table of
 * allowed characters that holds no lower-case letters, so text is folded to upper case before it
 * is looked up, except in IsShortName, which judges a name as it stands. Nothing is kept between
 * calls. MakeAlias does not know which aliases are taken, so a caller that needs a free one has to
 * try numbers itself.
 */
#include "dos/dos_names.h"

#include <array>

namespace ferrix::dos {
namespace {

char UpperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Upper-cased and with the characters DOS does not allow dropped.
std::string AllowedUpper(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text) {
        // The limit counts characters kept, not characters read: a dropped blank leaves its room
        // to the next allowed character.
        if (out.size() >= limit) break;
        const char u = UpperChar(c);
        if (IsDosNameChar(u)) out.push_back(u);
    }
    return out;
}

// The 11-character form DOS compares: name padded to 8, extension to 3.
// `pattern` turns '*' into '?' for the rest of its part.
std::string FixedForm(std::string_view text, bool pattern) {
    // Split at the first period, "." would become eleven blanks and ".." a blank name with a
    // period as its extension, so both are stored whole.
    if (text == "." || text == "..") {
        std::string out(text);
        out.resize(11, ' ');
        return out;
    }
    std::string out(11, ' ');
    const std::size_t dot = text.find('.');
    const std::string_view parts[2] = {text.substr(0, dot), dot == std::string_view::npos
                                                                ? std::string_view{}
                                                                : text.substr(dot + 1)};
    const std::size_t starts[2] = {0, 8};
    const std::size_t widths[2] = {8, 3};
    for (int p = 0; p < 2; ++p) {
        std::size_t i = 0;
        for (char c : parts[p]) {
            if (i >= widths[p]) break;
            if (pattern && c == '*') {
                // Text after the star in the same part is ignored: "A*B.C" becomes A, seven '?', C
                // and two blanks.
                for (; i < widths[p]; ++i) out[starts[p] + i] = '?';
                break;
            }
            out[starts[p] + i++] = UpperChar(c);
        }
    }
    return out;
}

}  // namespace

std::string UpperAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = UpperChar(c);
    return out;
}

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = LowerChar(c);
    return out;
}

namespace {

// Asked for every character of every name the run handles: a table, not a
// search of the list of allowed signs.
constexpr std::array<bool, 256> kDosNameChars = [] {
    std::array<bool, 256> allowed{};
    for (char c = 'A'; c <= 'Z'; ++c) allowed[static_cast<unsigned char>(c)] = true;
    for (char c = '0'; c <= '9'; ++c) allowed[static_cast<unsigned char>(c)] = true;
    for (const char c : std::string_view("!#$%&'()-@^_`{}~"))
        allowed[static_cast<unsigned char>(c)] = true;
    return allowed;
}();

}  // namespace

bool IsDosNameChar(char c) {
    // A char may be signed; without the cast a byte above 127 could index before the start of the
    // table.
    return kDosNameChars[static_cast<unsigned char>(c)];
}

bool IsShortName(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    if (base.empty() || base.size() > 8) return false;
    for (char c : base) {
        if (!IsDosNameChar(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    // A second period lands in the extension and is refused there, since the table holds no
    // period.
    const std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || ext.size() > 3) return false;
    for (char c : ext) {
        if (!IsDosNameChar(c)) return false;
    }
    return true;
}

std::string MakeAlias(std::string_view hostName, int n) {
    std::string_view rest = hostName;
    while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
    // The last period splits the name here, where the other functions split at the first. For ".my
    // file.tar.gz" and 12, the leading period is gone, "~12" leaves five places, the blank is
    // dropped, and the alias is "MYFIL~12.GZ".
    const std::size_t dot = rest.rfind('.');
    const std::string suffix = "~" + std::to_string(n);
    // From eight digits on the suffix alone is longer than 8; the test keeps the unsigned
    // subtraction from wrapping round to a huge room.
    const std::size_t baseRoom = suffix.size() < 8 ? 8 - suffix.size() : 0;
    std::string alias = AllowedUpper(rest.substr(0, dot), baseRoom) + suffix;
    if (dot != std::string_view::npos) {
        const std::string ext = AllowedUpper(rest.substr(dot + 1), 3);
        if (!ext.empty()) alias += "." + ext;
    }
    return alias;
}

bool AppendShortName(std::string& out, std::string_view component) {
    const std::size_t dot = component.find('.');
    const std::string_view base = component.substr(0, dot);
    const std::string_view ext =
        dot == std::string_view::npos ? std::string_view{} : component.substr(dot + 1);
    if (base.empty()) return false;
    // Every path the run names passes here, once per component: the name
    // is made in a buffer and appended in one piece.
    char name[12];
    // Eight characters, a period and three more fill the buffer exactly, so the limits on `i`
    // below are what keep the writes inside it.
    std::size_t size = 0;
    for (std::size_t i = 0; i < base.size(); ++i) {
        const char u = UpperChar(base[i]);
        // Characters beyond the cut are still checked: "longfilename.text" gives "LONGFILE.TEX",
        // but a blank in ninth place refuses the whole component.
        if (!IsDosNameChar(u)) return false;
        if (i < 8) name[size++] = u;
    }
    if (!ext.empty()) name[size++] = '.';
    for (std::size_t i = 0; i < ext.size(); ++i) {
        const char u = UpperChar(ext[i]);
        if (!IsDosNameChar(u)) return false;
        if (i < 3) name[size++] = u;
    }
    out.append(name, size);
    return true;
}

std::optional<std::string> CutToShortName(std::string_view component) {
    std::string name;
    if (!AppendShortName(name, component)) return std::nullopt;
    return name;
}

bool HasWildcards(std::string_view text) {
    return text.find_first_of("*?") != std::string_view::npos;
}

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
    // What nearly every search asks for: every position a '?'.
    if (pattern == "*.*") return true;
    // A pattern without a period leaves the extension blank, so "*" matches "README" but not
    // "README.TXT".
    const std::string p = FixedForm(pattern, true);
    const std::string n = FixedForm(name, false);
    for (std::size_t i = 0; i < 11; ++i) {
        if (p[i] != '?' && p[i] != n[i]) return false;
    }
    return true;
}

std::string FormatDosAttrib(std::uint8_t attributes) {
    static const char kHex[] = "0123456789abcdef";
    const unsigned value = attributes & 0x27u;
    std::string out = "0x";
    // The mask leaves at most 0x27, so two digits are enough: 0x21 gives "0x21", 1 gives "0x1" and
    // 0 gives "0x0".
    if (value >= 16) out.push_back(kHex[value >> 4]);
    out.push_back(kHex[value & 15]);
    return out;
}

std::optional<std::uint8_t> ParseDosAttrib(std::string_view value) {
    const std::size_t nul = value.find('\0');
    if (nul != std::string_view::npos) value = value.substr(0, nul);
    if (value.size() < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) {
        return std::nullopt;
    }
    unsigned result = 0;
    for (char c : value.substr(2)) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        result = result * 16 + digit;
        // Tested after each digit, so a long value is refused before `result` can overflow, while
        // leading zeros may run on.
        if (result > 0xFFFF) return std::nullopt;
    }
    // Bits above the low byte are dropped without failing: "0x121" gives 0x21. The mask of
    // FormatDosAttrib is not applied here.
    return static_cast<std::uint8_t>(result & 0xFF);
}

}  // namespace ferrix::dos
