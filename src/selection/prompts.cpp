#include "selection/prompts.h"

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

#include "console/error_report.h"
#include "selection/filters.h"
#include "selection/selection_context.h"
#include "selection/target_listing.h"

namespace ferrix {
namespace {

using namespace console::colour;

constexpr int kF1ScanCode = 59;

// Where the answers of the copy and overlay prompts go, after the name.
constexpr int kQuestionOffset = 16;
constexpr int kCopyAnswerOffset = 26;
constexpr int kOverlayAnswerOffset = 29;

FileEntry& CurrentEntry(SelectionContext& ctx) {
    return ctx.fileList.entries[ctx.fileList.currentEntry];
}

std::string SourcePathOf(const SelectionContext& ctx, const FileEntry& entry) {
    return ctx.directoryTable.Path(entry.dirIndex) + entry.name;
}

void MarkForBreak(SelectionContext& ctx, FileEntry& entry) {
    entry.status = FileStatus::BreakPending;
    ctx.state.breakPending = true;
    ++ctx.totals.filesToBreak;
}

int UpCase(int code) {
    return (code >= 'a' && code <= 'z') ? code - 'a' + 'A' : code;
}

// One text piece of a question in its foreground.
struct Piece {
    std::uint8_t foreground;
    std::string_view text;
};

void WritePieces(console::Console& con, std::initializer_list<Piece> pieces) {
    for (const Piece& piece : pieces) {
        con.SetForeground(piece.foreground);
        con.WriteText(piece.text);
    }
}

void ShowOversizeHelp(SelectionContext& ctx) {
    console::Console& con = ctx.console;
    con.SetForeground(kWhite);
    con.PlainLine();
    con.WriteLine(std::string("FERRIX believes diskette drive ") + ctx.state.targetDrive +
                  ": has a maximum capacity of " + std::to_string(ctx.state.targetDiskSize));
    static constexpr std::array<std::string_view, 7> kRows = {
        "bytes.  This may not be true; maybe you have a 1.2 Meg diskette drive with a",
        "360K diskette currently inserted.  You knew the file in question wouldn't fit on",
        "the 360K diskette, but you have a 1.2 Meg diskette ready to insert when this",
        "diskette is full.  If that is the case, press 'N' to tell FERRIX to process",
        "the file.  If not, press 'Y' to tell FERRIX to skip the file.",
        "If you wish FERRIX to break the file over multiple diskettes, press 'B'.",
        "<ESC> quits FERRIX.",
    };
    for (std::string_view row : kRows) con.WriteLine(row);
    con.PlainLine();
}

enum class OversizeKey { Skip, Keep, Break, Help, Quit };

// Waits for Y, N, B, ESC or F1; other keys are passed over without echo. A
// key whose single code is 59 counts as F1, as DOS gives it. Input that has
// ended answers ESC rather than waiting for ever.
OversizeKey ReadOversizeKey(console::Console& con) {
    for (;;) {
        int code = con.ReadKeyCode();
        if (code == 0) code = con.ReadKeyCode();
        if (code == console::kEndOfInput || code == console::kEscKey) return OversizeKey::Quit;
        if (code == kF1ScanCode) return OversizeKey::Help;
        switch (UpCase(code)) {
            case 'Y':
                return OversizeKey::Skip;
            case 'N':
                return OversizeKey::Keep;
            case 'B':
                return OversizeKey::Break;
            default:
                break;
        }
    }
}

// The line after an answered copy or overlay prompt: left to scroll with
// "/^", written over otherwise.
void EndPromptLine(SelectionContext& ctx, console::CellPos at) {
    if (ctx.settings.scrollPrompts)
        ctx.console.PlainLine();
    else
        ClearPromptLine(ctx.console, at);
}

// Asks `question` after `shownName` at the cursor; the answer goes
// `answerOffset` columns from the start. On no clears `fileSelected`, writes
// "..No" and logs `noText` after the source path; ESC ends the run.
void AskAtCursor(SelectionContext& ctx, std::string_view shownName, std::string_view question,
                 int answerOffset, std::string_view noText) {
    console::Console& con = ctx.console;
    const console::CellPos at = con.Cursor();
    const console::CellPos answer{at.column + answerOffset, at.row};
    con.WriteAt(at, kWhite, kBlack, shownName);
    con.WriteAt({at.column + kQuestionOffset, at.row}, kWhite, kBlack, question);
    con.MoveCursor(answer);
    switch (con.AskYesNoEsc()) {
        case console::YesNoEscAnswer::No:
            ctx.fileSelected = false;
            con.WriteAt(answer, kLightRed, kBlack, "..No");
            if (ctx.settings.logEnabled)
                ctx.log.Line(SourcePathOf(ctx, CurrentEntry(ctx)) + std::string(noText));
            break;
        case console::YesNoEscAnswer::Yes:
            con.WriteAt(answer, kLightGreen, kBlack, "..Yes");
            break;
        case console::YesNoEscAnswer::Escape:
            console::AbortOperation(ctx.console, ctx.log);
    }
    EndPromptLine(ctx, at);
}

}  // namespace

void WarnFileTooBig(SelectionContext& ctx) {
    FileEntry& entry = CurrentEntry(ctx);
    if (ctx.settings.breakFiles) {
        MarkForBreak(ctx, entry);
        return;
    }
    console::Console& con = ctx.console;
    for (;;) {
        if (ctx.settings.beepsOn) con.Beep();
        con.SetForeground(kYellow);
        con.WriteText("WARNING: File: " + SourcePathOf(ctx, entry));
        con.WriteLine("  (Size:" + std::to_string(entry.size) + ")");
        con.PlainText(std::string(10, ' '));
        con.WriteLine(std::string(" is too big for drive ") + ctx.state.targetDrive + ":");
        if (ctx.state.targetIsHardDisk) {
            con.WriteLine("Since target is a hard disk, file cannot be copied.");
            ctx.fileSelected = false;
            LogBypassed(ctx, BypassReason::TooBig);
            return;
        }
        WritePieces(con, {{kYellow, " Skip file ("},
                          {kCyan, "Y"},
                          {kYellow, "/"},
                          {kCyan, "N"},
                          {kYellow, ")?, "},
                          {kCyan, "B"},
                          {kYellow, ")reak file, "},
                          {kCyan, "ESC"},
                          {kYellow, " to quit, or "},
                          {kCyan, "F1"},
                          {kYellow, " for more information"}});
        const OversizeKey key = ReadOversizeKey(con);
        // An answer ends the question's line. Without it the next warning or
        // the summary would start after the question, at column 71, where a
        // text running past the row leaves the cursor at its start and the
        // next text overwrites it. The help and the abort begin with a line
        // end of their own.
        if (key != OversizeKey::Help && key != OversizeKey::Quit) con.PlainLine();
        switch (key) {
            case OversizeKey::Quit:
                console::AbortOperation(ctx.console, ctx.log);
            case OversizeKey::Skip:
                ctx.fileSelected = false;
                LogBypassed(ctx, BypassReason::TooBig);
                return;
            case OversizeKey::Keep:
                // A further diskette is asked for when this one is full.
                return;
            case OversizeKey::Break:
                ctx.state.breakChosen = true;
                MarkForBreak(ctx, entry);
                return;
            case OversizeKey::Help:
                ShowOversizeHelp(ctx);
                break;
        }
    }
}

void PromptCopy(SelectionContext& ctx) {
    const FileEntry& entry = CurrentEntry(ctx);
    AskAtCursor(ctx, entry.name, "Copy?(y/n)", kCopyAnswerOffset,
                " bypassed: NO selected on prompt.");
}

void PromptOverlay(SelectionContext& ctx) {
    const EntryName targetName = TargetNameOf(ctx.fileList, ctx.fileList.currentEntry);
    if (!TargetHasName(ctx.targetListing, targetName)) return;
    if (ctx.settings.overlayAutoSkip) {
        ctx.fileSelected = false;
        LogBypassed(ctx, BypassReason::OverlayAutoSkip);
        return;
    }
    AskAtCursor(ctx, targetName, "Overlay?(y/n)", kOverlayAnswerOffset,
                " bypassed: NO selected on overlay.");
}

void ClearPromptLine(console::Console& console, console::CellPos place) {
    console.MoveCursor(place);
    console.PlainText(std::string(79, ' '));
    console.MoveCursor(place);
}

}  // namespace ferrix
