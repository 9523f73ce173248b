// The stops that never return (the common stop, an abort, an untested
// failure, Ctrl-Break) end the run by throwing RunStop; the run's starter
// catches it and ends the process with its status. The library never exits.
#pragma once

namespace ferrix {

struct RunStop {
    int exitStatus = 0;
};

// Exit status after Ctrl-Break.
inline constexpr int kBreakExitStatus = 255;

}  // namespace ferrix
