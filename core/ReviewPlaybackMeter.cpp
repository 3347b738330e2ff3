/*
 * Compares each sample with the stored base and credits the clock time between them, not the media
 * time, when the position moved forward by a plausible amount. Pausing or an unusable number
 * clears the base.
 */
#include "core/ReviewPlaybackMeter.h"

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

constexpr double maximumStep = 2;
constexpr double positionSlack = 0.25;
constexpr double minimumAllowance = 0.5;

} // namespace

double ReviewPlaybackMeter::sample(bool playing, double position, double rate, double uptime)
{
    if (!playing || !std::isfinite(position) || !std::isfinite(uptime) || !std::isfinite(rate) || rate <= 0) {
        previous.reset();
        return 0;
    }
    if (!previous) {
        previous = Sample{position, uptime};
        return 0;
    }
    const double dt = uptime - previous->uptime;
    const double dp = position - previous->position;
    const bool stepInRange = dt > 0 && dt <= maximumStep;
    // A position that has not moved keeps its base, so a stall is not credited later.
    if (dp == 0 && stepInRange) {
        return 0;
    }
    previous = Sample{position, uptime};
    // At rate 1 and dt = 1 the position may advance up to 1.25; a larger jump counts as a seek and
    // earns nothing.
    if (stepInRange && dp > 0 && dp <= std::max(rate * dt + positionSlack, minimumAllowance)) {
        return dt;
    }
    return 0;
}

} // namespace quorvel
