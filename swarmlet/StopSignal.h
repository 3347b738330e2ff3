#pragma once

#include <atomic>

namespace quorvel::swarmlet {

// Set by SIGTERM or SIGINT; nothing resets it. Lock-free, so the handler may store to it and
// any thread may read it without a data race.
extern std::atomic<bool> stop_requested;
static_assert(std::atomic<bool>::is_always_lock_free);

// Installs the stop handler for SIGTERM and SIGINT and ignores SIGPIPE.
void install_signal_handlers();

} // namespace quorvel::swarmlet
