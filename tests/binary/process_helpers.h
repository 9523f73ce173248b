// Runs the real ferrix binary as a child process, through pipes or through a
// pseudo-terminal, and reads back what it wrote. Every wait has a deadline:
// a child that hangs is killed and the wait reports it, so a fault fails a
// test instead of stalling the suite.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace ferrix::binary_test {

namespace fs = std::filesystem;

// Generous: a sanitized binary on a busy machine is slow, and only a hang
// should ever reach it.
inline constexpr std::chrono::seconds kDeadline{30};

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "ferrix-bin-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }
    // Makes the directory `name` below this one and gives its path.
    fs::path Make(const std::string& name) const {
        fs::create_directories(path_ / name);
        return path_ / name;
    }

  private:
    fs::path path_;
};

inline void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every entry below `root` with its size (-1 for a directory), so that two
// snapshots show whether anything was created, removed or written.
inline std::map<std::string, std::intmax_t> Snapshot(const fs::path& root) {
    std::map<std::string, std::intmax_t> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        entries[name] = entry.is_directory() ? -1 : static_cast<std::intmax_t>(entry.file_size());
    }
    return entries;
}

// The text split at line feeds; a last line without one is kept too.
inline std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Writes all of `bytes` to `fd`; false when the reader has gone.
inline bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

using Variables = std::vector<std::pair<std::string, std::string>>;

// The test's own environment without the variables the program reads, plus
// `set`; so a developer's settings never change what a test sees.
inline std::vector<std::string> ChildEnvironment(const Variables& set) {
    static constexpr std::string_view kDropped[] = {
        "FERRIX_DRIVES=", "FERRIX=", "FERRLOG=", "NO_COLOR="};
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        bool dropped = false;
        for (std::string_view name : kDropped) dropped = dropped || text.starts_with(name);
        if (!dropped) env.emplace_back(text);
    }
    for (const auto& [name, value] : set) env.push_back(name + "=" + value);
    return env;
}

inline std::vector<char*> PointersOf(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// What a child did: its output and how it ended.
struct Outcome {
    std::string out;
    std::string err;
    bool exited = false;
    int exitStatus = -1;
    int termSignal = 0;
    // The deadline passed; the child was killed.
    bool timedOut = false;
};

inline void RecordEnd(int waitStatus, Outcome& outcome) {
    if (WIFEXITED(waitStatus)) {
        outcome.exited = true;
        outcome.exitStatus = WEXITSTATUS(waitStatus);
    } else if (WIFSIGNALED(waitStatus)) {
        outcome.termSignal = WTERMSIG(waitStatus);
    }
}

// How to start the binary: its arguments, extra variables, working
// directory, and the signals it inherits ignored (as under nohup or in a
// script's background job) or blocked and already pending at its start.
struct Launch {
    std::vector<std::string> args;
    Variables env;
    fs::path workDir;
    std::vector<int> ignoredSignals = {};
    std::vector<int> pendingSignals = {};
};

// Steps common to both kinds of child between fork and exec; only
// async-signal-safe calls.
[[noreturn]] inline void ExecChild(const char* workDir, char* const* argv, char* const* envp,
                                   const Launch& launch) {
    // The test process may ignore SIGPIPE; ignored signals survive exec.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int signalNumber : launch.ignoredSignals) ::signal(signalNumber, SIG_IGN);
    // A blocked signal stays pending across exec, with the mask.
    for (int signalNumber : launch.pendingSignals) {
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, signalNumber);
        ::sigprocmask(SIG_BLOCK, &one, nullptr);
        ::kill(::getpid(), signalNumber);
    }
    if (::chdir(workDir) != 0) ::_exit(126);
    ::execve(argv[0], argv, envp);
    ::_exit(127);
}

inline std::vector<std::string> ArgvOf(const Launch& launch) {
    std::vector<std::string> argv{FERRIX_BINARY};
    argv.insert(argv.end(), launch.args.begin(), launch.args.end());
    return argv;
}

// Whether finishing a piped child ends its input first.
enum class InputEnd { Close, KeepOpen };

// The binary with its standard input, output and error on pipes, in a
// session of its own so that it can never reach the terminal of the test.
class PipedChild {
  public:
    explicit PipedChild(const Launch& launch) {
        ::signal(SIGPIPE, SIG_IGN);
        std::vector<std::string> args = ArgvOf(launch);
        std::vector<std::string> env = ChildEnvironment(launch.env);
        std::vector<char*> argv = PointersOf(args);
        std::vector<char*> envp = PointersOf(env);
        const std::string workDir = launch.workDir.string();
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
            ::pipe2(err, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::setsid();
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(err[1], STDERR_FILENO);
            ExecChild(workDir.c_str(), argv.data(), envp.data(), launch);
        }
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        inFd_ = in[1];
        outFd_ = out[0];
        errFd_ = err[0];
    }
    ~PipedChild() {
        Kill();
        for (int fd : {inFd_, outFd_, errFd_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    PipedChild(const PipedChild&) = delete;
    PipedChild& operator=(const PipedChild&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }

    // Writes key bytes to the child's standard input (false when it has
    // closed its end).
    bool Send(std::string_view bytes) { return WriteAll(inFd_, bytes); }

    // Ends the child's input: from here on it reads the end of input.
    void CloseInput() {
        if (inFd_ >= 0) ::close(inFd_);
        inFd_ = -1;
    }

    // Closes the reading end of the child's standard output: its next write
    // there finds no reader.
    void CloseOutput() {
        if (outFd_ >= 0) ::close(outFd_);
        outFd_ = -1;
    }

    // Reads standard output until it holds `text`; false when the output
    // ended or the deadline passed first.
    bool ReadUntil(std::string_view text) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (outcome_.out.find(text) == std::string::npos) {
            if (!Pump(deadline)) return false;
        }
        return true;
    }

    // Reads everything and waits for the child to end; with Close, ends its
    // input first.
    Outcome Finish(InputEnd input = InputEnd::Close) {
        if (input == InputEnd::Close) CloseInput();
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (outFd_ >= 0 || errFd_ >= 0) {
            if (!Pump(deadline)) break;
        }
        if (outFd_ >= 0 || errFd_ >= 0) {
            outcome_.timedOut = true;
            Kill();
            return outcome_;
        }
        int status = 0;
        // Both outputs have ended, so the child is ending; a child that keeps
        // running with them closed is still bounded by the deadline.
        for (;;) {
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) break;
            if (done < 0 && errno != EINTR) return outcome_;
            if (std::chrono::steady_clock::now() > deadline) {
                outcome_.timedOut = true;
                Kill();
                return outcome_;
            }
            ::poll(nullptr, 0, 10);
        }
        pid_ = -1;
        RecordEnd(status, outcome_);
        return outcome_;
    }

    [[nodiscard]] const std::string& out() const { return outcome_.out; }

  private:
    // Reads what either output has; false when both ended or the deadline
    // passed.
    bool Pump(std::chrono::steady_clock::time_point deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (outFd_ < 0 && errFd_ < 0)) return false;
        pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        Drain(fds[0], outFd_, outcome_.out);
        Drain(fds[1], errFd_, outcome_.err);
        return true;
    }

    static void Drain(const pollfd& polled, int& fd, std::string& into) {
        if (fd < 0 || polled.revents == 0) return;
        char buffer[4096];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            ::close(fd);
            fd = -1;
        }
    }

    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int inFd_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    Outcome outcome_;
};

// Runs the binary through pipes with `input` as its whole standard input.
inline Outcome RunPiped(const Launch& launch, std::string_view input = {}) {
    PipedChild child(launch);
    child.Send(input);
    return child.Finish();
}

// A small terminal: an 80-column screen that takes what a terminal program
// writes (text in UTF-8, carriage return, line feed with scrolling, bell,
// cursor addressing, colour and cursor-visibility sequences) and keeps, for
// each cell, its glyph and the colour parameters it was written in. It
// answers the cursor-position query with the place of its own cursor.
class TerminalModel {
  public:
    struct Cell {
        std::string glyph = " ";
        std::string colours;  // the SGR parameters in force; empty: default
    };

    TerminalModel(int rows, int columns)
        : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

    [[nodiscard]] int Rows() const { return rows_; }
    [[nodiscard]] int CursorRow() const { return row_; }
    [[nodiscard]] int CursorColumn() const { return column_; }
    [[nodiscard]] bool CursorVisible() const { return cursorVisible_; }
    [[nodiscard]] int Bells() const { return bells_; }
    [[nodiscard]] int CursorQueries() const { return queries_; }
    [[nodiscard]] int CursorHides() const { return hides_; }
    // The colour parameters in force now; empty when they are the default.
    [[nodiscard]] const std::string& Colours() const { return colours_; }
    // Every SGR parameter list received, in order ("" for a bare reset).
    [[nodiscard]] const std::vector<std::string>& ColourSequences() const { return sgrSeen_; }
    // Escape sequences this model does not know (kept so a test can show them).
    [[nodiscard]] const std::vector<std::string>& Unknown() const { return unknown_; }

    [[nodiscard]] const Cell& At(int column, int row) const {
        return cells_[static_cast<std::size_t>((row - 1) * columns_ + (column - 1))];
    }

    // The row's glyphs with trailing blanks removed.
    [[nodiscard]] std::string RowText(int row) const {
        std::string text;
        std::size_t keep = 0;
        for (int column = 1; column <= columns_; ++column) {
            text += At(column, row).glyph;
            if (At(column, row).glyph != " ") keep = text.size();
        }
        text.resize(keep);
        return text;
    }

    // The first row holding `text`, or 0.
    [[nodiscard]] int FindRow(std::string_view text) const {
        for (int row = 1; row <= rows_; ++row) {
            if (RowText(row).find(text) != std::string::npos) return row;
        }
        return 0;
    }

    [[nodiscard]] std::string Dump() const {
        std::string text;
        for (int row = 1; row <= rows_; ++row) {
            text += (row < 10 ? " " : "") + std::to_string(row) + "|" + RowText(row) + "\n";
        }
        return text;
    }

    // Puts text on the screen as if written before the program started.
    void Preset(std::string_view bytes) { Feed(bytes); }

    // Takes bytes from the program; gives what the terminal answers.
    std::string Feed(std::string_view bytes) {
        std::string replies;
        for (char c : bytes) Take(static_cast<unsigned char>(c), replies);
        return replies;
    }

  private:
    void Take(unsigned char c, std::string& replies) {
        if (!pending_.empty()) {
            pending_ += static_cast<char>(c);
            if (pending_[0] == '\x1b') {
                ContinueEscape(replies);
            } else if (pending_.size() == utf8Length_) {
                Put(pending_);
                pending_.clear();
            }
            return;
        }
        if (c == 0x1b) {
            pending_ = "\x1b";
        } else if (c == '\r') {
            column_ = 1;
        } else if (c == '\n') {
            LineFeed();
        } else if (c == '\a') {
            ++bells_;
        } else if (c == '\b') {
            if (column_ > 1) --column_;
        } else if (c >= 0xC0) {
            utf8Length_ = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            pending_ = std::string(1, static_cast<char>(c));
        } else if (c >= 0x20 && c != 0x7f) {
            Put(std::string(1, static_cast<char>(c)));
        }
    }

    void ContinueEscape(std::string& replies) {
        if (pending_.size() == 2) {
            if (pending_[1] != '[') {
                unknown_.push_back(pending_);
                pending_.clear();
            }
            return;
        }
        const unsigned char last = static_cast<unsigned char>(pending_.back());
        if (last < 0x40 || last > 0x7e) return;  // parameters go on
        const std::string params = pending_.substr(2, pending_.size() - 3);
        const char final = static_cast<char>(last);
        if (final == 'H' || final == 'f') {
            int row = 1, column = 1;
            if (!params.empty() && std::sscanf(params.c_str(), "%d;%d", &row, &column) < 1) {
                row = 1;
            }
            row_ = std::clamp(row, 1, rows_);
            column_ = std::clamp(column, 1, columns_);
        } else if (final == 'm') {
            sgrSeen_.push_back(params == "0" ? std::string() : params);
            colours_ = params == "0" ? std::string() : params;
        } else if (final == 'n' && params == "6") {
            ++queries_;
            replies += "\x1b[" + std::to_string(row_) + ";" +
                       std::to_string(std::min(column_, columns_)) + "R";
        } else if ((final == 'h' || final == 'l') && params == "?25") {
            cursorVisible_ = final == 'h';
            if (!cursorVisible_) ++hides_;
        } else {
            unknown_.push_back(pending_);
        }
        pending_.clear();
    }

    void Put(const std::string& glyph) {
        if (column_ > columns_) {
            // The cursor waited at the edge: this glyph goes on the next row.
            column_ = 1;
            LineFeed();
        }
        Cell& cell = cells_[static_cast<std::size_t>((row_ - 1) * columns_ + (column_ - 1))];
        cell.glyph = glyph;
        cell.colours = colours_;
        ++column_;
    }

    void LineFeed() {
        if (row_ < rows_) {
            ++row_;
            return;
        }
        cells_.erase(cells_.begin(), cells_.begin() + columns_);
        cells_.resize(static_cast<std::size_t>(rows_ * columns_), Cell{" ", colours_});
    }

    int rows_;
    int columns_;
    std::vector<Cell> cells_;
    int row_ = 1;
    int column_ = 1;
    bool cursorVisible_ = true;
    int bells_ = 0;
    int queries_ = 0;
    int hides_ = 0;
    std::string colours_;
    std::vector<std::string> sgrSeen_;
    std::vector<std::string> unknown_;
    std::string pending_;
    std::size_t utf8Length_ = 0;
};

// Where a child on a pseudo-terminal reads its keys, and where its standard
// output goes.
enum class KeysFrom { Terminal, Pipe };
enum class ScreenOn { Terminal, Pipe };

// The binary on a pseudo-terminal of its own: its controlling terminal and
// standard error, its standard input and output unless they are pipes. The
// terminal's output goes to a TerminalModel. The test keeps the terminal's
// slave side open, so that the modes the program leaves behind can be read
// after it has ended.
class PtyChild {
  public:
    static constexpr int kRows = 25;
    static constexpr int kColumns = 80;

    explicit PtyChild(const Launch& launch, KeysFrom keys = KeysFrom::Terminal,
                      ScreenOn screen = ScreenOn::Terminal)
        : screen_(kRows, kColumns) {
        ::signal(SIGPIPE, SIG_IGN);
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        if ((keys == KeysFrom::Pipe && ::pipe2(input, O_CLOEXEC) != 0) ||
            (screen == ScreenOn::Pipe && ::pipe2(output, O_CLOEXEC) != 0)) {
            throw std::runtime_error("pipe failed");
        }
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        const char* name = ::ptsname(master_);
        if (name == nullptr) throw std::runtime_error("ptsname failed");
        const std::string slaveName = name;
        slave_ = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0) throw std::runtime_error("cannot open the slave side");
        winsize size{};
        size.ws_row = kRows;
        size.ws_col = kColumns;
        ::ioctl(master_, TIOCSWINSZ, &size);
        ::tcgetattr(slave_, &before_);

        std::vector<std::string> args = ArgvOf(launch);
        std::vector<std::string> env = ChildEnvironment(launch.env);
        std::vector<char*> argv = PointersOf(args);
        std::vector<char*> envp = PointersOf(env);
        const std::string workDir = launch.workDir.string();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::setsid();
            const int tty = ::open(slaveName.c_str(), O_RDWR);
            if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(125);
            ::dup2(input[0] >= 0 ? input[0] : tty, STDIN_FILENO);
            ::dup2(output[1] >= 0 ? output[1] : tty, STDOUT_FILENO);
            ::dup2(tty, STDERR_FILENO);
            if (tty > STDERR_FILENO) ::close(tty);
            ExecChild(workDir.c_str(), argv.data(), envp.data(), launch);
        }
        if (input[0] >= 0) ::close(input[0]);
        if (output[1] >= 0) ::close(output[1]);
        input_ = input[1];
        output_ = output[0];
    }
    ~PtyChild() {
        Kill();
        for (int fd : {slave_, master_, input_, output_}) {
            if (fd >= 0) ::close(fd);
        }
    }
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] TerminalModel& screen() { return screen_; }
    // Every byte the program wrote to the terminal.
    [[nodiscard]] const std::string& raw() const { return raw_; }
    // What it wrote to its standard output pipe (ScreenOn::Pipe).
    [[nodiscard]] const std::string& piped() const { return piped_; }
    // The terminal's modes before the program started, and after it ended.
    [[nodiscard]] const termios& ModesBefore() const { return before_; }
    [[nodiscard]] const termios& ModesAfter() const { return after_; }

    // Types keys on the terminal.
    bool Send(std::string_view bytes) { return WriteAll(master_, bytes); }

    // Writes bytes to the input pipe (KeysFrom::Pipe); false when the child
    // has closed its end.
    bool SendInput(std::string_view bytes) { return WriteAll(input_, bytes); }
    // Ends the input pipe.
    void CloseInput() {
        if (input_ >= 0) ::close(input_);
        input_ = -1;
    }
    // Closes the reading end of the output pipe (ScreenOn::Pipe): the
    // program's next write to its standard output finds no reader.
    void CloseOutput() {
        if (output_ >= 0) ::close(output_);
        output_ = -1;
    }

    // Reads until the screen holds `text` on some row; false when the child
    // ended or the deadline passed first.
    bool WaitForScreen(std::string_view text) {
        return WaitFor([&] { return screen_.FindRow(text) != 0; });
    }
    // Reads until the output pipe holds `text`.
    bool WaitForPiped(std::string_view text) {
        return WaitFor([&] { return piped_.find(text) != std::string::npos; });
    }

    // Waits for the child to end, reading the terminal meanwhile; then reads
    // the terminal's modes and everything still on its way.
    Outcome Finish() {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!ended_) {
            if (std::chrono::steady_clock::now() > deadline) {
                outcome_.timedOut = true;
                Kill();
                return outcome_;
            }
            Pump(50);
            Reap();
        }
        ::tcgetattr(slave_, &after_);
        // With the last slave closed, the master reads the rest and then
        // reports the end.
        ::close(slave_);
        slave_ = -1;
        while (!masterEnded_ || output_ >= 0) {
            if (!Pump(1000)) break;
        }
        outcome_.out = raw_;
        return outcome_;
    }

  private:
    bool WaitFor(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (!done()) {
            if (ended_ || std::chrono::steady_clock::now() > deadline) return false;
            Pump(100);
            Reap();
        }
        return true;
    }

    // Reads what the terminal and the output pipe have, waiting at most
    // `waitMs`; answers cursor queries. False when nothing happened.
    bool Pump(int waitMs) {
        pollfd fds[2] = {{masterEnded_ ? -1 : master_, POLLIN, 0}, {output_, POLLIN, 0}};
        const int n = ::poll(fds, 2, waitMs);
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        char buffer[4096];
        if (fds[1].revents != 0) {
            const ssize_t got = ::read(output_, buffer, sizeof buffer);
            if (got > 0) {
                piped_.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                ::close(output_);
                output_ = -1;
            }
        }
        if (fds[0].revents != 0) {
            const ssize_t got = ::read(master_, buffer, sizeof buffer);
            if (got > 0) {
                const std::string_view bytes(buffer, static_cast<std::size_t>(got));
                raw_.append(bytes);
                const std::string replies = screen_.Feed(bytes);
                if (!replies.empty()) Send(replies);
            } else if (got == 0 || errno != EINTR) {
                // Every slave closed: nothing more will come.
                masterEnded_ = true;
            }
        }
        return true;
    }

    void Reap() {
        if (ended_) return;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            ended_ = true;
            pid_ = -1;
            RecordEnd(status, outcome_);
        }
    }

    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ended_ = true;
    }

    TerminalModel screen_;
    int master_ = -1;
    int slave_ = -1;
    int input_ = -1;
    int output_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
    bool masterEnded_ = false;
    termios before_{};
    termios after_{};
    std::string raw_;
    std::string piped_;
    Outcome outcome_;
};

// The terminal's modes after the child ended are those it found: those that
// raw input changes, compared one by one so that a failure says which.
inline void ExpectModesAsFound(const PtyChild& child) {
    const termios& before = child.ModesBefore();
    const termios& after = child.ModesAfter();
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_TRUE(after.c_lflag & ICANON);
    EXPECT_TRUE(after.c_lflag & ECHO);
    EXPECT_EQ(before.c_cc[VMIN], after.c_cc[VMIN]);
    EXPECT_EQ(before.c_cc[VTIME], after.c_cc[VTIME]);
}

// The largest file position among the descriptors of process `pid` that are
// open on a file below `dir` (a copy being written there, named or not); -1
// when it has none open.
inline std::intmax_t WritePosition(pid_t pid, const fs::path& dir) {
    std::error_code ec;
    const std::string below = fs::weakly_canonical(dir, ec).string() + "/";
    const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
    std::intmax_t position = -1;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        std::error_code linkError;
        const std::string target = fs::read_symlink(entry.path(), linkError).string();
        if (linkError || !target.starts_with(below)) continue;
        std::ifstream info(fs::path("/proc") / std::to_string(pid) / "fdinfo" /
                           entry.path().filename());
        std::string key;
        std::intmax_t value = 0;
        while (info >> key >> value) {
            if (key == "pos:") {
                position = std::max(position, value);
                break;
            }
        }
    }
    return position;
}

// Waits until process `pid` has written into a file below `dir` (a
// descriptor there with its position above 0): the copy is known to be under
// way. False when the deadline passed first.
inline bool WaitForWriteUnderWay(pid_t pid, const fs::path& dir) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (WritePosition(pid, dir) <= 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        ::poll(nullptr, 0, 1);
    }
    return true;
}

// Two files on C:, an empty A:, the drive map naming both.
struct TwoFileDrives {
    TempDir root;
    fs::path c = root.Make("c");
    fs::path a = root.Make("a");
    TwoFileDrives() {
        WriteFile(c / "one.txt", "hello");
        WriteFile(c / "two.txt", "world!!");
    }
    [[nodiscard]] Launch With(std::vector<std::string> args) const {
        return Launch{std::move(args),
                      {{"FERRIX_DRIVES", "C=" + c.string() + ";A=" + a.string()}},
                      root.path()};
    }
    [[nodiscard]] bool Copied() const {
        return Snapshot(a).size() == 2 && ReadFile(a / "one.txt") == "hello" &&
               ReadFile(a / "two.txt") == "world!!";
    }
};

// The bytes of a text shown readably in a failure message.
inline std::string Visible(std::string_view bytes) {
    std::string text;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            text += "\\n\n";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

}  // namespace ferrix::binary_test
