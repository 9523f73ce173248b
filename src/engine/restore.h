// Restore mode ("/r"): the pieces of one broken file, found in number order
// and asked for diskette by diskette, are read through the copy engine's read
// side and joined, their headers dropped, into one file on a hard disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/engine_state.h"

namespace ferrix {

struct CopyContext;

// Why a restore is refused before anything is read.
enum class RestoreSetupKind { TargetNotHardDisk = 1, SourceMask = 2 };
// Why a piece is refused: its header, a middle piece cut short, or no piece
// up to the 99th says FINAL.
enum class RestoreErrorKind { NotBreakFile = 1, WrongNumber = 2, CutShort = 3, NoFinalPiece = 4 };

// Sets `restoreMode` when one of the run's arguments `args` is "/r" in either
// case; then takes the source and target from the first two arguments (cut
// to kParameterLength), the broken file's name part as `restoreBaseName` and
// makes the source the mask of its pieces. Refuses a source with wildcards.
void DetectRestoreMode(CopyContext& ctx, const std::vector<std::string>& args);

// The refusal of a restore, then the common stop.
[[noreturn]] void RestoreSetupError(CopyContext& ctx, RestoreSetupKind kind);

// Returns when piece 1 is in the file list: on a hard disk the run stops
// without it, on a diskette drive the user is asked to insert it.
void FindFirstPiece(CopyContext& ctx);

// Numbers the next piece, leaves the list cursor on it in state Planned.
// Asks for its diskette until it is there, or stops the run on a hard disk.
void FindNextPiece(CopyContext& ctx);

// Asks for the diskette holding `pieceName` until the source lists it; ESC
// stops the run.
void PromptForPieceDiskette(CopyContext& ctx, const std::string& pieceName);

// "Error During Restore of file." and the reason (for a piece cut short, the
// piece being read is named), then the common stop; the restored file, not
// yet complete, is taken away with the stop.
[[noreturn]] void ReportRestoreError(CopyContext& ctx, RestoreErrorKind kind);

// Creates the restored file in the target directory and shows its name.
void CreateRestoredFile(CopyContext& ctx);

// The read side's restore step before it looks for a file: false when the
// final piece has been read (the fill ends); otherwise, when no piece is
// open, finds the next one.
[[nodiscard]] bool PrepareNextPiece(CopyContext& ctx);

// The read side reached the end of a piece in pool unit `unit`.
void NotePieceEnd(RestoreState& state, int unit);

// The write side in restore mode: appends the pool's data to the restored
// file, dropping each piece's header; sets `listExhausted` when the whole
// file is written and closed. ESC sets `userAborted` and returns.
void RestoreWriteSide(CopyContext& ctx);

}  // namespace ferrix
