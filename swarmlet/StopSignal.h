#pragma once

#include <csignal>

namespace quorvel::swarmlet {

// Set to 1 by SIGTERM or SIGINT; nothing resets it.
extern volatile std::sig_atomic_t stop_requested;

// Installs the stop handler for SIGTERM and SIGINT and ignores SIGPIPE.
void install_signal_handlers();

} // namespace quorvel::swarmlet
