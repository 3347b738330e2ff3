// The tools menu, the subtitle panel and the playback keys in the real player window: libmpv
// plays an ffmpeg clip with two subtitle tracks under a display with OpenGL.
#include "app/kit/Theme.h"
#include "app/player/PlaybackKeyboardHandler.h"
#include "app/player/PlaybackToolbar.h"
#include "app/player/PlaybackToolsMenu.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerView.h"
#include "app/player/PlayerViewModel.h"
#include "app/player/ScreenshotSettings.h"
#include "app/player/SubtitleSettingsView.h"
#include "app/player/tests/ToolsArtifacts.h"
#include "engine/tests/EngineTestSupport.h"
#include "playback/PlayerSession.h"
#include "platform/UserDefaults.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <cmath>

using namespace quorvel;
using namespace quorvel::test;
using namespace quorvel::test::MediaFixtures;

namespace {

// gtest takes ownership of the environment and runs its setup before the first test. Registering
// it from a namespace-scope initializer gets it in place before the test run starts.
const auto* const glDisplay = ::testing::AddGlobalTestEnvironment(new RequiresOpenGLDisplay);

// What a person sees: the whole screen, menus included.
bool shootScreen(const QString& name, const QRect& area)
{
    // An open menu is a top-level window of its own, so grabbing only the player's widget would
    // leave it out. The area is given in screen coordinates, which is what frameGeometry() and a
    // popup's geometry() use.
    return QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height())
        .save(artifactPath(name));
}

// One long scenario whose steps build on each other: the loop made first feeds the menu check, and
// the tracks chosen for the primary and secondary slots feed the delay check. Playback runs in
// real time, so state that the engine reports is polled with waitUntil instead of being read at
// once.
TEST(ToolsWindowTest, ToolsMenuSubtitlePanelAndKeysInTheRealWindow)
{
    Theme::apply(*qApp);
    useSilentAudioOutput();
    QTemporaryDir dir;
    const QString clip = twoAudioTwoSubtitles(dir.path(), 30.0);
    ASSERT_FALSE(clip.isEmpty());
    UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")));

    PlayerModel::Environment environment;
    environment.screenshotSettings = std::make_shared<ScreenshotSettings>(defaults);
    environment.inhibitsIdleSleep = false;
    PlayerModel model(false, false, nullptr, environment);
    PlayerSession& session = model.session();

    QMainWindow window;
    // setCentralWidget() hands the view to the window. The view works on the model and the
    // defaults, both declared earlier, so they outlive it.
    auto* view = new PlayerView(model, defaults);
    window.setCentralWidget(view);
    window.resize(1280, 800);
    window.move(0, 0);
    PlaybackKeyboardHandler keyboard(model, &window, defaults);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    model.open({QUrl::fromLocalFile(clip)}, false);
    // The clip has two audio and two subtitle tracks, so fewer than four means the track list is
    // not complete yet. A frame that can be captured shows that video has arrived as well.
    ASSERT_TRUE(waitUntil([&] { return model.canCaptureFrame() && session.snapshot().tracks.size() >= 4; }));

    // An A-B loop, so the menu shows both labels and the button its loop symbol.
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().position > 1.0; }));
    // The start is read back from the session because playback moves on between the poll and the
    // mark. The end is accepted only from half a second after the start, so waiting for 0.6 leaves
    // a margin: a start of 1.04 is followed by an end at 1.64 or later.
    session.markLoopStart();
    const double start = *session.loopStart();
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().position >= start + 0.6; }));
    session.markLoopEnd();
    ASSERT_TRUE(session.loopEnd().has_value());
    // Space pauses inside the loop, so the menu shows its loop entries as they stand.
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    // Seeking matters here as well as the pause: on media that cannot seek, the menu lists both
    // loop marks disabled, and the check of the first mark below would fail.
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().state == PlaybackState::paused && session.canSeek(); }));

    auto* tools = view->findChild<PlaybackToolsMenu*>(QStringLiteral("playback_tools"));
    ASSERT_NE(tools, nullptr);
    EXPECT_EQ(tools->property("symbolName").toString(), QStringLiteral("repeat"));
    view->viewModel().keyActivity();
    QTest::mouseClick(tools, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return tools->menu()->isVisible(); }));
    QTest::qWait(300);
    QStringList shown;
    for (QAction* action : tools->menu()->actions())
        shown << (action->isSeparator() ? QStringLiteral("|") : action->text());
    // Titles are compared here, not object names, so this covers the text a user reads. The four
    // rows are the three library commands and the separator that closes their group.
    EXPECT_EQ(shown.mid(0, 4), (QStringList{QStringLiteral("Media Library"), QStringLiteral("Playback History"),
                                            QStringLiteral("Add Download…"), QStringLiteral("|")}));
    EXPECT_EQ(shown.mid(4, 5), (QStringList{QStringLiteral("Set Loop Start (A)"), QStringLiteral("Set Loop End (B)"),
                                            QStringLiteral("A: ") + PlaybackToolsMenuModel::loopTimeText(start),
                                            QStringLiteral("B: ") + PlaybackToolsMenuModel::loopTimeText(*session.loopEnd()),
                                            QStringLiteral("Clear Loop")}));
    EXPECT_TRUE(tools->menu()->actions()[4]->isEnabled());
    // The menu holds the controls.
    QTest::qWait(1800);
    // Together with the 300 ms wait before the rows were read, the menu has now been open for over
    // two seconds with no activity reported to the view model.
    EXPECT_TRUE(view->viewModel().controlsVisible());
    // The menu may reach past the window's frame, so the picture covers the rectangle that holds
    // both.
    EXPECT_TRUE(shootScreen(QStringLiteral("tools-menu.png"), window.frameGeometry().united(tools->menu()->geometry())));
    tools->menu()->hide();
    session.clearLoop();
    // Read without waiting: the button has to change its symbol during the clearLoop() call
    // itself.
    EXPECT_EQ(tools->property("symbolName").toString(), QStringLiteral("ellipsis.circle"));
    // The button took no focus: Space still plays and pauses.
    EXPECT_EQ(QApplication::focusWidget() ? QApplication::focusWidget()->focusPolicy() : Qt::NoFocus, Qt::NoFocus);
    QTest::keyClick(window.windowHandle(), Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return session.snapshot().state == PlaybackState::playing; }));

    // The subtitle panel: both tracks listed, the first one chosen for the primary slot.
    view->viewModel().keyActivity();
    view->toolbar()->subtitlesButton()->click();
    SubtitleSettingsView* panel = nullptr;
    // The lookup is repeated on each poll because the panel may not exist right after the click.
    // The assignment inside the condition leaves the found panel in the outer variable for the
    // steps below.
    ASSERT_TRUE(waitUntil([&] { return (panel = view->findChild<SubtitleSettingsView*>()) && panel->isVisible(); }));
    auto* picker = panel->findChild<QComboBox*>(QStringLiteral("subtitle_track"));
    // Two tracks and one entry ahead of them, so the tracks sit at indexes 1 and 2.
    ASSERT_EQ(picker->count(), 3);
    EXPECT_TRUE(picker->itemText(1).startsWith(QStringLiteral("eng")));
    // Changing a combo box from code does not emit activated(), which reports a user's choice, so
    // the signal is emitted by hand. That leaves the box's own index alone; the index check below
    // passes only if the panel moves the picker itself.
    Q_EMIT picker->activated(2);
    ASSERT_TRUE(waitUntil([&] { return session.subtitleSelection().primary == picker->itemData(2).toString(); }));
    EXPECT_EQ(picker->currentIndex(), 2);
    view->viewModel().keyActivity();
    QTest::qWait(300);
    EXPECT_TRUE(shootScreen(QStringLiteral("subtitle-panel.png"), window.frameGeometry()));

    // The secondary slot's delay and position work only where libmpv has them (0.35 has not);
    // elsewhere they are off, with the reason, and asking anyway fails nothing.
    panel->findChild<QAbstractButton*>(QStringLiteral("secondary_subtitle"))->click();
    // The same picker now serves the secondary slot. It takes track 1 while the primary slot holds
    // track 2, so the two slots differ.
    Q_EMIT picker->activated(1);
    ASSERT_TRUE(waitUntil([&] { return session.subtitleSelection().secondary == picker->itemData(1).toString(); }));
    const bool timing = model.engine().secondarySubtitleTiming();
    // Taken before the delay is stepped, so a refused command would show up as a changed number.
    const std::uint64_t failures = session.snapshot().controlFailureID;
    auto* delayField = panel->findChild<QLineEdit*>(QStringLiteral("subtitle_delay"));
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("subtitle_delay_section"))->isEnabled(), timing);
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("subtitle_position_section"))->isEnabled(), timing);
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("subtitle_timing_unavailable"))->isVisible(), !timing);
    view->viewModel().keyActivity();
    QTest::qWait(300);
    EXPECT_TRUE(shootScreen(QStringLiteral("subtitle-panel-secondary.png"), window.frameGeometry()));
    // Called on the panel's model because the delay section is disabled where the engine lacks
    // secondary timing, and a click on a disabled button does nothing.
    panel->panelModel().stepDelay(0.1);
    // The primary slot's step comes after it, so once that is applied the secondary one has been
    // answered too.
    panel->findChild<QAbstractButton*>(QStringLiteral("primary_subtitle"))->click();
    panel->findChild<QAbstractButton*>(QStringLiteral("subtitle_later"))->click();
    ASSERT_TRUE(waitUntil([&] { return std::abs(session.snapshot().primarySubtitleDelay - 0.1) < 1e-6; }));
    EXPECT_EQ(session.snapshot().controlFailureID, failures);
    EXPECT_NEAR(session.snapshot().secondarySubtitleDelay, timing ? 0.1 : 0.0, 1e-6);
    panel->findChild<QAbstractButton*>(QStringLiteral("secondary_subtitle"))->click();
    // Back on the secondary slot, the field has to show that slot's delay: 0.1 where the step was
    // applied, 0.0 where it was not, although the primary delay is 0.1 in both cases.
    EXPECT_EQ(delayField->text(), timing ? QStringLiteral("0.1") : QStringLiteral("0.0"));

    // Opening other media closes the panel.
    const QString other = dir.filePath(QStringLiteral("other.mkv"));
    ASSERT_TRUE(QFile::copy(clip, other));
    // A transition can begin and end between two polls, so the signal sets a flag that stays set.
    bool transitioned = false;
    QObject::connect(&session, &PlayerSession::isTransitioningChanged, [&] { transitioned |= session.isTransitioning(); });
    model.open({QUrl::fromLocalFile(other)}, false);
    ASSERT_TRUE(waitUntil([&] { return transitioned; }));
    const QPointer<SubtitleSettingsView> shownPanel(panel);
    ASSERT_TRUE(waitUntil([&] { return !shownPanel || !shownPanel->isVisible(); }));
    EXPECT_FALSE(view->viewModel().showsSubtitles());
    // The view goes before the model is shut down, so no widget is left using a stopping player.
    // Deleting it also removes it from the window, which will not delete it again.
    delete view;
    const auto stopped = runTask(model.shutdown());
    ASSERT_TRUE(stopped.has_value());
    EXPECT_TRUE(*stopped);
}

} // namespace
