/*
 * Turns the command line into paths and settings. ProcessCommandLine first runs ParseCommandLine,
 * which takes up to two leading paths and hands the remaining arguments to DispatchSwitch; that
 * sets plain flags itself and calls a handler where a switch has more text to check. A second pass
 * then loads the environment variables named by "/e" switches, when it is already known whether
 * the command line gave a source. A malformed switch prints a message and sets `parameterError`,
 * and reading goes on, while a variable that is not found aborts the run.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include "run/run.h"

namespace ferrix {

using namespace console::colour;
namespace {

constexpr std::uint8_t kSwitchColour = kYellow;

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char above 127 can have.
char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// A switch error in the switch colour.
void ColouredError(Run& run, std::string_view message) {
    run.console.SetForeground(kSwitchColour);
    run.console.WriteLine(message);
    run.state.parameterError = true;
}

// A switch error through the plain output.
void PlainError(Run& run, std::string_view message) {
    run.console.PlainLine(message);
    run.state.parameterError = true;
}

// Reads `currentParameter`, not an argument, so DispatchSwitch must have stored the switch there
// first. The message shows the text as cut to kParameterLength.
void NotRecognized(Run& run) {
    ColouredError(run, run.currentParameter + " parameter not recognized.");
}

void ArchiveSwitch(Run& run, std::string_view p) {
    RunSettings& set = run.settings;
    // The first well-formed "/a" wins. A malformed one leaves `archiveFilter` false, so a later
    // "/a+" is still taken, though `parameterError` stays set.
    if (set.archiveFilter) return;
    if (p.size() >= 3 && (p[2] == '+' || p[2] == '-')) {
        set.archiveFilter = true;
        set.archiveBitSet = p[2] == '+';
        return;
    }
    ColouredError(run, "/A parameter must be followed by a + or -");
}

void OverlaySwitch(Run& run, std::string_view p) {
    RunSettings& set = run.settings;
    if (set.overlayCheck) return;
    run.console.SetForeground(kSwitchColour);
    // "/c" asks about overlays, "/c-" skips them without asking. The length test comes first
    // because p[2] exists only from three characters on.
    if (p.size() == 2) {
        set.overlayCheck = true;
    } else if (p[2] == '-') {
        set.overlayCheck = true;
        set.overlayAutoSkip = true;
    } else {
        static constexpr std::string_view kMessage = "/C parameter must be in format /c or /c-";
        ColouredError(run, kMessage);
        run.log.Line(kMessage);
    }
}

void DateSwitch(Run& run, std::string_view p) {
    RunSettings& set = run.settings;
    if (set.dateFilter) return;
    // Set before any check, so a second "/d" is ignored even when the first was malformed.
    set.dateFilter = true;
    run.console.SetForeground(kSwitchColour);
    // The three format checks all run before the return, so one switch can report several faults:
    // a bare "/d" gives all three messages.
    bool error = false;
    char lastChar = p.back();
    if (lastChar == '+' || lastChar == '-') {
        set.dateOnOrBefore = lastChar == '-';
    } else {
        ColouredError(run, "Date parm must be followed by + or -");
        error = true;
    }
    if (p.size() < 3 || p[2] != ':') {
        ColouredError(run, "Date parm must be in format /d:mm/dd/yy");
        error = true;
    }
    // Cuts the three characters "/d:" in front and the sign at the end: "/d:03/14/91+" has 12
    // characters, so 8 are taken from position 3, giving "03/14/91". At four characters or fewer
    // nothing lies between them.
    std::string_view dateText = p.size() > 4 ? p.substr(3, p.size() - 4) : std::string_view{};
    if (dateText.empty()) {
        ColouredError(run, "Date parm must contain date information");
        error = true;
    }
    if (error) return;
    ParsedDate date = ParseDateText(dateText);
    // The limit has the same form as DateKey gives for a file, so the two compare as plain
    // numbers: "03/14/91" becomes 910314.
    set.dateLimit = date.value;
    if (!date.valid) ColouredError(run, "Date not valid");
}

void SizeSwitch(Run& run, std::string_view p) {
    RunSettings& set = run.settings;
    if (set.sizeFilter) return;
    set.sizeFilter = true;
    run.console.SetForeground(kSwitchColour);
    if (p.size() < 3 || p[2] != ':') {
        ColouredError(run, "/Z parameter must be in format:  /z:nnnnn+");
        return;
    }
    char lastChar = p.back();
    if (lastChar == '+' || lastChar == '-')
        set.sizeAtLeast = lastChar == '+';
    else
        PlainError(run, "/Z parameter must end in + or -");
    // As with the date, the last character is dropped as the sign: "/z:5000+" leaves "5000".
    // "/z:+" leaves an empty text, which ConvertNumber refuses, so it is reported as not numeric.
    std::string_view number = p.size() > 4 ? p.substr(3, p.size() - 4) : std::string_view{};
    std::int32_t limit = 0;
    if (ConvertNumber(number, limit))
        set.sizeLimit = limit;
    else
        PlainError(run, "/Z parameter size value must be numeric");
}

// Can lower `maxBuffers` but never raise it: with a maximum of 50, "/f:20" gives 20 and "/f:80"
// changes nothing. No sign is expected at the end, so everything after the colon must be a number.
void BufferSwitch(Run& run, std::string_view p) {
    run.console.SetForeground(kSwitchColour);
    if (p.size() < 3 || p[2] != ':') {
        PlainError(run, "/B parameter must be in format: /b:nnn");
        return;
    }
    std::int32_t value = 0;
    if (!ConvertNumber(p.substr(3), value)) {
        PlainError(run, "/B parameter maximum buffers value must be numeric");
        return;
    }
    value = std::min<std::int32_t>(value, 32767);
    if (value < run.settings.maxBuffers) run.settings.maxBuffers = value;
}

// Serves both "/s" and "/sys", told apart by length. With the slash removed, one or two characters
// are the subdirectory switch; three or more must begin with "SYS" in either case.
void SubdirSwitch(Run& run, std::string_view p) {
    RunSettings& set = run.settings;
    run.console.SetForeground(kSwitchColour);
    std::string_view t = p.substr(1);
    if (t.size() < 3) {
        // The first valid form wins: "/s" after "/s-" does not turn mirroring on.
        if (set.includeSubdirs) return;
        if (t.size() == 1) {
            set.mirrorSubdirs = true;
            set.includeSubdirs = true;
            set.createTargetDirs = true;
        } else if (t[1] == '-') {
            // "/s-" walks the subdirectories but leaves `mirrorSubdirs` and `createTargetDirs` as
            // they were.
            set.includeSubdirs = true;
        } else {
            ColouredError(run, "/S parameter must be in format /S or /S-");
        }
        return;
    }
    if (Upper(t[1]) == 'Y' && Upper(t[2]) == 'S')
        set.systemFiles = true;
    else
        NotRecognized(run);
}

// The whole switch is compared, so "/v" and "/vt" set separate flags, both may be given, and "/vx"
// is an error.
void VerifySwitch(Run& run, std::string_view p) {
    std::string upper(p);
    std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
    if (upper == "/V")
        run.settings.dosVerify = true;
    else if (upper == "/VT")
        run.settings.trueVerify = true;
    else
        NotRecognized(run);
}

void ExcludeSwitch(Run& run, std::string_view p) {
    RunSettings& set = run.settings;
    if (p.size() < 3) return;
    set.excludeFilter = true;
    // Room for five masks; a sixth is ignored.
    if (static_cast<std::size_t>(set.excludeCount) >= kMaxExcludeMasks) return;
    // Skips "/x:" and keeps at most kExcludeMaskLength characters. A bare "/x:" still uses up a
    // place, with an empty mask that matches no name.
    set.excludeMasks[static_cast<std::size_t>(set.excludeCount)] =
        std::string(p.substr(3, kExcludeMaskLength));
    ++set.excludeCount;
}

}  // namespace

// Accepts leading spaces, then an optional sign, then an optional "$" for hexadecimal: "$1F" gives
// 31 and "-$10" gives -16. Trailing spaces, other characters or a text without digits fail, and
// `value` is written only on success.
bool ConvertNumber(std::string_view text, std::int32_t& value) {
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    if (i >= text.size()) return false;
    std::int64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        int digit = -1;
        char c = text[i];
        if (c >= '0' && c <= '9') digit = c - '0';
        if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0) return false;
        magnitude = magnitude * base + digit;
        // Checked after every digit, so the next multiplication starts from at most 2147483648 and
        // cannot overflow 64 bits. That bound is one above the largest positive result because
        // -2147483648 must still pass; the positive case is refused below.
        if (magnitude > 2147483648LL) return false;
    }
    std::int64_t result = negative ? -magnitude : magnitude;
    if (result > 2147483647LL || result < -2147483648LL) return false;
    value = static_cast<std::int32_t>(result);
    return true;
}

// Reads month/day/year or year/month/day with years 33 to 99: "3/14/91" and "91/3/14" both give
// 910314. The separator may be any character that is not a digit.
ParsedDate ParseDateText(std::string_view text) {
    // Up to three groups of digits; any other character closes a group.
    std::string groups[3];
    int current = 0;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            groups[current] += c;
            continue;
        }
        // A separator after the third group is refused even with nothing behind it, so "3/14/91/"
        // is not valid. The check also keeps `current` within the array.
        if (++current > 2) return {};
    }
    // Values of groups with many digits are held at a bound no date reaches.
    auto valueOf = [](const std::string& group) {
        std::int64_t v = 0;
        for (char c : group) v = std::min<std::int64_t>(v * 10 + (c - '0'), 1000000);
        return v;
    };
    std::int64_t p = valueOf(groups[0]);
    std::int64_t q = valueOf(groups[1]);
    std::int64_t r = valueOf(groups[2]);
    if (groups[1].empty()) return {};
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    // The third group decides the order. Above 32 it cannot be a day, so it is the year; otherwise
    // the first group must be the year. A missing third group counts as 0 and fails the day test.
    if (r > 32) {
        if (!(r <= 99 && p >= 1 && p <= 12 && q >= 1 && q <= 31)) return {};
        year = r;
        month = p;
        day = q;
    } else {
        if (!(p >= 33 && p <= 99 && q >= 1 && q <= 12 && r >= 1 && r <= 31)) return {};
        year = p;
        month = q;
        day = r;
    }
    // The groups joined as two-digit texts; built from their values, so that
    // a group written with extra leading zeros gives the same date.
    return {static_cast<std::int32_t>(year * 10000 + month * 100 + day), true};
}

// Anything without a leading slash is dropped silently, except "?", which shows the usage.
void DispatchSwitch(Run& run, std::string_view text) {
    run.currentParameter = std::string(text.substr(0, kParameterLength));
    // A copy, so the views given to the handlers do not depend on `run.currentParameter` staying
    // unchanged.
    const std::string p = run.currentParameter;
    if (p.empty() || p[0] != '/') {
        if (p == "?") ShowUsage(run);
        return;
    }
    if (p.size() < 2) {
        NotRecognized(run);
        return;
    }
    RunSettings& set = run.settings;
    // Only the second character picks the case, so for switches without a handler the rest is
    // mostly ignored: "/hidden" acts like "/h".
    switch (Upper(p[1])) {
        case 'A':
            ArchiveSwitch(run, p);
            break;
        case 'B':
            set.breakFiles = true;
            break;
        case 'C':
            OverlaySwitch(run, p);
            break;
        case 'D':
            DateSwitch(run, p);
            break;
        case 'E':
            break;  // read by the command-line reader
        case 'F':
            BufferSwitch(run, p);
            break;
        case 'H':
            set.hiddenFiles = true;
            break;
        case 'L':
            OpenLog(run);
            break;
        case 'M':
            set.moveFiles = true;
            break;
        case 'O':
            if (p.size() >= 3 && Upper(p[2]) == 'A') set.keepAttributes = true;
            break;
        case 'P':
            set.promptEachFile = true;
            break;
        case 'Q':
            set.beepsOn = false;
            break;
        case 'R':
            break;  // restore mode is found before the switches are read
        case 'S':
            SubdirSwitch(run, p);
            break;
        case 'T':
            set.todaysDate = true;
            break;
        case 'V':
            VerifySwitch(run, p);
            break;
        case 'X':
            ExcludeSwitch(run, p);
            break;
        case 'Z':
            SizeSwitch(run, p);
            break;
        case '#':
            set.showSizeInfo = true;
            break;
        case '@':
            set.resetSourceArchive = true;
            break;
        case '^':
            set.scrollPrompts = true;
            break;
        case '?':
            ShowUsage(run);
        default:
            NotRecognized(run);
            break;
    }
}

// Paths count only at the front. In "/s C:\A" the first argument is a switch, so no source is
// taken and DispatchSwitch later drops "C:\A".
void ParseCommandLine(Run& run) {
    run.paths.targetSpec.clear();
    const auto& args = run.args;
    std::size_t next = 0;
    // An empty argument (possible only from a caller that did not split a
    // command line) is a path like any other, never a switch.
    if (!args.empty() && !args[0].starts_with('/')) {
        run.paths.sourceSpec = args[0];
        run.sourceGiven = true;
        next = 1;
        if (args.size() > 1 && !args[1].starts_with('/')) {
            run.paths.targetSpec = args[1];
            next = 2;
        }
    }
    for (; next < args.size(); ++next) DispatchSwitch(run, args[next]);
}

void ProcessCommandLine(Run& run) {
    LogCommandLine(run);
    ParseCommandLine(run);
    // Runs after all other switches. With several "/e" switches, the first variable that holds a
    // path sets `sourceGiven`; later ones then add only switches.
    for (const std::string& arg : run.args) {
        std::string_view cut = std::string_view(arg).substr(0, kParameterLength);
        if (cut.size() >= 2 && cut[0] == '/' && Upper(cut[1]) == 'E') LoadOptionSet(run, cut);
    }
}

void LoadOptionSet(Run& run, std::string_view text) {
    // Drops "/e:", so "/e:NAME" looks up "NAME". The caller has already cut the text to
    // kParameterLength, which limits the name too.
    std::string name(text.size() > 3 ? text.substr(3) : std::string_view{});
    std::string value = run.platform.environment.Get(name);
    // An empty variable is treated like one that does not exist.
    if (!value.empty()) {
        ApplyOptionSet(run, value, name);
        return;
    }
    std::string message = "ERROR: Unable to find variable " + name + " in environment.";
    run.console.SetColours(kWhite, kRed);
    run.console.WriteLine(message);
    run.log.Line(message);
    AbortRun(run);
}

// Splits the value at spaces. Switches are only collected in `optionList`, not carried out here;
// the first path becomes the source and each later one replaces the target.
void ApplyOptionSet(Run& run, std::string_view value, std::string_view name) {
    std::string logLine = "Environ. Var " + std::string(name) + ":";
    bool pathTaken = false;
    std::size_t i = 0;
    while (i < value.size()) {
        while (i < value.size() && value[i] == ' ') ++i;
        if (i >= value.size()) break;
        std::size_t start = i;
        while (i < value.size() && value[i] != ' ') ++i;
        std::string_view token = value.substr(start, i - start);
        run.currentParameter = std::string(token.substr(0, kParameterLength));
        if (token[0] == '/') {
            // Room for twenty collected switches; later ones are ignored, and
            // the log lists only what was collected.
            if (run.optionList.size() < kMaxOptionList) {
                logLine += " " + run.currentParameter;
                run.optionList.push_back(run.currentParameter);
            }
            continue;
        }
        // A source given earlier shuts out every path in the variable, targets included, and they
        // do not appear in the log line.
        if (run.sourceGiven) continue;
        if (!pathTaken)
            run.paths.sourceSpec = std::string(token);
        else
            run.paths.targetSpec = std::string(token);
        pathTaken = true;
        logLine += " " + std::string(token);
    }
    // Set only after the loop. Set at the first path, it would make the test above skip the target
    // that follows.
    if (pathTaken) run.sourceGiven = true;
    run.log.Line(logLine);
}

}  // namespace ferrix
