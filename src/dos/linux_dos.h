// The DOS services on a Linux host: the front over the drives. It keeps
// what is the same for every kind of drive: the drive letters of the map
// (drive_map.h) and the drive each stands for now, the current drive and
// current directories, DOS paths taken apart once per call (dos_paths.h)
// and handed to the drive below its root, the handle table of open files,
// the verify switch, and write protection (`ro`, refused here for every
// kind). The drives (drive.h) come from a maker asked each time a drive is
// readied: at its first use, after every key wait, and at every use while it
// is not ready; by default a host directory is a HostDirectoryDrive
// (drive_kinds.h).
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos_paths.h"
#include "dos/dos_services.h"
#include "dos/drive.h"
#include "dos/drive_map.h"
#include "dos/held_directories.h"

namespace ferrix::dos {

class LinuxDos final : public DosServices {
  public:
    // At most this many files are open at once; one more gives code 4.
    static constexpr int kMaxOpenFiles = 32;
    // Handles are numbered from here up, above DOS's standard handles.
    static constexpr FileHandle kFirstHandle = 5;
    // At most this many host directories are held open between operations
    // by the host directory drives together (apart from those of files
    // being written); the least recently used is let go first.
    static constexpr std::size_t kMaxHeldDirectories = HeldDirectories::kMaxHeld;

    // `hostWorkingDir` is the process's working directory (absolute): the
    // drive whose directory holds it becomes current, at the DOS names of the
    // working directory's path below it. The host working directory itself
    // is never changed. `breakPending` tells whether Ctrl-C is waiting to be
    // acted on: a read or write that a signal interrupts then gives up with
    // code 162 instead of being tried again (default: never). `maker` makes
    // the drives (default: MakeDriveKinds()).
    LinuxDos(DriveMap map, std::string hostWorkingDir, std::function<bool()> breakPending = {},
             DriveMaker maker = {});
    ~LinuxDos() override;
    LinuxDos(const LinuxDos&) = delete;
    LinuxDos& operator=(const LinuxDos&) = delete;

    int DosMajorVersion() override { return 5; }
    char CurrentDrive() override { return static_cast<char>('A' + currentDrive_); }
    ResultCode GetCurrentDirectory(int driveNumber, std::string& dir) override;
    ResultCode ChangeDirectory(std::string_view path) override;
    ResultCode MakeDirectory(std::string_view path) override;
    bool GetVerify() override { return verify_; }
    void SetVerify(bool on) override { verify_ = on; }
    ResultCode GetDriveFigures(int driveNumber, DriveFigures& figures) override;
    ResultCode ExpandPath(std::string_view path, std::string& full) override;
    ResultCode FindFirst(std::string_view pattern, std::uint8_t attributeMask, SearchState& state,
                         SearchRecord& found) override;
    ResultCode FindNext(SearchState& state, SearchRecord& found) override;
    ResultCode OpenRead(std::string_view path, FileHandle& handle) override;
    ResultCode Create(std::string_view path, FileHandle& handle) override;
    ResultCode OpenAppend(std::string_view path, FileHandle& handle) override;
    ResultCode Read(FileHandle handle, void* buffer, std::size_t count,
                    std::size_t& moved) override;
    ResultCode Write(FileHandle handle, const void* buffer, std::size_t count,
                     std::size_t& moved) override;
    // Asks the source file's drive: a host file copies into a host file
    // inside the kernel; any other pairing gives 1.
    ResultCode CopyData(FileHandle from, FileHandle to, std::size_t count,
                        std::size_t& moved) override;
    ResultCode Close(FileHandle handle) override;
    void Discard(FileHandle handle) override;
    ResultCode OpenReadFromMedium(std::string_view path, FileHandle& handle) override;
    ResultCode FlushDrive(int driveNumber) override;
    ResultCode Erase(std::string_view path) override;
    ResultCode Rename(std::string_view from, std::string_view to) override;
    ResultCode GetAttributes(std::string_view path, std::uint8_t& attributes) override;
    ResultCode SetAttributes(std::string_view path, std::uint8_t attributes) override;
    ResultCode GetFileTime(FileHandle handle, std::uint32_t& time) override;
    ResultCode SetFileTime(FileHandle handle, std::uint32_t time) override;
    ResultCode GetFileIdentity(std::string_view path, FileIdentity& id) override;
    ResultCode GetChangeStamp(std::string_view path, ChangeStamp& stamp) override;
    ResultCode GetChangeStamp(FileHandle handle, ChangeStamp& stamp) override;
    bool IsDriveMedium(std::string_view path) override;
    std::string DriveProblems() override;
    // Tells every drive made so far (also one let go of before, that an
    // open file or a search still uses) to let go of what it holds, and
    // lets go of the drives: the next use of a letter readies it anew, deciding its
    // kind from what its path is then. Open files stay as they are. Also
    // at the end: a disk image's last changes are committed then.
    void LetGoOfHeld() override;
    bool ReadAhead(std::string_view path, std::int64_t size,
                   const CopyAhead* copy = nullptr) override;
    // Lets the host directory drives read small files ahead on a second
    // thread while `quiet` (called from that thread, so it must be safe
    // there) says that no key and no break can be waiting: what is read
    // ahead is used only when the run reaches it with nothing in between.
    // Off until called; set before the first drive is used.
    void EnableReadAhead(std::function<bool()> quiet) {
        context_.quietForReadAhead = std::move(quiet);
    }

    // For tests only. Puts an open descriptor, read as it comes, behind a
    // new read handle on the current drive (a pipe that never delivers,
    // say); takes ownership.
    ResultCode AdoptForTest(int fd, FileHandle& handle);
    // For tests only. Writes new files under a hidden temporary name, as on
    // a file system that cannot keep a file unnamed.
    void UseNamedTemporariesForTest(bool on) { context_.namedTemporaries = on; }
    // For tests only. Disk images are changed through `io` (which outlives
    // this front), so that a test can record the writes or cut among them.
    void UseImageIoForTest(ImageIo* io) { context_.imageIo = io; }
    // For tests only. Files on host directory drives are flushed and named
    // through `calls` (which outlives this front), so that a test can
    // record the order of those calls or make one fail.
    void UseHostFileCallsForTest(HostFileCalls* calls) { context_.hostFileCalls = calls; }

  private:
    struct DriveSlot {
        DriveSpec spec;
        std::string currentDir;        // DOS path below the root, no leading "\"
        std::shared_ptr<Drive> drive;  // null until readied
    };
    struct HandleSlot {
        // The file; kept when closed, to be opened again by its drive.
        std::unique_ptr<DriveFile> file;
        int drive = 0;  // the letter it was opened on (0 = A)
        bool open = false;
    };

    // A parsed path lent from a few kept for reuse: the run parses several
    // paths per file, and a new one each time would allocate its list of
    // components anew. Lent and given back on the run's own thread.
    class ScratchPath {
      public:
        explicit ScratchPath(LinuxDos& dos);
        ~ScratchPath();
        ScratchPath(const ScratchPath&) = delete;
        ScratchPath& operator=(const ScratchPath&) = delete;
        DosPath& operator*() { return *path_; }

      private:
        LinuxDos& dos_;
        std::unique_ptr<DosPath> path_;
    };
    // At most two are lent at once (a rename, a read-ahead offer with its
    // copy's target); a few more are kept for nothing.
    static constexpr std::size_t kSparePaths = 4;

    ResultCode ParseDosPath(std::string_view path, DosPath& out) const;
    [[nodiscard]] int DriveIndex(int driveNumber) const;
    // The drive of a letter (0 = A), made when it has none now; not 0 (152
    // not ready) when it cannot be made.
    ResultCode Ready(int index, Drive*& drive);
    // Readies the drive of a parsed path; with `changes`, a drive mapped
    // `ro` gives 150 once it is ready.
    ResultCode ReadyFor(const DosPath& dosPath, bool changes, Drive*& drive);
    // Parses `path` and readies its drive, as ReadyFor.
    ResultCode Reach(std::string_view path, bool changes, DosPath& dosPath, Drive*& drive);
    HandleSlot* FindHandle(FileHandle handle);
    HandleSlot* FreeHandle();
    FileHandle HandleOf(const HandleSlot& slot) const;
    void SetStartDirectory(const std::string& hostWorkingDir);

    // Declared first: the drives and files made hold on to it.
    DriveContext context_;
    DriveMaker maker_;
    std::array<std::optional<DriveSlot>, 26> drives_;
    std::array<HandleSlot, kMaxOpenFiles> handles_;
    // Drives let go of that open files or searches still use.
    std::vector<std::weak_ptr<Drive>> retired_;
    std::vector<std::unique_ptr<DosPath>> sparePaths_;
    int currentDrive_ = 2;
    bool verify_ = false;
};

}  // namespace ferrix::dos
