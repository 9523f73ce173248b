// The kinds of drive the front makes, decided each time a drive is readied
// (at start and after every key wait) from what its path is then: a host
// directory is a HostDirectoryDrive; anything else is a drive not ready
// (152), like an empty diskette drive, until a directory is put in place.
#pragma once

#include "dos/drive.h"

namespace ferrix::dos {

// A maker of drives for one front. The host directory drives it makes share
// their held directories and names (see HostDrivesShared); the image drives
// share the images in use (ImageDrives), which the host drives then guard.
[[nodiscard]] DriveMaker MakeDriveKinds();

}  // namespace ferrix::dos
