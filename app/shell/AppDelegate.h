#pragma once
// The application delegate: owns the main player, the controllers of the library window, the
// downloads and the private space, the updater, the status item, and the player and settings
// windows; routes open requests and menu commands; runs the quit sequence. GUI thread only.
#include "app/shell/QuitSequence.h"
#include "app/private/PrivateLibraryController.h"
#include "app/shell/ShellPorts.h"

#include "data/MediaLibraryItem.h"

#include <QHash>
#include <QMainWindow>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QMenuBar;

namespace quorvel {

class AppUpdater;
class MenuBarController;
class PlaybackKeyboardHandler;
class PlayerModel;
class UserDefaults;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    // What tests and later windows replace; every member has a working default.
    struct Environment {
        std::function<std::unique_ptr<PlayerModel>()> makePlayer;
        // The player window's content for the main player.
        std::function<QWidget*(PlayerModel&)> makePlayerView;
        // The settings window's content.
        std::function<QWidget*(AppDelegate&)> makeSettingsView;
        std::function<std::unique_ptr<LibraryWindowPort>(AppDelegate&)> makeLibraryWindow;
        std::function<std::unique_ptr<DownloadsPort>(AppDelegate&)> makeDownloads;
        std::function<std::unique_ptr<PrivateSpacePort>(AppDelegate&)> makePrivateSpace;
        // The private space's views inside the library window (the default port uses them).
        PrivateLibraryController::Views privateViews;
        // Opens a web page; false when the desktop refused.
        std::function<bool(const QUrl&)> openURL;
        UserDefaults* defaults = nullptr;
        QStringList userLanguages;
    };

    AppDelegate();
    explicit AppDelegate(Environment environment);
    ~AppDelegate() override;

    PlayerModel& model() const { return *m_model; }

    // Created on first use, in the order library, downloads, private space.
    LibraryWindowPort& mediaLibrary();
    DownloadsPort& downloads();
    PrivateSpacePort& privateLibrary();
    AppUpdater& updater();
    MenuBarController& menuBar();

    // Start-up, open and reopen requests.
    void applicationDidFinishLaunching();
    void openURLs(const QList<QUrl>& urls);
    // Addresses given at launch that are not opened (not files of this computer): the player
    // window says so.
    void reportUnopened(const QStringList& addresses);
    bool applicationShouldOpenUntitledFile();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    bool launchReady() const { return m_launchReady; }

    // Windows.
    void showPlayerWindow();
    void showSettings();
    QMainWindow* playerWindow() const { return m_window; }
    QWidget* settingsWindow() const { return m_settingsWindow; }
    bool mainWindowHiddenForPiP() const { return m_mainWindowHiddenForPiP; }
    // Picture-in-picture callbacks of the main engine.
    void pipDidStart();
    void pipDidClose();

    // The quit sequence; `replied(true)` ends the application.
    QuitSequence::Reply applicationShouldTerminate();
    bool terminating() const;

    // One menu bar per window over the application-wide actions.
    QMenuBar* createMenuBar(QWidget* parent);
    QAction* action(const QString& name) const { return m_actions.value(name); }
    PlayerModel* playerForCommands();

    // Menu actions.
    void aboutApp();
    void quit();
    void openFile();
    void openNetwork();
    void reopenLast();
    void closeWindow();
    void togglePlayback();
    void previousMedia();
    void nextMedia();
    void showLibrary();
    void showHistory();
    void fullScreen();
    void copyFrame();
    void sendFeedback();
    void showPrivacyPolicy();
    void openMediaLibraryFromMenu();
    void openPlayerFromMenu();

    // What was created, in order ("library", "downloads", "private", "menu", "statusItem",
    // "home"), for tests and diagnostics.
    const QStringList& startupLog() const { return m_startupLog; }

signals:
    // The quit sequence's answer; true ends the application.
    void terminationReplied(bool terminate);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<void> libraryOperationsEnded();
    QCoro::Task<void> savesWritten();
    void buildActions();
    void showHome();
    void playLibraryItem(const QUrl& file, const MediaLibraryItem& item);
    void openHelpPage(bool feedback);
    void logPiPWindowEvent(const char* event);
    void editAction(const QString& name);
    void validateEditActions();
    void validateScreenshotAction();
    QMenu* buildStatusMenu();
    QString applicationName() const;

    Environment m_env;
    std::unique_ptr<PlayerModel> m_model;
    std::unique_ptr<LibraryWindowPort> m_mediaLibrary;
    std::unique_ptr<DownloadsPort> m_downloads;
    std::unique_ptr<PrivateSpacePort> m_privateLibrary;
    std::unique_ptr<AppUpdater> m_updater;
    std::unique_ptr<MenuBarController> m_menuBar;
    std::unique_ptr<QuitSequence> m_quit;
    QMenu* m_statusMenu = nullptr;
    QHash<QString, QAction*> m_actions;
    bool m_launchReady = false;
    bool m_requestsHome = true;
    bool m_receivedFiles = false;
    QPointer<QMainWindow> m_window;
    // The same window as an object: the event filter compares with it, since it also sees the
    // window's events while it is being destroyed, when a cast to QMainWindow is no longer valid.
    QPointer<QObject> m_windowObject;
    std::unique_ptr<PlaybackKeyboardHandler> m_keyboard;
    QPointer<QWidget> m_settingsWindow;
    bool m_mainWindowHiddenForPiP = false;
    bool m_closingForQuit = false;
    QStringList m_startupLog;
};

} // namespace quorvel
