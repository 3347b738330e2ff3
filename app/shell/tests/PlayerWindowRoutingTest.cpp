// The main player window among the application's real windows, under the window system: the
// playback keys after each way of opening a file, the window a file panel opens over, and the page
// that "Open Media Library" shows. Only the player engine is scripted; file panels and the address
// sheet are the real dialogs, answered with keys.
#include "app/downloads/DownloadWindowState.h"
#include "app/kit/DesktopServices.h"
#include "app/library/LibraryHistoryView.h"
#include "app/library/LibraryWindowController.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerView.h"
#include "app/player/tests/FakePlayerEngine.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/LibraryWindowAdapter.h"
#include "app/shell/MenuBarController.h"
#include "data/MediaLibraryService.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/AppFolders.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/TaskSupport.h"
#include "platform/testsupport/TestSupport.h"
#include "playback/ContinuousPlayback.h"
#include "playback/PlayerSession.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class PlayerWindowRoutingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        for (const char* sub : {"data", "home/Documents", "config", "files"}) {
            QDir().mkpath(m_root.filePath(QString::fromLatin1(sub)));
        }
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) {
            m_saved.append({name, qgetenv(name)});
        }
        qputenv("HOME", m_root.filePath("home").toUtf8());
        qputenv("XDG_DATA_HOME", m_root.filePath("data").toUtf8());
        qputenv("XDG_DOCUMENTS_DIR", m_root.filePath("home/Documents").toUtf8());
        // The real file panels keep their state where the test says.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_root.filePath("config"));
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_root.filePath("config"));
        defaults = std::make_unique<UserDefaults>(m_root.filePath("defaults.ini"));
        DesktopServices::setCurrent(nullptr);
        clip = makeFile("files/clip.mp4");
    }

    void TearDown() override
    {
        // A panel or sheet that a failed check left open goes first.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget) && widget->isVisible()) {
                widget->close();
            }
        }
        delegate.reset();
        for (const auto& [name, value] : m_saved) {
            qputenv(name, value);
        }
    }

    QString makeFile(const QString& relative)
    {
        QFile file(m_root.filePath(relative));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("media");
        return file.fileName();
    }

    // The application with its real windows: library, downloads, private space, player.
    void launch()
    {
        AppDelegate::Environment environment;
        environment.makePlayer = [this] {
            PlayerModel::Environment player;
            player.engineFactory = [this](const PlayerEngineOptions&) {
                auto made = std::make_unique<FakePlayerEngine>();
                made->fake.stopsAtOnce = true;
                engine = made.get();
                return made;
            };
            player.inhibitsIdleSleep = false;
            return std::make_unique<PlayerModel>(false, false, nullptr, player);
        };
        environment.defaults = defaults.get();
        environment.openURL = [](const QUrl&) { return true; };
        delegate = std::make_unique<AppDelegate>(environment);
        delegate->applicationDidFinishLaunching();
    }

    LibraryWindowAdapter& library() const { return dynamic_cast<LibraryWindowAdapter&>(delegate->mediaLibrary()); }
    QMainWindow* libraryWindow() const { return library().controller().window(); }
    QMainWindow* playerWindow() const { return delegate->playerWindow(); }
    PlayerSession& session() const { return delegate->model().session(); }
    FakePlaybackEngine& fake() const { return engine->fake; }

    // What a window manager does for the window the user works in: it becomes the active one
    // (without a window manager, a closed dialog hands the keyboard to no window).
    static bool activate(QWidget* window)
    {
        return waitUntil([window] {
            if (window->isActiveWindow()) {
                return true;
            }
            window->activateWindow();
            QTest::qWait(20);
            return window->isActiveWindow();
        });
    }

    // The shown dialog of this kind (a file panel, the address sheet), once it is there.
    template <typename Dialog>
    static Dialog* shownDialog()
    {
        Dialog* found = nullptr;
        waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* dialog = qobject_cast<Dialog*>(widget); dialog && dialog->isVisible()) {
                    found = dialog;
                }
            }
            return found != nullptr;
        });
        return found;
    }

    static bool anyDialogShown()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(widget) && widget->isVisible()) {
                return true;
            }
        }
        return false;
    }

    // A person answers the open panel: the file's path typed into its name field, then Return.
    static void answerPanel(QFileDialog* panel, const QString& file)
    {
        ASSERT_NE(panel, nullptr);
        ASSERT_TRUE(activate(panel));
        auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        QTest::keyClicks(name, file);
        QTest::keyClick(name, Qt::Key_Return);
        ASSERT_TRUE(waitUntil([panel = QPointer<QFileDialog>(panel)] { return !panel || !panel->isVisible(); }));
    }

    // A shown button of `window` with that name (the first one on screen).
    static QAbstractButton* shownButton(QWidget* window, const QString& name)
    {
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>(name)) {
            if (button->isVisible()) {
                return button;
            }
        }
        return nullptr;
    }

    void showEmptyPlayer()
    {
        delegate->showPlayerWindow();
        ASSERT_TRUE(activate(playerWindow()));
        ASSERT_FALSE(session().fileName().has_value());
    }

    // The file is open and plays at 50 s of 100, volume 40, in the active player window.
    void playing(const QString& name)
    {
        ASSERT_TRUE(waitUntil([&] { return engine && !fake().opened.isEmpty(); }));
        fake().play(100, 50);
        fake().next.volume = 40;
        ASSERT_TRUE(waitUntil([&] {
            const PlaybackSnapshot& now = session().snapshot();
            return now.state == PlaybackState::playing && now.position == 50 && now.volume == 40;
        }));
        EXPECT_EQ(session().fileName().value_or(QString()).toStdString(), name.toStdString());
        ASSERT_TRUE(activate(playerWindow()));
    }

    QTemporaryDir m_root;
    QList<std::pair<const char*, QByteArray>> m_saved;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<AppDelegate> delegate;
    FakePlayerEngine* engine = nullptr;
    QString clip;
};

// ---- The playback keys after each way of opening a file

struct OpeningWay {
    const char* name;
    // Opens `clip` as a person would; answers the name the player shows for it.
    std::function<QString(class PlayerKeysTest&)> open;
};

void PrintTo(const OpeningWay& way, std::ostream* out)
{
    *out << way.name;
}

class PlayerKeysTest : public PlayerWindowRoutingTest, public ::testing::WithParamInterface<OpeningWay> {
public:
    QString welcomeOpenButton()
    {
        showEmptyPlayer();
        QAbstractButton* open = shownButton(playerWindow(), QStringLiteral("open_file"));
        EXPECT_NE(open, nullptr);
        if (open) {
            QTest::mouseClick(open, Qt::LeftButton);
            answerPanel(shownDialog<QFileDialog>(), clip);
        }
        return QStringLiteral("clip.mp4");
    }

    QString welcomeNetworkTile()
    {
        showEmptyPlayer();
        QAbstractButton* tile = shownButton(playerWindow(), QStringLiteral("welcome_network"));
        EXPECT_NE(tile, nullptr);
        if (tile) {
            QTest::mouseClick(tile, Qt::LeftButton);
            auto* sheet = shownDialog<QDialog>();
            EXPECT_NE(sheet, nullptr);
            if (sheet) {
                EXPECT_TRUE(activate(sheet));
                auto* field = sheet->findChild<QLineEdit*>(QStringLiteral("network_address"));
                EXPECT_NE(field, nullptr);
                if (field) {
                    QTest::keyClicks(field, QStringLiteral("https://media.example/show/clip.mp4"));
                    QTest::keyClick(field, Qt::Key_Return);
                }
                EXPECT_TRUE(waitUntil([sheet = QPointer<QDialog>(sheet)] { return !sheet || !sheet->isVisible(); }));
            }
        }
        return QStringLiteral("media.example"); // a network address is named by its host
    }

    QString recentList()
    {
        showEmptyPlayer();
        QAbstractButton* row = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (row = shownButton(playerWindow(), QStringLiteral("recentPlayback"))); }));
        if (row) {
            QTest::mouseClick(row, Qt::LeftButton);
        }
        return QStringLiteral("clip.mp4");
    }

    QString menuKey()
    {
        showEmptyPlayer();
        QTest::keyClick(playerWindow()->windowHandle(), Qt::Key_O, Qt::ControlModifier);
        answerPanel(shownDialog<QFileDialog>(), clip);
        return QStringLiteral("clip.mp4");
    }

    QString drop()
    {
        showEmptyPlayer();
        QWidget* column = playerWindow()->findChild<PlayerView*>()->videoColumn();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(clip)});
        const QPoint at = column->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(column, &enter);
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, {});
        QApplication::sendEvent(column, &dropped);
        return QStringLiteral("clip.mp4");
    }

    QString commandLine()
    {
        // The player window was shown empty before; the library window is in front now, and a
        // second launch hands the file over.
        showEmptyPlayer();
        EXPECT_TRUE(activate(libraryWindow()));
        delegate->openURLs({QUrl::fromLocalFile(clip)});
        return QStringLiteral("clip.mp4");
    }

    QString libraryItem()
    {
        MediaLibraryService* service = library().service();
        EXPECT_NE(service, nullptr);
        if (!service) {
            return {};
        }
        EXPECT_TRUE(waitUntil([service] { return service->isReady(); }));
        const auto id = runTask(service->importFile(QUrl::fromLocalFile(clip), [](const QUrl&) -> QCoro::Task<std::optional<double>> {
            co_return 100.0;
        }));
        EXPECT_TRUE(id.has_value());
        showEmptyPlayer();
        EXPECT_TRUE(activate(libraryWindow()));
        // What a double click on its card does.
        library().controller().playItem(id.value_or(QUuid()));
        return QStringLiteral("clip");
    }
};

// The welcome screen goes as the file opens while one of its buttons has the keyboard focus, often
// under the panel or sheet it opened: no key of the player may reach that button afterwards (it
// opened the panel again), and every key acts on the playing file.
TEST_P(PlayerKeysTest, EveryKeyActsOnThePlayingFile)
{
    // History for the recent list.
    {
        MediaRecord record(QUrl::fromLocalFile(clip).toString(QUrl::FullyEncoded), QStringLiteral("clip.mp4"),
                           *Bookmark::create(clip));
        record.lastPlayed = QDateTime::currentDateTimeUtc();
        record.duration = 100;
        PlaybackLibraryStore store(QDir(AppFolders::applicationSupport()).filePath(QStringLiteral("playback.sqlite")));
        store.saveHistory(record);
    }
    launch();
    const QString name = GetParam().open(*this);
    ASSERT_FALSE(HasFatalFailure());
    playing(name);
    ASSERT_FALSE(HasFatalFailure());
    QWindow* window = playerWindow()->windowHandle();
    const auto press = [&](Qt::Key key) {
        ASSERT_TRUE(playerWindow()->isActiveWindow());
        QTest::keyClick(window, key);
    };
    const auto positionIs = [&](double position) {
        return waitUntil([&] { return session().snapshot().position == position; });
    };

    press(Qt::Key_Space);
    // A key that reached a control ran it at once: the panel or sheet would be up again.
    ASSERT_FALSE(anyDialogShown()) << "Space reached a control of the window";
    EXPECT_TRUE(waitUntil([&] { return session().snapshot().state == PlaybackState::paused; }));
    EXPECT_EQ(fake().pauses, QList<bool>{true});
    press(Qt::Key_Left);
    EXPECT_TRUE(positionIs(40));
    press(Qt::Key_Right);
    EXPECT_TRUE(positionIs(50));
    EXPECT_EQ(fake().seeks, (QList<double>{40, 50}));
    press(Qt::Key_Up);
    press(Qt::Key_Down);
    EXPECT_EQ(fake().volumes, (QList<double>{45, 35}));
    press(Qt::Key_M);
    EXPECT_EQ(fake().volumes.last(), 0);
    EXPECT_EQ(delegate->model().volumeBeforeMute, 40);
    press(Qt::Key_A);
    EXPECT_EQ(session().loopStart(), 50.0);
    fake().next.position = 70;
    ASSERT_TRUE(positionIs(70));
    press(Qt::Key_B);
    EXPECT_EQ(session().loopEnd(), 70.0);
    press(Qt::Key_C);
    EXPECT_FALSE(session().loopStart().has_value());

    // Nothing else answered a key: no panel or sheet came up.
    EXPECT_FALSE(anyDialogShown());
    EXPECT_TRUE(playerWindow()->isActiveWindow());
}

INSTANTIATE_TEST_SUITE_P(
    WaysOfOpening, PlayerKeysTest,
    ::testing::Values(OpeningWay{"WelcomeOpenButton", &PlayerKeysTest::welcomeOpenButton},
                      OpeningWay{"WelcomeNetworkTile", &PlayerKeysTest::welcomeNetworkTile},
                      OpeningWay{"RecentList", &PlayerKeysTest::recentList},
                      OpeningWay{"MenuKey", &PlayerKeysTest::menuKey}, OpeningWay{"Drop", &PlayerKeysTest::drop},
                      OpeningWay{"CommandLine", &PlayerKeysTest::commandLine},
                      OpeningWay{"LibraryItem", &PlayerKeysTest::libraryItem}),
    [](const ::testing::TestParamInfo<OpeningWay>& info) { return std::string(info.param.name); });

// ---- The window a file panel opens over

// Asked for in the library window (its empty page's button, the menu key there, the status menu),
// the open panel belongs to the player window, where the chosen files play: the window manager
// keeps a panel's window above the others, and a panel of the library window brought the library
// window back over the player once answered.
TEST_F(PlayerWindowRoutingTest, OpenPanelsBelongToThePlayerWindow)
{
    launch();
    const struct {
        const char* way;
        std::function<void()> ask;
    } ways[] = {
        {"the empty library's Open File button",
         [&] {
             QAbstractButton* open = shownButton(libraryWindow(), QStringLiteral("open_file"));
             ASSERT_NE(open, nullptr);
             QTest::mouseClick(open, Qt::LeftButton);
         }},
        {"the menu key in the library window",
         [&] { QTest::keyClick(libraryWindow()->windowHandle(), Qt::Key_O, Qt::ControlModifier); }},
        {"the status menu", [&] { delegate->menuBar().menu()->findChild<QAction*>(QStringLiteral("open_file"))->trigger(); }},
    };
    int opened = 0;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        if (playerWindow()) {
            playerWindow()->hide();
        }
        delegate->applicationShouldHandleReopen(false); // the home window
        ASSERT_TRUE(activate(libraryWindow()));
        way.ask();
        QFileDialog* panel = shownDialog<QFileDialog>();
        ASSERT_NE(panel, nullptr);
        ASSERT_NE(playerWindow(), nullptr);
        EXPECT_EQ(panel->parentWidget() ? panel->parentWidget()->window() : nullptr, playerWindow());
        ASSERT_NE(panel->windowHandle(), nullptr);
        EXPECT_EQ(panel->windowHandle()->transientParent(), playerWindow()->windowHandle());
        answerPanel(panel, clip);
        ++opened;
        EXPECT_TRUE(waitUntil([&] { return fake().opened.size() == opened; }));
        EXPECT_TRUE(playerWindow()->isVisible());
    }
}

// ---- "Open Media Library"

// Every "Open Media Library" of the player (the welcome tile, the toolbar's button, the tools menu,
// the status menu, the File menu) shows the library window on its library page, leaving the
// downloads page, and never on the history page.
TEST_F(PlayerWindowRoutingTest, OpenMediaLibraryShowsTheLibraryPage)
{
    launch();
    DownloadWindowState& state = library().windowState();
    const auto showsLibraryPage = [&] {
        auto* history = libraryWindow()->findChild<LibraryHistoryView*>();
        return libraryWindow()->isVisible() && libraryWindow()->isActiveWindow()
            && state.page() == DownloadWindowState::Page::videos
            && state.category() == LibraryWindowState::Category::all && !(history && history->isVisible());
    };
    const auto fromThePlayer = [&](const std::function<void()>& choose) {
        state.setPage(DownloadWindowState::Page::downloads);
        libraryWindow()->hide();
        delegate->showPlayerWindow();
        ASSERT_TRUE(activate(playerWindow()));
        choose();
        EXPECT_TRUE(waitUntil(showsLibraryPage));
    };

    {
        SCOPED_TRACE("welcome tile");
        fromThePlayer([&] {
            QAbstractButton* tile = shownButton(playerWindow(), QStringLiteral("welcome_library"));
            ASSERT_NE(tile, nullptr);
            QTest::mouseClick(tile, Qt::LeftButton);
        });
    }
    // The toolbar and the tools menu are there while a file is open.
    delegate->openURLs({QUrl::fromLocalFile(clip)});
    ASSERT_TRUE(waitUntil([&] { return engine && !fake().opened.isEmpty(); }));
    fake().play(100, 10);
    ASSERT_TRUE(waitUntil([&] { return session().snapshot().state == PlaybackState::playing; }));
    {
        SCOPED_TRACE("toolbar button");
        fromThePlayer([&] {
            auto* button = playerWindow()->findChild<QAbstractButton*>(QStringLiteral("player_open_media_library"));
            ASSERT_NE(button, nullptr);
            button->click();
        });
    }
    {
        SCOPED_TRACE("tools menu");
        fromThePlayer([&] {
            auto* menu = playerWindow()->findChild<QMenu*>(QStringLiteral("playback_tools_menu"));
            ASSERT_NE(menu, nullptr);
            QAction* item = menu->findChild<QAction*>(QStringLiteral("download_library"));
            ASSERT_NE(item, nullptr);
            item->trigger();
        });
    }
    {
        SCOPED_TRACE("status menu");
        fromThePlayer([&] { delegate->menuBar().menu()->findChild<QAction*>(QStringLiteral("open_media_library"))->trigger(); });
    }
    {
        SCOPED_TRACE("File menu key");
        fromThePlayer([&] {
            QTest::keyClick(playerWindow()->windowHandle(), Qt::Key_L, Qt::ControlModifier | Qt::ShiftModifier);
        });
    }
}

// ---- Full screen

// A full-screen player shows the video alone, as the platform shows a full-screen window: no menu
// bar above it. The menu keys (and the playback keys) still work there, and the bar comes back
// with the window.
TEST_F(PlayerWindowRoutingTest, FullScreenShowsTheVideoWithoutTheMenuBar)
{
    launch();
    showEmptyPlayer();
    delegate->openURLs({QUrl::fromLocalFile(clip)});
    playing(QStringLiteral("clip.mp4"));
    ASSERT_FALSE(HasFatalFailure());
    QMainWindow* window = playerWindow();
    QWidget* bar = window->menuWidget();
    ASSERT_NE(bar, nullptr);
    QWidget* column = window->findChild<PlayerView*>()->videoColumn();
    const auto columnTop = [&] { return column->mapTo(window, QPoint(0, 0)).y(); };
    ASSERT_TRUE(waitUntil([&] { return bar->height() > 0 && columnTop() >= bar->height(); }));

    for (const char* way : {"menu key", "window manager"}) {
        SCOPED_TRACE(way);
        if (std::string(way) == "menu key") {
            QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::ControlModifier);
        } else {
            window->setWindowState(window->windowState() | Qt::WindowFullScreen);
        }
        ASSERT_TRUE(waitUntil([&] { return window->isFullScreen(); }));
        EXPECT_TRUE(waitUntil([&] { return bar->height() == 0 && columnTop() == 0; })) << "the menu bar is still shown";
        ASSERT_TRUE(activate(window));
        const bool paused = session().snapshot().state == PlaybackState::paused;
        QTest::keyClick(window->windowHandle(), Qt::Key_Space);
        EXPECT_TRUE(waitUntil([&] { return (session().snapshot().state == PlaybackState::paused) != paused; }));
        QTest::keyClick(window->windowHandle(), Qt::Key_F, Qt::ControlModifier);
        ASSERT_TRUE(waitUntil([&] { return !window->isFullScreen(); })) << "the menu key did not leave full screen";
        EXPECT_TRUE(waitUntil([&] { return bar->height() > 0 && columnTop() >= bar->height(); }));
    }
}

} // namespace
