// Broken files: a file too large for a diskette is written as numbered piece
// files, one per diskette, each an 80-byte text header followed by a stretch
// of the file's data. This unit holds the header and the piece names, the
// break phase that cuts a file into pieces, and the check of a piece's header
// when it is read back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/engine_state.h"
#include "common/file_list.h"

namespace ferrix {

struct CopyContext;

// Every piece starts with a header of this many bytes.
inline constexpr std::size_t kHeaderSize = 80;
// The two-digit piece number holds no more.
inline constexpr int kMaxPieces = 99;
// The part of the header's signature that is checked on reading.
inline constexpr std::string_view kBreakSignature = "Valdrun Systems FERRIX";
// A piece is started only on a target with at least this much room.
inline constexpr std::int64_t kMinPieceRoom = 4096;

// The 80-byte header of a piece: signature, version, the file's name in a
// field of 12 (cut or filled with blanks), the piece number in two digits
// (`pieceNumber` 1 to 99), FINAL or five blanks, and the end marker.
[[nodiscard]] std::string BuildBreakFileHeader(std::string_view fileName, int pieceNumber,
                                               bool finalPiece);

// The name of piece `number` of a file whose name part is `baseName`:
// "BIGFILE" and 1 give "BIGFILE._01". Cut to 12 characters.
[[nodiscard]] std::string PieceName(std::string_view baseName, int number);

// The name part of a file name: the characters before its first period.
[[nodiscard]] std::string NamePart(std::string_view fileName);

// True when `name` may name a file FERRIX creates in the target directory: a
// plain DOS file name (no drive or directory, only characters DOS allows,
// at most one period, a name part before it), not "." or "..".
[[nodiscard]] bool IsPlainDosFileName(std::string_view name);

// The largest file that 99 pieces hold on empty diskettes of `targetDiskSize`
// bytes: 98 full pieces and a final one that fills its diskette.
[[nodiscard]] std::int64_t MaxBreakableSize(std::int64_t targetDiskSize);

// What the header at the start of a piece says.
enum class HeaderVerdict { Good, NotBreakFile, WrongNumber };
struct HeaderCheck {
    HeaderVerdict verdict = HeaderVerdict::NotBreakFile;
    bool finalPiece = false;
    std::string storedName;  // the file name field without trailing blanks
};

// Examines the first bytes of a piece expected to be number `expectedPiece`.
// NotBreakFile: fewer than 80 bytes, or no signature, or (for piece 1, whose
// name the restored file takes) a stored name that is not a plain DOS file
// name. WrongNumber: the header numbers another piece.
[[nodiscard]] HeaderCheck ExamineBreakFileHeader(std::string_view firstBytes, int expectedPiece);

// Restore side: checks the header of the piece just opened (`count` bytes
// read at `data`) against the restore state, sets `finalPieceSeen` and, for
// piece 1, `restoredName` with its log line. A piece that fails, or whose
// restored file would be one of the listed pieces, stops the run.
void CheckBreakFileHeader(CopyContext& ctx, const std::uint8_t* data, std::size_t count);

// Chooses the first file marked BreakPending and makes it BreakSelected with
// a fresh break state; false when no file is left to break.
[[nodiscard]] bool PickFileToBreak(FileList& list, BreakState& state);

// Numbers the next piece and makes its name the target name of entry `index`.
void NextPieceName(BreakState& state, FileList& list, std::size_t index);

// Creates the piece of `entry` named by the engine's `targetFullName` on a
// target with room for it (asking for a diskette first when needed), decides
// whether it is the final piece and writes its header. Stops the run rather
// than start a piece 100. A piece whose name reaches a file this run wrote
// (a copy, another file's piece) is not made: the break of the file ends
// there with the same-target warning, the file is neither counted nor, on a
// move, erased, and false is given (the pass is over).
[[nodiscard]] bool StartPiece(CopyContext& ctx, FileEntry& entry);

// The piece-full rule, for each unit the write side takes for a piece:
// counts it in `pieceBytes` and gives true when the piece is complete after
// the current batch (it took the file's last unit, or a non-final piece has
// no room for another full unit).
[[nodiscard]] bool PieceFullAfterUnit(BreakState& state, bool lastUnit, std::uint16_t count);

// After a piece is closed: the status of its entry, and for a final piece the
// count of broken files and the end of the pass.
void PieceClosed(CopyContext& ctx, FileEntry& entry);

// The break phase of the main run: each file marked to be broken is written
// as pieces in one pass of its own, starting on a diskette with room.
void RunBreakPhase(CopyContext& ctx);

}  // namespace ferrix
