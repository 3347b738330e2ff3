#pragma once
// Small helpers shared by the test programs.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>

#include <functional>

namespace quorvel::test {

// Runs the event loop until `done` answers true or `timeoutMs` passes; answers `done()`.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return done();
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The source tree, for fixtures checked in beside the tests.
inline QString sourceDir() { return qEnvironmentVariable("QUORVEL_SOURCE_DIR"); }

// The application's resource folder laid out by the build.
inline QString resourcesDir() { return qEnvironmentVariable("QUORVEL_RESOURCES_DIR"); }

} // namespace quorvel::test
