#include "dos/host_directory_drive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "dos/dir_names.h"
#include "dos/dos_names.h"
#include "dos/dos_time.h"
#include "dos/host_copy.h"
#include "dos/host_errors.h"
#include "dos/host_file_calls.h"
#include "dos/host_open.h"
#include "dos/unnamed_files.h"

namespace ferrix::dos {
namespace {

constexpr std::uint8_t kStoredAttributes = kAttrHidden | kAttrSystem | kAttrArchive;

// Identities and stamps of host files carry this kind word, so that no other
// kind of drive can give an equal one.
constexpr std::uint64_t kHostKind = 1;

bool SameIdentity(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::uint64_t Nanoseconds(const struct timespec& t) {
    return static_cast<std::uint64_t>(t.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(t.tv_nsec);
}

FileIdentity IdentityOf(const struct stat& st) {
    return {{kHostKind, static_cast<std::uint64_t>(st.st_dev),
             static_cast<std::uint64_t>(st.st_ino), 0}};
}

// A number for each opening of a file for reading, unique in the process.
std::uint64_t NextOpenSerial() {
    static std::atomic<std::uint64_t> opened{0};
    return ++opened;
}

ChangeStamp ChangeStampOf(const struct stat& st) {
    return {{kHostKind, static_cast<std::uint64_t>(st.st_dev),
             static_cast<std::uint64_t>(st.st_ino), static_cast<std::uint64_t>(st.st_size),
             Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim)}};
}

std::string JoinHost(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

// The kernel's call that reads an extended attribute of a name relative to
// a directory descriptor, where the headers are older than the kernel.
#if !defined(SYS_getxattrat) && defined(__x86_64__)
#define SYS_getxattrat 464
#endif

// Whether the kernel reads extended attributes relative to a directory
// descriptor; cleared by the first call that shows it does not.
std::atomic<bool> xattrAtWorks{true};

// The host path of the entry `name` of the directory of path `dirPath`
// (empty: `name` is a path itself).
std::string EntryPath(const std::string& dirPath, const std::string& name) {
    return dirPath.empty() ? name : JoinHost(dirPath, name);
}

// Reads the stored attributes' value of the entry `name` (a link followed)
// of the directory open as `dirFd`, whose path is `dirPath` (AT_FDCWD and
// empty for a path as `name`), into `value` of `size` bytes (0: only its
// length is asked); as getxattr.
ssize_t GetDosAttribAt(int dirFd, const std::string& dirPath, const std::string& name, void* value,
                       std::size_t size) {
#ifdef SYS_getxattrat
    if (xattrAtWorks.load(std::memory_order_relaxed)) {
        // The kernel's argument block for the call.
        struct {
            alignas(8) std::uint64_t value;
            std::uint32_t size;
            std::uint32_t flags;
        } args{reinterpret_cast<std::uintptr_t>(value), static_cast<std::uint32_t>(size), 0};
        static_assert(sizeof args == 16);
        // Relative to the directory held open, the kernel looks up one name
        // instead of walking the whole path from the root again.
        const long length =
            syscall(SYS_getxattrat, dirFd, name.c_str(), 0, kDosAttribXattr, &args, sizeof args);
        if (length >= 0) return static_cast<ssize_t>(length);
        const int error = errno;
        // An older kernel gives ENOSYS; a filter on system calls may give
        // EPERM, which a read of a user attribute never gives otherwise.
        if (error != ENOSYS && error != EPERM) return -1;
        const ssize_t byPath =
            getxattr(EntryPath(dirPath, name).c_str(), kDosAttribXattr, value, size);
        if (error == ENOSYS || byPath >= 0 || errno != EPERM) {
            xattrAtWorks.store(false, std::memory_order_relaxed);
        }
        return byPath;
    }
#else
    (void)dirFd;
#endif
    return getxattr(EntryPath(dirPath, name).c_str(), kDosAttribXattr, value, size);
}

// The stored attributes of the entry `name` of the directory open as
// `dirFd` (path `dirPath`); nullopt when it has none that can be read, with
// in `error` why the host gave none (0 when it gave a value that is no
// attribute byte).
std::optional<std::uint8_t> ReadStoredAttributesAt(int dirFd, const std::string& dirPath,
                                                   const std::string& name, int& error) {
    error = 0;
    char small[128];
    ssize_t length = GetDosAttribAt(dirFd, dirPath, name, small, sizeof small);
    if (length >= 0) return ParseDosAttrib(std::string_view(small, static_cast<size_t>(length)));
    error = errno;
    if (error != ERANGE) return std::nullopt;
    // Other software stores a longer binary form after the hex text.
    const ssize_t needed = GetDosAttribAt(dirFd, dirPath, name, nullptr, 0);
    if (needed <= 0) {
        error = needed < 0 ? errno : 0;
        return std::nullopt;
    }
    std::string value(static_cast<std::size_t>(needed), '\0');
    length = GetDosAttribAt(dirFd, dirPath, name, value.data(), value.size());
    if (length < 0) {
        error = errno;
        return std::nullopt;
    }
    error = 0;
    value.resize(static_cast<std::size_t>(length));
    return ParseDosAttrib(value);
}

// The attribute byte of a host entry of name `hostName` and stat `st`
// whose stored attributes are `stored`.
std::uint8_t AttributesOf(std::optional<std::uint8_t> stored, const std::string& hostName,
                          const struct stat& st) {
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

bool XattrUnsupported(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// Whether the entry `name` of `dir` may be changed where it leads: true
// when it is no symbolic link, or one that leads to an entry beneath the
// drive's root, as the kernel's ".." entries from there tell. In
// `realPath` the path it leads to (of the entry itself when no link).
bool LeadsBeneath(const HostDir& dir, const std::string& name, std::string& realPath) {
    realPath = JoinHost(dir.path(), name);
    struct stat link {};
    if (fstatat(dir.fd(), name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(link.st_mode)) {
        return true;
    }
    char real[PATH_MAX];
    if (realpath(realPath.c_str(), real) == nullptr) return false;
    realPath = real;
    int fd = ::open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const std::size_t slash = realPath.rfind('/');
        fd = ::open(slash == 0 ? "/" : realPath.substr(0, slash).c_str(),
                    O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return false;
    const auto [device, inode] = dir.chain().front();
    const bool beneath = LiesBeneath(fd, device, inode);
    ::close(fd);
    return beneath;
}

// A search keeps its entries packed in one block, in the order they are
// given: a kind byte, the DOS name and a NUL, then for kHostFollows the host
// name and a NUL. Most host names are the DOS name in lower or upper case
// and are not stored again. The place's `held` is the directory searched,
// kept open until the search ends so that each entry is looked at by its
// name alone, `where` its host path (for a kernel that reads extended
// attributes only by path), its `marks` the identities (device, inode) of
// the directories from the root down to it, and its `time` the directory's
// DOS time for "." and "..".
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

// Reads the packed entry that begins at `offset` of `entries` and moves
// `offset` to the next one; `hostName` is empty for "." and "..".
void ReadPackedEntry(const std::string& entries, std::size_t& offset, std::string_view& dosName,
                     std::string& hostName) {
    const char kind = entries[offset];
    dosName = std::string_view(entries.c_str() + offset + 1);
    offset += dosName.size() + 2;
    switch (kind) {
        case kHostLower:
            hostName = LowerAscii(dosName);
            break;
        case kHostSame:
            hostName = dosName;
            break;
        case kHostFollows:
            hostName = entries.c_str() + offset;
            offset += hostName.size() + 1;
            break;
        default:
            hostName.clear();
            break;
    }
}

// Where the packed entry that begins at `offset` of `entries` ends.
std::size_t PackedEntryEnd(const std::string& entries, std::size_t offset) {
    const char kind = entries[offset];
    offset += std::strlen(entries.c_str() + offset + 1) + 2;
    if (kind == kHostFollows) offset += std::strlen(entries.c_str() + offset) + 1;
    return offset;
}

// The next entry of a search; `hostName` is empty for "." and "..". False at
// the end. `dosName` stays valid until the search ends.
bool TakeSearchEntry(SearchPlace& place, std::string_view& dosName, std::string& hostName) {
    if (place.next >= place.entries.size()) return false;
    ReadPackedEntry(place.entries, place.next, dosName, hostName);
    return true;
}

// Takes what a search needs of the stat of a found entry.
void NoteStat(const struct stat& st, EntryLook& look) {
    look.found = true;
    look.mode = static_cast<std::uint32_t>(st.st_mode);
    look.device = static_cast<std::uint64_t>(st.st_dev);
    look.inode = static_cast<std::uint64_t>(st.st_ino);
    look.size = static_cast<std::int64_t>(st.st_size);
    look.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Whether a search may give a looked-at entry, by its kind and, for a
// directory, its identity; `marks` are those of the directories from the
// root down to the one searched.
bool MayGive(const EntryLook& look, const std::vector<std::uint64_t>& marks) {
    if (!look.found) return false;
    // FIFOs, sockets and devices have no DOS counterpart: a copy would block
    // on them or read them without end.
    if (!S_ISREG(look.mode) && !S_ISDIR(look.mode)) return false;
    if (S_ISDIR(look.mode)) {
        // A directory that leads back to one on the way here would make a
        // tree scan endless: it is left out of searches.
        for (std::size_t i = 0; i + 1 < marks.size(); i += 2) {
            if (marks[i] == look.device && marks[i + 1] == look.inode) return false;
        }
    }
    return true;
}

// Reads the stored attributes of the entry `hostName` of the directory open
// as `dirFd` (path `where`) into `look`.
void AskStored(int dirFd, const std::string& where, const std::string& hostName, EntryLook& look) {
    look.asked = true;
    look.stored = ReadStoredAttributesAt(dirFd, where, hostName, look.storedError);
}

// Whether the directory entry `hostName` of the directory open as `dirFd` is
// a symbolic link, into `look`.
void AskLinked(int dirFd, const std::string& hostName, EntryLook& look) {
    struct stat link {};
    look.linkKnown = true;
    look.linked =
        fstatat(dirFd, hostName.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode);
}

// Looks at the entry `hostName` of the directory open as `dirFd` (path
// `where`) with all the calls a search may give it by, ahead of its giving;
// `refusals` are the looker's own, and learn from it.
void LookAtEntry(int dirFd, const std::string& where, const std::vector<std::uint64_t>& marks,
                 const std::string& hostName, XattrRefusals& refusals, EntryLook& look) {
    struct stat st {};
    if (fstatat(dirFd, hostName.c_str(), &st, 0) != 0) return;
    NoteStat(st, look);
    if (!MayGive(look, marks)) return;
    if (!refusals.Refuses(look.device)) {
        AskStored(dirFd, where, hostName, look);
        refusals.Note(look.device, look.storedError);
    }
    if (S_ISDIR(look.mode)) AskLinked(dirFd, hostName, look);
}

// Fills `found` with a searched entry as `look` tells of it; false when the
// search leaves it out. What the look lacks is asked for now, in the
// directory the place holds; `refusals` tell on which file systems stored
// attributes are not to be asked for, and learn from the entry. A look
// taken ahead gives what a look taken now would: stored attributes asked
// for where `refusals` would not have them asked are not used.
bool GiveSearchEntry(const SearchPlace& place, std::string_view dosName,
                     const std::string& hostName, EntryLook& look, SearchRecord& found,
                     XattrRefusals& refusals) {
    if (!MayGive(look, place.marks)) return false;
    const int dirFd = place.held->fd;
    std::optional<std::uint8_t> stored;
    if (!refusals.Refuses(look.device)) {
        if (!look.asked) AskStored(dirFd, place.where, hostName, look);
        stored = look.stored;
        refusals.Note(look.device, look.storedError);
    }
    struct stat modeOnly {};
    modeOnly.st_mode = static_cast<mode_t>(look.mode);
    const std::uint8_t attributes = AttributesOf(stored, hostName, modeOnly);
    const std::uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
    if ((attributes & special & ~place.attributeMask) != 0) return false;
    const bool directory = S_ISDIR(look.mode);
    if (directory && !look.linkKnown) AskLinked(dirFd, hostName, look);
    found.linked = directory && look.linked;
    found.name = dosName;
    found.attributes = attributes;
    found.time = PackDosTime(static_cast<std::time_t>(look.modified));
    found.size = directory ? 0 : look.size;
    return true;
}

// The entries of a host directory search still to give, looked at on either
// thread in the directory the search holds; each thread learns of refusing
// file systems on its own.
class HostSearchJob final : public SearchAheadJob {
  public:
    HostSearchJob(const SearchPlace& place, std::vector<std::size_t> chunkStarts,
                  std::uint32_t count, const XattrRefusals& refusals)
        : SearchAheadJob(std::move(chunkStarts), count),
          entries_(place.entries),
          where_(place.where),
          marks_(place.marks),
          dir_(place.held),
          refusals_{refusals, refusals} {}

  protected:
    void LookAt(std::size_t& offset, EntryLook& look, Looker who) override {
        std::string_view dosName;
        std::string hostName;
        ReadPackedEntry(entries_, offset, dosName, hostName);
        if (hostName.empty()) return;  // "." or "..": nothing to look at
        LookAtEntry(dir_->fd, where_, marks_, hostName, refusals_[who == Looker::Helper ? 1 : 0],
                    look);
    }
    void Free() override {
        std::string().swap(entries_);
        std::string().swap(where_);
        std::vector<std::uint64_t>().swap(marks_);
        dir_.reset();
    }

  private:
    // A copy of the place's: the place's own may move with it.
    std::string entries_;
    std::string where_;
    std::vector<std::uint64_t> marks_;
    std::shared_ptr<DirHandle> dir_;
    std::array<XattrRefusals, 2> refusals_;
};

// Hands the entries of `place` still to give to the other thread of
// searches when they are enough to pay for it; `refusals` are the drive's.
void StartSearchAhead(SearchPlace& place, SearchAhead& searchAhead, const XattrRefusals& refusals) {
    std::vector<std::size_t> chunkStarts;
    std::uint32_t count = 0;
    for (std::size_t offset = place.next; offset < place.entries.size();
         offset = PackedEntryEnd(place.entries, offset)) {
        if (count % SearchAheadJob::kChunk == 0) chunkStarts.push_back(offset);
        ++count;
    }
    if (count < SearchAhead::kMinEntries) return;
    auto job = std::make_shared<HostSearchJob>(place, std::move(chunkStarts), count, refusals);
    if (searchAhead.Start(job)) place.ahead.Set(std::move(job));
}

// Gives the next entry of a search, from its job when it has one.
ResultCode GiveNextEntry(SearchPlace& place, SearchRecord& found, XattrRefusals& refusals) {
    SearchAheadJob* const job = place.ahead.get();
    std::string_view dosName;
    std::string hostName;
    while (TakeSearchEntry(place, dosName, hostName)) {
        EntryLook look;
        if (job != nullptr) look = job->TakeNext();
        if (hostName.empty()) {
            found.name = dosName;
            found.linked = false;
            found.attributes = kAttrDirectory;
            found.time = place.time;
            found.size = 0;
            return kOk;
        }
        if (job == nullptr) {
            // Looked at only now, so that a search holds no more than the
            // names; in the directory held open, so that the kernel looks up
            // one name.
            struct stat st {};
            if (fstatat(place.held->fd, hostName.c_str(), &st, 0) != 0) continue;
            NoteStat(st, look);
        }
        if (GiveSearchEntry(place, dosName, hostName, look, found, refusals)) return kOk;
    }
    place.Release();
    return kNoMoreFiles;
}

// The host calls of host_file_calls.h through a test's recorder when the
// context holds one; the real calls, with no virtual call, when it does not.
int FlushFile(const DriveContext& context, int fd) {
    return context.hostFileCalls != nullptr ? context.hostFileCalls->Flush(fd) : FlushHostFile(fd);
}
int Place(const DriveContext& context, int fd, int dirFd, const std::string& temporaryName,
          const std::string& name, Placing how) {
    return context.hostFileCalls != nullptr
               ? context.hostFileCalls->Place(fd, dirFd, temporaryName, name, how)
               : PlaceFile(fd, dirFd, temporaryName, name, how);
}
int FlushDirectory(const DriveContext& context, int dirFd) {
    return context.hostFileCalls != nullptr ? context.hostFileCalls->FlushDirectory(dirFd)
                                            : FlushHostDirectory(dirFd);
}
int FlushFileSystem(const DriveContext& context, int fd) {
    return context.hostFileCalls != nullptr ? context.hostFileCalls->FlushFileSystem(fd)
                                            : FlushHostFileSystem(fd);
}

// A path below the drive as one text, its components joined by '\\': the
// key by which a copy planned ahead is matched with its Create.
std::string JoinedComponents(std::span<const std::string> components) {
    std::string joined;
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) joined += '\\';
        joined += components[i];
    }
    return joined;
}

}  // namespace

// ------------------------------------------------------------- open files

// A file open on a host directory drive (or an adopted descriptor, on no
// drive). The drive fills its fields when it opens it; the front's handle
// table owns it and hands it back, closed, to be opened again.
class HostFile final : public DriveFile {
  public:
    explicit HostFile(const DriveContext& drivesContext) : context(&drivesContext) {}
    ~HostFile() override;
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    // The closed host file in `slot`, or a new one put there.
    static HostFile& Reuse(std::unique_ptr<DriveFile>& slot, const DriveContext& context);

    bool IsOpen() const override { return fd >= 0; }
    bool Writable() const override { return writable; }
    ResultCode Read(void* buffer, std::size_t count, std::size_t& moved) override;
    ResultCode Write(const void* buffer, std::size_t count, std::size_t& moved) override;
    ResultCode CopyTo(DriveFile& target, std::size_t count, std::size_t& moved) override;
    ResultCode Close(bool verify) override;
    void Discard() override;
    ResultCode ReadFromMedium() override;
    ResultCode GetTime(std::uint32_t& time) override;
    ResultCode SetTime(std::uint32_t time) override;
    ResultCode GetChangeStamp(ChangeStamp& stamp) override;

    // The drive it was opened on (null for an adopted descriptor): its
    // emulated disk counts what is written, and its names learn where the
    // file is put.
    std::shared_ptr<HostDirectoryDrive> drive;
    const DriveContext* context;
    int fd = -1;
    bool writable = false;
    bool written = false;
    // A time set by SetTime stays the file's time even when data is written
    // after it, as DOS keeps it until close.
    std::optional<std::uint32_t> timeSet;
    bool writtenAfterTime = false;
    // Made new by this process, when the drives' attribute changes counted
    // `freshAt`, and given no attributes since: it holds no stored
    // attributes to mark for backup at close.
    bool fresh = false;
    std::uint64_t freshAt = 0;
    // Bytes read so far, and the size the file had when it was opened for
    // reading (-1 when it was not a regular file).
    std::int64_t position = 0;
    std::int64_t sizeAtOpen = -1;
    // The stamp of the stat taken when the file was opened for reading, good
    // until its first read: the stamp asked for right after the open costs
    // no second stat.
    std::optional<ChangeStamp> stampAtOpen;
    // A file made by Create, not yet under its name: it is written in the
    // host directory open as `dirFd` (held by `dirHold`, identity
    // `dirDevice`, `dirInode`), unnamed or under the hidden `temporaryName`,
    // and becomes `hostName` at close, replacing the entry of that name when
    // `replaces`.
    int dirFd = -1;
    std::shared_ptr<DirHandle> dirHold;
    std::uint64_t dirDevice = 0;
    std::uint64_t dirInode = 0;
    std::string hostName;
    std::string temporaryName;
    bool replaces = false;
    // A file made ahead by the read-ahead thread: it holds `preparedSize`
    // bytes, `prepared`'s or, `preparedInKernel`, those the kernel copied of
    // a source as it stood at `prepared->atEnd`, and the time
    // `preparedTime`, while the run has written only the first `preparedAt`
    // of them (each write found equal to what is there, or each transfer
    // from the source opened as `preparedFrom` found to be what the kernel
    // copied).
    std::shared_ptr<const ReadAheadData> prepared;
    std::int64_t preparedSize = 0;
    bool preparedInKernel = false;
    std::uint32_t preparedTime = 0;
    std::int64_t preparedAt = 0;
    std::uint64_t preparedFrom = 0;
    // Tells this opening of a source from any other, for the above.
    std::uint64_t openSerial = 0;

  private:
    // A file made ahead becomes what the run wrote to it: cut to what was
    // written, and written at its end from now on.
    ResultCode Settle();
    // Takes the next `count` bytes of this source as moved to `to`, a copy
    // made ahead by the kernel from this very file as it is: gives false
    // when that cannot be told, and the data is then moved anew.
    bool PassOverMadeAhead(HostFile& to, std::size_t count, std::size_t& moved);
    // The emulated disk the file is on; nullptr on any other drive.
    [[nodiscard]] EmulatedDisk* Disk() const {
        return drive != nullptr && drive->disk_ ? &*drive->disk_ : nullptr;
    }
    // What a write of `count` bytes at the file's position may take of an
    // emulated disk. Gives the size before the write in `before` and the
    // position in `at`; not 0 when they cannot be read.
    ResultCode Room(std::size_t count, struct stat& before, off_t& at, std::size_t& allowed);
    // Keeps what a write (or a copy into the file) of `allowed` bytes that
    // moved `moved` changes: the written flags and an emulated disk's usage.
    void NoteWritten(const struct stat& before, off_t at, std::size_t allowed, std::size_t moved);
    // Puts a file made by Create under its name; a condition the user can
    // correct leaves it as it was, any other failure discards it.
    ResultCode PutInPlace(bool verify);
    // Lets go of a file made by Create that is not in place: its data and
    // its clusters on an emulated disk.
    void DropUnnamed();
    // Back to closed, with nothing held.
    void Forget();
};

HostFile::~HostFile() {
    if (dirFd >= 0) {
        DropUnnamed();
    } else if (fd >= 0) {
        ::close(fd);
    }
}

HostFile& HostFile::Reuse(std::unique_ptr<DriveFile>& slot, const DriveContext& context) {
    if (auto* file = dynamic_cast<HostFile*>(slot.get()); file != nullptr && !file->IsOpen()) {
        file->context = &context;
        return *file;
    }
    auto made = std::make_unique<HostFile>(context);
    HostFile& file = *made;
    slot = std::move(made);
    return file;
}

void HostFile::Forget() {
    drive.reset();
    fd = -1;
    writable = false;
    written = false;
    timeSet.reset();
    writtenAfterTime = false;
    fresh = false;
    freshAt = 0;
    position = 0;
    sizeAtOpen = -1;
    stampAtOpen.reset();
    dirFd = -1;
    dirHold.reset();
    dirDevice = 0;
    dirInode = 0;
    hostName.clear();
    temporaryName.clear();
    replaces = false;
    prepared.reset();
    preparedSize = 0;
    preparedInKernel = false;
    preparedTime = 0;
    preparedAt = 0;
    preparedFrom = 0;
    openSerial = 0;
}

ResultCode HostFile::Settle() {
    if (!prepared) return kOk;
    if (preparedAt != preparedSize) {
        // Kept as it is when this fails, so that a retry cuts it again.
        if (ftruncate(fd, static_cast<off_t>(preparedAt)) != 0 ||
            lseek(fd, static_cast<off_t>(preparedAt), SEEK_SET) < 0) {
            return DosCodeOfErrno(errno, kFileNotFound);
        }
        // The cut moved the file's time.
        if (timeSet) writtenAfterTime = true;
    }
    prepared.reset();
    return kOk;
}

ResultCode HostFile::Read(void* buffer, std::size_t count, std::size_t& moved) {
    stampAtOpen.reset();
    moved = 0;
    if (const ResultCode rc = Settle(); rc != kOk) return rc;
    char* out = static_cast<char*>(buffer);
    while (moved < count) {
        const ssize_t n = ::read(fd, out + moved, count - moved);
        if (n < 0) {
            // A read that waits (a pipe, a stalled network file system)
            // gives way to Ctrl-C at once.
            if (errno == EINTR && !context->BreakStops()) continue;
            return DosCodeOfErrno(errno, kFileNotFound);
        }
        if (n == 0) break;
        moved += static_cast<std::size_t>(n);
        position += n;
        // A short read that reaches the size the file had at opening is its
        // end: asking again would only confirm it, one system call per file.
        if (sizeAtOpen >= 0 && position >= sizeAtOpen) break;
    }
    return kOk;
}

ResultCode HostFile::Room(std::size_t count, struct stat& before, off_t& at, std::size_t& allowed) {
    allowed = count;
    // Only an emulated disk needs its cluster size here; asking the host file
    // system for it on every block would cost a system call per write.
    EmulatedDisk* disk = Disk();
    if (disk == nullptr) return kOk;
    if (fstat(fd, &before) != 0) return DosCodeOfErrno(errno, kFileNotFound);
    at = lseek(fd, 0, SEEK_CUR);
    if (at < 0) return DosCodeOfErrno(errno, kFileNotFound);
    if (!disk->Known()) {
        HostDir root;
        if (drive->ReadyRoot(root) == kOk) drive->EnsureUsage(root, false);
    }
    // The file may grow into its last cluster's slack and the free
    // clusters; what passes them is not written (the disk is full).
    allowed = disk->Room(before.st_size, at, count);
    return kOk;
}

void HostFile::NoteWritten(const struct stat& before, off_t at, std::size_t allowed,
                           std::size_t moved) {
    if (moved > 0 || allowed > 0) written = true;
    if (timeSet) writtenAfterTime = true;
    if (EmulatedDisk* disk = Disk(); disk != nullptr) {
        disk->NoteGrowth(
            before.st_size,
            std::max<std::int64_t>(before.st_size, at + static_cast<std::int64_t>(moved)));
    }
}

ResultCode HostFile::Write(const void* buffer, std::size_t count, std::size_t& moved) {
    moved = 0;
    if (prepared && !preparedInKernel &&
        count <= static_cast<std::size_t>(preparedSize - preparedAt) &&
        std::memcmp(prepared->bytes.data() + preparedAt, buffer, count) == 0) {
        // Already there, as the thread wrote it.
        preparedAt += static_cast<std::int64_t>(count);
        moved = count;
        return kOk;
    }
    if (const ResultCode rc = Settle(); rc != kOk) return rc;
    struct stat before {};
    off_t at = 0;
    std::size_t allowed = count;
    if (const ResultCode rc = Room(count, before, at, allowed); rc != kOk) return rc;
    const int error =
        WriteAll(fd, static_cast<const char*>(buffer), allowed, moved, context->breakPending);
    NoteWritten(before, at, allowed, moved);
    // A full host disk is a short write, as on DOS; other failures are errors.
    if (error != 0 && error != ENOSPC && error != EDQUOT) {
        return DosCodeOfErrno(error, kFileNotFound);
    }
    return kOk;
}

bool HostFile::PassOverMadeAhead(HostFile& to, std::size_t count, std::size_t& moved) {
    if (!to.prepared || !to.preparedInKernel || to.preparedAt != position ||
        to.preparedAt >= to.preparedSize) {
        return false;
    }
    // The first transfer finds the source opened as it was when the copy
    // was made (any write since moved its change time); the next ones find
    // the same opening of it.
    const bool same = position == 0
                          ? stampAtOpen && *stampAtOpen == ChangeStampOf(to.prepared->atEnd)
                          : to.preparedFrom == openSerial;
    if (!same) return false;
    const auto step = static_cast<std::int64_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(to.preparedSize - position)));
    // Reads after the copy go on from its end, as after the kernel's.
    if (lseek(fd, position + step, SEEK_SET) < 0) return false;
    position += step;
    to.preparedAt = position;
    to.preparedFrom = openSerial;
    moved = static_cast<std::size_t>(step);
    return true;
}

ResultCode HostFile::CopyTo(DriveFile& target, std::size_t count, std::size_t& moved) {
    moved = 0;
    // Only between two host files can the kernel move the data.
    auto* to = dynamic_cast<HostFile*>(&target);
    if (to == nullptr) {
        stampAtOpen.reset();
        return kInvalidFunction;
    }
    if (PassOverMadeAhead(*to, count, moved)) {
        stampAtOpen.reset();
        return kOk;
    }
    stampAtOpen.reset();
    if (const ResultCode rc = Settle(); rc != kOk) return rc;
    if (const ResultCode rc = to->Settle(); rc != kOk) return rc;
    struct stat before {};
    off_t at = 0;
    std::size_t allowed = count;
    if (const ResultCode rc = to->Room(count, before, at, allowed); rc != kOk) return rc;
    const int error =
        CopyInKernel(fd, position, sizeAtOpen, to->fd, allowed, moved, context->breakPending);
    // Refused before anything moved: the files are as they were, and the
    // caller moves the data itself. Refused later, the count is short and
    // the caller's next transfer is refused at once.
    if (moved == 0 && HostRefusesCopy(error)) return kInvalidFunction;
    to->NoteWritten(before, at, allowed, moved);
    if (error != 0 && error != ENOSPC && error != EDQUOT && !HostRefusesCopy(error)) {
        return DosCodeOfErrno(error, kFileNotFound);
    }
    return kOk;
}

ResultCode HostFile::Close(bool verify) {
    ResultCode rc = Settle();
    if (rc != kOk && IsRetryableCondition(rc)) return rc;
    if (written) {
        if (timeSet && writtenAfterTime) {
            const timespec times[2] = {{0, UTIME_OMIT}, {UnpackDosTime(*timeSet), 0}};
            futimens(fd, times);
        }
        // Writing marks a file for backup, as DOS does, where the file keeps
        // its attributes in the extended attribute.
        const bool stillFresh =
            fresh && drive != nullptr && drive->shared_->attributeChanges == freshAt;
        char value[128];
        const ssize_t length =
            stillFresh ? -1 : fgetxattr(fd, kDosAttribXattr, value, sizeof value);
        if (length >= 0) {
            const auto stored =
                ParseDosAttrib(std::string_view(value, static_cast<size_t>(length)));
            if (stored && (*stored & kAttrArchive) == 0) {
                const std::string text = FormatDosAttrib(*stored | kAttrArchive);
                fsetxattr(fd, kDosAttribXattr, text.data(), text.size(), 0);
            }
        }
        // With verify on, the data is on storage before the file takes its
        // name: a name given first could outlive the data at a power cut.
        if (const int error = verify ? FlushFile(*context, fd) : 0; error != 0 && error != EINVAL) {
            rc = DosCodeOfErrno(error, kFileNotFound);
            // A condition the user can correct (a disk made read-only, a
            // drive gone) keeps the file open, so that the close can be
            // tried again as on DOS.
            if (IsRetryableCondition(rc)) return rc;
        }
    }
    if (dirFd >= 0) {
        // A file that could not be flushed may not hold what was written:
        // it never takes the name.
        if (rc != kOk) {
            DropUnnamed();
            return rc;
        }
        rc = PutInPlace(verify);
        // Not in place: kept open for the retry, or discarded.
        if (dirFd >= 0 || fd < 0) return rc;
    }
    if (::close(fd) != 0 && rc == kOk && errno != EINTR) {
        rc = DosCodeOfErrno(errno, kFileNotFound);
    }
    Forget();
    return rc;
}

ResultCode HostFile::PutInPlace(bool verify) {
    // The clusters of the file replaced are given back only now: until
    // here it stood whole beside the new one.
    std::int64_t replaced = 0;
    EmulatedDisk* disk = Disk();
    struct stat old {};
    if (disk != nullptr && fstatat(dirFd, hostName.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(old.st_mode)) {
        replaced = disk->Clusters(old.st_size);
    }
    const int error = Place(*context, fd, dirFd, temporaryName, hostName,
                            replaces ? Placing::kReplace : Placing::kNewName);
    if (error != 0) {
        const ResultCode rc = DosCodeOfErrno(error, kPathNotFound);
        if (!IsRetryableCondition(rc)) DropUnnamed();
        return rc;
    }
    if (disk != nullptr) {
        disk->Adjust(-replaced);
        disk->RemoveUnnamed(fd);
    }
    drive->held_.NoteChange(dirDevice, dirInode, {},
                            replaces ? std::vector<std::string>{} : std::vector{hostName});
    ResultCode rc = kOk;
    // With verify on, the new entry is on stable storage too when the close
    // returns.
    if (const int flushError = verify ? FlushDirectory(*context, dirFd) : 0;
        flushError != 0 && flushError != EINVAL) {
        rc = DosCodeOfErrno(flushError, kPathNotFound);
    }
    dirHold.reset();
    dirFd = -1;
    temporaryName.clear();
    return rc;
}

void HostFile::DropUnnamed() {
    if (EmulatedDisk* disk = Disk(); disk != nullptr) {
        struct stat st {};
        if (fstat(fd, &st) == 0) disk->Adjust(-disk->Clusters(st.st_size));
        disk->RemoveUnnamed(fd);
    }
    RemoveTemporaryName(dirFd, temporaryName);
    ::close(fd);
    Forget();
}

void HostFile::Discard() {
    if (dirFd >= 0) {
        DropUnnamed();
        return;
    }
    ::close(fd);
    Forget();
}

ResultCode HostFile::ReadFromMedium() {
    if (const ResultCode rc = Settle(); rc != kOk) return rc;
    // Written pages still in memory would be read back as they were meant to
    // be, not as the medium holds them: write them out and let them go.
    if (fdatasync(fd) != 0 && errno != EINVAL && errno != EROFS) {
        return DosCodeOfErrno(errno, kFileNotFound);
    }
    (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    return kOk;
}

ResultCode HostFile::GetTime(std::uint32_t& time) {
    if (const ResultCode rc = Settle(); rc != kOk) return rc;
    struct stat st {};
    if (fstat(fd, &st) != 0) return DosCodeOfErrno(errno, kFileNotFound);
    time = PackDosTime(st.st_mtim.tv_sec);
    return kOk;
}

ResultCode HostFile::SetTime(std::uint32_t time) {
    if (prepared && time == preparedTime) {
        // The thread gave it this time after its last write.
        timeSet = time;
        writtenAfterTime = false;
        return kOk;
    }
    if (const ResultCode rc = Settle(); rc != kOk) return rc;
    const timespec times[2] = {{0, UTIME_OMIT}, {UnpackDosTime(time), 0}};
    if (futimens(fd, times) != 0) return DosCodeOfErrno(errno, kFileNotFound);
    timeSet = time;
    writtenAfterTime = false;
    return kOk;
}

ResultCode HostFile::GetChangeStamp(ChangeStamp& stamp) {
    if (const ResultCode rc = Settle(); rc != kOk) return rc;
    if (stampAtOpen) {
        stamp = *stampAtOpen;
        return kOk;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) return DosCodeOfErrno(errno, kFileNotFound);
    stamp = ChangeStampOf(st);
    return kOk;
}

// A small source file that the read-ahead thread read (up to the cap it was
// given): reads come from memory, and its stamps are those the thread took
// around its reading, so that a change while it was read shows as it would
// to the run's own reads.
class AheadFile final : public DriveFile {
  public:
    // The closed read-ahead file in `slot`, or a new one put there.
    static AheadFile& Reuse(std::unique_ptr<DriveFile>& slot) {
        if (auto* file = dynamic_cast<AheadFile*>(slot.get()); file != nullptr && !file->IsOpen()) {
            return *file;
        }
        auto made = std::make_unique<AheadFile>();
        AheadFile& file = *made;
        slot = std::move(made);
        return file;
    }

    void Open(std::shared_ptr<const ReadAheadData> data) {
        data_ = std::move(data);
        position_ = 0;
        readYet_ = false;
    }

    bool IsOpen() const override { return data_ != nullptr; }
    bool Writable() const override { return false; }
    ResultCode Read(void* buffer, std::size_t count, std::size_t& moved) override {
        readYet_ = true;
        moved = std::min(count, data_->bytes.size() - position_);
        if (moved > 0) std::memcpy(buffer, data_->bytes.data() + position_, moved);
        position_ += moved;
        return kOk;
    }
    ResultCode Write(const void*, std::size_t, std::size_t& moved) override {
        moved = 0;
        return kAccessDenied;
    }
    // The bytes are in memory already: they go to the target as a write,
    // short where the target's disk is full.
    ResultCode CopyTo(DriveFile& target, std::size_t count, std::size_t& moved) override {
        readYet_ = true;
        moved = 0;
        const std::size_t want = std::min(count, data_->bytes.size() - position_);
        if (want == 0) return kOk;
        const ResultCode rc = target.Write(data_->bytes.data() + position_, want, moved);
        position_ += moved;
        return rc;
    }
    ResultCode Close(bool) override {
        data_.reset();
        return kOk;
    }
    void Discard() override { data_.reset(); }
    ResultCode ReadFromMedium() override { return kOk; }
    ResultCode GetTime(std::uint32_t& time) override {
        time = PackDosTime(Now().st_mtim.tv_sec);
        return kOk;
    }
    ResultCode SetTime(std::uint32_t) override { return kAccessDenied; }
    ResultCode GetChangeStamp(ChangeStamp& stamp) override {
        stamp = ChangeStampOf(Now());
        return kOk;
    }

  private:
    // The file as the thread last saw it: at its open until the run reads.
    [[nodiscard]] const struct stat& Now() const { return readYet_ ? data_->atEnd : data_->atOpen; }

    std::shared_ptr<const ReadAheadData> data_;
    std::size_t position_ = 0;
    bool readYet_ = false;
};

// ------------------------------------------------------------------ drive

HostDirectoryDrive::HostDirectoryDrive(const DriveSpec& spec, const DriveContext& context,
                                       std::shared_ptr<HostDrivesShared> shared)
    : spec_(spec), context_(context), shared_(std::move(shared)), held_(shared_->held) {
    if (spec_.size > 0) disk_.emplace(spec_.dir, spec_.size, spec_.cluster);
}

ResultCode HostDirectoryDrive::ReadyRoot(HostDir& root) {
    return held_.Walk(spec_.letter, spec_.dir, {}, root);
}

ResultCode HostDirectoryDrive::CheckReady() {
    return held_.CheckRoot(spec_.letter, spec_.dir);
}

ResultCode HostDirectoryDrive::CheckDirectory(DrivePath path) {
    HostDir dir;
    return held_.Walk(spec_.letter, spec_.dir, path.components, dir);
}

void HostDirectoryDrive::LetGoOfHeld() {
    // What was read ahead may not be what the files hold after the wait.
    shared_->readAhead.Cancel();
    // What was looked at ahead in searches may have changed too.
    shared_->searchAhead.LetGo();
    held_.LetGo();
    if (disk_) disk_->Forget();
    xattrRefusals_.Forget();
    madeDirectories_.clear();
    pendingPlace_.reset();
}

ResultCode HostDirectoryDrive::LocateParent(DrivePath path, bool changes, HostDir& dir,
                                            std::optional<std::string>& name) {
    if (path.components.empty()) {
        if (const ResultCode rc = ReadyRoot(dir); rc != kOk) return rc;
        name = std::string();
        return kOk;
    }
    if (const ResultCode rc = held_.CheckRoot(spec_.letter, spec_.dir); rc != kOk) return rc;
    if (const ResultCode rc =
            held_.Walk(spec_.letter, spec_.dir, path.components.first(path.components.size() - 1),
                       dir, changes);
        rc != kOk) {
        return rc;
    }
    name = CutToShortName(path.components.back());
    return kOk;
}

ResultCode HostDirectoryDrive::LocateEntry(DrivePath path, bool changes, HostDir& dir,
                                           HostEntry& entry) {
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, changes, dir, name); rc != kOk) return rc;
    if (name && name->empty()) {
        // The root itself.
        entry.name.clear();
        entry.st = dir.st;
        return kOk;
    }
    if (!name) return kFileNotFound;
    if (!held_.FindEntry(dir, *name, entry)) return DosCodeOfErrno(errno, kFileNotFound);
    return kOk;
}

void HostDirectoryDrive::EnsureUsage(const HostDir& dir, bool force) {
    // The first of the chain is the drive's root, as it was found when the
    // operation began.
    const auto [device, inode] = dir.chain().front();
    disk_->Ensure(device, inode, force);
}

std::uint32_t HostDirectoryDrive::PlainClusterBytes() const {
    if (spec_.cluster != 0) return spec_.cluster;
    struct statvfs fs {};
    if (statvfs(spec_.dir.c_str(), &fs) == 0 && fs.f_bsize > 0 && fs.f_bsize <= UINT32_MAX) {
        return static_cast<std::uint32_t>(fs.f_bsize);
    }
    return EmulatedDisk::kDefaultCluster;
}

ResultCode HostDirectoryDrive::MakeDirectory(DrivePath path) {
    HostDir dir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, true, dir, name); rc != kOk) return rc;
    if (!name || name->empty()) return kAccessDenied;
    HostEntry existing;
    if (held_.FindEntry(dir, *name, existing)) return kAccessDenied;
    if (disk_) {
        EnsureUsage(dir, false);
        if (!disk_->RoomForDirectory()) return kAccessDenied;  // no cluster left for it
    }
    const std::string hostName = LowerAscii(*name);
    if (mkdirat(dir.fd(), hostName.c_str(), 0777) != 0) {
        return DosCodeOfErrno(errno, kPathNotFound);
    }
    held_.NoteChange(dir, {}, {hostName});
    if (disk_) disk_->Adjust(disk_->ClusterBytes());
    ++directoriesMade_;
    if (struct stat made{}; fstatat(dir.fd(), hostName.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
        madeDirectories_[{made.st_dev, made.st_ino}] = {dir.st.st_dev, dir.st.st_ino};
    }
    return kOk;
}

ResultCode HostDirectoryDrive::GetFigures(DriveFigures& figures) {
    HostDir root;
    if (const ResultCode rc = ReadyRoot(root); rc != kOk) return rc;
    if (disk_) {
        EnsureUsage(root, true);
        figures.totalBytes = disk_->Size();
        figures.freeBytes = disk_->FreeBytes();
        figures.bytesPerCluster = disk_->ClusterBytes();
        return kOk;
    }
    const std::uint32_t cluster = PlainClusterBytes();
    struct statvfs fs {};
    if (statvfs(root.path().c_str(), &fs) != 0) return DosCodeOfErrno(errno, kDriveNotReady);
    const auto unit = static_cast<std::int64_t>(fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize);
    figures.totalBytes = static_cast<std::int64_t>(fs.f_blocks) * unit;
    figures.freeBytes = static_cast<std::int64_t>(fs.f_bavail) * unit;
    figures.bytesPerCluster = cluster;
    return kOk;
}

ResultCode HostDirectoryDrive::FindFirst(DrivePath directory, std::string_view pattern,
                                         std::uint8_t attributeMask, SearchPlace& place,
                                         SearchRecord& found) {
    HostDir dir;
    if (const ResultCode rc = held_.Walk(spec_.letter, spec_.dir, directory.components, dir);
        rc != kOk) {
        return rc;
    }
    if (pattern.empty()) return kNoMoreFiles;
    place.where = dir.path();
    place.held = dir.handle;
    for (const auto& [device, inode] : dir.chain()) {
        place.marks.push_back(device);
        place.marks.push_back(inode);
    }
    place.attributeMask = attributeMask;
    place.time = PackDosTime(dir.st.st_mtim.tv_sec);
    // As DOS does, a subdirectory's search starts with "." and "..".
    if (!directory.components.empty() && (attributeMask & kAttrDirectory) != 0) {
        for (const char* dotName : {".", ".."}) {
            if (MatchesDosPattern(pattern, dotName)) AppendSearchEntry(place.entries, dotName, {});
        }
    }
    if (!HasWildcards(pattern)) {
        HostEntry entry;
        const std::optional<std::string> name = CutToShortName(pattern);
        if (name && held_.FindEntry(dir, *name, entry)) {
            if (place.entries.empty()) {
                // The only entry, and it has been looked at already.
                EntryLook look;
                NoteStat(entry.st, look);
                const bool given =
                    GiveSearchEntry(place, *name, entry.name, look, found, xattrRefusals_);
                place.Release();
                return given ? kOk : kNoMoreFiles;
            }
            AppendSearchEntry(place.entries, *name, entry.name);
        }
    } else {
        HostNameList names;
        struct stat dirStat {};
        if (fstat(dir.fd(), &dirStat) != 0 || !ReadHostNamesAt(dir.fd(), names)) {
            const int error = errno;
            place.Release();
            return DosCodeOfErrno(error, kPathNotFound);
        }
        // Read anyway: later lookups in this directory need not read it
        // again, and they find the aliases given here.
        std::vector<DosNameEntry> entries;
        held_.KeepNames(dirStat, names, MonotonicNow(), entries);
        std::size_t matched = 0;
        for (const DosNameEntry& entry : entries) {
            const std::string_view dosName = entry.dos.view();
            if (MatchesDosPattern(pattern, dosName)) {
                AppendSearchEntry(place.entries, dosName, names[entry.host]);
                ++matched;
            }
        }
        // The first entry is given now, by this thread; the others may be
        // looked at on the other thread from the first FindNext on, so that
        // what changes before it is seen as a search without it sees it.
        place.ahead.wanted = context_.quietForReadAhead && matched > SearchAhead::kMinEntries;
    }
    place.entries.shrink_to_fit();
    return GiveNextEntry(place, found, xattrRefusals_);
}

ResultCode HostDirectoryDrive::FindNext(SearchPlace& place, SearchRecord& found) {
    if (place.ahead.wanted) {
        place.ahead.wanted = false;
        StartSearchAhead(place, shared_->searchAhead, xattrRefusals_);
    } else if (const SearchAheadJob* job = place.ahead.get();
               job != nullptr && job->Generation() != shared_->searchAhead.Generation()) {
        // The held directories were let go of since the job began (a key
        // wait): its entries are looked at again, as they are now.
        place.ahead.Reset();
    }
    return GiveNextEntry(place, found, xattrRefusals_);
}

ResultCode HostDirectoryDrive::OpenRead(DrivePath path, std::unique_ptr<DriveFile>& file) {
    HostDir dir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, false, dir, name); rc != kOk) return rc;
    if (!name) return kFileNotFound;
    if (name->empty()) return kAccessDenied;
    int fd = -1;
    struct stat st {};
    for (bool retried = false;; retried = true) {
        HostEntry entry;
        if (!held_.FindEntry(dir, *name, entry, false)) {
            return DosCodeOfErrno(errno, kFileNotFound);
        }
        // Only a regular file is opened at all: opening a device may act on
        // it. Names the host gave as regular files or directories are
        // opened at once; their type comes from the descriptor.
        if (entry.statKnown && !S_ISREG(entry.st.st_mode)) return kAccessDenied;
        if (std::shared_ptr<const ReadAheadData> ahead;
            !retried && context_.quietForReadAhead &&
            shared_->readAhead.Take(static_cast<std::uint64_t>(dir.st.st_dev),
                                    static_cast<std::uint64_t>(dir.st.st_ino), entry.name, ahead)) {
            AheadFile::Reuse(file).Open(std::move(ahead));
            return kOk;
        }
        const ResultCode rc = OpenRegular(dir.fd(), entry.name, O_RDONLY, fd, st);
        if (rc == kOk) break;
        // The kept names were out of date: the directory is read again.
        if (rc != kFileNotFound || entry.statKnown || retried) return rc;
        if (held_.RereadNames(dir, MonotonicNow()) == nullptr) return rc;
    }
    HostFile& opened = HostFile::Reuse(file, context_);
    opened.drive = shared_from_this();
    opened.fd = fd;
    opened.sizeAtOpen = st.st_size;
    opened.stampAtOpen = ChangeStampOf(st);
    opened.openSerial = NextOpenSerial();
    return kOk;
}

bool HostDirectoryDrive::ReadAhead(DrivePath path, std::int64_t size,
                                   const std::function<bool(ReadAheadTarget&)>& planCopy,
                                   const CopyAhead* copy) {
    // A larger file only when the kernel is to copy it whole: its copy may
    // then be made ahead without reading it.
    const bool inKernel =
        copy != nullptr && copy->inKernel && size > SourceReadAhead::kMaxFileSize && planCopy;
    if (!context_.quietForReadAhead || size < 0 ||
        (size > SourceReadAhead::kMaxFileSize && !inKernel)) {
        return false;
    }
    if (!shared_->readAhead.HasRoom(size + 1, inKernel)) return false;
    // The file is found as OpenRead will find it, through the names held
    // now; the open must then reach the same entry of the same directory
    // for the data to be used.
    HostDir dir;
    std::optional<std::string> name;
    if (LocateParent(path, false, dir, name) != kOk || !name || name->empty()) return false;
    HostEntry entry;
    if (!held_.FindEntry(dir, *name, entry, false)) return false;
    if (entry.statKnown && !S_ISREG(entry.st.st_mode)) return false;
    ReadAheadTarget target;
    const bool copyAhead = planCopy && planCopy(target);
    if (inKernel && !copyAhead) return false;
    if (inKernel) target.runWritesBefore = copy->bytesBefore;
    // As a read is capped: the listed length and one byte more, so that a
    // file that grew shows it.
    return shared_->readAhead.Add(dir.handle, static_cast<std::uint64_t>(dir.st.st_dev),
                                  static_cast<std::uint64_t>(dir.st.st_ino), entry.name, size + 1,
                                  context_.quietForReadAhead, copyAhead ? &target : nullptr,
                                  inKernel);
}

bool HostDirectoryDrive::PlanCopyAhead(DrivePath path, std::uint32_t time,
                                       ReadAheadTarget& target) {
    // Not where the drive's usage is counted, where files are never
    // unnamed, nor on a drive that may not be changed.
    if (disk_ || context_.namedTemporaries || spec_.readOnly) return false;
    // The next files of a directory found missing a moment ago: it still is
    // unless this drive has made one since.
    std::string directory;
    if (path.components.size() >= 2 && pendingPlace_ && pendingPlace_->made == directoriesMade_) {
        directory = JoinedComponents(path.components.first(path.components.size() - 1));
        if (pendingPlace_->path == directory) {
            return PlanCopyAboveItsDirectory(path, std::move(directory), time, target);
        }
    }
    HostDir dir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, false, dir, name); rc != kOk) {
        if (rc != kPathNotFound || path.components.size() < 2) return false;
        if (directory.empty()) {
            directory = JoinedComponents(path.components.first(path.components.size() - 1));
        }
        return PlanCopyAboveItsDirectory(path, std::move(directory), time, target);
    }
    if (!name || name->empty()) return false;
    // Only a new name: what Create does with one that exists (replacing it,
    // through a link) is left to it.
    HostEntry entry;
    if (held_.FindEntry(dir, *name, entry) || errno != ENOENT) return false;
    target.hostName = LowerAscii(*name);
    if (IsImageEntry(dir, target.hostName)) return false;
    target.dir = dir.handle;
    target.device = static_cast<std::uint64_t>(dir.st.st_dev);
    target.inode = static_cast<std::uint64_t>(dir.st.st_ino);
    target.time = time;
    target.hostTime = UnpackDosTime(time);
    return true;
}

bool HostDirectoryDrive::PlanCopyAboveItsDirectory(DrivePath path, std::string directory,
                                                   std::uint32_t time, ReadAheadTarget& target) {
    // The run makes a copy's directory when it comes to its first file, long
    // after the files that follow were offered: the copies of those are
    // made above it, unnamed, and linked into it once it is made, when it
    // is the run's own (see MadeBelow).
    const std::optional<std::string> name = CutToShortName(path.components.back());
    if (!name || name->empty()) return false;
    const auto directories = path.components.first(path.components.size() - 1);
    if (!pendingPlace_ || pendingPlace_->made != directoriesMade_ ||
        pendingPlace_->path != directory) {
        pendingPlace_.reset();
        HostDir above;
        if (ReadyRoot(above) != kOk) return false;
        std::size_t reached = directories.size();
        while (reached > 0 && held_.Walk(spec_.letter, spec_.dir, directories.first(reached - 1),
                                         above, false) != kOk) {
            --reached;
        }
        if (reached == 0) return false;
        pendingPlace_ = PendingPlace{std::move(directory), std::move(above), directoriesMade_};
    }
    const HostDir& above = pendingPlace_->above;
    target.dir = above.handle;
    target.device = static_cast<std::uint64_t>(above.st.st_dev);
    target.inode = static_cast<std::uint64_t>(above.st.st_ino);
    target.hostName.clear();
    target.pendingPath = pendingPlace_->path;
    target.pendingPath += '\\';
    target.pendingPath += path.components.back();
    target.time = time;
    target.hostTime = UnpackDosTime(time);
    return true;
}

bool HostDirectoryDrive::MadeBelow(Identity id, Identity above) const {
    // Each step goes up one directory made here; a chain longer than their
    // number is none.
    for (std::size_t steps = 0; steps < madeDirectories_.size(); ++steps) {
        const auto made = madeDirectories_.find(id);
        if (made == madeDirectories_.end()) return false;
        if (made->second == above) return true;
        id = made->second;
    }
    return false;
}

ResultCode HostDirectoryDrive::Create(DrivePath path, HandleRoom room,
                                      std::unique_ptr<DriveFile>& file) {
    HostDir dir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, true, dir, name); rc != kOk) return rc;
    if (!name || name->empty()) return kAccessDenied;
    if (room == HandleRoom::Full) return kTooManyOpenFiles;
    if (disk_) EnsureUsage(dir, false);
    std::string placeDir = dir.path();
    std::shared_ptr<DirHandle> dirHold = dir.handle;
    auto dirDevice = static_cast<std::uint64_t>(dir.st.st_dev);
    auto dirInode = static_cast<std::uint64_t>(dir.st.st_ino);
    std::string hostName;
    bool replaces = false;
    HostEntry entry;
    if (IsImageEntry(dir, LowerAscii(*name)) ||
        (held_.FindEntry(dir, *name, entry) && IsImageEntry(dir, entry.name))) {
        return kAccessDenied;
    }
    if (held_.FindEntry(dir, *name, entry)) {
        // A file whose name exists is replaced, as DOS's truncation does;
        // what DOS would refuse is refused now, not when the copy is done.
        if (!S_ISREG(entry.st.st_mode) || (entry.st.st_mode & S_IWUSR) == 0) {
            return kAccessDenied;
        }
        hostName = entry.name;
        replaces = true;
        // A name that is a symbolic link to a file of the drive: the file it
        // leads to is replaced, as writing through the link would. One that
        // leads out of the drive is replaced itself, as a name: nothing
        // outside is changed.
        std::string target;
        struct stat link {};
        if (fstatat(dir.fd(), entry.name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(link.st_mode) && LeadsBeneath(dir, entry.name, target)) {
            const std::size_t slash = target.rfind('/');
            placeDir = slash == 0 ? "/" : target.substr(0, slash);
            hostName = target.substr(slash + 1);
            const int placeFd = ::open(placeDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (placeFd < 0) return DosCodeOfErrno(errno, kPathNotFound);
            dirHold = std::make_shared<DirHandle>(placeFd);
            struct stat placeStat {};
            if (fstat(placeFd, &placeStat) != 0) return DosCodeOfErrno(errno, kPathNotFound);
            dirDevice = static_cast<std::uint64_t>(placeStat.st_dev);
            dirInode = static_cast<std::uint64_t>(placeStat.st_ino);
        }
    } else {
        if (errno != ENOENT) return kAccessDenied;
        hostName = LowerAscii(*name);
    }
    const int dirFd = dirHold->fd;
    int fd = -1;
    std::string temporaryName;
    // The copy may have been made ahead, unnamed, in this very directory,
    // or above it before the run made it.
    PreparedCopy prepared;
    if (!replaces && !disk_ && !context_.namedTemporaries) {
        std::optional<std::string> pendingPath;
        if (madeDirectories_.count({dirDevice, dirInode}) != 0) {
            pendingPath = JoinedComponents(path.components);
        }
        if (shared_->readAhead.TakePrepared(dirDevice, dirInode, hostName,
                                            pendingPath ? &*pendingPath : nullptr, prepared) &&
            prepared.madeAbove &&
            !MadeBelow({dirDevice, dirInode}, {prepared.ancestorDevice, prepared.ancestorInode})) {
            // Made above a directory that is not the one the run made there.
            ::close(prepared.fd);
            prepared = PreparedCopy{};
        }
    }
    if (prepared.fd >= 0) {
        fd = prepared.fd;
    } else if (const int error = MakeUnnamed(dirFd, context_.namedTemporaries, fd, temporaryName);
               error != 0) {
        return DosCodeOfErrno(error, kPathNotFound);
    }
    // The hidden name is no entry for DOS, but it changes the directory.
    if (!temporaryName.empty()) held_.NoteChange(dirDevice, dirInode, {}, {});
    if (replaces) {
        // The new file takes the old one's permissions and stored
        // attributes, as truncating it kept them.
        const std::string oldPath = JoinHost(placeDir, hostName);
        (void)fchmod(fd, entry.st.st_mode & 07777);
        char value[256];
        const ssize_t length = getxattr(oldPath.c_str(), kDosAttribXattr, value, sizeof value);
        if (length >= 0) fsetxattr(fd, kDosAttribXattr, value, static_cast<size_t>(length), 0);
    }
    if (disk_) disk_->AddUnnamed(fd);
    HostFile& made = HostFile::Reuse(file, context_);
    made.drive = shared_from_this();
    made.fd = fd;
    made.writable = true;
    made.written = true;
    made.fresh = !replaces;
    made.freshAt = shared_->attributeChanges;
    made.dirFd = dirFd;
    made.dirHold = std::move(dirHold);
    made.dirDevice = dirDevice;
    made.dirInode = dirInode;
    made.hostName = std::move(hostName);
    made.temporaryName = std::move(temporaryName);
    made.replaces = replaces;
    if (prepared.fd >= 0) {
        made.prepared = std::move(prepared.data);
        made.preparedSize = prepared.size;
        made.preparedInKernel = prepared.inKernel;
        made.preparedTime = prepared.time;
    }
    return kOk;
}

ResultCode HostDirectoryDrive::OpenAppend(DrivePath path, std::unique_ptr<DriveFile>& file) {
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, true, dir, entry); rc != kOk) return rc;
    if (entry.name.empty() || !S_ISREG(entry.st.st_mode) || (entry.st.st_mode & S_IWUSR) == 0 ||
        IsImageEntry(dir, entry.name)) {
        return kAccessDenied;
    }
    // Never written through a link that leads out of the drive.
    if (std::string target; !LeadsBeneath(dir, entry.name, target)) return kAccessDenied;
    if (disk_) EnsureUsage(dir, false);
    int fd = -1;
    struct stat st {};
    ResultCode rc = OpenRegular(dir.fd(), entry.name, O_RDWR, fd, st);
    if (rc == kAccessDenied && errno == EACCES) {
        rc = OpenRegular(dir.fd(), entry.name, O_WRONLY, fd, st);
    }
    if (rc != kOk) return rc;
    if (lseek(fd, 0, SEEK_END) < 0) {
        const int error = errno;
        ::close(fd);
        return DosCodeOfErrno(error, kFileNotFound);
    }
    HostFile& opened = HostFile::Reuse(file, context_);
    opened.drive = shared_from_this();
    opened.fd = fd;
    opened.writable = true;
    return kOk;
}

ResultCode HostDirectoryDrive::Flush() {
    HostDir root;
    if (const ResultCode rc = ReadyRoot(root); rc != kOk) return rc;
    const int fd = ::open(root.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return DosCodeOfErrno(errno, kPathNotFound);
    ResultCode rc = kOk;
    if (const int error = FlushFileSystem(context_, fd); error != 0) {
        rc = DosCodeOfErrno(error, kPathNotFound);
    }
    ::close(fd);
    return rc;
}

ResultCode HostDirectoryDrive::Erase(DrivePath path) {
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, true, dir, entry); rc != kOk) return rc;
    if (entry.name.empty() || S_ISDIR(entry.st.st_mode) || (entry.st.st_mode & S_IWUSR) == 0 ||
        IsImageEntry(dir, entry.name)) {
        return kAccessDenied;
    }
    if (unlinkat(dir.fd(), entry.name.c_str(), 0) != 0) {
        return DosCodeOfErrno(errno, kFileNotFound);
    }
    held_.NoteChange(dir, {entry.name}, {});
    if (disk_) disk_->Adjust(-disk_->Clusters(entry.st.st_size));
    return kOk;
}

ResultCode HostDirectoryDrive::Rename(DrivePath from, DrivePath to) {
    HostDir fromDir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(from, true, fromDir, entry); rc != kOk) return rc;
    if (entry.name.empty()) return kAccessDenied;
    HostDir toDir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(to, true, toDir, name); rc != kOk) return rc;
    if (!name || name->empty()) return kAccessDenied;
    HostEntry existing;
    if (held_.FindEntry(toDir, *name, existing)) return kAccessDenied;
    const std::string toName = LowerAscii(*name);
    if (IsImageEntry(fromDir, entry.name) || IsImageEntry(toDir, toName)) return kAccessDenied;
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
            const std::string fromHost = JoinHost(fromDir.path(), entry.name);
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
        held_.NoteChange(fromDir, {entry.name}, {toName}, plain);
    } else {
        held_.NoteChange(fromDir, {entry.name}, {});
        held_.NoteChange(toDir, {}, {toName}, plain);
    }
    // A directory renamed no longer stands at the paths held for it and
    // below it.
    if (S_ISDIR(entry.st.st_mode)) held_.DropAll();
    return kOk;
}

ResultCode HostDirectoryDrive::MoveAcrossFileSystems(const std::string& fromPath,
                                                     const struct stat& fromStat,
                                                     const HostDir& toDir,
                                                     const std::string& toName) {
    if (!S_ISREG(fromStat.st_mode)) return kAccessDenied;
    int in = -1;
    struct stat inStat {};
    if (const ResultCode rc = OpenRegular(AT_FDCWD, fromPath, O_RDONLY, in, inStat); rc != kOk) {
        return rc;
    }
    // Through the descriptor: the directory checked to lie in the drive.
    const int dirFd = openat(toDir.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        const int error = errno;
        ::close(in);
        return DosCodeOfErrno(error, kPathNotFound);
    }
    // The copy is written unnamed and named only when whole, so that a stop
    // leaves no half copy under the new name.
    int out = -1;
    std::string temporaryName;
    if (const int error = MakeUnnamed(dirFd, context_.namedTemporaries, out, temporaryName);
        error != 0) {
        ::close(dirFd);
        ::close(in);
        return DosCodeOfErrno(error, kPathNotFound);
    }
    int error = CopyByReadAndWrite(in, out, context_.breakPending);
    if (error == 0) {
        char value[256];
        const ssize_t length = fgetxattr(in, kDosAttribXattr, value, sizeof value);
        if (length >= 0) fsetxattr(out, kDosAttribXattr, value, static_cast<size_t>(length), 0);
        const timespec times[2] = {inStat.st_atim, inStat.st_mtim};
        if (fchmod(out, inStat.st_mode & 07777) != 0 || futimens(out, times) != 0) {
            error = errno;
        } else {
            error = FlushFile(context_, out);
        }
    }
    if (error == 0) {
        error = Place(context_, out, dirFd, temporaryName, toName, Placing::kNeverReplace);
    }
    const bool placed = error == 0;
    // The source goes only when its copy is on stable storage under its name.
    if (error == 0) {
        error = FlushDirectory(context_, dirFd);
        if (error == EINVAL) error = 0;
    }
    if (error == 0 && unlink(fromPath.c_str()) != 0) error = errno;
    if (error != 0) {
        if (placed) {
            unlinkat(dirFd, toName.c_str(), 0);
        } else {
            RemoveTemporaryName(dirFd, temporaryName);
        }
    }
    ::close(out);
    ::close(dirFd);
    ::close(in);
    if (error != 0) return error == ENOSPC ? kAccessDenied : DosCodeOfErrno(error, kFileNotFound);
    return kOk;
}

ResultCode HostDirectoryDrive::GetAttributes(DrivePath path, std::uint8_t& attributes) {
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, false, dir, entry); rc != kOk) return rc;
    if (entry.name.empty()) {
        attributes = kAttrDirectory;
        return kOk;
    }
    attributes = HostAttributes(JoinHost(dir.path(), entry.name), entry.name, entry.st);
    return kOk;
}

ResultCode HostDirectoryDrive::SetAttributes(DrivePath path, std::uint8_t attributes) {
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, true, dir, entry); rc != kOk) return rc;
    if (entry.name.empty() || IsImageEntry(dir, entry.name)) return kAccessDenied;
    // Set where the name leads, but never through a link out of the drive.
    std::string hostPath;
    if (!LeadsBeneath(dir, entry.name, hostPath)) return kAccessDenied;
    // The entry may be a file open for writing: its close must look at the
    // stored attributes again.
    ++shared_->attributeChanges;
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

bool HostDirectoryDrive::IsImageEntry(const HostDir& dir, const std::string& hostName,
                                      const HostEntry* known) const {
    if (!shared_->isImageFile) return false;
    struct stat st {};
    const struct stat* found = known != nullptr && known->statKnown ? &known->st : nullptr;
    if (found == nullptr && fstatat(dir.fd(), hostName.c_str(), &st, 0) == 0) found = &st;
    if (found != nullptr && shared_->isImageFile(*found)) return true;
    // The companions are hidden names beside the image's real path.
    if (hostName.empty() || hostName.front() != '.') return false;
    char real[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(dir.fd());
    const ssize_t length = readlink(self.c_str(), real, sizeof real - 1);
    if (length <= 0) return false;
    return shared_->isImagePath(
        JoinHost(std::string(real, static_cast<std::size_t>(length)), hostName));
}

bool HostDirectoryDrive::IsDriveMedium(DrivePath path) {
    if (!shared_->isImageFile) return false;
    HostDir dir;
    HostEntry entry;
    if (LocateEntry(path, false, dir, entry) != kOk || entry.name.empty()) return false;
    return IsImageEntry(dir, entry.name, &entry);
}

ResultCode HostDirectoryDrive::GetFileIdentity(DrivePath path, FileIdentity& id) {
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, false, dir, entry); rc != kOk) return rc;
    id = IdentityOf(entry.st);
    return kOk;
}

ResultCode HostDirectoryDrive::GetChangeStamp(DrivePath path, ChangeStamp& stamp) {
    HostDir dir;
    HostEntry entry;
    if (const ResultCode rc = LocateEntry(path, false, dir, entry); rc != kOk) return rc;
    stamp = ChangeStampOf(entry.st);
    return kOk;
}

// ------------------------------------------------------------ free helpers

bool XattrRefusals::Refuses(std::uint64_t device) const {
    return std::find(devices_.begin(), devices_.end(), device) != devices_.end();
}

void XattrRefusals::Note(std::uint64_t device, int error) {
    if (XattrUnsupported(error) && !Refuses(device)) devices_.push_back(device);
}

std::uint8_t HostAttributes(const std::string& hostPath, const std::string& hostName,
                            const struct stat& st) {
    int error = 0;
    return AttributesOf(ReadStoredAttributesAt(AT_FDCWD, {}, hostPath, error), hostName, st);
}

std::unique_ptr<DriveFile> AdoptHostDescriptor(int fd, const DriveContext& context) {
    auto file = std::make_unique<HostFile>(context);
    file->fd = fd;
    return file;
}

bool DosPathBelow(const std::string& rootDir, std::string_view below, std::size_t maxLength,
                  std::string& dosPath) {
    dosPath.clear();
    std::string hostPath = rootDir;
    std::size_t pos = 0;
    while (pos < below.size()) {
        std::size_t end = below.find('/', pos);
        if (end == std::string_view::npos) end = below.size();
        const std::string component(below.substr(pos, end - pos));
        pos = end + 1;
        if (component.empty()) continue;
        HostNameList names;
        if (!ReadHostNames(hostPath, names)) return false;
        names.Sort();
        std::vector<DosNameEntry> entries;
        FormDosNames(names, entries);
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const DosNameEntry& e) {
            return names[e.host] == component;
        });
        if (it == entries.end()) return false;
        if (!dosPath.empty()) dosPath += "\\";
        dosPath += it->dos.view();
        if (dosPath.size() > maxLength) return false;
        hostPath = JoinHost(hostPath, component);
    }
    return true;
}

}  // namespace ferrix::dos
