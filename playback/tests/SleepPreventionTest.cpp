/*
 * Checks that playback holds off the desktop's idle sleep only while it runs, with the calls
 * crossing a real D-Bus bus started for the test. FakeScreenSaver answers on one connection, the
 * code under test calls from another, and the tests read the fake's call history and its set of
 * live cookies. Answers come asynchronously, so whatever depends on them is awaited with
 * waitUntil(). The two failure tests have no such service and look at the log instead.
 */
#include "FakePlaybackEngine.h"

#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "platform/SystemLog.h"
#include "platform/testsupport/PrivateBus.h"
#include "platform/testsupport/TestSupport.h"
#include "playback/PlaybackSleepPrevention.h"
#include "playback/PlayerSession.h"

#include <QDBusConnection>
#include <QStringList>

#include <gtest/gtest.h>

#include <memory>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The screen saver's inhibit interface, as a desktop offers it.
class FakeScreenSaver : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    // The full history in order of arrival; active holds just the cookies granted and not yet
    // handed back.
    QStringList calls;
    QSet<uint> active;

public Q_SLOTS:
    uint Inhibit(const QString& application, const QString& reason)
    {
        const uint cookie = ++m_next;
        calls.append(QStringLiteral("Inhibit %1 %2 -> %3").arg(application, reason).arg(cookie));
        active.insert(cookie);
        return cookie;
    }
    void UnInhibit(uint cookie)
    {
        calls.append(QStringLiteral("UnInhibit %1").arg(cookie));
        active.remove(cookie);
    }

private:
    // Incremented before use, so the first cookie is 41. Seeing 41 in UnInhibit shows that the
    // caller returned the cookie it was given.
    uint m_next = 40;
};

class SleepPreventionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address.isEmpty());
        QDBusConnection service = bus.connect(QStringLiteral("screensaver-") + QString::number(++s_connections));
        ASSERT_TRUE(service.isConnected());
        // The object is registered before the name is claimed, so a caller that finds the service
        // also finds the object.
        ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                                           QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
        SystemLog::setSinkForTesting([this](SystemLog::Level, const QString& line) { log.append(line); });
    }
    // The sink captures this fixture and must be gone before the fixture is.
    void TearDown() override { SystemLog::setSinkForTesting({}); }

    // Each inhibitor gets a connection apart from the service's, so its calls travel over the bus
    // like those of another program.
    std::unique_ptr<IdleSleepInhibitor> clientInhibitor()
    {
        return std::make_unique<IdleSleepInhibitor>(bus.connect(QStringLiteral("client-") + QString::number(++s_connections)));
    }

    // Static, so the numbers keep rising from test to test: Qt keeps bus connections by name, and
    // a repeated name could bring back an earlier one.
    static inline int s_connections = 0;
    PrivateBus bus;
    FakeScreenSaver screenSaver;
    QStringList log;
};

TEST_F(SleepPreventionTest, InhibitedOnlyWhilePlaying)
{
    FakePlaybackEngine engine;
    ManualClock clock;
    PlayerSession session(engine, clock, clientInhibitor());
    engine.stopsAtOnce = true;
    session.open(fileLease("/media/a.mp4"), 0);
    session.update();
    session.update(); // loading: nothing asked for
    // The inhibit call is asynchronous: look at what was requested, and at the screen saver only
    // once the bus has had time to deliver a call.
    EXPECT_FALSE(session.sleepPrevention().requested());
    // Expected to run out after its 500 ms, hence the unused result.
    waitUntil([&] { return !screenSaver.calls.isEmpty(); }, 500);
    EXPECT_TRUE(screenSaver.calls.isEmpty());

    engine.play(60);
    session.update();
    ASSERT_TRUE(waitUntil([&] { return session.sleepPrevention().isHeld(); }));
    // The application is "Quorvel", the reason "Quorvel media playback" and the cookie 41.
    EXPECT_EQ(screenSaver.calls, QStringList{"Inhibit Quorvel Quorvel media playback -> 41"});
    EXPECT_EQ(screenSaver.active.size(), 1);
    session.update(); // still playing: no second request
    engine.next.state = PlaybackState::paused;
    session.update();
    // The hold is given up at once on this side, while the UnInhibit call reaches the screen saver
    // later and has to be awaited.
    EXPECT_FALSE(session.sleepPrevention().isHeld());
    ASSERT_TRUE(waitUntil([&] { return screenSaver.active.isEmpty(); }));
    EXPECT_EQ(screenSaver.calls.last(), "UnInhibit 41");

    engine.next.state = PlaybackState::playing;
    session.update();
    ASSERT_TRUE(waitUntil([&] { return screenSaver.active.size() == 1; }));
    session.close();
    ASSERT_TRUE(waitUntil([&] { return screenSaver.active.isEmpty(); }));
    // Inhibit and UnInhibit for cookie 41, then the same pair for 42; the repeated update while
    // playing added nothing.
    EXPECT_EQ(screenSaver.calls.size(), 4);
    EXPECT_TRUE(log.isEmpty());
}

TEST_F(SleepPreventionTest, AnInhibitGrantedAfterReleaseOrDestructionIsHandedBack)
{
    {
        PlaybackSleepPrevention prevention(clientInhibitor());
        prevention.update(true);
        prevention.update(false); // before the answer arrives
        // Waits for the number of calls, not for an empty active set: that set is also empty
        // before Inhibit arrives, so the wait would end too soon.
        ASSERT_TRUE(waitUntil([&] { return screenSaver.calls.size() == 2; }));
        EXPECT_TRUE(screenSaver.active.isEmpty());
        EXPECT_FALSE(prevention.isHeld());

        prevention.update(true);
        ASSERT_TRUE(waitUntil([&] { return prevention.isHeld(); }));
    } // destroyed while held
    ASSERT_TRUE(waitUntil([&] { return screenSaver.active.isEmpty(); }));
    {
        PlaybackSleepPrevention prevention(clientInhibitor());
        prevention.update(true);
    } // destroyed while asking
    // Two calls from each of the three rounds. In the last one the cookie is handed back although
    // the object that asked for it is already gone.
    ASSERT_TRUE(waitUntil([&] { return screenSaver.calls.size() == 6; }));
    EXPECT_TRUE(screenSaver.active.isEmpty());
}

TEST(SleepPreventionFailureTest, WithoutABusTheFailureIsLoggedOncePerRequest)
{
    QStringList log;
    SystemLog::setSinkForTesting([&](SystemLog::Level, const QString& line) { log.append(line); });
    PlaybackSleepPrevention prevention(std::make_unique<IdleSleepInhibitor>(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quorvel-bus"), QStringLiteral("nobus"))));
    prevention.update(true);
    prevention.update(true);
    // There is no connection to wait on, so the failure is logged within update() itself;
    // repeating the same wish adds no line.
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log.first().startsWith("Quorvel: unable to prevent idle sleep (")) << log.first().toStdString();
    EXPECT_TRUE(prevention.requested());
    EXPECT_FALSE(prevention.isHeld());
    // Withdrawing the wish and asking again makes a new request, which fails and logs anew.
    prevention.update(false);
    prevention.update(true);
    EXPECT_EQ(log.size(), 2);
    SystemLog::setSinkForTesting({});
}

TEST(SleepPreventionFailureTest, ABusWithoutTheServiceIsLogged)
{
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    QStringList log;
    SystemLog::setSinkForTesting([&](SystemLog::Level, const QString& line) { log.append(line); });
    PlaybackSleepPrevention prevention(
        std::make_unique<IdleSleepInhibitor>(bus.connect(QStringLiteral("lonely"))));
    prevention.update(true);
    // The bus itself works but nobody owns the screen saver's name, so the error comes back as the
    // answer to the call and must be awaited.
    ASSERT_TRUE(waitUntil([&] { return !log.isEmpty(); }));
    EXPECT_TRUE(log.first().startsWith("Quorvel: unable to prevent idle sleep ("));
    EXPECT_FALSE(prevention.isHeld());
    SystemLog::setSinkForTesting({});
}

} // namespace

#include "SleepPreventionTest.moc"
