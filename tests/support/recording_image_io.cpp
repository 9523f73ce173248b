/*
 * Passes image changes through to an inner ImageIo, logs the ones that succeed, and works out from
 * that log what a directory would hold after a crash or a power cut. A descriptor is turned into a
 * path as soon as the call returns, so the log can be replayed without open files. Both rebuilding
 * functions first run TraceOps, which sorts the log into data writes per file, flushes and name
 * changes, then apply all or some of these to a Model and convert it with FilesOf. Two more
 * functions copy a directory's files to and from memory.
 */
#include "support/recording_image_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace ferrix::testing {

namespace {

// The kernel's link for the descriptor gives its path at this moment, so a file renamed later
// keeps its old path in earlier ops. readlink adds no terminating zero, hence the string is built
// from the returned length.
std::string PathOfFd(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer - 1);
    if (n < 0) return {};
    return std::string(buffer, static_cast<std::size_t>(n));
}

// The name is joined as text and not looked up, so this also works for an entry that a rename or
// removal has just taken away.
std::string PathAt(int dirFd, const char* name) {
    return PathOfFd(dirFd) + "/" + name;
}

// A path in `dir` gives its name there; any other path (another directory, a
// removed file "... (deleted)") gives nothing.
std::string NameIn(const std::string& dir, const std::string& path) {
    // The length test comes first so that path[dir.size()] is in range; it also turns away the
    // directory itself. The slash test keeps a sibling with the same beginning out: with dir
    // "/t/d", "/t/d/a" passes but "/t/dx/a" has 'x' at index 4.
    if (path.size() <= dir.size() + 1 || path.compare(0, dir.size(), dir) != 0 ||
        path[dir.size()] != '/')
        return {};
    // A slash left in the name means a file in a subdirectory: "/t/d/s/a" leaves "s/a" and gives
    // an empty name.
    std::string name = path.substr(dir.size() + 1);
    return name.find('/') == std::string::npos ? name : std::string();
}

// The ops replayed on files followed by identity.
struct Model {
    // A removed or replaced file keeps its entry here, so identities stay valid as indexes.
    std::vector<std::vector<std::uint8_t>> files;  // by identity
    std::map<std::string, std::size_t> names;      // name -> identity
};

struct NameChange {
    std::size_t at;  // index of the op
    ImageOpKind kind;
    std::string from;
    std::string to;
    std::size_t file = 0;  // for a creation
};

// A write beyond the end fills the gap with zeros, which also covers a power cut that lost an
// earlier write. For example, 2 bytes at offset 6 of a 4-byte file give 8 bytes, with bytes 4 and
// 5 zero. A truncation may lengthen the file in the same way.
void ApplyData(std::vector<std::uint8_t>& file, const ImageOp& op) {
    if (op.kind == ImageOpKind::Ftruncate) {
        file.resize(op.offset);
        return;
    }
    const std::size_t end = op.offset + op.bytes.size();
    if (file.size() < end) file.resize(end);
    std::copy(op.bytes.begin(), op.bytes.end(), file.begin() + static_cast<long>(op.offset));
}

void ApplyName(std::map<std::string, std::size_t>& names, const NameChange& change) {
    switch (change.kind) {
        case ImageOpKind::Renameat: {
            auto it = names.find(change.from);
            // A file that was created but not yet written has no recorded creation, so its rename
            // finds nothing to move; its first write under the new name then counts as the
            // creation.
            if (it == names.end()) return;
            // The identity is copied out before the erase, which invalidates the iterator. Erasing
            // before assigning also keeps the name when a file is renamed onto itself. A file that
            // already had the target name loses it but stays in Model::files.
            const std::size_t file = it->second;
            names.erase(it);
            names[change.to] = file;
            return;
        }
        case ImageOpKind::Unlinkat:
            names.erase(change.from);
            return;
        default:  // a creation
            names[change.from] = change.file;
            return;
    }
}

// Walks ops[0, k) in order, gathering for each file its data changes and its
// last flush, and the name changes with the directory's last flush.
struct Trace {
    std::vector<std::vector<std::size_t>> writes;  // per identity: op indexes
    // Storing the index plus one makes "i < lastFlush" mean "op i came before the flush" and
    // leaves 0 free for no flush: a flush at index 4 stores 5, which covers ops 0 to 3.
    std::vector<std::size_t> lastFlush;            // per identity: op index + 1 (0: none)
    std::vector<NameChange> nameChanges;
    std::size_t lastDirFlush = 0;  // op index + 1 (0: none)
};

// Fills `initial` with the state before the ops, plus an empty file for each one created on the
// way. Its names stay those of `before`; the current names are tracked in `live`, so that the
// caller can replay all or part of the name changes from the start.
Trace TraceOps(const std::string& dir, const DirectoryFiles& before,
               const std::vector<ImageOp>& ops, std::size_t k, Model& initial) {
    Trace trace;
    // Names as the ops left them, to tell which file each op reached.
    std::map<std::string, std::size_t> live;
    initial = Model{};
    for (const auto& [name, bytes] : before) {
        live[name] = initial.files.size();
        initial.names[name] = initial.files.size();
        initial.files.push_back(bytes);
    }
    // writes, lastFlush and initial.files share one index, the identity, and must grow together.
    trace.writes.resize(initial.files.size());
    trace.lastFlush.assign(initial.files.size(), 0);
    k = std::min(k, ops.size());
    for (std::size_t i = 0; i < k; ++i) {
        const ImageOp& op = ops[i];
        // The directory's own flush is handled ahead of NameIn, which gives no name for the
        // directory itself. The comparison is exact, so `dir` must be spelled as the kernel's link
        // shows it, without a trailing slash.
        if ((op.kind == ImageOpKind::Fsync || op.kind == ImageOpKind::Fdatasync) &&
            op.path == dir) {
            trace.lastDirFlush = i + 1;
            continue;
        }
        const std::string name = NameIn(dir, op.path);
        if (name.empty()) continue;
        switch (op.kind) {
            case ImageOpKind::Pwrite:
            case ImageOpKind::Ftruncate: {
                auto it = live.find(name);
                if (it == live.end()) {
                    const std::size_t file = initial.files.size();
                    initial.files.emplace_back();
                    trace.writes.emplace_back();
                    trace.lastFlush.push_back(0);
                    // The creation takes the index of the write that revealed it and is marked
                    // Pwrite even if that op was a truncation; ApplyName treats both alike. Data
                    // and name can thus become durable at different flushes.
                    NameChange change{i, ImageOpKind::Pwrite, name, {}, file};
                    ApplyName(live, change);
                    trace.nameChanges.push_back(change);
                    it = live.find(name);
                }
                trace.writes[it->second].push_back(i);
                break;
            }
            case ImageOpKind::Fdatasync:
            case ImageOpKind::Fsync: {
                auto it = live.find(name);
                // Looking up the identity lets a flush cover writes made under an older name:
                // written at 0 as "x", renamed at 1 to "y", flushed at 2 as "y" stores 3, so write
                // 0 is durable.
                if (it != live.end()) trace.lastFlush[it->second] = i + 1;
                break;
            }
            case ImageOpKind::Renameat:
            case ImageOpKind::Unlinkat: {
                NameChange change{i, op.kind, name, NameIn(dir, op.toPath)};
                ApplyName(live, change);
                trace.nameChanges.push_back(change);
                break;
            }
        }
    }
    return trace;
}

// Starts from the names, so a file left without one (removed, replaced, or whose creation was
// lost) does not appear.
DirectoryFiles FilesOf(const Model& model) {
    DirectoryFiles files;
    for (const auto& [name, file] : model.names) files[name] = model.files[file];
    return files;
}

}  // namespace

// Runs after the inner call has succeeded, so at the kill the host already holds the n-th change.
// SIGKILL cannot be caught, so no destructor or handler gets to tidy up.
void RecordingImageIo::Record(ImageOp op) {
    ops_.push_back(std::move(op));
    ++counted_;
    if (killAfter_ != 0 && counted_ == killAfter_) raise(SIGKILL);
}

ssize_t RecordingImageIo::Pwrite(int fd, const void* data, std::size_t count, off_t offset) {
    const ssize_t n = inner_.Pwrite(fd, data, count, offset);
    // Records the n bytes the host took, not the count asked for: a write of 512 that returns 100
    // is logged with 100 bytes, and a failed one not at all.
    if (n > 0) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        Record({ImageOpKind::Pwrite,
                PathOfFd(fd),
                {},
                static_cast<std::uint64_t>(offset),
                std::vector<std::uint8_t>(bytes, bytes + n)});
    }
    return n;
}

int RecordingImageIo::Fdatasync(int fd) {
    const int result = inner_.Fdatasync(fd);
    if (result == 0) Record({ImageOpKind::Fdatasync, PathOfFd(fd), {}, 0, {}});
    return result;
}

int RecordingImageIo::Fsync(int fd) {
    const int result = inner_.Fsync(fd);
    if (result == 0) Record({ImageOpKind::Fsync, PathOfFd(fd), {}, 0, {}});
    return result;
}

int RecordingImageIo::Ftruncate(int fd, off_t length) {
    const int result = inner_.Ftruncate(fd, length);
    if (result == 0)
        Record({ImageOpKind::Ftruncate, PathOfFd(fd), {}, static_cast<std::uint64_t>(length), {}});
    return result;
}

int RecordingImageIo::Renameat(int dirFd, const char* from, const char* to) {
    const int result = inner_.Renameat(dirFd, from, to);
    if (result == 0) Record({ImageOpKind::Renameat, PathAt(dirFd, from), PathAt(dirFd, to), 0, {}});
    return result;
}

int RecordingImageIo::Unlinkat(int dirFd, const char* name) {
    const int result = inner_.Unlinkat(dirFd, name);
    if (result == 0) Record({ImageOpKind::Unlinkat, PathAt(dirFd, name), {}, 0, {}});
    return result;
}

DirectoryFiles ReadDirectoryFiles(const std::string& dir) {
    DirectoryFiles files;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) throw std::runtime_error("cannot read directory " + dir);
    while (const dirent* entry = readdir(d)) {
        const std::string path = dir + "/" + entry->d_name;
        struct stat st {};
        // lstat does not follow symbolic links, so a link to a regular file is passed over, as are
        // "." and "..".
        if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
        std::ifstream in(path, std::ios::binary);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        files[entry->d_name] = std::move(bytes);
    }
    closedir(d);
    return files;
}

void WriteDirectoryFiles(const std::string& dir, const DirectoryFiles& files) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) throw std::runtime_error("cannot read directory " + dir);
    // The names are gathered first and removed after closedir, so the directory does not change
    // while it is being read.
    std::vector<std::string> stale;
    while (const dirent* entry = readdir(d)) {
        struct stat st {};
        const std::string path = dir + "/" + entry->d_name;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && files.count(entry->d_name) == 0)
            stale.push_back(path);
    }
    closedir(d);
    for (const std::string& path : stale) unlink(path.c_str());
    for (const auto& [name, bytes] : files) {
        const std::string path = dir + "/" + name;
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) throw std::runtime_error("cannot write " + path);
        std::size_t done = 0;
        // write may take fewer bytes than asked, so the loop goes on from `done`. An empty file
        // needs no write, since opening it has already truncated it.
        while (done < bytes.size()) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                close(fd);
                throw std::runtime_error("cannot write " + path);
            }
            done += static_cast<std::size_t>(n);
        }
        close(fd);
    }
}

// The host keeps what a dead process had written, so each op before k counts, flushed or not. Data
// goes by identity and so can be applied before the names without changing the result.
DirectoryFiles FilesAfterCrash(const std::string& dir, const DirectoryFiles& before,
                               const std::vector<ImageOp>& ops, std::size_t k) {
    Model initial;
    const Trace trace = TraceOps(dir, before, ops, k, initial);
    Model model = std::move(initial);
    for (std::size_t file = 0; file < trace.writes.size(); ++file)
        for (std::size_t i : trace.writes[file]) ApplyData(model.files[file], ops[i]);
    for (const NameChange& change : trace.nameChanges) ApplyName(model.names, change);
    return FilesOf(model);
}

DirectoryFiles FilesAfterPowerCut(const std::string& dir, const DirectoryFiles& before,
                                  const std::vector<ImageOp>& ops, std::size_t k,
                                  std::uint32_t seed) {
    Model initial;
    const Trace trace = TraceOps(dir, before, ops, k, initial);
    std::mt19937 random(seed);
    Model model = std::move(initial);
    for (std::size_t file = 0; file < trace.writes.size(); ++file) {
        for (std::size_t i : trace.writes[file]) {
            const bool durable = i < trace.lastFlush[file];
            // A number is drawn just for a write that is not durable, so the same ops, k and seed
            // give the same result. A created file starts empty here, so its name can survive
            // without its bytes.
            if (durable || (random() & 1) != 0) ApplyData(model.files[file], ops[i]);
        }
    }
    // nameChanges is in op order, so the durable ones form a prefix.
    std::size_t durableNames = 0;
    while (durableNames < trace.nameChanges.size() &&
           trace.nameChanges[durableNames].at < trace.lastDirFlush)
        ++durableNames;
    // With 5 name changes, 2 of them durable, this is 2 plus 0 to 3, so 2 to 5 survive. The + 1
    // makes the survival of all possible and keeps the divisor from being zero.
    const std::size_t survived =
        durableNames + random() % (trace.nameChanges.size() - durableNames + 1);
    for (std::size_t i = 0; i < survived; ++i) ApplyName(model.names, trace.nameChanges[i]);
    return FilesOf(model);
}

}  // namespace ferrix::testing
