// Moving file data between host descriptors: every byte of a block written,
// data copied inside the kernel (copy_file_range), and a whole file copied
// by reading and writing. A transfer that a signal interrupts is tried again
// unless Ctrl-C is pending (`breakPending`, which may be empty), so that a
// stalled device delays a stop by one call at most. Host error numbers out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace ferrix::dos {

// Writes all of `count` bytes unless the host refuses; gives the bytes
// written in `written` and the error that stopped it (0 when none; ENOSPC
// for a write that took nothing).
[[nodiscard]] int WriteAll(int fd, const char* data, std::size_t count, std::size_t& written,
                           const std::function<bool()>& breakPending);

// Copies up to `count` bytes from the file position of `fromFd` to that of
// `toFd` inside the kernel; both positions advance by `moved`, and so does
// `fromPosition`, the bytes read of the source so far. Stops where the
// source ends: when `fromPosition` reaches `fromSize` (its size at opening;
// -1 when unknown) or the kernel gives nothing. Gives the error that
// stopped it (0 when none).
[[nodiscard]] int CopyInKernel(int fromFd, std::int64_t& fromPosition, std::int64_t fromSize,
                               int toFd, std::size_t count, std::size_t& moved,
                               const std::function<bool()>& breakPending);

// True when the host cannot copy between two files inside the kernel at all
// (another file system on an older kernel, a file system or file kind
// without the call); any other error is the transfer's own.
[[nodiscard]] bool HostRefusesCopy(int error);

// Copies the rest of `inFd` to `outFd` by reading and writing; gives 0 or
// the host error.
[[nodiscard]] int CopyByReadAndWrite(int inFd, int outFd,
                                     const std::function<bool()>& breakPending);

}  // namespace ferrix::dos
