/*
 * Drives the subtitle panel through its real widgets and checks what reaches the scripted engine.
 * A click or typed text goes from the widget through the panel model and the session to the
 * engine's record of calls; the way back is the engine's next snapshot, which the tests fill in by
 * hand and then wait for. The panel edits one slot at a time, primary or secondary, so each
 * recorded delay or position carries the slot it was meant for. Media is normally opened with
 * play() before showPanel(), and the last test shows the panel without any.
 */
#include "app/player/SubtitleSettingsView.h"
#include "app/player/tests/PlayerTestSupport.h"
#include "app/player/tests/ToolsArtifacts.h"
#include "platform/Strings.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// With language and title left empty, the picker has to fall back to the track's id and codec for
// its label.
PlaybackTrack subtitle(const char* id, const char* language = "", const char* title = "")
{
    PlaybackTrack track;
    track.id = QString::fromLatin1(id);
    track.kind = PlaybackTrack::Kind::subtitle;
    track.language = QString::fromLatin1(language);
    track.title = QString::fromLatin1(title);
    track.codec = QStringLiteral("subrip");
    return track;
}

class SubtitlePanelTest : public PlayerFixture {
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        applyTheme();
        model = &makeModel();
    }
    void TearDown() override
    {
        // The view refers to the model and its session, so it goes before the fixture takes them
        // down.
        view.reset();
        PlayerFixture::TearDown();
    }

    // Opens a clip and returns once the session's snapshot holds the tracks. The slots get
    // different delays, 0 and 2.5, so a test can see which one the field shows. A failed ASSERT in
    // here leaves this helper only, not the calling test.
    void play(const QList<PlaybackTrack>& tracks)
    {
        const QUrl media = QUrl::fromLocalFile(makeFile(QStringLiteral("files/clip.mkv")));
        model->open({media}, false);
        ASSERT_TRUE(playOpened(*model, media));
        engine->fake.next.tracks = tracks;
        engine->fake.next.primarySubtitleDelay = 0;
        engine->fake.next.secondarySubtitleDelay = 2.5;
        ASSERT_TRUE(poll([&] { return session().snapshot().tracks == tracks; }));
    }

    void showPanel()
    {
        view = std::make_unique<SubtitleSettingsView>(*model, session(), [this] { ++closes; });
        view->resize(300, 760);
        view->show();
        view->activateWindow();
        // A widget has keyboard focus only in the active window, and the delay tests depend on
        // focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
    }

    // The engine takes the selection it was last given, as the real one does.
    bool echoSelection()
    {
        const auto& calls = engine->fake.subtitleSelections;
        // No selection was sent, so there is nothing to echo and the caller's ASSERT fails here
        // without a wait.
        if (calls.isEmpty())
            return false;
        engine->fake.next.subtitles = SubtitleSelection{calls.last().first, calls.last().second};
        return poll([&] { return session().subtitleSelection() == engine->fake.next.subtitles; });
    }

    template <typename Condition>
    bool poll(Condition condition)
    {
        return waitUntil(condition, 3000);
    }

    PlayerSession& session() { return model->session(); }
    SubtitleSettingsModel& panel() { return view->panelModel(); }
    // Looks a widget up by object name and gives null when none matches; the callers use the
    // result directly.
    template <typename T = QWidget>
    T* find(const char* name) const
    {
        return view->findChild<T*>(QString::fromLatin1(name));
    }
    QStringList pickerTexts() const
    {
        QStringList texts;
        for (int i = 0; i < find<QComboBox>("subtitle_track")->count(); ++i)
            texts << find<QComboBox>("subtitle_track")->itemText(i);
        return texts;
    }
    // The engine's record, oldest call first. It is not cleared during a test, so the indexes
    // below run on from step to step.
    QList<std::pair<double, SubtitleSlot>>& delays() { return engine->fake.delays; }
    QList<std::pair<double, SubtitleSlot>>& positions() { return engine->fake.positions; }

    PlayerModel* model = nullptr;
    std::unique_ptr<SubtitleSettingsView> view;
    // Counts calls of the close callback handed to the view.
    int closes = 0;
};

TEST_F(SubtitlePanelTest, TracksMoveBetweenSlots)
{
    play({});
    showPanel();
    // No subtitle tracks: only "off", the note, and delay and position disabled.
    EXPECT_EQ(pickerTexts(), QStringList{localized(QStringLiteral("track_off"))});
    EXPECT_TRUE(find("no_subtitle_tracks")->isVisible());
    EXPECT_FALSE(find("subtitle_delay_section")->isEnabled());
    EXPECT_FALSE(find("subtitle_position_section")->isEnabled());
    EXPECT_TRUE(find("subtitle_track")->isEnabled());

    // A track the engine reports later (an import) joins the picker.
    engine->fake.next.tracks = {subtitle("3", "eng", "English SDH"), subtitle("4")};
    // Three entries: "off" at index 0 and the two tracks after it.
    ASSERT_TRUE(poll([&] { return pickerTexts().size() == 3; }));
    // A label joins language and title; a track with neither shows its number and its codec in
    // capitals.
    EXPECT_EQ(pickerTexts()[1], QStringLiteral("eng \u00B7 English SDH"));
    EXPECT_EQ(pickerTexts()[2], QStringLiteral("#4 \u00B7 SUBRIP"));
    EXPECT_FALSE(find("no_subtitle_tracks")->isVisible());

    auto* picker = find<QComboBox>("subtitle_track");
    // Setting the index in code does not emit activated(), so the signal is sent by hand. Sending
    // it does not move the picker, so any later change of the index comes from the panel. Index 1
    // is track 3.
    Q_EMIT picker->activated(1);
    ASSERT_TRUE(echoSelection());
    EXPECT_EQ(session().subtitleSelection().primary, QStringLiteral("3"));
    EXPECT_TRUE(find("subtitle_delay_section")->isEnabled());

    // The secondary slot takes track 3: the primary slot is then off.
    find<QAbstractButton>("secondary_subtitle")->click();
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_FALSE(find("subtitle_delay_section")->isEnabled());
    Q_EMIT picker->activated(1);
    ASSERT_TRUE(echoSelection());
    // One track cannot fill both slots: taking it for the secondary slot empties the primary one.
    EXPECT_EQ(session().subtitleSelection(), (SubtitleSelection{std::nullopt, QStringLiteral("3")}));
    EXPECT_EQ(picker->currentText(), QStringLiteral("eng \u00B7 English SDH"));
    find<QAbstractButton>("primary_subtitle")->click();
    EXPECT_EQ(picker->currentIndex(), 0);
    EXPECT_TRUE(saveArtifact(*view, QStringLiteral("subtitle-panel-offscreen.png")));

    // A choice the session refuses (an unknown track) leaves the picker as it was.
    panel().selectTrack(QStringLiteral("99"));
    EXPECT_EQ(picker->currentIndex(), 0);
}

TEST_F(SubtitlePanelTest, TypedDelays)
{
    play({subtitle("3", "eng"), subtitle("4", "fre")});
    engine->fake.next.subtitles = SubtitleSelection{QStringLiteral("3"), QStringLiteral("4")};
    ASSERT_TRUE(poll([&] { return session().subtitleSelection().secondary.has_value(); }));
    showPanel();
    auto* field = find<QLineEdit>("subtitle_delay");
    EXPECT_EQ(field->text(), QStringLiteral("0.0"));

    // 75 and Return: clamped to 60, shown as 60.0, focus kept.
    field->setFocus();
    // Typed text then replaces the old value instead of being added to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("75"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), QStringLiteral("60.0"));
    ASSERT_EQ(delays().size(), 1);
    EXPECT_EQ(delays()[0], std::make_pair(60.0, SubtitleSlot::primary));

    // Typing in the primary slot, then switching: the typed value goes to the primary slot and
    // the field shows the secondary slot's delay.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("-1.5"));
    // A click() in code does not take the focus from the field, so the loss of focus checked below
    // is the panel's own doing.
    find<QAbstractButton>("secondary_subtitle")->click();
    ASSERT_EQ(delays().size(), 2);
    EXPECT_EQ(delays()[1], std::make_pair(-1.5, SubtitleSlot::primary));
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("2.5"));

    // Text that is no number is never sent; the field falls back to the slot's delay.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("abc"));
    // Makes sure an edit was really open, so that Return has something to throw away.
    ASSERT_TRUE(panel().editingDelay());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(delays().size(), 2);
    EXPECT_EQ(field->text(), QStringLiteral("2.5"));

    // The reset first commits the field (still focused) to its slot, then sends 0.
    find<QAbstractButton>("reset_delay")->click();
    // Two calls more than before. The field still had the focus after Return, so its 2.5 is sent
    // once before the 0.
    ASSERT_EQ(delays().size(), 4);
    EXPECT_EQ(delays()[2], std::make_pair(2.5, SubtitleSlot::secondary));
    EXPECT_EQ(delays()[3], std::make_pair(0.0, SubtitleSlot::secondary));
    EXPECT_FALSE(field->hasFocus());
    // Three steps later from 0: unrounded sums.
    for (int i = 0; i < 3; ++i)
        find<QAbstractButton>("subtitle_later")->click();
    ASSERT_EQ(delays().size(), 7);
    EXPECT_DOUBLE_EQ(delays()[4].first, 0.1);
    EXPECT_DOUBLE_EQ(delays()[5].first, 0.2);
    // Adding 0.1 three times gives 0.30000000000000004 in binary floating point, hence the
    // tolerance; the field rounds it to one decimal.
    EXPECT_NEAR(delays()[6].first, 0.3, 1e-9);
    EXPECT_EQ(field->text(), QStringLiteral("0.3"));

    // Closing commits a pending edit to the slot where typing began.
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("4"));
    find<QAbstractButton>("close_settings")->click();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(delays().last(), std::make_pair(4.0, SubtitleSlot::secondary));
}

TEST_F(SubtitlePanelTest, PositionIsSentWhenTheDragEnds)
{
    play({subtitle("3", "eng")});
    engine->fake.next.subtitles = SubtitleSelection{QStringLiteral("3"), std::nullopt};
    ASSERT_TRUE(poll([&] { return session().subtitleSelection().primary.has_value(); }));
    showPanel();
    auto* slider = find<QSlider>("subtitle_position");
    EXPECT_EQ(find<QLabel>("subtitle_position_value")->text(), QStringLiteral("100%"));

    // Pressing and letting go as a drag does (setSliderDown sends both signals).
    slider->setSliderDown(true);
    slider->setValue(578);
    // The slider counts tenths of a percent: 578 is 57.8, which the label cuts to 57, while the
    // value sent at the end of the drag is rounded to 58.
    EXPECT_EQ(find<QLabel>("subtitle_position_value")->text(), QStringLiteral("57%"));
    // The snapshot does not move the slider while it is dragged.
    engine->fake.next.primarySubtitlePosition = 90;
    // Waits until the session has the new position, so the slider had its chance to move and did
    // not.
    ASSERT_TRUE(poll([&] { return session().snapshot().primarySubtitlePosition == 90; }));
    EXPECT_EQ(slider->value(), 578);
    EXPECT_TRUE(positions().isEmpty());
    slider->setSliderDown(false);
    ASSERT_EQ(positions().size(), 1);
    EXPECT_EQ(positions()[0], std::make_pair(58.0, SubtitleSlot::primary));

    find<QAbstractButton>("reset_position")->click();
    EXPECT_EQ(positions().last(), std::make_pair(100.0, SubtitleSlot::primary));
    // The default depends on the slot: 100 for the primary and 0 for the secondary. The reset is
    // sent even though no secondary track is chosen.
    panel().setSecondary(true);
    panel().resetPosition();
    EXPECT_EQ(positions().last(), std::make_pair(0.0, SubtitleSlot::secondary));
}

TEST_F(SubtitlePanelTest, ASecondarySlotWithoutTimingOfItsOwnOffersNoDelayOrPosition)
{
    // Stands for an engine that cannot time or place the secondary slot separately.
    engine->secondaryTiming = false;
    play({subtitle("3", "eng"), subtitle("4", "fre")});
    engine->fake.next.subtitles = SubtitleSelection{QStringLiteral("3"), QStringLiteral("4")};
    ASSERT_TRUE(poll([&] { return session().subtitleSelection().secondary.has_value(); }));
    showPanel();
    // The primary slot keeps both.
    EXPECT_TRUE(find("subtitle_delay_section")->isEnabled());
    EXPECT_TRUE(find("subtitle_position_section")->isEnabled());
    EXPECT_FALSE(find("subtitle_timing_unavailable")->isVisible());

    find<QAbstractButton>("secondary_subtitle")->click();
    EXPECT_FALSE(find("subtitle_delay_section")->isEnabled());
    EXPECT_FALSE(find("subtitle_position_section")->isEnabled());
    EXPECT_TRUE(find("subtitle_timing_unavailable")->isVisible());
    // Read after the switch, as the value that the calls below must leave unchanged.
    const QString position = find<QLabel>("subtitle_position_value")->text();
    // Asked anyway, nothing reaches the engine and the field keeps the slot's own delay.
    panel().stepDelay(0.1);
    panel().resetDelay();
    panel().resetPosition();
    // The same three steps as a drag: begin, move, end. The end is the point where a position
    // would normally be sent.
    panel().positionEditingChanged(true);
    panel().setPosition(40);
    panel().positionEditingChanged(false);
    EXPECT_TRUE(delays().isEmpty());
    EXPECT_TRUE(positions().isEmpty());
    EXPECT_EQ(find<QLineEdit>("subtitle_delay")->text(), QStringLiteral("2.5"));
    EXPECT_EQ(find<QLabel>("subtitle_position_value")->text(), position);
}

TEST_F(SubtitlePanelTest, NothingEditableWithoutMedia)
{
    // No play() before this, so the session has no media. Closing is the one action that must
    // still work.
    showPanel();
    EXPECT_FALSE(find("subtitle_track")->isEnabled());
    EXPECT_FALSE(find<QAbstractButton>("import_subtitles")->isEnabled());
    EXPECT_FALSE(find<QAbstractButton>("secondary_subtitle")->isEnabled());
    find<QAbstractButton>("close_settings")->click();
    EXPECT_EQ(closes, 1);
}

} // namespace
