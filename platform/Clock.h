#pragma once
// Injectable clocks. Playback deadlines use uptime (seconds since boot, never wall time);
// dates shown or stored use now(). Objects take a Clock& so tests can drive time.

#include <QDateTime>

#include <memory>

namespace quorvel {

class Clock {
public:
    virtual ~Clock() = default;
    // Seconds since boot (CLOCK_MONOTONIC).
    virtual double uptime() const = 0;
    // The wall clock.
    virtual QDateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    // The process-wide system clock.
    static SystemClock& shared();
    double uptime() const override;
    QDateTime now() const override;
};

// A clock that moves only when told to. Thread-safe.
class ManualClock final : public Clock {
public:
    explicit ManualClock(double uptime = 1000.0,
                         const QDateTime& now = QDateTime::fromSecsSinceEpoch(1700000000));
    ~ManualClock() override;

    double uptime() const override;
    QDateTime now() const override;

    void setUptime(double seconds);
    void setNow(const QDateTime& now);
    // Moves both clocks forward by `seconds`.
    void advance(double seconds);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quorvel
