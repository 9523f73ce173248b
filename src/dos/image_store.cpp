#include "dos/image_store.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dos/dos_services.h"
#include "dos/image_journal.h"
#include "dos/image_lock.h"

namespace ferrix::dos {

ssize_t ImageIo::Pwrite(int fd, const void* data, std::size_t count, off_t offset) {
    return ::pwrite(fd, data, count, offset);
}
int ImageIo::Fdatasync(int fd) {
    return ::fdatasync(fd);
}
int ImageIo::Fsync(int fd) {
    return ::fsync(fd);
}
int ImageIo::Ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}
int ImageIo::Renameat(int dirFd, const char* from, const char* to) {
    return ::renameat(dirFd, from, dirFd, to);
}
int ImageIo::Unlinkat(int dirFd, const char* name) {
    return ::unlinkat(dirFd, name, 0);
}

ImageIo& HostImageIo() {
    static ImageIo host;
    return host;
}

namespace {

// Opening again when the path was swapped between our open and our lock.
constexpr int kOpenAttempts = 4;

// The code of a failed change: the file or its directory became unwritable,
// or the device failed.
ResultCode CodeOfWriteErrno(int error) {
    return error == EROFS || error == EACCES || error == EPERM ? kWriteProtected : kGeneralFailure;
}

bool WriteAll(ImageIo& io, int fd, const std::uint8_t* data, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t n = io.Pwrite(fd, data, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool ReadAll(int fd, std::uint8_t* data, std::size_t count, off_t offset) {
    while (count > 0) {
        const ssize_t n = ::pread(fd, data, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

bool ReadWholeFile(int fd, std::vector<std::uint8_t>& out) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    out.resize(static_cast<std::size_t>(st.st_size));
    return ReadAll(fd, out.data(), out.size(), 0);
}

bool SameInode(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class FileImageStore final : public ImageStore {
  public:
    FileImageStore(ImageIo& io, std::string resolved) : io_(io), resolved_(std::move(resolved)) {
        const std::size_t slash = resolved_.rfind('/');
        dirPath_ = slash == 0 ? "/" : resolved_.substr(0, slash);
        name_ = resolved_.substr(slash + 1);
        journalName_ = "." + name_ + ".ferrix-journal";
        tempName_ = "." + name_ + ".ferrix-new";
        journalPath_ = JoinDir(journalName_);
        tempPath_ = JoinDir(tempName_);
    }

    ~FileImageStore() override {
        if (journalFd_ >= 0) {
            struct stat st {};
            // Each commit leaves the journal empty on disk; an empty one
            // means nothing, so it may go without a flush. One a failed
            // commit left whole stays, for the next open to replay.
            if (fstat(journalFd_, &st) == 0 && st.st_size == 0)
                (void)io_.Unlinkat(dirFd_, journalName_.c_str());
            close(journalFd_);
        }
        if (fd_ >= 0) close(fd_);
        if (dirFd_ >= 0) close(dirFd_);
    }

    ResultCode OpenFile(bool readOnly);

    CommitStrategy Strategy() const override { return strategy_; }
    std::uint64_t Size() const override { return size_; }
    dev_t Device() const override { return stamp_.st_dev; }
    ino_t Inode() const override { return stamp_.st_ino; }
    const std::string& ResolvedPath() const override { return resolved_; }
    const std::string& JournalPath() const override { return journalPath_; }
    const std::string& TemporaryPath() const override { return tempPath_; }

    ResultCode Read(std::uint64_t offset, std::span<std::uint8_t> out) override;
    ResultCode Write(std::uint64_t offset, std::span<const std::uint8_t> data) override;
    ResultCode WriteFresh(std::uint64_t offset, std::span<const std::uint8_t> data) override;
    bool HasHeldWrites() const override { return !held_.empty(); }
    ResultCode Commit() override;
    void Abandon() override { held_.clear(); }
    std::uint64_t CommitCount() const override { return commits_; }
    void Suspend() override;
    ResultCode Resume() override;

  private:
    std::string JoinDir(const std::string& name) const {
        return dirPath_ == "/" ? "/" + name : dirPath_ + "/" + name;
    }
    bool InRange(std::uint64_t offset, std::size_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }
    ResultCode LockAndCheck(bool readOnly, bool& writable);
    ResultCode SettleJournal();
    ResultCode CommitWhole();
    ResultCode CommitJournal();
    bool DropJournal(int journalFd);
    // Reads the file's own bytes (no held writes) through the page cache.
    bool ReadFile(std::uint64_t offset, std::span<std::uint8_t> out);
    void PatchCache(std::uint64_t offset, std::span<const std::uint8_t> data);

    ImageIo& io_;
    std::string resolved_;
    std::string dirPath_;
    std::string name_;
    std::string journalName_;
    std::string tempName_;
    std::string journalPath_;
    std::string tempPath_;
    int fd_ = -1;
    int dirFd_ = -1;
    int journalFd_ = -1;
    bool blockDevice_ = false;
    CommitStrategy strategy_ = CommitStrategy::ReadOnly;
    std::uint64_t size_ = 0;
    // The file as we last left it (at open, after each commit, at Suspend).
    struct stat stamp_ {};
    // WholeImage: the committed image with the fresh writes since.
    std::vector<std::uint8_t> image_;
    HeldRanges held_;
    // ReadOnly: a valid journal nobody replayed yet, read through.
    HeldRanges unreplayed_;
    // Journal and ReadOnly: pages of the file as read or written since the
    // last commit. While the lock is held no one else writes the file, so
    // the directories and FATs a drive looks at again and again are read
    // from the file once.
    static constexpr std::uint64_t kPageBytes = 4096;
    static constexpr std::size_t kMaxCachedPages = 4096;  // 16 MiB
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> pages_;
    bool freshPending_ = false;
    bool suspended_ = false;
    // A Resume found another image: nothing works until a new store opens.
    bool changed_ = false;
    std::uint64_t commits_ = 0;
};

ResultCode FileImageStore::LockAndCheck(bool readOnly, bool& writable) {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
        struct stat before {};
        if (stat(resolved_.c_str(), &before) != 0) return kDriveNotReady;
        blockDevice_ = S_ISBLK(before.st_mode);
        if (!S_ISREG(before.st_mode) && !blockDevice_) return kDriveNotReady;
        // Without its owner's write permission an image is write-protected
        // for everyone, root included, as a read-only file of a host drive
        // is: that is the tab the user set.
        writable = !readOnly && !blockDevice_ && (before.st_mode & S_IWUSR) != 0;
        int flags = O_CLOEXEC | O_NOCTTY;
        if (blockDevice_) {
            // The kernel refuses O_EXCL on a block device that is mounted or
            // opened exclusively by another.
            fd_ = open(resolved_.c_str(), flags | O_RDONLY | O_EXCL);
        } else {
            fd_ = open(resolved_.c_str(), flags | (writable ? O_RDWR : O_RDONLY));
            if (fd_ < 0 && writable && (errno == EACCES || errno == EROFS || errno == EPERM)) {
                writable = false;
                fd_ = open(resolved_.c_str(), flags | O_RDONLY);
            }
        }
        if (fd_ < 0) {
            if (errno == ENOENT) continue;  // swapped away meanwhile
            return kDriveNotReady;
        }
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            close(fd_);
            fd_ = -1;
            return kDriveNotReady;
        }
        struct stat locked {};
        struct stat named {};
        if (fstat(fd_, &locked) == 0 && stat(resolved_.c_str(), &named) == 0 &&
            SameInode(locked, named) && (S_ISREG(locked.st_mode) || S_ISBLK(locked.st_mode))) {
            stamp_ = locked;
            return 0;
        }
        flock(fd_, LOCK_UN);
        close(fd_);
        fd_ = -1;
    }
    return kDriveNotReady;
}

ResultCode FileImageStore::OpenFile(bool readOnly) {
    bool writable = false;
    if (ResultCode code = LockAndCheck(readOnly, writable); code != 0) return code;
    if (HeldByEmulator(fd_, writable)) return kDriveNotReady;
    if (blockDevice_) {
        std::uint64_t bytes = 0;
        if (ioctl(fd_, BLKGETSIZE64, &bytes) != 0) return kDriveNotReady;
        size_ = bytes;
        strategy_ = CommitStrategy::ReadOnly;
        return 0;
    }
    if (AttachedToLoop(resolved_, stamp_.st_dev, stamp_.st_ino)) return kDriveNotReady;
    size_ = static_cast<std::uint64_t>(stamp_.st_size);

    dirFd_ = open(dirPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool dirWritable = dirFd_ >= 0 && faccessat(dirFd_, ".", W_OK | X_OK, AT_EACCESS) == 0;
    if (!writable || !dirWritable)
        strategy_ = CommitStrategy::ReadOnly;
    else if (size_ <= kWholeImageLimit && stamp_.st_nlink == 1)
        strategy_ = CommitStrategy::WholeImage;
    else
        strategy_ = CommitStrategy::Journal;

    if (ResultCode code = SettleJournal(); code != 0) return code;
    if (strategy_ == CommitStrategy::WholeImage) {
        if (!ReadWholeFile(fd_, image_) || image_.size() != size_) return kGeneralFailure;
    }
    return 0;
}

// Drops the journal's content durably: once a journal was valid, a stale
// copy must never come back after a power cut to be replayed over later
// commits. Truncating and flushing costs no flush of the directory.
bool FileImageStore::DropJournal(int journalFd) {
    return io_.Ftruncate(journalFd, 0) == 0 && io_.Fdatasync(journalFd) == 0;
}

ResultCode FileImageStore::SettleJournal() {
    if (dirFd_ < 0) return 0;
    const bool mayChange = strategy_ != CommitStrategy::ReadOnly;
    struct stat temp {};
    // The rename is the commit, so a new image left beside the file holds
    // nothing anyone needs.
    if (mayChange && fstatat(dirFd_, tempName_.c_str(), &temp, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(temp.st_mode))
        (void)io_.Unlinkat(dirFd_, tempName_.c_str());

    const int journalFd = openat(dirFd_, journalName_.c_str(),
                                 (mayChange ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW);
    if (journalFd < 0) return 0;
    std::vector<std::uint8_t> bytes;
    struct stat st {};
    if (fstat(journalFd, &st) != 0 || !S_ISREG(st.st_mode) || !ReadWholeFile(journalFd, bytes)) {
        close(journalFd);
        return mayChange ? kGeneralFailure : 0;
    }
    std::optional<HeldRanges> records = DecodeJournal(bytes, size_);
    if (!mayChange) {
        if (records) unreplayed_ = std::move(*records);
        close(journalFd);
        return 0;
    }
    ResultCode code = 0;
    if (records) {
        for (const auto& [offset, data] : *records) {
            if (!WriteAll(io_, fd_, data.data(), data.size(), static_cast<off_t>(offset))) {
                code = CodeOfWriteErrno(errno);
                break;
            }
        }
        if (code == 0 && io_.Fdatasync(fd_) != 0) code = CodeOfWriteErrno(errno);
        if (code == 0 && !DropJournal(journalFd)) code = CodeOfWriteErrno(errno);
    }
    close(journalFd);
    if (code != 0) return code;
    // A torn journal was never acted on: it may go without a flush.
    (void)io_.Unlinkat(dirFd_, journalName_.c_str());
    if (records && fstat(fd_, &stamp_) != 0) return kGeneralFailure;
    return 0;
}

ResultCode FileImageStore::Read(std::uint64_t offset, std::span<std::uint8_t> out) {
    if (changed_ || !InRange(offset, out.size())) return kGeneralFailure;
    if (strategy_ == CommitStrategy::WholeImage) {
        std::memcpy(out.data(), image_.data() + offset, out.size());
    } else {
        if (!ReadFile(offset, out)) return kGeneralFailure;
        OverlayRanges(unreplayed_, offset, out);
    }
    OverlayRanges(held_, offset, out);
    return 0;
}

bool FileImageStore::ReadFile(std::uint64_t offset, std::span<std::uint8_t> out) {
    // Large reads are a file's data, read once: past the cache.
    if (out.size() > 16 * kPageBytes) {
        return ReadAll(fd_, out.data(), out.size(), static_cast<off_t>(offset));
    }
    std::uint64_t at = offset;
    const std::uint64_t end = offset + out.size();
    while (at < end) {
        const std::uint64_t page = at / kPageBytes;
        auto found = pages_.find(page);
        if (found == pages_.end()) {
            if (pages_.size() >= kMaxCachedPages) pages_.clear();
            const std::uint64_t start = page * kPageBytes;
            std::vector<std::uint8_t> bytes(std::min(kPageBytes, size_ - start));
            if (!ReadAll(fd_, bytes.data(), bytes.size(), static_cast<off_t>(start))) return false;
            found = pages_.emplace(page, std::move(bytes)).first;
        }
        const std::uint64_t within = at - page * kPageBytes;
        const std::uint64_t count = std::min<std::uint64_t>(end - at, found->second.size() - within);
        std::memcpy(out.data() + (at - offset), found->second.data() + within, count);
        at += count;
    }
    return true;
}

void FileImageStore::PatchCache(std::uint64_t offset, std::span<const std::uint8_t> data) {
    const std::uint64_t end = offset + data.size();
    for (std::uint64_t page = offset / kPageBytes; page * kPageBytes < end; ++page) {
        const auto found = pages_.find(page);
        if (found == pages_.end()) continue;
        const std::uint64_t start = std::max(offset, page * kPageBytes);
        const std::uint64_t stop = std::min(end, page * kPageBytes + found->second.size());
        if (start < stop) {
            std::memcpy(found->second.data() + (start - page * kPageBytes),
                        data.data() + (start - offset), stop - start);
        }
    }
}

ResultCode FileImageStore::Write(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (changed_) return kGeneralFailure;
    if (strategy_ == CommitStrategy::ReadOnly) return kWriteProtected;
    if (!InRange(offset, data.size())) return kGeneralFailure;
    HoldRange(held_, offset, data);
    return 0;
}

ResultCode FileImageStore::WriteFresh(std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (changed_) return kGeneralFailure;
    if (strategy_ == CommitStrategy::ReadOnly) return kWriteProtected;
    if (!InRange(offset, data.size())) return kGeneralFailure;
    if (strategy_ == CommitStrategy::WholeImage) {
        std::memcpy(image_.data() + offset, data.data(), data.size());
    } else {
        // Without the lock another may be writing the file.
        if (suspended_) return kDriveNotReady;
        if (!WriteAll(io_, fd_, data.data(), data.size(), static_cast<off_t>(offset))) {
            // What reached the file is not known now.
            pages_.clear();
            return CodeOfWriteErrno(errno);
        }
        PatchCache(offset, data);
    }
    // A later write wins over an earlier held one, as reads show it.
    PatchRanges(held_, offset, data);
    freshPending_ = true;
    return 0;
}

ResultCode FileImageStore::Commit() {
    if (changed_) return kGeneralFailure;
    if (strategy_ == CommitStrategy::ReadOnly) return held_.empty() ? 0 : kWriteProtected;
    if (held_.empty() && !freshPending_) return 0;
    if (suspended_) return kDriveNotReady;
    const ResultCode code =
        strategy_ == CommitStrategy::WholeImage ? CommitWhole() : CommitJournal();
    if (code == 0) {
        held_.clear();
        freshPending_ = false;
        ++commits_;
    }
    return code;
}

ResultCode FileImageStore::CommitWhole() {
    std::vector<std::uint8_t> next = image_;
    for (const auto& [offset, data] : held_)
        std::memcpy(next.data() + offset, data.data(), data.size());

    const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
    const mode_t mode = stamp_.st_mode & 07777;
    int fd = openat(dirFd_, tempName_.c_str(), flags, mode);
    if (fd < 0 && errno == EEXIST) {
        // Left by a commit of ours that failed: we hold the image's lock.
        (void)io_.Unlinkat(dirFd_, tempName_.c_str());
        fd = openat(dirFd_, tempName_.c_str(), flags, mode);
    }
    if (fd < 0) return CodeOfWriteErrno(errno);
    auto fail = [&](ResultCode code) {
        close(fd);
        (void)io_.Unlinkat(dirFd_, tempName_.c_str());
        return code;
    };
    // The creation mode went through the umask; the owner is ours unless we
    // may give it away (root), which is the only case where it can differ.
    if (fchmod(fd, mode) != 0) return fail(CodeOfWriteErrno(errno));
    if ((stamp_.st_uid != geteuid() || stamp_.st_gid != getegid()) &&
        fchown(fd, stamp_.st_uid, stamp_.st_gid) != 0 && errno != EPERM)
        return fail(CodeOfWriteErrno(errno));
    // Locked before it has the name, so that the image is never unlocked.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return fail(kGeneralFailure);
    if (!WriteAll(io_, fd, next.data(), next.size(), 0)) return fail(CodeOfWriteErrno(errno));
    // A full flush: the mode and owner must last with the data.
    if (io_.Fsync(fd) != 0) return fail(CodeOfWriteErrno(errno));

    struct stat named {};
    if (fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameFileUnchanged(named, stamp_))
        return fail(kDriveNotReady);
    if (io_.Renameat(dirFd_, tempName_.c_str(), name_.c_str()) != 0)
        return fail(CodeOfWriteErrno(errno));
    // The rename happened: the new file is the image from here on, whatever
    // the directory's flush gives.
    close(fd_);
    fd_ = fd;
    image_ = std::move(next);
    const bool durable = io_.Fsync(dirFd_) == 0;
    const int error = errno;
    if (fstat(fd_, &stamp_) != 0) return kGeneralFailure;
    if (!durable) {
        held_.clear();
        freshPending_ = false;
        return CodeOfWriteErrno(error);
    }
    return 0;
}

ResultCode FileImageStore::CommitJournal() {
    // A file swapped under our lock by a tool that takes none: the journal
    // beside the path would belong to another file.
    struct stat named {};
    struct stat ours {};
    if (fstat(fd_, &ours) != 0) return kGeneralFailure;
    if (fstatat(dirFd_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !SameInode(named, ours) || static_cast<std::uint64_t>(named.st_size) != size_)
        return kDriveNotReady;
    // Fresh data first: once the journal's writes land, entries point there.
    if (io_.Fdatasync(fd_) != 0) return CodeOfWriteErrno(errno);
    if (held_.empty()) return 0;

    bool created = false;
    if (journalFd_ < 0) {
        const mode_t mode = stamp_.st_mode & 0666;
        journalFd_ = openat(dirFd_, journalName_.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        created = journalFd_ >= 0;
        if (journalFd_ < 0 && errno == EEXIST)
            journalFd_ = openat(dirFd_, journalName_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (journalFd_ < 0) return CodeOfWriteErrno(errno);
    }
    struct stat journal {};
    if (fstat(journalFd_, &journal) != 0) return kGeneralFailure;
    if (journal.st_size != 0 && !DropJournal(journalFd_)) return CodeOfWriteErrno(errno);

    const std::vector<std::uint8_t> bytes = EncodeJournal(size_, held_);
    if (!WriteAll(io_, journalFd_, bytes.data(), bytes.size(), 0) ||
        io_.Fdatasync(journalFd_) != 0 || (created && io_.Fsync(dirFd_) != 0)) {
        const int error = errno;
        (void)DropJournal(journalFd_);
        return CodeOfWriteErrno(error);
    }
    // From here a valid journal is on disk: a failure leaves it for the next
    // open to finish the commit, and the writes stay held meanwhile.
    for (const auto& [offset, data] : held_) {
        if (!WriteAll(io_, fd_, data.data(), data.size(), static_cast<off_t>(offset))) {
            pages_.clear();
            return CodeOfWriteErrno(errno);
        }
        PatchCache(offset, data);
    }
    if (io_.Fdatasync(fd_) != 0) return CodeOfWriteErrno(errno);
    if (!DropJournal(journalFd_)) return CodeOfWriteErrno(errno);
    if (fstat(fd_, &stamp_) != 0) return kGeneralFailure;
    return 0;
}

void FileImageStore::Suspend() {
    if (suspended_ || changed_) return;
    // Another may write the file until Resume.
    pages_.clear();
    (void)fstat(fd_, &stamp_);
    flock(fd_, LOCK_UN);
    suspended_ = true;
}

ResultCode FileImageStore::Resume() {
    if (changed_) return kGeneralFailure;
    if (!suspended_) return 0;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return kDriveNotReady;
    if (HeldByEmulator(fd_, strategy_ != CommitStrategy::ReadOnly)) {
        flock(fd_, LOCK_UN);
        return kDriveNotReady;
    }
    suspended_ = false;
    struct stat named {};
    struct stat ours {};
    if (stat(resolved_.c_str(), &named) == 0 && fstat(fd_, &ours) == 0 &&
        SameFileUnchanged(named, stamp_) && SameFileUnchanged(ours, stamp_))
        return 0;
    // Another diskette: let the new store that will open it take the lock.
    flock(fd_, LOCK_UN);
    changed_ = true;
    return kGeneralFailure;
}

}  // namespace

ResultCode ImageStore::Open(const ImageStoreOptions& options, std::unique_ptr<ImageStore>& store) {
    store.reset();
    char* resolved = realpath(options.path.c_str(), nullptr);
    if (resolved == nullptr) return kDriveNotReady;
    auto opened = std::make_unique<FileImageStore>(
        options.io != nullptr ? *options.io : HostImageIo(), std::string(resolved));
    std::free(resolved);
    if (ResultCode code = opened->OpenFile(options.readOnly); code != 0) return code;
    store = std::move(opened);
    return 0;
}

}  // namespace ferrix::dos
