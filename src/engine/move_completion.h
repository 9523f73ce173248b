// Completing a move: the originals of the good copies are erased, and only
// while each copy is safely on the target and the original is still the
// file that was copied.
#pragma once

#include <cstddef>

#include "common/dos_values.h"

namespace ferrix {

struct CopyContext;

// Moves only: notes the change stamp of the source whose reading just ended
// (list index `index`; taken again after the run's own archive reset), so
// that the deletion can tell whether anything changed it since. nullptr
// when no stamp could be had: the source will be kept.
void NoteMoveSource(CopyContext& ctx, std::size_t index, const dos::ChangeStamp* stamp);

// Puts everything written to the target since the last flush on stable
// storage, and marks those copies as flushed. A flush that fails is reported
// as a failed close of the target (retry, or the run stops).
void FlushTargetCopies(CopyContext& ctx);

// Erases the sources of the completed copies (Written, VerifiedOk,
// BreakComplete), one walk over the list, showing each name in the status
// area and logging it. A source that changed since it was copied is kept,
// and so, with "/vt", is a broken file, whose pieces are not read back: both
// are counted in the totals for the closing report and the exit status. ESC stops the walk
// (userAborted); a failed erase ends the run.
void DeleteSourceFiles(CopyContext& ctx);

}  // namespace ferrix
