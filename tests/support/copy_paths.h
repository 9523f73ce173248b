// The ways a copied file's data reaches its target (inside the host, or
// through the pool where the host refuses or where true verification needs
// the bytes), and a whole run by one of them, for tests that compare them.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_platform.h"

namespace ferrix::testing {

// "/f:12": a pool of 48,000 bytes, which a cycle writes as one staging block
// and a part of one.
inline constexpr std::size_t kPool = 48000;
inline constexpr const char* kPoolSwitch = "/f:12";

enum class Path { Host, PoolRefused, PoolTrueVerify };

// What a run left: its status, its screen, its log, and the files of the
// target directory when one was named.
struct Outcome {
    int status = 0;
    std::string screen;
    std::string log;
    std::vector<std::string> targetFiles;
};

// Each file of a directory as its name, its size and a digest of its bytes,
// in name order.
std::vector<std::string> FilesIn(const std::filesystem::path& dir);

// Runs the program on `tp` by `path` (C: at `c` holds the log); with
// `target`, the outcome lists that directory's files.
Outcome RunBy(TestPlatform& tp, const std::filesystem::path& c, Path path,
              std::vector<std::string> args, const std::filesystem::path& target = {});

}  // namespace ferrix::testing
