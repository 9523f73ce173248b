#include "dos/drive_kinds.h"

#include <sys/stat.h>

#include "dos/host_directory_drive.h"

namespace ferrix::dos {

DriveMaker MakeDriveKinds() {
    auto shared = std::make_shared<HostDrivesShared>();
    return [shared](const DriveSpec& spec, const DriveContext& context,
                    std::shared_ptr<Drive>& drive) -> ResultCode {
        drive.reset();
        struct stat st {};
        if (stat(spec.dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            drive = std::make_shared<HostDirectoryDrive>(spec, context, shared);
            return kOk;
        }
        // Only a directory is a medium for now, whatever kind the entry
        // fixes (DriveSpec::kind): a missing path, or one of any other kind,
        // is a drive without its diskette.
        return kDriveNotReady;
    };
}

}  // namespace ferrix::dos
