/*
 * Runs DesktopAccessibility against a fake desktop, with both on separate connections to the
 * fixture's bus. The tests set values on the fake and wait for the client to follow, since answers
 * and changes arrive through the event loop. They also record the change signals in a list, so a
 * missing, repeated or passing change shows even when the final state is right.
 */
#include "platform/DesktopAccessibility.h"
#include "platform/testsupport/FakeDesktopSettings.h"
#include "platform/testsupport/PrivateBus.h"
#include "platform/testsupport/TestSupport.h"

#include <QDBusPendingCall>

#include <gtest/gtest.h>

#include <optional>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString gnome = QStringLiteral("org.gnome.desktop.interface");

class DesktopAccessibilityTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a bus.
    void SetUp() override { ASSERT_FALSE(bus.address.isEmpty()); }

    QDBusConnection connection(const char* role)
    {
        // The counter gives each call a new name, such as desktop-1 and then client-2. It is
        // static because every test gets a new fixture, while QtDBus keeps connections by name for
        // the whole process.
        return bus.connect(QStringLiteral("%1-%2").arg(QLatin1String(role)).arg(++s_connections));
    }

    static inline int s_connections = 0;
    PrivateBus bus;
};

TEST_F(DesktopAccessibilityTest, TheScreenReaderIsReadAndFollowed)
{
    // Nothing on the bus: no screen reader, no reduced motion, and nothing announced.
    FakeDesktopSettings desktop(connection("desktop"));
    DesktopAccessibility accessibility(connection("client"));
    QList<bool> changes;
    QObject::connect(&accessibility, &DesktopAccessibility::screenReaderEnabledChanged,
                     [&](bool enabled) { changes << enabled; });
    // Lets events that are already queued run, so that the checks below are not made before the
    // client had a chance to react.
    QCoreApplication::processEvents();
    EXPECT_FALSE(accessibility.screenReaderEnabled());
    EXPECT_FALSE(accessibility.reduceMotion());

    // The accessibility bus starts later with a screen reader running: it is read then.
    desktop.status.screenReader = true;
    ASSERT_TRUE(desktop.publishAccessibilityBus());
    ASSERT_TRUE(waitUntil([&] { return accessibility.screenReaderEnabled(); }));
    EXPECT_EQ(changes, QList<bool>{true});

    // The screen reader stops, and starts again.
    desktop.setScreenReader(false);
    ASSERT_TRUE(waitUntil([&] { return !accessibility.screenReaderEnabled(); }));
    desktop.setScreenReader(true);
    ASSERT_TRUE(waitUntil([&] { return accessibility.screenReaderEnabled(); }));
    // The full list shows that each switch was announced once and in order.
    EXPECT_EQ(changes, (QList<bool>{true, false, true}));

    // Another client that starts while it runs sees it at once.
    DesktopAccessibility later(connection("client"));
    // Nothing changes after this client connects, so only its own first read can turn the value
    // on.
    ASSERT_TRUE(waitUntil([&] { return later.screenReaderEnabled(); }));
}

TEST_F(DesktopAccessibilityTest, ReducedMotionFollowsThePortal)
{
    // An empty optional leaves the key out of the portal. The reduced-motion setting decides when
    // present, and enable-animations counts only without it: 0 with animations off gives false,
    // while animations off alone gives true.
    struct Case {
        const char* name;
        std::optional<QVariant> reducedMotion;    // org.freedesktop.appearance
        std::optional<QVariant> enableAnimations; // org.gnome.desktop.interface
        bool reduce;
    };
    const Case cases[] = {
        {"animations off", std::nullopt, QVariant(false), true},
        {"animations on", std::nullopt, QVariant(true), false},
        {"reduced motion asked", QVariant(1u), QVariant(true), true},
        {"no preference wins over animations off", QVariant(0u), QVariant(false), false},
        {"neither setting", std::nullopt, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake and a new client for each case, so the read count and the list of changes
        // start from nothing.
        FakeDesktopSettings desktop(connection("desktop"));
        if (c.reducedMotion)
            desktop.portal.values[{appearance, QStringLiteral("reduced-motion")}] = *c.reducedMotion;
        if (c.enableAnimations)
            desktop.portal.values[{gnome, QStringLiteral("enable-animations")}] = *c.enableAnimations;
        ASSERT_TRUE(desktop.publishPortal());
        // Kept in a variable because the extra call below must travel on the same connection as
        // the client's reads.
        QDBusConnection client = connection("client");
        DesktopAccessibility accessibility(client);
        QList<bool> changes;
        QObject::connect(&accessibility, &DesktopAccessibility::reduceMotionChanged,
                         [&](bool reduce) { changes << reduce; });
        // Both reads are answered once a later call of the same connection is: the portal
        // answers in order.
        ASSERT_TRUE(waitUntil([&] { return desktop.portal.reads == 2; }));
        // Needed for the cases that expect false: that is also the value before any answer, so
        // waiting for it alone would succeed at once. The key asked for does not exist, and an
        // error reply finishes the call just as well.
        QDBusMessage later = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                            QStringLiteral("/org/freedesktop/portal/desktop"),
                                                            QStringLiteral("org.freedesktop.portal.Settings"),
                                                            QStringLiteral("Read"));
        later << QStringLiteral("org.example") << QStringLiteral("none");
        const QDBusPendingCall answered = client.asyncCall(later);
        ASSERT_TRUE(waitUntil([&] { return answered.isFinished() && accessibility.reduceMotion() == c.reduce; }));
        QCoreApplication::processEvents();
        EXPECT_EQ(accessibility.reduceMotion(), c.reduce);
        // A case that ends at false must announce nothing. With 0 and animations off, acting on
        // the animations before the other answer is known would leave true and false in the list.
        EXPECT_EQ(changes, c.reduce ? QList<bool>{true} : QList<bool>{});
    }
}

TEST_F(DesktopAccessibilityTest, AChangedSettingIsFollowed)
{
    FakeDesktopSettings desktop(connection("desktop"));
    desktop.portal.values[{gnome, QStringLiteral("enable-animations")}] = true;
    ASSERT_TRUE(desktop.publishPortal());
    DesktopAccessibility accessibility(connection("client"));
    QList<bool> changes;
    QObject::connect(&accessibility, &DesktopAccessibility::reduceMotionChanged, [&](bool reduce) { changes << reduce; });

    // Animations off turns reduction on. The explicit 0 that follows turns it off again although
    // animations stay off, because that setting takes precedence.
    desktop.setSetting(gnome, QStringLiteral("enable-animations"), false);
    ASSERT_TRUE(waitUntil([&] { return accessibility.reduceMotion(); }));
    desktop.setSetting(appearance, QStringLiteral("reduced-motion"), 0u);
    ASSERT_TRUE(waitUntil([&] { return !accessibility.reduceMotion(); }));
    // A value of the wrong type changes nothing.
    desktop.setSetting(gnome, QStringLiteral("enable-animations"), QStringLiteral("no"));
    // A value without effect gives nothing to wait for, so a change that has one follows it.
    // Messages from one sender arrive in order: once this one shows, the earlier one has been
    // handled.
    desktop.setSetting(appearance, QStringLiteral("reduced-motion"), 1u);
    ASSERT_TRUE(waitUntil([&] { return accessibility.reduceMotion(); }));
    // Three entries for four changed settings: the value of the wrong type added none.
    EXPECT_EQ(changes, (QList<bool>{true, false, true}));
}

} // namespace
