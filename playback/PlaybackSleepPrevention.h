#pragma once

#include <memory>

namespace quorvel {

class IdleSleepInhibitor;

// Holds the idle-display-sleep inhibit while a session plays. A failed inhibit is logged once
// per request; no new attempt is made until the request has gone false and back to true.
class PlaybackSleepPrevention final {
public:
    // Over the session bus.
    PlaybackSleepPrevention();
    // Over the given inhibitor; without one, only the request is tracked.
    explicit PlaybackSleepPrevention(std::unique_ptr<IdleSleepInhibitor> inhibitor);
    // Hands back a held inhibit.
    ~PlaybackSleepPrevention();

    PlaybackSleepPrevention(const PlaybackSleepPrevention&) = delete;
    PlaybackSleepPrevention& operator=(const PlaybackSleepPrevention&) = delete;

    void update(bool requested);

    bool requested() const { return m_requested; }
    // An inhibit is held right now.
    bool isHeld() const;
    IdleSleepInhibitor* inhibitor() const { return m_inhibitor.get(); }

private:
    bool m_requested = false;
    std::unique_ptr<IdleSleepInhibitor> m_inhibitor;
};

} // namespace quorvel
