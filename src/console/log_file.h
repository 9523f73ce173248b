// The log file: a text file written line by line, each line ending in a
// carriage return and a line feed. A write that fails ends the run as an
// untested failure.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"
#include "dos/clock.h"
#include "dos/dos_services.h"

namespace ferrix::console {

// "Monday, March 5, 1990".
[[nodiscard]] std::string DateText(const dos::DateOfToday& date);
// "9:05:07am", "12:30:00pm", " 1:05:07pm" (afternoon hours 1 to 9 take a blank).
[[nodiscard]] std::string TimeText(const dos::TimeOfDay& time);

class LogFile {
  public:
    LogFile(dos::DosServices& dos, Console& console) : dos_(dos), console_(console) {}

    [[nodiscard]] bool IsOpen() const { return open_; }

    // Creates the file (replacing one of that name), or continues it after its
    // existing text when `append`; appending to a missing file creates it.
    [[nodiscard]] dos::ResultCode Open(std::string_view name, bool append);

    // When open: the text and a line end.
    void Line(std::string_view text);

    // Closes an open log; the result of the close.
    [[nodiscard]] dos::ResultCode Close();

    // The DOS services the log writes through.
    [[nodiscard]] dos::DosServices& Dos() { return dos_; }

  private:
    void WriteBytes(std::string_view bytes);

    dos::DosServices& dos_;
    Console& console_;
    dos::FileHandle handle_ = -1;
    bool open_ = false;
};

}  // namespace ferrix::console
