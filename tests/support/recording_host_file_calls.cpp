/*
 * Wraps the real host calls and appends an entry for each to one list, so the list keeps the order
 * in which flushes and placings happened. Erases do not pass through here; a test adds them with
 * NoteErase, and they take their place in the same sequence.
 */
#include "support/recording_host_file_calls.h"

#include <sys/stat.h>

#include <utility>

namespace ferrix::testing {
namespace {

HostIdentity IdentityOf(int fd) {
    struct stat st {};
    // A descriptor that cannot be examined gets the identity 0/0, so two such entries compare
    // equal.
    if (fstat(fd, &st) != 0) return {};
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

const char* KindName(HostCallKind kind) {
    switch (kind) {
        case HostCallKind::Flush:
            return "Flush";
        case HostCallKind::Place:
            return "Place";
        case HostCallKind::FlushDirectory:
            return "FlushDirectory";
        case HostCallKind::FlushFileSystem:
            return "FlushFileSystem";
        case HostCallKind::Erase:
            return "Erase";
    }
    return "?";
}

}  // namespace

void RecordingHostFileCalls::NoteErase(std::string_view path) {
    calls_.push_back({HostCallKind::Erase, {}, {}, std::string(path), 0});
}

// Only inodes are printed, so files on different devices can look alike here though their
// identities differ.
std::string RecordingHostFileCalls::Dump() const {
    std::string text;
    for (const HostCall& call : calls_) {
        text += std::string(KindName(call.kind)) + " file " + std::to_string(call.file.inode) +
                " dir " + std::to_string(call.dir.inode) + " name '" + call.name + "' error " +
                std::to_string(call.error) + "\n";
    }
    return text;
}

int RecordingHostFileCalls::Flush(int fd) {
    // Reading the chosen error also clears it, so the flush after this one is real again.
    const int error = std::exchange(failNextFlush_, 0);
    calls_.push_back({HostCallKind::Flush,
                      IdentityOf(fd),
                      {},
                      {},
                      error != 0 ? error : dos::HostFileCalls::Flush(fd)});
    return calls_.back().error;
}

int RecordingHostFileCalls::Place(int fd, int dirFd, const std::string& temporaryName,
                                  const std::string& name, dos::Placing how) {
    const int error = dos::HostFileCalls::Place(fd, dirFd, temporaryName, name, how);
    // Recorded after the real call and whatever it gave, so failed placings are listed too, with
    // their error.
    calls_.push_back({HostCallKind::Place, IdentityOf(fd), IdentityOf(dirFd), name, error});
    return error;
}

int RecordingHostFileCalls::FlushDirectory(int dirFd) {
    const int error = dos::HostFileCalls::FlushDirectory(dirFd);
    // The directory goes into `file`, and `dir` stays empty: a test looking for a directory's
    // flush must compare `file`.
    calls_.push_back({HostCallKind::FlushDirectory, IdentityOf(dirFd), {}, {}, error});
    return error;
}

int RecordingHostFileCalls::FlushFileSystem(int fd) {
    const int error = dos::HostFileCalls::FlushFileSystem(fd);
    calls_.push_back({HostCallKind::FlushFileSystem, IdentityOf(fd), {}, {}, error});
    return error;
}

}  // namespace ferrix::testing
