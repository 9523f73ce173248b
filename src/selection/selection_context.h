// What the selection steps are handed: the DOS services, the screen and the
// log, and the records of the run that they read and fill.
#pragma once

#include "common/file_list.h"
#include "common/run_records.h"
#include "console/console.h"
#include "console/log_file.h"
#include "dos/dos_services.h"

namespace ferrix {

class TargetListing;

// References only: the run owns everything named here and builds the context
// once, so handing it on costs no more than handing on the run.
struct SelectionContext {
    dos::DosServices& dos;
    console::Console& console;
    console::LogFile& log;
    RunSettings& settings;
    RunState& state;
    RunTotals& totals;
    RunPaths& paths;
    FileList& fileList;
    DirectoryTable& directoryTable;
    TargetListing& targetListing;  // names in targetDir, read for "/c" and "/c-"
    bool& fileSelected;            // the selection pass's verdict on the current entry
};

}  // namespace ferrix
