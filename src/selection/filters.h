// The selection filters: which files of the list a run takes, tested in a
// fixed order against the switches, every rejection logged with its reason.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/run_records.h"
#include "selection/file_list.h"

namespace ferrix {

struct SelectionContext;

// Why a file was left out; the number is the one the log's texts are kept
// under. None: no filter rejected the file.
enum class BypassReason : int {
    None = 0,
    ArchiveBit = 1,
    SystemFile = 3,
    HiddenFile = 4,
    DateRange = 5,
    SizeRange = 6,
    TooBig = 7,
    OverlayAutoSkip = 8,
    Excluded = 9,
};

// The text written after " bypassed due to " ("archive bit setting." ...);
// empty for None.
[[nodiscard]] std::string_view BypassReasonText(BypassReason reason);

// What the filter tests (archive, system, hidden, not a plain file, date,
// size, exclusion) make of one entry. `reason` names the first test that
// rejected it; an entry that is not a plain file is left unselected without
// a reason unless a later test rejects it.
struct FilterResult {
    bool selected = true;
    BypassReason reason = BypassReason::None;
};
[[nodiscard]] FilterResult ApplyFilters(const RunSettings& settings, const FileEntry& entry);

// The whole test of the run's current entry: the filters, then the oversize
// warning, the copy prompt ("/p") and the overlay prompt ("/c"). Clears
// `fileSelected` when the file is left out; a rejection by a filter is logged.
// The questions may end the run.
void SelectFile(SelectionContext& ctx);

// When the log is open: the directory and name of the current entry,
// " bypassed due to " and the reason's text.
void LogBypassed(SelectionContext& ctx, BypassReason reason);

// The date of a packed DOS time as (year - 1900) * 10000 + month * 100 + day:
// 14 March 1991 gives 910314, 1 January 2000 gives 1000101.
[[nodiscard]] std::int32_t DateKey(std::uint32_t packedTime);

// The date test of "/d": on or before the limit with "-", on or after with
// "+"; the time of day is not used.
[[nodiscard]] bool DateInRange(const RunSettings& settings, std::uint32_t packedTime);

// The size test of "/z": at least the limit with "+", at most with "-".
[[nodiscard]] bool SizeInRange(const RunSettings& settings, std::int64_t size);

// True when "/x" is in force and one of its masks matches `name`.
[[nodiscard]] bool IsExcluded(const RunSettings& settings, std::string_view name);

// True when `name` comes out of the mask unchanged (letters compared in
// upper case): "*.*" matches every name, "*" and "*." only names without an
// extension. A mask with two periods, or an empty mask, never matches.
[[nodiscard]] bool MatchesMask(std::string_view mask, std::string_view name);

}  // namespace ferrix
