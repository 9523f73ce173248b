#include "engine/move_completion.h"

#include <string>

#include "common/run_stop.h"
#include "console/error_report.h"
#include "engine/copy_engine.h"
#include "run/run.h"

namespace ferrix {
namespace {

bool ErasedOnMove(FileStatus status) {
    return status == FileStatus::Written || status == FileStatus::VerifiedOk ||
           status == FileStatus::BreakComplete;
}

// True when the file at `name` (host file `id`) is still the one that was
// read: same host file, same size, same time. False too when it cannot be
// looked at.
bool StillAsRead(Run& run, const std::string& name, const dos::FileIdentity& id,
                 const MoveSource& read) {
    if (!(id == read.id)) return false;
    dos::SearchState search;
    dos::SearchRecord found;
    if (run.dos.FindFirst(name, dos::kAttrHidden | dos::kAttrSystem, search, found) != dos::kOk)
        return false;
    return found.size == read.size && found.time == read.time;
}

}  // namespace

void NoteMoveSource(Run& run, std::size_t index) {
    EngineState& eng = run.engine;
    eng.readingMoveSource = nullptr;
    if (!run.settings.moveFiles || run.state.renameMode) return;
    MoveSource read;
    // A source whose identity or time cannot be had is not noted: it will be
    // kept, as one that changed.
    if (run.dos.GetFileIdentity(eng.sourceFullName, read.id) != dos::kOk ||
        run.dos.GetFileTime(eng.sourceHandle, read.time) != dos::kOk) {
        eng.moveSources.erase(index);
        return;
    }
    eng.readingMoveSource = &(eng.moveSources[index] = read);
}

void FlushTargetCopies(Run& run) {
    EngineState& eng = run.engine;
    if (eng.bytesWritten == eng.bytesWrittenAtFlush && run.totals.filesDone == eng.filesDoneAtFlush)
        return;
    for (;;) {
        dos::ResultCode rc = run.dos.FlushDrive(run.state.targetDrive - 64);
        if (rc == dos::kOk) break;
        // The copies are not safely closed until they are on the medium.
        console::ReportDosError(run.console, run.log, run.settings.beepsOn,
                                console::kLocCloseTarget, rc);
    }
    eng.bytesWrittenAtFlush = eng.bytesWritten;
    eng.filesDoneAtFlush = run.totals.filesDone;
    const auto& entries = run.fileList.entries;
    for (auto& [index, read] : eng.moveSources) {
        FileStatus status = entries[index].status;
        if (ErasedOnMove(status) || status == FileStatus::VerifyFailed) read.copyFlushed = true;
    }
}

void DeleteSourceFiles(Run& run) {
    console::Console& con = run.console;
    const console::StatusArea& area = con.statusArea;
    EngineState& eng = run.engine;
    // Nothing is erased before its copy is on the medium: the last pass may
    // not have been flushed yet (the break phase flushes only at a swap).
    FlushTargetCopies(run);

    con.MoveCursor({1, area.readingField.row});
    con.PlainText(" ");
    con.MoveCursor({1, area.writingField.row});
    con.PlainText(" ");
    con.MoveCursor({1, area.messageField.row});
    con.PlainText("Deleting: ");
    con.MoveCursor({1, area.promptLine.row});
    con.PlainText("Message : ");
    console::ClearMessageLines(con);
    run.log.Line("Deleting:");

    auto& entries = run.fileList.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (console::CheckEscape(con, run.log)) {
            run.state.userAborted = true;
            return;
        }
        const FileEntry& entry = entries[i];
        if (!ErasedOnMove(entry.status)) continue;
        std::string name = run.directoryTable.Path(entry.dirIndex) + entry.name;
        con.MoveCursor(area.messageField);
        con.PlainText(name.size() < 68 ? name + std::string(68 - name.size(), ' ') : name);
        // A piece set is not read back: with "/vt" asked for, its original
        // stays until the user has checked the pieces.
        if (entry.status == FileStatus::BreakComplete && eng.verifyGiven) {
            run.log.Line("  " + name + " not verified: kept.");
            continue;
        }
        auto read = eng.moveSources.find(i);
        dos::FileIdentity present;
        // A source that is gone goes on to the erase, which reports it.
        bool exists = run.dos.GetFileIdentity(name, present) == dos::kOk;
        if (exists && (read == eng.moveSources.end() || !read->second.copyFlushed ||
                       !StillAsRead(run, name, present, read->second))) {
            run.log.Line("  " + name + " changed since it was copied: kept.");
            eng.sourceKept = true;
            continue;
        }
        run.log.Line("  " + name);
        dos::ResultCode rc = run.dos.Erase(name);
        if (rc != dos::kOk) {
            std::string text = "Error during file deletion:" + std::to_string(rc);
            con.MoveCursor(area.promptLine);
            con.PlainText(text);
            run.log.Line(text);
            console::HaltProgram(con, run.log, kExitNotFinished);
        }
    }
}

}  // namespace ferrix
