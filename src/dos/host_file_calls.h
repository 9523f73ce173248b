// The host calls that decide what a power cut can leave of a file written
// on a host directory drive: the flush of its data, the step that gives it
// its name, the flush of its directory, and the flush of a whole file
// system. The order matters: a name given before the data is on storage can
// survive the cut while the data does not (an empty file under its name).
// Host error numbers in, host error numbers out.
#pragma once

#include <string>

#include "dos/unnamed_files.h"

namespace ferrix::dos {

// Puts the data and attributes of the file open as `fd` on stable storage.
// Gives 0 or the host error.
[[nodiscard]] int FlushHostFile(int fd);
// Puts the entries of the directory held as `dirFd` (a descriptor that may
// only name it) on stable storage. Gives 0 or the host error.
[[nodiscard]] int FlushHostDirectory(int dirFd);
// Puts everything written to the file system that holds `fd` on stable
// storage. Gives 0 or the host error.
[[nodiscard]] int FlushHostFileSystem(int fd);

// The same calls as an interface, so that a test can record their order or
// make one fail. A drive whose context holds none makes the real calls
// directly; this class's own methods make them too, for a test's proxy to
// forward to.
class HostFileCalls {
  public:
    virtual ~HostFileCalls() = default;
    // FlushHostFile.
    [[nodiscard]] virtual int Flush(int fd) { return FlushHostFile(fd); }
    // PlaceFile.
    [[nodiscard]] virtual int Place(int fd, int dirFd, const std::string& temporaryName,
                                    const std::string& name, Placing how) {
        return PlaceFile(fd, dirFd, temporaryName, name, how);
    }
    // FlushHostDirectory.
    [[nodiscard]] virtual int FlushDirectory(int dirFd) { return FlushHostDirectory(dirFd); }
    // FlushHostFileSystem.
    [[nodiscard]] virtual int FlushFileSystem(int fd) { return FlushHostFileSystem(fd); }
};

}  // namespace ferrix::dos
