// The names already in the target directory, read once before the selection
// pass when "/c" or "/c-" asks for the overlay check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/entry_name.h"
#include "common/index_set.h"
#include "dos/dos_services.h"

namespace ferrix {

struct SelectionContext;

// One name found in the target directory.
struct TargetNameEntry {
    TargetNameEntry() = default;
    TargetNameEntry(std::string_view found, std::uint8_t attributeByte)
        : name(found), attributes(attributeByte) {}
    EntryName name;  // as the directory search gives it
    std::uint8_t attributes = 0;
};

// The names in directory-search order, with a set of their positions beside
// them so that a lookup stays quick in a directory of many thousand names.
// Empty at start.
class TargetListing {
  public:
    void Clear();
    void Append(TargetNameEntry entry);
    [[nodiscard]] bool Contains(std::string_view name) const;
    [[nodiscard]] const std::vector<TargetNameEntry>& Entries() const { return entries_; }
    [[nodiscard]] bool Empty() const { return entries_.empty(); }

  private:
    std::vector<TargetNameEntry> entries_;
    IndexSet names_;
};

// Lists `targetDir` into the run's listing; a search that fails is prompted
// for on the target drive ("Ready disk A:, press key (ESC to quit)") and the
// listing read again. No memory for the listing ends the run.
void LoadTargetListing(SelectionContext& ctx);

// Builds the run's listing afresh from one directory search with `pattern`:
// "." and ".." and plain directories (attribute byte exactly 16) are passed
// over; files of any attributes and directories with further bits are kept.
// Gives 0 when the search ran to its end, else the search's code.
[[nodiscard]] dos::ResultCode ListTargetDirectory(SelectionContext& ctx, std::string_view pattern);

// True when the listing holds `name` exactly (same characters, same case).
[[nodiscard]] bool TargetHasName(const TargetListing& listing, std::string_view name);

}  // namespace ferrix
