/*
 * Supplies time from the operating system or from values set by hand. The manual clock guards both
 * its values with one mutex, so advance() moves them as a pair, but a reader asking for one and
 * then the other locks twice and may see a change in between.
 */
#include "platform/Clock.h"

#include <QMutex>

#include <cmath>
#include <time.h>

namespace quorvel {

SystemClock& SystemClock::shared()
{
    static SystemClock clock;
    return clock;
}

double SystemClock::uptime() const
{
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 500000000 ns give 12.5.
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

QDateTime SystemClock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

struct ManualClock::State {
    mutable QMutex mutex;
    double uptime = 0;
    QDateTime now;
};

ManualClock::ManualClock(double uptime, const QDateTime& now)
    : m_state(std::make_unique<State>())
{
    m_state->uptime = uptime;
    m_state->now = now.toUTC();
}

ManualClock::~ManualClock() = default;

double ManualClock::uptime() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->uptime;
}

QDateTime ManualClock::now() const
{
    QMutexLocker locker(&m_state->mutex);
    return m_state->now;
}

void ManualClock::setUptime(double seconds)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->uptime = seconds;
}

void ManualClock::setNow(const QDateTime& now)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->now = now.toUTC();
}

void ManualClock::advance(double seconds)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->uptime += seconds;
    // The date moves in whole milliseconds: advancing by 0.0004 adds that to the uptime but 0 ms
    // here.
    m_state->now = m_state->now.addMSecs(qint64(std::llround(seconds * 1000.0)));
}

} // namespace quorvel
