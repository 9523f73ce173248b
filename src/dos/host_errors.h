// Host errors as DOS result codes.
#pragma once

#include "common/dos_values.h"

namespace ferrix::dos {

// Maps a host error number onto a DOS result code; `notFound` is given for
// ENOENT (2 for a file, 3 for a directory of the path). 0 gives 0.
[[nodiscard]] ResultCode DosCodeOfErrno(int error, ResultCode notFound);

}  // namespace ferrix::dos
