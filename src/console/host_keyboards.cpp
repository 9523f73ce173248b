#include "console/host_keyboards.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "console/host_signals.h"

namespace ferrix::console {
namespace {

enum class WaitResult { Ready, TimedOut, Woken };

// Waits until `fd` can be read, SIGINT arrives, or `timeoutMs` passes
// (negative: no limit).
WaitResult WaitForInput(int fd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {host::BreakWakeFd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    for (;;) {
        if (host::BreakPending()) return WaitResult::Woken;
        const int n = ::poll(fds, count, timeoutMs);
        if (n < 0) {
            if (errno == EINTR) continue;
            return WaitResult::Ready;  // the read will report the failure
        }
        if (n == 0) return WaitResult::TimedOut;
        if (fds[0].revents != 0) return WaitResult::Ready;
        host::DrainBreakWake();
        if (host::BreakPending()) return WaitResult::Woken;
    }
}

// Reads at most `size` bytes: the count, 0 at the end of input, or -1 when
// nothing can be read now.
ssize_t ReadSome(int fd, char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, size);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
        return 0;  // a failing input counts as ended
    }
}

// Arrivals on any input bell: the signal handler counts them. A keyboard
// compares the count with the one it took before it last found its input
// empty, so that a signal still pending then, or any later one, shows.
std::atomic<unsigned> rings{0};
static_assert(std::atomic<unsigned>::is_always_lock_free);

// The signal the bells ring with. Its default action is to ignore it: the
// kernel gives a terminal's foreground process group the signal between
// turning it on and handing it to this process alone, and no other process
// of the group may be ended by it.
constexpr int kBellSignal = SIGURG;

void OnBell(int) {
    rings.fetch_add(1, std::memory_order_relaxed);
}

// Installs the handler once per process; false when it could not be.
bool InstallBellHandler() {
    static const bool installed = [] {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        // Interrupted calls go on as if nothing came: the bell only counts.
        action.sa_flags = SA_RESTART;
        action.sa_handler = OnBell;
        // A signal blocked from the parent would never ring: every key
        // would wait unseen behind a quiet bell.
        sigset_t bell;
        sigemptyset(&bell);
        sigaddset(&bell, kBellSignal);
        return ::sigaction(kBellSignal, &action, nullptr) == 0 &&
               ::sigprocmask(SIG_UNBLOCK, &bell, nullptr) == 0;
    }();
    return installed;
}

// A private opening of the pipe or terminal on `fd`, signalling this
// process at every arrival; -1 when the input cannot ring.
int OpenBell(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return -1;
    if (!S_ISFIFO(st.st_mode) && !(S_ISCHR(st.st_mode) && ::isatty(fd) != 0)) return -1;
    if (!InstallBellHandler()) return -1;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Not blocking: a pipe whose writers are gone opens at once.
    const int bell = ::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (bell < 0) return -1;
    struct stat opened {};
    const bool ok = ::fstat(bell, &opened) == 0 && opened.st_dev == st.st_dev &&
                    opened.st_ino == st.st_ino && opened.st_rdev == st.st_rdev &&
                    ::fcntl(bell, F_SETSIG, kBellSignal) == 0 &&
                    ::fcntl(bell, F_SETOWN, ::getpid()) == 0 &&
                    ::fcntl(bell, F_SETFL, ::fcntl(bell, F_GETFL) | O_ASYNC) == 0 &&
                    // A terminal hands the signal to its foreground group
                    // when it is turned on: back to this process alone.
                    ::fcntl(bell, F_SETOWN, ::getpid()) == 0;
    if (!ok) {
        ::close(bell);
        return -1;
    }
    return bell;
}

}  // namespace

// ---- InputBell ----

InputBell::InputBell(int fd) : fd_(OpenBell(fd)) {}

InputBell::~InputBell() {
    if (fd_ >= 0) ::close(fd_);
}

unsigned InputBell::Rings() const {
    return rings.load(std::memory_order_relaxed);
}

void InputBell::FoundEmpty(unsigned ringsBeforeLook) {
    knownEmpty_ = true;
    emptyAt_ = ringsBeforeLook;
}

bool InputBell::Quiet() const {
    return Armed() && knownEmpty_ && Rings() == emptyAt_;
}

// ---- TerminalKeyboard ----

TerminalKeyboard::TerminalKeyboard(int fd) : fd_(fd), bell_(fd) {
    if (::tcgetattr(fd_, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    host::SaveTerminalModes(fd_, saved_);
    raw_ = ::tcsetattr(fd_, TCSANOW, &raw) == 0;
    if (!raw_) host::ForgetTerminalModes();
}

TerminalKeyboard::~TerminalKeyboard() {
    Restore();
}

void TerminalKeyboard::Restore() {
    if (!raw_) return;
    ::tcsetattr(fd_, TCSANOW, &saved_);
    host::ForgetTerminalModes();
    raw_ = false;
}

void TerminalKeyboard::TypedAhead(std::string_view bytes) {
    decoder_.Feed(bytes);
    decoder_.Decode(false);
    Publish();
}

void TerminalKeyboard::Publish() {
    holding_.store(breakKey_ || decoder_.HasKey() || decoder_.Holding(), std::memory_order_release);
    endedShared_.store(ended_, std::memory_order_release);
}

bool TerminalKeyboard::QuietFromAnyThread() const {
    if (host::BreakPending() || holding_.load(std::memory_order_acquire)) return false;
    return endedShared_.load(std::memory_order_acquire) || bell_.Quiet();
}

bool TerminalKeyboard::ReadAvailable() {
    char buffer[256];
    const unsigned ringsBefore = bell_.Rings();
    while (!ended_) {
        pollfd one{fd_, POLLIN, 0};
        const int ready = ::poll(&one, 1, 0);
        if (ready == 0) bell_.FoundEmpty(ringsBefore);
        if (ready <= 0) break;
        const ssize_t n = ReadSome(fd_, buffer, sizeof buffer);
        if (n < 0) break;
        if (n == 0) {
            ended_ = true;
            break;
        }
        decoder_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    }
    decoder_.Decode(false);
    Publish();
    return !ended_;
}

int TerminalKeyboard::ReadKeyCode() {
    const int key = NextKeyCode();
    Publish();
    return key;
}

int TerminalKeyboard::NextKeyCode() {
    for (;;) {
        if (BreakRequested()) return kCtrlBreak;
        if (decoder_.HasKey()) {
            const int key = decoder_.PopKey();
            if (key == kCtrlBreak) {
                breakKey_ = true;
                return kCtrlBreak;
            }
            return key;
        }
        if (ended_) {
            decoder_.Decode(true);
            if (decoder_.HasKey()) continue;
            return kEndOfInput;
        }
        const int timeout = decoder_.Holding() ? kEscapeWaitMs : -1;
        switch (WaitForInput(fd_, timeout)) {
            case WaitResult::Woken:
                continue;
            case WaitResult::TimedOut:
                decoder_.Decode(true);
                continue;
            case WaitResult::Ready:
                ReadAvailable();
                break;
        }
    }
}

bool TerminalKeyboard::KeyWaiting() {
    if (BreakRequested()) return false;
    // Nothing came since the input was last found empty: what the decoder
    // holds is all there is.
    if (!bell_.Quiet()) ReadAvailable();
    // Ctrl-C next in line is Ctrl-Break now, not when the key is read.
    if (decoder_.HasKey() && decoder_.PeekKey() == kCtrlBreak) {
        (void)decoder_.PopKey();
        breakKey_ = true;
        Publish();
        return false;
    }
    // A held ESC is a key whatever follows it.
    return decoder_.HasKey() || decoder_.Holding();
}

bool TerminalKeyboard::BreakRequested() {
    return breakKey_ || host::BreakPending();
}

int TerminalKeyboard::BreakSignal() const {
    return breakKey_ ? 0 : host::EndingSignal();
}

void TerminalKeyboard::BreakHandled() {
    breakKey_ = false;
    host::ClearBreak();
    decoder_.Clear();
    ReadAvailable();
    decoder_.Clear();
    Publish();
}

// ---- PipeKeyboard ----

void PipeKeyboard::Publish() {
    holding_.store(next_ < buffer_.size(), std::memory_order_release);
    endedShared_.store(ended_, std::memory_order_release);
}

bool PipeKeyboard::QuietFromAnyThread() const {
    if (host::BreakPending() || holding_.load(std::memory_order_acquire)) return false;
    return endedShared_.load(std::memory_order_acquire) || bell_.Quiet();
}

void PipeKeyboard::Fill(bool wait) {
    if (ended_) return;
    if (next_ == buffer_.size()) {
        buffer_.clear();
        next_ = 0;
    }
    if (wait && WaitForInput(fd_, -1) == WaitResult::Woken) return;
    if (!wait) {
        const unsigned ringsBefore = bell_.Rings();
        pollfd one{fd_, POLLIN, 0};
        const int ready = ::poll(&one, 1, 0);
        if (ready == 0) bell_.FoundEmpty(ringsBefore);
        if (ready <= 0) return;
    }
    char chunk[512];
    const ssize_t n = ReadSome(fd_, chunk, sizeof chunk);
    if (n == 0) ended_ = true;
    if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    Publish();
}

int PipeKeyboard::ReadKeyCode() {
    for (;;) {
        if (BreakRequested()) return kCtrlBreak;
        if (next_ < buffer_.size()) {
            const int key = static_cast<std::uint8_t>(buffer_[next_++]);
            Publish();
            return key;
        }
        if (ended_) return kEndOfInput;
        Fill(true);
    }
}

bool PipeKeyboard::KeyWaiting() {
    if (next_ < buffer_.size()) return true;
    if (bell_.Quiet()) return false;
    Fill(false);
    return next_ < buffer_.size();
}

bool PipeKeyboard::BreakRequested() {
    return host::BreakPending();
}

int PipeKeyboard::BreakSignal() const {
    return host::EndingSignal();
}

void PipeKeyboard::BreakHandled() {
    host::ClearBreak();
}

}  // namespace ferrix::console
