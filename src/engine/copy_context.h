// What the copy engine is handed: the DOS services, the screen, the log and
// the clock, and the records of the run that it reads and changes.
#pragma once

#include "common/engine_state.h"
#include "common/file_list.h"
#include "common/run_records.h"
#include "console/console.h"
#include "console/log_file.h"
#include "dos/clock.h"
#include "dos/dos_services.h"

namespace ferrix {

struct SelectionContext;
class ProgressWrite;

// References only: the run owns everything named here and builds the context
// once, so handing it on costs no more than handing on the run.
struct CopyContext {
    dos::DosServices& dos;
    console::Console& console;
    console::LogFile& log;
    dos::Clock& clock;
    RunSettings& settings;
    RunState& state;
    RunTotals& totals;
    RunPaths& paths;
    FileList& fileList;
    DirectoryTable& directoryTable;
    EngineState& engine;
    ProgressWrite& progressWrite;  // the console's held write of engine.progress
    SelectionContext& selection;   // a restore scans the source again for each piece
};

}  // namespace ferrix
