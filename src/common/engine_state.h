// The copy engine's state for a run: the buffer pool, the directories
// copies went to, the files being read and written, and the state of the
// break and restore sides. Plain data, owned by the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dos_values.h"
#include "common/index_set.h"

namespace ferrix {

// The pool is made of units of this many bytes.
inline constexpr std::size_t kUnitSize = 4000;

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
    // The source as its reading ended (taken again after the run's own
    // archive reset): any change after that, even one that keeps its size
    // and time, moves it.
    dos::ChangeStamp stamp;
    bool copyFlushed = false;  // its completed copy was flushed to the target's storage
};

// The host identity of a selected source and its list index, for finding
// which source an existing target is.
struct SourceIdentity {
    dos::FileIdentity id;
    std::size_t index = 0;
};

// The progress figure of the status area. It is written at most once every
// few hundredths of a second; in between, the console holds the newest value
// back and writes it before anything could show it missing. The figure only
// grows, so its last value covers every one left out.
struct ProgressFigure {
    double percent = 0;
    // Hundredths of the day at the last write in this pass; -1 before one.
    std::int64_t shownAt = -1;
};

// The state of the break phase: the file being broken, reset for each file
// by PickFileToBreak, and the counts of the run.
struct BreakState {
    std::string pieceBaseName;              // name part of the file's name, at most 8
    std::string fileNameField;              // the file's name filled with blanks to 12
    int pieceNumber = 0;                    // the current piece, 1 for the first
    std::int64_t pieceBytes = 0;            // written to the current piece, header included
    std::int64_t bytesInEarlierPieces = 0;  // the earlier pieces, headers included
    std::int64_t pieceFree = 0;    // target free bytes when the current piece's diskette was taken
    bool finalPiece = false;       // the current piece holds the end of the file
    bool pieceEndsFile = false;    // the current piece has taken the file's last unit
    std::int32_t filesBroken = 0;  // files whose final piece is written, in the run
};

// The restore side of a run.
struct RestoreState {
    std::string restoreBaseName;  // the broken file's name part, upper case
    int restorePieceNumber = 0;   // the piece expected next; 0 before the first
    bool finalPieceSeen = false;  // the piece being read is marked FINAL
    int lastUnitOfRestore = -1;   // pool unit holding the end of the final piece
    std::string restoredName;     // the restored file's name, from piece 1
    bool restoreTargetOpen = false;
    // The next unit the write side takes begins a piece (its header), also
    // across drains.
    bool unitStartsPiece = true;
};

// The target directory of the files of one source directory under "/s",
// kept while the pass goes through them (`dirIndex` 0: none kept).
struct TargetDirectoryMemo {
    int dirIndex = 0;
    std::string dir;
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
    // What was read of it so far, and its change stamp when it was opened
    // (`sourceStamped` when the drive gave one): a source is read to at most
    // its listed length and one byte more, and must end as it began.
    std::int64_t sourceBytesRead = 0;
    dos::ChangeStamp sourceOpenStamp;
    bool sourceStamped = false;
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
    // How far into the file being read the host has moved its data into the
    // target: it runs ahead of the pool's cycles in large transfers, and
    // each cycle takes its share of what was moved. A transfer that came
    // short (the source's end, a full disk, a refusal) ends the host's part:
    // the file's rest goes through the pool.
    std::int64_t hostMovedTo = 0;
    bool hostCopyEnded = false;
    // The first list entry not yet offered to the services to be read
    // ahead in this pass.
    std::size_t readAheadNext = 0;
    // The target directory of the last entry offered, by its source
    // directory, and the paths of its source and target as offered (kept
    // to be written over: the offer is made for every file).
    TargetDirectoryMemo readAheadTargetDir;
    std::string readAheadSourcePath;
    std::string readAheadTargetPath;
    // The same for the last entry whose target was looked up before it was
    // opened.
    TargetDirectoryMemo lookedUpTargetDir;
    std::string lookedUpTargetPath;

    // "/vt" was given (the break phase clears the switch itself).
    bool verifyGiven = false;
    // Moves only: the sources read, by list index, and the one being read.
    std::unordered_map<std::size_t, MoveSource> moveSources;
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
    // While files wait to be broken: every file the run wrote (copies and
    // pieces), which no piece may replace.
    dos::FileIdentitySet writtenBeforePieces;
    std::vector<SourceIdentity> sourceIds;

    // The file being cut into pieces in the break phase.
    BreakState breaking;
    // Restore mode: the pieces being joined into one file.
    RestoreState restore;
    // The source directory `targetDir` was last chosen for ("/s").
    int selectedDirIndex = 1;
};

}  // namespace ferrix
