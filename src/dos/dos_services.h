// The DOS services a run relies on: drives, directories, files, the verify
// switch. Every operation gives a result code that the caller tests at once;
// nothing here stops the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/dos_values.h"

namespace ferrix::dos {

inline constexpr ResultCode kOk = 0;
// Only from CopyData: the drives cannot move data between these two files.
inline constexpr ResultCode kInvalidFunction = 1;
inline constexpr ResultCode kFileNotFound = 2;
inline constexpr ResultCode kPathNotFound = 3;
inline constexpr ResultCode kTooManyOpenFiles = 4;
inline constexpr ResultCode kAccessDenied = 5;
inline constexpr ResultCode kInvalidHandle = 6;
inline constexpr ResultCode kInvalidDrive = 15;
inline constexpr ResultCode kNotSameDevice = 17;
inline constexpr ResultCode kNoMoreFiles = 18;
inline constexpr ResultCode kWriteProtected = 150;
inline constexpr ResultCode kDriveNotReady = 152;
// A disk image whose file system is not clean: read, never written.
inline constexpr ResultCode kDiskDamaged = 157;
// A disk image that is not formatted, or not in a format we read.
inline constexpr ResultCode kNotFormatted = 158;
inline constexpr ResultCode kGeneralFailure = 162;

// True for a device condition that the user can correct and retry (a disk
// write-protected, a drive not ready, a damaged disk image, a disk not
// formatted): an operation
// that fails so may be tried again and must leave things as they were.
[[nodiscard]] constexpr bool IsRetryableCondition(ResultCode code) {
    return code == kWriteProtected || code == kDriveNotReady || code == kDiskDamaged ||
           code == kNotFormatted;
}

// Attribute byte bits.
inline constexpr std::uint8_t kAttrReadOnly = 1;
inline constexpr std::uint8_t kAttrHidden = 2;
inline constexpr std::uint8_t kAttrSystem = 4;
inline constexpr std::uint8_t kAttrVolume = 8;
inline constexpr std::uint8_t kAttrDirectory = 16;
inline constexpr std::uint8_t kAttrArchive = 32;
// Search attribute mask that finds every kind of entry.
inline constexpr std::uint8_t kAttrAll = 63;

// One entry found by a directory search.
struct SearchRecord {
    std::string name;  // DOS name, at most 12 characters, upper case
    std::uint8_t attributes = 0;
    std::uint32_t time = 0;  // packed DOS date (high word) and time (low word)
    std::int64_t size = 0;
    // A directory reached through a symbolic link: a tree walk does not go
    // into it, so that a tree is walked once and never leaves its drive.
    bool linked = false;
};

class Drive;

struct DirHandle;      // held_directories.h
class SearchAheadJob;  // search_ahead.h

// A search's entries being looked at on another thread, held by the search:
// ending the hold (Reset, or its destruction) takes that thread out of the
// job first, and gives back what the job holds.
class SearchAheadHold {
  public:
    SearchAheadHold() = default;
    ~SearchAheadHold() { Reset(); }
    SearchAheadHold(SearchAheadHold&& other) noexcept = default;
    SearchAheadHold& operator=(SearchAheadHold&& other) noexcept {
        if (this != &other) {
            Reset();
            job_ = std::move(other.job_);
            wanted = other.wanted;
        }
        return *this;
    }
    SearchAheadHold(const SearchAheadHold&) = delete;
    SearchAheadHold& operator=(const SearchAheadHold&) = delete;

    // Holds `job` (ending the one held before).
    void Set(std::shared_ptr<SearchAheadJob> job) {
        Reset();
        job_ = std::move(job);
    }
    void Reset() {
        wanted = false;
        if (job_) End();
    }
    [[nodiscard]] SearchAheadJob* get() const { return job_.get(); }

    // Set by a drive whose search may have its entries looked at ahead from
    // its first FindNext on.
    bool wanted = false;

  private:
    void End();  // search_ahead.cpp
    std::shared_ptr<SearchAheadJob> job_;
};

// Where a search stands between FindFirst and FindNext, kept for the drive
// that runs it: what the fields hold is that drive's own business (see
// drive.h), never its callers'.
struct SearchPlace {
    std::string where;                 // where the drive reads the entries
    std::shared_ptr<DirHandle> held;   // a directory the drive keeps open for it
    std::string entries;               // the entries still to give, packed
    std::vector<std::uint64_t> marks;  // numbers the drive keeps
    std::size_t next = 0;
    std::uint32_t time = 0;
    std::uint8_t attributeMask = 0;
    SearchAheadHold ahead;  // declared last: its job leaves first

    // Empties the place and gives its memory back.
    void Release() {
        ahead.Reset();
        std::string().swap(where);
        held.reset();
        std::string().swap(entries);
        std::vector<std::uint64_t>().swap(marks);
        next = 0;
    }
};

// State of a search between FindFirst and FindNext. Opaque to callers: it
// holds the drive that began the search, which also continues it, and that
// drive's place in it.
class SearchState {
  private:
    friend class SearchAccess;  // the front, see drive.h
    std::shared_ptr<Drive> drive_;
    SearchPlace place_;
};

// Total and free bytes and the cluster size of a drive; 64-bit figures.
struct DriveFigures {
    std::int64_t totalBytes = -1;
    std::int64_t freeBytes = -1;
    std::uint32_t bytesPerCluster = 0;
};

// The parts of a DOS path: directory (ending in "\" when not empty), name,
// extension with its leading period.
struct PathParts {
    std::string directory;
    std::string name;
    std::string extension;
};

// Splits a path into directory, name and extension (pure).
PathParts SplitPath(std::string_view path);

// Where the copy of a file read ahead will be made, and the packed DOS time
// it will be given (see DosServices::ReadAhead). With `inKernel`, the run
// will have the host move the file's data (CopyData) from its first byte to
// its end, with no write of its own, and will write at most `bytesBefore`
// bytes of other copies before this one (the file it copies now and those
// between, as listed).
struct CopyAhead {
    std::string_view targetPath;
    std::uint32_t time = 0;
    bool inKernel = false;
    std::int64_t bytesBefore = 0;
};

class DosServices {
  public:
    virtual ~DosServices() = default;

    // Major DOS version number.
    [[nodiscard]] virtual int DosMajorVersion() = 0;

    // Letter of the current drive, 'A' to 'Z'.
    [[nodiscard]] virtual char CurrentDrive() = 0;

    // Current directory of a drive (0 = current, 1 = A) without drive and
    // leading "\" ("" for the root). 152 when not ready, 15 when invalid.
    [[nodiscard]] virtual ResultCode GetCurrentDirectory(int driveNumber, std::string& dir) = 0;

    // Changes the current directory of the path's drive and makes that drive
    // current. 3 when the directory does not exist, 152 when not ready.
    [[nodiscard]] virtual ResultCode ChangeDirectory(std::string_view path) = 0;

    // Makes a directory. 3 when the parent is missing, 5 when the name exists.
    [[nodiscard]] virtual ResultCode MakeDirectory(std::string_view path) = 0;

    // The verify switch: every file written is flushed before close while on.
    [[nodiscard]] virtual bool GetVerify() = 0;
    virtual void SetVerify(bool on) = 0;

    // Figures of a drive (0 = current, 1 = A). On an invalid or not-ready
    // drive the result is not 0 and the figures are -1.
    [[nodiscard]] virtual ResultCode GetDriveFigures(int driveNumber, DriveFigures& figures) = 0;

    // Expands a path to its full form: upper case, drive and ":" first,
    // absolute, "." and ".." resolved, a trailing "\" kept, a bare drive
    // becomes that drive with its current directory.
    [[nodiscard]] virtual ResultCode ExpandPath(std::string_view path, std::string& full) = 0;

    // Directory search. The pattern is a path whose last component may hold
    // wildcards; the attribute mask admits hidden, system and directory
    // entries. 18 when nothing (more) matches, 3 when the directory does not
    // exist.
    [[nodiscard]] virtual ResultCode FindFirst(std::string_view pattern, std::uint8_t attributeMask,
                                               SearchState& state, SearchRecord& found) = 0;
    [[nodiscard]] virtual ResultCode FindNext(SearchState& state, SearchRecord& found) = 0;

    // Files.
    [[nodiscard]] virtual ResultCode OpenRead(std::string_view path, FileHandle& handle) = 0;
    // Creates the file, or replaces it when it exists (5 when that is a
    // read-only file or a directory). What is written appears under the
    // name only at Close; until then the name keeps what it held. 3 when a
    // directory of the path is missing.
    [[nodiscard]] virtual ResultCode Create(std::string_view path, FileHandle& handle) = 0;
    // Opens for writing after the existing data (the log). 2 when absent.
    [[nodiscard]] virtual ResultCode OpenAppend(std::string_view path, FileHandle& handle) = 0;
    // Block read: a short count only at the end of the file.
    [[nodiscard]] virtual ResultCode Read(FileHandle handle, void* buffer, std::size_t count,
                                          std::size_t& moved) = 0;
    // Block write: a short count when the disk is full.
    [[nodiscard]] virtual ResultCode Write(FileHandle handle, const void* buffer, std::size_t count,
                                           std::size_t& moved) = 0;
    // Moves up to `count` bytes from the read position of `from` to the
    // write position of `to` without passing them through the caller's
    // memory; both positions advance by `moved`. The count is short at the
    // end of the source, as a read's is, or when the target's disk is full,
    // as a write's is (an emulated disk takes no more than its free space).
    // 1 (`kInvalidFunction`) when the drives cannot copy between these two
    // files (two kinds of drive, or the host refuses): nothing was moved,
    // and the data must go by Read and Write.
    [[nodiscard]] virtual ResultCode CopyData(FileHandle from, FileHandle to, std::size_t count,
                                              std::size_t& moved) = 0;
    // Closes a file; a file made by Create is put under its name, whole.
    [[nodiscard]] virtual ResultCode Close(FileHandle handle) = 0;
    // Closes a file made by Create without putting it in place: its name
    // keeps what it held before the create (an older file, or nothing). For
    // a copy that a stop leaves incomplete.
    virtual void Discard(FileHandle handle) = 0;
    // Opens a file for reading its data back from the drive's storage rather
    // than from what the host still holds of it in memory: its data is
    // flushed and its cached pages dropped first (where the host can).
    [[nodiscard]] virtual ResultCode OpenReadFromMedium(std::string_view path,
                                                        FileHandle& handle) = 0;
    // Puts everything written to a drive so far on stable storage, data and
    // directory entries (1 = A). Not 0 when that failed.
    [[nodiscard]] virtual ResultCode FlushDrive(int driveNumber) = 0;
    // 5 for a read-only file.
    [[nodiscard]] virtual ResultCode Erase(std::string_view path) = 0;
    // Rename within one drive; 5 when the new name exists, 17 across drives.
    [[nodiscard]] virtual ResultCode Rename(std::string_view from, std::string_view to) = 0;
    [[nodiscard]] virtual ResultCode GetAttributes(std::string_view path,
                                                   std::uint8_t& attributes) = 0;
    [[nodiscard]] virtual ResultCode SetAttributes(std::string_view path,
                                                   std::uint8_t attributes) = 0;
    [[nodiscard]] virtual ResultCode GetFileTime(FileHandle handle, std::uint32_t& time) = 0;
    [[nodiscard]] virtual ResultCode SetFileTime(FileHandle handle, std::uint32_t time) = 0;

    // Identity of the file a path reaches; not 0 when it does not exist.
    [[nodiscard]] virtual ResultCode GetFileIdentity(std::string_view path, FileIdentity& id) = 0;
    // The change stamp of the file a path reaches, or of an open file; not 0
    // when it does not exist (or the handle is not open).
    [[nodiscard]] virtual ResultCode GetChangeStamp(std::string_view path, ChangeStamp& stamp) = 0;
    [[nodiscard]] virtual ResultCode GetChangeStamp(FileHandle handle, ChangeStamp& stamp) = 0;
    // True when a path reaches the medium of another drive (a mapped disk
    // image): reading it while that drive writes it would copy a volume
    // onto itself.
    [[nodiscard]] virtual bool IsDriveMedium(std::string_view path) {
        (void)path;
        return false;
    }
    // Why drives refuse changes or cannot be read (a damaged or unformatted
    // disk image), one line per drive ("Drive A: ..."); empty when none does.
    [[nodiscard]] virtual std::string DriveProblems() { return {}; }

    // Called at every key wait: forgets what was learned of the drives
    // (held directories, names, figures), so that the next operation sees
    // the directory now in place (a diskette changed at a prompt). Open
    // files are not touched.
    virtual void LetGoOfHeld() {}

    // A file that a coming OpenRead will open, given in the order the opens
    // will come, with its listed size: the services may read it ahead on
    // another thread, so that the open finds its data waiting. Nothing read
    // ahead outlives a key wait. False when no more is taken now (the caller
    // offers the next file again later); a hint changes nothing that any
    // other call gives.
    // With `copy`, the file's copy will be made at `copy->targetPath` by
    // Create, written whole and given `copy->time` before its close: the
    // services may make it ahead, unnamed, for that Create to take; with
    // `copy->inKernel`, even of a file too large to be read ahead.
    [[nodiscard]] virtual bool ReadAhead(std::string_view path, std::int64_t size,
                                         const CopyAhead* copy = nullptr) {
        (void)path;
        (void)size;
        (void)copy;
        return false;
    }
};

}  // namespace ferrix::dos
