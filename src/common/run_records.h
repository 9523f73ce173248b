// The records of one run: the switch values, the run-state flags and
// figures, the counters, and the run paths. Plain data, owned by the run and
// handed to the selection and the copy engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace ferrix {

// Every switch value of the run, with its default.
struct RunSettings {
    bool archiveFilter = false;       // /a+ /a-
    bool archiveBitSet = false;       // /a+ true, /a- false
    bool resetSourceArchive = false;  // /@
    bool overlayCheck = false;        // /c, /c-
    bool overlayAutoSkip = false;     // /c-
    bool dateFilter = false;          // /d
    bool dateOnOrBefore = false;      // /d...- true, /d...+ false
    std::int32_t dateLimit = 0;       // /d, as yymmdd
    bool showSizeInfo = false;        // /#
    std::int32_t maxBuffers = 32000;  // /f
    bool systemFiles = false;         // /sys
    bool hiddenFiles = false;         // /h
    bool todaysDate = false;          // /t
    bool moveFiles = false;           // /m
    bool dosVerify = false;           // /v
    bool trueVerify = false;          // /vt
    bool promptEachFile = false;      // /p
    bool beepsOn = true;              // cleared by /q
    bool sizeFilter = false;          // /z
    bool sizeAtLeast = false;         // /z...+ true, /z...- false
    std::int64_t sizeLimit = 0;       // /z
    bool logEnabled = false;          // the log is open (/l, FERRLOG)
    bool logAppend = false;           // /l:name+
    std::string logFileName;          // /l
    bool keepAttributes = false;      // /oa
    bool excludeFilter = false;       // /x
    int excludeCount = 0;             // /x
    std::array<std::string, 5> excludeMasks;
    bool includeSubdirs = false;    // /s, /s-
    bool mirrorSubdirs = false;     // /s
    bool createTargetDirs = false;  // /s
    bool breakFiles = false;        // /b, or B at an oversize prompt
    bool scrollPrompts = false;     // /^
};

// Flags, drive letters and drive figures of the run.
struct RunState {
    bool parameterError = false;
    bool restoreMode = false;
    bool renameMode = false;
    bool userAborted = false;
    bool copyPhaseStarted = false;
    bool breakChosen = false;
    bool breakPending = false;
    bool breakPhase = false;
    bool verificationFailed = false;
    bool targetMaskGiven = false;
    bool targetIsHardDisk = false;
    bool sourceIsHardDisk = false;
    char currentDrive = 'C';
    char sourceDrive = 'C';
    char targetDrive = 'C';
    std::int64_t targetDiskSize = -1;
    std::int64_t sourceDiskSize = -1;
    std::int64_t targetFree = 0;
    std::uint32_t targetClusterSize = 0;
    bool savedVerify = false;
};

// Counters of the run; all start at 0.
struct RunTotals {
    std::int32_t filesSelected = 0;
    std::int64_t bytesSelected = 0;
    std::int32_t filesDone = 0;
    std::int64_t bytesDone = 0;
    std::int32_t filesFailedVerification = 0;
    std::int32_t filesToBreak = 0;
    // Files the run meant to handle but could not. Each one makes the run
    // end not finished, and the closing report gives a line per reason.
    std::int32_t filesChangedWhileRead = 0;   // not copied: changed while being read
    std::int32_t sourcesKeptChanged = 0;      // a move's source kept: changed since copied
    std::int32_t sourcesKeptNotVerified = 0;  // a move's source kept: its pieces not read back
    std::int32_t filesRefused = 0;  // onto itself, a target of the run's own, over 99 pieces
};

// The run paths. Directories end in a backslash; current directories are
// given without drive, with leading and trailing backslash ("\" for a root).
struct RunPaths {
    std::string sourceSpec;
    std::string sourceDir;
    std::string sourceRootDir;
    std::string targetSpec;
    std::string targetDir;
    std::string targetRootDir;
    std::string targetNameMask;
    std::string targetExtMask;
    std::string currentDirOfCurrentDrive;
    std::string currentDirOfSourceDrive;
    std::string currentDirOfTargetDrive;
};

// A drive larger than this is a hard disk; a diskette otherwise.
inline constexpr std::int64_t kHardDiskThreshold = 8000000;

// An argument is read cut to this many characters (a switch, the paths of a
// restore).
inline constexpr std::size_t kParameterLength = 60;

}  // namespace ferrix
