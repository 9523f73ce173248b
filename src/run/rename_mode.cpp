#include "run/rename_mode.h"

#include <cstdint>
#include <string>
#include <utility>

#include "console/error_report.h"
#include "dos/dos_names.h"
#include "engine/target_dirs.h"
#include "run/run.h"

namespace ferrix {
namespace {

using namespace console::colour;

// The host files of the selected entries, and of the files this run renamed
// (a move between two host file systems gives the file a new identity).
using ClaimedFiles = dos::FileIdentitySet;

// A name for a rename field: lengthened by at least one blank to 64
// characters, and cut where the field's row ends, so that a long name does
// not run over the labels below it.
std::string FieldText(const std::string& name) {
    std::string text = name;
    do {
        text += ' ';
    } while (text.size() < 64);
    return text.substr(0, 70);
}

// A directory ending in "\" as a path the DOS layer can look up: without
// the "\", but a root keeps it ("C:" alone would be the current directory).
std::string LookupPath(const std::string& dir) {
    if (dir.size() < 2 || dir.back() != '\\' || dir[dir.size() - 2] == ':') return dir;
    return dir.substr(0, dir.size() - 1);
}

// The directory part of a full name, as a path the DOS layer can look up.
std::string DirectoryPath(const std::string& fullName) {
    return LookupPath(fullName.substr(0, fullName.rfind('\\') + 1));
}

std::string LastComponent(const std::string& fullName) {
    const std::size_t slash = fullName.rfind('\\');
    return slash == std::string::npos ? fullName : fullName.substr(slash + 1);
}

// True when two names of one host file are one directory entry: both
// directories are one host directory, and the names are spellings of one DOS
// name there. When that cannot be told the answer is yes, so that the file is
// never erased under its only name.
bool SameDirectoryEntry(Run& run, const std::string& oldName, const std::string& newName) {
    dos::FileIdentity oldDir;
    dos::FileIdentity newDir;
    if (run.dos.GetFileIdentity(DirectoryPath(oldName), oldDir) != dos::kOk ||
        run.dos.GetFileIdentity(DirectoryPath(newName), newDir) != dos::kOk)
        return true;
    if (oldDir != newDir) return false;
    const auto oldShort = dos::CutToShortName(LastComponent(oldName));
    const auto newShort = dos::CutToShortName(LastComponent(newName));
    return !oldShort || !newShort || *oldShort == *newShort;
}

bool DirectoryExists(Run& run, const std::string& dir) {
    std::uint8_t attributes = 0;
    return run.dos.GetAttributes(LookupPath(dir), attributes) == dos::kOk &&
           (attributes & dos::kAttrDirectory) != 0;
}

enum class Outcome { Renamed, InPlace, Bypassed, Failed, Aborted };

void ReportRenameError(Run& run, dos::ResultCode rc) {
    console::ReportDosError(run.console, run.log, run.settings.beepsOn, console::kLocRename, rc);
}

// The entry would replace a file that must stay: it is left where it is.
Outcome Bypass(Run& run, FileEntry& entry, const std::string& oldName) {
    entry.status = FileStatus::Bypassed;
    --run.totals.filesSelected;
    run.log.Line(oldName + " bypassed: same target as an earlier file.");
    const bool escape = console::WarnAndWaitForKey(
        run.console, run.settings.beepsOn,
        "WARNING: File listed under Renaming has the target of an earlier file.",
        "File will not be renamed.  Press key to continue (ESC to Quit)");
    return escape ? Outcome::Aborted : Outcome::Bypassed;
}

// The rename was refused because the new name exists. The file there is the
// entry itself under another spelling (left as it is), a file this run must
// keep (the entry is bypassed), or a file to replace: one that was there
// before the run, or another link to the entry's own file.
Outcome ResolveExistingName(Run& run, FileEntry& entry, const std::string& oldName,
                            const std::string& newName, const ClaimedFiles& claimed) {
    dos::FileIdentity newId;
    dos::FileIdentity oldId;
    dos::ResultCode rc = run.dos.GetFileIdentity(newName, newId);
    if (rc == dos::kOk) rc = run.dos.GetFileIdentity(oldName, oldId);
    if (rc != dos::kOk) {
        // Refused for another reason than a file of the new name.
        ReportRenameError(run, dos::kAccessDenied);
        return Outcome::Failed;
    }
    if (newId == oldId) {
        if (SameDirectoryEntry(run, oldName, newName)) return Outcome::InPlace;
        // Another link to the file (a hard or a symbolic one): the link of
        // the new name goes, and the entry takes its place. Dropping the old
        // entry instead would leave a symbolic link pointing at nothing.
    } else if (claimed.contains(newId)) {
        return Bypass(run, entry, oldName);
    }
    rc = run.dos.Erase(newName);
    if (rc == dos::kOk) rc = run.dos.Rename(oldName, newName);
    if (rc != dos::kOk) {
        ReportRenameError(run, rc);
        return Outcome::Failed;
    }
    return Outcome::Renamed;
}

Outcome RenameEntry(Run& run, FileEntry& entry, const ClaimedFiles& claimed) {
    console::Console& con = run.console;
    const std::string oldName = run.directoryTable.Path(entry.dirIndex) + entry.name;
    SelectTargetDirectory(run.copy, entry);
    const std::string newName =
        run.paths.targetDir + TargetNameOf(run.fileList, run.fileList.currentEntry);
    con.WriteAt(con.statusArea.readingField, kLightGreen, kBlack, FieldText(oldName));
    con.WriteAt(con.statusArea.writingField, kLightGreen, kBlack, FieldText(newName));
    if (oldName == newName) return Outcome::InPlace;

    dos::ResultCode rc = run.dos.Rename(oldName, newName);
    if (rc == dos::kPathNotFound && run.settings.createTargetDirs &&
        !DirectoryExists(run, run.paths.targetDir)) {
        MakeTargetPath(run.copy, run.paths.targetDir);
        rc = run.dos.Rename(oldName, newName);
    }
    if (rc == dos::kAccessDenied) return ResolveExistingName(run, entry, oldName, newName, claimed);
    if (rc != dos::kOk) {
        ReportRenameError(run, rc);
        return Outcome::Failed;
    }
    return Outcome::Renamed;
}

}  // namespace

std::string RenamedLogLine(const std::string& oldName, const std::string& newName) {
    if (oldName.size() + newName.size() + 12 > 80)
        return oldName + "\r\n  " + " renamed to " + newName;
    return oldName + " renamed to " + newName;
}

void RenameFiles(Run& run) {
    console::Console& con = run.console;
    con.statusArea.markerOnReadingLine = true;
    auto& entries = run.fileList.entries;

    ClaimedFiles claimed;
    for (const FileEntry& entry : entries) {
        dos::FileIdentity id;
        if (entry.status == FileStatus::Pending &&
            run.dos.GetFileIdentity(run.directoryTable.Path(entry.dirIndex) + entry.name, id) ==
                dos::kOk)
            claimed.insert(id);
    }

    std::size_t& cursor = run.fileList.currentEntry;
    for (cursor = 0; cursor < entries.size(); ++cursor) {
        if (console::CheckEscape(con, run.log)) {
            run.state.userAborted = true;
            con.RestoreCursor();
            return;
        }
        FileEntry& entry = entries[cursor];
        if (entry.status != FileStatus::Pending) continue;
        const Outcome outcome = RenameEntry(run, entry, claimed);
        if (outcome == Outcome::Aborted) {
            run.state.userAborted = true;
            con.RestoreCursor();
            return;
        }
        if (outcome != Outcome::Renamed && outcome != Outcome::InPlace) continue;
        ++run.totals.filesDone;
        run.totals.bytesDone += entry.size;
        if (outcome == Outcome::InPlace) continue;
        const std::string newName = run.paths.targetDir + TargetNameOf(run.fileList, cursor);
        dos::FileIdentity id;
        if (run.dos.GetFileIdentity(newName, id) == dos::kOk) claimed.insert(id);
        run.log.Line(RenamedLogLine(run.directoryTable.Path(entry.dirIndex) + entry.name, newName));
    }
}

}  // namespace ferrix
