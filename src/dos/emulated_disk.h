// The space of an emulated disk (a directory drive mapped with `size=`): its
// total is the size given; the space in use is that of the tree below DIR,
// each file rounded up to whole clusters and one cluster per subdirectory.
// It is measured by walking the tree when the drive's figures are asked,
// and when a file is made or opened for writing while no measure of this
// very directory is held (first use, or DIR replaced: a diskette change);
// in between, this process's own writes, truncations, erasures and new
// directories are added in. Changes made from outside between two measures
// are seen at the next figures query, which is where the run asks for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ferrix::dos {

// `size` rounded up to whole clusters of `cluster` bytes (0 for no data).
[[nodiscard]] std::int64_t RoundUp(std::int64_t size, std::uint32_t cluster);

// Space taken below the host directory `root`: each file rounded up to whole
// clusters, one cluster per subdirectory. Symbolic links are followed; a
// directory reached twice is counted once, so a link loop ends.
[[nodiscard]] std::int64_t MeasureTree(const std::string& root, std::uint32_t cluster);

class EmulatedDisk {
  public:
    // Bytes per cluster when `cluster=` is not given.
    static constexpr std::uint32_t kDefaultCluster = 512;

    // A disk of `size` bytes over the host directory `rootPath`; `cluster`
    // 0 takes the default.
    EmulatedDisk(std::string rootPath, std::int64_t size, std::uint32_t cluster);

    // Total bytes, as `size=` gives them.
    [[nodiscard]] std::int64_t Size() const { return size_; }
    // Bytes per cluster.
    [[nodiscard]] std::uint32_t ClusterBytes() const { return cluster_; }
    // Space taken by `bytes` of a file.
    [[nodiscard]] std::int64_t Clusters(std::int64_t bytes) const {
        return RoundUp(bytes, cluster_);
    }
    // True while a measure is held.
    [[nodiscard]] bool Known() const { return known_; }
    // Free bytes by the measure held, never below 0.
    [[nodiscard]] std::int64_t FreeBytes() const;
    // True when a cluster is free for a new directory.
    [[nodiscard]] bool RoomForDirectory() const;

    // Measures the tree when no measure of the root directory of identity
    // (`device`, `inode`) is held, or always with `force`. The files being
    // written unnamed (see AddUnnamed) count, which no walk finds.
    void Ensure(std::uint64_t device, std::uint64_t inode, bool force);
    // Adds `delta` bytes to the space in use, when a measure is held.
    void Adjust(std::int64_t delta);
    // Forgets the measure (a key wait: the diskette may change).
    void Forget() { known_ = false; }

    // How many of `count` bytes a write at `position` of a file of
    // `sizeBefore` bytes may write: the file grows into its last cluster's
    // slack and the free clusters, no further.
    [[nodiscard]] std::size_t Room(std::int64_t sizeBefore, std::int64_t position,
                                   std::size_t count) const;
    // Counts a file grown from `sizeBefore` to `sizeAfter` bytes.
    void NoteGrowth(std::int64_t sizeBefore, std::int64_t sizeAfter);

    // A file being written unnamed on this disk (its descriptor) that a
    // measure must count, until RemoveUnnamed.
    void AddUnnamed(int fd) { unnamed_.push_back(fd); }
    void RemoveUnnamed(int fd);

  private:
    std::string rootPath_;
    std::int64_t size_;
    std::uint32_t cluster_;
    bool known_ = false;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::int64_t used_ = 0;
    std::vector<int> unnamed_;
};

}  // namespace ferrix::dos
