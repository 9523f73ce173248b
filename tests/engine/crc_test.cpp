// The CRC register: the published check values, and the fast routine held
// to the byte-at-a-time table on every length, size and alignment.
#include "engine/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace ferrix {
namespace {

// Checks two routines that advance the same CRC register, taking the bytewise one as the reference
// for the other. Fixed inputs pin both to known registers first; the later tests then compare them
// on random bytes. Each of those tests seeds its own generator, and the generator is passed by
// reference, so successive buffers differ while a failure repeats on the next run.
std::vector<std::uint8_t> RandomBytes(std::size_t size, std::mt19937& gen) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
    return bytes;
}

TEST(CrcTest, KnownRegisters) {
    // Registers are held as they stand after the last byte, without the final inversion: hence the
    // ~ on the usual CRC-32 check value, and all ones for empty text.
    const struct {
        std::string text;
        std::uint32_t reg;
    } cases[] = {
        {"", 0xFFFFFFFFu},
        {"abc", 0xCADBBE3Du},
        {"123456789", ~0xCBF43926u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(UpdateCrcBytewise(kCrcStart, c.text.data(), c.text.size()), c.reg);
        EXPECT_EQ(UpdateCrc(kCrcStart, c.text.data(), c.text.size()), c.reg);
    }
}

TEST(CrcTest, EmptyInputLeavesAnyRegisterAlone) {
    // With a count of zero the pointer is null, so neither routine may read through it.
    for (std::uint32_t reg : {0u, 0x12345678u, kCrcStart}) {
        EXPECT_EQ(UpdateCrc(reg, nullptr, 0), reg);
        EXPECT_EQ(UpdateCrcBytewise(reg, nullptr, 0), reg);
    }
}

TEST(CrcTest, EqualsTheByteWiseTableOnEveryShortLength) {
    std::mt19937 gen(1);
    for (std::size_t length = 0; length <= 100; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        std::vector<std::uint8_t> bytes = RandomBytes(length, gen);
        // Any register in, not only the start value: a file read in blocks
        // continues from the register of the block before.
        const std::uint32_t reg = static_cast<std::uint32_t>(gen());
        EXPECT_EQ(UpdateCrc(reg, bytes.data(), length),
                  UpdateCrcBytewise(reg, bytes.data(), length));
    }
}

TEST(CrcTest, EqualsTheByteWiseTableAtEveryAlignment) {
    std::mt19937 gen(2);
    // The 64 spare bytes keep the furthest read inside the buffer: offset 63 plus length 4096 ends
    // at 4159 of 4160.
    std::vector<std::uint8_t> bytes = RandomBytes(4096 + 64, gen);
    // 64 consecutive offsets meet every address remainder modulo 64, wherever the vector's storage
    // begins.
    for (std::size_t offset = 0; offset < 64; ++offset) {
        for (std::size_t length : {std::size_t{1}, std::size_t{15}, std::size_t{63},
                                   std::size_t{257}, std::size_t{4096}}) {
            SCOPED_TRACE("offset " + std::to_string(offset) + " length " + std::to_string(length));
            EXPECT_EQ(UpdateCrc(kCrcStart, bytes.data() + offset, length),
                      UpdateCrcBytewise(kCrcStart, bytes.data() + offset, length));
        }
    }
}

TEST(CrcTest, LargeInputsInOneGoAndInUnevenBlocksGiveTheSameRegister) {
    std::mt19937 gen(3);
    for (std::size_t size :
         {std::size_t{32000}, std::size_t{1} << 20, (std::size_t{5} << 20) + 7}) {
        SCOPED_TRACE("size " + std::to_string(size));
        std::vector<std::uint8_t> bytes = RandomBytes(size, gen);
        const std::uint32_t whole = UpdateCrcBytewise(kCrcStart, bytes.data(), size);
        EXPECT_EQ(UpdateCrc(kCrcStart, bytes.data(), size), whole);
        std::uint32_t reg = kCrcStart;
        std::size_t done = 0;
        // Steps run 1, 4, 13, 40, giving blocks of 2, 5, 14 and 41 bytes; later wraparound of the
        // unsigned step is harmless.
        for (std::size_t step = 1; done < size; step = step * 3 + 1) {
            // The + 1 keeps a block from being empty, so the loop always advances; the minimum
            // trims the last block to what remains.
            std::size_t n = std::min(step % 40000 + 1, size - done);
            reg = UpdateCrc(reg, bytes.data() + done, n);
            done += n;
        }
        EXPECT_EQ(reg, whole);
    }
}

}  // namespace
}  // namespace ferrix
