#pragma once

namespace quorvel {

// The two subtitles shown at once; each has its own delay and position.
enum class SubtitleSlot {
    primary,
    secondary,
};

} // namespace quorvel
