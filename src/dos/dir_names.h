// The DOS names of the entries of host directories. A host entry whose name,
// upper-cased, is an 8.3 name appears under it (the first of several such
// host names in byte order keeps it); every other entry gets an alias
// BASE~N.EXT, given in byte order of the host names so that it stays the same
// while the directory's set of names does not change.
//
// Large directories are the common case for a copy, so what is kept between
// operations is small: per directory, a hash of each upper-cased short name
// and how the host spells it. The full listing (aliases, DOS order) is formed
// only when a search or an alias asks for it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ferrix::dos {

// The names read from one host directory, kept in one block.
class HostNameList {
  public:
    void Clear();
    void Append(std::string_view name);
    // Puts the names in byte order.
    void Sort();
    [[nodiscard]] std::size_t size() const { return starts_.size(); }
    [[nodiscard]] std::string_view operator[](std::size_t i) const;

  private:
    std::string text_;  // the names, each followed by a NUL
    std::vector<std::size_t> starts_;
};

// A file being written where the host cannot keep it unnamed lies under a
// hidden name that begins with this; such names are no entries for DOS.
inline constexpr std::string_view kUnfinishedFilePrefix = ".ferrix-unfinished-";
[[nodiscard]] bool IsUnfinishedFileName(std::string_view hostName);

// Reads the names in a host directory, without "." and ".." and the names
// of files not yet complete, in the order the host gives them. False (errno
// set) when it cannot be read.
[[nodiscard]] bool ReadHostNames(const std::string& hostPath, HostNameList& names);

// A DOS name held in place: at most 15 characters (every alias there can
// be), NUL-padded, so that comparing the blocks compares byte order.
struct DosNameText {
    char text[16] = {};
    [[nodiscard]] std::string_view view() const;
    friend bool operator==(const DosNameText& a, const DosNameText& b);
    friend bool operator<(const DosNameText& a, const DosNameText& b);
};
[[nodiscard]] DosNameText ToDosNameText(std::string_view name);

// Every entry of a directory under its DOS name: `host` indexes the list the
// names were formed from. Sorted by DOS name.
struct DosNameEntry {
    DosNameText dos;
    std::uint32_t host = 0;
};
// Forms the DOS names of `hostNames` (which must be in byte order).
void FormDosNames(const HostNameList& hostNames, std::vector<DosNameEntry>& entries);

// The short names of one host directory ("." and ".." not included), as a
// compact index: which upper-cased short names some host entry gives, and
// the host spelling that holds each. Names are told apart by a 62-bit hash;
// a spelling it gives is always tried on the host before it is used, and
// one that is not there makes the caller read the directory again.
class DirectoryNames {
  public:
    // Replaces the set of host names.
    void Assign(const HostNameList& hostNames);
    void Add(std::string_view hostName);
    void Remove(std::string_view hostName);

    // Host name of the entry that has the short name `dosName` (upper case)
    // as its own; false when no host name upper-cases to it. Aliases are not
    // looked at here.
    [[nodiscard]] bool HostOf(std::string_view dosName, std::string& hostName) const;

  private:
    // How the host spells an indexed name; kept in the low bits of its slot.
    enum Spelling : std::uint64_t { kUpper = 1, kLower = 2, kOther = 3 };
    static constexpr std::uint64_t kSpellingBits = 3;

    [[nodiscard]] std::size_t SlotOf(std::uint64_t hash) const;
    void Insert(std::uint64_t hash, Spelling spelling);
    void Erase(std::size_t slot);
    void Grow(std::size_t minimum);

    // Open addressing with linear probing; 0 is an empty slot, else the
    // name's hash with its spelling in the low bits.
    std::vector<std::uint64_t> slots_;
    std::size_t used_ = 0;
    // Every host spelling of the names held as kOther (mixed case, or
    // several names that upper-case alike), by hash: rare.
    std::multimap<std::uint64_t, std::string> others_;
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
    // The kept names of the directory whose stat is `dirStat`, when its
    // stamp has not changed since; nullptr otherwise. No host access.
    [[nodiscard]] DirectoryNames* Current(const struct stat& dirStat);
    // Names of the directory at `hostPath` read again and kept for
    // `dirStat`. nullptr (errno set) when it cannot be read. Valid until the
    // next call.
    [[nodiscard]] DirectoryNames* Refresh(const std::string& hostPath, const struct stat& dirStat);
    // Keeps names that were read from the directory anyway.
    void Keep(const struct stat& dirStat, const HostNameList& hostNames);

    // Host name of the entry that has the alias `alias` in the directory;
    // the aliases of the directory last asked are kept while its stamp
    // holds. False (errno set) when there is none.
    [[nodiscard]] bool HostOfAlias(const std::string& hostPath, const struct stat& dirStat,
                                   std::string_view alias, std::string& hostName);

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
    // The aliases of one directory, sorted by alias; `hosts` holds their
    // host names, each followed by a NUL, at `offset`.
    struct Aliases {
        bool valid = false;
        DirectoryStamp stamp;
        std::vector<std::pair<DosNameText, std::size_t>> byAlias;
        std::string hosts;
    };
    static constexpr std::size_t kMaxDirectories = 256;

    Slot& SlotFor(const DirectoryStamp& stamp);

    std::map<std::pair<std::uint64_t, std::uint64_t>, Slot> slots_;
    std::uint64_t useCounter_ = 0;
    Aliases aliases_;
};

}  // namespace ferrix::dos
