// DOS packed file times (date in the high word, time in the low word) in the
// host's local time, with their 2-second resolution and 1980 to 2107 range.
#pragma once

#include <cstdint>
#include <ctime>

namespace ferrix::dos {

// Packed local date and time of a host time; seconds rounded down to even;
// times before 1980 give 1 Jan 1980 00:00:00, times after 2107 give
// 31 Dec 2107 23:59:58.
std::uint32_t PackDosTime(std::time_t hostTime);

// The host time of a packed local date and time (fields out of range are
// carried over as the C library does).
std::time_t UnpackDosTime(std::uint32_t packed);

}  // namespace ferrix::dos
