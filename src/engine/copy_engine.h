// The copy engine: a pool of 4000-byte units that a read side fills from the
// source files in list order and a write side drains into their targets,
// alternating until the current target holds everything that fits.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "console/console.h"
#include "dos/dos_services.h"
#include "engine/break_file.h"
#include "engine/restore.h"
#include "selection/file_list.h"
#include "selection/index_set.h"

namespace ferrix {

struct Run;
struct FileEntry;

inline constexpr std::size_t kUnitSize = 4000;
inline constexpr std::size_t kStagingSize = 32000;
// Heap that must stay free when the pool has been allocated.
inline constexpr std::int64_t kHeapReserve = 54045;
// What one unit costs of the heap: its data, its header and the allocator's share.
inline constexpr std::int64_t kUnitHeapCost = 4016;
// The start-up blocks: the staging area and the two directory tables.
inline constexpr std::int64_t kStartupBlocks = 32000 + 2 * 256 * 63;

// One unit of the pool. A unit never holds data of two files.
struct BufferUnit {
    std::uint16_t count = 0;  // valid bytes; meaningful when `last`
    bool last = false;        // the file's data ends in this unit
};

// The units of the pool, numbered 1 to bufferCount. Their data lie one after
// another in one block, so that consecutive units of one file are read and
// written with one block transfer each, without copying them through the
// staging area.
struct BufferPool {
    std::vector<BufferUnit> units;
    // Not cleared when allocated: a unit is always filled before it is read,
    // and memory never filled is never made resident (a run with less data
    // than the pool holds touches only the units it fills).
    std::unique_ptr<std::uint8_t[]> data;
    [[nodiscard]] int bufferCount() const { return static_cast<int>(units.size()); }
    // Bytes of data the pool holds when full.
    [[nodiscard]] std::size_t DataSize() const { return units.size() * kUnitSize; }
    [[nodiscard]] std::uint8_t* UnitData(int number) {
        return data.get() + static_cast<std::size_t>(number - 1) * kUnitSize;
    }
    BufferUnit& Unit(int number) { return units[static_cast<std::size_t>(number - 1)]; }
};

// The directories copies were written to, numbered from 1; whole paths.
struct TargetDirectoryTable {
    std::vector<std::string> paths;
    [[nodiscard]] const std::string& Path(int number) const {
        return paths.at(static_cast<std::size_t>(number - 1));
    }
};

// What a move must know of a source before it may erase it: the host file as
// it was read, and whether its copy has reached stable storage.
struct MoveSource {
    dos::FileIdentity id;
    std::int64_t size = 0;     // bytes read from it
    std::uint32_t time = 0;    // packed DOS date and time when it was opened
    bool copyFlushed = false;  // its completed copy was flushed to the target's storage
};

// The host identity of a selected source and its list index, for finding
// which source an existing target is.
struct SourceIdentity {
    dos::FileIdentity id;
    std::size_t index = 0;
};

// The progress figure of the status area. It is written at most once every
// few hundredths of a second; in between, the newest value is held by the
// console, which writes it before anything could show it missing. The
// figure only grows, so its last value covers every one left out.
struct ProgressFigure final : console::HeldWrite {
    double percent = 0;
    // Hundredths of the day at the last write in this pass; -1 before one.
    std::int64_t shownAt = -1;
    // The message field.
    [[nodiscard]] console::CellPos From(const console::Console& console) const override {
        return console.statusArea.messageField;
    }
    void Write(console::Console& console) override;
};

// The engine's state for the run.
struct EngineState {
    BufferPool pool;
    TargetDirectoryTable targetDirectories;
    int currentUnit = 1;
    std::size_t stagePos = 0;
    std::size_t bytesRead = 0;
    bool listExhausted = false;
    bool passOver = false;
    std::int64_t bytesWritten = 0;  // data written to targets in the run
    ProgressFigure progress;
    bool somethingCopied = false;
    bool justOpened = false;
    // The source being read, kept open from one fill to the next.
    dos::FileHandle sourceHandle = -1;
    std::string sourceFullName;
    std::uint16_t sourceAttributes = 0;
    // The target being written, kept open from one drain to the next.
    dos::FileHandle targetHandle = -1;
    std::string targetFullName;

    // Source and target drive letters between whose files the host would
    // not move data: their files go through the pool for the rest of the run.
    std::set<std::pair<char, char>> hostCopyRefused;
    // The pool's first bytes that the host has moved into the target
    // already: the write side passes over them.
    std::size_t inTargetBytes = 0;

    // "/vt" was given (the break phase clears the switch itself).
    bool verifyGiven = false;
    // Moves only: the sources read, by list index, and the one being read.
    std::unordered_map<std::size_t, MoveSource> moveSources;
    MoveSource* readingMoveSource = nullptr;
    // A source was kept because it changed after it was copied.
    bool sourceKept = false;
    // What had been written when the target was last flushed.
    std::int64_t bytesWrittenAtFlush = 0;
    std::int32_t filesDoneAtFlush = 0;

    // One run never writes one target twice. The list entries whose full
    // target names are claimed so far, kept only where two files can be given
    // one name (a target mask, flattened subdirectories).
    IndexSet claimedTargets;
    // Built at the first target that already exists, and kept from then on:
    // the host identities of the targets written and of the selected sources
    // (sorted), so that a target reached under another name is known too.
    bool targetIdsTracked = false;
    dos::FileIdentitySet writtenTargetIds;
    std::vector<SourceIdentity> sourceIds;

    // The file being cut into pieces in the break phase.
    BreakState breaking;
    // Restore mode: the pieces being joined into one file.
    RestoreState restore;
    // The source directory `targetDir` was last chosen for ("/s").
    int selectedDirIndex = 1;
};

// Builds the pool from the heap that is left, or stops the run.
void AllocateBufferPool(Run& run);

// One pass: plans the files that fit the target and copies them. `done` is
// set when the phase is finished; left alone when the user aborted.
void RunCopyPass(Run& run, bool& done);

// Marks the Pending files that fit the target's free space as Planned
// (first fit in list order, by cluster-rounded size).
void PlanDiskette(Run& run);

// The read side: fills the pool from the planned files.
void FillPool(Run& run);

// The write side: empties the pool into the targets.
void DrainPool(Run& run);

// Closes a completed target and gives it its time, attributes, totals and
// log line.
void FinishTargetFile(Run& run, FileEntry& entry);

// True when the entry's target is the target of an earlier file of the run,
// or the source of a selected file the run still needs (to read, or to erase
// on a move). Claims the target for the entry when it is free.
[[nodiscard]] bool HasTargetOfEarlierFile(Run& run, std::size_t index);

// Once target identities are tracked: records the identity of the target
// just completed.
void NoteWrittenTarget(Run& run);

// True when the entry's copy would be its own source.
[[nodiscard]] bool IsCopyToSelf(Run& run, const FileEntry& entry);

// Gives the entry the number of `targetDir` in the target directory table.
void RecordTargetDirectory(Run& run, FileEntry& entry);

// /@: clears the archive bit of the source just read.
void ResetSourceArchiveBit(Run& run);

// Asks for another diskette until one has room, or stops the run.
void RequestNextDiskette(Run& run);

}  // namespace ferrix
