#include "engine/crc.h"

#include <array>
#include <limits>

#if defined(FERRIX_CRC_LIBDEFLATE)
#include <libdeflate.h>
#else
#include <zlib.h>
#endif

namespace ferrix {
namespace {

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) ? (value >> 1) ^ 0xEDB88320u : value >> 1;
        table[i] = value;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

}  // namespace

std::uint32_t UpdateCrcBytewise(std::uint32_t reg, const void* bytes, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    for (std::size_t i = 0; i < count; ++i) reg = kTable[(reg ^ p[i]) & 0xFFu] ^ (reg >> 8);
    return reg;
}

// Both libraries give the finished CRC, the complement of the register, and
// take the finished CRC of what came before: complementing on the way in
// and out keeps the raw register.
std::uint32_t UpdateCrc(std::uint32_t reg, const void* bytes, std::size_t count) {
    // zlib answers a null buffer with its initial value, whatever came before.
    if (count == 0) return reg;
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::uint32_t crc = ~reg;
#if defined(FERRIX_CRC_LIBDEFLATE)
    crc = libdeflate_crc32(crc, p, count);
#else
    // zlib takes its length as an unsigned int: feed it in slices.
    constexpr std::size_t kSlice = std::numeric_limits<unsigned int>::max() / 2 + 1;
    while (count > 0) {
        const std::size_t n = count < kSlice ? count : kSlice;
        crc = static_cast<std::uint32_t>(::crc32(crc, p, static_cast<unsigned int>(n)));
        p += n;
        count -= n;
    }
#endif
    return ~crc;
}

const char* CrcImplementation() {
#if defined(FERRIX_CRC_LIBDEFLATE)
    return "libdeflate";
#else
    return "zlib";
#endif
}

}  // namespace ferrix
