/*
 * Prints the switch summary between two ruled lines and then ends the program through HaltProgram
 * with kExitFinished, so a request for help does not lead on to a copy.
 */
#include <string>

#include "console/error_report.h"
#include "run/run.h"

namespace ferrix {

using namespace console::colour;

// The table is plain text with no link to DispatchSwitch: a switch added or changed there must be
// changed here by hand. Each entry describes two switches side by side, except the last three, so
// the padding inside the strings keeps the right column aligned.
void ShowUsage(Run& run) {
    static constexpr const char* kLines[] = {
        " /a  - copy based on archive bit       /@   - reset archive bit on original",
        " /c  - check for file overlay          /^   - scroll prompt/overlay",
        " /d  - copy by date (/d:mm/dd/yy[+-])  /#   - display size info before copying",
        " /f  - Limit number of 4K buffers      /sys - copy system files",
        " /h  - copy Hidden files               /t   - place todays date on files",
        " /m  - move files - delete originals   /v   - DOS Verify",
        " /p  - prompt for each file            /vt  - True Verification (32 bit CRC)",
        " /q  - quiet operation (no beeps)      /z   - copy based on size (/z:nnnn[+-])",
        " /l  - log feature /l:<filename>[+-]   /oa  - keep original attributes",
        " /x  - exclude files /x:[mask]         /s   - mirror subdirectories",
        " /b  - Break large files over multiple diskettes",
        " /r  - Restore files broken with /b",
        " /e  - use Environment variable setup (/e:<varname>)",
    };
    console::Console& con = run.console;
    con.SetForeground(kYellow);
    con.WriteLine("FERRIX V#2.10  " + std::string(kNoticeText));
    const std::string rule(79, '-');
    con.WriteText(rule);
    con.PlainLine();
    for (const char* line : kLines) con.WriteLine(line);
    con.WriteText(rule);
    con.PlainLine();
    console::HaltProgram(con, run.log, kExitFinished);
}

}  // namespace ferrix
