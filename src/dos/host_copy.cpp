/*
 * Moves bytes between two open descriptors, either inside the kernel or through a 64 KiB buffer.
 * The copy loops carry on after a short transfer and return 0 or an error number. A pending break
 * is asked about only when a signal interrupts a call, so an uninterrupted copy runs to its end.
 */
#include "dos/host_copy.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ferrix::dos {
namespace {

bool Stops(const std::function<bool()>& breakPending) {
    return breakPending && breakPending();
}

}  // namespace

int WriteAll(int fd, const char* data, std::size_t count, std::size_t& written,
             const std::function<bool()>& breakPending) {
    written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, data + written, count - written);
        if (n < 0) {
            if (errno == EINTR && !Stops(breakPending)) continue;
            return errno;
        }
        // Without this, a write that takes nothing would repeat forever.
        if (n == 0) return ENOSPC;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

int CopyInKernel(int fromFd, std::int64_t& fromPosition, std::int64_t fromSize, int toFd,
                 std::size_t count, std::size_t& moved, const std::function<bool()>& breakPending) {
    moved = 0;
    while (moved < count) {
        // Null offsets make the kernel use and advance both descriptors' own positions;
        // fromPosition only mirrors the source's.
        const ssize_t n = copy_file_range(fromFd, nullptr, toFd, nullptr, count - moved, 0);
        if (n < 0) {
            if (errno == EINTR && !Stops(breakPending)) continue;
            return errno;
        }
        // The source ended early: the result is still 0, so only moved < count shows it.
        if (n == 0) break;
        moved += static_cast<std::size_t>(n);
        // With size 100, position 0 and count 512, one call moving 100 ends the loop; a negative
        // fromSize turns this off.
        fromPosition += n;
        // As for a read: reaching the size the source had at opening is its
        // end, without a call more to confirm it.
        if (fromSize >= 0 && fromPosition >= fromSize) break;
    }
    return 0;
}

bool HostRefusesCopy(int error) {
    return error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

int CopyByReadAndWrite(int inFd, int outFd, const std::function<bool()>& breakPending) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(inFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR && !Stops(breakPending)) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        // On an error the source already stands past the whole buffer, though only part may be
        // written.
        std::size_t written = 0;
        if (const int error =
                WriteAll(outFd, buffer.data(), static_cast<std::size_t>(n), written, breakPending);
            error != 0) {
            return error;
        }
    }
}

}  // namespace ferrix::dos
