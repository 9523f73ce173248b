// Whole runs over drives that hold symbolic links: a link is read where it
// leads, but nothing outside a drive's directory is ever changed through
// one, and a tree walk does not go into a linked directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e/piece_files.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

// Every entry below `root`, as paths relative to it, not following links.
std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        paths.insert(entry.path().lexically_relative(root).string());
    }
    return paths;
}

class LinksTest : public TwoDriveTest {
  protected:
    void SetUp() override {
        TwoDriveTest::SetUp();
        // Beside the drives' directories, in no drive.
        outside = tp.root.path() / "outside";
        TestPlatform::WriteFile(outside / "kept.txt", "outside");
    }
    [[nodiscard]] bool OutsideUntouched() const {
        return Tree(outside) == std::set<std::string>{"kept.txt"} &&
               TestPlatform::ReadFile(outside / "kept.txt") == "outside";
    }

    fs::path outside;
};

TEST_F(LinksTest, LinkAtTheTargetNameIsReplacedNotWrittenThrough) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* link;  // below A:, at the name the copy takes
    };
    const std::vector<Case> cases = {
        {"file", {"C:\\NEW.TXT", "A:"}, "new.txt"},
        {"tree", {"C:\\TREE\\*.*", "A:", "/s"}, "sub/new.txt"},
        {"renamed", {"C:\\NEW.TXT", "A:\\OTHER.TXT"}, "other.txt"},
        {"restored", {"C:\\PIECES\\NEW", "A:", "/r"}, "new.txt"},
    };
    TestPlatform::WriteFile(c / "new.txt", "new");
    WritePiece(c / "pieces/new._01", "NEW.TXT", 1, true, "new");
    TestPlatform::WriteFile(c / "tree/sub/new.txt", "new");
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(a);
        fs::create_directories(a / "sub");
        fs::create_symlink(outside / "kept.txt", a / k.link);
        TestPlatform platform;
        platform.MapDrive('C', c);
        platform.MapDrive('A', a);
        EXPECT_EQ(platform.RunFerrix(k.args), 0) << platform.screen.Dump();
        EXPECT_TRUE(OutsideUntouched()) << TestPlatform::ReadFile(outside / "kept.txt");
        EXPECT_FALSE(fs::is_symlink(a / k.link));
        EXPECT_EQ(TestPlatform::ReadFile(a / k.link), "new");
    }
}

TEST_F(LinksTest, TargetDirectoryLinkedOutsideIsNotWrittenThrough) {
    TestPlatform::WriteFile(c / "new.txt", "new");
    fs::create_directory_symlink(outside, a / "out");
    const int status = Run({"C:\\NEW.TXT", "A:\\OUT\\"});
    EXPECT_NE(status, 0) << tp.screen.Dump();
    EXPECT_TRUE(OutsideUntouched());
    // The source stays, and nothing else appeared on the target drive.
    EXPECT_EQ(TestPlatform::ReadFile(c / "new.txt"), "new");
    EXPECT_EQ(Tree(a), std::set<std::string>{"out"});
    // The screen tells the DOS error of the refused create: access denied.
    EXPECT_TRUE(tp.screen.Shows("Error Code:3/5")) << tp.screen.Dump();
}

TEST_F(LinksTest, TreeWalkDoesNotGoIntoLinkedDirectories) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* linkTo;  // what C:\TREE\EXT leads to
    };
    const std::vector<Case> cases = {
        {"copy, outside", {"C:\\TREE\\*.*", "A:", "/s"}, "outside"},
        {"move, outside", {"C:\\TREE\\*.*", "A:", "/s", "/m"}, "outside"},
        {"copy, host root", {"C:\\TREE\\*.*", "A:", "/s"}, "/"},
        {"move, host root", {"C:\\TREE\\*.*", "A:", "/s", "/m"}, "/"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        fs::remove_all(a);
        fs::create_directories(a);
        fs::remove_all(c / "tree");
        TestPlatform::WriteFile(c / "tree/a.txt", "alpha");
        TestPlatform::WriteFile(c / "tree/sub/b.txt", "beta");
        const fs::path target = std::string(k.linkTo) == "/" ? fs::path("/") : outside;
        fs::create_directory_symlink(target, c / "tree/ext");
        TestPlatform platform;
        platform.MapDrive('C', c);
        platform.MapDrive('A', a);
        EXPECT_EQ(platform.RunFerrix(k.args), 0) << platform.screen.Dump();
        EXPECT_TRUE(platform.screen.Shows("2 files")) << platform.screen.Dump();
        EXPECT_TRUE(OutsideUntouched());
        // The tree's own files arrive; nothing of where the link leads.
        EXPECT_EQ(Tree(a), (std::set<std::string>{"a.txt", "sub", "sub/b.txt"}));
        EXPECT_TRUE(fs::is_symlink(c / "tree/ext"));
    }
}

TEST_F(LinksTest, DriveWhoseDirectoryIsReachedThroughALinkWorksAsBefore) {
    const fs::path real = tp.root.path() / "real";
    fs::create_directories(real);
    const fs::path linked = tp.root.path() / "linked";
    fs::create_directory_symlink(real, linked);
    TestPlatform::WriteFile(c / "tree/a.txt", "alpha");
    TestPlatform::WriteFile(c / "tree/sub/b.txt", "beta");
    TestPlatform platform;
    platform.MapDrive('C', c);
    platform.MapDrive('D', linked);
    ASSERT_EQ(platform.RunFerrix({"C:\\TREE\\*.*", "D:\\", "/s"}), 0) << platform.screen.Dump();
    EXPECT_EQ(Tree(real), (std::set<std::string>{"a.txt", "sub", "sub/b.txt"}));
    // And moved back: read and erased there.
    fs::create_directories(c / "back");
    TestPlatform again;
    again.MapDrive('C', c);
    again.MapDrive('D', linked);
    ASSERT_EQ(again.RunFerrix({"D:\\*.*", "C:\\BACK\\", "/s", "/m"}), 0) << again.screen.Dump();
    EXPECT_EQ(Tree(c / "back"), (std::set<std::string>{"a.txt", "sub", "sub/b.txt"}));
    EXPECT_EQ(TestPlatform::ReadFile(c / "back/sub/b.txt"), "beta");
    EXPECT_FALSE(fs::exists(real / "a.txt"));
    EXPECT_FALSE(fs::exists(real / "sub/b.txt"));
}

}  // namespace
}  // namespace ferrix::testing
