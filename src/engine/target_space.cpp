#include <algorithm>
#include <string>

#include "dos/error_report.h"
#include "engine/copy_engine.h"
#include "run/run.h"

namespace ferrix {

using namespace console::colour;
namespace {

// Blanks a status field from its start up to column 78.
void BlankField(console::Console& con, console::CellPos field) {
    con.MoveCursor(field);
    con.PlainText(std::string(static_cast<std::size_t>(std::max(0, 79 - field.column)), ' '));
}

}  // namespace

void RequestNextDiskette(Run& run) {
    console::Console& con = run.console;
    RunState& st = run.state;
    std::string message = "Insufficient Disk Space";
    if (st.targetIsHardDisk) {
        if (run.settings.beepsOn) con.Beep();
        message += " to complete copy operation";
        con.MoveCursor(con.statusArea.messageField);
        con.PlainText(message);
        run.log.Line(message);
        dos::HaltProgram(con, run.log, kExitNotFinished);
    }
    for (;;) {
        if (run.settings.beepsOn) con.Beep();
        if (!(st.breakPhase && run.engine.sourceHandle >= 0)) {
            BlankField(con, con.statusArea.readingField);
            BlankField(con, con.statusArea.writingField);
        }
        con.SetForeground(kYellow);
        con.MoveCursor(con.statusArea.messageField);
        con.WriteText(message + "!");
        con.MoveCursor(con.statusArea.promptLine);
        con.WriteText("Insert another, press any key (ESC to quit)");
        bool escape = con.ReadKeyCheckEsc();
        dos::ClearMessageLines(con);
        if (escape) {
            run.log.Line("*** ESCAPE hit on prompt for new diskette ***");
            dos::HaltProgram(con, run.log, kExitNotFinished);
        }
        dos::DriveFigures figures;
        (void)run.dos.GetDriveFigures(st.targetDrive - 64, figures);
        st.targetFree = figures.freeBytes;
        bool accepted = st.targetFree > 0;
        if (st.targetFree == 0) message = "Diskette inserted has no available space";
        if (st.targetFree < 0) message = "Diskette inserted not formatted or drive not ready";
        run.log.Line("*** Diskette Swapped ***");
        if (accepted) break;
    }
    con.SetForeground(kWhite);
}

}  // namespace ferrix
