// The DOS services on a Linux host: drive letters mapped onto host
// directories (see drive_map.h), DOS names over host names (see
// dir_names.h), attributes in the owner's write permission and the
// user.DOSATTRIB extended attribute, DOS times from host modification times,
// and emulated disks that enforce their size.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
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

    // `hostWorkingDir` is the process's working directory (absolute): the
    // drive whose directory holds it becomes current, at the DOS names of the
    // working directory's path below it. The host working directory itself
    // is never changed.
    LinuxDos(DriveMap map, std::string hostWorkingDir);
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
    ResultCode GetHostFileId(std::string_view path, HostFileId& id) override;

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
        struct stat st {};
        // Identities of the directories from the root down to this one.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> chain;
    };
    // A host entry found under its DOS name.
    struct HostEntry {
        std::string name;
        struct stat st {};
    };

    ResultCode ParseDosPath(std::string_view path, DosPath& out) const;
    [[nodiscard]] int DriveIndex(int driveNumber) const;
    ResultCode ReadyRoot(int drive, HostDir& root) const;
    // Readies the drive's root and goes down the first `count` components.
    ResultCode WalkDirectories(int drive, const std::vector<std::string>& components,
                               std::size_t count, HostDir& dir);
    // Goes down from `dir` through the first `count` components.
    ResultCode WalkDown(const std::vector<std::string>& components, std::size_t count,
                        HostDir& dir);
    // Finds the entry with DOS name `dosName` in `dir`; false (errno set)
    // when there is none. While the directory's kept names are current,
    // only the entry found is looked at on the host.
    bool FindEntry(const HostDir& dir, const std::string& dosName, HostEntry& entry);
    // Resolves a path to the directory holding its last component; `name`
    // is that component cut to 8.3 (empty for the root, nullopt when it
    // cannot be a name).
    ResultCode LocateParent(std::string_view path, bool changes, DosPath& dosPath, HostDir& dir,
                            std::optional<std::string>& name);
    // As LocateParent, and finds the entry itself.
    ResultCode LocateEntry(std::string_view path, bool changes, int& drive, HostDir& dir,
                           HostEntry& entry);
    ResultCode NewHandle(int fd, int drive, bool writable, FileHandle& handle);
    OpenFile* FindHandle(FileHandle handle);
    ResultCode OpenForWriting(const std::string& hostPath, bool truncate, int& fd);
    void NoteDirectoryChange(const HostDir& dir, const std::vector<std::string>& removed,
                             const std::vector<std::string>& added);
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
    std::vector<OpenFile> files_;
    DirectoryCache cache_;
};

// Maps a host error number onto a DOS result code; `notFound` is given for
// ENOENT (2 for a file, 3 for a directory of the path).
[[nodiscard]] ResultCode DosCodeOfErrno(int error, ResultCode notFound);

// Attribute byte of a host entry (see the attribute rules: owner write
// permission and user.DOSATTRIB).
[[nodiscard]] std::uint8_t HostAttributes(const std::string& hostPath, const std::string& hostName,
                                          const struct stat& st);

}  // namespace ferrix::dos
