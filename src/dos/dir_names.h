// The DOS names of the entries of host directories. A host entry whose name,
// upper-cased, is an 8.3 name appears under it (the first of several such
// host names in byte order keeps it); every other entry gets an alias
// BASE~N.EXT, given in byte order of the host names so that it stays the same
// while the directory's set of names does not change.
//
// Large directories are the common case for a copy, so what is kept between
// operations is small: per directory, a hash of each upper-cased short name
// and how the host spells it, and the aliases with the host names they stand
// for, formed once each time the directory is read. A lookup is a hash
// probe; the full listing in DOS order is formed only when a search asks.
//
// Within a run an alias stays with its host name while that name exists:
// when files of a directory are erased, the others keep their aliases
// (given afresh by the rule, a later alias would move down into the gap and
// a name listed before the erase would reach another file). New names get
// the lowest numbers their stems leave free.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ferrix::dos {

// The names read from one host directory, kept in one block.
class HostNameList {
  public:
    void Clear();
    // Adds a name with the entry type the host gave for it (a dirent d_type;
    // DT_UNKNOWN when it is not known).
    void Append(std::string_view name, unsigned char type = 0);
    // Puts the names in byte order.
    void Sort();
    [[nodiscard]] std::size_t size() const { return starts_.size(); }
    [[nodiscard]] std::string_view operator[](std::size_t i) const;
    // True when the host said the entry is a regular file or a directory
    // itself (not a link, a device or a type it did not give).
    [[nodiscard]] bool Plain(std::size_t i) const;

  private:
    std::string text_;  // each name's type byte, the name and a NUL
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
// As ReadHostNames, for the directory open as `dirFd` (an O_PATH descriptor
// will do); the descriptor stays open.
[[nodiscard]] bool ReadHostNamesAt(int dirFd, HostNameList& names);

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

// The aliases of one directory: each alias with the host name it stands for,
// found by a hash probe either way.
class DirectoryAliases {
  public:
    void Clear();
    // Adds an alias not yet held, for a host name not yet held; `plain` as
    // for DirectoryNames::Add.
    void Add(const DosNameText& alias, std::string_view hostName, bool plain = false);
    // Lets go of the alias of `hostName`, if it has one.
    void Remove(std::string_view hostName);

    [[nodiscard]] bool Holds(const DosNameText& alias) const;
    // Host name of the entry with the alias `alias`; false when none.
    // `plain` (when given) tells whether the host gave it as a regular file
    // or a directory itself.
    [[nodiscard]] bool HostOf(std::string_view alias, std::string& hostName,
                              bool* plain = nullptr) const;
    // The alias of `hostName`; nullptr when it has none.
    [[nodiscard]] const DosNameText* AliasOf(std::string_view hostName) const;
    [[nodiscard]] bool empty() const { return live_ == 0; }
    [[nodiscard]] std::size_t MemoryBytes() const;

  private:
    struct Item {
        DosNameText alias;
        std::uint32_t host = 0;  // offset of the host name in hosts_
        bool live = true;
        bool plain = false;
    };
    // Slot of `hash` in `index` for the item that `same` accepts, or the
    // empty slot where it would go.
    template <typename Same>
    [[nodiscard]] std::size_t Probe(const std::vector<std::uint32_t>& index, std::uint64_t hash,
                                    Same same) const;
    void Grow();
    [[nodiscard]] std::string_view HostText(const Item& item) const;

    std::string hosts_;  // each host name followed by a NUL
    std::vector<Item> items_;
    // Open addressing with linear probing: item number + 1, 0 when empty.
    // Items let go of stay in both indexes, marked as no longer live.
    std::vector<std::uint32_t> byAlias_;
    std::vector<std::uint32_t> byHost_;
    std::size_t live_ = 0;
};

// The short names of one host directory ("." and ".." not included), as a
// compact index: which upper-cased short names some host entry gives, and
// the host spelling that holds each. Names are told apart by a 62-bit hash;
// a spelling it gives is always tried on the host before it is used, and
// one that is not there makes the caller read the directory again.
class DirectoryNames {
  public:
    // Replaces the set of host names; adds to `unowned` (when given) the
    // index of every host name that holds no short name of its own.
    void Assign(const HostNameList& hostNames, std::vector<std::uint32_t>* unowned = nullptr);
    // Adds a host name; `plain` when it is known to be a regular file or a
    // directory itself (see HostNameList::Plain).
    void Add(std::string_view hostName, bool plain = false);
    void Remove(std::string_view hostName);

    // Host name of the entry that has the short name `dosName` (upper case)
    // as its own; false when no host name upper-cases to it. Aliases are not
    // looked at here. `plain` (when given) tells whether every spelling of
    // the name was known to be a regular file or a directory.
    [[nodiscard]] bool HostOf(std::string_view dosName, std::string& hostName,
                              bool* plain = nullptr) const;
    // Whether some host name upper-cases to the short name `dosName`.
    [[nodiscard]] bool Holds(std::string_view dosName) const;
    // Whether `hostName` is the spelling that holds its upper-cased short
    // name (the first in byte order of those that upper-case alike).
    [[nodiscard]] bool Owns(std::string_view hostName, std::string_view upper) const;

    // Bytes held for the names (about 11 to 21 per short name).
    [[nodiscard]] std::size_t MemoryBytes() const;

  private:
    // How the host spells an indexed name, and whether some spelling of it
    // may be anything but a plain entry; kept in the low bits of its slot.
    enum Spelling : std::uint64_t { kUpper = 1, kLower = 2, kOther = 3 };
    static constexpr std::uint64_t kSpellingMask = 3;
    static constexpr std::uint64_t kNotPlain = 4;
    static constexpr std::uint64_t kSpellingBits = 7;

    // "NAMEXXXX.EXT": no longer host name upper-cases to an 8.3 name.
    static constexpr std::size_t kLongestShortName = 12;

    void AddShort(std::string_view hostName, const std::string& upper, bool plain);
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

// A host's clocks in nanoseconds: the monotonic one that paces the checks,
// and the wall clock that the host stamps directories with.
[[nodiscard]] std::int64_t MonotonicNow();
[[nodiscard]] std::int64_t WallNow();

// Names of recently used host directories, checked against the directory's
// stamp so that changes made from outside are seen; changes this process
// makes are applied in place, so that making many files in one directory
// does not read the directory again for each.
//
// A change in the same clock tick as a directory's change time leaves the
// time as it was, so names read while that time was less than
// kUnsettledTime old, or followed by changes of our own (whose stamp is not
// read back), are trusted only until kUnsettledTime after they were read:
// then they are read again.
class DirectoryCache {
  public:
    static constexpr std::int64_t kUnsettledTime = 100'000'000;  // ns
    // At most this many directories, and about this many bytes of names,
    // are kept; the least recently used go first. The last few directories
    // used are kept even beyond the caps.
    static constexpr std::size_t kMaxDirectories = 256;
    static constexpr std::size_t kMaxNameBytes = std::size_t{1} << 20;
    static constexpr std::size_t kRecentDirectories = 4;

    // The kept names of the directory whose stat is `dirStat` at the
    // monotonic time `now`, when they may be trusted; nullptr otherwise. No
    // host access.
    [[nodiscard]] DirectoryNames* Current(const struct stat& dirStat, std::int64_t now);
    // Names of the directory open as `dirFd` read again and kept for
    // `dirStat`, its stat taken just before. nullptr (errno set) when it
    // cannot be read. Valid until the next call.
    [[nodiscard]] DirectoryNames* Refresh(int dirFd, const struct stat& dirStat, std::int64_t now);
    // Keeps names that were read from the directory anyway.
    void Keep(const struct stat& dirStat, const HostNameList& hostNames, std::int64_t now);

    // As Keep, and gives every entry of the directory under its DOS name,
    // sorted by DOS name; `hostNames` must be in byte order.
    void KeepAndName(const struct stat& dirStat, const HostNameList& hostNames, std::int64_t now,
                     std::vector<DosNameEntry>& entries);

    // Host name of the entry that has the alias `alias` in the directory
    // open as `dirFd`, from the aliases kept with its names (read again when
    // they may not be trusted). False (errno set) when there is none.
    // `plain` (when given) as for DirectoryAliases::HostOf.
    [[nodiscard]] bool HostOfAlias(int dirFd, const struct stat& dirStat, std::int64_t now,
                                   std::string_view alias, std::string& hostName,
                                   bool* plain = nullptr);

    // Nothing kept is trusted any more without reading the directory again
    // (the medium may have been changed); the aliases are still handed on
    // to names still there when it is read.
    void Distrust();

    // Tells that this process has just removed and added host names in the
    // directory (`device`, `inode`); `addedPlain` when the added entries are
    // regular files or directories themselves. The kept names follow the
    // change; the directory's next stamp is taken as ours when its change
    // time is not later than now.
    void NoteChange(std::uint64_t device, std::uint64_t inode,
                    const std::vector<std::string>& removed, const std::vector<std::string>& added,
                    bool addedPlain = true);

    // Bytes held for names, all directories together.
    [[nodiscard]] std::size_t MemoryBytes() const;

  private:
    struct Slot {
        DirectoryStamp stamp;
        DirectoryNames names;
        DirectoryAliases aliases;
        // A change of ours may have moved an alias: formed again, from the
        // directory, at the next alias lookup.
        bool aliasesStale = false;
        std::uint64_t lastUse = 0;
        // Monotonic time the names were read; whether they may be trusted
        // past kUnsettledTime after it; the wall time up to which a new
        // change time is our own doing (0: none since the read).
        std::int64_t readAt = 0;
        bool settled = false;
        std::int64_t ownUntil = 0;
        // The set of names (each with whether the host gave it as a plain
        // entry) the slot stands for, as a sum of keyed hashes and a count:
        // a directory read again only because our own changes left its stamp
        // in doubt most often holds just that set, and then what was formed
        // from the names stands. Known from an assignment on, through our
        // additions; a removal makes it unknown until the next one.
        std::uint64_t digest = 0;
        std::size_t digestCount = 0;
        bool digestKnown = false;
    };
    Slot& SlotFor(const DirectoryStamp& stamp, std::int64_t now);
    // The slot of the directory when its names may be trusted at `now`.
    Slot* CurrentSlot(const struct stat& dirStat, std::int64_t now);
    // Takes `hostNames` (whose digest is `digest`) as the directory's names
    // and forms its aliases, handing on the aliases of names still there.
    void Assign(Slot& slot, const HostNameList& hostNames, std::uint64_t digest);
    // The digest of a set of names (see Slot::digest).
    static std::uint64_t DigestOf(const HostNameList& hostNames);
    // Marks names just read at `now` from a directory of stamp `stamp`.
    static void MarkRead(Slot& slot, std::int64_t now);
    // Lets go of the least recently used directories beyond the caps,
    // never `keep`.
    void Trim(const Slot& keep);

    // Found by identity several times for every file copied: hashed.
    struct IdentityHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& id) const {
            return static_cast<std::size_t>((id.first * 0x9e3779b97f4a7c15ULL) ^ id.second);
        }
    };
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, Slot, IdentityHash> slots_;
    std::uint64_t useCounter_ = 0;
};

}  // namespace ferrix::dos
