// The helper threads of the DOS layer take no signal: Ctrl-C and the
// terminating signals are the run's own thread's to act on, at its polls.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>
#include <utility>

namespace ferrix::dos {

// Starts `body` as `thread` with every signal blocked in it; false when no
// thread can be had.
template <typename Body>
bool StartSignalFreeThread(std::thread& thread, Body&& body) {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    bool started = true;
    try {
        thread = std::thread(std::forward<Body>(body));
    } catch (const std::system_error&) {
        started = false;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return started;
}

}  // namespace ferrix::dos
