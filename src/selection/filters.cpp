/*
 * Decides whether the list's current entry is to be copied. SelectFile has ApplyFilters test the
 * entry against the settings, logs a rejection through LogBypassed, and sends what is left on to
 * the size check and the prompts. The entry is found through `fileList.currentEntry`, so the
 * caller must set a valid index, and set `fileSelected` to true, beforehand; the code here only
 * clears that flag.
 */
#include "selection/filters.h"

#include <algorithm>

#include "selection/path_resolution.h"
#include "selection/prompts.h"
#include "selection/selection_context.h"
#include "selection/target_masks.h"

namespace ferrix {
namespace {

// A file with this bit set (and neither the volume-label nor the directory
// bit) is the kind the system and hidden tests are about.
bool IsPlainWith(std::uint16_t attributes, std::uint8_t bit) {
    return attributes < 64 && (attributes & bit) != 0 &&
           (attributes & (dos::kAttrVolume | dos::kAttrDirectory)) == 0;
}

// A volume label, or a directory carrying read-only, hidden or system but not
// the archive bit: listed by the scan, but not a file to copy.
bool IsNotPlainFile(std::uint16_t attributes) {
    // The values 8 to 31 are those with the volume bit (8) or directory bit (16) and nothing
    // higher; 40 is a volume label with the archive bit (32 + 8).
    return (attributes >= 8 && attributes <= 31) || attributes == 40;
}

}  // namespace

std::string_view BypassReasonText(BypassReason reason) {
    switch (reason) {
        case BypassReason::ArchiveBit:
            return "archive bit setting.";
        case BypassReason::SystemFile:
            return "system file setting.";
        case BypassReason::HiddenFile:
            return "hidden file setting.";
        case BypassReason::DateRange:
            return "not in date range.";
        case BypassReason::SizeRange:
            return "not in size range.";
        case BypassReason::TooBig:
            return "too big for drive size.";
        case BypassReason::OverlayAutoSkip:
            return "auto-skip of overlays.";
        case BypassReason::Excluded:
            return "within exclude parameter.";
        case BypassReason::None:
            break;
    }
    return {};
}

// The upper 16 bits hold the date: seven bits of years since 1980, four of month, five of day. A
// date word of 5742 splits into 11, 3 and 14, giving 910314. Years from 2000 on give keys above
// 1000000, so they still sort after every earlier date.
std::int32_t DateKey(std::uint32_t packedTime) {
    const std::uint32_t date = packedTime >> 16;
    const std::int32_t year = 1980 + static_cast<std::int32_t>(date >> 9);
    const std::int32_t month = static_cast<std::int32_t>((date >> 5) & 0x0F);
    const std::int32_t day = static_cast<std::int32_t>(date & 0x1F);
    return (year - 1900) * 10000 + month * 100 + day;
}

bool DateInRange(const RunSettings& settings, std::uint32_t packedTime) {
    const std::int32_t key = DateKey(packedTime);
    return settings.dateOnOrBefore ? key <= settings.dateLimit : key >= settings.dateLimit;
}

bool SizeInRange(const RunSettings& settings, std::int64_t size) {
    return settings.sizeAtLeast ? size >= settings.sizeLimit : size <= settings.sizeLimit;
}

bool MatchesMask(std::string_view mask, std::string_view name) {
    const std::size_t period = mask.find('.');
    std::string_view nameMask = mask;
    std::string_view extMask;
    if (period != std::string_view::npos) {
        nameMask = mask.substr(0, period);
        extMask = mask.substr(period + 1);
        if (extMask.find('.') != std::string_view::npos) return false;
    }
    // The name is passed through the mask as if forming a target name, and matches when nothing
    // changes: "*.bak" leaves "REPORT.BAK" as it was. Only the formed text is raised to upper
    // case, so `name` must already be in upper case to match.
    std::string formed = FormTargetName(nameMask, extMask, name);
    UpperCaseText(formed);
    return formed == name;
}

bool IsExcluded(const RunSettings& settings, std::string_view name) {
    if (!settings.excludeFilter || settings.excludeCount < 1) return false;
    // Bounded by the array's size as well, so the count alone cannot lead the loop past the last
    // mask.
    const std::size_t count =
        std::min(static_cast<std::size_t>(settings.excludeCount), settings.excludeMasks.size());
    for (std::size_t i = 0; i < count; ++i)
        if (MatchesMask(settings.excludeMasks[i], name)) return true;
    return false;
}

// The order of the tests decides which reason is logged: a file failing both date and size is
// reported for its date.
FilterResult ApplyFilters(const RunSettings& settings, const FileEntry& entry) {
    const std::uint16_t a = entry.attributes;
    FilterResult result;
    auto reject = [&](BypassReason reason) {
        result.selected = false;
        result.reason = reason;
        return result;
    };
    if (settings.archiveFilter) {
        const bool archiveSet = a >= dos::kAttrArchive;
        // Keeps files whose bit agrees with the switch: "/a+" wants it set, "/a-" wants it clear.
        if (archiveSet != settings.archiveBitSet) return reject(BypassReason::ArchiveBit);
    }
    if (!settings.systemFiles && IsPlainWith(a, dos::kAttrSystem))
        return reject(BypassReason::SystemFile);
    if (!settings.hiddenFiles && IsPlainWith(a, dos::kAttrHidden))
        return reject(BypassReason::HiddenFile);
    // Dropped without a word; the tests go on, so a later one may still
    // give its reason in the log.
    if (IsNotPlainFile(a)) result.selected = false;
    if (settings.dateFilter && !DateInRange(settings, entry.time))
        return reject(BypassReason::DateRange);
    if (settings.sizeFilter && !SizeInRange(settings, entry.size))
        return reject(BypassReason::SizeRange);
    if (IsExcluded(settings, entry.name)) return reject(BypassReason::Excluded);
    return result;
}

void LogBypassed(SelectionContext& ctx, BypassReason reason) {
    if (!ctx.settings.logEnabled) return;
    const FileEntry& entry = ctx.fileList.entries[ctx.fileList.currentEntry];
    // The reason is turned into a std::string because `+` does not join a string with a
    // string_view.
    ctx.log.Line(ctx.directoryTable.Path(entry.dirIndex) + entry.name + " bypassed due to " +
                 std::string(BypassReasonText(reason)));
}

void SelectFile(SelectionContext& ctx) {
    const FileEntry& entry = ctx.fileList.entries[ctx.fileList.currentEntry];
    const FilterResult filtered = ApplyFilters(ctx.settings, entry);
    // A rejected file returns here, so the user gets no size warning or question about it.
    if (filtered.reason != BypassReason::None) {
        ctx.fileSelected = false;
        LogBypassed(ctx, filtered.reason);
        return;
    }
    if (!filtered.selected) ctx.fileSelected = false;
    // The size is measured whatever the earlier tests made of `fileSelected`.
    if (entry.size > ctx.state.targetDiskSize) WarnFileTooBig(ctx);
    if (ctx.settings.promptEachFile && ctx.fileSelected) PromptCopy(ctx);
    // `fileSelected` is tested again because the copy prompt may have cleared it; a declined file
    // needs no overlay question.
    if (ctx.fileSelected && ctx.settings.overlayCheck) PromptOverlay(ctx);
}

}  // namespace ferrix
