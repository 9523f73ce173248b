// Opening host files as the host directory drives do: the run's own opens
// and the source read-ahead thread's alike.
#pragma once

#include <sys/stat.h>

#include <string>

#include "dos/dos_services.h"

namespace ferrix::dos {

// Opens a host file (`name` in the directory `dirFd`, or a path with
// AT_FDCWD) that must be a regular file (checked on the descriptor);
// anything else gives 5 without blocking.
[[nodiscard]] ResultCode OpenRegular(int dirFd, const std::string& name, int flags, int& fd,
                                     struct stat& st);

}  // namespace ferrix::dos
