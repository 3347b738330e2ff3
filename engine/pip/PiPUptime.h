#pragma once
// Seconds since boot (CLOCK_MONOTONIC): every picture-in-picture deadline is measured on it.

#include <ctime>

namespace quorvel {

inline double pipUptime()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace quorvel
