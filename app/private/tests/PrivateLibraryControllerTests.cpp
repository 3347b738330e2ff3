// The private library controller over a real library window, library and vault.

#include "app/private/PrivateLibraryController.h"
#include "app/private/tests/PrivateTestSupport.h"

#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowController.h"
#include "app/library/tests/LibraryTestSupport.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

// Drives a PrivateLibraryController against a real LibraryWindowController and checks that the
// hooks it puts on the window work with those already there. SetUp builds the window and plays the
// downloads side by filling some LibraryHooks; make() builds the controller afterwards, so that it
// finds those hooks and can pass calls on to them. Tests act through the window's extras and the
// window state, read the outcome from the PrivateSpace, and look in the shared call log for
// callbacks that ran outside it. Vault work is asynchronous, so settle() belongs between a
// perform() and the next look at the space.
class PrivateLibraryControllerTest : public ::testing::Test {
protected:
    test::PrivateFixture f;
    test::ScriptedPlayer player;
    std::unique_ptr<LibraryWindowController> window;
    std::unique_ptr<PrivateLibraryController> controller;
    // Shared log of the downloads hooks, willEnter and the texts of a popped-up menu. Tests clear
    // it before a step whose exact or absent entries they check.
    QStringList calls;
    // The lambdas read these three flags when they are called, so a test can flip them after the
    // controller has been built.
    bool downloadsAccept = true;
    bool canMove = true;
    bool active = true;
    QPointer<QLabel> privatePage;

    void SetUp() override
    {
        window = std::make_unique<LibraryWindowController>(
            *f.windowState, f.service.get(), player, [](const QUrl&, const MediaLibraryItem&) {}, [] {});
        // What the downloads side installs before the private space.
        LibraryHooks& extras = window->extras();
        // Two of these hooks log their call, so a test can tell whether the controller's own hook
        // went on to the earlier one.
        extras.returnToLibrary = [this] { calls << QStringLiteral("downloads.return"); };
        extras.canModify = [this](const QSet<QUuid>&) {
            calls << QStringLiteral("downloads.canModify");
            return true;
        };
        extras.acceptsFiles = [this] { return downloadsAccept; };
        f.hooks.canMove = [this](const QSet<QUuid>&) { return canMove; };
        f.hooks.willEnter = [this] { calls << QStringLiteral("willEnter"); };
    }

    void TearDown() override
    {
        // The controller works on a reference to the window, so it has to go first. Both go before
        // the fixture, whose window state and service the window was given.
        controller.reset();
        window.reset();
    }

    // Builds the controller on top of the hooks from SetUp and waits for the operation it may
    // start with, so the caller gets an idle space. The space is reached through the controller
    // and must not be used after that is reset.
    PrivateSpace& make()
    {
        PrivateLibraryController::Environment environment;
        environment.vaultFolder = f.vaultFolder();
        environment.space = f.environment();
        environment.applicationIsActive = [this] { return active; };
        // Replaces the real pop-up: the entries are logged and no menu opens to wait for input.
        environment.popUpMenu = [this](QMenu& menu) {
            for (QAction* action : menu.actions()) {
                calls << action->text();
            }
        };
        PrivateLibraryController::Views views;
        views.library = [this](PrivateSpace&, std::function<void()> leave) {
            privatePage = new QLabel(QStringLiteral("private"));
            // Kept so that a test can trigger the private view's back entry without a real view.
            leaveClosure = std::move(leave);
            return privatePage.data();
        };
        controller = std::make_unique<PrivateLibraryController>(*f.ordinary, *window, f.hooks, views,
                                                                   std::move(environment));
        EXPECT_TRUE(controller->space());
        PrivateSpace& space = *controller->space();
        EXPECT_TRUE(test::waitUntil([&] { return !space.operation(); }));
        return space;
    }

    // Both conditions count: after lock() the space reports itself as locked at once, while its
    // locking task may still be running.
    bool settle(PrivateSpace& space)
    {
        return test::waitUntil([&] { return !space.operation() && !space.locking(); }, 20000);
    }

    // A vault made and confirmed through the controller's space: unlocked, empty.
    void setUpVault(PrivateSpace& space)
    {
        // Creating and confirming are two operations, so the first has to settle before the second
        // is started.
        space.create(QStringLiteral("secret-password"));
        ASSERT_TRUE(settle(space));
        space.perform(PrivateSpace::confirmRecoveryCode());
        ASSERT_TRUE(settle(space));
        ASSERT_TRUE(space.unlocked()) << space.error().value_or(QString()).toStdString();
    }

    // Empty until the library view factory has run, so a test checks it before calling it.
    std::function<void()> leaveClosure;
};

TEST_F(PrivateLibraryControllerTest, WithoutAReadyLibraryThereIsNoPrivateSpace)
{
    f.service = std::make_unique<MediaLibraryService>(f.temp.filePath(QStringLiteral("other")), f.documents(), true);
    ASSERT_FALSE(f.service->isReady());
    // The window was given a plain pointer to the service, so it is rebuilt once the service has
    // been replaced.
    window = std::make_unique<LibraryWindowController>(
        *f.windowState, f.service.get(), player, [](const QUrl&, const MediaLibraryItem&) {}, [] {});
    controller = std::make_unique<PrivateLibraryController>(*f.ordinary, *window, f.hooks);
    EXPECT_EQ(controller->space(), nullptr);
    EXPECT_FALSE(window->extras().openPrivate);
    EXPECT_FALSE(window->toolbarItemIdentifiers().contains(QStringLiteral("library.private")));

    // A vault folder that cannot be made: the library reports it and goes on without a space.
    window = std::make_unique<LibraryWindowController>(
        *f.windowState, f.service.get(), player, [](const QUrl&, const MediaLibraryItem&) {}, [] {});
    // A second fixture with a ready service, so that the vault folder is the only thing that can
    // fail here.
    test::PrivateFixture ready;
    // A regular file where the parent folder should be makes creating the vault folder fail for
    // any user, which missing permissions would not do for root.
    const QString blocker = ready.writeFile(QStringLiteral("blocker"), "x");
    auto readyWindow = std::make_unique<LibraryWindowController>(
        *ready.windowState, ready.service.get(), player, [](const QUrl&, const MediaLibraryItem&) {}, [] {});
    PrivateLibraryController::Environment environment;
    environment.vaultFolder = blocker + QStringLiteral("/PrivateVault");
    environment.space = ready.environment();
    PrivateLibraryController failed(*ready.ordinary, *readyWindow, ready.hooks, {}, std::move(environment));
    EXPECT_EQ(failed.space(), nullptr);
    EXPECT_EQ(ready.service->errorCode(), QStringLiteral("private_operation_error"));
    EXPECT_FALSE(readyWindow->extras().openPrivate);
}

TEST_F(PrivateLibraryControllerTest, PageHooksEnterLeaveAndLock)
{
    PrivateSpace& space = make();
    setUpVault(space);
    LibraryHooks& extras = window->extras();
    EXPECT_TRUE(window->toolbarItemIdentifiers().contains(QStringLiteral("library.private")));

    // Off the private page the window keeps its own content and imports files itself.
    EXPECT_EQ(extras.content(), nullptr);
    // The empty result and the false below mean "not handled here"; on the private page
    // importPanel() answers true.
    EXPECT_EQ(extras.importFiles({QUrl::fromLocalFile(QStringLiteral("/tmp/a.mp4"))}), std::nullopt);
    EXPECT_FALSE(extras.importPanel());

    // Every assignment of true lets the downloads side leave its page, also an unchanged one.
    extras.openPrivate();
    // openPrivate() has already selected the page, so this is the unchanged assignment and takes
    // the count from 1 to 2.
    f.windowState->setPrivateSelected(true);
    EXPECT_EQ(calls.count(QStringLiteral("willEnter")), 2);
    // Checked first because a view that was never made would leave both sides of the next
    // comparison null, and they would match.
    ASSERT_NE(extras.content(), nullptr);
    EXPECT_EQ(extras.content(), privatePage.data());
    const int revision = extras.revision();
    EXPECT_TRUE(test::waitUntil([&] { return extras.revision() > revision; }));

    // The import action shows the menu with the two imports.
    EXPECT_TRUE(extras.importPanel());
    EXPECT_TRUE(calls.contains(test::text("private_import_library")));
    EXPECT_TRUE(calls.contains(test::text("private_import_files")));
    // Puts the importer on screen so that the lock below has something to clear.
    controller->importLibrary();
    EXPECT_TRUE(space.showsLibraryImporter());

    // The window's show-library action: the downloads side first, then the page is left and the
    // space locked.
    calls.clear();
    // This is now the controller's hook around the one from SetUp. The single log entry shows that
    // the earlier hook was called exactly once.
    extras.returnToLibrary();
    EXPECT_EQ(calls, QStringList{QStringLiteral("downloads.return")});
    EXPECT_FALSE(f.windowState->privateSelected());
    // Checked before settling: the space must be closed by the time the hook returns, not when the
    // locking task ends.
    EXPECT_FALSE(space.unlocked());
    EXPECT_FALSE(space.showsLibraryImporter());
    ASSERT_TRUE(settle(space));

    // The private view's own back entry locks as well.
    f.windowState->setPrivateSelected(true);
    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(settle(space));
    ASSERT_TRUE(space.unlocked());
    ASSERT_TRUE(leaveClosure);
    leaveClosure();
    EXPECT_FALSE(f.windowState->privateSelected());
    EXPECT_FALSE(space.unlocked());
    ASSERT_TRUE(settle(space));

    // Closing the window locks, whichever page it showed.
    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(settle(space));
    ASSERT_TRUE(space.unlocked());
    // The closure above has left the private page, so this is a close from an ordinary page with
    // the space still unlocked.
    extras.willClose();
    EXPECT_FALSE(space.unlocked());
}

TEST_F(PrivateLibraryControllerTest, ChangesDropsAndMovesWaitForTheSpace)
{
    PrivateSpace& space = make();
    setUpVault(space);
    LibraryHooks& extras = window->extras();

    // On the ordinary page only the downloads flag decides; on the private page the space must be
    // idle as well. Rows two and four differ only in the page: a busy space still accepts files on
    // the first and refuses them on the second.
    struct Case {
        const char* name;
        bool privatePage;
        bool downloadsAccept;
        bool busy;
        bool accepts;
    };
    test::Gate gate;
    const QList<Case> cases{
        {"ordinary page, downloads refuse", false, false, false, false},
        {"ordinary page, busy space", false, true, true, true},
        {"private page, idle", true, true, false, true},
        {"private page, busy", true, true, true, false},
        {"private page, downloads refuse", true, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        f.windowState->setPrivateSelected(c.privatePage);
        // Each row starts with an unlocked space, whatever the page change or the row before did
        // to it.
        if (!space.unlocked()) {
            space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
            ASSERT_TRUE(settle(space));
        }
        downloadsAccept = c.downloadsAccept;
        if (c.busy) {
            // The operation lasts until the gate opens, which keeps the space busy during the
            // checks.
            space.perform([&gate](PrivateSpace&, QUuid, VaultCancellation) { return gate.wait(); });
            ASSERT_TRUE(space.busy());
        }
        EXPECT_EQ(extras.acceptsFiles(), c.accepts);
        // Renames and deletions wait for every private operation, on every page.
        calls.clear();
        EXPECT_EQ(extras.canModify({QUuid::createUuid()}), !c.busy);
        // A busy space answers no by itself; the downloads hook is asked only when the space is
        // idle.
        EXPECT_EQ(calls.contains(QStringLiteral("downloads.canModify")), !c.busy);
        if (c.busy) {
            gate.open();
            ASSERT_TRUE(settle(space));
            // Closed again only after the waiting operation has ended, so that the next busy row
            // has something to wait on.
            gate.isOpen = false;
        }
    }

    // A move request waits for the user's confirmation; a refusal is the library's failure.
    f.windowState->setPrivateSelected(false);
    const MediaLibraryItem item(QUuid::createUuid(), QStringLiteral("Clip"),
                                MediaLibraryItem::Source::file(QStringLiteral("Media/x.mp4")), QDateTime());
    // The refusal must leave no items waiting for confirmation, and its error goes to the ordinary
    // library's service.
    canMove = false;
    extras.movePrivate({item.id});
    EXPECT_EQ(f.service->errorCode(), QStringLiteral("private_item_busy"));
    EXPECT_TRUE(f.windowState->movingPrivate().isEmpty());
    f.service->setErrorCode(std::nullopt);
    canMove = true;
}

TEST_F(PrivateLibraryControllerTest, ShieldCoversTheWindowWhileTheSpaceLocks)
{
    PrivateSpace& space = make();
    setUpVault(space);
    window->showLibrary(false);
    ASSERT_TRUE(window->window());
    f.windowState->setPrivateSelected(true);
    // The window system's own activation has arrived before the test plays it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    QTest::qWait(100);

    // In the background the shield stays up until the application is active again.
    active = false;
    space.lock();
    ASSERT_NE(controller->privacyShield(), nullptr);
    LibraryPrivacyShield* shield = controller->privacyShield();
    EXPECT_TRUE(shield->isVisible());
    // With this attribute mouse events pass through to the widgets underneath.
    EXPECT_TRUE(shield->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(shield->geometry(), window->window()->centralWidget()->rect());
    // The turn of the event loop that lifts the shield in the foreground must not lift it here.
    QCoreApplication::processEvents();
    EXPECT_TRUE(shield->isVisible());
    active = true;
    QCoreApplication::processEvents();
    // The notification of the application becoming active lifts it.
    emit static_cast<QGuiApplication*>(QCoreApplication::instance())->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_FALSE(shield->isVisible());
    ASSERT_TRUE(settle(space));

    // In the foreground it is lifted on the next turn, and reused.
    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(settle(space));
    space.lock();
    // The same pointer as before: a second lock shows the existing shield again and makes no new
    // one.
    EXPECT_EQ(controller->privacyShield(), shield);
    EXPECT_TRUE(shield->isVisible());
    EXPECT_TRUE(test::waitUntil([&] { return !shield->isVisible(); }));

    // Off the private page a lock shows nothing.
    ASSERT_TRUE(settle(space));
    f.windowState->setPrivateSelected(false);
    QCoreApplication::processEvents();
    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(settle(space));
    // An inactive application would keep a shield up, so a hidden one here means that the lock did
    // not show it.
    active = false;
    space.lock();
    EXPECT_FALSE(shield->isVisible());
}

} // namespace
} // namespace quorvel
