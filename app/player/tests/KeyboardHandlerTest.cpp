#include "app/player/PlaybackKeyboardHandler.h"
#include "app/player/WindowActivityReader.h"
#include "app/player/tests/PlayerTestSupport.h"
#include "core/SeekInterval.h"

#include <QDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QWindow>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// A window that records the keys that reach it past every widget.
class KeyRecorder : public QWidget {
public:
    QList<int> keys;

protected:
    void keyPressEvent(QKeyEvent* event) override { keys << event->key(); }
};

class KeyboardHandlerTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        window.resize(400, 300);
        field = new QLineEdit(&window);
        field->setGeometry(10, 10, 200, 24);
        button = new QPushButton(QStringLiteral("button"), &window);
        button->setGeometry(10, 50, 100, 24);
        reader = new WindowActivityReader(&window);
        reader->onActivity = [this] { ++activity; };
        model = &makeModel();
        handler = std::make_unique<PlaybackKeyboardHandler>(*model, &window, *defaults);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        window.setFocus();
    }

    void TearDown() override
    {
        handler.reset();
        PlayerFixture::TearDown();
    }

    void playFile(double position = 50, double volume = 40)
    {
        const QUrl media = QUrl::fromLocalFile(makeFile(QStringLiteral("files/clip.mp4")));
        model->open({media}, false);
        ASSERT_TRUE(playOpened(*model, media));
        setSnapshot(position, volume);
    }

    void setSnapshot(double position, double volume)
    {
        engine->fake.next.position = position;
        engine->fake.next.volume = volume;
        ASSERT_TRUE(waitUntil([&] {
            return model->session().snapshot().position == position && model->session().snapshot().volume == volume;
        }));
    }

    // One key press (and release) as the window system delivers it.
    void press(QWindow* target, int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {},
               bool repeat = false)
    {
        qt_handleKeyEvent(target, QEvent::KeyPress, key, modifiers, text, repeat);
        qt_handleKeyEvent(target, QEvent::KeyRelease, key, modifiers, text, repeat);
    }
    void press(int key, const QString& text = {}, Qt::KeyboardModifiers modifiers = {}, bool repeat = false)
    {
        press(window.windowHandle(), key, text, modifiers, repeat);
    }

    FakePlaybackEngine& fake() { return engine->fake; }

    KeyRecorder window;
    QLineEdit* field = nullptr;
    QPushButton* button = nullptr;
    WindowActivityReader* reader = nullptr;
    int activity = 0;
    PlayerModel* model = nullptr;
    std::unique_ptr<PlaybackKeyboardHandler> handler;
};

TEST_F(KeyboardHandlerTest, KeysActOnTheSessionAndAreSwallowed)
{
    defaults->setValue(QString::fromLatin1(SeekInterval::defaultsKey), 30);
    playFile(50, 40);

    press(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(fake().pauses, (QList<bool>{true}));
    press(Qt::Key_Left);
    press(Qt::Key_Right);
    EXPECT_EQ(fake().seeks, (QList<double>{20, 80}));
    press(Qt::Key_Up);
    press(Qt::Key_Down);
    EXPECT_EQ(fake().volumes, (QList<double>{45, 35}));

    // A, B, C work the loop; Caps Lock (an upper-case letter without Shift) does not stop them.
    setSnapshot(65.4, 40);
    press(Qt::Key_A, QStringLiteral("A"));
    EXPECT_EQ(model->session().loopStart(), 65.4);
    setSnapshot(70, 40);
    press(Qt::Key_B, QStringLiteral("b"));
    EXPECT_EQ(model->session().loopEnd(), 70.0);
    press(Qt::Key_C, QStringLiteral("c"));
    EXPECT_FALSE(model->session().loopStart().has_value());

    EXPECT_TRUE(window.keys.isEmpty()) << "handled keys must be swallowed";
    // The activity reader saw every one of them.
    EXPECT_EQ(activity, 8);
}

TEST_F(KeyboardHandlerTest, MuteRestoresTheEarlierVolume)
{
    playFile(10, 0);
    // Nothing muted yet: M at volume 0 sets 100.
    press(Qt::Key_M, QStringLiteral("m"));
    setSnapshot(10, 40);
    press(Qt::Key_M, QStringLiteral("m"));
    EXPECT_EQ(model->volumeBeforeMute, 40);
    setSnapshot(10, 0);
    press(Qt::Key_M, QStringLiteral("M"));
    EXPECT_EQ(fake().volumes, (QList<double>{100, 0, 40}));
}

TEST_F(KeyboardHandlerTest, HeldKeys)
{
    playFile(50, 40);
    // A held Space toggles once; its repeats are still swallowed.
    press(Qt::Key_Space, QStringLiteral(" "));
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Space, QStringLiteral(" "), {}, true);
    EXPECT_EQ(fake().pauses, (QList<bool>{true}));
    // A held Left seeks on every repeat (by the default 10 s).
    fake().seeksLand = false;
    press(Qt::Key_Left);
    for (int i = 0; i < 2; ++i)
        press(Qt::Key_Left, {}, {}, true);
    EXPECT_EQ(fake().seeks, (QList<double>{40, 40, 40}));
    // A held M mutes once.
    press(Qt::Key_M, QStringLiteral("m"));
    press(Qt::Key_M, QStringLiteral("m"), {}, true);
    EXPECT_EQ(fake().volumes, (QList<double>{0}));
    EXPECT_TRUE(window.keys.isEmpty());
}

TEST_F(KeyboardHandlerTest, GuardsLetKeysThrough)
{
    // Nothing open: Space and the arrows reach the window.
    press(Qt::Key_Space, QStringLiteral(" "));
    press(Qt::Key_Left);
    EXPECT_EQ(window.keys, (QList<int>{Qt::Key_Space, Qt::Key_Left}));
    window.keys.clear();

    playFile(50, 40);

    // Modifiers and letters that are not the handler's.
    press(Qt::Key_Space, QStringLiteral(" "), Qt::ShiftModifier);
    press(Qt::Key_Left, {}, Qt::ControlModifier);
    press(Qt::Key_M, QStringLiteral("m"), Qt::AltModifier);
    press(Qt::Key_X, QStringLiteral("x"));
    press(Qt::Key_F5);
    EXPECT_EQ(window.keys, (QList<int>{Qt::Key_Space, Qt::Key_Left, Qt::Key_M, Qt::Key_X, Qt::Key_F5}));

    // A text field types the space.
    field->setFocus();
    press(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(field->text(), QStringLiteral(" "));

    // A focused control is activated instead.
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    button->setFocus();
    press(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(clicks, 1);
    window.setFocus();

    // A sheet of the window.
    {
        QDialog sheet(&window, Qt::Sheet);
        sheet.setAttribute(Qt::WA_ShowWithoutActivating);
        sheet.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        press(Qt::Key_Space, QStringLiteral(" "));
    }
    // A modal window of the application.
    {
        QDialog modal;
        modal.setModal(true);
        modal.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&modal));
        press(window.windowHandle(), Qt::Key_Space, QStringLiteral(" "));
    }
    // An open menu gets the keys.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    {
        QMenu menu(&window);
        menu.addAction(QStringLiteral("one"));
        menu.popup(window.mapToGlobal(QPoint(20, 20)));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
        press(menu.windowHandle(), Qt::Key_Space, QStringLiteral(" "));
        press(menu.windowHandle(), Qt::Key_Left);
    }
    // Another window of the application is key.
    {
        KeyRecorder other;
        other.resize(100, 100);
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        press(other.windowHandle(), Qt::Key_Space, QStringLiteral(" "));
        EXPECT_EQ(other.keys, (QList<int>{Qt::Key_Space}));
    }
    EXPECT_TRUE(fake().pauses.isEmpty());
    EXPECT_TRUE(fake().seeks.isEmpty());
    EXPECT_TRUE(fake().volumes.isEmpty());
}

// A control hidden while another window had the keyboard keeps its place as the window's focus,
// and Qt still hands it the window's keys: it is no longer what the user works with.
TEST_F(KeyboardHandlerTest, AControlHiddenWithTheFocusTakesNoKeys)
{
    playFile(50, 40);
    field->hide(); // the button is the window's only control
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
    button->setFocus();
    {
        QWidget other;
        other.show();
        other.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
        button->hide();
    }
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    press(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_EQ(fake().pauses, (QList<bool>{true}));
    EXPECT_EQ(clicks, 0);
}

TEST_F(KeyboardHandlerTest, GoneModelOrReleasedHandlerLetsKeysThrough)
{
    playFile(50, 40);
    handler.reset();
    press(Qt::Key_Space, QStringLiteral(" "));
    EXPECT_TRUE(fake().pauses.isEmpty());
    EXPECT_EQ(window.keys, (QList<int>{Qt::Key_Space}));
}

} // namespace
