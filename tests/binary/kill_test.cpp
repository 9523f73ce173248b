// The real binary killed outright (kill -9, as a power loss would stop it)
// while a large copy is half written: no file under the copy's name holds
// part of it, an older file of that name stays as it was, and the copies
// completed before it are whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "binary/process_helpers.h"

namespace ferrix::binary_test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
// The sanitized binary is slow; a smaller file is half written all the same.
constexpr std::int64_t kBigFileBytes = 40LL << 20;
#else
constexpr std::int64_t kBigFileBytes = 200LL << 20;
#endif

// The read position of each descriptor of process `pid` whose file lies in
// `dir` (an unnamed file there included), by descriptor number.
std::map<int, std::int64_t> PositionsIn(pid_t pid, const fs::path& dir) {
    std::map<int, std::int64_t> positions;
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(fds, ec)) {
        const fs::path target = fs::read_symlink(entry.path(), ec);
        if (ec || target.parent_path() != dir) continue;
        const std::string number = entry.path().filename().string();
        const std::string info = ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + number);
        const std::size_t pos = info.find("pos:");
        if (pos == std::string::npos) continue;
        positions[std::stoi(number)] = std::stoll(info.substr(pos + 4));
    }
    return positions;
}

// Every name in a directory.
std::set<std::string> Names(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

struct KillCase {
    std::string name;
    bool older;  // the target directory holds an older BIG.DAT
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

class KillInMidFileTest : public ::testing::TestWithParam<KillCase> {};

TEST_P(KillInMidFileTest, LeavesNoPartOfTheCopyUnderItsName) {
    const KillCase& c = GetParam();
    TempDir root;
    const fs::path source = fs::canonical(root.Make("c"));
    const fs::path target = fs::canonical(root.Make("a"));
    const std::string first(100000, '1');
    const std::string second(300000, '2');
    WriteFile(source / "a1.dat", first);
    WriteFile(source / "a2.dat", second);
    // A sparse source reads fast; its copy is written in full.
    WriteFile(source / "big.dat", "");
    ASSERT_EQ(::truncate((source / "big.dat").c_str(), kBigFileBytes), 0);
    const std::time_t olderTime = 1000000000;
    if (c.older) {
        WriteFile(target / "big.dat", "older version");
        const timespec times[2] = {{0, UTIME_OMIT}, {olderTime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (target / "big.dat").c_str(), times, 0), 0);
    }
    const std::set<std::string> before = Names(target);

    PipedChild child(Launch{{"C:*.DAT", "A:"},
                            {{"FERRIX_DRIVES", "C=" + source.string() + ";A=" + target.string()}},
                            root.path()});
    // Under way: the two small copies are in place, and a descriptor in the
    // target directory, the big copy's, has written data but not all of it.
    bool midFile = false;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!midFile && std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(target / "a1.dat") && fs::exists(target / "a2.dat")) {
            for (const auto& [fd, position] : PositionsIn(child.pid(), target)) {
                if (position > 0 && position < kBigFileBytes) midFile = true;
            }
        }
        if (!midFile) ::poll(nullptr, 0, 1);
    }
    ASSERT_TRUE(midFile) << "the big copy was never seen under way";
    ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
    const Outcome outcome = child.Finish();
    EXPECT_EQ(outcome.termSignal, SIGKILL);

    std::set<std::string> expected = before;
    expected.insert({"a1.dat", "a2.dat"});
    EXPECT_EQ(Names(target), expected);
    EXPECT_EQ(ReadFile(target / "a1.dat"), first);
    EXPECT_EQ(ReadFile(target / "a2.dat"), second);
    if (c.older) {
        EXPECT_EQ(ReadFile(target / "big.dat"), "older version");
        struct stat st {};
        ASSERT_EQ(::stat((target / "big.dat").c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, olderTime);
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, KillInMidFileTest,
                         ::testing::Values(KillCase{"NewFile", false},
                                           KillCase{"ReplacingAnOlderFile", true}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ferrix::binary_test
