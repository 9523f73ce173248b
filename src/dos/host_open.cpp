#include "dos/host_open.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "dos/host_errors.h"

namespace ferrix::dos {

ResultCode OpenRegular(int dirFd, const std::string& name, int flags, int& fd, struct stat& st) {
    // Not blocking at the open: a FIFO put in place of the file since it
    // was looked up must not stop the run. The flag is left on: on a
    // regular file it changes nothing.
    fd = openat(dirFd, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return DosCodeOfErrno(errno, kFileNotFound);
    ResultCode rc = kOk;
    if (fstat(fd, &st) != 0) {
        rc = DosCodeOfErrno(errno, kFileNotFound);
    } else if (!S_ISREG(st.st_mode)) {
        rc = kAccessDenied;
    }
    if (rc != kOk) {
        ::close(fd);
        fd = -1;
    }
    return rc;
}

}  // namespace ferrix::dos
