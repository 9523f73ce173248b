// Small source files read ahead on a second thread, so that the run's own
// thread finds their data waiting when it opens them and spends its time
// on the targets. The run names the files in the order it will open them;
// the thread opens, reads and closes each in that order, and nothing else:
// it changes no file, and what it read is used only when the run opens the
// same entry of the same directory with nothing in between that could have
// changed it (a key wait drops everything). It issues no open while a key
// or a break may be waiting, so that a stop finds it idle.
//
// Where the run names the place its copy will take, the thread also makes
// that copy ahead: unnamed in the target directory, with the data it read
// and the time the run will give it. A larger file whose data the run moves
// inside the kernel from its first byte is not read into memory: the
// thread has the kernel copy it whole into the unnamed file, for every
// other such file, so that the two threads copy two files at once. Nobody sees an unnamed file; the
// run's Create takes it in place of a new one, its writes and its time are checked against what the
// file holds, and it is linked under its name on the run's own thread, in list order, as every
// other copy. One not taken is closed and vanishes.
#pragma once

#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dos/held_directories.h"

namespace ferrix::dos {

// One file's data as the thread read it: the stat of its descriptor right
// after the open and again after the last read, and the bytes read up to the
// cap it was given (fewer at its end). For a file the kernel copied, no
// bytes: the stats are those around the copy.
struct ReadAheadData {
    struct stat atOpen {};
    struct stat atEnd {};
    std::vector<char> bytes;
};

// Where a coming Create will make the copy of a file read ahead: the entry
// `hostName` (not there yet) of the directory `dir` (identity `device`,
// `inode`), and the packed DOS time the run will give the copy, with that
// time on the host (turned on the run's thread: the C library's time zone
// state is not the thread's to touch).
//
// With `pendingPath` set, the copy's directory is still to be made by the
// run: `dir` is the nearest directory above it that is there, where the
// copy is made unnamed, and `pendingPath` the copy's whole path below the
// drive (its components joined by '\'), which the Create of that path
// matches. `hostName` is then empty.
struct ReadAheadTarget {
    std::shared_ptr<DirHandle> dir;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::string hostName;
    std::string pendingPath;
    std::uint32_t time = 0;
    std::time_t hostTime = 0;
    // For a copy the kernel makes: the bytes the run may write to other
    // copies before it takes this one, which must find room.
    std::int64_t runWritesBefore = 0;
};

// A copy made ahead: the unnamed file `fd` (owned by the taker), holding
// `size` bytes (`data->bytes`, or with `inKernel` the source's first `size`
// bytes as they were at `data->atEnd`) and given the time `time`. With
// `madeAbove`, it was made in the directory `ancestorDevice`,
// `ancestorInode` above its own, which was still to be made
// (`ReadAheadTarget::pendingPath`).
struct PreparedCopy {
    int fd = -1;
    std::shared_ptr<const ReadAheadData> data;
    std::int64_t size = 0;
    bool inKernel = false;
    std::uint32_t time = 0;
    bool madeAbove = false;
    std::uint64_t ancestorDevice = 0;
    std::uint64_t ancestorInode = 0;
};

// A mutex whose lock spins a moment before it sleeps: the run and the
// thread hold it for a few hundred nanoseconds at a time, many times per
// file, and a sleep and a wake cost each of them a system call.
class AdaptiveMutex {
  public:
    AdaptiveMutex();
    ~AdaptiveMutex();
    AdaptiveMutex(const AdaptiveMutex&) = delete;
    AdaptiveMutex& operator=(const AdaptiveMutex&) = delete;
    void lock();
    void unlock();
    bool try_lock();

  private:
    pthread_mutex_t mutex_;
};

class SourceReadAhead {
  public:
    // Files larger than this are read by the run itself: their data would
    // span fills of the pool, and large files go through the kernel's copy
    // (the thread may make copies of those, never reading them).
    static constexpr std::int64_t kMaxFileSize = 64 * 1024;
    // The kernel copies a file made ahead in transfers of at most this many
    // bytes, and the thread looks for a stop or a cancel between them: a
    // stop waits for one transfer at most, as for the run's own.
    static constexpr std::int64_t kKernelTransfer = std::int64_t{8} << 20;
    // At most this many files, and this many bytes of their caps, wait to be
    // opened: enough for the thread to go on making copies while the run
    // drains a pool of small files (half of these took B and E 1.17 times
    // as long), little memory.
    static constexpr std::size_t kMaxFiles = 128;
    static constexpr std::int64_t kMaxBytes = 512 * 1024;
    // A sleeping thread is woken when this many files wait for it: one wake
    // (a system call and a switch of threads) per file would cost the run
    // more than the thread saves it.
    static constexpr std::size_t kWakeBatch = 8;
    // Copies are made ahead only while the target's file system has this
    // much room: what waits there unnamed must never be what fills it for
    // a copy the run writes before them.
    static constexpr std::int64_t kMinFreeToPrepare = 64 * 1024 * 1024;
    // Copies of files taken wait for their Create up to these limits (a
    // pool's worth of small files: the pool takes at most 640 KiB); past
    // them the oldest is dropped.
    static constexpr std::size_t kMaxWaitingCopies = 128;
    static constexpr std::int64_t kMaxWaitingBytes = 640 * 1024;

    SourceReadAhead() = default;
    // Drops what waits and ends the thread.
    ~SourceReadAhead();
    SourceReadAhead(const SourceReadAhead&) = delete;
    SourceReadAhead& operator=(const SourceReadAhead&) = delete;

    // Queues the entry `hostName` of the directory `dir` (identity `device`,
    // `inode`) to be read up to `cap` bytes, while `quiet` (which outlives
    // this object and is called from the thread) says nothing is waiting.
    // False when the queue is full (or the file too large): nothing queued.
    // With `target`, the thread may make the file's copy there ahead. With
    // `inKernel` (and a target), the file is one whose data the run moves
    // in the kernel from its first byte, of any size: it is never read into
    // memory, and Take leaves its opening to the run.
    bool Add(std::shared_ptr<DirHandle> dir, std::uint64_t device, std::uint64_t inode,
             const std::string& hostName, std::int64_t cap, const std::function<bool()>& quiet,
             const ReadAheadTarget* target = nullptr, bool inKernel = false);
    // Whether Add would take a file of up to `cap` bytes now (`inKernel` as
    // for Add): asked before a file is looked up for it, since the queue is
    // full most of the time.
    [[nodiscard]] bool HasRoom(std::int64_t cap, bool inKernel = false);
    // The data of the entry if it is queued and was read: entries queued
    // before it are dropped, and a read of it in progress is waited for.
    // False when it is not queued, or was not read (the thread had not come
    // to it, or could not open it): the caller opens the file itself, and
    // the entries queued before it are dropped all the same. A copy made
    // ahead for it waits for TakePrepared (the run fills its pool with many
    // files before it makes their copies).
    bool Take(std::uint64_t device, std::uint64_t inode, const std::string& hostName,
              std::shared_ptr<const ReadAheadData>& data);
    // The copy made ahead for a file taken, if it was to be the entry
    // `hostName` of the directory `device`, `inode`, or, given a
    // `pendingPath`, one made above its directory (then still to be made)
    // for that path below the drive, on the file system `device`; the
    // caller then owns its descriptor. The copies of files taken before it
    // are dropped: the run has passed them.
    bool TakePrepared(std::uint64_t device, std::uint64_t inode, const std::string& hostName,
                      const std::string* pendingPath, PreparedCopy& copy);
    // Drops everything queued, waiting for a read in progress to end.
    void Cancel();
    // For tests only. Wakes the thread and waits until it has read every
    // file queued, or found that it may not (`quiet` said no): gives
    // whether it read them all.
    bool SettleForTest();

  private:
    using Lock = std::unique_lock<AdaptiveMutex>;
    // Only the run's thread adds jobs or drops them, so it asks this
    // without the lock.
    [[nodiscard]] bool Room(std::int64_t cap, bool inKernel) const;
    enum class State : std::uint8_t { Queued, Reading, Read, Failed };
    struct Job {
        std::shared_ptr<DirHandle> dir;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::string hostName;
        std::int64_t cap = 0;
        std::uint64_t serial = 0;
        State state = State::Queued;
        std::shared_ptr<const ReadAheadData> data;
        std::unique_ptr<ReadAheadTarget> target;
        int preparedFd = -1;
        // Copied by the kernel, never read (its cap counts no memory).
        bool inKernel = false;
    };
    // A copy made ahead for a file taken, and where it was to go.
    struct Handoff {
        std::unique_ptr<ReadAheadTarget> target;
        PreparedCopy copy;
    };

    void Work();
    // The thread's turn at the queued job at `index`, one the kernel is to
    // copy: with `lock` held on entry and on return.
    void CopyInKernelAhead(Lock& lock, std::size_t index);
    // Opens, reads and closes the entry `hostName` of `dirFd` as the run's
    // own open and reads would; false when it cannot be opened as a
    // regular file or read.
    static bool ReadFile(int dirFd, const std::string& hostName, std::int64_t cap,
                         ReadAheadData& data);
    // Makes the copy of `data` in `target`'s directory, unnamed, with its
    // time; the descriptor, or -1 when it is not made (no room, a write
    // refused, a file system without unnamed files).
    int MakeCopy(const ReadAheadTarget& target, const ReadAheadData& data);
    // Makes the copy of the entry `hostName` of `dirFd`, `size` bytes as
    // listed, by the kernel, in `target`'s directory, unnamed, with its time;
    // `data` gets the source's stats around the copy. The descriptor, or -1
    // when it is not made (as MakeCopy; also a source that is not as listed
    // or changed during the copy, and a stop or a cancel).
    int MakeKernelCopy(int dirFd, const std::string& hostName, std::int64_t size,
                       const ReadAheadTarget& target, ReadAheadData& data);
    // Opens the unnamed file of a copy made ahead in `target`'s directory
    // when its file system has room for `size` bytes (and for what the run
    // writes before it) more than the margin; -1 when it may not be made.
    int OpenCopy(const ReadAheadTarget& target, std::int64_t size);
    // Whether the thread is to give up a copy: the end, a cancel, or a key
    // or a break waiting.
    bool CopyStops();
    // Drops the first `count` copies waiting for their Create (closed by
    // CloseDroppedAndUnlock).
    void DropHandoffsLocked(std::size_t count);
    // Starts the thread with every signal blocked in it: stop signals are
    // the run's own thread's to act on. False when it cannot be started.
    bool StartLocked(const std::function<bool()>& quiet);
    // Waits (holding `lock`) until no read and no question is in progress.
    void WaitForReadLocked(Lock& lock);
    // Waits (holding `lock`) for the run's next call.
    void SleepLocked(Lock& lock);
    // Waits (without the lock) while the thread reads the job `serial`,
    // for at most kReadSpin: gives back before the thread has to wake it.
    void AwaitRead(std::uint64_t serial) const;
    static constexpr std::chrono::microseconds kReadSpin{50};
    // Removes the first `count` jobs, with their share of the bytes.
    void DropFrontLocked(std::size_t count);
    // The job of `serial`, nullptr when it has left the queue.
    Job* JobLocked(std::uint64_t serial);
    // Lets go of `lock`, then closes the copies dropped under it: the
    // thread need not wait for the lock while the file system frees them.
    // Called on the run's thread only.
    void CloseDroppedAndUnlock(Lock& lock);

    AdaptiveMutex mutex_;
    std::condition_variable_any wake_;  // the thread: work queued, or the end
    std::condition_variable_any done_;  // the run: a read ended
    std::deque<Job> jobs_;
    // Set while a Cancel or the end waits for the thread, so that a kernel
    // copy in progress stops after its transfer.
    std::atomic<bool> stopCopy_{false};
    // The thread's own: whether the last file system it asked had room for
    // copies made ahead, how many it made since, and where it found none
    // can be made.
    static constexpr int kCopiesPerRoomCheck = 32;
    // A copy is made ahead only when at least this many files read wait
    // before it for the run.
    static constexpr std::size_t kLeadForCopy = 8;
    std::uint64_t roomDevice_ = ~std::uint64_t{0};
    int copiesSinceRoom_ = 0;
    bool roomEnough_ = false;
    // The last file system found to keep no file unnamed.
    std::uint64_t refusesUnnamed_ = ~std::uint64_t{0};
    std::deque<Handoff> handoffs_;
    // Copies dropped under the lock, closed once it is let go of.
    std::vector<int> dropped_;
    std::vector<int> closing_;
    std::int64_t handoffBytes_ = 0;
    std::int64_t queuedBytes_ = 0;
    std::size_t unstarted_ = 0;  // jobs still Queued
    // Identifies the job the thread is reading, so that a Cancel or a
    // Take that drops it waits for the read to end.
    // Changed under the lock; the run may also look at it without.
    std::atomic<std::uint64_t> readingSerial_{0};
    // Likewise the job whose copy the thread is making; only a Cancel waits
    // for it.
    std::uint64_t copyingSerial_ = 0;
    // The thread is asking `quiet`: a Cancel waits for that too, so that
    // after it the thread calls nothing of the run's until the next Add.
    bool asking_ = false;
    // The thread waits for a wake: only then does the run pay for one.
    bool sleeping_ = false;
    // How often the thread asked `quiet`, and its last answer (for tests).
    std::uint64_t asks_ = 0;
    bool lastAnswer_ = false;
    std::uint64_t nextSerial_ = 1;
    bool ending_ = false;
    bool unavailable_ = false;  // the thread could not be started
    const std::function<bool()>* quiet_ = nullptr;
    std::thread thread_;
};

}  // namespace ferrix::dos
