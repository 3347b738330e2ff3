// The private library view on a real private space over a real vault in a temporary folder:
// set-up, the recovery code, the browser, locking and unlocking, and the
// error alert, all driven through the widgets.
#include "app/kit/IconButton.h"
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/library/DownloadVideoCard.h"
#include "app/library/LibrarySidebar.h"
#include "app/private/VaultStreams.h"
#include "app/private/tests/PrivateTestSupport.h"
#include "app/privateviews/PrivateLibraryGrid.h"
#include "app/privateviews/PrivateLibraryView.h"
#include "app/privateviews/PrivateSheets.h"
#include "app/privateviews/PrivateSpaceViews.h"
#include "app/privateviews/PrivateUnlockView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyleHints>
#include <QTest>
#include <QWindow>

using namespace quorvel;
using namespace quorvel::test;

TEST(PrivateViewsOnTheSpace, SetUpConfirmLockAndUnlockThroughTheViews)
{
    PrivateFixture fixture;
    ScriptedDesktopServices desktop;
    PrivateSpace& space = fixture.make();
    int left = 0;
    PrivateLibraryView view(privateSpaceAccess(space), [&] { ++left; }, *fixture.defaults);
    connectPrivateSpace(space, view);
    view.resize(1100, 700);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PrivateUnlockView& unlock = *view.unlockView();
    EXPECT_EQ(unlock.model().mode(), PrivateUnlockModel::Mode::setUp);

    QTest::keyClicks(unlock.passwordField(), "open sesame");
    QTest::keyClicks(unlock.confirmationField(), "open sesame");
    QTest::keyClick(unlock.confirmationField(), Qt::Key_Return);
    EXPECT_TRUE(unlock.passwordField()->text().isEmpty());
    ASSERT_TRUE(fixture.settle());
    ASSERT_TRUE(space.recoveryCode());
    EXPECT_EQ(unlock.model().mode(), PrivateUnlockModel::Mode::recoveryCode);
    EXPECT_TRUE(unlock.copyButton()->isVisible());
    EXPECT_FALSE(unlock.continueButton()->isEnabled());
    unlock.copyButton()->click();
    EXPECT_EQ(desktop.copiedSecrets, QStringList{*space.recoveryCode()});
    const int clears = desktop.secretClears;
    unlock.savedToggle()->click();
    unlock.continueButton()->click();
    ASSERT_TRUE(fixture.settle());
    ASSERT_TRUE(space.unlocked());
    EXPECT_GT(desktop.secretClears, clears) << "the code went from the screen and from the clipboard";
    EXPECT_TRUE(view.browser()->isVisible());
    EXPECT_TRUE(view.emptyState()->isVisible());

    // The layout lives in the vault.
    view.model().setLayout("list");
    ASSERT_TRUE(fixture.settle());
    EXPECT_EQ(space.libraryState().layout, VaultLibraryState::Layout::list);
    EXPECT_TRUE(view.model().isList());

    view.sidebar()->lockButton()->click();
    ASSERT_TRUE(fixture.settle());
    EXPECT_FALSE(space.unlocked());
    EXPECT_TRUE(unlock.isVisible());
    EXPECT_EQ(unlock.model().mode(), PrivateUnlockModel::Mode::locked);

    // A wrong password: the space reports it, the view's alert shows and clears it.
    QTest::keyClicks(unlock.passwordField(), "wrong password");
    QTest::keyClick(unlock.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(fixture.settle());
    ASSERT_FALSE(desktop.alerts.isEmpty());
    EXPECT_EQ(desktop.alerts.last().message, text("private_auth_error"));
    EXPECT_FALSE(space.error());

    QTest::keyClicks(unlock.passwordField(), "open sesame");
    QTest::keyClick(unlock.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(fixture.settle());
    EXPECT_TRUE(space.unlocked());
    EXPECT_TRUE(view.browser()->isVisible());
    EXPECT_TRUE(view.model().isList());

    // The password sheet changes the password: the store wants the current one besides.
    {
        PrivatePasswordView sheet(privateSpaceAccess(space));
        sheet.show();
        QTest::keyClicks(sheet.currentPasswordField(), "open sesame");
        QTest::keyClicks(sheet.passwordField(), "new sesame");
        QTest::keyClicks(sheet.confirmationField(), "new sesame");
        ASSERT_TRUE(sheet.saveButton()->isEnabled());
        sheet.saveButton()->click();
        ASSERT_TRUE(fixture.settle());
        ASSERT_FALSE(desktop.alerts.isEmpty());
        EXPECT_EQ(desktop.alerts.last().message, text("private_password_changed"));
    }
    view.sidebar()->lockButton()->click();
    ASSERT_TRUE(fixture.settle());
    QTest::keyClicks(unlock.passwordField(), "new sesame");
    QTest::keyClick(unlock.passwordField(), Qt::Key_Return);
    ASSERT_TRUE(fixture.settle());
    EXPECT_TRUE(space.unlocked());

    unlock.backButton()->click();
    EXPECT_EQ(left, 1);
}

// A double click on a card's play button, as a person makes it: the first click plays, the
// player window comes up over the cards and the second press lands on its video. The window
// shows at its own size, centred, not full screen; and so again after a lock, whatever the last
// video left it as.
TEST(PrivateViewsOnTheSpace, ThePlayerWindowComesUpAtItsOwnSizeAfterADoubleClickAndAfterALock)
{
    PrivateFixture fixture;
    ScriptedDesktopServices desktop;
    PrivateSpace::Environment environment = fixture.environment();
    environment.makePlayer = [&fixture](std::shared_ptr<VaultStreams> streams) {
        return std::make_unique<PlayerModel>(true, false, streams, fixture.playerEnvironment());
    };
    PrivateSpace& space = fixture.make(std::move(environment));
    fixture.setUp();
    space.startImport({QUrl::fromLocalFile(fixture.writeFile(QStringLiteral("Clip.mp4"), QByteArray(70'000, 'c')))},
                      {});
    ASSERT_TRUE(fixture.settle());
    ASSERT_EQ(space.items().size(), 1);

    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const auto centred = [&](QSize size) {
        QRect frame(QPoint(), size);
        frame.moveCenter(screen.center());
        return frame;
    };
    PrivateLibraryView view(privateSpaceAccess(space), [] {}, *fixture.defaults);
    connectPrivateSpace(space, view);
    view.setGeometry(centred(QSize(1100, 700)));
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    PrivateLibraryGrid& grid = *view.grid();
    ASSERT_TRUE(waitUntil([&] { return grid.isVisible() && grid.shownItems().size() == 1; }));
    // The card's play button on the screen, once every pending layout is done.
    const auto playButton = [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        return grid.viewport()->mapToGlobal(DownloadVideoCard::layout(grid.cardFrame(0), false).play.center().toPoint());
    };
    const QRect own = centred(QSize(960, 600));
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    QPoint play;

    const auto doubleClickPlay = [&] {
        play = playButton();
        ASSERT_TRUE(own.contains(play)) << "the player window comes up over the play button";
        QWindow* cards = view.windowHandle();
        QTest::mousePress(cards, Qt::LeftButton, {}, cards->mapFromGlobal(play));
        QTest::mouseRelease(cards, Qt::LeftButton, {}, cards->mapFromGlobal(play));
        ASSERT_TRUE(fixture.settle());
        ASSERT_TRUE(space.playerWindow() && space.playerWindow()->isVisible());
        // The second press, within the double-click time and at the same place.
        QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
        QWindow* player = space.playerWindow()->windowHandle();
        QTest::mousePress(player, Qt::LeftButton, {}, player->mapFromGlobal(play));
        QTest::mouseRelease(player, Qt::LeftButton, {}, player->mapFromGlobal(play));
        runEventsFor(interval + 150);
    };
    const auto relock = [&] {
        space.lock();
        ASSERT_TRUE(fixture.settle());
        EXPECT_FALSE(space.playerWindow()->isVisible());
        space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
        ASSERT_TRUE(fixture.settle());
        ASSERT_TRUE(space.unlocked());
        ASSERT_TRUE(waitUntil([&] { return grid.isVisible() && grid.shownItems().size() == 1; }));
    };

    doubleClickPlay();
    QMainWindow* window = space.playerWindow();
    const PlayerModel* player = space.player();
    EXPECT_FALSE(window->isFullScreen()) << "the second press was no double click of the video";
    EXPECT_EQ(window->geometry(), own);
    EXPECT_EQ(space.player(), player) << "played once";

    // Full screen by the video's own double click, then a lock: the next video starts afresh.
    QWindow* handle = window->windowHandle();
    QTest::mouseDClick(handle, Qt::LeftButton, {}, handle->mapFromGlobal(play));
    ASSERT_TRUE(waitUntil([&] { return window->isFullScreen(); }));
    relock();
    doubleClickPlay();
    EXPECT_EQ(space.playerWindow(), window) << "one window for the whole run";
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_EQ(window->windowState(), Qt::WindowNoState);
    EXPECT_EQ(window->geometry(), own);

    // Moved and resized by the user, then a lock: the same.
    window->setGeometry(QRect(screen.topLeft() + QPoint(20, 30), QSize(1300, 760)));
    relock();
    doubleClickPlay();
    EXPECT_EQ(window->geometry(), own);
    EXPECT_FALSE(window->isFullScreen());
}
