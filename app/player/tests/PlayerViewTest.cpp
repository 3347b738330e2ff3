// The player window's view, toolbar and pickers on the offscreen platform, over the scripted
// engine and the real playback session.
#include "app/kit/Durations.h"
#include "app/kit/Popover.h"
#include "app/player/PickerRow.h"
#include "app/player/PlaybackSpeedView.h"
#include "app/player/PlaybackToolbar.h"
#include "app/player/PlayerView.h"
#include "app/player/PlayerViewModel.h"
#include "app/player/TrackControlsView.h"
#include "app/player/VideoSurface.h"
#include "app/player/tests/PlayerTestSupport.h"
#include "playback/ContinuousPlayback.h"
#include "platform/Clock.h"
#include "platform/DesktopAccessibility.h"
#include "platform/Strings.h"
#include "platform/testsupport/FakeDesktopSettings.h"
#include "platform/testsupport/PrivateBus.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScreen>
#include <QStyleHints>

#include <cmath>
#include <limits>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// MARK: texts and rules without widgets

TEST(PlaybackTexts, TimeTextTruncatesClampsAndSwitchesToHoursAtOneHour)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Fractions are cut, not rounded: 3599.99 stays 59:59, and the hour form starts at exactly
    // 3600. 3725 is 3600 + 2 * 60 + 5, so 1:02:05. Values that are not finite or lie below zero
    // read 0:00. The top is 100000 hours: 360000000 / 3600 = 100000, and the far larger 1e12 gives
    // the same text.
    const std::vector<std::pair<double, QString>> table{
        {nan, "0:00"},      {inf, "0:00"},           {-inf, "0:00"},       {-5, "0:00"},
        {0, "0:00"},        {59.9, "0:59"},          {60, "1:00"},         {3599, "59:59"},
        {3599.99, "59:59"}, {3600, "1:00:00"},       {3725, "1:02:05"},    {360000000, "100000:00:00"},
        {1e12, "100000:00:00"},
    };
    for (const auto& [seconds, text] : table) {
        EXPECT_EQ(formatPlaybackTime(seconds), text) << seconds;
    }
}

TEST(PlaybackTexts, RatesAndVolumeFollowTheLocale)
{
    // The default locale belongs to the whole process. This copy keeps the one in force so that
    // the last line can put it back for the tests that follow.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(formatPlaybackRate(1.0), QStringLiteral("1\u00D7"));
    EXPECT_EQ(formatPlaybackRate(1.25), QStringLiteral("1.25\u00D7"));
    EXPECT_EQ(formatPlaybackRate(0.5), QStringLiteral("0.5\u00D7"));
    EXPECT_EQ(formatVolumePercent(45), QStringLiteral("45%"));
    // The same functions now have to write a decimal comma, 0,25 instead of 0.25, which shows that
    // they read the default locale at each call. Whole rates carry no decimals in either locale.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(formatPlaybackRate(0.25), QStringLiteral("0,25\u00D7"));
    EXPECT_EQ(formatPlaybackRate(2.0), QStringLiteral("2\u00D7"));
    QLocale::setDefault(saved);
}

TEST(PlaybackTexts, TrackLabels)
{
    const QString ext = localized(QStringLiteral("external_track"));
    auto track = [](QString id, QString title, QString language, QString codec, bool external) {
        PlaybackTrack t;
        t.id = id;
        t.title = title;
        t.language = language;
        t.codec = codec;
        t.isExternal = external;
        return t;
    };
    // Language comes first, then the title. The codec, in capitals, shows in the one row that has
    // neither, behind the # and the id; "aac" is left out beside a title and "ass" beside a
    // language. An external track gets its marker at the end. A title of one space still counts as
    // a title, so the "ac3" row gives just that space.
    const std::vector<std::pair<PlaybackTrack, QString>> table{
        {track("1", "English SDH", "eng", "", false), QString::fromUtf8("eng · English SDH")},
        {track("1", "Commentary", "", "aac", false), "Commentary"},
        {track("3", "", "", "subrip", false), QString::fromUtf8("#3 · SUBRIP")},
        {track("3", "", "", "", false), "#3"},
        {track("2", "", "fre", "ass", true), QString::fromUtf8("fre · ") + ext},
        {track("4", " ", "", "ac3", false), " "}, // spaces are not empty
    };
    for (const auto& [t, label] : table) {
        EXPECT_EQ(trackDisplayLabel(t), label) << label.toStdString();
    }
}

TEST(PlaybackTexts, PickerRules)
{
    // The argument counts tracks, and the list has one row more for "off". The heights fit rows of
    // 28 with gaps of 2: no tracks give 28, two give 3 * 28 + 2 * 2 = 88, seven give 8 * 28 + 7 *
    // 2 = 238. That is also the ceiling, so twelve tracks keep 238 instead of growing.
    EXPECT_EQ(TrackControlsView::listHeight(0), 28);
    EXPECT_EQ(TrackControlsView::listHeight(2), 88);
    EXPECT_EQ(TrackControlsView::listHeight(7), 238);
    EXPECT_EQ(TrackControlsView::listHeight(12), 238);
    // Rates are compared with a small tolerance because an engine may report 1.004 for 1. A
    // difference of 0.01 is already too much, so a rate of 1.01 leaves the whole picker without a
    // mark, as the loop below counts.
    EXPECT_TRUE(PlaybackSpeedView::isSelected(1.004, 1.0));
    EXPECT_FALSE(PlaybackSpeedView::isSelected(1.01, 1.0));
    int selected = 0;
    for (double speed : PlaybackSpeedView::speeds) {
        selected += PlaybackSpeedView::isSelected(1.01, speed);
    }
    EXPECT_EQ(selected, 0);
}

// MARK: the view over the scripted engine

class PlayerViewTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        // The base goes first because makeView needs its defaults. With a scale of 0 transitions
        // take no time, so tests can check visibility right after a change; the test of the
        // sliding panel sets the scale back to 1.
        PlayerFixture::SetUp();
        Durations::setScaleForTesting(0);
    }
    void TearDown() override
    {
        // Views were built on references to a model and to the defaults, so they must be gone
        // before the base class releases those. The duration scale is shared by the process and
        // returns to 1 for other tests.
        views.clear();
        Durations::setScaleForTesting(1);
        PlayerFixture::TearDown();
    }

    // Returns a view that is on screen, active and showing its controls. The fixture owns it until
    // TearDown, and the reference stays good when more views are added because the vector holds
    // pointers.
    PlayerView& makeView(PlayerModel& model, QSize size = {960, 600})
    {
        views.push_back(std::make_unique<PlayerView>(model, *defaults));
        PlayerView& view = *views.back();
        view.resize(size);
        view.move(0, 0);
        // The pointer rests away from the window, where it neither shows nor holds the controls.
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QCursor::setPos(screen->geometry().bottomRight() - QPoint(2, 2));
        }
        view.show();
        // EXPECT rather than ASSERT, since the fatal macros of GoogleTest cannot be used in a
        // function that returns a value. On a failure the test goes on with the window as it is.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
        reveal(view);
        return view;
    }

    // The window is active and a key was pressed: the controls show (for 1.5 s).
    static void reveal(PlayerView& view)
    {
        // Activation has to come first: in an inactive window a key press shows nothing, as the
        // test of the hiding controls checks at its end.
        view.viewModel().activationChanged(true);
        view.viewModel().keyActivity();
    }

    // Opens a local file in the main player and lets it play.
    void playFile(PlayerModel& model, double duration = 100, const QString& name = QStringLiteral("files/clip.mp4"))
    {
        // The file really exists on disk, because the model reports an access error for a missing
        // one. A fatal failure here ends just this helper, not the test that called it.
        const QUrl url = QUrl::fromLocalFile(makeFile(name));
        model.open({url}, false);
        ASSERT_TRUE(playOpened(model, url, duration));
    }

    // Runs the event loop for 50 ms, so that a value written to engine->fake.next can reach the
    // model and the widgets through polling. Without it an assertion would see the state from
    // before the change.
    void tick() { QTest::qWait(50); }

    template <typename T = QWidget>
    static T* child(QWidget& root, const QString& name)
    {
        // Gives null for an unknown name or a widget of another type. shown() counts null as
        // hidden, so EXPECT_FALSE(shown(...)) also passes for a widget that does not exist, or for
        // a misspelt name.
        return root.findChild<T*>(name);
    }
    static bool shown(QWidget* w) { return w && w->isVisible(); }
    // Icons are compared by the name kept in a dynamic property instead of by pixels. A missing
    // widget gives an empty string, which then differs from the expected name.
    static QString symbol(QWidget* w) { return w ? w->property("symbolName").toString() : QString(); }

    std::vector<std::unique_ptr<PlayerView>> views;
};

TEST_F(PlayerViewTest, NothingLoadedShowsTheWelcomeAreaAndTheControlsNeverHide)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    // The delay is 20 ms and the wait below 80 ms, so a hide that was wrongly scheduled would have
    // happened by the time the controls are checked.
    view.viewModel().setHideDelayMs(20);
    EXPECT_TRUE(shown(child(view, "welcomeArea")));
    EXPECT_TRUE(shown(child(view, "welcomeOpenButton")));
    EXPECT_FALSE(shown(child(view, "playbackToolbar")));
    EXPECT_FALSE(shown(child(view, "errorCard")));
    EXPECT_TRUE(view.viewModel().windowTitle() == QStringLiteral("Quorvel"));

    view.viewModel().pointerMovedInVideo();
    // With a file playing this call hides the controls at once. Nothing is loaded here, so they
    // have to stay.
    view.viewModel().pointerLeftVideo(false);
    QTest::qWait(80);
    EXPECT_TRUE(view.viewModel().controlsVisible());
    EXPECT_TRUE(shown(child(view, "titleBar")));

    // The open action asks for files.
    QTest::mouseClick(child(view, "welcomeOpenButton"), Qt::LeftButton);
    EXPECT_EQ(desktop.openRequests.size(), 1);
}

// The welcome screen goes as a file opens, often while the panel it opened has the keyboard: the
// button that had the focus goes with it, so a later Space never presses it again.
TEST_F(PlayerViewTest, AHiddenLayerTakesTheKeyboardFocusWithIt)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    auto* open = child<QPushButton>(view, QStringLiteral("welcomeOpenButton"));
    ASSERT_TRUE(shown(open));
    // Sets up the risky state: the button is the view's focus widget at the moment its layer is
    // hidden.
    open->setFocus();
    ASSERT_EQ(view.focusWidget(), open);
    {
        // The open panel has the keyboard while the file opens.
        QWidget panel;
        // A second active window takes the keyboard away, so the view has to drop its focus widget
        // while it is inactive itself. It goes out of scope at the end of the block, before the
        // view is activated again.
        panel.show();
        panel.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
        playFile(model);
        ASSERT_FALSE(shown(open));
    }
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    EXPECT_NE(view.focusWidget(), open);
    // The key goes to the window, not to a chosen widget, so it takes the normal path to whatever
    // holds the focus. Sent to the button directly, it would prove nothing.
    QTest::keyClick(view.windowHandle(), Qt::Key_Space);
    EXPECT_TRUE(desktop.openRequests.isEmpty()) << "Space pressed the hidden Open File button";
}

TEST_F(PlayerViewTest, ControlsHideAfterTheDelayAndComeBackWithActivity)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    PlayerViewModel& vm = view.viewModel();
    // Short enough for a quick test. The fixed waits of 150 ms below are more than twice as long,
    // so controls that are still visible after them are being held and not just waiting for their
    // turn.
    vm.setHideDelayMs(60);
    playFile(model);
    tick();
    EXPECT_FALSE(shown(child(view, "welcomeArea")));

    vm.pointerMovedInVideo();
    EXPECT_TRUE(shown(view.toolbar()));
    // The values streamed on failure are the states that can hold the controls, so a timeout tells
    // which one was still set.
    ASSERT_TRUE(waitUntil([&] { return !vm.controlsVisible(); }))
        << vm.hoveringControls() << vm.interacting() << vm.isAudioOnly() << vm.autoHidePending();
    EXPECT_FALSE(shown(view.toolbar()));
    EXPECT_FALSE(shown(child(view, "titleBar")));

    // A key brings them back, and they go again.
    vm.keyActivity();
    EXPECT_TRUE(shown(view.toolbar()));
    ASSERT_TRUE(waitUntil([&] { return !vm.controlsVisible(); }));

    // The pointer on the toolbar holds them; leaving it starts the wait again.
    vm.toolbarHoverChanged(true);
    // The hover has no time limit: after more than two delays the controls are still there. Only
    // the change back to false starts the countdown.
    QTest::qWait(150);
    EXPECT_TRUE(vm.controlsVisible());
    vm.toolbarHoverChanged(false);
    ASSERT_TRUE(waitUntil([&] { return !vm.controlsVisible(); }));

    // An open menu holds them until it closes.
    vm.pointerMovedInVideo();
    QMenu menu;
    menu.addAction(QStringLiteral("x"));
    // popup() returns at once, where exec() would block the test. The menu is not part of the view
    // and nobody tells the view model about it, so it must notice open menus by itself.
    menu.popup(view.mapToGlobal(QPoint(100, 100)));
    QTest::qWait(150);
    EXPECT_TRUE(vm.interacting());
    EXPECT_TRUE(vm.controlsVisible());
    menu.close();
    // Leaves the event loop time to deliver what follows from closing the menu before the hold is
    // checked.
    tick();
    EXPECT_FALSE(vm.interacting());
    ASSERT_TRUE(waitUntil([&] { return !vm.controlsVisible(); }));

    // Leaving the video column hides them at once, unless the pointer is still over it.
    vm.pointerMovedInVideo();
    vm.pointerLeftVideo(true);
    EXPECT_TRUE(vm.controlsVisible());
    // No wait before the next check: leaving the video hides the controls directly and does not go
    // through the delay. The call with true before it means that the pointer is still over the
    // column, and changes nothing.
    vm.pointerLeftVideo(false);
    EXPECT_FALSE(vm.controlsVisible());

    // An inactive window shows nothing on activity.
    vm.activationChanged(false);
    vm.keyActivity();
    EXPECT_FALSE(vm.controlsVisible());
}

TEST_F(PlayerViewTest, AudioOnlyMediaKeepsTheControlsAndTheTitle)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    PlayerViewModel& vm = view.viewModel();
    vm.setHideDelayMs(30);
    playFile(model, 100, QStringLiteral("files/song.m4a"));
    // This flag is not part of the snapshot in fake.next, so changing it alone would give the view
    // no reason to look again.
    engine->audio = true;
    engine->fake.next.position = 1; // a new snapshot makes the view look again
    ASSERT_TRUE(waitUntil([&] { return vm.isAudioOnly(); }));
    // For a picture this would hide the controls immediately. The 120 ms that follow are four
    // times the delay, so neither the direct hide nor the timed one may apply to audio.
    vm.pointerLeftVideo(false);
    QTest::qWait(120);
    EXPECT_TRUE(shown(view.toolbar()));
    EXPECT_TRUE(shown(child(view, "titleBar")));
    ASSERT_NE(view.videoSurface().audioView(), nullptr);
    EXPECT_EQ(view.videoSurface().audioView()->fallbackTitle(), QStringLiteral("song.m4a"));
    EXPECT_TRUE(view.videoSurface().audioView()->url().has_value());

    // Back to a picture: the presentation goes.
    engine->audio = false;
    engine->fake.next.position = 2;
    ASSERT_TRUE(waitUntil([&] { return !vm.isAudioOnly(); }));
    tick();
    // The audio view is expected to be removed, not just hidden, so code that uses audioView()
    // must be ready for null.
    EXPECT_EQ(view.videoSurface().audioView(), nullptr);
}

TEST_F(PlayerViewTest, SidePanelsExcludeEachOtherAndATransitionClosesSubtitles)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    // Counts the calls of the factory, to show at the end that a panel is built anew for every
    // opening.
    int subtitlePanels = 0;
    // The factory returns a widget without a parent, and the view puts it below itself, which is
    // why child() finds it later. The close function is the panel's one way to ask for its own
    // closing, so the fake ties it to its click.
    view.makeSubtitlePanel = [&](PlayerModel&, PlayerSession&, std::function<void()> close) {
        ++subtitlePanels;
        auto* button = new QPushButton(QStringLiteral("close"));
        button->setObjectName(QStringLiteral("fakeSubtitlePanel"));
        QObject::connect(button, &QPushButton::clicked, button, [close] { close(); });
        return button;
    };
    view.makeLibraryPanel = [](PlayerModel&) {
        auto* w = new QLabel(QStringLiteral("queue"));
        w->setObjectName(QStringLiteral("fakeLibraryPanel"));
        return w;
    };
    playFile(model);
    reveal(view);
    PlayerViewModel& vm = view.viewModel();
    auto* subtitles = view.toolbar()->subtitlesButton();
    ASSERT_TRUE(subtitles->isEnabled());
    QTest::mouseClick(subtitles, Qt::LeftButton);
    EXPECT_TRUE(vm.showsSubtitles());
    EXPECT_TRUE(subtitles->isActive());
    EXPECT_TRUE(shown(child(view, "fakeSubtitlePanel")));
    EXPECT_EQ(child(view, "sidePanel")->width(), 301);

    // One click has to do both: open the library and close the subtitles. The library flag lives
    // in the model and the subtitle flag in the view model, so the two must be kept in step across
    // both objects.
    QTest::mouseClick(child(view, "queueButton"), Qt::LeftButton);
    EXPECT_TRUE(model.showsLibrary());
    EXPECT_FALSE(vm.showsSubtitles());
    EXPECT_TRUE(shown(child(view, "fakeLibraryPanel")));
    EXPECT_FALSE(shown(child(view, "fakeSubtitlePanel")));

    // The same exclusion in the other direction, started from code and not from a button.
    vm.setShowsSubtitles(true);
    EXPECT_FALSE(model.showsLibrary());
    // The click runs the close function given to the factory, so this covers the way back from the
    // panel to the view model.
    QTest::mouseClick(child(view, "fakeSubtitlePanel"), Qt::LeftButton);
    EXPECT_FALSE(vm.showsSubtitles());

    // Opening another file closes the subtitle panel.
    vm.setShowsSubtitles(true);
    model.open({QUrl::fromLocalFile(makeFile(QStringLiteral("files/next.mp4")))}, false);
    ASSERT_TRUE(waitUntil([&] { return !vm.showsSubtitles(); }));
    // One panel for the click on the button, one for the opening after the library, and one for
    // the opening before the next file: three calls. A panel that was kept and reused would give
    // fewer.
    EXPECT_EQ(subtitlePanels, 3);
}

TEST_F(PlayerViewTest, TheSidePanelSlidesInAndOut)
{
    // Brings real durations back for this test, since the fixture's scale of 0 would skip the
    // slide. It has to be set before the panel opens; TearDown leaves the scale at 1 anyway.
    Durations::setScaleForTesting(1);
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    view.makeSubtitlePanel = [](PlayerModel&, PlayerSession&, std::function<void()>) { return new QLabel("panel"); };
    playFile(model);
    QWidget* panel = child(view, "sidePanel");
    view.viewModel().setShowsSubtitles(true);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_LT(panel->width(), 301); // on its way in
    // The full width alone does not mean the end. The graphics effect used on the way in must be
    // gone as well before the layout counts as settled.
    ASSERT_TRUE(waitUntil([&] { return panel->width() == 301 && !panel->graphicsEffect(); }));
    // The video column gives up exactly the panel's width: 960 - 301 = 659 for the default size.
    EXPECT_EQ(view.videoColumn()->width(), view.width() - 301);
    view.viewModel().setShowsSubtitles(false);
    ASSERT_TRUE(waitUntil([&] { return !panel->isVisible(); }));
    // The column takes the width back on the layout's next pass (late in a slow build).
    EXPECT_TRUE(waitUntil([&] { return view.videoColumn()->width() == view.width(); }));
    EXPECT_EQ(view.videoColumn()->width(), view.width());
}

TEST_F(PlayerViewTest, DropsOpenOnlyLocalFilesAndOnlyInTheMainPlayer)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    const QUrl file = QUrl::fromLocalFile(makeFile(QStringLiteral("files/dropped.mp4")));
    const QUrl web(QStringLiteral("https://example.com/v.mp4"));
    PlayerViewModel& vm = view.viewModel();
    // A mixed drop is filtered, not refused: the web address is left out and the local file
    // remains. A drop with nothing local in it returns false and must not reach the engine.
    EXPECT_EQ(vm.acceptedDrop({web, file}), QList<QUrl>{file});
    EXPECT_FALSE(vm.drop({web}));
    // An open would reach the engine through the event loop, so the empty list means something
    // only after a pause.
    tick();
    EXPECT_TRUE(engine->fake.opened.isEmpty());
    EXPECT_TRUE(vm.drop({web, file}));
    ASSERT_TRUE(waitUntil([&] { return engine->fake.opened == QList<QUrl>{file}; }));

    for (auto [isPrivate, isPreview] : {std::pair{true, false}, std::pair{false, true}}) {
        // From here on `engine` is the engine of this new model, so the empty list below speaks of
        // the private or the preview player and not of the main one, which did open the file.
        PlayerModel& other = makeModel(isPrivate, isPreview);
        PlayerView& otherView = makeView(other);
        EXPECT_FALSE(otherView.viewModel().drop({file}));
        tick();
        EXPECT_TRUE(engine->fake.opened.isEmpty());
    }
}

TEST_F(PlayerViewTest, TheErrorCardOffersNetworkButtonsOnlyForANetworkStreamOfTheMainPlayer)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    playFile(model);
    // The scripted engine fails as a real one would, through its reported state. The view hears of
    // it from the session, so the card appears only after a poll.
    engine->fake.next.state = PlaybackState::failed;
    ASSERT_TRUE(waitUntil([&] { return shown(child(view, "errorCard")); }));
    EXPECT_EQ(child(view, "errorText")->property("textKey").toString(), QStringLiteral("playback_error"));
    EXPECT_FALSE(shown(child(view, "retryPlaybackButton")));
    // Either of two results will do: the toolbar is hidden, or it is visible with play disabled.
    // What must not happen is a visible toolbar that offers play for failed media.
    EXPECT_FALSE(shown(view.toolbar()) && view.toolbar()->toolbarModel().playEnabled());

    model.openNetwork(NetworkMedia(QStringLiteral("https://example.com/live.m3u8")));
    // The session must have become a network session before the failure is set, because the text
    // and the buttons of the card depend on that.
    ASSERT_TRUE(waitUntil([&] { return !engine->fake.opened.isEmpty() && model.session().isNetwork(); }));
    engine->fake.next.state = PlaybackState::failed;
    ASSERT_TRUE(waitUntil([&] { return shown(child(view, "retryPlaybackButton")); }));
    EXPECT_EQ(child(view, "errorText")->property("textKey").toString(), QStringLiteral("network_playback_error"));
    EXPECT_TRUE(shown(child(view, "openNetworkButton")));
    QTest::mouseClick(child(view, "openNetworkButton"), Qt::LeftButton);
    EXPECT_TRUE(model.showsNetworkAddress());

    // A download preview never offers them: it has no address to retry and cannot open one.
    PlayerModel& preview = makeModel(false, true);
    PlayerView& previewView = makeView(preview);
    EXPECT_FALSE(previewView.viewModel().errorCardShowsButtons());
    // The buttons are not on offer here, so the actions are called directly. They have to refuse
    // by themselves and not rely on the hidden buttons.
    previewView.viewModel().retryPlayback();
    previewView.viewModel().openNetworkAddress();
    EXPECT_FALSE(preview.showsNetworkAddress());
}

TEST_F(PlayerViewTest, TheAlertShowsTheKeyAndOffersTheFolderChoiceForScreenshotErrors)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    (void)view;
    // The answer is queued first because the alert is answered as soon as it is shown. 1 is an
    // index into the buttons, so it picks the second one, "ok"; 0 would have picked the folder
    // choice.
    desktop.alertAnswers.push_back(1);
    model.setErrorKey(QStringLiteral("screenshot_directory_error"));
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_EQ(desktop.alerts[0].title, localized(QStringLiteral("cannot_complete_action")));
    EXPECT_EQ(desktop.alerts[0].buttons,
              QStringList({localized(QStringLiteral("screenshot_choose_directory")), localized(QStringLiteral("ok"))}));
    // Answering the alert also clears the key in the model. Without that the same error would stay
    // pending after the user has seen it.
    EXPECT_FALSE(model.errorKey().has_value());
    EXPECT_TRUE(desktop.openRequests.isEmpty()); // "ok" chooses nothing

    model.setErrorKey(QStringLiteral("queue_limit"));
    ASSERT_EQ(desktop.alerts.size(), 2);
    EXPECT_EQ(desktop.alerts[1].buttons, QStringList{localized(QStringLiteral("ok"))});
    EXPECT_EQ(desktop.alerts[1].message, localized(QStringLiteral("queue_limit")));
    // A missing key still gives a readable text, the general playback error, and never an empty
    // alert.
    EXPECT_EQ(PlayerViewModel::alertMessage(std::nullopt), localized(QStringLiteral("playback_error")));
}

TEST_F(PlayerViewTest, PictureInPictureOverlaysAndTheirButtons)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    playFile(model);
    // Support has to be on before the state changes, or there would be nothing to enter. Both
    // values belong to the engine and reach the view by polling.
    engine->pipSupported = true;
    engine->pip.entering = true;
    ASSERT_TRUE(waitUntil([&] { return shown(child(view, "playbackOverlay")); }));
    EXPECT_EQ(child(view, "overlayText")->property("textKey").toString(), QStringLiteral("entering_pip"));
    EXPECT_EQ(child(view, "overlayButton")->property("textKey").toString(), QStringLiteral("cancel_pip"));
    // While entering, the button cancels. It uses the same toggle as the way in and the way out,
    // so the test counts toggles and does not look for a separate cancel call.
    QTest::mouseClick(child(view, "overlayButton"), Qt::LeftButton);
    EXPECT_EQ(engine->pipToggles, 1);

    // Playing in the floating window: a backdrop over the whole column, and the way back.
    engine->pip = PlayerEngine::PictureInPicture{false, true, true, 0};
    // Two separate facts are awaited: the floating window is active, and it owns the playback. The
    // overlay text and the toolbar symbol are checked only once both have reached the model.
    ASSERT_TRUE(waitUntil([&] { return model.activePiP() && model.ownsPiP(); }));
    tick();
    EXPECT_EQ(child(view, "overlayText")->property("textKey").toString(), QStringLiteral("playing_in_pip"));
    // The geometry of the overlay is relative to its parent, so it is compared with the column's
    // own rectangle, which starts at 0,0.
    EXPECT_EQ(child(view, "playbackOverlay")->geometry(), view.videoColumn()->rect());
    reveal(view);
    tick();
    EXPECT_EQ(symbol(child(view, "pipButton")), QStringLiteral("pip.exit"));
    EXPECT_TRUE(view.toolbar()->findChild<ToolbarIconButton*>(QStringLiteral("pipButton"))->isActive());
    QTest::mouseClick(child(view, "overlayButton"), Qt::LeftButton);
    EXPECT_EQ(engine->pipToggles, 2);
}

// MARK: toolbar

TEST_F(PlayerViewTest, TheToolbarShowsALocalFile)
{
    PlayerModel& model = makeModel();
    bool libraryShown = false;
    model.showMediaLibrary = [&] { libraryShown = true; };
    PlayerView& view = makeView(model);
    // 3725 seconds are more than an hour, so the duration label has to use the long form, 1:02:05,
    // while the elapsed label keeps the short one.
    playFile(model, 3725);
    reveal(view);
    tick();
    PlaybackToolbar& bar = *view.toolbar();
    EXPECT_EQ(child<QLabel>(bar, "durationTime")->text(), QStringLiteral("1:02:05"));
    EXPECT_EQ(child<QLabel>(bar, "elapsedTime")->text(), QStringLiteral("0:00"));
    // The symbol names what a click would do, so media that is playing shows pause.
    EXPECT_EQ(symbol(child(bar, "playPauseButton")), QStringLiteral("pause.fill"));
    EXPECT_EQ(child(bar, "playPauseButton")->toolTip(), localized(QStringLiteral("pause")));
    EXPECT_EQ(symbol(child(bar, "skipBackwardButton")), QStringLiteral("gobackward.10"));
    EXPECT_EQ(child(bar, "skipForwardButton")->toolTip(), QStringLiteral("Forward 10 Seconds"));
    EXPECT_FALSE(shown(child(bar, "statusText")));
    EXPECT_FALSE(shown(child(bar, "audioTrackButton")));
    EXPECT_FALSE(shown(child(bar, "player_previous_media"))); // one record queued
    EXPECT_TRUE(shown(child(bar, "pipButton")));
    EXPECT_FALSE(child(bar, "pipButton")->isEnabled()); // the scripted engine cannot start it
    EXPECT_TRUE(child(bar, "queueButton")->isEnabled());
    QTest::mouseClick(child(bar, "player_open_media_library"), Qt::LeftButton);
    EXPECT_TRUE(libraryShown);
    // Keyboard focus must not move to a toolbar button on a click, or the next Space would press
    // that button. A new button in the bar needs the same policy to pass.
    for (QAbstractButton* button : bar.findChildren<QAbstractButton*>()) {
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->objectName().toStdString();
    }

    // Volume symbol: muted only at exactly 0.
    for (auto [volume, name] : {std::pair{0.0, "speaker.slash"}, std::pair{1.0, "speaker.wave.2"}}) {
        engine->fake.next.volume = volume;
        tick();
        EXPECT_EQ(symbol(child(bar, "volumeButton")), QString::fromLatin1(name));
    }

    // Skipping uses the interval from the defaults, read when it changes.
    defaults->setValue(QStringLiteral("playback.seekIntervalSeconds"), 30);
    engine->fake.next.position = 12;
    tick();
    EXPECT_EQ(symbol(child(bar, "skipBackwardButton")), QStringLiteral("gobackward.30"));
    QTest::mouseClick(child(bar, "skipBackwardButton"), Qt::LeftButton);
    ASSERT_FALSE(engine->fake.seeks.isEmpty());
    // 12 - 30 = -18, which the session raises to 0 before the engine sees it.
    EXPECT_EQ(engine->fake.seeks.last(), 0); // -18 clamped by the session
    // The scripted seek has moved the position to 0, and the session needs a poll to learn that.
    // The forward skip then counts from there: 0 + 30 = 30. Without the pause it could start from
    // the old 12.
    tick();
    QTest::mouseClick(child(bar, "skipForwardButton"), Qt::LeftButton);
    EXPECT_EQ(engine->fake.seeks.last(), 30);

    // A narrow column (a side panel takes 300 px) gets the compact bar: no skip buttons.
    view.makeSubtitlePanel = [](PlayerModel&, PlayerSession&, std::function<void()>) { return new QWidget; };
    view.viewModel().setShowsSubtitles(true);
    reveal(view);
    tick();
    // With the panel open the column has 960 - 301 = 659 left, which is below 760, so the bar
    // changes to its compact form.
    EXPECT_LT(view.videoColumn()->width(), 760);
    EXPECT_TRUE(bar.toolbarModel().compact());
    EXPECT_FALSE(shown(child(bar, "skipBackwardButton")));
    EXPECT_TRUE(shown(child(bar, "playPauseButton")));
}

TEST_F(PlayerViewTest, ScrubbingSendsOneSeekAtReleaseAndTheThumbIgnoresPlaybackMeanwhile)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    playFile(model, 200);
    engine->fake.next.position = 10;
    reveal(view);
    tick();
    PlaybackToolbar& bar = *view.toolbar();
    PlaybackSlider* slider = bar.seekSlider();
    auto* elapsed = child<QLabel>(bar, "elapsedTime");
    // Seeks are counted from here, so earlier ones do not disturb the check that a whole drag adds
    // exactly one.
    const int seeksBefore = int(engine->fake.seeks.size());

    const int y = slider->height() / 2;
    // Pointer positions come from the slider's own mapping of seconds to pixels, so the test does
    // not depend on the width or the margins of the bar.
    const int target = slider->positionOf(90);
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->positionOf(10), y));
    // Moves in steps of 7 pixels, as a hand would. The steps can miss the end, so one more move
    // after the loop lands exactly on the target.
    for (int x = slider->positionOf(10); x <= target; x += 7) {
        QTest::mouseMove(slider, QPoint(x, y));
    }
    QTest::mouseMove(slider, QPoint(target, y));
    EXPECT_TRUE(view.viewModel().interacting());
    // Playback moves on; the thumb and the elapsed text stay with the pointer.
    engine->fake.next.position = 11;
    tick();
    EXPECT_EQ(int(engine->fake.seeks.size()), seeksBefore);
    // The thumb's value goes through the same mapping as the pointer, so both must give the same
    // pixel. The engine has meanwhile moved to 11, which must not pull the thumb back.
    EXPECT_EQ(slider->positionOf(slider->value()), target);
    EXPECT_EQ(elapsed->text(), formatPlaybackTime(slider->value()));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(target, y));
    ASSERT_EQ(int(engine->fake.seeks.size()), seeksBefore + 1);
    // A pixel is worth about 200 / width seconds, so the seek can miss 90 by that much. The extra
    // 0.01 covers rounding.
    EXPECT_NEAR(engine->fake.seeks.last(), 90, 200.0 / slider->width() + 0.01);
    EXPECT_FALSE(view.viewModel().interacting());
    tick();
    // After the release the text follows playback again. It is compared with the engine's position
    // and not with 90, because the seek landed on a pixel's value.
    EXPECT_EQ(elapsed->text(), formatPlaybackTime(engine->fake.next.position));

    // Losing the timeline in the middle of a drag sends nothing.
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->positionOf(50), y));
    QTest::mouseMove(slider, QPoint(slider->positionOf(60), y));
    // A duration of 0 means that there is no timeline. The scrub has to end on this change and not
    // at the release, which comes to a slider that is already hidden and must send nothing: the
    // count stays at one seek.
    engine->fake.next.duration = 0;
    tick();
    EXPECT_FALSE(bar.toolbarModel().scrubbing());
    EXPECT_FALSE(shown(child(bar, "timelineRow")));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->positionOf(60), y));
    EXPECT_EQ(int(engine->fake.seeks.size()), seeksBefore + 1);
}

TEST_F(PlayerViewTest, ANetworkStreamWithoutATimelineShowsItsStatusInsteadOfTheTimeline)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    PlaybackToolbar& bar = *view.toolbar();
    model.openNetwork(NetworkMedia(QStringLiteral("https://example.com/live.m3u8")));
    ASSERT_TRUE(waitUntil([&] { return !engine->fake.opened.isEmpty(); }));
    reveal(view);
    tick();
    auto* status = child<QLabel>(bar, "statusLabel");
    // The stream is open but has not started, so both the toolbar and the overlay say that it is
    // connecting. The overlay already has its button, which lets the user give up.
    EXPECT_EQ(status->text(), localized(QStringLiteral("network_connecting")));
    EXPECT_EQ(child(view, "overlayText")->property("textKey").toString(), QStringLiteral("network_connecting"));
    EXPECT_TRUE(shown(child(view, "overlayButton")));

    // Starts playing with a duration of 0. For a network stream this takes away the timeline and,
    // with it, speed, skipping and picture in picture.
    engine->fake.play(0, 0, false);
    reveal(view);
    tick();
    tick();
    EXPECT_FALSE(shown(child(bar, "timelineRow")));
    for (const char* hidden : {"speedButton", "skipBackwardButton", "skipForwardButton", "pipButton"}) {
        EXPECT_FALSE(shown(child(bar, hidden))) << hidden;
    }
    EXPECT_EQ(status->text(), localized(QStringLiteral("live_stream")));
    EXPECT_TRUE(shown(child(bar, "statusSymbol")));
    EXPECT_FALSE(shown(child(view, "playbackOverlay")));

    // Buffering replaces the live text, hides its symbol and brings the overlay back, although the
    // stream still counts as playing.
    engine->fake.next.isBuffering = true;
    tick();
    EXPECT_EQ(status->text(), localized(QStringLiteral("network_buffering")));
    EXPECT_FALSE(shown(child(bar, "statusSymbol")));
    EXPECT_EQ(child(view, "overlayText")->property("textKey").toString(), QStringLiteral("network_buffering"));
    // The overlay's button closes the media.
    QTest::mouseClick(child(view, "overlayButton"), Qt::LeftButton);
    // Closing takes a few rounds of the event loop. A session without a file name is the sign that
    // it is done, and only then is the next file opened.
    ASSERT_TRUE(waitUntil([&] { return !model.session().fileName().has_value(); }));

    // A local file of unknown duration keeps speed and picture in picture.
    playFile(model, 0);
    reveal(view);
    tick();
    EXPECT_EQ(status->text(), localized(QStringLiteral("unknown_duration")));
    EXPECT_TRUE(shown(child(bar, "speedButton")));
    EXPECT_TRUE(shown(child(bar, "pipButton")));
}

TEST_F(PlayerViewTest, PopoversCloseWhenTheirControlBecomesImpossible)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    playFile(model);
    PlaybackToolbar& bar = *view.toolbar();
    auto audio = [](QString id) {
        PlaybackTrack t;
        t.id = id;
        t.kind = PlaybackTrack::Kind::audio;
        t.language = QStringLiteral("eng");
        return t;
    };
    // Two tracks are needed for the button to appear, since with one there is nothing to choose.
    // The test later drops to one track to make the button go.
    engine->fake.next.tracks = {audio("1"), audio("2")};
    engine->fake.next.audioTrackID = QStringLiteral("1");
    reveal(view);
    tick();
    ASSERT_TRUE(shown(child(bar, "audioTrackButton")));
    QTest::mouseClick(child(bar, "audioTrackButton"), Qt::LeftButton);
    // The popover is a window of its own and not a child of the view, so it has to be looked for
    // among the top-level windows of the application.
    auto* tracks = QApplication::topLevelWidgets().isEmpty() ? nullptr : [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = w->findChild<TrackControlsView*>())
                return found;
        return static_cast<TrackControlsView*>(nullptr);
    }();
    ASSERT_NE(tracks, nullptr);
    EXPECT_TRUE(view.viewModel().interacting());
    // Three rows for two tracks: "off" comes first, and the tracks follow from index 1. That gives
    // the height of 88 from the rules above, and puts the mark for track "1" on row 1.
    ASSERT_EQ(tracks->rows().size(), 3);
    EXPECT_EQ(tracks->list()->height(), 88);
    EXPECT_TRUE(tracks->rows()[1]->isSelected());
    EXPECT_FALSE(tracks->rows()[0]->isSelected());
    // The media now has one audio track: the popover closes and the button goes.
    engine->fake.next.tracks = {audio("1")};
    tick();
    EXPECT_FALSE(bar.toolbarModel().showsAudio());
    EXPECT_FALSE(shown(child(bar, "audioTrackButton")));
    // The popover held the controls as an open menu does. If it went without releasing them, they
    // would never hide again.
    EXPECT_FALSE(view.viewModel().interacting());

    // Speed: opening, then media that cannot change its rate.
    QTest::mouseClick(child(bar, "speedButton"), Qt::LeftButton);
    EXPECT_TRUE(bar.toolbarModel().showsSpeed());
    model.openNetwork(NetworkMedia(QStringLiteral("https://example.com/live.m3u8")));
    // Opening a stream takes the speed control away, and its open popover must go with it. This
    // happens during the change of media, so it is awaited.
    ASSERT_TRUE(waitUntil([&] { return !bar.toolbarModel().showsSpeed(); }));
}

TEST_F(PlayerViewTest, TheSpeedPickerSetsTheRateOnlyWhenItCan)
{
    PlayerModel& model = makeModel();
    int selects = 0;
    // Nothing is open, so the session cannot set a rate. The rows are disabled, and a click
    // reaches neither the engine nor the callback that would close the picker.
    PlaybackSpeedView idle(model.session(), [&] { ++selects; });
    ASSERT_EQ(idle.rows().size(), 8);
    for (PickerRow* row : idle.rows()) {
        EXPECT_FALSE(row->isEnabled());
    }
    idle.show();
    QTest::mouseClick(idle.rows()[5], Qt::LeftButton);
    EXPECT_EQ(selects, 0);
    EXPECT_TRUE(engine->fake.rates.isEmpty());

    playFile(model);
    // Close enough to 1 to mark the row of the normal speed, which is row 3.
    engine->fake.next.rate = 1.004;
    tick();
    PlaybackSpeedView view(model.session(), [&] { ++selects; });
    view.show();
    EXPECT_TRUE(view.rows()[3]->isSelected());
    EXPECT_EQ(view.rows()[3]->text(), formatPlaybackRate(1.0));
    // A click on the marked row is not ignored: it sends exactly 1.0, which corrects the reported
    // 1.004, and it runs the callback like any other choice.
    QTest::mouseClick(view.rows()[3], Qt::LeftButton); // the selected one again
    EXPECT_EQ(engine->fake.rates.last(), 1.0);
    QTest::mouseClick(view.rows()[5], Qt::LeftButton);
    EXPECT_EQ(engine->fake.rates.last(), 1.5);
    // Two clicks on this picker and none counted from the disabled one.
    EXPECT_EQ(selects, 2);
    EXPECT_TRUE(view.rows()[5]->isSelected());
    // A rate that fits no row takes the mark away from all of them; the picker does not fall back
    // to the nearest speed.
    engine->fake.next.rate = 1.01;
    tick();
    for (PickerRow* row : view.rows()) {
        EXPECT_FALSE(row->isSelected());
    }
}

TEST_F(PlayerViewTest, TheAudioPickerChoosesOffAndClosesEvenWhenRefused)
{
    PlayerModel& model = makeModel();
    int selects = 0;
    // Without media the list still has its "off" row, marked as selected, and the height for no
    // tracks, 28.
    TrackControlsView none(model.session(), [&] { ++selects; });
    ASSERT_EQ(none.rows().size(), 1);
    EXPECT_TRUE(none.rows()[0]->isSelected());
    EXPECT_EQ(none.list()->height(), 28);
    none.show();
    // Unlike the speed picker, the row stays clickable here. The session refuses the choice, so
    // the engine hears nothing, but the callback still runs and the popover can close.
    QTest::mouseClick(none.rows()[0], Qt::LeftButton); // nothing open: refused, still closes
    EXPECT_EQ(selects, 1);
    EXPECT_TRUE(engine->fake.audioSelections.isEmpty());

    playFile(model);
    PlaybackTrack a;
    a.id = QStringLiteral("7");
    // Far wider than the popover. The row must keep the height of 28 checked below, because the
    // list computes its own height from the number of rows and not from their contents.
    a.title = QStringLiteral("A very long commentary title that cannot fit in the popover at all");
    engine->fake.next.tracks = {a};
    engine->fake.next.audioTrackID = QStringLiteral("7");
    tick();
    TrackControlsView view(model.session(), [&] { ++selects; });
    view.show();
    ASSERT_EQ(view.rows().size(), 2);
    EXPECT_TRUE(view.rows()[1]->isSelected());
    EXPECT_EQ(view.rows()[1]->height(), 28);
    QTest::mouseClick(view.rows()[0], Qt::LeftButton);
    ASSERT_EQ(engine->fake.audioSelections.size(), 1);
    // "Off" reaches the engine as an empty optional, not as an empty id.
    EXPECT_FALSE(engine->fake.audioSelections[0].has_value());
    EXPECT_EQ(selects, 2);
}

TEST_F(PlayerViewTest, QueueButtonsFollowTheQueueAndPlayPauseFollowsWhatTheSessionAllows)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    const QUrl a = QUrl::fromLocalFile(makeFile(QStringLiteral("files/a.mp4")));
    const QUrl b = QUrl::fromLocalFile(makeFile(QStringLiteral("files/b.mp4")));
    // Two files make the queue buttons appear; with one record they are hidden. The first file
    // plays, so there is nothing before it and something after it.
    model.open({a, b}, false);
    ASSERT_TRUE(playOpened(model, a));
    reveal(view);
    tick();
    PlaybackToolbar& bar = *view.toolbar();
    ASSERT_TRUE(shown(child(bar, "player_previous_media")));
    EXPECT_FALSE(child(bar, "player_previous_media")->isEnabled());
    EXPECT_TRUE(child(bar, "player_next_media")->isEnabled());
    QTest::mouseClick(child(bar, "player_next_media"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return engine->fake.opened.contains(b); }));

    // Play/pause toggles and is refused while nothing can be edited.
    engine->fake.play(100);
    // The controls can hide again while the session settles, so every round reveals them before it
    // looks at the button.
    ASSERT_TRUE(waitUntil(
        [&] {
            reveal(view);
            return child(bar, "playPauseButton")->isEnabled();
        }));
    QTest::mouseClick(child(bar, "playPauseButton"), Qt::LeftButton);
    EXPECT_EQ(engine->fake.pauses.last(), true);

    // Private and preview players never show previous and next, nor a usable queue button.
    for (auto [isPrivate, isPreview] : {std::pair{true, false}, std::pair{false, true}}) {
        PlayerModel& other = makeModel(isPrivate, isPreview);
        PlayerView& otherView = makeView(other);
        // The model is asked instead of the widgets, so the result does not depend on whether the
        // toolbar is visible, which it is not with nothing loaded.
        EXPECT_FALSE(otherView.toolbar()->toolbarModel().queueTransportShown());
        EXPECT_FALSE(otherView.toolbar()->toolbarModel().queueEnabled());
    }
}

// MARK: video surface

TEST_F(PlayerViewTest, TheVideoSurfaceTellsClicksDoubleClicksAndDragsApart)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    playFile(model);
    QWidget* surface = view.videoSurface().widget();
    // The waits below use the platform's own double-click time. A fixed number could be too short
    // on a desktop with a slower setting.
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const QPoint centre = surface->rect().center();
    const int pausesBefore = int(engine->fake.pauses.size());

    // A single click counts once a double click can no longer come.
    QTest::mouseClick(surface, Qt::LeftButton, {}, centre);
    // Checked directly after the click: nothing may have happened yet, since a second click could
    // still turn it into a double click. The toggle comes once that time is over.
    EXPECT_EQ(int(engine->fake.pauses.size()), pausesBefore);
    ASSERT_TRUE(waitUntil([&] { return int(engine->fake.pauses.size()) == pausesBefore + 1; }));

    // A double click does not toggle playback; a right click does nothing.
    QTest::mouseDClick(view.windowHandle(), Qt::LeftButton, {}, surface->mapTo(&view, centre));
    ASSERT_TRUE(waitUntil([&] { return view.isFullScreen(); }));
    QTest::mouseDClick(view.windowHandle(), Qt::LeftButton, {}, surface->mapTo(&view, centre));
    ASSERT_TRUE(waitUntil([&] { return !view.isFullScreen(); }));
    QTest::mouseClick(surface, Qt::RightButton, {}, centre);
    // Waits longer than a single click would take to count, so a toggle left over from either
    // double click or from the right click would show in the next check.
    QTest::qWait(interval + 150);
    EXPECT_EQ(int(engine->fake.pauses.size()), pausesBefore + 1);

    // Press, move, release: a window drag, no click.
    QTest::mousePress(surface, Qt::LeftButton, {}, centre);
    QTest::mouseMove(surface, centre + QPoint(40, 10));
    QTest::mouseRelease(surface, Qt::LeftButton, {}, centre + QPoint(40, 10));
    QTest::qWait(interval + 150);
    EXPECT_EQ(int(engine->fake.pauses.size()), pausesBefore + 1);
    // The movement turned the press into a window drag, which is counted once. The release after
    // it must not be taken for a click, and the pause count above shows that it was not.
    EXPECT_EQ(view.videoSurface().windowDrags(), 1);

    // While picture in picture owns playback a click does nothing.
    engine->pip.ownsPlayback = true;
    ASSERT_TRUE(waitUntil([&] { return model.ownsPiP(); }));
    QTest::mouseClick(surface, Qt::LeftButton, {}, centre);
    QTest::qWait(interval + 150);
    EXPECT_EQ(int(engine->fake.pauses.size()), pausesBefore + 1);
}

// A window that comes up under the pointer between the two clicks of a double click (a player
// window opened by the first click, say) gets only the second press: that is no double click of
// its surface, and no click either.
TEST_F(PlayerViewTest, ADoubleClickBegunOnAnotherWindowIsNoGestureOfTheSurface)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    playFile(model);
    QWidget* surface = view.videoSurface().widget();
    // One point on the screen serves both windows; each press maps it into the coordinates of its
    // own window.
    const QPoint global = surface->mapToGlobal(surface->rect().center());
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const int pausesBefore = int(engine->fake.pauses.size());

    QWidget other;
    // 120 by 80 with its centre on the point, so the first click surely lands on this window and
    // not on the video behind it.
    other.setGeometry(QRect(global - QPoint(60, 40), QSize(120, 80)));
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QWindow* first = other.windowHandle();
    QTest::mousePress(first, Qt::LeftButton, {}, first->mapFromGlobal(global));
    QTest::mouseRelease(first, Qt::LeftButton, {}, first->mapFromGlobal(global));
    other.hide();
    // The second press comes within the double-click time, at the same place, on the video.
    QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
    QWindow* second = view.windowHandle();
    QTest::mousePress(second, Qt::LeftButton, {}, second->mapFromGlobal(global));
    QTest::mouseRelease(second, Qt::LeftButton, {}, second->mapFromGlobal(global));
    // Long enough for a delayed single click to count as well, so the two checks below rule out
    // both gestures.
    runEventsFor(interval + 150);
    EXPECT_FALSE(view.isFullScreen());
    EXPECT_EQ(int(engine->fake.pauses.size()), pausesBefore);

    // Both clicks on the video are a double click.
    QTest::mouseDClick(second, Qt::LeftButton, {}, second->mapFromGlobal(global));
    EXPECT_TRUE(waitUntil([&] { return view.isFullScreen(); }));
}

TEST_F(PlayerViewTest, AnErrorSetBeforeTheViewExistsIsShownOnceTheViewIsOnScreen)
{
    // A folder where the database belongs: the main player starts without its history.
    QDir().mkpath(PlayerModel::supportFolder() + QStringLiteral("/playback.sqlite"));
    PlayerModel& model = makeModel();
    // The error is set while the model is being made, when no view exists that could show it. The
    // key has to wait in the model until one comes.
    ASSERT_EQ(model.errorKey(), QStringLiteral("library_save_error"));
    makeView(model);
    ASSERT_TRUE(waitUntil([&] { return !desktop.alerts.isEmpty(); }));
    EXPECT_EQ(desktop.alerts[0].message, localized(QStringLiteral("library_save_error")));
    EXPECT_FALSE(model.errorKey().has_value());
    // One more round of polling must not show the same message again, although the view has now
    // looked at the model both when it appeared and later.
    tick();
    EXPECT_EQ(desktop.alerts.size(), 1);
}

TEST_F(PlayerViewTest, EachErrorReachesTheUserOnceEvenWhileAnAlertIsUp)
{
    PlayerModel& model = makeModel();
    makeView(model);
    // Alerts now stay up until answerAlert is called. That is what lets a second error arrive
    // while the first is still on screen.
    desktop.holdsAlerts = true;
    // 501 files, the first of them unreadable: two messages, the second while the first is up.
    QList<QUrl> urls{QUrl::fromLocalFile(makeFile(QStringLiteral("files/0.mp4")) + QStringLiteral(".gone"))};
    for (int i = 1; i <= 500; ++i) {
        urls << QUrl::fromLocalFile(makeFile(QStringLiteral("files/%1.mp4").arg(i)));
    }
    // Both errors arise within this one call. The first alert goes up at once, and the second
    // message has to wait behind it; kept in a single key without a queue, it would be lost or
    // replace the first.
    model.open(urls, false);
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_EQ(desktop.alerts[0].message, localized(QStringLiteral("file_access_error")));
    // The same message again while it is up is not repeated.
    model.setErrorKey(QStringLiteral("file_access_error"));
    EXPECT_EQ(desktop.alerts.size(), 1);

    // The answer to the first alert brings up the second one directly, without another poll. The
    // key is still set then, because the second message has not been answered, and is cleared with
    // the next answer.
    desktop.answerAlert(0);
    ASSERT_EQ(desktop.alerts.size(), 2);
    EXPECT_EQ(desktop.alerts[1].message, localized(QStringLiteral("queue_limit")));
    EXPECT_TRUE(model.errorKey().has_value());
    desktop.answerAlert(0);
    EXPECT_FALSE(model.errorKey().has_value());
    EXPECT_EQ(desktop.alerts.size(), 2);
    EXPECT_TRUE(desktop.openAlerts.empty());
}

TEST_F(PlayerViewTest, TheSessionsFailureCountersBecomeMessagesOncePerFailure)
{
    // Time moves only when the test advances it, so the session's time limit can be passed without
    // a real wait.
    ManualClock clock;
    PlayerModel& model = makeModel(false, false, 10, &clock);
    makeView(model);
    // Seeks are recorded but no longer change the position. This makes the resume below fail by
    // running out of time.
    engine->fake.seeksLand = false;

    // A resume position the seek never reaches.
    const QUrl url = QUrl::fromLocalFile(makeFile(QStringLiteral("files/resumed.mp4")));
    // Opens through the session and not through the model, because this call takes the position to
    // resume at, 50 seconds.
    model.session().open(std::make_shared<FakeLease>(url), 50);
    ASSERT_TRUE(playOpened(model, url));
    ASSERT_TRUE(waitUntil([&] { return engine->fake.seeks.contains(50.0); }));
    // The clock must be moved after the seek was sent, since the wait for it starts then. Six
    // seconds are past the limit for reaching the position.
    clock.advance(6);
    ASSERT_TRUE(waitUntil([&] { return desktop.alerts.size() == 1; }));
    EXPECT_EQ(desktop.alerts[0].message, localized(QStringLiteral("resume_error")));

    // A control the engine could not apply.
    engine->fake.next.controlFailureID += 1;
    ASSERT_TRUE(waitUntil([&] { return desktop.alerts.size() == 2; }));
    EXPECT_EQ(desktop.alerts[1].message, localized(QStringLiteral("track_control_error")));

    // A loop whose seek back to its start ends in a failed state: the loop goes, with its message.
    engine->fake.next.position = 10;
    // The session marks the position it knows, so it needs a poll to see 10 before the start is
    // set, and another to see 12 before the end.
    tick();
    model.session().markLoopStart();
    engine->fake.next.position = 12;
    tick();
    model.session().markLoopEnd();
    ASSERT_TRUE(model.session().loopEnd().has_value());
    const qsizetype seeks = engine->fake.seeks.size();
    // Half a second past the end of the loop, 12, so the session sends the engine back to the
    // start. The number of seeks from before tells this new one apart.
    engine->fake.next.position = 12.5;
    ASSERT_TRUE(waitUntil([&] { return engine->fake.seeks.size() > seeks; }));
    // The failure comes while the seek back is still open, because seeks do not land in this test.
    // That makes it a failure of the loop, which is dropped together with its marks.
    engine->fake.next.state = PlaybackState::failed;
    ASSERT_TRUE(waitUntil([&] { return desktop.alerts.size() == 3; }));
    EXPECT_EQ(desktop.alerts[2].message, localized(QStringLiteral("loop_error")));
    EXPECT_FALSE(model.session().loopStart().has_value());
    tick();
    EXPECT_EQ(desktop.alerts.size(), 3);
}

TEST_F(PlayerViewTest, AMenuDeletedWhileOpenNoLongerHoldsTheControls)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    PlayerViewModel& vm = view.viewModel();
    vm.setHideDelayMs(60);
    playFile(model);
    vm.pointerMovedInVideo();
    // A menu of another window that goes while it is open (a preview window closed on stop).
    auto* other = new QWidget;
    // The menu is a child of the other window, so deleting that window destroys it while it is
    // still open. It must not be deleted a second time.
    auto* menu = new QMenu(other);
    menu->addAction(QStringLiteral("x"));
    menu->popup(view.mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(waitUntil([&] { return vm.interacting(); }));
    delete other;
    // Checked without a pause: the hold has to end with the deletion itself. A count that waited
    // for the menu's normal closing would keep the controls on screen for good.
    EXPECT_FALSE(vm.interacting());
    ASSERT_TRUE(waitUntil([&] { return !vm.controlsVisible(); }));

    // Menus still hold them afterwards.
    vm.pointerMovedInVideo();
    // Shows that the deletion left the bookkeeping right: a later menu holds the controls again,
    // and closing it releases them, neither too early nor too late.
    QMenu again;
    again.addAction(QStringLiteral("y"));
    again.popup(view.mapToGlobal(QPoint(100, 100)));
    ASSERT_TRUE(waitUntil([&] { return vm.interacting(); }));
    again.close();
    EXPECT_FALSE(vm.interacting());
}

TEST_F(PlayerViewTest, FullScreenComesAndGoesAndGivesAMaximisedWindowBack)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    playFile(model);
    // The state to come back to. Going full screen replaces the maximised state, so the view has
    // to remember it for the way back.
    view.showMaximized();
    ASSERT_TRUE(waitUntil([&] { return view.isMaximized(); }));
    QWidget* surface = view.videoSurface().widget();
    // Through the window system, as a person double-clicks: press, release, press, release.
    const auto doubleClick = [&] {
        QTest::mouseDClick(view.windowHandle(), Qt::LeftButton, {}, surface->mapTo(&view, surface->rect().center()));
    };

    // A double click on the video, and the toolbar's button.
    doubleClick();
    ASSERT_TRUE(waitUntil([&] { return view.isFullScreen(); }));
    doubleClick();
    ASSERT_TRUE(waitUntil([&] { return !view.isFullScreen(); }));
    EXPECT_TRUE(view.isMaximized());

    reveal(view);
    tick();
    // The button and the double click have to share that memory, so the button is checked from the
    // maximised state too.
    QTest::mouseClick(child(*view.toolbar(), "fullScreenButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return view.isFullScreen(); }));
    QTest::mouseClick(child(*view.toolbar(), "fullScreenButton"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !view.isFullScreen(); }));
    EXPECT_TRUE(view.isMaximized());

    // A window that was not maximised comes back as it was.
    view.showNormal();
    ASSERT_TRUE(waitUntil([&] { return !view.isMaximized(); }));
    doubleClick();
    ASSERT_TRUE(waitUntil([&] { return view.isFullScreen(); }));
    doubleClick();
    ASSERT_TRUE(waitUntil([&] { return !view.isFullScreen(); }));
    EXPECT_FALSE(view.isMaximized());
}

TEST_F(PlayerViewTest, TheVolumeSliderSetsTheVolume)
{
    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    playFile(model);
    reveal(view);
    tick();
    QTest::mouseClick(child(*view.toolbar(), "volumeButton"), Qt::LeftButton);
    PlaybackSlider* slider = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The slider sits in a popover with a window of its own, so all top-level windows are
        // searched. It must also be visible, as one that is still hidden could not take the click.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* found = w->findChild<PlaybackSlider*>(QStringLiteral("volumeSlider")); found && found->isVisible())
                slider = found;
        return slider != nullptr;
    }));
    const int y = slider->height() / 2;
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(slider->positionOf(30), y));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->positionOf(30), y));
    ASSERT_FALSE(engine->fake.volumes.isEmpty());
    // A pixel of the slider is worth about 100 / width percent, and the extra 0.5 allows for
    // rounding to whole percents.
    EXPECT_NEAR(engine->fake.volumes.last(), 30, 100.0 / slider->width() + 0.5);
}

TEST_F(PlayerViewTest, TheDesktopsScreenReaderAndMotionSettingsAreFollowed)
{
    // The desktop as the session bus shows it: a screen reader runs, animations are off.
    PrivateBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    FakeDesktopSettings settings(bus.connect(QStringLiteral("desktop")));
    settings.status.screenReader = true;
    settings.portal.values[{QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations")}] = false;
    ASSERT_TRUE(settings.publishAccessibilityBus());
    ASSERT_TRUE(settings.publishPortal());
    DesktopAccessibility accessibility(bus.connect(QStringLiteral("client")));
    // Both values travel over the bus and arrive later. They have to be there before the object is
    // shared, or the view would start with the defaults.
    ASSERT_TRUE(waitUntil([&] { return accessibility.screenReaderEnabled() && accessibility.reduceMotion(); }));
    // Put in place before the model and the view are made, so they follow this object from the
    // start. It is a local variable, which is why the last line takes it out again before it is
    // destroyed.
    DesktopAccessibility::setSharedForTesting(&accessibility);

    PlayerModel& model = makeModel();
    PlayerView& view = makeView(model);
    PlayerViewModel& vm = view.viewModel();
    vm.setHideDelayMs(60);
    // Holds one entry for every change of visibility, true only for controls that appeared with an
    // animation. A hide always adds false, so contains(true) means that there was a fade in.
    QList<bool> fades;
    QObject::connect(&vm, &PlayerViewModel::controlsVisibilityChanged,
                     [&](bool visible, bool animated) { fades << (visible && animated); });
    playFile(model);
    vm.pointerMovedInVideo();
    tick();
    // The controls stay for the screen reader, and so does the screenshot card.
    EXPECT_TRUE(vm.controlsVisible());
    // Not just still visible: no hide is pending either, so the controls would stay however long
    // the user takes.
    EXPECT_FALSE(vm.autoHidePending());
    model.setScreenshotPreview(ScreenshotPreview{QUuid::createUuid(), QImage(64, 36, QImage::Format_RGB32), {}, {}});
    tick();
    EXPECT_TRUE(model.screenshotPreview().has_value());

    // The screen reader stops: the card closes by itself and the controls hide after the delay,
    // and come back without a fade.
    settings.setScreenReader(false);
    // The card was held by the screen reader alone. Its closing has to be started by the change of
    // the setting, as nothing else happens to the card here.
    ASSERT_TRUE(waitUntil([&] { return !model.screenshotPreview().has_value(); }));
    ASSERT_TRUE(waitUntil([&] { return !vm.controlsVisible(); }));
    vm.keyActivity();
    EXPECT_TRUE(vm.controlsVisible());
    EXPECT_FALSE(fades.contains(true));

    // Animations on again: the controls fade in.
    settings.setSetting(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"), true);
    ASSERT_TRUE(waitUntil([&] { return !vm.reduceMotion(); }));
    // The controls must have gone first. A key press while they are visible changes nothing, so
    // there would be no signal to tell whether they fade.
    ASSERT_TRUE(waitUntil([&] { return !vm.controlsVisible(); }));
    vm.keyActivity();
    EXPECT_TRUE(fades.contains(true));
    DesktopAccessibility::setSharedForTesting(nullptr);
}

} // namespace
