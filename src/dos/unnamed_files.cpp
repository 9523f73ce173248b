#include "dos/unnamed_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dir_names.h"

namespace ferrix::dos {
namespace {

// A hidden name for a file not yet complete, new in this process.
std::string NextTemporaryName() {
    static unsigned long counter = 0;
    return std::string(kUnfinishedFilePrefix) + std::to_string(getpid()) + "-" +
           std::to_string(++counter);
}

// Names the unnamed file open as `fd` in the directory `dirFd`; gives 0 or
// the host error (EEXIST when the name is taken).
int LinkUnnamed(int fd, int dirFd, const std::string& name) {
    // Linking the descriptor itself spares a walk through /proc for every
    // file. Hosts that allow it only to privileged callers refuse it with
    // ENOENT or EPERM; they are not asked again.
    static bool descriptorLinkRefused = false;
    if (!descriptorLinkRefused) {
        if (linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return errno;
        descriptorLinkRefused = true;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

}  // namespace

int MakeUnnamed(int dirFd, bool namedTemporary, int& fd, std::string& temporaryName) {
    temporaryName.clear();
    if (!namedTemporary) {
        fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) return 0;
        // Only a file system that cannot keep a file unnamed falls back.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
    }
    for (;;) {
        temporaryName = NextTemporaryName();
        fd = openat(dirFd, temporaryName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return 0;
        if (errno != EEXIST) {
            temporaryName.clear();
            return errno;
        }
    }
}

int PlaceFile(int fd, int dirFd, const std::string& temporaryName, const std::string& name,
              Placing how) {
    if (!temporaryName.empty()) {
        const char* from = temporaryName.c_str();
        if (how != Placing::kNeverReplace) {
            return renameat(dirFd, from, dirFd, name.c_str()) == 0 ? 0 : errno;
        }
        if (renameat2(dirFd, from, dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        if (linkat(dirFd, from, dirFd, name.c_str(), 0) != 0) return errno;
        unlinkat(dirFd, from, 0);
        return 0;
    }
    if (how != Placing::kReplace) {
        const int error = LinkUnnamed(fd, dirFd, name);
        if (error != EEXIST || how == Placing::kNeverReplace) return error;
    }
    // The old entry is replaced in one step, so that the name holds the old
    // file or the new one whole at every moment: the new file is given a
    // hidden name first, which then takes the old one's place.
    std::string hidden;
    for (int error = EEXIST; error != 0;) {
        hidden = NextTemporaryName();
        error = LinkUnnamed(fd, dirFd, hidden);
        if (error != 0 && error != EEXIST) return error;
    }
    if (renameat(dirFd, hidden.c_str(), dirFd, name.c_str()) != 0) {
        const int error = errno;
        unlinkat(dirFd, hidden.c_str(), 0);
        return error;
    }
    return 0;
}

void RemoveTemporaryName(int dirFd, const std::string& temporaryName) {
    if (!temporaryName.empty()) unlinkat(dirFd, temporaryName.c_str(), 0);
}

}  // namespace ferrix::dos
