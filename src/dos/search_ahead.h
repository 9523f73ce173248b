// Directory searches whose entries are looked at on a second thread. A
// search of many entries costs the run's thread a few host calls per entry
// (a stat, a read of the stored attributes, for a directory a look at the
// link); here those calls are shared with one other thread while the run
// takes the entries, still one at a time and in their order.
//
// A job splits the entries it covers into chunks. Both threads take the next
// chunk nobody has taken; the other thread keeps what it learned of its
// chunks' entries in a ring of a few chunks and never takes a chunk the run
// could not yet make room for, so a job's memory is bounded whatever the
// directory's size. The run takes its own chunks, looks at them at once,
// and gives every entry from the ring: when it reaches a chunk the other
// thread is still looking at, it looks at a later one meanwhile, or waits
// a moment. What is given from a look is worked out on the run's thread
// exactly as when the run looks itself.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dos/dos_services.h"

namespace ferrix::dos {

// What a search learns of one entry by looking at it in its directory.
struct EntryLook {
    bool found = false;                  // its stat worked (a link followed)
    bool asked = false;                  // its stored attributes were asked for
    bool linkKnown = false;              // `linked` was asked for (a directory)
    bool linked = false;                 // a directory reached through a symbolic link
    std::optional<std::uint8_t> stored;  // the stored attribute byte
    int storedError = 0;                 // why the host gave none
    std::uint32_t mode = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified = 0;  // host seconds
};

// Which thread looks at an entry.
enum class Looker { Run, Helper };

// The entries of one search that the two threads look at. Made on the run's
// thread by the drive (which knows how its entries are kept and looked at);
// handed to a SearchAhead; ended by its SearchAheadHold (dos_services.h).
class SearchAheadJob {
  public:
    static constexpr std::uint32_t kChunk = 32;  // entries per chunk
    static constexpr std::uint32_t kRing = 8;    // chunks looked at ahead at most

    // A job over `count` entries, chunk i of which begins at
    // `chunkStarts[i]` of the drive's own record of them.
    SearchAheadJob(std::vector<std::size_t> chunkStarts, std::uint32_t count);
    virtual ~SearchAheadJob() = default;
    SearchAheadJob(const SearchAheadJob&) = delete;
    SearchAheadJob& operator=(const SearchAheadJob&) = delete;

    // Run's thread: the look at the job's next entry, in their order; each
    // entry once, at most `count` in all.
    [[nodiscard]] EntryLook TakeNext();
    // Run's thread: the other thread takes no more of the job's chunks and
    // gives back the one it is in; the run may go on taking entries.
    void StopHelper();
    // Run's thread: as StopHelper, and returns once the other thread has
    // left the job; the job is then dropped by its owner.
    void Leave();

    // The letting-go count of the SearchAhead when the job was handed to it.
    [[nodiscard]] std::uint64_t Generation() const { return generation_; }

  protected:
    // Looks at the entry that begins at `offset` of the drive's record and
    // moves `offset` to the next one. Called on either thread, for distinct
    // entries at once; `who` tells which.
    virtual void LookAt(std::size_t& offset, EntryLook& look, Looker who) = 0;
    // Gives back what the job holds, once the other thread has left it.
    virtual void Free() {}

  private:
    friend class SearchAhead;
    friend class SearchAheadHold;

    struct Slot {
        // 2c+2 once chunk c is looked at into it, 2c+3 when the other thread
        // gave chunk c back unfinished.
        std::atomic<std::uint32_t> done{0};
        std::array<EntryLook, kChunk> looks;
    };

    // The other thread's work on the job, until it is done or stopped.
    void Work();
    // Looks at chunk `chunk` into its slot; false when stopped first.
    bool LookAtChunk(std::uint32_t chunk, Looker who);
    // Run's thread: waits until chunk `chunk` is looked at.
    void ReadyChunk(std::uint32_t chunk);

    const std::vector<std::size_t> chunkStarts_;
    const std::uint32_t count_;
    [[nodiscard]] std::uint32_t Chunks() const {
        return static_cast<std::uint32_t>(chunkStarts_.size());
    }
    std::uint64_t generation_ = 0;
    std::uint32_t runIndex_ = 0;  // run's thread only
    // The next chunk nobody has taken.
    std::atomic<std::uint32_t> nextChunk_{0};
    // The chunk the run gives entries of now.
    std::atomic<std::uint32_t> runChunk_{0};
    // Bumped with every change of runChunk_ and at a stop: what the other
    // thread sleeps on while the ring is full.
    std::atomic<std::uint32_t> progress_{0};
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> inside_{0};  // the other thread is in the job
    std::array<Slot, kRing> slots_;
};

// The other thread of searches: one per front, started at the first job,
// ended by the destructor. It works on the newest job only.
class SearchAhead {
  public:
    // Searches of fewer entries than this are not worth the thread's wake.
    static constexpr std::uint32_t kMinEntries = 2 * SearchAheadJob::kChunk;

    SearchAhead() = default;
    ~SearchAhead();
    SearchAhead(const SearchAhead&) = delete;
    SearchAhead& operator=(const SearchAhead&) = delete;

    // Hands `job` to the thread, starting it if need be; the job it worked on
    // before is left to its run. False when no thread can be had: the job
    // is then of no use.
    [[nodiscard]] bool Start(const std::shared_ptr<SearchAheadJob>& job);
    // The jobs handed so far are looked at no more; what they learned may be
    // out of date (see Generation).
    void LetGo();
    // How many times LetGo was called: a job of another count is to be
    // dropped by its run.
    [[nodiscard]] std::uint64_t Generation() const { return generation_; }

  private:
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<SearchAheadJob> waiting_;  // not taken by the thread yet
    std::shared_ptr<SearchAheadJob> working_;  // the thread's
    bool ending_ = false;
    bool unavailable_ = false;
    std::uint64_t generation_ = 0;  // run's thread only
    std::thread thread_;
};

}  // namespace ferrix::dos
