#pragma once

#include "core/ReviewPlaybackMeter.h"
#include "core/ReviewState.h"
#include "data/ReviewStateStore.h"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class QDateTime;

namespace quorvel {

struct PlaybackSnapshot;

// Decides when the application may ask for a review: it meters plausibly watched playback,
// keeps the totals in a ReviewState (saved through an optional store) and, once the policy
// allows it and the moment has been calm for a second, calls requestReview once per run.
// GUI thread only.
class ReviewCoordinator final : public QObject {
    Q_OBJECT
public:
    static constexpr double calmSeconds = 1;
    static constexpr double saveStepSeconds = 30;

    // Without a store the state lives in memory; a store whose state cannot be loaded gives a
    // fresh state with saving and requesting switched off.
    explicit ReviewCoordinator(std::unique_ptr<ReviewStateStore> store = nullptr,
                               std::optional<ReviewState> initialState = std::nullopt, QObject* parent = nullptr);
    ~ReviewCoordinator() override;

    // A coordinator over the state file at `file`.
    static std::unique_ptr<ReviewCoordinator> appService(const QString& file);

    const ReviewState& state() const { return m_state; }
    int automaticRequestCount() const { return m_automaticRequestCount; }
    bool canPersist() const { return m_canPersist; }

    // Asks the system for the review prompt.
    std::function<void()> requestReview;

    // One sample; `uptime` in seconds on the monotonic clock.
    void update(const PlaybackSnapshot& snapshot, bool allowsCounting, bool canPresent, bool isTransitioning,
                const QDateTime& now, double uptime);
    void checkpoint();
    void suspend();
    void offerOpportunity();
    void recordManualOpen(const QDateTime& date);

Q_SIGNALS:
    void automaticRequestCountChanged();

private:
    void persist();
    void recordRequest(const QDateTime& date);

    ReviewState m_state;
    int m_automaticRequestCount = 0;
    std::unique_ptr<ReviewStateStore> m_store;
    ReviewPlaybackMeter m_meter;
    bool m_hasPlayed = false;
    bool m_opportunity = false;
    std::optional<double> m_safeSince;
    bool m_requestedInRun = false;
    bool m_canPersist = true;
    double m_savedSeconds = 0;
};

} // namespace quorvel
