// The CRC rate: UpdateCrc (the routine the build chose) against the
// byte-at-a-time table, over one buffer kept in the cache's reach and over
// one larger than it. Built and run by bench/crc_bench.sh.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "engine/crc.h"

namespace {

using Fn = std::uint32_t (*)(std::uint32_t, const void*, std::size_t);

// GB/s of `fn` over `bytes`, repeated for at least `seconds`; the best of
// three runs.
double Rate(Fn fn, const std::vector<std::uint8_t>& bytes, double seconds, std::uint32_t& sink) {
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        std::size_t total = 0;
        auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        do {
            sink ^= fn(sink, bytes.data(), bytes.size());
            total += bytes.size();
            elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < seconds);
        best = std::max(best, static_cast<double>(total) / elapsed / 1e9);
    }
    return best;
}

}  // namespace

int main() {
    std::mt19937_64 gen(7);
    std::uint32_t sink = 0;
    std::printf("UpdateCrc uses %s\n", ferrix::CrcImplementation());
    for (std::size_t size : {std::size_t{32000}, std::size_t{64} << 20}) {
        std::vector<std::uint8_t> bytes(size);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
        double fast = Rate(ferrix::UpdateCrc, bytes, 0.5, sink);
        double table = Rate(ferrix::UpdateCrcBytewise, bytes, 0.5, sink);
        std::printf("%9zu-byte blocks: UpdateCrc %6.2f GB/s   byte-wise table %5.2f GB/s\n", size,
                    fast, table);
    }
    return sink == 0x12345678u ? 1 : 0;  // keeps the work from being optimised away
}
