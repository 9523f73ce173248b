// Helpers for tests of image drives: the outside tools that judge an image
// (mtools, fsck.fat) run on it, fixture images made by them, and a drive's
// files written and read whole.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dos/drive.h"
#include "dos/image_drive.h"
#include "support/fat_image_tools.h"

namespace ferrix::testing {

// The outside tools as fat_image_tools.h runs them, under the names these
// tests use.
using CommandResult = ToolResult;
inline CommandResult RunCommand(const std::string& command) { return RunTool(command); }
inline std::string Quoted(const std::string& text) { return ShellQuote(text); }

// fsck.fat -n under a 10-second timeout: true when the image is clean; the
// tool's report in `report`. `offset` in bytes: a partition, checked on a
// copy of its bytes.
bool FsckClean(const std::string& image, std::string* report = nullptr, std::uint64_t offset = 0,
               std::uint64_t length = 0);

// A drive path from components ("" for none).
struct PathHolder {
    std::vector<std::string> parts;
    explicit PathHolder(std::vector<std::string> p) : parts(std::move(p)) {}
    [[nodiscard]] dos::DrivePath Path() const { return {parts, false}; }
};
// "DIR\\FILE.TXT" taken apart.
PathHolder P(const std::string& dosPath);

// Writes a file whole through the drive: Create, Write, Close. 0 or the
// first failing code; `moved` gets what was written.
dos::ResultCode PutFile(dos::Drive& drive, const std::string& dosPath,
                        const std::vector<std::uint8_t>& bytes, bool verify = false,
                        std::size_t* moved = nullptr);
// Reads a whole file through the drive; false when it cannot be opened.
bool GetFile(dos::Drive& drive, const std::string& dosPath, std::vector<std::uint8_t>& bytes);
// Bytes 0..n-1 of a pattern that differs with `seed`.
std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed);
// A file's bytes, or empty.
std::vector<std::uint8_t> ReadHostFile(const std::string& path);
void WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& bytes);

// The drive spec of an image.
dos::DriveSpec ImageSpec(char letter, const std::string& image, int partition = 0);

}  // namespace ferrix::testing
