// Ctrl-C, the terminating signals and the terminal's state on every end of
// the process. SIGINT sets a flag that the keyboards report as Ctrl-Break and
// wakes any key wait. SIGTERM, SIGHUP, SIGQUIT and SIGPIPE raise the same
// flag and are remembered, so that the run stops as at Ctrl-Break, cleans up,
// and the process then ends by that signal. A second signal before the first
// was acted on puts the terminal back and ends the process at once. Ends by
// exit and by std::terminate put the terminal back too.
#pragma once

#include <termios.h>

#include <string_view>

namespace ferrix::console::host {

// Installs the handlers once per process; later calls do nothing. A signal
// that the process was started with ignored stays ignored (SIGHUP under
// nohup, SIGINT and SIGQUIT in a background job). The stop signals are
// unblocked, so that one already pending is acted on from here on.
void InstallSignalHandlers();

// True when a break (SIGINT or a terminating signal) arrived and was not yet
// acted on.
[[nodiscard]] bool BreakPending();
// The break has been acted on.
void ClearBreak();
// Raises the flag as SIGINT does (for tests and for a Ctrl-C key).
void RequestBreak();
// Raises the flag as the handler of the terminating signal `signalNumber`
// does: the run stops at its next break check and the process is to end by
// that signal. Standard output found closed calls it with SIGPIPE.
void RequestSignalEnd(int signalNumber);
// The terminating signal the process is to end by once the run has cleaned
// up; 0 when none came (Ctrl-C ends with a status instead). The first one
// that came is kept.
[[nodiscard]] int EndingSignal();
// Puts the terminal back, gives `signalNumber` its default action and
// raises it, so the process ends by it; ends with 128 + the number should
// the signal not end it.
[[noreturn]] void EndBySignal(int signalNumber);

// A descriptor that becomes readable when a break arrives (-1 before the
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
