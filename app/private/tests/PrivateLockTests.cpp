// Locking and auto-lock of the private space.

#include "app/private/VaultStreams.h"
#include "app/private/tests/PrivateTestSupport.h"

#include "platform/SessionLockMonitor.h"
#include "vault/VaultError.h"
#include "vault/VaultStore.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include <QMainWindow>

#include <gtest/gtest.h>
#include <qcoro/qcorofuture.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Checks what a lock does to the PrivateSpace and what sets it off: a direct call, the auto-lock
// deadline, a late activation, and D-Bus signals of the login session or a screen saver. The
// fixture supplies the space, its vault and a clock that the tests move by hand. A lock has two
// halves: the visible state is cleared inside lock() and can be checked right after it, while the
// rest runs in a task that f.settle() waits for. Several tests count calls of shieldLibrary to
// learn how often the visible half ran.
class PrivateLockTest : public ::testing::Test {
protected:
    PrivateFixture f;
};

TEST_F(PrivateLockTest, LockClearsWhatTheSpaceShowedAndKeepsWaitingFiles)
{
    PrivateSpace& space = f.make();
    f.setUp();
    int shields = 0;
    space.shieldLibrary = [&shields] { ++shields; };
    // Every value set from here on differs from its cleared state, so the checks after the lock
    // can tell what was reset and what was kept.
    space.setShowsLibraryImporter(true);
    space.setSelectedGroup(QUuid::createUuid());
    space.setNotice(QStringLiteral("notice"));
    space.setError(QStringLiteral("error"));
    space.setWaitingForImport(true);
    space.setShowsCovers(true);
    // This flag belongs to the ordinary library. The lock has to take it back, or that library
    // would stay suspended with no private playback left.
    f.ordinary->library()->isSuspendedForPrivatePlayback = true;
    const QString file = f.writeFile(QStringLiteral("clip.mp4"), QByteArray(3000, 'v'));
    auto import = space.store().importFile(file, QStringLiteral("clip"), std::nullopt, std::nullopt, std::nullopt,
                                           std::nullopt, VaultCancellation());
    const VaultItem item = await(import);
    auto describing = space.store().descriptor(item.id);
    const VaultStore::Descriptor descriptor = await(describing);
    const QUrl address = space.streams()->registerStream(descriptor.url, descriptor.key, descriptor.identifier,
                                                         QStringLiteral("mp4"));
    // Opened before the lock, so that both a reader in use and a later attempt to open the same
    // address can be checked.
    std::shared_ptr<MPVReadStream> open = space.streams()->openStream(address.toString(QUrl::FullyEncoded));
    ASSERT_TRUE(open);
    const int resets = space.covers().resetCount();
    const QUuid generation = space.generation();
    // Taken before the lock because the space changes its own. This copy must still see the
    // cancellation, so copies share their state.
    const VaultCancellation cancellation = space.cancellation();

    space.lock();
    EXPECT_EQ(shields, 1);
    EXPECT_FALSE(space.unlocked());
    EXPECT_FALSE(space.showsLibraryImporter());
    EXPECT_FALSE(space.busy());
    EXPECT_EQ(space.selectedGroup(), std::nullopt);
    EXPECT_EQ(space.notice(), std::nullopt);
    EXPECT_EQ(space.error(), std::nullopt);
    EXPECT_TRUE(space.items().isEmpty());
    EXPECT_EQ(space.libraryState(), VaultLibraryState());
    EXPECT_NE(space.generation(), generation);
    EXPECT_TRUE(cancellation.isCancelled());
    EXPECT_FALSE(f.ordinary->library()->isSuspendedForPrivatePlayback);
    EXPECT_EQ(space.covers().resetCount(), resets + 1);
    // The file holds 3000 bytes, so ten bytes at the start would be readable; the empty result
    // comes from the cancelled reader.
    EXPECT_EQ(open->readAt(0, 10), std::nullopt) << "open readers are cancelled";
    EXPECT_EQ(space.streams()->openStream(address.toString(QUrl::FullyEncoded)), nullptr);
    // Kept.
    EXPECT_TRUE(space.waitingForImport());
    EXPECT_TRUE(space.showsCovers());

    ASSERT_TRUE(f.settle());
    EXPECT_TRUE(space.exists());
    // The space holds a fresh cancellation by now; with the old one, the next operation would
    // start out cancelled.
    EXPECT_FALSE(space.cancellation().isCancelled());
    // Asks the store directly, since the space's own list is already empty and would prove nothing
    // about the key.
    auto reading = space.store().items();
    EXPECT_THROW(await(reading), VaultError) << "the store forgot its key";
}

TEST_F(PrivateLockTest, SecondLockWhileLockingOnlyCancelsTheAutoLock)
{
    PrivateSpace& space = f.make();
    f.setUp();
    int shields = 0;
    space.shieldLibrary = [&shields] { ++shields; };
    // A running operation keeps the locking task waiting.
    Gate gate;
    // The operation ignores the cancellation it is handed, so the lock cannot end it early and the
    // space stays in its locking state until the gate opens.
    space.perform([&gate](PrivateSpace&, QUuid, VaultCancellation) -> QCoro::Task<void> {
        auto waiting = gate.wait();
        co_await std::move(waiting);
    });
    space.lock();
    ASSERT_TRUE(space.locking());
    // Read after the first lock, so an unchanged value shows that the second one did not run the
    // visible half again.
    const QUuid generation = space.generation();
    // With this delay an unlocked space would get a deadline; while locking, none may remain.
    space.setAutoLockDelay(PrivateAutoLockDelay::oneMinute);
    space.scheduleAutoLock(); // locked: locks again, which only cancels the auto-lock
    space.lock();
    EXPECT_EQ(shields, 1);
    EXPECT_EQ(space.generation(), generation);
    EXPECT_EQ(space.autoLockDeadline(), std::nullopt);
    gate.open();
    ASSERT_TRUE(f.settle());
    // Locked, not locking: a trigger runs the visible part again.
    space.lock();
    EXPECT_EQ(shields, 2);
    ASSERT_TRUE(f.settle());
}

TEST_F(PrivateLockTest, HiddenPlayerWindowKeepsNoFrame)
{
    PrivateSpace& space = f.make();
    f.setUp();
    auto* window = new QMainWindow;
    auto* content = new QWidget;
    window->setCentralWidget(content);
    window->show();
    PrivateSpaceTestAccess::setPlayerWindow(space, window);
    // Becomes null when the widget is destroyed, where a plain pointer would dangle.
    QPointer<QWidget> old(content);

    space.lock();
    EXPECT_FALSE(window->isVisible());
    // A replaced central widget is deleted through deleteLater(), which needs event processing. No
    // event loop runs here, so the pending deletions are delivered by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "the video's view is gone";
    ASSERT_NE(window->centralWidget(), nullptr);
    EXPECT_EQ(window->centralWidget()->palette().color(QPalette::Window), QColor(Qt::black));
    EXPECT_EQ(space.playerWindow(), window) << "kept for the next playback";
    ASSERT_TRUE(f.settle());
    // Deleted only after the lock has settled, so the locking task does not run on with a window
    // that is gone.
    delete window;
}

TEST_F(PrivateLockTest, AutoLockFollowsTheDelayAndTheClockThatCountsSleep)
{
    PrivateSpace& space = f.make();
    f.setUp();
    space.setAutoLockDelay(PrivateAutoLockDelay::oneMinute);

    // Back in time: the space stays open and the deadline goes.
    space.scheduleAutoLock();
    ASSERT_TRUE(space.autoLockDeadline().has_value());
    // The delay is counted in seconds on the fixture's clock: set at uptime t, the deadline is t +
    // 60, and the advance by 30 stays inside it.
    EXPECT_DOUBLE_EQ(*space.autoLockDeadline(), f.clock.uptime() + 60);
    f.clock.advance(30);
    space.resumeAfterActivation();
    EXPECT_TRUE(space.unlocked());
    EXPECT_EQ(space.autoLockDeadline(), std::nullopt);
    // A task left behind could still lock the space that has just been kept open.
    EXPECT_EQ(space.autoLockTask(), nullptr);

    // Back too late: the activation locks even before the timer looked.
    space.scheduleAutoLock();
    // One second past the deadline. No events run between this and the next call, so the timer has
    // no turn and the activation itself has to notice.
    f.clock.advance(61);
    space.resumeAfterActivation();
    EXPECT_FALSE(space.unlocked());
    ASSERT_TRUE(f.settle());

    // The timer alone locks once the clock passes the deadline.
    f.space->perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(space.unlocked());
    space.scheduleAutoLock();
    // Real time passes while the fixture's clock stands still, so the space must stay open: the
    // clock decides, not the time waited.
    runEventsFor(100);
    EXPECT_TRUE(space.unlocked());
    // This lands exactly on the deadline, t + 60, which already counts as passed.
    f.clock.advance(60);
    EXPECT_TRUE(waitUntil([&] { return !space.unlocked(); }));
    ASSERT_TRUE(f.settle());
}

TEST_F(PrivateLockTest, ResigningLocksAtOnceWhenImmediateOrLocked)
{
    PrivateSpace& space = f.make();
    f.setUp();
    // No delay has been set, so this runs with the space's initial one, which locks within the
    // call and sets no deadline.
    space.scheduleAutoLock();
    EXPECT_FALSE(space.unlocked());
    EXPECT_EQ(space.autoLockDeadline(), std::nullopt);
    ASSERT_TRUE(f.settle());

    // While locked, a resignation drops a recovery code on screen; the next unlock makes a new one.
    space.perform([](PrivateSpace& s, QUuid, VaultCancellation) -> QCoro::Task<void> {
        auto rotating = s.store().unlock(QStringLiteral("secret-password"));
        co_await std::move(rotating);
        auto rotated = s.store().rotateRecoveryCode();
        const QString code = co_await std::move(rotated);
        s.setRecoveryCode(code);
    });
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(space.recoveryCode().has_value());
    // A copy, because the resignation below clears the space's own value.
    const QString shown = *space.recoveryCode();
    // With a long delay the code cannot vanish because of an immediate lock setting; being locked
    // is reason enough.
    space.setAutoLockDelay(PrivateAutoLockDelay::fifteenMinutes);
    space.scheduleAutoLock();
    EXPECT_EQ(space.recoveryCode(), std::nullopt);
    ASSERT_TRUE(f.settle());
    space.perform(PrivateSpace::unlockWithPassword(QStringLiteral("secret-password")));
    ASSERT_TRUE(f.settle());
    ASSERT_TRUE(space.recoveryCode().has_value());
    EXPECT_NE(*space.recoveryCode(), shown);
}

TEST_F(PrivateLockTest, TheSessionsSleepLockSwitchAndScreenSaverLock)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    ASSERT_TRUE(bus.isConnected()) << "needs a D-Bus session (scripts/test-all runs one)";
    const QString sessionPath = QStringLiteral("/org/freedesktop/login1/session/_31");
    // The private session bus stands in for the system bus too.
    SessionLockMonitor monitor(bus, bus, sessionPath);
    PrivateSpace::Environment environment = f.environment();
    environment.lockMonitor = &monitor;
    // The vault is not set up here, so the space is never unlocked. A lock of a locked space still
    // calls shieldLibrary, and that is all the cases need to count.
    PrivateSpace& space = f.make(environment);
    int shields = 0;
    space.shieldLibrary = [&shields] { ++shields; };
    // A connection of its own, so the signals travel over the bus to the monitor as they would
    // from another process.
    QDBusConnection emitter = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("emitter"));
    ASSERT_TRUE(emitter.isConnected());

    struct Case {
        const char* name;
        QDBusMessage message;
        bool locks;
    };
    // Only builds the message, so that the table can be filled before anything is sent.
    auto signal = [](const QString& path, const QString& interface, const QString& name, const QVariantList& args) {
        QDBusMessage message = QDBusMessage::createSignal(path, interface, name);
        message.setArguments(args);
        return message;
    };
    const QString login = QStringLiteral("/org/freedesktop/login1");
    const QString manager = QStringLiteral("org.freedesktop.login1.Manager");
    const QString session = QStringLiteral("org.freedesktop.login1.Session");
    const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
    const QString saver = QStringLiteral("org.freedesktop.ScreenSaver");
    const QString gnomeSaver = QStringLiteral("org.gnome.ScreenSaver");
    // Cases that must lock stand beside near twins that must not, differing in an argument or in
    // the object path. Active and LockedHint arrive in the same PropertiesChanged signal with
    // opposite meanings: Active locks on false, LockedHint on true. The name of the signal alone
    // therefore decides nothing.
    const Case cases[] = {
        {"waking", signal(login, manager, QStringLiteral("PrepareForSleep"), {false}), false},
        {"going to sleep", signal(login, manager, QStringLiteral("PrepareForSleep"), {true}), true},
        {"session lock", signal(sessionPath, session, QStringLiteral("Lock"), {}), true},
        {"another session's lock", signal(QStringLiteral("/org/freedesktop/login1/session/_32"), session,
                                          QStringLiteral("Lock"), {}), false},
        {"session becomes active",
         signal(sessionPath, properties, QStringLiteral("PropertiesChanged"),
                {session, QVariantMap{{QStringLiteral("Active"), true}}, QStringList()}), false},
        {"switch to another user",
         signal(sessionPath, properties, QStringLiteral("PropertiesChanged"),
                {session, QVariantMap{{QStringLiteral("Active"), false}}, QStringList()}), true},
        {"screen saver ends", signal(QStringLiteral("/org/freedesktop/ScreenSaver"), saver,
                                     QStringLiteral("ActiveChanged"), {false}), false},
        {"screen saver starts", signal(QStringLiteral("/org/freedesktop/ScreenSaver"), saver,
                                       QStringLiteral("ActiveChanged"), {true}), true},
        {"screen saver starts (other path)", signal(QStringLiteral("/ScreenSaver"), saver,
                                                    QStringLiteral("ActiveChanged"), {true}), true},
        {"GNOME's lock screen goes", signal(QStringLiteral("/org/gnome/ScreenSaver"), gnomeSaver,
                                            QStringLiteral("ActiveChanged"), {false}), false},
        {"GNOME's lock screen comes", signal(QStringLiteral("/org/gnome/ScreenSaver"), gnomeSaver,
                                             QStringLiteral("ActiveChanged"), {true}), true},
        {"the session's lock hint clears",
         signal(sessionPath, properties, QStringLiteral("PropertiesChanged"),
                {session, QVariantMap{{QStringLiteral("LockedHint"), false}}, QStringList()}), false},
        {"the session's lock hint is set",
         signal(sessionPath, properties, QStringLiteral("PropertiesChanged"),
                {session, QVariantMap{{QStringLiteral("LockedHint"), true}}, QStringList()}), true},
    };
    // Every signal of the monitor, and its sleep signal alone: a sleep sent after a case that
    // must not lock arrives after it, so once it is seen the case has had its turn.
    int announced = 0;
    int sleeps = 0;
    // The list compiles because the four signals share one pointer type; a signal of another type
    // would need its own connect().
    for (auto which : {&SessionLockMonitor::willSleep, &SessionLockMonitor::sessionLocked,
                       &SessionLockMonitor::sessionResigned, &SessionLockMonitor::screenLocked}) {
        QObject::connect(&monitor, which, [&announced] { ++announced; });
    }
    // A sleep raises both counters, this one and the count of all signals above.
    QObject::connect(&monitor, &SessionLockMonitor::willSleep, [&sleeps] { ++sleeps; });
    const QDBusMessage marker = signal(login, manager, QStringLiteral("PrepareForSleep"), {true});
    for (const Case& c : cases) {
        const int before = shields;
        const int announcedBefore = announced;
        const int sleepsBefore = sleeps;
        ASSERT_TRUE(emitter.send(c.message)) << c.name;
        if (c.locks) {
            // Exactly one more shield than before: each locking signal has to set off one lock.
            EXPECT_TRUE(waitUntil([&] { return shields == before + 1; })) << c.name;
        } else {
            ASSERT_TRUE(emitter.send(marker));
            ASSERT_TRUE(waitUntil([&] { return sleeps == sleepsBefore + 1; })) << c.name;
            // Only the marker may have been announced. Starting from 4, an ignored case gives 5,
            // and one that got through gives 6.
            EXPECT_EQ(announced, announcedBefore + 1) << c.name;
        }
        // A lock still under way would swallow the next trigger without calling shieldLibrary, and
        // the next case would wait in vain.
        ASSERT_TRUE(f.settle());
    }
    // Qt keeps a named connection until it is disconnected by that name.
    QDBusConnection::disconnectFromBus(QStringLiteral("emitter"));
}

} // namespace
