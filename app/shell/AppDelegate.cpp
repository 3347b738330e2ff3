/*
 * Ties the application's parts together around one main player model. The constructor makes the
 * model and the quit sequence; applicationDidFinishLaunching then sets the model's callbacks,
 * builds the controllers and prepares the menus. Menu commands, file requests and
 * picture-in-picture events meet in a few entry points, chiefly showPlayerWindow and showHome. The
 * library, downloads and private-space controllers are built on first use, in that order because
 * the later ones are made from the earlier ones, and the destructor takes them down in reverse.
 * One set of actions serves the menu bars of all windows, so their state has to be kept in step
 * with the focus.
 */
#include "app/shell/AppDelegate.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/FullScreen.h"
#include "app/kit/Symbols.h"
#include "app/library/LibraryThumbnailFallback.h"
#include "app/player/PlayerModel.h"
#include "app/home/HomeInstaller.h"
#include "app/player/PlaybackKeyboardHandler.h"
#include "app/player/PlaybackSettingsView.h"
#include "app/player/PlayerView.h"
#include "app/shell/AppUpdater.h"
#include "app/shell/DownloadsAdapter.h"
#include "app/shell/MainMenu.h"
#include "app/shell/MenuBarController.h"
#include "app/shell/LibraryWindowAdapter.h"
#include "app/shell/PrivateLibraryPort.h"
#include "app/privateviews/PrivateSpaceViews.h"
#include "app/shell/StandInPorts.h"
#include "data/LastFileStore.h"
#include "data/MediaLibraryService.h"
#include "platform/AppFolders.h"
#include "platform/Bookmark.h"
#include "platform/BundleInfo.h"
#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "platform/UserDefaults.h"
#include "playback/PlayerSession.h"
#include "playback/ReviewCoordinator.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>

#include <qcoro/qcorofuture.h>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWindow>

#include <exception>

namespace quorvel {

namespace {

// A window-modal sheet blocks its window, menu bar included, and with it the keys of the menu's
// items. The application's own items (Quit) must still answer while a sheet is up, so every
// sheet that shows carries them too: the same actions, so no key becomes ambiguous.
class SheetShortcuts final : public QObject {
public:
    SheetShortcuts(QList<QAction*> actions, QObject* parent) : QObject(parent)
    {
        for (QAction* action : actions) {
            // Held as QPointer, so an action deleted later reads as null and the filter skips it.
            m_actions << action;
        }
        // Installed on the application object, the filter sees events of widgets made anywhere in
        // the interface, so a sheet needs no registration of its own.
        qApp->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The isWidgetType check is what makes the static_cast below valid, since the filter also
        // receives events of plain objects.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(watched);
            if (widget->isWindow() && widget->windowModality() == Qt::WindowModal) {
                for (const QPointer<QAction>& action : std::as_const(m_actions)) {
                    // A sheet that is hidden and shown again still carries the action from the
                    // first time.
                    if (action && !widget->actions().contains(action.data())) {
                        widget->addAction(action.data());
                    }
                }
            }
        }
        // The filter only watches; false lets the sheet receive its show event as usual.
        return false;
    }

private:
    QList<QPointer<QAction>> m_actions;
};

// The application name where the shell shows it: the display name, else the bundle name,
// else `fallback`.
QString bundleName(const QString& fallback)
{
    // The keys are tried in order. A value that is missing, not a string or empty passes the turn
    // on, so an empty display name with a bundle name of "Player" gives "Player".
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QVariant value = BundleInfo::value(QString::fromLatin1(key));
        if (value.typeId() == QMetaType::QString && !value.toString().isEmpty()) {
            return value.toString();
        }
    }
    return fallback;
}

QString supportFolder()
{
    return AppFolders::applicationSupport();
}

} // namespace

AppDelegate::AppDelegate()
    : AppDelegate(Environment{})
{
}

// Members left empty in the environment are filled in here only for the player, the URL opener and
// the languages. The window and controller factories may stay empty; they are tested at the place
// where each one is used.
AppDelegate::AppDelegate(Environment environment)
    : m_env(std::move(environment))
{
    if (!m_env.makePlayer) {
        m_env.makePlayer = [] { return std::make_unique<PlayerModel>(false, false); };
    }
    if (!m_env.openURL) {
        m_env.openURL = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    }
    if (m_env.userLanguages.isEmpty()) {
        m_env.userLanguages = QLocale::system().uiLanguages();
    }
    // Must precede the wiring below and any controller: the participants and the default adapters
    // all dereference m_model.
    m_model = m_env.makePlayer();
    HomeInstaller::installLibraryThumbnails();

    // The participants look up their controllers when they are called, not now, so constructing
    // the delegate builds none of them. The other side of this is that a quit asked for before
    // launch has finished builds whichever controller it needs on the spot.
    QuitParticipants participants;
    participants.libraryConfirmQuit = [this] { return mediaLibrary().confirmQuit(); };
    participants.downloadsConfirmQuit = [this] { return downloads().confirmQuit(); };
    participants.playerShutdown = [this] { return m_model->shutdown(); };
    participants.libraryCancelOperations = [this] { return libraryOperationsEnded(); };
    participants.hasPrivateSpace = [this] { return privateLibrary().hasSpace(); };
    participants.privateReleaseFileGrants = [this] { privateLibrary().releaseFileGrants(); };
    participants.privateLock = [this] { privateLibrary().lock(); };
    participants.privateAwaitLocking = [this] { return privateLibrary().awaitLocking(); };
    participants.downloadsShutdown = [this] { return downloads().shutdown(); };
    participants.savesWritten = [this] { return savesWritten(); };
    m_quit = std::make_unique<QuitSequence>(std::move(participants));
    // Time in the background or in another window is not counted for the review prompt.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive) {
            m_model->review().suspend();
        }
    });
    // A refused quit arrives with terminate false: the window is left alone and the answer is only
    // passed on.
    connect(m_quit.get(), &QuitSequence::replied, this, [this](bool terminate) {
        if (terminate && m_window) {
            // The window closes normally now, even while picture-in-picture plays.
            m_closingForQuit = true;
            // close() delivers its event to eventFilter before it returns, so the flag has to hold
            // across this one call only. It makes the filter take the real closing path even if
            // the sequence no longer reports that it is terminating.
            m_window->close();
            m_closingForQuit = false;
        }
        emit terminationReplied(terminate);
    });
}

AppDelegate::~AppDelegate()
{
    // Deleting the windows below moves the focus, and those application signals would otherwise
    // run slots on members that are half gone.
    disconnect(qApp, nullptr, this, nullptr);
    // The keyboard handler was made for the window, so it goes first. Both windows are then
    // deleted while m_model is still alive, because their views were built on it; deleting a null
    // pointer here does nothing.
    m_keyboard.reset();
    delete m_window.data();
    delete m_settingsWindow.data();
    // The menu bar controller was given the status menu's pointer, so the menu is deleted only
    // after it.
    m_menuBar.reset();
    delete m_statusMenu;
    // Reverse of the build order: the private library takes hooks from downloads, and both are
    // made from the library window's controller.
    m_privateLibrary.reset();
    m_downloads.reset();
    m_mediaLibrary.reset();
    // The quit stopped the cover grabs for good; a process that goes on (a test) may grab again.
    LibraryThumbnailFallback::allowAll();
}

QString AppDelegate::applicationName() const
{
    // Empty when the bundle gives no name, unlike the status item, which passes a fixed fallback.
    return bundleName(QString());
}

// MARK: - Controllers

LibraryWindowPort& AppDelegate::mediaLibrary()
{
    // Built on the first call and kept. A factory from the environment takes precedence over the
    // real library window.
    if (!m_mediaLibrary) {
        if (m_env.makeLibraryWindow) {
            m_mediaLibrary = m_env.makeLibraryWindow(*this);
        } else {
            // Stays null if the constructor throws, so code that asks the port for its service has
            // to allow for null, as savesWritten does.
            std::unique_ptr<MediaLibraryService> service;
            try {
                service = std::make_unique<MediaLibraryService>(supportFolder(), AppFolders::documents(), true);
            } catch (...) {
                // The library window exists without a service; start-up goes on.
            }
            // The callbacks test this pointer on every call, so one that arrives after the
            // delegate is gone does nothing.
            QPointer<AppDelegate> self(this);
            m_mediaLibrary = std::make_unique<LibraryWindowAdapter>(
                *m_model, std::move(service),
                [self](const QUrl& file, const MediaLibraryItem& item) {
                    if (self) {
                        self->playLibraryItem(file, item);
                    }
                },
                [self] {
                    if (self) {
                        self->showPlayerWindow();
                    }
                });
        }
        QPointer<AppDelegate> self(this);
        // Set only once m_mediaLibrary is assigned. createMenuBar leads to buildActions, which
        // calls mediaLibrary() again and must find this object instead of starting to build a
        // second one.
        m_mediaLibrary->setMenuBarFactory([self](QWidget* window) -> QMenuBar* {
            return self ? self->createMenuBar(window) : nullptr;
        });
        // Written once per construction, so the log shows the order in which things came up. A
        // plain launch gives library, downloads, private, menu, statusItem.
        m_startupLog << QStringLiteral("library");
    }
    return *m_mediaLibrary;
}

DownloadsPort& AppDelegate::downloads()
{
    if (!m_downloads) {
        LibraryWindowPort& library = mediaLibrary();
        if (m_env.makeDownloads) {
            m_downloads = m_env.makeDownloads(*this);
        } else if (auto* adapter = dynamic_cast<LibraryWindowAdapter*>(&library)) {
            m_downloads = std::make_unique<DownloadsAdapter>(*m_model, adapter->controller(), adapter->windowState());
        } else {
            m_downloads = std::make_unique<StandInDownloads>(library.service());
        }
        m_startupLog << QStringLiteral("downloads");
    }
    return *m_downloads;
}

PrivateSpacePort& AppDelegate::privateLibrary()
{
    if (!m_privateLibrary) {
        // Both are called before the factory is tested, so the build order stays the same with an
        // injected private space too.
        mediaLibrary();
        downloads();
        LibraryWindowController* window = mediaLibrary().windowController();
        if (m_env.makePrivateSpace) {
            m_privateLibrary = m_env.makePrivateSpace(*this);
        } else if (window) {
            QPointer<AppDelegate> self(this);
            PrivateLibraryController::Views views = m_env.privateViews;
            // The two views are defaulted separately, so an environment can replace one and keep
            // the other.
            if (!views.library) {
                views.library = &makePrivateLibraryView;
            }
            if (!views.overlay) {
                views.overlay = &makePrivateLibraryOverlay;
            }
            m_privateLibrary = std::make_unique<PrivateLibraryPort>(
                *m_model, *window, downloads().privateLibraryHooks(), views,
                [self](QWidget* playerWindow) -> QMenuBar* {
                    return self ? self->createMenuBar(playerWindow) : nullptr;
                });
        } else {
            // Without a library window controller there is nothing to attach the private library
            // to.
            m_privateLibrary = std::make_unique<StandInPrivateSpace>();
        }
        m_startupLog << QStringLiteral("private");
    }
    return *m_privateLibrary;
}

AppUpdater& AppDelegate::updater()
{
    if (!m_updater) {
        // Messages appear as an alert without a parent window and with a single button, so the
        // index of the pressed button carries no information and is dropped.
        m_updater = std::make_unique<AppUpdater>([](const QString& message) {
            AlertOptions alert;
            alert.style = AlertOptions::Style::Informational;
            alert.title = message;
            alert.buttons = {localized(QStringLiteral("ok"))};
            DesktopServices::current().alert(nullptr, alert, [](int) {});
        });
    }
    return *m_updater;
}

MenuBarController& AppDelegate::menuBar()
{
    if (!m_menuBar) {
        UserDefaults& defaults = m_env.defaults ? *m_env.defaults : UserDefaults::standard();
        // buildStatusMenu runs as an argument here, which brings up downloads, and through it the
        // library, before the status item exists.
        m_menuBar = std::make_unique<MenuBarController>(buildStatusMenu(), bundleName(QStringLiteral("Quorvel")), defaults);
        m_startupLog << QStringLiteral("statusItem");
    }
    return *m_menuBar;
}

// MARK: - Start-up

void AppDelegate::applicationDidFinishLaunching()
{
    // The callbacks below fetch the controllers at the moment they run, so they can be set before
    // any controller has been built.
    QPointer<AppDelegate> self(this);
    PlayerModel& model = *m_model;
    // The callbacks go in as start, close and restore; the last one brings the player window back.
    model.engine().setPictureInPictureCallbacks(
        [self] {
            if (self) {
                self->pipDidStart();
            }
        },
        [self] {
            if (self) {
                self->pipDidClose();
            }
        },
        [self] {
            if (self) {
                self->showPlayerWindow();
            }
        });
    if (ContinuousPlayback* library = model.library()) {
        library->willOpen = [self] {
            // When another item is about to open while picture-in-picture owns playback, the
            // player window returns first. showPlayerWindow also clears the hidden mark, so
            // pipDidClose will not hide the window again.
            if (self && self->m_model->engine().pictureInPicture().ownsPlayback) {
                self->showPlayerWindow();
            }
        };
    }
    model.showMediaLibrary = [self] {
        if (self) {
            self->showHome();
        }
    };
    model.showHistory = [self] {
        if (self) {
            self->showHistory();
        }
    };
    model.playHistoryRecord = [self](const MediaRecord& record) {
        if (self) {
            self->mediaLibrary().playHistoryRecord(record);
        }
    };
    model.enqueueHistoryRecord = [self](const MediaRecord& record, ContinuousPlayback::QueuePlacement placement) {
        if (self) {
            self->mediaLibrary().enqueueHistoryRecord(record, placement);
        }
    };
    if (ContinuousPlayback* library = model.library()) {
        library->willOpenRecord = [self](const MediaRecord& record) {
            if (self) {
                self->mediaLibrary().prepareSubtitles(record);
            }
        };
    }
    model.showDownloader = [self] {
        if (self) {
            self->downloads().showDownloader();
        }
    };

    // Called for its side effect: it builds the library, downloads and the private space, which
    // the downloader check and the menus below rely on.
    privateLibrary();
    // The web page hook only where a downloads page can take the address; otherwise it plays.
    if (downloads().providesDownloader()) {
        model.downloadWebVideo = [self](const QString& address) {
            if (self) {
                self->downloads().showDownloader(address);
            }
        };
    }

    buildActions();
    m_startupLog << QStringLiteral("menu");
    menuBar();
    m_launchReady = true;
    // The home request may come before or after launch. One that came earlier was only remembered
    // and is met here; a later one is met in applicationShouldOpenUntitledFile. Files received in
    // the meantime cancel both.
    if (m_requestsHome && !m_receivedFiles) {
        showHome();
    }
}

void AppDelegate::showHome()
{
    LibraryWindowPort& library = mediaLibrary();
    library.returnToLibrary();
    m_startupLog << QStringLiteral("home");
    // False asks for the library itself; showHistory passes true to the same call.
    library.showLibrary(false);
}

void AppDelegate::openURLs(const QList<QUrl>& urls)
{
    // Opening files withdraws a pending home request. The flag is not cleared again in this class,
    // so later untitled-file requests do not bring up home either; reopening with no visible
    // window still does.
    m_receivedFiles = true;
    m_requestsHome = false;
    showPlayerWindow();
    m_model->open(urls, false);
}

void AppDelegate::reportUnopened(const QStringList& addresses)
{
    // Returns before the window is touched, so an empty list does not bring up the player.
    if (addresses.isEmpty()) {
        return;
    }
    showPlayerWindow();
    m_model->setErrorKey(QStringLiteral("address_not_opened"));
}

bool AppDelegate::applicationShouldOpenUntitledFile()
{
    m_requestsHome = true;
    if (m_launchReady && !m_receivedFiles) {
        showHome();
    }
    // False declines a new untitled document; home takes its place, now or at the end of launch.
    return false;
}

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows)
{
    if (!hasVisibleWindows) {
        showHome();
    }
    return true;
}

void AppDelegate::playLibraryItem(const QUrl& file, const MediaLibraryItem& item)
{
    // The preview stops before the item opens, so the two do not play over each other.
    downloads().stopPreview();
    showPlayerWindow();
    m_model->openManaged(file, item);
}

// MARK: - Windows

void AppDelegate::showPlayerWindow()
{
    // Showing the main player always locks an existing private space first, then lifts the
    // suspension private playback may have put on the main queue. This also builds the controllers
    // if a file arrives before launch has finished.
    PrivateSpacePort& privateSpace = privateLibrary();
    if (privateSpace.hasSpace()) {
        privateSpace.lock();
    }
    if (ContinuousPlayback* library = m_model->library()) {
        library->isSuspendedForPrivatePlayback = false;
    }
    // Marks the window as wanted again: without this, the end of picture-in-picture would hide it.
    m_mainWindowHiddenForPiP = false;
    if (!m_window) {
        auto* window = new QMainWindow;
        window->setObjectName(QStringLiteral("playerWindow"));
        // Closing only hides the window, so m_window, its view and the keyboard handler are reused
        // the next time it is shown.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(960, 600);
        window->setMinimumSize(760, 440);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, Qt::black);
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        window->setMouseTracking(true);
        const auto updateTitle = [this, window] {
            window->setWindowTitle(m_model->session().fileName().value_or(applicationName()));
        };
        // The window is the connection's context, so the connection ends with it and the captured
        // pointer cannot outlive its window. With no file open the title is the application name.
        connect(&m_model->session(), &PlayerSession::fileNameChanged, window, updateTitle);
        updateTitle();
        window->setMenuBar(createMenuBar(window));
        // The video view is inside the window before it is first shown: it makes its GL context then.
        QWidget* content = nullptr;
        if (m_env.makePlayerView) {
            content = m_env.makePlayerView(*m_model);
        } else {
            auto* view = new PlayerView(*m_model);
            HomeInstaller::install(*view, *m_model);
            content = view;
        }
        window->setCentralWidget(content);
        window->installEventFilter(this);
        m_window = window;
        // Kept for the comparisons in eventFilter.
        m_windowObject = window;
        m_keyboard = std::make_unique<PlaybackKeyboardHandler>(
            *m_model, window, m_env.defaults ? *m_env.defaults : UserDefaults::standard());
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            // Centres the window on the free part of the screen. With 1440 by 900 available from
            // the origin, the centres are (719, 449) and (479, 299), so the window goes to (240,
            // 150). Without a primary screen the position is left to the window system.
            window->move(screen->availableGeometry().center() - window->rect().center());
        }
    }
    // show() alone would leave a minimized window minimized.
    if (m_window->isMinimized()) {
        m_window->showNormal();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    logPiPWindowEvent("shown");
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    // Covers a switch to another window of this application, when the application itself stays
    // active and applicationStateChanged is silent.
    if (event->type() == QEvent::WindowDeactivate && watched == m_windowObject) {
        m_model->review().suspend();
    }
    if (event->type() == QEvent::Close && watched == m_windowObject) {
        const bool ownsPiP = m_model->engine().pictureInPicture().ownsPlayback;
        // Three cases: a close while picture-in-picture owns playback only hides the window, but
        // during a quit, or when the quit's reply closes the window, it takes the normal path
        // below.
        if (ownsPiP && !m_quit->terminating() && !m_closingForQuit) {
            // The window disappears; playback goes on in picture-in-picture.
            m_mainWindowHiddenForPiP = true;
            event->ignore();
            m_window->hide();
            return true;
        }
        // A real close ends playback here; false then lets the window handle the event and
        // disappear.
        m_model->close();
        return false;
    }
    return QObject::eventFilter(watched, event);
}

void AppDelegate::pipDidStart()
{
    m_mainWindowHiddenForPiP = true;
    if (m_window) {
        m_window->hide();
    }
    logPiPWindowEvent("entered");
}

void AppDelegate::pipDidClose()
{
    // Hides the window only if it is still marked as hidden. If the user brought it back during
    // picture-in-picture, showPlayerWindow cleared the mark and the window stays.
    if (m_mainWindowHiddenForPiP && m_window) {
        m_window->hide();
    }
    logPiPWindowEvent("closed");
}

void AppDelegate::logPiPWindowEvent(const char* event)
{
    // A window that has not been made yet is logged as neither visible nor full screen.
    const bool visible = m_window && m_window->isVisible();
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    const bool fullscreen = m_window && m_window->isFullScreen();
    SystemLog::log("QuorvelPiPWindow event=%{public}s visible=%{bool}d active=%{bool}d fullscreen=%{bool}d", event,
                   visible, active, fullscreen);
}

void AppDelegate::showSettings()
{
    // One settings window is made on first request and shown again afterwards. The menu bar
    // controller comes first because the default view takes its address.
    if (!m_settingsWindow) {
        menuBar();
        QWidget* content = m_env.makeSettingsView
            ? m_env.makeSettingsView(*this)
            : new PlaybackSettingsView(m_model->screenshotSettings(), &menuBar(),
                                       m_env.defaults ? *m_env.defaults : UserDefaults::standard());
        // An injected view may come with a parent. setParent resets the window flags, so they have
        // to be set after it.
        content->setParent(nullptr);
        content->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        content->setObjectName(QStringLiteral("settingsWindow"));
        content->setWindowTitle(localized(QStringLiteral("settings_title")));
        content->setFixedSize(500, 570);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            content->move(screen->availableGeometry().center() - content->rect().center());
        }
        m_settingsWindow = content;
    }
    m_settingsWindow->show();
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
}

// MARK: - Quit

QuitSequence::Reply AppDelegate::applicationShouldTerminate()
{
    return m_quit->requestTermination();
}

bool AppDelegate::terminating() const
{
    return m_quit->terminating();
}

// The library window's imports and exports, then every cover grab: the home page and the
// downloads ask for covers too, and a grab's program would outlive the ended event loop.
QCoro::Task<void> AppDelegate::libraryOperationsEnded()
{
    // The error is kept instead of thrown at once, because the cover grabs must be stopped even
    // when cancelling fails, and co_await is not allowed inside a catch handler.
    std::exception_ptr failed;
    try {
        auto cancelling = mediaLibrary().cancelOperations();
        co_await std::move(cancelling);
    } catch (...) {
        failed = std::current_exception();
    }
    auto grabs = LibraryThumbnailFallback::stopAll();
    co_await std::move(grabs);
    // The library's failure reaches the quit sequence only after the grabs have ended.
    if (failed) {
        std::rethrow_exception(failed);
    }
}

// The playback checkpoint's saves run on the stores' own writers; the quit ends only once they
// are on disk.
QCoro::Task<void> AppDelegate::savesWritten()
{
    // Stays empty when the library has no service, in which case only the player's saves are
    // waited for.
    std::optional<QFuture<void>> library;
    if (MediaLibraryService* service = mediaLibrary().service()) {
        library = service->written();
    }
    auto player = m_model->savesWritten();
    co_await std::move(player);
    if (library) {
        co_await *library;
    }
}

// MARK: - Menus

void AppDelegate::buildActions()
{
    // Both launch and createMenuBar call this, so it must take effect once: a second set of
    // actions with the same keys would make every shortcut ambiguous.
    if (!m_actions.isEmpty()) {
        return;
    }
    // Looked up by action name below, so a key here has to match the name in the menu table
    // exactly.
    const QHash<QString, std::function<void()>> handlers = {
        {"aboutApp", [this] { aboutApp(); }},
        {"showSettings", [this] { showSettings(); }},
        {"quit", [this] { quit(); }},
        {"openFile", [this] { openFile(); }},
        {"openNetwork", [this] { openNetwork(); }},
        {"reopenLast", [this] { reopenLast(); }},
        {"closeWindow", [this] { closeWindow(); }},
        {"showDownloader", [this] { downloads().showDownloader(); }},
        {"togglePlayback", [this] { togglePlayback(); }},
        {"previousMedia", [this] { previousMedia(); }},
        {"nextMedia", [this] { nextMedia(); }},
        {"showLibrary", [this] { showLibrary(); }},
        {"showHistory", [this] { showHistory(); }},
        {"fullScreen", [this] { fullScreen(); }},
        {"copyFrame", [this] { copyFrame(); }},
        {"sendFeedback", [this] { sendFeedback(); }},
        {"showPrivacyPolicy", [this] { showPrivacyPolicy(); }},
    };
    // The updater's and the library window's items are theirs, under the table's action names.
    QMenu scratch;
    updater().addMenuItems(&scratch);
    for (QAction* action : scratch.actions()) {
        // The scratch menu is destroyed when this function returns and would take the actions it
        // owns with it; the new parent keeps them alive.
        action->setParent(this);
        m_actions.insert(action->objectName(), action);
    }
    QMenu libraryItems;
    mediaLibrary().installLibraryMenuItems(&libraryItems);
    for (QAction* action : libraryItems.actions()) {
        // Separators are dropped because the table, not the library, decides the layout of the
        // menus.
        if (!action->isSeparator()) {
            action->setParent(this);
            // Application-wide, so the key answers in whichever window is active.
            action->setShortcutContext(Qt::ApplicationShortcut);
            m_actions.insert(action->objectName(), action);
        }
    }
    for (const MenuDefinition& menu : mainMenuDefinitions()) {
        for (const MenuEntry& entry : menu.entries) {
            // Items from the updater or the library are already stored under their names and win
            // over the table's entry. An action listed twice in the table is likewise created once
            // and shared.
            if (entry.isSeparator() || m_actions.contains(entry.action)) {
                continue;
            }
            QString title = localized(entry.titleKey, entry.table);
            if (entry.titleKey == u"about_app") {
                title = title.arg(applicationName());
            }
            auto* action = new QAction(title, this);
            action->setObjectName(entry.action);
            action->setShortcut(entry.shortcut);
            action->setShortcutContext(Qt::ApplicationShortcut);
            // An unknown name yields an empty function, which tests false. Edit entries take the
            // second branch and pass on their own name, which editAction uses to find the command.
            if (const auto handler = handlers.value(entry.action)) {
                connect(action, &QAction::triggered, this, handler);
            } else if (menu.titleKey == u"edit_menu") {
                const QString name = entry.action;
                connect(action, &QAction::triggered, this, [this, name] { editAction(name); });
            }
            m_actions.insert(entry.action, action);
        }
    }
    new SheetShortcuts({m_actions.value(QStringLiteral("quit"))}, this);
    // An enabled Edit item would own its key everywhere and leave a view's own command for the
    // same key (the library's select-all) ambiguous, so neither would run.
    connect(qApp, &QApplication::focusChanged, this, &AppDelegate::validateEditActions);
    // The signal fires only when the focus next moves, so the starting state is set by hand.
    validateEditActions();
    // A private player never takes screenshots, so the item is off while the command would go
    // to one (its key too).
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &AppDelegate::validateScreenshotAction);
}

void AppDelegate::validateScreenshotAction()
{
    // Only the controllers that exist: this also runs while windows go at the end.
    QAction* action = m_actions.value(QStringLiteral("copyFrame"));
    if (action && m_model) {
        // The same candidates as in the member playerForCommands, but read from the fields: the
        // accessors would build a controller that does not exist.
        const PlayerModel* player = quorvel::playerForCommands(m_downloads ? m_downloads->keyWindowPlayer() : nullptr,
                                                               m_privateLibrary ? m_privateLibrary->focusedPlayer() : nullptr,
                                                               m_model.get());
        action->setEnabled(!player->isPrivate());
    }
}

void AppDelegate::validateEditActions()
{
    // Edit items work on the focused text field, as the responder chain would.
    QWidget* focus = QApplication::focusWidget();
    // qobject_cast returns null for a null pointer, so with no focused widget all six items are
    // off.
    const bool editable = qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus)
                          || qobject_cast<QPlainTextEdit*>(focus);
    for (const char* name : {"undo", "redo", "cut", "copy", "paste", "selectAll"}) {
        if (QAction* action = m_actions.value(QString::fromLatin1(name))) {
            action->setEnabled(editable);
        }
    }
}

QMenuBar* AppDelegate::createMenuBar(QWidget* parent)
{
    // A window can be opened before launch gets to its own buildActions call, as when files arrive
    // early. Each bar is new but holds the shared actions, so a title, key or enabled state
    // changed once holds in all windows.
    buildActions();
    auto* bar = new QMenuBar(parent);
    for (const MenuDefinition& definition : mainMenuDefinitions()) {
        // An empty title key marks the application menu, which is titled with the application's
        // own name.
        const QString title = definition.titleKey.isEmpty() ? applicationName() : localized(definition.titleKey);
        QMenu* menu = bar->addMenu(title);
        menu->setObjectName(definition.titleKey.isEmpty() ? QStringLiteral("application_menu") : definition.titleKey);
        for (const MenuEntry& entry : definition.entries) {
            if (entry.isSeparator()) {
                menu->addSeparator();
            } else if (QAction* action = m_actions.value(entry.action)) {
                menu->addAction(action);
            }
        }
        if (definition.titleKey == u"playback_menu") {
            // Checked again as the menu opens, in case the player the command goes to has changed
            // while the focus stayed in the same window.
            connect(menu, &QMenu::aboutToShow, this, &AppDelegate::validateScreenshotAction);
        }
        if (definition.titleKey == u"edit_menu") {
            connect(menu, &QMenu::aboutToShow, this, &AppDelegate::validateEditActions);
        }
        if (definition.titleKey.isEmpty() && m_updater) {
            connect(menu, &QMenu::aboutToShow, m_updater.get(), &AppUpdater::validateMenuItems);
        }
    }
    return bar;
}

void AppDelegate::editAction(const QString& name)
{
    QWidget* focus = QApplication::focusWidget();
    const QByteArray method = name.toLatin1();
    // The action's name is also the name of the slot: "selectAll" calls selectAll() on the focused
    // field. These three classes have all six slots; with any other focus nothing is called.
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)) {
        QMetaObject::invokeMethod(focus, method.constData());
    }
}

QMenu* AppDelegate::buildStatusMenu()
{
    downloads();
    // Has no parent widget, so the destructor deletes it.
    m_statusMenu = new QMenu;
    m_statusMenu->setObjectName(QStringLiteral("statusMenu"));
    const struct {
        const char* key;
        const char* table;
        const char* symbol;
        std::function<void()> run;
    } items[] = {
        {"open_media_library", "", "rectangle.stack", [this] { openMediaLibraryFromMenu(); }},
        {"open_player", "", "play.rectangle", [this] { openPlayerFromMenu(); }},
        {"open_file", "", "folder", [this] { openFile(); }},
        {"download_new", "Downloads", "arrow.down.circle", [this] { downloads().showDownloader(); }},
        {nullptr, nullptr, nullptr, {}},
        {"app_settings", "", "gearshape", [this] { showSettings(); }},
        {nullptr, nullptr, nullptr, {}},
        {"quit", "", "power", [this] { quit(); }},
    };
    for (const auto& item : items) {
        // A null key stands for a separator. The row's other strings are null as well, so this is
        // tested before they are read.
        if (!item.key) {
            m_statusMenu->addSeparator();
            continue;
        }
        QAction* action = m_statusMenu->addAction(Symbols::icon(QString::fromLatin1(item.symbol)),
                                                  localized(QString::fromLatin1(item.key), QString::fromLatin1(item.table)));
        action->setObjectName(QString::fromLatin1(item.key));
        // Keeps the symbol's name readable on the action, since the icon does not give it back.
        action->setProperty("symbolName", QString::fromLatin1(item.symbol));
        connect(action, &QAction::triggered, this, item.run);
    }
    return m_statusMenu;
}

PlayerModel* AppDelegate::playerForCommands()
{
    // The first two candidates may be null; the main model comes last as the one that is there
    // throughout. The qualified name is needed because this member hides the free function.
    return quorvel::playerForCommands(downloads().keyWindowPlayer(), privateLibrary().focusedPlayer(), m_model.get());
}

void AppDelegate::aboutApp()
{
    QMessageBox::about(m_window, localized(QStringLiteral("about_app")).arg(applicationName()),
                       applicationName() + u' ' + QApplication::applicationVersion());
}

void AppDelegate::quit()
{
    // The menu command takes the same path as a quit request from the system, so the same
    // confirmations apply.
    applicationShouldTerminate();
}

void AppDelegate::openFile()
{
    // The window comes first, so the panel opens over a visible player.
    showPlayerWindow();
    m_model->presentOpenPanel(false);
}

void AppDelegate::openNetwork()
{
    showPlayerWindow();
    m_model->setShowsNetworkAddress(true);
}

void AppDelegate::reopenLast()
{
    showPlayerWindow();
    std::optional<QByteArray> bookmark;
    try {
        // A store that throws and one that is empty are different cases: the first shows an error,
        // the second means there is nothing to reopen and ends quietly.
        bookmark = m_model->store().load();
    } catch (...) {
        m_model->setErrorKey(QStringLiteral("file_access_error"));
        return;
    }
    if (!bookmark) {
        return;
    }
    const auto resolved = Bookmark::resolve(*bookmark);
    // A bookmark that no longer leads to a file is reported under the same error key as a failed
    // load.
    if (!resolved) {
        m_model->setErrorKey(QStringLiteral("file_access_error"));
        return;
    }
    // Whether the bookmark is stale does not matter here.
    m_model->open({QUrl::fromLocalFile(resolved->path)}, false);
}

void AppDelegate::closeWindow()
{
    // Works on whichever window is active. For the player window the close passes through
    // eventFilter, so it may only hide while picture-in-picture plays.
    if (QWidget* window = QApplication::activeWindow()) {
        window->close();
    }
}

void AppDelegate::togglePlayback()
{
    playerForCommands()->session().togglePlayback();
}

void AppDelegate::previousMedia()
{
    // The target player may have no queue, and then the command does nothing; nextMedia follows
    // the same rule.
    if (ContinuousPlayback* library = playerForCommands()->library()) {
        library->playPrevious();
    }
}

void AppDelegate::nextMedia()
{
    if (ContinuousPlayback* library = playerForCommands()->library()) {
        library->playNext();
    }
}

void AppDelegate::showLibrary()
{
    showPlayerWindow();
    // Toggles the library inside the player window, so a second call hides it again. The separate
    // library window is reached through showHome.
    m_model->setShowsLibrary(!m_model->showsLibrary());
}

void AppDelegate::showHistory()
{
    LibraryWindowPort& library = mediaLibrary();
    library.returnToLibrary();
    library.showLibrary(true);
}

void AppDelegate::fullScreen()
{
    toggleFullScreen(QApplication::activeWindow());
}

void AppDelegate::copyFrame()
{
    playerForCommands()->captureFrame();
}

void AppDelegate::openHelpPage(bool feedback)
{
    const auto url = helpPageURL(feedback ? HelpPage::feedback : HelpPage::privacy,
                                 preferredLocalizations(m_env.userLanguages));
    // No page for this topic and these languages means nothing is opened and no error is shown.
    if (!url) {
        return;
    }
    // If the opener reports failure, the error appears in the player window, with a key of its own
    // for each page.
    if (!m_env.openURL(*url)) {
        showPlayerWindow();
        m_model->setErrorKey(feedback ? QStringLiteral("feedback_open_failed") : QStringLiteral("privacy_open_failed"));
    }
}

void AppDelegate::sendFeedback()
{
    openHelpPage(true);
}

void AppDelegate::showPrivacyPolicy()
{
    openHelpPage(false);
}

void AppDelegate::openMediaLibraryFromMenu()
{
    showHome();
}

void AppDelegate::openPlayerFromMenu()
{
    showPlayerWindow();
}

} // namespace quorvel
