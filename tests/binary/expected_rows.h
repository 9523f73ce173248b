// The rows a run of the binary shows, shared by the transcript and the
// terminal tests: both screens must hold the same text.
#pragma once

#include <string>
#include <vector>

#include "run/run.h"

namespace ferrix::binary_test {

inline const std::string kMarker = "\xe2\x96\xba";  // the byte 0x10 as its glyph
inline const std::string kQuestion = "Continue with Copy (y/n)?";
inline const std::string kClosing = "FERRIX Operation Complete, 2 files Copied, 12 bytes.";
inline const std::string kAborted = "FERRIX Operation Aborted.";

// The first row: name, version and the start of the notice, without the
// blanks a row loses at its end.
inline std::string Banner() {
    std::string text =
        "FERRIX " + std::string(kProgramVersion) + "    " + std::string(kNoticeText.substr(0, 40));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

inline std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The status area as the copy of ONE.TXT (5 bytes) and TWO.TXT (7 bytes)
// leaves it: the last file read and written, the marker on the writing line,
// the progress at its end.
inline std::vector<std::string> FinalStatusArea() {
    return {" Reading: C:\\TWO.TXT", kMarker + "Writing: A:\\TWO.TXT",
            " Message:  % complete:  100.0"};
}

// The whole screen of that copy without "/#".
inline std::vector<std::string> PlainCopy() {
    return Concat({{Banner(), "Files to Copy: 2, at 12 bytes.  Press <ESC> to abort", ""},
                   FinalStatusArea(),
                   {"", kClosing}});
}

// With "/#": the question, then the cursor's empty row as written while the
// run waits for the answer.
inline std::vector<std::string> Question() {
    return {Banner(), "Files to Copy: 2, at 12 bytes.", kQuestion, ""};
}

inline std::vector<std::string> QuestionYes() {
    return Concat({Question(), {"  Press <ESC> to abort", ""}, FinalStatusArea(), {"", kClosing}});
}

inline std::vector<std::string> QuestionNo() {
    return Concat({Question(), {kAborted}});
}

// Thirty malformed buffer switches: a line for each, then the abort; more
// rows than the screen holds, so the screen scrolls.
inline std::vector<std::string> ManySwitchErrorsArgs() {
    std::vector<std::string> args{"C:*.TXT", "A:"};
    for (int i = 1; i <= 30; ++i) args.push_back("/f" + std::to_string(i));
    return args;
}

inline std::vector<std::string> ManySwitchErrors() {
    std::vector<std::string> rows{Banner()};
    rows.insert(rows.end(), 30, "/B parameter must be in format: /b:nnn");
    return Concat({rows, {"", kAborted}});
}

}  // namespace ferrix::binary_test
