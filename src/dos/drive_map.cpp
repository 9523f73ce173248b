/*
 * Turns the text of semicolon-separated letter and path entries into a DriveMap sorted by letter.
 * ParseDriveMap cuts the text into entries and hands them one by one to ParseEntry, which fills a
 * DriveSpec or returns the reason it cannot. ReadNumber and AbsoluteDir do the conversions for it.
 * The first bad entry ends the run with one error line, so a caller gets either the complete map
 * or an empty one. The host is asked about a path only when size or cluster was given.
 */
#include "dos/drive_map.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include <sys/stat.h>

#include "dos/dos_names.h"
#include "dos/fat_volume.h"

namespace ferrix::dos {
namespace {

// The text with control characters shown as '?', so that an error stays one line.
std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Without the cast, bytes from 128 up would be negative where char is signed and turn into
        // '?'; with it, UTF-8 names pass unchanged.
        if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
    }
    return out;
}

// An unsigned decimal number with an optional K or M suffix when `suffix`.
std::optional<std::int64_t> ReadNumber(std::string_view text, bool suffix) {
    std::int64_t unit = 1;
    if (suffix && !text.empty()) {
        const char last = text.back();
        if (last == 'K' || last == 'k') unit = 1024;
        if (last == 'M' || last == 'm') unit = 1024 * 1024;
        // Only a recognized suffix is cut off: "360K" leaves "360" with unit 1024, giving 368640,
        // while "12X" keeps its X and fails as a non-digit. A lone "K" leaves nothing and is
        // refused below.
        if (unit != 1) text.remove_suffix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tested before the multiplication, since signed overflow is undefined: value * 10 + digit
        // fits exactly when value is at most (kMax - digit) / 10.
        if (value > (kMax - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    if (value > kMax / unit) return std::nullopt;
    return value * unit;
}

// `dir` made absolute against `workingDir`, with "." components, doubled and
// trailing slashes removed. ".." stays: the kernel resolves it through any
// symbolic link, as the user meant.
std::string AbsoluteDir(std::string_view dir, std::string_view workingDir) {
    std::string joined;
    // front() needs a non-empty `dir`; ParseEntry turns an empty one away before calling.
    if (dir.front() != '/') {
        joined = std::string(workingDir) + "/";
    }
    joined += dir;
    std::string out;
    std::size_t pos = 0;
    // Each pass takes the text up to the next slash. With "/w" as working directory, "./a//b/" is
    // joined to "/w/./a//b/" and comes out as "/w/a/b".
    while (pos <= joined.size()) {
        std::size_t end = joined.find('/', pos);
        if (end == std::string::npos) end = joined.size();
        const std::string_view part(joined.data() + pos, end - pos);
        if (!part.empty() && part != ".") {
            out += "/";
            out += part;
        }
        pos = end + 1;
    }
    // Nothing is left when the path was "/" or only "." components below it, and that means the
    // root.
    return out.empty() ? "/" : out;
}

// Partitions beyond this many are not looked for: a disk's logical drives
// come one after another in a chain, and a longer one is damage.
constexpr std::int64_t kMaxPartition = 64;

// Reads one entry; gives the reason when it is malformed.
std::optional<std::string> ParseEntry(std::string_view entry, std::string_view workingDir,
                                      DriveSpec& spec) {
    // "Q=" passes this test and is refused further down for its empty directory.
    if (entry.size() < 2 || entry[1] != '=') return "expected L=DIR";
    const char letter = UpperAscii(entry.substr(0, 1))[0];
    if (letter < 'A' || letter > 'Z') return "drive letter must be A to Z";
    spec.letter = letter;
    std::vector<std::string_view> parts;
    const std::string_view rest = entry.substr(2);
    // Commas always separate, so a path cannot contain one. A trailing comma yields an empty last
    // part, which is then reported as an unknown option.
    for (std::size_t pos = 0;;) {
        const std::size_t comma = rest.find(',', pos);
        parts.push_back(
            rest.substr(pos, comma == std::string_view::npos ? rest.npos : comma - pos));
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    if (parts[0].empty()) return "no directory";
    spec.dir = AbsoluteDir(parts[0], workingDir);
    bool sizeSeen = false;
    bool clusterSeen = false;
    bool formatSeen = false;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const std::string_view option = parts[i];
        const std::size_t eq = option.find('=');
        const std::string name = LowerAscii(option.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : option.substr(eq + 1);
        // Whether '=' was present is part of the match: "ro=1" and a bare "size" both fall through
        // to the unknown option error.
        if (name == "ro" && eq == std::string_view::npos) {
            if (spec.readOnly) return "option ro given twice";
            spec.readOnly = true;
        } else if (name == "size" && eq != std::string_view::npos) {
            if (sizeSeen) return "option size given twice";
            sizeSeen = true;
            const auto number = ReadNumber(value, true);
            if (!number || *number == 0) return "size must be a number above 0 (K or M suffix)";
            spec.size = *number;
            spec.kind = DriveKind::Directory;
        } else if (name == "cluster" && eq != std::string_view::npos) {
            if (clusterSeen) return "option cluster given twice";
            clusterSeen = true;
            const auto number = ReadNumber(value, false);
            // The upper bound is what makes the narrowing cast to 32 bits below lossless.
            if (!number || *number == 0 || *number > std::numeric_limits<std::uint32_t>::max()) {
                return "cluster must be a number above 0";
            }
            spec.cluster = static_cast<std::uint32_t>(*number);
            spec.kind = DriveKind::Directory;
        } else if (name == "format" && eq != std::string_view::npos) {
            if (formatSeen) return "option format given twice";
            formatSeen = true;
            const DisketteFormat* format = FindDisketteFormat(value);
            if (format == nullptr) {
                return "format must be one of 160K, 180K, 320K, 360K, 720K, 1.2M, 1.44M, 2.88M";
            }
            // The table's own spelling is kept, not the user's: "1440k" is stored as "1.44M".
            spec.format = std::string(format->name);
        } else if (name == "part" && eq != std::string_view::npos) {
            // No separate flag is needed, because 0 is refused as a value and so still means "not
            // given".
            if (spec.partition != 0) return "option part given twice";
            const auto number = ReadNumber(value, false);
            if (!number || *number == 0 || *number > kMaxPartition) {
                return "part must be a number from 1 to " + std::to_string(kMaxPartition);
            }
            spec.partition = static_cast<int>(*number);
        } else {
            return "unknown option \"" + std::string(option) + "\"";
        }
    }
    // Conflicts are judged after all options are read, so their order in the entry does not
    // matter. Past these checks `kind` can only still be Any when an image option sets it to
    // Image.
    const bool imageOption = formatSeen || spec.partition != 0;
    if (formatSeen && spec.partition != 0) return "format makes a diskette, which has no partitions";
    if (imageOption && (sizeSeen || clusterSeen)) {
        return "size and cluster do not apply to a disk image";
    }
    if (imageOption) spec.kind = DriveKind::Image;
    // An image already there fixes its own size and cluster: giving them is
    // a mistake worth stopping for, not an option to pass over.
    struct stat st {};
    // A path that does not exist passes here.
    if ((sizeSeen || clusterSeen) && stat(spec.dir.c_str(), &st) == 0 &&
        (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))) {
        return "size and cluster do not apply to a disk image";
    }
    return std::nullopt;
}

}  // namespace

const DriveSpec* DriveMap::Find(char letter) const {
    // Stored letters are upper case already, as ParseEntry makes them, so only the argument needs
    // converting.
    const char upper = UpperAscii(std::string_view(&letter, 1))[0];
    for (const DriveSpec& spec : drives) {
        if (spec.letter == upper) return &spec;
    }
    return nullptr;
}

bool ParseDriveMap(std::string_view value, std::string_view workingDir, DriveMap& map,
                   std::string& error) {
    // Emptied before anything is checked, so that after a failure the caller does not go on with
    // an earlier map.
    map.drives.clear();
    error.clear();
    if (value.empty()) value = kDefaultDriveMap;
    // Entries gather here and reach `map` only when all of them were accepted.
    DriveMap parsed;
    std::size_t pos = 0;
    // The bound is inclusive, so the piece after a final ';' is visited too; it is empty and
    // skipped. `pos` then lies past the size, which ends the loop.
    while (pos <= value.size()) {
        std::size_t end = value.find(';', pos);
        if (end == std::string_view::npos) end = value.size();
        const std::string_view entry = value.substr(pos, end - pos);
        pos = end + 1;
        if (entry.empty()) continue;
        DriveSpec spec;
        std::optional<std::string> reason = ParseEntry(entry, workingDir, spec);
        // Looked up only for a well-formed entry, whose letter is known to be set.
        if (!reason && parsed.Find(spec.letter) != nullptr) {
            reason = std::string("drive ") + spec.letter + ": mapped twice";
        }
        if (reason) {
            error = "FERRIX_DRIVES: invalid entry \"" + Printable(entry) + "\": " + *reason;
            return false;
        }
        parsed.drives.push_back(std::move(spec));
    }
    // Reached by a value such as ";", which is not empty and so did not take the default map.
    if (parsed.drives.empty()) {
        error = "FERRIX_DRIVES: no drive mapped in \"" + Printable(value) + "\"";
        return false;
    }
    // Letters are unique by now, so the order is fully determined whatever order the entries came
    // in.
    std::sort(parsed.drives.begin(), parsed.drives.end(),
              [](const DriveSpec& a, const DriveSpec& b) { return a.letter < b.letter; });
    map = std::move(parsed);
    return true;
}

}  // namespace ferrix::dos
