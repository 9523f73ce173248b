// A HostFileCalls for tests: forwards the flushes and placings of files
// written on host directory drives to the real calls, records each with the
// identity of the file and directory it touched, and can make the next data
// flush fail with a chosen host error.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dos/host_file_calls.h"

namespace ferrix::testing {

enum class HostCallKind { Flush, Place, FlushDirectory, FlushFileSystem, Erase };

// A file or directory by identity, so that calls on different descriptors
// of one file match, and a descriptor number used again does not.
struct HostIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const HostIdentity&, const HostIdentity&) = default;
};

// One call as it was made. `file` is the file flushed or placed, the
// directory flushed, or the file system's directory; `dir` the directory a
// file was placed in; `name` the name it was given (an Erase noted by the
// test: the DOS path erased); `error` what the call gave (0 or the host
// error).
struct HostCall {
    HostCallKind kind = HostCallKind::Flush;
    HostIdentity file;
    HostIdentity dir;
    std::string name;
    int error = 0;
};

class RecordingHostFileCalls : public dos::HostFileCalls {
  public:
    // The next data flush gives `error` without flushing.
    void FailNextFlush(int error) { failNextFlush_ = error; }
    // Adds an Erase of `path` to the calls, for a test that notes the
    // erases of a run among them.
    void NoteErase(std::string_view path);

    [[nodiscard]] const std::vector<HostCall>& Calls() const { return calls_; }
    // The calls, one a line, for failure messages.
    [[nodiscard]] std::string Dump() const;

    int Flush(int fd) override;
    int Place(int fd, int dirFd, const std::string& temporaryName, const std::string& name,
              dos::Placing how) override;
    int FlushDirectory(int dirFd) override;
    int FlushFileSystem(int fd) override;

  private:
    std::vector<HostCall> calls_;
    int failNextFlush_ = 0;
};

}  // namespace ferrix::testing
