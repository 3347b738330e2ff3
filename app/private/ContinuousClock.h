#pragma once
// A clock whose uptime keeps counting while the computer sleeps (CLOCK_BOOTTIME), so a delay
// measured on it includes time spent asleep.

#include "platform/Clock.h"

#include <time.h>

namespace quorvel {

class ContinuousClock final : public Clock {
public:
    static const ContinuousClock& shared()
    {
        static const ContinuousClock clock;
        return clock;
    }
    double uptime() const override
    {
        timespec now{};
        clock_gettime(CLOCK_BOOTTIME, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    }
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }
};

} // namespace quorvel
