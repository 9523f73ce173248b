// Today's date and the time of day, as DOS gives them.
#pragma once

namespace ferrix::dos {

struct DateOfToday {
    int year = 1980;
    int month = 1;      // 1 to 12
    int day = 1;        // 1 to 31
    int dayOfWeek = 0;  // 0 = Sunday
};

struct TimeOfDay {
    int hours = 0;  // 0 to 23
    int minutes = 0;
    int seconds = 0;
    int hundredths = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    [[nodiscard]] virtual DateOfToday Today() = 0;
    [[nodiscard]] virtual TimeOfDay Now() = 0;
};

// The host's local clock.
class HostClock final : public Clock {
  public:
    DateOfToday Today() override;
    TimeOfDay Now() override;
};

}  // namespace ferrix::dos
