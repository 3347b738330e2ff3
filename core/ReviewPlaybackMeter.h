#pragma once
// Turns a stream of playback samples into seconds that plausibly were watched: time counts
// only while the position advances at roughly the playback rate.

#include <optional>

namespace quorvel {

struct ReviewPlaybackMeter {
    struct Sample {
        double position = 0;
        double uptime = 0;
        friend bool operator==(const Sample&, const Sample&) = default;
    };

    // The sample that counts as the base of the next step.
    std::optional<Sample> previous;

    // `uptime` is a monotonic clock in seconds. Answers the seconds to credit, 0 when none.
    double sample(bool playing, double position, double rate, double uptime);
};

} // namespace quorvel
