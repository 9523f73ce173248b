#include "dos/drive_kinds.h"

#include <sys/stat.h>

#include <cerrno>

#include "dos/host_directory_drive.h"
#include "dos/image_drive.h"

namespace ferrix::dos {

DriveMaker MakeDriveKinds() {
    auto shared = std::make_shared<HostDrivesShared>();
    auto images = std::make_shared<ImageDrives>();
    // Host drives guard the images only once one is mapped: until then
    // they pay nothing for them.
    auto guard = [shared, weak = std::weak_ptr<ImageDrives>(images)] {
        if (shared->isImageFile) return;
        shared->isImageFile = [weak](const struct stat& st) {
            const std::shared_ptr<ImageDrives> drives = weak.lock();
            return drives && drives->Protects(st.st_dev, st.st_ino);
        };
        shared->isImagePath = [weak](const std::string& hostPath) {
            const std::shared_ptr<ImageDrives> drives = weak.lock();
            return drives && drives->ProtectsPath(hostPath);
        };
    };
    return [shared, images, guard](const DriveSpec& spec, const DriveContext& context,
                                   std::shared_ptr<Drive>& drive) -> ResultCode {
        drive.reset();
        struct stat st {};
        const bool exists = stat(spec.dir.c_str(), &st) == 0;
        const bool missing = !exists && errno == ENOENT;
        if (exists && S_ISDIR(st.st_mode)) {
            if (spec.kind == DriveKind::Image) return kDriveNotReady;
            drive = std::make_shared<HostDirectoryDrive>(spec, context, shared);
            return kOk;
        }
        if (spec.kind == DriveKind::Directory) return kDriveNotReady;
        // A regular file or a block device is a disk image; a missing one
        // is made at this first use when the map says how.
        const bool image = exists ? S_ISREG(st.st_mode) || S_ISBLK(st.st_mode)
                                  : missing && !spec.format.empty();
        if (!image) return kDriveNotReady;
        guard();
        return images->Make(spec, context, drive);
    };
}

}  // namespace ferrix::dos
