// Where a host screen sends its bytes: a file descriptor, or a string in tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace ferrix::console {

using OutputSink = std::function<void(std::string_view)>;

// Writes every byte to `fd`, going on after interrupted and short writes.
// A failing write drops the rest of that piece: the screen cannot report it.
[[nodiscard]] OutputSink FdOutput(int fd);

// Appends to `target`, which must outlive the sink.
[[nodiscard]] OutputSink StringOutput(std::string& target);

}  // namespace ferrix::console
