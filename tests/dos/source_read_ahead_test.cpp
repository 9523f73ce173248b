// Small sources read ahead on a second thread: the data and stamps an open
// then finds are those the file gives its own reads; nothing is opened
// while the keys are not quiet; a key wait, a cancel or an open further on
// drops what waits; what cannot be used (a FIFO, a file gone, one too
// large) leaves the open to the run, with the outcome it would have had.
#include "dos/source_read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos_names.h"
#include "dos/dos_time.h"
#include "dos/drive_map.h"
#include "dos/host_directory_drive.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using testing::Pattern;
using testing::TempDir;

std::string TestPlatformFile(const fs::path& path) {
    return testing::TestPlatform::ReadFile(path);
}

void WriteHostFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// The read-ahead of one directory, driven directly.
class SourceReadAheadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        handle_ = std::make_shared<DirHandle>(fd);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        device_ = st.st_dev;
        inode_ = st.st_ino;
    }

    bool Add(const std::string& name, std::int64_t cap) {
        return readAhead_.Add(handle_, device_, inode_, name, cap, quiet_);
    }
    bool Take(const std::string& name, std::shared_ptr<const ReadAheadData>& data) {
        return readAhead_.Take(device_, inode_, name, data);
    }
    fs::path File(const std::string& name) const { return dir_.path() / name; }

    TempDir dir_;
    std::shared_ptr<DirHandle> handle_;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
    std::atomic<bool> quietNow_{true};
    std::function<bool()> quiet_ = [this] { return quietNow_.load(); };
    SourceReadAhead readAhead_;
};

TEST_F(SourceReadAheadTest, GivesWhatTheFileHoldsUpToTheCap) {
    struct Case {
        std::size_t size;
        std::int64_t cap;
        std::size_t expected;
    };
    // The cap is the listed size and one byte more; a file that grew since
    // it was listed shows one byte more than the listing, and no further.
    const std::vector<Case> cases = {
        {0, 1, 0},          {1, 2, 1},          {3999, 4000, 3999},
        {4000, 4001, 4000}, {4001, 4002, 4001}, {65536, 65537, 65536},
        {5000, 4001, 4001},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        WriteHostFile(File("f" + std::to_string(i)), Pattern(cases[i].size, unsigned(i)));
        ASSERT_TRUE(Add("f" + std::to_string(i), cases[i].cap));
    }
    ASSERT_TRUE(readAhead_.SettleForTest());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("size " + std::to_string(cases[i].size));
        std::shared_ptr<const ReadAheadData> data;
        ASSERT_TRUE(Take("f" + std::to_string(i), data));
        const std::string expected =
            Pattern(cases[i].size, unsigned(i)).substr(0, cases[i].expected);
        EXPECT_EQ(std::string(data->bytes.begin(), data->bytes.end()), expected);
        EXPECT_EQ(data->atOpen.st_size, static_cast<off_t>(cases[i].size));
        EXPECT_EQ(data->atEnd.st_mtim.tv_nsec, data->atOpen.st_mtim.tv_nsec);
    }
}

TEST_F(SourceReadAheadTest, OpensNothingWhileTheKeysAreNotQuiet) {
    quietNow_ = false;
    for (int i = 0; i < 10; ++i) {
        WriteHostFile(File("f" + std::to_string(i)), "old");
        ASSERT_TRUE(Add("f" + std::to_string(i), 4));
    }
    EXPECT_FALSE(readAhead_.SettleForTest());
    // What the thread would have read is gone: had it opened a file, its
    // data would be waiting now.
    std::shared_ptr<const ReadAheadData> data;
    for (int i = 0; i < 10; ++i) EXPECT_FALSE(Take("f" + std::to_string(i), data)) << i;
    EXPECT_EQ(data, nullptr);
}

TEST_F(SourceReadAheadTest, AnOpenFurtherOnDropsTheFilesBeforeIt) {
    for (const char* name : {"a", "b", "c"}) {
        WriteHostFile(File(name), name);
        ASSERT_TRUE(Add(name, 2));
    }
    ASSERT_TRUE(readAhead_.SettleForTest());
    std::shared_ptr<const ReadAheadData> data;
    // Another directory's entry of the same name, or a name not queued,
    // takes nothing and drops nothing.
    EXPECT_FALSE(readAhead_.Take(device_, inode_ + 1, "b", data));
    EXPECT_FALSE(Take("z", data));
    ASSERT_TRUE(Take("b", data));
    EXPECT_EQ(std::string(data->bytes.begin(), data->bytes.end()), "b");
    EXPECT_FALSE(Take("a", data));
    EXPECT_TRUE(Take("c", data));
}

TEST_F(SourceReadAheadTest, CancelDropsEverythingAndMakesRoomAgain) {
    int added = 0;
    while (added < 1000 && Add("f" + std::to_string(added), 1)) ++added;
    EXPECT_EQ(added, static_cast<int>(SourceReadAhead::kMaxFiles));
    readAhead_.Cancel();
    std::shared_ptr<const ReadAheadData> data;
    EXPECT_FALSE(Take("f0", data));
    // The bytes are capped as well as the files, and a file over the size
    // limit is never taken.
    EXPECT_FALSE(Add("big", SourceReadAhead::kMaxFileSize + 2));
    std::int64_t bytes = 0;
    while (Add("g", SourceReadAhead::kMaxFileSize + 1)) bytes += SourceReadAhead::kMaxFileSize + 1;
    EXPECT_LE(bytes, SourceReadAhead::kMaxBytes);
    EXPECT_GT(bytes + SourceReadAhead::kMaxFileSize + 1, SourceReadAhead::kMaxBytes);
}

TEST_F(SourceReadAheadTest, WhatCannotBeReadIsLeftToTheRun) {
    ASSERT_EQ(mkfifo(File("fifo").c_str(), 0600), 0);
    fs::create_directory(File("dir"));
    // None of these may hold the thread: a FIFO with no writer, a
    // directory, a name that is not there.
    for (const char* name : {"fifo", "dir", "missing"}) ASSERT_TRUE(Add(name, 10));
    WriteHostFile(File("last"), "data");
    ASSERT_TRUE(Add("last", 5));
    ASSERT_TRUE(readAhead_.SettleForTest());
    std::shared_ptr<const ReadAheadData> data;
    for (const char* name : {"fifo", "dir", "missing"}) EXPECT_FALSE(Take(name, data)) << name;
    EXPECT_TRUE(Take("last", data));
}

// The thread's signal mask, from the kernel's view of the process's
// threads: every thread but this one.
std::vector<std::uint64_t> OtherThreadsBlockedSignals() {
    std::vector<std::uint64_t> masks;
    const std::string self = std::to_string(gettid());
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        if (task.path().filename() == self) continue;
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("SigBlk:", 0) == 0)
                masks.push_back(std::stoull(line.substr(7), nullptr, 16));
        }
    }
    return masks;
}

TEST_F(SourceReadAheadTest, TheThreadBlocksEverySignalTheRunActsOn) {
    WriteHostFile(File("a"), "a");
    ASSERT_TRUE(Add("a", 2));
    ASSERT_TRUE(readAhead_.SettleForTest());
    const std::vector<std::uint64_t> masks = OtherThreadsBlockedSignals();
    ASSERT_FALSE(masks.empty());
    for (const std::uint64_t mask : masks) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGURG}) {
            EXPECT_NE(mask & (std::uint64_t{1} << (signal - 1)), 0u) << "signal " << signal;
        }
    }
}

// Through a host directory drive: a hinted file opens with the same data,
// sizes and stamps as one opened cold; a file changed on disk after it was
// read ahead shows the stamps of its reading, so a copy of it is the file as
// it was then, whole.
class ReadAheadDriveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DriveSpec spec;
        spec.letter = 'C';
        spec.dir = dir_.path().string();
        context_.quietForReadAhead = [this] { return quiet_.load(); };
        shared_ = std::make_shared<HostDrivesShared>();
        drive_ = std::make_shared<HostDirectoryDrive>(spec, context_, shared_);
    }

    std::string ReadWhole(const std::string& name, ChangeStamp& atOpen, ChangeStamp& atEnd) {
        const std::vector<std::string> components = {name};
        std::unique_ptr<DriveFile> file;
        EXPECT_EQ(drive_->OpenRead(DrivePath{components, false}, file), kOk);
        if (file == nullptr) return "<not opened>";
        EXPECT_EQ(file->GetChangeStamp(atOpen), kOk);
        std::string content(200000, '\0');
        std::size_t moved = 0;
        std::size_t total = 0;
        do {
            EXPECT_EQ(file->Read(content.data() + total, 3000, moved), kOk);
            total += moved;
        } while (moved > 0);
        EXPECT_EQ(file->GetChangeStamp(atEnd), kOk);
        EXPECT_EQ(file->Close(false), kOk);
        content.resize(total);
        return content;
    }
    bool Hint(const std::string& name, std::int64_t size) {
        const std::vector<std::string> components = {name};
        return drive_->ReadAhead(DrivePath{components, false}, size, {}, nullptr);
    }

    TempDir dir_;
    std::atomic<bool> quiet_{true};
    DriveContext context_;
    std::shared_ptr<HostDrivesShared> shared_;
    std::shared_ptr<HostDirectoryDrive> drive_;
};

TEST_F(ReadAheadDriveTest, AHintedFileReadsAsOneOpenedCold) {
    const std::vector<std::size_t> sizes = {0, 1, 4000, 12345, 65536, 65537, 100000, 7};
    auto name = [](std::size_t i) { return "F" + std::to_string(i) + ".DAT"; };
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        WriteHostFile(dir_.path() / name(i), Pattern(sizes[i], unsigned(i)));
    }
    std::vector<std::string> cold;
    std::vector<ChangeStamp> coldOpen(sizes.size());
    std::vector<ChangeStamp> coldEnd(sizes.size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        cold.push_back(ReadWhole(name(i), coldOpen[i], coldEnd[i]));
        EXPECT_EQ(cold[i], Pattern(sizes[i], unsigned(i)));
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Files over the limit are declined.
        EXPECT_EQ(Hint(name(i), static_cast<std::int64_t>(sizes[i])),
                  static_cast<std::int64_t>(sizes[i]) <= SourceReadAhead::kMaxFileSize)
            << i;
    }
    ASSERT_TRUE(shared_->readAhead.SettleForTest());
    // Written over in place now: what opens is what was read ahead, as it
    // was when it was read.
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        WriteHostFile(dir_.path() / name(i), Pattern(sizes[i], unsigned(i + 100)));
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (static_cast<std::int64_t>(sizes[i]) > SourceReadAhead::kMaxFileSize) continue;
        SCOPED_TRACE("size " + std::to_string(sizes[i]));
        ChangeStamp atOpen;
        ChangeStamp atEnd;
        EXPECT_EQ(ReadWhole(name(i), atOpen, atEnd), cold[i]);
        EXPECT_EQ(atOpen, coldOpen[i]);
        EXPECT_EQ(atEnd, coldEnd[i]);
    }
}

TEST_F(ReadAheadDriveTest, AFileThatGrewShowsOneByteMoreAndItsNewStamp) {
    WriteHostFile(dir_.path() / "LOG.TXT", "0123456789");
    ChangeStamp listedOpen;
    ChangeStamp listedEnd;
    (void)ReadWhole("LOG.TXT", listedOpen, listedEnd);
    WriteHostFile(dir_.path() / "LOG.TXT", "0123456789 and more");
    ASSERT_TRUE(Hint("LOG.TXT", 10));
    ASSERT_TRUE(shared_->readAhead.SettleForTest());
    ChangeStamp atOpen;
    ChangeStamp atEnd;
    EXPECT_EQ(ReadWhole("LOG.TXT", atOpen, atEnd), "0123456789 ");
    EXPECT_FALSE(atOpen == listedOpen);
}

TEST_F(ReadAheadDriveTest, LettingGoDropsWhatWasReadAhead) {
    WriteHostFile(dir_.path() / "A.TXT", "before the prompt");
    ASSERT_TRUE(Hint("A.TXT", 17));
    ASSERT_TRUE(shared_->readAhead.SettleForTest());
    drive_->LetGoOfHeld();
    // Changed at the prompt, as a file edited or a diskette swapped.
    WriteHostFile(dir_.path() / "A.TXT", "after the prompt!");
    ChangeStamp atOpen;
    ChangeStamp atEnd;
    EXPECT_EQ(ReadWhole("A.TXT", atOpen, atEnd), "after the prompt!");
}

TEST_F(ReadAheadDriveTest, AFifoPutInPlaceAfterTheHintIsRefusedAsWithoutIt) {
    WriteHostFile(dir_.path() / "P.DAT", "x");
    // Held back until the FIFO is in place, however fast the thread starts.
    quiet_ = false;
    ASSERT_TRUE(Hint("P.DAT", 1));
    EXPECT_FALSE(Hint("MISSING", 3));
    fs::remove(dir_.path() / "P.DAT");
    ASSERT_EQ(mkfifo((dir_.path() / "P.DAT").c_str(), 0600), 0);
    quiet_ = true;
    // The thread must not wait on the FIFO: it settles.
    ASSERT_TRUE(shared_->readAhead.SettleForTest());
    std::unique_ptr<DriveFile> file;
    const std::vector<std::string> components = {"P.DAT"};
    EXPECT_EQ(drive_->OpenRead(DrivePath{components, false}, file), kAccessDenied);
}

// 2024-03-05 10:20:30, as a packed DOS time.
constexpr std::uint32_t kCopyTime =
    (44u << 25) | (3u << 21) | (5u << 16) | (10u << 11) | (20u << 5) | 15u;

// Copies made ahead, through a host directory drive: sources in SRC, their
// copies in DST. The run's Create takes a copy made ahead in place of a new
// unnamed file; what the run then writes and the time it sets are what the
// file holds at its close, whatever the thread had put there; a copy not
// taken vanishes; nothing appears under a name before the run's close.
class CopyAheadTest : public ::testing::Test {
  protected:
    // The thread makes a copy only when this many files read wait before it.
    static constexpr int kLead = 8;
    static constexpr std::uint32_t kTime = kCopyTime;

    void SetUp() override { Make(""); }

    void Make(const std::string& options) {
        fs::create_directories(dir_.path() / "src");
        fs::create_directories(dir_.path() / "dst");
        std::string error;
        DriveMap map;
        ASSERT_TRUE(ParseDriveMap("C=" + dir_.path().string() + options, "/", map, error)) << error;
        context_.quietForReadAhead = [] { return true; };
        shared_ = std::make_shared<HostDrivesShared>();
        drive_ = std::make_shared<HostDirectoryDrive>(map.drives.front(), context_, shared_);
    }

    static DrivePath At(std::vector<std::string>& components) { return {components, false}; }

    // Hints SRC\name with its copy to be made as `dir`\name.
    // With `inKernel`, the run is to copy it in the kernel from its first
    // byte, after writing `bytesBefore` bytes of other copies.
    bool Hint(const std::string& name, std::int64_t size, std::uint32_t time = kTime,
              const std::vector<std::string>& dir = {"DST"}, bool inKernel = false,
              std::int64_t bytesBefore = 0) {
        std::vector<std::string> source = {"SRC", name};
        CopyAhead hint;
        hint.inKernel = inKernel;
        hint.bytesBefore = bytesBefore;
        return drive_->ReadAhead(
            At(source), size,
            [&](ReadAheadTarget& target) {
                std::vector<std::string> copy = dir;
                copy.push_back(name);
                return drive_->PlanCopyAhead(At(copy), time, target);
            },
            &hint);
    }

    // The host directory of the drive's directory `dir`.
    fs::path HostPath(const std::vector<std::string>& dir) const {
        fs::path path = dir_.path();
        for (const std::string& component : dir) path /= LowerAscii(component);
        return path;
    }

    // The inodes of the unnamed files this process holds in the host
    // directory `sub` of the drive.
    std::set<ino_t> CopiesWaiting(const fs::path& sub = "dst") const {
        std::set<ino_t> inodes;
        for (const fs::path& copy : UnnamedIn(sub)) {
            struct stat st {};
            if (stat(copy.c_str(), &st) == 0) inodes.insert(st.st_ino);
        }
        return inodes;
    }

    // Opens the unnamed files this process holds in `sub` once more, so that
    // their inodes stay theirs after the drive closes them (a file made
    // then would take a freed inode). Gives the descriptors.
    std::vector<int> HoldCopiesWaiting(const fs::path& sub) const {
        std::vector<int> held;
        for (const fs::path& copy : UnnamedIn(sub)) {
            const int fd = ::open(copy.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) held.push_back(fd);
        }
        return held;
    }

    // The descriptors of this process (as /proc/self/fd entries) that are
    // unnamed files of the host directory `sub` of the drive.
    std::vector<fs::path> UnnamedIn(const fs::path& sub) const {
        std::vector<fs::path> found;
        const std::string prefix = (sub.empty() ? dir_.path() : dir_.path() / sub).string() + "/#";
        for (const auto& item : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const fs::path target = fs::read_symlink(item.path(), ec);
            if (!ec && target.string().rfind(prefix, 0) == 0) found.push_back(item.path());
        }
        return found;
    }

    std::vector<std::string> Listing(const std::string& sub) const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(dir_.path() / sub))
            names.push_back(item.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Copies SRC\name to DST\name as the run does: its data from the open
    // source, in `writes` (the source's whole data when not given), the time
    // set before the close. Gives the inode of the copy.
    ino_t Copy(const std::string& name, std::optional<std::vector<std::string>> writes = {},
               std::uint32_t time = kTime, bool timeFirst = false,
               const std::vector<std::string>& dir = {"DST"}) {
        std::vector<std::string> source = {"SRC", name};
        std::vector<std::string> copy = dir;
        copy.push_back(name);
        const fs::path made = HostPath(dir) / LowerAscii(name);
        std::unique_ptr<DriveFile> in;
        EXPECT_EQ(drive_->OpenRead(At(source), in), kOk);
        if (in == nullptr) return 0;
        std::string data(100000, '\0');
        std::size_t moved = 0;
        EXPECT_EQ(in->Read(data.data(), data.size(), moved), kOk);
        data.resize(moved);
        EXPECT_EQ(in->Close(false), kOk);
        if (!writes) writes = std::vector{data};
        std::unique_ptr<DriveFile> out;
        EXPECT_EQ(drive_->Create(At(copy), HandleRoom::Free, out), kOk);
        if (out == nullptr) return 0;
        if (timeFirst) {
            EXPECT_EQ(out->SetTime(time), kOk);
        }
        for (const std::string& part : *writes) {
            EXPECT_EQ(out->Write(part.data(), part.size(), moved), kOk);
            EXPECT_EQ(moved, part.size());
        }
        if (!timeFirst) {
            EXPECT_EQ(out->SetTime(time), kOk);
        }
        // Nothing under the name before the close.
        EXPECT_FALSE(fs::exists(made));
        EXPECT_EQ(out->Close(false), kOk);
        struct stat st {};
        EXPECT_EQ(stat(made.c_str(), &st), 0);
        return st.st_ino;
    }

    // Writes `count` sources F0.DAT... of assorted sizes, the empty file
    // among them, and hints them all, their copies to be made in `dir`.
    std::vector<std::string> WriteAndHint(int count,
                                          const std::vector<std::string>& dir = {"DST"}) {
        std::vector<std::string> contents;
        for (int i = 0; i < count; ++i) {
            const std::string name = "F" + std::to_string(i) + ".DAT";
            contents.push_back(Pattern(static_cast<std::size_t>(i * 4099 % 20000), unsigned(i)));
            WriteHostFile(dir_.path() / "src" / LowerAscii(name), contents.back());
        }
        // Hinted once all are there: the drive trusts the names it read for
        // a moment.
        for (int i = 0; i < count; ++i) {
            const std::string name = "F" + std::to_string(i) + ".DAT";
            const auto size =
                static_cast<std::int64_t>(contents[static_cast<std::size_t>(i)].size());
            EXPECT_TRUE(Hint(name, size, kTime, dir)) << name;
        }
        EXPECT_TRUE(shared_->readAhead.SettleForTest());
        return contents;
    }

    TempDir dir_;
    DriveContext context_;
    std::shared_ptr<HostDrivesShared> shared_;
    std::shared_ptr<HostDirectoryDrive> drive_;
};

TEST_F(CopyAheadTest, CopiesMadeAheadAreTakenByCreateAndNamedOnlyAtTheClose) {
    const int count = kLead + 4;
    const std::vector<std::string> contents = WriteAndHint(count);
    const std::set<ino_t> waiting = CopiesWaiting();
    // The files with enough read before them: made while the run is well
    // behind.
    EXPECT_EQ(waiting.size(), 4u);
    EXPECT_EQ(Listing("dst"), std::vector<std::string>{});
    std::set<ino_t> taken;
    for (int i = 0; i < count; ++i) {
        const std::string name = "F" + std::to_string(i) + ".DAT";
        SCOPED_TRACE(name);
        const ino_t inode = Copy(name);
        if (waiting.count(inode) != 0) taken.insert(inode);
        const fs::path made = dir_.path() / "dst" / LowerAscii(name);
        EXPECT_EQ(TestPlatformFile(made), contents[static_cast<std::size_t>(i)]);
        struct stat st {};
        ASSERT_EQ(stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtime, UnpackDosTime(kTime));
    }
    EXPECT_EQ(taken, waiting);
    EXPECT_EQ(CopiesWaiting(), std::set<ino_t>{});
    EXPECT_EQ(Listing("dst").size(), static_cast<std::size_t>(count));
}

struct RunWrites {
    const char* name;
    // What the run writes of the source's data `d`, and the time it sets.
    std::function<std::vector<std::string>(const std::string& d)> writes;
    std::uint32_t time;
    bool timeFirst;
};

class CopyAheadWritesTest : public CopyAheadTest,
                            public ::testing::WithParamInterface<RunWrites> {};

TEST_P(CopyAheadWritesTest, TheCopyHoldsWhatTheRunWroteAndTheTimeItSet) {
    const RunWrites& w = GetParam();
    const std::vector<std::string> contents = WriteAndHint(kLead + 1);
    const std::string name = "F" + std::to_string(kLead) + ".DAT";
    const std::string& data = contents.back();
    ASSERT_GT(data.size(), 100u);
    const std::set<ino_t> waiting = CopiesWaiting();
    ASSERT_EQ(waiting.size(), 1u);
    // The run opens this source first: the files before it are passed.
    const std::vector<std::string> writes = w.writes(data);
    const ino_t inode = Copy(name, writes, w.time, w.timeFirst);
    EXPECT_EQ(waiting.count(inode), 1u) << "the copy made ahead was not taken";
    std::string expected;
    for (const std::string& part : writes) expected += part;
    const fs::path made = dir_.path() / "dst" / LowerAscii(name);
    EXPECT_EQ(TestPlatformFile(made), expected);
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, UnpackDosTime(w.time));
    EXPECT_EQ(CopiesWaiting(), std::set<ino_t>{});
}

std::string Flipped(std::string d, std::size_t at) {
    d[at] = static_cast<char>(d[at] ^ 0x55);
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Writes, CopyAheadWritesTest,
    ::testing::Values(
        RunWrites{"AllAtOnce", [](const std::string& d) { return std::vector{d}; }, kCopyTime,
                  false},
        RunWrites{"InPieces",
                  [](const std::string& d) {
                      return std::vector{d.substr(0, 7), d.substr(7, 93), d.substr(100)};
                  },
                  kCopyTime, false},
        RunWrites{"OtherBytesInTheMiddle",
                  [](const std::string& d) { return std::vector{Flipped(d, d.size() / 2)}; },
                  kCopyTime, false},
        RunWrites{"OtherBytesAfterEqualOnes",
                  [](const std::string& d) {
                      return std::vector{d.substr(0, 50), Flipped(d.substr(50), 0)};
                  },
                  kCopyTime, false},
        RunWrites{"Fewer",
                  [](const std::string& d) { return std::vector{d.substr(0, d.size() / 3)}; },
                  kCopyTime, false},
        RunWrites{"None", [](const std::string&) { return std::vector<std::string>{}; }, kCopyTime,
                  false},
        RunWrites{"More",
                  [](const std::string& d) {
                      return std::vector{d, std::string("tail")};
                  },
                  kCopyTime, false},
        RunWrites{"AnotherTime", [](const std::string& d) { return std::vector{d}; }, kCopyTime + 1,
                  false},
        RunWrites{"TimeSetBeforeFewerBytes",
                  [](const std::string& d) { return std::vector{d.substr(0, 10)}; }, kCopyTime,
                  true},
        RunWrites{"TimeSetBeforeTheData", [](const std::string& d) { return std::vector{d}; },
                  kCopyTime, true}),
    [](const ::testing::TestParamInfo<RunWrites>& info) { return std::string(info.param.name); });

TEST_F(CopyAheadTest, CopiesNotTakenVanish) {
    WriteAndHint(kLead + 4);
    ASSERT_EQ(CopiesWaiting().size(), 4u);
    // Taken with its source, then the run stops at a key wait.
    std::vector<std::string> source = {"SRC", "F" + std::to_string(kLead + 1) + ".DAT"};
    std::unique_ptr<DriveFile> in;
    ASSERT_EQ(drive_->OpenRead(At(source), in), kOk);
    EXPECT_EQ(in->Close(false), kOk);
    EXPECT_EQ(CopiesWaiting().size(), 3u);
    drive_->LetGoOfHeld();
    EXPECT_EQ(CopiesWaiting(), std::set<ino_t>{});
    // A copy taken and then discarded (its source changed) vanishes too.
    WriteAndHint(kLead + 1);
    ASSERT_EQ(CopiesWaiting().size(), 1u);
    std::vector<std::string> last = {"SRC", "F" + std::to_string(kLead) + ".DAT"};
    std::vector<std::string> copy = {"DST", "F" + std::to_string(kLead) + ".DAT"};
    ASSERT_EQ(drive_->OpenRead(At(last), in), kOk);
    EXPECT_EQ(in->Close(false), kOk);
    std::unique_ptr<DriveFile> out;
    ASSERT_EQ(drive_->Create(At(copy), HandleRoom::Free, out), kOk);
    EXPECT_EQ(CopiesWaiting().size(), 1u);
    out->Discard();
    EXPECT_EQ(CopiesWaiting(), std::set<ino_t>{});
    EXPECT_EQ(Listing("dst"), std::vector<std::string>{});
}

// Larger files the run copies in the kernel from their first byte: the
// thread never reads them, and makes the copy of every file the run has one
// of its own to make before. The run's transfers then pass over the bytes
// the copy holds, but only where the source is still as the kernel copied
// it; otherwise, and where the run writes the file itself, the copy holds
// what the run gave it.
struct KernelCase {
    const char* name;
    // Changes the source `path` after the copy was made ahead; gives what
    // its copy must then hold (`was` is what the source held).
    std::function<std::string(const fs::path& path, const std::string& was)> change;
    // With data here, the run writes it instead of moving the source's.
    std::optional<std::string> runWrites;
};

class CopyAheadInKernelTest : public CopyAheadTest,
                              public ::testing::WithParamInterface<KernelCase> {
  protected:
    // Copies SRC\name to DST\name as the run does a file the kernel copies
    // (or with `writes`, a file it writes itself); gives the copy's inode.
    ino_t CopyInKernel(const std::string& name, const std::optional<std::string>& writes) {
        std::vector<std::string> source = {"SRC", name};
        std::vector<std::string> copy = {"DST", name};
        std::unique_ptr<DriveFile> in;
        std::unique_ptr<DriveFile> out;
        EXPECT_EQ(drive_->OpenRead(At(source), in), kOk);
        EXPECT_EQ(drive_->Create(At(copy), HandleRoom::Free, out), kOk);
        if (in == nullptr || out == nullptr) return 0;
        std::size_t moved = 0;
        if (writes) {
            EXPECT_EQ(out->Write(writes->data(), writes->size(), moved), kOk);
        } else {
            // Transfers smaller than the file: the later ones pass over too.
            do {
                EXPECT_EQ(in->CopyTo(*out, 70000, moved), kOk);
            } while (moved > 0);
            // The run's read after the host's copy finds the end.
            char byte = 0;
            EXPECT_EQ(in->Read(&byte, 1, moved), kOk);
            EXPECT_EQ(moved, 0u);
        }
        EXPECT_EQ(out->SetTime(kTime), kOk);
        EXPECT_EQ(in->Close(false), kOk);
        EXPECT_EQ(out->Close(false), kOk);
        struct stat st {};
        EXPECT_EQ(stat((dir_.path() / "dst" / LowerAscii(name)).c_str(), &st), 0);
        return st.st_ino;
    }
};

TEST_P(CopyAheadInKernelTest, TheCopyHoldsTheSourceAsTheRunFindsIt) {
    const KernelCase& c = GetParam();
    constexpr int kCount = 4;
    std::vector<std::string> contents;
    for (int i = 0; i < kCount; ++i) {
        contents.push_back(Pattern(static_cast<std::size_t>(200000 + i * 1001), unsigned(i + 7)));
        WriteHostFile(dir_.path() / "src" / ("l" + std::to_string(i) + ".dat"), contents.back());
    }
    for (int i = 0; i < kCount; ++i) {
        const auto size = static_cast<std::int64_t>(contents[static_cast<std::size_t>(i)].size());
        EXPECT_TRUE(Hint("L" + std::to_string(i) + ".DAT", size, kTime, {"DST"}, true));
    }
    // Too large to be read, and not hinted for the kernel: not taken.
    EXPECT_FALSE(Hint("L0.DAT", 200000));
    ASSERT_TRUE(shared_->readAhead.SettleForTest());
    // The first is left to the run; the others have it before them.
    const std::set<ino_t> waiting = CopiesWaiting();
    ASSERT_EQ(waiting.size(), static_cast<std::size_t>(kCount - 1));
    EXPECT_EQ(Listing("dst"), std::vector<std::string>{});

    const fs::path source = dir_.path() / "src" / "l2.dat";
    const std::string expected = c.runWrites ? *c.runWrites : c.change(source, contents[2]);
    const ino_t inode = CopyInKernel("L2.DAT", c.runWrites);
    EXPECT_EQ(waiting.count(inode), 1u) << "the copy made ahead was not taken";
    const fs::path made = dir_.path() / "dst" / "l2.dat";
    EXPECT_EQ(TestPlatformFile(made), expected);
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, UnpackDosTime(kTime));
    // The one after it is taken too; those passed are gone.
    EXPECT_EQ(waiting.count(CopyInKernel("L3.DAT", {})), 1u);
    EXPECT_EQ(TestPlatformFile(dir_.path() / "dst" / "l3.dat"), contents[3]);
    EXPECT_EQ(CopiesWaiting(), std::set<ino_t>{});
    EXPECT_EQ(Listing("dst"), (std::vector<std::string>{"l2.dat", "l3.dat"}));
}

// A copy the kernel would make ahead must leave room for what the run
// writes before it (and the margin): else it is left to the run, which
// then finds the disk full no sooner than it would alone.
TEST_F(CopyAheadTest, NoKernelCopyAheadWhereTheRunsCopiesBeforeItWouldLackRoom) {
    struct statvfs fs {};
    ASSERT_EQ(statvfs(dir_.path().c_str(), &fs), 0);
    const auto free =
        static_cast<std::int64_t>(fs.f_bavail) * static_cast<std::int64_t>(fs.f_frsize);
    // Written before any look: the drive trusts the names it read for a
    // moment.
    for (int i = 0; i < 3; ++i) {
        WriteHostFile(dir_.path() / "src" / ("k" + std::to_string(i) + ".dat"),
                      Pattern(100000, unsigned(i)));
    }
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room ? "room" : "no room");
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(Hint("K" + std::to_string(i) + ".DAT", 100000, kTime, {"DST"}, true,
                             room ? 100000 : free));
        }
        ASSERT_TRUE(shared_->readAhead.SettleForTest());
        EXPECT_EQ(CopiesWaiting().size(), room ? 2u : 0u);
        drive_->LetGoOfHeld();
    }
}

// Rewrites the file and gives it another modification time: a change the
// file's stamps show whatever the clock's grain.
void Rewrite(const fs::path& path, const std::string& content) {
    WriteHostFile(path, content);
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, CopyAheadInKernelTest,
    ::testing::Values(
        KernelCase{"AsCopied", [](const fs::path&, const std::string& was) { return was; }, {}},
        KernelCase{"RewrittenInTheMiddle",
                   [](const fs::path& path, const std::string& was) {
                       const std::string now = Flipped(was, was.size() / 2);
                       Rewrite(path, now);
                       return now;
                   },
                   {}},
        KernelCase{"Grown",
                   [](const fs::path& path, const std::string& was) {
                       const std::string now = was + Pattern(5000, 99);
                       Rewrite(path, now);
                       return now;
                   },
                   {}},
        KernelCase{"Shrunk",
                   [](const fs::path& path, const std::string& was) {
                       const std::string now = was.substr(0, 1000);
                       Rewrite(path, now);
                       return now;
                   },
                   {}},
        KernelCase{"WrittenByTheRun", {}, std::string(3000, 'w')}),
    [](const ::testing::TestParamInfo<KernelCase>& info) { return std::string(info.param.name); });

// The run makes a copy's directory when it comes to that directory's first
// file, after the files that follow were offered: their copies are made
// in the nearest directory above that is there, and taken only into a
// directory this drive made, below that one (a directory made by another
// program may give its files another group or access list).
struct PendingCase {
    const char* name;
    std::vector<std::string> dir;  // where the copies go
    const char* waitsIn;           // the host directory the copy is made in
    // Makes the directories, as the run or another program would, before
    // the run's Create.
    std::function<void(HostDirectoryDrive& drive, const fs::path& root)> make;
    bool taken;
};

class CopyAheadPendingTest : public CopyAheadTest,
                             public ::testing::WithParamInterface<PendingCase> {};

TEST_P(CopyAheadPendingTest, TakenOnlyIntoADirectoryTheDriveMadeBelowWhereItWasMade) {
    const PendingCase& k = GetParam();
    const std::vector<std::string> contents = WriteAndHint(kLead + 1, k.dir);
    const std::set<ino_t> waiting = CopiesWaiting(k.waitsIn);
    ASSERT_EQ(waiting.size(), 1u);
    const std::vector<int> held = HoldCopiesWaiting(k.waitsIn);
    k.make(*drive_, dir_.path());
    const std::string name = "F" + std::to_string(kLead) + ".DAT";
    const ino_t inode = Copy(name, {}, kTime, false, k.dir);
    EXPECT_EQ(waiting.count(inode), k.taken ? 1u : 0u);
    for (const int fd : held) ::close(fd);
    const fs::path made = HostPath(k.dir) / LowerAscii(name);
    EXPECT_EQ(TestPlatformFile(made), contents.back());
    struct stat st {};
    ASSERT_EQ(stat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, UnpackDosTime(kTime));
    EXPECT_EQ(Listing(fs::relative(HostPath(k.dir), dir_.path()).string()),
              std::vector<std::string>{LowerAscii(name)});
    drive_->LetGoOfHeld();
    EXPECT_EQ(CopiesWaiting(k.waitsIn), std::set<ino_t>{});
}

void MakeByDrive(HostDirectoryDrive& drive, std::vector<std::string> path) {
    EXPECT_EQ(drive.MakeDirectory(DrivePath{path, false}), kOk);
}

// Makes `dir` as another program would, and waits until the drive may no
// longer trust the names it read of the directory above it.
void MakeByAnother(const fs::path& dir) {
    fs::create_directory(dir);
    std::this_thread::sleep_for(std::chrono::nanoseconds(DirectoryCache::kUnsettledTime) +
                                std::chrono::milliseconds(20));
}

INSTANTIATE_TEST_SUITE_P(
    Directories, CopyAheadPendingTest,
    ::testing::Values(
        PendingCase{"MadeByTheDrive",
                    {"NEW"},
                    "",
                    [](HostDirectoryDrive& d, const fs::path&) { MakeByDrive(d, {"NEW"}); },
                    true},
        PendingCase{"MadeByTheDriveBelowOneThere",
                    {"DST", "NEW"},
                    "dst",
                    [](HostDirectoryDrive& d, const fs::path&) {
                        MakeByDrive(d, {"DST", "NEW"});
                    },
                    true},
        PendingCase{"TwoLevelsMadeByTheDrive",
                    {"NEW", "SUB"},
                    "",
                    [](HostDirectoryDrive& d, const fs::path&) {
                        MakeByDrive(d, {"NEW"});
                        MakeByDrive(d, {"NEW", "SUB"});
                    },
                    true},
        PendingCase{"MadeByAnotherProgram",
                    {"NEW"},
                    "",
                    [](HostDirectoryDrive&, const fs::path& root) { MakeByAnother(root / "new"); },
                    false},
        PendingCase{"UpperLevelMadeByAnotherProgram",
                    {"NEW", "SUB"},
                    "",
                    [](HostDirectoryDrive& d, const fs::path& root) {
                        MakeByAnother(root / "new");
                        MakeByDrive(d, {"NEW", "SUB"});
                    },
                    false}),
    [](const ::testing::TestParamInfo<PendingCase>& info) { return std::string(info.param.name); });

// Where Create would do more than make a new file, or the drive counts
// what is written, or may not be changed: no copy is made ahead. A new
// name in a directory still to be made is planned (above it).
TEST(CopyAheadPlanTest, NoCopyIsMadeAheadWhereCreateWouldDoMore) {
    struct Case {
        const char* name;
        std::string options;
        bool namedTemporaries;
        std::string target;  // below DST
        bool planned;
    };
    const std::vector<Case> cases = {
        {"a new name", "", false, "NEW.DAT", true},
        {"a name that exists", "", false, "OLD.DAT", false},
        {"a read-only drive", ",ro", false, "NEW.DAT", false},
        {"an emulated disk", ",size=1440K", false, "NEW.DAT", false},
        {"named temporaries", "", true, "NEW.DAT", false},
        {"a directory not there", "", false, "GONE\\NEW.DAT", true},
        {"a directory not there, read-only drive", ",ro", false, "GONE\\NEW.DAT", false},
        {"a directory not there, emulated disk", ",size=1440K", false, "GONE\\NEW.DAT", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TempDir dir;
        fs::create_directories(dir.path() / "dst");
        WriteHostFile(dir.path() / "dst" / "old.dat", "old");
        std::string error;
        DriveMap map;
        ASSERT_TRUE(ParseDriveMap("C=" + dir.path().string() + k.options, "/", map, error))
            << error;
        DriveContext context;
        context.namedTemporaries = k.namedTemporaries;
        context.quietForReadAhead = [] { return true; };
        auto drive = std::make_shared<HostDirectoryDrive>(map.drives.front(), context,
                                                          std::make_shared<HostDrivesShared>());
        std::vector<std::string> components = {"DST"};
        const std::string target = k.target;
        for (std::size_t start = 0;;) {
            const std::size_t cut = target.find('\\', start);
            components.push_back(target.substr(start, cut - start));
            if (cut == std::string::npos) break;
            start = cut + 1;
        }
        ReadAheadTarget planned;
        EXPECT_EQ(drive->PlanCopyAhead(DrivePath{components, false}, 0, planned), k.planned);
    }
}

}  // namespace
}  // namespace ferrix::dos
