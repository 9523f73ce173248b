#include "dos/dir_names.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>

#include "dos/dos_names.h"

namespace ferrix::dos {

void DirectoryNames::Assign(std::vector<std::string> hostNames) {
    hostNames_.clear();
    byUpper_.clear();
    formed_ = false;
    for (std::string& name : hostNames) {
        byUpper_[UpperAscii(name)].insert(name);
        hostNames_.insert(std::move(name));
    }
}

void DirectoryNames::Add(const std::string& hostName) {
    if (!hostNames_.insert(hostName).second) return;
    byUpper_[UpperAscii(hostName)].insert(hostName);
    formed_ = false;
}

void DirectoryNames::Remove(const std::string& hostName) {
    if (hostNames_.erase(hostName) == 0) return;
    const auto it = byUpper_.find(UpperAscii(hostName));
    if (it != byUpper_.end()) {
        it->second.erase(hostName);
        if (it->second.empty()) byUpper_.erase(it);
    }
    formed_ = false;
}

const std::string* DirectoryNames::HostOf(std::string_view dosName) {
    if (const auto it = byUpper_.find(dosName); it != byUpper_.end() && IsShortName(dosName)) {
        return &*it->second.begin();
    }
    if (dosName.find('~') == std::string_view::npos) return nullptr;
    FormNames();
    const auto it = dosToHost_.find(dosName);
    return it == dosToHost_.end() ? nullptr : &it->second;
}

const std::string* DirectoryNames::DosOf(const std::string& hostName) {
    FormNames();
    const auto it = hostToDos_.find(hostName);
    return it == hostToDos_.end() ? nullptr : &it->second;
}

const std::map<std::string, std::string, std::less<>>& DirectoryNames::ByDosName() {
    FormNames();
    return dosToHost_;
}

void DirectoryNames::FormNames() {
    if (formed_) return;
    dosToHost_.clear();
    hostToDos_.clear();
    // Short names first: an alias must never take a name a host entry has.
    for (const auto& [upper, hosts] : byUpper_) {
        if (!IsShortName(upper)) continue;
        dosToHost_.emplace(upper, *hosts.begin());
        hostToDos_.emplace(*hosts.begin(), upper);
    }
    // Aliases in byte order of the host names. The next number to try is
    // kept per alias stem so that many similar names stay cheap.
    std::map<std::string, int> nextNumber;
    for (const std::string& host : hostNames_) {
        if (hostToDos_.count(host) != 0) continue;
        const std::string stem = MakeAlias(host, 1);
        int& n = nextNumber[stem];
        if (n == 0) n = 1;
        std::string alias = MakeAlias(host, n);
        while (dosToHost_.count(alias) != 0) alias = MakeAlias(host, ++n);
        ++n;
        dosToHost_.emplace(alias, host);
        hostToDos_.emplace(host, std::move(alias));
    }
    formed_ = true;
}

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

DirectoryNames* DirectoryCache::Get(const std::string& hostPath, const struct stat& dirStat) {
    const DirectoryStamp stamp = StampOf(dirStat);
    const auto key = std::make_pair(stamp.device, stamp.inode);
    auto it = slots_.find(key);
    if (it != slots_.end() && it->second.stamp == stamp) {
        it->second.lastUse = ++useCounter_;
        return &it->second.names;
    }
    std::vector<std::string> names;
    if (!ReadHostNames(hostPath, names)) {
        if (it != slots_.end()) slots_.erase(it);
        return nullptr;
    }
    if (it == slots_.end()) {
        if (slots_.size() >= kMaxDirectories) {
            auto oldest = slots_.begin();
            for (auto s = slots_.begin(); s != slots_.end(); ++s) {
                if (s->second.lastUse < oldest->second.lastUse) oldest = s;
            }
            slots_.erase(oldest);
        }
        it = slots_.emplace(key, Slot{}).first;
    }
    it->second.stamp = stamp;
    it->second.names.Assign(std::move(names));
    it->second.lastUse = ++useCounter_;
    return &it->second.names;
}

void DirectoryCache::NoteChange(const struct stat& before, const struct stat& after,
                                const std::vector<std::string>& removed,
                                const std::vector<std::string>& added) {
    const DirectoryStamp stampBefore = StampOf(before);
    const auto it = slots_.find(std::make_pair(stampBefore.device, stampBefore.inode));
    if (it == slots_.end()) return;
    if (!(it->second.stamp == stampBefore) || StampOf(after).inode != stampBefore.inode) {
        slots_.erase(it);
        return;
    }
    for (const std::string& name : removed) it->second.names.Remove(name);
    for (const std::string& name : added) it->second.names.Add(name);
    it->second.stamp = StampOf(after);
}

bool ReadHostNames(const std::string& hostPath, std::vector<std::string>& names) {
    names.clear();
    DIR* dir = opendir(hostPath.c_str());
    if (dir == nullptr) return false;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
        errno = 0;
    }
    const int readError = errno;
    closedir(dir);
    errno = readError;
    return readError == 0;
}

}  // namespace ferrix::dos
