/*
 * Sets up and removes temporary directories, and assembles from them a platform on which whole
 * runs take place in-process. The drive methods append to a drive-map text; the first call of
 * Faults, directly or through Dos or platform, parses it and builds the DOS layer, and later calls
 * reuse that layer. Drives, hooks and the read-ahead choice must therefore be set before then. The
 * rest are helpers for file content, screen rows and one command-line argument.
 */
#include "support/test_platform.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "dos/drive_map.h"

namespace ferrix::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "ferrix-test-XXXXXX").string();
    // mkdtemp replaces the X's in the string itself, so `pattern` holds the real path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Failure is reported by an empty path_, not by an exception, so that the caller can skip the
// test.
TempDir::TempDir(bool ramFileSystem, const std::string& base) {
    std::string pattern = base + "/ferrix-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    if (ramFileSystem) {
        mounted_ = mount("ferrix-test", pattern.c_str(), "ramfs", 0, "mode=0700") == 0;
        if (!mounted_) {
            // Without the mount the directory would be of the wrong kind, so it is taken away
            // again, and the cleared path leaves the destructor nothing to do.
            rmdir(pattern.c_str());
            path_.clear();
        }
    }
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    if (mounted_) {
        // MNT_DETACH takes the mount out of the tree even while something in it is still open. The
        // files belong to the mount, so just the empty mount point is left for rmdir.
        umount2(path_.c_str(), MNT_DETACH);
        rmdir(path_.c_str());
    } else {
        RemoveTree(path_);
    }
}

// Errors go into `ec` and are not thrown, since the TempDir destructor calls this.
void RemoveTree(const fs::path& path) {
    std::error_code ec;
    // Read-only files and directories must be writable again to go.
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The rights are added before the increment that enters a directory, so one that was
        // unreadable can be listed.
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
}

void PrintTo(const FileSystemCase& c, std::ostream* out) {
    *out << c.name;
}

void FileSystemTest::SetUp() {
    dir_ = std::make_unique<TempDir>(GetParam().ramFileSystem);
    // A missing memory file system skips the test; a plain directory that cannot be made fails it
    // below.
    if (!dir_->made() && GetParam().ramFileSystem) {
        GTEST_SKIP() << "no memory file system can be mounted here";
    }
    ASSERT_TRUE(dir_->made());
}

namespace {

// Set by a test program's main before any test runs; read by the platforms.
bool readAheadDefault = true;

}  // namespace

TestPlatform::TestPlatform() = default;
TestPlatform::~TestPlatform() = default;

void TestPlatform::UseReadAhead(bool on) {
    // Faults reads the setting once, when it builds the layer, so a later change would have no
    // effect.
    if (faultDos_) throw std::logic_error("UseReadAhead after the DOS layer was made");
    readAhead_ = on;
}

void TestPlatform::SetReadAheadDefault(bool on) {
    readAheadDefault = on;
}

bool TestPlatform::ReadAheadDefault() {
    return readAheadDefault;
}

// AddDrive('C') and then AddDrive('A', "size=1440K") give "C=<root>/c;A=<root>/a,size=1440K". The
// first drive's directory becomes the working directory unless one is already set.
fs::path TestPlatform::AddDrive(char letter, const std::string& options) {
    fs::path dir = root.path() / std::string(1, static_cast<char>(std::tolower(letter)));
    fs::create_directories(dir);
    if (!mapText_.empty()) mapText_ += ';';
    mapText_ += std::string(1, letter) + "=" + dir.string();
    if (!options.empty()) mapText_ += "," + options;
    if (workingDir_.empty()) workingDir_ = dir;
    return dir;
}

void TestPlatform::MapDrive(char letter, const fs::path& dir, const std::string& options) {
    if (!mapText_.empty()) mapText_ += ';';
    mapText_ += std::string(1, letter) + "=" + dir.string();
    if (!options.empty()) mapText_ += "," + options;
    if (workingDir_.empty()) workingDir_ = dir;
}

// The directory is not created, and it is not taken as working directory either, since it does not
// exist.
fs::path TestPlatform::AddMissingDrive(char letter, const std::string& options) {
    fs::path dir = root.path() / ("missing-" + std::string(1, letter));
    if (!mapText_.empty()) mapText_ += ';';
    mapText_ += std::string(1, letter) + "=" + dir.string();
    if (!options.empty()) mapText_ += "," + options;
    return dir;
}

dos::DosServices& TestPlatform::Dos() {
    return Faults();
}

FaultDos& TestPlatform::Faults() {
    // faultDos_ is set last, so an exception on the way leaves it null and the next call builds
    // again.
    if (!faultDos_) {
        dos::DriveMap map;
        std::string error;
        if (!dos::ParseDriveMap(mapText_, root.path().string(), map, error))
            throw std::runtime_error(error);
        linuxDos_ = std::make_unique<dos::LinuxDos>(
            map, (workingDir_.empty() ? root.path() : workingDir_).string());
        if (imageIo_ != nullptr) linuxDos_->UseImageIoForTest(imageIo_);
        if (hostFileCalls_ != nullptr) linuxDos_->UseHostFileCallsForTest(hostFileCalls_);
        // The keyboard outlives the DOS layer (declared before it), so the
        // second thread may ask it until the layer has stopped that thread.
        if (readAhead_) linuxDos_->EnableReadAhead([this] { return keys.QuietFromAnyThread(); });
        faultDos_ = std::make_unique<FaultDos>(*linuxDos_);
    }
    return *faultDos_;
}

Platform& TestPlatform::platform() {
    // Calling Dos() here means that asking for the platform also fixes the drive map.
    if (!platform_)
        platform_ = std::make_unique<Platform>(Platform{Dos(), screen, keys, clock, env});
    return *platform_;
}

std::unique_ptr<Run> TestPlatform::MakeRun(std::vector<std::string> args) {
    return std::make_unique<Run>(platform(), std::move(args));
}

int TestPlatform::RunFerrix(std::vector<std::string> args) {
    return ferrix::RunFerrix(platform(), args);
}

void TestPlatform::WriteFile(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string TestPlatform::ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Shifts the arguments to keep towards the front: {"t", "--read-ahead=off", "-v"} becomes {"t",
// "-v"} with argc 2. `kept` does not pass `i`, so no argument is overwritten before it is read.
ReadAheadArgument TakeReadAheadArgument(int& argc, char** argv) {
    static constexpr std::string_view kPrefix = "--read-ahead=";
    ReadAheadArgument result;
    if (argc < 1) return result;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with(kPrefix)) {
            argv[kept++] = argv[i];
            continue;
        }
        const std::string_view value = arg.substr(kPrefix.size());
        if (value == "on" || value == "off") {
            result.given = true;
            result.on = value == "on";
        } else {
            // The bad argument is still taken out, and a valid one after it does not clear the
            // error.
            result.error = "--read-ahead takes on or off, not '" + std::string(value) + "'";
        }
    }
    // Keeps the rule that argv[argc] is null; `kept` is at most the old argc, so the slot exists.
    argv[kept] = nullptr;
    argc = kept;
    return result;
}

std::string ScreenDump(const console::MemoryScreen& screen) {
    return screen.Dump();
}

int RowOf(const console::MemoryScreen& screen, const std::string& text) {
    // Rows count from 1, which leaves 0 free to mean not found.
    for (int row = 1; row <= screen.Rows(); ++row)
        if (screen.RowText(row).find(text) != std::string::npos) return row;
    return 0;
}

// A linear congruential generator whose unsigned arithmetic wraps by definition. The top byte is
// used because the low bits of such a generator repeat after short periods. With seed 0, x goes
// from 1 to 1103527590, and its top byte is 65, 'A'.
std::string Pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& ch : s) {
        x = x * 1103515245u + 12345u;
        ch = static_cast<char>(x >> 24);
    }
    return s;
}

// A row that holds the text twice counts once.
int RowsShowing(const console::MemoryScreen& screen, const std::string& text) {
    int count = 0;
    for (int row = 1; row <= screen.Rows(); ++row)
        if (screen.RowText(row).find(text) != std::string::npos) ++count;
    return count;
}

}  // namespace ferrix::testing
