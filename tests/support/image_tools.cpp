/*
 * Joins the image drive under test to the outside tools and to host files. PutFile and GetFile
 * take a DOS path apart with P and carry a whole file through the drive, while FsckClean hands the
 * image to CheckImage for an independent verdict.
 */
#include "support/image_tools.h"
#include "support/test_platform.h"

#include <stdio.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

namespace ferrix::testing {

bool FsckClean(const std::string& image, std::string* report, std::uint64_t offset,
               std::uint64_t length) {
    std::uint64_t span = length;
    // An offset without a length means the rest of the image: 1,000,000 bytes at offset 32,256
    // leave 967,744. Both at 0 stay 0, which checks the image in place.
    if (offset != 0 && span == 0) span = ReadHostFile(image).size() - offset;
    const ToolResult result = CheckImage(image, offset, span);
    if (report != nullptr) *report = result.output;
    return result.status == 0;
}

// Empty components are dropped, so a leading, doubled or trailing backslash adds nothing, and an
// empty path gives no parts.
PathHolder P(const std::string& dosPath) {
    std::vector<std::string> parts;
    std::string part;
    for (const char c : dosPath) {
        if (c == '\\') {
            if (!part.empty()) parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) parts.push_back(part);
    return PathHolder(std::move(parts));
}

dos::ResultCode PutFile(dos::Drive& drive, const std::string& dosPath,
                        const std::vector<std::uint8_t>& bytes, bool verify, std::size_t* moved) {
    std::unique_ptr<dos::DriveFile> file;
    const PathHolder path = P(dosPath);
    if (const auto rc = drive.Create(path.Path(), dos::HandleRoom::Free, file); rc != dos::kOk) {
        return rc;
    }
    std::size_t written = 0;
    if (!bytes.empty()) {
        if (const auto rc = file->Write(bytes.data(), bytes.size(), written); rc != dos::kOk) {
            // The file is given up rather than closed, and the write's code is returned; `moved`
            // keeps its old value.
            file->Discard();
            return rc;
        }
    }
    // Set before Close, so the count is there even when closing fails. A short write that reports
    // success shows only here.
    if (moved != nullptr) *moved = written;
    return file->Close(verify);
}

bool GetFile(dos::Drive& drive, const std::string& dosPath, std::vector<std::uint8_t>& bytes) {
    std::unique_ptr<dos::DriveFile> file;
    const PathHolder path = P(dosPath);
    if (drive.OpenRead(path.Path(), file) != dos::kOk) return false;
    bytes.clear();
    std::uint8_t buffer[7000];
    for (;;) {
        std::size_t moved = 0;
        if (file->Read(buffer, sizeof buffer, moved) != dos::kOk) return false;
        // A successful read of 0 bytes marks the end: 15,000 bytes can arrive as 7000, 7000, 1000
        // and 0.
        if (moved == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + moved);
    }
    return file->Close(false) == dos::kOk;
}

std::vector<std::uint8_t> Bytes(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> bytes(n);
    // Unsigned arithmetic wraps, so a seed gives the same bytes on each run. The bytes are taken
    // from bit 16 up because the low bits of such a generator repeat after short periods.
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (std::size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

std::vector<std::uint8_t> ReadHostFile(const std::string& path) {
    const std::string bytes = TestPlatform::ReadFile(path);
    return {bytes.begin(), bytes.end()};
}

void WriteHostFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
}

dos::DriveSpec ImageSpec(char letter, const std::string& image, int partition) {
    dos::DriveSpec spec;
    spec.letter = letter;
    spec.dir = image;
    spec.kind = dos::DriveKind::Image;
    spec.partition = partition;
    return spec;
}

}  // namespace ferrix::testing
