/*
 * Runs the library window and the work started from it. The window is built on first show and then
 * reused; its view calls back through viewActions(), and the controller turns those calls into
 * playback, queueing, imports and exports. Imports and exports are coroutines started on the
 * controller's thread: one import at a time, and exports side by side with one per item.
 * m_importRunning and m_exports record what is under way, and the quit question, the drop check
 * and cancelOperations() depend on them. Failures reach the user as an error code on the service
 * or as lines in the import report.
 */
#include "app/library/LibraryWindowController.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/Symbols.h"
#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryImportHostingView.h"
#include "app/library/LibraryPlayer.h"
#include "app/library/LibraryRecordLookup.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowState.h"
#include "app/library/LibraryView.h"
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaFileStorage.h"
#include "data/MediaLibraryService.h"
#include "engine/LazyLibraries.h"
#include "engine/MPVMediaProbe.h"
#include "engine/ProbeMediaDuration.h"
#include "playback/AudioExportFailure.h"
#include "platform/BundleInfo.h"
#include "platform/Bookmark.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {

using namespace std::chrono_literals;

namespace {

// Moves `from` onto `to`, replacing a file already there. Across file systems the bytes go to
// a hidden file beside the target first, which then replaces it in one rename.
void replaceOrMove(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) {
        return;
    }
    // Only EXDEV, a move between file systems, has the copy as its way out. Other errors are
    // thrown with their own errno.
    if (errno != EXDEV) {
        throw std::system_error(errno, std::generic_category(), "rename");
    }
    // Staging in the target's own folder keeps the final rename within one file system, and the
    // random UUID keeps exports into the same folder apart.
    const QString staging = QFileInfo(to).dir().filePath(
        QStringLiteral(".export-%1").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    // QFile::copy() answers only true or false, so a failed copy is reported as EIO whatever its
    // cause. A partly written staging file is removed first.
    if (!QFile::copy(from, staging)) {
        QFile::remove(staging);
        throw std::system_error(EIO, std::generic_category(), "copy");
    }
    // Pushes the copied bytes to the disk before the rename, so that a crash does not leave the
    // target's name on half-written content.
    const int fd = ::open(QFile::encodeName(staging).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    if (::rename(QFile::encodeName(staging).constData(), QFile::encodeName(to).constData()) != 0) {
        // Saved at once, because removing the staging file may change errno.
        const int error = errno;
        QFile::remove(staging);
        throw std::system_error(error, std::generic_category(), "rename");
    }
    // The source goes last, when the target is complete; the failures above leave it in place.
    QFile::remove(from);
}

// The path with its symbolic links resolved; for a file that does not exist yet, its folder's.
QString resolvedPath(const QString& path)
{
    const QFileInfo info(path);
    // canonicalFilePath() is empty for a file that does not exist, which is the usual case for a
    // new export target.
    if (const QString canonical = info.canonicalFilePath(); !canonical.isEmpty()) {
        return canonical;
    }
    const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
    // With /a/link pointing to /b, a new file /a/link/x.m4a becomes /b/x.m4a. If the folder is
    // missing too, only the text of the path is tidied.
    return folder.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : QDir(folder).filePath(info.fileName());
}

// QFile::copy() does not overwrite, so a file already at `to` also ends in the EIO error.
void copyFile(const QString& from, const QString& to)
{
    if (!QFile::copy(from, to)) {
        throw std::system_error(EIO, std::generic_category(), "copy");
    }
}

void removeItem(const QString& path)
{
    const QFileInfo info(path);
    // A symbolic link to a folder is removed as a link; following it would delete the contents of
    // the folder it points to. A path that is already gone raises no error.
    if (info.isDir() && !info.isSymLink()) {
        QDir(path).removeRecursively();
    } else {
        QFile::remove(path);
    }
}

QIcon libraryIcon(const QString& symbol) { return Symbols::icon(symbol, 18); }

// libmpv could not be loaded: no file can be checked, whatever the file.
class MediaEngineUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The duration check of an import. The probe fails alike for a file that libmpv cannot read
// and for a libmpv that could not be loaded at all; only the first is the file's fault.
QCoro::Task<std::optional<double>> probeDuration(QUrl url, CancellationToken token)
{
    bool unreadable = false;
    try {
        auto probing = probeMediaDuration(std::move(url), std::move(token));
        co_return co_await std::move(probing);
    } catch (const MediaProbeError&) {
        // Only noted here, and the loader is asked for its reason below. Other exceptions, such as
        // a cancellation, leave the coroutine as they are.
        unreadable = true;
    }
    if (const QString reason = lazyLibraryError(LazyLibrary::mpv); unreadable && !reason.isEmpty()) {
        // This type matches none of the specific handlers in importFailureKey(), so if it arrives
        // there unchanged the user reads that the import failed, not that the file is invalid.
        throw MediaEngineUnavailable(reason.toStdString());
    }
    throw MediaProbeError();
}

} // namespace

// The service may be null. Playing, importing and exporting then return early, and createWindow()
// shows a storage error in place of the library.
LibraryWindowController::LibraryWindowController(LibraryWindowState& state, MediaLibraryService* service,
                                                       LibraryPlayer& ordinary, Play play, ShowPlayer showPlayer,
                                                       QObject* parent)
    : QObject(parent), m_state(state), m_extras(std::make_unique<LibraryHooks>()), m_service(service),
      m_ordinary(ordinary), m_play(std::move(play)), m_showPlayer(std::move(showPlayer)),
      m_probe(probeDuration),
      m_audioExporter([] { return BundledAudioExporter::bundled(); })
{
    if (m_service) {
        // What a killed export left beside the managed files; no export of this run has begun.
        MediaFileStorage::removeExportLeftovers(QDir(m_service->documents()).filePath(MediaFileStorage::mediaFolderName));
        connect(m_service, &MediaLibraryService::isReadyChanged, this, &LibraryWindowController::updateImportButton);
        connect(&m_state, &LibraryWindowState::importStatusChanged, this,
                &LibraryWindowController::updateImportButton);
    }
    // The callback is stored in m_ordinary and captures no pointer to the controller, so it may
    // still run after the controller is gone. Once the service is deleted, the guarded pointer
    // turns it into a no-op.
    QPointer<MediaLibraryService> weakService = m_service;
    m_ordinary.didCheckpoint = [weakService](const MediaRecord& record) {
        if (!weakService) {
            return;
        }
        // Serves both ways of failing: an exception thrown by the call itself, and a write that
        // fails later.
        const auto failed = [weakService] {
            if (weakService) {
                weakService->setErrorCode(QStringLiteral("download_storage_error"));
            }
        };
        try {
            // The write lands on the library's writer; its failure is reported when it comes.
            weakService->recordPlaybackProgress(record).onFailed(weakService.data(), failed);
        } catch (...) {
            failed();
        }
    };
}

LibraryWindowController::~LibraryWindowController()
{
    // The window has no parent, so it is deleted here. This also puts it before the model, which
    // is a child of the controller and to which the view holds a reference.
    if (m_window) {
        delete m_window.data();
    }
}

// The import flags and the export table have no lock, so the methods that use them rely on this
// thread. Q_ASSERT is normally compiled out of release builds, so it helps only while debugging.
void LibraryWindowController::assertMainThread() const { Q_ASSERT(QThread::currentThread() == thread()); }

void LibraryWindowController::updateImportButton()
{
    // The signals wired in the constructor can arrive before the toolbar exists. The button
    // follows the status text, which runImport() clears only after m_importRunning.
    if (m_importButton) {
        m_importButton->setEnabled(m_service && m_service->isReady() && !m_state.importStatus().has_value());
    }
}

// MARK: window

LibraryViewActions LibraryWindowController::viewActions()
{
    // Each callback holds a guarded pointer, so one that is called after the controller's end does
    // nothing.
    QPointer<LibraryWindowController> self(this);
    LibraryViewActions actions;
    actions.play = [self](const MediaLibraryItem& item) {
        if (self) {
            self->playItem(item.id);
        }
    };
    actions.playHistory = [self](const MediaRecord& record) {
        if (self) {
            self->playRecord(record);
        }
    };
    actions.exportVideo = [self](const MediaLibraryItem& item) {
        if (self) {
            self->exportItem(item, false);
        }
    };
    actions.exportAudio = [self](const MediaLibraryItem& item) {
        if (self) {
            self->exportItem(item, true);
        }
    };
    actions.enqueue = [self](const QList<MediaLibraryItem>& items, ContinuousPlayback::QueuePlacement placement) {
        if (self) {
            self->enqueueItems(items, placement);
        }
    };
    actions.importVideos = [self] {
        if (self) {
            self->beginImport();
        }
    };
    actions.openFile = [self] {
        if (self) {
            if (self->m_showPlayer) {
                self->m_showPlayer();
            }
            self->m_ordinary.presentOpenPanel(false);
        }
    };
    actions.cancelImport = [self] {
        if (self) {
            self->cancelImport();
        }
    };
    return actions;
}

void LibraryWindowController::createWindow()
{
    auto* window = new QMainWindow;
    window->setWindowTitle(BundleInfo::displayName());
    // showLibrary() shows the same window again after a close, so closing must not delete it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->resize(windowWidth, windowHeight);
    window->setMinimumSize(minimumWidth, minimumHeight);
    window->setObjectName(QStringLiteral("MediaLibraryWindow"));
    window->installEventFilter(this);
    // Must be set before buildToolbar(), which adds the toolbar to m_window.
    m_window = window;
    if (m_menuBarFactory) {
        window->setMenuBar(m_menuBarFactory(window));
    }

    buildToolbar();

    if (m_service) {
        UserDefaults& defaults = m_defaults ? *m_defaults : UserDefaults::standard();
        // The model is handed a function rather than a pointer to the player's library, so it asks
        // anew each time. The result can be null, as playRecord() and enqueueRecords() allow for.
        m_model = new LibraryContentModel(*m_service, m_state, *m_extras,
                                          [this] { return m_ordinary.library(); }, defaults, this);
        auto* view = new LibraryView(*m_model, &m_ordinary, viewActions());
        m_hosting = new LibraryImportHostingView(view, window);
        // The three hooks below also use guarded pointers. For a controller that is gone, the
        // answers are false: no files are accepted or received.
        QPointer<LibraryWindowController> self(this);
        QPointer<LibraryWindowState> weakState(&m_state);
        m_hosting->acceptsFiles = [self] { return self && self->acceptsFiles(); };
        m_hosting->targetChanged = [weakState](bool receiving) {
            if (weakState) {
                weakState->setReceivingFiles(receiving);
            }
        };
        m_hosting->receiveFiles = [self](const QList<QUrl>& urls) { return self && self->receiveFiles(urls); };
        window->setCentralWidget(m_hosting);
    } else {
        auto* holder = new QWidget(window);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(32, 32, 32, 32);
        auto* label = new QLabel(localized(QStringLiteral("download_storage_error")), holder);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        layout->addWidget(label);
        window->setCentralWidget(holder);
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the window in the area that panels and docks leave free.
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
}

// The order here is the order in the toolbar, and the flexible space at the front pushes the
// buttons to the far end. With both hooks set, the list is flexible space, player, import,
// downloads, space, private. It is read once, while the window is built, so a hook set after that
// adds no button.
QStringList LibraryWindowController::toolbarItemIdentifiers() const
{
    QStringList identifiers{QStringLiteral("flexibleSpace"), QStringLiteral("library.player"),
                            QStringLiteral("library.import")};
    if (m_extras->addDownload) {
        identifiers << QStringLiteral("library.downloads");
    }
    if (m_extras->openPrivate) {
        identifiers << QStringLiteral("space") << QStringLiteral("library.private");
    }
    return identifiers;
}

void LibraryWindowController::buildToolbar()
{
    auto* toolbar = new QToolBar(m_window);
    toolbar->setObjectName(QStringLiteral("MediaLibraryToolbar"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_toolbar = toolbar;
    m_window->addToolBar(Qt::TopToolBarArea, toolbar);

    // The identifier becomes the object name, and the symbol's name is kept as a property, since a
    // QIcon built from it does not give it back. With textToo the label stands beside the icon,
    // otherwise it serves only as tooltip and accessible name.
    auto addButton = [&](const QString& identifier, const QString& label, const QString& symbol,
                         void (LibraryWindowController::*action)(), bool textToo) {
        auto* button = new QToolButton(toolbar);
        button->setObjectName(identifier);
        button->setProperty("symbolName", symbol);
        button->setToolTip(label);
        button->setAccessibleName(label);
        button->setText(label);
        button->setIcon(libraryIcon(symbol));
        button->setToolButtonStyle(textToo ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, action);
        toolbar->addWidget(button);
        return button;
    };

    for (const QString& identifier : toolbarItemIdentifiers()) {
        if (identifier == QLatin1String("flexibleSpace")) {
            auto* spacer = new QWidget(toolbar);
            // An expanding widget takes up the spare width, as a QToolBar has no stretch of its
            // own.
            spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            toolbar->addWidget(spacer);
        } else if (identifier == QLatin1String("space")) {
            auto* spacer = new QWidget(toolbar);
            spacer->setFixedWidth(8);
            toolbar->addWidget(spacer);
        } else if (identifier == QLatin1String("library.player")) {
            addButton(identifier, localized(QStringLiteral("open_player")), QStringLiteral("play.rectangle"),
                      &LibraryWindowController::openPlayer, false);
        } else if (identifier == QLatin1String("library.import")) {
            m_importButton = addButton(identifier, localized(QStringLiteral("library_import_confirm")),
                                       QStringLiteral("plus.circle"), &LibraryWindowController::importVideos, false);
            // A new button starts out enabled, so the present state is applied without waiting for
            // the next signal.
            updateImportButton();
        } else if (identifier == QLatin1String("library.downloads")) {
            addButton(identifier, localized(QStringLiteral("download_new"), QStringLiteral("Downloads")),
                      QStringLiteral("arrow.down.circle"), &LibraryWindowController::addDownload, false);
        } else if (identifier == QLatin1String("library.private")) {
            addButton(identifier, localized(QStringLiteral("private_title")), QStringLiteral("lock"),
                      &LibraryWindowController::showPrivate, true);
        }
    }
}

void LibraryWindowController::showLibrary(bool history)
{
    assertMainThread();
    // Taken before show(), because the focus is cleared below only when the window was hidden.
    const bool wasVisible = m_window && m_window->isVisible();
    // Set before the window is built, so that a new view already starts on the history. With
    // history false the category stays as it was.
    if (history) {
        m_state.setCategory(LibraryWindowState::Category::history);
    }
    if (!m_window) {
        createWindow();
    }
    // Clears the minimized flag alone, so a maximized window comes back maximized.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Its sheets stay in front and keep the keyboard: nothing else restacks a dialog over the
    // window that was just raised when no window manager runs, and callers often open the
    // sheet first (the add-download hook).
    QWidget* sheet = nullptr;
    for (QWidget* child : m_window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Looks for dialogs among the direct children. Menus and tooltips are windows too, but
        // they must not be raised or given the keyboard.
        if (child->isWindow() && child->isVisible() && child->windowType() != Qt::Popup
            && child->windowType() != Qt::ToolTip) {
            child->raise();
            if (child->isModal()) {
                // With several modal sheets open, the last one found gets the keyboard.
                sheet = child;
            }
        }
    }
    if (sheet) {
        sheet->activateWindow();
    }
    if (!wasVisible) {
        // No field takes the keyboard on opening.
        if (QWidget* focused = m_window->focusWidget()) {
            focused->clearFocus();
        }
        m_window->setFocus(Qt::OtherFocusReason);
    }
}

bool LibraryWindowController::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: the filter also sees the events of the window's destruction, when the
    // pointer's cast to QMainWindow would be to an object that no longer is one.
    if (event->type() == QEvent::Close && watched == m_window) {
        // Closing only hides the window; the private space hears of it.
        if (m_extras->willClose) {
            m_extras->willClose();
        }
    }
    // The base class returns false, so the window still receives its close event and hides itself.
    return QObject::eventFilter(watched, event);
}

// The menu owns the new actions; the controller is only the receiver of their signals.
void LibraryWindowController::installLibraryMenuItems(QMenu* menu)
{
    menu->addSeparator();
    QAction* library = menu->addAction(localized(QStringLiteral("download_library")));
    library->setObjectName(QStringLiteral("download_library"));
    library->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    connect(library, &QAction::triggered, this, &LibraryWindowController::showLibraryAction);
    QAction* import = menu->addAction(localized(QStringLiteral("library_import")));
    import->setObjectName(QStringLiteral("library_import"));
    import->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
    connect(import, &QAction::triggered, this, &LibraryWindowController::importVideos);
}

void LibraryWindowController::openPlayer()
{
    if (m_showPlayer) {
        m_showPlayer();
    }
}

void LibraryWindowController::showPrivate()
{
    // The hook runs before the window is shown. Without a hook this simply brings the library
    // forward.
    if (m_extras->openPrivate) {
        m_extras->openPrivate();
    }
    showLibrary(false);
}

void LibraryWindowController::addDownload()
{
    if (m_extras->addDownload) {
        m_extras->addDownload();
    }
}

void LibraryWindowController::showLibraryAction()
{
    // The hook runs first, so whatever it switches is done by the time the window comes up.
    if (m_extras->returnToLibrary) {
        m_extras->returnToLibrary();
    }
    showLibrary(false);
}

// MARK: play and enqueue

void LibraryWindowController::playItem(const QUuid& id)
{
    assertMainThread();
    if (!m_service) {
        return;
    }
    // Looks the item up by its id, so the current entry is played and not the copy a view may have
    // kept. An id that is no longer listed does nothing.
    for (const MediaLibraryItem& item : m_service->entries()) {
        if (item.id != id) {
            continue;
        }
        QUrl url;
        try {
            url = m_service->fileURL(item);
        } catch (...) {
            m_service->setErrorCode(QStringLiteral("download_file_missing"));
            return;
        }
        // Copied because m_play may lead to a change of the service's entries, which would leave
        // `item` dangling.
        const MediaLibraryItem copy = item;
        if (m_play) {
            m_play(url, copy);
        }
        return;
    }
}

std::optional<MediaLibraryItem> LibraryWindowController::libraryItem(const MediaRecord& record) const
{
    if (!m_service) {
        return std::nullopt;
    }
    const MediaLibraryItem* found = LibraryRecordLookup(*m_service).item(record);
    // Returns a copy, so the caller does not hold a pointer into data that may change.
    return found ? std::optional<MediaLibraryItem>(*found) : std::nullopt;
}

void LibraryWindowController::playRecord(const MediaRecord& record)
{
    assertMainThread();
    // A record that belongs to a library item is played as that item, from the file the service
    // names. Other records open directly in the player, and nothing opens if the player has no
    // library.
    if (const auto item = libraryItem(record)) {
        playItem(item->id);
        return;
    }
    if (m_showPlayer) {
        m_showPlayer();
    }
    if (ContinuousPlayback* library = m_ordinary.library()) {
        library->open({record}, false);
    }
}

void LibraryWindowController::enqueueRecord(const MediaRecord& record, ContinuousPlayback::QueuePlacement placement)
{
    assertMainThread();
    // Makes the same choice as playRecord(): a library item gets a freshly made record, anything
    // else is queued as it stands.
    if (const auto item = libraryItem(record)) {
        enqueueItems({*item}, placement);
    } else {
        enqueueRecords({record}, placement);
    }
}

void LibraryWindowController::enqueueItems(const QList<MediaLibraryItem>& items,
                                              ContinuousPlayback::QueuePlacement placement)
{
    assertMainThread();
    if (!m_service || items.isEmpty()) {
        return;
    }
    // All or nothing: the records are gathered first and queued together. If the second of three
    // items is gone, the first is not queued either, and one error is set.
    QList<MediaRecord> records;
    try {
        for (const MediaLibraryItem& wanted : items) {
            const MediaLibraryItem* current = nullptr;
            // Compares ids, so an item renamed since the view took its copy is still found, and
            // its current data go into the record.
            for (const MediaLibraryItem& entry : m_service->entries()) {
                if (entry.id == wanted.id) {
                    current = &entry;
                    break;
                }
            }
            if (current == nullptr) {
                throw LibraryFailure(QStringLiteral("download_file_missing"));
            }
            const MediaLibraryItem item = *current;
            const QUrl url = m_service->fileURL(item);
            records.append(m_ordinary.makeManagedRecord(url, item));
        }
    } catch (...) {
        m_service->setErrorCode(QStringLiteral("download_file_missing"));
        return;
    }
    enqueueRecords(records, placement);
}

void LibraryWindowController::enqueueRecords(const QList<MediaRecord>& records,
                                                ContinuousPlayback::QueuePlacement placement)
{
    assertMainThread();
    ContinuousPlayback* library = m_ordinary.library();
    if (library == nullptr) {
        return;
    }
    // The player's list is brought up only if the queue took the records; the player itself is
    // shown in either case.
    if (library->enqueue(records, placement)) {
        m_ordinary.setShowingPlaybackHistory(false);
        m_ordinary.setShowsLibrary(true);
    }
    if (m_showPlayer) {
        m_showPlayer();
    }
}

void LibraryWindowController::prepareRecord(const MediaRecord& record)
{
    assertMainThread();
    const std::optional<MediaLibraryItem> item = libraryItem(record);
    // Stays empty when the file cannot be resolved, an error that is not reported here. The call
    // below is made in each case, with both values empty for a record outside the library.
    std::optional<QUrl> url;
    if (item && m_service) {
        try {
            url = m_service->fileURL(*item);
        } catch (...) {
        }
    }
    m_ordinary.setManagedSubtitles(item, url);
}

// MARK: quit

bool LibraryWindowController::confirmQuit()
{
    assertMainThread();
    // With no import and no export under way, quitting needs no question.
    if (!m_importRunning && m_exports.isEmpty()) {
        return true;
    }
    AlertOptions options;
    options.style = AlertOptions::Style::Warning;
    options.title = localized(QStringLiteral("library_quit_title"));
    options.message = localized(QStringLiteral("library_quit_message"));
    // The answer is the index of the button, so "quit" must stay first to match the comparison
    // with 0 below.
    options.buttons = {localized(QStringLiteral("quit")), localized(QStringLiteral("download_cancel"))};
    return DesktopServices::current().alertAndWait(m_window, options) == 0;
}

// Finishes once the import and the exports have stopped. It waits by looking again every 10
// milliseconds, which leaves the event loop free to let that work finish.
QCoro::Task<void> LibraryWindowController::cancelOperations()
{
    assertMainThread();
    QPointer<LibraryWindowController> self(this);
    // An open panel is dismissed first, so its answer cannot start a new import during the wait.
    if (m_importPanelShown) {
        // Its answer, if it still comes, is ignored.
        ++m_importPanelGeneration;
        m_importPanelShown = false;
        if (m_window) {
            for (QFileDialog* dialog : m_window->findChildren<QFileDialog*>()) {
                dialog->reject();
            }
        }
    }
    if (m_importRunning) {
        m_importToken.cancel();
        // Cancelling is only a request; runImport() clears the flag when it really ends. The
        // controller may be deleted during a pause, so the pointer is tested before each look.
        while (self && self->m_importRunning) {
            { auto pause = QCoro::sleepFor(10ms); co_await std::move(pause); }
        }
    }
    if (!self) {
        co_return;
    }
    // Quitting cancels the exports, as the quit question says; a copy already under way ends first.
    const QList<RunningExport> running = m_exports.values();
    // All tokens are cancelled before the first wait, so the exports wind down together and not
    // one after another.
    for (const RunningExport& entry : running) {
        entry.token.cancel();
    }
    for (const RunningExport& entry : running) {
        // The flag is shared with runExport() and lives apart from the controller, so this loop
        // may go on after the controller is gone.
        while (*entry.running) {
            { auto pause = QCoro::sleepFor(10ms); co_await std::move(pause); }
        }
    }
}

// MARK: drops

bool LibraryWindowController::windowHasSheet() const
{
    if (!m_window) {
        return false;
    }
    // Searches at every depth, unlike showLibrary(), so a dialog opened by a widget inside the
    // window counts. Hidden and non-modal dialogs do not.
    for (const QDialog* dialog : m_window->findChildren<QDialog*>()) {
        if (dialog->isVisible() && dialog->windowModality() != Qt::NonModal) {
            return true;
        }
    }
    return false;
}

bool LibraryWindowController::acceptsFiles() const
{
    if (m_importRunning || m_importPanelShown || windowHasSheet()) {
        return false;
    }
    // Without a hook, files are welcome whenever no import, panel or sheet is in the way.
    return m_extras->acceptsFiles ? m_extras->acceptsFiles() : true;
}

bool LibraryWindowController::receiveFiles(const QList<QUrl>& urls)
{
    if (m_extras->importFiles) {
        // An empty answer means the hook leaves the files to the ordinary import; true or false is
        // final.
        if (const std::optional<bool> answer = m_extras->importFiles(urls)) {
            return *answer;
        }
    }
    return importFiles(urls);
}

// MARK: import

void LibraryWindowController::beginImport()
{
    assertMainThread();
    // The hook is asked before all other checks, and when it returns true the request counts as
    // dealt with.
    if (m_extras->importPanel && m_extras->importPanel()) {
        return;
    }
    if (!m_service || !m_service->isReady() || m_importRunning || m_importPanelShown) {
        return;
    }
    if (m_extras->returnToLibrary) {
        m_extras->returnToLibrary();
    }
    showLibrary(false);
    // Tested after showLibrary(), which may just have created the window. An open sheet keeps its
    // place, and no panel is put on top of it.
    if (!m_window || windowHasSheet()) {
        return;
    }
    QStringList extensions = MediaLibraryService::mediaExtensions();
    // Sorting gives the filter a steady, readable order.
    extensions.sort();
    OpenPanelOptions options;
    options.title = localized(QStringLiteral("library_import"));
    options.prompt = localized(QStringLiteral("library_import_confirm"));
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowsMultipleSelection = true;
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns << QStringLiteral("*.") + extension;
    }
    // For mkv and mp4 the filter is the hint followed by "(*.mkv *.mp4)", the form Qt's file
    // dialogs read their patterns from.
    options.nameFilters = {localized(QStringLiteral("library_import_hint")) + QStringLiteral(" (")
                           + patterns.join(QLatin1Char(' ')) + QStringLiteral(")")};
    QPointer<LibraryWindowController> self(this);
    m_importPanelShown = true;
    // Marks this panel's answer. If the panel opened as number 3 and cancelOperations() has raised
    // the counter to 4, the late answer still carries 3 and is dropped.
    const quint64 generation = ++m_importPanelGeneration;
    DesktopServices::current().openPanel(m_window, options, [self, generation](QStringList paths) {
        if (!self || self->m_importPanelGeneration != generation) {
            return;
        }
        self->m_importPanelShown = false;
        // An empty list means that nothing was chosen, and by now the flag is down, so the panel
        // can be opened again.
        if (paths.isEmpty()) {
            return;
        }
        QList<QUrl> urls;
        for (const QString& path : paths) {
            urls << QUrl::fromLocalFile(path);
        }
        self->importFiles(urls);
    });
}

// The result tells whether an import was started, not whether it succeeded; failures come later,
// in the import report.
bool LibraryWindowController::importFiles(const QList<QUrl>& urls)
{
    assertMainThread();
    if (!m_service || m_importRunning || urls.isEmpty()) {
        return false;
    }
    // Read once at the start, so choosing another group during a long import does not scatter the
    // files.
    const std::optional<QUuid> group = m_state.selectedGroupID();
    // Must come before runImport(), which runs at once up to its first suspension and clears the
    // flag itself when it ends.
    m_importRunning = true;
    // A new token for each run, so that an earlier cancellation does not stop this one.
    m_importToken = CancellationToken();
    runImport(urls, group, m_importToken);
    return true;
}

void LibraryWindowController::cancelImport()
{
    // Only asks; runImport() notices the token, ends the run and clears the state.
    if (m_importRunning) {
        m_importToken.cancel();
    }
}

// Rethrows the stored exception to sort it by type and returns a key for localized(). File and
// system errors other than lack of space fall through to the general key at the end.
QString LibraryWindowController::importFailureKey(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const MediaFileStorage::FileError& failure) {
        if (failure.kind() == MediaFileStorage::FileError::Kind::insufficientSpace) {
            return QStringLiteral("library_import_space");
        }
    } catch (const std::system_error& failure) {
        // The platform's out-of-space write error.
        if (failure.code() == std::errc::no_space_on_device || failure.code().value() == EDQUOT) {
            return QStringLiteral("library_import_space");
        }
    } catch (const MediaProbeError&) {
        // The file cannot be read as media: the platform's corrupt-file read error.
        return QStringLiteral("library_import_invalid");
    } catch (const LibraryFailure& failure) {
        return failure.code();
    } catch (...) {
    }
    return QStringLiteral("library_import_failed");
}

// The arguments are taken by value, since references could dangle after the first suspension.
// Files are imported one after another: a failed file adds a line to the report and the next one
// follows, while a cancellation ends the run and keeps what is already in the library.
QCoro::Task<void> LibraryWindowController::runImport(QList<QUrl> urls, std::optional<QUuid> group,
                                                        CancellationToken token)
{
    // The controller, the service and the window state can each disappear during an await, so each
    // has its own guarded pointer and is tested again afterwards.
    QPointer<LibraryWindowController> self(this);
    QPointer<MediaLibraryService> service = m_service;
    QPointer<LibraryWindowState> state(&m_state);
    std::optional<QUuid> last;
    QStringList lines;
    const qsizetype n = urls.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (token.isCancelled() || !self || !service || !state) {
            break;
        }
        const QUrl url = urls.at(i);
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        // The second of three files gives 2 and 3. The name goes in last, so a "%1" inside a file
        // name is not taken for a placeholder.
        state->setImportStatus(
            localized(QStringLiteral("library_import_progress")).arg(i + 1).arg(n).arg(name));
        std::exception_ptr failure;
        try {
            // The probe is copied into the validation, which therefore does not need the
            // controller while the service runs it.
            Probe probe = self->m_probe;
            MediaLibraryService::Validation validate = [probe, token](const QUrl& staged) {
                return probe(staged, token);
            };
            auto imported = service->importFile(url, validate, token);
            const QUuid id = co_await std::move(imported);
            // Noted before the move into the group. If that move throws, the file gets a line in
            // the report but can still be selected at the end, because it is in the library.
            last = id;
            if (group && service) {
                service->groups().move(id, *group);
            }
        } catch (const CancelledError&) {
            break;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // After a cancellation, a failure is taken as its consequence and is not reported.
            if (token.isCancelled()) {
                break;
            }
            lines << name + QStringLiteral(" \u2014 ") + localized(importFailureKey(failure));
        }
    }
    if (state) {
        // The last file that got in is selected and revealed, even if later ones failed or the run
        // was cancelled.
        if (last) {
            state->setSelectedID(last);
            state->requestReveal();
        }
        if (!lines.isEmpty()) {
            // Keeps the message short: of seven failures, the first five are listed.
            state->setImportReport(lines.mid(0, 5).join(QLatin1Char('\n')));
        }
    }
    if (self) {
        // Cleared before the status, whose change updates the import button, so listeners already
        // find the import over.
        self->m_importRunning = false;
    }
    if (state) {
        state->setImportStatus(std::nullopt);
    }
    if (self) {
        emit self->importFinished();
    }
}

// MARK: export

void LibraryWindowController::exportItem(const MediaLibraryItem& item, bool audioOnly)
{
    assertMainThread();
    // An item has at most one export at a time, whether video or audio.
    if (m_exports.contains(item.id) || !m_service) {
        return;
    }
    QString source;
    try {
        source = m_service->fileURL(item).toLocalFile();
    } catch (...) {
        m_service->setErrorCode(QStringLiteral("download_file_missing"));
        return;
    }
    const QString title = localized(audioOnly ? QStringLiteral("audio_export") : QStringLiteral("download_export"));
    QString proposed = item.name;
    // A slash would be read as a folder: "Part 1/2" is proposed as "Part 1-2".
    proposed.replace(QLatin1Char('/'), QLatin1Char('-'));
    // The video is copied unchanged and so keeps the suffix of its file; the audio goes into an
    // m4a.
    const QString extension = audioOnly ? QStringLiteral("m4a") : QFileInfo(source).suffix();
    proposed += QStringLiteral(".") + extension;
    SavePanelOptions options;
    options.title = title;
    options.suggestedName = proposed;
    options.nameFilters = {QStringLiteral("*.") + extension};
    QPointer<LibraryWindowController> self(this);
    const MediaLibraryItem copy = item;
    // The answer may come after this method has returned, so the callback owns copies of what it
    // needs.
    DesktopServices::current().savePanel(m_window, options, [self, copy, audioOnly, source](std::optional<QString> chosen) {
        if (self && chosen && !chosen->isEmpty()) {
            self->startExport(copy, audioOnly, source, *chosen);
        }
    });
}

void LibraryWindowController::startExport(const MediaLibraryItem& item, bool audioOnly, const QString& source,
                                             const QString& target)
{
    // Asked again, because another export of the same item may have begun while the panel was
    // open.
    if (m_exports.contains(item.id) || !m_service) {
        return;
    }
    // Nothing in the library's media folder may be written over: not the video's own file, nor
    // another video's, which would keep its name and metadata over foreign bytes.
    const QString resolvedTarget = resolvedPath(target);
    const QString mediaFolder = resolvedPath(QDir(m_service->documents()).filePath(QStringLiteral("Media")));
    // Both sides have their links resolved, so a path that reaches the folder through a link is
    // refused too. The added slash limits the match to the folder's contents: /lib/Media/a.mp4
    // matches, /lib/Media2/a.mp4 does not.
    if (resolvedTarget == resolvedPath(source) || resolvedTarget == mediaFolder
        || resolvedTarget.startsWith(mediaFolder + QLatin1Char('/'))) {
        m_service->setErrorCode(QStringLiteral("download_export_error"));
        return;
    }
    // Paired with stopAccessing() at the end of runExport(), which is called only if this returned
    // true.
    const bool access = SecurityScope::startAccessing(target);
    const QString temporary = MediaFileStorage::newExportWorkPath(QFileInfo(source).path());
    // For audio the work path is a folder with media.m4a inside; for video it is the copied file
    // itself.
    const QString output = audioOnly ? QDir(temporary).filePath(QStringLiteral("media.m4a")) : temporary;
    QSet<QUuid> exporting = m_state.exporting();
    exporting.insert(item.id);
    m_state.setExporting(exporting);
    // Must be stored before runExport() starts, which takes its token and its running flag from
    // this entry.
    m_exports.insert(item.id, RunningExport{});
    runExport(item, audioOnly, source, target, temporary, output, access);
}

QCoro::Task<void> LibraryWindowController::runExport(MediaLibraryItem item, bool audioOnly, QString source,
                                                        QString target, QString temporary, QString output,
                                                        bool access)
{
    QPointer<LibraryWindowController> self(this);
    QPointer<MediaLibraryService> service = m_service;
    // Copied up front, so the token and the shared flag stay usable after the controller is gone.
    const RunningExport entry = m_exports.value(item.id);
    const std::shared_ptr<bool> running = entry.running;
    const CancellationToken token = entry.token;
    std::exception_ptr failure;
    bool noAudio = false;
    try {
        if (audioOnly) {
            const BundledAudioExporter exporter = m_audioExporter();
            auto exported = exporter.exportAudio(QUrl::fromLocalFile(source), QUrl::fromLocalFile(temporary), token);
            co_await std::move(exported);
        }
        // Ends a cancelled export before a worker is started, with the target untouched.
        token.throwIfCancelled();
        // Copying and moving can take long, so they run on a worker thread. The lambda captures
        // values only and does not touch the controller.
        QFuture<void> work = QtConcurrent::run([audioOnly, source, target, output, token] {
            if (token.isCancelled()) {
                return; // quitting: the target stays as it was
            }
            // Holds the error back until the work file has been removed, then passes it on through
            // the future.
            std::exception_ptr error;
            try {
                if (!audioOnly) {
                    copyFile(source, output);
                }
                replaceOrMove(output, target);
            } catch (...) {
                error = std::current_exception();
            }
            // After a successful rename there is nothing left to remove; after a failure this
            // clears the partial or unmoved file.
            QFile::remove(output);
            if (error) {
                std::rethrow_exception(error);
            }
        });
        // Resumes when the worker is done and throws its error here, where the handlers below sort
        // it.
        co_await work;
    } catch (const CancelledError&) {
    } catch (const AudioExportFailure& error) {
        noAudio = error.value == AudioExportFailure::noAudio;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // A cancellation leaves `failure` empty and so shows no message. A source without an audio
    // track gets its own text.
    if (failure && service) {
        service->setErrorCode(audioOnly ? (noAudio ? QStringLiteral("audio_export_no_track")
                                                   : QStringLiteral("audio_export_error"))
                                        : QStringLiteral("download_export_error"));
    }
    // Needed above all for audio, whose work path is a folder; it also covers an export that ended
    // before the worker ran.
    removeItem(temporary);
    if (access) {
        SecurityScope::stopAccessing(target);
    }
    *running = false;
    // The running flag is lowered before this test, so cancelOperations() stops waiting even when
    // the controller no longer exists.
    if (self) {
        // Read afresh, since other exports may have started or ended during the awaits and an
        // older copy would undo their changes.
        QSet<QUuid> exporting = self->m_state.exporting();
        exporting.remove(item.id);
        self->m_state.setExporting(exporting);
        // From here on the item can be exported again, and the signal goes out when the
        // bookkeeping is complete.
        self->m_exports.remove(item.id);
        emit self->exportFinished(item.id);
    }
}

} // namespace quorvel
