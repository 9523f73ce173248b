// Helpers shared by the selection tests: host files, the drive letters and
// current directories a run resolves before path resolution, a snapshot of
// the DOS current directories, and a DOS proxy that can add search entries
// or fail searches.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/run_stop.h"
#include "console/drive_readiness.h"
#include "dos/dos_services.h"
#include "run/run.h"
#include "support/fault_dos.h"

namespace ferrix::testing {

inline void WriteHostFile(const std::filesystem::path& path, std::size_t size = 0) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(size, 'x');
}

inline char DriveLetterOf(std::string_view spec, char currentDrive) {
    if (spec.size() >= 2 && spec[1] == ':')
        return static_cast<char>(std::toupper(static_cast<unsigned char>(spec[0])));
    return currentDrive;
}

// The drive letters and current directories the main run has found by the
// time the source and target are resolved.
inline void ResolveDrivesForTest(Run& run) {
    RunState& st = run.state;
    RunPaths& paths = run.paths;
    st.currentDrive = run.dos.CurrentDrive();
    st.sourceDrive = DriveLetterOf(paths.sourceSpec, st.currentDrive);
    st.targetDrive = DriveLetterOf(paths.targetSpec, st.currentDrive);
    auto dirOf = [&](char letter) {
        return console::DriveCurrentDirectory(run.dos, run.console, run.log, letter);
    };
    paths.currentDirOfCurrentDrive = dirOf(st.currentDrive);
    paths.currentDirOfSourceDrive = dirOf(st.sourceDrive);
    paths.currentDirOfTargetDrive = dirOf(st.targetDrive);
}

// The current drive and the current directory of each named drive.
struct DriveSnapshot {
    char currentDrive = 0;
    std::map<char, std::string> dirs;

    static DriveSnapshot Take(dos::DosServices& dos, std::string_view letters) {
        DriveSnapshot snap;
        snap.currentDrive = dos.CurrentDrive();
        for (char letter : letters) {
            std::string dir;
            dos::ResultCode rc = dos.GetCurrentDirectory(letter - 64, dir);
            snap.dirs[letter] = rc == dos::kOk ? dir : "<code " + std::to_string(rc) + ">";
        }
        return snap;
    }
    friend bool operator==(const DriveSnapshot&, const DriveSnapshot&) = default;
    friend std::ostream& operator<<(std::ostream& os, const DriveSnapshot& s) {
        os << "current " << s.currentDrive;
        for (const auto& [letter, dir] : s.dirs) os << "; " << letter << ":\\" << dir;
        return os;
    }
};

// Runs `step`; gives the exit status when it ended the run, nothing when it
// returned.
inline std::optional<int> StopStatusOf(const std::function<void()>& step) {
    try {
        step();
    } catch (const RunStop& stop) {
        return stop.exitStatus;
    }
    return std::nullopt;
}

// Passes every operation to another DOS layer.
using ForwardingDos = FaultDos;

// A DOS layer whose directory searches can be changed: entries put before
// the real ones of a search whose pattern starts with a given directory, a
// failure code for the n-th search, or no memory at the n-th search step.
// One search runs at a time, as in the scan.
class SearchScriptDos : public ForwardingDos {
  public:
    using ForwardingDos::ForwardingDos;

    // Entries given first by every search of `directory` (for example
    // "C:\DATA\").
    std::map<std::string, std::vector<dos::SearchRecord>> extraEntries;
    // Search number (from 1) → the code its FindFirst gives instead.
    std::map<int, dos::ResultCode> failSearch;
    // FindFirst or FindNext call number (from 1) that throws std::bad_alloc.
    int throwAtStep = 0;

    int searches = 0;
    std::vector<std::string> patterns;

    dos::ResultCode FindFirst(std::string_view pattern, std::uint8_t mask, dos::SearchState& state,
                              dos::SearchRecord& found) override {
        ++searches;
        patterns.emplace_back(pattern);
        Step();
        if (auto it = failSearch.find(searches); it != failSearch.end()) return it->second;
        pending_.clear();
        for (const auto& [dir, records] : extraEntries)
            if (pattern.substr(0, dir.size()) == dir &&
                pattern.find('\\', dir.size()) == pattern.npos)
                pending_.insert(pending_.end(), records.begin(), records.end());
        heldRc_ = FaultDos::FindFirst(pattern, mask, state, held_);
        holding_ = true;
        return Give(state, found);
    }
    dos::ResultCode FindNext(dos::SearchState& state, dos::SearchRecord& found) override {
        Step();
        return Give(state, found);
    }

  private:
    void Step() {
        if (++steps_ == throwAtStep) throw std::bad_alloc();
    }
    dos::ResultCode Give(dos::SearchState& state, dos::SearchRecord& found) {
        if (!pending_.empty()) {
            found = pending_.front();
            pending_.erase(pending_.begin());
            return dos::kOk;
        }
        if (holding_) {
            holding_ = false;
            found = held_;
            return heldRc_;
        }
        return FaultDos::FindNext(state, found);
    }

    int steps_ = 0;
    std::vector<dos::SearchRecord> pending_;
    bool holding_ = false;
    dos::ResultCode heldRc_ = 0;
    dos::SearchRecord held_;
};

}  // namespace ferrix::testing
