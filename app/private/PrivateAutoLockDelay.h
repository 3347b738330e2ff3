#pragma once
// How long after the application stops being active the private space locks itself. The raw
// value is the delay in seconds and is what the user defaults keep.

#include <QList>

#include <optional>

namespace quorvel {

enum class PrivateAutoLockDelay { immediately = 0, oneMinute = 60, fiveMinutes = 300, fifteenMinutes = 900 };

inline int rawValue(PrivateAutoLockDelay delay) { return static_cast<int>(delay); }

// Nothing for any other number.
inline std::optional<PrivateAutoLockDelay> privateAutoLockDelayFromRawValue(qint64 seconds)
{
    switch (seconds) {
    case 0: return PrivateAutoLockDelay::immediately;
    case 60: return PrivateAutoLockDelay::oneMinute;
    case 300: return PrivateAutoLockDelay::fiveMinutes;
    case 900: return PrivateAutoLockDelay::fifteenMinutes;
    default: return std::nullopt;
    }
}

// In the order the settings offer them.
inline QList<PrivateAutoLockDelay> allPrivateAutoLockDelays()
{
    return {PrivateAutoLockDelay::immediately, PrivateAutoLockDelay::oneMinute, PrivateAutoLockDelay::fiveMinutes,
            PrivateAutoLockDelay::fifteenMinutes};
}

} // namespace quorvel
