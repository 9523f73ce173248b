// The names the copies get and the CRCs of the listed files, held beside the
// entries: each entry gives back its own, whatever order they were set in.
#include "common/file_list.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ferrix {
namespace {

// A list of `count` entries named F<n>.TXT, none named for its copy yet.
FileList ListOf(std::size_t count) {
    FileList list;
    for (std::size_t i = 0; i < count; ++i) {
        FileEntry entry;
        entry.name = "F" + std::to_string(i) + ".TXT";
        list.entries.push_back(entry);
    }
    return list;
}

// The target name every entry should have: its own name but at `renamed`.
std::vector<std::string> OwnNamesBut(
    const FileList& list, const std::vector<std::pair<std::size_t, std::string>>& renamed) {
    std::vector<std::string> names;
    for (const FileEntry& entry : list.entries) names.push_back(entry.name.str());
    for (const auto& [index, name] : renamed) names[index] = name;
    return names;
}

std::vector<std::string> TargetNamesOf(const FileList& list) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < list.entries.size(); ++i)
        names.push_back(TargetNameOf(list, i).str());
    return names;
}

TEST(TargetNameTest, EmptyUntilNamedAndThenTheEntrysOwnName) {
    FileList list = ListOf(3);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(TargetNameOf(list, i), "") << i;
    SetTargetName(list, 1, "F1.TXT");
    EXPECT_EQ(TargetNamesOf(list), (std::vector<std::string>{"", "F1.TXT", ""}));
    EXPECT_TRUE(list.renamedTargets.empty());
}

// A few renamed targets among many unrenamed ones, named in list order (as
// the selection pass does) or in other orders (as pieces are named later):
// each entry keeps its own target name, and only those that differ from
// the entry's name are held apart.
TEST(TargetNameTest, RenamedTargetsAmongManyKeepTheirNamesInAnyOrder) {
    constexpr std::size_t kCount = 1000;
    const std::vector<std::pair<std::size_t, std::string>> renamed = {
        {0, "FIRST.BAK"}, {1, "SECOND.BAK"}, {500, "MIDDLE._01"}, {998, "X"}, {999, "LAST.BAK"}};
    struct Order {
        const char* label;
        bool ownNamesFirst;  // every entry named its own name before the renames
        bool backwards;
    };
    for (const Order order : {Order{"in list order", false, false}, Order{"backwards", false, true},
                              Order{"renamed after all were named", true, false},
                              Order{"renamed backwards after all were named", true, true}}) {
        SCOPED_TRACE(order.label);
        FileList list = ListOf(kCount);
        if (order.ownNamesFirst)
            for (std::size_t i = 0; i < kCount; ++i) SetTargetName(list, i, list.entries[i].name);
        std::vector<std::string> wanted = OwnNamesBut(list, renamed);
        for (std::size_t step = 0; step < kCount; ++step) {
            const std::size_t i = order.backwards ? kCount - 1 - step : step;
            if (!order.ownNamesFirst || wanted[i] != list.entries[i].name)
                SetTargetName(list, i, wanted[i]);
        }
        EXPECT_EQ(TargetNamesOf(list), wanted);
        ASSERT_EQ(list.renamedTargets.size(), renamed.size());
        for (std::size_t k = 1; k < list.renamedTargets.size(); ++k)
            EXPECT_LT(list.renamedTargets[k - 1].index, list.renamedTargets[k].index);
    }
}

// A target named again: a piece after a piece, or back to the entry's own
// name, which then leaves the names held apart.
TEST(TargetNameTest, NamingAgainReplacesTheName) {
    FileList list = ListOf(5);
    for (std::size_t i = 0; i < 5; ++i) SetTargetName(list, i, list.entries[i].name);
    const std::vector<std::pair<std::string, std::vector<std::string>>> steps = {
        {"F2._01", {"F0.TXT", "F1.TXT", "F2._01", "F3.TXT", "F4.TXT"}},
        {"F2._02", {"F0.TXT", "F1.TXT", "F2._02", "F3.TXT", "F4.TXT"}},
        {"F2.TXT", {"F0.TXT", "F1.TXT", "F2.TXT", "F3.TXT", "F4.TXT"}},
        {"", {"F0.TXT", "F1.TXT", "", "F3.TXT", "F4.TXT"}},
    };
    for (const auto& [name, wanted] : steps) {
        SCOPED_TRACE(name);
        SetTargetName(list, 2, name);
        EXPECT_EQ(TargetNamesOf(list), wanted);
        EXPECT_EQ(list.renamedTargets.size(), name == "F2.TXT" ? 0u : 1u);
    }
}

TEST(TargetNameTest, TooLongANameIsRefusedAndChangesNothing) {
    FileList list = ListOf(2);
    SetTargetName(list, 0, "RENAMED.TXT");
    EXPECT_THROW(SetTargetName(list, 0, "THIRTEENCHARS"), std::length_error);
    EXPECT_THROW(SetTargetName(list, 1, "THIRTEENCHARS"), std::length_error);
    EXPECT_EQ(TargetNamesOf(list), (std::vector<std::string>{"RENAMED.TXT", ""}));
}

TEST(CrcTest, EachEntryKeepsItsOwnRegisterAndUnreadOnesTheStart) {
    FileList list = ListOf(6);
    SetCrc(list, 4, 0x12345678u);
    SetCrc(list, 1, 0u);
    SetCrc(list, 4, 0x9ABCDEF0u);
    const std::vector<std::uint32_t> wanted = {0xFFFFFFFFu, 0u,          0xFFFFFFFFu,
                                               0xFFFFFFFFu, 0x9ABCDEF0u, 0xFFFFFFFFu};
    for (std::size_t i = 0; i < wanted.size(); ++i) EXPECT_EQ(CrcOf(list, i), wanted[i]) << i;
}

}  // namespace
}  // namespace ferrix
