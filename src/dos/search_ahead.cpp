#include "dos/search_ahead.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "dos/signal_free_thread.h"

namespace ferrix::dos {
namespace {

// How long the run looks again for a chunk the other thread is finishing
// before it sleeps: a chunk takes that thread tens of microseconds, less
// than a sleep and a wake cost.
constexpr auto kChunkSpin = std::chrono::microseconds(50);

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

}  // namespace

// ------------------------------------------------------------------ job

SearchAheadJob::SearchAheadJob(std::vector<std::size_t> chunkStarts, std::uint32_t count)
    : chunkStarts_(std::move(chunkStarts)), count_(count) {}

EntryLook SearchAheadJob::TakeNext() {
    const std::uint32_t index = runIndex_++;
    const std::uint32_t chunk = index / kChunk;
    if (index % kChunk == 0) {
        if (chunk > 0) {
            // The slot of the chunk before is free again: the other thread
            // may take one more chunk.
            runChunk_.store(chunk, std::memory_order_release);
            progress_.fetch_add(1, std::memory_order_release);
            progress_.notify_one();
        }
        ReadyChunk(chunk);
    }
    return slots_[chunk % kRing].looks[index % kChunk];
}

void SearchAheadJob::ReadyChunk(std::uint32_t chunk) {
    Slot& slot = slots_[chunk % kRing];
    const std::uint32_t looked = 2 * chunk + 2;
    auto spinUntil = std::chrono::steady_clock::time_point::min();
    for (unsigned round = 1;; ++round) {
        const std::uint32_t done = slot.done.load(std::memory_order_acquire);
        if (done == looked) return;
        if (done == looked + 1) {
            // Given back unfinished: the other thread was stopped in it.
            LookAtChunk(chunk, Looker::Run);
            slot.done.store(looked, std::memory_order_relaxed);
            return;
        }
        // Every chunk before this one was taken: the next one nobody has
        // taken is this one or a later one.
        std::uint32_t next = nextChunk_.load(std::memory_order_relaxed);
        if (next == chunk) {
            if (nextChunk_.compare_exchange_strong(next, chunk + 1, std::memory_order_relaxed)) {
                LookAtChunk(chunk, Looker::Run);
                slot.done.store(looked, std::memory_order_relaxed);
                return;
            }
            continue;
        }
        // The other thread is looking at this chunk: the run looks at a later
        // one meanwhile, where the ring has room for it.
        if (next < Chunks() && next < chunk + kRing &&
            nextChunk_.compare_exchange_strong(next, next + 1, std::memory_order_relaxed)) {
            LookAtChunk(next, Looker::Run);
            slots_[next % kRing].done.store(2 * next + 2, std::memory_order_relaxed);
            continue;
        }
        if (spinUntil == std::chrono::steady_clock::time_point::min()) {
            spinUntil = std::chrono::steady_clock::now() + kChunkSpin;
        }
        if (round % 64 != 0 || std::chrono::steady_clock::now() < spinUntil) {
            Pause();
            continue;
        }
        slot.done.wait(done, std::memory_order_acquire);
    }
}

bool SearchAheadJob::LookAtChunk(std::uint32_t chunk, Looker who) {
    Slot& slot = slots_[chunk % kRing];
    std::size_t offset = chunkStarts_[chunk];
    const std::uint32_t first = chunk * kChunk;
    const std::uint32_t count = std::min(kChunk, count_ - first);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (who == Looker::Helper && stop_.load(std::memory_order_relaxed)) return false;
        slot.looks[i] = EntryLook{};
        LookAt(offset, slot.looks[i], who);
    }
    return true;
}

void SearchAheadJob::Work() {
    // Seen by Leave before it lets the job go, or this thread sees its stop.
    inside_.store(1);
    while (!stop_.load()) {
        std::uint32_t next = nextChunk_.load(std::memory_order_relaxed);
        if (next >= Chunks()) break;
        const std::uint32_t seen = progress_.load(std::memory_order_acquire);
        if (next >= runChunk_.load(std::memory_order_acquire) + kRing) {
            // The ring is full until the run gives the chunk it is in.
            progress_.wait(seen, std::memory_order_acquire);
            continue;
        }
        if (!nextChunk_.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) continue;
        Slot& slot = slots_[next % kRing];
        const bool looked = LookAtChunk(next, Looker::Helper);
        slot.done.store(2 * next + (looked ? 2 : 3), std::memory_order_release);
        slot.done.notify_one();
    }
    inside_.store(0);
    inside_.notify_all();
}

void SearchAheadJob::StopHelper() {
    stop_.store(true);
    progress_.fetch_add(1, std::memory_order_release);
    progress_.notify_all();
}

void SearchAheadJob::Leave() {
    StopHelper();
    while (inside_.load() != 0) inside_.wait(1);
}

// ------------------------------------------------------------------ hold

void SearchAheadHold::End() {
    job_->Leave();
    job_->Free();
    job_.reset();
}

// ---------------------------------------------------------------- thread

SearchAhead::~SearchAhead() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
        if (working_) working_->StopHelper();
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool SearchAhead::Start(const std::shared_ptr<SearchAheadJob>& job) {
    {
        std::lock_guard lock(mutex_);
        if (unavailable_) return false;
        if (!thread_.joinable() && !StartSignalFreeThread(thread_, [this] { Run(); })) {
            unavailable_ = true;
            return false;
        }
        job->generation_ = generation_;
        if (waiting_) waiting_->StopHelper();
        if (working_) working_->StopHelper();
        waiting_ = job;
    }
    wake_.notify_one();
    return true;
}

void SearchAhead::LetGo() {
    ++generation_;
    std::lock_guard lock(mutex_);
    if (waiting_) waiting_->StopHelper();
    if (working_) working_->StopHelper();
    waiting_.reset();
}

void SearchAhead::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return ending_ || waiting_ != nullptr; });
        if (ending_) return;
        working_ = std::move(waiting_);
        std::shared_ptr<SearchAheadJob> job = working_;
        lock.unlock();
        job->Work();
        lock.lock();
        working_.reset();
        job.reset();
    }
}

}  // namespace ferrix::dos
