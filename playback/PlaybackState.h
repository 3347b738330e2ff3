#pragma once

namespace quorvel {

// What the engine is doing; the native view reports it as an integer 0...5.
enum class PlaybackState {
    idle,
    loading,
    playing,
    paused,
    ended,
    failed,
};

// Maps the view's integer state one to one; anything outside 0...5 is a failure.
constexpr PlaybackState playbackStateFromRaw(int raw)
{
    switch (raw) {
    case 0: return PlaybackState::idle;
    case 1: return PlaybackState::loading;
    case 2: return PlaybackState::playing;
    case 3: return PlaybackState::paused;
    case 4: return PlaybackState::ended;
    default: return PlaybackState::failed;
    }
}

} // namespace quorvel
