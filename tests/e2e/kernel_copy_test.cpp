// Large files go from source to target inside the host from their first
// byte, in transfers that end on multiples of 8 MiB, while the pool's cycles
// go on as if they carried the data: the same copies, the same screen, log
// and status as through the pool, with ESC or Ctrl-Break at any poll.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run/run.h"
#include "support/copy_paths.h"
#include "support/test_platform.h"

namespace ferrix::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kTransfer = std::size_t{8} << 20;

const char* PathName(Path path) {
    switch (path) {
        case Path::Host:
            return "host";
        case Path::PoolRefused:
            return "pool where the host refuses";
        case Path::PoolTrueVerify:
            return "pool for true verification";
    }
    return "?";
}

struct SizedFile {
    std::string name;
    std::size_t size;
    unsigned seed;
};

// Every boundary of a unit, a staging block, the pool and a host transfer:
// under, equal, over.
std::vector<SizedFile> BoundaryFiles() {
    const std::vector<std::size_t> sizes = {
        0,     1,         3999,  4000,      4001,          31999,     32000,
        32001, kPool - 1, kPool, kPool + 1, kTransfer - 1, kTransfer, kTransfer + 1};
    std::vector<SizedFile> files;
    for (std::size_t i = 0; i < sizes.size(); ++i)
        files.push_back(
            {"f" + std::to_string(10 + i) + ".dat", sizes[i], static_cast<unsigned>(i)});
    return files;
}

// Large and small files in turn, so that a large one follows data of
// others in the pool and is followed by more.
std::vector<SizedFile> MixedFiles() {
    return {{"m1.dat", 10, 21},
            {"m2.dat", 3 * kPool + 7, 22},
            {"m3.dat", 4001, 23},
            {"m4.dat", kPool, 24},
            {"m5.dat", kPool - 1, 25},
            {"m6.dat", 32000, 26},
            {"m7.dat", kTransfer + 5, 27},
            {"m8.dat", 1, 28}};
}

class KernelCopyTest : public ::testing::TestWithParam<Path> {};

TEST_P(KernelCopyTest, EveryBoundaryAndAMixCopyByteForByte) {
    for (const auto& files : {BoundaryFiles(), MixedFiles()}) {
        TestPlatform tp;
        const fs::path c = tp.AddDrive('C');
        const fs::path a = tp.AddDrive('A');
        std::int64_t total = 0;
        for (const SizedFile& f : files) {
            TestPlatform::WriteFile(c / f.name, Pattern(f.size, f.seed));
            total += static_cast<std::int64_t>(f.size);
        }
        const Outcome out = RunBy(tp, c, GetParam(), {"C:*.DAT", "A:", kPoolSwitch}, a);
        ASSERT_EQ(out.status, 0) << tp.screen.Dump();
        for (const SizedFile& f : files) {
            SCOPED_TRACE(f.name + ", " + std::to_string(f.size) + " bytes");
            ASSERT_TRUE(fs::exists(a / f.name));
            EXPECT_TRUE(TestPlatform::ReadFile(a / f.name) == Pattern(f.size, f.seed));
        }
        EXPECT_TRUE(tp.screen.Shows("FERRIX Operation Complete, " + std::to_string(files.size()) +
                                    " files Copied, " + std::to_string(total) + " bytes."))
            << tp.screen.Dump();
        EXPECT_EQ(tp.Faults().CopiesForwarded() > 0, GetParam() == Path::Host);
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, KernelCopyTest,
                         ::testing::Values(Path::Host, Path::PoolRefused, Path::PoolTrueVerify),
                         [](const auto& info) {
                             switch (info.param) {
                                 case Path::Host:
                                     return std::string("Host");
                                 case Path::PoolRefused:
                                     return std::string("PoolWhereTheHostRefuses");
                                 case Path::PoolTrueVerify:
                                     return std::string("PoolForTrueVerify");
                             }
                             return std::string("Unknown");
                         });

// A file that spans fills goes through the host from its first byte, one
// transfer for each 8 MiB begun, and one more that finds the end when the
// file ends on a transfer's end; a file that fits the pool is never handed
// to the host.
TEST(KernelCopyTransfers, OneTransferForEachEightMegabytesBegun) {
    struct Case {
        std::size_t size;
        int transfers;
    };
    for (const Case& k :
         {Case{kPool - 1, 0}, Case{kPool, 1}, Case{kPool + 1, 1}, Case{kTransfer - 1, 1},
          Case{kTransfer, 2}, Case{kTransfer + 1, 2}, Case{2 * kTransfer + kPool, 3}}) {
        SCOPED_TRACE(std::to_string(k.size) + " bytes");
        TestPlatform tp;
        const fs::path c = tp.AddDrive('C');
        const fs::path a = tp.AddDrive('A');
        TestPlatform::WriteFile(c / "big.dat", Pattern(k.size, 4));
        ASSERT_EQ(tp.RunFerrix({"C:BIG.DAT", "A:", kPoolSwitch}), 0) << tp.screen.Dump();
        EXPECT_TRUE(TestPlatform::ReadFile(a / "big.dat") == Pattern(k.size, 4));
        EXPECT_EQ(tp.Faults().CopiesForwarded(), k.transfers);
    }
}

// The keys for a stop at the given poll: keys swallowed at the polls before
// it, then ESC or Ctrl-Break.
KeyScript StopAt(int polls, bool ctrlBreak) {
    return Keys(std::string(static_cast<std::size_t>(polls), 'x')) +
           (ctrlBreak ? CtrlBreak() : Esc());
}

// One run of a stop table with `keys`: a large file (or `large` of them, the
// later ones with other data), then a small one; an older file of the first
// large one's name on the target.
Outcome StopRun(Path path, const std::string& content, const KeyScript& keys, int large = 1,
                std::optional<bool> readAhead = {}) {
    TestPlatform tp;
    if (readAhead) tp.UseReadAhead(*readAhead);
    const fs::path c = tp.AddDrive('C');
    const fs::path a = tp.AddDrive('A');
    TestPlatform::WriteFile(c / "big.dat", content);
    for (int i = 2; i <= large; ++i) {
        TestPlatform::WriteFile(c / ("big" + std::to_string(i) + ".dat"),
                                Pattern(content.size() + static_cast<std::size_t>(i), unsigned(i)));
    }
    TestPlatform::WriteFile(c / "next.dat", "next");
    TestPlatform::WriteFile(a / "big.dat", "older copy");
    tp.keys.Add(keys);
    Outcome out = RunBy(tp, c, path, {"C:*.DAT", "A:", kPoolSwitch}, a);
    EXPECT_TRUE(TestPlatform::ReadFile(c / "big.dat") == content);
    return out;
}

void ExpectSameStop(const std::string& content, int polls, bool ctrlBreak) {
    SCOPED_TRACE(std::string(ctrlBreak ? "Ctrl-Break" : "ESC") + " after " + std::to_string(polls) +
                 " polls of a " + std::to_string(content.size()) + "-byte file");
    const Outcome host = StopRun(Path::Host, content, StopAt(polls, ctrlBreak));
    const Outcome pool = StopRun(Path::PoolRefused, content, StopAt(polls, ctrlBreak));
    EXPECT_EQ(host.status, pool.status);
    EXPECT_EQ(host.screen, pool.screen);
    EXPECT_EQ(host.log, pool.log);
    EXPECT_EQ(host.targetFiles, pool.targetFiles);
    if (host.status != 0) {
        EXPECT_EQ(host.status, ctrlBreak ? 255 : kExitNotFinished);
    }
}

// Each cycle of the 48,000-byte pool is polled three times (the read side,
// then its two blocks), the last cycle of the file twice, the small file's
// once each side: the table runs past the last poll, where nothing stops.
TEST(KernelCopyStops, EscOrCtrlBreakAtEveryPollStopAsThePoolDoes) {
    const std::string content = Pattern(3 * kPool + 5, 3);
    for (bool ctrlBreak : {false, true})
        for (int polls = 0; polls <= 16; ++polls) ExpectSameStop(content, polls, ctrlBreak);
}

// Several large files: with the platform's read-ahead thread on, it has the
// kernel copy the later ones ahead, unnamed, while the run copies the
// first. A stop typed in mid-run, at any poll, leaves what a run without
// the thread leaves: those copies vanish, and only what the run had closed
// stands under a name.
TEST(KernelCopyStops, EscOrCtrlBreakAtEveryPollAmongLargeFilesStopAsWithoutReadAhead) {
    const std::string content = Pattern(3 * kPool + 5, 4);
    for (bool ctrlBreak : {false, true}) {
        for (int polls = 0; polls <= 35; ++polls) {
            SCOPED_TRACE(std::string(ctrlBreak ? "Ctrl-Break" : "ESC") + " after " +
                         std::to_string(polls) + " polls");
            const KeyScript keys = ArrivingAfterPolls(polls, ctrlBreak ? CtrlBreak() : Esc());
            const Outcome ahead = StopRun(Path::Host, content, keys, 3, true);
            const Outcome alone = StopRun(Path::Host, content, keys, 3, false);
            EXPECT_EQ(ahead.status, alone.status);
            EXPECT_EQ(ahead.screen, alone.screen);
            EXPECT_EQ(ahead.log, alone.log);
            EXPECT_EQ(ahead.targetFiles, alone.targetFiles);
        }
    }
    // The table runs past the last poll (each large file is polled eleven
    // times, the small one twice), where nothing stops: every file is
    // copied.
    const Outcome whole = StopRun(Path::Host, content, ArrivingAfterPolls(35, Esc()), 3, true);
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.targetFiles.size(), 4u);
}

// Around the end of the first 8 MiB transfer, where the host's second one
// begins, and at the first and last polls of the file.
TEST(KernelCopyStops, StopsAroundTheTransferBoundaryMatchThePool) {
    const std::string content = Pattern(kTransfer + kPool / 2, 3);
    // The pool's cycle that holds byte 8 MiB begins after 174 cycles of three
    // polls; the file's last cycle, one later, is polled twice, and the
    // small file after it once each side.
    const int boundaryCycle = static_cast<int>(kTransfer / kPool);
    std::vector<int> polls = {0, 1, 2};
    for (int p = 3 * boundaryCycle - 1; p <= 3 * boundaryCycle + 3; ++p) polls.push_back(p);
    const int lastOfFile = 3 * (boundaryCycle + 1) + 1;
    for (int p = lastOfFile; p <= lastOfFile + 2; ++p) polls.push_back(p);
    for (bool ctrlBreak : {false, true})
        for (int p : polls) ExpectSameStop(content, p, ctrlBreak);
}

// A source that grows or shrinks while the host has already moved all of
// it is found changed as the pool finds it: not copied.
TEST(KernelCopyChanges, ASourceChangedInMidCopyIsNotCopiedAlike) {
    for (const bool grows : {true, false}) {
        SCOPED_TRACE(grows ? "grows" : "shrinks");
        std::vector<Outcome> outcomes;
        for (Path path : {Path::Host, Path::PoolRefused}) {
            SCOPED_TRACE(PathName(path));
            TestPlatform tp;
            const fs::path c = tp.AddDrive('C');
            const fs::path a = tp.AddDrive('A');
            const std::size_t size = 4 * kPool + 10;
            TestPlatform::WriteFile(c / "big.dat", Pattern(size, 7));
            // At the read side's poll of the file's third cycle.
            tp.keys.Add(
                Keys("xxxxxx") +
                Before([&] { fs::resize_file(c / "big.dat", grows ? size + 100 : size - 100); },
                       Keys("x")));
            outcomes.push_back(RunBy(tp, c, path, {"C:BIG.DAT", "A:", kPoolSwitch}, a));
            EXPECT_EQ(outcomes.back().status, kExitNotFinished) << tp.screen.Dump();
            EXPECT_NE(outcomes.back().log.find("changed while it was copied"), std::string::npos)
                << outcomes.back().log;
            EXPECT_FALSE(fs::exists(a / "big.dat"));
        }
        // A source that shrank after the host moved it whole is found by its
        // change stamp rather than by a short read, so only the log and the
        // status are alike then.
        if (grows) {
            EXPECT_EQ(outcomes[0].screen, outcomes[1].screen);
        }
        EXPECT_EQ(outcomes[0].log, outcomes[1].log);
    }
}

// A host transfer that waits (a stalled device) is given up when Ctrl-C
// arrives: it fails with the break raised, as a waiting read does.
class BreakDuringTransfer final : public FaultDos {
  public:
    BreakDuringTransfer(dos::DosServices& inner, ScriptedKeyboard& keys, int transfer)
        : FaultDos(inner), keys_(keys), left_(transfer) {}

    dos::ResultCode CopyData(dos::FileHandle from, dos::FileHandle to, std::size_t count,
                             std::size_t& moved) override {
        if (--left_ != 0) return FaultDos::CopyData(from, to, count, moved);
        keys_.RequestBreak();
        moved = 0;
        return dos::kGeneralFailure;
    }
    [[nodiscard]] bool Interrupted() const { return left_ <= 0; }

  private:
    ScriptedKeyboard& keys_;
    int left_;
};

// Ctrl-C during the first or the second transfer of a file: the break ends
// the run, not the failed transfer, and no partial copy is left under the
// name; the older file stays.
TEST(KernelCopyBreak, CtrlCDuringAWaitingTransferDiscardsThePartialCopy) {
    for (int transfer : {1, 2}) {
        SCOPED_TRACE("transfer " + std::to_string(transfer));
        TestPlatform tp;
        const fs::path c = tp.AddDrive('C');
        const fs::path a = tp.AddDrive('A');
        const std::string content = Pattern(kTransfer + 3 * kPool, 9);
        TestPlatform::WriteFile(c / "a.dat", content);
        TestPlatform::WriteFile(c / "b.dat", "bee");
        TestPlatform::WriteFile(a / "a.dat", "older copy");
        BreakDuringTransfer dos(tp.Dos(), tp.keys, transfer);
        Platform platform{dos, tp.screen, tp.keys, tp.clock, tp.env};
        EXPECT_EQ(RunFerrix(platform, {"C:*.DAT", "A:", kPoolSwitch}), 255) << tp.screen.Dump();
        EXPECT_TRUE(dos.Interrupted());
        EXPECT_FALSE(tp.screen.Shows("DOS error")) << tp.screen.Dump();
        EXPECT_EQ(TestPlatform::ReadFile(a / "a.dat"), "older copy");
        EXPECT_FALSE(fs::exists(a / "b.dat"));
        EXPECT_EQ(std::distance(fs::directory_iterator(a), fs::directory_iterator()), 1);
        EXPECT_TRUE(TestPlatform::ReadFile(c / "a.dat") == content);
    }
}

}  // namespace
}  // namespace ferrix::testing
