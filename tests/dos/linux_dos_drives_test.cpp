// The front over the drives, reached with a drive of the test's own: a
// small in-memory drive plugged in through the front's maker, without
// touching the front. What the front does for every kind is checked here:
// paths taken apart once and handed down, the handle table, write
// protection, the kind decided each time a drive is readied, searches and
// files that stay with the drive that began them, and copies between kinds.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dos/dos_names.h"
#include "dos/drive.h"
#include "dos/drive_kinds.h"
#include "dos/drive_map.h"
#include "dos/linux_dos.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;

std::string Joined(DrivePath path) {
    std::string text;
    for (const std::string& component : path.components) {
        if (!text.empty()) text += "\\";
        text += component;
    }
    return text;
}

// What a memory drive holds (the "diskette"), shared by the drive objects
// made for it, and what was asked of them.
struct MemoryMedium {
    std::map<std::string, std::string> files;  // by path below the root, e.g. "DIR\\A.TXT"
    std::set<std::string> directories;
    // Every call that reached a drive: its name, the path as handed down,
    // and the number of the drive object that took it.
    std::vector<std::string> calls;
    int drivesMade = 0;
    // Every operation fails with this code when it is not 0.
    ResultCode failWith = kOk;
    // Transfers that reached a file of the drive, and what a read does
    // while it is under way (a device stalling while a stop comes in).
    int transfers = 0;
    std::function<void()> duringRead;

    void Log(const std::string& what, int drive) {
        calls.push_back(what + " #" + std::to_string(drive));
    }
    [[nodiscard]] std::string Dump() const {
        std::string text;
        for (const std::string& call : calls) text += call + "\n";
        return text;
    }
};

// A file of the memory drive: its data is read from and written back to
// the medium, under the name it was opened by.
class MemoryFile final : public DriveFile {
  public:
    MemoryFile(std::shared_ptr<MemoryMedium> medium, std::string name, bool writable)
        : medium_(std::move(medium)), name_(std::move(name)), writable_(writable) {
        data_ = writable ? std::string() : medium_->files[name_];
    }
    bool IsOpen() const override { return open_; }
    bool Writable() const override { return writable_; }
    ResultCode Read(void* buffer, std::size_t count, std::size_t& moved) override {
        ++medium_->transfers;
        if (medium_->duringRead) medium_->duringRead();
        moved = std::min(count, data_.size() - position_);
        data_.copy(static_cast<char*>(buffer), moved, position_);
        position_ += moved;
        return kOk;
    }
    ResultCode Write(const void* buffer, std::size_t count, std::size_t& moved) override {
        ++medium_->transfers;
        data_.append(static_cast<const char*>(buffer), count);
        moved = count;
        return kOk;
    }
    ResultCode CopyTo(DriveFile&, std::size_t, std::size_t& moved) override {
        ++medium_->transfers;
        moved = 0;
        return kInvalidFunction;
    }
    ResultCode Close(bool verify) override {
        medium_->calls.push_back("Close " + name_ + (verify ? " verified" : ""));
        if (writable_) medium_->files[name_] = data_;
        open_ = false;
        return kOk;
    }
    void Discard() override { open_ = false; }
    ResultCode ReadFromMedium() override { return kOk; }
    ResultCode GetTime(std::uint32_t& time) override {
        time = time_;
        return kOk;
    }
    ResultCode SetTime(std::uint32_t time) override {
        time_ = time;
        return kOk;
    }
    ResultCode GetChangeStamp(ChangeStamp& stamp) override {
        stamp.words = {99, data_.size(), 0, 0, 0, 0};
        return kOk;
    }

  private:
    std::shared_ptr<MemoryMedium> medium_;
    std::string name_;
    bool writable_;
    bool open_ = true;
    std::string data_;
    std::size_t position_ = 0;
    std::uint32_t time_ = 0x21 << 16;
};

class MemoryDrive final : public Drive {
  public:
    explicit MemoryDrive(std::shared_ptr<MemoryMedium> medium)
        : medium_(std::move(medium)), number_(++medium_->drivesMade) {}

    ResultCode CheckReady() override { return Take("CheckReady", {}); }
    ResultCode CheckDirectory(DrivePath path) override {
        if (const ResultCode rc = Take("CheckDirectory", path); rc != kOk) return rc;
        return path.components.empty() || medium_->directories.contains(Joined(path))
                   ? kOk
                   : kPathNotFound;
    }
    ResultCode MakeDirectory(DrivePath path) override {
        if (const ResultCode rc = Take("MakeDirectory", path); rc != kOk) return rc;
        medium_->directories.insert(Joined(path));
        return kOk;
    }
    ResultCode GetFigures(DriveFigures& figures) override {
        if (const ResultCode rc = Take("GetFigures", {}); rc != kOk) return rc;
        figures = {1474560, 1024, 512};
        return kOk;
    }
    ResultCode FindFirst(DrivePath directory, std::string_view pattern, std::uint8_t attributeMask,
                         SearchPlace& place, SearchRecord& found) override {
        if (const ResultCode rc = Take("FindFirst", directory); rc != kOk) return rc;
        const std::string prefix = directory.components.empty() ? "" : Joined(directory) + "\\";
        for (const auto& [path, data] : medium_->files) {
            if (!path.starts_with(prefix) || path.find('\\', prefix.size()) != std::string::npos) {
                continue;
            }
            const std::string name = path.substr(prefix.size());
            if (MatchesDosPattern(pattern, name)) place.entries += name + '\0';
        }
        place.attributeMask = attributeMask;
        return FindNext(place, found);
    }
    ResultCode FindNext(SearchPlace& place, SearchRecord& found) override {
        medium_->Log("FindNext", number_);
        if (place.next >= place.entries.size()) {
            place.Release();
            return kNoMoreFiles;
        }
        found = SearchRecord{};
        found.name = place.entries.c_str() + place.next;
        place.next += found.name.size() + 1;
        return kOk;
    }
    ResultCode OpenRead(DrivePath path, std::unique_ptr<DriveFile>& file) override {
        if (const ResultCode rc = Take("OpenRead", path); rc != kOk) return rc;
        if (!medium_->files.contains(Joined(path))) return kFileNotFound;
        file = std::make_unique<MemoryFile>(medium_, Joined(path), false);
        return kOk;
    }
    ResultCode Create(DrivePath path, HandleRoom room, std::unique_ptr<DriveFile>& file) override {
        if (const ResultCode rc = Take("Create", path); rc != kOk) return rc;
        if (room == HandleRoom::Full) return kTooManyOpenFiles;
        file = std::make_unique<MemoryFile>(medium_, Joined(path), true);
        return kOk;
    }
    ResultCode OpenAppend(DrivePath path, std::unique_ptr<DriveFile>& file) override {
        if (const ResultCode rc = Take("OpenAppend", path); rc != kOk) return rc;
        file = std::make_unique<MemoryFile>(medium_, Joined(path), true);
        return kOk;
    }
    ResultCode Flush() override { return Take("Flush", {}); }
    ResultCode Erase(DrivePath path) override {
        if (const ResultCode rc = Take("Erase", path); rc != kOk) return rc;
        return medium_->files.erase(Joined(path)) == 1 ? kOk : kFileNotFound;
    }
    ResultCode Rename(DrivePath from, DrivePath to) override {
        if (const ResultCode rc = Take("Rename", from); rc != kOk) return rc;
        medium_->Log("Rename to " + Joined(to), number_);
        return kOk;
    }
    ResultCode GetAttributes(DrivePath path, std::uint8_t& attributes) override {
        attributes = kAttrArchive;
        return Take("GetAttributes", path);
    }
    ResultCode SetAttributes(DrivePath path, std::uint8_t) override {
        return Take("SetAttributes", path);
    }
    ResultCode GetFileIdentity(DrivePath path, FileIdentity& id) override {
        if (const ResultCode rc = Take("GetFileIdentity", path); rc != kOk) return rc;
        id.words = {99, std::hash<std::string>{}(Joined(path)), 0, 0};
        return kOk;
    }
    ResultCode GetChangeStamp(DrivePath path, ChangeStamp& stamp) override {
        if (const ResultCode rc = Take("GetChangeStamp", path); rc != kOk) return rc;
        stamp.words = {99, medium_->files[Joined(path)].size(), 0, 0, 0, 0};
        return kOk;
    }
    void LetGoOfHeld() override { medium_->Log("LetGoOfHeld", number_); }

  private:
    // Logs a call with the path as it was handed down ("/" marks a
    // trailing separator); gives the code every call fails with.
    ResultCode Take(const std::string& what, DrivePath path) {
        medium_->Log(what + " " + Joined(path) + (path.trailingSeparator ? "/" : ""), number_);
        return medium_->failWith;
    }

    std::shared_ptr<MemoryMedium> medium_;
    int number_;
};

// A front with C: a host directory (the default kinds) and T: a memory
// drive, made by a maker of the test's own.
class LinuxDosDrivesTest : public ::testing::Test {
  protected:
    void Make(const std::string& tOptions = "") {
        fs::create_directories(root_.path() / "c");
        std::string text = "C=" + (root_.path() / "c").string() +
                           ";T=" + (root_.path() / "t").string() +
                           (tOptions.empty() ? "" : "," + tOptions);
        DriveMap map;
        std::string error;
        ASSERT_TRUE(ParseDriveMap(text, "/", map, error)) << error;
        medium_->files = {{"ONE.TXT", "one"}, {"DIR\\TWO.TXT", "two"}, {"DIR\\THREE.DOC", "3"}};
        medium_->directories = {"DIR"};
        DriveMaker kinds = MakeDriveKinds();
        DriveMaker maker = [this, kinds](const DriveSpec& spec, const DriveContext& context,
                                         std::shared_ptr<Drive>& drive) -> ResultCode {
            if (spec.letter != 'T') return kinds(spec, context, drive);
            ++makerAsked_;
            if (!inserted_) return kDriveNotReady;
            drive = std::make_shared<MemoryDrive>(medium_);
            return kOk;
        };
        dos_ = std::make_unique<LinuxDos>(
            map, "/", [this] { return stopPending_; }, maker);
    }

    // The calls that reached the memory drive since the last look.
    std::vector<std::string> Calls() { return std::exchange(medium_->calls, {}); }

    testing::TempDir root_;
    std::shared_ptr<MemoryMedium> medium_ = std::make_shared<MemoryMedium>();
    bool inserted_ = true;
    bool stopPending_ = false;  // the front's breakPending
    int makerAsked_ = 0;
    std::unique_ptr<LinuxDos> dos_;
};

TEST_F(LinuxDosDrivesTest, PathsReachTheDriveTakenApartBelowItsRoot) {
    Make();
    ASSERT_EQ(dos_->ChangeDirectory("T:\\DIR"), kOk);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"CheckDirectory DIR #1"}));
    ASSERT_EQ(dos_->ChangeDirectory("C:\\"), kOk);
    struct Case {
        const char* path;
        const char* handedDown;  // components below the root, "/" for a trailing separator
    };
    const std::vector<Case> cases = {
        {"T:\\ONE.TXT", "ONE.TXT"},
        {"t:one.txt", "DIR\\ONE.TXT"},  // relative to T:'s own current directory
        {"T:\\DIR\\..\\.\\ONE.TXT", "ONE.TXT"},
        {"T:/dir//two.txt", "DIR\\TWO.TXT"},
        {"T:\\..\\..\\ONE.TXT", "ONE.TXT"},
        {"T:\\LONGFILENAME.TEXT", "LONGFILENAME.TEXT"},  // not cut to 8.3: the drive's business
        {"T:\\DIR\\", "DIR/"},
        {"T:", "DIR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FileIdentity id;
        (void)dos_->GetFileIdentity(c.path, id);
        EXPECT_EQ(Calls(), (std::vector<std::string>{std::string("GetFileIdentity ") +
                                                     c.handedDown + " #1"}));
    }
    // Expansion is the front's alone.
    std::string full;
    EXPECT_EQ(dos_->ExpandPath("t:..\\longfilename.text", full), kOk);
    EXPECT_EQ(full, "T:\\LONGFILE.TEX");
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    // A rename hands both paths to the one drive; across drives it never
    // reaches one.
    EXPECT_EQ(dos_->Rename("T:ONE.TXT", "T:\\NEW.TXT"), kOk);
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{"Rename DIR\\ONE.TXT #1", "Rename to NEW.TXT #1"}));
    EXPECT_EQ(dos_->Rename("T:\\ONE.TXT", "C:\\ONE.TXT"), kNotSameDevice);
    EXPECT_EQ(dos_->Rename("T:\\ONE.TXT", "Q:\\ONE.TXT"), kInvalidDrive);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
}

TEST_F(LinuxDosDrivesTest, FilesOfTheDriveLiveInTheFrontsHandleTable) {
    Make();
    FileHandle handle = -1;
    ASSERT_EQ(dos_->OpenRead("T:\\DIR\\TWO.TXT", handle), kOk);
    EXPECT_GE(handle, LinuxDos::kFirstHandle);
    char buffer[8] = {};
    std::size_t moved = 0;
    EXPECT_EQ(dos_->Read(handle, buffer, sizeof buffer, moved), kOk);
    EXPECT_EQ(std::string(buffer, moved), "two");
    // The front refuses to write on a file opened for reading.
    EXPECT_EQ(dos_->Write(handle, "x", 1, moved), kAccessDenied);
    EXPECT_EQ(dos_->Close(handle), kOk);
    EXPECT_EQ(dos_->Close(handle), kInvalidHandle);
    EXPECT_EQ(dos_->Read(handle, buffer, 1, moved), kInvalidHandle);

    // The verify switch is handed to the drive at the close.
    dos_->SetVerify(true);
    ASSERT_EQ(dos_->Create("T:\\NEW.TXT", handle), kOk);
    EXPECT_EQ(dos_->Write(handle, "new", 3, moved), kOk);
    EXPECT_EQ(dos_->SetFileTime(handle, 0x42 << 16), kOk);
    std::uint32_t time = 0;
    EXPECT_EQ(dos_->GetFileTime(handle, time), kOk);
    EXPECT_EQ(time, 0x42u << 16);
    Calls();
    EXPECT_EQ(dos_->Close(handle), kOk);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Close NEW.TXT verified"}));
    EXPECT_EQ(medium_->files["NEW.TXT"], "new");

    // Handles run out in the front, whatever the drive: the last open is
    // let go of, and a create is told before it makes anything.
    std::vector<FileHandle> handles;
    for (ResultCode rc = kOk; rc == kOk && handles.size() < 100;) {
        rc = dos_->OpenRead("T:\\ONE.TXT", handle);
        if (rc == kOk) {
            handles.push_back(handle);
        } else {
            EXPECT_EQ(rc, kTooManyOpenFiles);
        }
    }
    EXPECT_EQ(handles.size(), static_cast<std::size_t>(LinuxDos::kMaxOpenFiles));
    Calls();
    EXPECT_EQ(dos_->Create("T:\\FULL.TXT", handle), kTooManyOpenFiles);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Create FULL.TXT #1"}));
    EXPECT_FALSE(medium_->files.contains("FULL.TXT"));
    for (FileHandle h : handles) EXPECT_EQ(dos_->Close(h), kOk);
}

TEST_F(LinuxDosDrivesTest, WriteProtectionIsTheFrontsForEveryKind) {
    Make("ro");
    FileHandle readHandle = -1;
    ASSERT_EQ(dos_->OpenRead("T:\\ONE.TXT", readHandle), kOk);
    Calls();
    FileHandle handle = -1;
    struct Case {
        const char* what;
        std::function<ResultCode()> op;
    };
    const std::vector<Case> cases = {
        {"create", [&] { return dos_->Create("T:\\NEW.TXT", handle); }},
        {"append", [&] { return dos_->OpenAppend("T:\\ONE.TXT", handle); }},
        {"erase", [&] { return dos_->Erase("T:\\ONE.TXT"); }},
        {"rename", [&] { return dos_->Rename("T:\\ONE.TXT", "T:\\TWO.TXT"); }},
        {"make directory", [&] { return dos_->MakeDirectory("T:\\NEWDIR"); }},
        {"set attributes", [&] { return dos_->SetAttributes("T:\\ONE.TXT", kAttrHidden); }},
        {"set time", [&] { return dos_->SetFileTime(readHandle, 0x21 << 16); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(), kWriteProtected);
        // The drive is only asked whether it is ready, never to change.
        for (const std::string& call : Calls()) EXPECT_EQ(call, "CheckReady  #1");
    }
    EXPECT_EQ(medium_->files.size(), 3u);
    // A drive that is not ready says so first.
    medium_->failWith = kDriveNotReady;
    EXPECT_EQ(dos_->Erase("T:\\ONE.TXT"), kDriveNotReady);
    medium_->failWith = kOk;
    // Reading is no change.
    std::uint8_t attributes = 0;
    EXPECT_EQ(dos_->GetAttributes("T:\\ONE.TXT", attributes), kOk);
    EXPECT_EQ(dos_->Close(readHandle), kOk);
}

TEST_F(LinuxDosDrivesTest, EveryCodeOfTheDriveReachesTheCaller) {
    Make();
    medium_->failWith = kGeneralFailure;
    FileHandle handle = -1;
    SearchState state;
    SearchRecord found;
    DriveFigures figures;
    std::uint8_t attributes = 0;
    FileIdentity id;
    ChangeStamp stamp;
    std::string dir;
    struct Case {
        const char* what;
        std::function<ResultCode()> op;
    };
    const std::vector<Case> cases = {
        {"current directory", [&] { return dos_->GetCurrentDirectory(20, dir); }},
        {"change directory", [&] { return dos_->ChangeDirectory("T:\\DIR"); }},
        {"make directory", [&] { return dos_->MakeDirectory("T:\\NEW"); }},
        {"figures", [&] { return dos_->GetDriveFigures(20, figures); }},
        {"search", [&] { return dos_->FindFirst("T:\\*.*", kAttrAll, state, found); }},
        {"open", [&] { return dos_->OpenRead("T:\\ONE.TXT", handle); }},
        {"open from medium", [&] { return dos_->OpenReadFromMedium("T:\\ONE.TXT", handle); }},
        {"create", [&] { return dos_->Create("T:\\NEW.TXT", handle); }},
        {"append", [&] { return dos_->OpenAppend("T:\\ONE.TXT", handle); }},
        {"flush", [&] { return dos_->FlushDrive(20); }},
        {"erase", [&] { return dos_->Erase("T:\\ONE.TXT"); }},
        {"rename", [&] { return dos_->Rename("T:\\ONE.TXT", "T:\\NEW.TXT"); }},
        {"get attributes", [&] { return dos_->GetAttributes("T:\\ONE.TXT", attributes); }},
        {"set attributes", [&] { return dos_->SetAttributes("T:\\ONE.TXT", 0); }},
        {"identity", [&] { return dos_->GetFileIdentity("T:\\ONE.TXT", id); }},
        {"stamp", [&] { return dos_->GetChangeStamp("T:\\ONE.TXT", stamp); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.op(), kGeneralFailure);
    }
    // A failed query leaves no figures behind, and a failed search nothing
    // to go on with.
    EXPECT_EQ(figures.totalBytes, -1);
    EXPECT_EQ(dos_->FindNext(state, found), kNoMoreFiles);
}

TEST_F(LinuxDosDrivesTest, KindIsDecidedEachTimeTheDriveIsReadied) {
    inserted_ = false;
    Make();
    std::string dir;
    // Not ready: asked again at every use, until the medium is there.
    EXPECT_EQ(dos_->GetCurrentDirectory(20, dir), kDriveNotReady);
    EXPECT_EQ(dos_->GetCurrentDirectory(20, dir), kDriveNotReady);
    EXPECT_EQ(makerAsked_, 2);
    DriveFigures figures;
    EXPECT_EQ(dos_->GetDriveFigures(20, figures), kDriveNotReady);
    EXPECT_EQ(figures.freeBytes, -1);
    inserted_ = true;
    EXPECT_EQ(dos_->GetCurrentDirectory(20, dir), kOk);
    EXPECT_EQ(dos_->GetDriveFigures(20, figures), kOk);
    EXPECT_EQ(figures.freeBytes, 1024);
    EXPECT_EQ(makerAsked_, 4);  // once made, the drive stays until a key wait

    // A file open and a search begun before a key wait stay with the drive
    // object that made them, while the next operation readies a new one.
    FileHandle handle = -1;
    ASSERT_EQ(dos_->OpenRead("T:\\ONE.TXT", handle), kOk);
    SearchState state;
    SearchRecord found;
    ASSERT_EQ(dos_->FindFirst("T:\\DIR\\*.*", kAttrAll, state, found), kOk);
    EXPECT_EQ(found.name, "THREE.DOC");
    Calls();
    dos_->LetGoOfHeld();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"LetGoOfHeld #1"}));
    FileIdentity id;
    EXPECT_EQ(dos_->GetFileIdentity("T:\\ONE.TXT", id), kOk);
    EXPECT_EQ(makerAsked_, 5);
    EXPECT_EQ(medium_->drivesMade, 2);
    ASSERT_EQ(dos_->FindNext(state, found), kOk);
    EXPECT_EQ(found.name, "TWO.TXT");
    EXPECT_EQ(Calls(), (std::vector<std::string>{"GetFileIdentity ONE.TXT #2", "FindNext #1"}))
        << medium_->Dump();
    // The next key wait reaches the drive the search still uses as well.
    dos_->LetGoOfHeld();
    EXPECT_EQ(Calls(), (std::vector<std::string>{"LetGoOfHeld #1", "LetGoOfHeld #2"}));
    EXPECT_EQ(dos_->FindNext(state, found), kNoMoreFiles);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"FindNext #1"}));
    // Once nothing uses it, it is let go of for good.
    dos_->LetGoOfHeld();
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    char buffer[4] = {};
    std::size_t moved = 0;
    EXPECT_EQ(dos_->Read(handle, buffer, sizeof buffer, moved), kOk);
    EXPECT_EQ(std::string(buffer, moved), "one");
    EXPECT_EQ(dos_->Close(handle), kOk);
    // The host directory drive beside it keeps working across the change.
    EXPECT_EQ(dos_->GetCurrentDirectory(3, dir), kOk);
}

TEST_F(LinuxDosDrivesTest, NoTransferStartsOnceAStopIsPending) {
    Make();
    testing::TestPlatform::WriteFile(root_.path() / "c" / "host.txt", "host data");
    struct Case {
        const char* from;
        const char* to;
        const char* firstByte;  // of the source
        const char* rest;       // what a read gives once the stop is gone
        bool memorySource;      // the stop comes in during the read itself
    };
    const std::vector<Case> cases = {
        {"T:\\ONE.TXT", "T:\\OUT.TXT", "o", "ne", true},
        {"C:\\HOST.TXT", "C:\\OUT.TXT", "h", "ost data", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        FileHandle from = -1;
        FileHandle to = -1;
        ASSERT_EQ(dos_->OpenRead(c.from, from), kOk);
        ASSERT_EQ(dos_->Create(c.to, to), kOk);
        // The stop comes in while a read stalls; that read still finishes.
        // A host read cannot be hooked: there the stop comes just after.
        medium_->duringRead = [this] { stopPending_ = true; };
        char buffer[16] = {};
        std::size_t moved = 0;
        ASSERT_EQ(dos_->Read(from, buffer, 1, moved), kOk);
        if (!c.memorySource) stopPending_ = true;
        EXPECT_EQ(std::string(buffer, moved), c.firstByte);
        ASSERT_TRUE(stopPending_);
        medium_->duringRead = nullptr;
        const int transfers = medium_->transfers;
        // From now on nothing reaches the drive's files: each gives 162 at
        // once, with nothing moved.
        moved = 99;
        EXPECT_EQ(dos_->Read(from, buffer, sizeof buffer, moved), kGeneralFailure);
        EXPECT_EQ(moved, 0u);
        moved = 99;
        EXPECT_EQ(dos_->Write(to, "x", 1, moved), kGeneralFailure);
        EXPECT_EQ(moved, 0u);
        moved = 99;
        EXPECT_EQ(dos_->CopyData(from, to, sizeof buffer, moved), kGeneralFailure);
        EXPECT_EQ(moved, 0u);
        EXPECT_EQ(medium_->transfers, transfers);
        // None of them took anything: with the stop gone the data goes on
        // where it was.
        stopPending_ = false;
        ASSERT_EQ(dos_->Read(from, buffer, sizeof buffer, moved), kOk);
        EXPECT_EQ(std::string(buffer, moved), c.rest);
        EXPECT_EQ(dos_->Close(from), kOk);
        EXPECT_EQ(dos_->Close(to), kOk);
    }
    EXPECT_EQ(medium_->files["OUT.TXT"], "");
    EXPECT_EQ(testing::TestPlatform::ReadFile(root_.path() / "c" / "out.txt"), "");
}

TEST_F(LinuxDosDrivesTest, DataBetweenTwoKindsGoesThroughTheCaller) {
    Make();
    testing::TestPlatform::WriteFile(root_.path() / "c" / "host.txt", "host data");
    struct Case {
        const char* from;
        const char* to;
    };
    const std::vector<Case> cases = {
        {"T:\\ONE.TXT", "C:\\COPY.TXT"},   // asked of the memory file
        {"C:\\HOST.TXT", "T:\\COPY.TXT"},  // asked of the host file
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        FileHandle from = -1;
        FileHandle to = -1;
        ASSERT_EQ(dos_->OpenRead(c.from, from), kOk);
        ASSERT_EQ(dos_->Create(c.to, to), kOk);
        std::size_t moved = 99;
        EXPECT_EQ(dos_->CopyData(from, to, 100, moved), kInvalidFunction);
        EXPECT_EQ(moved, 0u);
        // Nothing was read: the data can still go by Read and Write.
        char buffer[16];
        ASSERT_EQ(dos_->Read(from, buffer, sizeof buffer, moved), kOk);
        EXPECT_GT(moved, 0u);
        std::size_t written = 0;
        EXPECT_EQ(dos_->Write(to, buffer, moved, written), kOk);
        EXPECT_EQ(dos_->Close(from), kOk);
        EXPECT_EQ(dos_->Close(to), kOk);
    }
    EXPECT_EQ(testing::TestPlatform::ReadFile(root_.path() / "c" / "copy.txt"), "one");
    EXPECT_EQ(medium_->files["COPY.TXT"], "host data");
}

}  // namespace
}  // namespace ferrix::dos
