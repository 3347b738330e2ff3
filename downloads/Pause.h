#pragma once
// A main-thread pause that a cancellation ends early, and the slices that long work on the main
// thread is cut into.

#include "platform/Cancellation.h"

#include <QElapsedTimer>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace quorvel {

// Resumes after `duration`, or soon after `token` is cancelled; answers false in that case.
QCoro::Task<bool> pauseFor(std::chrono::milliseconds duration, CancellationToken token = {});

// A stretch of work on the main thread that gives the event loop its turn once it has run for
// its length, so that no stretch holds up the window for more than about that.
class WorkSlice {
public:
    explicit WorkSlice(std::chrono::milliseconds length = std::chrono::milliseconds(4)) : m_length(length)
    {
        m_clock.start();
    }
    bool isOver() const { return m_clock.elapsed() >= m_length.count(); }
    // Returns to the event loop through a 1 ms timer (a zero delay is a posted call, which runs
    // before the window's timers and input), then starts the next slice.
    QCoro::Task<void> yield();

private:
    std::chrono::milliseconds m_length;
    QElapsedTimer m_clock;
};

} // namespace quorvel
