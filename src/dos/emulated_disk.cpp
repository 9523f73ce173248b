/*
 * Keeps a running figure of the space in use on a directory tree treated as a disk of limited
 * size. Ensure sets it from a walk by MeasureTree, Adjust and NoteGrowth move it, and the free
 * space answers are computed from it. Those answers do not check that a measure is held, so Ensure
 * has to come first.
 */
#include "dos/emulated_disk.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "dos/dir_names.h"

namespace ferrix::dos {

std::int64_t RoundUp(std::int64_t size, std::uint32_t cluster) {
    if (size <= 0) return 0;
    const std::int64_t c = cluster;
    // With 512-byte clusters, 513 bytes give (513 + 511) / 512 = 2 clusters, so 1024. `cluster`
    // must not be 0, which the constructor sees to for its disk.
    return (size + c - 1) / c * c;
}

std::int64_t MeasureTree(const std::string& root, std::uint32_t cluster) {
    std::int64_t used = 0;
    std::set<std::pair<dev_t, ino_t>> seen;
    struct stat rootStat {};
    if (stat(root.c_str(), &rootStat) != 0) return 0;
    // The root is entered first, so a link leading back to it is neither charged nor walked again.
    seen.emplace(rootStat.st_dev, rootStat.st_ino);
    std::vector<std::string> pending{root};
    HostNameList names;
    while (!pending.empty()) {
        const std::string dir = std::move(pending.back());
        pending.pop_back();
        if (!ReadHostNames(dir, names)) continue;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string name(names[i]);
            const std::string path = dir == "/" ? "/" + name : dir + "/" + name;
            struct stat st {};
            // stat follows links, so a dangling one fails and is skipped. Files are not entered in
            // `seen`: one reachable by two names counts twice.
            if (stat(path.c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                if (seen.emplace(st.st_dev, st.st_ino).second) {
                    used += cluster;
                    pending.push_back(path);
                }
            } else if (S_ISREG(st.st_mode)) {
                used += RoundUp(st.st_size, cluster);
            }
        }
    }
    return used;
}

EmulatedDisk::EmulatedDisk(std::string rootPath, std::int64_t size, std::uint32_t cluster)
    : rootPath_(std::move(rootPath)),
      size_(size),
      cluster_(cluster != 0 ? cluster : kDefaultCluster) {}

std::int64_t EmulatedDisk::FreeBytes() const {
    return std::max<std::int64_t>(0, size_ - used_);
}

bool EmulatedDisk::RoomForDirectory() const {
    return size_ - used_ >= static_cast<std::int64_t>(cluster_);
}

void EmulatedDisk::Ensure(std::uint64_t device, std::uint64_t inode, bool force) {
    if (!force && known_ && device_ == device && inode_ == inode) return;
    std::int64_t unnamed = 0;
    for (const int fd : unnamed_) {
        struct stat st {};
        if (fstat(fd, &st) == 0) unnamed += RoundUp(st.st_size, cluster_);
    }
    used_ = MeasureTree(rootPath_, cluster_) + unnamed;
    device_ = device;
    inode_ = inode;
    known_ = true;
}

void EmulatedDisk::Adjust(std::int64_t delta) {
    // Without a measure the change is dropped, as the next Ensure walks the tree anyway.
    if (known_) used_ = std::max<std::int64_t>(0, used_ + delta);
}

std::size_t EmulatedDisk::Room(std::int64_t sizeBefore, std::int64_t position,
                               std::size_t count) const {
    const std::int64_t freeBytes = size_ - used_;
    const std::int64_t freeClusters = freeBytes > 0 ? freeBytes / cluster_ : 0;
    // With 512-byte clusters, a 700-byte file and 1000 bytes free, one whole cluster is free and
    // the limit is 1024 + 512 = 1536. A write at 700 may then take 836 bytes.
    const std::int64_t limit = RoundUp(sizeBefore, cluster_) + freeClusters * cluster_;
    const std::int64_t room = limit > position ? limit - position : 0;
    return static_cast<std::uint64_t>(room) < count ? static_cast<std::size_t>(room) : count;
}

void EmulatedDisk::NoteGrowth(std::int64_t sizeBefore, std::int64_t sizeAfter) {
    // Growing from 700 to 1000 bytes changes nothing with 512-byte clusters; a shrinking file
    // gives a negative delta.
    Adjust(RoundUp(sizeAfter, cluster_) - RoundUp(sizeBefore, cluster_));
}

void EmulatedDisk::RemoveUnnamed(int fd) {
    const auto it = std::find(unnamed_.begin(), unnamed_.end(), fd);
    if (it != unnamed_.end()) unnamed_.erase(it);
}

}  // namespace ferrix::dos
