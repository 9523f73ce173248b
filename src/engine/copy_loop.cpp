#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "common/run_stop.h"
#include "console/error_report.h"
#include "console/failure.h"
#include "engine/break_file.h"
#include "engine/copy_context.h"
#include "engine/copy_engine.h"
#include "engine/crc.h"
#include "engine/move_completion.h"
#include "engine/restore.h"
#include "engine/target_dirs.h"

namespace ferrix {

using namespace console::colour;
namespace {

constexpr std::uint8_t kNameColour = kLightGreen;

// A name for a status field: cut to 69 characters and lengthened by at least
// one blank to 68, so that a shorter name covers a longer one. Made twice per
// file, so in place.
class FieldText {
  public:
    explicit FieldText(std::string_view name) {
        const std::size_t shown = std::min<std::size_t>(name.size(), 69);
        std::copy_n(name.data(), shown, chars_.data());
        size_ = std::max<std::size_t>(shown + 1, 68);
        std::fill(chars_.data() + shown, chars_.data() + size_, ' ');
    }
    operator std::string_view() const { return {chars_.data(), size_}; }

  private:
    std::array<char, 70> chars_;
    std::size_t size_ = 0;
};

bool SourceStillOpen(FileStatus status) {
    return status == FileStatus::Reading || status == FileStatus::Writing ||
           status == FileStatus::PieceWriting || status == FileStatus::PieceReady;
}

// Closes the open source, and discards a target that is not complete: after
// an abort no half-written copy is left behind, and an older file of its
// name stays as it was.
void CloseAfterAbort(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    if (eng.sourceHandle >= 0) {
        (void)ctx.dos.Close(eng.sourceHandle);
        eng.sourceHandle = -1;
    }
    if (eng.targetHandle >= 0) {
        ctx.dos.Discard(eng.targetHandle);
        eng.targetHandle = -1;
    }
}

// The progress figure is written at most this often, in hundredths of a
// second: often enough to look continuous, seldom enough to cost nothing.
constexpr std::int64_t kProgressInterval = 5;

void WriteProgress(console::Console& con, double percent) {
    const console::CellPos field = con.statusArea.messageField;
    con.WriteAt(field, kWhite, kBlack, " % complete: ");
    char text[32];
    std::snprintf(text, sizeof text, "%3.1f", percent);
    con.MoveCursor({field.column + 14, field.row});
    con.PlainText(text);
}

void ShowProgress(CopyContext& ctx) {
    console::Console& con = ctx.console;
    ProgressFigure& figure = ctx.engine.progress;
    ProgressWrite& write = ctx.progressWrite;
    figure.percent = ctx.totals.bytesSelected > 0
                         ? static_cast<double>(ctx.engine.bytesWritten) /
                               static_cast<double>(ctx.totals.bytesSelected) * 100.0
                         : 100.0;
    const dos::TimeOfDay time = ctx.clock.Now();
    const std::int64_t now =
        ((time.hours * 60LL + time.minutes) * 60 + time.seconds) * 100 + time.hundredths;
    // A waiting Ctrl-Break is acted on in the write, as it always was; a
    // clock gone back (midnight) writes at once.
    if (figure.shownAt >= 0 && now >= figure.shownAt && now - figure.shownAt < kProgressInterval &&
        !con.BreakWaiting()) {
        con.Hold(write);
        return;
    }
    figure.shownAt = now;
    con.DropHeld(write);
    WriteProgress(con, figure.percent);
}

// The prompt for a file that will not be copied (onto itself, or onto the
// target of an earlier file); false when the user pressed ESC.
bool RefuseFile(CopyContext& ctx, FileEntry& entry, std::string_view warning) {
    entry.status = FileStatus::Bypassed;
    --ctx.totals.filesSelected;
    ++ctx.totals.filesRefused;
    return !console::WarnAndWaitForKey(
        ctx.console, ctx.settings.beepsOn, warning,
        "File will not be copied.  Press key to continue (ESC to Quit)");
}

void OpenSource(CopyContext& ctx, FileEntry& entry) {
    EngineState& eng = ctx.engine;
    eng.sourceFullName.assign(ctx.directoryTable.Path(entry.dirIndex));
    eng.sourceFullName += entry.name;
    eng.sourceAttributes = entry.attributes;
    for (;;) {
        dos::ResultCode rc = ctx.dos.OpenRead(eng.sourceFullName, eng.sourceHandle);
        if (rc == dos::kOk) break;
        console::ReportDosError(ctx.console, ctx.log, ctx.settings.beepsOn, console::kLocOpenSource,
                                rc);
    }
    eng.sourceBytesRead = 0;
    eng.hostMovedTo = 0;
    eng.hostCopyEnded = false;
    eng.sourceStamped = ctx.dos.GetChangeStamp(eng.sourceHandle, eng.sourceOpenStamp) == dos::kOk;
    eng.justOpened = true;
    ctx.console.MarkReading();
    ctx.console.WriteAt(ctx.console.statusArea.readingField, kNameColour, 0,
                        FieldText(eng.sourceFullName));
    entry.status = FileStatus::Reading;
}

bool HostCopiesWholeFile(const CopyContext& ctx, const FileEntry& entry);

// Names the files the read side will open next, in the order it will open
// them, so that the services can read them while the pool drains. Only
// plain copies: pieces and restored files are cut and joined in the pool.
// Offering stops at the first file not taken (the services are full, or
// the file is too large for them) and goes on from there at the next open.
void OfferReadAhead(CopyContext& ctx) {
    if (ctx.state.restoreMode || ctx.state.breakPhase) return;
    EngineState& eng = ctx.engine;
    auto& entries = ctx.fileList.entries;
    std::size_t& next = eng.readAheadNext;
    next = std::max(next, ctx.fileList.currentEntry + 1);
    for (; next < entries.size(); ++next) {
        const FileEntry& entry = entries[next];
        if (entry.status != FileStatus::Planned) continue;
        // Where its copy will be made, as OpenTarget will make it: with the
        // listed time set before the close, the copy may be made ahead (in a
        // directory the run has still to make too: the services make it
        // above that one and link it in once the run has made it).
        dos::CopyAhead copy;
        std::string& targetPath = eng.readAheadTargetPath;
        const bool copyAhead = !ctx.settings.todaysDate;
        if (copyAhead) {
            targetPath.assign(CachedTargetDirectory(ctx, entry, eng.readAheadTargetDir));
            targetPath += TargetNameOf(ctx.fileList, next);
            copy.targetPath = targetPath;
            copy.time = entry.time;
            copy.inKernel = HostCopiesWholeFile(ctx, entry);
            if (copy.inKernel) {
                // What the run writes before this copy: the file it copies
                // now and those between, at their listed lengths.
                for (std::size_t i = ctx.fileList.currentEntry; i < next; ++i)
                    copy.bytesBefore += entries[i].size;
            }
        }
        std::string& sourcePath = eng.readAheadSourcePath;
        sourcePath.assign(ctx.directoryTable.Path(entry.dirIndex));
        sourcePath += entry.name;
        if (!ctx.dos.ReadAhead(sourcePath, entry.size, copyAhead ? &copy : nullptr)) return;
    }
}

void CloseSource(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    for (;;) {
        dos::ResultCode rc = ctx.dos.Close(eng.sourceHandle);
        if (rc == dos::kOk) break;
        console::ReportDosError(ctx.console, ctx.log, ctx.settings.beepsOn,
                                console::kLocCloseSource, rc);
    }
    eng.sourceHandle = -1;
}

// At most what is left of the source's listed length and one byte more: a
// file that grew shows it with that byte, and one that keeps growing (a live
// log) is never read without end. A restore reads its pieces whole.
std::size_t ReadCap(const CopyContext& ctx, const FileEntry& entry, std::size_t request) {
    if (ctx.state.restoreMode) return request;
    const std::int64_t left = entry.size + 1 - ctx.engine.sourceBytesRead;
    return left <= 0 ? 0 : std::min(request, static_cast<std::size_t>(left));
}

// The source's data has all been read: it is closed, and it is known whether
// it changed while it was read (its length not the listed one, or its stamp
// moved). A changed source is not copied; an unchanged one has its archive
// bit reset under "/@", and a move notes its stamp, taken again after that
// reset, the run's own change.
void EndOfSource(CopyContext& ctx, FileEntry& entry) {
    EngineState& eng = ctx.engine;
    dos::ChangeStamp atEnd;
    const bool stamped =
        eng.sourceStamped && ctx.dos.GetChangeStamp(eng.sourceHandle, atEnd) == dos::kOk;
    entry.changedWhileRead =
        !ctx.state.restoreMode &&
        (eng.sourceBytesRead != entry.size || (stamped && !(atEnd == eng.sourceOpenStamp)));
    CloseSource(ctx);
    const std::size_t index = ctx.fileList.currentEntry;
    if (entry.changedWhileRead) {
        NoteMoveSource(ctx, index, nullptr);
        return;
    }
    bool unchanged = stamped;
    if (ctx.settings.resetSourceArchive && eng.sourceAttributes > 31) {
        // Nothing may have changed the source between the end of its
        // reading and the reset.
        dos::ChangeStamp before;
        unchanged = unchanged && ctx.dos.GetChangeStamp(eng.sourceFullName, before) == dos::kOk &&
                    before == atEnd;
        ResetSourceArchiveBit(ctx);
        unchanged = unchanged && ctx.dos.GetChangeStamp(eng.sourceFullName, atEnd) == dos::kOk;
    }
    NoteMoveSource(ctx, index, unchanged ? &atEnd : nullptr);
}

// The two drive letters a copy goes between.
std::pair<char, char> DrivePair(const EngineState& eng) {
    return {eng.sourceFullName.front(), eng.targetFullName.front()};
}

// The host moves a file's data in transfers that end on multiples of this
// many bytes from the file's start: large enough that the kernel copies
// whole large pages and a file takes few calls, small enough that a stop
// waits for one transfer of a few milliseconds at most.
constexpr std::int64_t kHostTransfer = std::int64_t{8} << 20;

// Whether data may go from source to target inside the host at all: only
// where no copy needs its bytes in memory (true verification takes their
// CRC as they are read; pieces and restored files are cut and joined in the
// pool).
bool HostCopyAllowed(const CopyContext& ctx) {
    return !ctx.settings.trueVerify && !ctx.state.breakPhase && !ctx.state.restoreMode;
}

// Whether a file about to be opened goes through the host from its first
// byte: one whose data would span fills, between drives that have not
// refused it. Such a file starts a fill of its own.
bool HostCopiesWholeFile(const CopyContext& ctx, const FileEntry& entry) {
    const EngineState& eng = ctx.engine;
    const char sourceDrive = ctx.directoryTable.Path(entry.dirIndex).front();
    const char targetDrive = ctx.paths.targetDir.front();
    return HostCopyAllowed(ctx) && entry.size >= static_cast<std::int64_t>(eng.pool.DataSize()) &&
           !eng.hostCopyRefused.contains({sourceDrive, targetDrive});
}

// Whether the file's next cycle of the pool may go from its source to its
// target inside the host: a file whose target is open already and which
// has the empty pool to itself (a large file from its first cycle, any
// other that spans fills from its second).
bool HostMayCopy(const CopyContext& ctx, const FileEntry& entry) {
    const EngineState& eng = ctx.engine;
    return HostCopyAllowed(ctx) && entry.status == FileStatus::Writing && eng.currentUnit == 1 &&
           eng.sourceHandle >= 0 && eng.targetHandle >= 0 &&
           !eng.hostCopyRefused.contains(DrivePair(eng));
}

// Takes the file's next `want` bytes as a read would, but has the host move
// them from the source to the target, ahead of the pool in whole transfers:
// the pool's first `inTargetBytes` then stand for data already in the
// target, which the write side passes over as if it wrote it (same blocks,
// same ESC checks, same figures). When the host has moved less, a read of
// the rest tells the source's end from a full disk: what it brings is
// written from the pool as usual, and a full disk cuts that write short.
// False when the host refuses before it moved any of these bytes: the file
// is read into the pool.
bool ReadThroughHost(CopyContext& ctx, const FileEntry& entry, std::size_t want) {
    EngineState& eng = ctx.engine;
    // Data read through the pool moved both files' positions alike.
    eng.hostMovedTo = std::max(eng.hostMovedTo, eng.sourceBytesRead);
    const std::int64_t wanted = eng.sourceBytesRead + static_cast<std::int64_t>(want);
    // Never past the listed length and one byte more, as for a read.
    const std::int64_t limit = entry.size + 1;
    while (!eng.hostCopyEnded && eng.hostMovedTo < wanted) {
        // While the host moves the data it is the target that is being
        // written; the read side shows again where it has more to do before
        // the write side's turn.
        ctx.console.MarkWriting();
        const std::int64_t transferEnd =
            std::min((eng.hostMovedTo / kHostTransfer + 1) * kHostTransfer, limit);
        const auto ask = static_cast<std::size_t>(transferEnd - eng.hostMovedTo);
        std::size_t moved = 0;
        const dos::ResultCode rc = ctx.dos.CopyData(eng.sourceHandle, eng.targetHandle, ask, moved);
        if (rc == dos::kInvalidFunction) {
            eng.hostCopyRefused.insert(DrivePair(eng));
            eng.hostCopyEnded = true;
            break;
        }
        if (rc != dos::kOk) console::UntestedFailure(ctx.console, rc);
        eng.hostMovedTo += static_cast<std::int64_t>(moved);
        if (moved < ask) eng.hostCopyEnded = true;
    }
    const auto inTarget =
        static_cast<std::size_t>(std::min(eng.hostMovedTo, wanted) - eng.sourceBytesRead);
    if (inTarget == 0 && eng.hostCopyRefused.contains(DrivePair(eng))) {
        ctx.console.MarkReading();
        return false;
    }
    eng.inTargetBytes = inTarget;
    eng.bytesRead = inTarget;
    if (inTarget < want) {
        ctx.console.MarkReading();
        std::size_t more = 0;
        const dos::ResultCode rc =
            ctx.dos.Read(eng.sourceHandle, eng.pool.UnitData(1) + inTarget, want - inTarget, more);
        if (rc != dos::kOk) console::UntestedFailure(ctx.console, rc);
        eng.bytesRead += more;
    }
    return true;
}

bool OpenTarget(CopyContext& ctx, FileEntry& entry);

// Reads the open file into the pool from the current unit on. Gives false
// when the pool is full (the fill ends), true when the file ended with room
// left in the pool.
bool FillFromSource(CopyContext& ctx, FileEntry& entry) {
    EngineState& eng = ctx.engine;
    BufferPool& pool = eng.pool;
    const int bufferCount = pool.bufferCount();
    // A file the host copies whole has its target before its first byte,
    // created as the write side would create it.
    if (eng.justOpened && eng.currentUnit == 1 && HostCopiesWholeFile(ctx, entry))
        (void)OpenTarget(ctx, entry);
    for (;;) {
        eng.stagePos = 0;
        std::size_t room = static_cast<std::size_t>(bufferCount - eng.currentUnit + 1) * kUnitSize;
        std::size_t request = ReadCap(ctx, entry, std::min(room, kStagingSize));
        if (!HostMayCopy(ctx, entry) || !ReadThroughHost(ctx, entry, ReadCap(ctx, entry, room))) {
            dos::ResultCode rc = ctx.dos.Read(eng.sourceHandle, pool.UnitData(eng.currentUnit),
                                              request, eng.bytesRead);
            if (rc != dos::kOk) console::UntestedFailure(ctx.console, rc);
        }
        if (ctx.state.restoreMode && eng.justOpened)
            CheckBreakFileHeader(ctx, pool.UnitData(eng.currentUnit), eng.bytesRead);
        eng.justOpened = false;
        if (ctx.settings.trueVerify)
            SetCrc(ctx.fileList, ctx.fileList.currentEntry,
                   UpdateCrc(CrcOf(ctx.fileList, ctx.fileList.currentEntry),
                             pool.UnitData(eng.currentUnit), eng.bytesRead));
        eng.sourceBytesRead += static_cast<std::int64_t>(eng.bytesRead);

        bool ended = false;
        bool poolFull = false;
        std::size_t remaining = eng.bytesRead;
        do {
            std::size_t chunk = std::min(kUnitSize, remaining);
            BufferUnit& unit = pool.Unit(eng.currentUnit);
            remaining -= chunk;
            eng.stagePos += chunk;
            if (chunk == kUnitSize) {
                unit.last = false;
            } else {
                if (ctx.state.breakPhase) {
                    if (entry.status != FileStatus::PieceWriting)
                        entry.status = FileStatus::PieceReady;
                } else if (entry.status != FileStatus::Writing) {
                    entry.status = FileStatus::ReadComplete;
                }
                if (ctx.state.restoreMode) NotePieceEnd(eng.restore, eng.currentUnit);
                unit.count = static_cast<std::uint16_t>(chunk);
                unit.last = true;
                EndOfSource(ctx, entry);
                ended = true;
            }
            if (eng.currentUnit == bufferCount)
                poolFull = true;
            else
                ++eng.currentUnit;
        } while (remaining > 0 && !ended && !poolFull);
        if (poolFull) return false;
        if (ended) return true;
    }
}

// The copy (or the piece being written) of a source that changed while it
// was read: it never appears, an older file of its name stays as it was, and
// the file is neither counted nor, on a move, erased. In the break phase the
// pieces already put on earlier diskettes are named in the log, and the
// break of the file ends here.
void DiscardChangedCopy(CopyContext& ctx, FileEntry& entry) {
    EngineState& eng = ctx.engine;
    ctx.dos.Discard(std::exchange(eng.targetHandle, -1));
    entry.status = FileStatus::Bypassed;
    ++ctx.totals.filesChangedWhileRead;
    ctx.log.Line("  " + ctx.directoryTable.Path(entry.dirIndex) + entry.name +
                 " changed while it was copied: not copied.");
    if (!ctx.state.breakPhase) {
        // Out of the files to copy, so that the pass ends as planned.
        --ctx.totals.filesSelected;
        return;
    }
    BreakState& brk = eng.breaking;
    for (int number = 1; number < brk.pieceNumber; ++number)
        ctx.log.Line("  Earlier piece " + ctx.paths.targetDir +
                     PieceName(brk.pieceBaseName, number) + " was written before the change.");
    ++brk.filesBroken;
    if (brk.filesBroken == ctx.totals.filesToBreak) eng.listExhausted = true;
    eng.passOver = true;
}

// Creates the target of an entry whose data is next in the pool; false when
// a piece was refused (the pass is over).
bool OpenTarget(CopyContext& ctx, FileEntry& entry) {
    EngineState& eng = ctx.engine;
    SelectTargetDirectory(ctx, entry);
    const EntryName targetName = TargetNameOf(ctx.fileList, ctx.fileList.currentEntry);
    eng.targetFullName = ctx.paths.targetDir + targetName;
    if (ctx.state.breakPhase) {
        if (!StartPiece(ctx, entry)) return false;
    } else {
        for (;;) {
            dos::ResultCode rc = ctx.dos.Create(eng.targetFullName, eng.targetHandle);
            if (rc == dos::kOk) break;
            if (rc == dos::kPathNotFound && ctx.settings.createTargetDirs) {
                CreateTargetAfterMakePath(ctx, targetName);
                break;
            }
            console::ReportDosError(ctx.console, ctx.log, ctx.settings.beepsOn,
                                    console::kLocCreateTarget, rc);
        }
    }
    RecordTargetDirectory(ctx, entry);
    ctx.console.MarkWriting();
    ctx.console.WriteAt(ctx.console.statusArea.writingField, kNameColour, 0,
                        FieldText(eng.targetFullName));
    entry.status = ctx.state.breakPhase ? FileStatus::PieceWriting : FileStatus::Writing;
    return true;
}

}  // namespace

void ProgressWrite::Write(console::Console& console) {
    WriteProgress(console, figure_.percent);
}

void PlanDiskette(RunState& state, FileList& list) {
    RunState& st = state;
    const std::int64_t cluster = std::max<std::int64_t>(1, st.targetClusterSize);
    for (FileEntry& entry : list.entries) {
        if (entry.status != FileStatus::Pending) continue;
        std::int64_t need = (entry.size + cluster - 1) / cluster * cluster;
        if (need <= st.targetFree) {
            entry.status = FileStatus::Planned;
            st.targetFree -= need;
        }
    }
}

void FillPool(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    auto& entries = ctx.fileList.entries;
    std::size_t& cursor = ctx.fileList.currentEntry;
    eng.listExhausted = false;
    // Every entry before the resume point was opened or passed over in this
    // pass and cannot become one to read again.
    cursor = ctx.fileList.readResume;
    eng.currentUnit = 1;
    eng.inTargetBytes = 0;
    for (;;) {
        if (ctx.state.restoreMode && !PrepareNextPiece(ctx)) return;
        FileEntry* found = nullptr;
        for (; cursor < entries.size() && !ctx.state.userAborted; ++cursor) {
            FileEntry& entry = entries[cursor];
            if (entry.status == FileStatus::Planned || entry.status == FileStatus::BreakSelected) {
                // A file the host copies whole starts a fill of its own: the
                // data before it is written first, as from a full pool. It is
                // looked at (and its target claimed) in that fill.
                if (eng.currentUnit > 1 && HostCopiesWholeFile(ctx, entry)) return;
                // Pieces are named after the file and a restore writes one
                // file of its own: neither can land on another file's target.
                const bool copying = !ctx.state.restoreMode && !ctx.state.breakPhase;
                const TargetLookup target = copying ? LookUpTarget(ctx, cursor) : TargetLookup{};
                if (copying && IsCopyToSelf(ctx, cursor, target)) {
                    if (!RefuseFile(ctx, entry,
                                    "WARNING: File listed under Reading cannot be copied to self."))
                        ctx.state.userAborted = true;
                    continue;
                }
                if (copying && HasTargetOfEarlierFile(ctx, cursor, target)) {
                    ctx.log.Line(ctx.directoryTable.Path(entry.dirIndex) + entry.name +
                                 " bypassed: same target as an earlier file.");
                    if (!RefuseFile(ctx, entry,
                                    "WARNING: File listed under Reading has the target of an "
                                    "earlier file."))
                        ctx.state.userAborted = true;
                    continue;
                }
                OpenSource(ctx, entry);
                OfferReadAhead(ctx);
                found = &entry;
                break;
            }
            if (SourceStillOpen(entry.status) && eng.sourceHandle >= 0) {
                ctx.console.MarkReading();
                found = &entry;
                break;
            }
        }
        // The file being read stays the resume point while its data spans
        // fills.
        if (found != nullptr) ctx.fileList.readResume = cursor;
        if (found == nullptr && !ctx.state.userAborted) {
            eng.listExhausted = true;
            return;
        }
        if (ctx.state.userAborted || console::CheckEscape(ctx.console, ctx.log)) {
            ctx.state.userAborted = true;
            CloseAfterAbort(ctx);
            return;
        }
        if (!FillFromSource(ctx, *found)) return;
    }
}

void DrainPool(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    BufferPool& pool = eng.pool;
    auto& entries = ctx.fileList.entries;
    std::size_t& cursor = ctx.fileList.currentEntry;
    eng.currentUnit = 1;
    // Entries before the resume point are written or were never read: the
    // read side goes in list order and has opened nothing before it.
    cursor = ctx.fileList.writeResume;
    for (;;) {
        // The next file whose data stands in the pool.
        FileEntry* entry = nullptr;
        for (; cursor < entries.size(); ++cursor) {
            FileEntry& candidate = entries[cursor];
            FileStatus s = candidate.status;
            if (s == FileStatus::ReadComplete || s == FileStatus::Reading ||
                s == FileStatus::PieceReady) {
                if (ctx.state.breakPhase) NextPieceName(eng.breaking, ctx.fileList, cursor);
                if (!OpenTarget(ctx, candidate)) return;
                entry = &candidate;
                break;
            }
            if (s == FileStatus::Writing || s == FileStatus::PieceWriting) {
                ctx.console.MarkWriting();
                entry = &candidate;
                break;
            }
        }
        if (entry == nullptr) return;
        ctx.fileList.writeResume = cursor;

        bool complete = false;
        bool drained = false;
        while (!complete && !drained) {
            // One batch: the file's consecutive units, up to one staging area.
            const int firstUnit = eng.currentUnit;
            eng.stagePos = 0;
            for (;;) {
                const BufferUnit& unit = pool.Unit(eng.currentUnit);
                if (unit.last) {
                    eng.stagePos += unit.count;
                    complete = true;
                } else {
                    eng.stagePos += kUnitSize;
                }
                if (ctx.state.breakPhase && PieceFullAfterUnit(eng.breaking, unit.last, unit.count))
                    complete = true;
                if (eng.currentUnit == pool.bufferCount()) {
                    drained = true;
                    break;
                }
                ++eng.currentUnit;
                if (complete || eng.stagePos >= kStagingSize) break;
            }
            if (console::CheckEscape(ctx.console, ctx.log)) {
                ctx.state.userAborted = true;
                CloseAfterAbort(ctx);
                return;
            }
            // What the host has put in the target already is passed over.
            const std::size_t offset = static_cast<std::size_t>(firstUnit - 1) * kUnitSize;
            const std::size_t skip =
                eng.inTargetBytes > offset ? std::min(eng.inTargetBytes - offset, eng.stagePos) : 0;
            std::size_t moved = skip;
            if (skip == 0 || skip < eng.stagePos) {
                std::size_t written = 0;
                dos::ResultCode rc =
                    ctx.dos.Write(eng.targetHandle, pool.UnitData(firstUnit) + skip,
                                  eng.stagePos - skip, written);
                if (rc != dos::kOk) console::UntestedFailure(ctx.console, rc);
                moved += written;
            }
            if (moved < eng.stagePos) {
                ctx.dos.Discard(eng.targetHandle);
                eng.targetHandle = -1;
                console::ReportDosError(ctx.console, ctx.log, ctx.settings.beepsOn,
                                        console::kLocShortTargetWrite, console::kInternalFailure);
            }
            if (ctx.state.breakPhase) ctx.state.targetFree -= static_cast<std::int64_t>(moved);
            eng.bytesWritten += static_cast<std::int64_t>(moved);
            ShowProgress(ctx);
            if (complete) {
                FinishTargetFile(ctx, *entry);
                // A file's final piece ends the break pass.
                if (eng.passOver) return;
            }
        }
        if (drained) return;
    }
}

void FinishTargetFile(CopyContext& ctx, FileEntry& entry) {
    EngineState& eng = ctx.engine;
    if (entry.changedWhileRead) {
        DiscardChangedCopy(ctx, entry);
        return;
    }
    // The copy holds all its data now: a stop while it is being finished
    // leaves it in place rather than erasing it as a half-written one.
    const dos::FileHandle handle = std::exchange(eng.targetHandle, -1);
    // The stamp goes on before the close: the handle is still ours, and no
    // write follows that would move the time again.
    if (!ctx.settings.todaysDate) {
        dos::ResultCode rc = ctx.dos.SetFileTime(handle, entry.time);
        if (rc != dos::kOk) console::UntestedFailure(ctx.console, rc);
    }
    for (;;) {
        dos::ResultCode rc = ctx.dos.Close(handle);
        if (rc == dos::kOk) break;
        console::ReportDosError(ctx.console, ctx.log, ctx.settings.beepsOn,
                                console::kLocCloseTarget, rc);
    }
    entry.status = FileStatus::Written;
    NoteWrittenTarget(ctx);
    if (ctx.state.breakPhase) PieceClosed(ctx, entry);
    if (ctx.settings.keepAttributes)
        (void)ctx.dos.SetAttributes(eng.targetFullName,
                                    static_cast<std::uint8_t>(entry.attributes));
    ctx.totals.bytesDone += ctx.state.breakPhase ? eng.breaking.pieceBytes : entry.size;
    ++ctx.totals.filesDone;
    eng.somethingCopied = true;

    if (ctx.log.IsOpen()) {
        std::string source = ctx.directoryTable.Path(entry.dirIndex) + entry.name;
        std::string target = ctx.engine.targetDirectories.Path(entry.targetDirIndex) +
                             TargetNameOf(ctx.fileList, ctx.fileList.currentEntry);
        if (source.size() + target.size() > 80)
            ctx.log.Line(source + "\r\n   " + " copied to " + target);
        else
            ctx.log.Line(source + " copied to " + target);
    }
}

TargetLookup LookUpTarget(CopyContext& ctx, std::size_t index) {
    EngineState& eng = ctx.engine;
    std::string& path = eng.lookedUpTargetPath;
    path.assign(CachedTargetDirectory(ctx, ctx.fileList.entries[index], eng.lookedUpTargetDir));
    path += TargetNameOf(ctx.fileList, index);
    TargetLookup target;
    target.path = path;
    target.exists = ctx.dos.GetFileIdentity(target.path, target.id) == dos::kOk;
    return target;
}

bool IsCopyToSelf(CopyContext& ctx, std::size_t index, const TargetLookup& target) {
    if (ctx.state.breakPhase) return false;
    // The copy would be its own source exactly when both names reach one host
    // file: equal full names do, and so do different DOS paths to one file (a
    // drive mapped inside another, an alias, a link), where creating the
    // target would destroy the source. A target that does not exist yet
    // cannot be the source. A file that is another drive's medium (a
    // mapped disk image) is refused the same way, wherever it would go.
    const FileEntry& entry = ctx.fileList.entries[index];
    const std::string source = ctx.directoryTable.Path(entry.dirIndex) + entry.name;
    if (ctx.dos.IsDriveMedium(source)) return true;
    if (!target.exists) return false;
    dos::FileIdentity sourceId;
    return ctx.dos.GetFileIdentity(source, sourceId) == dos::kOk && sourceId == target.id;
}

void RecordTargetDirectory(CopyContext& ctx, FileEntry& entry) {
    auto& paths = ctx.engine.targetDirectories.paths;
    for (std::size_t i = paths.size(); i > 0; --i) {
        if (paths[i - 1] == ctx.paths.targetDir) {
            entry.targetDirIndex = static_cast<int>(i);
            return;
        }
    }
    paths.push_back(ctx.paths.targetDir);
    entry.targetDirIndex = static_cast<int>(paths.size());
}

void ResetSourceArchiveBit(CopyContext& ctx) {
    EngineState& eng = ctx.engine;
    if (eng.sourceAttributes > 31)
        (void)ctx.dos.SetAttributes(eng.sourceFullName,
                                    static_cast<std::uint8_t>(eng.sourceAttributes - 32));
}

namespace {

// Fills and drains the pool until the pass is over or the user ended it.
void CopyPassCycles(CopyContext& ctx, bool& done) {
    EngineState& eng = ctx.engine;
    do {
        FillPool(ctx);
        if (ctx.state.userAborted) return;
        if (ctx.state.restoreMode)
            RestoreWriteSide(ctx);
        else
            DrainPool(ctx);
        if (ctx.state.userAborted) {
            CloseAfterAbort(ctx);
            return;
        }
        if (eng.listExhausted) {
            eng.passOver = true;
            done = ctx.state.restoreMode ||
                   ctx.totals.filesSelected - ctx.totals.filesToBreak == ctx.totals.filesDone;
        }
        if (ctx.state.breakPhase) done = eng.breaking.filesBroken == ctx.totals.filesToBreak;
    } while (!eng.passOver);
}

}  // namespace

void RunCopyPass(CopyContext& ctx, bool& done) {
    EngineState& eng = ctx.engine;
    eng.passOver = false;
    if (!ctx.state.restoreMode && !ctx.state.breakPhase) PlanDiskette(ctx.state, ctx.fileList);
    if (ctx.state.breakPhase && eng.sourceHandle < 0 &&
        !PickFileToBreak(ctx.fileList, eng.breaking)) {
        done = true;
        return;
    }
    eng.listExhausted = false;
    ctx.fileList.readResume = 0;
    ctx.fileList.writeResume = 0;
    eng.readAheadNext = 0;
    eng.readAheadTargetDir = {};
    eng.lookedUpTargetDir = {};
    eng.progress.shownAt = -1;
    try {
        CopyPassCycles(ctx, done);
    } catch (const RunStop&) {
        // The run ends in mid-file (an error the user could not correct, a
        // failed block transfer, Ctrl-Break): a half-written copy must not
        // stay behind under the source's name, as after ESC.
        CloseAfterAbort(ctx);
        throw;
    }
    // The figure the pass ended on shows before whatever comes next.
    ctx.console.WriteHeld();
}

}  // namespace ferrix
