#include "dos/held_directories.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "dos/dos_names.h"
#include "dos/dos_services.h"

namespace ferrix::dos {
namespace {

// How long a held directory is used without asking the host again whether it
// is still in place; what changes from outside is seen within this time.
constexpr std::int64_t kCheckInterval = DirectoryCache::kUnsettledTime;

bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// Opens the directory `relative` below `rootFd`, resolved by the kernel so
// that no step (".." or a symbolic link) leaves the root: -1 with EXDEV when
// one would. Where the host lacks that resolution, each component is opened
// without following a link, so that any link gives -1.
int OpenDirectoryBeneath(int rootFd, const std::string& relative) {
    const char* path = relative.empty() ? "." : relative.c_str();
    open_how how{};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, rootFd, path, &how, sizeof how);
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    int at = openat(rootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t pos = 0;
    while (at >= 0 && pos < relative.size()) {
        std::size_t end = relative.find('/', pos);
        if (end == std::string::npos) end = relative.size();
        const std::string component = relative.substr(pos, end - pos);
        pos = end + 1;
        const int next = component == ".." ? -1
                                           : openat(at, component.c_str(),
                                                    O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (component == "..") errno = EXDEV;
        ::close(at);
        at = next;
    }
    return at;
}

}  // namespace

bool LiesBeneath(int dirFd, std::uint64_t device, std::uint64_t inode) {
    int at = openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    bool beneath = false;
    while (at >= 0 && fstat(at, &st) == 0) {
        if (static_cast<std::uint64_t>(st.st_dev) == device &&
            static_cast<std::uint64_t>(st.st_ino) == inode) {
            beneath = true;
            break;
        }
        const int up = openat(at, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat upSt {};
        // The host's root is its own parent: the root of the drive was not
        // on the way.
        const bool top = up < 0 || fstat(up, &upSt) != 0 || SameIdentity(upSt, st);
        ::close(at);
        at = up;
        if (top) break;
    }
    if (at >= 0) ::close(at);
    return beneath;
}

DirHandle::~DirHandle() {
    if (fd >= 0) ::close(fd);
}

void HeldDirectories::Drop(const std::string& key) {
    // It and every directory below it; there are few held.
    for (auto it = held_.begin(); it != held_.end();) {
        const std::string& held = it->first;
        if (held.starts_with(key) && (held.size() == key.size() || held[key.size()] == '\\')) {
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
}

void HeldDirectories::LetGo() {
    held_.clear();
    cache_.Distrust();
}

HostDir* HeldDirectories::Reach(const std::string& rootPath, const std::string& key,
                                ResultCode& rc) {
    const std::int64_t now = MonotonicNow();
    auto it = held_.find(key);
    if (it != held_.end() && now - it->second.checkedAt < kCheckInterval) {
        it->second.lastUse = ++uses_;
        return &it->second.dir;
    }
    const std::size_t cut = key.rfind('\\');
    const HostDir* parent = nullptr;
    std::string name;
    if (cut != std::string::npos) {
        parent = Reach(rootPath, key.substr(0, cut), rc);
        if (parent == nullptr) return nullptr;
        name = key.substr(cut + 1);
        // Checking the parent may have let go of this one.
        it = held_.find(key);
    }
    if (it != held_.end()) {
        // Still the directory that the path names? A diskette change, or a
        // directory replaced from outside, is seen here.
        struct stat now_st {};
        bool same = false;
        if (parent == nullptr) {
            same = stat(rootPath.c_str(), &now_st) == 0 && S_ISDIR(now_st.st_mode);
        } else {
            HostEntry entry;
            same = FindEntry(*parent, name, entry) && S_ISDIR(entry.st.st_mode);
            now_st = entry.st;
        }
        if (same && SameIdentity(now_st, it->second.dir.st)) {
            it->second.dir.st = now_st;
            it->second.dir.beneathChecked = false;
            it->second.checkedAt = now;
            it->second.lastUse = ++uses_;
            return &it->second.dir;
        }
        Drop(key);
    }
    HostDir dir;
    auto place = std::make_shared<HostDirPlace>();
    int fd = -1;
    if (parent == nullptr) {
        fd = ::open(rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            rc = kDriveNotReady;
            return nullptr;
        }
        place->path = rootPath;
    } else {
        HostEntry entry;
        if (!FindEntry(*parent, name, entry) || !S_ISDIR(entry.st.st_mode)) {
            rc = kPathNotFound;
            return nullptr;
        }
        fd = openat(parent->fd(), entry.name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            rc = kPathNotFound;
            return nullptr;
        }
        const HostDirPlace& above = *parent->place;
        place->path = JoinHost(above.path, entry.name);
        place->chain = above.chain;
        place->relative = above.relative.empty() ? entry.name : above.relative + "/" + entry.name;
        place->root = above.root;
    }
    dir.handle = std::make_shared<DirHandle>(fd);
    if (parent == nullptr) place->root = dir.handle;
    if (fstat(fd, &dir.st) != 0) {
        rc = parent == nullptr ? kDriveNotReady : kPathNotFound;
        return nullptr;
    }
    place->chain.emplace_back(dir.st.st_dev, dir.st.st_ino);
    dir.place = std::move(place);
    while (held_.size() >= kMaxHeld) {
        auto oldest = held_.begin();
        for (auto h = held_.begin(); h != held_.end(); ++h) {
            if (h->second.lastUse < oldest->second.lastUse) oldest = h;
        }
        held_.erase(oldest);
    }
    HeldDir& held = held_[key];
    held.dir = std::move(dir);
    held.checkedAt = now;
    held.lastUse = ++uses_;
    return &held.dir;
}

DirectoryNames* HeldDirectories::RereadNames(const HostDir& dir, std::int64_t now) {
    struct stat st {};
    if (fstat(dir.fd(), &st) != 0) return nullptr;
    return cache_.Refresh(dir.fd(), st, now);
}

void HeldDirectories::KeepNames(const struct stat& dirStat, const HostNameList& names,
                                std::int64_t now, std::vector<DosNameEntry>& entries) {
    cache_.KeepAndName(dirStat, names, now, entries);
}

bool HeldDirectories::FindEntry(const HostDir& dir, const std::string& dosName, HostEntry& entry,
                                bool needStat) {
    entry.statKnown = false;
    const std::int64_t now = MonotonicNow();
    DirectoryNames* names = cache_.Current(dir.st, now);
    if (names == nullptr) {
        // An upper-case host name is the first in byte order of all the
        // names that upper-case alike, so when it exists it holds the DOS
        // name, and the directory need not be read.
        if (fstatat(dir.fd(), dosName.c_str(), &entry.st, 0) == 0) {
            entry.name = dosName;
            entry.statKnown = true;
            return true;
        }
        if (errno != ENOENT) return false;
        names = RereadNames(dir, now);
        if (names == nullptr) return false;
    }
    // The kept names tell which spelling to reach; only that one is looked
    // at. When it is not there after all, the directory changed since they
    // were read: it is read again, once.
    for (bool reread = false;; reread = true) {
        bool plain = false;
        if (names->HostOf(dosName, entry.name, &plain)) {
            // The caller's open will find out whether it is still there.
            if (!needStat && plain) return true;
            if (fstatat(dir.fd(), entry.name.c_str(), &entry.st, 0) == 0) {
                entry.statKnown = true;
                return true;
            }
            if (errno != ENOENT) return false;
        } else if (dosName.find('~') != std::string::npos) {
            if (!cache_.HostOfAlias(dir.fd(), dir.st, now, dosName, entry.name, &plain)) {
                return false;
            }
            // As for a name of its own: an alias is kept with its host name
            // while that exists, and an open that misses reads again.
            if (!needStat && plain) return true;
            if (fstatat(dir.fd(), entry.name.c_str(), &entry.st, 0) == 0) {
                entry.statKnown = true;
                return true;
            }
            if (errno != ENOENT) return false;
        } else {
            errno = ENOENT;
            return false;
        }
        if (reread) return false;
        names = RereadNames(dir, now);
        if (names == nullptr) return false;
    }
}

ResultCode HeldDirectories::Walk(char letter, const std::string& rootPath,
                                 std::span<const std::string> components, HostDir& dir,
                                 bool fresh) {
    std::string key(1, letter);
    for (const std::string& component : components) {
        key += '\\';
        if (!AppendShortName(key, component)) return kPathNotFound;
    }
    ResultCode rc = kOk;
    HostDir* held = Reach(rootPath, key, rc);
    // What is about to be changed is decided on the directory as it is
    // now: a name made from outside since the last check must be found, not
    // made a second time in another case, and a directory removed since
    // then must not be taken for the one at the path.
    if (fresh) {
        const bool removed = held == nullptr
                                 ? rc == kPathNotFound
                                 : fstat(held->fd(), &held->st) != 0 || held->st.st_nlink == 0;
        if (removed && DropRemoved(key)) held = Reach(rootPath, key, rc);
    }
    if (held == nullptr) return rc;
    if (fresh && !held->beneathChecked) {
        if (const ResultCode beneath = ReachBeneath(*held); beneath != kOk) return beneath;
        held->beneathChecked = true;
    }
    dir = *held;
    return kOk;
}

ResultCode HeldDirectories::CheckRoot(char letter, const std::string& rootPath) {
    ResultCode rc = kOk;
    return Reach(rootPath, std::string(1, letter), rc) != nullptr ? kOk : rc;
}

ResultCode HeldDirectories::ReachBeneath(HostDir& dir) {
    if (dir.place->relative.empty()) return kOk;
    const int fd = OpenDirectoryBeneath(dir.place->root->fd, dir.place->relative);
    if (fd >= 0) {
        // What is changed is what the kernel found beneath the root now.
        auto handle = std::make_shared<DirHandle>(fd);
        struct stat st {};
        if (fstat(fd, &st) != 0) return kPathNotFound;
        dir.handle = std::move(handle);
        dir.st = st;
        return kOk;
    }
    if (errno != EXDEV && errno != ELOOP && errno != ENOTDIR) return kPathNotFound;
    // A link on the way that leads elsewhere by an absolute path may still
    // end beneath the root: the directory it reached is asked.
    const auto [device, inode] = dir.chain().front();
    return LiesBeneath(dir.fd(), device, inode) ? kOk : kAccessDenied;
}

bool HeldDirectories::DropRemoved(const std::string& key) {
    for (std::size_t end = key.find('\\');; end = key.find('\\', end + 1)) {
        const std::string prefix = key.substr(0, end);
        const auto it = held_.find(prefix);
        struct stat st {};
        if (it != held_.end() && (fstat(it->second.dir.fd(), &st) != 0 || st.st_nlink == 0)) {
            Drop(prefix);
            return true;
        }
        if (end == std::string::npos) return false;
    }
}

void HeldDirectories::NoteChange(const HostDir& dir, const std::vector<std::string>& removed,
                                 const std::vector<std::string>& added, bool addedPlain) {
    NoteChange(static_cast<std::uint64_t>(dir.st.st_dev), static_cast<std::uint64_t>(dir.st.st_ino),
               removed, added, addedPlain);
}

void HeldDirectories::NoteChange(std::uint64_t device, std::uint64_t inode,
                                 const std::vector<std::string>& removed,
                                 const std::vector<std::string>& added, bool addedPlain) {
    cache_.NoteChange(device, inode, removed, added, addedPlain);
}

}  // namespace ferrix::dos
