#include "console/error_report.h"
#include "engine/copy_engine.h"
#include "run/run.h"

namespace ferrix {

using namespace console::colour;

void AllocateBufferPool(Run& run) {
    BufferPool& pool = run.engine.pool;
    int count = 0;
    while (run.heapFree > kHeapReserve && count < run.settings.maxBuffers) {
        run.heapFree -= kUnitHeapCost;
        ++count;
    }
    pool.units.assign(static_cast<std::size_t>(count), BufferUnit{});
    pool.data.reset(new std::uint8_t[pool.DataSize()]);

    console::Console& con = run.console;
    if (count < 2) {
        if (run.settings.beepsOn) con.Beep();
        con.SetColours(kWhite, kRed);
        con.WriteLine("Not enough memory for buffering system - aborting.");
        console::HaltProgram(con, run.log, kExitNotFinished);
    }
    if (count < 8) {
        con.SetForeground(kYellow);
        con.WriteLine("Under 32K available for buffering - speed degradation expected.");
        con.WriteLine("Continue with FERRIX operation? (y/n)");
        if (!con.AskYesNo()) {
            con.WriteLine("FERRIX Operation Aborted.");
            console::HaltProgram(con, run.log, kExitNotFinished);
        }
    }
}

}  // namespace ferrix
