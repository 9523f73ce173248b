#include "engine/move_completion.h"

#include <string>

#include "common/run_stop.h"
#include "console/error_report.h"
#include "engine/copy_context.h"
#include "engine/copy_engine.h"

namespace ferrix {
namespace {

bool ErasedOnMove(FileStatus status) {
    return status == FileStatus::Written || status == FileStatus::VerifiedOk ||
           status == FileStatus::BreakComplete;
}

}  // namespace

void NoteMoveSource(CopyContext& ctx, std::size_t index, const dos::ChangeStamp* stamp) {
    EngineState& eng = ctx.engine;
    if (!ctx.settings.moveFiles || ctx.state.renameMode) return;
    // A source whose stamp cannot be had is not noted: it will be kept, as
    // one that changed.
    if (stamp == nullptr) {
        eng.moveSources.erase(index);
        return;
    }
    eng.moveSources[index] = MoveSource{*stamp, false};
}

void FlushTargetCopies(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    if (eng.bytesWritten == eng.bytesWrittenAtFlush && ctx.totals.filesDone == eng.filesDoneAtFlush)
        return;
    for (;;) {
        dos::ResultCode rc = ctx.dos.FlushDrive(ctx.state.targetDrive - 64);
        if (rc == dos::kOk) break;
        // The copies are not safely closed until they are on the medium.
        console::ReportDosError(ctx.console, ctx.log, ctx.settings.beepsOn,
                                console::kLocCloseTarget, rc);
    }
    eng.bytesWrittenAtFlush = eng.bytesWritten;
    eng.filesDoneAtFlush = ctx.totals.filesDone;
    const auto& entries = ctx.fileList.entries;
    for (auto& [index, read] : eng.moveSources) {
        FileStatus status = entries[index].status;
        if (ErasedOnMove(status) || status == FileStatus::VerifyFailed) read.copyFlushed = true;
    }
}

void DeleteSourceFiles(CopyContext& ctx) {
    console::Console& con = ctx.console;
    const console::StatusArea& area = con.statusArea;
    EngineState& eng = ctx.engine;
    // Nothing is erased before its copy is on the medium: the last pass may
    // not have been flushed yet (the break phase flushes only at a swap).
    FlushTargetCopies(ctx);

    con.MoveCursor({1, area.readingField.row});
    con.PlainText(" ");
    con.MoveCursor({1, area.writingField.row});
    con.PlainText(" ");
    con.MoveCursor({1, area.messageField.row});
    con.PlainText("Deleting: ");
    con.MoveCursor({1, area.promptLine.row});
    con.PlainText("Message : ");
    console::ClearMessageLines(con);
    ctx.log.Line("Deleting:");

    auto& entries = ctx.fileList.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (console::CheckEscape(con, ctx.log)) {
            ctx.state.userAborted = true;
            return;
        }
        const FileEntry& entry = entries[i];
        if (!ErasedOnMove(entry.status)) continue;
        std::string name = ctx.directoryTable.Path(entry.dirIndex) + entry.name;
        con.MoveCursor(area.messageField);
        con.PlainText(name.size() < 68 ? name + std::string(68 - name.size(), ' ') : name);
        // A piece set is not read back: with "/vt" asked for, its original
        // stays until the user has checked the pieces.
        if (entry.status == FileStatus::BreakComplete && eng.verifyGiven) {
            ctx.log.Line("  " + name + " not verified: kept.");
            ++ctx.totals.sourcesKeptNotVerified;
            continue;
        }
        auto read = eng.moveSources.find(i);
        dos::ChangeStamp present;
        // A source that is gone goes on to the erase, which reports it.
        bool exists = ctx.dos.GetChangeStamp(name, present) == dos::kOk;
        if (exists && (read == eng.moveSources.end() || !read->second.copyFlushed ||
                       !(present == read->second.stamp))) {
            ctx.log.Line("  " + name + " changed since it was copied: kept.");
            ++ctx.totals.sourcesKeptChanged;
            continue;
        }
        ctx.log.Line("  " + name);
        dos::ResultCode rc = ctx.dos.Erase(name);
        if (rc != dos::kOk) {
            std::string text = "Error during file deletion:" + std::to_string(rc);
            con.MoveCursor(area.promptLine);
            con.PlainText(text);
            ctx.log.Line(text);
            console::HaltProgram(con, ctx.log, kExitNotFinished);
        }
    }
}

}  // namespace ferrix
