// FERRIX for Linux: builds the host platform and runs once.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "console/host_console.h"
#include "console/host_signals.h"
#include "dos/clock.h"
#include "dos/drive_map.h"
#include "dos/environment.h"
#include "dos/linux_dos.h"
#include "run/run.h"

int main(int argc, char** argv) {
    std::error_code ec;
    std::string workingDir = std::filesystem::current_path(ec).string();
    if (ec) {
        std::fprintf(stderr, "ferrix: cannot read the working directory: %s\n",
                     ec.message().c_str());
        return 2;
    }
    // The drive map is checked before anything else, so that a bad entry
    // stops the run before any file is touched.
    ferrix::dos::HostEnvironment environment;
    ferrix::dos::DriveMap map;
    std::string error;
    if (!ferrix::dos::ParseDriveMap(environment.Get("FERRIX_DRIVES"), workingDir, map, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    // With TZ unset the C library looks at /etc/localtime again for every
    // local time it converts, one system call per copied file; naming the
    // same zone file once lets it read the zone a single time.
    setenv("TZ", ":/etc/localtime", 0);
    ferrix::dos::LinuxDos dos(map, workingDir, ferrix::console::host::BreakPending);
    ferrix::dos::HostClock clock;
    auto host = ferrix::console::MakeHostConsole(STDIN_FILENO, STDOUT_FILENO,
                                                 ferrix::console::NoColorRequested());
    ferrix::Platform platform{dos, host->screen(), host->keyboard(), clock, environment};
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = ferrix::RunFerrix(platform, args);
    host->Finish();
    return status;
}
