#pragma once

#include "app/player/PlayerEngine.h"
#include "app/player/ScreenshotPreview.h"
#include "core/NetworkMedia.h"
#include "core/ScreenshotOptions.h"
#include "data/LastFileWriter.h"
#include "data/MediaLibraryItem.h"
#include "data/MediaRecord.h"
#include "data/MediaSubtitleReference.h"
#include "playback/ContinuousPlayback.h"
#include "platform/Cancellation.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace quorvel {

class Clock;
class MPVStreamProvider;
class PlaybackFileLease;
class PlaybackLibraryStore;
class PlayerSession;
class ReviewCoordinator;
class ScreenshotSettings;
class ScreenshotWriter;

// The model behind every player window, in one of three roles: the main player, a private
// player, a download preview. It owns the engine, the session and (main player only) the queue
// and history, advances them every 16 ms, opens media, takes screenshots and publishes what the
// window's views show. Views are thin layers over it: they read the published values (each
// with a change signal emitted on every assignment), assign the ones marked as theirs and call
// the operations. GUI thread only.
class PlayerModel final : public QObject {
    Q_OBJECT

public:
    // What a test replaces; the defaults are the real application's.
    struct Environment {
        PlayerEngineFactory engineFactory;                    // default: MPVPlayerEngine
        const Clock* clock = nullptr;                         // default: the system clock
        std::shared_ptr<ScreenshotSettings> screenshotSettings; // default: the shared settings
        bool inhibitsIdleSleep = true;                        // false: the session only tracks the request
        int pollIntervalMs = 16;
        double shutdownDeadlineSeconds = 10;
        int shutdownStepMs = 20;
    };

    PlayerModel(bool isPrivate, bool isDownloadPreview, std::shared_ptr<MPVStreamProvider> streamProvider = nullptr,
                QObject* parent = nullptr);
    PlayerModel(bool isPrivate, bool isDownloadPreview, std::shared_ptr<MPVStreamProvider> streamProvider,
                Environment environment, QObject* parent = nullptr);
    ~PlayerModel() override;

    // Hooks, filled by their owners after construction.
    std::function<void()> showMediaLibrary;
    std::function<void()> showHistory;
    std::function<void(const MediaRecord&)> playHistoryRecord;
    std::function<void(const MediaRecord&, ContinuousPlayback::QueuePlacement)> enqueueHistoryRecord;
    std::function<void()> showDownloader;
    std::function<void(const QString&)> downloadWebVideo;
    std::function<void()> previewStopRequested;
    std::function<void()> privateSubtitleImporter;
    std::function<void(const MediaRecord&)> didCheckpoint;

    bool isPrivate() const { return m_isPrivate; }
    bool isDownloadPreview() const { return m_isDownloadPreview; }
    PlayerEngine& engine() const { return *m_engine; }
    PlayerSession& session() const { return *m_session; }
    ReviewCoordinator& review() const { return *m_review; }
    ScreenshotSettings& screenshotSettings() const { return *m_screenshotSettings; }
    ScreenshotWriter& screenshotWriter() const { return *m_screenshotWriter; }
    LastFileWriter& store() { return m_store; }
    // The main player's queue and history; null for the other roles or when the store failed.
    ContinuousPlayback* library() const { return m_library.get(); }

    // Published.
    const std::optional<QString>& errorKey() const { return m_errorKey; }
    void setErrorKey(const std::optional<QString>& key);
    bool showsLibrary() const { return m_showsLibrary; }
    void setShowsLibrary(bool shows);
    bool showingPlaybackHistory() const { return m_showingPlaybackHistory; }
    void setShowingPlaybackHistory(bool showing);
    bool showsNetworkAddress() const { return m_showsNetworkAddress; }
    void setShowsNetworkAddress(bool shows);
    const std::optional<MediaRecord>& networkRecordToReplace() const { return m_networkRecordToReplace; }
    void setNetworkRecordToReplace(const std::optional<MediaRecord>& record);
    bool capturingFrame() const { return m_capturingFrame; }
    bool copiedFrame() const { return m_copiedFrame; }
    const std::optional<ScreenshotPreview>& screenshotPreview() const { return m_screenshotPreview; }
    void setScreenshotPreview(const std::optional<ScreenshotPreview>& preview);
    bool canReopen() const { return m_canReopen; }
    bool canStartPiP() const { return m_canStartPiP; }
    bool ownsPiP() const { return m_ownsPiP; }
    bool enteringPiP() const { return m_enteringPiP; }
    bool activePiP() const { return m_activePiP; }

    // Plain fields.
    const QList<MediaSubtitleReference>& managedSubtitleItems() const { return m_managedSubtitleItems; }
    const std::optional<QUrl>& managedSubtitleURL() const { return m_managedSubtitleURL; }
    const std::optional<NetworkMedia>& networkMedia() const { return m_networkMedia; }
    std::uint64_t pipFailureID() const { return m_pipFailureID; }
    int screenshotGeneration() const { return m_screenshotGeneration; }
    // Restored by the mute key.
    double volumeBeforeMute = 100.0;

    bool canCaptureFrame() const;

    // Lifecycle.
    void close();
    // Closes, then waits (20 ms steps, at most 10 s) for the engine to become idle and shuts it
    // down; answers whether it did. A cancelled token ends the wait with false and no message.
    QCoro::Task<bool> shutdown(CancellationToken cancellation = {});
    // Ends once the saves queued so far (history, queue, last file) are on disk (the quit awaits it).
    QCoro::Task<void> savesWritten();
    void refreshPictureInPicture();
    void togglePictureInPicture();
    bool isPolling() const { return m_pollTimer.isActive(); }

    // The view of the window this model plays in (the player view sets itself): the model's file
    // panels open over that window, the one where the chosen files play. Without one, over the
    // active window.
    void setPanelHost(QWidget* view);
    QWidget* panelWindow() const;

    // Opening media (main player only; the other roles ignore these).
    void open(const QList<QUrl>& urls, bool appending, const std::optional<QString>& displayName = std::nullopt);
    void presentOpenPanel(bool appending);
    void openManaged(const QUrl& file, const MediaLibraryItem& item);
    // Throws the lease or bookmark failure.
    MediaRecord makeManagedRecord(const QUrl& file, const MediaLibraryItem& item);
    void setManagedSubtitles(const std::optional<MediaLibraryItem>& item, const std::optional<QUrl>& file);
    void openNetwork(const NetworkMedia& media, const std::optional<QString>& replacing = std::nullopt);
    void retryNetwork();
    // The record's network address or resolved bookmark as a lease; throws when it cannot.
    std::shared_ptr<PlaybackFileLease> makeLease(const MediaRecord& record);
    // What follows a successful load: the library item's subtitles and the last-file bookmark.
    void handleLoad(const QUrl& url);
    void importSubtitles();
    // Throws the store's error.
    void forgetForPrivacy(const QUrl& file, const std::optional<QString>& historyID, const std::optional<QUuid>& itemID);
    void forgetLastFile();

    // Screenshots.
    void captureFrame();

    // The folder whose "playback.sqlite" and "last-file.bookmark" the main player keeps.
    static QString supportFolder();

Q_SIGNALS:
    void errorKeyChanged();
    void showsLibraryChanged();
    void showingPlaybackHistoryChanged();
    void showsNetworkAddressChanged();
    void networkRecordToReplaceChanged();
    void capturingFrameChanged();
    void copiedFrameChanged();
    void screenshotPreviewChanged();
    void libraryChanged();
    void canReopenChanged();
    void canStartPiPChanged();
    void ownsPiPChanged();
    void enteringPiPChanged();
    void activePiPChanged();

private:
    struct Capture {
        int generation = 0;
        ScreenshotOptions options;
        QString title;
        double position = 0;
    };

    void poll();
    void setCapturingFrame(bool capturing);
    void setCopiedFrame(bool copied);
    void setCanReopen(bool canReopen);
    void transitionChanged(bool transitioning);
    void finishCapture(std::optional<QByteArray> png, const Capture& capture);
    static QCoro::Task<void> runSave(QPointer<PlayerModel> self, std::shared_ptr<ScreenshotWriter> writer,
                                     QByteArray png, Capture capture, CancellationToken token);
    std::optional<QString> historyName(const QString& id) const;
    const Clock& clock() const { return *m_environment.clock; }

    const bool m_isPrivate;
    const bool m_isDownloadPreview;
    Environment m_environment;
    std::unique_ptr<PlayerEngine> m_engine;
    std::unique_ptr<PlayerSession> m_session;
    std::unique_ptr<ReviewCoordinator> m_review;
    std::shared_ptr<ScreenshotSettings> m_screenshotSettings;
    std::shared_ptr<ScreenshotWriter> m_screenshotWriter;
    LastFileWriter m_store;
    std::unique_ptr<PlaybackLibraryStore> m_playbackStore;
    std::unique_ptr<ContinuousPlayback> m_library;

    std::optional<QString> m_errorKey;
    bool m_showsLibrary = false;
    bool m_showingPlaybackHistory = false;
    bool m_showsNetworkAddress = false;
    QList<MediaSubtitleReference> m_managedSubtitleItems;
    std::optional<QUrl> m_managedSubtitleURL;
    std::optional<NetworkMedia> m_networkMedia;
    std::optional<MediaRecord> m_networkRecordToReplace;
    bool m_capturingFrame = false;
    bool m_copiedFrame = false;
    std::optional<ScreenshotPreview> m_screenshotPreview;
    std::optional<CancellationToken> m_screenshotTask;
    bool m_lastTransitioning = false;
    int m_screenshotGeneration = 0;
    bool m_canReopen = false;
    bool m_canStartPiP = false;
    bool m_ownsPiP = false;
    bool m_enteringPiP = false;
    bool m_activePiP = false;
    std::uint64_t m_pipFailureID = 0;
    QTimer m_pollTimer;
    QPointer<QWidget> m_panelHost;
};

} // namespace quorvel
