// The date and time texts of the log header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/log_file.h"

namespace ferrix::console {
namespace {

// The date is given as year, month, day and day of the week, with 0 for Sunday. A new case must
// carry the weekday that belongs to its date.
struct DateCase {
    dos::DateOfToday date;
    std::string text;
};

// Together the cases use every weekday and every month name. 1980 and 2107 are the first and last
// years a DOS date can hold.
TEST(DateTextTest, DayNameMonthNameDayAndFourDigitYear) {
    const std::vector<DateCase> cases = {
        {{1990, 3, 5, 1}, "Monday, March 5, 1990"},
        {{1980, 1, 1, 2}, "Tuesday, January 1, 1980"},
        {{2024, 12, 31, 2}, "Tuesday, December 31, 2024"},
        {{2000, 2, 29, 2}, "Tuesday, February 29, 2000"},
        {{1999, 9, 19, 0}, "Sunday, September 19, 1999"},
        {{2107, 11, 10, 6}, "Saturday, November 10, 2107"},
        {{2021, 4, 7, 3}, "Wednesday, April 7, 2021"},
        {{2021, 5, 6, 4}, "Thursday, May 6, 2021"},
        {{2021, 6, 4, 5}, "Friday, June 4, 2021"},
        {{2021, 7, 5, 1}, "Monday, July 5, 2021"},
        {{2021, 8, 10, 2}, "Tuesday, August 10, 2021"},
        {{2021, 10, 20, 3}, "Wednesday, October 20, 2021"},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateText(c.date), c.text);
    }
}

struct TimeCase {
    int hours;
    int minutes;
    int seconds;
    std::string text;
};

// Midnight stays 0 and noon stays 12. From 13 on, 12 is taken off and a single digit gets a
// leading blank, so 13:05:07 is " 1:05:07pm", while 22 gives 10 and needs none. Morning hours get
// no blank: "9:05:07am".
TEST(TimeTextTest, TwelveHourClockWithBlankBeforeAfternoonHoursOneToNine) {
    const std::vector<TimeCase> cases = {
        {0, 15, 0, "0:15:00am"},   {0, 0, 0, "0:00:00am"},     {9, 5, 7, "9:05:07am"},
        {10, 0, 9, "10:00:09am"},  {11, 59, 59, "11:59:59am"}, {12, 0, 0, "12:00:00pm"},
        {12, 30, 0, "12:30:00pm"}, {13, 5, 7, " 1:05:07pm"},   {21, 59, 59, " 9:59:59pm"},
        {22, 0, 0, "10:00:00pm"},  {23, 59, 59, "11:59:59pm"},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Hundredths are not shown.
        EXPECT_EQ(TimeText({c.hours, c.minutes, c.seconds, 99}), c.text);
    }
}

}  // namespace
}  // namespace ferrix::console
