#include "dos/host_file_calls.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ferrix::dos {

int FlushHostFile(int fd) {
    return fsync(fd) == 0 ? 0 : errno;
}

int FlushHostDirectory(int dirFd) {
    // The held descriptor may be one that only names the directory: one
    // that can be flushed is opened for it.
    const int syncFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (syncFd < 0) return errno;
    const int error = fsync(syncFd) == 0 ? 0 : errno;
    ::close(syncFd);
    return error;
}

int FlushHostFileSystem(int fd) {
    return syncfs(fd) == 0 ? 0 : errno;
}

}  // namespace ferrix::dos
