#include "selection/target_listing.h"

#include <cstdint>
#include <functional>
#include <new>
#include <utility>

#include "console/drive_readiness.h"
#include "console/error_report.h"
#include "selection/selection_context.h"

namespace ferrix {

namespace {

std::size_t NameHash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

}  // namespace

void TargetListing::Clear() {
    std::vector<TargetNameEntry>().swap(entries_);
    names_.Clear();
}

void TargetListing::Append(TargetNameEntry entry) {
    // A name already listed (the search gives each once) is not indexed twice.
    if (!Contains(entry.name))
        names_.Insert(static_cast<std::uint32_t>(entries_.size()), NameHash(entry.name),
                      [this](std::uint32_t at) { return NameHash(entries_[at].name); });
    entries_.push_back(std::move(entry));
}

bool TargetListing::Contains(std::string_view name) const {
    return names_.Contains(NameHash(name),
                           [&](std::uint32_t at) { return entries_[at].name == name; });
}

bool TargetHasName(const TargetListing& listing, std::string_view name) {
    return listing.Contains(name);
}

dos::ResultCode ListTargetDirectory(SelectionContext& ctx, std::string_view pattern) {
    TargetListing& listing = ctx.targetListing;
    listing.Clear();
    dos::SearchState search;
    dos::SearchRecord found;
    dos::ResultCode rc = ctx.dos.FindFirst(pattern, dos::kAttrAll, search, found);
    while (rc == dos::kOk) {
        const bool dotEntry = !found.name.empty() && found.name.front() == '.';
        // A plain subdirectory is no file a copy could overwrite; one with
        // further attribute bits is listed, as the search reports it.
        if (!dotEntry && found.attributes != dos::kAttrDirectory)
            listing.Append({found.name, found.attributes});
        rc = ctx.dos.FindNext(search, found);
    }
    return rc == dos::kNoMoreFiles ? dos::kOk : rc;
}

void LoadTargetListing(SelectionContext& ctx) {
    const std::string pattern = ctx.paths.targetDir + "*.*";
    for (;;) {
        dos::ResultCode rc = dos::kOk;
        try {
            rc = ListTargetDirectory(ctx, pattern);
        } catch (const std::bad_alloc&) {
            // Give the memory back first, so that the stop can still write.
            ctx.targetListing.Clear();
            console::OutOfMemory(ctx.console, ctx.log);
        }
        if (rc == dos::kOk) return;
        console::DisketteNotReady(ctx.console, ctx.log, ctx.settings.beepsOn,
                                  ctx.state.copyPhaseStarted, ctx.state.targetDrive);
    }
}

}  // namespace ferrix
