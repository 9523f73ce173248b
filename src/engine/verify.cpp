/*
 * Walks the file list after a pass, computes a CRC over each fresh copy and records the outcome in
 * the entry's status, the run state and the totals. The read-back overwrites the copy engine's
 * pool, so it must not start while the pool still holds unwritten data. Open and close errors are
 * retried through the DOS error report, but a read error goes to UntestedFailure.
 */
#include "engine/verify.h"

#include <algorithm>
#include <string>

#include "console/error_report.h"
#include "console/failure.h"
#include "engine/copy_context.h"
#include "engine/copy_engine.h"
#include "engine/crc.h"

namespace ferrix {

using namespace console::colour;
namespace {

// The register of a copy as its drive gives it back.
std::uint32_t ReadBackCrc(CopyContext& ctx, const std::string& name) {
    EngineState& eng = ctx.engine;
    dos::FileHandle handle = -1;
    for (;;) {
        dos::ResultCode rc = ctx.dos.OpenReadFromMedium(name, handle);
        if (rc == dos::kOk) break;
        console::ReportDosError(ctx.console, ctx.log, ctx.settings.beepsOn,
                                console::kLocOpenForVerify, rc);
    }
    // The pool is idle between passes: the read-back borrows it whole, so
    // that large copies are read in few transfers and nothing is allocated.
    std::uint8_t* buffer = eng.pool.data.get();
    const std::size_t request = eng.pool.DataSize();
    std::uint32_t reg = kCrcStart;
    std::size_t moved = 0;
    // Only a transfer shorter than the request marks the end. With a request of 1000 bytes, a file
    // of 2500 takes reads of 1000, 1000 and 500; one of 2000 needs a third read that moves
    // nothing.
    do {
        dos::ResultCode rc = ctx.dos.Read(handle, buffer, request, moved);
        if (rc != dos::kOk) console::UntestedFailure(ctx.console, rc);
        reg = UpdateCrc(reg, buffer, moved);
    } while (moved == request);
    for (;;) {
        dos::ResultCode rc = ctx.dos.Close(handle);
        if (rc == dos::kOk) break;
        console::ReportDosError(ctx.console, ctx.log, ctx.settings.beepsOn,
                                console::kLocCloseAfterVerify, rc);
    }
    return reg;
}

}  // namespace

void VerifyPass(CopyContext& ctx) {
    console::Console& con = ctx.console;
    const console::StatusArea& area = con.statusArea;
    con.MoveCursor(area.writingField);
    con.WriteText(std::string(68, ' '));
    con.WriteAt({1, area.readingField.row}, kYellow, kBlack, std::string_view("\x10", 1));
    con.WriteAt({1, area.writingField.row}, kYellow, kBlack, " ");
    // Must agree with the two marker writes above, since it records which status line now carries
    // the marker.
    con.statusArea.markerOnReadingLine = true;

    auto& entries = ctx.fileList.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        FileEntry& entry = entries[i];
        // Copies of earlier passes are verified already.
        if (entry.status != FileStatus::Written) continue;
        // The path comes from the directory index kept with the entry, because `targetDir` holds
        // only the directory selected last.
        std::string name =
            ctx.engine.targetDirectories.Path(entry.targetDirIndex) + TargetNameOf(ctx.fileList, i);
        std::string shown = name;
        // Blanks wipe the tail of a longer name shown before: a name of 20 characters gets 48 of
        // them.
        if (shown.size() < 68) shown.resize(68, ' ');
        con.WriteAt(area.readingField, kLightGreen, kBlack, shown);
        con.WriteAt(area.messageField, kWhite, kBlack, "Verifying File.           ");
        if (ReadBackCrc(ctx, name) == CrcOf(ctx.fileList, i)) {
            entry.status = FileStatus::VerifiedOk;
        } else {
            // A mismatch does not stop the pass; the remaining copies are still checked.
            entry.status = FileStatus::VerifyFailed;
            ctx.state.verificationFailed = true;
            ++ctx.totals.filesFailedVerification;
        }
    }
}

}  // namespace ferrix
