/*
 * Serves a FAT volume inside a disk image file as a DOS drive. The image list keeps one session
 * per image, and the drives made from it and their open files share that session and its volume
 * state: the allocation table, held clusters, promised directory slots and the list of open files.
 * An operation on the image first has the session take it up and make a due commit, then walks
 * from the root to its directory and changes entries through the session. A new file's clusters
 * stay out of the table until its close links them and writes the entry, so an abandoned file
 * leaves no name.
 */
#include "dos/image_drive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <random>

#include "dos/dos_names.h"
#include "dos/dos_time.h"
#include "dos/fat_directory.h"
#include "dos/fat_volume.h"
#include "dos/image_session.h"
#include "dos/image_store.h"

namespace ferrix::dos {
namespace {

// Identities and stamps of image files carry this kind word (host files
// carry 1), so that no other kind of drive can give an equal one.
constexpr std::uint64_t kImageKind = 2;
// The root has no entry of its own to be named by, so this value fills both the directory and the
// index place of its identity.
constexpr std::uint32_t kRootIndex = 0xFFFFFFFF;
// A FAT file's size is a 32-bit figure.
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFF;

std::uint32_t NowPacked() {
    return PackDosTime(std::time(nullptr));
}

// Packs the 32 bytes of a directory entry into four words, the lowest byte first, so byte 11 (the
// attributes) lands in bits 24 to 31 of word 1. A change of name, size, time, attributes or first
// cluster thus changes the stamp, and the generation tells apart states whose entry bytes are
// equal. The last word keeps volumes apart: volume 3 gives 0x0200000000000003.
ChangeStamp StampOf(const ImageVolume& volume, const std::uint8_t* entry,
                    std::uint64_t generation) {
    ChangeStamp stamp;
    for (int w = 0; w < 4; ++w) {
        std::uint64_t word = 0;
        for (int b = 7; b >= 0; --b) word = (word << 8) | entry[w * 8 + b];
        stamp.words[w] = word;
    }
    stamp.words[4] = generation;
    stamp.words[5] = (kImageKind << 56) | volume.number;
    return stamp;
}

// Writes a blank diskette image at `path`, which is missing: the whole
// image under a hidden name beside it, flushed, then linked under the path
// (never over anything put there meanwhile) and the hidden name removed.
ResultCode MakeMissingImage(const std::string& path, const DisketteFormat& format) {
    // The hidden file must be in the directory of the image itself, since a hard link cannot cross
    // file systems. "a/b.img" gives "a", "/b.img" gives "/", and a bare "b.img" gives ".".
    const std::size_t slash = path.rfind('/');
    const std::string dir =
        slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::random_device random;
    const std::uint32_t serial = random() ^ static_cast<std::uint32_t>(std::time(nullptr));
    const std::vector<std::uint8_t> image = FormatDiskette(format, serial);
    std::string temporary;
    int fd = -1;
    // O_EXCL makes sure that a file already there is never opened and overwritten. Only a taken
    // name is worth another number; any other error would come back with each name, so it ends the
    // attempt at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = dir + "/." + base + ".new" + std::to_string(random() % 1000000);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return kDriveNotReady;
    }
    if (fd < 0) return kDriveNotReady;
    bool good = true;
    std::size_t done = 0;
    // A short write goes on from where it stopped. An interrupted call keeps `good` true and is
    // repeated; another error, or a call that writes nothing, clears it and ends the loop, after
    // which the hidden file is removed and no image appears.
    while (good && done < image.size()) {
        const ssize_t n =
            ::pwrite(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
        if (n <= 0) {
            good = n < 0 && errno == EINTR;
            continue;
        }
        done += static_cast<std::size_t>(n);
    }
    // The data is flushed before the link gives it its name. The other way round, a power cut
    // could leave the image's name over a file whose contents never reached storage.
    good = good && ::fsync(fd) == 0;
    ::close(fd);
    // A link never replaces an existing name: an image put there since it
    // was found missing is the one used.
    if (good && ::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) good = false;
    ::unlink(temporary.c_str());
    // The link and the removal are changes to the directory, which needs a flush of its own. A
    // failure here does not change the result, as the image is already complete under its name.
    if (const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dirFd >= 0) {
        (void)::fsync(dirFd);
        ::close(dirFd);
    }
    return good ? kOk : kDriveNotReady;
}

}  // namespace

// ------------------------------------------------------------- open files

class ImageFile final : public DriveFile, public OpenFileState {
  public:
    // Puts a plain pointer to this object in the volume's list of open files, where the drive's
    // IsOpen looks. Detach must take it out again before the object ends, or the list would point
    // at freed memory.
    ImageFile(std::shared_ptr<ImageSession> session, ImageVolume& volume, FileMode fileMode)
        : session_(std::move(session)), volume_(&volume) {
        mode = fileMode;
        open = true;
        volume_->openFiles.push_back(this);
    }
    // A new file that was never closed is given up: its clusters go back and no entry is written.
    // After a Close or Discard `open` is false, so the chain that a successful Close linked is not
    // touched here.
    ~ImageFile() override {
        if (open && mode == FileMode::Make) {
            Discard();
        } else {
            Detach();
        }
    }
    // A copy would not be in the volume's list, and both objects would give back the same clusters
    // and the same promised slot.
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool IsOpen() const override { return open; }
    bool Writable() const override { return mode != FileMode::Read; }
    ResultCode Read(void* buffer, std::size_t count, std::size_t& moved) override;
    ResultCode Write(const void* buffer, std::size_t count, std::size_t& moved) override;
    ResultCode CopyTo(DriveFile&, std::size_t, std::size_t& moved) override {
        moved = 0;
        return kInvalidFunction;
    }
    ResultCode Close(bool verify) override;
    void Discard() override;
    ResultCode ReadFromMedium() override;
    ResultCode GetTime(std::uint32_t& packed) override;
    ResultCode SetTime(std::uint32_t packed) override;
    ResultCode GetChangeStamp(ChangeStamp& stamp) override;

    // Make: where the entry goes.
    std::string name;
    // True while this file counts for one in the volume's reservedSlots under its dirCluster. It
    // is set only when the name was new at the create, and ReleaseSlot clears it so that the count
    // is given back once.
    bool slotReserved = false;
    std::uint8_t attributes = 0;

  private:
    void Detach();
    void ReleaseSlot();
    ResultCode Ready();
    ResultCode PlaceMadeFile();

    // Shared, because ImageDrives drops a session from its list when the image was replaced. Files
    // still open on it need the session to exist, so that they can find it dead and fail.
    std::shared_ptr<ImageSession> session_;
    ImageVolume* volume_;
};

// Ends the file's part in the volume without touching its clusters, so a caller that must give
// them back does so first, as Discard does. A second call does no harm: the pointer is no longer
// in the list and the slot is no longer promised.
void ImageFile::Detach() {
    if (volume_ == nullptr) return;
    auto& files = volume_->openFiles;
    files.erase(std::remove(files.begin(), files.end(), static_cast<OpenFileState*>(this)),
                files.end());
    ReleaseSlot();
    open = false;
}

// The count belongs to the directory, not to the file: with two new files open in one directory it
// is 2, and the first release leaves 1 for the other. At 0 the directory's record is removed.
void ImageFile::ReleaseSlot() {
    if (!slotReserved) return;
    auto found = volume_->reservedSlots.find(dirCluster);
    if (found != volume_->reservedSlots.end() && --found->second == 0) {
        volume_->reservedSlots.erase(found);
    }
    slotReserved = false;
}

// The gate before a file touches the image, in an order that matters: a closed file and a dead
// session are refused before anything is taken up, and the image must be taken up before Tick can
// make a due commit on it. Unlike the drive's Begin, it passes a general failure on unchanged.
ResultCode ImageFile::Ready() {
    if (!open) return kInvalidHandle;
    // Never a byte into an image that replaced the one this file is on.
    if (session_->Dead()) return kGeneralFailure;
    if (const ResultCode rc = session_->Activate(); rc != kOk) return rc;
    return session_->Tick();
}

// Goes cluster by cluster. With 1024-byte clusters, a size of 3000 and a position of 1500, a
// request for 2000 bytes takes 548 from the second cluster and 952 from the third: 1500 in all, up
// to the size. The end of the file is no error, only a smaller `moved`. When a later piece fails,
// `moved` and the position keep the pieces already read.
ResultCode ImageFile::Read(void* buffer, std::size_t count, std::size_t& moved) {
    moved = 0;
    if (const ResultCode rc = Ready(); rc != kOk) return rc;
    const std::uint32_t clusterBytes = volume_->geometry.ClusterBytes();
    auto* out = static_cast<std::uint8_t*>(buffer);
    while (moved < count && position < size) {
        const std::size_t index = position / clusterBytes;
        if (index >= clusters.size()) break;  // a chain shorter than its size
        const std::uint32_t within = position % clusterBytes;
        const std::size_t n =
            std::min<std::uint64_t>({clusterBytes - within, count - moved, size - position});
        const std::uint64_t offset = volume_->geometry.ClusterOffset(clusters[index]) + within;
        if (const ResultCode rc = session_->Store().Read(offset, {out + moved, n}); rc != kOk) {
            return rc;
        }
        moved += n;
        position += n;
    }
    return kOk;
}

// Cuts the data at cluster borders, adds clusters as the position passes the last one, and joins
// pieces that lie next to each other in the image. For 3000 bytes in a new file with 1024-byte
// clusters, clusters 5, 6 and 7 take one transfer of 3000 bytes; clusters 5, 6 and 9 take one of
// 2048 and one of 952. A full disk gives kOk with a smaller `moved`, so the caller must compare
// the counts.
ResultCode ImageFile::Write(const void* buffer, std::size_t count, std::size_t& moved) {
    moved = 0;
    if (mode == FileMode::Read) return kAccessDenied;
    if (const ResultCode rc = Ready(); rc != kOk) return rc;
    ImageVolume& volume = *volume_;
    ImageStore& store = session_->Store();
    const std::uint32_t clusterBytes = volume.geometry.ClusterBytes();
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // Neighbouring clusters are written together: one transfer for a run
    // of them, not one per cluster.
    struct Run {
        std::uint64_t offset = 0;
        std::size_t from = 0;  // in `in`
        std::size_t length = 0;
        bool fresh = false;
    } run;
    auto flush = [&]() -> ResultCode {
        if (run.length == 0) return kOk;
        const std::span<const std::uint8_t> bytes{in + run.from, run.length};
        const ResultCode rc =
            run.fresh ? store.WriteFresh(run.offset, bytes) : store.Write(run.offset, bytes);
        // The length is cleared even when the transfer failed, but `from` is kept: `unwritten`
        // needs it to know where the failed run began.
        run.length = 0;
        return rc;
    };
    // A run that failed was not written: the file ends before it.
    auto unwritten = [&](ResultCode rc) {
        // Example: of 3000 bytes, a first run of 2048 went out and the second fails. `moved` and a
        // position that started at 0 both go from 3000 back to 2048, and the size ends there.
        // Clusters added for the failed part stay in the list, so a later write uses them.
        position -= moved - run.from;
        moved = run.from;
        size = std::max(size, position);
        return rc;
    };
    // The entry holds the size in 32 bits, so writing stops at 4294967295 bytes and the rest is
    // reported as a short write.
    while (moved < count && position < kMaxFileSize) {
        const std::size_t index = position / clusterBytes;
        if (index >= clusters.size()) {
            const std::uint32_t added = session_->Allocate(volume);
            if (added == 0) break;  // the disk is full: a short write
            if (mode == FileMode::Make) {
                // Kept out of the table until the close: a commit before it
                // writes no chain that no entry owns.
                volume.marks[added] = ImageVolume::kHeld;
                // The table still shows a held cluster as free, so the count is kept beside it:
                // GetFigures takes it off the free space. It must move together with the marks, as
                // Discard does.
                ++volume.heldCount;
            } else {
                // An append grows the chain in the table at once. The old last cluster is pointed
                // at the new one, which becomes the end; an empty file has no cluster before it to
                // point from.
                if (!clusters.empty()) volume.fat.Set(clusters.back(), added);
                volume.fat.Set(added, FatTable::kEndOfChain);
                volume.fatChanged = true;
                session_->NoteChange();
            }
            clusters.push_back(added);
        }
        const std::uint32_t within = position % clusterBytes;
        const std::size_t n = std::min<std::uint64_t>(
            {clusterBytes - within, count - moved, kMaxFileSize - position});
        const std::uint64_t offset = volume.geometry.ClusterOffset(clusters[index]) + within;
        // A cluster the committed image does not use takes the data at once;
        // one it uses (the log's last) takes it in the next commit.
        const bool fresh = mode == FileMode::Make || index >= freshFrom;
        // A run must be one piece of the image and go by one route. Appending to 1500 bytes in two
        // 1024-byte clusters, freshFrom is 2: the rest of the second cluster goes through Write,
        // and the third starts a new run for WriteFresh, even if it lies right behind.
        if (run.length != 0 && (run.fresh != fresh || run.offset + run.length != offset)) {
            if (const ResultCode rc = flush(); rc != kOk) return unwritten(rc);
        }
        if (run.length == 0) run = {offset, moved, 0, fresh};
        run.length += n;
        moved += n;
        position += n;
    }
    if (const ResultCode rc = flush(); rc != kOk) return unwritten(rc);
    size = std::max(size, position);
    // Only an append that moved data takes a new time here, and a time given by SetTime stays. A
    // new file gets its time in PlaceMadeFile.
    if (mode == FileMode::Append && moved > 0) {
        if (!timeSet) time = NowPacked();
        session_->NoteChange();
    }
    return kOk;
}

// Gives a finished new file its name. The chain is linked before the entry that leads to it is
// written, and the chain of a replaced file is freed only after that entry was written, so a
// failed entry write never leaves the old name over freed clusters.
ResultCode ImageFile::PlaceMadeFile() {
    ImageSession& session = *session_;
    ImageVolume& volume = *volume_;
    const FatType type = volume.geometry.type;
    DirectoryImage dir;
    // The directory is read again, because it may have changed since the create: the name can have
    // appeared or gone meanwhile, and a directory may now bear it. The choice between replacing
    // and adding is therefore made here and not taken from Create.
    if (const ResultCode rc = session.ReadDirectory(volume, dirCluster, dir); rc != kOk) {
        return rc;
    }
    const std::uint32_t stamp = timeSet ? time : NowPacked();
    const std::uint32_t first = clusters.empty() ? 0 : clusters.front();
    if (const std::optional<std::uint32_t> existing = dir.Find(name)) {
        RawEntry entry;
        std::memcpy(entry.data(), dir.Entry(*existing), kEntryBytes);
        if ((entry[11] & (kAttrDirectory | kAttrVolume)) != 0) return kAccessDenied;
        // One entry write: the name now leads to the new chain; the old
        // one is freed in the same commit.
        const std::vector<std::uint32_t> old =
            session.LooseChain(volume, EntryCluster(entry.data(), type));
        // Both chains are read while the entry copy still holds the old first cluster, which
        // SetEntryCluster then overwrites. `old` is what will be freed; `checked` is filled only
        // to learn whether the strict walk accepts the chain.
        std::vector<std::uint32_t> checked;
        const bool whole = volume.fat.Chain(EntryCluster(entry.data(), type), checked);
        SetEntryCluster(entry.data(), first, type);
        SetEntrySize(entry.data(), static_cast<std::uint32_t>(size));
        SetEntryTime(entry.data(), stamp);
        // Hidden and system survive a replacement and archive is set: 0x06 becomes 0x26, and 0x20
        // stays 0x20.
        entry[11] =
            static_cast<std::uint8_t>((entry[11] & (kAttrHidden | kAttrSystem)) | kAttrArchive);
        entry[12] = 0;
        session.LinkChain(volume, clusters);
        if (const ResultCode rc = session.WriteEntry(volume, dir, *existing, entry.data());
            rc != kOk) {
            return rc;
        }
        // A chain that does not end well is left as it is: freeing part of
        // it could free what another file uses.
        if (whole) session.FreeChain(volume, old);
        return kOk;
    }
    // A new entry, in the slot promised at the create.
    ReleaseSlot();
    // The promise was given back first, so that this file does not count both as a promise and as
    // an entry. When the name existed at the create but was erased since, there was no promise,
    // and TakeSlot may find no room.
    std::uint32_t slot = 0;
    if (const ResultCode rc = session.TakeSlot(volume, dir, slot); rc != kOk) return rc;
    const RawEntry entry =
        MakeEntry(name, kAttrArchive, first, static_cast<std::uint32_t>(size), stamp, type);
    session.LinkChain(volume, clusters);
    return session.WriteEntry(volume, dir, slot, entry.data());
}

// Finishes the file according to its mode: a reader only leaves the volume, a new file is placed
// under its name, and an append has its entry updated. Until the final Detach the file is still in
// the volume's list.
ResultCode ImageFile::Close(bool verify) {
    if (!open) return kInvalidHandle;
    if (mode == FileMode::Read) {
        Detach();
        return kOk;
    }
    if (const ResultCode rc = Ready(); rc != kOk) {
        // A condition that can be retried leaves the file open with all its clusters, so the same
        // Close can be called again. After other failures the file is closed, and a new one gives
        // its clusters back.
        if (!IsRetryableCondition(rc)) {
            if (mode == FileMode::Make) {
                Discard();
            } else {
                Detach();
            }
        }
        return rc;
    }
    ResultCode rc = kOk;
    if (mode == FileMode::Make) {
        rc = PlaceMadeFile();
        if (rc != kOk) {
            Discard();
            return rc;
        }
    } else {
        // Write sets the time only when data was moved, so it can still be 0 here after an append
        // that wrote nothing; the entry then gets the present time.
        if (!timeSet && time == 0) time = NowPacked();
        rc = session_->UpdateWriter(*volume_, *this);
        session_->NoteChange();
    }
    Detach();
    // With `verify` the changes must be in the image before success is reported, and a failed
    // commit becomes the result of the close. Without it they wait for a later commit.
    if (rc == kOk && verify) rc = session_->Commit();
    return rc;
}

// Gives up a new file. Its clusters were never entered in the table, so taking off the marks is
// enough to free them; a cluster no longer marked as held is left alone. For the other modes only
// the place in the volume's list is given up, and what an append has written stays.
void ImageFile::Discard() {
    if (!open) return;
    if (mode == FileMode::Make && volume_ != nullptr) {
        for (const std::uint32_t c : clusters) {
            if (volume_->marks[c] == ImageVolume::kHeld) {
                volume_->marks[c] = 0;
                --volume_->heldCount;
            }
        }
        clusters.clear();
    }
    Detach();
}

// Commits the pending changes of the whole session, not just those of this file.
ResultCode ImageFile::ReadFromMedium() {
    if (const ResultCode rc = Ready(); rc != kOk) return rc;
    return session_->HasChanges() ? session_->Commit() : kOk;
}

// A file without a time yet answers with the present one, which is not stored: a later call may
// give another.
ResultCode ImageFile::GetTime(std::uint32_t& packed) {
    if (!open) return kInvalidHandle;
    packed = time != 0 ? time : NowPacked();
    return kOk;
}

// A file being written only remembers the time; its close puts it in the entry, and `timeSet`
// keeps later writes from replacing it.
ResultCode ImageFile::SetTime(std::uint32_t packed) {
    if (!open) return kInvalidHandle;
    time = packed;
    timeSet = true;
    if (mode != FileMode::Read) return kOk;
    // A file open for reading gets the time in its entry at once.
    if (const ResultCode rc = Ready(); rc != kOk) return rc;
    // Ready does not look at the state of the volume, as reading from a damaged one is allowed.
    // This branch writes, so it has to ask for itself.
    if (volume_->state == VolumeState::Damaged) return kDiskDamaged;
    std::array<std::uint8_t, kEntryBytes> entry{};
    // The entry is read afresh from the image rather than rebuilt from what the open saw, so that
    // attributes changed since then are not undone.
    if (const ResultCode rc = session_->Store().Read(entryOffset, entry); rc != kOk) return rc;
    SetEntryTime(entry.data(), packed);
    if (const ResultCode rc = session_->Store().Write(entryOffset, entry); rc != kOk) return rc;
    // This write goes straight to the store and not through the session's WriteEntry, so the entry
    // is marked as touched and the change noted by hand.
    volume_->Touch(dirCluster, index);
    session_->NoteChange();
    return kOk;
}

ResultCode ImageFile::GetChangeStamp(ChangeStamp& stamp) {
    if (!open) return kInvalidHandle;
    if (mode == FileMode::Make) {
        // A new file has no entry in the directory yet, so one is built from its present name,
        // size and first cluster. The volume's change count stands in for the entry's generation.
        const RawEntry entry =
            MakeEntry(name, kAttrArchive, clusters.empty() ? 0 : clusters.front(),
                      static_cast<std::uint32_t>(size), time, volume_->geometry.type);
        stamp = StampOf(*volume_, entry.data(), volume_->changes);
        return kOk;
    }
    if (const ResultCode rc = Ready(); rc != kOk) return rc;
    std::array<std::uint8_t, kEntryBytes> entry{};
    if (const ResultCode rc = session_->Store().Read(entryOffset, entry); rc != kOk) return rc;
    // The entry in the image may still hold the size from before the append; the present one is
    // put in, so that growth shows in the stamp.
    if (mode == FileMode::Append) SetEntrySize(entry.data(), static_cast<std::uint32_t>(size));
    stamp = StampOf(*volume_, entry.data(), volume_->Generation(dirCluster, index));
    return kOk;
}

// ------------------------------------------------------------------ drive

class ImageDrive final : public Drive {
  public:
    ImageDrive(std::shared_ptr<ImageSession> session, ImageVolume& volume,
               const DriveContext& context)
        : session_(std::move(session)), volume_(volume), context_(context) {}

    ResultCode CheckReady() override;
    ResultCode CheckDirectory(DrivePath path) override;
    ResultCode MakeDirectory(DrivePath path) override;
    ResultCode GetFigures(DriveFigures& figures) override;
    ResultCode FindFirst(DrivePath directory, std::string_view pattern, std::uint8_t attributeMask,
                         SearchPlace& place, SearchRecord& found) override;
    ResultCode FindNext(SearchPlace& place, SearchRecord& found) override;
    ResultCode OpenRead(DrivePath path, std::unique_ptr<DriveFile>& file) override;
    ResultCode Create(DrivePath path, HandleRoom room, std::unique_ptr<DriveFile>& file) override;
    ResultCode OpenAppend(DrivePath path, std::unique_ptr<DriveFile>& file) override;
    ResultCode Flush() override;
    ResultCode Erase(DrivePath path) override;
    ResultCode Rename(DrivePath from, DrivePath to) override;
    ResultCode GetAttributes(DrivePath path, std::uint8_t& attributes) override;
    ResultCode SetAttributes(DrivePath path, std::uint8_t attributes) override;
    ResultCode GetFileIdentity(DrivePath path, FileIdentity& id) override;
    ResultCode GetChangeStamp(DrivePath path, ChangeStamp& stamp) override;
    // The next operation takes the image up again through Activate, so the drive and its open
    // files stay usable.
    void LetGoOfHeld() override { session_->Suspend(); }
    std::string Problem() override { return volume_.problem; }

  private:
    // Before every operation: the image taken up, a due commit made, and
    // for a change, a volume that may be written.
    ResultCode Begin(bool change);
    // The directory the components lead to; `passed` gets the first
    // cluster of each directory on the way.
    ResultCode Walk(std::span<const std::string> components, DirectoryImage& dir,
                    std::vector<std::uint32_t>* passed = nullptr);
    // The directory holding the path's last component, and that component
    // cut to 8.3 (empty for the root; nullopt when it cannot be a name).
    ResultCode LocateParent(DrivePath path, DirectoryImage& dir, std::optional<std::string>& name,
                            std::vector<std::uint32_t>* passed = nullptr);
    // As LocateParent, and the entry itself: nullopt `index` for the root.
    ResultCode LocateEntry(DrivePath path, DirectoryImage& dir,
                           std::optional<std::uint32_t>& index);
    [[nodiscard]] bool IsOpen(std::uint32_t dirCluster, std::uint32_t index) const;

    std::shared_ptr<ImageSession> session_;
    ImageVolume& volume_;
    const DriveContext& context_;
};

// A volume that is not formatted is reported before Tick, and callers that can answer for a blank
// diskette look for that code. A damaged volume can still be read and is refused only for a
// change. An image that was replaced shows as a general failure, which at the level of the drive
// means not ready.
ResultCode ImageDrive::Begin(bool change) {
    if (const ResultCode rc = session_->Activate(); rc != kOk) {
        return rc == kGeneralFailure ? kDriveNotReady : rc;
    }
    if (volume_.state == VolumeState::NotFormatted) return kNotFormatted;
    if (const ResultCode rc = session_->Tick(); rc != kOk) return rc;
    if (change) {
        if (volume_.state == VolumeState::Damaged) return kDiskDamaged;
        if (session_->Store().Strategy() == CommitStrategy::ReadOnly) return kWriteProtected;
    }
    return kOk;
}

// `dir` is read over at each step, so the cluster is copied out of the entry before the next read
// makes the entry pointer useless. For \A\B, `passed` gets the clusters of A and B but not the
// root's.
ResultCode ImageDrive::Walk(std::span<const std::string> components, DirectoryImage& dir,
                            std::vector<std::uint32_t>* passed) {
    if (const ResultCode rc = session_->ReadDirectory(volume_, volume_.RootCluster(), dir);
        rc != kOk) {
        return rc == kPathNotFound ? kPathNotFound : rc;
    }
    for (const std::string& component : components) {
        const std::optional<std::string> name = CutToShortName(component);
        if (!name) return kPathNotFound;
        const std::optional<std::uint32_t> index = dir.Find(*name);
        if (!index) return kPathNotFound;
        const std::uint8_t* entry = dir.Entry(*index);
        if ((entry[11] & kAttrDirectory) == 0) return kPathNotFound;
        const std::uint32_t cluster = EntryCluster(entry, volume_.geometry.type);
        // A damaged entry may hold a number outside the volume; it is refused here, before it is
        // turned into a place in the image.
        if (!volume_.ValidCluster(cluster)) return kPathNotFound;
        if (passed != nullptr) passed->push_back(cluster);
        if (const ResultCode rc = session_->ReadDirectory(volume_, cluster, dir); rc != kOk) {
            return rc;
        }
    }
    return kOk;
}

ResultCode ImageDrive::LocateParent(DrivePath path, DirectoryImage& dir,
                                    std::optional<std::string>& name,
                                    std::vector<std::uint32_t>* passed) {
    if (path.components.empty()) {
        name = std::string();
        return Walk({}, dir, passed);
    }
    if (const ResultCode rc = Walk(path.components.first(path.components.size() - 1), dir, passed);
        rc != kOk) {
        return rc;
    }
    name = CutToShortName(path.components.back());
    return kOk;
}

ResultCode ImageDrive::LocateEntry(DrivePath path, DirectoryImage& dir,
                                   std::optional<std::uint32_t>& index) {
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, dir, name); rc != kOk) return rc;
    // Cleared so that an index left by an earlier call is not taken for a result. A last component
    // that cannot be cut to 8.3 cannot exist on the volume, so it counts as a missing file, where
    // Walk calls it a missing path.
    index.reset();
    if (name && name->empty()) return kOk;
    if (!name) return kFileNotFound;
    index = dir.Find(*name);
    return index ? kOk : kFileNotFound;
}

// The directory's cluster and the index together name an entry. Erase and Rename ask this first,
// because an open reader or append keeps that pair and the entry's offset, and would otherwise
// write into a slot that has become another file's. New files are passed over: they have no entry
// yet.
bool ImageDrive::IsOpen(std::uint32_t dirCluster, std::uint32_t index) const {
    for (const OpenFileState* file : volume_.openFiles) {
        if (file->mode != FileMode::Make && file->dirCluster == dirCluster &&
            file->index == index) {
            return true;
        }
    }
    return false;
}

// Does not go through Begin: an image that is not formatted is still a ready drive, and asking
// makes no commit.
ResultCode ImageDrive::CheckReady() {
    const ResultCode rc = session_->Activate();
    return rc == kGeneralFailure ? kDriveNotReady : rc;
}

ResultCode ImageDrive::CheckDirectory(DrivePath path) {
    const ResultCode rc = Begin(false);
    // A blank diskette still has a root: the current-directory query works.
    if (rc == kNotFormatted && path.components.empty()) return kOk;
    if (rc != kOk) return rc;
    DirectoryImage dir;
    return Walk(path.components, dir);
}

ResultCode ImageDrive::MakeDirectory(DrivePath path) {
    if (const ResultCode rc = Begin(true); rc != kOk) return rc;
    DirectoryImage dir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, dir, name); rc != kOk) return rc;
    if (!name || name->empty() || dir.Find(*name)) return kAccessDenied;
    std::uint32_t slot = 0;
    if (const ResultCode rc = session_->TakeSlot(volume_, dir, slot); rc != kOk) return rc;
    const std::uint32_t cluster = session_->Allocate(volume_);
    if (cluster == 0) return kAccessDenied;
    const FatType type = volume_.geometry.type;
    const std::uint32_t now = NowPacked();
    // The zeros after the two entries matter: a slot whose first byte is 0 ends a directory, while
    // old contents of the cluster would be read as entries.
    std::vector<std::uint8_t> body(volume_.geometry.ClusterBytes(), 0);
    const RawEntry dot = MakeEntry(".", kAttrDirectory, cluster, 0, now, type);
    const RawEntry dotDot =
        MakeEntry("..", kAttrDirectory, volume_.ParentValue(dir.firstCluster), 0, now, type);
    std::copy(dot.begin(), dot.end(), body.begin());
    std::copy(dotDot.begin(), dotDot.end(), body.begin() + kEntryBytes);
    // The body is written first, then the cluster is linked, and the parent's entry comes last. A
    // failure on the way leaves no name leading to a directory without its contents.
    if (const ResultCode rc =
            session_->Store().WriteFresh(volume_.geometry.ClusterOffset(cluster), body);
        rc != kOk) {
        return rc;
    }
    session_->LinkChain(volume_, {cluster});
    const RawEntry entry = MakeEntry(*name, kAttrDirectory, cluster, 0, now, type);
    return session_->WriteEntry(volume_, dir, slot, entry.data());
}

ResultCode ImageDrive::GetFigures(DriveFigures& figures) {
    const ResultCode rc = Begin(false);
    if (rc == kNotFormatted) {
        figures = DriveFigures();
        return kOk;
    }
    if (rc != kOk) return rc;
    const std::int64_t cluster = volume_.geometry.ClusterBytes();
    figures.totalBytes = static_cast<std::int64_t>(volume_.geometry.clusterCount) * cluster;
    // Clusters of new files still open look free in the table, so they are taken off: 700 free and
    // 30 held leave 670, or 686080 bytes with 1024-byte clusters. The comparison keeps the
    // unsigned difference from wrapping.
    const std::uint32_t free = volume_.fat.FreeCount();
    figures.freeBytes =
        static_cast<std::int64_t>(free > volume_.heldCount ? free - volume_.heldCount : 0) *
        cluster;
    figures.bytesPerCluster = static_cast<std::uint32_t>(cluster);
    return kOk;
}

// Takes a snapshot: the raw entries of all matches are copied into the place, sorted by name, and
// FindNext only hands them out. Files made or erased during a search therefore change nothing in
// it, and a caller may erase what it finds.
ResultCode ImageDrive::FindFirst(DrivePath directory, std::string_view pattern,
                                 std::uint8_t attributeMask, SearchPlace& place,
                                 SearchRecord& found) {
    if (const ResultCode rc = Begin(false); rc != kOk) return rc;
    DirectoryImage dir;
    if (const ResultCode rc = Walk(directory.components, dir); rc != kOk) return rc;
    if (pattern.empty()) return kNoMoreFiles;
    std::string wanted;
    // A name without wildcards is cut to 8.3 as in a path and compared whole. "." and ".." are let
    // through as they are, so that the entries of a subdirectory can be asked for.
    if (!HasWildcards(pattern)) {
        const std::optional<std::string> name = CutToShortName(pattern);
        if (!name && pattern != "." && pattern != "..") return kNoMoreFiles;
        wanted = name ? *name : std::string(pattern);
    }
    // Only the label is asked for when the mask is the label bit alone.
    const bool labels = attributeMask == kAttrVolume;
    const std::uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
    std::vector<std::pair<std::string, std::uint32_t>> matches;
    for (std::uint32_t i = 0; i < dir.EntryCount(); ++i) {
        const std::uint8_t* e = dir.Entry(i);
        if (IsEndSlot(e)) break;
        if (e[0] == kDeletedMark || IsLongNameSlot(e)) continue;
        if (IsLabelSlot(e) != labels) continue;
        // Hidden, system and directory entries are left out unless the mask names each such bit
        // they have. With mask 0x10, a hidden file (0x02) is skipped and a directory shown; a
        // hidden directory needs 0x12. Read-only and archive never exclude an entry.
        if (!labels && (e[11] & special & ~attributeMask) != 0) continue;
        std::string name = ShortNameOf(e);
        if (wanted.empty() ? !MatchesDosPattern(pattern, name) : name != wanted) continue;
        matches.emplace_back(std::move(name), i);
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    place.where = "image";
    for (const auto& [name, index] : matches) {
        place.entries.append(reinterpret_cast<const char*>(dir.Entry(index)), kEntryBytes);
    }
    place.next = 0;
    place.attributeMask = attributeMask;
    return FindNext(place, found);
}

// Works on the snapshot alone and needs no image. Three matches fill 96 bytes: at `next` 2 the
// third ends exactly at 96 and is given, at 3 the end would be 128, so the place is released and
// the search is over.
ResultCode ImageDrive::FindNext(SearchPlace& place, SearchRecord& found) {
    if ((place.next + 1) * kEntryBytes > place.entries.size()) {
        place.Release();
        return kNoMoreFiles;
    }
    const auto* e =
        reinterpret_cast<const std::uint8_t*>(place.entries.data()) + place.next * kEntryBytes;
    ++place.next;
    found.name = ShortNameOf(e);
    found.attributes = static_cast<std::uint8_t>(e[11] & 0x3F);
    found.time = EntryTime(e);
    // Directories and labels are reported with size 0, whatever their size field holds.
    found.size = (e[11] & (kAttrDirectory | kAttrVolume)) != 0 ? 0 : EntrySize(e);
    found.linked = false;
    return kOk;
}

ResultCode ImageDrive::OpenRead(DrivePath path, std::unique_ptr<DriveFile>& file) {
    if (const ResultCode rc = Begin(false); rc != kOk) return rc;
    DirectoryImage dir;
    std::optional<std::uint32_t> index;
    if (const ResultCode rc = LocateEntry(path, dir, index); rc != kOk) return rc;
    if (!index) return kAccessDenied;
    const std::uint8_t* e = dir.Entry(*index);
    if ((e[11] & (kAttrDirectory | kAttrVolume)) != 0) return kAccessDenied;
    auto opened = std::make_unique<ImageFile>(session_, volume_, FileMode::Read);
    opened->dirCluster = dir.firstCluster;
    opened->index = *index;
    opened->entryOffset = dir.EntryOffset(*index);
    opened->size = EntrySize(e);
    opened->time = EntryTime(e);
    // The clusters are listed once, at the open. A damaged chain does not stop it: the list may be
    // too short for the size, and Read ends where the list does.
    opened->clusters = session_->LooseChain(volume_, EntryCluster(e, volume_.geometry.type));
    file = std::move(opened);
    return kOk;
}

// Writes nothing to the image: the old contents of an existing name stay until the new file closes
// successfully. The checks are made in order, so a refused name gives access denied even when no
// handle is left.
ResultCode ImageDrive::Create(DrivePath path, HandleRoom room, std::unique_ptr<DriveFile>& file) {
    if (const ResultCode rc = Begin(true); rc != kOk) return rc;
    DirectoryImage dir;
    std::optional<std::string> name;
    if (const ResultCode rc = LocateParent(path, dir, name); rc != kOk) return rc;
    if (!name || name->empty()) return kAccessDenied;
    const std::optional<std::uint32_t> existing = dir.Find(*name);
    if (existing) {
        // What DOS would refuse is refused now, not when the copy is done.
        if ((dir.Entry(*existing)[11] & (kAttrDirectory | kAttrVolume | kAttrReadOnly)) != 0) {
            return kAccessDenied;
        }
    } else if (!session_->HasRoomFor(volume_, dir)) {
        return kAccessDenied;  // a full root directory, as DOS
    }
    if (room == HandleRoom::Full) return kTooManyOpenFiles;
    auto made = std::make_unique<ImageFile>(session_, volume_, FileMode::Make);
    made->dirCluster = dir.firstCluster;
    made->name = *name;
    // Shown by GetTime and the change stamp while the file is open. `timeSet` stays false, so the
    // entry gets the time of the close unless SetTime is called.
    made->time = NowPacked();
    if (!existing) {
        // Promises one slot of the directory to this file until its close. Without that, several
        // new files could all be let in for the last slot of a full root directory.
        ++volume_.reservedSlots[dir.firstCluster];
        made->slotReserved = true;
    }
    file = std::move(made);
    return kOk;
}

ResultCode ImageDrive::OpenAppend(DrivePath path, std::unique_ptr<DriveFile>& file) {
    if (const ResultCode rc = Begin(true); rc != kOk) return rc;
    DirectoryImage dir;
    std::optional<std::uint32_t> index;
    if (const ResultCode rc = LocateEntry(path, dir, index); rc != kOk) return rc;
    if (!index) return kAccessDenied;
    const std::uint8_t* e = dir.Entry(*index);
    if ((e[11] & (kAttrDirectory | kAttrVolume | kAttrReadOnly)) != 0) return kAccessDenied;
    std::vector<std::uint32_t> chain;
    const std::uint32_t first = EntryCluster(e, volume_.geometry.type);
    if (first != 0 && !volume_.fat.Chain(first, chain)) return kDiskDamaged;
    const std::uint64_t size = EntrySize(e);
    const std::uint32_t clusterBytes = volume_.geometry.ClusterBytes();
    // Rounds up to whole clusters: 2048 bytes in 1024-byte clusters need 2, and 2049 need 3.
    // Unlike OpenRead, a shorter or broken chain is refused, as extending it would build on wrong
    // links. A longer chain is accepted, and its spare clusters are filled first.
    if (chain.size() < (size + clusterBytes - 1) / clusterBytes) return kDiskDamaged;
    auto opened = std::make_unique<ImageFile>(session_, volume_, FileMode::Append);
    opened->dirCluster = dir.firstCluster;
    opened->index = *index;
    opened->entryOffset = dir.EntryOffset(*index);
    opened->size = size;
    opened->position = size;
    // Must come before the chain is moved away, which would leave its size at 0 and make every
    // cluster count as new.
    opened->freshFrom = chain.size();
    opened->clusters = std::move(chain);
    file = std::move(opened);
    return kOk;
}

ResultCode ImageDrive::Flush() {
    const ResultCode rc = Begin(false);
    if (rc == kNotFormatted) return kOk;
    if (rc != kOk) return rc;
    return session_->Commit();
}

ResultCode ImageDrive::Erase(DrivePath path) {
    if (const ResultCode rc = Begin(true); rc != kOk) return rc;
    DirectoryImage dir;
    std::optional<std::uint32_t> index;
    if (const ResultCode rc = LocateEntry(path, dir, index); rc != kOk) return rc;
    if (!index) return kAccessDenied;
    RawEntry entry;
    std::memcpy(entry.data(), dir.Entry(*index), kEntryBytes);
    if ((entry[11] & (kAttrDirectory | kAttrVolume | kAttrReadOnly)) != 0) return kAccessDenied;
    if (IsOpen(dir.firstCluster, *index)) return kAccessDenied;
    std::vector<std::uint32_t> chain;
    const std::uint32_t first = EntryCluster(entry.data(), volume_.geometry.type);
    // The chain is walked before anything is written. When it does not end well, the name still
    // goes but its clusters stay marked as used, since some may belong to another file.
    const bool whole = first == 0 || volume_.fat.Chain(first, chain);
    // The slots of the long name go with the short entry they belong to; left behind, they would
    // stand before whatever takes the freed slot.
    for (const std::uint32_t slot : dir.LongNameRun(*index)) {
        RawEntry gone;
        std::memcpy(gone.data(), dir.Entry(slot), kEntryBytes);
        gone[0] = kDeletedMark;
        if (const ResultCode rc = session_->WriteEntry(volume_, dir, slot, gone.data());
            rc != kOk) {
            return rc;
        }
    }
    entry[0] = kDeletedMark;
    if (const ResultCode rc = session_->WriteEntry(volume_, dir, *index, entry.data()); rc != kOk) {
        return rc;
    }
    if (whole) session_->FreeChain(volume_, chain);
    return kOk;
}

// Moves only directory entries: the file's clusters stay where they are, and size, time and
// attributes go along. Within one directory the entry is rewritten in its slot; between two, a
// second entry is written before the first is deleted, so a failure at the new one leaves the old
// name.
ResultCode ImageDrive::Rename(DrivePath from, DrivePath to) {
    if (const ResultCode rc = Begin(true); rc != kOk) return rc;
    DirectoryImage fromDir;
    std::optional<std::uint32_t> index;
    if (const ResultCode rc = LocateEntry(from, fromDir, index); rc != kOk) return rc;
    if (!index) return kAccessDenied;
    RawEntry entry;
    std::memcpy(entry.data(), fromDir.Entry(*index), kEntryBytes);
    if ((entry[11] & kAttrVolume) != 0) return kAccessDenied;
    if (IsOpen(fromDir.firstCluster, *index)) return kAccessDenied;
    DirectoryImage toDir;
    std::optional<std::string> name;
    // For a move of \A to \A\B\C the walk passes A and B. A's own first cluster is then among them
    // and the move is refused; otherwise the directory would be cut off from the root.
    std::vector<std::uint32_t> passed;
    if (const ResultCode rc = LocateParent(to, toDir, name, &passed); rc != kOk) return rc;
    if (!name || name->empty() || toDir.Find(*name)) return kAccessDenied;
    const FatType type = volume_.geometry.type;
    const bool isDir = (entry[11] & kAttrDirectory) != 0;
    const std::uint32_t first = EntryCluster(entry.data(), type);
    // A directory never goes beneath itself.
    if (isDir && std::find(passed.begin(), passed.end(), first) != passed.end()) {
        return kAccessDenied;
    }
    const auto packed = PackShortName(*name);
    // The run is found before any slot is changed. Its slots lie in the source directory, so
    // dropLongName is only ever given that one.
    const std::vector<std::uint32_t> longName = fromDir.LongNameRun(*index);
    RawEntry renamed = entry;
    std::copy(packed.begin(), packed.end(), renamed.begin());
    renamed[12] = 0;  // no case flags: the name is shown as it is stored
    const auto dropLongName = [&](DirectoryImage& dir) -> ResultCode {
        for (const std::uint32_t slot : longName) {
            RawEntry gone;
            std::memcpy(gone.data(), dir.Entry(slot), kEntryBytes);
            gone[0] = kDeletedMark;
            if (const ResultCode rc = session_->WriteEntry(volume_, dir, slot, gone.data());
                rc != kOk) {
                return rc;
            }
        }
        return kOk;
    };
    if (toDir.firstCluster == fromDir.firstCluster) {
        if (const ResultCode rc = dropLongName(fromDir); rc != kOk) return rc;
        return session_->WriteEntry(volume_, fromDir, *index, renamed.data());
    }
    std::uint32_t slot = 0;
    if (const ResultCode rc = session_->TakeSlot(volume_, toDir, slot); rc != kOk) return rc;
    if (const ResultCode rc = session_->WriteEntry(volume_, toDir, slot, renamed.data());
        rc != kOk) {
        return rc;
    }
    if (const ResultCode rc = dropLongName(fromDir); rc != kOk) return rc;
    entry[0] = kDeletedMark;
    if (const ResultCode rc = session_->WriteEntry(volume_, fromDir, *index, entry.data());
        rc != kOk) {
        return rc;
    }
    // A moved directory still names its old parent in "..". It is rewritten only when the second
    // entry really is "..". If the directory cannot be read, the move stands and the result is
    // still kOk.
    if (isDir && volume_.ValidCluster(first)) {
        DirectoryImage moved;
        if (session_->ReadDirectory(volume_, first, moved) == kOk && moved.EntryCount() > 1 &&
            ShortNameOf(moved.Entry(1)) == "..") {
            RawEntry dotDot;
            std::memcpy(dotDot.data(), moved.Entry(1), kEntryBytes);
            SetEntryCluster(dotDot.data(), volume_.ParentValue(toDir.firstCluster), type);
            return session_->WriteEntry(volume_, moved, 1, dotDot.data());
        }
    }
    return kOk;
}

ResultCode ImageDrive::GetAttributes(DrivePath path, std::uint8_t& attributes) {
    if (const ResultCode rc = Begin(false); rc != kOk) return rc;
    DirectoryImage dir;
    std::optional<std::uint32_t> index;
    if (const ResultCode rc = LocateEntry(path, dir, index); rc != kOk) return rc;
    attributes = index ? static_cast<std::uint8_t>(dir.Entry(*index)[11] & 0x3F) : kAttrDirectory;
    return kOk;
}

ResultCode ImageDrive::SetAttributes(DrivePath path, std::uint8_t attributes) {
    if (const ResultCode rc = Begin(true); rc != kOk) return rc;
    DirectoryImage dir;
    std::optional<std::uint32_t> index;
    if (const ResultCode rc = LocateEntry(path, dir, index); rc != kOk) return rc;
    if (!index) return kAccessDenied;
    RawEntry entry;
    std::memcpy(entry.data(), dir.Entry(*index), kEntryBytes);
    if ((entry[11] & kAttrVolume) != 0) return kAccessDenied;
    const std::uint8_t kept = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
    // Only the four settable bits come from the caller. Asking for 0x13 on a file with 0x20 gives
    // 0x03: the directory bit is dropped. Asking for 0x02 on a directory (0x10) gives 0x12.
    const auto wanted = static_cast<std::uint8_t>((attributes & kept) | (entry[11] & ~kept));
    // No change means no write, so the generation of the entry and the pending changes stay as
    // they are.
    if (wanted == entry[11]) return kOk;
    entry[11] = wanted;
    return session_->WriteEntry(volume_, dir, *index, entry.data());
}

ResultCode ImageDrive::GetFileIdentity(DrivePath path, FileIdentity& id) {
    if (const ResultCode rc = Begin(false); rc != kOk) return rc;
    DirectoryImage dir;
    std::optional<std::uint32_t> index;
    if (const ResultCode rc = LocateEntry(path, dir, index); rc != kOk) return rc;
    // A file is known by the place of its entry, so two spellings of a path compare equal. The
    // identity lasts only while the entry keeps its slot: a move to another directory gives a new
    // one.
    id = index ? FileIdentity{{kImageKind, volume_.number, dir.firstCluster, *index}}
               : FileIdentity{{kImageKind, volume_.number, kRootIndex, kRootIndex}};
    return kOk;
}

ResultCode ImageDrive::GetChangeStamp(DrivePath path, ChangeStamp& stamp) {
    if (const ResultCode rc = Begin(false); rc != kOk) return rc;
    DirectoryImage dir;
    std::optional<std::uint32_t> index;
    if (const ResultCode rc = LocateEntry(path, dir, index); rc != kOk) return rc;
    if (!index) {
        // The root has no entry, so its stamp is built from zeros and stays the same whatever
        // changes inside it.
        const RawEntry root{};
        stamp = StampOf(volume_, root.data(), 0);
        return kOk;
    }
    stamp = StampOf(volume_, dir.Entry(*index), volume_.Generation(dir.firstCluster, *index));
    return kOk;
}

// ----------------------------------------------------------------- images

ImageDrives::ImageDrives() = default;
ImageDrives::~ImageDrives() = default;

// Looks for a session in three steps: by the path as given, by the file's device and inode, and
// only then by opening the image. Sessions found dead are dropped on the way; files open on them
// keep them alive.
ResultCode ImageDrives::Make(const DriveSpec& spec, const DriveContext& context,
                             std::shared_ptr<Drive>& drive) {
    std::shared_ptr<ImageSession> session;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if ((*it)->Dead()) {
            it = sessions_.erase(it);
            continue;
        }
        if ((*it)->Path() == spec.dir) session = *it;
        ++it;
    }
    if (session) {
        const ResultCode rc = session->Activate();
        if (rc == kGeneralFailure) {
            // Another diskette: files still open on the old one fail.
            sessions_.erase(std::find(sessions_.begin(), sessions_.end(), session));
            session.reset();
        } else if (rc != kOk) {
            return rc;
        }
    }
    if (!session) {
        struct stat st {};
        // lstat does not follow links, so a link whose target is missing counts as something there
        // and no blank image is made in its place. Only a name that does not exist at all is
        // filled, and only when a format was given.
        if (!spec.format.empty() && ::lstat(spec.dir.c_str(), &st) != 0 && errno == ENOENT) {
            const DisketteFormat* format = FindDisketteFormat(spec.format);
            if (format == nullptr) return kDriveNotReady;
            if (const ResultCode rc = MakeMissingImage(spec.dir, *format); rc != kOk) return rc;
        }
        // The same image under another name is the same session: one lock.
        if (::stat(spec.dir.c_str(), &st) == 0) {
            for (const auto& other : sessions_) {
                if (other->Store().Device() == st.st_dev && other->Store().Inode() == st.st_ino) {
                    if (const ResultCode rc = other->Activate(); rc != kOk) {
                        return rc == kGeneralFailure ? kDriveNotReady : rc;
                    }
                    session = other;
                    break;
                }
            }
        }
    }
    if (!session) {
        ImageStoreOptions options;
        options.path = spec.dir;
        options.readOnly = spec.readOnly;
        options.io = context.imageIo;
        std::unique_ptr<ImageStore> store;
        if (const ResultCode rc = ImageStore::Open(options, store); rc != kOk) return rc;
        session = std::make_shared<ImageSession>(std::move(store), spec.dir);
        sessions_.push_back(session);
    }
    ImageVolume& volume = session->VolumeFor(spec.partition);
    // One volume serves one letter. The same letter may ask again and gets a new drive over the
    // same volume state; another letter is refused.
    if (volume.letter != 0 && volume.letter != spec.letter) return kAccessDenied;
    volume.letter = spec.letter;
    drive = std::make_shared<ImageDrive>(session, volume, context);
    return kOk;
}

// Compares the file itself and not its name, so the image is recognised through another hard link
// or path too.
bool ImageDrives::Protects(dev_t device, ino_t inode) const {
    for (const auto& session : sessions_) {
        if (!session->Dead() && session->Store().Device() == device &&
            session->Store().Inode() == inode) {
            return true;
        }
    }
    return false;
}

// Compares exact text, so the caller must give a path resolved in the same way as the store's. The
// names of the journal and the temporary file are covered even while those files do not exist.
bool ImageDrives::ProtectsPath(std::string_view hostPath) const {
    for (const auto& session : sessions_) {
        if (session->Dead()) continue;
        const ImageStore& store = session->Store();
        if (hostPath == store.ResolvedPath() || hostPath == store.JournalPath() ||
            hostPath == store.TemporaryPath()) {
            return true;
        }
    }
    return false;
}

// Goes on after a failure, so that one bad image does not keep the changes of the others from
// being written; the first error is the one returned.
ResultCode ImageDrives::CommitAll() {
    ResultCode first = kOk;
    for (const auto& session : sessions_) {
        if (session->Dead() || session->Suspended()) continue;
        const ResultCode rc = session->Commit();
        if (first == kOk) first = rc;
    }
    return first;
}

}  // namespace ferrix::dos
