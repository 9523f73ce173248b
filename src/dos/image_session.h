// One image in use and the volumes read from it: the store that holds its
// changes, each volume's allocation table and the clusters and directory
// slots promised to files not yet closed, and the commits that put all of it
// on the image together. Shared by the drives of the image's partitions and
// by the files open on them.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos_services.h"
#include "dos/fat_directory.h"
#include "dos/fat_volume.h"
#include "dos/image_store.h"

namespace ferrix::dos {

enum class FileMode { Read, Make, Append };

// What the session must know of a file open on one of its volumes: a
// writer's size and chain are put in its entry before every commit, and
// the clusters of an open file are not reused while it is open.
struct OpenFileState {
    FileMode mode = FileMode::Read;
    bool open = false;
    // Read, Append: the file's entry (directory, index, offset in the
    // image). Make: the directory it is made in.
    std::uint32_t dirCluster = 0;
    std::uint32_t index = 0;
    std::uint64_t entryOffset = 0;
    std::vector<std::uint32_t> clusters;
    std::uint64_t size = 0;
    std::uint64_t position = 0;
    // Append: the clusters from this one on are not in the committed image.
    std::size_t freshFrom = 0;
    std::uint32_t time = 0;
    bool timeSet = false;
};

enum class VolumeState { Ready, NotFormatted, Damaged };

// One FAT volume of an image (the image itself, or a partition).
struct ImageVolume {
    int partition = 0;
    VolumeState state = VolumeState::NotFormatted;
    std::string problem;  // why not Ready, in one line
    FatGeometry geometry;
    FatTable fat;
    char letter = 0;           // the drive letter it is mapped on; 0 until then
    std::uint64_t number = 0;  // taken at readiness: the identities' volume word
    // Per cluster: kHeld by a file being made (kept out of the FAT until its
    // close), kFreed by an erase or replace not yet committed (not reused
    // until then, so a crash never shows its data under another name).
    std::vector<std::uint8_t> marks;
    std::uint32_t heldCount = 0;
    std::vector<std::uint32_t> freed;
    std::uint32_t hint = 2;
    // Free directory slots promised to files being made, per directory.
    std::map<std::uint32_t, std::uint32_t> reservedSlots;
    // The change number of each entry changed since readiness (directory,
    // index): part of its change stamp, so that a stamp moves with every
    // change and with nothing else.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> generations;
    std::uint64_t changes = 0;
    std::vector<OpenFileState*> openFiles;
    bool fatChanged = false;
    bool backupChecked = false;

    static constexpr std::uint8_t kHeld = 1;
    static constexpr std::uint8_t kFreed = 2;

    [[nodiscard]] std::uint32_t RootCluster() const {
        return geometry.rootEntries != 0 ? 0 : geometry.rootCluster;
    }
    // The cluster a ".." entry names for the directory `dirCluster`.
    [[nodiscard]] std::uint32_t ParentValue(std::uint32_t dirCluster) const {
        return dirCluster == RootCluster() ? 0 : dirCluster;
    }
    [[nodiscard]] bool ValidCluster(std::uint32_t c) const {
        return c >= 2 && c <= geometry.clusterCount + 1;
    }
    [[nodiscard]] std::uint64_t Generation(std::uint32_t dir, std::uint32_t index) const;
    void Touch(std::uint32_t dir, std::uint32_t index) { generations[{dir, index}] = ++changes; }
};

class ImageSession {
  public:
    ImageSession(std::unique_ptr<ImageStore> store, std::string path);
    ~ImageSession();
    ImageSession(const ImageSession&) = delete;
    ImageSession& operator=(const ImageSession&) = delete;

    [[nodiscard]] ImageStore& Store() { return *store_; }
    [[nodiscard]] const ImageStore& Store() const { return *store_; }
    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] bool Dead() const { return dead_; }
    [[nodiscard]] bool Suspended() const { return suspended_; }

    // The volume of a partition, detected and audited at its first use.
    ImageVolume& VolumeFor(int partition);

    // Takes the image up again after a key wait: 0 when it is the same
    // (unchanged), 162 when it was changed or replaced (the session is dead
    // from then on), 152 when another holds it now.
    ResultCode Activate();
    // Puts an appending file's size, chain and time in its entry (held).
    ResultCode UpdateWriter(ImageVolume& volume, OpenFileState& file) {
        return WriteWriterEntry(volume, file);
    }
    // Commits when the oldest uncommitted change is a second old.
    ResultCode Tick();
    // Puts every change on the image, durably.
    ResultCode Commit();
    // Commits and lets go of the lock for a key wait.
    void Suspend();
    void NoteChange();
    [[nodiscard]] bool HasChanges() const { return oldest_.has_value(); }

    // Directories.
    ResultCode ReadDirectory(ImageVolume& volume, std::uint32_t firstCluster, DirectoryImage& dir);
    ResultCode WriteEntry(ImageVolume& volume, DirectoryImage& dir, std::uint32_t index,
                          const std::uint8_t* entry);
    // A free slot of `dir` beyond those promised to others, growing a
    // subdirectory by a zeroed cluster when it has none; 5 when a fixed root
    // is full or no cluster is left.
    ResultCode TakeSlot(ImageVolume& volume, DirectoryImage& dir, std::uint32_t& slot);
    // True when `dir` has a free slot beyond those promised, or may grow.
    [[nodiscard]] bool HasRoomFor(const ImageVolume& volume, const DirectoryImage& dir) const;

    // Clusters.
    // A cluster free in the committed image and promised to nothing; 0
    // when none (after a commit that lets go of the clusters freed since).
    std::uint32_t Allocate(ImageVolume& volume);
    // Frees a chain in the table; its clusters wait for the commit.
    void FreeChain(ImageVolume& volume, const std::vector<std::uint32_t>& chain);
    // Links the chain in the table (end marked), taking it off the held.
    void LinkChain(ImageVolume& volume, const std::vector<std::uint32_t>& chain);
    // The chain from `first`, read as far as it goes (bounded): for reads.
    [[nodiscard]] std::vector<std::uint32_t> LooseChain(const ImageVolume& volume,
                                                        std::uint32_t first) const;

  private:
    ResultCode WriteVolumeTables(ImageVolume& volume);
    ResultCode WriteWriterEntry(ImageVolume& volume, OpenFileState& file);

    std::unique_ptr<ImageStore> store_;
    std::string path_;
    std::vector<std::unique_ptr<ImageVolume>> volumes_;
    bool suspended_ = false;
    bool dead_ = false;
    std::optional<std::chrono::steady_clock::time_point> oldest_;
};

}  // namespace ferrix::dos
