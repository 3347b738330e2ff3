#pragma once
// Plays a running download in a window of its own: a website job, or one file of a torrent job.
// A preview script under the bundled Python runtime makes the partial files playable in the
// job's folder, says so with one JSON line and leaves "preview.edl" there, which the preview's
// own player opens. One preview at a time; GUI thread only.

#include "downloads/DownloadJob.h"
#include "platform/Cancellation.h"
#include "downloads/TorrentModel.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include <QWidget>

namespace quorvel {

class ChildProcess;
class DownloadCoordinator;
class PlaybackKeyboardHandler;
class PlayerModel;
class TorrentCoordinator;

class DownloadPreviewController final : public QObject {
    Q_OBJECT

public:
    // The decoded first line of a preview script.
    struct Ready {
        QString event;
        std::optional<QString> file;
        // Throws JsonDecodingError unless `line` is an object with a string "event".
        static Ready decode(const QByteArray& line);
    };

    using PlayerFactory = std::function<std::unique_ptr<PlayerModel>()>;

    DownloadPreviewController(DownloadCoordinator& manager, TorrentCoordinator* torrents, PlayerModel& ordinary,
                              QString runtime, QObject* parent = nullptr);
    ~DownloadPreviewController() override;

    void preview(const DownloadJob& job);
    void preview(const TorrentJob& job, const TorrentSelectedFile& file);
    // Ends the current preview, if any; safe at any time and repeatedly.
    void stop();
    // The preview's player while its window is the active window.
    PlayerModel* isKeyWindow() const;
    // Stores the playing position as the item's preview resume state.
    void checkpoint();

    // Read by tests and by the shell.
    PlayerModel* model() const { return m_model.get(); }
    QWidget* window() const { return m_window; }
    std::optional<QUuid> jobID() const { return m_jobID; }
    std::optional<QUuid> mediaID() const { return m_mediaID; }
    QUuid generation() const { return m_generation; }
    qint64 processIdForTesting() const;
    // Loading attempts whose task has not ended yet (a superseded one ends at its next poll).
    int runningLoadsForTesting() const { return m_runningLoads; }

    // Test seams: the preview's player (default: a real download-preview PlayerModel), the
    // ready-line deadline and the checkpoint period.
    void setPlayerFactoryForTesting(PlayerFactory factory) { m_playerFactory = std::move(factory); }
    void setTimingForTesting(int readyDeadlineMs, int checkpointPeriodMs)
    {
        m_readyDeadlineMs = readyDeadlineMs;
        m_checkpointPeriodMs = checkpointPeriodMs;
    }

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Load {
        QUuid generation;
        QString folder;
        QString script;
        QByteArray request;
        bool torrent = false;
        QUuid mediaID;
        QString title;
    };

    static QCoro::Task<void> loadingTask(QPointer<DownloadPreviewController> self, Load load,
                                         std::shared_ptr<bool> cancelled);
    QCoro::Task<void> runLoad(Load load, std::shared_ptr<bool> cancelled);
    static QCoro::Task<void> checkpointTask(QPointer<DownloadPreviewController> self, QUuid generation,
                                            std::shared_ptr<bool> cancelled, CancellationToken stop);
    // Starts the preview script with `preview` as its request (refused with an error code when
    // it cannot be written).
    void begin(const QUuid& jobID, const QUuid& mediaID, bool torrent, const QString& folder, const QString& script,
               const QJsonObject& preview, const QString& title);
    void openPlayer(const QString& folder, const QString& title);
    void failLoad(const QUuid& generation);
    void windowWillClose();
    void websiteJobsChanged();
    void torrentJobsChanged();
    void torrentPreviewsChanged();

    DownloadCoordinator& m_manager;
    QPointer<TorrentCoordinator> m_torrents;
    QMetaObject::Connection m_torrentObservation;
    QMetaObject::Connection m_torrentPreviewObservation;
    bool m_isTorrent = false;
    std::optional<QUuid> m_mediaID;
    PlayerModel& m_ordinary;
    QString m_runtime;
    ChildProcess* m_process = nullptr;
    std::shared_ptr<bool> m_loading;
    std::shared_ptr<bool> m_checkpointing;
    // Wakes the checkpoint loop's pause at a stop, so that it ends then and not a period later.
    CancellationToken m_checkpointStop;
    bool m_isClosing = false;
    QUuid m_generation = QUuid::createUuid();
    std::optional<QUuid> m_jobID;
    std::unique_ptr<PlayerModel> m_model;
    QPointer<QWidget> m_window;
    std::unique_ptr<PlaybackKeyboardHandler> m_keyboard;
    QMetaObject::Connection m_observation;
    PlayerFactory m_playerFactory;
    int m_readyDeadlineMs = 8000;
    int m_runningLoads = 0;
    int m_checkpointPeriodMs = 5000;
};

} // namespace quorvel
