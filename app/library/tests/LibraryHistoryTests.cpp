// The library window's history page over a real library and a real history that playback
// checkpoints change: its rows (model and recycled list), their managed files, the buttons of a
// row, clearing, and what a page does while it is not shown.
#include "LibraryTestSupport.h"
#include "QueuePlaybackSupport.h"

#include "app/kit/Theme.h"
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryHistoryModel.h"
#include "app/library/LibraryHistoryView.h"
#include "app/library/LibraryWindowState.h"
#include "app/library/LibraryView.h"
#include "app/library/LibraryWindowController.h"
#include "platform/Strings.h"
#include "platform/testsupport/TaskSupport.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The upper-case form without braces is how a record names its library item. The model compares
// this text exactly, so tests build record ids here, and the lower-case row in
// ManagedFilesOfRecords finds no file.
QString idOf(const MediaLibraryItem& item) { return item.id.toString(QUuid::WithoutBraces).toUpper(); }

// Keeps the list's order, so comparing two results checks the order of the records as well as
// which ones are there.
QStringList ids(const QList<MediaRecord>& records)
{
    QStringList result;
    for (const MediaRecord& record : records) {
        result << record.id;
    }
    return result;
}

// A thumbnail whose picture the test sets: a solid colour, announced through `changed`.
class ColourThumbnail : public QWidget {
public:
    // The newest thumbnail made for each record id. A second one for the same id replaces the
    // first, and a QPointer turns null when its widget is destroyed, which is how a test sees that
    // a row gave its thumbnail up. Being static, the map outlives a test, so SetUp clears it.
    static inline QHash<QString, QPointer<ColourThumbnail>> made;

    ColourThumbnail(const QString& id, QWidget* parent, std::function<void()> changed)
        : QWidget(parent), changed(std::move(changed))
    {
        // The fixed width matters to the picture test, which reads a pixel 44 in from the left
        // edge, half of these 88.
        setFixedSize(88, 50);
        made.insert(id, this);
    }
    // The colour is stored before the callback runs, so a repaint made inside the callback already
    // has the new picture. The widget doesn't ask for its own update: the list has to react to
    // `changed` for the colour to appear, and that is what the tests check.
    void showPicture(const QColor& picture)
    {
        colour = picture;
        changed();
    }
    QColor colour = Qt::black;
    std::function<void()> changed;

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), colour); }
};

} // namespace

// Joins a temporary library, a scripted player and the playback helpers of QueuePlaybackSupport.
// The controller holds references to the state, the service and the player, so it is declared
// after them and destroyed before them. Keep it last when adding members it uses.
class HistoryTest : public ::testing::Test, protected QueuePlaybackSupport {
protected:
    ScriptedDesktopServices desktop;
    LibraryFixture library;
    ScriptedPlayer player;
    QList<MediaRecord> played;
    LibraryWindowState state;
    QList<QUuid> playedItems;
    // The window's controller (its window is made only when shown): it records the progress
    // of every checkpoint in the library, as in the application.
    std::unique_ptr<LibraryWindowController> controller;

    void SetUp() override
    {
        Theme::apply(*qApp);
        ColourThumbnail::made.clear();
        // The maker is shared by all history views and has to be in place before a page builds its
        // rows. It hands over the `changed` callback, through which a test can deliver a picture
        // later, at a moment of its choosing.
        LibraryHistoryView::setThumbnailMaker([](const MediaRecord& record, std::optional<QUrl>, QWidget* parent,
                                                    std::function<void()> changed) -> QWidget* {
            return new ColourThumbnail(record.id, parent, std::move(changed));
        });
        // The first callback stands for opening a library video and notes the item's id, so a test
        // can tell that a row was played as its library item. The second has nothing to do here.
        controller = std::make_unique<LibraryWindowController>(
            state, library.service.get(), player,
            [this](const QUrl&, const MediaLibraryItem& item) { playedItems << item.id; }, [] {});
        controller->setDefaults(library.defaults.get());
    }
    // Puts an empty maker back, since the static one would otherwise stay set for tests that run
    // later in the same process.
    void TearDown() override { LibraryHistoryView::setThumbnailMaker({}); }

    // A history of `records` (newest first), read by a fresh continuous playback.
    void startWithHistory(const QList<MediaRecord>& records)
    {
        // Records are saved before playback starts because playback reads the history when it
        // starts. Each one is a minute older than the one before it: three records get now minus
        // 60, 120 and 180 seconds. All lie in the past, so a checkpoint at the current clock time
        // becomes the newest.
        for (qsizetype i = 0; i < records.size(); ++i) {
            MediaRecord record = records[i];
            record.lastPlayed = clock.now().addSecs(-60 * (i + 1));
            store.saveHistory(record);
        }
        startPlayback(player);
    }

    // With the default duration of 0 a record has no position text, whatever its position. The
    // last-played time is left unset here; startWithHistory gives it one from its place in the
    // list.
    static MediaRecord recordOf(const QString& id, const QString& name, double position = 0, double duration = 0)
    {
        MediaRecord record(id, name, QByteArray());
        record.position = position;
        record.duration = duration;
        return record;
    }

    // Dereferences `playback`, so startWithHistory or startPlayback must have run first. The model
    // comes back inactive and without rows until setActive(true).
    std::unique_ptr<LibraryHistoryModel> makeModel()
    {
        return std::make_unique<LibraryHistoryModel>(player, *playback, *library.service,
                                                     [this](const MediaRecord& record) { played << record; });
    }
};

TEST_F(HistoryTest, ManagedFilesOfRecords)
{
    const auto byID = library.add("by id");
    MediaLibraryItem byHistory = library.add("by history id");
    byHistory.historyID = QStringLiteral("played-elsewhere");
    library.service->save(byHistory);
    const auto byFile = library.add("by file");
    const auto missing = library.add("file gone");
    const QString missingPath = library.pathOf(missing);
    // The item stays in the library while its file goes, so the table can check that a matching
    // item alone is not enough: both its id record and its address record must come out without a
    // URL.
    QFile::remove(missingPath);

    MediaRecord network = recordOf(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), "stream");
    network.networkAddress = QStringLiteral("https://example.invalid/v.m3u8");
    // Each row pairs a record with the file it should stand for. A match comes from the item's id
    // text, its stored history id or the address of its file. The near misses give nothing: an id
    // in lower case, an item's file name in another folder, an address outside the library and a
    // network stream whose id belongs to no item.
    const QList<std::pair<MediaRecord, std::optional<QString>>> table{
        {recordOf(idOf(byID), "a"), library.pathOf(byID)},
        {recordOf(idOf(byID).toLower(), "lower case is not the item's id"), std::nullopt},
        {recordOf("played-elsewhere", "b"), library.pathOf(byHistory)},
        {recordOf(MediaLibraryService::fileAddress(library.pathOf(byFile)), "c"), library.pathOf(byFile)},
        {recordOf(idOf(missing), "d"), std::nullopt},
        {recordOf(MediaLibraryService::fileAddress(missingPath), "e"), std::nullopt},
        {recordOf("file:///elsewhere/" + idOf(byID) + ".mp4", "same name, another folder"), std::nullopt},
        {recordOf("file:///elsewhere/x.mp4", "outside"), std::nullopt},
        {network, std::nullopt},
    };
    QList<MediaRecord> records;
    for (const auto& [record, expected] : table) {
        records << record;
    }
    startWithHistory(records);
    auto model = makeModel();
    model->setActive(true);
    ASSERT_EQ(model->rowCount(), table.size());
    for (const auto& [record, expected] : table) {
        SCOPED_TRACE(record.name.toStdString());
        const int row = model->row(record.id);
        // A record the model doesn't hold must stop the test here, before a negative row is used
        // as an index below.
        ASSERT_GE(row, 0);
        const std::optional<QUrl>& url = model->managedURL(row);
        EXPECT_EQ(url ? std::optional<QString>(url->toLocalFile()) : std::nullopt, expected);
    }
    // The first item in the library's order wins: a newer item whose history id is another
    // item's id text stands for that record.
    MediaLibraryItem newer = library.add("newer", 100, {}, QDateTime::currentDateTimeUtc().addDays(1));
    newer.historyID = idOf(byID);
    library.service->save(newer);
    EXPECT_EQ(model->managedURL(model->row(idOf(byID)))->toLocalFile(), library.pathOf(newer));
}

// A checkpoint that gives an item a new history id: the record it stood for before goes to the
// next item in the library's order that has that id.
TEST_F(HistoryTest, AnItemPlayedUnderAnotherRecordLeavesItsOldRecordToTheNext)
{
    // Both items will carry the same history id, so the date one day ahead decides which of them
    // owns the shared record at first.
    MediaLibraryItem first = library.add("first", 100, {}, QDateTime::currentDateTimeUtc().addDays(1));
    MediaLibraryItem second = library.add("second");
    for (MediaLibraryItem* item : {&first, &second}) {
        item->historyID = QStringLiteral("played-elsewhere");
        library.service->save(*item);
    }
    startWithHistory({recordOf("played-elsewhere", "elsewhere"), recordOf(idOf(first), "first")});
    auto model = makeModel();
    model->setActive(true);
    ASSERT_EQ(model->managedURL(model->row("played-elsewhere"))->toLocalFile(), library.pathOf(first));

    MediaRecord own = recordOf(idOf(first), "first", 30, 600);
    own.lastPlayed = clock.now();
    // The progress goes straight to the library service, not through playback, so the change of
    // owner has to reach the model from the library's side. `first` then answers to its own id,
    // which leaves `second` as the one item with the old history id.
    library.service->recordPlaybackProgress(own);
    EXPECT_EQ(model->managedURL(model->row("played-elsewhere"))->toLocalFile(), library.pathOf(second));
    EXPECT_EQ(model->managedURL(model->row(idOf(first)))->toLocalFile(), library.pathOf(first));
}

TEST_F(HistoryTest, CheckpointsChangeRowsInPlaceAndLookFilesUpOncePerRecord)
{
    QList<MediaLibraryItem> items;
    // Forty videos against thirty that are in the history keep the two costs apart: a model that
    // looked up files per library video would count 40, not 30.
    for (int i = 0; i < 40; ++i) {
        items << library.add(QStringLiteral("video %1").arg(i));
    }
    QList<MediaRecord> records;
    for (int i = 0; i < 20; ++i) {
        records << recordOf(idOf(items[i]), items[i].name, 30, 600);
    }
    // These ten records name their item by file address instead of id, so both ways of matching
    // take part in the count. With the outside record that makes 31 rows, of which 20 + 10 have a
    // library file.
    for (int i = 20; i < 30; ++i) {
        records << recordOf(MediaLibraryService::fileAddress(library.pathOf(items[i])), items[i].name, 30, 600);
    }
    records << recordOf("file:///elsewhere/x.mp4", "outside", 30, 600);
    startWithHistory(records);
    auto model = makeModel();
    model->setActive(true);
    ASSERT_EQ(ids(playback->history()), ids(records));
    ASSERT_EQ(model->rowCount(), records.size());
    // One lookup for each record that has a library item; none per library video.
    EXPECT_EQ(model->fileLookups(), 30);

    // The spies are created after activation, so the signals of the first fill are not counted and
    // the numbers below belong to the checkpoints alone.
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy moves(model.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy changes(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy inserts(model.get(), &QAbstractItemModel::rowsInserted);

    // Playing the seventh record (a library video): its row moves to the top and changes.
    const MediaRecord seventh = records[6];
    // Two checkpoints follow, at 100 and at 187 seconds. The first moves the row from index 6 to
    // 0, and the second finds it on top already and just changes it, which is why a single move is
    // expected. 187 seconds is 3 × 60 + 7, shown as 3:07.
    playToCheckpoint(seventh, QUrl::fromLocalFile(library.pathOf(items[6])), 100);
    checkpointAt(187);
    ASSERT_EQ(playback->history().first().id, seventh.id);
    EXPECT_EQ(model->record(0).id, seventh.id);
    EXPECT_EQ(LibraryHistoryModel::positionText(model->record(0)), "3:07");
    EXPECT_EQ(model->managedURL(0)->toLocalFile(), library.pathOf(items[6]));
    // Compares the whole order and not just the top row, since a wrong move could put the right
    // record first and still misplace those between its old and new positions.
    EXPECT_EQ(ids(playback->history()), [&] {
        QStringList shown;
        for (int row = 0; row < model->rowCount(); ++row) {
            shown << model->record(row).id;
        }
        return shown;
    }());
    // The library heard of the progress too (the entries changed at each checkpoint).
    const auto item = std::find_if(library.service->entries().begin(), library.service->entries().end(),
                                   [&](const MediaLibraryItem& entry) { return entry.id == items[6].id; });
    ASSERT_TRUE(item->resume.has_value());
    EXPECT_EQ(item->resume->position, 187);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserts.count(), 0);
    EXPECT_EQ(moves.count(), 1);
    EXPECT_GE(changes.count(), 1);
    // Each checkpoint also changed the library's entries. The count still stands at 30, so files
    // found earlier are kept and not looked up again after such a change.
    EXPECT_EQ(model->fileLookups(), 30);

    // A file record that is new to the history is inserted, looked up once.
    const MediaRecord fresh = recordOf(MediaLibraryService::fileAddress(library.pathOf(items[35])), "new");
    playToCheckpoint(fresh, QUrl::fromLocalFile(library.pathOf(items[35])), 50);
    EXPECT_EQ(model->record(0).id, fresh.id);
    EXPECT_EQ(model->managedURL(0)->toLocalFile(), library.pathOf(items[35]));
    EXPECT_EQ(inserts.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(model->fileLookups(), 31);

    // A record whose item is deleted loses its file at once.
    library.service->deleteItem(items[0].id);
    EXPECT_FALSE(model->managedURL(model->row(idOf(items[0]))).has_value());
}

TEST_F(HistoryTest, AModelThatIsNotShownDoesNothingUntilShown)
{
    const auto a = library.add("a");
    const auto b = library.add("b");
    startWithHistory({recordOf(idOf(a), "a", 30, 600), recordOf(idOf(b), "b", 30, 600)});
    auto model = makeModel();
    // Never shown: nothing read yet.
    EXPECT_EQ(model->rowCount(), 0);
    model->setActive(true);
    ASSERT_EQ(model->rowCount(), 2);
    const int lookups = model->fileLookups();
    model->setActive(false);

    QSignalSpy anything(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy moves(model.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelReset);
    // Record b is the older of the two, so playing it would move its row to the top if the model
    // were active. The rename covers the other source of change, the library.
    playToCheckpoint(recordOf(idOf(b), "b"), QUrl::fromLocalFile(library.pathOf(b)), 100);
    checkpointAt(200);
    library.service->rename(a.id, "renamed"); // the library changes as well
    EXPECT_EQ(anything.count() + moves.count() + resets.count(), 0);
    EXPECT_EQ(model->fileLookups(), lookups);
    // Deactivating keeps the rows that were there, so a hidden model still answers with its old
    // contents, here with a on top.
    EXPECT_EQ(model->record(0).id, idOf(a)); // as it was

    // Activation catches up with what was missed: b is first and 200 seconds read as 3:20. The
    // lookup count is unchanged, since both records had their files found before the model was
    // hidden.
    model->setActive(true);
    EXPECT_EQ(model->record(0).id, idOf(b));
    EXPECT_EQ(LibraryHistoryModel::positionText(model->record(0)), "3:20");
    EXPECT_EQ(model->fileLookups(), lookups);
}

// Adds the real window to the fixture. Playback starts over an empty history in SetUp, and a test
// that needs rows calls startWithHistory, which starts it again with the saved records, before it
// shows the page.
class HistoryPageTest : public HistoryTest {
protected:

    void SetUp() override
    {
        HistoryTest::SetUp();
        startPlayback(player);
    }

    // The window on its history page.
    LibraryHistoryView* showHistory()
    {
        controller->showLibrary(true);
        // A fixed window size decides how many rows fit, and the thumbnail counts depend on that.
        // Events are processed before the view is returned so that layout is done when a test asks
        // for the rectangles of parts.
        controller->window()->resize(1280, 800);
        QApplication::processEvents();
        return controller->window()->findChild<LibraryView*>()->historyView();
    }

    // partRect gives viewport coordinates, so the click is sent to the viewport and not to the
    // list itself. A failed assertion in this helper ends the helper alone; the calling test goes
    // on and fails at its next expectation.
    void click(LibraryHistoryView* page, int row, LibraryHistoryView::Part part)
    {
        const QRect rect = page->partRect(row, part);
        ASSERT_TRUE(rect.isValid());
        QTest::mouseClick(page->listView()->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

TEST_F(HistoryPageTest, AnEmptyHistoryShowsItsLabelAndPositionsShowFromFiveSeconds)
{
    LibraryHistoryView* page = showHistory();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->rowCount(), 0);
    // isVisibleTo asks whether the widget would show if the page did, so the answer doesn't depend
    // on the state of the window around it.
    EXPECT_TRUE(page->emptyLabel()->isVisibleTo(page));
    EXPECT_FALSE(page->listView()->isVisibleTo(page));
    EXPECT_FALSE(page->clearButton()->isEnabled());

    // Text appears when the position is neither near the start nor near the end: 2 of 600 and 595
    // of 600 give none. 3725.9 seconds loses its fraction and becomes 62:05, with minutes running
    // past 60 instead of turning into hours. An unknown duration of 0 gives no text.
    const QList<std::tuple<double, double, std::optional<QString>>> positions{
        {187, 600, "3:07"}, {2, 600, std::nullopt}, {595, 600, std::nullopt}, {3725.9, 7200, "62:05"},
        {30, 0, std::nullopt}};
    for (const auto& [position, duration, text] : positions) {
        EXPECT_EQ(LibraryHistoryModel::positionText(recordOf("r", "r", position, duration)), text) << position;
    }
}

TEST_F(HistoryPageTest, RowButtonsPlayRemoveAndEnqueueTheirRecord)
{
    const auto item = library.add("kept");
    const QList<MediaRecord> records{recordOf(idOf(item), "kept", 187, 600), recordOf("file:///elsewhere/b.mp4", "b"),
                                     recordOf("file:///elsewhere/c.mp4", "c")};
    startWithHistory(records);
    LibraryHistoryView* page = showHistory();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->rowCount(), 3);
    EXPECT_TRUE(page->listView()->isVisibleTo(page));
    EXPECT_FALSE(page->emptyLabel()->isVisibleTo(page));
    EXPECT_TRUE(page->clearButton()->isEnabled());

    QList<std::pair<QString, ContinuousPlayback::QueuePlacement>> enqueued;
    // The lambda refers to a list local to this test while the player belongs to the fixture and
    // lives longer. The hook is set to null further down, before that list goes away.
    player.enqueueHistoryRecord = [&](const MediaRecord& record, ContinuousPlayback::QueuePlacement placement) {
        enqueued << std::pair{record.id, placement};
    };

    // The whole left part plays (a library video as its item); the menu's items enqueue; the
    // trash removes that record alone.
    click(page, 0, LibraryHistoryView::Part::play);
    EXPECT_EQ(playedItems, QList<QUuid>{item.id});
    // The menu is made without a parent, so the unique_ptr owns it. Row 2 is a record from outside
    // the library, which shows that queueing doesn't need a library item.
    std::unique_ptr<QMenu> menu(page->makeRowMenu(2, nullptr));
    QStringList items;
    for (QAction* action : menu->actions()) {
        items << action->objectName();
    }
    // The order of the actions is asserted before they are triggered by index, as a swapped menu
    // would otherwise show up as a wrong placement.
    ASSERT_EQ(items, (QStringList{"queue_add", "queue_play_next"}));
    menu->actions()[0]->trigger();
    menu->actions()[1]->trigger();
    EXPECT_EQ(enqueued, (QList<std::pair<QString, ContinuousPlayback::QueuePlacement>>{
                            {"file:///elsewhere/c.mp4", ContinuousPlayback::QueuePlacement::end},
                            {"file:///elsewhere/c.mp4", ContinuousPlayback::QueuePlacement::next}}));
    // Removing row 1 moves the third record up from row 2 to row 1, and the first record keeps its
    // place.
    click(page, 1, LibraryHistoryView::Part::remove);
    EXPECT_EQ(ids(playback->history()), (QStringList{idOf(item), "file:///elsewhere/c.mp4"}));
    EXPECT_EQ(page->rowCount(), 2);
    EXPECT_EQ(page->historyModel().record(1).id, "file:///elsewhere/c.mp4");

    // Without the player's hook the queue items do nothing.
    player.enqueueHistoryRecord = nullptr;
    std::unique_ptr<QMenu> unhooked(page->makeRowMenu(0, nullptr));
    unhooked->actions()[0]->trigger();
    EXPECT_EQ(enqueued.size(), 2);

    // On another page, or with the window closed, the page no longer follows the history.
    EXPECT_TRUE(page->historyModel().isActive());
    // Three things switch the model's activity: leaving for another sidebar entry, returning to
    // the history and closing the window. The model is asked directly because a hidden page shows
    // no outward sign of still following.
    controller->window()->findChild<LibraryView*>()->model().setSidebarSelection(LibrarySidebarSelection::all());
    EXPECT_FALSE(page->historyModel().isActive());
    controller->showLibrary(true);
    EXPECT_TRUE(page->historyModel().isActive());
    controller->window()->close();
    EXPECT_FALSE(page->historyModel().isActive());
}

TEST_F(HistoryPageTest, ClearingAsksThenEmptiesTheHistoryAndForgetsTheLastFile)
{
    const auto item = library.add("kept");
    startWithHistory({recordOf(idOf(item), "kept", 187, 600), recordOf("file:///elsewhere/b.mp4", "b")});
    LibraryHistoryView* page = showHistory();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->rowCount(), 2);

    // An answer is the index of a button, so 1 is the cancel button and 0 the clearing one, in the
    // order checked below. It has to be queued before the click, because the alert is asked and
    // answered within it.
    desktop.alertAnswers.push_back(1);
    page->clearButton()->click();
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_EQ(desktop.alerts.last().title, localized("clear_history_question"));
    EXPECT_EQ(desktop.alerts.last().buttons, (QStringList{localized("clear_history"), localized("cancel_pip")}));
    EXPECT_EQ(playback->history().size(), 2);
    EXPECT_EQ(player.forgets, 0);

    desktop.alertAnswers.push_back(0);
    page->clearButton()->click();
    // The history exists twice, in playback's memory and in the store, and clearing must empty
    // both, or the records would be back at the next start.
    EXPECT_TRUE(playback->history().isEmpty());
    EXPECT_TRUE(store.history().isEmpty());
    EXPECT_EQ(player.forgets, 1);
    EXPECT_EQ(page->rowCount(), 0);
    EXPECT_TRUE(page->emptyLabel()->isVisibleTo(page));
    EXPECT_FALSE(page->listView()->isVisibleTo(page));
    EXPECT_FALSE(page->clearButton()->isEnabled());
    // The library keeps its video.
    EXPECT_EQ(library.service->entries().size(), 1);
}

TEST_F(HistoryPageTest, APictureThatArrivesLaterShowsInItsRowAndOnlyRowsOnScreenHaveThumbnails)
{
    QList<MediaRecord> records;
    for (int i = 0; i < 100; ++i) {
        records << recordOf(QStringLiteral("file:///elsewhere/%1.mp4").arg(i), QStringLiteral("clip %1").arg(i));
    }
    startWithHistory(records);
    LibraryHistoryView* page = showHistory();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->rowCount(), 100);
    QListView* list = page->listView();
    const QRect thumbnail = page->partRect(0, LibraryHistoryView::Part::play);
    // The thumbnail sits at the left of the play part, so 44 across and the middle in height falls
    // inside its 88 by 50 area.
    const QPoint inside(thumbnail.left() + 44, thumbnail.center().y());
    // Pending repaints run before the grab. The grabbed image is in device pixels, so the point is
    // scaled: on a display with ratio 2, x = 44 is read at 88.
    auto pixel = [&] {
        QApplication::processEvents();
        return list->viewport()->grab().toImage().pixelColor(inside * list->viewport()->devicePixelRatioF());
    };
    EXPECT_EQ(pixel(), QColor(Qt::black));
    // A recycled list: thumbnails for the rows on screen, not one per record.
    EXPECT_GT(page->thumbnailCount(), 5);
    EXPECT_LT(page->thumbnailCount(), 20);
    const QPointer<ColourThumbnail> first = ColourThumbnail::made.value(records[0].id);
    ASSERT_TRUE(first);
    first->showPicture(Qt::green);
    EXPECT_EQ(pixel(), QColor(Qt::green));

    // Scrolled through page by page, rows that went by give theirs up; back on screen, a row
    // gets a new one.
    while (list->verticalScrollBar()->value() < list->verticalScrollBar()->maximum()) {
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + list->viewport()->height() / 2);
        list->viewport()->grab();
    }
    EXPECT_LT(page->thumbnailCount(), 75);
    // The null pointer shows that the first row's widget was destroyed while it was away, not
    // merely hidden.
    EXPECT_FALSE(first);
    list->scrollToTop();
    // The new widget begins black again: the green picture belonged to the old one and isn't
    // carried over. The map now holds the replacement, so the picture is sent through a fresh
    // lookup and not through `first`.
    EXPECT_EQ(pixel(), QColor(Qt::black));
    ASSERT_TRUE(ColourThumbnail::made.value(records[0].id));
    ColourThumbnail::made.value(records[0].id)->showPicture(Qt::green);
    EXPECT_EQ(pixel(), QColor(Qt::green));
}
