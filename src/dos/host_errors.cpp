#include "dos/host_errors.h"

#include <cerrno>

#include "dos/dos_services.h"

namespace ferrix::dos {

ResultCode DosCodeOfErrno(int error, ResultCode notFound) {
    switch (error) {
        case 0:
            return kOk;
        case ENOENT:
            return notFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kPathNotFound;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EBADF:
            return kInvalidHandle;
        case EXDEV:
            return kNotSameDevice;
        case EROFS:
            return kWriteProtected;
        case EIO:
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
        case EBADMSG:
        case EUCLEAN:
        case EINTR:  // a transfer given up for Ctrl-C
            return kGeneralFailure;
        default:
            // Permission, existing names, busy files and the rest: access
            // denied, DOS's answer for a refused operation.
            return kAccessDenied;
    }
}

}  // namespace ferrix::dos
