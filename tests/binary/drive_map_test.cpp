// A FERRIX_DRIVES value that cannot be read stops the binary before it
// touches any drive.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binary/process_helpers.h"

namespace ferrix::binary_test {
namespace {

struct BadEntryCase {
    std::string name;
    // The malformed entry; "@" stands for the directory mapped as A:.
    std::string entry;
    // Where the entry stands in the variable.
    bool first;
};

void PrintTo(const BadEntryCase& c, std::ostream* os) {
    *os << c.name;
}

std::string Expand(std::string text, const std::string& dir) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at)) {
        text.replace(at, 1, dir);
        at += dir.size();
    }
    return text;
}

class MalformedDriveMapTest : public ::testing::TestWithParam<BadEntryCase> {};

TEST_P(MalformedDriveMapTest, NamesTheEntryInOneLineAndTouchesNothing) {
    const BadEntryCase& c = GetParam();
    TempDir root;
    const fs::path cDir = root.Make("c");
    const fs::path aDir = root.Make("a");
    WriteFile(cDir / "one.txt", "hello");
    // A mapped directory that does not exist: an empty diskette drive, which
    // the run must not "insert" by creating it.
    const fs::path bDir = root.path() / "b";
    const std::string entry = Expand(c.entry, aDir.string());
    const std::string good = "C=" + cDir.string() + ";B=" + bDir.string();
    const std::string value = c.first ? entry + ";" + good : good + ";" + entry;
    const auto before = Snapshot(root.path());

    // A copy with a log on each drive: anything the run did would show.
    const Outcome outcome = RunPiped(Launch{{"C:*.TXT", "A:", "/l:A:\\RUN.LOG"},
                                            {{"FERRIX_DRIVES", value}, {"FERRLOG", "C:\\RUN.LOG"}},
                                            root.path()});

    ASSERT_FALSE(outcome.timedOut) << outcome.out;
    ASSERT_TRUE(outcome.exited);
    EXPECT_NE(outcome.exitStatus, 0);
    const std::string report = outcome.out + outcome.err;
    const std::vector<std::string> lines = Lines(report);
    ASSERT_EQ(lines.size(), 1u) << Visible(report);
    EXPECT_TRUE(report.ends_with('\n'));
    EXPECT_NE(lines[0].find(entry), std::string::npos) << lines[0];
    EXPECT_EQ(Snapshot(root.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Entries, MalformedDriveMapTest,
                         ::testing::ValuesIn(std::vector<BadEntryCase>{
                             {"NoEqualsSign", "A", false},
                             {"NoEqualsSignFirst", "A", true},
                             {"DigitForLetter", "1=@", false},
                             {"TwoLetters", "AB=@", false},
                             {"NoLetter", "=@", true},
                             {"NoDirectory", "A=", false},
                             {"UnknownOption", "A=@,bogus", false},
                             {"SizeNotANumber", "A=@,size=abc", false},
                             {"SizeEmpty", "A=@,size=", false},
                             {"SizeUnknownSuffix", "A=@,size=12Q", false},
                             {"SizeNegative", "A=@,size=-5", false},
                             // Too large for 64 bits: refused, not wrapped to a small disk.
                             {"SizeBeyond64Bits", "A=@,size=99999999999999999999999", false},
                             {"SizeBeyond64BitsBySuffix", "A=@,size=18014398509481984K", true},
                             {"ClusterNotANumber", "A=@,cluster=x", false},
                             {"ClusterBeyond64Bits", "A=@,cluster=99999999999999999999", false},
                         }),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace ferrix::binary_test
