// The copy engine: a pool of 4000-byte units that a read side fills from the
// source files in list order and a write side drains into their targets,
// alternating until the current target holds everything that fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/dos_values.h"
#include "common/engine_state.h"
#include "common/file_list.h"
#include "common/run_records.h"
#include "console/console.h"

namespace ferrix {

struct CopyContext;

inline constexpr std::size_t kStagingSize = 32000;
// Heap that must stay free when the pool has been allocated.
inline constexpr std::int64_t kHeapReserve = 54045;
// What one unit costs of the heap: its data, its header and the allocator's share.
inline constexpr std::int64_t kUnitHeapCost = 4016;
// The start-up blocks: the staging area and the two directory tables.
inline constexpr std::int64_t kStartupBlocks = 32000 + 2 * 256 * 63;

// Writes the run's progress figure (" % complete:" and the percentage) in the
// message field when the console does the write it held back. The run owns
// it, so that it outlives every hold.
class ProgressWrite final : public console::HeldWrite {
  public:
    explicit ProgressWrite(const ProgressFigure& figure) : figure_(figure) {}
    [[nodiscard]] console::CellPos From(const console::Console& console) const override {
        return console.statusArea.messageField;
    }
    void Write(console::Console& console) override;

  private:
    const ProgressFigure& figure_;
};

// Builds the pool from `heapFree`, the heap that is left (and takes what the
// pool costs from it), or stops the run.
void AllocateBufferPool(CopyContext& ctx, std::int64_t& heapFree);

// One pass: plans the files that fit the target and copies them. `done` is
// set when the phase is finished; left alone when the user aborted.
void RunCopyPass(CopyContext& ctx, bool& done);

// Marks the Pending files of `list` that fit the target's free space as
// Planned (first fit in list order, by cluster-rounded size), taking their
// room from the state's `targetFree`.
void PlanDiskette(RunState& state, FileList& list);

// The read side: fills the pool from the planned files.
void FillPool(CopyContext& ctx);

// The write side: empties the pool into the targets.
void DrainPool(CopyContext& ctx);

// Closes a completed target and gives it its time, attributes, totals and
// log line.
void FinishTargetFile(CopyContext& ctx, FileEntry& entry);

// The target an entry would be copied to, and its identity when it exists:
// looked up once for both guards below. `path` is the engine's and holds
// until the next look-up.
struct TargetLookup {
    std::string_view path;
    bool exists = false;
    dos::FileIdentity id;
};
[[nodiscard]] TargetLookup LookUpTarget(CopyContext& ctx, std::size_t index);

// True when the entry's target is the target of an earlier file of the run,
// or the source of a selected file the run still needs (to read, or to erase
// on a move). Claims the target for the entry when it is free.
[[nodiscard]] bool HasTargetOfEarlierFile(CopyContext& ctx, std::size_t index,
                                          const TargetLookup& target);

// Once target identities are tracked: records the identity of the target
// just completed.
void NoteWrittenTarget(CopyContext& ctx);

// True when the copy of entry `index` would be its own source.
[[nodiscard]] bool IsCopyToSelf(CopyContext& ctx, std::size_t index, const TargetLookup& target);

// Gives the entry the number of `targetDir` in the target directory table.
void RecordTargetDirectory(CopyContext& ctx, FileEntry& entry);

// /@: clears the archive bit of the source just read.
void ResetSourceArchiveBit(CopyContext& ctx);

// Asks for another diskette until one has room, or stops the run.
void RequestNextDiskette(CopyContext& ctx);

}  // namespace ferrix
