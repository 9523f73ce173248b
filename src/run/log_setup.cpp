/*
 * Opens the log named by the current parameter, writes its heading, and later echoes the run's
 * arguments into it. LogCommandLine writes nothing unless the log is open, so OpenLog has to come
 * first.
 */
#include <string>

#include "console/error_report.h"
#include "run/run.h"

namespace ferrix {

using namespace console::colour;

void OpenLog(Run& run) {
    RunSettings& set = run.settings;
    // The first log that opens wins; a parameter without a name clears the flag again, so a later
    // one can still count.
    if (set.logEnabled) return;
    set.logEnabled = true;
    console::Console& con = run.console;
    const std::string& param = run.currentParameter;
    if (param.size() < 4) {
        con.PlainLine();
        if (set.beepsOn) con.Beep();
        con.SetForeground(kYellow);
        con.WriteLine("/L logfile parameter ignored - no logfile name specified.");
        set.logEnabled = false;
        return;
    }
    // The name is the user's: opening it, wherever it leads, is the job.
    std::string name = param.substr(3);
    if (name.back() == '+') {
        set.logAppend = true;
        name.pop_back();
    }
    // "RUN.LOG" becomes "\RUN.LOG", while "C:RUN.LOG" stays as given.
    if (!(name.starts_with('\\') || (name.size() >= 2 && name[1] == ':'))) name = "\\" + name;
    set.logFileName = name;
    dos::ResultCode rc = run.log.Open(name, set.logAppend);
    if (rc != dos::kOk) {
        con.SetColours(kWhite, kRed);
        con.WriteText("ERROR - during opening of Log File:");
        con.PlainLine(std::to_string(rc));
        set.logEnabled = false;
        console::HaltProgram(con, run.log, kExitNotFinished);
    }
    run.log.Line("");
    run.log.Line(set.logAppend ? std::string(25, '*') : std::string());
    run.log.Line("FERRIX 2.10  Log File, " + console::DateText(run.platform.clock.Today()) +
                 ", at " + console::TimeText(run.platform.clock.Now()));
}

void LogCommandLine(Run& run) {
    if (!run.log.IsOpen()) return;
    std::string text = "Command Line Parms:";
    std::size_t column = 19;
    for (const std::string& arg : run.args) {
        // `column` is the length of `text`, 19 for the heading. At column 70 an argument of 9
        // characters just fits (80), and one of 10 starts a new line. Arguments are never split,
        // however long.
        if (column + 1 + arg.size() > 80) {
            run.log.Line(text);
            text = "  ";
            column = 2;
        }
        text += " " + arg;
        column += arg.size() + 1;
    }
    run.log.Line(text);
}

}  // namespace ferrix
