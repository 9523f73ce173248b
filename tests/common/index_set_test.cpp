// The flat set of list positions: found by what the listed items hold, also
// when hashes collide and after the table has grown.
#include "common/index_set.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ferrix {
namespace {

// Items and the hash the set is given for them: either their own, or one
// shared by every item, so that every lookup has to walk past the others.
struct HashCase {
    const char* label;
    std::function<std::size_t(const std::string&)> hash;
};

class IndexSetTest : public ::testing::TestWithParam<HashCase> {
  protected:
    void SetUp() override {
        // More items than the first table holds, so the table grows several
        // times; some texts repeat, as two files can get one target name.
        for (int i = 0; i < 500; ++i) items.push_back("NAME" + std::to_string(i % 400));
    }
    [[nodiscard]] bool Holds(const IndexSet& set, const std::string& text) const {
        return set.Contains(GetParam().hash(text),
                            [&](std::uint32_t position) { return items[position] == text; });
    }
    void Add(IndexSet& set, std::uint32_t position) const {
        set.Insert(position, GetParam().hash(items[position]),
                   [&](std::uint32_t held) { return GetParam().hash(items[held]); });
    }

    std::vector<std::string> items;
};

TEST_P(IndexSetTest, FindsWhatWasAddedAndNothingElse) {
    IndexSet set;
    EXPECT_FALSE(Holds(set, "NAME0"));
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i]);
        // The first of each text is new; its repeats find it.
        EXPECT_EQ(Holds(set, items[i]), i >= 400);
        if (!Holds(set, items[i])) Add(set, i);
        EXPECT_TRUE(Holds(set, items[i]));
    }
    EXPECT_EQ(set.size(), 400u);
    EXPECT_TRUE(Holds(set, "NAME0"));
    EXPECT_TRUE(Holds(set, "NAME399"));
    EXPECT_FALSE(Holds(set, "NAME400"));
    EXPECT_FALSE(Holds(set, ""));
    set.Clear();
    EXPECT_EQ(set.size(), 0u);
    EXPECT_FALSE(Holds(set, "NAME0"));
}

// Room made for every item at once: the same answers, and room enough for
// more than were reserved for.
TEST_P(IndexSetTest, AReservedTableFindsTheSameAndStillGrows) {
    IndexSet set;
    set.Reserve(100);
    for (std::uint32_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(items[i]);
        EXPECT_EQ(Holds(set, items[i]), i >= 400);
        if (!Holds(set, items[i])) Add(set, i);
    }
    EXPECT_EQ(set.size(), 400u);
    for (std::uint32_t i = 0; i < 400; ++i) EXPECT_TRUE(Holds(set, items[i])) << items[i];
    EXPECT_FALSE(Holds(set, "NAME400"));
    // A table already there is kept as it is.
    set.Reserve(10);
    EXPECT_TRUE(Holds(set, "NAME7"));
}

INSTANTIATE_TEST_SUITE_P(
    Hashes, IndexSetTest,
    ::testing::Values(HashCase{"OwnHash",
                               [](const std::string& s) { return std::hash<std::string>{}(s); }},
                      HashCase{"OneHashForAll", [](const std::string&) { return std::size_t{7}; }}),
    [](const ::testing::TestParamInfo<HashCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace ferrix
