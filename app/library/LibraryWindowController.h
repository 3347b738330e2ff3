#pragma once
// Owns the media-library window, the application's home window: creates it on first use with
// its toolbar and content, plays and enqueues library items and history records for the main
// player, imports files (panel and drops, one import at a time), exports videos and their
// sound, and takes part in the quit sequence. GUI thread only.

#include "app/library/LibraryViewActions.h"
#include "data/MediaLibraryItem.h"
#include "data/MediaLibraryService.h"
#include "data/MediaRecord.h"
#include "platform/Cancellation.h"
#include "playback/BundledAudioExporter.h"
#include "playback/ContinuousPlayback.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

#include <QMainWindow>
#include <QToolBar>
#include <QToolButton>

class QMenu;
class QMenuBar;
class QWidget;

namespace quorvel {

class LibraryContentModel;
class LibraryImportHostingView;
class LibraryPlayer;
class LibraryHooks;
class LibraryWindowState;
class UserDefaults;

class LibraryWindowController : public QObject {
    Q_OBJECT
public:
    using Play = std::function<void(const QUrl& file, const MediaLibraryItem& item)>;
    using ShowPlayer = std::function<void()>;

    static constexpr int windowWidth = 960;
    static constexpr int windowHeight = 620;
    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 480;
    // Drops left of this x (the sidebar strip) never take files.
    static constexpr double dropMinimumX = 181;

    using Probe = std::function<QCoro::Task<std::optional<double>>(QUrl file, CancellationToken token)>;

    LibraryWindowController(LibraryWindowState& state, MediaLibraryService* service, LibraryPlayer& ordinary, Play play,
                               ShowPlayer showPlayer, QObject* parent = nullptr);
    ~LibraryWindowController() override;

    LibraryWindowState& state() const { return m_state; }
    LibraryHooks& extras() const { return *m_extras; }
    MediaLibraryService* service() const { return m_service; }
    QMainWindow* window() const { return m_window; }
    LibraryContentModel* contentModel() const { return m_model; }
    LibraryImportHostingView* hostingView() const { return m_hosting; }
    QToolBar* toolbar() const { return m_toolbar; }
    QToolButton* importButton() const { return m_importButton; }

    // Seams.
    void setProbe(Probe probe) { m_probe = std::move(probe); }
    // The application's menu bar for this window; set before the window is first shown.
    void setMenuBarFactory(std::function<QMenuBar*(QWidget*)> factory) { m_menuBarFactory = std::move(factory); }
    void setAudioExporter(std::function<BundledAudioExporter()> exporter) { m_audioExporter = std::move(exporter); }
    void setDefaults(UserDefaults* defaults) { m_defaults = defaults; }

    void showLibrary(bool history);
    void playItem(const QUuid& id);
    void playRecord(const MediaRecord& record);
    void enqueueRecord(const MediaRecord& record, ContinuousPlayback::QueuePlacement placement);
    void enqueueItems(const QList<MediaLibraryItem>& items, ContinuousPlayback::QueuePlacement placement);
    void enqueueRecords(const QList<MediaRecord>& records, ContinuousPlayback::QueuePlacement placement);
    void prepareRecord(const MediaRecord& record);
    std::optional<MediaLibraryItem> libraryItem(const MediaRecord& record) const;
    void installLibraryMenuItems(QMenu* menu);
    bool confirmQuit();
    QCoro::Task<void> cancelOperations();

    // Toolbar: "flexibleSpace", "library.player", "library.import", then "library.downloads"
    // with the addDownload hook, then "space" and "library.private" with the openPrivate hook.
    QStringList toolbarItemIdentifiers() const;

    // Import.
    void beginImport();
    bool importFiles(const QList<QUrl>& urls);
    void cancelImport();
    bool isImporting() const { return m_importRunning; }
    bool isImportPanelShown() const { return m_importPanelShown; }
    // The message key of an import failure.
    static QString importFailureKey(std::exception_ptr error);

    // Export.
    void exportItem(const MediaLibraryItem& item, bool audioOnly);
    bool isExporting(const QUuid& id) const { return m_exports.contains(id); }

    // Drops (the hosting view's closures).
    bool acceptsFiles() const;
    bool receiveFiles(const QList<QUrl>& urls);
    bool windowHasSheet() const;

    // Action messages.
    void openPlayer();
    void showPrivate();
    void addDownload();
    void showLibraryAction();
    void importVideos() { beginImport(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    void importFinished();
    void exportFinished(const QUuid& id);

private:
    void createWindow();
    void buildToolbar();
    void updateImportButton();
    void assertMainThread() const;
    QCoro::Task<void> runImport(QList<QUrl> urls, std::optional<QUuid> group, CancellationToken token);
    void startExport(const MediaLibraryItem& item, bool audioOnly, const QString& source, const QString& target);
    QCoro::Task<void> runExport(MediaLibraryItem item, bool audioOnly, QString source, QString target,
                                QString temporary, QString output, bool access);
    LibraryViewActions viewActions();

    LibraryWindowState& m_state;
    std::unique_ptr<LibraryHooks> m_extras;
    QPointer<MediaLibraryService> m_service;
    QPointer<QMainWindow> m_window;
    LibraryPlayer& m_ordinary;
    Play m_play;
    ShowPlayer m_showPlayer;

    bool m_importRunning = false;
    CancellationToken m_importToken;
    bool m_importPanelShown = false;
    quint64 m_importPanelGeneration = 0;
    QPointer<QToolButton> m_importButton;
    QPointer<QToolBar> m_toolbar;
    struct RunningExport {
        std::shared_ptr<bool> running = std::make_shared<bool>(true);
        CancellationToken token; // cancelled at quit
    };
    QHash<QUuid, RunningExport> m_exports;

    LibraryContentModel* m_model = nullptr;
    LibraryImportHostingView* m_hosting = nullptr;
    UserDefaults* m_defaults = nullptr;
    Probe m_probe;
    std::function<QMenuBar*(QWidget*)> m_menuBarFactory;
    std::function<BundledAudioExporter()> m_audioExporter;
};

} // namespace quorvel
