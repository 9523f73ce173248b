// The image store on plain byte images (no file system needed): which
// commit it chooses, reads through held writes, commits that leave the old
// bytes or the new ones after a crash or a power cut at every step, the
// journal's replay and its refusal of every damaged byte, and the locks
// that keep a second writer out.
#include "dos/image_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos_services.h"
#include "dos/image_journal.h"
#include "dos/image_lock.h"
#include "support/recording_image_io.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::DirectoryFiles;
using testing::ImageOp;
using testing::RecordingImageIo;

// Small enough for the whole-image commit, so tests that take both sizes run the rename path with
// this one and the journal path with the large one.
constexpr std::uint64_t kSmall = 64 * 1024;
// Just over the rename limit: the smallest image the journal commits.
constexpr std::uint64_t kLarge = ImageStore::kWholeImageLimit + 512;

// The factor 131 is odd, so the values run through all 256 bytes before they repeat, and the i >>
// 9 term shifts the sequence by one from one 512-byte sector to the next. Offset 512 gives 1 +
// seed where offset 0 gives seed, so a sector written to its neighbour's place shows up. Two
// different seeds differ at every offset.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + (i >> 9) + seed) & 0xFF);
    return bytes;
}

Bytes ReadFile(const fs::path& path) {
    std::error_code error;
    Bytes bytes(fs::file_size(path, error));
    if (error) return {};
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Truncates and rewrites an existing file in place, so the inode and any hard links to it stay.
// Tests that need a different file under the same name write a second file and rename it over the
// first.
void WriteFile(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The caller must keep offset + count within the vector, as nothing is clamped here.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(offset),
                 bytes.begin() + static_cast<long>(offset + count));
}

// One read over the full size, in contrast to ReadInPieces. EXPECT is used because ASSERT cannot
// return from a function that gives a value.
Bytes ReadAllOf(ImageStore& store) {
    Bytes out(store.Size());
    EXPECT_EQ(store.Read(0, out), 0);
    return out;
}

// The store read in small pieces that cross page boundaries, as a drive
// reads its directories and FATs: what the store keeps of pages it read
// must follow every write and commit.
Bytes ReadInPieces(ImageStore& store) {
    Bytes all(store.Size());
    // 700 divides neither 512 nor 4096, so pieces keep straddling sector and page boundaries at
    // changing offsets. The last piece is cut to what is left: for 64 KiB that is 93 pieces of 700
    // and one of 436.
    constexpr std::size_t kPiece = 700;
    for (std::size_t at = 0; at < all.size(); at += kPiece) {
        const std::size_t n = std::min(kPiece, all.size() - at);
        EXPECT_EQ(store.Read(at, {all.data() + at, n}), 0) << at;
    }
    return all;
}

// Used as a probe for locks: the store lives only inside this call, so a successful open gives its
// lock back on return and leaves the image free for the next check. Probing while a test's own
// store is open shows whether that store still shuts others out.
ResultCode OpenCode(const fs::path& path, bool readOnly = false) {
    std::unique_ptr<ImageStore> store;
    return ImageStore::Open({path.string(), readOnly, nullptr}, store);
}

// The directory is made canonical because the tests compare the store's resolved path with image_
// as text, and a link in the temporary path would make them differ. Members are initialised in the
// order of declaration, so root_ must stay before dir_, and dir_ before image_.
class ImageStoreTest : public ::testing::Test {
  protected:
    ImageStoreTest() : dir_(fs::canonical(root_.path())), image_(dir_ / "disk.img") {}

    // Keeps the bytes in original_ as the base from which tests build what they expect. Calling it
    // again overwrites the image in place, so close any store on it first.
    void MakeImage(std::uint64_t size, std::uint8_t seed = 1) {
        original_ = Pattern(size, seed);
        WriteFile(image_, original_);
    }
    // A failed open is reported here but does not end the test, so callers assert on the returned
    // pointer before they use it.
    std::unique_ptr<ImageStore> OpenStore(ImageIo* io = nullptr, bool readOnly = false) {
        std::unique_ptr<ImageStore> store;
        EXPECT_EQ(ImageStore::Open({image_.string(), readOnly, io}, store), 0);
        return store;
    }
    // Names everything in the directory except the image. An empty list after a commit or an open
    // proves that neither a journal nor a new image was left behind, provided the test put no
    // other files there.
    std::vector<std::string> Companions() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_))
            if (entry.path() != image_) names.push_back(entry.path().filename().string());
        return names;
    }

    testing::TempDir root_;
    fs::path dir_;
    fs::path image_;
    Bytes original_;
};

// --- the journal's pieces ------------------------------------------------------------------

TEST(ImageJournalTest, CrcIsTheStandardOne) {
    const std::string text = "123456789";
    // This is the well-known check value of CRC-32 for the nine digits. Another polynomial, bit
    // order or final inversion would give a different number, and journals would then no longer
    // match between builds.
    EXPECT_EQ(ImageCrc32({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
              0xCBF43926u);
    EXPECT_EQ(ImageCrc32({}), 0u);
}

// Each case lists writes in the order they are made and the ranges that must remain, sorted by
// offset. In "bridging" the writes cover bytes 0 to 2, 6 to 8 and then 2 to 6, which leaves one
// range of 9 bytes from 0. In the last case byte 3 is never written, so the two ranges must stay
// apart.
struct HoldCase {
    const char* name;
    std::vector<std::pair<std::uint64_t, std::size_t>> writes;  // offset, length
    std::vector<std::pair<std::uint64_t, std::size_t>> ranges;  // what is held after
};

TEST(ImageJournalTest, HeldRangesMergeWhatOverlapsOrTouches) {
    const std::vector<HoldCase> cases = {
        {"apart", {{0, 4}, {10, 4}}, {{0, 4}, {10, 4}}},
        {"touching after", {{0, 4}, {4, 4}}, {{0, 8}}},
        {"touching before", {{4, 4}, {0, 4}}, {{0, 8}}},
        {"inside", {{0, 10}, {2, 3}}, {{0, 10}}},
        {"covering", {{2, 3}, {8, 1}, {0, 12}}, {{0, 12}}},
        {"bridging", {{0, 3}, {6, 3}, {2, 5}}, {{0, 9}}},
        {"one byte short of touching", {{0, 3}, {4, 3}}, {{0, 3}, {4, 3}}},
    };
    for (const HoldCase& c : cases) {
        SCOPED_TRACE(c.name);
        HeldRanges ranges;
        // A flat copy of the same writes, where a later write simply overwrites an earlier one.
        // Each write has its own fill value from 1 up, so the comparison also shows which write
        // won an overlap, and a 0 marks a byte that must not be held.
        Bytes model(32, 0);
        std::uint8_t fill = 1;
        for (auto [offset, length] : c.writes) {
            Bytes data(length, fill++);
            HoldRange(ranges, offset, data);
            std::copy(data.begin(), data.end(), model.begin() + static_cast<long>(offset));
        }
        std::vector<std::pair<std::uint64_t, std::size_t>> got;
        for (const auto& [offset, bytes] : ranges) got.emplace_back(offset, bytes.size());
        EXPECT_EQ(got, c.ranges);
        Bytes seen(32, 0);
        OverlayRanges(ranges, 0, seen);
        EXPECT_EQ(seen, model);
    }
}

TEST(ImageJournalTest, PatchChangesOnlyHeldBytes) {
    HeldRanges ranges;
    HoldRange(ranges, 4, Bytes(4, 1));
    // The patch covers bytes 0 to 5 and the held range 4 to 7, so just bytes 4 and 5 change. Bytes
    // 0 to 3 must not become held: a patch never adds or widens a range.
    PatchRanges(ranges, 0, Bytes(6, 9));
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges.begin()->first, 4u);
    EXPECT_EQ(ranges.begin()->second, (Bytes{9, 9, 1, 1}));
}

TEST(ImageJournalTest, EncodedJournalDecodesForItsImageSizeOnly) {
    HeldRanges ranges;
    HoldRange(ranges, 0, Bytes{1, 2, 3});
    HoldRange(ranges, 510, Bytes{4, 5, 6, 7});
    const Bytes journal = EncodeJournal(1024, ranges);
    // The total is 95 bytes: 32 and 24 are fixed, and each record adds 16 to its own 3 or 4 bytes
    // of data. Odd lengths get no padding. A change in this sum means the format on disk has
    // changed, and journals already written would not be read back.
    EXPECT_EQ(journal.size(), 32 + 16 + 3 + 16 + 4 + 24u);
    const auto decoded = DecodeJournal(journal, 1024);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, ranges);
    // Both records end by byte 514 and would fit an image of 1023 bytes, so this refusal comes
    // from the image size stored in the journal and not from a range check. In the 512-byte case
    // below, the sizes agree but the second record runs from 510 to 513.
    EXPECT_FALSE(DecodeJournal(journal, 1023).has_value());
    EXPECT_FALSE(DecodeJournal({}, 1024).has_value());
    // A record past the end of the image is never valid, even with its CRC.
    EXPECT_FALSE(DecodeJournal(EncodeJournal(512, ranges), 512).has_value());
}

// --- strategy and the basic operations -----------------------------------------------------

struct StrategyCase {
    const char* name;
    std::uint64_t size;
    bool secondLink;
    bool readOnly;
    CommitStrategy expected;
};

// A rename moves one name to the new file and would leave a second hard link on the old bytes, so
// an image with two links is committed through the journal whatever its size. Read-only comes
// before both size and links. The limit itself still counts as small.
TEST_F(ImageStoreTest, ChoosesTheCommitBySizeLinksAndRo) {
    const std::vector<StrategyCase> cases = {
        {"small", kSmall, false, false, CommitStrategy::WholeImage},
        {"at the limit", ImageStore::kWholeImageLimit, false, false, CommitStrategy::WholeImage},
        {"just over", ImageStore::kWholeImageLimit + 1, false, false, CommitStrategy::Journal},
        {"two links", kSmall, true, false, CommitStrategy::Journal},
        {"ro", kSmall, false, true, CommitStrategy::ReadOnly},
        {"ro large", kLarge, false, true, CommitStrategy::ReadOnly},
    };
    for (const StrategyCase& c : cases) {
        SCOPED_TRACE(c.name);
        MakeImage(c.size);
        // The previous case may have left the second link, and MakeImage keeps the inode, so the
        // link count would stay at two. Removing a name that does not exist is no error.
        fs::remove(dir_ / "link.img");
        if (c.secondLink) fs::create_hard_link(image_, dir_ / "link.img");
        auto store = OpenStore(nullptr, c.readOnly);
        ASSERT_TRUE(store);
        EXPECT_EQ(store->Strategy(), c.expected);
        EXPECT_EQ(store->Size(), c.size);
        EXPECT_EQ(store->ResolvedPath(), image_.string());
        EXPECT_EQ(store->JournalPath(), (dir_ / ".disk.img.ferrix-journal").string());
        EXPECT_EQ(store->TemporaryPath(), (dir_ / ".disk.img.ferrix-new").string());
    }
}

// Runs each test below once per size, and so once per way of committing. The tests state the same
// results for both, which is the promise callers of the store rely on.
class ImageStoreCommitTest : public ImageStoreTest,
                             public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(ImageStoreCommitTest, HeldWritesAreReadBeforeAndWrittenAtCommit) {
    MakeImage(GetParam());
    auto store = OpenStore();
    ASSERT_TRUE(store);
    const Bytes held = Pattern(1000, 77);
    const Bytes fresh = Pattern(600, 99);
    // Reads all pages before the first write, so the later reads in pieces fail if the store
    // serves stale pages it kept from here.
    EXPECT_EQ(ReadInPieces(*store), original_);
    ASSERT_EQ(store->Write(500, held), 0);
    EXPECT_TRUE(store->HasHeldWrites());
    Bytes expected = original_;
    std::copy(held.begin(), held.end(), expected.begin() + 500);
    EXPECT_EQ(ReadAllOf(*store), expected);
    EXPECT_EQ(ReadInPieces(*store), expected);
    EXPECT_EQ(ReadFile(image_), original_) << "a held write reached the image";

    // The fresh range, 20000 to 20599, is clear of the held one, 500 to 1499, so both must show at
    // once. The image file is not examined between this write and the commit, as when a fresh
    // write reaches it is left open here.
    ASSERT_EQ(store->WriteFresh(20000, fresh), 0);
    std::copy(fresh.begin(), fresh.end(), expected.begin() + 20000);
    EXPECT_EQ(ReadAllOf(*store), expected);
    EXPECT_EQ(ReadInPieces(*store), expected);

    ASSERT_EQ(store->Commit(), 0);
    EXPECT_FALSE(store->HasHeldWrites());
    EXPECT_EQ(store->CommitCount(), 1u);
    EXPECT_EQ(ReadFile(image_), expected);
    EXPECT_EQ(ReadAllOf(*store), expected);
    EXPECT_EQ(ReadInPieces(*store), expected);
    // A fresh write after the commit over pages read before it.
    ASSERT_EQ(store->WriteFresh(4000, fresh), 0);
    std::copy(fresh.begin(), fresh.end(), expected.begin() + 4000);
    EXPECT_EQ(ReadInPieces(*store), expected);
    // Nothing is held at this point, just a fresh write, and the commit must still succeed and
    // leave it in the image.
    ASSERT_EQ(store->Commit(), 0);
    EXPECT_EQ(ReadFile(image_), expected);
    store.reset();
    EXPECT_TRUE(Companions().empty());
    // A new store has no pages or held ranges from the first one, so this read shows what really
    // reached the file.
    auto again = OpenStore();
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadAllOf(*again), expected);
}

TEST_P(ImageStoreCommitTest, AbandonDropsHeldWritesAndKeepsFreshOnes) {
    MakeImage(GetParam());
    auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Write(0, Pattern(512, 5)), 0);
    // A fresh write over a held one wins, as it came later.
    ASSERT_EQ(store->WriteFresh(256, Pattern(512, 6)), 0);
    Bytes expected = original_;
    const Bytes held = Pattern(512, 5);
    const Bytes fresh = Pattern(512, 6);
    std::copy(held.begin(), held.end(), expected.begin());
    std::copy(fresh.begin(), fresh.end(), expected.begin() + 256);
    EXPECT_EQ(ReadAllOf(*store), expected);
    store->Abandon();
    EXPECT_FALSE(store->HasHeldWrites());
    // Held bytes were 0 to 511 and fresh ones 256 to 767. After Abandon, 0 to 255 go back to the
    // original, while 256 to 511 keep the fresh data even though they lay inside the held range.
    std::copy(original_.begin(), original_.begin() + 256, expected.begin());
    EXPECT_EQ(ReadAllOf(*store), expected);
    ASSERT_EQ(store->Commit(), 0);
    EXPECT_EQ(ReadFile(image_), expected);
}

TEST_P(ImageStoreCommitTest, RefusesRangesPastTheEnd) {
    MakeImage(GetParam());
    auto store = OpenStore();
    ASSERT_TRUE(store);
    const std::uint64_t size = store->Size();
    Bytes two(2);
    // Two bytes at size - 2 are the last range that fits, and one byte further is refused whole
    // rather than cut short. An empty write exactly at the end is allowed and holds nothing.
    EXPECT_EQ(store->Read(size - 2, two), 0);
    EXPECT_EQ(store->Read(size - 1, two), kGeneralFailure);
    EXPECT_EQ(store->Write(size - 1, two), kGeneralFailure);
    EXPECT_EQ(store->WriteFresh(size - 1, two), kGeneralFailure);
    EXPECT_EQ(store->Write(size, {}), 0);
    // Offset plus length wraps round to 1 here, so a check that adds them before comparing with
    // the size would let this through.
    EXPECT_EQ(store->Read(UINT64_MAX, two), kGeneralFailure);
    EXPECT_FALSE(store->HasHeldWrites());
}

// Another open file description (as a second FERRIX would have) is refused
// at every moment, across rename commits too.
TEST_P(ImageStoreCommitTest, KeepsTheLockThroughCommits) {
    MakeImage(GetParam());
    auto store = OpenStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(OpenCode(image_), kDriveNotReady);
    // A flock or open-file lock belongs to one open file, and each rename commit puts another file
    // under the name. The lock must therefore be held on the new file as well. Several rounds show
    // that this works from a replaced file too, and not just from the one first opened.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(store->Write(round * 512, Pattern(512, static_cast<std::uint8_t>(round))), 0);
        EXPECT_EQ(OpenCode(image_), kDriveNotReady);
        ASSERT_EQ(store->Commit(), 0);
        EXPECT_EQ(OpenCode(image_), kDriveNotReady);
        EXPECT_EQ(OpenCode(image_, true), kDriveNotReady);
        struct stat st {};
        ASSERT_EQ(stat(image_.c_str(), &st), 0);
        // The store must take over the identity of the file it has just put in place, or it would
        // treat its own commit as a foreign change next time.
        EXPECT_EQ(st.st_ino, store->Inode());
        EXPECT_EQ(st.st_dev, store->Device());
    }
    store.reset();
    EXPECT_EQ(OpenCode(image_), 0);
}

// Swapped, touched or grown behind our back: the commit writes nothing.
TEST_P(ImageStoreCommitTest, RefusesToCommitOverAnotherFile) {
    struct Change {
        const char* name;
        void (*apply)(const fs::path& image);
        bool journalSees;  // the journal checks the name and size only
    };
    const std::vector<Change> changes = {
        {"replaced",
         [](const fs::path& image) {
             const fs::path other = image.parent_path() / "other.img";
             // The other file has the same size, so the swap can be noticed by the file's identity
             // but not by its length.
             WriteFile(other, Pattern(fs::file_size(image), 200));
             fs::rename(other, image);
         },
         true},
        {"touched",
         [](const fs::path& image) {
             const struct timespec times[2] = {{1, 0}, {1, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
         },
         false},
        {"grown", [](const fs::path& image) { std::ofstream(image, std::ios::app) << 'x'; }, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        MakeImage(GetParam());
        auto store = OpenStore();
        ASSERT_TRUE(store);
        ASSERT_EQ(store->Write(0, Pattern(4096, 50)), 0);
        change.apply(image_);
        // Taken after the change, because it is the other party's bytes that the refused commit
        // must leave in place.
        const Bytes before = ReadFile(image_);
        const bool refuses = store->Strategy() == CommitStrategy::WholeImage || change.journalSees;
        // Leaves out the one pair without an expected refusal, the journal with changed time
        // stamps. The store is then dropped with its write still held.
        if (!refuses) continue;
        EXPECT_EQ(store->Commit(), kDriveNotReady);
        // A refused commit is not an abandon: the held writes stay and the counter does not move,
        // so the caller decides what to do with them.
        EXPECT_TRUE(store->HasHeldWrites());
        EXPECT_EQ(store->CommitCount(), 0u);
        EXPECT_EQ(ReadFile(image_), before);
        store.reset();
        EXPECT_TRUE(Companions().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageStoreCommitTest, ::testing::Values(kSmall, kLarge),
                         [](const auto& info) {
                             // Google Test accepts letters and digits here, so the size is turned
                             // into the name of the commit it leads to.
                             return info.param == kSmall ? std::string("WholeImage")
                                                         : std::string("Journal");
                         });

TEST_F(ImageStoreTest, RenameCommitKeepsModeAndOwner) {
    MakeImage(kSmall);
    // An odd mode that neither a usual umask nor a private temporary file would give by chance, so
    // the new file has it just if the commit copied it.
    ASSERT_EQ(chmod(image_.c_str(), 0604), 0);
    const bool root = geteuid() == 0;
    // Only root can give a file away; others keep their own owner anyway.
    if (root) {
        ASSERT_EQ(chown(image_.c_str(), 1234, 4321), 0);
    }
    struct stat before {};
    ASSERT_EQ(stat(image_.c_str(), &before), 0);
    auto store = OpenStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Strategy(), CommitStrategy::WholeImage);
    ASSERT_EQ(store->Write(100, Bytes{1, 2, 3}), 0);
    ASSERT_EQ(store->Commit(), 0);
    struct stat after {};
    ASSERT_EQ(stat(image_.c_str(), &after), 0);
    // Guards the checks that follow: on an unchanged inode mode and owner would be kept without
    // any work, and the test would prove nothing.
    EXPECT_NE(after.st_ino, before.st_ino) << "not a rename commit";
    EXPECT_EQ(store->Inode(), after.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0604u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST_F(ImageStoreTest, LinksAreResolvedOnceAndTheLinkStays) {
    MakeImage(kSmall);
    const fs::path link = dir_ / "link-to-disk";
    // The link's target is relative. Renaming a new image over the path that was opened would turn
    // the link into a plain file and leave the real image old, so the store has to work on the
    // resolved path.
    fs::create_symlink(image_.filename(), link);
    std::unique_ptr<ImageStore> store;
    ASSERT_EQ(ImageStore::Open({link.string(), false, nullptr}, store), 0);
    EXPECT_EQ(store->ResolvedPath(), image_.string());
    ASSERT_EQ(store->Write(0, Bytes{9}), 0);
    ASSERT_EQ(store->Commit(), 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(image_)[0], 9);
}

TEST_F(ImageStoreTest, NotReadyWhenMissingOrNotAnImage) {
    EXPECT_EQ(OpenCode(dir_ / "missing.img"), kDriveNotReady);
    EXPECT_EQ(OpenCode(dir_), kDriveNotReady);
    // Opening a fifo for reading normally waits for a writer, so the refusal must come without
    // such a wait or the test hangs here.
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(OpenCode(dir_ / "fifo"), kDriveNotReady);
    fs::create_symlink("nowhere", dir_ / "dangling");
    EXPECT_EQ(OpenCode(dir_ / "dangling"), kDriveNotReady);
}

TEST_F(ImageStoreTest, NotReadyWhileAnotherHoldsAFlock) {
    MakeImage(kSmall);
    const int other = open(image_.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    // Shared flocks can exist side by side, yet the `ro` open is refused as well, so a read-only
    // store does not settle for a shared lock. The two descriptors conflict within one process
    // because flock belongs to the open file, not to the process.
    ASSERT_EQ(flock(other, LOCK_SH), 0);
    EXPECT_EQ(OpenCode(image_), kDriveNotReady);
    EXPECT_EQ(OpenCode(image_, true), kDriveNotReady);
    close(other);
    EXPECT_EQ(OpenCode(image_), 0);
}

// One foreign lock on a single byte and what each kind of open must answer. A lock on 101 says a
// writer is active and refuses both kinds. One on 201 says the holder tolerates no other writer,
// so an `ro` open still passes. Locks on 100, 103 and 200 do not stand in the way of either.
struct RangeLockCase {
    const char* name;
    off_t byte;
    short type;
    ResultCode forWriting;
    ResultCode forReading;  // `ro`
};

// An emulator's marks: QEMU's shared locks on 100 + permission (held) and
// 200 + permission (not shared), write being permission 1; libvirt's lock
// on byte 0, exclusive for a writer.
const RangeLockCase kRangeLocks[] = {
    {"holds write", 101, F_RDLCK, kDriveNotReady, kDriveNotReady},
    {"shares no write", 201, F_RDLCK, kDriveNotReady, 0},
    {"holds consistent read only", 100, F_RDLCK, 0, 0},
    {"shares no consistent read", 200, F_RDLCK, 0, 0},
    {"holds resize", 103, F_RDLCK, 0, 0},
    {"libvirt reader", 0, F_RDLCK, 0, 0},
    {"libvirt writer", 0, F_WRLCK, kDriveNotReady, kDriveNotReady},
    {"exclusive on write byte", 101, F_WRLCK, kDriveNotReady, kDriveNotReady},
};

// Both set commands return at once on a conflict instead of waiting. Clearing the struct matters:
// open-file locks require l_pid to be 0. The descriptor must be open for reading for a shared lock
// and for writing for an exclusive one, hence O_RDWR in the callers.
bool TakeRangeLock(int fd, off_t byte, short type, int command) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return fcntl(fd, command, &lock) == 0;
}

TEST_F(ImageStoreTest, EmulatorRangeLocksOfAnotherOpenFile) {
    for (const RangeLockCase& c : kRangeLocks) {
        SCOPED_TRACE(c.name);
        MakeImage(kSmall);
        const int other = open(image_.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        // An open-file lock conflicts with other opens in the same process, so no child is needed
        // here. Closing the descriptor drops it, which the last open of each round confirms.
        ASSERT_TRUE(TakeRangeLock(other, c.byte, c.type, F_OFD_SETLK));
        EXPECT_EQ(OpenCode(image_), c.forWriting);
        EXPECT_EQ(OpenCode(image_, true), c.forReading);
        close(other);
        EXPECT_EQ(OpenCode(image_), 0);
    }
}

// The same marks as classic record locks of another process.
TEST_F(ImageStoreTest, EmulatorRangeLocksOfAnotherProcess) {
    for (const RangeLockCase& c : kRangeLocks) {
        SCOPED_TRACE(c.name);
        MakeImage(kSmall);
        int ready[2];
        int release[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(release), 0);
        // Classic record locks never conflict within the process that owns them, so the holder has
        // to be a real second process.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child waits for end of file on the release pipe. Its own copy of the write end
            // would keep that pipe open and it would wait for ever, so it must be closed first.
            close(release[1]);
            close(ready[0]);
            const int fd = open(image_.c_str(), O_RDWR);
            const char ok = fd >= 0 && TakeRangeLock(fd, c.byte, c.type, F_SETLK) ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            char done;
            (void)!read(release[0], &done, 1);
            // Leaves without running exit handlers or flushing buffers copied from the test
            // process, which would otherwise report twice.
            _exit(0);
        }
        char ok = 'n';
        // Waits until the child has tried for its lock. Without this the opens below could run
        // before the lock exists.
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
        EXPECT_EQ(OpenCode(image_), c.forWriting);
        EXPECT_EQ(OpenCode(image_, true), c.forReading);
        close(release[1]);
        int status = 0;
        // The lock goes when the child ends, so the final open must come after this wait.
        waitpid(child, &status, 0);
        for (int fd : {ready[0], ready[1], release[0]}) close(fd);
        EXPECT_EQ(OpenCode(image_), 0);
    }
}

TEST_F(ImageStoreTest, FindsALoopDeviceBackedByTheImage) {
    MakeImage(kSmall);
    struct stat st {};
    ASSERT_EQ(stat(image_.c_str(), &st), 0);
    const fs::path sys = dir_ / "sys";
    // Builds a small imitation of the kernel's block device tree, one text file per attribute with
    // a line end after the value, as sysfs gives them. Writing the same attribute again replaces
    // it.
    auto loop = [&](const std::string& name, const std::string& file, const std::string& value) {
        fs::create_directories(sys / name / "loop");
        std::ofstream(sys / name / "loop" / file) << value << "\n";
    };
    // The tree does not exist yet, and that counts as not attached rather than as an error.
    EXPECT_FALSE(AttachedToLoop(image_.string(), st.st_dev, st.st_ino, sys.string()));
    loop("loop0", "backing_file", (dir_ / "other.img").string());
    // The kernel adds this suffix when the backing file has been unlinked, so the device uses an
    // old file and not the one now under that name. The vda entry has the right path but is no
    // loop device, and must not match either.
    loop("loop1", "backing_file", image_.string() + " (deleted)");
    loop("vda", "backing_file", image_.string());
    EXPECT_FALSE(AttachedToLoop(image_.string(), st.st_dev, st.st_ino, sys.string()));
    loop("loop2", "backing_file", image_.string());
    EXPECT_TRUE(AttachedToLoop(image_.string(), st.st_dev, st.st_ino, sys.string()));
    fs::remove_all(sys / "loop2");
    // Known by device and inode, whatever name it had when attached.
    loop("loop3", "backing_file", "/somewhere/else.img");
    loop("loop3", "backing_inode", std::to_string(st.st_ino));
    loop("loop3", "backing_dev",
         std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
    EXPECT_TRUE(AttachedToLoop(image_.string(), st.st_dev, st.st_ino, sys.string()));
    // With the path already different, the changed inode leaves nothing that matches. The right
    // device number alone must not be enough.
    loop("loop3", "backing_inode", std::to_string(st.st_ino + 1));
    EXPECT_FALSE(AttachedToLoop(image_.string(), st.st_dev, st.st_ino, sys.string()));
}

// --- read-only stores ------------------------------------------------------------------------

TEST_F(ImageStoreTest, RoStoreRefusesWritesAndChangesNothing) {
    MakeImage(kLarge);
    HeldRanges records;
    HoldRange(records, 1000, Bytes{7, 7, 7});
    // A valid journal and a leftover new image both wait in the directory. An open for writing
    // would settle them, but an `ro` open must leave both files as they are.
    const Bytes journal = EncodeJournal(kLarge, records);
    WriteFile(dir_ / ".disk.img.ferrix-journal", journal);
    WriteFile(dir_ / ".disk.img.ferrix-new", Bytes{1});
    const DirectoryFiles before = testing::ReadDirectoryFiles(dir_.string());
    auto store = OpenStore(nullptr, true);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Strategy(), CommitStrategy::ReadOnly);
    EXPECT_EQ(store->Write(0, Bytes{1}), kWriteProtected);
    EXPECT_EQ(store->WriteFresh(0, Bytes{1}), kWriteProtected);
    EXPECT_FALSE(store->HasHeldWrites());
    // With nothing held there is nothing to write, so a commit succeeds here although the store
    // refuses writes.
    EXPECT_EQ(store->Commit(), 0);
    // It reads as if the journal had been replayed.
    Bytes expected = original_;
    // The three journal bytes have to be laid over the image in memory, since the file itself may
    // not change.
    std::fill_n(expected.begin() + 1000, 3, 7);
    EXPECT_EQ(ReadAllOf(*store), expected);
    store.reset();
    EXPECT_EQ(testing::ReadDirectoryFiles(dir_.string()), before);
}

// Root may write anything, so an unwritable file or directory is only
// tried as another user; the `ro` case above covers root.
TEST_F(ImageStoreTest, UnwritableFileOrDirectoryIsReadOnly) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes every file and directory";
    MakeImage(kSmall);
    ASSERT_EQ(chmod(image_.c_str(), 0444), 0);
    {
        auto store = OpenStore();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->Strategy(), CommitStrategy::ReadOnly);
        EXPECT_EQ(store->Write(0, Bytes{1}), kWriteProtected);
    }
    // The file is made writable again so that the second half depends on the directory alone.
    // Without write permission there, no journal or new image can be created beside the image, and
    // so no commit could be made to survive a crash.
    ASSERT_EQ(chmod(image_.c_str(), 0644), 0);
    ASSERT_EQ(chmod(dir_.c_str(), 0555), 0);
    {
        auto store = OpenStore();
        ASSERT_TRUE(store);
        EXPECT_EQ(store->Strategy(), CommitStrategy::ReadOnly);
    }
    // Gives back write permission so that the files in the directory can be deleted afterwards.
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
}

// --- journal replay --------------------------------------------------------------------------

TEST_F(ImageStoreTest, ValidJournalIsReplayedAtOpen) {
    // The small image would be committed by rename, yet a journal found beside it is replayed all
    // the same: replay depends on the journal being there and not on the strategy of the current
    // open.
    for (std::uint64_t size : {kSmall, kLarge}) {
        SCOPED_TRACE(size);
        MakeImage(size);
        HeldRanges records;
        HoldRange(records, 0, Bytes{1, 2, 3});
        // This record ends exactly at the end of the image, the last position that is still valid.
        HoldRange(records, size - 2, Bytes{4, 5});
        WriteFile(dir_ / ".disk.img.ferrix-journal", EncodeJournal(size, records));
        Bytes expected = original_;
        OverlayRanges(records, 0, expected);
        auto store = OpenStore();
        ASSERT_TRUE(store);
        EXPECT_EQ(ReadFile(image_), expected);
        EXPECT_EQ(ReadAllOf(*store), expected);
        EXPECT_TRUE(Companions().empty());
    }
}

// Every single damaged byte and every shorter length of a journal: the
// image is left alone and the journal goes.
TEST_F(ImageStoreTest, TornJournalIsDroppedAndTheImageUntouched) {
    // Any store settles a journal at open, so a small image keeps this quick.
    MakeImage(kSmall);
    HeldRanges records;
    HoldRange(records, 512, Bytes{1, 2, 3, 4, 5});
    HoldRange(records, 4000, Bytes{6, 7, 8});
    const Bytes journal = EncodeJournal(kSmall, records);
    std::vector<std::pair<std::string, Bytes>> torn;
    for (std::size_t i = 0; i < journal.size(); ++i) {
        // A flip by XOR with a value other than zero always changes the byte, here its lowest bit,
        // its highest bit or all eight. The journal is 96 bytes long, so with the cuts and the two
        // cases after the loop there are 386 opens.
        for (std::uint8_t flip : {0x01, 0x80, 0xFF}) {
            Bytes damaged = journal;
            damaged[i] ^= flip;
            torn.emplace_back("byte " + std::to_string(i) + " ^ " + std::to_string(flip), damaged);
        }
        torn.emplace_back("cut at " + std::to_string(i), Slice(journal, 0, i));
    }
    Bytes longer = journal;
    // A whole journal with something after it is refused too, so the length must match exactly and
    // a valid beginning is not enough.
    longer.push_back(0);
    torn.emplace_back("one byte more", longer);
    // Undamaged, and both records lie inside the image, so nothing but the stored size can rule it
    // out.
    torn.emplace_back("another image size", EncodeJournal(kSmall + 1, records));
    for (const auto& [name, bytes] : torn) {
        SCOPED_TRACE(name);
        WriteFile(dir_ / ".disk.img.ferrix-journal", bytes);
        auto store = OpenStore();
        ASSERT_TRUE(store);
        // The image is written once before the loop, so a change made by one case would show in
        // this and the later ones. Comparing inside EXPECT_TRUE keeps a failure from printing both
        // images.
        EXPECT_TRUE(ReadFile(image_) == original_);
        EXPECT_TRUE(Companions().empty());
    }
}

TEST_F(ImageStoreTest, LeftoverNewImageIsRemovedAtOpen) {
    MakeImage(kSmall);
    // Different bytes from the image, so adopting the leftover would be noticed. A new image that
    // was never renamed belongs to a commit that did not happen.
    WriteFile(dir_ / ".disk.img.ferrix-new", Pattern(kSmall, 3));
    auto store = OpenStore();
    ASSERT_TRUE(store);
    EXPECT_TRUE(Companions().empty());
    EXPECT_EQ(ReadAllOf(*store), original_);
}

// --- crash consistency -----------------------------------------------------------------------

// A commit of two held ranges (one over a sector boundary) and a fresh write
// beside bytes an earlier commit put there.
struct CommitPlan {
    std::uint64_t size = 0;
    std::uint64_t earlier = 1024;  // committed before the recorded run
    std::uint64_t fresh = 2048;
    std::uint64_t heldA = 4000;
    std::uint64_t heldB = 0;  // crosses a 512-byte boundary near the end
    Bytes earlierBytes = Pattern(1024, 11);
    Bytes freshBytes = Pattern(1500, 22);
    Bytes heldABytes = Pattern(300, 33);
    Bytes heldBBytes = Pattern(700, 44);
};

CommitPlan PlanFor(std::uint64_t size) {
    CommitPlan plan;
    plan.size = size;
    // For the 64 KiB image this is 64536 to 65235, which crosses the sector boundary at 65024 and
    // stays 300 bytes short of the end.
    plan.heldB = size - 1000;
    return plan;
}

class ImageStoreCrashTest : public ImageStoreTest,
                            public ::testing::WithParamInterface<std::uint64_t> {
  protected:
    // Makes the image, commits `earlier`, snapshots the directory, and runs
    // the recorded commit; gives its changes.
    std::vector<ImageOp> RunRecorded(const CommitPlan& plan, DirectoryFiles& before) {
        MakeImage(plan.size);
        {
            // This store uses no recorder, so the earlier commit is part of the starting state and
            // not one of the points at which a crash is tried. It is closed before the snapshot so
            // that the directory is at rest.
            auto store = OpenStore();
            EXPECT_EQ(store->Write(plan.earlier, plan.earlierBytes), 0);
            EXPECT_EQ(store->Commit(), 0);
        }
        committed_ = ReadFile(image_);
        before = testing::ReadDirectoryFiles(dir_.string());
        // Must outlive the store, which works through this object until it is destroyed. The
        // changes are read after the store has closed, so any made on closing are in the list too.
        RecordingImageIo recorder;
        {
            auto store = OpenStore(&recorder);
            EXPECT_EQ(store->WriteFresh(plan.fresh, plan.freshBytes), 0);
            EXPECT_EQ(store->Write(plan.heldA, plan.heldABytes), 0);
            EXPECT_EQ(store->Write(plan.heldB, plan.heldBBytes), 0);
            EXPECT_EQ(store->Commit(), 0);
        }
        return recorder.Ops();
    }

    // Opens the image as the next run would and checks it holds the commit
    // whole or not at all, the fresh write whole or not at all (and surely
    // when the commit is there), and every other byte as committed before.
    void CheckReopened(const CommitPlan& plan, bool mustBeNew) {
        Bytes seen;
        {
            // Opening is what repairs the image, so all checks use the state after it. The file is
            // then compared with what the store read, to show that the repair reached the disk and
            // is not just in memory.
            auto store = OpenStore();
            ASSERT_TRUE(store);
            seen = ReadAllOf(*store);
        }
        EXPECT_TRUE(Companions().empty()) << "journal or new image left";
        EXPECT_EQ(ReadFile(image_), seen);
        ASSERT_EQ(seen.size(), plan.size);
        // Tells three states apart: 1 for all new bytes, 0 for all bytes as committed before, and
        // -1 for a mixture of the two or anything else.
        auto part = [&](std::uint64_t at, const Bytes& now) {
            const Bytes got = Slice(seen, at, now.size());
            if (got == now) return 1;
            if (got == Slice(committed_, at, now.size())) return 0;
            return -1;
        };
        const int a = part(plan.heldA, plan.heldABytes);
        const int b = part(plan.heldB, plan.heldBBytes);
        const int fresh = part(plan.fresh, plan.freshBytes);
        ASSERT_NE(a, -1) << "torn held range";
        ASSERT_NE(fresh, -1) << "torn fresh write";
        // As a is known to be 0 or 1 here, equality also rules out a torn second range, so b needs
        // no check of its own.
        ASSERT_EQ(a, b) << "half a commit";
        // The check goes one way. Fresh data without the commit is allowed, since nothing
        // committed refers to it yet, but a commit without its fresh data would point at old
        // bytes.
        if (a == 1) {
            EXPECT_EQ(fresh, 1) << "commit without the fresh data before it";
        }
        if (mustBeNew) {
            EXPECT_EQ(a, 1);
        }
        // Blanks the three judged ranges in both copies and compares everything else, so damage to
        // the earlier commit or anywhere in the image is found without a list of offsets.
        Bytes rest = seen;
        Bytes expected = committed_;
        for (auto [at, len] : {std::pair{plan.heldA, plan.heldABytes.size()},
                               std::pair{plan.heldB, plan.heldBBytes.size()},
                               std::pair{plan.fresh, plan.freshBytes.size()}}) {
            std::fill_n(rest.begin() + static_cast<long>(at), len, 0);
            std::fill_n(expected.begin() + static_cast<long>(at), len, 0);
        }
        EXPECT_TRUE(rest == expected) << "bytes outside the commit changed";
    }

    Bytes committed_;
};

TEST_P(ImageStoreCrashTest, EveryCrashPointGivesTheOldImageOrTheNew) {
    const CommitPlan plan = PlanFor(GetParam());
    DirectoryFiles before;
    const std::vector<ImageOp> ops = RunRecorded(plan, before);
    // With no recorded changes the loop would try a single point and the test would say nothing
    // about crashes.
    ASSERT_FALSE(ops.empty());
    // The first k changes have happened and the rest have not. So k = 0 is the untouched start,
    // and at k = ops.size() the commit is complete and the new bytes are required.
    for (std::size_t k = 0; k <= ops.size(); ++k) {
        SCOPED_TRACE("crash before op " + std::to_string(k) + " of " + std::to_string(ops.size()));
        testing::WriteDirectoryFiles(dir_.string(),
                                     testing::FilesAfterCrash(dir_.string(), before, ops, k));
        CheckReopened(plan, k == ops.size());
        // A failed ASSERT inside CheckReopened ends just that function, so the loop has to stop
        // itself. Otherwise each later point would add its own failures.
        if (HasFatalFailure()) return;
    }
}

TEST_P(ImageStoreCrashTest, EveryPowerCutGivesTheOldImageOrTheNew) {
    const CommitPlan plan = PlanFor(GetParam());
    DirectoryFiles before;
    const std::vector<ImageOp> ops = RunRecorded(plan, before);
    for (std::size_t k = 0; k <= ops.size(); ++k) {
        // After a power cut the outcome is not fixed by k alone, because changes not yet synced
        // may or may not have reached the disk. The seeds give several such outcomes for the same
        // point, and a given seed can be run again.
        for (std::uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE("power cut before op " + std::to_string(k) + ", seed " +
                         std::to_string(seed));
            testing::WriteDirectoryFiles(
                dir_.string(), testing::FilesAfterPowerCut(dir_.string(), before, ops, k, seed));
            // Even at the last k this loop accepts either state. The stricter demand is made
            // separately below, where the commit is known to have finished.
            CheckReopened(plan, false);
            if (HasFatalFailure()) return;
        }
    }
    // Once the commit gave 0 nothing is lost to any power cut.
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        testing::WriteDirectoryFiles(
            dir_.string(),
            testing::FilesAfterPowerCut(dir_.string(), before, ops, ops.size(), seed));
        CheckReopened(plan, true);
    }
}

// The real thing: a child killed after its n-th change, for every n.
TEST_P(ImageStoreCrashTest, KilledAfterAnyChangeGivesTheOldImageOrTheNew) {
    const CommitPlan plan = PlanFor(GetParam());
    DirectoryFiles before;
    // The recorded run supplies just the number of changes. Each child starts from the same files
    // and does the same steps, so its n-th change exists for every n up to this count.
    const std::size_t count = RunRecorded(plan, before).size();
    for (std::size_t n = 1; n <= count; ++n) {
        SCOPED_TRACE("killed after change " + std::to_string(n));
        testing::WriteDirectoryFiles(dir_.string(), before);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RecordingImageIo recorder;
            std::unique_ptr<ImageStore> store;
            // The exit codes tell a failed open from a failed write or commit. Either one, like a
            // child that runs to its end, fails the SIGKILL check in the parent.
            if (ImageStore::Open({image_.string(), false, &recorder}, store) != 0) _exit(2);
            recorder.KillAfter(n);
            if (store->WriteFresh(plan.fresh, plan.freshBytes) != 0 ||
                store->Write(plan.heldA, plan.heldABytes) != 0 ||
                store->Write(plan.heldB, plan.heldBBytes) != 0 || store->Commit() != 0)
                _exit(3);
            // _exit runs no destructors, so the store is closed by hand to let changes made on
            // closing come under the kill as well.
            store.reset();
            _exit(0);
        }
        int status = 0;
        // The kernel drops the child's locks when it dies, so the parent has to wait for that
        // before it reopens the image.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        // A killed child never tells whether its commit succeeded, so the old and the new state
        // are both right, even for the last change.
        CheckReopened(plan, false);
        if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ImageStoreCrashTest, ::testing::Values(kSmall, kLarge),
                         [](const auto& info) {
                             return info.param == kSmall ? std::string("WholeImage")
                                                         : std::string("Journal");
                         });

// --- key waits -------------------------------------------------------------------------------

struct ResumeCase {
    const char* name;
    void (*during)(const fs::path& image);
    ResultCode expected;
};

TEST_F(ImageStoreTest, ResumeTellsTheSameImageFromAnother) {
    const std::vector<ResumeCase> cases = {
        {"untouched", [](const fs::path&) {}, 0},
        {"opened and closed by another store",
         [](const fs::path& image) { EXPECT_EQ(OpenCode(image), 0); }, 0},
        {"replaced",
         [](const fs::path& image) {
             const fs::path other = image.parent_path() / "other.img";
             fs::copy_file(image, other);
             fs::rename(other, image);
         },
         kGeneralFailure},
        {"touched",
         [](const fs::path& image) {
             const struct timespec times[2] = {{5, 0}, {5, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, image.c_str(), times, 0), 0);
         },
         kGeneralFailure},
        {"one byte rewritten in place",
         [](const fs::path& image) {
             // Inode and size stay the same here, so a check of those two alone would miss the
             // change.
             const int fd = open(image.c_str(), O_WRONLY);
             ASSERT_EQ(pwrite(fd, "z", 1, 10), 1);
             close(fd);
         },
         kGeneralFailure},
        {"removed", [](const fs::path& image) { fs::remove(image); }, kGeneralFailure},
    };
    for (std::uint64_t size : {kSmall, kLarge}) {
        for (const ResumeCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
            MakeImage(size);
            auto store = OpenStore();
            ASSERT_TRUE(store);
            // The store's own commit changes the time stamps and, for the small image, the inode.
            // Resume must compare with the file as that commit left it and not as it was at open.
            ASSERT_EQ(store->Write(0, Bytes{1}), 0);
            ASSERT_EQ(store->Commit(), 0);
            store->Suspend();
            c.during(image_);
            EXPECT_EQ(store->Resume(), c.expected);
            if (c.expected == 0) {
                EXPECT_EQ(OpenCode(image_), kDriveNotReady) << "lock not taken again";
                EXPECT_EQ(store->Write(1, Bytes{2}), 0);
                EXPECT_EQ(store->Commit(), 0);
            } else {
                // A failed Resume is final: the store refuses further writes, a second Resume
                // gives the same answer, and the lock is not kept, so the image is free for
                // others. In the "removed" case there is no file left to probe.
                EXPECT_EQ(store->Write(1, Bytes{2}), kGeneralFailure);
                EXPECT_EQ(store->Resume(), kGeneralFailure);
                if (fs::exists(image_)) {
                    EXPECT_EQ(OpenCode(image_), 0) << "lock kept";
                }
            }
        }
    }
}

TEST_F(ImageStoreTest, ResumeWaitsWhileAnotherHoldsTheImage) {
    MakeImage(kSmall);
    auto store = OpenStore();
    ASSERT_TRUE(store);
    store->Suspend();
    const int other = open(image_.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX), 0);
    // Unlike a changed image this answer is temporary, so a repeated call must neither spoil the
    // store nor turn into a lasting failure.
    EXPECT_EQ(store->Resume(), kDriveNotReady);
    EXPECT_EQ(store->Resume(), kDriveNotReady);
    flock(other, LOCK_UN);
    // The flock is free again but the range lock is not, so Resume has to look at both kinds.
    // Giving up halfway must not prevent the later success once the other descriptor is closed.
    ASSERT_TRUE(TakeRangeLock(other, 101, F_RDLCK, F_OFD_SETLK));
    EXPECT_EQ(store->Resume(), kDriveNotReady) << "an emulator took it meanwhile";
    close(other);
    EXPECT_EQ(store->Resume(), 0);
    EXPECT_EQ(OpenCode(image_), kDriveNotReady);
}

}  // namespace
}  // namespace ferrix::dos
