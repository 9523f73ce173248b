#include "console/error_report.h"

#include <algorithm>
#include <string>

#include "common/dos_values.h"
#include "common/run_stop.h"

namespace ferrix::console {

const char* DosErrorMessage(int code) {
    switch (code) {
        case kInternalFailure:
            return "Internal FERRIX Error.";
        case 150:
            return "Write-Protect error on drive.";
        case 151:
            return "Unknown Unit";
        case 152:
            return "Drive Not Ready.";
        case 154:
            return "Fatal DOS CRC Error.";
        case 156:
            return "Disk Seek Error.";
        case 157:
            return "Disk image is damaged: check it with fsck.fat.";
        case 158:
            return "Disk inserted has not been formatted.";
        case 162:
            return "DOS reports a Hardware Failure.";
        default:
            return "";
    }
}

void ReportDosError(Console& console, LogFile& log, bool beepsOn, int location, int code) {
    // A transfer cut short by Ctrl-C or a terminating signal fails; the
    // break is the stop then, not the failure.
    console.ServiceBreak();
    if (beepsOn) console.Beep();
    const StatusArea& area = console.statusArea;
    console.MoveCursor(area.messageField);
    console.PlainLine(DosErrorMessage(code));
    // What a disk image's drive found wrong goes to the log, where the
    // user can read it when the run is over.
    if (code == dos::kDiskDamaged || code == dos::kNotFormatted) {
        const std::string problems = log.Dos().DriveProblems();
        std::size_t start = 0;
        while (start < problems.size()) {
            std::size_t end = problems.find('\n', start);
            if (end == std::string::npos) end = problems.size();
            log.Line(problems.substr(start, end - start));
            start = end + 1;
        }
    }
    console.MoveCursor(area.promptLine);
    if (dos::IsRetryableCondition(code)) {
        console.PlainLine("Correct problem and press any key (ESC to quit)");
        if (console.ReadKeyCheckEsc()) HaltProgram(console, log, kExitNotFinished);
        ClearMessageLines(console);
        return;
    }
    console.PlainLine("Error Code:" + std::to_string(location) + "/" + std::to_string(code));
    HaltProgram(console, log, kExitNotFinished);
}

// ClearMessageLines blanks this many columns of each message line.
constexpr std::size_t kMessageLineWidth = 69;

void ClearMessageLines(Console& console) {
    const std::string blanks(kMessageLineWidth, ' ');
    console.MoveCursor(console.statusArea.messageField);
    console.PlainText(blanks);
    console.MoveCursor(console.statusArea.promptLine);
    console.PlainText(blanks);
}

bool WarnAndWaitForKey(Console& console, bool beepsOn, std::string_view warning,
                       std::string_view prompt) {
    console.MoveCursor(console.statusArea.messageField);
    if (beepsOn) console.Beep();
    console.SetForeground(colour::kYellow);
    console.WriteText(warning);
    console.MoveCursor(console.statusArea.promptLine);
    console.WriteText(prompt);
    const bool escape = console.ReadKeyCheckEsc();
    // A warning longer than the cleared width (the rename warning reaches
    // column 80) has its tail blanked first, so that the cursor still ends
    // where ClearMessageLines leaves it.
    if (warning.size() > kMessageLineWidth) {
        const console::CellPos field = console.statusArea.messageField;
        console.MoveCursor({field.column + static_cast<int>(kMessageLineWidth), field.row});
        console.PlainText(std::string(warning.size() - kMessageLineWidth, ' '));
    }
    ClearMessageLines(console);
    return escape;
}

void BlankStatusField(Console& console, CellPos field) {
    console.MoveCursor(field);
    console.PlainText(std::string(static_cast<std::size_t>(std::max(0, 79 - field.column)), ' '));
}

void HaltProgram(Console& console, LogFile& log, int exitStatus) {
    // A failure to close the log is not reported: the run is ending anyway.
    (void)log.Close();
    console.RestoreCursor();
    throw RunStop{exitStatus};
}

void AbortOperation(Console& console, LogFile& log) {
    log.Line("FERRIX Operation Aborted.");
    console.SetColours(colour::kWhite, colour::kRed);
    console.PlainLine();
    console.WriteLine("FERRIX Operation Aborted.");
    HaltProgram(console, log, kExitNotFinished);
}

bool CheckEscape(Console& console, LogFile& log) {
    if (!console.KeyWaiting()) return false;
    int code = console.TakeWaitingKeyCode();
    if (code == kEscKey) {
        log.Line("*** ESCAPE HIT BY USER ***");
        return true;
    }
    if (code == 0) (void)console.TakeWaitingKeyCode();
    return false;
}

void OutOfMemory(Console& console, LogFile& log) {
    console.PlainLine();
    console.PlainLine("ERROR - out of Heap memory.");
    console.PlainLine("Execution terminated.");
    HaltProgram(console, log, kExitNotFinished);
}

}  // namespace ferrix::console
