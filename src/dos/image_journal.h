// The redo journal kept beside a large image while a commit puts its writes
// in place. Little-endian throughout:
//
//   header   "FRXJRNL\n", version (u32 = 1), 0 (u32), image size (u64),
//            record count (u64)                                 32 bytes
//   records  offset (u64), length (u64), then `length` bytes, each
//   trailer  "FRXJEND\n", total length of the journal (u64), CRC-32 of
//            every byte before the CRC (u32), 0 (u32)           24 bytes
//
// A journal is valid only whole: right length, both marks, the CRC, the
// image's size, and every record inside the image. Anything else is torn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace ferrix::dos {

// The CRC-32 of IEEE 802.3 (reflected, polynomial 0xEDB88320), continued
// from `crc` (0 to start).
[[nodiscard]] std::uint32_t ImageCrc32(std::span<const std::uint8_t> bytes, std::uint32_t crc = 0);

// Byte ranges to write, by offset; ranges neither overlap nor touch.
using HeldRanges = std::map<std::uint64_t, std::vector<std::uint8_t>>;

// Puts `data` at `offset` over whatever `ranges` held there, merging it with
// the ranges it overlaps or touches.
void HoldRange(HeldRanges& ranges, std::uint64_t offset, std::span<const std::uint8_t> data);
// Copies into `out` (the bytes at `offset`) what `ranges` hold over them.
void OverlayRanges(const HeldRanges& ranges, std::uint64_t offset, std::span<std::uint8_t> out);
// Overwrites with `data` the part of every held range that `data` covers,
// holding nothing new.
void PatchRanges(HeldRanges& ranges, std::uint64_t offset, std::span<const std::uint8_t> data);

// The journal that records `ranges` for an image of `imageSize` bytes.
[[nodiscard]] std::vector<std::uint8_t> EncodeJournal(std::uint64_t imageSize,
                                                      const HeldRanges& ranges);
// The records of a valid journal for an image of `imageSize` bytes; nothing
// when it is torn, empty or made for another size.
[[nodiscard]] std::optional<HeldRanges> DecodeJournal(std::span<const std::uint8_t> journal,
                                                      std::uint64_t imageSize);

}  // namespace ferrix::dos
