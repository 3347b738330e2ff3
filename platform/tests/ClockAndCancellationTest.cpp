/*
 * Checks the real clock against the system's time, the manual clock by exact values, and the
 * cancellation token across copies and threads.
 */
#include "platform/Cancellation.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <atomic>
#include <thread>

using namespace quorvel;

TEST(Clock, SystemUptimeIsMonotonic)
{
    const double a = SystemClock::shared().uptime();
    const double b = SystemClock::shared().uptime();
    EXPECT_GT(a, 0);
    // Equality is allowed, as two quick readings may fall on the same tick.
    EXPECT_GE(b, a);
    EXPECT_LE(qAbs(SystemClock::shared().now().secsTo(QDateTime::currentDateTimeUtc())), 2);
}

TEST(Clock, ManualClockMovesOnlyWhenTold)
{
    // advance(2.5) moves both readings: uptime from 50 to 52.5, and the date from 1000 s to 1002.5
    // s, or 1002500 ms. The setters then move each one alone, and backwards.
    ManualClock clock(50.0, QDateTime::fromSecsSinceEpoch(1000, QTimeZone::utc()));
    const Clock& asClock = clock;
    EXPECT_EQ(asClock.uptime(), 50.0);
    clock.advance(2.5);
    EXPECT_EQ(asClock.uptime(), 52.5);
    EXPECT_EQ(asClock.now(), QDateTime::fromMSecsSinceEpoch(1002500, QTimeZone::utc()));
    clock.setUptime(1.0);
    clock.setNow(QDateTime::fromSecsSinceEpoch(5, QTimeZone::utc()));
    EXPECT_EQ(asClock.uptime(), 1.0);
    EXPECT_EQ(asClock.now().toSecsSinceEpoch(), 5);
}

TEST(Cancellation, CopiesShareOneFlagAndCallbacksRunOnce)
{
    CancellationToken token;
    const CancellationToken copy = token;
    std::atomic<int> calls = 0;
    auto registration = copy.onCancel([&] { ++calls; });
    // Adds 100, so that a run of this callback would stand out from the single steps of the other.
    auto dropped = copy.onCancel([&] { calls += 100; });
    dropped.reset(); // unregistered before the cancel: never runs

    EXPECT_FALSE(copy.isCancelled());
    EXPECT_NO_THROW(copy.throwIfCancelled());
    // Cancels twice to show that the callback still runs once. The join orders the other thread's
    // work before the checks below.
    std::thread([token] { token.cancel(); token.cancel(); }).join();
    EXPECT_TRUE(copy.isCancelled());
    EXPECT_THROW(copy.throwIfCancelled(), CancelledError);
    EXPECT_EQ(calls, 1);

    // Registering on a cancelled token runs the callback at once.
    auto late = token.onCancel([&] { ++calls; });
    EXPECT_EQ(calls, 2);
    // A new token has a flag of its own, untouched by the cancel above.
    EXPECT_FALSE(CancellationToken().isCancelled());
}
