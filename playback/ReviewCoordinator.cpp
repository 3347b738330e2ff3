/*
 * Turns playback samples into watched seconds and picks the moment for the one automatic review
 * request of a run. A sample goes through the meter into m_state, is saved in steps, and then has
 * to meet every request condition for calmSeconds on end before the request is recorded and the
 * callback runs. Counted playback withdraws an offered opportunity, so offerOpportunity() has to
 * follow the playback it refers to. A load or save that throws clears m_canPersist, which ends
 * saving and automatic requests alike.
 */
#include "playback/ReviewCoordinator.h"

#include "core/ReviewPolicy.h"
#include "data/ReviewStateStore.h"
#include "playback/PlaybackSnapshot.h"

#include <QDateTime>

namespace quorvel {

ReviewCoordinator::ReviewCoordinator(std::unique_ptr<ReviewStateStore> store, std::optional<ReviewState> initialState,
                                     QObject* parent)
    : QObject(parent)
    , m_store(std::move(store))
{
    if (initialState) {
        m_state = *initialState;
    } else if (m_store) {
        try {
            m_state = m_store->load();
        } catch (...) {
            m_state = ReviewState{};
            m_canPersist = false;
        }
    }
    // The starting total counts as saved, so checkpoint() and suspend() write nothing until
    // playback adds to it.
    m_savedSeconds = m_state.playbackSeconds;
}

ReviewCoordinator::~ReviewCoordinator() = default;

std::unique_ptr<ReviewCoordinator> ReviewCoordinator::appService(const QString& file)
{
    return std::make_unique<ReviewCoordinator>(std::make_unique<ReviewStateStore>(file));
}

void ReviewCoordinator::persist()
{
    if (!m_canPersist) {
        return;
    }
    if (m_store) {
        try {
            m_store->save(m_state);
        } catch (...) {
            m_canPersist = false;
            return;
        }
    }
    m_savedSeconds = m_state.playbackSeconds;
}

void ReviewCoordinator::recordRequest(const QDateTime& date)
{
    m_state.lastRequest = date;
    m_state.playbackSecondsAtLastRequest = m_state.playbackSeconds;
    // Set for manual opens too, so either kind of request rules out an automatic one for the rest
    // of the run.
    m_requestedInRun = true;
    m_opportunity = false;
    m_safeSince.reset();
    persist();
}

void ReviewCoordinator::update(const PlaybackSnapshot& snapshot, bool allowsCounting, bool canPresent,
                               bool isTransitioning, const QDateTime& now, double uptime)
{
    const bool counting = allowsCounting && !isTransitioning && snapshot.state == PlaybackState::playing
                          && !snapshot.isBuffering;
    const double credit = m_meter.sample(counting, snapshot.position, snapshot.rate, uptime);
    if (credit > 0) {
        m_state.playbackSeconds += credit;
        m_hasPlayed = true;
    }

    if (counting || snapshot.state == PlaybackState::failed
        || (snapshot.state == PlaybackState::loading && !isTransitioning)) {
        m_opportunity = false;
    }

    const double counted = m_state.playbackSeconds;
    // While playback counts, saving waits for a full step: with 100 s saved, 129 s stays in memory
    // and 130 s is written. Once counting stops, any difference is written.
    if (counted != m_savedSeconds && m_canPersist && (!counting || counted - m_savedSeconds >= saveStepSeconds)) {
        persist();
    }

    const bool due = m_canPersist && !m_requestedInRun && canPresent && m_opportunity
                     && ReviewPolicy::canRequest(m_state, now) && requestReview;
    if (!due) {
        m_safeSince.reset();
        return;
    }
    if (!m_safeSince) {
        m_safeSince = uptime;
        return;
    }
    if (uptime < *m_safeSince || uptime - *m_safeSince < calmSeconds) {
        return;
    }
    recordRequest(now);
    // recordRequest() has just tried to save. If that failed, the request could not be remembered,
    // so no prompt is shown.
    if (m_canPersist) {
        ++m_automaticRequestCount;
        Q_EMIT automaticRequestCountChanged();
        // Calling a copy lets the callback replace requestReview without destroying the function
        // that is running.
        const auto callback = requestReview;
        callback();
    }
}

void ReviewCoordinator::checkpoint()
{
    if (m_canPersist && m_state.playbackSeconds != m_savedSeconds) {
        persist();
    }
}

void ReviewCoordinator::suspend()
{
    m_safeSince.reset();
    m_meter.sample(false, 0, 1, 0);
    if (m_canPersist && m_state.playbackSeconds != m_savedSeconds) {
        persist();
    }
}

void ReviewCoordinator::offerOpportunity()
{
    if (m_hasPlayed) {
        m_opportunity = true;
    }
}

void ReviewCoordinator::recordManualOpen(const QDateTime& date) { recordRequest(date); }

} // namespace quorvel
