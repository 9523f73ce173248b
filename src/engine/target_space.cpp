#include <algorithm>
#include <string>

#include "console/error_report.h"
#include "engine/copy_engine.h"
#include "engine/move_completion.h"
#include "engine/target_dirs.h"
#include "run/run.h"

namespace ferrix {

using namespace console::colour;
namespace {

// Sources a run still needs: to read, or, on a move, to erase once copied.
bool SourceStillNeeded(const Run& run, FileStatus status) {
    if (status == FileStatus::Bypassed) return false;
    if (run.settings.moveFiles && !run.state.renameMode) return true;
    return status != FileStatus::Written && status != FileStatus::VerifiedOk &&
           status != FileStatus::VerifyFailed && status != FileStatus::BreakComplete;
}

// From the first target that already exists on: the identities of the
// targets written so far and of every selected source.
void StartTrackingTargetIds(Run& run) {
    EngineState& eng = run.engine;
    eng.targetIdsTracked = true;
    const auto& entries = run.fileList.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FileEntry& entry = entries[i];
        dos::FileIdentity id;
        if (entry.targetDirIndex > 0 &&
            run.dos.GetFileIdentity(
                eng.targetDirectories.Path(entry.targetDirIndex) + entry.targetName, id) ==
                dos::kOk)
            eng.writtenTargetIds.insert(id);
        if (entry.status != FileStatus::Bypassed &&
            run.dos.GetFileIdentity(run.directoryTable.Path(entry.dirIndex) + entry.name, id) ==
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

bool IsNeededSource(const Run& run, const dos::FileIdentity& id, std::size_t self) {
    const auto& ids = run.engine.sourceIds;
    auto at = std::lower_bound(ids.begin(), ids.end(), id,
                               [](const auto& s, const dos::FileIdentity& k) { return s.id < k; });
    // Hard links give one host file several entries.
    for (; at != ids.end() && at->id == id; ++at) {
        if (at->index != self && SourceStillNeeded(run, run.fileList.entries[at->index].status))
            return true;
    }
    return false;
}

}  // namespace

bool HasTargetOfEarlierFile(Run& run, std::size_t index) {
    EngineState& eng = run.engine;
    const auto& entries = run.fileList.entries;
    const FileEntry& entry = entries[index];
    const std::string target = TargetDirectoryOf(run, entry) + entry.targetName;
    const std::size_t hash = TargetHash(target);
    // Without a mask and without subdirectories every file has its own
    // name, so only the names given by a mask or a flattened tree are kept.
    const bool namesMayRepeat = run.state.targetMaskGiven || run.settings.includeSubdirs;
    const auto claimedAs = [&](std::uint32_t claimed) {
        const FileEntry& other = entries[claimed];
        return other.targetName == entry.targetName &&
               TargetDirectoryOf(run, other) + other.targetName == target;
    };
    if (namesMayRepeat && eng.claimedTargets.Contains(hash, claimedAs)) return true;
    dos::FileIdentity id;
    if (run.dos.GetFileIdentity(target, id) == dos::kOk) {
        if (!eng.targetIdsTracked) StartTrackingTargetIds(run);
        if (IsWrittenTarget(eng, id) || IsNeededSource(run, id, index)) return true;
    }
    if (namesMayRepeat)
        eng.claimedTargets.Insert(
            static_cast<std::uint32_t>(index), hash, [&](std::uint32_t claimed) {
                const FileEntry& other = entries[claimed];
                return TargetHash(TargetDirectoryOf(run, other) + other.targetName);
            });
    return false;
}

void NoteWrittenTarget(Run& run) {
    EngineState& eng = run.engine;
    if (!eng.targetIdsTracked || run.state.breakPhase) return;
    dos::FileIdentity id;
    if (run.dos.GetFileIdentity(eng.targetFullName, id) != dos::kOk) return;
    eng.writtenTargetIds.insert(id);
}

void RequestNextDiskette(Run& run) {
    console::Console& con = run.console;
    RunState& st = run.state;
    // What is on this diskette goes to its storage before it can leave the
    // drive: a move erases sources only of copies that are safely there.
    FlushTargetCopies(run);
    std::string message = "Insufficient Disk Space";
    if (st.targetIsHardDisk) {
        if (run.settings.beepsOn) con.Beep();
        message += " to complete copy operation";
        con.MoveCursor(con.statusArea.messageField);
        con.PlainText(message);
        run.log.Line(message);
        console::HaltProgram(con, run.log, kExitNotFinished);
    }
    for (;;) {
        if (run.settings.beepsOn) con.Beep();
        if (!(st.breakPhase && run.engine.sourceHandle >= 0)) {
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
            run.log.Line("*** ESCAPE hit on prompt for new diskette ***");
            if (run.engine.somethingCopied && run.settings.moveFiles && !st.renameMode) {
                con.MoveCursor(con.statusArea.messageField);
                con.PlainText("Complete Move on files that were copied? (y/n)");
                if (con.AskYesNo()) DeleteSourceFiles(run);
            }
            console::HaltProgram(con, run.log, kExitNotFinished);
        }
        dos::DriveFigures figures;
        (void)run.dos.GetDriveFigures(st.targetDrive - 64, figures);
        st.targetFree = figures.freeBytes;
        bool accepted = st.targetFree > 0;
        if (st.targetFree == 0) message = "Diskette inserted has no available space";
        if (st.targetFree == -1) message = "Diskette inserted not formatted or drive not ready";
        run.log.Line("*** Diskette Swapped ***");
        if (accepted) break;
    }
    con.SetForeground(kWhite);
}

}  // namespace ferrix
