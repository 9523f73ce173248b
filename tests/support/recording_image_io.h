// An ImageIo for crash tests: forwards every change to the host and records
// it, can kill the process after the n-th change, and rebuilds a directory
// as a crash or a power cut at any recorded change would have left it.
//
// The model of a power cut: each file's writes and truncations become
// durable at the next flush (fdatasync or fsync) of that file; a name's
// creation (a file's first recorded write), rename or removal becomes
// durable at the next fsync of the directory. At the cut, every durable
// change holds, plus a seeded random subset of each file's later writes (in
// their order), plus a seeded random prefix of the later name changes (file
// systems keep name changes in order). Files are followed through renames
// by identity, not by name. Meant for small images (a few MB) and
// directories of a few files; only the directory's own regular files count,
// and a second hard link of a file is not followed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "dos/image_store.h"

namespace ferrix::testing {

enum class ImageOpKind { Pwrite, Fdatasync, Fsync, Ftruncate, Renameat, Unlinkat };

// One change that took effect. `path` is the file's path when it was made
// (for a rename, the old name; `toPath` the new one); `offset` is where a
// write began or the length a truncation gave.
struct ImageOp {
    ImageOpKind kind = ImageOpKind::Pwrite;
    std::string path;
    std::string toPath;
    std::uint64_t offset = 0;
    std::vector<std::uint8_t> bytes;
};

class RecordingImageIo : public dos::ImageIo {
  public:
    explicit RecordingImageIo(dos::ImageIo& inner = dos::HostImageIo()) : inner_(inner) {}

    // After the n-th change from now (counting writes, truncations, names
    // and flushes; 0: never) is made, the process raises SIGKILL: for a
    // forked child in an end-to-end crash test.
    void KillAfter(std::uint64_t n) {
        killAfter_ = n;
        counted_ = 0;
    }
    // The changes recorded so far (only those that succeeded).
    [[nodiscard]] const std::vector<ImageOp>& Ops() const { return ops_; }
    void Clear() { ops_.clear(); }

    ssize_t Pwrite(int fd, const void* data, std::size_t count, off_t offset) override;
    int Fdatasync(int fd) override;
    int Fsync(int fd) override;
    int Ftruncate(int fd, off_t length) override;
    int Renameat(int dirFd, const char* from, const char* to) override;
    int Unlinkat(int dirFd, const char* name) override;

  private:
    void Record(ImageOp op);

    dos::ImageIo& inner_;
    std::vector<ImageOp> ops_;
    std::uint64_t killAfter_ = 0;
    std::uint64_t counted_ = 0;
};

// The regular files directly in a directory, by name, with their bytes.
using DirectoryFiles = std::map<std::string, std::vector<std::uint8_t>>;

[[nodiscard]] DirectoryFiles ReadDirectoryFiles(const std::string& dir);
// Makes the directory's regular files exactly `files` (others removed; new
// files get mode 0644, existing ones keep theirs).
void WriteDirectoryFiles(const std::string& dir, const DirectoryFiles& files);

// The files of `dir` (absolute) after ops[0, k) were made on `before`: the
// process died at op k.
[[nodiscard]] DirectoryFiles FilesAfterCrash(const std::string& dir, const DirectoryFiles& before,
                                             const std::vector<ImageOp>& ops, std::size_t k);
// The files of `dir` after the power failed at op k (see above); `seed`
// picks which of the changes not yet durable survived.
[[nodiscard]] DirectoryFiles FilesAfterPowerCut(const std::string& dir,
                                                const DirectoryFiles& before,
                                                const std::vector<ImageOp>& ops, std::size_t k,
                                                std::uint32_t seed);

}  // namespace ferrix::testing
