#include "console/output_sink.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "console/host_signals.h"

namespace ferrix::console {

OutputSink FdOutput(int fd) {
    auto closed = std::make_shared<bool>(false);
    return [fd, closed](std::string_view bytes) {
        if (*closed) return;
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            // A write blocked on a reader that does not read gives way to the
            // break, so that Ctrl-C and a terminating signal are not held up.
            if (n < 0 && errno == EINTR && !host::BreakPending()) continue;
            if (n < 0 && errno == EPIPE) {
                *closed = true;
                host::RequestSignalEnd(SIGPIPE);
                return;
            }
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    };
}

OutputSink StringOutput(std::string& target) {
    return [&target](std::string_view bytes) { target.append(bytes); };
}

}  // namespace ferrix::console
