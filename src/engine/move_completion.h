// Completing a move: the originals of the good copies are erased, and only
// while each copy is safely on the target and the original is still the
// file that was copied.
#pragma once

#include <cstddef>

namespace ferrix {

struct CopyContext;

// Moves only: notes the host identity and time of the source just opened by
// the read side (list index `index`), so that the deletion can tell whether
// it changed after it was read. The bytes read are added as they come.
void NoteMoveSource(CopyContext& ctx, std::size_t index);

// Puts everything written to the target since the last flush on stable
// storage, and marks those copies as flushed. A flush that fails is reported
// as a failed close of the target (retry, or the run stops).
void FlushTargetCopies(CopyContext& ctx);

// Erases the sources of the completed copies (Written, VerifiedOk,
// BreakComplete), one walk over the list, showing each name in the status
// area and logging it. A source that changed since it was copied is kept
// (and noted for the exit status); with "/vt" a broken file, which was not
// verified, is kept. ESC stops the walk (userAborted); a failed erase ends
// the run.
void DeleteSourceFiles(CopyContext& ctx);

}  // namespace ferrix
