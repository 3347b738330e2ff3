/*
 * Checks how a reader widget laid over a window reports that window's activation and key presses
 * through two callbacks. One window goes through the whole sequence: it is activated, clicked and
 * typed into, loses activation to a second window, and is activated again after the reader has
 * been detached. The counters carry over from step to step, so the order matters.
 */
#include "app/player/WindowActivityReader.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QWindow>

using namespace quorvel;

namespace {

TEST(WindowActivityReaderTest, ReportsActivationAndKeysOfItsOwnWindowOnly)
{
    QWidget window;
    window.resize(300, 200);
    auto* button = new QPushButton(QStringLiteral("under"), &window);
    button->setGeometry(0, 0, 300, 200);
    auto* reader = new WindowActivityReader(&window);
    reader->setGeometry(0, 0, 300, 200);
    // The reader covers the whole button and lies on top, so the button gets the click below only
    // if the reader lets the mouse through.
    reader->raise();
    QList<bool> activations;
    int keys = 0;
    reader->onActivationChange = [&](bool active) { activations << active; };
    reader->onActivity = [&] { ++keys; };

    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    ASSERT_TRUE(test::waitUntil([&] { return !activations.isEmpty() && activations.last(); }, 3000));

    // Clicks pass through the reader to the button below it.
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    // Sent to the window, not to the button, so Qt itself picks the widget under the point.
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(150, 100));
    EXPECT_EQ(clicks, 1);

    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(keys, 1);

    // A key in another window of the application is not this window's activity.
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_TRUE(test::waitUntil([&] { return !activations.last(); }, 3000));
    QTest::keyClick(other.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(keys, 1);

    // Leaving the window ends the observation.
    reader->setParent(nullptr);
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Counted once the window is active again, so the comparison covers just the key press that
    // follows.
    const qsizetype reports = activations.size();
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    EXPECT_EQ(keys, 1);
    EXPECT_EQ(activations.size(), reports);
    EXPECT_EQ(reader->observedWindow(), nullptr);
    // Without a parent, the reader is no longer deleted with the window.
    delete reader;
}

} // namespace
