// The DOS services on a Linux host: drive letters mapped onto host
// directories (see drive_map.h), DOS names over host names (see
// dir_names.h), attributes in the owner's write permission and the
// user.DOSATTRIB extended attribute, DOS times from host modification times,
// and emulated disks that enforce their size. A file made by Create is
// written unnamed and put under its name only when it is closed complete.
// Only regular files and directories exist for DOS.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dir_names.h"
#include "dos/dos_services.h"
#include "dos/drive_map.h"

namespace ferrix::dos {

class LinuxDos final : public DosServices {
  public:
    // At most this many files are open at once; one more gives code 4.
    static constexpr int kMaxOpenFiles = 32;
    // Handles are numbered from here up, above DOS's standard handles.
    static constexpr FileHandle kFirstHandle = 5;
    // At most this many host directories are held open between operations
    // (apart from those of files being written); the least recently used
    // is let go first.
    static constexpr std::size_t kMaxHeldDirectories = 64;

    // `hostWorkingDir` is the process's working directory (absolute): the
    // drive whose directory holds it becomes current, at the DOS names of the
    // working directory's path below it. The host working directory itself
    // is never changed. `breakPending` tells whether Ctrl-C is waiting to be
    // acted on: a read or write that a signal interrupts then gives up with
    // code 162 instead of being tried again (default: never).
    LinuxDos(DriveMap map, std::string hostWorkingDir, std::function<bool()> breakPending = {});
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
    // Closes the held directories and forgets the names and the emulated
    // disks' usage learned so far; open files stay as they are.
    void LetGoOfHeld() override;

    // For tests only. Puts an open descriptor, read as it comes, behind a
    // new read handle (a pipe that never delivers, say); takes ownership.
    ResultCode AdoptForTest(int fd, FileHandle& handle);
    // For tests only. Writes new files under a hidden temporary name, as on
    // a file system that cannot keep a file unnamed.
    void UseNamedTemporariesForTest(bool on) { namedTemporaries_ = on; }

  private:
    // Space in use on an emulated disk. It is measured by walking the tree
    // below DIR when the drive's figures are asked, and when a file is made
    // or opened for writing while no measure of this very directory is held
    // (first use, or DIR replaced: a diskette change); in between, this
    // process's own writes, truncations, erasures and new directories are
    // added in. Changes made from outside between two measures are seen at
    // the next figures query, which is where the run asks for them.
    struct Usage {
        bool known = false;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::int64_t used = 0;
    };
    struct Drive {
        DriveSpec spec;
        std::string currentDir;  // DOS path below the root, no leading "\"
        Usage usage;
    };
    // An O_PATH descriptor of a host directory, closed with its last owner.
    struct DirHandle {
        explicit DirHandle(int descriptor) : fd(descriptor) {}
        ~DirHandle();
        DirHandle(const DirHandle&) = delete;
        DirHandle& operator=(const DirHandle&) = delete;
        int fd;
    };
    struct OpenFile {
        int fd = -1;
        int drive = 0;
        bool writable = false;
        bool written = false;
        // A time set by SetFileTime stays the file's time even when data is
        // written after it, as DOS keeps it until close.
        std::optional<std::uint32_t> timeSet;
        bool writtenAfterTime = false;
        // Made new by this process and given no attributes since: it holds
        // no stored attributes to mark for backup at close.
        bool fresh = false;
        // Bytes read so far, and the size the file had when it was opened
        // for reading (-1 when it was not a regular file).
        std::int64_t position = 0;
        std::int64_t sizeAtOpen = -1;
        // A file made by Create, not yet under its name: it is written in
        // the host directory open as `dirFd` (held by `dirHold`, identity
        // `dirDevice`, `dirInode`), unnamed or under the hidden
        // `temporaryName`, and becomes `hostName` at close, replacing the
        // entry of that name when `replaces`.
        int dirFd = -1;
        std::shared_ptr<DirHandle> dirHold;
        std::uint64_t dirDevice = 0;
        std::uint64_t dirInode = 0;
        std::string hostName;
        std::string temporaryName;
        bool replaces = false;
    };
    // A DOS path taken apart: drive index, components below the root with
    // "." and ".." resolved (upper case, not yet cut to 8.3), and whether it
    // ended in a separator.
    struct DosPath {
        int drive = 0;
        std::vector<std::string> components;
        bool trailingSeparator = false;
    };
    // A host directory reached from a drive's root.
    struct HostDir {
        std::string path;
        // Its stat when it was last checked against the host.
        struct stat st {};
        // Identities of the directories from the root down to this one.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chain;
        std::shared_ptr<DirHandle> handle;
        [[nodiscard]] int fd() const { return handle->fd; }
    };
    // A directory held between operations, under the key of its DOS path.
    // It is checked to be still the directory of that path, and its stat
    // taken again, when it is used 0.1 s or more after the last check.
    struct HeldDir {
        HostDir dir;
        std::int64_t checkedAt = 0;  // monotonic ns
        std::uint64_t lastUse = 0;
    };
    // A host entry found under its DOS name; `st` is filled when `statKnown`.
    struct HostEntry {
        std::string name;
        struct stat st {};
        bool statKnown = false;
    };

    ResultCode ParseDosPath(std::string_view path, DosPath& out) const;
    [[nodiscard]] int DriveIndex(int driveNumber) const;
    ResultCode ReadyRoot(int drive, HostDir& root);
    // The directory of the first `count` components below the drive's
    // root, from the held directories where it can be; with `fresh`, its
    // stat is taken now (for an operation that changes it).
    ResultCode WalkDirectories(int drive, const std::vector<std::string>& components,
                               std::size_t count, HostDir& dir, bool fresh = false);
    // The held directory under `key` (the drive letter, then "\" and each
    // component's DOS name), checked or reached anew; nullptr with `rc`.
    HostDir* ReachHeld(int drive, const std::string& key, ResultCode& rc);
    // Lets go of the held directory under `key` and all below it.
    void DropHeld(const std::string& key);
    // Lets go of the uppermost held directory on the way to `key` that has
    // been removed from the host, and all below it; false when none was.
    bool DropRemovedHeld(const std::string& key);
    // Finds the entry with DOS name `dosName` in `dir`; false (errno set)
    // when there is none. While the directory's kept names may be trusted,
    // only the entry found is looked at on the host, and not even that when
    // `needStat` is false and the names tell it is a plain entry.
    bool FindEntry(const HostDir& dir, const std::string& dosName, HostEntry& entry,
                   bool needStat = true);
    // The names of `dir` read again, with its stat taken now.
    DirectoryNames* RereadNames(const HostDir& dir, std::int64_t now);
    // Resolves a path to the directory holding its last component; `name`
    // is that component cut to 8.3 (empty for the root, nullopt when it
    // cannot be a name).
    ResultCode LocateParent(std::string_view path, bool changes, DosPath& dosPath, HostDir& dir,
                            std::optional<std::string>& name);
    // As LocateParent, and finds the entry itself.
    ResultCode LocateEntry(std::string_view path, bool changes, int& drive, HostDir& dir,
                           HostEntry& entry);
    // What a write of `count` bytes at the file's position may take of an
    // emulated disk: the file grows into its last cluster's slack and the
    // free clusters, no further. Gives the size before the write in `before`
    // and the position in `position`; not 0 when they cannot be read.
    ResultCode EmulatedRoom(OpenFile& file, std::size_t count, struct stat& before, off_t& position,
                            std::size_t& allowed);
    // Keeps what a write (or a copy into the file) of `allowed` bytes that
    // moved `moved` changes: the written flags and an emulated disk's usage.
    void NoteWritten(OpenFile& file, const struct stat& before, off_t position, std::size_t allowed,
                     std::size_t moved);
    ResultCode NewHandle(int fd, int drive, bool writable, FileHandle& handle);
    OpenFile* FindHandle(FileHandle handle);
    // Opens a host file (`name` in the directory `dirFd`, or a path with
    // AT_FDCWD) that must be a regular file (checked on the descriptor);
    // anything else gives 5 without blocking.
    ResultCode OpenRegular(int dirFd, const std::string& name, int flags, int& fd, struct stat& st);
    // Makes a file in the directory `dirFd` with no name yet (or a hidden
    // one, given in `temporaryName`).
    ResultCode MakeUnnamed(int dirFd, int& fd, std::string& temporaryName);
    // Puts a file made by Create under its name; a condition the user can
    // correct leaves it as it was, any other failure discards it.
    ResultCode PutInPlace(OpenFile& file);
    // Lets go of a file made by Create that is not in place: its data and
    // its clusters on an emulated disk.
    void DropUnnamed(OpenFile& file);
    // Clusters of the files made by Create on the drive that are not in
    // place yet, which no walk of its tree finds.
    [[nodiscard]] std::int64_t UnnamedUsage(int drive) const;
    // A read or write interrupted by a signal: true when it must give up.
    [[nodiscard]] bool BreakStops() const { return breakPending_ && breakPending_(); }
    // Tells the kept names of `dir` of a change this process just made.
    void NoteDirectoryChange(const HostDir& dir, const std::vector<std::string>& removed,
                             const std::vector<std::string>& added, bool addedPlain = true);
    [[nodiscard]] std::uint32_t ClusterBytes(int drive) const;
    // Measures an emulated disk's usage when no measure of its present
    // directory is held (or always, with `force`); `dir` was reached from
    // the root in this operation.
    void EnsureUsage(int drive, const HostDir& dir, bool force);
    void AdjustUsage(int drive, std::int64_t delta);
    ResultCode MoveAcrossFileSystems(const std::string& fromPath, const struct stat& fromStat,
                                     const HostDir& toDir, const std::string& toName);
    void SetStartDirectory(const std::string& hostWorkingDir);

    std::array<std::optional<Drive>, 26> drives_;
    int currentDrive_ = 2;
    bool verify_ = false;
    bool namedTemporaries_ = false;
    std::function<bool()> breakPending_;
    std::vector<OpenFile> files_;
    DirectoryCache cache_;
    std::map<std::string, HeldDir> held_;
    std::uint64_t heldUses_ = 0;
};

// Maps a host error number onto a DOS result code; `notFound` is given for
// ENOENT (2 for a file, 3 for a directory of the path).
[[nodiscard]] ResultCode DosCodeOfErrno(int error, ResultCode notFound);

// Attribute byte of a host entry (see the attribute rules: owner write
// permission and user.DOSATTRIB).
[[nodiscard]] std::uint8_t HostAttributes(const std::string& hostPath, const std::string& hostName,
                                          const struct stat& st);

}  // namespace ferrix::dos
