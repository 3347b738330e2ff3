/*
 * Turns a request repeated on every tick into single acquire and release calls on the inhibitor,
 * acting only when the requested value changes.
 */
#include "playback/PlaybackSleepPrevention.h"

#include "platform/IdleSleepInhibitor.h"

#include <QString>

namespace quorvel {

PlaybackSleepPrevention::PlaybackSleepPrevention()
    : PlaybackSleepPrevention(std::make_unique<IdleSleepInhibitor>())
{
}

PlaybackSleepPrevention::PlaybackSleepPrevention(std::unique_ptr<IdleSleepInhibitor> inhibitor)
    : m_inhibitor(std::move(inhibitor))
{
}

PlaybackSleepPrevention::~PlaybackSleepPrevention() = default;

void PlaybackSleepPrevention::update(bool requested)
{
    if (requested == m_requested) {
        return;
    }
    // Recorded before the inhibitor is tried, so a failed acquire is not repeated when the next
    // tick asks for the same value.
    m_requested = requested;
    if (!m_inhibitor) {
        return;
    }
    if (requested) {
        m_inhibitor->acquire(QStringLiteral("Quorvel media playback"));
    } else {
        m_inhibitor->release();
    }
}

bool PlaybackSleepPrevention::isHeld() const { return m_inhibitor && m_inhibitor->isHeld(); }

} // namespace quorvel
