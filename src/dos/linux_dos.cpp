#include "dos/linux_dos.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>

#include "dos/dos_names.h"
#include "dos/dos_time.h"

namespace ferrix::dos {
namespace {

constexpr std::uint8_t kStoredAttributes = kAttrHidden | kAttrSystem | kAttrArchive;
constexpr std::size_t kMaxCurrentDir = 64;
constexpr std::uint32_t kEmulatedCluster = 512;
// How long a held directory is used without asking the host again whether it
// is still in place; what changes from outside is seen within this time.
constexpr std::int64_t kCheckInterval = DirectoryCache::kUnsettledTime;

bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Identities and stamps of host files carry this kind word, so that no other
// kind of drive can give an equal one.
constexpr std::uint64_t kHostKind = 1;

std::uint64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

FileIdentity IdentityOf(const struct stat& st) {
    return {{kHostKind, static_cast<std::uint64_t>(st.st_dev),
             static_cast<std::uint64_t>(st.st_ino), 0}};
}

ChangeStamp ChangeStampOf(const struct stat& st) {
    return {{kHostKind, static_cast<std::uint64_t>(st.st_dev),
             static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
             Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)}};
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

std::string JoinHost(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::int64_t RoundUp(std::int64_t size, std::uint32_t cluster) {
    if (size <= 0) return 0;
    const std::int64_t c = cluster;
    return (size + c - 1) / c * c;
}

// The component cut to 8.3 the way DOS forms names, but without refusing
// characters: used where a path is only expanded, so that two spellings that
// reach one file expand alike.
std::string CutLoosely(const std::string& component) {
    const std::size_t dot = component.find('.');
    std::string out = component.substr(0, std::min<std::size_t>(dot, 8));
    if (dot != std::string::npos) {
        const std::string ext = component.substr(dot + 1, 3);
        if (!ext.empty()) out += "." + ext;
    }
    return out;
}

std::optional<std::uint8_t> ReadStoredAttributes(const std::string& hostPath) {
    char small[128];
    ssize_t length = getxattr(hostPath.c_str(), kDosAttribXattr, small, sizeof small);
    if (length >= 0) return ParseDosAttrib(std::string_view(small, static_cast<size_t>(length)));
    if (errno != ERANGE) return std::nullopt;
    // Other software stores a longer binary form after the hex text.
    const ssize_t needed = getxattr(hostPath.c_str(), kDosAttribXattr, nullptr, 0);
    if (needed <= 0) return std::nullopt;
    std::string value(static_cast<std::size_t>(needed), '\0');
    length = getxattr(hostPath.c_str(), kDosAttribXattr, value.data(), value.size());
    if (length < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(length));
    return ParseDosAttrib(value);
}

bool XattrUnsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Writes all of `count` bytes unless the host refuses; gives the bytes
// written and the error that stopped it (0 when none). A write that a
// signal interrupts is tried again unless `stops` says to give up (EINTR).
int WriteAll(int fd, const char* data, std::size_t count, std::size_t& written,
             const std::function<bool()>& stops) {
    written = 0;
    while (written < count) {
        const ssize_t n = ::write(fd, data + written, count - written);
        if (n < 0) {
            if (errno == EINTR && !stops()) continue;
            return errno;
        }
        if (n == 0) return ENOSPC;
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// Space taken below a directory: each file rounded up to whole clusters, one
// cluster per subdirectory. Symbolic links are followed; a directory reached
// twice is counted once, so a link loop ends.
std::int64_t MeasureTree(const std::string& root, std::uint32_t cluster) {
    std::int64_t used = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat rootStat {};
    if (stat(root.c_str(), &rootStat) != 0) return 0;
    seen.emplace(rootStat.st_dev, rootStat.st_ino);
    std::vector<std::string> pending{root};
    HostNameList names;
    while (!pending.empty()) {
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        if (!ReadHostNames(dir, names)) continue;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string path = JoinHost(dir, std::string(names[i]));
            struct stat st {};
            if (stat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (seen.emplace(st.st_dev, st.st_ino).second) {
                    used += cluster;
                    pending.push_back(path);
                }
            } else if (S_ISREG(st.st_mode)) {
                used += RoundUp(st.st_size, cluster);
            }
        }
    }
    return used;
}

// A search keeps its entries packed in one block, in the order they are
// given: a kind byte, the DOS name and a NUL, then for kHostFollows the host
// name and a NUL. Most host names are the DOS name in lower or upper case
// and are not stored again.
constexpr char kHostLower = 1;
constexpr char kHostSame = 2;
constexpr char kHostFollows = 3;
constexpr char kDotEntry = 4;

void AppendSearchEntry(std::string& entries, std::string_view dosName, std::string_view hostName) {
    char kind = kHostFollows;
    if (hostName.empty()) {
        kind = kDotEntry;
    } else if (hostName == dosName) {
        kind = kHostSame;
    } else if (hostName == LowerAscii(dosName)) {
        kind = kHostLower;
    }
    entries.push_back(kind);
    entries.append(dosName);
    entries.push_back('\0');
    if (kind == kHostFollows) {
        entries.append(hostName);
        entries.push_back('\0');
    }
}

// The next entry of a search; `hostName` is empty for "." and "..". False at
// the end. `dosName` stays valid until the search ends.
bool TakeSearchEntry(SearchState& state, std::string_view& dosName, std::string& hostName) {
    if (state.next >= state.entries.size()) return false;
    const char kind = state.entries[state.next];
    dosName = std::string_view(state.entries.c_str() + state.next + 1);
    state.next += dosName.size() + 2;
    switch (kind) {
        case kHostLower:
            hostName = LowerAscii(dosName);
            break;
        case kHostSame:
            hostName = dosName;
            break;
        case kHostFollows:
            hostName = state.entries.c_str() + state.next;
            state.next += hostName.size() + 1;
            break;
        default:
            hostName.clear();
            break;
    }
    return true;
}

// Fills `found` with a searched entry; false when the search leaves it out.
bool GiveSearchEntry(const SearchState& state, std::string_view dosName,
                     const std::string& hostName, const struct stat& st, SearchRecord& found) {
    // FIFOs, sockets and devices have no DOS counterpart: a copy would block
    // on them or read them without end.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
    if (S_ISDIR(st.st_mode)) {
        // A directory that leads back to one on the way here would make a
        // tree scan endless: it is left out of searches.
        for (std::size_t i = 0; i + 1 < state.chain.size(); i += 2) {
            if (state.chain[i] == static_cast<std::uint64_t>(st.st_dev) &&
                state.chain[i + 1] == static_cast<std::uint64_t>(st.st_ino)) {
                return false;
            }
        }
    }
    const std::uint8_t attributes =
        HostAttributes(JoinHost(state.directory, hostName), hostName, st);
    const std::uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
    if ((attributes & special & ~state.attributeMask) != 0) return false;
    found.name = dosName;
    found.attributes = attributes;
    found.time = PackDosTime(st.st_mtim.tv_sec);
    found.size = S_ISDIR(st.st_mode) ? 0 : static_cast<std::int64_t>(st.st_size);
    return true;
}

// A hidden name for a file not yet complete, new in this process.
std::string NextTemporaryName() {
    static unsigned long counter = 0;
    return std::string(kUnfinishedFilePrefix) + std::to_string(getpid()) + "-" +
           std::to_string(++counter);
}

// Names the unnamed file open as `fd` in the directory `dirFd`; gives 0 or
// the host error (EEXIST when the name is taken).
int LinkUnnamed(int fd, int dirFd, const std::string& name) {
    // Linking the descriptor itself spares a walk through /proc for every
    // file. Hosts that allow it only to privileged callers refuse it with
    // ENOENT or EPERM; they are not asked again.
    static bool descriptorLinkRefused = false;
    if (!descriptorLinkRefused) {
        if (linkat(fd, "", dirFd, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
        if (errno != ENOENT && errno != EPERM) return errno;
        descriptorLinkRefused = true;
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, self.c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
    return errno;
}

enum class Placing {
    kNewName,       // linked under a new name; an entry made since is replaced
    kReplace,       // renamed over the entry of that name
    kNeverReplace,  // fails with EEXIST when the name is taken
};

// Gives the file open as `fd`, unnamed or under the hidden `temporaryName`,
// the name `name` in the directory `dirFd`; gives 0 or the host error.
int PlaceFile(int fd, int dirFd, const std::string& temporaryName, const std::string& name,
              Placing how) {
    if (!temporaryName.empty()) {
        const char* from = temporaryName.c_str();
        if (how != Placing::kNeverReplace) {
            return renameat(dirFd, from, dirFd, name.c_str()) == 0 ? 0 : errno;
        }
        if (renameat2(dirFd, from, dirFd, name.c_str(), RENAME_NOREPLACE) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS) return errno;
        if (linkat(dirFd, from, dirFd, name.c_str(), 0) != 0) return errno;
        unlinkat(dirFd, from, 0);
        return 0;
    }
    if (how != Placing::kReplace) {
        const int error = LinkUnnamed(fd, dirFd, name);
        if (error != EEXIST || how == Placing::kNeverReplace) return error;
    }
    // The old entry is replaced in one step, so that the name holds the old
    // file or the new one whole at every moment: the new file is given a
    // hidden name first, which then takes the old one's place.
    std::string hidden;
    for (int error = EEXIST; error != 0;) {
        hidden = NextTemporaryName();
        error = LinkUnnamed(fd, dirFd, hidden);
        if (error != 0 && error != EEXIST) return error;
    }
    if (renameat(dirFd, hidden.c_str(), dirFd, name.c_str()) != 0) {
        const int error = errno;
        unlinkat(dirFd, hidden.c_str(), 0);
        return error;
    }
    return 0;
}

// Ends a search and gives its memory back.
void EndSearch(SearchState& state) {
    std::string().swap(state.directory);
    std::vector<std::uint64_t>().swap(state.chain);
    std::string().swap(state.entries);
    state.next = 0;
}

}  // namespace

ResultCode DosCodeOfErrno(int error, ResultCode notFound) {
    switch (error) {
        case 0:
            return kOk;
        case ENOENT:
            return notFound;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP:
            return kPathNotFound;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EBADF:
            return kInvalidHandle;
        case EXDEV:
            return kNotSameDevice;
        case EROFS:
            return kWriteProtected;
        case EIO:
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
        case EBADMSG:
        case EUCLEAN:
        case EINTR:  // a transfer given up for Ctrl-C
            return kGeneralFailure;
        default:
            // Permission, existing names, busy files and the rest: access
            // denied, DOS's answer for a refused operation.
            return kAccessDenied;
    }
}

std::uint8_t HostAttributes(const std::string& hostPath, const std::string& hostName,
                            const struct stat& st) {
    const std::optional<std::uint8_t> stored = ReadStoredAttributes(hostPath);
    if (S_ISDIR(st.st_mode)) {
        return static_cast<std::uint8_t>(kAttrDirectory |
                                         (stored ? *stored & kStoredAttributes : 0));
    }
    std::uint8_t attributes;
    if (stored) {
        attributes = *stored & kStoredAttributes;
    } else {
        attributes = kAttrArchive;
        if (!hostName.empty() && hostName[0] == '.') attributes |= kAttrHidden;
    }
    if ((st.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
    return attributes;
}

LinuxDos::LinuxDos(DriveMap map, std::string hostWorkingDir, std::function<bool()> breakPending)
    : breakPending_(std::move(breakPending)) {
    for (DriveSpec& spec : map.drives) {
        Drive drive;
        drive.spec = std::move(spec);
        drives_[static_cast<std::size_t>(drive.spec.letter - 'A')] = std::move(drive);
    }
    files_.resize(kMaxOpenFiles);
    SetStartDirectory(hostWorkingDir);
}

LinuxDos::~LinuxDos() {
    for (OpenFile& file : files_) {
        if (file.dirFd >= 0) {
            DropUnnamed(file);
        } else if (file.fd >= 0) {
            ::close(file.fd);
        }
    }
}

void LinuxDos::SetStartDirectory(const std::string& hostWorkingDir) {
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
        const bool holds = cwd == root || root == "/" ||
                           (cwd.size() > root.size() && cwd.compare(0, root.size(), root) == 0 &&
                            cwd[root.size()] == '/');
        if (holds && (best < 0 || root.size() > bestLength)) {
            best = i;
            bestLength = root.size();
            bestRoot = root;
        }
    }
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
    // The working directory's path below the root, under DOS names.
    std::string dosPath;
    std::string hostPath = drives_[best]->spec.dir;
    std::size_t pos = bestRoot == "/" ? 1 : bestRoot.size() + 1;
    while (pos < cwd.size()) {
        std::size_t end = cwd.find('/', pos);
        if (end == std::string::npos) end = cwd.size();
        const std::string component = cwd.substr(pos, end - pos);
        pos = end + 1;
        if (component.empty()) continue;
        HostNameList names;
        if (!ReadHostNames(hostPath, names)) return;
        names.Sort();
        std::vector<DosNameEntry> entries;
        FormDosNames(names, entries);
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const DosNameEntry& e) {
            return names[e.host] == component;
        });
        if (it == entries.end()) return;
        if (!dosPath.empty()) dosPath += "\\";
        dosPath += it->dos.view();
        if (dosPath.size() > kMaxCurrentDir) return;
        hostPath = JoinHost(hostPath, component);
    }
    drives_[best]->currentDir = dosPath;
}

int LinuxDos::DriveIndex(int driveNumber) const {
    const int index = driveNumber == 0 ? currentDrive_ : driveNumber - 1;
    if (index < 0 || index >= 26 || !drives_[index]) return -1;
    return index;
}

ResultCode LinuxDos::ParseDosPath(std::string_view path, DosPath& out) const {
    out = DosPath{};
    out.drive = currentDrive_;
    if (path.size() >= 2 && path[1] == ':') {
        const char letter = UpperAscii(path.substr(0, 1))[0];
        if (letter < 'A' || letter > 'Z') return kInvalidDrive;
        out.drive = letter - 'A';
        path.remove_prefix(2);
    }
    if (!drives_[out.drive]) return kInvalidDrive;
    if (path.empty() || !IsSeparator(path.front())) {
        const std::string& current = drives_[out.drive]->currentDir;
        std::size_t pos = 0;
        while (pos < current.size()) {
            std::size_t end = current.find('\\', pos);
            if (end == std::string::npos) end = current.size();
            if (end > pos) out.components.push_back(current.substr(pos, end - pos));
            pos = end + 1;
        }
    }
    out.trailingSeparator = !path.empty() && IsSeparator(path.back());
    std::size_t pos = 0;
    while (pos < path.size()) {
        std::size_t end = pos;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        const std::string component = UpperAscii(path.substr(pos, end - pos));
        pos = end + 1;
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            if (!out.components.empty()) out.components.pop_back();
            continue;
        }
        out.components.push_back(component);
    }
    return kOk;
}

LinuxDos::DirHandle::~DirHandle() {
    if (fd >= 0) ::close(fd);
}

ResultCode LinuxDos::ReadyRoot(int drive, HostDir& root) {
    return WalkDirectories(drive, {}, 0, root);
}

void LinuxDos::DropHeld(const std::string& key) {
    for (auto it = held_.lower_bound(key); it != held_.end() && it->first.starts_with(key);) {
        if (it->first.size() == key.size() || it->first[key.size()] == '\\') {
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
}

void LinuxDos::LetGoOfHeld() {
    held_.clear();
    cache_ = DirectoryCache{};
    for (std::optional<Drive>& drive : drives_) {
        if (drive) drive->usage.known = false;
    }
}

LinuxDos::HostDir* LinuxDos::ReachHeld(int drive, const std::string& key, ResultCode& rc) {
    const std::int64_t now = MonotonicNow();
    auto it = held_.find(key);
    if (it != held_.end() && now - it->second.checkedAt < kCheckInterval) {
        it->second.lastUse = ++heldUses_;
        return &it->second.dir;
    }
    const std::size_t cut = key.rfind('\\');
    const HostDir* parent = nullptr;
    std::string name;
    if (cut != std::string::npos) {
        parent = ReachHeld(drive, key.substr(0, cut), rc);
        if (parent == nullptr) return nullptr;
        name = key.substr(cut + 1);
        // Checking the parent may have let go of this one.
        it = held_.find(key);
    }
    const std::string& rootPath = drives_[drive]->spec.dir;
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
            it->second.checkedAt = now;
            it->second.lastUse = ++heldUses_;
            return &it->second.dir;
        }
        DropHeld(key);
    }
    HostDir dir;
    int fd = -1;
    if (parent == nullptr) {
        fd = ::open(rootPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            rc = kDriveNotReady;
            return nullptr;
        }
        dir.path = rootPath;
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
        dir.path = JoinHost(parent->path, entry.name);
        dir.chain = parent->chain;
    }
    dir.handle = std::make_shared<DirHandle>(fd);
    if (fstat(fd, &dir.st) != 0) {
        rc = parent == nullptr ? kDriveNotReady : kPathNotFound;
        return nullptr;
    }
    dir.chain.emplace_back(dir.st.st_dev, dir.st.st_ino);
    while (held_.size() >= kMaxHeldDirectories) {
        auto oldest = held_.begin();
        for (auto h = held_.begin(); h != held_.end(); ++h) {
            if (h->second.lastUse < oldest->second.lastUse) oldest = h;
        }
        held_.erase(oldest);
    }
    HeldDir& held = held_[key];
    held.dir = std::move(dir);
    held.checkedAt = now;
    held.lastUse = ++heldUses_;
    return &held.dir;
}

DirectoryNames* LinuxDos::RereadNames(const HostDir& dir, std::int64_t now) {
    struct stat st {};
    if (fstat(dir.fd(), &st) != 0) return nullptr;
    return cache_.Refresh(dir.fd(), st, now);
}

bool LinuxDos::FindEntry(const HostDir& dir, const std::string& dosName, HostEntry& entry,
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
            if (!cache_.HostOfAlias(dir.fd(), dir.st, now, dosName, entry.name)) return false;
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

ResultCode LinuxDos::WalkDirectories(int drive, const std::vector<std::string>& components,
                                     std::size_t count, HostDir& dir, bool fresh) {
    std::string key(1, static_cast<char>('A' + drive));
    for (std::size_t i = 0; i < count; ++i) {
        const std::optional<std::string> name = CutToShortName(components[i]);
        if (!name) return kPathNotFound;
        key += '\\';
        key += *name;
    }
    ResultCode rc = kOk;
    HostDir* held = ReachHeld(drive, key, rc);
    // What is about to be changed is decided on the directory as it is
    // now: a name made from outside since the last check must be found, not
    // made a second time in another case, and a directory removed since
    // then must not be taken for the one at the path.
    if (fresh) {
        const bool removed = held == nullptr
                                 ? rc == kPathNotFound
                                 : fstat(held->fd(), &held->st) != 0 || held->st.st_nlink == 0;
        if (removed && DropRemovedHeld(key)) held = ReachHeld(drive, key, rc);
    }
    if (held == nullptr) return rc;
    dir = *held;
    return kOk;
}

bool LinuxDos::DropRemovedHeld(const std::string& key) {
    for (std::size_t end = key.find('\\');; end = key.find('\\', end + 1)) {
        const std::string prefix = key.substr(0, end);
        const auto it = held_.find(prefix);
        struct stat st {};
        if (it != held_.end() && (fstat(it->second.dir.fd(), &st) != 0 || st.st_nlink == 0)) {
            DropHeld(prefix);
            return true;
        }
        if (end == std::string::npos) return false;
    }
}

ResultCode LinuxDos::LocateParent(std::string_view path, bool changes, DosPath& dosPath,
                                  HostDir& dir, std::optional<std::string>& name) {
    if (const ResultCode rc = ParseDosPath(path, dosPath); rc != kOk) return rc;
    if (const ResultCode rc = ReadyRoot(dosPath.drive, dir); rc != kOk) return rc;
    if (changes && drives_[dosPath.drive]->spec.readOnly) return kWriteProtected;
    if (dosPath.components.empty()) {
        name = std::string();
        return kOk;
    }
    if (const ResultCode rc = WalkDirectories(dosPath.drive, dosPath.components,
                                              dosPath.components.size() - 1, dir, changes);
        rc != kOk) {
        return rc;
    }
    name = CutToShortName(dosPath.components.back());
    return kOk;
}

ResultCode LinuxDos::LocateEntry(std::string_view path, bool changes, int& drive, HostDir& dir,
                                 HostEntry& entry) {
    DosPath dosPath;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, changes, dosPath, dir, name); rc != kOk) {
        return rc;
    }
    drive = dosPath.drive;
    if (name && name->empty()) {
        // The root itself.
        entry.name.clear();
        entry.st = dir.st;
        return kOk;
    }
    if (!name) return kFileNotFound;
    if (!FindEntry(dir, *name, entry)) return DosCodeOfErrno(errno, kFileNotFound);
    return kOk;
}

ResultCode LinuxDos::GetCurrentDirectory(int driveNumber, std::string& dir) {
    const int drive = DriveIndex(driveNumber);
    if (drive < 0) return kInvalidDrive;
    HostDir root;
    if (const ResultCode rc = ReadyRoot(drive, root); rc != kOk) return rc;
    dir = drives_[drive]->currentDir;
    return kOk;
}

ResultCode LinuxDos::ChangeDirectory(std::string_view path) {
    if (path.empty()) return kPathNotFound;
    DosPath dosPath;
    if (const ResultCode rc = ParseDosPath(path, dosPath); rc != kOk) return rc;
    HostDir dir;
    if (const ResultCode rc =
            WalkDirectories(dosPath.drive, dosPath.components, dosPath.components.size(), dir);
        rc != kOk) {
        return rc;
    }
    std::string text;
    for (const std::string& component : dosPath.components) {
        if (!text.empty()) text += "\\";
        text += *CutToShortName(component);
    }
    if (text.size() > kMaxCurrentDir) return kPathNotFound;
    drives_[dosPath.drive]->currentDir = text;
    currentDrive_ = dosPath.drive;
    return kOk;
}

ResultCode LinuxDos::MakeDirectory(std::string_view path) {
    DosPath dosPath;
    HostDir dir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, true, dosPath, dir, name); rc != kOk) return rc;
    if (!name || name->empty()) return kAccessDenied;
    HostEntry existing;
    if (FindEntry(dir, *name, existing)) return kAccessDenied;
    const int drive = dosPath.drive;
    const bool emulated = drives_[drive]->spec.size > 0;
    if (emulated) {
        EnsureUsage(drive, dir, false);
        const Usage& usage = drives_[drive]->usage;
        if (drives_[drive]->spec.size - usage.used <
            static_cast<std::int64_t>(ClusterBytes(drive))) {
            return kAccessDenied;  // no cluster left for the directory
        }
    }
    const std::string hostName = LowerAscii(*name);
    if (mkdirat(dir.fd(), hostName.c_str(), 0777) != 0) {
        return DosCodeOfErrno(errno, kPathNotFound);
    }
    NoteDirectoryChange(dir, {}, {hostName});
    if (emulated) AdjustUsage(drive, ClusterBytes(drive));
    return kOk;
}

std::uint32_t LinuxDos::ClusterBytes(int drive) const {
    const DriveSpec& spec = drives_[drive]->spec;
    if (spec.cluster != 0) return spec.cluster;
    if (spec.size > 0) return kEmulatedCluster;
    struct statvfs fs {};
    if (statvfs(spec.dir.c_str(), &fs) == 0 && fs.f_bsize > 0 && fs.f_bsize <= UINT32_MAX) {
        return static_cast<std::uint32_t>(fs.f_bsize);
    }
    return kEmulatedCluster;
}

void LinuxDos::EnsureUsage(int drive, const HostDir& dir, bool force) {
    Usage& usage = drives_[drive]->usage;
    // The first of the chain is the drive's root, as it was found when the
    // operation began.
    const auto [device, inode] = dir.chain.front();
    if (!force && usage.known && usage.device == device && usage.inode == inode) return;
    usage.used = MeasureTree(drives_[drive]->spec.dir, ClusterBytes(drive)) + UnnamedUsage(drive);
    usage.device = device;
    usage.inode = inode;
    usage.known = true;
}

std::int64_t LinuxDos::UnnamedUsage(int drive) const {
    std::int64_t used = 0;
    for (const OpenFile& file : files_) {
        struct stat st {};
        if (file.dirFd >= 0 && file.drive == drive && fstat(file.fd, &st) == 0) {
            used += RoundUp(st.st_size, ClusterBytes(drive));
        }
    }
    return used;
}

void LinuxDos::AdjustUsage(int drive, std::int64_t delta) {
    Usage& usage = drives_[drive]->usage;
    if (usage.known) usage.used = std::max<std::int64_t>(0, usage.used + delta);
}

ResultCode LinuxDos::GetDriveFigures(int driveNumber, DriveFigures& figures) {
    figures = DriveFigures{};
    const int drive = DriveIndex(driveNumber);
    if (drive < 0) return kInvalidDrive;
    HostDir root;
    if (const ResultCode rc = ReadyRoot(drive, root); rc != kOk) return rc;
    const DriveSpec& spec = drives_[drive]->spec;
    const std::uint32_t cluster = ClusterBytes(drive);
    if (spec.size > 0) {
        EnsureUsage(drive, root, true);
        figures.totalBytes = spec.size;
        figures.freeBytes = std::max<std::int64_t>(0, spec.size - drives_[drive]->usage.used);
        figures.bytesPerCluster = cluster;
        return kOk;
    }
    struct statvfs fs {};
    if (statvfs(root.path.c_str(), &fs) != 0) return DosCodeOfErrno(errno, kDriveNotReady);
    const auto unit = static_cast<std::int64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
    figures.totalBytes = static_cast<std::int64_t>(fs.f_blocks) * unit;
    figures.freeBytes = static_cast<std::int64_t>(fs.f_bavail) * unit;
    figures.bytesPerCluster = cluster;
    return kOk;
}

ResultCode LinuxDos::ExpandPath(std::string_view path, std::string& full) {
    DosPath dosPath;
    if (const ResultCode rc = ParseDosPath(path, dosPath); rc != kOk) return rc;
    full = std::string(1, static_cast<char>('A' + dosPath.drive)) + ":\\";
    for (std::size_t i = 0; i < dosPath.components.size(); ++i) {
        if (i > 0) full += "\\";
        full += CutLoosely(dosPath.components[i]);
    }
    if (dosPath.trailingSeparator && !dosPath.components.empty()) full += "\\";
    return kOk;
}

ResultCode LinuxDos::FindFirst(std::string_view pattern, std::uint8_t attributeMask,
                               SearchState& state, SearchRecord& found) {
    EndSearch(state);
    // The last component is the pattern, taken as typed: "." and ".." there
    // name the directory's own entries, not a step up.
    std::string_view rest = pattern;
    if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
    const std::size_t lastSeparator = rest.find_last_of("\\/");
    const std::string last =
        UpperAscii(lastSeparator == std::string_view::npos ? rest : rest.substr(lastSeparator + 1));
    DosPath dirPath;
    if (const ResultCode rc =
            ParseDosPath(pattern.substr(0, pattern.size() - last.size()), dirPath);
        rc != kOk) {
        return rc;
    }
    HostDir dir;
    if (const ResultCode rc =
            WalkDirectories(dirPath.drive, dirPath.components, dirPath.components.size(), dir);
        rc != kOk) {
        return rc;
    }
    if (last.empty()) return kNoMoreFiles;
    state.directory = dir.path;
    for (const auto& [device, inode] : dir.chain) {
        state.chain.push_back(device);
        state.chain.push_back(inode);
    }
    state.attributeMask = attributeMask;
    state.directoryTime = PackDosTime(dir.st.st_mtim.tv_sec);
    // As DOS does, a subdirectory's search starts with "." and "..".
    if (!dirPath.components.empty() && (attributeMask & kAttrDirectory) != 0) {
        for (const char* dotName : {".", ".."}) {
            if (MatchesDosPattern(last, dotName)) AppendSearchEntry(state.entries, dotName, {});
        }
    }
    if (!HasWildcards(last)) {
        HostEntry entry;
        const std::optional<std::string> name = CutToShortName(last);
        if (name && FindEntry(dir, *name, entry)) {
            if (state.entries.empty()) {
                // The only entry, and it has been looked at already.
                const bool given = GiveSearchEntry(state, *name, entry.name, entry.st, found);
                EndSearch(state);
                return given ? kOk : kNoMoreFiles;
            }
            AppendSearchEntry(state.entries, *name, entry.name);
        }
    } else {
        HostNameList names;
        struct stat dirStat {};
        if (fstat(dir.fd(), &dirStat) != 0 || !ReadHostNamesAt(dir.fd(), names)) {
            const int error = errno;
            EndSearch(state);
            return DosCodeOfErrno(error, kPathNotFound);
        }
        // Read anyway: later lookups in this directory need not read it again.
        cache_.Keep(dirStat, names, MonotonicNow());
        names.Sort();
        std::vector<DosNameEntry> entries;
        FormDosNames(names, entries);
        for (const DosNameEntry& entry : entries) {
            const std::string_view dosName = entry.dos.view();
            if (MatchesDosPattern(last, dosName)) {
                AppendSearchEntry(state.entries, dosName, names[entry.host]);
            }
        }
    }
    state.entries.shrink_to_fit();
    return FindNext(state, found);
}

ResultCode LinuxDos::FindNext(SearchState& state, SearchRecord& found) {
    std::string_view dosName;
    std::string hostName;
    while (TakeSearchEntry(state, dosName, hostName)) {
        if (hostName.empty()) {
            found.name = dosName;
            found.attributes = kAttrDirectory;
            found.time = state.directoryTime;
            found.size = 0;
            return kOk;
        }
        // Looked at only now, so that a search holds no more than the names.
        struct stat st {};
        if (stat(JoinHost(state.directory, hostName).c_str(), &st) != 0) continue;
        if (GiveSearchEntry(state, dosName, hostName, st, found)) return kOk;
    }
    EndSearch(state);
    return kNoMoreFiles;
}

ResultCode LinuxDos::NewHandle(int fd, int drive, bool writable, FileHandle& handle) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i].fd < 0) {
            files_[i] = OpenFile{};
            files_[i].fd = fd;
            files_[i].drive = drive;
            files_[i].writable = writable;
            handle = kFirstHandle + static_cast<FileHandle>(i);
            return kOk;
        }
    }
    ::close(fd);
    return kTooManyOpenFiles;
}

LinuxDos::OpenFile* LinuxDos::FindHandle(FileHandle handle) {
    const int index = handle - kFirstHandle;
    if (index < 0 || index >= static_cast<int>(files_.size()) || files_[index].fd < 0) {
        return nullptr;
    }
    return &files_[index];
}

ResultCode LinuxDos::OpenRegular(int dirFd, const std::string& name, int flags, int& fd,
                                 struct stat& st) {
    // Not blocking at the open: a FIFO put in place of the file since it
    // was looked up must not stop the run. The flag is left on: on a
    // regular file it changes nothing.
    fd = openat(dirFd, name.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return DosCodeOfErrno(errno, kFileNotFound);
    ResultCode rc = kOk;
    if (fstat(fd, &st) != 0) {
        rc = DosCodeOfErrno(errno, kFileNotFound);
    } else if (!S_ISREG(st.st_mode)) {
        rc = kAccessDenied;
    }
    if (rc != kOk) {
        ::close(fd);
        fd = -1;
    }
    return rc;
}

ResultCode LinuxDos::OpenRead(std::string_view path, FileHandle& handle) {
    DosPath dosPath;
    HostDir dir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, false, dosPath, dir, name); rc != kOk) return rc;
    if (!name) return kFileNotFound;
    if (name->empty()) return kAccessDenied;
    int fd = -1;
    struct stat st {};
    for (bool retried = false;; retried = true) {
        HostEntry entry;
        if (!FindEntry(dir, *name, entry, false)) return DosCodeOfErrno(errno, kFileNotFound);
        // Only a regular file is opened at all: opening a device may act on
        // it. Names the host gave as regular files or directories are
        // opened at once; their type comes from the descriptor.
        if (entry.statKnown && !S_ISREG(entry.st.st_mode)) return kAccessDenied;
        const ResultCode rc = OpenRegular(dir.fd(), entry.name, O_RDONLY, fd, st);
        if (rc == kOk) break;
        // The kept names were out of date: the directory is read again.
        if (rc != kFileNotFound || entry.statKnown || retried) return rc;
        if (RereadNames(dir, MonotonicNow()) == nullptr) return rc;
    }
    if (const ResultCode rc = NewHandle(fd, dosPath.drive, false, handle); rc != kOk) return rc;
    FindHandle(handle)->sizeAtOpen = st.st_size;
    return kOk;
}

ResultCode LinuxDos::AdoptForTest(int fd, FileHandle& handle) {
    return NewHandle(fd, currentDrive_, false, handle);
}

ResultCode LinuxDos::MakeUnnamed(int dirFd, int& fd, std::string& temporaryName) {
    temporaryName.clear();
    if (!namedTemporaries_) {
        fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0) return kOk;
        // Only a file system that cannot keep a file unnamed falls back.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            return DosCodeOfErrno(errno, kPathNotFound);
        }
    }
    for (;;) {
        temporaryName = NextTemporaryName();
        fd = openat(dirFd, temporaryName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return kOk;
        if (errno != EEXIST) {
            temporaryName.clear();
            return DosCodeOfErrno(errno, kPathNotFound);
        }
    }
}

ResultCode LinuxDos::Create(std::string_view path, FileHandle& handle) {
    DosPath dosPath;
    HostDir dir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, true, dosPath, dir, name); rc != kOk) return rc;
    if (!name || name->empty()) return kAccessDenied;
    const int drive = dosPath.drive;
    const auto slot =
        std::find_if(files_.begin(), files_.end(), [](const OpenFile& f) { return f.fd < 0; });
    if (slot == files_.end()) return kTooManyOpenFiles;
    if (drives_[drive]->spec.size > 0) EnsureUsage(drive, dir, false);
    OpenFile file;
    file.drive = drive;
    file.writable = true;
    file.written = true;
    std::string placeDir = dir.path;
    file.dirHold = dir.handle;
    file.dirDevice = static_cast<std::uint64_t>(dir.st.st_dev);
    file.dirInode = static_cast<std::uint64_t>(dir.st.st_ino);
    HostEntry entry;
    if (FindEntry(dir, *name, entry)) {
        // A file whose name exists is replaced, as DOS's truncation does;
        // what DOS would refuse is refused now, not when the copy is done.
        if (!S_ISREG(entry.st.st_mode) || (entry.st.st_mode & S_IWUSR) == 0) {
            return kAccessDenied;
        }
        file.hostName = entry.name;
        file.replaces = true;
        // A name that is a symbolic link: the file it leads to is replaced,
        // as writing through the link would.
        struct stat link {};
        if (fstatat(dir.fd(), entry.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode)) {
            char real[PATH_MAX];
            if (realpath(JoinHost(dir.path, entry.name).c_str(), real) == nullptr) {
                return kAccessDenied;
            }
            const std::string target = real;
            const std::size_t slash = target.rfind('/');
            placeDir = slash == 0 ? "/" : target.substr(0, slash);
            file.hostName = target.substr(slash + 1);
            const int fd = ::open(placeDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) return DosCodeOfErrno(errno, kPathNotFound);
            file.dirHold = std::make_shared<DirHandle>(fd);
            struct stat placeStat {};
            if (fstat(fd, &placeStat) != 0) return DosCodeOfErrno(errno, kPathNotFound);
            file.dirDevice = static_cast<std::uint64_t>(placeStat.st_dev);
            file.dirInode = static_cast<std::uint64_t>(placeStat.st_ino);
        }
    } else {
        if (errno != ENOENT) return kAccessDenied;
        file.hostName = LowerAscii(*name);
    }
    file.dirFd = file.dirHold->fd;
    if (const ResultCode rc = MakeUnnamed(file.dirFd, file.fd, file.temporaryName); rc != kOk) {
        return rc;
    }
    // The hidden name is no entry for DOS, but it changes the directory.
    if (!file.temporaryName.empty()) cache_.NoteChange(file.dirDevice, file.dirInode, {}, {});
    if (file.replaces) {
        // The new file takes the old one's permissions and stored
        // attributes, as truncating it kept them.
        const std::string oldPath = JoinHost(placeDir, file.hostName);
        (void)fchmod(file.fd, entry.st.st_mode & 07777);
        char value[256];
        const ssize_t length = getxattr(oldPath.c_str(), kDosAttribXattr, value, sizeof value);
        if (length >= 0) fsetxattr(file.fd, kDosAttribXattr, value, static_cast<size_t>(length), 0);
    } else {
        file.fresh = true;
    }
    *slot = std::move(file);
    handle = kFirstHandle + static_cast<FileHandle>(slot - files_.begin());
    return kOk;
}

ResultCode LinuxDos::OpenAppend(std::string_view path, FileHandle& handle) {
    int drive = 0;
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, true, drive, dir, entry); rc != kOk) return rc;
    if (entry.name.empty() || !S_ISREG(entry.st.st_mode) || (entry.st.st_mode & S_IWUSR) == 0) {
        return kAccessDenied;
    }
    if (drives_[drive]->spec.size > 0) EnsureUsage(drive, dir, false);
    int fd = -1;
    struct stat st {};
    ResultCode rc = OpenRegular(dir.fd(), entry.name, O_RDWR, fd, st);
    if (rc == kAccessDenied && errno == EACCES)
        rc = OpenRegular(dir.fd(), entry.name, O_WRONLY, fd, st);
    if (rc != kOk) return rc;
    if (lseek(fd, 0, SEEK_END) < 0) {
        const int error = errno;
        ::close(fd);
        return DosCodeOfErrno(error, kFileNotFound);
    }
    return NewHandle(fd, drive, true, handle);
}

ResultCode LinuxDos::Read(FileHandle handle, void* buffer, std::size_t count, std::size_t& moved) {
    moved = 0;
    OpenFile* file = FindHandle(handle);
    if (file == nullptr) return kInvalidHandle;
    char* out = static_cast<char*>(buffer);
    while (moved < count) {
        const ssize_t n = ::read(file->fd, out + moved, count - moved);
        if (n < 0) {
            // A read that waits (a pipe, a stalled network file system)
            // gives way to Ctrl-C at once.
            if (errno == EINTR && !BreakStops()) continue;
            return DosCodeOfErrno(errno, kFileNotFound);
        }
        if (n == 0) break;
        moved += static_cast<std::size_t>(n);
        file->position += n;
        // A short read that reaches the size the file had at opening is its
        // end: asking again would only confirm it, one system call per file.
        if (file->sizeAtOpen >= 0 && file->position >= file->sizeAtOpen) break;
    }
    return kOk;
}

ResultCode LinuxDos::Write(FileHandle handle, const void* buffer, std::size_t count,
                           std::size_t& moved) {
    moved = 0;
    OpenFile* file = FindHandle(handle);
    if (file == nullptr) return kInvalidHandle;
    if (!file->writable) return kAccessDenied;
    struct stat before {};
    off_t position = 0;
    std::size_t allowed = count;
    if (const ResultCode rc = EmulatedRoom(*file, count, before, position, allowed); rc != kOk) {
        return rc;
    }
    const int error = WriteAll(file->fd, static_cast<const char*>(buffer), allowed, moved,
                               [this] { return BreakStops(); });
    NoteWritten(*file, before, position, allowed, moved);
    // A full host disk is a short write, as on DOS; other failures are errors.
    if (error != 0 && error != ENOSPC && error != EDQUOT) {
        return DosCodeOfErrno(error, kFileNotFound);
    }
    return kOk;
}

ResultCode LinuxDos::Close(FileHandle handle) {
    OpenFile* file = FindHandle(handle);
    if (file == nullptr) return kInvalidHandle;
    ResultCode rc = kOk;
    if (file->written) {
        if (file->timeSet && file->writtenAfterTime) {
            const timespec times[2] = {{0, UTIME_OMIT}, {UnpackDosTime(*file->timeSet), 0}};
            futimens(file->fd, times);
        }
        // Writing marks a file for backup, as DOS does, where the file keeps
        // its attributes in the extended attribute.
        char value[128];
        const ssize_t length =
            file->fresh ? -1 : fgetxattr(file->fd, kDosAttribXattr, value, sizeof value);
        if (length >= 0) {
            const auto stored =
                ParseDosAttrib(std::string_view(value, static_cast<size_t>(length)));
            if (stored && (*stored & kAttrArchive) == 0) {
                const std::string text = FormatDosAttrib(*stored | kAttrArchive);
                fsetxattr(file->fd, kDosAttribXattr, text.data(), text.size(), 0);
            }
        }
        if (verify_ && fsync(file->fd) != 0 && errno != EINVAL) {
            rc = DosCodeOfErrno(errno, kFileNotFound);
            // A condition the user can correct (a disk made read-only, a
            // drive gone) keeps the file open, so that the close can be
            // tried again as on DOS.
            if (DosErrorRetryable(rc)) return rc;
        }
    }
    if (file->dirFd >= 0) {
        // A file that could not be flushed may not hold what was written:
        // it never takes the name.
        if (rc != kOk) {
            DropUnnamed(*file);
            return rc;
        }
        rc = PutInPlace(*file);
        // Not in place: kept open for the retry, or discarded.
        if (file->dirFd >= 0 || file->fd < 0) return rc;
    }
    if (::close(file->fd) != 0 && rc == kOk && errno != EINTR) {
        rc = DosCodeOfErrno(errno, kFileNotFound);
    }
    *file = OpenFile{};
    return rc;
}

ResultCode LinuxDos::PutInPlace(OpenFile& file) {
    // The clusters of the file replaced are given back only now: until
    // here it stood whole beside the new one.
    std::int64_t replaced = 0;
    const bool emulated = drives_[file.drive]->spec.size > 0;
    struct stat old {};
    if (emulated && fstatat(file.dirFd, file.hostName.c_str(), &old, 0) == 0 &&
        S_ISREG(old.st_mode)) {
        replaced = RoundUp(old.st_size, ClusterBytes(file.drive));
    }
    const int error = PlaceFile(file.fd, file.dirFd, file.temporaryName, file.hostName,
                                file.replaces ? Placing::kReplace : Placing::kNewName);
    if (error != 0) {
        const ResultCode rc = DosCodeOfErrno(error, kPathNotFound);
        if (!DosErrorRetryable(rc)) DropUnnamed(file);
        return rc;
    }
    if (emulated) AdjustUsage(file.drive, -replaced);
    cache_.NoteChange(file.dirDevice, file.dirInode, {},
                      file.replaces ? std::vector<std::string>{} : std::vector{file.hostName});
    ResultCode rc = kOk;
    // With verify on, the new entry is on stable storage too when the close
    // returns. The held descriptor only names the directory: one that can be
    // flushed is opened for it.
    if (verify_) {
        const int syncFd = openat(file.dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (syncFd < 0 || (fsync(syncFd) != 0 && errno != EINVAL)) {
            rc = DosCodeOfErrno(errno, kPathNotFound);
        }
        if (syncFd >= 0) ::close(syncFd);
    }
    file.dirHold.reset();
    file.dirFd = -1;
    file.temporaryName.clear();
    return rc;
}

void LinuxDos::DropUnnamed(OpenFile& file) {
    struct stat st {};
    if (drives_[file.drive]->spec.size > 0 && fstat(file.fd, &st) == 0) {
        AdjustUsage(file.drive, -RoundUp(st.st_size, ClusterBytes(file.drive)));
    }
    if (!file.temporaryName.empty()) unlinkat(file.dirFd, file.temporaryName.c_str(), 0);
    ::close(file.fd);
    file = OpenFile{};
}

void LinuxDos::Discard(FileHandle handle) {
    OpenFile* file = FindHandle(handle);
    if (file == nullptr) return;
    if (file->dirFd >= 0) {
        DropUnnamed(*file);
        return;
    }
    ::close(file->fd);
    *file = OpenFile{};
}

ResultCode LinuxDos::OpenReadFromMedium(std::string_view path, FileHandle& handle) {
    if (const ResultCode rc = OpenRead(path, handle); rc != kOk) return rc;
    OpenFile* file = FindHandle(handle);
    // Written pages still in memory would be read back as they were meant to
    // be, not as the medium holds them: write them out and let them go.
    if (fdatasync(file->fd) != 0 && errno != EINVAL && errno != EROFS) {
        const ResultCode rc = DosCodeOfErrno(errno, kFileNotFound);
        (void)Close(handle);
        return rc;
    }
    (void)posix_fadvise(file->fd, 0, 0, POSIX_FADV_DONTNEED);
    return kOk;
}

ResultCode LinuxDos::FlushDrive(int driveNumber) {
    const int drive = DriveIndex(driveNumber);
    if (drive < 0) return kInvalidDrive;
    HostDir root;
    if (const ResultCode rc = ReadyRoot(drive, root); rc != kOk) return rc;
    const int fd = ::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DosCodeOfErrno(errno, kPathNotFound);
    ResultCode rc = kOk;
    if (syncfs(fd) != 0) rc = DosCodeOfErrno(errno, kPathNotFound);
    ::close(fd);
    return rc;
}

ResultCode LinuxDos::Erase(std::string_view path) {
    int drive = 0;
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, true, drive, dir, entry); rc != kOk) return rc;
    if (entry.name.empty() || S_ISDIR(entry.st.st_mode) || (entry.st.st_mode & S_IWUSR) == 0) {
        return kAccessDenied;
    }
    if (unlinkat(dir.fd(), entry.name.c_str(), 0) != 0) {
        return DosCodeOfErrno(errno, kFileNotFound);
    }
    NoteDirectoryChange(dir, {entry.name}, {});
    if (drives_[drive]->spec.size > 0) {
        AdjustUsage(drive, -RoundUp(entry.st.st_size, ClusterBytes(drive)));
    }
    return kOk;
}

ResultCode LinuxDos::Rename(std::string_view from, std::string_view to) {
    DosPath fromPath;
    DosPath toPath;
    if (const ResultCode rc = ParseDosPath(from, fromPath); rc != kOk) return rc;
    if (const ResultCode rc = ParseDosPath(to, toPath); rc != kOk) return rc;
    if (fromPath.drive != toPath.drive) return kNotSameDevice;
    int drive = 0;
    HostDir fromDir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(from, true, drive, fromDir, entry); rc != kOk) {
        return rc;
    }
    if (entry.name.empty()) return kAccessDenied;
    HostDir toDir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(to, true, toPath, toDir, name); rc != kOk) return rc;
    if (!name || name->empty()) return kAccessDenied;
    HostEntry existing;
    if (FindEntry(toDir, *name, existing)) return kAccessDenied;
    const std::string toName = LowerAscii(*name);
    const int fromFd = fromDir.fd();
    const int toFd = toDir.fd();
    const char* fromName = entry.name.c_str();
    // The host rename must never replace an entry.
    if (renameat2(fromFd, fromName, toFd, toName.c_str(), RENAME_NOREPLACE) != 0) {
        int error = errno;
        if (error == EINVAL || error == ENOSYS) {
            struct stat link {};
            if (fstatat(fromFd, fromName, &link, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(link.st_mode)) {
                error = 0;
                if (linkat(fromFd, fromName, toFd, toName.c_str(), 0) != 0) {
                    error = errno;
                } else if (unlinkat(fromFd, fromName, 0) != 0) {
                    error = errno;
                    unlinkat(toFd, toName.c_str(), 0);
                }
            } else if (fstatat(toFd, toName.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0) {
                error = EEXIST;
            } else {
                error = renameat(fromFd, fromName, toFd, toName.c_str()) == 0 ? 0 : errno;
            }
        }
        if (error == EXDEV) {
            // One DOS drive over two host file systems: a move.
            if (S_ISDIR(entry.st.st_mode)) return kAccessDenied;
            const std::string fromHost = JoinHost(fromDir.path, entry.name);
            if (const ResultCode rc = MoveAcrossFileSystems(fromHost, entry.st, toDir, toName);
                rc != kOk) {
                return rc;
            }
            error = 0;
        }
        if (error != 0) return DosCodeOfErrno(error, kFileNotFound);
    }
    // What the name stood for is known only when the host said it was a
    // regular file or a directory.
    const bool plain = S_ISREG(entry.st.st_mode) || S_ISDIR(entry.st.st_mode);
    if (SameIdentity(fromDir.st, toDir.st)) {
        NoteDirectoryChange(fromDir, {entry.name}, {toName}, plain);
    } else {
        NoteDirectoryChange(fromDir, {entry.name}, {});
        NoteDirectoryChange(toDir, {}, {toName}, plain);
    }
    // A directory renamed no longer stands at the paths held for it and
    // below it.
    if (S_ISDIR(entry.st.st_mode)) held_.clear();
    return kOk;
}

ResultCode LinuxDos::MoveAcrossFileSystems(const std::string& fromPath, const struct stat& fromStat,
                                           const HostDir& toDir, const std::string& toName) {
    if (!S_ISREG(fromStat.st_mode)) return kAccessDenied;
    int in = -1;
    struct stat inStat {};
    if (const ResultCode rc = OpenRegular(AT_FDCWD, fromPath, O_RDONLY, in, inStat); rc != kOk) {
        return rc;
    }
    const int dirFd = ::open(toDir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        const int error = errno;
        ::close(in);
        return DosCodeOfErrno(error, kPathNotFound);
    }
    // The copy is written unnamed and named only when whole, so that a stop
    // leaves no half copy under the new name.
    int out = -1;
    std::string temporaryName;
    if (const ResultCode rc = MakeUnnamed(dirFd, out, temporaryName); rc != kOk) {
        ::close(dirFd);
        ::close(in);
        return rc;
    }
    const auto stops = [this] { return BreakStops(); };
    int error = 0;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR && !stops()) continue;
        if (n < 0) {
            error = errno;
            break;
        }
        if (n == 0) break;
        std::size_t written = 0;
        error = WriteAll(out, buffer.data(), static_cast<std::size_t>(n), written, stops);
        if (error != 0) break;
    }
    if (error == 0) {
        char value[256];
        const ssize_t length = fgetxattr(in, kDosAttribXattr, value, sizeof value);
        if (length >= 0) fsetxattr(out, kDosAttribXattr, value, static_cast<size_t>(length), 0);
        const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
        if (fchmod(out, inStat.st_mode & 07777) != 0 || futimens(out, times) != 0 ||
            fsync(out) != 0) {
            error = errno;
        }
    }
    if (error == 0) error = PlaceFile(out, dirFd, temporaryName, toName, Placing::kNeverReplace);
    const bool placed = error == 0;
    // The source goes only when its copy is on stable storage under its name.
    if (error == 0 && fsync(dirFd) != 0 && errno != EINVAL) error = errno;
    if (error == 0 && unlink(fromPath.c_str()) != 0) error = errno;
    if (error != 0) {
        if (placed) {
            unlinkat(dirFd, toName.c_str(), 0);
        } else if (!temporaryName.empty()) {
            unlinkat(dirFd, temporaryName.c_str(), 0);
        }
    }
    ::close(out);
    ::close(dirFd);
    ::close(in);
    if (error != 0) return error == ENOSPC ? kAccessDenied : DosCodeOfErrno(error, kFileNotFound);
    return kOk;
}

ResultCode LinuxDos::GetAttributes(std::string_view path, std::uint8_t& attributes) {
    int drive = 0;
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, false, drive, dir, entry); rc != kOk) return rc;
    if (entry.name.empty()) {
        attributes = kAttrDirectory;
        return kOk;
    }
    attributes = HostAttributes(JoinHost(dir.path, entry.name), entry.name, entry.st);
    return kOk;
}

ResultCode LinuxDos::SetAttributes(std::string_view path, std::uint8_t attributes) {
    int drive = 0;
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, true, drive, dir, entry); rc != kOk) return rc;
    if (entry.name.empty()) return kAccessDenied;
    // The entry may be a file open for writing: its close must look at the
    // stored attributes again.
    for (OpenFile& file : files_) file.fresh = false;
    const std::string hostPath = JoinHost(dir.path, entry.name);
    const mode_t mode = entry.st.st_mode & 07777;
    const bool isDir = S_ISDIR(entry.st.st_mode);
    // The extended attribute of a file can only be written while the owner
    // may write it, so write permission is given first and taken last.
    if (!isDir && (mode & S_IWUSR) == 0 && chmod(hostPath.c_str(), mode | S_IWUSR) != 0) {
        return DosCodeOfErrno(errno, kFileNotFound);
    }
    const std::string text = FormatDosAttrib(isDir ? attributes & kStoredAttributes : attributes);
    if (setxattr(hostPath.c_str(), kDosAttribXattr, text.data(), text.size(), 0) != 0 &&
        !XattrUnsupported(errno)) {
        const int error = errno;
        chmod(hostPath.c_str(), mode);
        return DosCodeOfErrno(error, kFileNotFound);
    }
    if (isDir) return kOk;
    const mode_t wanted = (attributes & kAttrReadOnly) != 0 ? (mode & ~S_IWUSR) : (mode | S_IWUSR);
    if (chmod(hostPath.c_str(), wanted) != 0) return DosCodeOfErrno(errno, kFileNotFound);
    return kOk;
}

ResultCode LinuxDos::GetFileTime(FileHandle handle, std::uint32_t& time) {
    OpenFile* file = FindHandle(handle);
    if (file == nullptr) return kInvalidHandle;
    struct stat st {};
    if (fstat(file->fd, &st) != 0) return DosCodeOfErrno(errno, kFileNotFound);
    time = PackDosTime(st.st_mtim.tv_sec);
    return kOk;
}

ResultCode LinuxDos::SetFileTime(FileHandle handle, std::uint32_t time) {
    OpenFile* file = FindHandle(handle);
    if (file == nullptr) return kInvalidHandle;
    if (drives_[file->drive]->spec.readOnly) return kWriteProtected;
    const timespec times[2] = {{0, UTIME_OMIT}, {UnpackDosTime(time), 0}};
    if (futimens(file->fd, times) != 0) return DosCodeOfErrno(errno, kFileNotFound);
    file->timeSet = time;
    file->writtenAfterTime = false;
    return kOk;
}

ResultCode LinuxDos::GetFileIdentity(std::string_view path, FileIdentity& id) {
    int drive = 0;
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, false, drive, dir, entry); rc != kOk) return rc;
    id = IdentityOf(entry.st);
    return kOk;
}

ResultCode LinuxDos::GetChangeStamp(std::string_view path, ChangeStamp& stamp) {
    int drive = 0;
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, false, drive, dir, entry); rc != kOk) return rc;
    stamp = ChangeStampOf(entry.st);
    return kOk;
}

ResultCode LinuxDos::GetChangeStamp(FileHandle handle, ChangeStamp& stamp) {
    OpenFile* file = FindHandle(handle);
    if (file == nullptr) return kInvalidHandle;
    struct stat st {};
    if (fstat(file->fd, &st) != 0) return DosCodeOfErrno(errno, kFileNotFound);
    stamp = ChangeStampOf(st);
    return kOk;
}

void LinuxDos::NoteDirectoryChange(const HostDir& dir, const std::vector<std::string>& removed,
                                   const std::vector<std::string>& added, bool addedPlain) {
    cache_.NoteChange(static_cast<std::uint64_t>(dir.st.st_dev),
                      static_cast<std::uint64_t>(dir.st.st_ino), removed, added, addedPlain);
}

}  // namespace ferrix::dos

// Data moved inside the host: copy_file_range, with the bookkeeping of Read
// on the source and of Write on the target.
namespace ferrix::dos {
namespace {

// The host cannot copy between these two files at all (another file system
// on an older kernel, a file system or file kind without the call); any
// other failure is the transfer's own.
bool HostRefusesCopy(int error) {
    return error == EXDEV || error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

}  // namespace

ResultCode LinuxDos::EmulatedRoom(OpenFile& file, std::size_t count, struct stat& before,
                                  off_t& position, std::size_t& allowed) {
    allowed = count;
    // Only an emulated disk needs its cluster size here; asking the host file
    // system for it on every block would cost a system call per write.
    if (drives_[file.drive]->spec.size <= 0) return kOk;
    const std::uint32_t cluster = ClusterBytes(file.drive);
    if (fstat(file.fd, &before) != 0) return DosCodeOfErrno(errno, kFileNotFound);
    position = lseek(file.fd, 0, SEEK_CUR);
    if (position < 0) return DosCodeOfErrno(errno, kFileNotFound);
    if (!drives_[file.drive]->usage.known) {
        HostDir root;
        if (ReadyRoot(file.drive, root) == kOk) EnsureUsage(file.drive, root, false);
    }
    // The file may grow into its last cluster's slack and the free
    // clusters; what passes them is not written (the disk is full).
    const std::int64_t freeBytes = drives_[file.drive]->spec.size - drives_[file.drive]->usage.used;
    const std::int64_t freeClusters = freeBytes > 0 ? freeBytes / cluster : 0;
    const std::int64_t limit = RoundUp(before.st_size, cluster) + freeClusters * cluster;
    const std::int64_t room = limit > position ? limit - position : 0;
    if (static_cast<std::uint64_t>(room) < count) allowed = static_cast<std::size_t>(room);
    return kOk;
}

void LinuxDos::NoteWritten(OpenFile& file, const struct stat& before, off_t position,
                           std::size_t allowed, std::size_t moved) {
    if (moved > 0 || allowed > 0) file.written = true;
    if (file.timeSet) file.writtenAfterTime = true;
    if (drives_[file.drive]->spec.size > 0) {
        const std::uint32_t cluster = ClusterBytes(file.drive);
        const std::int64_t newSize =
            std::max<std::int64_t>(before.st_size, position + static_cast<std::int64_t>(moved));
        AdjustUsage(file.drive, RoundUp(newSize, cluster) - RoundUp(before.st_size, cluster));
    }
}

ResultCode LinuxDos::CopyData(FileHandle from, FileHandle to, std::size_t count,
                              std::size_t& moved) {
    moved = 0;
    OpenFile* source = FindHandle(from);
    OpenFile* target = FindHandle(to);
    if (source == nullptr || target == nullptr) return kInvalidHandle;
    if (!target->writable) return kAccessDenied;
    struct stat before {};
    off_t position = 0;
    std::size_t allowed = count;
    if (const ResultCode rc = EmulatedRoom(*target, count, before, position, allowed); rc != kOk) {
        return rc;
    }
    int error = 0;
    while (moved < allowed) {
        const ssize_t n =
            copy_file_range(source->fd, nullptr, target->fd, nullptr, allowed - moved, 0);
        if (n < 0) {
            if (errno == EINTR && !BreakStops()) continue;
            error = errno;
            break;
        }
        if (n == 0) break;
        moved += static_cast<std::size_t>(n);
        source->position += n;
        // As for Read: reaching the size the source had at opening is its
        // end, without a call more to confirm it.
        if (source->sizeAtOpen >= 0 && source->position >= source->sizeAtOpen) break;
    }
    // Refused before anything moved: the files are as they were, and the
    // caller moves the data itself. Refused later, the count is short and
    // the caller's next transfer is refused at once.
    if (moved == 0 && HostRefusesCopy(error)) return kInvalidFunction;
    NoteWritten(*target, before, position, allowed, moved);
    if (error != 0 && error != ENOSPC && error != EDQUOT && !HostRefusesCopy(error)) {
        return DosCodeOfErrno(error, kFileNotFound);
    }
    return kOk;
}

}  // namespace ferrix::dos
