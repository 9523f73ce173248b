// A set of positions in a list, found by what the listed items hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace ferrix {

// Positions of list items kept in one flat table of 4-byte slots, at least
// a quarter of them free: a lookup costs a few probes, and a set of many
// thousands of items costs about 8 bytes each. The set holds no copy of the
// items; the caller gives the hash of what an item holds and says which
// position holds what it is looking for, so the items must not change while
// their positions are in the set.
class IndexSet {
  public:
    // True when a position accepted by `same(position)` was inserted with
    // `hash`.
    template <class Same>
    [[nodiscard]] bool Contains(std::size_t hash, Same same) const {
        if (slots_.empty()) return false;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
            const std::uint32_t position = slots_[at];
            if (position == kFree) return false;
            if (same(position)) return true;
        }
    }

    // Adds `position` with the `hash` of what it holds; `hashOf(position)`
    // gives the hash of any position already held, for when the table grows.
    template <class HashOf>
    void Insert(std::uint32_t position, std::size_t hash, HashOf hashOf) {
        if (4 * (count_ + 1) > 3 * slots_.size()) {
            std::vector<std::uint32_t> old(slots_.empty() ? kFirstSize : 2 * slots_.size(), kFree);
            old.swap(slots_);
            for (std::uint32_t held : old)
                if (held != kFree) Place(held, hashOf(held));
        }
        Place(position, hash);
        ++count_;
    }

    // Makes an empty set's table large enough for `count` positions, so that
    // it never grows (and never holds its old table beside the new one) on
    // the way there. Does nothing once the set holds a table.
    void Reserve(std::size_t count) {
        if (!slots_.empty()) return;
        std::size_t size = kFirstSize;
        while (4 * count > 3 * size) size *= 2;
        slots_.assign(size, kFree);
    }

    [[nodiscard]] std::size_t size() const { return count_; }

    // Empties the set and gives its table back.
    void Clear() {
        std::vector<std::uint32_t>().swap(slots_);
        count_ = 0;
    }

  private:
    static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
    static constexpr std::size_t kFirstSize = 64;

    void Place(std::uint32_t position, std::size_t hash) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t at = hash & mask;
        while (slots_[at] != kFree) at = (at + 1) & mask;
        slots_[at] = position;
    }

    std::vector<std::uint32_t> slots_;
    std::size_t count_ = 0;
};

}  // namespace ferrix
