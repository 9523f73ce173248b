// Images for the FAT tests, made by the reference tools (mtools, dosfstools,
// sfdisk) in a temporary directory, and readers over bytes held in memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dos/fat_volume.h"
#include "support/fat_image_tools.h"
#include "support/test_platform.h"

namespace ferrix::dos::fat_test {

using Bytes = std::vector<std::uint8_t>;

// Runs a shell command with mtools' geometry check off; its exit status.
inline int Shell(const std::string& command) { return testing::RunTool(command).status; }

// The tools are test needs: a machine without them fails the test.
inline void RequireTools() {
    for (const char* tool : {"mformat", "mcopy", "mmd", "fsck.fat", "mkfs.fat", "sfdisk"}) {
        ASSERT_EQ(Shell(std::string("command -v ") + tool), 0) << tool << " is not installed";
    }
}

inline std::string Quote(const std::filesystem::path& p) { return testing::ShellQuote(p.string()); }

// `fsck.fat -n` finds nothing to repair.
inline bool FsckClean(const std::filesystem::path& image) {
    return testing::CheckImage(image).status == 0;
}

inline Bytes ReadBytes(const std::filesystem::path& p) {
    const std::string bytes = testing::TestPlatform::ReadFile(p);
    return Bytes(bytes.begin(), bytes.end());
}

inline void WriteBytes(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// A reader over `bytes` that notes the furthest byte it was asked for.
struct MemoryImage {
    Bytes bytes;
    std::uint64_t furthest = 0;

    ImageReader Reader() {
        return [this](std::uint64_t offset, std::span<std::uint8_t> out) {
            if (offset > bytes.size() || out.size() > bytes.size() - offset) return false;
            std::memcpy(out.data(), bytes.data() + offset, out.size());
            furthest = std::max<std::uint64_t>(furthest, offset + out.size());
            return true;
        };
    }
    VolumeDetection Detect(int partition = 0) {
        return DetectVolume(Reader(), bytes.size(), partition);
    }
    std::string Audit(const FatGeometry& g) { return AuditVolume(g, Reader()); }
};

}  // namespace ferrix::dos::fat_test
