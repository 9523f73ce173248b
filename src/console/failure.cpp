#include "console/failure.h"

#include <string>

#include "common/run_stop.h"

namespace ferrix::console {

void UntestedFailure(Console& console, int code) {
    // A transfer cut short by Ctrl-C or a terminating signal fails; the
    // break is the stop then, not the failure.
    console.ServiceBreak();
    console.PlainLine();
    console.PlainLine("FERRIX terminated: DOS error " + std::to_string(code) + ".");
    // Exit statuses are 8 bits; a code that does not fit still must not read
    // as success.
    int status = code & 0xFF;
    throw RunStop{status == 0 ? 1 : status};
}

}  // namespace ferrix::console
