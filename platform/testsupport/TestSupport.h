#pragma once
// Small helpers shared by the test programs.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>

#include <functional>

namespace quorvel::test {

// A wait's deadline only guards against a hang: a loaded machine (twice as many test programs as
// cores, a sanitizer build) can take many seconds for what takes milliseconds when it is idle.
constexpr int hangGuardMs = 60000;

// Runs the event loop until `done` answers true or `timeoutMs` passes; answers `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = hangGuardMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // processEvents returns at once when nothing is pending: without a pause, every waiting
        // test would take a whole CPU from the threads it waits for on a loaded machine.
        QThread::usleep(500);
    }
    return true;
}

// Runs the event loop for `ms`: only for checks that something does NOT happen, where no event
// can say that it is over.
inline void runEventsFor(int ms)
{
    waitUntil([] { return false; }, ms);
}

// The source tree, for fixtures checked in beside the tests.
inline QString sourceDir() { return qEnvironmentVariable("QUORVEL_SOURCE_DIR"); }

// The application's resource folder laid out by the build.
inline QString resourcesDir() { return qEnvironmentVariable("QUORVEL_RESOURCES_DIR"); }

} // namespace quorvel::test
