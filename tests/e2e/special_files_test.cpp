// Whole runs over source trees that hold host entries DOS has no name for:
// FIFOs, sockets and links to devices are passed by, and the run finishes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`, as paths relative to it.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.insert(fs::relative(entry.path(), root).string());
    }
    return paths;
}

// A socket bound at `path`; the descriptor is given back.
int BindSocket(const fs::path& path) {
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (sock < 0 || text.size() >= sizeof address.sun_path) return -1;
    text.copy(address.sun_path, text.size());
    if (bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return -1;
    return sock;
}

class SpecialFilesTest : public TwoDriveTest {};

TEST_F(SpecialFilesTest, TreeCopyPassesFifosSocketsAndDeviceLinksBy) {
    TestPlatform::WriteFile(c / "tree/a.txt", "alpha");
    TestPlatform::WriteFile(c / "tree/sub/b.txt", "beta");
    ASSERT_EQ(mkfifo((c / "tree/pipe").c_str(), 0666), 0);
    const int sock = BindSocket(c / "tree/sub/sock");
    ASSERT_GE(sock, 0);
    fs::create_symlink("/dev/zero", c / "tree/zero");
    fs::create_symlink("/dev/null", c / "tree/sub/null.txt");
    fs::create_symlink(c / "tree/pipe", c / "tree/sub/topipe");

    // A run that blocked on the FIFO would never end: it runs aside, and a
    // hang is ended by opening the FIFO's other side.
    auto run = std::async(std::launch::async, [&] { return Run({"C:\\TREE\\*.*", "A:", "/s"}); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        const int release = open((c / "tree/pipe").c_str(), O_RDWR | O_NONBLOCK);
        ADD_FAILURE() << "the run blocked";
        run.wait();
        close(release);
    }
    EXPECT_EQ(run.get(), 0) << tp.screen.Dump();
    close(sock);
    EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, 2 files Copied, 9 bytes."))
        << tp.screen.Dump();
    // The regular files of the tree arrive in its mirror, nothing else.
    EXPECT_EQ(Tree(a), (std::set<std::string>{"a.txt", "sub", "sub/b.txt"}));
    EXPECT_EQ(TestPlatform::ReadFile(a / "a.txt"), "alpha");
    EXPECT_EQ(TestPlatform::ReadFile(a / "sub/b.txt"), "beta");
}

}  // namespace
}  // namespace ferrix::testing
