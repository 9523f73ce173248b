#include "dos/image_lock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

namespace ferrix::dos {

namespace {

// libvirt's lock byte, QEMU's "holds write" and "does not share write".
constexpr off_t kLibvirtByte = 0;
constexpr off_t kHoldsWriteByte = 101;
constexpr off_t kUnsharedWriteByte = 201;

// True when someone other than this open file description holds a lock on
// byte `at` that a lock of `type` would conflict with: probing with a write
// lock finds any lock, with a read lock only write locks. F_OFD_GETLK
// reports other processes' POSIX record locks too.
bool ByteLocked(int fd, off_t at, short type) {
    struct flock probe {};
    probe.l_type = type;
    probe.l_whence = SEEK_SET;
    probe.l_start = at;
    probe.l_len = 1;
    probe.l_pid = 0;
    if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return false;
    return probe.l_type != F_UNLCK;
}

bool ReadLine(const std::string& path, std::string& line) {
    std::ifstream in(path);
    if (!in) return false;
    std::getline(in, line);
    return true;
}

}  // namespace

bool HeldByEmulator(int fd, bool forWriting) {
    // QEMU's locks are shared ones: any lock on its bytes is its mark.
    // libvirt takes byte 0 shared for a disk it only reads or shares, and
    // exclusively for one it writes.
    if (ByteLocked(fd, kHoldsWriteByte, F_WRLCK) || ByteLocked(fd, kLibvirtByte, F_RDLCK))
        return true;
    return forWriting && ByteLocked(fd, kUnsharedWriteByte, F_WRLCK);
}

bool AttachedToLoop(const std::string& resolvedPath, dev_t dev, ino_t ino,
                    const std::string& sysBlock) {
    DIR* dir = opendir(sysBlock.c_str());
    if (dir == nullptr) return false;
    bool attached = false;
    while (!attached) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr) break;
        const std::string_view name = entry->d_name;
        if (name.substr(0, 4) != "loop") continue;
        const std::string loop = sysBlock + "/" + entry->d_name + "/loop/";
        std::string line;
        // The kernel names a backing file that was removed "PATH (deleted)":
        // then it is not this path's file, whatever the name.
        if (ReadLine(loop + "backing_file", line) && line == resolvedPath) attached = true;
        std::string inode;
        std::string device;
        if (ReadLine(loop + "backing_inode", inode) && ReadLine(loop + "backing_dev", device) &&
            !inode.empty() && !device.empty()) {
            unsigned major = 0;
            unsigned minor = 0;
            dev_t backingDev = 0;
            if (std::sscanf(device.c_str(), "%u:%u", &major, &minor) == 2)
                backingDev = makedev(major, minor);
            else
                backingDev = static_cast<dev_t>(std::strtoull(device.c_str(), nullptr, 10));
            if (std::strtoull(inode.c_str(), nullptr, 10) == ino && backingDev == dev)
                attached = true;
        }
    }
    closedir(dir);
    return attached;
}

bool SameFileUnchanged(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace ferrix::dos
