#pragma once

#include "core/SubtitleSelection.h"
#include "playback/PlaybackSnapshot.h"
#include "playback/SubtitleSlot.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class Clock;
class IdleSleepInhibitor;
class PlaybackEngine;
class PlaybackFileLease;
class PlaybackSleepPrevention;

// The controller between one player window and its engine. It holds the open medium's lease,
// republishes the engine's snapshot on every update(), swaps media in a fixed order (stop, wait
// for idle, release the old lease, open the new one), restores resume positions, runs the A-B
// loop, keeps the external subtitle leases of the open medium and keeps the display awake while
// media plays. GUI thread only; it never blocks and does all its work inside its owner's calls.
class PlayerSession final : public QObject {
    Q_OBJECT
public:
    // Over the session bus's idle-sleep inhibitor and the system clock.
    explicit PlayerSession(PlaybackEngine& engine, QObject* parent = nullptr);
    // `inhibitor` may be null: the sleep request is then only tracked.
    PlayerSession(PlaybackEngine& engine, const Clock& clock, std::unique_ptr<IdleSleepInhibitor> inhibitor,
                  QObject* parent = nullptr);
    // Releases no lease; a held idle-sleep inhibit is handed back.
    ~PlayerSession() override;

    // Published state.
    const PlaybackSnapshot& snapshot() const { return m_snapshot; }
    const std::optional<QString>& fileName() const { return m_fileName; }
    bool isTransitioning() const { return m_isTransitioning; }
    bool isNetwork() const { return m_isNetwork; }
    std::optional<double> loopStart() const { return m_loopStart; }
    std::optional<double> loopEnd() const { return m_loopEnd; }
    std::uint64_t toolFailureID() const { return m_toolFailureID; }
    std::uint64_t resumeFailureID() const { return m_resumeFailureID; }
    const SubtitleSelection& subtitleSelection() const { return m_subtitleSelection; }

    // Called once per opened medium with its lease's URL when it first loads.
    std::function<void(const QUrl&)> didLoad;

    bool canEditTracks() const;
    bool hasTimeline() const;
    bool isLiveStream() const;
    bool canChangeRate() const;
    bool canSeek() const;
    bool isRestoringPosition() const { return m_resumeTarget.has_value(); }
    // No current or pending lease and no transition.
    bool isIdle() const;

    PlaybackEngine& engine() const { return m_engine; }
    const PlaybackSleepPrevention& sleepPrevention() const { return *m_sleepPrevention; }

    // Schedules `lease` to be opened (the session takes it over) and `resumePosition` to be
    // restored once it can seek.
    void open(std::shared_ptr<PlaybackFileLease> lease, double resumePosition);
    void close();
    // One tick of the owner's polling loop.
    void update();

    void togglePlayback();
    void seek(double seconds);
    void setRate(double rate);
    void setVolume(double percent);
    void markLoopStart();
    void markLoopEnd();
    void clearLoop();
    // The session takes over the lease; it is released at once when refused.
    void addSubtitle(std::shared_ptr<PlaybackFileLease> lease);
    void selectAudioTrack(const std::optional<QString>& trackID);
    void selectSubtitleTrack(const std::optional<QString>& trackID, SubtitleSlot slot);
    void setSubtitleDelay(double seconds, SubtitleSlot slot);
    void setSubtitlePosition(double percent, SubtitleSlot slot);

Q_SIGNALS:
    // Emitted on every assignment of the property, like a published value.
    void snapshotChanged();
    void fileNameChanged();
    void isTransitioningChanged();
    void isNetworkChanged();
    void loopChanged();
    void toolFailureIDChanged();
    void resumeFailureIDChanged();
    void subtitleSelectionChanged();

private:
    void setSnapshot(PlaybackSnapshot snapshot);
    void setPublishedState(PlaybackState state);
    void setFileName(std::optional<QString> name);
    void setTransitioning(bool transitioning);
    void setNetwork(bool network);
    void setLoop(std::optional<double> start, std::optional<double> end);
    void setSubtitleSelection(SubtitleSelection selection);
    void bumpResumeFailure();
    void resetLoop();
    void resetResume();
    void releaseSleepRequest();
    void finishTransition(const PlaybackSnapshot& polled);
    void restorePosition(double now);
    void enforceLoop(double now);
    void updateSleepPrevention();

    PlaybackEngine& m_engine;
    const Clock& m_clock;
    std::unique_ptr<PlaybackSleepPrevention> m_sleepPrevention;

    PlaybackSnapshot m_snapshot{PlaybackState::idle};
    std::optional<QString> m_fileName;
    bool m_isTransitioning = false;
    bool m_isNetwork = false;
    std::optional<double> m_loopStart;
    std::optional<double> m_loopEnd;
    std::uint64_t m_toolFailureID = 0;
    std::uint64_t m_resumeFailureID = 0;
    std::optional<double> m_loopSeekDeadline;
    std::shared_ptr<PlaybackFileLease> m_current;
    std::shared_ptr<PlaybackFileLease> m_pending;
    double m_pendingResume = 0;
    std::optional<double> m_resumeTarget;
    std::optional<double> m_resumeDeadline;
    std::optional<double> m_resumeReadyDeadline;
    bool m_reportedLoad = false;
    QList<std::shared_ptr<PlaybackFileLease>> m_subtitleLeases;
    QSet<QUrl> m_importedSubtitleURLs;
    SubtitleSelection m_subtitleSelection;
};

} // namespace quorvel
