/*
 * Routes DOS calls to the drives and open files behind them. A call with a path is split into a
 * drive letter and components, the letter's drive is made if it has none, write protection is
 * checked for changes, and the drive then gets the path below its root. A call with a handle looks
 * up a slot in the handle table and goes straight to its file, so it needs no drive readied.
 * LetGoOfHeld drops the drives but leaves letters, current directories and handles standing, and
 * the next call that needs a drive makes it again.
 */
#include "dos/linux_dos.h"

#include <climits>
#include <cstdlib>
#include <utility>

#include "dos/dos_names.h"
#include "dos/drive_kinds.h"
#include "dos/host_directory_drive.h"

namespace ferrix::dos {
namespace {

// Counts the characters of a current directory as stored, without drive letter or leading
// backslash. ChangeDirectory lets 64 pass and refuses 65.
constexpr std::size_t kMaxCurrentDir = 64;

// Leaves out the drive letter, which has done its work once the drive is chosen: drives are given
// paths counted from their own root.
DrivePath Below(const DosPath& path) {
    return DrivePath{path.components, path.trailingSeparator};
}

}  // namespace

// A reused path still holds the components of an earlier call, as nothing here clears it. Read it
// only after ParseDosPath has given kOk for it.
LinuxDos::ScratchPath::ScratchPath(LinuxDos& dos) : dos_(dos) {
    if (dos_.sparePaths_.empty()) {
        path_ = std::make_unique<DosPath>();
    } else {
        path_ = std::move(dos_.sparePaths_.back());
        dos_.sparePaths_.pop_back();
    }
}

// A path given back when kSparePaths are already waiting is freed with this object instead of
// being kept.
LinuxDos::ScratchPath::~ScratchPath() {
    // The room was reserved: giving the path back never allocates.
    if (dos_.sparePaths_.size() < kSparePaths) dos_.sparePaths_.push_back(std::move(path_));
}

// Makes no drive yet: the slots get their specs here, and a drive that cannot be made shows up at
// the first call that needs it.
LinuxDos::LinuxDos(DriveMap map, std::string hostWorkingDir, std::function<bool()> breakPending,
                   DriveMaker maker)
    : maker_(maker ? std::move(maker) : MakeDriveKinds()) {
    // Must come before the first ScratchPath is lent, because giving one back counts on this room.
    sparePaths_.reserve(kSparePaths);
    context_.breakPending = std::move(breakPending);
    for (DriveSpec& spec : map.drives) {
        DriveSlot slot;
        slot.spec = std::move(spec);
        // Letters must be upper case A to Z, as they index the array directly: 'C' - 'A' gives
        // slot 2. Of two specs with the same letter the later one stays.
        drives_[static_cast<std::size_t>(slot.spec.letter - 'A')] = std::move(slot);
    }
    // Comes last because it compares against the directories of the slots just filled.
    SetStartDirectory(hostWorkingDir);
}

// The body runs before any member is destroyed, so the context that drives and files hold on to is
// still there for their last work.
LinuxDos::~LinuxDos() {
    // Every end of a run passes here, stops included: drives that group
    // their changes (disk images) put them on their medium now.
    LetGoOfHeld();
}

// Chooses the drive whose directory is the longest one holding the working directory. With C: on
// /srv and D: on /srv/dos, a start in /srv/dos/games makes D: current, at the DOS name of "games".
// Without any mapped drive the current drive keeps its initial value, 2, and calls that use it
// give kInvalidDrive.
void LinuxDos::SetStartDirectory(const std::string& hostWorkingDir) {
    // Both sides are resolved, so a link in either does not hide a match. A path that cannot be
    // resolved is compared as it was given.
    auto real = [](const std::string& path) {
        char buffer[PATH_MAX];
        return realpath(path.c_str(), buffer) != nullptr ? std::string(buffer) : path;
    };
    const std::string cwd = real(hostWorkingDir);
    int best = -1;
    std::size_t bestLength = 0;
    std::string bestRoot;
    for (int i = 0; i < 26; ++i) {
        if (!drives_[i]) continue;
        const std::string root = real(drives_[i]->spec.dir);
        // The character after the root must be a slash, or /srv/dos would seem to hold
        // /srv/dosbox. The root "/" needs its own case, since its slash is already its last
        // character.
        const bool holds = cwd == root || root == "/" ||
                           (cwd.size() > root.size() && cwd.compare(0, root.size(), root) == 0 &&
                            cwd[root.size()] == '/');
        // Strictly longer is needed to replace a match, so of two letters on the same directory
        // the earlier one wins.
        if (holds && (best < 0 || root.size() > bestLength)) {
            best = i;
            bestLength = root.size();
            bestRoot = root;
        }
    }
    // No mapped directory holds the working directory: the first mapped letter becomes current, at
    // its root.
    if (best < 0) {
        for (int i = 0; i < 26; ++i) {
            if (drives_[i]) {
                currentDrive_ = i;
                break;
            }
        }
        return;
    }
    currentDrive_ = best;
    // The working directory's path below the root, under DOS names; only a
    // directory drive can hold it.
    const std::size_t below = bestRoot == "/" ? 1 : bestRoot.size() + 1;
    // For /srv/dos `below` is 9, the character after the slash. A start in the root itself has
    // only 8 characters, so nothing is looked up and the current directory stays empty. It also
    // stays empty when the path has no DOS form that DosPathBelow accepts; the drive is current
    // all the same.
    std::string dosPath;
    if (below < cwd.size() &&
        DosPathBelow(drives_[best]->spec.dir, std::string_view(cwd).substr(below), kMaxCurrentDir,
                     dosPath)) {
        drives_[best]->currentDir = dosPath;
    }
}

// Turns a DOS drive number into a slot index: 0 means the current drive, 1 is A, so 3 gives 2.
// Unmapped letters and numbers out of range give -1, and so does 0 when the current drive is not
// mapped.
int LinuxDos::DriveIndex(int driveNumber) const {
    const int index = driveNumber == 0 ? currentDrive_ : driveNumber - 1;
    if (index < 0 || index >= 26 || !drives_[index]) return -1;
    return index;
}

// The drive has to be settled first, as it decides which current directory the components are
// taken against. No drive is made or asked here, so a path can be parsed while its drive is not
// ready.
ResultCode LinuxDos::ParseDosPath(std::string_view path, DosPath& out) const {
    const int drive = TakeDrive(path, currentDrive_);
    if (drive < 0 || !drives_[drive]) return kInvalidDrive;
    out.drive = drive;
    TakeComponents(path, drives_[drive]->currentDir, out);
    return kOk;
}

// The index must belong to a mapped letter, as the slot is used unchecked. The pointer handed out
// is owned by the slot and lasts until LetGoOfHeld; do not keep it beyond the call that asked for
// it.
ResultCode LinuxDos::Ready(int index, Drive*& drive) {
    DriveSlot& slot = *drives_[index];
    if (!slot.drive) {
        if (const ResultCode rc = maker_(slot.spec, context_, slot.drive); rc != kOk) {
            // The maker may have left something behind before failing. Kept, it would pass for a
            // ready drive at the next call; cleared, the maker is asked again.
            slot.drive.reset();
            return rc;
        }
    }
    drive = slot.drive.get();
    return kOk;
}

ResultCode LinuxDos::ReadyFor(const DosPath& dosPath, bool changes, Drive*& drive) {
    if (const ResultCode rc = Ready(dosPath.drive, drive); rc != kOk) return rc;
    // A drive not ready says so first, as DOS asks for the diskette before
    // it finds the tab closed.
    if (changes && drives_[dosPath.drive]->spec.readOnly) {
        if (const ResultCode rc = drive->CheckReady(); rc != kOk) return rc;
        return kWriteProtected;
    }
    return kOk;
}

ResultCode LinuxDos::Reach(std::string_view path, bool changes, DosPath& dosPath, Drive*& drive) {
    if (const ResultCode rc = ParseDosPath(path, dosPath); rc != kOk) return rc;
    return ReadyFor(dosPath, changes, drive);
}

// Ready tells only that a drive object exists, perhaps made several calls ago, so the drive is
// asked again whether it is ready now. On failure `dir` is left as it was.
ResultCode LinuxDos::GetCurrentDirectory(int driveNumber, std::string& dir) {
    const int index = DriveIndex(driveNumber);
    if (index < 0) return kInvalidDrive;
    Drive* drive = nullptr;
    if (const ResultCode rc = Ready(index, drive); rc != kOk) return rc;
    if (const ResultCode rc = drive->CheckReady(); rc != kOk) return rc;
    dir = drives_[index]->currentDir;
    return kOk;
}

// Sets the directory of the path's drive and makes that drive current too. Both change at the very
// end, after the last check, so a failed call leaves the old place intact.
ResultCode LinuxDos::ChangeDirectory(std::string_view path) {
    if (path.empty()) return kPathNotFound;
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, false, dosPath, drive); rc != kOk) return rc;
    if (const ResultCode rc = drive->CheckDirectory(Below(dosPath)); rc != kOk) return rc;
    std::string text;
    // The drive has checked the components as typed; what is stored is their short names.
    // Backslashes go between names only, so the root is stored as an empty string.
    for (const std::string& component : dosPath.components) {
        const std::optional<std::string> name = CutToShortName(component);
        if (!name) return kPathNotFound;
        if (!text.empty()) text += "\\";
        text += *name;
    }
    // Measured after the names are cut: five names of 12 characters and four backslashes make
    // exactly 64 and pass.
    if (text.size() > kMaxCurrentDir) return kPathNotFound;
    drives_[dosPath.drive]->currentDir = text;
    currentDrive_ = dosPath.drive;
    return kOk;
}

ResultCode LinuxDos::MakeDirectory(std::string_view path) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, true, dosPath, drive); rc != kOk) return rc;
    return drive->MakeDirectory(Below(dosPath));
}

ResultCode LinuxDos::GetDriveFigures(int driveNumber, DriveFigures& figures) {
    figures = DriveFigures{};
    const int index = DriveIndex(driveNumber);
    if (index < 0) return kInvalidDrive;
    Drive* drive = nullptr;
    if (const ResultCode rc = Ready(index, drive); rc != kOk) return rc;
    if (const ResultCode rc = drive->GetFigures(figures); rc != kOk) {
        // The drive may have filled in part of the figures before it failed; the caller gets them
        // empty instead.
        figures = DriveFigures{};
        return rc;
    }
    return kOk;
}

// Works on the text alone: the letter must be mapped, but the drive is not readied and the path
// need not exist.
ResultCode LinuxDos::ExpandPath(std::string_view path, std::string& full) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    if (const ResultCode rc = ParseDosPath(path, dosPath); rc != kOk) return rc;
    FormFullPath(dosPath, full);
    return kOk;
}

ResultCode LinuxDos::FindFirst(std::string_view pattern, std::uint8_t attributeMask,
                               SearchState& state, SearchRecord& found) {
    std::shared_ptr<Drive>& searchDrive = SearchAccess::DriveOf(state);
    SearchPlace& place = SearchAccess::PlaceOf(state);
    // The earlier search in this state ends before anything can fail. If the new one does not
    // start, FindNext finds no drive and gives kNoMoreFiles instead of going on with the old
    // search.
    searchDrive.reset();
    place.Release();
    // The last component is the pattern, taken as typed: "." and ".." there
    // name the directory's own entries, not a step up.
    const std::string last = SearchPatternOf(pattern);
    ScratchPath dirPathScratch(*this);
    DosPath& dirPath = *dirPathScratch;
    Drive* drive = nullptr;
    // For "C:\DOS\*.COM" the pattern has 5 of the 12 characters, so the first 7, "C:\DOS\", are
    // parsed as the directory.
    if (const ResultCode rc =
            Reach(pattern.substr(0, pattern.size() - last.size()), false, dirPath, drive);
        rc != kOk) {
        return rc;
    }
    const ResultCode rc = drive->FindFirst(Below(dirPath), last, attributeMask, place, found);
    // The search goes on, to its end, on the drive that began it.
    if (rc == kOk) searchDrive = drives_[dirPath.drive]->drive;
    return rc;
}

// Any result but kOk ends the search, errors included: the drive is let go of, and further calls
// give kNoMoreFiles.
ResultCode LinuxDos::FindNext(SearchState& state, SearchRecord& found) {
    std::shared_ptr<Drive>& searchDrive = SearchAccess::DriveOf(state);
    SearchPlace& place = SearchAccess::PlaceOf(state);
    if (!searchDrive) {
        place.Release();
        return kNoMoreFiles;
    }
    const ResultCode rc = searchDrive->FindNext(place, found);
    if (rc != kOk) searchDrive.reset();
    return rc;
}

// Handle 5 is slot 0 and handle 36 slot 31. A closed slot gives null even though its file object
// may still be there, so callers may use `file` without a check.
LinuxDos::HandleSlot* LinuxDos::FindHandle(FileHandle handle) {
    const int index = handle - kFirstHandle;
    if (index < 0 || index >= kMaxOpenFiles || !handles_[index].open) return nullptr;
    return &handles_[index];
}

// Does not reserve the slot. Callers set `open` once the drive has opened the file, so a failed
// open leaves the slot free with nothing to undo.
LinuxDos::HandleSlot* LinuxDos::FreeHandle() {
    for (HandleSlot& slot : handles_) {
        if (!slot.open) return &slot;
    }
    return nullptr;
}

// The slot must be an element of the handle table, since its distance from the start is its index:
// slot 3 gives handle 8.
FileHandle LinuxDos::HandleOf(const HandleSlot& slot) const {
    return kFirstHandle + static_cast<FileHandle>(&slot - handles_.data());
}

// An offer, not a request: every failure on the way gives false and no error code, and the caller
// reads the file in the ordinary way.
bool LinuxDos::ReadAhead(std::string_view path, std::int64_t size, const CopyAhead* copy) {
    if (!context_.quietForReadAhead) return false;
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (Reach(path, false, dosPath, drive) != kOk) return false;
    // The target is looked up only for a file the source's drive takes.
    std::function<bool(ReadAheadTarget&)> planCopy;
    // Without a copy the function stays empty, and the drive receives it that way.
    if (copy != nullptr) {
        // Runs while the source's path is still lent, so it needs a scratch path of its own. It
        // refers to `copy` by pointer and is meant for the length of this call.
        planCopy = [this, copy](ReadAheadTarget& target) {
            ScratchPath targetPathScratch(*this);
            DosPath& targetPath = *targetPathScratch;
            Drive* targetDrive = nullptr;
            return Reach(copy->targetPath, false, targetPath, targetDrive) == kOk &&
                   targetDrive->PlanCopyAhead(Below(targetPath), copy->time, target);
        };
    }
    return drive->ReadAhead(Below(dosPath), size, planCopy, copy);
}

ResultCode LinuxDos::OpenRead(std::string_view path, FileHandle& handle) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, false, dosPath, drive); rc != kOk) return rc;
    HandleSlot* slot = FreeHandle();
    // With no handle left, the file is opened all the same, so that what is
    // wrong with the path is told first, and then let go of.
    std::unique_ptr<DriveFile> spare;
    std::unique_ptr<DriveFile>& file = slot != nullptr ? slot->file : spare;
    if (const ResultCode rc = drive->OpenRead(Below(dosPath), file); rc != kOk) return rc;
    if (slot == nullptr) return kTooManyOpenFiles;
    slot->drive = dosPath.drive;
    slot->open = true;
    handle = HandleOf(*slot);
    return kOk;
}

// Unlike the two opens, this tells the drive beforehand that no handle is free, so the drive can
// take that into account before it changes anything. Should it still give kOk, the caller gets
// kTooManyOpenFiles.
ResultCode LinuxDos::Create(std::string_view path, FileHandle& handle) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, true, dosPath, drive); rc != kOk) return rc;
    HandleSlot* slot = FreeHandle();
    std::unique_ptr<DriveFile> none;
    if (const ResultCode rc =
            drive->Create(Below(dosPath), slot != nullptr ? HandleRoom::Free : HandleRoom::Full,
                          slot != nullptr ? slot->file : none);
        rc != kOk) {
        return rc;
    }
    if (slot == nullptr) return kTooManyOpenFiles;
    slot->drive = dosPath.drive;
    slot->open = true;
    handle = HandleOf(*slot);
    return kOk;
}

// Goes the way of OpenRead, including the spare file when the table is full, but as a change: a
// drive mapped `ro` refuses before the file is looked at.
ResultCode LinuxDos::OpenAppend(std::string_view path, FileHandle& handle) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, true, dosPath, drive); rc != kOk) return rc;
    HandleSlot* slot = FreeHandle();
    std::unique_ptr<DriveFile> spare;
    std::unique_ptr<DriveFile>& file = slot != nullptr ? slot->file : spare;
    if (const ResultCode rc = drive->OpenAppend(Below(dosPath), file); rc != kOk) return rc;
    if (slot == nullptr) return kTooManyOpenFiles;
    slot->drive = dosPath.drive;
    slot->open = true;
    handle = HandleOf(*slot);
    return kOk;
}

ResultCode LinuxDos::AdoptForTest(int fd, FileHandle& handle) {
    HandleSlot* slot = FreeHandle();
    if (slot == nullptr) {
        // Ownership passes even when the call fails, so the descriptor is wrapped and dropped here
        // instead of being left with the caller.
        std::unique_ptr<DriveFile> dropped = AdoptHostDescriptor(fd, context_);
        return kTooManyOpenFiles;
    }
    slot->file = AdoptHostDescriptor(fd, context_);
    slot->drive = currentDrive_;
    slot->open = true;
    handle = HandleOf(*slot);
    return kOk;
}

ResultCode LinuxDos::Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& moved) {
    moved = 0;
    HandleSlot* slot = FindHandle(handle);
    if (slot == nullptr) return kInvalidHandle;
    // A stalled device that signals do not interrupt would hold a stop for
    // one whole transfer per call: once a stop waits, no transfer starts.
    if (context_.BreakStops()) return kGeneralFailure;
    return slot->file->Read(buffer, count, moved);
}

// The checks have an order: a handle not open for writing gives kAccessDenied even while a stop is
// waiting. `moved` is 0 after each of these refusals.
ResultCode LinuxDos::Write(FileHandle handle, const void* buffer, std::size_t count,
                           std::size_t& moved) {
    moved = 0;
    HandleSlot* slot = FindHandle(handle);
    if (slot == nullptr) return kInvalidHandle;
    if (!slot->file->Writable()) return kAccessDenied;
    if (context_.BreakStops()) return kGeneralFailure;
    return slot->file->Write(buffer, count, moved);
}

// The source file does the copying, as it knows whether it can pass data straight to the target.
// Both handles are checked before either file is touched.
ResultCode LinuxDos::CopyData(FileHandle from, FileHandle to, std::size_t count,
                              std::size_t& moved) {
    moved = 0;
    HandleSlot* source = FindHandle(from);
    HandleSlot* target = FindHandle(to);
    if (source == nullptr || target == nullptr) return kInvalidHandle;
    if (!target->file->Writable()) return kAccessDenied;
    if (context_.BreakStops()) return kGeneralFailure;
    return source->file->CopyTo(*target->file, count, moved);
}

// The verify switch counts as it stands now, not as it stood when the file was opened or written.
ResultCode LinuxDos::Close(FileHandle handle) {
    HandleSlot* slot = FindHandle(handle);
    if (slot == nullptr) return kInvalidHandle;
    const ResultCode rc = slot->file->Close(verify_);
    // A failure the user can correct may keep the file open for a retry.
    slot->open = slot->file->IsOpen();
    return rc;
}

// Frees the slot whatever the file does, where Close may keep it for a retry. An unknown handle is
// ignored, so this can be called during cleanup without a check.
void LinuxDos::Discard(FileHandle handle) {
    HandleSlot* slot = FindHandle(handle);
    if (slot == nullptr) return;
    slot->file->Discard();
    slot->open = false;
}

ResultCode LinuxDos::OpenReadFromMedium(std::string_view path, FileHandle& handle) {
    if (const ResultCode rc = OpenRead(path, handle); rc != kOk) return rc;
    // The lookup cannot give null, as OpenRead has just opened this handle. On failure the result
    // of Close is dropped, so that the caller learns why the medium could not be read.
    if (const ResultCode rc = FindHandle(handle)->file->ReadFromMedium(); rc != kOk) {
        (void)Close(handle);
        return rc;
    }
    return kOk;
}

ResultCode LinuxDos::FlushDrive(int driveNumber) {
    const int index = DriveIndex(driveNumber);
    if (index < 0) return kInvalidDrive;
    Drive* drive = nullptr;
    if (const ResultCode rc = Ready(index, drive); rc != kOk) return rc;
    return drive->Flush();
}

ResultCode LinuxDos::Erase(std::string_view path) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, true, dosPath, drive); rc != kOk) return rc;
    return drive->Erase(Below(dosPath));
}

// Both names are parsed before any drive is readied, so a bad letter or two different drives are
// reported without touching a medium. After that one drive serves both names, and readying it once
// is enough.
ResultCode LinuxDos::Rename(std::string_view from, std::string_view to) {
    ScratchPath fromPathScratch(*this);
    DosPath& fromPath = *fromPathScratch;
    ScratchPath toPathScratch(*this);
    DosPath& toPath = *toPathScratch;
    if (const ResultCode rc = ParseDosPath(from, fromPath); rc != kOk) return rc;
    if (const ResultCode rc = ParseDosPath(to, toPath); rc != kOk) return rc;
    if (fromPath.drive != toPath.drive) return kNotSameDevice;
    Drive* drive = nullptr;
    if (const ResultCode rc = ReadyFor(fromPath, true, drive); rc != kOk) return rc;
    return drive->Rename(Below(fromPath), Below(toPath));
}

ResultCode LinuxDos::GetAttributes(std::string_view path, std::uint8_t& attributes) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, false, dosPath, drive); rc != kOk) return rc;
    return drive->GetAttributes(Below(dosPath), attributes);
}

ResultCode LinuxDos::SetAttributes(std::string_view path, std::uint8_t attributes) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, true, dosPath, drive); rc != kOk) return rc;
    return drive->SetAttributes(Below(dosPath), attributes);
}

ResultCode LinuxDos::GetFileTime(FileHandle handle, std::uint32_t& time) {
    HandleSlot* slot = FindHandle(handle);
    if (slot == nullptr) return kInvalidHandle;
    return slot->file->GetTime(time);
}

ResultCode LinuxDos::SetFileTime(FileHandle handle, std::uint32_t time) {
    HandleSlot* slot = FindHandle(handle);
    if (slot == nullptr) return kInvalidHandle;
    // Calls by handle do not pass ReadyFor, so write protection is checked here, by the letter the
    // file was opened on. The slot itself is tested because a handle adopted for a test may sit on
    // an unmapped current drive.
    if (drives_[slot->drive] && drives_[slot->drive]->spec.readOnly) return kWriteProtected;
    return slot->file->SetTime(time);
}

ResultCode LinuxDos::GetFileIdentity(std::string_view path, FileIdentity& id) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, false, dosPath, drive); rc != kOk) return rc;
    return drive->GetFileIdentity(Below(dosPath), id);
}

// Gives false also when the path cannot be reached, so false does not prove that the path is an
// ordinary file.
bool LinuxDos::IsDriveMedium(std::string_view path) {
    // Asked for every file copied: a drive that can reach no medium says so
    // without the path being parsed.
    std::string_view rest = path;
    const int letter = TakeDrive(rest, currentDrive_);
    // The shortcut needs a drive already made; otherwise the full way below readies it.
    if (letter >= 0 && drives_[letter] && drives_[letter]->drive &&
        drives_[letter]->drive->ReachesNoDriveMedium()) {
        return false;
    }
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (Reach(path, false, dosPath, drive) != kOk) return false;
    return drive->IsDriveMedium(Below(dosPath));
}

// Asks the drives that exist at this moment and readies none, so a letter unused since the last
// LetGoOfHeld reports nothing. Lines are joined by a newline, with none after the last.
std::string LinuxDos::DriveProblems() {
    std::string lines;
    for (const std::optional<DriveSlot>& slot : drives_) {
        if (!slot || !slot->drive) continue;
        const std::string problem = slot->drive->Problem();
        if (problem.empty()) continue;
        if (!lines.empty()) lines += '\n';
        lines += "Drive " + std::string(1, slot->spec.letter) + ": " + problem;
    }
    return lines;
}

ResultCode LinuxDos::GetChangeStamp(std::string_view path, ChangeStamp& stamp) {
    ScratchPath dosPathScratch(*this);
    DosPath& dosPath = *dosPathScratch;
    Drive* drive = nullptr;
    if (const ResultCode rc = Reach(path, false, dosPath, drive); rc != kOk) return rc;
    return drive->GetChangeStamp(Below(dosPath), stamp);
}

// Asks the open file itself, so it works without a path and after the file's drive was let go of.
ResultCode LinuxDos::GetChangeStamp(FileHandle handle, ChangeStamp& stamp) {
    HandleSlot* slot = FindHandle(handle);
    if (slot == nullptr) return kInvalidHandle;
    return slot->file->GetChangeStamp(stamp);
}

// After this, raw drive pointers got from Ready must not be used. The slots keep their specs and
// current directories, so a letter readied again continues in the same directory.
void LinuxDos::LetGoOfHeld() {
    // Drives let go of at an earlier key wait that open files or searches
    // still use are told as well: what they learned since is as stale.
    std::erase_if(retired_, [](const std::weak_ptr<Drive>& drive) { return drive.expired(); });
    // Comes before the loop over the slots, which adds to this list; the other way round, drives
    // retired in this call would be told twice.
    for (const std::weak_ptr<Drive>& retired : retired_) {
        if (const std::shared_ptr<Drive> drive = retired.lock()) drive->LetGoOfHeld();
    }
    for (std::optional<DriveSlot>& slot : drives_) {
        if (!slot || !slot->drive) continue;
        slot->drive->LetGoOfHeld();
        // One owner is the slot itself, so a count above 1 means a file or search shares the
        // drive. It must be noted before the reset empties the pointer, and only weakly, so that
        // the list does not keep the drive alive after its last user.
        if (slot->drive.use_count() > 1) retired_.push_back(slot->drive);
        slot->drive.reset();
    }
}

}  // namespace ferrix::dos
