#include "StopSignal.h"

#include <cstring>

namespace quorvel::swarmlet {

volatile std::sig_atomic_t stop_requested = 0;

namespace {
extern "C" void handle_stop_signal(int)
{
    stop_requested = 1;
}
} // namespace

void install_signal_handlers()
{
    struct sigaction stop {};
    stop.sa_handler = handle_stop_signal;
    sigemptyset(&stop.sa_mask);
    stop.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &stop, nullptr);
    sigaction(SIGINT, &stop, nullptr);

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

} // namespace quorvel::swarmlet
