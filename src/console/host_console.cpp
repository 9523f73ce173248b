/*
 * Builds the keyboard and screen for two file descriptors and puts the terminal back at the end.
 * The keyboard is made first, because the cursor query needs its raw mode to read the terminal's
 * reply; that reply then tells the new screen where to start. Finish undoes the setup and is
 * reached from the destructor or the exit hook, whichever comes first.
 */
#include "console/host_console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "console/host_keyboards.h"
#include "console/host_signals.h"
#include "console/output_sink.h"
#include "console/terminal_screen.h"
#include "console/transcript_screen.h"

namespace ferrix::console {
namespace {

constexpr int kCursorReplyWaitMs = 1000;

struct TerminalSize {
    int rows = 25;
    int columns = kScreenColumns;
};

TerminalSize SizeOf(int fd) {
    TerminalSize size;
    winsize ws{};
    if (::ioctl(fd, TIOCGWINSZ, &ws) == 0) {
        // A terminal that does not know its size may report 0; the defaults of 25 by 80 then stay.
        if (ws.ws_row > 0) size.rows = ws.ws_row;
        if (ws.ws_col > 0) size.columns = ws.ws_col;
    }
    return size;
}

// Asks the terminal where its cursor is. `ttyIn` must deliver bytes without
// waiting for a line end and without echo. Bytes that arrive before the
// reply are typed-ahead keys and go to `typedAhead`.
std::optional<CellPos> AskCursor(int ttyIn, int ttyOut, std::string& typedAhead) {
    static constexpr std::string_view kQuery = "\x1b[6n";
    if (::write(ttyOut, kQuery.data(), kQuery.size()) != static_cast<ssize_t>(kQuery.size())) {
        return std::nullopt;
    }
    std::string received;
    // Fixed once for the whole exchange, so typed keys or interrupted polls cannot stretch the
    // wait beyond a second.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kCursorReplyWaitMs);
    for (;;) {
        // Keys such as the arrows also begin with ESC, so each ESC is tried, and the whole buffer
        // is searched again after a read because a reply may arrive in pieces. From "ab" followed
        // by ESC "[12;5R", "ab" goes to `typedAhead` and the place is column 5, row 12.
        for (std::size_t at = received.find('\x1b'); at != std::string::npos;
             at = received.find('\x1b', at + 1)) {
            const CursorReport report = ParseCursorReport(std::string_view(received).substr(at));
            if (report.length > 0) {
                typedAhead += received.substr(0, at);
                typedAhead += received.substr(at + report.length);
                return report.place;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd one{ttyIn, POLLIN, 0};
        const int n = ::poll(&one, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char buffer[64];
        const ssize_t got = ::read(ttyIn, buffer, sizeof buffer);
        if (got <= 0) break;
        received.append(buffer, static_cast<std::size_t>(got));
    }
    typedAhead += received;
    return std::nullopt;
}

class Host final : public HostConsole {
  public:
    Host(int inFd, int outFd, bool noColor);
    ~Host() override;

    Screen& screen() override { return *screen_; }
    Keyboard& keyboard() override { return *keyboard_; }
    void Finish() override;

  private:
    std::unique_ptr<Screen> screen_;
    std::unique_ptr<Keyboard> keyboard_;
    // Points into the object `keyboard_` owns; null when input is not a terminal.
    TerminalKeyboard* terminalKeyboard_ = nullptr;
    bool terminalScreen_ = false;
    bool finished_ = false;
};

// The console that process exit must still finish; one at a time.
Host* activeHost = nullptr;

// std::exit does not destroy local objects, so without this hook a Host still alive then would
// leave the terminal changed.
void FinishActiveHost() {
    if (activeHost != nullptr) activeHost->Finish();
}

Host::Host(int inFd, int outFd, bool noColor) {
    host::InstallSignalHandlers();
    if (::isatty(inFd) != 0) {
        auto keyboard = std::make_unique<TerminalKeyboard>(inFd);
        terminalKeyboard_ = keyboard.get();
        keyboard_ = std::move(keyboard);
    } else {
        keyboard_ = std::make_unique<PipeKeyboard>(inFd);
    }

    if (::isatty(outFd) == 0) {
        screen_ = std::make_unique<TranscriptScreen>(FdOutput(outFd));
    } else {
        const TerminalSize size = SizeOf(outFd);
        std::string typedAhead;
        std::optional<CellPos> cursor;
        if (terminalKeyboard_ != nullptr && terminalKeyboard_->InRawMode()) {
            cursor = AskCursor(inFd, outFd, typedAhead);
            terminalKeyboard_->TypedAhead(typedAhead);
        } else if (const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); tty >= 0) {
            // Input comes from elsewhere; the reply is read from the
            // terminal itself, in a mode that neither waits for Enter nor
            // echoes, given back at once.
            termios saved{};
            if (::tcgetattr(tty, &saved) == 0) {
                termios quiet = saved;
                quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
                quiet.c_cc[VMIN] = 1;
                quiet.c_cc[VTIME] = 0;
                // Saved before the change and forgotten only after the old modes are back, so a
                // saved copy exists for as long as the terminal is altered.
                host::SaveTerminalModes(tty, saved);
                if (::tcsetattr(tty, TCSANOW, &quiet) == 0)
                    cursor = AskCursor(tty, outFd, typedAhead);
                ::tcsetattr(tty, TCSANOW, &saved);
                host::ForgetTerminalModes();
            }
            ::close(tty);
        }
        TerminalScreen::Options options;
        options.rows = size.rows;
        options.terminalColumns = size.columns;
        // Without an answer the output starts on the bottom row, where
        // scrolling keeps what the terminal showed before.
        options.cursor = cursor.value_or(CellPos{1, size.rows});
        // Only upper limits are needed, as ParseCursorReport refuses values below 1. On a terminal
        // 132 columns wide, a cursor in column 100 is taken as column 80.
        if (options.cursor.row > size.rows) options.cursor.row = size.rows;
        if (options.cursor.column > kScreenColumns) options.cursor.column = kScreenColumns;
        options.noColor = noColor;
        screen_ = std::make_unique<TerminalScreen>(FdOutput(outFd), options);
        host::SaveScreenRestore(outFd, TerminalScreen::kRestoreSequence);
        terminalScreen_ = true;
    }

    // A static initialiser runs once, so making several consoles registers the hook a single time.
    static const bool exitHookInstalled = [] {
        std::atexit(FinishActiveHost);
        return true;
    }();
    (void)exitHookInstalled;
    // Set last, so a constructor that throws leaves no pointer to a half-built Host for the exit
    // hook.
    activeHost = this;
}

Host::~Host() {
    Finish();
    // A Host made later may have taken the place; its pointer must stay.
    if (activeHost == this) activeHost = nullptr;
}

void Host::Finish() {
    if (finished_) return;
    // Set before the work, so the destructor does nothing more after the exit hook or an explicit
    // call.
    finished_ = true;
    screen_->Finish();
    if (terminalKeyboard_ != nullptr) terminalKeyboard_->Restore();
    if (terminalScreen_) host::ForgetScreenRestore();
}

}  // namespace

std::unique_ptr<HostConsole> MakeHostConsole(int inFd, int outFd, bool noColor) {
    return std::make_unique<Host>(inFd, outFd, noColor);
}

bool NoColorRequested() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0';
}

CursorReport ParseCursorReport(std::string_view reply) {
    CursorReport report;
    // The shortest report, ESC "[1;1R", has six bytes. A `length` of 0 tells the caller there is
    // no report here.
    if (reply.size() < 6 || reply[0] != '\x1b' || reply[1] != '[') return report;
    int numbers[2] = {0, 0};
    int which = 0;
    bool digits = false;
    for (std::size_t i = 2; i < reply.size() && i < 24; ++i) {
        const char c = reply[i];
        if (c >= '0' && c <= '9') {
            // Further digits are dropped once the number has reached 100000, so it stays below a
            // million and cannot overflow.
            if (numbers[which] < 100000) numbers[which] = numbers[which] * 10 + (c - '0');
            digits = true;
        } else if (c == ';' && which == 0 && digits) {
            which = 1;
            digits = false;
        } else if (c == 'R' && which == 1 && digits) {
            if (numbers[0] < 1 || numbers[1] < 1) return report;
            // The terminal sends the row first, while CellPos takes the column first.
            report.place = {numbers[1], numbers[0]};
            report.length = i + 1;
            return report;
        } else {
            return report;
        }
    }
    return report;
}

}  // namespace ferrix::console
