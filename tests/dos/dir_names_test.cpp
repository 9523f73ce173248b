#include "dos/dir_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "dos/dos_names.h"

namespace ferrix::dos {
namespace {

// The host name that holds `dosName` among `present`: the first in byte
// order of those that upper-case to it.
std::string ReferenceHostOf(const std::set<std::string>& present, const std::string& dosName) {
    for (const std::string& name : present) {
        if (UpperAscii(name) == dosName) return name;
    }
    return "";
}

std::string IndexHostOf(const DirectoryNames& names, const std::string& dosName) {
    std::string host;
    return names.HostOf(dosName, host) ? host : "";
}

// Names whose DOS names the checks ask for, with every spelling a host may
// give them: upper, lower, mixed, and names that need an alias.
std::vector<std::string> Spellings(int i) {
    const std::string n = std::to_string(i);
    return {"F" + n + ".DAT", "f" + n + ".dat", "F" + n + ".dat", "f" + n + ".Dat",
            "file number " + n + ".dat"};
}

TEST(DirectoryNames, IndexFollowsAddsAndRemovesInAnyOrder) {
    DirectoryNames names;
    std::set<std::string> present;
    constexpr int kNames = 1500;
    auto check = [&](const char* phase) {
        SCOPED_TRACE(phase);
        for (int i = 0; i < kNames; ++i) {
            const std::string dosName = "F" + std::to_string(i) + ".DAT";
            ASSERT_EQ(IndexHostOf(names, dosName), ReferenceHostOf(present, dosName)) << dosName;
        }
        EXPECT_EQ(IndexHostOf(names, "FILENU~1.DAT"), "");
    };
    // Grows through several sizes, one spelling per name.
    for (int i = 0; i < kNames; ++i) {
        const std::string name = Spellings(i)[static_cast<std::size_t>(i % 5)];
        names.Add(name);
        present.insert(name);
    }
    check("one spelling each");
    // Further spellings of some names, and adding a name twice.
    for (int i = 0; i < kNames; i += 3) {
        for (const std::string& name : Spellings(i)) {
            names.Add(name);
            present.insert(name);
        }
    }
    check("several spellings");
    // Removing in an order unrelated to the adds empties probe runs in
    // their middle; removing what is absent changes nothing.
    for (int step = 0; step < 4 * kNames; ++step) {
        const int i = (step * 7919) % kNames;
        const std::string name = Spellings(i)[static_cast<std::size_t>(step % 5)];
        names.Remove(name);
        present.erase(name);
        if (step % 977 == 0) check("while removing");
    }
    check("after removing");
    // Re-adding after removal, and a fresh assignment replacing it all.
    for (int i = 0; i < kNames; i += 2) {
        names.Add(Spellings(i)[1]);
        present.insert(Spellings(i)[1]);
    }
    check("re-added");
    HostNameList list;
    present.clear();
    for (const char* name : {"Report.Doc", "report.doc", "README", "long file name.text"}) {
        list.Append(name);
        present.insert(name);
    }
    names.Assign(list);
    EXPECT_EQ(IndexHostOf(names, "REPORT.DOC"), "Report.Doc");
    EXPECT_EQ(IndexHostOf(names, "README"), "README");
    EXPECT_EQ(IndexHostOf(names, "F0.DAT"), "");
    names.Remove("Report.Doc");
    EXPECT_EQ(IndexHostOf(names, "REPORT.DOC"), "report.doc");
    names.Remove("report.doc");
    EXPECT_EQ(IndexHostOf(names, "REPORT.DOC"), "");
}

std::vector<std::string> FormedNames(std::vector<std::string> hostNames) {
    HostNameList list;
    for (const std::string& name : hostNames) list.Append(name);
    list.Sort();
    std::vector<DosNameEntry> entries;
    FormDosNames(list, entries);
    std::vector<std::string> out;
    for (const DosNameEntry& entry : entries) {
        out.push_back(std::string(entry.dos.view()) + "=" + std::string(list[entry.host]));
    }
    return out;
}

TEST(DirectoryNames, AliasesStayUniqueAcrossStems) {
    // Two stems meet at the tenth alias, where the base is cut to five.
    std::vector<std::string> hosts;
    for (int i = 0; i < 10; ++i) {
        hosts.push_back("abcdex " + std::to_string(i));
        hosts.push_back("abcdey " + std::to_string(i));
    }
    const auto formed = FormedNames(hosts);
    ASSERT_EQ(formed.size(), 20u);
    // In DOS order, where 'X' comes before '~'.
    EXPECT_EQ(formed[0], "ABCDEX~1=abcdex 0");
    EXPECT_EQ(formed[17], "ABCDEY~9=abcdey 8");
    EXPECT_EQ(formed[18], "ABCDE~10=abcdex 9");
    EXPECT_EQ(formed[19], "ABCDE~11=abcdey 9");
    // A host name that is itself the alias a stem would give keeps it.
    EXPECT_EQ(FormedNames({"readme long", "Readme~1", "readme~2.txt"}),
              (std::vector<std::string>{"README~1=Readme~1", "README~2=readme long",
                                        "README~2.TXT=readme~2.txt"}));
}

}  // namespace
}  // namespace ferrix::dos
