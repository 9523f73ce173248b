// Proving a drive letter valid and asking the user to ready a drive.
#pragma once

#include <string>

#include "console/console.h"
#include "console/log_file.h"
#include "dos/dos_services.h"

namespace ferrix::console {

// The current directory of a drive: "\" for its root, else "\DIR\SUB\".
// A drive that is not ready is prompted for until ready; an invalid drive
// ends the run with the invalid-drive line.
[[nodiscard]] std::string DriveCurrentDirectory(dos::DosServices& dos, Console& console,
                                                LogFile& log, char letter);

// The start-up prompt for a drive that is not ready. Returns after a key
// other than ESC; ESC ends the run.
void DriveNotReady(Console& console, LogFile& log);

// The prompt for a failed directory search on a drive. Returns after a key
// other than ESC; ESC ends the run.
void DisketteNotReady(Console& console, LogFile& log, bool beepsOn, bool copyPhaseStarted,
                      char letter);

}  // namespace ferrix::console
