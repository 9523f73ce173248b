// Ctrl-C and the terminal's state on every end of the process. SIGINT sets a
// flag that the keyboards report as Ctrl-Break and wakes any key wait; a
// second SIGINT before the first was acted on puts the terminal back and
// ends the process with the Ctrl-Break status at once. Ends by other signals,
// by exit and by std::terminate put the terminal back too.
#pragma once

#include <termios.h>

#include <string_view>

namespace ferrix::console::host {

// Installs the handlers once per process; later calls do nothing.
void InstallSignalHandlers();

// True when SIGINT arrived and was not yet acted on.
[[nodiscard]] bool BreakPending();
// The break has been acted on.
void ClearBreak();
// Raises the flag as SIGINT does (for tests and for a Ctrl-C key).
void RequestBreak();
// A descriptor that becomes readable when SIGINT arrives (-1 before the
// handlers are installed); key waits poll it beside their input.
[[nodiscard]] int BreakWakeFd();
// Empties the wake descriptor.
void DrainBreakWake();

// Remembers the modes to give back to the terminal on `fd`.
void SaveTerminalModes(int fd, const termios& modes);
// Forgets them (the modes were given back in the ordinary way).
void ForgetTerminalModes();
// Bytes written to `fd` to leave the screen as found (colours reset,
// cursor shown); at most 63 bytes.
void SaveScreenRestore(int fd, std::string_view bytes);
void ForgetScreenRestore();

// Gives back the terminal modes and writes the screen restore bytes;
// async-signal-safe, and safe to call more than once.
void RestoreTerminalNow();

}  // namespace ferrix::console::host
