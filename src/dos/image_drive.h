// Drives that are FAT disk images (a regular file or a block device, the
// whole of it or one partition): directories of 8.3 names read and written
// in the image, files made unnamed until their close, every change put on
// the image by the image store (image_store.h) in commits that a stop, a
// kill or a power cut never tears.
//
// File data goes only into clusters that are free in the committed image;
// what points to it (a FAT chain, a directory entry) changes only in a
// commit. Commits group the changes of at most one second, and are made at
// once at every flush, every close with verify, every key wait and at the
// end. A key wait lets go of the image's lock; the image is taken up again
// at the next use, as the same diskette when unchanged, as a new one
// otherwise (files still open on the old one then fail with 162).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string_view>
#include <vector>

#include "dos/drive.h"

namespace ferrix::dos {

class ImageSession;

// One per front: the images in use, shared by the drives made for them
// (partitions of one image share one store: one lock, one journal), so that
// a suspended image is taken up again after a key wait.
class ImageDrives {
  public:
    ImageDrives();
    ~ImageDrives();
    ImageDrives(const ImageDrives&) = delete;
    ImageDrives& operator=(const ImageDrives&) = delete;

    // Makes the drive for `spec` (spec.dir is the image path): 0 and the
    // drive, or 152 (missing without format=, busy, not a regular file or
    // block device), 5 (a second letter on a volume already mapped).
    ResultCode Make(const DriveSpec& spec, const DriveContext& context,
                    std::shared_ptr<Drive>& drive);
    // True when a host file (device, inode) is a mapped image, or its
    // journal or temporary companion is at `hostPath` (absolute host path,
    // may not exist): other drives must not change it (5) and a copy from
    // it is a copy onto itself.
    [[nodiscard]] bool Protects(dev_t device, ino_t inode) const;
    [[nodiscard]] bool ProtectsPath(std::string_view hostPath) const;
    // Commits every image durably (the end of a run, controlled stops
    // included). Gives the first failure code.
    ResultCode CommitAll();

  private:
    std::vector<std::shared_ptr<ImageSession>> sessions_;
};

}  // namespace ferrix::dos
