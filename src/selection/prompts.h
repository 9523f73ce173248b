// The questions of the selection pass about the current entry: the oversize
// warning, the copy prompt ("/p") and the overlay prompt ("/c"). They clear
// `fileSelected`, mark a file to be broken over several diskettes, or end the
// run on ESC.
#pragma once

#include "console/console.h"

namespace ferrix {

struct SelectionContext;

// The file is larger than the whole target drive. With "/b" it is marked to
// be broken without a word. A hard-disk target refuses it. Otherwise the user
// chooses: Y skips it, N keeps it, B marks it to be broken, F1 shows the help
// and the warning again, ESC ends the run.
void WarnFileTooBig(SelectionContext& ctx);

// "Copy?(y/n)" at the cursor after the source name: N clears `fileSelected`
// and is logged, ESC ends the run.
void PromptCopy(SelectionContext& ctx);

// Asks only when the target listing holds the entry's target name: "/c-"
// skips the file silently (logged), otherwise "Overlay?(y/n)" after the
// target name; N clears `fileSelected` and is logged, ESC ends the run.
void PromptOverlay(SelectionContext& ctx);

// Blanks the prompt line from `place` (79 blanks through the plain output) and
// puts the cursor back there, so the next prompt is written over it.
void ClearPromptLine(console::Console& console, console::CellPos place);

}  // namespace ferrix
