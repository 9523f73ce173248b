// The bytes of a disk image file and how changes reach it whole. A drive
// reads through the store and writes in two ways: data into clusters that
// are free in the committed image (no reader can see them until a FAT and a
// directory entry point there, so they may go to the image at once), and
// everything else (boot area, FATs, directories, clusters in use), which the
// store holds until a commit puts it on the image as one step:
//
//   WholeImage  regular files up to 2,949,120 bytes with one link: the whole
//               image is held in memory, a commit writes a new image beside
//               the file, flushes it and renames it over the file, so every
//               reader sees the old image or the new one;
//   Journal     larger images (or several links): a checksummed redo journal
//               beside the image, flushed, then the writes in place, flushed,
//               then the journal dropped; a valid journal found at the next
//               open is replayed, a torn one dropped;
//   ReadOnly    neither is possible (a block device, a file or directory we
//               cannot write, a drive mapped `ro`): every write gives 150.
//
// The store also keeps other writers out: it holds an exclusive lock on the
// image from opening to the end, except across key waits (Suspend/Resume).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/dos_values.h"

namespace ferrix::dos {

// The host calls by which a store changes files, so that a test can record
// every write and flush of an image and its companions, cut the power after
// any of them, or kill the process there. Each returns what the system call
// returns (-1 with errno set on failure).
class ImageIo {
  public:
    virtual ~ImageIo() = default;
    virtual ssize_t Pwrite(int fd, const void* data, std::size_t count, off_t offset);
    virtual int Fdatasync(int fd);
    virtual int Fsync(int fd);  // also for directories
    virtual int Ftruncate(int fd, off_t length);
    virtual int Renameat(int dirFd, const char* from, const char* to);
    virtual int Unlinkat(int dirFd, const char* name);
};

// The real system calls; what stores use unless a test gives its own.
ImageIo& HostImageIo();

enum class CommitStrategy { WholeImage, Journal, ReadOnly };

struct ImageStoreOptions {
    std::string path;       // the image as mapped (absolute); links resolved once, at Open
    bool readOnly = false;  // `ro`: opened for reading only, strategy ReadOnly
    ImageIo* io = nullptr;  // nullptr: HostImageIo()
};

class ImageStore {
  public:
    // Images up to this size are committed whole, by rename.
    static constexpr std::uint64_t kWholeImageLimit = 2'949'120;

    // Opens the image at `options.path`: resolves links once, opens it (for
    // reading only when `ro`, or when it cannot be opened for writing),
    // takes an exclusive lock without waiting and then checks that the path
    // still names the locked file. Then replays a valid journal and drops a
    // torn one (a read-only store leaves a journal alone and reads as if it
    // were replayed). Gives 152 (not ready, the user may retry) when the
    // path is missing, not a regular file or block device, or held by
    // another: a lock taken by another process (a second FERRIX, any other
    // flock), a byte-range lock of an emulator that writes it, a loop device
    // attached to it, a block device in use (O_EXCL refused).
    [[nodiscard]] static ResultCode Open(const ImageStoreOptions& options,
                                         std::unique_ptr<ImageStore>& store);

    virtual ~ImageStore() = default;

    [[nodiscard]] virtual CommitStrategy Strategy() const = 0;
    // The image's length in bytes (a block device's size).
    [[nodiscard]] virtual std::uint64_t Size() const = 0;
    // The image file's device and inode as it stands now (after a rename
    // commit, the new file's).
    [[nodiscard]] virtual dev_t Device() const = 0;
    [[nodiscard]] virtual ino_t Inode() const = 0;
    // The image's path after links were resolved, and the companions the
    // store may write beside it (the journal, the new image of a rename
    // commit): no other drive may change any of them while mapped.
    [[nodiscard]] virtual const std::string& ResolvedPath() const = 0;
    [[nodiscard]] virtual const std::string& JournalPath() const = 0;
    [[nodiscard]] virtual const std::string& TemporaryPath() const = 0;

    // Reads bytes as they stand with the held writes applied. 162 on a
    // read error or past the end.
    [[nodiscard]] virtual ResultCode Read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // Holds a write until the next commit. 150 on a ReadOnly store; 162
    // past the end.
    [[nodiscard]] virtual ResultCode Write(std::uint64_t offset,
                                           std::span<const std::uint8_t> data) = 0;
    // Writes data into clusters that are free in the committed image: may
    // reach the image before the commit (the Journal strategy writes it at
    // once). Later reads see it either way.
    [[nodiscard]] virtual ResultCode WriteFresh(std::uint64_t offset,
                                                std::span<const std::uint8_t> data) = 0;
    // True while writes are held.
    [[nodiscard]] virtual bool HasHeldWrites() const = 0;
    // Puts the held writes on the image as one durable step: when it gives
    // 0, they and every fresh write before them are on stable storage. On
    // a failure the image is as it was before the commit (the held writes
    // stay held) and the code says why (150: the file or its directory
    // became unwritable; 162: an I/O error; 152: the path no longer names
    // the locked file, so nothing was written).
    [[nodiscard]] virtual ResultCode Commit() = 0;
    // Drops the held writes. Fresh writes stay where they went, unseen.
    virtual void Abandon() = 0;
    // Commits made by this store so far.
    [[nodiscard]] virtual std::uint64_t CommitCount() const = 0;

    // Lets go of the lock for a key wait; held writes must have been
    // committed. Resume takes it again: 0 when the path names the same
    // file, unchanged (device, inode, size, modification and change times)
    // since Suspend; 162 when the image was changed or replaced meanwhile
    // (the store is then unusable: a new one must be opened); 152 when it
    // is held by another now (the store stays suspended).
    virtual void Suspend() = 0;
    [[nodiscard]] virtual ResultCode Resume() = 0;
};

}  // namespace ferrix::dos
