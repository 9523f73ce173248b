// The stops that never return (the common stop, an abort, an untested
// failure, Ctrl-Break) end the run by throwing RunStop; the run's starter
// catches it and ends the process with its status. The library never exits.
#pragma once

namespace ferrix {

// Exit statuses that scripts can tell apart.
// The run finished: the closing line said "Complete" and no copy failed
// verification, or there was nothing to copy, or the usage screen was shown.
inline constexpr int kExitFinished = 0;
// The run did not finish: the user ended it, it stopped on an error that it
// reported on the screen, or copies failed verification.
inline constexpr int kExitNotFinished = 1;
// FERRIX_DRIVES could not be read; nothing was started.
inline constexpr int kExitBadDriveMap = 2;
// Exit status after Ctrl-Break.
inline constexpr int kBreakExitStatus = 255;

struct RunStop {
    int exitStatus = kExitFinished;
};

}  // namespace ferrix
