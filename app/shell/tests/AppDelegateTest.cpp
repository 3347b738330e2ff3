/*
 * Drives the application delegate through launch, windows, menus, playback commands and quitting.
 * make() builds a delegate whose factories hand out fakes; these write their calls to one shared
 * log, and the fixture keeps plain pointers to them and to the engines, which are null or absent
 * until the delegate has run the factory concerned. launchWithRealWindows() leaves the port
 * factories unset, so those tests look at the real library window, or at the stores on disk.
 * Results that arrive through the event loop are awaited with waitUntil; the others are checked as
 * soon as the call returns.
 */
#include "app/shell/AppDelegate.h"

#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerView.h"
#include "app/player/PlayerViewModel.h"
#include "app/player/tests/FakePlayerEngine.h"
#include "app/library/DownloadThumbnail.h"
#include "app/library/LibraryHistoryView.h"
#include "app/library/LibraryThumbnailFallback.h"
#include "app/library/LibraryWindowController.h"
#include "app/shell/LibraryWindowAdapter.h"
#include "app/shell/MenuBarController.h"
#include "data/LastFileStore.h"
#include "data/MediaLibraryStore.h"
#include "data/StoreWriter.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/AppFolders.h"
#include "platform/Bookmark.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/TestSupport.h"
#include "playback/ContinuousPlayback.h"
#include "playback/PlaybackSnapshot.h"
#include "playback/PlayerSession.h"
#include "playback/ReviewCoordinator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <signal.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QShortcut>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The cover-frame grab with a program of the test's own, its temporary files in `folder`.
QCoro::Task<std::optional<QImage>> grabWith(QString program, QString folder, QUrl url, double time,
                                            CancellationToken token)
{
    // The grabber lives in this coroutine's frame and the task is awaited before the frame ends,
    // so the grabber outlasts the work. Passing the inner task on from a plain function would
    // destroy the grabber at the return. The parameters are values for the same reason: a
    // reference to a caller's temporary could dangle once the coroutine suspends.
    const LibraryThumbnailFallback grab(program, folder, QDir::homePath());
    auto task = grab.image(std::move(url), time, std::move(token));
    co_return co_await std::move(task);
}

// One list for all three fakes, so that a test can check the order of calls across the library,
// the downloads and the private space.
struct Log {
    QStringList calls;
};

// Has no library service and keeps the port's default of no window controller, so the delegate
// must get through launch and quit without either.
class FakeLibrary final : public LibraryWindowPort {
public:
    explicit FakeLibrary(Log& log) : m_log(log) {}
    MediaLibraryService* service() const override { return nullptr; }
    void showLibrary(bool history) override { m_log.calls << (history ? "showHistory" : "showLibrary"); }
    void playHistoryRecord(const MediaRecord& record) override { m_log.calls << "play " + record.id; }
    void enqueueHistoryRecord(const MediaRecord& record, ContinuousPlayback::QueuePlacement) override
    {
        // The placement is left out of the entry, so the log does not tell "play next" from "add
        // to the queue".
        m_log.calls << "enqueue " + record.id;
    }
    void prepareSubtitles(const MediaRecord&) override {}
    void installLibraryMenuItems(QMenu* menu) override
    {
        // MenuTextsAndHooks expects the separator and these two object names in this order in the
        // File menu; a change here has to be made there as well.
        menu->addSeparator();
        menu->addAction("library")->setObjectName("download_library");
        menu->addAction("import")->setObjectName("library_import");
    }
    bool confirmQuit() override { return agreesToQuit; }
    QCoro::Task<void> cancelOperations() override
    {
        // A QCoro::Task starts at once, so the entry is written when the method is called, even
        // before anyone awaits the result.
        m_log.calls << "cancelOperations";
        co_return;
    }
    bool agreesToQuit = true;

private:
    Log& m_log;
};

// Says that it has a downloader, unlike StandInDownloads, so web page addresses have somewhere to
// go. The hooks for the private space are the port's defaults.
class FakeDownloads final : public DownloadsPort {
public:
    explicit FakeDownloads(Log& log) : m_log(log) {}
    bool providesDownloader() const override { return true; }
    void showDownloader() override { m_log.calls << "showDownloader"; }
    void showDownloader(const QString& address) override { m_log.calls << "download " + address; }
    bool confirmQuit() override { return true; }
    QCoro::Task<void> shutdown() override
    {
        m_log.calls << "downloadsShutdown";
        co_return;
    }
    void stopPreview() override { m_log.calls << "stopPreview"; }
    PlayerModel* keyWindowPlayer() const override { return previewPlayer; }
    // Not owned. Null means that no preview window is key.
    PlayerModel* previewPlayer = nullptr;

private:
    Log& m_log;
};

class FakePrivate final : public PrivateSpacePort {
public:
    explicit FakePrivate(Log& log) : m_log(log) {}
    bool hasSpace() const override { return space; }
    void lock() override { m_log.calls << "lock"; }
    QCoro::Task<void> awaitLocking() override { co_return; }
    void releaseFileGrants() override { m_log.calls << "grants"; }
    PlayerModel* focusedPlayer() const override { return privatePlayer; }
    // True from the start, so that the steps which concern a private space have one to act on.
    bool space = true;
    PlayerModel* privatePlayer = nullptr;

private:
    Log& m_log;
};

// Gives each test its own data folder, defaults file and scripted desktop. The delegate is not
// made in SetUp, because some tests first change `languages`, put a file in the way or fill the
// stores.
class AppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_savedData = qgetenv("XDG_DATA_HOME");
        // Has to be set before anything asks for a data path, so that the stores are made in the
        // temporary folder. UnopenableLibraryStillStarts relies on the name "data" here.
        qputenv("XDG_DATA_HOME", m_root.filePath("data").toUtf8());
        defaults = std::make_unique<UserDefaults>(m_root.filePath("defaults.ini"));
        DesktopServices::setCurrent(&desktop);
    }
    void TearDown() override
    {
        // The delegate goes while the scripted desktop and the test's data folder are still in
        // place. Left to the fixture's destructor, it would end after both had been taken away.
        delegate.reset();
        DesktopServices::setCurrent(nullptr);
        // A variable that was not set before comes back empty, which the XDG rules treat like an
        // unset one.
        qputenv("XDG_DATA_HOME", m_savedData);
    }

    // Makes a player on a scripted engine. The main player comes from here through make(), and
    // tests call it directly for a private or a preview player.
    std::unique_ptr<PlayerModel> makeModel(bool isPrivate, bool isPreview, double deadline = 10)
    {
        PlayerModel::Environment environment;
        environment.engineFactory = [this](const PlayerEngineOptions&) {
            auto made = std::make_unique<FakePlayerEngine>();
            // Read when the engine is made: changing the fixture's `stopsAtOnce` later affects
            // only later engines. To make a running engine hang, a test sets the flag on the
            // engine itself.
            made->fake.stopsAtOnce = stopsAtOnce;
            // The model receives the engine and owns it; the list keeps only the address, in order
            // of creation, which is good for as long as that model lives.
            engines.push_back(made.get());
            return made;
        };
        environment.inhibitsIdleSleep = false;
        // The deadline is in seconds and the step in milliseconds: with a deadline of 0.1, as in
        // PlayerThatNeverStopsRefusesTheQuit, twenty steps of 5 fit into it.
        environment.shutdownDeadlineSeconds = deadline;
        environment.shutdownStepMs = 5;
        return std::make_unique<PlayerModel>(isPrivate, isPreview, nullptr, environment);
    }

    // Builds the delegate without launching it, so that a test can hand it files before start-up
    // finishes, as main() does. The delegate owns the fakes made here, so `library`, `downloads`
    // and `privateSpace` must not be used once it is gone.
    AppDelegate& make(double deadline = 10)
    {
        AppDelegate::Environment environment;
        environment.makePlayer = [this, deadline] { return makeModel(false, false, deadline); };
        environment.makeLibraryWindow = [this](AppDelegate&) {
            auto made = std::make_unique<FakeLibrary>(log);
            library = made.get();
            return made;
        };
        environment.makeDownloads = [this](AppDelegate&) {
            auto made = std::make_unique<FakeDownloads>(log);
            downloads = made.get();
            return made;
        };
        environment.makePrivateSpace = [this](AppDelegate&) {
            auto made = std::make_unique<FakePrivate>(log);
            privateSpace = made.get();
            return made;
        };
        // The address is recorded even when the answer is a failure. `openSucceeds` is read at
        // each call, so a test can turn it off after launch.
        environment.openURL = [this](const QUrl& url) {
            opened << url;
            return openSucceeds;
        };
        environment.defaults = defaults.get();
        // A test that wants another language has to change `languages` before it calls make().
        environment.userLanguages = languages;
        delegate = std::make_unique<AppDelegate>(environment);
        return *delegate;
    }

    // The first engine made is the main player's as long as a test makes its private and preview
    // players after the delegate. The list must not be empty: front() has no check of its own.
    FakePlayerEngine& mainEngine() { return *engines.front(); }

    // A file to open (the scripted engine never reads it).
    QString makeFile(const QString& name)
    {
        QFile file(m_root.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return file.fileName();
    }

    // The real library window and pages; only the player engine is a fake.
    void launchWithRealWindows()
    {
        // With the port factories unset the delegate makes its own library window, the fixture's
        // pointers to the fakes stay null and `log` stays empty. `openURL` is still replaced, so
        // that no test starts a browser.
        AppDelegate::Environment environment;
        environment.makePlayer = [this] { return makeModel(false, false); };
        environment.defaults = defaults.get();
        environment.openURL = [](const QUrl&) { return true; };
        delegate = std::make_unique<AppDelegate>(environment);
        delegate->applicationDidFinishLaunching();
    }

    // A library item "clip" whose managed file holds `bytes`; the file's path, empty when unwritten.
    QString libraryItem(const QUuid& id, const QByteArray& bytes)
    {
        // The library item stores this relative path, while the bytes go to the same path below
        // the documents folder. Both are built from one string, so that the item and its file
        // cannot drift apart.
        const QString relative = "Media/" + id.toString(QUuid::WithoutBraces).toUpper() + ".mp4";
        const QString file = AppFolders::documents() + "/" + relative;
        QDir().mkpath(QFileInfo(file).path());
        QFile clip(file);
        // A short write counts as a failure too; callers assert that the returned path is not
        // empty.
        if (!clip.open(QIODevice::WriteOnly) || clip.write(bytes) != bytes.size()) {
            return {};
        }
        clip.close();
        // The store is a temporary and is gone after this statement. Callers add the item before
        // the launch, so that the library finds it when it starts.
        MediaLibraryStore(AppFolders::applicationSupport() + "/media-library.sqlite")
            .save(MediaLibraryItem(id, "clip", MediaLibraryItem::Source::file(relative), QDateTime::currentDateTimeUtc()));
        return file;
    }

    // The real library window of launchWithRealWindows().
    QMainWindow* libraryWindow() const
    {
        // A cast to a reference throws std::bad_cast when the delegate was built by make(), whose
        // library is a FakeLibrary, instead of giving a null pointer that fails further on.
        return dynamic_cast<LibraryWindowAdapter&>(delegate->mediaLibrary()).controller().window();
    }

    // Members are destroyed in reverse order, so the folder, being first, is removed after
    // everything below that may still use files in it.
    QTemporaryDir m_root;
    QByteArray m_savedData;
    std::unique_ptr<UserDefaults> defaults;
    ScriptedDesktopServices desktop;
    Log log;
    FakeLibrary* library = nullptr;
    FakeDownloads* downloads = nullptr;
    FakePrivate* privateSpace = nullptr;
    std::vector<FakePlayerEngine*> engines;
    bool stopsAtOnce = true;
    QList<QUrl> opened;
    bool openSucceeds = true;
    QStringList languages{"en-US"};
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

// The start-up log is compared as a whole: a step that is added, lost or moved fails the test.
// Launching alone makes no player window.
TEST_F(AppDelegateTest, LaunchWithoutFilesCreatesControllersInOrderAndShowsHomeOnce)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    EXPECT_EQ(app.startupLog(), (QStringList{"library", "downloads", "private", "menu", "statusItem", "home"}));
    EXPECT_EQ(log.calls.count("showLibrary"), 1);
    EXPECT_TRUE(app.launchReady());
    EXPECT_EQ(app.playerWindow(), nullptr);
    ASSERT_NE(app.menuBar().statusItem(), nullptr);

    // Clicking the icon again with a visible window changes nothing; without one it shows home.
    EXPECT_TRUE(app.applicationShouldHandleReopen(true));
    EXPECT_EQ(log.calls.count("showLibrary"), 1);
    EXPECT_TRUE(app.applicationShouldHandleReopen(false));
    EXPECT_EQ(log.calls.count("showLibrary"), 2);
}

TEST_F(AppDelegateTest, LaunchWithFilesOpensThemWithoutTheLibrary)
{
    AppDelegate& app = make();
    QFile file(m_root.filePath("clip.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    const QUrl url = QUrl::fromLocalFile(file.fileName());
    // Files arrive before start-up finishes, in the same order as in main(). That is what lets the
    // launch know that the home window is not wanted.
    app.openURLs({url});
    app.applicationDidFinishLaunching();
    EXPECT_EQ(log.calls.count("showLibrary"), 0);
    ASSERT_NE(app.playerWindow(), nullptr);
    EXPECT_TRUE(app.playerWindow()->isVisible());
    // The engine may get the file only after a turn of the event loop. Waiting for a non-empty
    // list also makes the call of last() below valid.
    EXPECT_TRUE(waitUntil([&] { return !mainEngine().fake.opened.isEmpty(); }));
    EXPECT_EQ(mainEngine().fake.opened.last().toLocalFile(), file.fileName());
    // Showing the main player locks the private space.
    EXPECT_TRUE(log.calls.contains("lock"));
    // After files arrived, an untitled request never shows home.
    EXPECT_FALSE(app.applicationShouldOpenUntitledFile());
    EXPECT_EQ(log.calls.count("showLibrary"), 0);
}

// An address given at launch that is not a file of this computer is not opened, and the player
// window says so.
TEST_F(AppDelegateTest, AddressesThatAreNotOpenedAreReported)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    app.reportUnopened({"smb://host/share/clip.mp4"});
    ASSERT_NE(app.playerWindow(), nullptr);
    EXPECT_TRUE(app.playerWindow()->isVisible());
    ASSERT_TRUE(waitUntil([&] { return !desktop.alerts.isEmpty(); }));
    EXPECT_EQ(desktop.alerts.last().message, localized("address_not_opened"));
    // The refused address must stop at the message and not get as far as the engine.
    EXPECT_TRUE(mainEngine().fake.opened.isEmpty());
}

TEST_F(AppDelegateTest, PlayerWindowLooksAndCloseRules)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    app.showPlayerWindow();
    QMainWindow* window = app.playerWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(960, 600));
    EXPECT_EQ(window->minimumSize(), QSize(760, 440));
    EXPECT_EQ(window->windowTitle(), "Quorvel");
    EXPECT_NE(window->menuBar(), nullptr);

    // Picture-in-picture owns playback: closing hides the window and playback goes on.
    mainEngine().pip.ownsPlayback = true;
    // The engine may have been stopped before for other reasons, so the close is measured against
    // a count taken just before it.
    const int stopsBefore = mainEngine().fake.stops;
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(app.mainWindowHiddenForPiP());
    EXPECT_EQ(mainEngine().fake.stops, stopsBefore);

    // Restoring shows the same window again.
    app.showPlayerWindow();
    // The same pointer shows that closing only hid the window; a new one would have lost its
    // state.
    EXPECT_EQ(app.playerWindow(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(app.mainWindowHiddenForPiP());

    // Without picture-in-picture a close closes the player.
    mainEngine().pip.ownsPlayback = false;
    // The window disappears just as before, but the flag stays false: it marks a window that
    // picture-in-picture hid, not one that the user closed.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(app.mainWindowHiddenForPiP());

    // The picture-in-picture callbacks hide the window and keep it hidden after a close.
    app.showPlayerWindow();
    // `ownsPlayback` is still false here, so the callback alone is enough to hide the window and
    // set the flag.
    app.pipDidStart();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(app.mainWindowHiddenForPiP());
    app.pipDidClose();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(AppDelegateTest, CloseDuringQuitClosesEvenWithPictureInPicture)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    app.showPlayerWindow();
    // The state in which an ordinary close would only hide the window and set the flag. During a
    // quit the close must be a real one, so the flag is expected to be false at the end.
    mainEngine().pip.ownsPlayback = true;
    std::optional<bool> reply;
    // Connected before the request: a shutdown that has nothing to wait for might reply before the
    // call returns, and that signal would be missed.
    QObject::connect(&app, &AppDelegate::terminationReplied, [&](bool terminate) { reply = terminate; });
    EXPECT_EQ(app.applicationShouldTerminate(), QuitSequence::Reply::later);
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(*reply);
    EXPECT_FALSE(app.playerWindow()->isVisible());
    EXPECT_FALSE(app.mainWindowHiddenForPiP());
    // Only the last match is checked, because "lock" may already be in the log from showing the
    // player window. With the downloads last, the operations, the grants and the lock all came
    // before.
    EXPECT_EQ(log.calls.filter(QRegularExpression("cancelOperations|grants|lock|downloadsShutdown")).last(),
              "downloadsShutdown");
}

TEST_F(AppDelegateTest, PlayerThatNeverStopsRefusesTheQuit)
{
    // A tenth of a second for the player's shutdown, so that the test soon sees the time limit
    // pass.
    AppDelegate& app = make(0.1);
    app.applicationDidFinishLaunching();
    QFile file(m_root.filePath("clip.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    app.openURLs({QUrl::fromLocalFile(file.fileName())});
    ASSERT_TRUE(waitUntil([&] { return !mainEngine().fake.opened.isEmpty(); }));
    // From now on the engine never finishes a stop.
    mainEngine().fake.stopsAtOnce = false;
    std::optional<bool> reply;
    QObject::connect(&app, &AppDelegate::terminationReplied, [&](bool terminate) { reply = terminate; });
    app.applicationShouldTerminate();
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    EXPECT_FALSE(*reply);
    // The player window shows "stop_error".
    ASSERT_FALSE(desktop.alerts.isEmpty());
    EXPECT_EQ(desktop.alerts.last().message, localized("stop_error"));
    // The refusal comes before the later steps of the quit, so the application goes on with its
    // library operations and downloads untouched.
    EXPECT_FALSE(log.calls.contains("cancelOperations"));
    EXPECT_FALSE(log.calls.contains("downloadsShutdown"));
}

TEST_F(AppDelegateTest, PlaybackCommandsGoToTheKeyPlayer)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    // Made after the delegate, so that mainEngine() still means the main player's engine.
    auto privatePlayer = makeModel(true, false);
    auto previewPlayer = makeModel(false, true);
    EXPECT_EQ(app.playerForCommands(), &app.model());
    // A private player takes no screenshots: the item is off while it would get the command.
    app.showPlayerWindow();
    auto* playbackMenu = app.playerWindow()->menuBar()->findChild<QMenu*>(QStringLiteral("playback_menu"));
    ASSERT_NE(playbackMenu, nullptr);
    // Sent by hand in place of opening the menu: the signal makes the items refresh their enabled
    // state without a popup that would take the focus.
    Q_EMIT playbackMenu->aboutToShow();
    EXPECT_TRUE(app.action("copyFrame")->isEnabled());
    privateSpace->privatePlayer = privatePlayer.get();
    EXPECT_EQ(app.playerForCommands(), privatePlayer.get());
    // Its window becoming key turns the item, and so its key, off before any menu opens.
    QWidget privateWindow;
    privateWindow.show();
    privateWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&privateWindow));
    EXPECT_FALSE(app.action("copyFrame")->isEnabled());
    Q_EMIT playbackMenu->aboutToShow();
    EXPECT_FALSE(app.action("copyFrame")->isEnabled());
    // Next does nothing for the private player: it has no queue.
    app.nextMedia();
    // The private player is still set, so this also fixes the order of choice: the preview first,
    // then the private player, then the main one.
    downloads->previewPlayer = previewPlayer.get();
    EXPECT_EQ(app.playerForCommands(), previewPlayer.get());
    Q_EMIT playbackMenu->aboutToShow();
    EXPECT_TRUE(app.action("copyFrame")->isEnabled());

    // "play_queue" always addresses the main player and brings its window forward.
    EXPECT_FALSE(app.model().showsLibrary());
    // The private and the preview player are both still set, yet the command has to pass them by.
    app.action("showLibrary")->trigger();
    EXPECT_TRUE(app.model().showsLibrary());
    EXPECT_TRUE(app.playerWindow()->isVisible());
    // The two models end with this test body, but the delegate lives until TearDown and could ask
    // the fakes for a player while it shuts down.
    privateSpace->privatePlayer = nullptr;
    downloads->previewPlayer = nullptr;
}

TEST_F(AppDelegateTest, AKeyBringsBackTheHiddenControlsOfThePlayerWindow)
{
    AppDelegate& app = make();
    app.openURLs({QUrl::fromLocalFile(makeFile(QStringLiteral("clip.mp4")))});
    // The pointer rests away from the window, where it neither shows nor holds the controls.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QCursor::setPos(screen->geometry().bottomRight() - QPoint(2, 2));
    }
    app.applicationDidFinishLaunching();
    QMainWindow* window = app.playerWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !mainEngine().fake.opened.isEmpty(); }));
    mainEngine().fake.play(100);
    // Shown, not necessarily active: another test's window may hold the focus (see below).
    ASSERT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }));
    auto* view = window->findChild<PlayerView*>();
    ASSERT_NE(view, nullptr);
    PlayerViewModel& controls = view->viewModel();
    // The file has to be loaded and the controls hidden again first. If they were still visible,
    // the key below would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return app.model().session().fileName().has_value() && !controls.controlsVisible(); }));

    // Keys count only while the window is active, and the tests beside this one share its display
    // (with no window manager, their windows take the focus as they show): press again if the
    // window lost it before the key came.
    EXPECT_TRUE(waitUntil([&] {
        if (!window->isActiveWindow()) {
            window->activateWindow();
            return false;
        }
        // Sent to the QWindow, the key takes the window's own way to whatever has the focus.
        // Pressing it again in a later round does no harm, since the test asks only that the
        // controls become visible.
        QTest::keyClick(window->windowHandle(), Qt::Key_Right);
        return controls.controlsVisible();
    }));
}

TEST_F(AppDelegateTest, MenuTextsAndHooks)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    EXPECT_EQ(app.action("showDownloader")->text(), "Add Download…");
    EXPECT_EQ(app.action("aboutApp")->text(), "About Quorvel");
    // Without a parent nobody else owns this bar, so the test deletes it below.
    QMenuBar* bar = app.createMenuBar(nullptr);
    QStringList titles;
    for (QAction* menu : bar->actions()) {
        titles << menu->text();
    }
    EXPECT_EQ(titles, (QStringList{"Quorvel", "File", "Edit", "Playback", "Help"}));
    QMenu* file = bar->actions().at(1)->menu();
    QStringList names;
    for (QAction* action : file->actions()) {
        // Separators are written as "-", so that their place in the menu is compared too.
        names << (action->isSeparator() ? QStringLiteral("-") : action->objectName());
    }
    // Everything from the separator to library_import comes from
    // FakeLibrary::installLibraryMenuItems; showDownloader follows because the fake downloads side
    // has a downloader.
    EXPECT_EQ(names, (QStringList{"openFile", "openNetwork", "reopenLast", "closeWindow", "-", "download_library",
                                  "library_import", "showDownloader"}));
    delete bar;

    // The main player's hooks reach the library and the downloads.
    app.model().showHistory();
    EXPECT_EQ(log.calls.last(), "showHistory");
    app.model().downloadWebVideo("https://videos.test/watch?v=1");
    EXPECT_EQ(log.calls.last(), "download https://videos.test/watch?v=1");
    app.model().playHistoryRecord(MediaRecord("REC", "name", QByteArray()));
    EXPECT_EQ(log.calls.last(), "play REC");
}

TEST_F(AppDelegateTest, ReopenLastFile)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    // Nothing stored: only the window.
    app.reopenLast();
    EXPECT_TRUE(app.playerWindow()->isVisible());
    EXPECT_FALSE(app.model().errorKey());
    EXPECT_TRUE(mainEngine().fake.opened.isEmpty());

    QFile file(m_root.filePath("last.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    const auto bookmark = Bookmark::create(file.fileName());
    ASSERT_TRUE(bookmark);
    // Saved through the model's own store, the place that reopenLast reads.
    app.model().store().save(*bookmark);
    app.reopenLast();
    ASSERT_TRUE(waitUntil([&] { return !mainEngine().fake.opened.isEmpty(); }));
    EXPECT_EQ(mainEngine().fake.opened.last().toLocalFile(), file.fileName());

    // A bookmark whose file is gone cannot be resolved.
    ASSERT_TRUE(QFile::remove(file.fileName()));
    // The bookmark is still stored, only its file is gone. An empty store would stay silent, as at
    // the start of this test, so the alert shows that resolving failed.
    app.reopenLast();
    ASSERT_FALSE(desktop.alerts.isEmpty());
    EXPECT_EQ(desktop.alerts.last().message, localized("file_access_error"));
}

TEST_F(AppDelegateTest, HelpPagesFollowTheLanguageAndReportARefusal)
{
    // A Traditional Chinese setting, zh-TW, is served by the /zh-Hans/ pages. It has to be set
    // before make().
    languages = {"zh-TW"};
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    app.sendFeedback();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.last().path(), "/zh-Hans/feedback/");
    // A page that opens leaves the player window unmade.
    EXPECT_EQ(app.playerWindow(), nullptr);

    // From here on the browser refuses. The message needs a window to appear in, so the player
    // window is now made and shown.
    openSucceeds = false;
    app.showPrivacyPolicy();
    EXPECT_EQ(opened.last().path(), "/zh-Hans/privacy/");
    ASSERT_FALSE(desktop.alerts.isEmpty());
    EXPECT_EQ(desktop.alerts.last().message, localized("privacy_open_failed"));
    ASSERT_NE(app.playerWindow(), nullptr);
    EXPECT_TRUE(app.playerWindow()->isVisible());
}

TEST_F(AppDelegateTest, UnopenableLibraryStillStarts)
{
    // A file where the support folder must be: the library service cannot be created.
    QFile blocker(m_root.filePath("data"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    launchWithRealWindows();
    EXPECT_TRUE(delegate->launchReady());
    EXPECT_EQ(delegate->mediaLibrary().service(), nullptr);
    // Progress goes nowhere, and nothing fails.
    ASSERT_TRUE(delegate->model().didCheckpoint);
    delegate->model().didCheckpoint(MediaRecord("REC", "name", QByteArray()));
}

TEST_F(AppDelegateTest, TheLibraryHistoryPageEnqueuesThroughTheMainPlayer)
{
    MediaRecord record("file:///elsewhere/film.mp4", "film", QByteArray());
    record.lastPlayed = QDateTime::currentDateTimeUtc();
    {
        // The inner block closes this store before the launch opens the same database.
        PlaybackLibraryStore store(QDir(AppFolders::applicationSupport()).filePath("playback.sqlite"));
        store.saveHistory(record);
    }
    launchWithRealWindows();
    delegate->mediaLibrary().showLibrary(true);
    auto* page = libraryWindow()->findChild<LibraryHistoryView*>();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->rowCount(), 1);
    ContinuousPlayback* library = delegate->model().library();
    ASSERT_NE(library, nullptr);
    ASSERT_TRUE(library->queue().isEmpty());
    // The queue is cleared after each round, so the size of 1 belongs to the item under test. In
    // an empty queue both placements give the same result: the test shows that each item reaches
    // the main player's queue, not where it lands.
    for (const char* item : {"queue_add", "queue_play_next"}) {
        // The menu has no parent, so the pointer owns it and each round gets a new one.
        std::unique_ptr<QMenu> menu(page->makeRowMenu(0, nullptr));
        QAction* action = menu->findChild<QAction*>(item);
        ASSERT_NE(action, nullptr) << item;
        action->trigger();
        ASSERT_EQ(library->queue().size(), 1) << item;
        EXPECT_EQ(library->queue().first().id, record.id);
        library->clearQueue();
    }
}

// The checkpoint's saves run on the stores' writers; once the quit has agreed, the last one is in
// both files (the playback history and the library item's progress), read back by new connections.
TEST_F(AppDelegateTest, QuitAgreesOnlyOnceTheCheckpointsAreOnDisk)
{
    const QString support = AppFolders::applicationSupport();
    // The item has to be in the store before the launch, and the record opened below carries the
    // same id in the same upper-case form, which ties its progress to the item.
    const QUuid id = QUuid::createUuid();
    const QString file = libraryItem(id, "x");
    ASSERT_FALSE(file.isEmpty());
    launchWithRealWindows();
    ContinuousPlayback* library = delegate->model().library();
    ASSERT_NE(library, nullptr);
    library->open({MediaRecord(id.toString(QUuid::WithoutBraces).toUpper(), "clip", *Bookmark::create(file))}, false);
    ASSERT_TRUE(waitUntil([&] { return !mainEngine().fake.opened.isEmpty(); }));
    // The second number is the position: 42 is what both files must hold after the quit.
    mainEngine().fake.play(100, 42);

    // An entry in the history shows that a checkpoint has been made, so there is something to
    // save.
    ASSERT_TRUE(waitUntil([&] { return !library->history().isEmpty(); }));

    // The writers are held back: the quit waits for them.
    const auto gate = std::make_shared<std::mutex>();
    // While the test holds this mutex, every write waits in the hook. The hook shares ownership of
    // the mutex, because a writer may still be inside it when the test puts another hook in place.
    std::unique_lock held(*gate);
    StoreWriter::setBeforeWriteForTesting([gate] { std::lock_guard pass(*gate); });
    std::optional<bool> reply;
    QObject::connect(delegate.get(), &AppDelegate::terminationReplied, [&](bool terminate) { reply = terminate; });
    delegate->applicationShouldTerminate();
    // Gives a quit that does not wait for the writers time to reply too early.
    runEventsFor(300);
    // Noted while the writers are held, but judged only after they are released, so that no
    // failure leaves them blocked.
    const bool early = reply.has_value();
    held.unlock();
    // The hook is shared by the whole process and would otherwise stay for the tests that follow.
    StoreWriter::setBeforeWriteForTesting({});
    EXPECT_FALSE(early) << "the quit agreed while saves were still queued";
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    ASSERT_TRUE(*reply);

    // A single entry holding the last position: the checkpoints of one file share one row of the
    // history.
    const QList<MediaRecord> history = PlaybackLibraryStore(support + "/playback.sqlite").history();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().position, 42);
    const std::optional<MediaLibraryItem> item = MediaLibraryStore(support + "/media-library.sqlite").item(id);
    ASSERT_TRUE(item && item->resume);
    EXPECT_EQ(item->resume->position, 42);
}

// A quit while a library card's cover is being grabbed by the frame-grab program (the in-process
// decoder refuses the file) agrees only once that program is gone and its temporary file removed:
// nothing would resume the grab after the event loop ends.
TEST_F(AppDelegateTest, QuitEndsTheCoverGrabsFirst)
{
    ASSERT_FALSE(libraryItem(QUuid::createUuid(), "not a video").isEmpty());

    // A grab program that starts its output and never ends.
    const QString temporary = m_root.filePath("tmp");
    const QString pidFile = m_root.filePath("grab.pid");
    QDir().mkpath(temporary);
    const QString program = m_root.filePath("ffmpeg");
    {
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The loop leaves the last argument, the output path, in `last`. The process id is written
        // after the partial output, so whoever reads it knows that the output file exists. With
        // exec, sleep takes over the shell's process id, so the number names the process that
        // really hangs and there is no child to outlive it.
        script.write(QStringLiteral("#!/bin/sh\nfor last; do :; done\nprintf partial > \"$last\"\necho $$ > '%1'\nexec sleep 600\n")
                         .arg(pidFile)
                         .toUtf8());
    }
    // The block above closes the script first: Linux refuses to run a file that is still open for
    // writing.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The thumbnail object is shared and keeps this closure, so the paths are captured by copy.
    DownloadThumbnail::shared().setFallbackForTesting([=](QUrl url, double time, CancellationToken token) {
        return grabWith(program, temporary, std::move(url), time, std::move(token));
    });
    // A failed ASSERT returns from the middle of the test. The destructor puts the usual grab back
    // on that way out too, so that later tests do not start the endless script.
    struct BundledGrabAfterwards {
        ~BundledGrabAfterwards()
        {
            DownloadThumbnail::shared().setFallbackForTesting([](QUrl url, double time, CancellationToken token) {
                return coverFrameImage(std::move(url), time, std::move(token));
            });
        }
    } bundledGrabAfterwards;
    const auto coverFiles = [&] { return QDir(temporary).entryList({"quorvel-cover-*"}, QDir::Files); };

    launchWithRealWindows();
    // Its whole line written: the program runs and its output file exists.
    pid_t grab = 0;
    // The line break shows that the whole number is there. "1234" without it gives 0 and another
    // try; a part such as "12" could otherwise be taken for another process.
    ASSERT_TRUE(waitUntil([&] {
        QFile pidText(pidFile);
        const QByteArray line = pidText.open(QIODevice::ReadOnly) ? pidText.readAll() : QByteArray();
        grab = line.endsWith('\n') ? line.trimmed().toInt() : 0;
        return grab > 0;
    }));
    EXPECT_EQ(LibraryThumbnailFallback::running(), 1);
    ASSERT_EQ(coverFiles().size(), 1);

    // What is left when the application ends, right after the quit agreed.
    std::optional<bool> reply;
    // These start with values that fail the checks below, so that they pass only on what the slot
    // has measured.
    bool grabAlive = true;
    int running = -1;
    QStringList left;
    // Everything is measured inside the slot, the moment at which main() ends the event loop.
    // Measured after waitUntil, a cleanup that came too late could already have finished and would
    // go unseen.
    QObject::connect(delegate.get(), &AppDelegate::terminationReplied, [&](bool terminate) {
        reply = terminate;
        // Signal 0 is not delivered; kill only tells whether the process exists. One that has
        // ended but has not been waited for still counts, so the program must be reaped as well.
        grabAlive = ::kill(grab, 0) == 0;
        running = LibraryThumbnailFallback::running();
        left = coverFiles();
    });
    delegate->action("quit")->trigger();
    ASSERT_TRUE(waitUntil([&] { return reply.has_value(); }));
    EXPECT_TRUE(*reply);
    EXPECT_FALSE(grabAlive) << "the grab's program outlives the quit";
    EXPECT_EQ(running, 0);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();

    delegate.reset();
    // The thumbnail object outlives the delegate. Waiting until it is idle keeps this test's
    // requests out of the next one.
    EXPECT_TRUE(waitUntil([] {
        return LibraryThumbnailFallback::running() == 0 && DownloadThumbnail::shared().requestsInFlight() == 0;
    }));
}

TEST_F(AppDelegateTest, LibraryWindowHasTheMainMenu)
{
    launchWithRealWindows();
    QMainWindow* window = libraryWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    // QMainWindow::menuBar() makes an empty bar when there is none, so it is the titles that prove
    // the menu was installed.
    QMenuBar* bar = window->menuBar();
    QStringList titles;
    for (QAction* menu : bar->actions()) {
        titles << menu->text();
    }
    EXPECT_EQ(titles, (QStringList{"Quorvel", "File", "Edit", "Playback", "Help"}));
    // One action behind both windows' menus: a shortcut or a disabled state is the same everywhere.
    const QList<QAction*> file = bar->actions().at(1)->menu()->actions();
    ASSERT_FALSE(file.isEmpty());
    // The pointers are compared, not the texts: a second action with the same text would have its
    // own shortcut and its own enabled state.
    EXPECT_EQ(file.first(), delegate->action("openFile"));
}

TEST_F(AppDelegateTest, QuitAnswersWhileASheetBlocksTheWindow)
{
    launchWithRealWindows();
    QMainWindow* window = libraryWindow();
    ASSERT_NE(window, nullptr);
    window->show();
    QDialog sheet(window);
    // A window-modal dialog blocks its parent window, and with it the shortcuts that belong to
    // that window.
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QAction* quit = delegate->action("quit");
    ASSERT_NE(quit, nullptr);
    // Only the key is under test: the quit itself would end the whole fixture.
    QObject::disconnect(quit, &QAction::triggered, delegate.get(), nullptr);
    // The line above cut only the delegate's own connection, so the spy still sees the signal.
    QSignalSpy triggered(quit, &QAction::triggered);
    // The key goes to the sheet, which has no menu of its own, so the quit shortcut has to work
    // beyond the window that holds its menu.
    QTest::keyClick(&sheet, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(triggered.count(), 1);
    // Keys of the window's own items stay blocked behind the sheet.
    QSignalSpy library(delegate->action("showLibrary"), &QAction::triggered);
    QTest::keyClick(&sheet, Qt::Key_L, Qt::ControlModifier);
    EXPECT_EQ(library.count(), 0);
}

TEST_F(AppDelegateTest, EditItemsLeaveTheLibraryItsSelectAllOutsideTextFields)
{
    launchWithRealWindows();
    QMainWindow* window = libraryWindow();
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* shortcut = window->findChild<QShortcut*>("library_select_all");
    ASSERT_NE(shortcut, nullptr);
    auto* view = qobject_cast<QWidget*>(shortcut->parent());
    ASSERT_NE(view, nullptr);
    QAbstractButton* button = nullptr;
    // Takes the first visible button that Tab can reach: a hidden one would not get the focus, and
    // the test needs a focused widget that is not a text field.
    for (QAbstractButton* candidate : view->findChildren<QAbstractButton*>()) {
        if (!button && candidate->isVisible() && (candidate->focusPolicy() & Qt::TabFocus)) {
            button = candidate;
        }
    }
    QLineEdit* field = view->findChild<QLineEdit*>();
    ASSERT_NE(button, nullptr);
    ASSERT_NE(field, nullptr);

    // In a text field, Select All belongs to the text, so the menu's action is on.
    field->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == field; }));
    EXPECT_TRUE(delegate->action("selectAll")->isEnabled());

    button->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == button; }));
    EXPECT_FALSE(delegate->action("selectAll")->isEnabled());
    // Were the menu's action still enabled here, two shortcuts would answer to Ctrl+A, and Qt
    // would report them as ambiguous instead of activating either. Both signals are watched for
    // that reason.
    QSignalSpy activated(shortcut, &QShortcut::activated);
    QSignalSpy ambiguous(shortcut, &QShortcut::activatedAmbiguously);
    QTest::keyClick(button, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(activated.count(), 1);
    EXPECT_EQ(ambiguous.count(), 0);

    // With the focus nowhere in particular (after a click on the toolbar, say) it still works.
    button->clearFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == nullptr; }));
    QTest::keyClick(window, Qt::Key_A, Qt::ControlModifier);
    // One from the button before and one from this key. The spies are not reset between the two.
    EXPECT_EQ(activated.count(), 2);
    EXPECT_EQ(ambiguous.count(), 0);
}

TEST_F(AppDelegateTest, UpdateItemsExplainThatUpdatesAreUnavailable)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    std::unique_ptr<QMenuBar> bar(app.createMenuBar(nullptr));
    QMenu* menu = bar->actions().at(0)->menu();
    ASSERT_NE(menu, nullptr);
    QAction* check = nullptr;
    QAction* automatic = nullptr;
    // The two items are found by their localized text; if either is missing, the ASSERTs below end
    // the test before a null pointer is used.
    for (QAction* action : menu->actions()) {
        if (action->text() == localized("check_for_updates")) {
            check = action;
        } else if (action->text() == localized("automatically_check_updates")) {
            automatic = action;
        }
    }
    ASSERT_NE(check, nullptr);
    ASSERT_NE(automatic, nullptr);
    // Lets the menu bring its items up to date as it would before it opens.
    emit menu->aboutToShow();
    // Without an updater the check explains why, and automatic checks are off and cannot be set.
    EXPECT_TRUE(check->isEnabled());
    EXPECT_TRUE(automatic->isCheckable());
    EXPECT_FALSE(automatic->isEnabled());
    EXPECT_FALSE(automatic->isChecked());
    check->trigger();
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_EQ(desktop.alerts.last().title, localized("updates_unavailable"));
    EXPECT_EQ(desktop.alerts.last().buttons, QStringList{localized("ok")});
}

// Time spent in another window or another application is not counted for the review prompt.
TEST_F(AppDelegateTest, LeavingThePlayerWindowOrTheApplicationSuspendsReviewCounting)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    ReviewCoordinator& review = app.model().review();
    // Feeds one sample and returns the seconds counted so far. Position and uptime rise together,
    // so going from 10 to 11 adds one second, while the first sample after a start or a break only
    // gives the next one something to measure from.
    const auto counted = [&](double position) {
        PlaybackSnapshot snapshot(PlaybackState::playing);
        snapshot.position = position;
        // One second of uptime per second of position: plausibly watched.
        review.update(snapshot, true, false, false, QDateTime::currentDateTimeUtc(), 1000 + position);
        return review.state().playbackSeconds;
    };
    app.showPlayerWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(app.playerWindow()));
    // Sets the starting point; the step to 11 then counts as 1.
    counted(10);
    ASSERT_EQ(counted(11), 1);

    // Another window becomes key: the next sample starts counting afresh.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // The step from 11 to 12 spans the change of window, so the total stays at 1. From 12 to 13
    // nothing interrupts, which makes it 2.
    EXPECT_EQ(counted(12), 1);
    EXPECT_EQ(counted(13), 2);

    // The application resigns active while another of its windows is key.
    other.hide();
    ASSERT_TRUE(waitUntil([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
    // The same pattern once more: 14 comes after the break and leaves the total at 2, and 15
    // raises it to 3.
    EXPECT_EQ(counted(14), 2);
    EXPECT_EQ(counted(15), 3);
}

// Closing the main player window closes the player: what it played stops.
TEST_F(AppDelegateTest, ClosingThePlayerWindowStopsPlayback)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    QFile file(m_root.filePath("clip.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    app.openURLs({QUrl::fromLocalFile(file.fileName())});
    ASSERT_TRUE(waitUntil([&] { return !mainEngine().fake.opened.isEmpty(); }));
    mainEngine().fake.play(100);
    // Something must really be playing, or the stop that is counted below would say little.
    ASSERT_TRUE(waitUntil([&] { return app.model().session().snapshot().state == PlaybackState::playing; }));
    const int stops = mainEngine().fake.stops;
    app.playerWindow()->close();
    EXPECT_FALSE(app.playerWindow()->isVisible());
    EXPECT_GT(mainEngine().fake.stops, stops);
    EXPECT_FALSE(app.model().library()->currentID().has_value());
    // The stop is asked for during the close, but the session may need the event loop to become
    // idle, so only this check waits.
    EXPECT_TRUE(waitUntil([&] { return app.model().session().isIdle(); }));
}

// While picture-in-picture owns playback, opening the next media brings the window back.
TEST_F(AppDelegateTest, OpeningMediaDuringPictureInPictureShowsTheWindow)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    app.showPlayerWindow();
    mainEngine().pip.ownsPlayback = true;
    // The engine's own signal that picture-in-picture has started, which hides the window; the
    // test needs it hidden before the next file comes.
    mainEngine().didStart();
    ASSERT_FALSE(app.playerWindow()->isVisible());
    QFile file(m_root.filePath("next.mp4"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // Opened through the model and not through openURLs, as a file chosen within the player would
    // be: the window has to come back without the delegate being asked directly.
    app.model().open({QUrl::fromLocalFile(file.fileName())}, false);
    EXPECT_TRUE(app.playerWindow()->isVisible());
    EXPECT_FALSE(app.mainWindowHiddenForPiP());
}

TEST_F(AppDelegateTest, StatusMenuItemsOpenWhatTheyName)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    QMenu* menu = app.menuBar().menu();
    ASSERT_NE(menu, nullptr);
    std::optional<bool> quitReply;
    QObject::connect(&app, &AppDelegate::terminationReplied, [&](bool terminate) { quitReply = terminate; });
    // Object names from the status menu, each with a check of what it should bring about. The rows
    // run in order on one delegate, so "quit" has to stay last.
    const struct {
        const char* item;
        std::function<bool()> opened;
    } items[] = {
        {"open_media_library", [&] { return log.calls.count("showLibrary") == 2; }},
        {"open_player", [&] { return app.playerWindow() && app.playerWindow()->isVisible(); }},
        {"open_file", [&] { return desktop.openRequests.size() == 1; }},
        {"download_new", [&] { return log.calls.count("showDownloader") == 1; }},
        {"app_settings", [&] { return app.settingsWindow() && app.settingsWindow()->isVisible(); }},
        {"quit", [&] { return quitReply == std::optional<bool>(true); }},
    };
    ASSERT_EQ(log.calls.count("showLibrary"), 1); // the home window at launch
    for (const auto& entry : items) {
        SCOPED_TRACE(entry.item);
        auto* action = menu->findChild<QAction*>(QString::fromLatin1(entry.item));
        ASSERT_NE(action, nullptr);
        EXPECT_TRUE(action->isEnabled());
        // Checked before the trigger, so that an effect left by an earlier row cannot pass for
        // this one's.
        EXPECT_FALSE(entry.opened());
        action->trigger();
        EXPECT_TRUE(waitUntil(entry.opened));
    }
}

// The last file is remembered once it loads; a failure to remember it is reported, and a
// bookmark that went stale is renewed in the playback history.
TEST_F(AppDelegateTest, LoadingAFileRemembersItAndRenewsItsBookmark)
{
    AppDelegate& app = make();
    app.applicationDidFinishLaunching();
    const QString path = m_root.filePath("moved.mp4");
    // The file is closed, and so written, when the lambda returns, before a bookmark is made for
    // it.
    const auto writeFile = [](const QString& name) {
        QFile file(name);
        file.open(QIODevice::WriteOnly);
        file.write("x");
    };
    writeFile(path);
    const auto stale = Bookmark::create(path);
    ASSERT_TRUE(stale);
    // The file is replaced by another at the same path: its old bookmark is stale now.
    writeFile(path + ".new");
    // QFile::rename does not replace an existing file, hence the POSIX call. The path stays the
    // same but now leads to a different file, which makes the old bookmark stale while it can
    // still be resolved.
    ASSERT_EQ(::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()), 0);
    ASSERT_TRUE(Bookmark::resolve(*stale)->stale);

    // The record carries the stale bookmark, so the fresh one found in the queue later can only
    // come from loading the file.
    MediaRecord record(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded), "moved.mp4", *stale);
    app.showPlayerWindow();
    app.model().library()->open({record}, false);
    ASSERT_TRUE(waitUntil([&] { return !mainEngine().fake.opened.isEmpty(); }));
    mainEngine().fake.play(100);
    // The store starts empty in this test's own folder, so a value in it means that the load has
    // saved its bookmark.
    ASSERT_TRUE(waitUntil([&] { return app.model().store().load().has_value(); }));
    const QByteArray remembered = *app.model().store().load();
    EXPECT_EQ(Bookmark::resolve(remembered)->path, path);
    EXPECT_FALSE(Bookmark::resolve(remembered)->stale);
    // The renewed bookmark is the same one that was remembered: the bytes are compared, not just
    // the path they lead to.
    ASSERT_TRUE(waitUntil([&] { return app.model().library()->queue().first().bookmark == remembered; }));
    EXPECT_FALSE(Bookmark::resolve(app.model().library()->queue().first().bookmark)->stale);
    EXPECT_TRUE(desktop.alerts.isEmpty());

    // The bookmark file cannot be written (a folder is in its place): the player says so.
    ASSERT_TRUE(QFile::remove(app.model().store().file()));
    // A folder can take the file's path only once the file is gone, hence the removal just before.
    ASSERT_TRUE(QDir().mkpath(app.model().store().file()));
    const QString second = m_root.filePath("second.mp4");
    writeFile(second);
    app.openURLs({QUrl::fromLocalFile(second)});
    // The first file is already in the list, so the test waits for this address and not merely for
    // a non-empty list.
    ASSERT_TRUE(waitUntil([&] { return mainEngine().fake.opened.last() == QUrl::fromLocalFile(second); }));
    // The file is remembered only once it has loaded, so the failing save needs this step. There
    // were no alerts until now, so the one awaited below belongs to the second file.
    mainEngine().fake.play(100);
    ASSERT_TRUE(waitUntil([&] { return !desktop.alerts.isEmpty(); }));
    EXPECT_EQ(desktop.alerts.last().message, localized("bookmark_save_error"));
}
