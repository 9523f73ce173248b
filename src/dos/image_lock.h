// How a store tells that someone else holds an image: an emulator's
// byte-range locks and a loop device attached to the file. The store's own
// exclusion (flock, then checking that the path still names the locked
// file) lives in the store.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace ferrix::dos {

// True when another open file description or process holds a byte-range
// lock on `fd`'s file that says it writes the image, or (when `forWriting`)
// that it lets no one else write it. QEMU marks each permission it holds
// with a shared lock on byte 100 + bit and each permission it refuses to
// share on byte 200 + bit; writing is bit 1. An exclusive lock on byte 0
// (libvirt's lock manager's mark of a writer) counts as writing too.
[[nodiscard]] bool HeldByEmulator(int fd, bool forWriting);

// True when a loop device under `sysBlock` (normally /sys/block) is backed
// by the file at `resolvedPath` (device `dev`, inode `ino`).
[[nodiscard]] bool AttachedToLoop(const std::string& resolvedPath, dev_t dev, ino_t ino,
                                  const std::string& sysBlock = "/sys/block");

// True when `a` and `b` are one file, unchanged: device, inode, size,
// modification and change times.
[[nodiscard]] bool SameFileUnchanged(const struct stat& a, const struct stat& b);

}  // namespace ferrix::dos
