#pragma once
// Connects downloads to the library window: builds the website and torrent coordinators (each
// with its engine) inside the library's deferred recovery, installs the downloads hooks into
// the window's `LibraryHooks`, answers the private space's questions about items downloads
// still use, forwards download errors to the library service, asks before quitting while
// downloads run and stops them at quit. One per run; GUI thread only.

#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentDownloadState.h"
#include "data/MediaLibraryItem.h"
#include "downloads/DownloadEngine.h"
#include "downloads/DownloadJob.h"
#include "downloads/TorrentEngine.h"
#include "downloads/TorrentModel.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QWidget;

namespace quorvel {

class DirectDownloadPage;
class DirectLibraryOverlay;
class DownloadCoordinator;
class DownloadPreviewController;
class LibraryGroupStore;
class LibraryWindowController;
class PlayerModel;
class TorrentCoordinator;

class DownloadWindowController : public QObject {
    Q_OBJECT

public:
    // How the engines are made; empty members make the bundled ones. Tests hand in engines
    // pointed at loopback fixtures.
    struct Engines {
        std::function<std::unique_ptr<DownloadEngine>(const QString& runtime)> download;
        std::function<std::unique_ptr<TorrentEngine>(const QString& runtime, const QString& downloadRuntime)> torrent;
    };

    // `ordinary` is the main player, handed to the download preview (none: no preview).
    DownloadWindowController(PlayerModel* ordinary, LibraryWindowController& libraryWindow,
                             DownloadWindowState& state, Engines engines = {}, QObject* parent = nullptr);
    ~DownloadWindowController() override;

    DownloadWindowState& state() const { return m_state; }
    LibraryWindowController& libraryWindow() const { return m_libraryWindow; }
    // Null while the library service is missing or the download store failed to open.
    DownloadCoordinator* manager() const { return m_manager.get(); }
    // Null also when the torrent store failed to open.
    TorrentCoordinator* torrentCoordinator() const { return m_torrentCoordinator.get(); }
    TorrentDownloadState& torrents() const { return *m_torrents; }
    LibraryGroupStore* groups() const { return m_groups; }
    // Null in the same cases as the website coordinator, and without a main player.
    DownloadPreviewController* preview() const { return m_preview.get(); }

    // Actions the menus and the application send.
    void showLibrary();
    void showDownloader();
    void showDownloader(const QString& address);
    bool confirmQuit();
    QCoro::Task<void> shutdown();

    // What the hooks and the private space ask.
    bool canModify(const QSet<QUuid>& ids) const;
    bool canMoveToPrivate(const QSet<QUuid>& ids) const;
    // Throws LibraryFailure "private_item_busy" without both coordinators, else theirs.
    void removeForPrivacy(const MediaLibraryItem& item);
    // Throws LibraryFailure "download_storage_error" without a website coordinator, else its.
    void adoptRestoredPrivateItem(const MediaLibraryItem& item);
    void leaveDownloadsHook();

    // The page's actions.
    void play(const MediaLibraryItem& item);
    void preview(const DownloadJob& job);
    void torrentPreview(const TorrentJob& job, const TorrentSelectedFile& file);

    // The widgets the hooks hand to the library window (made on first use, again once the
    // window has deleted them).
    QWidget* downloadsPage();
    QWidget* overlay();

    // The add-download sheet's content, made afresh for every composer request.
    using SheetFactory = std::function<QWidget*(QWidget* parent)>;
    void setSheetFactory(SheetFactory factory) { m_sheetFactory = std::move(factory); }

private:
    void start(Engines engines);
    void installHooks();

    DownloadWindowState& m_state;
    LibraryWindowController& m_libraryWindow;
    PlayerModel* m_ordinary = nullptr;
    std::unique_ptr<DownloadEngine> m_downloadEngine;
    std::unique_ptr<TorrentEngine> m_torrentEngine;
    std::unique_ptr<DownloadCoordinator> m_manager;
    std::unique_ptr<TorrentCoordinator> m_torrentCoordinator;
    std::unique_ptr<DownloadPreviewController> m_preview;
    LibraryGroupStore* m_groups = nullptr;
    std::unique_ptr<TorrentDownloadState> m_torrents;
    QPointer<DirectDownloadPage> m_page;
    QPointer<DirectLibraryOverlay> m_overlay;
    SheetFactory m_sheetFactory;
};

} // namespace quorvel
