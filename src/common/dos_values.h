// The values DOS calls give that the run's records keep: result codes, file
// handles, file identities and change stamps. Below every other folder, so
// that the records can hold them without reaching up into the DOS layer.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>

namespace ferrix::dos {

// 0 for success, else a DOS error number, or 150 + a critical-error number
// for a device condition.
using ResultCode = int;

using FileHandle = int;

// Which file a path reaches, as the drive that holds it tells: two paths that
// reach one file compare equal, and files of two drives never do. Opaque to
// everyone but the drive that made it; the first word names the kind of
// drive, so that two kinds never give one identity.
struct FileIdentity {
    std::array<std::uint64_t, 4> words{};
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// What a file is now, at the drive's full resolution (for a host file: its
// identity, size, and modification and change times in nanoseconds): two
// stamps of one file differ when anything changed it in between. Opaque;
// only compared.
struct ChangeStamp {
    std::array<std::uint64_t, 6> words{};
    friend bool operator==(const ChangeStamp&, const ChangeStamp&) = default;
};

// Spreads identities over a hash table's buckets.
struct FileIdentityHash {
    std::size_t operator()(const FileIdentity& id) const noexcept {
        std::uint64_t h = 0;
        for (std::uint64_t w : id.words) h = (h ^ w) * 0x9E3779B97F4A7C15u;
        return static_cast<std::size_t>(h ^ (h >> 32));
    }
};

// A set of files by identity: a file reached under several DOS names is held
// once.
using FileIdentitySet = std::unordered_set<FileIdentity, FileIdentityHash>;

}  // namespace ferrix::dos
