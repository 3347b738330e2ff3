/*
 * Tests the queue and history panel against a real library, along with its rows, its row menus and
 * the helper that breaks a text into two lines. The model holds which of the two lists is showing,
 * and the panel takes its rows, texts and buttons from that. Tests seed the store before they
 * build the model, then act through clicks, menu actions or row activation and read the result
 * back from the library. Questions to the user go to a scripted desktop, so an answer has to be
 * queued before the click that asks.
 */
#include "app/home/HomeWidgets.h"
#include "app/home/PlaybackLibraryRow.h"
#include "app/home/PlaybackLibraryView.h"
#include "app/home/SegmentedPicker.h"
#include "app/home/tests/HomeTestSupport.h"
#include "platform/Strings.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMenu>

namespace quorvel::test {
namespace {

class PlaybackLibraryTest : public HomeFixture {
protected:
    // Comparing IDs alone checks membership and order, and leaves out fields such as position or
    // last-played time.
    QStringList ids(const QList<MediaRecord>& records)
    {
        QStringList out;
        for (const MediaRecord& record : records)
            out << record.id;
        return out;
    }
    // The menu's items as "key" or "key (disabled)", dividers as "-".
    QStringList menuText(PlaybackLibraryView& panel, int row)
    {
        // The caller owns the menu that makeRowMenu() returns. It is built anew for each call, so
        // the enabled states reflect the library as it is at that moment.
        std::unique_ptr<QMenu> menu(panel.makeRowMenu(row));
        QStringList out;
        for (QAction* action : menu->actions())
            out << (action->isSeparator() ? QStringLiteral("-")
                                          : action->objectName() + (action->isEnabled() ? "" : " (disabled)"));
        return out;
    }
    void trigger(PlaybackLibraryView& panel, int row, const QString& key)
    {
        // Actions are found by object name, which is the string key. A failed ASSERT leaves only
        // this helper, and the calling test goes on after it.
        std::unique_ptr<QMenu> menu(panel.makeRowMenu(row));
        auto* action = menu->findChild<QAction*>(key);
        ASSERT_NE(action, nullptr) << key.toStdString();
        action->trigger();
    }
};

TEST_F(PlaybackLibraryTest, EmptyStatesAndFooterPerMode)
{
    PlayerModel& model = mainModel();
    PlaybackLibraryView panel(model, *model.library());
    // Index 0 is the queue and index 1 the history; a new panel starts on the queue.
    EXPECT_EQ(panel.picker()->currentIndex(), 0);
    EXPECT_FALSE(panel.emptyState()->isHidden());
    EXPECT_EQ(panel.emptySymbol()->property("symbolName"), "list.bullet");
    EXPECT_EQ(panel.emptyText()->text(), localized("empty_queue"));
    EXPECT_FALSE(panel.addFilesButton()->isHidden());
    EXPECT_EQ(panel.clearButton()->property("key"), "clear_queue");
    EXPECT_FALSE(panel.clearButton()->isEnabled());

    // Switching the segment changes the list, the empty state, the footer and the texts at once.
    panel.picker()->resize(200, 24);
    // The panel is never shown in this test, so the picker gets its size by hand above. The
    // segment rectangles, and with them the point to click, depend on that size.
    QTest::mouseClick(panel.picker(), Qt::LeftButton, {}, panel.picker()->segmentRect(1).center());
    EXPECT_TRUE(model.showingPlaybackHistory());
    EXPECT_EQ(panel.emptySymbol()->property("symbolName"), "clock");
    EXPECT_EQ(panel.emptyText()->text(), localized("empty_history"));
    EXPECT_TRUE(panel.addFilesButton()->isHidden());
    EXPECT_EQ(panel.clearButton()->property("key"), "clear_history");
    EXPECT_FALSE(panel.clearButton()->isEnabled());

    // Closing leaves the mode as it is.
    model.setShowsLibrary(true);
    panel.closeButton()->click();
    EXPECT_FALSE(model.showsLibrary());
    EXPECT_TRUE(model.showingPlaybackHistory());
}

TEST_F(PlaybackLibraryTest, ClearingAsksFirstAndKeepsTheOpenRecord)
{
    const QList<MediaRecord> queue{fileRecord("a.mp4"), fileRecord("b.mp4"), fileRecord("c.mp4")};
    // The history holds a and b, the queue a, b and c. The different sizes, 2 and 3, show which
    // list an action has touched.
    seed({queue[0], queue[1]}, queue);
    PlayerModel& model = mainModel();
    ContinuousPlayback& library = *model.library();
    PlaybackLibraryView panel(model, library);
    EXPECT_EQ(panel.listModel().rowCount(), 3);
    EXPECT_TRUE(panel.clearButton()->isEnabled());

    // Cancel changes nothing.
    desktop.alertAnswers.push_back(1);
    panel.clearButton()->click();
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_EQ(desktop.alerts[0].title, localized("clear_queue_question"));
    // A queued answer is an index into these buttons: 0 clears, 1 cancels.
    EXPECT_EQ(desktop.alerts[0].buttons, (QStringList{localized("clear_queue"), localized("cancel_pip")}));
    EXPECT_EQ(library.queue().size(), 3);
    EXPECT_EQ(library.history().size(), 2);

    // With "b" open, clearing the queue keeps exactly "b"; its row is the only current one.
    library.play(queue[1].id);
    // The record has to be open before the queue is cleared, because being open is what keeps it
    // there.
    ASSERT_TRUE(playOpened(model, QUrl::fromLocalFile(path("files/b.mp4"))));
    EXPECT_FALSE(panel.listModel().isCurrent(0));
    EXPECT_TRUE(panel.listModel().isCurrent(1));
    desktop.alertAnswers.push_back(0);
    panel.clearButton()->click();
    EXPECT_EQ(ids(library.queue()), QStringList{queue[1].id});
    EXPECT_EQ(panel.listModel().rowCount(), 1);
}

TEST_F(PlaybackLibraryTest, ClearingTheHistoryAlsoForgetsTheLastFile)
{
    const MediaRecord record = fileRecord("a.mp4");
    seed({record});
    PlayerModel& model = mainModel();
    model.open({QUrl::fromLocalFile(path("files/a.mp4"))}, false);
    ASSERT_TRUE(playOpened(model, QUrl::fromLocalFile(path("files/a.mp4"))));
    const QString lastFile = supportFile(QStringLiteral("last-file.bookmark"));
    // Waits until the bookmark is on disk. Without this, the later check that it is gone could
    // pass simply because it had not been written yet.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(lastFile); }));
    // The clear button acts on the list that is showing, so the panel is switched to the history
    // before it is used.
    model.setShowingPlaybackHistory(true);
    PlaybackLibraryView panel(model, *model.library());
    desktop.alertAnswers.push_back(0);
    panel.clearButton()->click();
    EXPECT_EQ(desktop.alerts.last().title, localized("clear_history_question"));
    EXPECT_TRUE(model.library()->history().isEmpty());
    // Clearing must remove both the bookmark on disk and the model's offer to reopen, or the file
    // could still be reached after its history is gone.
    EXPECT_FALSE(QFile::exists(lastFile));
    EXPECT_FALSE(model.canReopen());
    EXPECT_FALSE(panel.emptyState()->isHidden());
}

TEST_F(PlaybackLibraryTest, RowMenusPerListAndPosition)
{
    // The same network record is put in the queue and in the history, so its menu can be compared
    // between the two lists.
    const MediaRecord net = networkRecord(1);
    const QList<MediaRecord> queue{fileRecord("a.mp4"), net, fileRecord("c.mp4")};
    seed({net}, queue);
    PlayerModel& model = mainModel();
    ContinuousPlayback& library = *model.library();
    PlaybackLibraryView panel(model, library);
    // A move that the row's position rules out is shown disabled rather than left out, so the menu
    // keeps its shape. Only network records get the extra address item.
    EXPECT_EQ(menuText(panel, 0), (QStringList{"move_up (disabled)", "move_down", "-", "remove_queue"}));
    EXPECT_EQ(menuText(panel, 1),
              (QStringList{"update_network_address", "move_up", "move_down", "-", "remove_queue"}));
    EXPECT_EQ(menuText(panel, 2), (QStringList{"move_up", "move_down (disabled)", "-", "remove_queue"}));

    // The open record cannot be removed from the queue.
    library.play(queue[0].id);
    ASSERT_TRUE(playOpened(model, QUrl::fromLocalFile(path("files/a.mp4"))));
    EXPECT_EQ(menuText(panel, 0), (QStringList{"move_up (disabled)", "move_down", "-", "remove_queue (disabled)"}));
    // Being current decides the icon first: the open row has the play symbol in the accent colour.
    // The other rows show whether they are a network address or a local file.
    const PlaybackLibraryRow current = panel.listModel().row(0);
    EXPECT_EQ(current.iconName(), "play.fill");
    EXPECT_EQ(current.iconColor(), ThemeColor::Accent);
    EXPECT_EQ(panel.listModel().row(1).iconName(), "network");
    EXPECT_EQ(panel.listModel().row(2).iconName(), "play.rectangle");

    // The queue is a, net, c. Moving row 2 up gives a, c, net.
    trigger(panel, 2, "move_up");
    EXPECT_EQ(ids(library.queue()), (QStringList{queue[0].id, queue[2].id, net.id}));
    // Moving row 2 up again gives a, net, c, and moving row 0 down then gives net, a, c. The row
    // number names a place, not a record, so each call counts from the order the last one left.
    trigger(panel, 2, "move_up");
    trigger(panel, 0, "move_down");
    EXPECT_EQ(ids(library.queue()), (QStringList{net.id, queue[0].id, queue[2].id}));
    // Row 2 is now c, which is not open and can therefore be removed. The open record a has moved
    // to row 1.
    trigger(panel, 2, "remove_queue");
    EXPECT_EQ(ids(library.queue()), (QStringList{net.id, queue[0].id}));

    // The address item opens the sheet with the record to replace, in both lists.
    trigger(panel, 0, "update_network_address");
    EXPECT_EQ(model.networkRecordToReplace()->id, net.id);
    EXPECT_TRUE(model.showsNetworkAddress());

    model.setShowingPlaybackHistory(true);
    // Playing a added it to the history above the seeded network record, so row 0 is the local
    // file and row 1 the network one.
    ASSERT_EQ(panel.listModel().rowCount(), 2);
    EXPECT_EQ(menuText(panel, 1), (QStringList{"update_network_address", "queue_add", "queue_play_next", "-",
                                               "remove_history"}));
    EXPECT_EQ(menuText(panel, 0), (QStringList{"queue_add", "queue_play_next", "-", "remove_history"}));

    // A queue of one record: neither move is possible.
    library.clearQueue();
    model.setShowingPlaybackHistory(false);
    // Clearing kept the open record a. It is first and last at once, which rules out both moves,
    // and being open it cannot be removed either.
    ASSERT_EQ(panel.listModel().rowCount(), 1);
    EXPECT_EQ(menuText(panel, 0), (QStringList{"move_up (disabled)", "move_down (disabled)", "-",
                                               "remove_queue (disabled)"}));
}

TEST_F(PlaybackLibraryTest, HistoryRowsPlayAndEnqueueThroughTheHooksQueueRowsPlayInPlace)
{
    const QList<MediaRecord> queue{fileRecord("a.mp4"), fileRecord("b.mp4")};
    const MediaRecord played = fileRecord("h.mp4", 120, 600);
    seed({played}, queue);
    PlayerModel& model = mainModel();
    ContinuousPlayback& library = *model.library();
    QList<QString> playedIDs;
    QList<ContinuousPlayback::QueuePlacement> placements;
    // With these hooks set, the history actions only report what was asked. The test can then
    // check the request itself, apart from any playback or change to the queue.
    model.playHistoryRecord = [&](const MediaRecord& record) { playedIDs << record.id; };
    model.enqueueHistoryRecord = [&](const MediaRecord&, ContinuousPlayback::QueuePlacement placement) {
        placements << placement;
    };
    PlaybackLibraryView panel(model, library);
    // A queue row goes straight to the library: it becomes current where it stands, and the order
    // of the queue does not change.
    panel.listModel().row(1).activate();
    EXPECT_EQ(library.currentID(), queue[1].id);
    EXPECT_EQ(ids(library.queue()), ids(queue));

    model.setShowingPlaybackHistory(true);
    panel.listModel().row(0).activate();
    EXPECT_EQ(playedIDs, QList<QString>{played.id});
    trigger(panel, 0, "queue_add");
    trigger(panel, 0, "queue_play_next");
    // The two menu items share one hook and differ only in the placement they pass, recorded here
    // in the order of the triggers.
    EXPECT_EQ(placements, (QList<ContinuousPlayback::QueuePlacement>{ContinuousPlayback::QueuePlacement::end,
                                                                     ContinuousPlayback::QueuePlacement::next}));
    // Removal needs no hook and changes the library directly. The seeded record was the only one
    // listed, so the history ends up empty.
    trigger(panel, 0, "remove_history");
    EXPECT_TRUE(library.history().isEmpty());
}

TEST_F(PlaybackLibraryTest, SecondLineOnlyInTheHistoryWithTheResumeFloor)
{
    PlayerModel& model = mainModel();
    ContinuousPlayback& library = *model.library();
    const QDateTime played = QDateTime::fromString("2026-03-04T10:00:00Z", Qt::ISODate);
    struct Case {
        double position, duration;
        bool history;
        std::optional<QString> resume;
        bool date;
    };
    const Case cases[] = {
        {4, 600, true, std::nullopt, true},     // below the 5 s floor
        {1195, 1200, true, std::nullopt, true}, // within the last 10 s
        {0, 600, true, std::nullopt, true},     // only the date
        {245.8, 600, true, "4:05", true},
        {245, 600, false, std::nullopt, false}, // a queue row never has the second line
    };
    for (const Case& c : cases) {
        // The rows are built directly from a record, without a panel or a seeded store, so each
        // case varies only position, duration and list.
        MediaRecord record = fileRecord("x.mp4", c.position, c.duration);
        record.lastPlayed = played;
        const PlaybackLibraryRow row(model, record, false, c.history, library);
        // 245.8 s becomes "4:05" because the fraction is dropped; rounding to 246 s would give
        // "4:06". At 1195 of 1200 s only 5 s are left, which counts as finished, so there is
        // nothing to resume.
        EXPECT_EQ(row.resumeText(), c.resume) << c.position;
        // Only the presence of the date is checked, not its wording.
        EXPECT_EQ(row.dateText().has_value(), c.date) << c.position;
    }
}

TEST(TwoLines, TheFirstEndsWhereTheLineBreaksAndTheRestIsCut)
{
    const QFont font = Theme::font(TextStyle::Callout);
    const QFontMetrics metrics(font);
    // The width is measured from the text in the font under test, so the break falls after "dawn"
    // whatever font the platform supplies.
    const int width = metrics.horizontalAdvance(QStringLiteral("Harbour at dawn "));
    const QString ellipsis = QStringLiteral("\u2026");
    // Breaks after a word; the rest fits.
    EXPECT_EQ(twoLines("Harbour at dawn again", font, width, Qt::ElideMiddle),
              (QStringList{"Harbour at dawn", "again"}));
    // The rest is too long: cut in the middle.
    const QStringList cut = twoLines("Harbour at dawn and a long walk through the old quarter", font, width, Qt::ElideMiddle);
    ASSERT_EQ(cut.size(), 2);
    EXPECT_EQ(cut[0], "Harbour at dawn");
    // Cutting in the middle keeps both ends of the rest, so the ellipsis stands inside the line
    // and "quarter" is still readable at its end.
    EXPECT_TRUE(cut[1].contains(ellipsis));
    EXPECT_TRUE(cut[1].endsWith("quarter"));
    // Nowhere to break: one cut line.
    const QStringList one = twoLines(QString(60, QLatin1Char('x')), font, width, Qt::ElideRight);
    // Sixty letters without a space offer no place to break, so the result is a single line
    // instead of a second one made by splitting the word.
    ASSERT_EQ(one.size(), 1);
    EXPECT_TRUE(one[0].endsWith(ellipsis));
}

TEST_F(PlaybackLibraryTest, ClicksOnTheListPlayAndOpenTheMenu)
{
    const QList<MediaRecord> queue{fileRecord("a.mp4"), fileRecord("b.mp4")};
    seed({}, queue);
    PlayerModel& model = mainModel();
    ContinuousPlayback& library = *model.library();
    PlaybackLibraryView panel(model, library);
    // The list must have a size and be shown before its rows have real rectangles, which the
    // clicks below are aimed at.
    panel.resize(300, 500);
    panel.show();
    QCoreApplication::processEvents();
    // An item view receives its mouse events on the viewport, and visualRect() gives coordinates
    // of the viewport, so the clicks are sent there and not to the list itself.
    QWidget* viewport = panel.listView()->viewport();
    const QRect second = panel.listView()->visualRect(panel.listModel().index(1));
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(second.left() + 40, second.center().y()));
    EXPECT_EQ(library.currentID(), queue[1].id);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, panel.menuButtonRect(0).center());
    // The click has to return while the menu is still open, so the menu must be shown without
    // blocking; otherwise the test would stop at the click.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_NE(menu->findChild<QAction*>("move_down"), nullptr);
    // Closed by hand so that the popup does not keep catching the input meant for other windows.
    menu->close();
}

} // namespace
} // namespace quorvel::test
