#pragma once
// When the application may ask the user for a review.

class QDateTime;

namespace quorvel {

struct ReviewState;

namespace ReviewPolicy {

// Seconds of playback needed since the last request, and the least time between requests.
inline constexpr double requiredPlaybackSeconds = 180;
inline constexpr double minimumRequestIntervalSeconds = 604800;

bool canRequest(const ReviewState& state, const QDateTime& now);

} // namespace ReviewPolicy

} // namespace quorvel
