#include "engine/break_file.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "console/error_report.h"
#include "console/failure.h"
#include "dos/dos_names.h"
#include "engine/copy_context.h"
#include "engine/copy_engine.h"
#include "engine/restore.h"
#include "selection/target_masks.h"

namespace ferrix {
namespace {

using namespace console::colour;

constexpr std::size_t kNameFieldSize = 12;
constexpr std::string_view kFinalMark = "FINAL";

// Field places in the header, counted from 0.
constexpr std::size_t kNameAt = 40;
constexpr std::size_t kNumberAt = 53;
constexpr std::size_t kFinalAt = 56;

std::string TwoDigits(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d", number);
    return text;
}

// True when the restored file would replace a piece listed in the source:
// restoring into the pieces' own directory under a piece's name would
// destroy a piece not read yet.
bool NamesAListedPiece(CopyContext& ctx, const std::string& target) {
    dos::FileIdentity targetId;
    if (ctx.dos.GetFileIdentity(target, targetId) != dos::kOk) return false;
    for (const FileEntry& entry : ctx.fileList.entries) {
        dos::FileIdentity pieceId;
        if (ctx.dos.GetFileIdentity(ctx.directoryTable.Path(entry.dirIndex) + entry.name,
                                    pieceId) == dos::kOk &&
            pieceId == targetId)
            return true;
    }
    return false;
}

// True when the piece about to be created (the engine's `targetFullName`)
// would replace a file this run wrote.
bool NamesAFileOfTheRun(CopyContext& ctx) {
    const EngineState& eng = ctx.engine;
    if (eng.writtenBeforePieces.empty()) return false;
    dos::FileIdentity id;
    return ctx.dos.GetFileIdentity(eng.targetFullName, id) == dos::kOk &&
           eng.writtenBeforePieces.contains(id);
}

// Ends the break of `entry` before its next piece, as the same-target guard
// refuses a copy: logged and warned of, the pieces already on earlier
// diskettes named in the log.
void RefuseBreak(CopyContext& ctx, FileEntry& entry) {
    EngineState& eng = ctx.engine;
    BreakState& brk = eng.breaking;
    ctx.log.Line(ctx.directoryTable.Path(entry.dirIndex) + entry.name +
                 " bypassed: same target as an earlier file.");
    for (int number = 1; number < brk.pieceNumber; ++number)
        ctx.log.Line("  Earlier piece " + ctx.paths.targetDir +
                     PieceName(brk.pieceBaseName, number) + " was written before it.");
    if (eng.sourceHandle >= 0) {
        // Read only in part; nothing of it changes.
        (void)ctx.dos.Close(eng.sourceHandle);
        eng.sourceHandle = -1;
    }
    entry.status = FileStatus::Bypassed;
    ++ctx.totals.filesRefused;
    ++brk.filesBroken;
    if (brk.filesBroken == ctx.totals.filesToBreak) eng.listExhausted = true;
    eng.passOver = true;
    if (console::WarnAndWaitForKey(
            ctx.console, ctx.settings.beepsOn,
            "WARNING: File listed under Reading has the target of an earlier file.",
            "File will not be copied.  Press key to continue (ESC to Quit)"))
        ctx.state.userAborted = true;
}

}  // namespace

std::string BuildBreakFileHeader(std::string_view fileName, int pieceNumber, bool finalPiece) {
    std::string field(fileName.substr(0, kNameFieldSize));
    field.resize(kNameFieldSize, ' ');
    return std::string(kBreakSignature) + " 2.10 Broken File " + field + " " +
           TwoDigits(pieceNumber) + " " + (finalPiece ? std::string(kFinalMark) : "     ") +
           "              VREND";
}

std::string PieceName(std::string_view baseName, int number) {
    return (std::string(baseName) + "._" + TwoDigits(number)).substr(0, kNameFieldSize);
}

std::string NamePart(std::string_view fileName) {
    return std::string(fileName.substr(0, fileName.find('.')));
}

bool IsPlainDosFileName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    if (name.find_first_of("\\/:") != std::string_view::npos) return false;
    return dos::CutToShortName(name).has_value();
}

std::int64_t MaxBreakableSize(std::int64_t targetDiskSize) {
    const std::int64_t room = targetDiskSize - static_cast<std::int64_t>(kHeaderSize);
    const std::int64_t unit = static_cast<std::int64_t>(kUnitSize);
    const std::int64_t fullPiece = room > 0 ? room / unit * unit : 0;
    return (kMaxPieces - 1) * fullPiece + room;
}

HeaderCheck ExamineBreakFileHeader(std::string_view firstBytes, int expectedPiece) {
    HeaderCheck check;
    if (firstBytes.size() < kHeaderSize || !firstBytes.starts_with(kBreakSignature)) return check;
    if (firstBytes.substr(kNumberAt, 2) != TwoDigits(expectedPiece)) {
        check.verdict = HeaderVerdict::WrongNumber;
        return check;
    }
    check.finalPiece = firstBytes.substr(kFinalAt, kFinalMark.size()) == kFinalMark;
    std::string_view name = firstBytes.substr(kNameAt, kNameFieldSize);
    name = name.substr(0, name.find_last_not_of(' ') + 1);
    check.storedName = std::string(name);
    // Only piece 1's name is used, and only a plain name in the target
    // directory: a piece can come from anywhere.
    if (expectedPiece == 1 && !IsPlainDosFileName(check.storedName)) return check;
    check.verdict = HeaderVerdict::Good;
    return check;
}

void CheckBreakFileHeader(CopyContext& ctx, const std::uint8_t* data, std::size_t count) {
    RestoreState& rs = ctx.engine.restore;
    ctx.engine.justOpened = false;
    const HeaderCheck check = ExamineBreakFileHeader(
        std::string_view(reinterpret_cast<const char*>(data), count), rs.restorePieceNumber);
    if (check.verdict == HeaderVerdict::NotBreakFile)
        ReportRestoreError(ctx, RestoreErrorKind::NotBreakFile);
    if (check.verdict == HeaderVerdict::WrongNumber)
        ReportRestoreError(ctx, RestoreErrorKind::WrongNumber);
    if (check.finalPiece) rs.finalPieceSeen = true;
    // Every piece but the last was cut after whole units of the pool; one
    // that is not (a diskette written only in part, a file cut since) would
    // join into a short file that looks whole.
    const std::int64_t pieceSize = ctx.fileList.entries[ctx.fileList.currentEntry].size;
    const std::int64_t dataSize = pieceSize - static_cast<std::int64_t>(kHeaderSize);
    if (!check.finalPiece && (dataSize < static_cast<std::int64_t>(kUnitSize) ||
                              dataSize % static_cast<std::int64_t>(kUnitSize) != 0))
        ReportRestoreError(ctx, RestoreErrorKind::CutShort);
    if (rs.restorePieceNumber != 1) return;

    std::string name = check.storedName;
    if (ctx.state.targetMaskGiven)
        name = FormTargetName(ctx.paths.targetNameMask, ctx.paths.targetExtMask, name)
                   .substr(0, kFileNameLength);
    if (NamesAListedPiece(ctx, ctx.paths.targetDir + name))
        ReportRestoreError(ctx, RestoreErrorKind::NotBreakFile);
    rs.restoredName = name;
    std::string line = "Original filename: " + check.storedName;
    if (ctx.state.targetMaskGiven)
        line += ", restored to name of: " + name;
    else
        line += ", restored to same.";
    ctx.log.Line(line);
}

bool PickFileToBreak(FileList& list, BreakState& brk) {
    for (FileEntry& entry : list.entries) {
        if (entry.status != FileStatus::BreakPending) continue;
        entry.status = FileStatus::BreakSelected;
        brk.fileNameField = entry.name;
        brk.fileNameField.resize(kNameFieldSize, ' ');
        brk.pieceBaseName = NamePart(entry.name);
        brk.pieceNumber = 0;
        brk.pieceBytes = 0;
        brk.bytesInEarlierPieces = 0;
        brk.finalPiece = false;
        brk.pieceEndsFile = false;
        return true;
    }
    return false;
}

void NextPieceName(BreakState& state, FileList& list, std::size_t index) {
    ++state.pieceNumber;
    SetTargetName(list, index, PieceName(state.pieceBaseName, state.pieceNumber));
}

bool StartPiece(CopyContext& ctx, FileEntry& entry) {
    EngineState& eng = ctx.engine;
    BreakState& brk = eng.breaking;
    RunState& st = ctx.state;
    console::Console& con = ctx.console;
    if (brk.pieceNumber > kMaxPieces) {
        // The header and the piece name hold two digits: smaller diskettes
        // than the drive's size were inserted. The pieces written stay.
        static constexpr std::string_view kTooMany = "Break file needs more than 99 pieces.";
        if (ctx.settings.beepsOn) con.Beep();
        con.WriteAt(con.statusArea.messageField, kWhite, kRed, kTooMany);
        ctx.log.Line(kTooMany);
        console::HaltProgram(con, ctx.log, kExitNotFinished);
    }
    brk.bytesInEarlierPieces += brk.pieceBytes;
    brk.pieceBytes = 0;
    brk.pieceEndsFile = false;
    while (st.targetFree < kMinPieceRoom) RequestNextDiskette(ctx);
    // Every piece but a file's first begins on a diskette just taken, and
    // the first on the one its pass began with: both have nothing written
    // to them yet in this pass.
    brk.pieceFree = st.targetFree;
    if (NamesAFileOfTheRun(ctx)) {
        RefuseBreak(ctx, entry);
        return false;
    }
    for (;;) {
        const dos::ResultCode rc = ctx.dos.Create(eng.targetFullName, eng.targetHandle);
        if (rc == dos::kOk) break;
        console::ReportDosError(con, ctx.log, ctx.settings.beepsOn, console::kLocCreatePiece, rc);
    }
    const std::int64_t remaining =
        entry.size -
        (brk.bytesInEarlierPieces - static_cast<std::int64_t>(kHeaderSize) * (brk.pieceNumber - 1));
    brk.finalPiece = remaining + static_cast<std::int64_t>(kHeaderSize) <= st.targetFree;
    const std::string header =
        BuildBreakFileHeader(brk.fileNameField, brk.pieceNumber, brk.finalPiece);
    std::size_t moved = 0;
    const dos::ResultCode rc = ctx.dos.Write(eng.targetHandle, header.data(), header.size(), moved);
    if (rc != dos::kOk) console::UntestedFailure(con, rc);
    if (moved < header.size()) {
        // The piece is open: the run's stop clean-up takes it away.
        console::ReportDosError(con, ctx.log, ctx.settings.beepsOn, console::kLocShortPieceHeader,
                                console::kInternalFailure);
    }
    brk.pieceBytes = static_cast<std::int64_t>(kHeaderSize);
    st.targetFree -= static_cast<std::int64_t>(kHeaderSize);
    return true;
}

bool PieceFullAfterUnit(BreakState& state, bool lastUnit, std::uint16_t count) {
    if (lastUnit) {
        state.pieceBytes += count;
        state.pieceEndsFile = true;
        return true;
    }
    state.pieceBytes += static_cast<std::int64_t>(kUnitSize);
    return !state.finalPiece &&
           state.pieceBytes + static_cast<std::int64_t>(kUnitSize) > state.pieceFree;
}

void PieceClosed(CopyContext& ctx, FileEntry& entry) {
    EngineState& eng = ctx.engine;
    BreakState& brk = eng.breaking;
    entry.status = brk.pieceEndsFile ? FileStatus::BreakComplete : FileStatus::PieceReady;
    if (!brk.finalPiece) return;
    ++brk.filesBroken;
    if (brk.filesBroken == ctx.totals.filesToBreak) eng.listExhausted = true;
    eng.passOver = true;
}

void RunBreakPhase(CopyContext& ctx) {
    RunState& st = ctx.state;
    // After an abort nothing more is written.
    if (!st.breakPending || st.userAborted) return;
    st.breakPhase = true;
    // Pieces are not read back.
    ctx.settings.trueVerify = false;
    bool done = false;
    while (!done) {
        if (st.targetFree < kMinPieceRoom) {
            RequestNextDiskette(ctx);
            continue;
        }
        RunCopyPass(ctx, done);
        if (st.userAborted) done = true;
        if (!done) RequestNextDiskette(ctx);
    }
}

}  // namespace ferrix
