// The drive letters of a run and the host directories they stand for, read
// from the FERRIX_DRIVES variable:
//   L=PATH[,size=N[K|M]][,cluster=N][,format=SIZE][,part=N][,ro]
// entries separated by ';'. PATH is a host directory or a FAT disk image.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ferrix::dos {

// What an entry fixes of a drive's kind. The kind itself is decided from
// what DIR is each time the drive is readied; `size=` and `cluster=` fit
// only a directory.
enum class DriveKind {
    Any,        // whatever DIR is when the drive is readied
    Directory,  // only a host directory: anything else is not ready
    Image,      // only a disk image (a regular file or a block device)
};

struct DriveSpec {
    char letter = 'C';  // 'A' to 'Z'
    std::string dir;    // absolute host path
    // Emulated disk size in bytes; 0 for a plain directory whose figures are
    // those of its host file system.
    std::int64_t size = 0;
    // Bytes per cluster given by `cluster=`; 0 when not given.
    std::uint32_t cluster = 0;
    bool readOnly = false;            // `ro`: every change fails as write-protected
    DriveKind kind = DriveKind::Any;  // Directory once `size=` or `cluster=` is given,
                                      // Image once `format=` or `part=` is
    // `part=N`: the partition of a disk image (1-4 primary, 5 and up
    // logical); 0 when not given.
    int partition = 0;
    // `format=SIZE`: the diskette made, blank, when the image is missing at
    // the drive's first use (a name of DisketteFormats()); empty when not
    // given.
    std::string format;
};

struct DriveMap {
    std::vector<DriveSpec> drives;  // in letter order, each letter once

    // The drive of a letter (either case); nullptr when it is not mapped.
    [[nodiscard]] const DriveSpec* Find(char letter) const;
};

// Text used when the variable is unset or empty: C: is the working directory
// and Z: the host root.
inline constexpr std::string_view kDefaultDriveMap = "C=.;Z=/";

// Reads a FERRIX_DRIVES value into `map`; relative directories are taken from
// `workingDir` (an absolute path). Empty entries (a trailing ';') are passed
// over; an empty value gives the default map. On a malformed entry gives
// false and a one-line `error` naming it, e.g.
//   FERRIX_DRIVES: invalid entry "Q=": no directory
[[nodiscard]] bool ParseDriveMap(std::string_view value, std::string_view workingDir, DriveMap& map,
                                 std::string& error);

}  // namespace ferrix::dos
