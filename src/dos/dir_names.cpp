/*
 * Gives the entries of host directories DOS names and finds the host name behind a DOS name. A
 * directory is read into a `HostNameList`, and names that are short once upper-cased go into
 * `DirectoryNames`. The rest, and further spellings of a short name already owned, get numbered
 * aliases in `DirectoryAliases`. `DirectoryCache` keeps both per device and inode and compares
 * stamps to decide whether they still hold. After its own changes the program calls `NoteChange`,
 * so that the next lookup need not always read again.
 */
#include "dos/dir_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <random>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "dos/dos_names.h"

namespace ferrix::dos {
namespace {

// Mixes every bit of `h` into every other, so that its low bits spread well.
std::uint64_t Mixed(std::uint64_t h) {
    // Each step can be undone (a shift folded in, or a product with an odd number), so two
    // different inputs never end up the same here.
    h ^= h >> 30;
    h *= 0xbf58476d1ce4e5b9ULL;
    h ^= h >> 27;
    h *= 0x94d049bb133111ebULL;
    h ^= h >> 31;
    return h;
}

// Hash of an upper-cased name.
std::uint64_t NameHash(std::string_view upper) {
    return Mixed(std::hash<std::string_view>{}(upper));
}

// A host name's share of a directory's digest: keyed with a number drawn once
// per process, so that no set of names can be chosen from outside to give
// the sum of another.
std::uint64_t EntryDigest(std::string_view hostName, bool plain) {
    // Digests can only be compared within one run of the process, as the next run draws another
    // key.
    static const std::uint64_t key = [] {
        std::random_device random;
        return (static_cast<std::uint64_t>(random()) << 32) ^ random();
    }();
    // The kind goes into the start value, so a name that stays while its entry changes between
    // plain and not plain still changes the digest.
    std::uint64_t h = key ^ (plain ? 0x9e3779b97f4a7c15ULL : 0);
    for (const char c : hostName) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    // The digests of a directory are added up, so each must be well mixed first or similar names
    // would give related sums.
    return Mixed(h);
}

}  // namespace

// ------------------------------------------------------------ host names

void HostNameList::Clear() {
    text_.clear();
    starts_.clear();
}

// Each entry is stored as one type byte, the name and a zero byte, and `starts_` holds the offset
// of the name. Appending "AB" and then "C" to an empty list gives the starts 1 and 5.
void HostNameList::Append(std::string_view name, unsigned char type) {
    text_.push_back(static_cast<char>(type));
    starts_.push_back(text_.size());
    text_.append(name);
    text_.push_back('\0');
}

// The zero byte ends the view. The view points into `text_`, so it must not be used after a later
// `Append` or `Clear`.
std::string_view HostNameList::operator[](std::size_t i) const {
    return std::string_view(text_.data() + starts_[i]);
}

bool HostNameList::Plain(std::size_t i) const {
    const auto type = static_cast<unsigned char>(text_[starts_[i] - 1]);
    // Links count as not plain, and so do entries whose file system reports no type.
    return type == DT_REG || type == DT_DIR;
}

// Only the offsets are sorted. The text stays where it is, so each type byte remains just in front
// of its name.
void HostNameList::Sort() {
    std::sort(starts_.begin(), starts_.end(), [this](std::size_t a, std::size_t b) {
        return std::string_view(text_.data() + a) < std::string_view(text_.data() + b);
    });
}

bool IsUnfinishedFileName(std::string_view hostName) {
    return hostName.starts_with(kUnfinishedFilePrefix);
}

namespace {

// Takes over `dir` and closes it on every path. After a failure `names` may hold the part read so
// far.
bool ReadOpenDirectory(DIR* dir, HostNameList& names) {
    // `readdir` returns null both at the end and on an error; only `errno` tells them apart, so it
    // must be zero before each call.
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0 &&
            !IsUnfinishedFileName(entry->d_name)) {
            names.Append(entry->d_name, entry->d_type);
        }
        errno = 0;
    }
    // Saved first because `closedir` may set `errno` itself.
    const int readError = errno;
    closedir(dir);
    errno = readError;
    return readError == 0;
}

}  // namespace

bool ReadHostNames(const std::string& hostPath, HostNameList& names) {
    names.Clear();
    DIR* dir = opendir(hostPath.c_str());
    if (dir == nullptr) return false;
    return ReadOpenDirectory(dir, names);
}

bool ReadHostNamesAt(int dirFd, HostNameList& names) {
    names.Clear();
    // Opening "." gives a descriptor with a read position of its own, so the caller's `dirFd` is
    // neither moved nor closed.
    const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        // `fdopendir` takes over the descriptor only when it succeeds. Here it must still be
        // closed, without losing the error that the caller will look at.
        const int error = errno;
        ::close(fd);
        errno = error;
        return false;
    }
    return ReadOpenDirectory(dir, names);
}

// ------------------------------------------------------------- DOS names

std::string_view DosNameText::view() const {
    return std::string_view(text, strnlen(text, sizeof text));
}

// Compares the whole array, including what follows the name, so equal names compare equal only
// when the bytes after them agree too.
bool operator==(const DosNameText& a, const DosNameText& b) {
    return std::memcmp(a.text, b.text, sizeof a.text) == 0;
}

bool operator<(const DosNameText& a, const DosNameText& b) {
    return std::memcmp(a.text, b.text, sizeof a.text) < 0;
}

DosNameText ToDosNameText(std::string_view name) {
    DosNameText out;
    // Cuts a longer name so that the last byte of the array is never written. Callers that look up
    // a name of unknown length must check it first, as `DirectoryAliases::HostOf` does.
    std::memcpy(out.text, name.data(), std::min(name.size(), sizeof out.text - 1));
    return out;
}

// Names a directory from nothing, without regard to aliases given earlier;
// `DirectoryCache::KeepAndName` is the form that keeps them. `hostNames` must already be sorted.
void FormDosNames(const HostNameList& hostNames, std::vector<DosNameEntry>& entries) {
    entries.clear();
    const auto count = static_cast<std::uint32_t>(hostNames.size());
    // Short names first: an alias must never take a name a host entry has.
    // The host names are in byte order, so a stable sort by DOS name leaves
    // the first of several names that upper-case alike in front.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::string upper = UpperAscii(hostNames[i]);
        if (IsShortName(upper)) entries.push_back({ToDosNameText(upper), i});
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DosNameEntry& a, const DosNameEntry& b) { return a.dos < b.dos; });
    // Keeps the first of each group of equal names. With "ABC", "Abc" and "abc", all three become
    // ABC, "ABC" keeps it, and the other two go on to get aliases.
    entries.erase(
        std::unique(entries.begin(), entries.end(),
                    [](const DosNameEntry& a, const DosNameEntry& b) { return a.dos == b.dos; }),
        entries.end());
    // The entries up to here are sorted and stay in place while aliases are appended behind them,
    // so the binary search must stop at this count.
    const std::size_t shortCount = entries.size();
    std::vector<bool> owner(count, false);
    for (const DosNameEntry& entry : entries) owner[entry.host] = true;
    auto shortTaken = [&](const DosNameText& name) {
        return std::binary_search(
            entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(shortCount),
            DosNameEntry{name, 0},
            [](const DosNameEntry& a, const DosNameEntry& b) { return a.dos < b.dos; });
    };
    // Aliases in byte order of the host names. The next number to try is
    // kept per alias stem so that many similar names stay cheap.
    std::unordered_map<std::string, int> nextNumber;
    // Aliases are checked across all stems, since the numbers are only counted per stem and two
    // stems could arrive at the same text.
    std::unordered_set<std::string> aliasesTaken;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (owner[i]) continue;
        const std::string_view host = hostNames[i];
        // The alias with number 1 serves as the key of the stem. The map makes a missing count 0,
        // which the next line turns into the first number, 1.
        int& n = nextNumber[MakeAlias(host, 1)];
        if (n == 0) n = 1;
        std::string alias = MakeAlias(host, n);
        while (shortTaken(ToDosNameText(alias)) || aliasesTaken.count(alias) != 0) {
            alias = MakeAlias(host, ++n);
        }
        // Steps past the number just given. If 1 was taken and this name got 2, the next name of
        // the stem starts at 3.
        ++n;
        entries.push_back({ToDosNameText(alias), i});
        aliasesTaken.insert(std::move(alias));
    }
    // All DOS names differ by now, so the order of equal ones no longer matters and a plain sort
    // will do.
    std::sort(entries.begin(), entries.end(),
              [](const DosNameEntry& a, const DosNameEntry& b) { return a.dos < b.dos; });
}

// ------------------------------------------------------------- aliases

namespace {

std::uint64_t TextHash(std::string_view text) {
    return NameHash(text);
}

}  // namespace

void DirectoryAliases::Clear() {
    hosts_.clear();
    items_.clear();
    byAlias_.clear();
    byHost_.clear();
    live_ = 0;
}

// Items hold an offset and not a pointer, because `hosts_` may move when it grows. The view
// returned is good only until then.
std::string_view DirectoryAliases::HostText(const Item& item) const {
    return std::string_view(hosts_.data() + item.host);
}

// Linear probing: returns the slot of the first item that `same` accepts, or the free slot that
// ends the run. Slots hold the item number plus 1, with 0 for free. The size must be a power of
// two for the mask to work, and at least one slot must be free or the loop would not end.
template <typename Same>
std::size_t DirectoryAliases::Probe(const std::vector<std::uint32_t>& index, std::uint64_t hash,
                                    Same same) const {
    const std::size_t mask = index.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        if (index[i] == 0 || same(items_[index[i] - 1])) return i;
    }
}

// Keeps both indexes at most half full, with room for one more item. Seven items fit 16 slots, as
// 2 * 8 is 16; with eight, 18 are needed and the size becomes 32. Removed items are counted
// because they still take up slots.
void DirectoryAliases::Grow() {
    std::size_t capacity = 16;
    while (capacity < 2 * (items_.size() + 1)) capacity *= 2;
    if (capacity <= byAlias_.size()) return;
    byAlias_.assign(capacity, 0);
    byHost_.assign(capacity, 0);
    // The numbers of the items do not change, only their slots. The predicate that accepts nothing
    // makes `Probe` stop at the first free slot.
    for (std::uint32_t n = 0; n < items_.size(); ++n) {
        const Item& item = items_[n];
        byAlias_[Probe(byAlias_, TextHash(item.alias.view()), [](const Item&) { return false; })] =
            n + 1;
        byHost_[Probe(byHost_, TextHash(HostText(item)), [](const Item&) { return false; })] =
            n + 1;
    }
}

// Does not look for duplicates: the caller must make sure that neither the alias nor the host name
// is live already.
void DirectoryAliases::Add(const DosNameText& alias, std::string_view hostName, bool plain) {
    // Must come before the probes below, which need a free slot to stop at.
    Grow();
    Item item;
    item.alias = alias;
    item.plain = plain;
    item.host = static_cast<std::uint32_t>(hosts_.size());
    hosts_.append(hostName);
    hosts_.push_back('\0');
    items_.push_back(item);
    const auto number = static_cast<std::uint32_t>(items_.size());
    byAlias_[Probe(byAlias_, TextHash(alias.view()), [](const Item&) { return false; })] = number;
    byHost_[Probe(byHost_, TextHash(hostName), [](const Item&) { return false; })] = number;
    ++live_;
}

// The pointer returned points into `items_`, so it must not be kept across an `Add` or a `Clear`.
const DosNameText* DirectoryAliases::AliasOf(std::string_view hostName) const {
    // With nothing live the indexes may be empty, and `Probe` must not be called on an empty
    // index, as its mask would wrap round.
    if (live_ == 0) return nullptr;
    const std::size_t slot = Probe(byHost_, TextHash(hostName), [&](const Item& item) {
        return item.live && HostText(item) == hostName;
    });
    return byHost_[slot] == 0 ? nullptr : &items_[byHost_[slot] - 1].alias;
}

bool DirectoryAliases::Holds(const DosNameText& alias) const {
    if (live_ == 0) return false;
    const std::size_t slot = Probe(byAlias_, TextHash(alias.view()), [&](const Item& item) {
        return item.live && item.alias == alias;
    });
    return byAlias_[slot] != 0;
}

bool DirectoryAliases::HostOf(std::string_view alias, std::string& hostName, bool* plain) const {
    // A name too long for the array is refused before it is converted; cut short, it could match
    // the alias of another entry.
    if (live_ == 0 || alias.size() >= sizeof(DosNameText::text)) return false;
    const DosNameText key = ToDosNameText(alias);
    const std::size_t slot = Probe(byAlias_, TextHash(key.view()), [&](const Item& item) {
        return item.live && item.alias == key;
    });
    if (byAlias_[slot] == 0) return false;
    const Item& item = items_[byAlias_[slot] - 1];
    hostName = HostText(item);
    if (plain != nullptr) *plain = item.plain;
    return true;
}

void DirectoryAliases::Remove(std::string_view hostName) {
    if (live_ == 0) return;
    const std::size_t slot = Probe(byHost_, TextHash(hostName), [&](const Item& item) {
        return item.live && HostText(item) == hostName;
    });
    if (byHost_[slot] == 0) return;
    // The item stays in both indexes so that no probe run is broken.
    items_[byHost_[slot] - 1].live = false;
    // Removed items pile up until the last live one goes; then everything is dropped at once and
    // the indexes start again from empty.
    if (--live_ == 0) Clear();
}

std::size_t DirectoryAliases::MemoryBytes() const {
    return hosts_.capacity() + items_.capacity() * sizeof(Item) +
           (byAlias_.capacity() + byHost_.capacity()) * sizeof(std::uint32_t);
}

// ------------------------------------------------------- directory index

std::size_t DirectoryNames::SlotOf(std::uint64_t hash) const {
    if (slots_.empty()) return 0;
    const std::size_t mask = slots_.size() - 1;
    // The low bits of a stored value hold the spelling and the kind and are cleared in the hash,
    // so the home slot is taken from the bits above them.
    for (std::size_t i = (hash >> 3) & mask;; i = (i + 1) & mask) {
        if (slots_[i] == 0 || (slots_[i] & ~kSpellingBits) == hash) return i;
    }
}

// Makes room for `minimum` entries with at most three quarters of the slots used: 12 entries fit
// 16 slots (48 against 48), 13 need 32.
void DirectoryNames::Grow(std::size_t minimum) {
    std::size_t capacity = 16;
    while (capacity * 3 < minimum * 4) capacity *= 2;
    if (capacity <= slots_.size()) return;
    std::vector<std::uint64_t> old(capacity, 0);
    // After the swap `slots_` is the new, zeroed table and `old` holds the values to put back.
    // These all have different hashes, so each search ends at a free slot.
    old.swap(slots_);
    for (const std::uint64_t value : old) {
        if (value != 0) slots_[SlotOf(value & ~kSpellingBits)] = value;
    }
}

void DirectoryNames::Insert(std::uint64_t hash, Spelling spelling) {
    // May move every entry, so the slot is looked up only afterwards.
    Grow(used_ + 1);
    const std::size_t slot = SlotOf(hash);
    if (slots_[slot] == 0) ++used_;
    // Replaces the whole value, so a kind noted earlier is lost; `AddShort` sets it again after
    // the call.
    slots_[slot] = hash | spelling;
}

void DirectoryNames::Erase(std::size_t slot) {
    // Backward shift: later entries of the probe run move up into the gap.
    const std::size_t mask = slots_.size() - 1;
    std::size_t gap = slot;
    for (std::size_t i = (gap + 1) & mask; slots_[i] != 0; i = (i + 1) & mask) {
        // An example with 16 slots, the gap at 3 and an entry at 5: with home 2 it is 3 steps from
        // home and 2 from the gap, so it moves. With home 4 it is only 1 step from home and must
        // stay, as a search starting at 4 would not see slot 3.
        const std::size_t home = ((slots_[i] & ~kSpellingBits) >> 3) & mask;
        // The entry may fill the gap when its home is not between the gap
        // and itself (cyclically).
        if (((i - home) & mask) >= ((i - gap) & mask)) {
            slots_[gap] = slots_[i];
            gap = i;
        }
    }
    // The last gap is where the run now has one entry less. Only this slot is freed; the earlier
    // ones have been filled again.
    slots_[gap] = 0;
    --used_;
}

// Indexes are appended to `unowned` and not put in order: names that are not short come first,
// further spellings after them. The caller has to sort them if order matters.
void DirectoryNames::Assign(const HostNameList& hostNames, std::vector<std::uint32_t>* unowned) {
    slots_.clear();
    used_ = 0;
    others_.clear();
    // Sized once for the largest possible count, so the table does not grow while it is filled.
    Grow(hostNames.size());
    for (std::uint32_t i = 0; i < hostNames.size(); ++i) {
        const std::string_view host = hostNames[i];
        // Longer than any 8.3 name: no need to look closer.
        if (host.size() <= kLongestShortName) {
            const std::string upper = UpperAscii(host);
            if (IsShortName(upper)) {
                AddShort(host, upper, hostNames.Plain(i));
                continue;
            }
        }
        if (unowned != nullptr) unowned->push_back(i);
    }
    // Where several spellings give one short name, all but the first in
    // byte order are unowned too.
    if (unowned == nullptr || others_.empty()) return;
    // This needs a second pass because the owner of a short name is known only when all its
    // spellings have been added.
    for (std::uint32_t i = 0; i < hostNames.size(); ++i) {
        const std::string_view host = hostNames[i];
        if (host.size() > kLongestShortName) continue;
        const std::string upper = UpperAscii(host);
        if (IsShortName(upper) && !Owns(host, upper)) unowned->push_back(i);
    }
}

std::size_t DirectoryNames::MemoryBytes() const {
    // A multimap node holds the key, the string and about four pointers.
    return slots_.capacity() * sizeof(std::uint64_t) +
           others_.size() * (sizeof(std::uint64_t) + sizeof(std::string) + 4 * sizeof(void*));
}

// Ignores names that are not short; those are reached through `DirectoryAliases`.
void DirectoryNames::Add(std::string_view hostName, bool plain) {
    if (hostName.size() > kLongestShortName) return;
    const std::string upper = UpperAscii(hostName);
    if (IsShortName(upper)) AddShort(hostName, upper, plain);
}

// A name that is all upper or all lower case takes only a slot, as its text can be rebuilt from
// the DOS name. Mixed case, or several spellings, are kept in full in `others_` under the same
// hash.
void DirectoryNames::AddShort(std::string_view hostName, const std::string& upper, bool plain) {
    const std::uint64_t hash = NameHash(upper) & ~kSpellingBits;
    // Upper case is tested first, so a name without letters, such as "123", which equals both
    // forms, counts as upper.
    const Spelling spelling = hostName == upper               ? kUpper
                              : hostName == LowerAscii(upper) ? kLower
                                                              : kOther;
    const std::uint64_t kind = plain ? 0 : kNotPlain;
    const std::size_t slot = SlotOf(hash);
    if (slots_.empty() || slots_[slot] == 0) {
        if (spelling == kOther) others_.emplace(hash, hostName);
        Insert(hash, spelling);
        // `Insert` may have grown the table, so `slot` is out of date and the entry has to be
        // found again.
        slots_[SlotOf(hash)] |= kind;
        return;
    }
    // One entry that is not plain marks the short name for all its spellings, and the mark stays
    // until the slot is freed.
    slots_[slot] |= kind;
    const auto held = static_cast<Spelling>(slots_[slot] & kSpellingMask);
    if (held == spelling && held != kOther) return;  // the same name
    if (held != kOther) {
        // A second spelling: both are kept in full from now on.
        others_.emplace(hash, held == kUpper ? upper : LowerAscii(upper));
        // Adding "abc" where "ABC" is held puts "ABC" into `others_` here and "abc" below, and the
        // slot then says only that the texts are there.
        slots_[slot] = hash | kOther | (slots_[slot] & kNotPlain);
    }
    const auto [first, last] = others_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        // `others_` allows equal pairs, so a name added twice has to be caught here, or one
        // removal would leave a copy behind.
        if (it->second == hostName) return;
    }
    others_.emplace(hash, hostName);
}

void DirectoryNames::Remove(std::string_view hostName) {
    const std::string upper = UpperAscii(hostName);
    if (!IsShortName(upper) || slots_.empty()) return;
    const std::uint64_t hash = NameHash(upper) & ~kSpellingBits;
    const std::size_t slot = SlotOf(hash);
    if (slots_[slot] == 0) return;
    const auto held = static_cast<Spelling>(slots_[slot] & kSpellingMask);
    if (held == kUpper || held == kLower) {
        // Compares the exact spelling: removing "abc" must not free the slot when the entry held
        // is "ABC".
        if (hostName == (held == kUpper ? upper : LowerAscii(upper))) Erase(slot);
        return;
    }
    auto [first, last] = others_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (it->second == hostName) {
            others_.erase(it);
            break;
        }
    }
    // The range is fetched again because the iterator just erased may have been `first`.
    std::tie(first, last) = others_.equal_range(hash);
    if (first == last) {
        Erase(slot);
    } else if (std::next(first) == last) {
        // One spelling left: back to the compact form when it allows.
        const std::string& rest = first->second;
        // If "abc" goes and "ABC" is left, the slot turns back to upper case and `others_` lets go
        // of its text. A single "Abc" has to stay in `others_`, as neither form rebuilds it.
        const std::string restUpper = UpperAscii(rest);
        const std::uint64_t kind = slots_[slot] & kNotPlain;
        if (rest == restUpper) {
            slots_[slot] = hash | kUpper | kind;
            others_.erase(first);
        } else if (rest == LowerAscii(restUpper)) {
            slots_[slot] = hash | kLower | kind;
            others_.erase(first);
        }
    }
}

// `dosName` must be in upper case, as the hash is taken of the text as given. `hostName` is set
// only when the name is found.
bool DirectoryNames::HostOf(std::string_view dosName, std::string& hostName, bool* plain) const {
    if (slots_.empty()) return false;
    const std::uint64_t hash = NameHash(dosName) & ~kSpellingBits;
    const std::uint64_t value = slots_[SlotOf(hash)];
    if (value == 0) return false;
    if (plain != nullptr) *plain = (value & kNotPlain) == 0;
    switch (value & kSpellingMask) {
        case kUpper:
            hostName = dosName;
            return true;
        case kLower:
            hostName = LowerAscii(dosName);
            return true;
        default:
            break;
    }
    // The first in byte order of the spellings that upper-case to the name.
    bool found = false;
    // The multimap does not order the spellings under one key by their text, so all are looked at
    // to find the lowest. Those that upper-case to some other name are passed over.
    const auto [first, last] = others_.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (UpperAscii(it->second) != dosName) continue;
        if (!found || it->second < hostName) hostName = it->second;
        found = true;
    }
    return found;
}

bool DirectoryNames::Holds(std::string_view dosName) const {
    if (slots_.empty()) return false;
    return slots_[SlotOf(NameHash(dosName) & ~kSpellingBits)] != 0;
}

// Tells whether this very spelling is the one `HostOf` would return for the short name. `upper`
// must be `hostName` in upper case.
bool DirectoryNames::Owns(std::string_view hostName, std::string_view upper) const {
    if (slots_.empty()) return false;
    const std::uint64_t value = slots_[SlotOf(NameHash(upper) & ~kSpellingBits)];
    switch (value & kSpellingMask) {
        case 0:
            return false;
        case kUpper:
            return hostName == upper;
        case kLower:
            // Lowers the letters during the comparison, which saves building a string for each
            // name of a large directory.
            return std::equal(
                hostName.begin(), hostName.end(), upper.begin(), upper.end(),
                [](char h, char u) { return h == (u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u); });
        default: {
            std::string first;
            return HostOf(upper, first) && first == hostName;
        }
    }
}

// ----------------------------------------------------------------- cache

DirectoryStamp StampOf(const struct stat& dirStat) {
    DirectoryStamp stamp;
    stamp.device = static_cast<std::uint64_t>(dirStat.st_dev);
    stamp.inode = static_cast<std::uint64_t>(dirStat.st_ino);
    stamp.mtimeSec = dirStat.st_mtim.tv_sec;
    stamp.mtimeNsec = dirStat.st_mtim.tv_nsec;
    stamp.ctimeSec = dirStat.st_ctim.tv_sec;
    stamp.ctimeNsec = dirStat.st_ctim.tv_nsec;
    return stamp;
}

// Used for the age of a read, since it does not jump when the wall clock is set. The coarse clock
// is cheap to ask and moves only in ticks, which is enough here.
std::int64_t MonotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The clock to compare with file change times, which are wall times as well; the monotonic one has
// another starting point.
std::int64_t WallNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

namespace {

std::int64_t ChangeTimeOf(const DirectoryStamp& stamp) {
    return stamp.ctimeSec * 1'000'000'000 + stamp.ctimeNsec;
}

}  // namespace

// Returns null when the directory has to be read: it is not kept, its read is too old to rely on,
// or its stamp shows a change that is not ours.
DirectoryCache::Slot* DirectoryCache::CurrentSlot(const struct stat& dirStat, std::int64_t now) {
    const DirectoryStamp stamp = StampOf(dirStat);
    const auto it = slots_.find(std::make_pair(stamp.device, stamp.inode));
    if (it == slots_.end()) return nullptr;
    Slot& slot = it->second;
    // An unsettled slot is good only for a limited time after its read, even if the stamp still
    // matches, because a change within the same tick would not show.
    if (!slot.settled && now - slot.readAt >= kUnsettledTime) return nullptr;
    // With `ownUntil` at 500, a directory whose two times are both 480 is accepted, and one
    // changed at 510 is not. A change of mode sets only the change time, so the two times differ
    // and the directory is read again.
    if (!(slot.stamp == stamp)) {
        // A newer stamp is our own change's, as long as no change came after
        // and nothing but a change of names set it (which sets both times).
        const bool ours = slot.ownUntil != 0 && ChangeTimeOf(stamp) <= slot.ownUntil &&
                          stamp.mtimeSec == stamp.ctimeSec && stamp.mtimeNsec == stamp.ctimeNsec;
        if (!ours) return nullptr;
        // Takes over the new stamp so that the next call finds it equal.
        slot.stamp = stamp;
    }
    slot.lastUse = ++useCounter_;
    return &slot;
}

// The result points into the slot, so it must not be used once the slot has been dropped.
DirectoryNames* DirectoryCache::Current(const struct stat& dirStat, std::int64_t now) {
    Slot* slot = CurrentSlot(dirStat, now);
    return slot == nullptr ? nullptr : &slot->names;
}

// Makes the next lookup of every directory read it again. The slots themselves stay, so aliases
// already given can be carried over.
void DirectoryCache::Distrust() {
    for (auto& [key, slot] : slots_) {
        slot.settled = false;
        // Half the minimum is far enough back to count as expired, while `now - readAt` still
        // fits; the full minimum would overflow.
        slot.readAt = std::numeric_limits<std::int64_t>::min() / 2;
    }
}

// The stamp must be set before this call, as `settled` depends on it. If the last change was
// already old by the time of the read, any later one gives a different stamp, so the slot needs no
// time limit.
void DirectoryCache::MarkRead(Slot& slot, std::int64_t now) {
    slot.readAt = now;
    slot.ownUntil = 0;
    slot.settled = ChangeTimeOf(slot.stamp) < WallNow() - kUnsettledTime;
}

// A slot already there keeps its names, aliases and digest; `Refresh` compares with them and
// `Assign` takes the aliases over.
DirectoryCache::Slot& DirectoryCache::SlotFor(const DirectoryStamp& stamp, std::int64_t now) {
    const auto key = std::make_pair(stamp.device, stamp.inode);
    auto it = slots_.find(key);
    if (it == slots_.end()) it = slots_.emplace(key, Slot{}).first;
    it->second.stamp = stamp;
    it->second.lastUse = ++useCounter_;
    MarkRead(it->second, now);
    return it->second;
}

void DirectoryCache::Trim(const Slot& keep) {
    // The directories used last stay whatever they cost: a copy goes back
    // and forth between source and target directories, and letting go of
    // one that alone passes the cap would read it again for every file.
    std::vector<std::uint64_t> uses;
    uses.reserve(slots_.size());
    for (const auto& [key, slot] : slots_) uses.push_back(slot.lastUse);
    // Stays 0 when there are no more than `kRecentDirectories` slots. Every slot then counts as
    // recent and nothing is dropped.
    std::uint64_t kept = 0;
    if (uses.size() > kRecentDirectories) {
        std::nth_element(uses.begin(), uses.begin() + (kRecentDirectories - 1), uses.end(),
                         std::greater<>());
        // The lowest use number that is still recent. With uses 9, 4, 7, 2 and room for two recent
        // ones, this is 7, so only 4 and 2 may go.
        kept = uses[kRecentDirectories - 1];
    }
    std::size_t bytes = MemoryBytes();
    while (slots_.size() > 1 && (slots_.size() > kMaxDirectories || bytes > kMaxNameBytes)) {
        auto oldest = slots_.end();
        for (auto s = slots_.begin(); s != slots_.end(); ++s) {
            if (&s->second == &keep || s->second.lastUse >= kept) continue;
            if (oldest == slots_.end() || s->second.lastUse < oldest->second.lastUse) oldest = s;
        }
        // Only recent slots and `keep` are left, so the limits may stay exceeded.
        if (oldest == slots_.end()) return;
        // The size has to be taken off before the erase, while the slot still exists.
        bytes -= sizeof oldest->second + oldest->second.names.MemoryBytes() +
                 oldest->second.aliases.MemoryBytes();
        slots_.erase(oldest);
    }
}

std::size_t DirectoryCache::MemoryBytes() const {
    std::size_t bytes = 0;
    for (const auto& [key, slot] : slots_) {
        bytes += sizeof slot + slot.names.MemoryBytes() + slot.aliases.MemoryBytes();
    }
    return bytes;
}

// A sum that may wrap round. It does not depend on the order in which the names were read, and a
// new name can be added to it without reading the directory again.
std::uint64_t DirectoryCache::DigestOf(const HostNameList& hostNames) {
    std::uint64_t digest = 0;
    for (std::size_t i = 0; i < hostNames.size(); ++i)
        digest += EntryDigest(hostNames[i], hostNames.Plain(i));
    return digest;
}

// Fills the slot from a full list of names, which may be in any order. Each name not owning its
// short name ends up with exactly one alias.
void DirectoryCache::Assign(Slot& slot, const HostNameList& hostNames, std::uint64_t digest) {
    slot.digest = digest;
    slot.digestCount = hostNames.size();
    slot.digestKnown = true;
    // The entries that do not hold a short name of their own, in byte order
    // of their host names: most directories of a copy have none.
    std::vector<std::uint32_t> aliased;
    slot.names.Assign(hostNames, &aliased);
    DirectoryAliases before;
    // The old aliases move to `before`, so `slot.aliases` starts empty and holds only what is
    // given below.
    std::swap(before, slot.aliases);
    slot.aliasesStale = false;
    if (aliased.empty()) return;
    std::sort(aliased.begin(), aliased.end(),
              [&](std::uint32_t a, std::uint32_t b) { return hostNames[a] < hostNames[b]; });
    // Names still there keep the alias they had, unless a host entry now has
    // it as its own name; then the others take the lowest free numbers in
    // byte order of their host names.
    std::vector<bool> given(aliased.size(), false);
    if (!before.empty()) {
        for (std::size_t k = 0; k < aliased.size(); ++k) {
            const std::string_view host = hostNames[aliased[k]];
            const DosNameText* alias = before.AliasOf(host);
            // Passes over names that are new and names whose old alias now belongs to a short
            // name.
            if (alias == nullptr || slot.names.Holds(alias->view()) || slot.aliases.Holds(*alias))
                continue;
            slot.aliases.Add(*alias, host, hostNames.Plain(aliased[k]));
            given[k] = true;
        }
    }
    // The next number to try, per alias stem, so that many similar names
    // stay cheap: every lower one was taken when it was passed.
    std::unordered_map<std::string, int> nextNumber;
    // Runs after all the old aliases have been put back, so a new name cannot take one from an
    // entry that still has it.
    for (std::size_t k = 0; k < aliased.size(); ++k) {
        if (given[k]) continue;
        const std::string_view host = hostNames[aliased[k]];
        int& n = nextNumber[MakeAlias(host, 1)];
        if (n == 0) n = 1;
        // If an older file kept number 1, a new one of the same stem finds 1 held and takes 2, and
        // the next begins at 3.
        for (;; ++n) {
            const std::string alias = MakeAlias(host, n);
            const DosNameText text = ToDosNameText(alias);
            if (!slot.names.Holds(alias) && !slot.aliases.Holds(text)) {
                slot.aliases.Add(text, host, hostNames.Plain(aliased[k]));
                break;
            }
        }
        ++n;
    }
}

void DirectoryCache::Keep(const struct stat& dirStat, const HostNameList& hostNames,
                          std::int64_t now) {
    Slot& slot = SlotFor(StampOf(dirStat), now);
    Assign(slot, hostNames, DigestOf(hostNames));
    // Comes last, when the slot has its full size, and is told to spare it.
    Trim(slot);
}

// Like `Keep`, but also lists the DOS names in order, each with its index in `hostNames`.
void DirectoryCache::KeepAndName(const struct stat& dirStat, const HostNameList& hostNames,
                                 std::int64_t now, std::vector<DosNameEntry>& entries) {
    Slot& slot = SlotFor(StampOf(dirStat), now);
    Assign(slot, hostNames, DigestOf(hostNames));
    entries.clear();
    entries.reserve(hostNames.size());
    for (std::uint32_t i = 0; i < hostNames.size(); ++i) {
        const std::string_view host = hostNames[i];
        if (const DosNameText* alias = slot.aliases.AliasOf(host); alias != nullptr) {
            entries.push_back({*alias, i});
        } else {
            // A name without an alias owns its short name, so its upper-case form is its DOS name.
            entries.push_back({ToDosNameText(UpperAscii(host)), i});
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const DosNameEntry& a, const DosNameEntry& b) { return a.dos < b.dos; });
    Trim(slot);
}

// Reads the directory again and keeps aliases where it can. `dirStat` dates from before this read,
// so a change in between is met with an older stamp on the next lookup.
DirectoryNames* DirectoryCache::Refresh(int dirFd, const struct stat& dirStat, std::int64_t now) {
    HostNameList names;
    if (!ReadHostNamesAt(dirFd, names)) {
        const int error = errno;
        // What was kept can no longer be checked, so it goes. The error is saved round the erase,
        // which may change `errno`.
        slots_.erase(std::make_pair(static_cast<std::uint64_t>(dirStat.st_dev),
                                    static_cast<std::uint64_t>(dirStat.st_ino)));
        errno = error;
        return nullptr;
    }
    Slot& slot = SlotFor(StampOf(dirStat), now);
    // Most often read again only because our own changes left its stamp in
    // doubt: when it holds just the names kept, their aliases stand.
    const std::uint64_t digest = DigestOf(names);
    const bool same = slot.digestKnown && slot.digestCount == names.size() && slot.digest == digest;
    // Stale aliases are given out anew even if the names are the same, as the digest says nothing
    // about who holds which alias.
    if (slot.aliasesStale || !same) Assign(slot, names, digest);
    Trim(slot);
    return &slot.names;
}

// On failure `errno` is ENOENT when the directory was read but has no such alias; otherwise it is
// the error of the read.
bool DirectoryCache::HostOfAlias(int dirFd, const struct stat& dirStat, std::int64_t now,
                                 std::string_view alias, std::string& hostName, bool* plain) {
    const Slot* slot = CurrentSlot(dirStat, now);
    if (slot == nullptr || slot->aliasesStale) {
        if (Refresh(dirFd, dirStat, now) == nullptr) return false;
        // `Refresh` returns only the names, so the slot is looked up again. It is there, because
        // `Trim` spares the slot just filled.
        slot = &slots_.at(std::make_pair(static_cast<std::uint64_t>(dirStat.st_dev),
                                         static_cast<std::uint64_t>(dirStat.st_ino)));
    }
    if (!slot->aliases.HostOf(alias, hostName, plain)) {
        errno = ENOENT;
        return false;
    }
    return true;
}

// To be called after the change has been made, so that `ownUntil` is not earlier than the time the
// change left on the directory.
void DirectoryCache::NoteChange(std::uint64_t device, std::uint64_t inode,
                                const std::vector<std::string>& removed,
                                const std::vector<std::string>& added, bool addedPlain) {
    const auto it = slots_.find(std::make_pair(device, inode));
    if (it == slots_.end()) return;
    Slot& slot = it->second;
    // The kind of the removed entry is not passed in, so its share cannot be taken off the sum.
    // The next refresh therefore assigns the names anew.
    if (!removed.empty()) slot.digestKnown = false;
    for (const std::string& name : added) {
        slot.digest += EntryDigest(name, addedPlain);
        ++slot.digestCount;
    }
    // Removals come before additions, so that renaming "ABC" to "abc" finds the short name free
    // and leaves the other aliases alone.
    for (const std::string& name : removed) {
        // An erased entry lets go of its alias; the others keep theirs. One
        // that shared its short name with other spellings hands it on.
        const std::string upper = UpperAscii(name);
        if (IsShortName(upper) && slot.names.Owns(name, upper)) {
            slot.names.Remove(name);
            // Another spelling now owns the short name but still has its alias, so the aliases
            // must be worked out again.
            if (slot.names.Holds(upper)) slot.aliasesStale = true;
        } else {
            slot.names.Remove(name);
            slot.aliases.Remove(name);
        }
    }
    for (const std::string& name : added) {
        // The names this process makes are short names no entry has; any
        // other may move an alias.
        const std::string upper = UpperAscii(name);
        // Tested before the name is added, or it would always find itself. An alias is also needed
        // when the name is not short, and a short name that equals an existing alias pushes that
        // one out.
        if (!IsShortName(upper) || slot.names.Holds(upper) ||
            slot.aliases.Holds(ToDosNameText(upper))) {
            slot.aliasesStale = true;
        }
        slot.names.Add(name, addedPlain);
    }
    // Read once the settling time has passed: a change from outside in the
    // same tick as ours leaves no trace in the stamp.
    slot.settled = false;
    slot.ownUntil = WallNow();
}

}  // namespace ferrix::dos
