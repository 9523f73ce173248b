// The DOS names of a large host directory through the layer: the search
// lists every entry under the name the naming rule gives, an open by that
// name reaches the entry it stands for, and both stay so when the directory
// is read again and when some of its entries are erased or renamed away.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/drive_map.h"
#include "dos/linux_dos.h"
#include "support/test_platform.h"

namespace ferrix::dos {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestPlatform;

// ------------------------------------------- the rule, written out plainly

bool Allowed(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'()-@^_`{}~").find(c) != std::string_view::npos;
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// 1-8 allowed characters, optionally a period and 1-3 more.
bool ShortName(std::string_view name) {
    const std::size_t dot = name.find('.');
    const std::string_view base = name.substr(0, dot);
    const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string_view::npos && ext.empty()) return false;
    return std::all_of(base.begin(), base.end(), Allowed) &&
           std::all_of(ext.begin(), ext.end(), Allowed);
}

std::string AllowedPart(std::string_view text, std::size_t most) {
    std::string out;
    for (const char c : Upper(text)) {
        if (Allowed(c) && out.size() < most) out.push_back(c);
    }
    return out;
}

std::string Alias(std::string_view host, int n) {
    while (!host.empty() && host.front() == '.') host.remove_prefix(1);
    const std::size_t dot = host.rfind('.');
    const std::string tail = "~" + std::to_string(n);
    std::string alias = AllowedPart(host.substr(0, dot), 8 - tail.size()) + tail;
    if (dot != std::string_view::npos) {
        const std::string ext = AllowedPart(host.substr(dot + 1), 3);
        if (!ext.empty()) alias += "." + ext;
    }
    return alias;
}

// DOS name -> host name for every host name, by the rule: an upper-cased
// 8.3 name goes to the first host name in byte order that gives it; every
// other name, in byte order, takes the lowest N whose alias is still free.
std::map<std::string, std::string> RuleNames(std::vector<std::string> hosts) {
    std::sort(hosts.begin(), hosts.end());
    std::map<std::string, std::string> names;
    std::vector<std::string> rest;
    for (const std::string& host : hosts) {
        const std::string upper = Upper(host);
        if (ShortName(upper) && names.emplace(upper, host).second) continue;
        rest.push_back(host);
    }
    for (const std::string& host : rest) {
        for (int n = 1;; ++n) {
            if (names.emplace(Alias(host, n), host).second) break;
        }
    }
    return names;
}

// A directory of `count` host names of every kind the rule tells apart:
// long names sharing stems (past ten aliases a stem is cut shorter), names
// that are themselves the aliases others would get, 8.3 names in several
// spellings, leading periods, characters DOS does not allow, no extension.
std::vector<std::string> MixedNames(int count) {
    std::mt19937 random(20261214);
    std::set<std::string> names;
    const std::vector<std::string> stems = {"a rather long file name ", "a rather longer one ",
                                            "Report for ",  ".hidden settings ",
                                            "x+y=z ",       "readme"};
    const std::vector<std::string> tails = {".text", ".txt", ".c", "", ".tar.gz", ".Doc"};
    for (int i = 0; static_cast<int>(names.size()) < count; ++i) {
        const auto pick = random() % 10;
        std::string name;
        if (pick < 6) {
            name = stems[random() % stems.size()] + std::to_string(random() % 3000) +
                   tails[random() % tails.size()];
        } else if (pick == 6) {
            name = "ARATHE~" + std::to_string(1 + random() % 40) + ".TEX";
            if (random() % 2 == 0) name = Upper(name) == name ? "arathe~" + name.substr(7) : name;
        } else if (pick == 7) {
            static const char* spellings[] = {"f%d.dat", "F%d.DAT", "F%d.dat"};
            char text[32];
            std::snprintf(text, sizeof text, spellings[random() % 3], static_cast<int>(random() % 400));
            name = text;
        } else if (pick == 8) {
            name = "REPORT~" + std::to_string(1 + random() % 12);
        } else {
            name = "n" + std::to_string(i) + ".verylongextension";
        }
        names.insert(name);
    }
    return {names.begin(), names.end()};
}

class DirectoryAliasTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(dir());
        fs::create_directories(tmp_.path() / "out");
        DriveMap map;
        std::string error;
        ASSERT_TRUE(ParseDriveMap("C=" + tmp_.path().string(), "/", map, error)) << error;
        dos_ = std::make_unique<LinuxDos>(map, "/");
    }

    fs::path dir() const { return tmp_.path() / "src"; }

    // Each file holds its own host name.
    void MakeFiles(const std::vector<std::string>& hosts) const {
        for (const std::string& host : hosts) TestPlatform::WriteFile(dir() / host, host);
    }

    std::vector<std::string> Listing() {
        std::vector<std::string> names;
        SearchState state;
        SearchRecord found;
        for (ResultCode rc = dos_->FindFirst("C:\\SRC\\*.*", kAttrAll, state, found); rc == kOk;
             rc = dos_->FindNext(state, found)) {
            // A subdirectory's search begins with its dot entries.
            if (found.name != "." && found.name != "..") names.push_back(found.name);
        }
        return names;
    }

    std::string Open(const std::string& dosName) {
        FileHandle handle = -1;
        if (const ResultCode rc = dos_->OpenRead("C:\\SRC\\" + dosName, handle); rc != kOk)
            return "<error " + std::to_string(rc) + ">";
        std::string content(300, '\0');
        std::size_t moved = 0;
        EXPECT_EQ(dos_->Read(handle, content.data(), content.size(), moved), kOk);
        EXPECT_EQ(dos_->Close(handle), kOk);
        content.resize(moved);
        return content;
    }

    // The listing is exactly `expected`'s DOS names, in DOS order, and each
    // opens the file of its host name.
    void ExpectNames(const std::map<std::string, std::string>& expected) {
        std::vector<std::string> names;
        for (const auto& [dosName, host] : expected) names.push_back(dosName);
        std::sort(names.begin(), names.end());
        ASSERT_EQ(Listing(), names);
        for (const auto& [dosName, host] : expected) {
            ASSERT_EQ(Open(dosName), host) << dosName;
        }
    }

    // A change from outside that the layer must see, and time past what
    // it trusts without asking the host.
    void TouchFromOutside() const {
        static long seconds = 1'100'000'000;
        const timespec times[2] = {{0, UTIME_OMIT}, {++seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir().c_str(), times, 0), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(110));
    }

    TempDir tmp_;
    std::unique_ptr<LinuxDos> dos_;
};

TEST_F(DirectoryAliasTest, ALargeDirectoryListsAndOpensUnderTheRulesNames) {
    const std::vector<std::string> hosts = MixedNames(5000);
    MakeFiles(hosts);
    const auto expected = RuleNames(hosts);
    ASSERT_EQ(expected.size(), hosts.size());
    // Opened first by name, the aliases are formed for the lookup alone.
    for (const auto& [dosName, host] : expected) {
        if (dosName.find('~') != std::string::npos) {
            ASSERT_EQ(Open(dosName), host) << dosName;
        }
    }
    ExpectNames(expected);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TouchFromOutside();
        ExpectNames(expected);
        dos_->LetGoOfHeld();
        ExpectNames(expected);
    }
}

// A move or an erase goes down a list of names taken before it began: the
// names still there must reach the same files after each erase, and again
// after the directory is read anew, a key wait included.
TEST_F(DirectoryAliasTest, ErasingAndRenamingAwayLeavesTheOtherAliasesInPlace) {
    std::vector<std::string> hosts;
    for (int i = 1; i <= 60; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "a rather long file name %05d.text", i);
        hosts.push_back(name);
    }
    hosts.push_back("arathe~7.tex");
    MakeFiles(hosts);
    auto expected = RuleNames(hosts);
    ExpectNames(expected);
    int step = 0;
    for (auto it = expected.begin(); it != expected.end(); ++step) {
        if (step % 3 == 2) {
            ++it;
            continue;
        }
        const std::string dosName = it->first;
        SCOPED_TRACE(dosName);
        if (step % 3 == 0) {
            ASSERT_EQ(dos_->Erase("C:\\SRC\\" + dosName), kOk);
        } else {
            ASSERT_EQ(dos_->Rename("C:\\SRC\\" + dosName, "C:\\OUT\\" + dosName), kOk);
            EXPECT_EQ(TestPlatform::ReadFile(tmp_.path() / "out" / Lower(dosName)), it->second);
        }
        it = expected.erase(it);
        if (step % 7 == 0) TouchFromOutside();
        if (step % 11 == 0) dos_->LetGoOfHeld();
        for (const auto& [name, host] : expected) ASSERT_EQ(Open(name), host) << name;
    }
    ExpectNames(expected);
}

}  // namespace
}  // namespace ferrix::dos
