/*
 * Works the controls of the playback settings view and checks both what the view shows and what
 * the settings object and the defaults store hold afterwards. The view is built anew for each test
 * over the fixture's settings and defaults and a small switch object, and changes must travel both
 * ways between them. Controls are found by object name. The steps inside a test build on each
 * other, so their order matters: the format can only be chosen once saving is on, for example.
 */
#include "app/player/PlaybackSettingsView.h"
#include "app/player/tests/PlayerTestSupport.h"
#include "app/player/tests/ToolsArtifacts.h"
#include "core/SeekInterval.h"
#include "platform/Strings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QSlider>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Stands in for the status-bar controller: the view only knows its "isEnabled" property.
class MenuBarSwitch : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
public:
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool on)
    {
        // Ends any echo: if the view answers the signal by writing the same value back, no second
        // signal follows.
        if (on == m_enabled)
            return;
        m_enabled = on;
        Q_EMIT isEnabledChanged(on);
    }
Q_SIGNALS:
    void isEnabledChanged(bool);

private:
    bool m_enabled = true;
};

class PlaybackSettingsViewTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        // The base class goes first because settings and defaults, dereferenced below, belong to
        // it.
        PlayerFixture::SetUp();
        applyTheme();
        view = std::make_unique<PlaybackSettingsView>(*settings, &menuBar, *defaults);
        view->show();
    }
    void TearDown() override
    {
        // The view holds on to objects of the base class, so it has to go before the base class
        // tears them down.
        view.reset();
        PlayerFixture::TearDown();
    }

    // Gives null when no child has both this name and this type. Callers use the result directly,
    // so a renamed control ends the test in a crash rather than a failed check.
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    // isVisibleTo tells whether the control would show if the view did, so the answer depends on
    // hiding inside the view and not on the window being on screen.
    bool shown(const char* name) const { return find(name)->isVisibleTo(view.get()); }

    void choose(const char* name, int index)
    {
        auto* box = find<QComboBox>(name);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex.
        // It is emitted by hand so that a view listening to that signal sees the choice.
        box->setCurrentIndex(index);
        Q_EMIT box->activated(index);
    }

    // Declared before the view and therefore destroyed after it, so the view's pointer to the
    // switch stays valid for the view's whole life.
    MenuBarSwitch menuBar;
    std::unique_ptr<PlaybackSettingsView> view;
};

TEST_F(PlaybackSettingsViewTest, ScreenshotControlsFollowTheOptions)
{
    EXPECT_EQ(view->size(), QSize(500, 570));
    // Saving off: no folder, format or quality; copying is on and cannot be turned off.
    EXPECT_FALSE(find<QAbstractButton>("screenshot_save")->isChecked());
    EXPECT_FALSE(shown("screenshot_folder"));
    EXPECT_FALSE(shown("screenshot_format"));
    EXPECT_FALSE(shown("screenshot_quality"));
    EXPECT_TRUE(find<QAbstractButton>("screenshot_clipboard")->isChecked());
    EXPECT_FALSE(find<QAbstractButton>("screenshot_clipboard")->isEnabled());

    // Turning saving on without a folder opens the chooser instead.
    find<QAbstractButton>("screenshot_save")->click();
    // No answer was queued, so the chooser is opened and counted but yields no folder, and the
    // switch goes back to off.
    EXPECT_EQ(desktop.openRequests.size(), 1);
    EXPECT_FALSE(find<QAbstractButton>("screenshot_save")->isChecked());

    // The folder chosen there is adopted and saving turned on.
    const QString folder = path(QStringLiteral("shots"));
    QDir().mkpath(folder);
    // Must be queued before the click, since the chooser asks for its answer while the click is
    // being handled.
    desktop.openAnswers.push_back({folder});
    find<QAbstractButton>("screenshot_save")->click();
    EXPECT_TRUE(find<QAbstractButton>("screenshot_save")->isChecked());
    EXPECT_TRUE(shown("screenshot_folder"));
    EXPECT_EQ(find<QLabel>("screenshot_folder")->toolTip(), settings->displayPath());
    EXPECT_TRUE(shown("screenshot_format"));
    EXPECT_FALSE(shown("screenshot_quality"));
    EXPECT_TRUE(find<QAbstractButton>("screenshot_clipboard")->isEnabled());

    // JPEG shows the quality slider: 10 % to 100 % in steps of 5 %.
    choose("screenshot_format", 1);
    EXPECT_EQ(settings->options().format, ScreenshotOptions::Format::jpeg);
    ASSERT_TRUE(shown("screenshot_quality"));
    auto* quality = find<QSlider>("screenshot_quality");
    EXPECT_EQ(find<QLabel>("screenshot_quality_value")->text(), QStringLiteral("90%"));
    EXPECT_TRUE(saveArtifact(*view, QStringLiteral("settings-jpeg.png")));
    quality->setValue(quality->minimum());
    EXPECT_DOUBLE_EQ(settings->options().jpegQuality, 0.1);
    EXPECT_EQ(find<QLabel>("screenshot_quality_value")->text(), QStringLiteral("10%"));
    quality->setValue(quality->maximum());
    EXPECT_DOUBLE_EQ(settings->options().jpegQuality, 1.0);
    // The slider counts steps of 5 %, so 3 means 3 × 5 % = 15 %, stored as 0.15.
    quality->setValue(3);
    EXPECT_NEAR(settings->options().jpegQuality, 0.15, 1e-9);
    EXPECT_EQ(find<QLabel>("screenshot_quality_value")->text(), QStringLiteral("15%"));

    // PNG hides it again and keeps the stored quality.
    choose("screenshot_format", 0);
    EXPECT_FALSE(shown("screenshot_quality"));
    // Loaded afresh from the defaults, so this is the quality as stored and not just a value the
    // hidden slider still holds.
    EXPECT_NEAR(ScreenshotOptions::load(*defaults).jpegQuality, 0.15, 1e-9);

    // The switches write through.
    find<QAbstractButton>("screenshot_subtitles")->click();
    find<QAbstractButton>("screenshot_preview")->click();
    EXPECT_FALSE(ScreenshotOptions::load(*defaults).includesSubtitles);
    EXPECT_FALSE(ScreenshotOptions::load(*defaults).showsPreview);

    // Saving off while copying is off turns copying back on.
    find<QAbstractButton>("screenshot_clipboard")->click();
    // Copying can be turned off here only because saving is on: at least one of the two
    // destinations always remains.
    EXPECT_FALSE(settings->options().copyToClipboard);
    find<QAbstractButton>("screenshot_save")->click();
    EXPECT_FALSE(settings->options().savesFile);
    EXPECT_TRUE(find<QAbstractButton>("screenshot_clipboard")->isChecked());
    EXPECT_FALSE(shown("screenshot_folder"));
}

TEST_F(PlaybackSettingsViewTest, SeekIntervalAndStatusItem)
{
    auto* interval = find<QComboBox>("seek-interval");
    ASSERT_EQ(interval->count(), 5);
    EXPECT_EQ(interval->itemText(0), QStringLiteral("5 seconds"));
    EXPECT_EQ(interval->itemText(4), QStringLiteral("60 seconds"));
    // Nothing stored, or a value that is no choice, selects 10 seconds.
    EXPECT_EQ(interval->currentIndex(), 1);
    // Written straight to the defaults, behind the view's back, so refresh is called to have the
    // view read it again. 7 is not among the five choices, and index 1 is 10 seconds.
    defaults->setValue(QString::fromLatin1(SeekInterval::defaultsKey), 7);
    view->refresh();
    EXPECT_EQ(interval->currentIndex(), 1);
    choose("seek-interval", 3);
    EXPECT_EQ(defaults->value(QString::fromLatin1(SeekInterval::defaultsKey)).toInt(), 30);
    EXPECT_EQ(SeekInterval::load(*defaults).rawValue(), 30);

    auto* statusSwitch = find<QAbstractButton>("show_menu_bar_icon");
    EXPECT_TRUE(statusSwitch->isChecked());
    statusSwitch->click();
    EXPECT_FALSE(menuBar.isEnabled());
    // A change made elsewhere shows at once.
    menuBar.setEnabled(true);
    EXPECT_TRUE(statusSwitch->isChecked());
}

TEST_F(PlaybackSettingsViewTest, FolderErrorShowsOneAlert)
{
    desktop.alertAnswers.push_back(0);
    settings->setDirectoryError(true);
    // Raised a second time before events have run, which must not put a second alert behind the
    // first.
    settings->setDirectoryError(true);
    // The alert is shown once events run, and the error flag is cleared when it has been dealt
    // with, so the cleared flag is the moment to count alerts.
    ASSERT_TRUE(waitUntil([&] { return !settings->directoryError(); }));
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_EQ(desktop.alerts[0].title, localized(QStringLiteral("cannot_complete_action")));
    EXPECT_EQ(desktop.alerts[0].message, localized(QStringLiteral("screenshot_directory_error")));
    EXPECT_EQ(desktop.alerts[0].buttons, QStringList{localized(QStringLiteral("ok"))});
}

} // namespace

#include "PlaybackSettingsViewTest.moc"
