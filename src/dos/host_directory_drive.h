// Drives that are host directories: DOS names over host names, looked up
// through the held directories and the name cache (held_directories.h),
// attributes in the owner's write permission and the user.DOSATTRIB
// extended attribute, DOS times from host modification times, emulated
// disks that enforce their size (emulated_disk.h), files made by Create
// written unnamed and put under their name only when closed complete
// (unnamed_files.h), data copied inside the kernel between two host files
// (host_copy.h), and host errors as DOS codes (host_errors.h). Only regular
// files and directories exist for DOS. Every change is made to an entry
// reached from the drive's directory by the kernel.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/drive.h"
#include "dos/drive_map.h"
#include "dos/emulated_disk.h"
#include "dos/held_directories.h"
#include "dos/search_ahead.h"
#include "dos/source_read_ahead.h"

namespace ferrix::dos {

// What the host directory drives made for one front share: the held
// directories with the names in them, so that two letters over one host
// directory see each other's changes at once and the cap on held
// directories holds for all together; and a count of attribute changes.
struct HostDrivesShared {
    HeldDirectories held;
    // Bumped by every SetAttributes: a file made new before the latest one
    // may have been given stored attributes since.
    std::uint64_t attributeChanges = 0;
    // The disk images mapped as drives now, with the files their commits
    // write beside them: no host drive changes them, and reading one is
    // reading a volume another drive writes. Empty while no image is
    // mapped, so that other runs pay nothing for them.
    std::function<bool(const struct stat& st)> isImageFile;
    std::function<bool(const std::string& hostPath)> isImagePath;
    // The entries of long searches looked at on a second thread (when the
    // front allows it).
    SearchAhead searchAhead;
    // Small sources read ahead for the run (when the front allows it).
    // Declared last: its thread holds directories of `held` and ends first.
    SourceReadAhead readAhead;
};

// The host file systems (by device number) that refused user extended
// attributes to this process: the entries found on them are given the
// attributes their mode and name tell, without asking each one for stored
// attributes it cannot have.
class XattrRefusals {
  public:
    // Whether stored attributes are not to be asked of entries on `device`.
    [[nodiscard]] bool Refuses(std::uint64_t device) const;
    // Learns from `error`, what a read of the stored attributes of an entry
    // on `device` failed with (0 when it did not fail).
    void Note(std::uint64_t device, int error);
    // Forgets all: a device number may stand for another file system later.
    void Forget() { devices_.clear(); }

  private:
    std::vector<std::uint64_t> devices_;
};

class HostFile;

class HostDirectoryDrive final : public Drive,
                                 public std::enable_shared_from_this<HostDirectoryDrive> {
  public:
    // The drive of `spec` (a host directory), sharing `shared` with the
    // other host directory drives of its front. Made only by make_shared:
    // the files it opens keep it alive.
    HostDirectoryDrive(const DriveSpec& spec, const DriveContext& context,
                       std::shared_ptr<HostDrivesShared> shared);
    HostDirectoryDrive(const HostDirectoryDrive&) = delete;
    HostDirectoryDrive& operator=(const HostDirectoryDrive&) = delete;

    ResultCode CheckReady() override;
    ResultCode CheckDirectory(DrivePath path) override;
    ResultCode MakeDirectory(DrivePath path) override;
    ResultCode GetFigures(DriveFigures& figures) override;
    ResultCode FindFirst(DrivePath directory, std::string_view pattern, std::uint8_t attributeMask,
                         SearchPlace& place, SearchRecord& found) override;
    ResultCode FindNext(SearchPlace& place, SearchRecord& found) override;
    ResultCode OpenRead(DrivePath path, std::unique_ptr<DriveFile>& file) override;
    bool ReadAhead(DrivePath path, std::int64_t size,
                   const std::function<bool(ReadAheadTarget&)>& planCopy,
                   const CopyAhead* copy) override;
    bool PlanCopyAhead(DrivePath path, std::uint32_t time, ReadAheadTarget& target) override;
    ResultCode Create(DrivePath path, HandleRoom room, std::unique_ptr<DriveFile>& file) override;
    ResultCode OpenAppend(DrivePath path, std::unique_ptr<DriveFile>& file) override;
    ResultCode Flush() override;
    ResultCode Erase(DrivePath path) override;
    ResultCode Rename(DrivePath from, DrivePath to) override;
    ResultCode GetAttributes(DrivePath path, std::uint8_t& attributes) override;
    ResultCode SetAttributes(DrivePath path, std::uint8_t attributes) override;
    ResultCode GetFileIdentity(DrivePath path, FileIdentity& id) override;
    ResultCode GetChangeStamp(DrivePath path, ChangeStamp& stamp) override;
    bool IsDriveMedium(DrivePath path) override;
    bool ReachesNoDriveMedium() const override { return !shared_->isImageFile; }
    // Closes the held directories (of every host drive of the front) and
    // forgets the names and the emulated disk's usage learned so far, and
    // drops what was read ahead.
    void LetGoOfHeld() override;

  private:
    friend class HostFile;

    // The root directory as it is now.
    ResultCode ReadyRoot(HostDir& root);
    // Resolves a path to the directory holding its last component; `name`
    // is that component cut to 8.3 (empty for the root, nullopt when it
    // cannot be a name). With `changes`, the directories are looked at as
    // they are now.
    ResultCode LocateParent(DrivePath path, bool changes, HostDir& dir,
                            std::optional<std::string>& name);
    // As LocateParent, and finds the entry itself (the root: an empty name).
    ResultCode LocateEntry(DrivePath path, bool changes, HostDir& dir, HostEntry& entry);
    // Measures the emulated disk's usage when no measure of its present
    // directory is held (or always, with `force`); `dir` was reached from
    // the root in this operation.
    void EnsureUsage(const HostDir& dir, bool force);
    // True when the entry `hostName` of `dir` (where it leads) is a mapped
    // disk image or one of its companions; `known` its entry when its stat
    // was taken already.
    [[nodiscard]] bool IsImageEntry(const HostDir& dir, const std::string& hostName,
                                    const HostEntry* known = nullptr) const;
    // Bytes per cluster of a drive that is no emulated disk.
    [[nodiscard]] std::uint32_t PlainClusterBytes() const;
    ResultCode MoveAcrossFileSystems(const std::string& fromPath, const struct stat& fromStat,
                                     const HostDir& toDir, const std::string& toName);
    // Plans the copy of `path` (of at least two components), whose
    // directory `directory` (its components joined) is not there yet, in
    // the nearest directory above it that is.
    bool PlanCopyAboveItsDirectory(DrivePath path, std::string directory, std::uint32_t time,
                                   ReadAheadTarget& target);
    // Whether the directory `id` was made by this drive, and each one
    // between it and the directory `above` too, so that a file made in
    // `above` comes out as one made in `id` would (the same inherited
    // group and default access list).
    using Identity = std::pair<std::uint64_t, std::uint64_t>;
    [[nodiscard]] bool MadeBelow(Identity id, Identity above) const;

    DriveSpec spec_;
    const DriveContext& context_;
    std::shared_ptr<HostDrivesShared> shared_;
    HeldDirectories& held_;
    std::optional<EmulatedDisk> disk_;  // with `size=`
    // Learned by searches, let go of with the held directories.
    XattrRefusals xattrRefusals_;
    // The directories this drive made (since the last let-go), each with
    // the directory it was made in, and how many it made.
    std::map<Identity, Identity> madeDirectories_;
    std::uint64_t directoriesMade_ = 0;
    // The last directory planned for that was not there, and the nearest
    // one above it that was, until the drive makes another directory.
    struct PendingPlace {
        std::string path;  // components joined by '\\'
        HostDir above;
        std::uint64_t made = 0;
    };
    std::optional<PendingPlace> pendingPlace_;
};

// Attribute byte of a host entry (owner write permission and
// user.DOSATTRIB; see the attribute rules).
[[nodiscard]] std::uint8_t HostAttributes(const std::string& hostPath, const std::string& hostName,
                                          const struct stat& st);

// An open file reading the host descriptor `fd` as it comes (a pipe, say),
// on no drive; takes ownership. For tests.
[[nodiscard]] std::unique_ptr<DriveFile> AdoptHostDescriptor(int fd, const DriveContext& context);

// The DOS path of the host directory `below` (host names separated by "/")
// under the host directory `rootDir`: each component under its DOS name,
// separated by "\". False when a component is not found there or the path
// would pass `maxLength` characters.
[[nodiscard]] bool DosPathBelow(const std::string& rootDir, std::string_view below,
                                std::size_t maxLength, std::string& dosPath);

}  // namespace ferrix::dos
