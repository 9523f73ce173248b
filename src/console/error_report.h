// How a run reacts to trouble: DOS errors of the copy phase shown with a
// retry or a stop, the common stop, the ESC poll and the out-of-memory stop.
#pragma once

#include <string_view>

#include "common/run_stop.h"
#include "console/console.h"
#include "console/log_file.h"

namespace ferrix::console {

// Where a failed operation happened; shown on the "Error Code:" line.
enum ErrorLocation : int {
    kLocOpenSource = 1,
    kLocCloseSource = 2,
    kLocCreateTarget = 3,
    kLocShortTargetWrite = 4,
    kLocCloseTarget = 6,
    kLocCreateAfterMakePath = 10,
    kLocOpenForVerify = 21,
    kLocCloseAfterVerify = 22,
    kLocRename = 30,
    kLocShortRestoreWrite = 54,
    kLocCloseRestored = 56,
    kLocCreatePiece = 63,
    kLocShortPieceHeader = 64,
};

// Code used by callers for a write that came up short.
inline constexpr int kInternalFailure = -1;

// The message shown for a DOS result code (empty for codes without one).
[[nodiscard]] const char* DosErrorMessage(int code);

// Shows the message for `code` on the status area's message line. Returns
// when the user chose to retry (the message lines are blank again); any
// other outcome ends the run through HaltProgram. Nothing is logged.
void ReportDosError(Console& console, LogFile& log, bool beepsOn, int location, int code);

// Blanks the message field and the prompt line of the status area.
void ClearMessageLines(Console& console);

// Blanks a status field from its start up to column 78 through the plain
// output (the Reading or Writing field while a diskette is asked for).
void BlankStatusField(Console& console, CellPos field);

// A warning about the file on the status area (beep when `beepsOn`), in
// yellow: `warning` on the message field and `prompt` on the prompt line,
// then one key; both lines are blank again afterwards. True for ESC.
[[nodiscard]] bool WarnAndWaitForKey(Console& console, bool beepsOn, std::string_view warning,
                                     std::string_view prompt);

// The common stop: closes the log, shows the cursor, ends the run with
// `exitStatus` (kExitFinished or kExitNotFinished of run_stop.h).
[[noreturn]] void HaltProgram(Console& console, LogFile& log, int exitStatus);

// "FERRIX Operation Aborted." to the log and, after a line end, on the
// screen in 15 on 4; then the common stop.
[[noreturn]] void AbortOperation(Console& console, LogFile& log);

// True when the next waiting key is ESC (logged); other keys are consumed.
// Never waits.
[[nodiscard]] bool CheckEscape(Console& console, LogFile& log);

// No memory for a list entry: three lines, then the common stop.
[[noreturn]] void OutOfMemory(Console& console, LogFile& log);

}  // namespace ferrix::console
