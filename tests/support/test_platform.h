// The test platform: a whole run in-process on temporary directories mapped
// as drives, an in-memory screen, scripted keys, a fixed clock and a given
// environment.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "console/memory_screen.h"
#include "dos/clock.h"
#include "dos/environment.h"
#include "dos/linux_dos.h"
#include "run/run.h"
#include "support/fault_dos.h"
#include "support/scripted_keyboard.h"

namespace ferrix::testing {

// A clock that always gives the same moment.
class FixedClock final : public dos::Clock {
  public:
    dos::DateOfToday date{1990, 3, 5, 1};  // Monday, March 5, 1990
    dos::TimeOfDay time{9, 5, 7, 0};
    dos::DateOfToday Today() override { return date; }
    dos::TimeOfDay Now() override { return time; }
};

// A temporary directory removed with its contents at the end of the test,
// read-only ones included. The plain one throws when it cannot be made.
class TempDir {
  public:
    TempDir();
    // Below `base`. With `ramFileSystem`, a memory file system that keeps no
    // extended attributes is mounted on it when this process may mount one;
    // `made()` tells whether it could be made.
    explicit TempDir(bool ramFileSystem, const std::string& base = "/tmp");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] bool made() const { return !path_.empty(); }

  private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// Removes `path` and everything below it, read-only entries included.
void RemoveTree(const std::filesystem::path& path);

// A host file system to search on: the temporary directory's own, which
// keeps extended attributes, or a memory one that refuses them.
struct FileSystemCase {
    const char* name;
    bool ramFileSystem;
};

void PrintTo(const FileSystemCase& c, std::ostream* out);

// A test on each kind of host file system, in `dir_` of that kind; skipped
// where no memory file system can be mounted. A fixture's own SetUp calls
// this one first and returns when it skipped or failed.
class FileSystemTest : public ::testing::TestWithParam<FileSystemCase> {
  protected:
    void SetUp() override;

    std::unique_ptr<TempDir> dir_;
};

class TestPlatform {
  public:
    TestPlatform();
    ~TestPlatform();

    // Maps a letter onto a new directory below the platform's root; gives it.
    // `options` are drive-map options such as "size=1440K,cluster=512".
    std::filesystem::path AddDrive(char letter, const std::string& options = "");
    // Maps a letter onto a given host directory (two letters may share one).
    void MapDrive(char letter, const std::filesystem::path& dir, const std::string& options = "");
    // Maps a letter onto a directory that does not exist (a drive not ready).
    std::filesystem::path AddMissingDrive(char letter, const std::string& options = "");
    // The host working directory that decides the current drive (default:
    // the directory of the first drive added).
    void SetWorkingDirectory(const std::filesystem::path& dir) { workingDir_ = dir; }
    // Disk images are changed through `io` (set before the first use of
    // Dos(); it outlives the platform's runs).
    void UseImageIo(dos::ImageIo* io) { imageIo_ = io; }
    // Files on host directory drives are flushed and named through `calls`
    // (set before the first use of Dos(); it outlives the platform's runs).
    void UseHostFileCalls(dos::HostFileCalls* calls) { hostFileCalls_ = calls; }
    // Whether the DOS layer may read small sources ahead on a second thread
    // while the scripted keys leave it quiet (set before the first use of
    // Dos(); default: the process-wide default below).
    void UseReadAhead(bool on);
    [[nodiscard]] bool ReadAheadOn() const { return readAhead_; }
    // The read-ahead setting of the platforms made from now on (default:
    // on). A test program sets it once, from its command line.
    static void SetReadAheadDefault(bool on);
    [[nodiscard]] static bool ReadAheadDefault();
    // The drive-map text built so far.
    [[nodiscard]] const std::string& DriveMapText() const { return mapText_; }

    // The DOS layer of the platform (made at first use from the drives added).
    dos::DosServices& Dos();
    // The fault-injecting proxy in front of it.
    testing::FaultDos& Faults();
    // Platform for a run.
    Platform& platform();

    // A run on this platform, for tests of single steps.
    std::unique_ptr<Run> MakeRun(std::vector<std::string> args = {});
    // Runs the whole program; gives its exit status.
    int RunFerrix(std::vector<std::string> args);

    // Writes a file below a drive's directory (parents made), with content.
    static void WriteFile(const std::filesystem::path& file, const std::string& content);
    static std::string ReadFile(const std::filesystem::path& file);

    TempDir root;
    console::MemoryScreen screen;
    ScriptedKeyboard keys;
    FixedClock clock;
    dos::MapEnvironment env;

  private:
    std::string mapText_;
    dos::ImageIo* imageIo_ = nullptr;
    dos::HostFileCalls* hostFileCalls_ = nullptr;
    bool readAhead_ = ReadAheadDefault();
    std::filesystem::path workingDir_;
    std::unique_ptr<dos::LinuxDos> linuxDos_;
    std::unique_ptr<FaultDos> faultDos_;
    std::unique_ptr<Platform> platform_;
};

// The test program's own argument --read-ahead=on|off, taken out of argv
// (argc shrinks; the last one given counts) before the test framework reads
// the rest.
struct ReadAheadArgument {
    bool given = false;
    bool on = true;
    std::string error;  // a value other than on or off; empty when none
};
ReadAheadArgument TakeReadAheadArgument(int& argc, char** argv);

// The screen as text, for failure messages.
std::string ScreenDump(const console::MemoryScreen& screen);

// The first row that shows `text`; 0 when none does.
int RowOf(const console::MemoryScreen& screen, const std::string& text);
// How many rows show `text`.
int RowsShowing(const console::MemoryScreen& screen, const std::string& text);

// Content that differs at every position, so that a misplaced block shows;
// the same for the same seed.
std::string Pattern(std::size_t size, unsigned seed);

// Runs on a platform with two plain drives, C: and A:.
class TwoDriveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        c = tp.AddDrive('C');
        a = tp.AddDrive('A');
    }
    int Run(std::vector<std::string> args) { return tp.RunFerrix(std::move(args)); }

    TestPlatform tp;
    std::filesystem::path c;
    std::filesystem::path a;
};

}  // namespace ferrix::testing
