// The drives below the DOS services. Each kind of drive (a host directory;
// a disk image next) implements `Drive` and `DriveFile`; the front
// (linux_dos.h) does what is the same for every kind: drive letters and
// current directories, DOS paths taken apart once per call, the handle
// table, the verify switch and write protection. So a drive is handed paths
// already parsed, below its root, and never sees a change on a drive mapped
// `ro`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "dos/dos_services.h"
#include "dos/drive_map.h"

namespace ferrix::dos {

class HostFileCalls;     // host_file_calls.h
class ImageIo;           // image_store.h
struct ReadAheadTarget;  // source_read_ahead.h

// A path below a drive's root as the front took it apart: each component in
// upper case, "." and ".." resolved, not cut to 8.3 (the drive cuts and
// checks names as its kind requires); `trailingSeparator` when the path
// ended in "\". A view of the front's parse, valid for one call.
struct DrivePath {
    std::span<const std::string> components;
    bool trailingSeparator = false;
};

// What the front lends every drive it makes. It outlives the drives and
// their files.
struct DriveContext {
    // True while Ctrl-C waits to be acted on: a transfer that a signal
    // interrupts then gives up with 162 instead of going on. May be empty.
    std::function<bool()> breakPending;
    // For tests: files made by Create are written under a hidden temporary
    // name, as on a host that cannot keep a file unnamed.
    bool namedTemporaries = false;
    // For tests: the host calls by which disk images are changed (so that
    // a test can record them, or cut the power among them); nullptr for the
    // real ones.
    ImageIo* imageIo = nullptr;
    // For tests: the host calls that flush a written file and its directory
    // and give the file its name on a host directory drive (so that a test
    // can record their order, or make one fail); nullptr for the real ones.
    HostFileCalls* hostFileCalls = nullptr;
    // Whether, as far as another thread can tell, no key and no break is
    // waiting now; called from that thread. Empty: nothing is read ahead.
    std::function<bool()> quietForReadAhead;

    [[nodiscard]] bool BreakStops() const { return breakPending && breakPending(); }
};

// Whether the front's handle table has room for the file a create makes.
enum class HandleRoom { Free, Full };

// An open file of a drive. The front's handle table owns it; it stays
// valid, and goes on writing where it was made, when its drive object is
// let go of or replaced (a diskette changed at a key wait). Once closed it
// may be handed back to a drive of its kind to be opened again.
class DriveFile {
  public:
    virtual ~DriveFile() = default;

    // False once closed or discarded.
    [[nodiscard]] virtual bool IsOpen() const = 0;
    // True when opened for writing (Create, OpenAppend).
    [[nodiscard]] virtual bool Writable() const = 0;
    // Block read: a short count only at the end of the file.
    [[nodiscard]] virtual ResultCode Read(void* buffer, std::size_t count, std::size_t& moved) = 0;
    // Block write on a writable file: a short count when the disk is full.
    [[nodiscard]] virtual ResultCode Write(const void* buffer, std::size_t count,
                                           std::size_t& moved) = 0;
    // Moves up to `count` bytes from this file's read position to the write
    // position of `target` (writable), as DosServices::CopyData: short at
    // the end of this file or when the target's disk is full. 1
    // (`kInvalidFunction`) when this file's kind cannot copy into the
    // target (another kind of drive, or the host refuses): nothing moved.
    [[nodiscard]] virtual ResultCode CopyTo(DriveFile& target, std::size_t count,
                                            std::size_t& moved) = 0;
    // Closes the file; one made by Create is put under its name, whole.
    // With `verify`, what was written (data and entry) is on stable storage
    // before it returns, the data before the file takes its name. After a
    // failure that the user can correct (IsRetryableCondition) the file may
    // stay open for another try: IsOpen tells.
    [[nodiscard]] virtual ResultCode Close(bool verify) = 0;
    // Closes a file made by Create without putting it in place.
    virtual void Discard() = 0;
    // Makes the next reads come from the medium: what was written is put
    // on it and what is held of the file in memory let go of.
    [[nodiscard]] virtual ResultCode ReadFromMedium() = 0;
    // The file's packed DOS time, and setting it (it stays the file's time
    // when data is written after it, until the close).
    [[nodiscard]] virtual ResultCode GetTime(std::uint32_t& time) = 0;
    [[nodiscard]] virtual ResultCode SetTime(std::uint32_t time) = 0;
    // The change stamp of the file as it is now.
    [[nodiscard]] virtual ResultCode GetChangeStamp(ChangeStamp& stamp) = 0;
};

// One drive letter's medium, of one kind. Paths are below the drive's
// root; result codes are those of DosServices. An operation that opens a
// file takes in `file` a closed file object of any kind (or none), which the
// drive reuses when it is of its own kind and replaces otherwise; on a
// failure it leaves `file` closed.
class Drive {
  public:
    virtual ~Drive() = default;

    // 0 when the medium is in place now; 152 when not.
    [[nodiscard]] virtual ResultCode CheckReady() = 0;
    // 0 when `path` is a directory of the drive; 3 when not.
    [[nodiscard]] virtual ResultCode CheckDirectory(DrivePath path) = 0;
    // As DosServices::MakeDirectory.
    [[nodiscard]] virtual ResultCode MakeDirectory(DrivePath path) = 0;
    // Total and free bytes and the cluster size.
    [[nodiscard]] virtual ResultCode GetFigures(DriveFigures& figures) = 0;
    // Begins a search of the directory `directory` for the entries that
    // match `pattern` (the last component as typed, upper case; "" finds
    // nothing), admitted by `attributeMask`; keeps its place in `place`
    // (empty on entry) and gives the first entry in `found`.
    [[nodiscard]] virtual ResultCode FindFirst(DrivePath directory, std::string_view pattern,
                                               std::uint8_t attributeMask, SearchPlace& place,
                                               SearchRecord& found) = 0;
    // The next entry of a search this drive began; 18 at the end, where
    // the place is released.
    [[nodiscard]] virtual ResultCode FindNext(SearchPlace& place, SearchRecord& found) = 0;
    // Opens a regular file for reading.
    [[nodiscard]] virtual ResultCode OpenRead(DrivePath path, std::unique_ptr<DriveFile>& file) = 0;
    // As DosServices::Create. With `room` Full the create gives 4 once the
    // path is found good, and changes nothing.
    [[nodiscard]] virtual ResultCode Create(DrivePath path, HandleRoom room,
                                            std::unique_ptr<DriveFile>& file) = 0;
    // Opens an existing file for writing after its data.
    [[nodiscard]] virtual ResultCode OpenAppend(DrivePath path,
                                                std::unique_ptr<DriveFile>& file) = 0;
    // Puts everything written to the drive on stable storage.
    [[nodiscard]] virtual ResultCode Flush() = 0;
    // As DosServices::Erase, Rename (both paths on this drive),
    // GetAttributes and SetAttributes.
    [[nodiscard]] virtual ResultCode Erase(DrivePath path) = 0;
    [[nodiscard]] virtual ResultCode Rename(DrivePath from, DrivePath to) = 0;
    [[nodiscard]] virtual ResultCode GetAttributes(DrivePath path, std::uint8_t& attributes) = 0;
    [[nodiscard]] virtual ResultCode SetAttributes(DrivePath path, std::uint8_t attributes) = 0;
    // Identity and change stamp of the file or directory a path reaches;
    // the identity's first word names the drive's kind.
    [[nodiscard]] virtual ResultCode GetFileIdentity(DrivePath path, FileIdentity& id) = 0;
    [[nodiscard]] virtual ResultCode GetChangeStamp(DrivePath path, ChangeStamp& stamp) = 0;
    // Forgets what was learned of the medium (held directories, names,
    // figures); open files stay as they are. The front lets go of the drive
    // object after this, at every key wait.
    virtual void LetGoOfHeld() = 0;
    // As DosServices::ReadAhead, for a file of this drive. `planCopy` (may
    // be empty) tells where the file's copy will be made, once the file is
    // known to be taken; `copy` is the hint's own (may be null).
    [[nodiscard]] virtual bool ReadAhead(DrivePath path, std::int64_t size,
                                         const std::function<bool(ReadAheadTarget&)>& planCopy,
                                         const CopyAhead* copy) {
        (void)path;
        (void)size;
        (void)planCopy;
        (void)copy;
        return false;
    }
    // Where a coming Create of `path` will make a file that is to be given
    // the packed DOS time `time`, for its copy to be made there ahead; false
    // when no copy is made ahead on this drive or at this path.
    [[nodiscard]] virtual bool PlanCopyAhead(DrivePath path, std::uint32_t time,
                                             ReadAheadTarget& target) {
        (void)path;
        (void)time;
        (void)target;
        return false;
    }
    // Why the medium refuses changes (157) or cannot be read (158), in one
    // line for the log; empty when nothing is wrong.
    [[nodiscard]] virtual std::string Problem() { return {}; }
    // True when `path` reaches the medium of another drive (a mapped disk
    // image).
    [[nodiscard]] virtual bool IsDriveMedium(DrivePath path) {
        (void)path;
        return false;
    }
    // True when no path of this drive can reach another drive's medium now
    // (no disk image is mapped), so that IsDriveMedium need not be asked.
    [[nodiscard]] virtual bool ReachesNoDriveMedium() const { return false; }
};

// Makes the drive of `spec` as its path is now: 0 and the drive, or the
// code of a drive that cannot be used now (152: not ready) and no drive.
// The front asks at the first use of a letter, after every key wait, and
// at every use while the drive is not ready. `context` outlives the drive.
using DriveMaker = std::function<ResultCode(const DriveSpec& spec, const DriveContext& context,
                                            std::shared_ptr<Drive>& drive)>;

// The front's way into a SearchState: the drive that runs the search and
// that drive's place in it.
class SearchAccess {
  public:
    static std::shared_ptr<Drive>& DriveOf(SearchState& state) { return state.drive_; }
    static SearchPlace& PlaceOf(SearchState& state) { return state.place_; }
};

}  // namespace ferrix::dos
