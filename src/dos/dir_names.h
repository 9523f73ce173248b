// The DOS names of the entries of host directories. A host entry whose name,
// upper-cased, is an 8.3 name appears under it (the first of several such
// host names in byte order keeps it); every other entry gets an alias
// BASE~N.EXT, given in byte order of the host names so that it stays the same
// while the directory's set of names does not change.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrix::dos {

// The names of one host directory ("." and ".." not included).
class DirectoryNames {
  public:
    // Replaces the set of host names.
    void Assign(std::vector<std::string> hostNames);
    void Add(const std::string& hostName);
    void Remove(const std::string& hostName);

    // Host name of the entry that has `dosName` (an upper-case 8.3 name);
    // nullptr when none has it. Only a name holding '~' can be an alias, so
    // other names are answered without forming the aliases.
    [[nodiscard]] const std::string* HostOf(std::string_view dosName);
    // DOS name of a host entry; nullptr when there is no such entry.
    [[nodiscard]] const std::string* DosOf(const std::string& hostName);
    // Every entry as DOS name to host name, in byte order of the DOS names.
    [[nodiscard]] const std::map<std::string, std::string, std::less<>>& ByDosName();

    [[nodiscard]] std::size_t size() const { return hostNames_.size(); }

  private:
    void FormNames();

    std::set<std::string> hostNames_;
    // Upper-cased host name to the host names that give it.
    std::map<std::string, std::set<std::string>, std::less<>> byUpper_;
    bool formed_ = false;
    std::map<std::string, std::string, std::less<>> dosToHost_;
    std::map<std::string, std::string> hostToDos_;
};

// Change stamp of a directory: identity and modification and change times.
struct DirectoryStamp {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    friend bool operator==(const DirectoryStamp&, const DirectoryStamp&) = default;
};
DirectoryStamp StampOf(const struct stat& dirStat);

// Names of recently used host directories, each checked against the
// directory's stamp on every use so that changes made from outside are seen;
// changes this process makes are applied in place, so that making many
// files in one directory does not read the directory again for each.
class DirectoryCache {
  public:
    // Names of the directory at `hostPath` whose stat is `dirStat`, read
    // again when its stamp changed. nullptr (errno set) when it cannot be
    // read. Valid until the next call.
    [[nodiscard]] DirectoryNames* Get(const std::string& hostPath, const struct stat& dirStat);

    // Tells that this process removed and added host names in the directory
    // whose stat before the change was `before`; `after` is its stat now.
    // The kept names follow the change when they were current before it,
    // else they are dropped.
    void NoteChange(const struct stat& before, const struct stat& after,
                    const std::vector<std::string>& removed, const std::vector<std::string>& added);

  private:
    struct Slot {
        DirectoryStamp stamp;
        DirectoryNames names;
        std::uint64_t lastUse = 0;
    };
    static constexpr std::size_t kMaxDirectories = 256;

    std::map<std::pair<std::uint64_t, std::uint64_t>, Slot> slots_;
    std::uint64_t useCounter_ = 0;
};

// Reads the names in a host directory, without "." and "..". False (errno
// set) when it cannot be read.
[[nodiscard]] bool ReadHostNames(const std::string& hostPath, std::vector<std::string>& names);

}  // namespace ferrix::dos
