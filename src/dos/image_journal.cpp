/*
 * Keeps pending image writes as sorted, disjoint byte ranges and turns them into a self-checking
 * journal and back. HoldRange is what grows the set; OverlayRanges and PatchRanges share
 * ForEachOverlap to copy bytes out of or into ranges already there. EncodeJournal writes the
 * ranges in map order inside a fixed header and trailer. DecodeJournal proves that frame first,
 * then reads the records and rebuilds the set through HoldRange.
 */
#include "dos/image_journal.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace ferrix::dos {

namespace {

constexpr std::array<std::uint8_t, 8> kHeadMark{'F', 'R', 'X', 'J', 'R', 'N', 'L', '\n'};
constexpr std::array<std::uint8_t, 8> kTailMark{'F', 'R', 'X', 'J', 'E', 'N', 'D', '\n'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kRecordHeadSize = 16;
constexpr std::size_t kTrailerSize = 24;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrcTable = MakeCrcTable();

void PutLe(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t GetLe(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
    return value;
}

}  // namespace

// Complementing on the way in undoes the complement on the way out, so passing the result for one
// part as `crc` for the next gives the CRC of both parts together.
std::uint32_t ImageCrc32(std::span<const std::uint8_t> bytes, std::uint32_t crc) {
    crc = ~crc;
    for (std::uint8_t b : bytes) crc = kCrcTable[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// With [0,4) and [8,12) held, four bytes at 4 touch both, and the three become the single range
// [0,12). Empty data is dropped, so no range is ever empty.
void HoldRange(HeldRanges& ranges, std::uint64_t offset, std::span<const std::uint8_t> data) {
    if (data.empty()) return;
    std::uint64_t start = offset;
    std::uint64_t end = offset + data.size();
    // The first range that may overlap or touch [start, end) is the last one
    // starting at or before `start`.
    auto first = ranges.upper_bound(start);
    if (first != ranges.begin()) {
        // One step back is enough: held ranges do not touch, so any earlier one ends before this
        // one starts.
        auto before = std::prev(first);
        if (before->first + before->second.size() >= start) first = before;
    }
    auto last = first;
    while (last != ranges.end() && last->first <= end) ++last;
    if (first != last) {
        start = std::min(start, first->first);
        auto back = std::prev(last);
        end = std::max(end, back->first + back->second.size());
    }
    std::vector<std::uint8_t> merged(end - start);
    for (auto it = first; it != last; ++it)
        std::copy(it->second.begin(), it->second.end(), merged.begin() + (it->first - start));
    // Copied after the old bytes, so the new data wins wherever they overlap.
    std::copy(data.begin(), data.end(), merged.begin() + (offset - start));
    // Erasing comes first because `start` may be the key of an old range, and emplace would leave
    // that one in place.
    ranges.erase(first, last);
    ranges.emplace(start, std::move(merged));
}

namespace {

// Calls `copy(range, from, to)` for each held range that overlaps
// [offset, end), with the overlap's bounds in image offsets.
template <typename Ranges, typename Copy>
void ForEachOverlap(Ranges& ranges, std::uint64_t offset, std::uint64_t end, Copy copy) {
    auto it = ranges.upper_bound(offset);
    if (it != ranges.begin()) --it;
    for (; it != ranges.end() && it->first < end; ++it) {
        // A range of 50 bytes at 100 and a request for [120,200) give 120 to 150. The range
        // stepped back to may end before `offset`; then `from` is not below `to` and nothing is
        // copied.
        const std::uint64_t from = std::max(offset, it->first);
        const std::uint64_t to = std::min(end, it->first + it->second.size());
        if (from < to) copy(*it, from, to);
    }
}

}  // namespace

void OverlayRanges(const HeldRanges& ranges, std::uint64_t offset, std::span<std::uint8_t> out) {
    ForEachOverlap(ranges, offset, offset + out.size(),
                   [&](const auto& range, std::uint64_t from, std::uint64_t to) {
                       std::memcpy(out.data() + (from - offset),
                                   range.second.data() + (from - range.first), to - from);
                   });
}

void PatchRanges(HeldRanges& ranges, std::uint64_t offset, std::span<const std::uint8_t> data) {
    ForEachOverlap(ranges, offset, offset + data.size(),
                   [&](auto& range, std::uint64_t from, std::uint64_t to) {
                       std::memcpy(range.second.data() + (from - range.first),
                                   data.data() + (from - offset), to - from);
                   });
}

std::vector<std::uint8_t> EncodeJournal(std::uint64_t imageSize, const HeldRanges& ranges) {
    std::vector<std::uint8_t> out(kHeadMark.begin(), kHeadMark.end());
    PutLe(out, kVersion, 4);
    PutLe(out, 0, 4);
    PutLe(out, imageSize, 8);
    PutLe(out, ranges.size(), 8);
    for (const auto& [offset, bytes] : ranges) {
        PutLe(out, offset, 8);
        PutLe(out, bytes.size(), 8);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    out.insert(out.end(), kTailMark.begin(), kTailMark.end());
    // The 16 counts this length field (8), the CRC (4) and the closing zero (4). With no ranges,
    // 32 + 8 + 16 gives 56, the size of header and trailer.
    PutLe(out, out.size() + 16, 8);
    // The CRC is computed before PutLe appends it, so it covers everything up to and including the
    // length.
    PutLe(out, ImageCrc32(out), 4);
    PutLe(out, 0, 4);
    return out;
}

std::optional<HeldRanges> DecodeJournal(std::span<const std::uint8_t> journal,
                                        std::uint64_t imageSize) {
    // This minimum keeps `tail` from wrapping below zero and all the fixed-position reads below
    // inside the journal.
    if (journal.size() < kHeaderSize + kTrailerSize) return std::nullopt;
    const std::size_t tail = journal.size() - kTrailerSize;
    if (!std::equal(kHeadMark.begin(), kHeadMark.end(), journal.begin()) ||
        !std::equal(kTailMark.begin(), kTailMark.end(), journal.begin() + tail) ||
        GetLe(journal, tail + 8, 8) != journal.size() ||
        GetLe(journal, tail + 16, 4) != ImageCrc32(journal.first(tail + 16)) ||
        GetLe(journal, tail + 20, 4) != 0 || GetLe(journal, 8, 4) != kVersion ||
        GetLe(journal, 12, 4) != 0 || GetLe(journal, 16, 8) != imageSize)
        return std::nullopt;
    const std::uint64_t count = GetLe(journal, 24, 8);
    HeldRanges ranges;
    std::size_t at = kHeaderSize;
    for (std::uint64_t i = 0; i < count; ++i) {
        if (tail - at < kRecordHeadSize) return std::nullopt;
        const std::uint64_t offset = GetLe(journal, at, 8);
        const std::uint64_t length = GetLe(journal, at + 8, 8);
        at += kRecordHeadSize;
        // Written as subtractions because offset + length could wrap in 64 bits. For an image of
        // 1000 bytes, offset 990 with length 20 fails, as 20 exceeds 10.
        if (length > tail - at || offset > imageSize || length > imageSize - offset)
            return std::nullopt;
        HoldRange(ranges, offset, journal.subspan(at, length));
        at += length;
    }
    // Bytes left between the last record and the trailer mean that the record count does not match
    // the contents.
    if (at != tail) return std::nullopt;
    return ranges;
}

}  // namespace ferrix::dos
