/*
 * Sizes the copy engine's buffer pool from a heap budget and the configured buffer limit, then
 * stops the run or asks the user when too few units result.
 */
#include "console/error_report.h"
#include "engine/copy_context.h"
#include "engine/copy_engine.h"

namespace ferrix {

using namespace console::colour;

void AllocateBufferPool(CopyContext& ctx, std::int64_t& heapFree) {
    BufferPool& pool = ctx.engine.pool;
    int count = 0;
    // Only the caller's figure is charged here, 4016 bytes for each 4000-byte unit; nothing is
    // allocated until the count is known.
    while (heapFree > kHeapReserve && count < ctx.settings.maxBuffers) {
        heapFree -= kUnitHeapCost;
        ++count;
    }
    pool.units.assign(static_cast<std::size_t>(count), BufferUnit{});
    // The data bytes start uninitialised.
    pool.data.reset(new std::uint8_t[pool.DataSize()]);

    console::Console& con = ctx.console;
    if (count < 2) {
        if (ctx.settings.beepsOn) con.Beep();
        con.SetColours(kWhite, kRed);
        con.WriteLine("Not enough memory for buffering system - aborting.");
        console::HaltProgram(con, ctx.log, kExitNotFinished);
    }
    // Eight units make 32000 bytes, one full staging batch; with 2 to 7 the user decides.
    if (count < 8) {
        con.SetForeground(kYellow);
        con.WriteLine("Under 32K available for buffering - speed degradation expected.");
        con.WriteLine("Continue with FERRIX operation? (y/n)");
        if (!con.AskYesNo()) {
            con.WriteLine("FERRIX Operation Aborted.");
            console::HaltProgram(con, ctx.log, kExitNotFinished);
        }
    }
}

}  // namespace ferrix
