/*
 * Joins the numbered pieces of a split file back into one, prompting for diskettes when the source
 * is not a hard disk. DetectRestoreMode turns the command line into a base name and a mask, and
 * the piece finders look up pieces by name in the list built from that mask. PrepareNextPiece and
 * NotePieceEnd track whether another piece is needed and in which buffer unit the final one ends.
 * RestoreWriteSide empties the pool units into a single target without the piece headers.
 * RestoreState in the engine carries the piece number and the write position from one pool fill to
 * the next.
 */
#include "engine/restore.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "console/error_report.h"
#include "console/failure.h"
#include "dos/dos_names.h"
#include "engine/break_file.h"
#include "engine/copy_context.h"
#include "engine/copy_engine.h"
#include "selection/file_list.h"

namespace ferrix {
namespace {

using namespace console::colour;

// A batch ends once it holds more than this; with the last unit taken it
// stays within one staging area.
constexpr std::size_t kBatchFill = 28000;

// The two question marks cover the piece number, so one list holds every piece of this file found
// in the source directory.
std::string PiecesMask(const CopyContext& ctx) {
    return ctx.paths.sourceRootDir + ctx.engine.restore.restoreBaseName + "._??";
}

}  // namespace

// An argument counts as the restore switch by its first two characters, wherever it stands in the
// list. Without one, nothing in the context is changed.
void DetectRestoreMode(CopyContext& ctx, const std::vector<std::string>& args) {
    const auto isRestoreSwitch = [](const std::string& arg) {
        return arg.size() >= 2 && arg[0] == '/' && (arg[1] == 'r' || arg[1] == 'R');
    };
    if (std::none_of(args.begin(), args.end(), isRestoreSwitch)) return;
    RunPaths& paths = ctx.paths;
    ctx.state.restoreMode = true;
    ctx.log.Line("FERRIX in Restore Mode.");
    paths.targetSpec.clear();
    // A missing parameter comes back empty, which is why the callers test for empty before looking
    // at the first character.
    const auto parameter = [&](std::size_t i) {
        return i < args.size() ? args[i].substr(0, kParameterLength) : std::string();
    };
    // When the first argument is a switch, sourceSpec keeps the value it already had.
    if (const std::string first = parameter(0); !first.empty() && first[0] != '/')
        paths.sourceSpec = first;
    if (const std::string second = parameter(1); !second.empty() && second[0] != '/')
        paths.targetSpec = second;

    std::string& source = paths.sourceSpec;
    // Only a period in the last path part is an extension. "A:\X.Y\BIG.DAT" loses ".DAT" and gives
    // the base name BIG, while in "A:\X.Y\BIG" the period lies before partStart and the path stays
    // whole.
    const std::size_t lastPart = source.find_last_of("\\:");
    const std::size_t partStart = lastPart == std::string::npos ? 0 : lastPart + 1;
    const std::size_t period = source.find_last_of('.');
    if (period != std::string::npos && period >= partStart) source.erase(period);
    // Tested after the extension is cut and before the mask is added: "BIG.*" passes, "B*.DAT" is
    // refused, and the question marks appended below would fail the test themselves.
    if (dos::HasWildcards(source)) RestoreSetupError(ctx, RestoreSetupKind::SourceMask);
    ctx.engine.restore.restoreBaseName = dos::UpperAscii(source.substr(partStart));
    source += "._??";
}

// Ends the run: the caller goes straight on after this call and relies on HaltProgram not
// returning.
void RestoreSetupError(CopyContext& ctx, RestoreSetupKind kind) {
    console::Console& con = ctx.console;
    const std::string_view message = kind == RestoreSetupKind::TargetNotHardDisk
                                         ? "Must restore to Hard Drive."
                                         : "Cannot specify copyfrom mask in restore operations.";
    con.SetColours(kWhite, kRed);
    con.PlainLine();
    con.PlainLine(message);
    ctx.log.Line(message);
    if (ctx.settings.beepsOn) con.Beep();
    con.WriteLine("Restore Operation Aborted.");
    ctx.log.Line("Restore Operation Aborted.");
    console::HaltProgram(con, ctx.log, kExitNotFinished);
}

// Only makes sure that piece 1 is in the list; it neither selects the entry nor changes
// restorePieceNumber. On a hard disk a missing piece ends the run, as there is no diskette to
// change.
void FindFirstPiece(CopyContext& ctx) {
    console::Console& con = ctx.console;
    const std::string first = PieceName(ctx.engine.restore.restoreBaseName, 1);
    for (;;) {
        if (!ctx.fileList.empty() && FileListContains(ctx.fileList, first)) return;
        if (ctx.settings.beepsOn) con.Beep();
        con.SetColours(kWhite, kRed);
        if (ctx.state.sourceIsHardDisk) {
            con.WriteLine("File " + first + " not found in " + ctx.paths.sourceRootDir);
            con.WriteLine("FERRIX Operation Aborted.");
            console::HaltProgram(con, ctx.log, kExitNotFinished);
        }
        // The status area is not drawn yet: these lines scroll.
        con.WriteLine("Insert Diskette containing file " + first);
        con.WriteLine("Press any key (ESC to quit)");
        if (con.ReadKeyCheckEsc()) {
            ctx.log.Line("*** ESCAPE hit on prompt for diskette containing " + first + " ***");
            console::HaltProgram(con, ctx.log, kExitNotFinished);
        }
        ctx.paths.sourceSpec = PiecesMask(ctx);
        BuildFileList(ctx.selection);
    }
}

// Moves on to the next piece and makes it the current list entry, asking for diskettes until it
// turns up.
void FindNextPiece(CopyContext& ctx) {
    RestoreState& rs = ctx.engine.restore;
    // Piece numbers have two digits: past the 99th there is nothing to ask for.
    if (rs.restorePieceNumber == kMaxPieces)
        ReportRestoreError(ctx, RestoreErrorKind::NoFinalPiece);
    // Raised once, outside the loop, so that a change of diskette looks for the same piece again.
    ++rs.restorePieceNumber;
    const std::string name = PieceName(rs.restoreBaseName, rs.restorePieceNumber);
    for (;;) {
        // Taken anew on each round, because the prompt below rebuilds the list and earlier indexes
        // no longer hold.
        auto& entries = ctx.fileList.entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].name != name) continue;
            entries[i].status = FileStatus::Planned;
            ctx.fileList.currentEntry = i;
            return;
        }
        console::Console& con = ctx.console;
        if (ctx.state.sourceIsHardDisk) {
            if (ctx.settings.beepsOn) con.Beep();
            con.WriteAt(con.statusArea.messageField, kWhite, kRed,
                        "File " + name + " not found in " + ctx.paths.sourceRootDir);
            con.WriteAt(con.statusArea.promptLine, kWhite, kRed, "FERRIX Operation Aborted.");
            console::HaltProgram(con, ctx.log, kExitNotFinished);
        }
        PromptForPieceDiskette(ctx, name);
    }
}

// Returns only once the rebuilt list contains the piece; a wrong diskette just brings the prompt
// back, and ESC ends the run.
void PromptForPieceDiskette(CopyContext& ctx, const std::string& pieceName) {
    console::Console& con = ctx.console;
    do {
        if (ctx.settings.beepsOn) con.Beep();
        console::BlankStatusField(con, con.statusArea.readingField);
        con.WriteAt(con.statusArea.messageField, kWhite, kBlack,
                    "Insert Diskette containing file " + pieceName);
        con.WriteAt(con.statusArea.promptLine, kWhite, kBlack, "Press any key (ESC to quit)");
        const bool escape = con.ReadKeyCheckEsc();
        console::ClearMessageLines(con);
        if (escape) {
            ctx.log.Line("*** ESCAPE hit on prompt for diskette containing " + pieceName + " ***");
            console::HaltProgram(con, ctx.log, kExitNotFinished);
        }
        ctx.paths.sourceSpec = PiecesMask(ctx);
        BuildFileList(ctx.selection);
    } while (!FileListContains(ctx.fileList, pieceName));
}

// Does not return to its caller: FindNextPiece, for one, would otherwise count past the last piece
// number.
void ReportRestoreError(CopyContext& ctx, RestoreErrorKind kind) {
    console::Console& con = ctx.console;
    if (ctx.settings.beepsOn) con.Beep();
    con.SetColours(kWhite, kRed);
    con.PlainLine();
    con.WriteLine("Error During Restore of file.");
    switch (kind) {
        case RestoreErrorKind::NotBreakFile:
            con.WriteLine("Current file not a FERRIX break file.");
            break;
        case RestoreErrorKind::WrongNumber:
            con.WriteLine("Control number in header does not match break file extension.");
            break;
        case RestoreErrorKind::CutShort: {
            const RestoreState& rs = ctx.engine.restore;
            con.WriteLine("Piece " + PieceName(rs.restoreBaseName, rs.restorePieceNumber) +
                          " is cut short.");
            break;
        }
        case RestoreErrorKind::NoFinalPiece:
            con.WriteLine("No FINAL piece among pieces 01 to 99.");
            break;
    }
    console::HaltProgram(con, ctx.log, kExitNotFinished);
}

void CreateRestoredFile(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    console::Console& con = ctx.console;
    // Held as the engine's open target, so that every stop before the file
    // is complete takes it away as it does an incomplete copy.
    eng.targetFullName = ctx.paths.targetDir + eng.restore.restoredName;
    // Each return from the error report leads to another attempt, so the loop is left only with a
    // valid handle.
    for (;;) {
        const dos::ResultCode rc = ctx.dos.Create(eng.targetFullName, eng.targetHandle);
        if (rc == dos::kOk) break;
        console::ReportDosError(con, ctx.log, ctx.settings.beepsOn, console::kLocCreateTarget, rc);
    }
    con.MoveCursor(con.statusArea.writingField);
    con.WriteText(eng.targetFullName.substr(0, 69));
    // Blanks wipe what a longer text left in the field: a 20-character name is followed by 48
    // spaces.
    if (eng.targetFullName.size() < 68)
        con.PlainText(std::string(68 - eng.targetFullName.size(), ' '));
    eng.restore.restoreTargetOpen = true;
}

// False once the end of the final piece is known, as nothing is left to read. A source still open
// means its piece is only partly read, so the next one is not looked up yet.
bool PrepareNextPiece(CopyContext& ctx) {
    if (ctx.engine.restore.lastUnitOfRestore >= 0) return false;
    if (ctx.engine.sourceHandle < 0) FindNextPiece(ctx);
    return true;
}

// The ends of earlier pieces are not recorded, so a lastUnitOfRestore of zero or more means that
// the final piece has been read to its end.
void NotePieceEnd(RestoreState& rs, int unit) {
    if (rs.finalPieceSeen) rs.lastUnitOfRestore = unit;
}

// Writes out one fill of the pool, from unit 1 up to the end of the final piece or the last unit.
// The target stays open between calls, so each fill is appended to the one before.
void RestoreWriteSide(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    RestoreState& rs = eng.restore;
    BufferPool& pool = eng.pool;
    console::Console& con = ctx.console;
    eng.listExhausted = false;
    if (!rs.restoreTargetOpen) CreateRestoredFile(ctx);
    eng.currentUnit = 1;
    ctx.fileList.currentEntry = 0;
    con.MarkWriting();

    bool drained = false;
    while (!drained) {
        // One batch: consecutive units of one piece; a piece's first unit
        // starts a batch, and its header is left out.
        const int firstUnit = eng.currentUnit;
        std::size_t skip = 0;
        std::size_t size = 0;
        bool complete = false;
        for (;;) {
            const BufferUnit& unit = pool.Unit(eng.currentUnit);
            std::size_t bytes = unit.last ? unit.count : kUnitSize;
            // Kept in RestoreState because a piece can run over into the next fill, whose first
            // unit then has no header.
            if (rs.unitStartsPiece) {
                // The minimum keeps the unsigned subtraction below from wrapping when a unit holds
                // less than a header.
                skip = std::min(kHeaderSize, bytes);
                bytes -= skip;
            }
            size += bytes;
            rs.unitStartsPiece = unit.last;
            // The unit number is needed as well as the flags. If one piece ends in unit 2 and the
            // final one in unit 5, unit 2 also has `last` set while finalPieceSeen is already
            // true, but only unit 5 completes the file.
            complete = unit.last && rs.finalPieceSeen && eng.currentUnit == rs.lastUnitOfRestore;
            drained = complete || eng.currentUnit == pool.bufferCount();
            if (drained) break;
            ++eng.currentUnit;
            // Stopping at a piece's last unit keeps the data contiguous: every unit before it in
            // the batch is full, so a single write from the first unit covers them all without
            // gaps.
            if (unit.last || size > kBatchFill) break;
        }
        // Checked before each write; on ESC the target is still open and listExhausted stays
        // false.
        if (console::CheckEscape(con, ctx.log)) {
            ctx.state.userAborted = true;
            return;
        }
        std::size_t moved = 0;
        const dos::ResultCode rc =
            ctx.dos.Write(eng.targetHandle, pool.UnitData(firstUnit) + skip, size, moved);
        if (rc != dos::kOk) console::UntestedFailure(con, rc);
        if (moved < size) {
            // The restored file is still the engine's open target: the stop
            // takes it away.
            console::ReportDosError(con, ctx.log, ctx.settings.beepsOn,
                                    console::kLocShortRestoreWrite, console::kInternalFailure);
        }
        // Headers were left out of `size`, so this counts bytes of the restored file, not of the
        // pieces.
        ctx.totals.bytesDone += static_cast<std::int64_t>(moved);
        if (complete) {
            // The engine's handle is already -1 while the close is retried on the local copy, so
            // the file no longer counts as an open target if the run stops here.
            const dos::FileHandle handle = std::exchange(eng.targetHandle, -1);
            for (;;) {
                const dos::ResultCode closed = ctx.dos.Close(handle);
                if (closed == dos::kOk) break;
                console::ReportDosError(con, ctx.log, ctx.settings.beepsOn,
                                        console::kLocCloseRestored, closed);
            }
            rs.restoreTargetOpen = false;
            // Set only when the whole file is written and closed; a fill that merely runs out of
            // units leaves it false.
            eng.listExhausted = true;
            ++ctx.totals.filesDone;
            return;
        }
    }
}

}  // namespace ferrix
