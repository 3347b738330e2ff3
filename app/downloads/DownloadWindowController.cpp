/*
 * Builds the download side of the app and plugs it into the library window. The website engine and
 * coordinator come first, then the torrent pair that depends on them, the optional preview, and
 * last the hooks through which the window asks for views and passes on actions. The shared window
 * state holds the page, the private selection and the composer, and a page change makes the window
 * read the hooks again. Without a website coordinator no hooks are installed and both views are
 * null, while the torrent side may be missing on its own. Shutdown stops the parts in reverse
 * order of creation.
 */
#include "app/downloads/DownloadWindowController.h"

#include "app/downloads/DirectDownloadPage.h"
#include "app/downloads/DirectLibraryOverlay.h"
#include "app/downloads/DownloadAddView.h"
#include "app/downloads/DownloadPreviewController.h"
#include "app/kit/DesktopServices.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowController.h"
#include "data/LibraryFailure.h"
#include "data/MediaLibraryService.h"
#include "downloads/BundledDownloadEngine.h"
#include "downloads/BundledTorrentEngine.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "platform/AppFolders.h"
#include "platform/Strings.h"
#include "platform/ThreadCheck.h"

#include <QTimer>

namespace quorvel {

namespace {

const QString downloadsTable = QStringLiteral("Downloads");

} // namespace

// The torrent state is first made without a coordinator, so m_torrents is valid even when start
// returns early. The ordinary player may be null, which means there is no preview.
DownloadWindowController::DownloadWindowController(PlayerModel* ordinary, LibraryWindowController& libraryWindow,
                                                   DownloadWindowState& state, Engines engines, QObject* parent)
    : QObject(parent), m_state(state), m_libraryWindow(libraryWindow), m_ordinary(ordinary),
      m_torrents(std::make_unique<TorrentDownloadState>())
{
    requireMainThread("DownloadWindowController");
    start(std::move(engines));
}

// This body runs before the members are destroyed, so both views go while the coordinators they
// were given still exist. A view never built is null, and deleting null does nothing.
DownloadWindowController::~DownloadWindowController()
{
    // The window may outlive this controller; its views must not outlive the coordinators.
    delete m_page.data();
    delete m_overlay.data();
}

void DownloadWindowController::start(Engines engines)
{
    MediaLibraryService* service = m_libraryWindow.service();
    if (!service) {
        return;
    }
    const QString base = AppFolders::applicationSupport();
    const QString resources = AppFolders::resources();
    const QString downloadRuntime = resources + QStringLiteral("/DownloadRuntime");
    m_groups = &service->groups();

    m_downloadEngine = engines.download ? engines.download(downloadRuntime)
                                        : std::make_unique<BundledDownloadEngine>(downloadRuntime);
    // Inside the library's deferred recovery; a coordinator that cannot start sets the library's
    // "download_storage_error" and offers nothing.
    m_manager = DownloadCoordinator::startInsideLibraryRecovery(*service, base + QStringLiteral("/Downloads"),
                                                                *m_downloadEngine);
    if (!m_manager) {
        m_downloadEngine.reset();
        return;
    }

    const QString torrentRuntime = resources + QStringLiteral("/TorrentRuntime");
    m_torrentEngine = engines.torrent ? engines.torrent(torrentRuntime, downloadRuntime)
                                      : std::make_unique<BundledTorrentEngine>(torrentRuntime, downloadRuntime);
    try {
        m_torrentCoordinator = std::make_unique<TorrentCoordinator>(base + QStringLiteral("/Torrents"), *m_manager,
                                                                    *m_groups, *m_torrentEngine);
    } catch (...) {
        // Dropped without a message: the torrent side is simply unavailable.
        m_torrentCoordinator.reset();
    }
    // Replaces the empty state from the constructor, with a null coordinator if the torrent start
    // failed. It must happen before a page or overlay exists, since these are built with a
    // reference to *m_torrents.
    m_torrents = std::make_unique<TorrentDownloadState>(m_torrentCoordinator.get());
    if (m_ordinary) {
        m_preview = std::make_unique<DownloadPreviewController>(*m_manager, m_torrentCoordinator.get(), *m_ordinary,
                                                                downloadRuntime);
    }

    // The hooks capture a weak pointer to m_manager by value, so installing them before it is set
    // would leave deletion failing for good.
    installHooks();

    // A page change leaves the private page and makes the window re-read its hooks, later.
    QPointer<LibraryHooks> extras(&m_libraryWindow.extras());
    connect(&m_state, &DownloadWindowState::pageChanged, this, [this, extras] {
        if (m_state.page() != DownloadWindowState::Page::videos) {
            m_state.setPrivateSelected(false);
        }
        // A zero timer fires once control is back in the event loop, so the hooks are not re-read
        // in the middle of this signal. With extras as context it is dropped if they are destroyed
        // first.
        QTimer::singleShot(0, extras, [extras] {
            if (extras) {
                extras->bumpRevision();
            }
        });
    });
    // Every download error reaches the user through the library service.
    QPointer<MediaLibraryService> weakService(service);
    connect(m_manager.get(), &DownloadCoordinator::errorCodeChanged, this, [this, weakService] {
        // Only a set code is passed on; when the coordinator clears its own, the library's error
        // stays.
        if (weakService && m_manager && m_manager->errorCode()) {
            weakService->setErrorCode(m_manager->errorCode());
        }
    });
}

void DownloadWindowController::installHooks()
{
    LibraryHooks& extras = m_libraryWindow.extras();
    // The hooks are held by the library window, which can outlive this controller and its parts,
    // so they capture weak pointers and test them when called.
    QPointer<DownloadWindowController> self(this);
    QPointer<DownloadWindowState> state(&m_state);
    QPointer<DownloadCoordinator> manager(m_manager.get());

    extras.downloadsSelected = [state] { return state && state->page() == DownloadWindowState::Page::downloads; };
    extras.detailContent = [self]() -> QWidget* {
        if (!self || self->m_state.page() != DownloadWindowState::Page::downloads) {
            return nullptr;
        }
        return self->downloadsPage();
    };
    extras.overlay = [self]() -> QWidget* { return self ? self->overlay() : nullptr; };
    extras.returnToLibrary = [state] {
        if (state) {
            state->setPage(DownloadWindowState::Page::videos);
            // Needed on its own: the pageChanged handler clears the private selection only when
            // the new page is not videos.
            state->setPrivateSelected(false);
        }
    };
    extras.openDownloads = [self] {
        if (self) {
            self->m_state.setPage(DownloadWindowState::Page::downloads);
        }
    };
    extras.addDownload = [self] {
        if (self) {
            self->m_state.setShowsComposer(true);
            self->m_libraryWindow.showLibrary(false);
        }
    };
    extras.canModify = [self](const QSet<QUuid>& ids) { return self && self->canModify(ids); };
    extras.deleteItem = [manager](const MediaLibraryItem& item) {
        if (!manager) {
            // The hook returns nothing, so throwing is how the caller learns that the item was not
            // deleted.
            throw LibraryFailure(QStringLiteral("download_storage_error"));
        }
        manager->deleteItem(item);
    };
    extras.acceptsFiles = [state] { return state && state->page() == DownloadWindowState::Page::videos; };
    extras.bumpRevision();
}

// MARK: actions

void DownloadWindowController::showLibrary()
{
    m_state.setPage(DownloadWindowState::Page::videos);
    m_state.setPrivateSelected(false);
    m_libraryWindow.showLibrary(false);
}

void DownloadWindowController::showDownloader()
{
    m_state.setShowsComposer(true);
    m_libraryWindow.showLibrary(false);
}

void DownloadWindowController::showDownloader(const QString& address)
{
    // Set before the composer is shown, so the request is there when it opens. The fresh id makes
    // two requests for the same address distinct.
    m_state.setComposerRequest(DownloadWindowState::ComposerRequest{QUuid::createUuid(), address, false, false});
    m_state.setShowsComposer(true);
    m_libraryWindow.showLibrary(false);
}

bool DownloadWindowController::confirmQuit()
{
    const bool running = (m_manager && m_manager->hasActiveDownloads())
                         || (m_torrentCoordinator && m_torrentCoordinator->hasActiveDownloads());
    if (!running) {
        return true;
    }
    AlertOptions options;
    options.style = AlertOptions::Style::Warning;
    options.title = localized(QStringLiteral("download_quit_title"), downloadsTable);
    options.message = localized(QStringLiteral("download_quit_message"), downloadsTable);
    options.buttons = {localized(QStringLiteral("download_quit"), downloadsTable),
                       localized(QStringLiteral("download_cancel"), downloadsTable)};
    // The result is a position in options.buttons: 0 is quit, and any other answer keeps the app
    // open, so the order of that list matters.
    return DesktopServices::current().alertAndWait(m_libraryWindow.window(), options) == 0;
}

QCoro::Task<void> DownloadWindowController::shutdown()
{
    // The controller can be destroyed while a wait is suspended, so members are reached through
    // self after the first one. Before it, this is still valid and needs no test.
    QPointer<DownloadWindowController> self(this);
    // The preview goes first, then the torrent worker, then the website workers.
    if (m_preview) {
        m_preview->stop();
    }
    if (m_torrentCoordinator) {
        auto stopping = m_torrentCoordinator->shutdown();
        co_await stopping;
    }
    if (self && self->m_manager) {
        auto stopping = self->m_manager->shutdown();
        co_await stopping;
    }
}

// MARK: questions

bool DownloadWindowController::canModify(const QSet<QUuid>& ids) const
{
    // A single busy id refuses the whole set, be it one being exported or one with an active
    // website job. An empty set is allowed.
    if (ids.intersects(m_state.exporting())) {
        return false;
    }
    if (m_manager) {
        for (const DownloadJob& job : m_manager->jobs()) {
            if (ids.contains(job.id) && job.isActive()) {
                return false;
            }
        }
    }
    return true;
}

// Needs both coordinators, because removeForPrivacy uses both. One id with a playing preview, an
// active job or a refusal from the torrent side rejects the whole set.
bool DownloadWindowController::canMoveToPrivate(const QSet<QUuid>& ids) const
{
    if (!m_manager || !m_torrentCoordinator) {
        return false;
    }
    if (ids.intersects(m_manager->playingPreviews())) {
        return false;
    }
    for (const DownloadJob& job : m_manager->jobs()) {
        if (ids.contains(job.id) && job.isActive()) {
            return false;
        }
    }
    for (const QUuid& id : ids) {
        if (!m_torrentCoordinator->canRemoveForPrivacy(id)) {
            return false;
        }
    }
    return true;
}

void DownloadWindowController::removeForPrivacy(const MediaLibraryItem& item)
{
    // Both are tested before anything is removed, so a missing one leaves the records untouched.
    if (!m_manager || !m_torrentCoordinator) {
        throw LibraryFailure(QStringLiteral("private_item_busy"));
    }
    m_torrentCoordinator->removeRecordsForPrivacy(item.id);
    m_manager->removeForPrivacy(item);
}

void DownloadWindowController::adoptRestoredPrivateItem(const MediaLibraryItem& item)
{
    if (!m_manager) {
        throw LibraryFailure(QStringLiteral("download_storage_error"));
    }
    m_manager->adoptRestoredPrivateItem(item);
}

// Unlike showLibrary, this leaves the private selection as it is and does not call on the library
// window, but it does end a running preview.
void DownloadWindowController::leaveDownloadsHook()
{
    m_state.setPage(DownloadWindowState::Page::videos);
    if (m_preview) {
        m_preview->stop();
    }
}

void DownloadWindowController::play(const MediaLibraryItem& item)
{
    m_libraryWindow.playItem(item.id);
}

void DownloadWindowController::preview(const DownloadJob& job)
{
    if (m_preview) {
        m_preview->preview(job);
    }
}

void DownloadWindowController::torrentPreview(const TorrentJob& job, const TorrentSelectedFile& file)
{
    if (m_preview) {
        m_preview->preview(job, file);
    }
}

// MARK: views

QWidget* DownloadWindowController::downloadsPage()
{
    if (!m_manager) {
        return nullptr;
    }
    // Built on the first request and kept, so the hook can ask for the page repeatedly without
    // losing what it shows.
    if (!m_page) {
        QPointer<DownloadWindowController> self(this);
        DirectDownloadPage::Actions actions;
        actions.play = [self](const MediaLibraryItem& item) {
            if (self) {
                self->play(item);
            }
        };
        actions.preview = [self](const DownloadJob& job) {
            if (self) {
                self->preview(job);
            }
        };
        actions.torrentPreview = [self](const TorrentJob& job, const TorrentSelectedFile& file) {
            if (self) {
                self->torrentPreview(job, file);
            }
        };
        m_page = new DirectDownloadPage(*m_manager, m_state, *m_torrents, std::move(actions));
    }
    return m_page;
}

QWidget* DownloadWindowController::overlay()
{
    if (!m_manager) {
        return nullptr;
    }
    if (!m_overlay) {
        QPointer<DownloadWindowController> self(this);
        // The sheet is made later, on demand, so the factory tests self and looks up
        // m_sheetFactory at each call; one set after the overlay was built still takes effect.
        m_overlay = new DirectLibraryOverlay(*m_manager, m_state, *m_groups, *m_torrents, [self](QWidget* parent) {
            if (!self) {
                // The casts give the returns one common type, QWidget*, which a lambda without a
                // declared return type requires.
                return static_cast<QWidget*>(nullptr);
            }
            if (self->m_sheetFactory) {
                return self->m_sheetFactory(parent);
            }
            return static_cast<QWidget*>(new DownloadAddView(*self->m_manager, *self->m_torrents, *self->m_groups,
                                                             self->m_state, parent));
        });
    }
    return m_overlay;
}

} // namespace quorvel
