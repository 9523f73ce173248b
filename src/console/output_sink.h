// Where a host screen sends its bytes: a file descriptor, or a string in tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ferrix::console {

using OutputSink = std::function<void(std::string_view)>;

// Writes every byte to `fd`, going on after short writes and after
// interrupted ones unless a break is pending. A failing write drops the rest
// of that piece: the screen cannot report it. When the reader has gone
// (EPIPE) the output counts as closed: nothing more is written to it, and the
// break is raised as for SIGPIPE, so the run ends as at Ctrl-Break and then
// by that signal.
[[nodiscard]] OutputSink FdOutput(int fd);

// Appends to `target`, which must outlive the sink.
[[nodiscard]] OutputSink StringOutput(std::string& target);

}  // namespace ferrix::console
