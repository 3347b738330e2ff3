/*
 * Checks the home screen's widgets against a player model: time texts, the layout of actions and
 * recents, the look of the shortcut tiles, and what a click does to the model or the queue. Tests
 * that need history call `seed` before they take the model and build the view from it. Laid-out
 * sizes and positions are read after pending events have run, since layouts settle there. `ASSERT`
 * rather than `EXPECT` stands before lines that index a list or follow a pointer which a failure
 * would leave empty.
 */
#include "app/home/HomeFormat.h"
#include "app/home/RecentPlaybackView.h"
#include "app/home/WelcomeView.h"
#include "app/home/tests/HomeTestSupport.h"
#include "app/kit/Durations.h"
#include "platform/Strings.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>

namespace quorvel::test {
namespace {

class WelcomeTest : public HomeFixture {};

TEST(HomeFormatTest, DurationsFloorAndRunPastTheHour)
{
    // 245 is 4 * 60 + 5. The next line shows that this form has no hours: 3723 is 62 * 60 + 3 and
    // stays at 62 minutes.
    EXPECT_EQ(minutesSecondsText(245), "4:05");
    EXPECT_EQ(minutesSecondsText(3723), "62:03");
    EXPECT_EQ(minutesSecondsText(245.9), "4:05");
    EXPECT_EQ(hoursMinutesSecondsText(125), "2:05");
    // 3725.7 is 3600 + 2 * 60 + 5.7: the fraction is dropped, and the minutes get a leading zero
    // once an hour stands before them, unlike 125 above.
    EXPECT_EQ(hoursMinutesSecondsText(3725.7), "1:02:05");
}

TEST_F(WelcomeTest, ArrangementFollowsHistoryPanelAndWidth)
{
    PlayerModel& model = mainModel();
    ContinuousPlayback& library = *model.library();
    {
        // No history: actions alone, narrow, whatever the width.
        WelcomeView view(model, library, QStringLiteral("Quorvel"), true);
        EXPECT_FALSE(view.recentShown());
        EXPECT_FALSE(view.sideBySide());
        EXPECT_EQ(view.padding(), 28);
        EXPECT_EQ(view.maximumWidth(), 440);
        EXPECT_TRUE(view.recent()->isHidden());
        EXPECT_TRUE(view.separator()->isHidden());
    }
    seed({fileRecord(QStringLiteral("a.mp4")), fileRecord(QStringLiteral("b.mp4"))});
    // The first view is gone by now, as its block has ended before the new history came in; from
    // here on only the references taken below are used.
    PlayerModel& seeded = mainModel();
    QWidget host;
    host.resize(1000, 700);
    auto* view = new WelcomeView(seeded, *seeded.library(), QStringLiteral("Quorvel"), true, &host);
    view->setGeometry(0, 0, 800, 420);
    host.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->sideBySide());
    EXPECT_EQ(view->padding(), 36);
    EXPECT_EQ(view->maximumWidth(), 800);
    EXPECT_EQ(view->actions()->width(), 248);
    EXPECT_EQ(view->separator()->size(), QSize(1, 300));
    EXPECT_LT(view->actions()->x(), view->recent()->x());
    EXPECT_EQ(view->recent()->rows().size(), 2);

    // The open panel hides the recents and goes narrow, also after the history changes.
    seeded.setShowsLibrary(true);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view->recentShown());
    EXPECT_TRUE(view->recent()->isHidden());
    EXPECT_EQ(view->maximumWidth(), 440);
    // Taking out one of the two records changes the rows while the recents are hidden. The list
    // must drop to one row without becoming visible again.
    seeded.library()->removeHistory(seeded.library()->history().first().id);
    QCoreApplication::processEvents();
    ASSERT_EQ(view->recent()->rows().size(), 1);
    EXPECT_TRUE(view->recent()->isHidden());
    EXPECT_TRUE(view->separator()->isHidden());

    // Panel closed, narrow window: actions above, a full-width 1 point separator, recents below.
    seeded.setShowsLibrary(false);
    view->setWide(false);
    view->setGeometry(0, 0, 440, 640);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->recentShown());
    EXPECT_FALSE(view->sideBySide());
    EXPECT_EQ(view->separator()->height(), 1);
    // The narrow padding of 28 is taken off both sides, which leaves 440 - 56 = 384.
    EXPECT_EQ(view->separator()->width(), 440 - 2 * 28);
    EXPECT_LT(view->actions()->y(), view->separator()->y());
    EXPECT_LT(view->separator()->y(), view->recent()->y());
}

TEST_F(WelcomeTest, ActionsReachTheModel)
{
    PlayerModel& model = mainModel();
    int libraryShown = 0;
    model.showMediaLibrary = [&] { ++libraryShown; };
    WelcomeActionsView view(model, QStringLiteral("Quorvel"));
    EXPECT_EQ(view.titleLabel()->text(), "Quorvel");
    view.openButton()->click();
    ASSERT_EQ(desktop.openRequests.size(), 1);
    EXPECT_TRUE(desktop.openRequests[0].allowsMultipleSelection);
    view.libraryTile()->click();
    EXPECT_EQ(libraryShown, 1);
    EXPECT_EQ(view.networkTile()->accessibleName(), localized("open_network"));
    EXPECT_EQ(view.networkTile()->text(), localized("welcome_network"));
    view.networkTile()->click();
    EXPECT_TRUE(model.showsNetworkAddress());
}

TEST_F(WelcomeTest, ShortcutTileStyle)
{
    PlayerModel& model = mainModel();
    // At scale 1 the shrink takes real time, so its end has to be waited for. The factor is global
    // to the process, which is why the last line sets it to 0 for the tests that follow.
    Durations::setScaleForTesting(1);
    WelcomeActionsView view(model, QStringLiteral("Quorvel"));
    view.resize(300, 300);
    view.show();
    WelcomeShortcutButton* tile = view.networkTile();
    EXPECT_DOUBLE_EQ(tile->backgroundOpacity(), 0.045);
    EXPECT_DOUBLE_EQ(tile->borderOpacity(), 0.0);
    QTest::mousePress(tile, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(tile->backgroundOpacity(), 0.16);
    EXPECT_DOUBLE_EQ(tile->borderOpacity(), 0.12);
    EXPECT_TRUE(waitUntil([&] { return tile->drawnScale() == 0.98; }));
    QTest::mouseRelease(tile, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return tile->drawnScale() == 1.0; }));

    // Reduced motion: no shrink, the colour changes at once.
    WelcomeShortcutButton::setReduceMotion(true);
    QTest::mousePress(tile, Qt::LeftButton);
    EXPECT_EQ(tile->drawnScale(), 1.0);
    EXPECT_DOUBLE_EQ(tile->backgroundOpacity(), 0.16);
    QTest::mouseRelease(tile, Qt::LeftButton);
    // The setting is static, so left on it would carry over to tiles in later tests.
    WelcomeShortcutButton::setReduceMotion(false);

    // Disabled: drawn at 0.45, never highlighted, also under the pointer.
    tile->setEnabled(false);
    // The event is sent by hand, so the test does not depend on where the real pointer is.
    // Hovering is still recorded on a disabled tile; only the highlight is held back, so the
    // background stays at its resting 0.045.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(tile, &enter);
    EXPECT_TRUE(tile->isHovering());
    EXPECT_FALSE(tile->isHighlighted());
    EXPECT_DOUBLE_EQ(tile->drawnOpacity(), 0.45);
    EXPECT_DOUBLE_EQ(tile->backgroundOpacity(), 0.045);
    Durations::setScaleForTesting(0);
}

TEST_F(WelcomeTest, RecentPlaybackListsTheNewestThreeWithResumeLines)
{
    QList<MediaRecord> history;
    // Ten records in all: two with a resume position and eight without one given, more than the
    // view shows.
    history << fileRecord(QStringLiteral("watched-3s.mp4"), 3, 600)
            << fileRecord(QStringLiteral("long.mkv"), 3725, 7200);
    for (int i = 0; i < 8; ++i)
        history << fileRecord(QStringLiteral("older-%1.mp4").arg(i));
    EXPECT_EQ(RecentPlaybackView::shownRecords(history).size(), 3);
    EXPECT_EQ(RecentPlaybackView::shownRecords(history.mid(0, 2)).size(), 2);

    seed(history);
    PlayerModel& model = mainModel();
    int historyShown = 0;
    model.showHistory = [&] { ++historyShown; };
    QWidget host;
    WelcomeView welcome(model, *model.library(), QStringLiteral("Quorvel"), false, &host);
    RecentPlaybackView* view = welcome.recent();
    const QList<QWidget*> rows = view->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0]->toolTip(), "watched-3s.mp4");
    // Three seconds in is too little for a resume line, so the row has no such label; 3725 seconds
    // below gives one that reads 1:02:05.
    EXPECT_EQ(rows[0]->findChild<QLabel*>("resumeTime"), nullptr);
    auto* time = rows[1]->findChild<QLabel*>("resumeTime");
    ASSERT_NE(time, nullptr);
    EXPECT_EQ(time->text(), "1:02:05");
    EXPECT_EQ(view->moreButton()->accessibleName(), localized("playback_history"));
    view->moreButton()->click();
    EXPECT_EQ(historyShown, 1);
}

// The hour turns at exactly one hour: the row of a record stopped there reads "1:00:00", the
// one a second before "59:59".
TEST_F(WelcomeTest, RecentPlaybackTimesTurnToHoursAtExactlyOneHour)
{
    const struct {
        double position;
        const char* shown;
    } cases[] = {{3599, "59:59"}, {3600, "1:00:00"}, {3600.9, "1:00:00"}};
    QList<MediaRecord> history;
    // Three cases fill the three rows the view shows, and the rows keep the history's order, so
    // row i belongs to case i.
    for (const auto& c : cases)
        history << fileRecord(QStringLiteral("at-%1.mp4").arg(c.position), c.position, 7200);
    seed(history);
    PlayerModel& model = mainModel();
    QWidget host;
    WelcomeView welcome(model, *model.library(), QStringLiteral("Quorvel"), false, &host);
    const QList<QWidget*> rows = welcome.recent()->rows();
    ASSERT_EQ(rows.size(), 3);
    for (int i = 0; i < 3; ++i) {
        auto* time = rows[i]->findChild<QLabel*>("resumeTime");
        ASSERT_NE(time, nullptr) << cases[i].position;
        EXPECT_EQ(time->text().toStdString(), cases[i].shown) << cases[i].position;
    }
}

TEST_F(WelcomeTest, FileRowReplacesTheQueueNetworkRowLeavesIt)
{
    const MediaRecord file = fileRecord(QStringLiteral("movie.mp4"), 30, 600);
    const MediaRecord network = networkRecord(1);
    // Neither clicked record is in this queue, so a change of its size shows what the click did.
    const QList<MediaRecord> queue{fileRecord(QStringLiteral("q1.mp4")), fileRecord(QStringLiteral("q2.mp4"))};
    seed({network, file}, queue);
    PlayerModel& model = mainModel();
    ContinuousPlayback& library = *model.library();
    QWidget host;
    RecentPlaybackView view(library, {}, &host);
    ASSERT_EQ(view.rows().size(), 2);

    static_cast<QAbstractButton*>(view.rows()[0])->click();
    EXPECT_EQ(library.queue().size(), 2);
    EXPECT_EQ(library.currentID(), network.id);

    static_cast<QAbstractButton*>(view.rows()[1])->click();
    // The file row throws out both queued files and leaves itself as the only entry.
    ASSERT_EQ(library.queue().size(), 1);
    EXPECT_EQ(library.queue()[0].id, file.id);
    EXPECT_EQ(library.currentID(), file.id);
}

TEST_F(WelcomeTest, ContentChoosesByRoleAndFollowsTheHostsWidth)
{
    PlayerModel& main = mainModel();
    WelcomeContent content(main, QStringLiteral("Quorvel"));
    ASSERT_NE(content.welcome(), nullptr);
    EXPECT_EQ(content.actionsOnly(), nullptr);
    EXPECT_EQ(content.findChild<QLabel*>("welcomeTitle")->text(), "Quorvel");
    EXPECT_FALSE(content.welcome()->wide());
    // The host hands its width over as a property set by name; the content must pass both values
    // on to the welcome view.
    content.setProperty("wide", true);
    EXPECT_TRUE(content.welcome()->wide());
    content.setProperty("wide", false);
    EXPECT_FALSE(content.welcome()->wide());

    PlayerModel& preview = makeModel(false, true);
    WelcomeContent previewContent(preview, QStringLiteral("Quorvel"));
    // This model gets the actions alone, so for either model exactly one of the two accessors is
    // non-null.
    EXPECT_EQ(previewContent.welcome(), nullptr);
    ASSERT_NE(previewContent.actionsOnly(), nullptr);
    EXPECT_EQ(previewContent.actionsOnly()->maximumWidth(), 300);
}

} // namespace
} // namespace quorvel::test
