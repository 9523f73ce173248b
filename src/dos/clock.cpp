/*
 * Splits the host's wall clock into local date and time.
 */
#include "dos/clock.h"

#include <sys/time.h>

#include <ctime>

namespace ferrix::dos {

DateOfToday HostClock::Today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // `tm` counts years from 1900 and months from 0: 124 and 0 mean January 2024.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_wday};
}

TimeOfDay HostClock::Now() {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    std::time_t secs = tv.tv_sec;
    std::tm local{};
    localtime_r(&secs, &local);
    // Cuts off, never rounds: 999999 gives 99.
    return {local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(tv.tv_usec / 10000)};
}

}  // namespace ferrix::dos
