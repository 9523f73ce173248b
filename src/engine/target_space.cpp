#include <algorithm>
#include <string>

#include "console/error_report.h"
#include "engine/copy_context.h"
#include "engine/copy_engine.h"
#include "engine/move_completion.h"
#include "engine/target_dirs.h"

namespace ferrix {

using namespace console::colour;
namespace {

// Sources a run still needs: to read, or, on a move, to erase once copied.
bool SourceStillNeeded(const CopyContext& ctx, FileStatus status) {
    if (status == FileStatus::Bypassed) return false;
    if (ctx.settings.moveFiles && !ctx.state.renameMode) return true;
    return status != FileStatus::Written && status != FileStatus::VerifiedOk &&
           status != FileStatus::VerifyFailed && status != FileStatus::BreakComplete;
}

// From the first target that already exists on: the identities of the
// targets written so far and of every selected source.
void StartTrackingTargetIds(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    eng.targetIdsTracked = true;
    const auto& entries = ctx.fileList.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        dos::FileIdentity id;
        if (entry.targetDirIndex > 0 &&
            ctx.dos.GetFileIdentity(
                eng.targetDirectories.Path(entry.targetDirIndex) + TargetNameOf(ctx.fileList, i),
                id) == dos::kOk)
            eng.writtenTargetIds.insert(id);
        if (entry.status != FileStatus::Bypassed &&
            ctx.dos.GetFileIdentity(ctx.directoryTable.Path(entry.dirIndex) + entry.name, id) ==
                dos::kOk)
            eng.sourceIds.push_back({id, i});
    }
    std::sort(eng.sourceIds.begin(), eng.sourceIds.end(),
              [](const auto& a, const auto& b) { return a.id < b.id; });
}

// The hash a claimed target is kept under: that of its full name.
std::size_t TargetHash(std::string_view fullName) {
    return std::hash<std::string_view>{}(fullName);
}

bool IsWrittenTarget(const EngineState& eng, const dos::FileIdentity& id) {
    return eng.writtenTargetIds.contains(id);
}

bool IsNeededSource(const CopyContext& ctx, const dos::FileIdentity& id, std::size_t self) {
    const auto& ids = ctx.engine.sourceIds;
    auto at = std::lower_bound(ids.begin(), ids.end(), id,
                               [](const auto& s, const dos::FileIdentity& k) { return s.id < k; });
    // Hard links give one host file several entries.
    for (; at != ids.end() && at->id == id; ++at) {
        if (at->index != self && SourceStillNeeded(ctx, ctx.fileList.entries[at->index].status))
            return true;
    }
    return false;
}

}  // namespace

bool HasTargetOfEarlierFile(CopyContext& ctx, std::size_t index, const TargetLookup& lookup) {
    EngineState& eng = ctx.engine;
    const auto& entries = ctx.fileList.entries;
    const EntryName targetName = TargetNameOf(ctx.fileList, index);
    const std::string_view target = lookup.path;
    const std::size_t hash = TargetHash(target);
    // Without a mask and without subdirectories every file has its own
    // name, so only the names given by a mask or a flattened tree are kept.
    const bool namesMayRepeat = ctx.state.targetMaskGiven || ctx.settings.includeSubdirs;
    const auto claimedAs = [&](std::uint32_t claimed) {
        const EntryName otherName = TargetNameOf(ctx.fileList, claimed);
        return otherName == targetName &&
               TargetDirectoryOf(ctx, entries[claimed]) + otherName == target;
    };
    if (namesMayRepeat && eng.claimedTargets.Contains(hash, claimedAs)) return true;
    if (lookup.exists) {
        if (!eng.targetIdsTracked) StartTrackingTargetIds(ctx);
        if (IsWrittenTarget(eng, lookup.id) || IsNeededSource(ctx, lookup.id, index)) return true;
    }
    if (namesMayRepeat) {
        // Every file from this one on may claim its target: room for them
        // all at once.
        if (eng.claimedTargets.size() == 0) eng.claimedTargets.Reserve(entries.size() - index);
        eng.claimedTargets.Insert(static_cast<std::uint32_t>(index), hash,
                                  [&](std::uint32_t claimed) {
                                      return TargetHash(TargetDirectoryOf(ctx, entries[claimed]) +
                                                        TargetNameOf(ctx.fileList, claimed));
                                  });
    }
    return false;
}

void NoteWrittenTarget(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    const bool forGuard = eng.targetIdsTracked && !ctx.state.breakPhase;
    const bool forPieces = ctx.state.breakPending;
    if (!forGuard && !forPieces) return;
    dos::FileIdentity id;
    if (ctx.dos.GetFileIdentity(eng.targetFullName, id) != dos::kOk) return;
    if (forGuard) eng.writtenTargetIds.insert(id);
    if (forPieces) eng.writtenBeforePieces.insert(id);
}

void RequestNextDiskette(CopyContext& ctx) {
    console::Console& con = ctx.console;
    RunState& st = ctx.state;
    // What is on this diskette goes to its storage before it can leave the
    // drive: a move erases sources only of copies that are safely there.
    FlushTargetCopies(ctx);
    std::string message = "Insufficient Disk Space";
    if (st.targetIsHardDisk) {
        if (ctx.settings.beepsOn) con.Beep();
        message += " to complete copy operation";
        con.MoveCursor(con.statusArea.messageField);
        con.PlainText(message);
        ctx.log.Line(message);
        console::HaltProgram(con, ctx.log, kExitNotFinished);
    }
    for (;;) {
        if (ctx.settings.beepsOn) con.Beep();
        if (!(st.breakPhase && ctx.engine.sourceHandle >= 0)) {
            console::BlankStatusField(con, con.statusArea.readingField);
            console::BlankStatusField(con, con.statusArea.writingField);
        }
        con.SetForeground(kYellow);
        con.MoveCursor(con.statusArea.messageField);
        con.WriteText(message + "!");
        con.MoveCursor(con.statusArea.promptLine);
        con.WriteText("Insert another, press any key (ESC to quit)");
        bool escape = con.ReadKeyCheckEsc();
        console::ClearMessageLines(con);
        if (escape) {
            ctx.log.Line("*** ESCAPE hit on prompt for new diskette ***");
            if (ctx.engine.somethingCopied && ctx.settings.moveFiles && !st.renameMode) {
                con.MoveCursor(con.statusArea.messageField);
                con.PlainText("Complete Move on files that were copied? (y/n)");
                if (con.AskYesNo()) DeleteSourceFiles(ctx);
            }
            console::HaltProgram(con, ctx.log, kExitNotFinished);
        }
        dos::DriveFigures figures;
        (void)ctx.dos.GetDriveFigures(st.targetDrive - 64, figures);
        st.targetFree = figures.freeBytes;
        bool accepted = st.targetFree > 0;
        if (st.targetFree == 0) message = "Diskette inserted has no available space";
        if (st.targetFree == -1) message = "Diskette inserted not formatted or drive not ready";
        ctx.log.Line("*** Diskette Swapped ***");
        if (accepted) break;
    }
    con.SetForeground(kWhite);
}

}  // namespace ferrix
