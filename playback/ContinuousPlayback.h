#pragma once

#include "data/MediaRecord.h"
#include "data/PlaybackLibraryStore.h"
#include "playback/PlaybackState.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class Clock;
class NetworkMedia;
class PlaybackFileLease;
class PlayerSession;

// The main player's queue and history: decides which MediaRecord plays, opens it through the
// session at its resume position and rate, checkpoints what plays into the playback store
// every 5 s of uptime and on every change, and moves on when a record ends. GUI thread only.
// The writes of checkpoints, loads and bookmark renewals go to the store's writer and the lists
// follow when they have landed; a failed one is reported when its answer comes.
class ContinuousPlayback final : public QObject {
    Q_OBJECT
public:
    enum class QueuePlacement { end, next };

    // The platform's file-write error (code 512): the open medium cannot be forgotten.
    class FileWriteError : public std::exception {
    public:
        static constexpr int code = 512;
        const char* what() const noexcept override { return "fileWriteUnknown"; }
    };

    // Turns a record into an opened source; throws when it cannot. The lease's url() is the
    // URL the session later reports as loaded.
    using Resolve = std::function<std::shared_ptr<PlaybackFileLease>(const MediaRecord&)>;

    static constexpr qsizetype queueLimit = 500;
    static constexpr double checkpointInterval = 5;

    // Reads queue and history (store errors are thrown) and installs its load handling as the
    // session's didLoad. The session and the store must outlive this object.
    ContinuousPlayback(PlayerSession& session, PlaybackLibraryStore& store, Resolve resolve,
                       QObject* parent = nullptr);
    // With an injected clock for the played dates.
    ContinuousPlayback(PlayerSession& session, PlaybackLibraryStore& store, Resolve resolve, const Clock& clock,
                       QObject* parent = nullptr);
    ~ContinuousPlayback() override;

    // Published.
    const QList<MediaRecord>& queue() const { return m_queue; }
    const QList<MediaRecord>& history() const { return m_history; }
    const std::optional<QString>& currentID() const { return m_currentID; }

    // The callbacks its owners install; see the seams in the architecture notes.
    // The player window: show the message of a key.
    std::function<void(const QString& key)> didFail;
    // The player window: the current record has loaded and its history write has landed.
    std::function<void(const QUrl& url)> didLoad;
    // The library: every checkpointed record, to record the library item's progress. Called at
    // once, before the record's history write has landed.
    std::function<void(const MediaRecord& record)> didCheckpoint;
    // The shell: reveal the player window while picture-in-picture owns playback.
    std::function<void()> willOpen;
    // The library window: the record about to open, so its subtitles can be attached.
    std::function<void(const MediaRecord& record)> willOpenRecord;

    // While true, update() does nothing. The shell and the private space clear it.
    bool isSuspendedForPrivatePlayback = false;

    bool canPlayNext() const { return neighbour(1).has_value(); }
    bool canPlayPrevious() const { return neighbour(-1).has_value(); }

    void open(QList<MediaRecord> records, bool appending);
    void play(const QString& id);
    bool enqueue(const QList<MediaRecord>& records, QueuePlacement placement);
    // Store errors are thrown.
    void openManaged(MediaRecord record);
    void openNetwork(const NetworkMedia& media, std::optional<QString> replacing);
    void retryNetwork();
    void playNext();
    void playPrevious();
    void move(const QString& id, int by);
    void removeFromQueue(const QString& id);
    void clearQueue();
    void renewBookmark(const QByteArray& bookmark);
    void clearHistory();
    void removeHistory(const QString& id);
    // Throws FileWriteError when the open record is among `ids`, and store errors.
    void forgetForPrivacy(const QSet<QString>& ids);
    void checkpoint();
    void suspendForPrivatePlayback();
    // One tick, with the system uptime in seconds.
    void update(double now);
    void stop();

Q_SIGNALS:
    void queueChanged();
    void historyChanged();
    void currentIDChanged();

private:
    struct Requested {
        MediaRecord record;
        QUrl url;
    };

    void handleLoad(const QUrl& url);
    // Queues the history write; `saved` runs when it has landed. A write that fails is reported
    // once per started record, and then that record's history stops.
    void saveToHistory(const MediaRecord& record, std::function<void()> saved = {});
    // Publishes lists read back after the write numbered `serial`, unless newer ones are out.
    void publish(PlaybackLibraryStore::Lists lists, quint64 serial);
    void backgroundWriteFailed(quint64 start);
    void applyPendingRate();
    void start(const MediaRecord& record);
    void reload();
    bool commitQueue(const QList<MediaRecord>& list);
    void setCurrentID(std::optional<QString> id);
    void fail(const QString& key);
    std::optional<QString> neighbour(int offset) const;
    QDateTime nowDate() const;

    PlayerSession& m_session;
    PlaybackLibraryStore& m_store;
    Resolve m_resolve;
    const Clock& m_clock;

    QList<MediaRecord> m_queue;
    QList<MediaRecord> m_history;
    std::optional<QString> m_currentID;
    std::optional<Requested> m_requested;
    std::optional<MediaRecord> m_active;
    bool m_historyEnabled = true;
    bool m_endHandled = false;
    double m_lastCheckpoint = 0;
    PlaybackState m_previousState = PlaybackState::idle;
    std::optional<double> m_pendingRate;
    // Each start of a record is numbered, so that the answer of a write knows whether the record
    // it wrote is still the current one.
    quint64 m_start = 0;
    quint64 m_failedStart = 0;
    // Each write whose lists are published is numbered; older answers arriving later are dropped.
    quint64 m_writes = 0;
    quint64 m_published = 0;
};

} // namespace quorvel
