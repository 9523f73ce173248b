// One run of FERRIX: the platform it runs on and the records it owns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/run_records.h"
#include "common/run_stop.h"
#include "console/console.h"
#include "console/log_file.h"
#include "console/screen.h"
#include "dos/clock.h"
#include "dos/dos_services.h"
#include "dos/environment.h"
#include "engine/copy_context.h"
#include "engine/copy_engine.h"
#include "selection/file_list.h"
#include "selection/selection_context.h"
#include "selection/target_listing.h"

namespace ferrix {

// Everything a run takes from its host: the DOS services, the screen and
// keyboard, the clock and the environment. The real program and the tests
// each build one.
struct Platform {
    dos::DosServices& dos;
    console::Screen& screen;
    console::Keyboard& keyboard;
    dos::Clock& clock;
    dos::Environment& environment;
};

// The heap a run may take its fixed blocks and its buffer pool from.
inline constexpr std::int64_t kHeapBudget = 640 * 1024;

// The records of one run, created by RunFerrix and passed by reference.
struct Run {
    explicit Run(Platform& host, std::vector<std::string> arguments)
        : platform(host),
          dos(host.dos),
          console(host.screen, host.keyboard),
          log(host.dos, console),
          args(std::move(arguments)) {
        // A run learns the drives afresh, and what it learned may be out of
        // date after any key: the user may have changed a diskette.
        dos.LetGoOfHeld();
        console.SetBeforeKeyWait([&services = host.dos] { services.LetGoOfHeld(); });
    }
    // Its contexts refer to its own records: a copy would reach the original's.
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    Platform& platform;
    dos::DosServices& dos;
    console::Console console;
    console::LogFile log;
    std::vector<std::string> args;  // the DOS arguments, split at blanks

    RunSettings settings;
    RunState state;
    RunTotals totals;
    RunPaths paths;
    FileList fileList;
    DirectoryTable directoryTable;
    TargetListing targetListing;  // names in targetDir, read for "/c" and "/c-"
    bool fileSelected = false;    // the selection pass's verdict on the current entry
    EngineState engine;
    // Writes engine.progress when the console does the write it held back.
    ProgressWrite progressWrite{engine.progress};
    // What is left of the fixed heap budget the buffer pool is taken from.
    std::int64_t heapFree = kHeapBudget;
    // Reading the switches.
    std::string currentParameter;         // the argument being read, cut to 60
    bool sourceGiven = false;             // a source path has been taken
    std::vector<std::string> optionList;  // switches collected from option sets

    std::string actionVerb = "Copy";
    std::string actionPastVerb = "Copied";

    // What the selection steps and the copy engine are handed: references to
    // the platform and the records above, made once with the run.
    SelectionContext selection{.dos = dos,
                               .console = console,
                               .log = log,
                               .settings = settings,
                               .state = state,
                               .totals = totals,
                               .paths = paths,
                               .fileList = fileList,
                               .directoryTable = directoryTable,
                               .targetListing = targetListing,
                               .fileSelected = fileSelected};
    CopyContext copy{.dos = dos,
                     .console = console,
                     .log = log,
                     .clock = platform.clock,
                     .settings = settings,
                     .state = state,
                     .totals = totals,
                     .paths = paths,
                     .fileList = fileList,
                     .directoryTable = directoryTable,
                     .engine = engine,
                     .progressWrite = progressWrite,
                     .selection = selection};
};

// The program's name and version as the banner shows them.
inline constexpr std::string_view kProgramVersion = "2.10";
// One line saying what FERRIX is; the banner shows its first 40 characters.
inline constexpr std::string_view kNoticeText =
    "Copies, moves and mirrors files by mask. Spans and breaks over diskettes.";

// Splits host arguments again at blanks, as DOS splits its command line.
[[nodiscard]] std::vector<std::string> SplitArguments(const std::vector<std::string>& hostArgs);

// What the host arguments ask of the program itself, outside a run: `--help`
// or `--version`, each only as the one argument.
enum class HostRequest { None, Help, Version };
[[nodiscard]] HostRequest HostRequestOf(const std::vector<std::string>& hostArgs);

// Runs FERRIX once with the given host arguments; gives the exit status.
// `--help` shows the banner and the usage screen, `--version` the line
// "FERRIX 2.10"; both end with 0 and read no variable and touch no file.
[[nodiscard]] int RunFerrix(Platform& platform, const std::vector<std::string>& hostArgs);

// The whole life of one run, start to closing line. Ends by returning its
// exit status (after the closing line) or by throwing RunStop.
int MainRun(Run& run);

// Reads the drive letters of the run and decides rename mode; aborts after
// switch errors.
void ResolveDrives(Run& run);

// "FERRIX Operation Aborted." and the common stop.
[[noreturn]] void AbortRun(Run& run);

// The notes for verify switches that the run will not use.
void NoteIgnoredVerify(Run& run);

// A blank for a count of 1, else "s".
[[nodiscard]] std::string_view PluralSuffix(std::int64_t count);

// The closing steps after the copy phase: the question after failed
// verifications, the deletion of a move's sources, the closing line, the
// list of failed verifications, the log closed, the verify switch put back.
// Gives the exit status: not finished after an abort, a failed verification
// or a file the run meant to handle but could not (ReportUnhandledFiles).
int CloseRun(Run& run);

// The lines after the closing line: one per reason that files the run meant
// to handle were not (not copied as changed while read, or refused; a move's
// sources kept as changed or not verified), with the count and "file" in
// the closing line's plural form, in 14 on 0, logged too. True when there
// was any: the run did not finish what it was asked.
[[nodiscard]] bool ReportUnhandledFiles(Run& run);

// Limits of what the user types (kParameterLength is with the run's records).
inline constexpr std::size_t kExcludeMaskLength = 20;
inline constexpr std::size_t kMaxExcludeMasks = 5;
inline constexpr std::size_t kMaxOptionList = 20;

// The log line of the command line, then the positional rule, then the "/e"
// option sets of the command line.
void ProcessCommandLine(Run& run);

// Source and target from the arguments (the first is the source unless it is
// a switch; the second the target when the first was the source and the
// second is not a switch); every other argument goes to DispatchSwitch.
void ParseCommandLine(Run& run);

// Reads one switch (or a stray argument) into the settings. Errors are
// reported at once and set parameterError.
void DispatchSwitch(Run& run, std::string_view text);

// A date as mm/dd/yy or yy/mm/dd into the number yymmdd; `valid` false (and
// 0) when it is not a date FERRIX accepts.
struct ParsedDate {
    std::int32_t value = 0;
    bool valid = false;
};
[[nodiscard]] ParsedDate ParseDateText(std::string_view text);

// The number conversion of switch values: blanks, an optional sign, decimal
// digits or "$" and hexadecimal digits, within the signed 32-bit range.
[[nodiscard]] bool ConvertNumber(std::string_view text, std::int32_t& value);

// Looks up the variable an "/e:" switch names and applies it, or aborts.
void LoadOptionSet(Run& run, std::string_view text);
// Splits an option set's value into collected switches and paths.
void ApplyOptionSet(Run& run, std::string_view value, std::string_view name);

// The summary of the switches; ends the run.
[[noreturn]] void ShowUsage(Run& run);

// Opens the log named by currentParameter ("/l:name", "+" to append).
void OpenLog(Run& run);
// The command line as the log records it.
void LogCommandLine(Run& run);

}  // namespace ferrix
