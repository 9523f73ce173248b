#include "dos/dos_time.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace ferrix::dos {
namespace {

constexpr std::uint32_t kEarliest = (0u << 25) | (1u << 21) | (1u << 16);
constexpr std::uint32_t kLatest =
    (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;

}  // namespace

std::uint32_t PackDosTime(std::time_t hostTime) {
    std::tm local{};
    if (localtime_r(&hostTime, &local) == nullptr) return hostTime < 0 ? kEarliest : kLatest;
    const int year = local.tm_year + 1900;
    if (year < 1980) return kEarliest;
    if (year > 2107) return kLatest;
    const std::uint32_t date = (static_cast<std::uint32_t>(year - 1980) << 9) |
                               (static_cast<std::uint32_t>(local.tm_mon + 1) << 5) |
                               static_cast<std::uint32_t>(local.tm_mday);
    // A leap second (60) still packs into the 5-bit two-second field.
    const std::uint32_t time = (static_cast<std::uint32_t>(local.tm_hour) << 11) |
                               (static_cast<std::uint32_t>(local.tm_min) << 5) |
                               static_cast<std::uint32_t>(local.tm_sec / 2);
    return (date << 16) | time;
}

std::time_t UnpackDosTime(std::uint32_t packed) {
    // The files of a run mostly share their stamps, and the same stamp is
    // unpacked more than once for each file: the last one is kept, with the
    // time zone it was unpacked in.
    struct Last {
        bool known = false;
        std::uint32_t packed = 0;
        bool zoneSet = false;
        std::string zone;
        std::time_t time = 0;
    };
    thread_local Last last;
    const char* zoneNow = std::getenv("TZ");
    const std::string_view zone = zoneNow == nullptr ? std::string_view{} : zoneNow;
    const bool zoneSet = zoneNow != nullptr;
    if (last.known && last.packed == packed && last.zoneSet == zoneSet && last.zone == zone) {
        return last.time;
    }
    std::tm local{};
    local.tm_year = static_cast<int>((packed >> 25) & 0x7F) + 80;
    local.tm_mon = static_cast<int>((packed >> 21) & 0x0F) - 1;
    local.tm_mday = static_cast<int>((packed >> 16) & 0x1F);
    local.tm_hour = static_cast<int>((packed >> 11) & 0x1F);
    local.tm_min = static_cast<int>((packed >> 5) & 0x3F);
    local.tm_sec = static_cast<int>(packed & 0x1F) * 2;
    local.tm_isdst = -1;
    const std::time_t time = std::mktime(&local);
    last = Last{true, packed, zoneSet, std::string(zone), time};
    return time;
}

}  // namespace ferrix::dos
