// The CRC-32 register that proves a copy: reflected, polynomial 0xEDB88320,
// started at 0xFFFFFFFF, without the final complement (registers are
// compared raw, which is equivalent).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ferrix {

// The register every file's CRC starts from.
inline constexpr std::uint32_t kCrcStart = 0xFFFFFFFFu;

// Folds `count` bytes into `reg` and gives the new register. Equal, on every
// input, to UpdateCrcBytewise; computed with the fastest routine the build
// has.
[[nodiscard]] std::uint32_t UpdateCrc(std::uint32_t reg, const void* bytes, std::size_t count);

// The same register one byte at a time through the 256-entry table: the
// definition the fast routine is held to.
[[nodiscard]] std::uint32_t UpdateCrcBytewise(std::uint32_t reg, const void* bytes,
                                              std::size_t count);

// The name of the routine UpdateCrc uses ("libdeflate" or "zlib").
[[nodiscard]] const char* CrcImplementation();

}  // namespace ferrix
