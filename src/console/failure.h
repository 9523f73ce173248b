// Failures that no caller tests (a block read or write of file data, a log
// write): a one-line report with the error number, then the run ends with
// that number as its exit status. The log is not closed, the cursor not
// restored.
#pragma once

#include "console/console.h"

namespace ferrix::console {

[[noreturn]] void UntestedFailure(Console& console, int code);

}  // namespace ferrix::console
