/*
 * Turns termination signals into a flag that running code can poll, so that work ends at a point
 * it chooses.
 */
#include "StopSignal.h"

#include <csignal>
#include <cstring>

namespace quorvel::swarmlet {

std::atomic<bool> stop_requested{false};

namespace {
extern "C" void handle_stop_signal(int)
{
    stop_requested.store(true);
}
} // namespace

void install_signal_handlers()
{
    struct sigaction stop {};
    stop.sa_handler = handle_stop_signal;
    sigemptyset(&stop.sa_mask);
    // A blocking read interrupted by the signal resumes, so the flag alone does not wake it.
    stop.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // Writing to a closed pipe then fails with EPIPE instead of killing the process.
    sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace quorvel::swarmlet
