// The screen and keyboard of the host process, chosen by what standard
// output and standard input are: a terminal screen or a transcript, a
// terminal keyboard or a byte stream.
#pragma once

#include <memory>

#include "console/screen.h"

namespace ferrix::console {

class HostConsole {
  public:
    virtual ~HostConsole() = default;
    [[nodiscard]] virtual Screen& screen() = 0;
    [[nodiscard]] virtual Keyboard& keyboard() = 0;
    // Writes out the last output and leaves the terminal as it was found.
    // Runs once; later calls (and the one made at process exit) do nothing.
    virtual void Finish() = 0;
};

// Builds the host's screen on `outFd` and keyboard on `inFd`, and installs
// the Ctrl-C handling and the restore of the terminal at every end of the
// process. `noColor`: write cells without colour sequences.
[[nodiscard]] std::unique_ptr<HostConsole> MakeHostConsole(int inFd, int outFd, bool noColor);

// True when the variable NO_COLOR is set and not empty.
[[nodiscard]] bool NoColorRequested();

// Parses a terminal's cursor report "ESC [ row ; column R" at the start of
// `reply`; gives the place and the count of bytes it took, or a count of 0.
struct CursorReport {
    CellPos place;
    std::size_t length = 0;
};
[[nodiscard]] CursorReport ParseCursorReport(std::string_view reply);

}  // namespace ferrix::console
