/*
 * Formats a date and a time of day as text and keeps a log file through the DOS services. Open
 * must succeed before Line writes anything; until then, and after Close, Line does nothing. A
 * failed write goes to UntestedFailure together with the console.
 */
#include "console/log_file.h"

#include "console/failure.h"

namespace ferrix::console {

std::string DateText(const dos::DateOfToday& date) {
    static constexpr const char* kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
    static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                              "May",       "June",     "July",     "August",
                                              "September", "October",  "November", "December"};
    // Months count from 1 and the table from 0: month 3 gives (3 + 11) % 12 = 2, March. Day 0 of
    // the week is Sunday.
    return std::string(kDays[date.dayOfWeek % 7]) + ", " + kMonths[(date.month + 11) % 12] + " " +
           std::to_string(date.day) + ", " + std::to_string(date.year);
}

std::string TimeText(const dos::TimeOfDay& time) {
    auto twoDigits = [](int n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    std::string hours;
    std::string ending = "am";
    if (time.hours >= 13) {
        int h = time.hours - 12;
        hours = (h < 10 ? " " : "") + std::to_string(h);
        ending = "pm";
    } else if (time.hours == 12) {
        hours = "12";
        ending = "pm";
    } else {
        hours = std::to_string(time.hours);
    }
    return hours + ":" + twoDigits(time.minutes) + ":" + twoDigits(time.seconds) + ending;
}

dos::ResultCode LogFile::Open(std::string_view name, bool append) {
    // Starting from "not found" sends a plain open straight to the create branch. An append that
    // fails for another reason skips that branch, so no existing log is replaced.
    dos::ResultCode rc = dos::kFileNotFound;
    if (append) rc = dos_.OpenAppend(name, handle_);
    if (rc == dos::kFileNotFound) {
        // A made file takes its name only when closed; the log must stand
        // under its name and grow line by line, so it is made empty first.
        rc = dos_.Create(name, handle_);
        if (rc == dos::kOk) rc = dos_.Close(handle_);
        if (rc == dos::kOk) rc = dos_.OpenAppend(name, handle_);
    }
    open_ = rc == dos::kOk;
    return rc;
}

void LogFile::WriteBytes(std::string_view bytes) {
    if (!open_) return;
    std::size_t moved = 0;
    dos::ResultCode rc = dos_.Write(handle_, bytes.data(), bytes.size(), moved);
    // A short write can still return kOk, so the count is compared too.
    if (rc == dos::kOk && moved != bytes.size()) rc = 39;  // DOS: disk full
    if (rc != dos::kOk) UntestedFailure(console_, rc);
}

void LogFile::Line(std::string_view text) {
    if (!open_) return;
    std::string line(text);
    line += "\r\n";
    WriteBytes(line);
}

dos::ResultCode LogFile::Close() {
    if (!open_) return dos::kOk;
    // Cleared before the close, so even after a failed close a second call returns kOk and leaves
    // the handle alone.
    open_ = false;
    return dos_.Close(handle_);
}

}  // namespace ferrix::console
