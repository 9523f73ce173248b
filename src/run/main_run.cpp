/*
 * Takes one run from its host arguments to an exit status. RunFerrix answers the two host requests
 * itself; otherwise it builds the Run and hands it to MainRun, which reads the options, fixes
 * drives and paths, selects files, renames or copies them, and finishes in CloseRun. The steps
 * talk to one another through the Run record, where settings, state, paths and totals left by one
 * step are read by later ones. Their order therefore matters: drives come before paths, drive
 * figures before selection, selection before the action. A run that stops early throws RunStop,
 * whose status RunFerrix returns.
 */
#include <cctype>
#include <string>

#include "common/run_stop.h"
#include "console/drive_readiness.h"
#include "console/error_report.h"
#include "engine/break_file.h"
#include "engine/copy_engine.h"
#include "engine/move_completion.h"
#include "engine/restore.h"
#include "engine/verify.h"
#include "run/rename_mode.h"
#include "run/run.h"
#include "selection/filters.h"
#include "selection/path_resolution.h"
#include "selection/target_listing.h"
#include "selection/target_masks.h"

namespace ferrix {
namespace {

using namespace console::colour;

// "Log": a line to the log when it is open.
void Log(Run& run, std::string_view text) {
    run.log.Line(text);
}

// The letter comes back in upper case, so that drives can be compared as characters: with C
// current, "b:\x" gives 'B' and "\x" gives 'C'. An empty or one-character spec also falls back to
// the current drive.
char DriveOf(std::string_view spec, char currentDrive) {
    // The cast to unsigned char is needed because toupper is undefined for the negative values a
    // plain char may hold.
    if (spec.size() >= 2 && spec[1] == ':')
        return static_cast<char>(std::toupper(static_cast<unsigned char>(spec[0])));
    return currentDrive;
}

void ShowBanner(Run& run) {
    console::Console& con = run.console;
    con.SetColours(kYellow, kBlack);
    con.WriteLine(std::string("FERRIX ") + std::string(kProgramVersion) + "    " +
                  std::string(kNoticeText.substr(0, 40)));
    con.SetForeground(kWhite);
}

// A log named by FERRLOG is opened before anything else is read, so that it
// records the command line and wins over "/l".
void OpenLogFromEnvironment(Run& run) {
    // The value is turned into the text of an "/l:" switch, because OpenLog takes the name from
    // currentParameter. The three characters of the prefix count towards kParameterLength, so the
    // name itself is cut that much earlier.
    std::string value = run.platform.environment.Get("FERRLOG");
    if (value.empty()) return;
    std::size_t start = value.find_first_not_of(' ');
    // A value of nothing but blanks becomes empty here, yet OpenLog is still called, with an empty
    // currentParameter. Only an unset or empty variable returns early.
    value = start == std::string::npos ? std::string() : value.substr(start);
    run.currentParameter.clear();
    if (!value.empty()) run.currentParameter = ("/l:" + value).substr(0, kParameterLength);
    OpenLog(run);
}

void ReadOptions(Run& run) {
    // ShowUsage does not return, so the steps below can rely on at least one argument.
    if (run.args.empty()) ShowUsage(run);
    ProcessCommandLine(run);
    std::string ferrixSet = run.platform.environment.Get("FERRIX");
    if (!ferrixSet.empty()) ApplyOptionSet(run, ferrixSet, "FERRIX");
    // Collected switches come after the command line's own, so the command
    // line wins for the switches that count only once.
    for (std::size_t i = 0; i < run.optionList.size(); ++i) DispatchSwitch(run, run.optionList[i]);
    // Must follow the last DispatchSwitch: it aborts on a parameterError set by any switch, and
    // rename mode depends on whether a move was asked for.
    ResolveDrives(run);
    // Needs renameMode from ResolveDrives, and may clear dosVerify, so it stands between that call
    // and SetVerify.
    NoteIgnoredVerify(run);
    // Read before the run sets its own value; CloseRun puts this one back.
    run.state.savedVerify = run.dos.GetVerify();
    // dosVerify keeps this value to the end, so it also tells what the run set.
    run.dos.SetVerify(run.settings.dosVerify);
}

// Looks up the current directory once per distinct drive and reuses it for the others. With C
// current and both source and target on A, there are two lookups: C, then A for the source, which
// the target takes over.
void ResolveSourceAndTarget(Run& run) {
    RunState& st = run.state;
    RunPaths& paths = run.paths;
    paths.currentDirOfCurrentDrive =
        console::DriveCurrentDirectory(run.dos, run.console, run.log, st.currentDrive);
    paths.currentDirOfSourceDrive =
        st.sourceDrive == st.currentDrive
            ? paths.currentDirOfCurrentDrive
            : console::DriveCurrentDirectory(run.dos, run.console, run.log, st.sourceDrive);
    CompleteSourceSpec(run.selection);
    BuildFileList(run.selection);
    if (st.targetDrive == st.currentDrive)
        paths.currentDirOfTargetDrive = paths.currentDirOfCurrentDrive;
    else if (st.targetDrive == st.sourceDrive)
        paths.currentDirOfTargetDrive = paths.currentDirOfSourceDrive;
    else
        paths.currentDirOfTargetDrive =
            console::DriveCurrentDirectory(run.dos, run.console, run.log, st.targetDrive);
    // The directory is cut from a copy, so sourceSpec keeps its name part.
    paths.sourceDir = paths.sourceSpec;
    StripToDirectory(paths.sourceDir);
    CompleteTargetSpec(run.selection);
}

// A file that 99 pieces cannot hold even on empty diskettes is not broken:
// its pieces could not be numbered.
void RefuseBreakOver99Pieces(Run& run, const FileEntry& entry) {
    console::Console& con = run.console;
    const std::string fullName = run.directoryTable.Path(entry.dirIndex) + entry.name;
    // After the oversize question the cursor stands at the end of its line.
    if (con.Cursor().column > 1) con.PlainLine();
    con.SetForeground(kYellow);
    con.WriteLine("WARNING: File: " + fullName + " needs more than 99 pieces;");
    con.WriteLine("           it will not be broken.");
    Log(run, fullName + " bypassed: needs more than 99 pieces.");
    // SelectionPass tests this flag again right after the call, and so marks the entry Bypassed
    // and takes it out of both the selected and the break count. The refused count makes
    // ReportUnhandledFiles name the file and the run end as not finished.
    run.fileSelected = false;
    ++run.totals.filesRefused;
}

// Gives every listed file its target name, puts it through the filters and
// questions, and counts what is selected.
void SelectionPass(Run& run) {
    RunTotals& totals = run.totals;
    // Files are counted down from the whole list and bytes are counted up from zero: of 5 listed
    // files with 2 turned down, filesSelected ends at 3 and bytesSelected holds the sizes of those
    // 3.
    totals.filesSelected = run.fileList.fileCount();
    totals.bytesSelected = 0;
    auto& entries = run.fileList.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // SelectFile is handed only the selection context, so the entry's index, its target name
        // and the flag have to be in place before that call.
        run.fileList.currentEntry = i;
        FileEntry& entry = entries[i];
        if (run.state.targetMaskGiven)
            SetTargetName(
                run.fileList, i,
                FormTargetName(run.paths.targetNameMask, run.paths.targetExtMask, entry.name)
                    .substr(0, kFileNameLength));
        else
            SetTargetName(run.fileList, i, entry.name);
        // Each entry starts as selected. The context refers to this same flag, so SelectFile can
        // clear it; without the reset, one refusal would carry over to the next file.
        run.fileSelected = true;
        SelectFile(run.selection);
        if (run.fileSelected && entry.status == FileStatus::BreakPending &&
            entry.size > MaxBreakableSize(run.state.targetDiskSize))
            RefuseBreakOver99Pieces(run, entry);
        if (run.fileSelected) {
            totals.bytesSelected += entry.size;
            continue;
        }
        // A file marked to be broken and then refused at a later question
        // leaves the break count, so the count matches the files to break.
        if (entry.status == FileStatus::BreakPending) --totals.filesToBreak;
        // Must come after the BreakPending test above, which reads the old status. RenameFiles
        // handles only Pending entries, so this also keeps the file out of a rename.
        entry.status = FileStatus::Bypassed;
        --totals.filesSelected;
    }
    // If the files marked for breaking were all turned down later, no break is left to do and the
    // flag drops.
    run.state.breakPending = run.state.breakPending && totals.filesToBreak > 0;
    if (run.state.breakChosen) run.settings.breakFiles = true;
}

void CopyPhase(Run& run) {
    // Takes the pool out of what heapFree still holds after MainRun has deducted the start-up
    // blocks.
    AllocateBufferPool(run.copy, run.heapFree);
    bool done = false;
    run.console.statusArea.markerOnReadingLine = true;
    run.engine.verifyGiven = run.settings.trueVerify;
    // A move within one drive is a rename and has no sources to erase, so only a move between
    // drives counts here.
    const bool moving = run.settings.moveFiles && !run.state.renameMode;
    // Files to be broken are left to RunBreakPhase: with 3 selected and 3 to break the difference
    // is 0 and the loop is skipped. A restore never goes through SelectionPass, so its count says
    // nothing and it enters the loop regardless.
    if (run.totals.filesSelected - run.totals.filesToBreak > 0 || run.state.restoreMode) {
        while (!done) {
            // The pass reports through `done` whether another diskette is needed. A plain copy
            // without true verify that finishes in one pass skips the flush below.
            RunCopyPass(run.copy, done);
            if (run.state.userAborted) done = true;
            // Each pass's copies reach the medium before they are read back,
            // before their sources may be erased and before the diskette
            // can leave the drive.
            if (!run.state.userAborted && (moving || run.settings.trueVerify || !done))
                FlushTargetCopies(run.copy);
            // Verifying belongs inside the loop, before the next diskette is requested, because
            // the copies of this pass are read back from the one still in the drive.
            if (run.settings.trueVerify && !run.state.userAborted) VerifyPass(run.copy);
            if (!done) RequestNextDiskette(run.copy);
        }
    }
    RunBreakPhase(run.copy);
}

// Must run before SelectionPass, which derives the largest breakable file from targetDiskSize, and
// before MainRun compares targetFree with the selection. The drive number is the letter less 64,
// so 'A' (65) gives 1 and 'C' gives 3; this relies on DriveOf giving upper case.
void ReadDriveFigures(Run& run) {
    RunState& st = run.state;
    dos::DriveFigures target;
    (void)run.dos.GetDriveFigures(st.targetDrive - 64, target);
    st.targetDiskSize = target.totalBytes;
    // A hard disk is told by its size alone: a drive of exactly kHardDiskThreshold bytes does not
    // count as one.
    st.targetIsHardDisk = st.targetDiskSize > kHardDiskThreshold;
    st.targetFree = target.freeBytes;
    st.targetClusterSize = target.bytesPerCluster;
    dos::DriveFigures source;
    (void)run.dos.GetDriveFigures(st.sourceDrive - 64, source);
    st.sourceDiskSize = source.totalBytes;
    st.sourceIsHardDisk = st.sourceDiskSize > kHardDiskThreshold;
}

// Rename is tested before move because renameMode is set only when moveFiles is, so the other
// order would call every rename a move.
void ChooseActionWords(Run& run) {
    if (run.state.restoreMode) {
        run.actionVerb = "Restore";
    } else if (run.state.renameMode) {
        run.actionVerb = "Rename";
    } else if (run.settings.moveFiles) {
        run.actionVerb = "Move";
    } else {
        run.actionVerb = "Copy";
        // "Copy" is the one verb whose past form is not made by adding "d", hence the early
        // return.
        run.actionPastVerb = "Copied";
        return;
    }
    run.actionPastVerb = run.actionVerb + "d";
}

void ShowSummary(Run& run) {
    console::Console& con = run.console;
    const RunTotals& totals = run.totals;
    // A restore has no selection pass behind it, so there are no counts to show.
    if (!run.state.restoreMode) {
        con.SetForeground(kWhite);
        std::string files =
            "Files to " + run.actionVerb + ": " + std::to_string(totals.filesSelected) + ", at ";
        std::string bytes = std::to_string(totals.bytesSelected) + " bytes.";
        con.WriteText(files);
        con.WriteText(bytes);
        Log(run, files + bytes);
    }
    if (run.settings.showSizeInfo) {
        if (run.settings.beepsOn) con.Beep();
        con.SetForeground(kWhite);
        con.PlainLine();
        con.WriteText("Continue with " + run.actionVerb + " (");
        con.SetForeground(kCyan);
        con.WriteText("y");
        con.SetForeground(kWhite);
        con.WriteText("/");
        con.SetForeground(kCyan);
        con.WriteText("n");
        con.SetForeground(kWhite);
        con.WriteLine(")?");
        // Both "n" and ESC end the run here, since anything but Yes aborts.
        if (con.AskYesNoEsc() != console::YesNoEscAnswer::Yes) AbortRun(run);
    }
    con.SetForeground(kWhite);
    con.WriteText("  Press <");
    con.SetForeground(kCyan);
    con.WriteText("ESC");
    con.SetForeground(kWhite);
    con.WriteLine("> to abort");
}

}  // namespace

// The blank stands where the "s" would, so a caller that adds its own blank prints two after a
// count of 1: "1 file  Copied" but "3 files Copied". A count of 0 takes the "s".
std::string_view PluralSuffix(std::int64_t count) {
    return count == 1 ? " " : "s";
}

void ResolveDrives(Run& run) {
    if (run.state.parameterError) AbortRun(run);
    RunState& st = run.state;
    st.currentDrive = run.dos.CurrentDrive();
    st.targetDrive = DriveOf(run.paths.targetSpec, st.currentDrive);
    st.sourceDrive = DriveOf(run.paths.sourceSpec, st.currentDrive);
    // A spec without a letter means the current drive, not the other spec's drive. With C current,
    // moving "A:\X" to "\Y" is A to C and copies, while "C:\X" to "c:\Y" renames.
    st.renameMode = run.settings.moveFiles && st.sourceDrive == st.targetDrive;
}

// Declared as never returning, so callers such as ResolveDrives carry on below it without a return
// of their own.
void AbortRun(Run& run) {
    console::AbortOperation(run.console, run.log);
}

void NoteIgnoredVerify(Run& run) {
    console::Console& con = run.console;
    RunSettings& set = run.settings;
    static constexpr std::string_view kFirstHalf = "NOTE: Since files are being renamed, ";
    static constexpr std::string_view kSecondHalf = " parameter will be ignored.";
    con.SetForeground(kYellow);
    // The screen line is written in three pieces to colour the word, while the log gets it as one
    // line.
    auto renameNote = [&](std::string_view word) {
        con.SetForeground(kYellow);
        con.WriteText(kFirstHalf);
        con.SetForeground(kCyan);
        con.WriteText(word);
        con.SetForeground(kYellow);
        con.WriteLine(kSecondHalf);
        Log(run, std::string(kFirstHalf) + std::string(word) + std::string(kSecondHalf));
    };
    // Clears both switches, so after a rename note the test for both verifies below cannot hold as
    // well.
    if (run.state.renameMode) {
        if (set.dosVerify) {
            renameNote("VERIFY");
            set.dosVerify = false;
        }
        if (set.trueVerify) {
            renameNote("TRUE VERIFY");
            set.trueVerify = false;
        }
    }
    if (set.trueVerify && set.dosVerify) {
        static constexpr std::string_view kBoth =
            "NOTE: Both TRUE VERIFY and VERIFY were specified - VERIFY will be ignored";
        con.PlainLine(kBoth);
        Log(run, kBoth);
        // True verify wins. With this cleared, ReadOptions switches DOS verify off for the run.
        set.dosVerify = false;
    }
}

bool ReportUnhandledFiles(Run& run) {
    const RunTotals& totals = run.totals;
    // The counts are copied into the table at the call, so it has to be made after the steps that
    // raise them. The table's order is the order of the lines.
    const struct {
        std::int32_t count;
        std::string_view what;
        std::string_view why;
    } reasons[] = {
        {totals.filesChangedWhileRead, "file", "not copied: changed while being read."},
        {totals.sourcesKeptChanged, "source file", "kept: changed since copied."},
        {totals.sourcesKeptNotVerified, "source file", "kept: not verified."},
        {totals.filesRefused, "file", "not copied: refused."},
    };
    bool any = false;
    for (const auto& reason : reasons) {
        // A reason without files prints nothing and does not affect the result. A count of 2 in
        // the third row gives "2 source files kept: not verified."
        if (reason.count == 0) continue;
        any = true;
        const std::string line = std::to_string(reason.count) + " " + std::string(reason.what) +
                                 std::string(PluralSuffix(reason.count)) + " " +
                                 std::string(reason.why);
        run.console.SetColours(kYellow, kBlack);
        run.console.WriteLine(line);
        Log(run, line);
    }
    return any;
}

int CloseRun(Run& run) {
    console::Console& con = run.console;
    RunState& st = run.state;
    RunTotals& totals = run.totals;
    // The question has to come before the sources are deleted, as its answer decides whether they
    // are. After an abort it is not asked, because nothing is deleted then.
    if (st.verificationFailed && !st.userAborted) {
        if (run.settings.beepsOn) con.Beep();
        std::string failed = std::to_string(totals.filesFailedVerification) + " File" +
                             std::string(PluralSuffix(totals.filesFailedVerification)) +
                             " failed verification.";
        con.WriteAt(con.statusArea.messageField, kWhite, kRed, failed);
        Log(run, failed);
        if (run.settings.moveFiles) {
            con.WriteAt(con.statusArea.promptLine, kYellow, kBlack,
                        "Move files that verified OK? (y/n)");
            if (con.AskYesNo()) {
                Log(run, "Files that verified OK will be moved.");
            } else {
                // Clearing moveFiles is what keeps DeleteSourceFiles from being called below, so
                // every source stays.
                run.settings.moveFiles = false;
                Log(run, "No files will be moved.");
            }
        }
    }
    // Left out after a rename: the files are already under their new names, and an entry whose old
    // and new names are equal would lose its only copy.
    if (run.settings.moveFiles && !st.renameMode && !st.userAborted) DeleteSourceFiles(run.copy);
    con.RestoreCursor();
    con.MoveCursor(con.statusArea.promptLine);
    con.PlainLine();

    std::string closing =
        std::string("FERRIX Operation ") + (st.userAborted ? "Aborted, " : "Complete, ") +
        std::to_string(totals.filesDone) + " file" + std::string(PluralSuffix(totals.filesDone)) +
        " " + run.actionPastVerb + ", ";
    std::string bytes = std::to_string(totals.bytesDone) + " bytes.";
    con.SetForeground(kWhite);
    con.WriteText(closing);
    con.WriteLine(bytes);
    Log(run, closing + bytes);
    // Called while the log is still open, since its lines are logged too; the result is kept for
    // the exit status at the end.
    const bool unhandled = ReportUnhandledFiles(run);

    if (st.verificationFailed) {
        con.SetForeground(kYellow);
        con.PlainLine();
        con.WriteLine("Files that failed verification:");
        Log(run, "Files that failed verification:");
        con.SetForeground(kWhite);
        const auto& entries = run.fileList.entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const FileEntry& entry = entries[i];
            if (entry.status != FileStatus::VerifyFailed) continue;
            // The directory is looked up per entry, because mirrored files can lie in different
            // target directories.
            std::string name = run.engine.targetDirectories.Path(entry.targetDirIndex) +
                               TargetNameOf(run.fileList, i);
            con.WriteLine(name);
            Log(run, name);
        }
    }

    // Closed only after the last line meant for it. A failure to close is therefore shown on the
    // screen alone, and it does not change the exit status.
    if (run.log.IsOpen()) {
        dos::ResultCode rc = run.log.Close();
        run.settings.logEnabled = false;
        if (rc != dos::kOk) {
            con.SetColours(kWhite, kRed);
            con.WriteLine("ERROR - closing logfile:" + std::to_string(rc));
        }
    }
    // settings.dosVerify stands for what the run set in DOS, so the call is made only when that
    // differs from the value found at the start.
    if (run.settings.dosVerify != st.savedVerify) run.dos.SetVerify(st.savedVerify);
    return st.userAborted || st.verificationFailed || unhandled ? kExitNotFinished : kExitFinished;
}

int MainRun(Run& run) {
    // Start-up: the records took their defaults when the run was made; the
    // staging area and the directory tables are taken from the heap.
    run.heapFree -= kStartupBlocks;
    ShowBanner(run);
    if (run.dos.DosMajorVersion() < 3) {
        run.console.SetColours(kWhite, kRed);
        run.console.WriteLine("FERRIX 2.10  requires DOS 3.0 or higher.");
        throw RunStop{kExitNotFinished};
    }
    run.state.parameterError = false;

    OpenLogFromEnvironment(run);
    // Has to look at the arguments before they are read as switches, as it decides whether
    // ReadOptions runs at all.
    DetectRestoreMode(run.copy, run.args);
    // A restore takes only its two paths from the command line.
    if (run.state.restoreMode)
        ResolveDrives(run);
    else
        ReadOptions(run);
    ResolveSourceAndTarget(run);
    ReadDriveFigures(run);
    if (run.state.restoreMode && !run.state.targetIsHardDisk)
        RestoreSetupError(run.copy, RestoreSetupKind::TargetNotHardDisk);
    // Read after the target directory is known and before SelectionPass asks about the files.
    if (run.settings.overlayCheck) LoadTargetListing(run.selection);
    CheckTargetMasks(run.selection);
    // The roots are saved now because targetDir does not stay put: RenameEntry, for one, calls
    // SelectTargetDirectory for an entry and then builds the new name from targetDir.
    run.paths.targetRootDir = run.paths.targetDir;
    run.paths.sourceRootDir = run.paths.sourceDir;
    if (!run.state.restoreMode) SelectionPass(run);
    if (run.state.restoreMode) FindFirstPiece(run.copy);

    if (run.totals.filesSelected == 0 && !run.state.restoreMode) {
        run.console.SetColours(kWhite, kBlack);
        run.console.WriteLine("No files to copy.");
        Log(run, "No files to copy.");
        // Files refused by the selection (more than 99 pieces) were meant to
        // be copied: the run did not do what it was asked.
        const bool refused = ReportUnhandledFiles(run);
        // Both outcomes print "No files to copy."; only the exit status tells an empty selection
        // from one emptied by refusals.
        console::HaltProgram(run.console, run.log, refused ? kExitNotFinished : kExitFinished);
    }
    if (!run.state.restoreMode) CheckSingleTargetName(run.selection, run.totals.filesSelected);
    // Renaming takes no room on the drive, so it is never refused for lack of it.
    if (run.settings.mirrorSubdirs && !run.state.renameMode &&
        run.totals.bytesSelected > run.state.targetFree) {
        // Reached only when the selection is larger than the free space; one of exactly the free
        // bytes goes ahead.
        console::Console& con = run.console;
        if (run.settings.beepsOn) con.Beep();
        con.SetForeground(kYellow);
        for (const std::string& line :
             {std::string("ERROR - Unable to copy entire directory structure"),
              "        to " + run.paths.targetDir, std::string("        Due to lack of space.")}) {
            con.WriteLine(line);
            Log(run, line);
        }
        console::HaltProgram(con, run.log, kExitNotFinished);
    }

    // Sets the words that ShowSummary prints next and that CloseRun uses in the closing line.
    ChooseActionWords(run);
    ShowSummary(run);
    run.console.HideCursor();
    run.console.DrawStatusArea(run.state.renameMode);
    run.state.copyPhaseStarted = true;
    if (run.state.renameMode)
        RenameFiles(run);
    else
        CopyPhase(run);

    return CloseRun(run);
}

// The host may pass a quoted argument with blanks in it, which is split here too: {"a b", "/s"}
// becomes "a", "b", "/s".
std::vector<std::string> SplitArguments(const std::vector<std::string>& hostArgs) {
    std::vector<std::string> out;
    for (const std::string& arg : hostArgs) {
        std::size_t i = 0;
        while (i < arg.size()) {
            while (i < arg.size() && (arg[i] == ' ' || arg[i] == '\t')) ++i;
            std::size_t start = i;
            while (i < arg.size() && arg[i] != ' ' && arg[i] != '\t') ++i;
            // With trailing blanks, or an argument of blanks only, the scan ends with i equal to
            // start, and no empty argument is added.
            if (i > start) out.push_back(arg.substr(start, i - start));
        }
    }
    return out;
}

// Looks at the host arguments before they are split, so "--help x", as one argument or as two, is
// no request and goes to the run as ordinary arguments. The match is exact, including case.
HostRequest HostRequestOf(const std::vector<std::string>& hostArgs) {
    if (hostArgs.size() != 1) return HostRequest::None;
    if (hostArgs[0] == "--help") return HostRequest::Help;
    if (hostArgs[0] == "--version") return HostRequest::Version;
    return HostRequest::None;
}

int RunFerrix(Platform& platform, const std::vector<std::string>& hostArgs) {
    switch (HostRequestOf(hostArgs)) {
        case HostRequest::Help: {
            // The run without arguments, which shows the banner and the usage
            // screen, with no variable to read: no FERRLOG log is opened.
            dos::MapEnvironment none;
            // Platform holds references, so `none` has to outlive the inner call; both live in
            // this block.
            Platform bare{platform.dos, platform.screen, platform.keyboard, platform.clock, none};
            // Goes only one level deep, since an empty argument list is no host request. The inner
            // call finishes the screen itself, which is why this returns directly.
            return RunFerrix(bare, {});
        }
        case HostRequest::Version:
            platform.screen.PlainWrite("FERRIX " + std::string(kProgramVersion) + "\r\n");
            // No Run is made for this request, so the screen has to be finished here.
            platform.screen.Finish();
            return kExitFinished;
        case HostRequest::None:
            break;
    }
    Run run(platform, SplitArguments(hostArgs));
    int status = 0;
    try {
        status = MainRun(run);
    } catch (const RunStop& stop) {
        // A stop is an ordinary way to end: its status replaces the one MainRun would have
        // returned, and the closing calls below still run.
        status = stop.exitStatus;
    }
    // Every end, stops included: drives that group their changes (disk
    // images) commit them now, so that completed files are kept.
    platform.dos.LetGoOfHeld();
    platform.screen.Finish();
    return status;
}

}  // namespace ferrix
