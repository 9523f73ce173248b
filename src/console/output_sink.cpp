#include "console/output_sink.h"

#include <unistd.h>

#include <cerrno>

namespace ferrix::console {

OutputSink FdOutput(int fd) {
    return [fd](std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    };
}

OutputSink StringOutput(std::string& target) {
    return [&target](std::string_view bytes) { target.append(bytes); };
}

}  // namespace ferrix::console
