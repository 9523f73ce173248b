/*
 * Looks up a drive's current directory and prompts the user when a drive or diskette is not ready.
 * Each prompt waits for one key: ESC ends the run through HaltProgram, another key returns so that
 * the operation can be tried again.
 */
#include "console/drive_readiness.h"

#include "console/error_report.h"

namespace ferrix::console {

std::string DriveCurrentDirectory(dos::DosServices& dos, Console& console, LogFile& log,
                                  char letter) {
    // Drives are numbered from the upper-case letters: 'A' (65) gives 1 and 'C' gives 3; codes up
    // to 64 give 0.
    int driveNumber = static_cast<unsigned char>(letter) <= 64 ? 0 : letter - 64;
    for (;;) {
        std::string dir;
        dos::ResultCode rc = dos.GetCurrentDirectory(driveNumber, dir);
        if (rc == dos::kOk) {
            std::string answer = "\\" + dir;
            // The root comes back as an empty name and stays "\"; "DOS\BIN" becomes "\DOS\BIN\".
            if (answer.back() != '\\') answer += '\\';
            return answer;
        }
        if (rc == dos::kDriveNotReady) {
            DriveNotReady(console, log);
            continue;
        }
        console.PlainLine(std::string("Drive \"") + letter + ":\" specified is invalid.");
        HaltProgram(console, log, kExitNotFinished);
    }
}

void DriveNotReady(Console& console, LogFile& log) {
    console.PlainLine(" ");
    console.PlainLine("ERROR: Drive not ready");
    console.PlainLine("Ready drive then press any key (ESC to quit)");
    if (console.ReadKeyCheckEsc()) HaltProgram(console, log, kExitNotFinished);
}

void DisketteNotReady(Console& console, LogFile& log, bool beepsOn, bool copyPhaseStarted,
                      char letter) {
    if (beepsOn) console.Beep();
    CellPos remembered = console.Cursor();
    if (copyPhaseStarted) {
        console.MoveCursor(console.statusArea.messageField);
        console.PlainText("Error: Diskette not ready.");
        console.MoveCursor(console.statusArea.promptLine);
    } else {
        console.PlainText("Error: ");
    }
    console.PlainText(std::string("Ready disk ") + letter + ":, press key (ESC to quit)");
    if (console.ReadKeyCheckEsc()) HaltProgram(console, log, kExitNotFinished);
    if (copyPhaseStarted) {
        ClearMessageLines(console);
    } else {
        console.MoveCursor(remembered);
        // The two texts take 7 and 38 columns, so 58 blanks cover them; the cursor then returns
        // for the next output to start there.
        console.PlainText(std::string(58, ' '));
        console.MoveCursor(remembered);
    }
}

}  // namespace ferrix::console
