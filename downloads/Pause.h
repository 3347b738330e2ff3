#pragma once
// A main-thread pause that a cancellation ends early.

#include "platform/Cancellation.h"

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quorvel {

// Resumes after `duration`, or soon after `token` is cancelled; answers false in that case.
QCoro::Task<bool> pauseFor(std::chrono::milliseconds duration, CancellationToken token = {});

} // namespace quorvel
