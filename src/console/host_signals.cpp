#include "console/host_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "common/run_stop.h"

namespace ferrix::console::host {
namespace {

// Atomic, not merely volatile: the source read-ahead thread asks for it too.
std::atomic<int> breakFlag{0};
static_assert(std::atomic<int>::is_always_lock_free);
// The terminating signal the process ends by after the clean-up; 0: none.
volatile sig_atomic_t endSignal = 0;
int wakePipe[2] = {-1, -1};

// The signals that end the run as Ctrl-Break does, then the process.
constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// The restore state is read inside signal handlers, so it is plain data
// published through a flag.
termios savedModes{};
volatile sig_atomic_t modesFd = -1;
char screenRestore[64] = {};
volatile sig_atomic_t screenRestoreLength = 0;
volatile sig_atomic_t screenFd = -1;

std::atomic<bool> installed{false};
std::terminate_handler previousTerminate = nullptr;

void WriteAll(int fd, const char* bytes, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        bytes += n;
        length -= static_cast<std::size_t>(n);
    }
}

void RaiseBreakFlag() {
    breakFlag = 1;
    if (wakePipe[1] >= 0) {
        [[maybe_unused]] const ssize_t n = ::write(wakePipe[1], "!", 1);
    }
}

void OnInterrupt(int) {
    const int savedErrno = errno;
    if (breakFlag != 0) {
        // The first break was never acted on: the program is not reading
        // keys, so it ends here.
        const int out = screenFd;
        if (out >= 0) WriteAll(out, "^C\r\n", 4);
        RestoreTerminalNow();
        ::_exit(kBreakExitStatus);
    }
    RaiseBreakFlag();
    errno = savedErrno;
}

void OnEndSignal(int signalNumber) {
    const int savedErrno = errno;
    // The first break was never acted on: end here, by this signal.
    if (breakFlag != 0) EndBySignal(signalNumber);
    if (endSignal == 0) endSignal = signalNumber;
    RaiseBreakFlag();
    errno = savedErrno;
}

void OnTerminate() {
    RestoreTerminalNow();
    if (previousTerminate != nullptr) previousTerminate();
    std::abort();
}

void OnExit() {
    RestoreTerminalNow();
}

}  // namespace

void InstallSignalHandlers() {
    if (installed.exchange(true)) return;
    if (::pipe(wakePipe) == 0) {
        for (int fd : wakePipe) {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    } else {
        wakePipe[0] = wakePipe[1] = -1;
    }
    previousTerminate = std::set_terminate(OnTerminate);
    std::atexit(OnExit);
    // A signal the process was started with ignored stays ignored: SIGHUP
    // under nohup, SIGINT and SIGQUIT in a shell's background job.
    const auto handle = [](int signalNumber, void (*handler)(int)) {
        struct sigaction old {};
        ::sigaction(signalNumber, nullptr, &old);
        if (old.sa_handler == SIG_IGN) return;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        // No SA_RESTART: a key wait is woken through the pipe in any case,
        // and other blocking calls should see the interruption too.
        action.sa_handler = handler;
        ::sigaction(signalNumber, &action, nullptr);
    };
    handle(SIGINT, OnInterrupt);
    // With a handler rather than the default action, a write to a closed
    // standard output fails with EPIPE instead of killing the process, and
    // the output reports it as the break.
    for (int signalNumber : kEndSignals) handle(signalNumber, OnEndSignal);
    // A stop signal that came while the parent had it blocked is acted on
    // now, by the handlers, like one that comes later.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    for (int signalNumber : kEndSignals) sigaddset(&stops, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

bool BreakPending() {
    return breakFlag != 0;
}

void ClearBreak() {
    breakFlag = 0;
    DrainBreakWake();
}

void RequestBreak() {
    RaiseBreakFlag();
}

void RequestSignalEnd(int signalNumber) {
    if (endSignal == 0) endSignal = signalNumber;
    RaiseBreakFlag();
}

int EndingSignal() {
    return endSignal;
}

void EndBySignal(int signalNumber) {
    // Only async-signal-safe calls: the handler of a second signal ends here.
    RestoreTerminalNow();
    struct sigaction standard {};
    sigemptyset(&standard.sa_mask);
    standard.sa_handler = SIG_DFL;
    ::sigaction(signalNumber, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
    ::_exit(128 + signalNumber);
}

int BreakWakeFd() {
    return wakePipe[0];
}

void DrainBreakWake() {
    if (wakePipe[0] < 0) return;
    char buffer[64];
    while (::read(wakePipe[0], buffer, sizeof buffer) > 0) {
    }
}

void SaveTerminalModes(int fd, const termios& modes) {
    modesFd = -1;
    savedModes = modes;
    modesFd = fd;
}

void ForgetTerminalModes() {
    modesFd = -1;
}

void SaveScreenRestore(int fd, std::string_view bytes) {
    screenFd = -1;
    screenRestoreLength = 0;
    const std::size_t length =
        bytes.size() < sizeof screenRestore ? bytes.size() : sizeof screenRestore - 1;
    std::memcpy(screenRestore, bytes.data(), length);
    screenRestoreLength = static_cast<sig_atomic_t>(length);
    screenFd = fd;
}

void ForgetScreenRestore() {
    screenFd = -1;
}

void RestoreTerminalNow() {
    const int fd = modesFd;
    if (fd >= 0) ::tcsetattr(fd, TCSANOW, &savedModes);
    const int out = screenFd;
    if (out >= 0) WriteAll(out, screenRestore, static_cast<std::size_t>(screenRestoreLength));
}

}  // namespace ferrix::console::host
