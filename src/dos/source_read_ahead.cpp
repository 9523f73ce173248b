#include "dos/source_read_ahead.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "dos/host_open.h"
#include "dos/signal_free_thread.h"

namespace ferrix::dos {

AdaptiveMutex::AdaptiveMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

AdaptiveMutex::~AdaptiveMutex() {
    pthread_mutex_destroy(&mutex_);
}

void AdaptiveMutex::lock() {
    if (const int error = pthread_mutex_lock(&mutex_); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_mutex_lock");
    }
}

void AdaptiveMutex::unlock() {
    pthread_mutex_unlock(&mutex_);
}

bool AdaptiveMutex::try_lock() {
    return pthread_mutex_trylock(&mutex_) == 0;
}

SourceReadAhead::~SourceReadAhead() {
    {
        Lock lock(mutex_);
        ending_ = true;
        stopCopy_ = true;
        WaitForReadLocked(lock);
        DropFrontLocked(jobs_.size());
        DropHandoffsLocked(handoffs_.size());
        CloseDroppedAndUnlock(lock);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool SourceReadAhead::Add(std::shared_ptr<DirHandle> dir, std::uint64_t device, std::uint64_t inode,
                          const std::string& hostName, std::int64_t cap,
                          const std::function<bool()>& quiet, const ReadAheadTarget* target,
                          bool inKernel) {
    if (cap <= 0 || !quiet) return false;
    if (inKernel ? target == nullptr : cap > kMaxFileSize + 1) return false;
    {
        std::lock_guard lock(mutex_);
        if (!Room(cap, inKernel)) return false;
        if (!thread_.joinable() && !StartLocked(quiet)) return false;
        Job& job = jobs_.emplace_back();
        job.dir = std::move(dir);
        job.device = device;
        job.inode = inode;
        job.hostName = hostName;
        job.cap = cap;
        job.serial = nextSerial_++;
        if (target != nullptr) job.target = std::make_unique<ReadAheadTarget>(*target);
        job.inKernel = inKernel;
        if (!inKernel) queuedBytes_ += cap;
        ++unstarted_;
        // A copy the kernel makes is worth a wake of its own.
        if (!sleeping_ || (unstarted_ < kWakeBatch && !inKernel)) return true;
    }
    wake_.notify_one();
    return true;
}

bool SourceReadAhead::HasRoom(std::int64_t cap, bool inKernel) {
    // The queue's length and bytes change on the run's thread only.
    return Room(cap, inKernel);
}

bool SourceReadAhead::Room(std::int64_t cap, bool inKernel) const {
    return !unavailable_ && jobs_.size() < kMaxFiles &&
           (inKernel || queuedBytes_ + cap <= kMaxBytes);
}

bool SourceReadAhead::Take(std::uint64_t device, std::uint64_t inode, const std::string& hostName,
                           std::shared_ptr<const ReadAheadData>& data) {
    Lock lock(mutex_);
    std::size_t index = 0;
    while (index < jobs_.size() && !(jobs_[index].device == device && jobs_[index].inode == inode &&
                                     jobs_[index].hostName == hostName)) {
        ++index;
    }
    if (index == jobs_.size()) return false;
    const std::uint64_t serial = jobs_[index].serial;
    // The thread may be reading this one: it is about to have it. One it is
    // reading before it is dropped with the rest the run has passed, and
    // the thread then finds no job for what it read.
    if (readingSerial_ == serial) {
        // A small file's read ends in microseconds, sooner than a sleep and
        // a wake would: the run looks again for a moment before it sleeps.
        lock.unlock();
        AwaitRead(serial);
        lock.lock();
        // The thread drops no job: the one looked for is where it was.
        while (readingSerial_ == serial) done_.wait(lock);
    }
    DropFrontLocked(index);
    Job& job = jobs_.front();
    const bool read = job.state == State::Read;
    if (read) {
        // A file the kernel copied was never read: the run opens it.
        if (!job.inKernel) data = job.data;
        if (job.preparedFd >= 0) {
            Handoff& handoff = handoffs_.emplace_back();
            handoff.copy.fd = std::exchange(job.preparedFd, -1);
            handoff.copy.data = job.data;
            handoff.copy.size =
                job.inKernel ? job.cap - 1 : static_cast<std::int64_t>(job.data->bytes.size());
            handoff.copy.inKernel = job.inKernel;
            handoff.copy.time = job.target->time;
            if (!job.target->pendingPath.empty()) {
                handoff.copy.madeAbove = true;
                handoff.copy.ancestorDevice = job.target->device;
                handoff.copy.ancestorInode = job.target->inode;
            }
            handoff.target = std::move(job.target);
            handoffBytes_ += static_cast<std::int64_t>(job.data->bytes.size());
            while (handoffs_.size() > kMaxWaitingCopies || handoffBytes_ > kMaxWaitingBytes) {
                DropHandoffsLocked(1);
            }
        }
    }
    const bool taken = read && !job.inKernel;
    DropFrontLocked(1);
    const bool wake = sleeping_ && (unstarted_ >= kWakeBatch ||
                                    (unstarted_ > 0 && jobs_[jobs_.size() - unstarted_].inKernel));
    CloseDroppedAndUnlock(lock);
    // The thread may have been waiting for a quiet moment, which the run's
    // last look at the keys may have given.
    if (wake) wake_.notify_one();
    return taken;
}

bool SourceReadAhead::TakePrepared(std::uint64_t device, std::uint64_t inode,
                                   const std::string& hostName, const std::string* pendingPath,
                                   PreparedCopy& copy) {
    const auto matches = [&](const ReadAheadTarget& target) {
        if (target.device != device) return false;
        if (!target.pendingPath.empty()) {
            return pendingPath != nullptr && target.pendingPath == *pendingPath;
        }
        return target.inode == inode && target.hostName == hostName;
    };
    Lock lock(mutex_);
    std::size_t index = 0;
    while (index < handoffs_.size() && !matches(*handoffs_[index].target)) ++index;
    if (index == handoffs_.size()) return false;
    DropHandoffsLocked(index);
    copy = std::exchange(handoffs_.front().copy, PreparedCopy{});
    handoffBytes_ -= static_cast<std::int64_t>(copy.data->bytes.size());
    handoffs_.pop_front();
    CloseDroppedAndUnlock(lock);
    return true;
}

void SourceReadAhead::Cancel() {
    Lock lock(mutex_);
    DropHandoffsLocked(handoffs_.size());
    // A copy may be in the making for a file already taken.
    if (!jobs_.empty() || copyingSerial_ != 0) {
        stopCopy_ = true;
        WaitForReadLocked(lock);
        stopCopy_ = false;
        DropFrontLocked(jobs_.size());
    }
    CloseDroppedAndUnlock(lock);
}

void SourceReadAhead::CloseDroppedAndUnlock(Lock& lock) {
    closing_.swap(dropped_);
    lock.unlock();
    // Unnamed: closed, they are gone.
    for (const int fd : closing_) ::close(fd);
    closing_.clear();
}

void SourceReadAhead::DropHandoffsLocked(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        Handoff& handoff = handoffs_.front();
        dropped_.push_back(handoff.copy.fd);
        handoffBytes_ -= static_cast<std::int64_t>(handoff.copy.data->bytes.size());
        handoffs_.pop_front();
    }
}

bool SourceReadAhead::SettleForTest() {
    Lock lock(mutex_);
    while (unstarted_ > 0 || readingSerial_ != 0 || copyingSerial_ != 0) {
        const std::uint64_t asksBefore = asks_;
        while (asks_ == asksBefore &&
               (unstarted_ > 0 || readingSerial_ != 0 || copyingSerial_ != 0)) {
            wake_.notify_one();
            done_.wait_for(lock, std::chrono::milliseconds(10));
        }
        if (asks_ != asksBefore && !lastAnswer_) return false;
    }
    return true;
}

void SourceReadAhead::AwaitRead(std::uint64_t serial) const {
    const auto until = std::chrono::steady_clock::now() + kReadSpin;
    for (unsigned round = 1; readingSerial_.load(std::memory_order_relaxed) == serial; ++round) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (round % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
    }
}

void SourceReadAhead::WaitForReadLocked(Lock& lock) {
    while (readingSerial_ != 0 || copyingSerial_ != 0 || asking_) done_.wait(lock);
}

void SourceReadAhead::SleepLocked(Lock& lock) {
    sleeping_ = true;
    wake_.wait(lock);
    sleeping_ = false;
}

SourceReadAhead::Job* SourceReadAhead::JobLocked(std::uint64_t serial) {
    // Serials are given in order and jobs leave from the front: the job
    // of a serial is at its distance from the first one.
    if (jobs_.empty() || serial < jobs_.front().serial) return nullptr;
    const auto index = static_cast<std::size_t>(serial - jobs_.front().serial);
    return index < jobs_.size() ? &jobs_[index] : nullptr;
}

void SourceReadAhead::DropFrontLocked(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (!jobs_.front().inKernel) queuedBytes_ -= jobs_.front().cap;
        if (jobs_.front().state == State::Queued) --unstarted_;
        if (jobs_.front().preparedFd >= 0) dropped_.push_back(jobs_.front().preparedFd);
        jobs_.pop_front();
    }
}

bool SourceReadAhead::StartLocked(const std::function<bool()>& quiet) {
    quiet_ = &quiet;
    unavailable_ = !StartSignalFreeThread(thread_, [this] { Work(); });
    return !unavailable_;
}

void SourceReadAhead::Work() {
    Lock lock(mutex_);
    for (;;) {
        if (ending_) return;
        if (unstarted_ == 0) {
            SleepLocked(lock);
            continue;
        }
        // Nothing is opened while a key or a break may be waiting: the run
        // may be about to stop, or to ask, and then nothing may have been
        // read ahead of it. The run's next hint or open wakes the thread to
        // look again.
        asking_ = true;
        lock.unlock();
        const bool quiet = (*quiet_)();
        lock.lock();
        asking_ = false;
        ++asks_;
        lastAnswer_ = quiet;
        done_.notify_all();
        if (!quiet) {
            if (!ending_) SleepLocked(lock);
            continue;
        }
        if (unstarted_ == 0 || ending_) continue;
        // The jobs are read in order: those still queued are the last ones.
        const std::size_t nextIndex = jobs_.size() - unstarted_;
        Job* next = &jobs_[nextIndex];
        if (next->inKernel) {
            CopyInKernelAhead(lock, nextIndex);
            continue;
        }
        next->state = State::Reading;
        --unstarted_;
        readingSerial_ = next->serial;
        const std::shared_ptr<DirHandle> dir = next->dir;
        const std::string hostName = next->hostName;
        const std::int64_t cap = next->cap;
        lock.unlock();
        auto data = std::make_shared<ReadAheadData>();
        const bool read = ReadFile(dir->fd, hostName, cap, *data);
        lock.lock();
        const std::uint64_t serial = readingSerial_.exchange(0);
        std::unique_ptr<ReadAheadTarget> target;
        // The run may have passed it meanwhile.
        if (Job* found = JobLocked(serial); found != nullptr) {
            Job& job = *found;
            const std::size_t index = static_cast<std::size_t>(serial - jobs_.front().serial);
            job.state = read ? State::Read : State::Failed;
            if (read) job.data = data;
            // The copy too, only while the run is well behind: where it is
            // close, the thread would make it wait, and it makes the copy
            // itself. Only of a file that read whole as it was listed (one
            // that grew is not copied).
            if (read && job.target && index >= kLeadForCopy &&
                static_cast<std::int64_t>(data->bytes.size()) == cap - 1 &&
                data->atEnd.st_size == cap - 1) {
                target = std::move(job.target);
            }
        }
        done_.notify_all();
        if (target == nullptr) continue;
        // The run may take the data meanwhile; it does not wait for the
        // copy, which is then closed unused.
        copyingSerial_ = serial;
        lock.unlock();
        // As every open, only while nothing waits.
        int made = (*quiet_)() ? MakeCopy(*target, *data) : -1;
        lock.lock();
        if (Job* job = JobLocked(serial); job != nullptr) {
            job->preparedFd = std::exchange(made, -1);
            job->target = std::move(target);
        } else if (made >= 0) {
            // Taken meanwhile, or dropped: unnamed, closed, it is gone.
            lock.unlock();
            ::close(made);
            lock.lock();
        }
        copyingSerial_ = 0;
        done_.notify_all();
    }
}

bool SourceReadAhead::ReadFile(int dirFd, const std::string& hostName, std::int64_t cap,
                               ReadAheadData& data) {
    // As the run's own open: a FIFO put in place of the file cannot hold
    // the thread, and only a regular file is read.
    int fd = -1;
    if (OpenRegular(dirFd, hostName, O_RDONLY, fd, data.atOpen) != kOk) return false;
    bool ok = true;
    data.bytes.resize(static_cast<std::size_t>(cap));
    std::size_t got = 0;
    while (got < data.bytes.size()) {
        const ssize_t n = ::read(fd, data.bytes.data() + got, data.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        // The size the file had at its open is its end, as for the run's
        // own read: asking again would only confirm it.
        if (static_cast<std::int64_t>(got) >= data.atOpen.st_size) break;
    }
    data.bytes.resize(got);
    ok = ok && fstat(fd, &data.atEnd) == 0;
    ::close(fd);
    return ok;
}

int SourceReadAhead::OpenCopy(const ReadAheadTarget& target, std::int64_t size) {
    const int dirFd = target.dir->fd;
    // The room is asked again after every few copies made and on another
    // file system: between two asks the small copies made ahead take far
    // less than the margin. A large one asks each time, for itself and for
    // what the run writes before it: a copy made ahead may never be what
    // fills the disk for a copy the run makes before it.
    if (target.device != roomDevice_ || ++copiesSinceRoom_ >= kCopiesPerRoomCheck ||
        size > kMaxFileSize) {
        struct statfs fs {};
        roomDevice_ = target.device;
        copiesSinceRoom_ = 0;
        roomEnough_ =
            fstatfs(dirFd, &fs) == 0 &&
            static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_bsize) >=
                kMinFreeToPrepare + (size > kMaxFileSize ? size + target.runWritesBefore : 0);
        // A large copy's room says nothing about the next small one's.
        if (size > kMaxFileSize) copiesSinceRoom_ = kCopiesPerRoomCheck;
    }
    if (!roomEnough_ || target.device == refusesUnnamed_) return -1;
    // Only a file system that keeps files unnamed: a hidden name would be
    // an entry that the run had not made yet.
    const int fd = openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
            refusesUnnamed_ = target.device;
        }
        return -1;
    }
    // The copies waiting hold descriptors: half of those allowed stay the
    // run's own, so that none of its opens fails for them.
    static const rlim_t limit = [] {
        struct rlimit rl {};
        return getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 0;
    }();
    if (limit == 0 || static_cast<rlim_t>(fd) >= limit / 2) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int SourceReadAhead::MakeCopy(const ReadAheadTarget& target, const ReadAheadData& data) {
    const int fd = OpenCopy(target, static_cast<std::int64_t>(data.bytes.size()));
    if (fd < 0) return -1;
    std::size_t done = 0;
    while (done < data.bytes.size()) {
        const ssize_t n = ::write(fd, data.bytes.data() + done, data.bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<std::size_t>(n);
    }
    const timespec times[2] = {{0, UTIME_OMIT}, {target.hostTime, 0}};
    if (futimens(fd, times) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void SourceReadAhead::CopyInKernelAhead(Lock& lock, std::size_t index) {
    Job& job = jobs_[index];
    --unstarted_;
    // Every other such file: the thread makes the copy only while the run
    // has one of its own to make before it, so that both copy at once and
    // neither waits for the other.
    bool runHasOne = false;
    for (std::size_t i = 0; i < index && !runHasOne; ++i) runHasOne = jobs_[i].preparedFd < 0;
    if (!runHasOne) {
        job.state = State::Failed;
        done_.notify_all();
        return;
    }
    job.state = State::Reading;
    readingSerial_ = job.serial;
    const ReadAheadTarget target = *job.target;
    const std::shared_ptr<DirHandle> dir = job.dir;
    const std::string hostName = job.hostName;
    const std::int64_t size = job.cap - 1;
    lock.unlock();
    auto data = std::make_shared<ReadAheadData>();
    int made = MakeKernelCopy(dir->fd, hostName, size, target, *data);
    lock.lock();
    const std::uint64_t serial = readingSerial_.exchange(0);
    // The run may have passed it meanwhile.
    if (Job* found = JobLocked(serial); found != nullptr) {
        found->state = made >= 0 ? State::Read : State::Failed;
        found->data = std::move(data);
        found->preparedFd = std::exchange(made, -1);
    }
    done_.notify_all();
    if (made >= 0) {
        // Unnamed, closed, it is gone.
        lock.unlock();
        ::close(made);
        lock.lock();
    }
}

bool SourceReadAhead::CopyStops() {
    return stopCopy_ || !(*quiet_)();
}

namespace {

// Whether nothing changed a file between two stats of it.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

int SourceReadAhead::MakeKernelCopy(int dirFd, const std::string& hostName, std::int64_t size,
                                    const ReadAheadTarget& target, ReadAheadData& data) {
    if (CopyStops()) return -1;
    int in = -1;
    if (OpenRegular(dirFd, hostName, O_RDONLY, in, data.atOpen) != kOk) return -1;
    // Only a file as it was listed: one that grew or shrank is the run's to
    // tell.
    int out = data.atOpen.st_size == size ? OpenCopy(target, size) : -1;
    std::int64_t done = 0;
    while (out >= 0 && done < size) {
        if (CopyStops()) break;
        const auto ask = static_cast<std::size_t>(std::min(kKernelTransfer, size - done));
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, ask, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += n;
    }
    // The copy holds the file as it is only if nothing changed it meanwhile.
    const bool whole = out >= 0 && done == size && fstat(in, &data.atEnd) == 0 &&
                       SameFile(data.atOpen, data.atEnd);
    ::close(in);
    const timespec times[2] = {{0, UTIME_OMIT}, {target.hostTime, 0}};
    if (!whole || futimens(out, times) != 0) {
        if (out >= 0) ::close(out);
        return -1;
    }
    return out;
}

}  // namespace ferrix::dos
