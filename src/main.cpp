// FERRIX for Linux: builds the host platform and runs once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/run_stop.h"
#include "console/host_console.h"
#include "console/host_signals.h"
#include "dos/clock.h"
#include "dos/drive_map.h"
#include "dos/environment.h"
#include "dos/linux_dos.h"
#include "run/run.h"

namespace {

// Builds the platform, runs, and puts the terminal back; gives the status.
int RunOnHost(const std::vector<std::string>& args) {
    ferrix::dos::HostEnvironment environment;
    ferrix::dos::DriveMap map;
    std::string workingDir = "/";
    // --help and --version reach no drive, so the map is not read for them
    // and a bad one cannot stop them.
    if (ferrix::HostRequestOf(args) == ferrix::HostRequest::None) {
        std::error_code ec;
        workingDir = std::filesystem::current_path(ec).string();
        if (ec) {
            std::fprintf(stderr, "ferrix: cannot read the working directory: %s\n",
                         ec.message().c_str());
            return ferrix::kExitBadDriveMap;
        }
        // The drive map is checked before anything else, so that a bad entry
        // stops the run before any file is touched.
        std::string error;
        if (!ferrix::dos::ParseDriveMap(environment.Get("FERRIX_DRIVES"), workingDir, map, error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return ferrix::kExitBadDriveMap;
        }
    }
    // With TZ unset the C library looks at /etc/localtime again for every
    // local time it converts, one system call per copied file; naming the
    // same zone file once lets it read the zone a single time.
    setenv("TZ", ":/etc/localtime", 0);
    auto host = ferrix::console::MakeHostConsole(STDIN_FILENO, STDOUT_FILENO,
                                                 ferrix::console::NoColorRequested());
    // Made after the console and so ended before it: the read-ahead thread
    // of the drives asks the keyboard whether it is quiet.
    ferrix::dos::LinuxDos dos(map, workingDir, ferrix::console::host::BreakPending);
    dos.EnableReadAhead([&keyboard = host->keyboard()] { return keyboard.QuietFromAnyThread(); });
    ferrix::dos::HostClock clock;
    ferrix::Platform platform{dos, host->screen(), host->keyboard(), clock, environment};
    const int status = ferrix::RunFerrix(platform, args);
    host->Finish();
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all, so that a stop signal gives the process its documented
    // status from the very start, and one pending since before is seen.
    ferrix::console::host::InstallSignalHandlers();
    int status = RunOnHost(std::vector<std::string>(argv + 1, argv + argc));
    // A Ctrl-C that nothing acted on (it came before a usage screen, a bad
    // drive map, or after the run's last look) still ends as Ctrl-C.
    if (ferrix::console::host::BreakPending()) status = ferrix::kBreakExitStatus;
    // A terminating signal stopped the run as Ctrl-Break does; with the
    // incomplete copy gone, every file closed and the terminal put back, the
    // process ends by that signal, so the shell sees 128 + its number.
    if (const int signalNumber = ferrix::console::host::EndingSignal(); signalNumber != 0) {
        ferrix::console::host::EndBySignal(signalNumber);
    }
    return status;
}
