// The host directories of the host directory drives, reached from each
// drive's root by DOS names and held open between operations, and the
// entries in them found under their DOS names through the name cache
// (dir_names.h). A held directory is checked to be still the one at its
// path when it is used 0.1 s or more after its last check, so that a
// directory replaced from outside is seen; all of it is let go of at every
// key wait.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/dos_values.h"
#include "dos/dir_names.h"

namespace ferrix::dos {

// An O_PATH descriptor of a host directory, closed with its last owner.
struct DirHandle {
    explicit DirHandle(int descriptor) : fd(descriptor) {}
    ~DirHandle();
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    int fd;
};

// Where a host directory was reached: fixed once it is reached, and shared
// by every copy of it (each operation takes one).
struct HostDirPlace {
    std::string path;
    // Identities (device, inode) of the directories from the root down to
    // this one.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> chain;
    // The host names from the root down to it, joined by "/" ("" for the
    // root), and the root's own descriptor: what a change resolves anew.
    std::string relative;
    std::shared_ptr<DirHandle> root;
};

// A host directory reached from a drive's root.
struct HostDir {
    std::shared_ptr<const HostDirPlace> place;
    // Its stat when it was last checked against the host.
    struct stat st {};
    std::shared_ptr<DirHandle> handle;
    // Reached beneath the root by the kernel since it was last checked
    // against its path: a change may use `handle` as it is until the next
    // check, within the same 0.1 s as every other held fact.
    bool beneathChecked = false;
    [[nodiscard]] int fd() const { return handle->fd; }
    [[nodiscard]] const std::string& path() const { return place->path; }
    [[nodiscard]] const std::vector<std::pair<std::uint64_t, std::uint64_t>>& chain() const {
        return place->chain;
    }
};

// A host entry found under its DOS name; `st` is filled when `statKnown`.
struct HostEntry {
    std::string name;
    struct stat st {};
    bool statKnown = false;
};

// Whether the directory open as `dirFd` is the directory of identity
// (`device`, `inode`) or lies below it, as the kernel's ".." entries tell.
[[nodiscard]] bool LiesBeneath(int dirFd, std::uint64_t device, std::uint64_t inode);

class HeldDirectories {
  public:
    // At most this many host directories are held open between operations
    // (apart from those of files being written), for all drives together;
    // the least recently used is let go first.
    static constexpr std::size_t kMaxHeld = 64;

    // The directory that `components` (DOS names below the root, not yet
    // cut to 8.3) lead to on the drive `letter` whose root is the host
    // directory `rootPath`, from the held directories where it can be. With
    // `fresh` (for an operation that changes it), its stat is taken now and
    // it is reached anew from the root's descriptor by the kernel: one that
    // lies outside the root's directory (a link leading out) gives 5, and
    // nothing there is changed. 152 when the root is not a directory now, 3
    // when a component is not.
    [[nodiscard]] ResultCode Walk(char letter, const std::string& rootPath,
                                  std::span<const std::string> components, HostDir& dir,
                                  bool fresh = false);
    // Whether the root `rootPath` of drive `letter` is reachable, held or
    // checked anew as `Walk` would, without a copy of it for the caller.
    [[nodiscard]] ResultCode CheckRoot(char letter, const std::string& rootPath);

    // Finds the entry with DOS name `dosName` in `dir`; false (errno set)
    // when there is none. While the directory's kept names may be trusted,
    // only the entry found is looked at on the host, and not even that when
    // `needStat` is false and the names tell it is a plain entry.
    [[nodiscard]] bool FindEntry(const HostDir& dir, const std::string& dosName, HostEntry& entry,
                                 bool needStat = true);
    // The names of `dir` read again, with its stat taken now; nullptr
    // (errno set) when it cannot be read.
    DirectoryNames* RereadNames(const HostDir& dir, std::int64_t now);
    // Keeps names read from the directory of stat `dirStat` anyway, and
    // gives its entries under their DOS names, sorted by DOS name.
    void KeepNames(const struct stat& dirStat, const HostNameList& names, std::int64_t now,
                   std::vector<DosNameEntry>& entries);
    // Tells the kept names of a directory (`dir`, or its identity) of a
    // change this process just made; `addedPlain` when the added entries
    // are regular files or directories themselves.
    void NoteChange(const HostDir& dir, const std::vector<std::string>& removed,
                    const std::vector<std::string>& added, bool addedPlain = true);
    void NoteChange(std::uint64_t device, std::uint64_t inode,
                    const std::vector<std::string>& removed, const std::vector<std::string>& added,
                    bool addedPlain = true);

    // Lets go of every held directory (a directory was renamed: it no
    // longer stands at the paths held for it and below it).
    void DropAll() { held_.clear(); }
    // Lets go of the held directories; the names are read again before
    // they are used.
    void LetGo();

  private:
    // A directory held between operations, under the key of its DOS path.
    struct HeldDir {
        HostDir dir;
        std::int64_t checkedAt = 0;  // monotonic ns
        std::uint64_t lastUse = 0;
    };

    // The held directory under `key` (the drive letter, then "\" and each
    // component's DOS name), checked or reached anew; nullptr with `rc`.
    HostDir* Reach(const std::string& rootPath, const std::string& key, ResultCode& rc);
    // Takes for `dir` the directory its host names lead to from the root's
    // descriptor without leaving the root; 5 when it lies outside.
    ResultCode ReachBeneath(HostDir& dir);
    // Lets go of the held directory under `key` and all below it.
    void Drop(const std::string& key);
    // Lets go of the uppermost held directory on the way to `key` that has
    // been removed from the host, and all below it; false when none was.
    bool DropRemoved(const std::string& key);

    DirectoryCache cache_;
    std::unordered_map<std::string, HeldDir> held_;
    std::uint64_t uses_ = 0;
};

}  // namespace ferrix::dos
