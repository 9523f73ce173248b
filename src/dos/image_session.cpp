/*
 * Runs the FAT volumes of one disk image on top of an image store, and decides when their changes
 * are committed. Allocation changes stay in each volume's in-memory table, while directory entries
 * go to the store as they change; NoteChange starts the clock for both. Commit, reached from Tick,
 * Suspend, Allocate or the destructor, first writes the entries of appended files and the changed
 * tables, then has the store commit them together. Only after that succeeds are change marks
 * cleared and freed clusters given back for use.
 */
#include "dos/image_session.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <set>

#include "dos/dos_time.h"

namespace ferrix::dos {
namespace {

constexpr auto kGroupSpan = std::chrono::seconds(1);

// Volume numbers are never reused in a run: an identity taken on one
// diskette never equals one of the next.
std::uint64_t nextVolumeNumber = 1;

}  // namespace

std::uint64_t ImageVolume::Generation(std::uint32_t dir, std::uint32_t index) const {
    const auto found = generations.find({dir, index});
    return found == generations.end() ? 0 : found->second;
}

ImageSession::ImageSession(std::unique_ptr<ImageStore> store, std::string path)
    : store_(std::move(store)), path_(std::move(path)) {}

ImageSession::~ImageSession() {
    // Best effort: the end of a run commits explicitly and reports.
    if (!dead_ && !suspended_ && oldest_) (void)Commit();
}

// Gives the volume for a partition number, detecting it on first use. A failed detection is kept
// as well, as a NotFormatted volume with its reason, so the next call for that number does not
// look at the image again.
ImageVolume& ImageSession::VolumeFor(int partition) {
    for (const auto& volume : volumes_) {
        if (volume->partition == partition) return *volume;
    }
    const ImageReader reader = [this](std::uint64_t offset, std::span<std::uint8_t> out) {
        return store_->Read(offset, out) == kOk;
    };
    auto volume = std::make_unique<ImageVolume>();
    volume->partition = partition;
    volume->number = nextVolumeNumber++;
    const VolumeDetection detection = DetectVolume(reader, store_->Size(), partition);
    if (!detection.formatted) {
        volume->state = VolumeState::NotFormatted;
        volume->problem =
            detection.reason.empty() ? "The disk image is not formatted." : detection.reason;
    } else {
        // Two partition numbers may name one volume (0 and the one DOS
        // picks): one volume object, so one letter.
        for (const auto& other : volumes_) {
            if (other->state != VolumeState::NotFormatted &&
                other->geometry.volumeOffset == detection.geometry.volumeOffset) {
                return *other;
            }
        }
        volume->geometry = detection.geometry;
        const std::string audit = AuditVolume(volume->geometry, reader);
        if (!volume->fat.Load(volume->geometry, reader)) {
            volume->state = VolumeState::NotFormatted;
            volume->problem = "The file allocation table cannot be read.";
        } else {
            // A damaged volume keeps its loaded table and can be read, but Commit passes it over,
            // since it handles only Ready ones.
            volume->state = audit.empty() ? VolumeState::Ready : VolumeState::Damaged;
            volume->problem = audit;
            // Cluster numbers start at 2, so the two extra places let a cluster number be the
            // index directly: 100 clusters are numbered 2 to 101 and need 102 marks. Zero means no
            // mark.
            volume->marks.assign(std::size_t{volume->geometry.clusterCount} + 2, 0);
            const FatGeometry& g = volume->geometry;
            if (g.type == FatType::Fat32 && g.fsInfoSector != 0) {
                std::vector<std::uint8_t> sector(g.bytesPerSector);
                if (store_->Read(g.SectorOffset(g.fsInfoSector), sector) == kOk) {
                    const std::optional<FsInfo> info = ReadFsInfo(sector);
                    // The stored hint is only a place to start searching. When it is missing or
                    // out of range it is ignored, and Allocate copes with a hint that is not a
                    // valid cluster.
                    if (info && volume->ValidCluster(info->nextFree)) {
                        volume->hint = info->nextFree;
                    }
                }
            }
        }
    }
    volumes_.push_back(std::move(volume));
    return *volumes_.back();
}

// Must succeed before the store is used after a suspension. A general failure from Resume is final
// and marks the session dead; any other failure leaves it suspended, so that a later call tries
// again.
ResultCode ImageSession::Activate() {
    if (dead_) return kGeneralFailure;
    if (!suspended_) return kOk;
    const ResultCode rc = store_->Resume();
    if (rc == kOk) {
        suspended_ = false;
    } else if (rc == kGeneralFailure) {
        dead_ = true;
    }
    return rc;
}

void ImageSession::NoteChange() {
    // Only the first change since the last commit sets the time, so a steady stream of changes
    // cannot put the commit off: with changes at 0.0 and 0.9 seconds, a Tick at 1.0 commits both.
    if (!oldest_) oldest_ = std::chrono::steady_clock::now();
}

// There is no timer behind this; the group ends when a call finds it old enough. A failed Commit
// leaves `oldest_` set, so the next Tick tries again.
ResultCode ImageSession::Tick() {
    if (!oldest_ || std::chrono::steady_clock::now() - *oldest_ < kGroupSpan) return kOk;
    return Commit();
}

void ImageSession::Suspend() {
    // A session already suspended must stop here, because Commit goes through Activate and would
    // take the image up again.
    if (dead_ || suspended_) return;
    // A lock given up with writes held would let them meet a new image.
    if (Commit() != kOk) return;
    store_->Suspend();
    suspended_ = true;
}

// Brings the directory entry of a file being appended to up to date with its size, time and first
// cluster. The entry is read back from the store first, so the fields not set here keep their
// values.
ResultCode ImageSession::WriteWriterEntry(ImageVolume& volume, OpenFileState& file) {
    std::array<std::uint8_t, kEntryBytes> entry{};
    if (const ResultCode rc = store_->Read(file.entryOffset, entry); rc != kOk) return rc;
    std::array<std::uint8_t, kEntryBytes> updated = entry;
    const FatType type = volume.geometry.type;
    // A file without clusters gets first cluster 0, the FAT form of an empty file.
    SetEntryCluster(updated.data(), file.clusters.empty() ? 0 : file.clusters.front(), type);
    SetEntrySize(updated.data(), static_cast<std::uint32_t>(file.size));
    if (file.time != 0) SetEntryTime(updated.data(), file.time);
    updated[11] |= kAttrArchive;
    // An unchanged entry causes no write and no Touch, so an idle open file adds nothing to a
    // commit.
    if (updated == entry) return kOk;
    volume.Touch(file.dirCluster, file.index);
    return store_->Write(file.entryOffset, updated);
}

ResultCode ImageSession::WriteVolumeTables(ImageVolume& volume) {
    const FatGeometry& g = volume.geometry;
    if (volume.fatChanged) {
        const std::vector<std::uint8_t>& bytes = volume.fat.Bytes();
        const std::vector<std::uint32_t> sectors = volume.fat.ChangedSectors();
        // The second copy first: the first is what readers trust.
        for (std::uint32_t copy = g.fatCount; copy-- > 0;) {
            for (const std::uint32_t sector : sectors) {
                // Changed sectors are counted from the start of the table, so one list serves
                // every copy. The table may end inside a sector: with 5000 bytes and 512-byte
                // sectors, sector 9 starts at 4608 and only 392 bytes are written.
                const std::size_t from = std::size_t{sector} * g.bytesPerSector;
                if (from >= bytes.size()) continue;
                const std::size_t length =
                    std::min<std::size_t>(g.bytesPerSector, bytes.size() - from);
                if (const ResultCode rc =
                        store_->Write(g.FatOffset(copy) + from, {bytes.data() + from, length});
                    rc != kOk) {
                    return rc;
                }
            }
        }
        if (g.type == FatType::Fat32 && g.fsInfoSector != 0) {
            const FsInfo info{volume.fat.FreeCount(), volume.hint};
            std::vector<std::uint32_t> places{g.fsInfoSector};
            // The backup set repeats the layout of the boot sectors: with the backup boot sector
            // at 6 and FSInfo at 1, the second FSInfo is at 7.
            if (g.backupBootSector != 0) places.push_back(g.backupBootSector + g.fsInfoSector);
            for (const std::uint32_t place : places) {
                std::vector<std::uint8_t> sector(g.bytesPerSector);
                // FSInfo holds only hints, so a sector that cannot be read or is not a valid
                // FSInfo is left alone and does not fail the commit. A failed write does.
                if (store_->Read(g.SectorOffset(place), sector) != kOk) continue;
                if (!ReadFsInfo(sector)) continue;
                WriteFsInfo(sector, info);
                if (const ResultCode rc = store_->Write(g.SectorOffset(place), sector); rc != kOk) {
                    return rc;
                }
            }
        }
    }
    // Done once per volume, and independent of table changes: a backup boot sector that differs
    // from the main one is overwritten with it.
    if (!volume.backupChecked && g.type == FatType::Fat32 && g.backupBootSector != 0) {
        std::vector<std::uint8_t> boot(g.bytesPerSector);
        std::vector<std::uint8_t> backup(g.bytesPerSector);
        if (store_->Read(g.SectorOffset(0), boot) == kOk &&
            store_->Read(g.SectorOffset(g.backupBootSector), backup) == kOk && boot != backup) {
            if (const ResultCode rc = store_->Write(g.SectorOffset(g.backupBootSector), boot);
                rc != kOk) {
                return rc;
            }
        }
        volume.backupChecked = true;
    }
    return kOk;
}

// Every early return comes before the bookkeeping in the second loop, so after a failure the
// changed sectors, the freed list and `oldest_` are still there for the next attempt.
ResultCode ImageSession::Commit() {
    if (const ResultCode rc = Activate(); rc != kOk) return rc;
    for (const auto& volume : volumes_) {
        if (volume->state != VolumeState::Ready) continue;
        for (OpenFileState* file : volume->openFiles) {
            if (file->mode != FileMode::Append) continue;
            if (const ResultCode rc = WriteWriterEntry(*volume, *file); rc != kOk) return rc;
        }
        if (const ResultCode rc = WriteVolumeTables(*volume); rc != kOk) return rc;
    }
    // With nothing held the store is not asked to commit, but the bookkeeping below still runs.
    if (store_->HasHeldWrites()) {
        if (const ResultCode rc = store_->Commit(); rc != kOk) return rc;
    }
    oldest_.reset();
    for (const auto& volume : volumes_) {
        if (volume->state != VolumeState::Ready) continue;
        volume->fat.ClearChanges();
        volume->fatChanged = false;
        std::set<std::uint32_t> inUse;
        for (OpenFileState* file : volume->openFiles) {
            // Clusters the file has now lie below this index; if it has 5, the first one added
            // later is at index 5.
            if (file->mode == FileMode::Append) file->freshFrom = file->clusters.size();
            // A file still open for reading keeps its old clusters unused.
            if (file->mode == FileMode::Read && !volume->freed.empty()) {
                inUse.insert(file->clusters.begin(), file->clusters.end());
            }
        }
        std::vector<std::uint32_t> kept;
        // If 7 and 8 were freed and an open reader still uses 8, then 7 loses its mark and can be
        // allocated, while 8 stays marked and listed until a later commit finds no reader on it.
        for (const std::uint32_t c : volume->freed) {
            if (inUse.count(c) != 0) {
                kept.push_back(c);
            } else if (volume->marks[c] == ImageVolume::kFreed) {
                volume->marks[c] = 0;
            }
        }
        volume->freed = std::move(kept);
    }
    return kOk;
}

// Loads a whole directory into memory with the image offset of each part. First cluster 0 stands
// for the fixed root area, which is one contiguous piece; other directories are gathered cluster
// by cluster, with `clusters`, `offsets` and `bytes` kept in the same order.
ResultCode ImageSession::ReadDirectory(ImageVolume& volume, std::uint32_t firstCluster,
                                       DirectoryImage& dir) {
    const FatGeometry& g = volume.geometry;
    dir = DirectoryImage();
    dir.firstCluster = firstCluster;
    dir.clusterBytes = g.ClusterBytes();
    if (firstCluster == 0) {
        dir.fixedOffset = g.RootDirOffset();
        dir.bytes.resize(std::size_t{g.rootEntries} * kEntryBytes);
        return store_->Read(dir.fixedOffset, dir.bytes);
    }
    dir.clusters = LooseChain(volume, firstCluster);
    const std::size_t perCluster = dir.clusterBytes / kEntryBytes;
    // Rounded up to whole clusters: a limit of 100 entries at 64 per cluster would allow 2. The
    // cut also bounds the memory used when a damaged chain loops.
    const std::size_t most = (kMaxDirectoryEntries + perCluster - 1) / perCluster;
    if (dir.clusters.size() > most) dir.clusters.resize(most);
    if (dir.clusters.empty()) return kPathNotFound;
    dir.bytes.resize(dir.clusters.size() * dir.clusterBytes);
    for (std::size_t i = 0; i < dir.clusters.size(); ++i) {
        dir.offsets.push_back(g.ClusterOffset(dir.clusters[i]));
        if (const ResultCode rc = store_->Read(
                dir.offsets.back(), {dir.bytes.data() + i * dir.clusterBytes, dir.clusterBytes});
            rc != kOk) {
            return rc;
        }
    }
    return kOk;
}

ResultCode ImageSession::WriteEntry(ImageVolume& volume, DirectoryImage& dir, std::uint32_t index,
                                    const std::uint8_t* entry) {
    // The caller's copy is updated along with the store, so a later search in the same
    // DirectoryImage sees the new entry.
    std::memcpy(dir.Entry(index), entry, kEntryBytes);
    if (const ResultCode rc = store_->Write(dir.EntryOffset(index), {entry, kEntryBytes});
        rc != kOk) {
        return rc;
    }
    volume.Touch(dir.firstCluster, index);
    NoteChange();
    return kOk;
}

// Tells whether TakeSlot could find a slot, without changing anything. Slots promised to others
// are not available: with 2 promised, a third free one is needed, or else room to grow by one
// cluster.
bool ImageSession::HasRoomFor(const ImageVolume& volume, const DirectoryImage& dir) const {
    const auto found = volume.reservedSlots.find(dir.firstCluster);
    const std::uint32_t promised = found == volume.reservedSlots.end() ? 0 : found->second;
    if (dir.FreeSlots(promised + 1).size() > promised) return true;
    if (dir.firstCluster == 0) return false;
    return dir.EntryCount() + dir.clusterBytes / kEntryBytes <= kMaxDirectoryEntries &&
           volume.fat.FreeCount() > volume.heldCount;
}

// Finds a free slot beyond the promised ones, adding a zeroed cluster to the directory whenever
// there are too few. After growing, the loop searches again in the enlarged `dir`.
ResultCode ImageSession::TakeSlot(ImageVolume& volume, DirectoryImage& dir, std::uint32_t& slot) {
    const auto found = volume.reservedSlots.find(dir.firstCluster);
    const std::uint32_t promised = found == volume.reservedSlots.end() ? 0 : found->second;
    for (;;) {
        const std::vector<std::uint32_t> slots = dir.FreeSlots(promised + 1);
        if (slots.size() > promised) {
            slot = slots.front();
            return kOk;
        }
        // A full fixed root refuses, as DOS's does.
        if (dir.firstCluster == 0) return kAccessDenied;
        if (dir.EntryCount() + dir.clusterBytes / kEntryBytes > kMaxDirectoryEntries) {
            return kAccessDenied;
        }
        const std::uint32_t added = Allocate(volume);
        if (added == 0) return kAccessDenied;
        // The cluster may hold old file data that would read as entries; an entry whose first byte
        // is zero is unused and ends the directory.
        const std::vector<std::uint8_t> zeros(dir.clusterBytes, 0);
        const std::uint64_t offset = volume.geometry.ClusterOffset(added);
        // Free in the committed image: unseen until the table links it.
        if (const ResultCode rc = store_->WriteFresh(offset, zeros); rc != kOk) return rc;
        volume.fat.Set(dir.clusters.back(), added);
        // Allocate reserves nothing itself, so the new cluster has to leave the free state here,
        // before another allocation can find it.
        volume.fat.Set(added, FatTable::kEndOfChain);
        volume.fatChanged = true;
        NoteChange();
        dir.clusters.push_back(added);
        dir.offsets.push_back(offset);
        dir.bytes.resize(dir.bytes.size() + dir.clusterBytes, 0);
    }
}

// Returns a free, unmarked cluster, or 0 when there is none, and leaves it to the caller to mark
// or link it. It may commit on the way, so the volume's tables and entries must be fit to be
// written when it is called.
std::uint32_t ImageSession::Allocate(ImageVolume& volume) {
    const std::uint32_t count = volume.geometry.clusterCount;
    for (int round = 0; round < 2; ++round) {
        std::uint32_t c = volume.ValidCluster(volume.hint) ? volume.hint : 2;
        for (std::uint32_t step = 0; step < count; ++step) {
            if (volume.fat.Get(c) == FatTable::kFree && volume.marks[c] == 0) {
                // The last cluster is count + 1, after which the search wraps to 2: with 100
                // clusters, 101 is followed by 2.
                volume.hint = c + 1 > count + 1 ? 2 : c + 1;
                return c;
            }
            c = c + 1 > count + 1 ? 2 : c + 1;
        }
        // Clusters freed since the last commit become free with the next.
        if (volume.freed.empty() || Commit() != kOk) break;
    }
    return 0;
}

void ImageSession::FreeChain(ImageVolume& volume, const std::vector<std::uint32_t>& chain) {
    for (const std::uint32_t c : chain) {
        volume.fat.Set(c, FatTable::kFree);
        // The table already says free, but the committed image still points to these clusters. The
        // mark keeps Allocate away until a commit, since new data there would spoil the old file
        // if the run stopped first.
        volume.marks[c] = ImageVolume::kFreed;
        volume.freed.push_back(c);
    }
    if (!chain.empty()) {
        volume.fatChanged = true;
        NoteChange();
    }
}

// Enters a file's clusters in the table in order: {5, 9, 6} gives 5 to 9, 9 to 6, and 6 the end
// mark. Clusters already linked may be in the list; only held ones lower `heldCount`, which keeps
// it equal to the number of held marks.
void ImageSession::LinkChain(ImageVolume& volume, const std::vector<std::uint32_t>& chain) {
    for (std::size_t i = 0; i < chain.size(); ++i) {
        volume.fat.Set(chain[i], i + 1 < chain.size() ? chain[i + 1] : FatTable::kEndOfChain);
        if (volume.marks[chain[i]] == ImageVolume::kHeld) {
            volume.marks[chain[i]] = 0;
            --volume.heldCount;
        }
    }
    if (!chain.empty()) {
        volume.fatChanged = true;
        NoteChange();
    }
}

// Follows a chain as far as it makes sense and reports no error: it stops at an end mark or at a
// number that is not a valid cluster. The length limit ends a chain that loops, such as 5 to 6 to
// 5, so the result can contain repeats.
std::vector<std::uint32_t> ImageSession::LooseChain(const ImageVolume& volume,
                                                    std::uint32_t first) const {
    std::vector<std::uint32_t> chain;
    std::uint32_t c = first;
    while (volume.ValidCluster(c) && chain.size() < volume.geometry.clusterCount) {
        chain.push_back(c);
        const std::uint32_t next = volume.fat.Get(c);
        if (FatTable::IsEnd(next)) break;
        c = next;
    }
    return chain;
}

}  // namespace ferrix::dos
