// The library window's widgets: the card's menu, the view controls, clicks
// on the recycled grid, and screenshots of a small real library (grid, list, search).
#include "LibraryTestSupport.h"
#include "QueuePlaybackSupport.h"

#include "app/kit/Theme.h"
#include "app/library/BandedScrollBar.h"
#include "app/kit/IconButton.h"
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/library/DownloadThumbnail.h"
#include "app/library/DownloadVideoCard.h"
#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryCoverLoader.h"
#include "app/library/LibraryVideoView.h"
#include "app/library/LibraryViewControls.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryThumbnailFallback.h"
#include "app/library/LibraryWindowState.h"
#include "app/library/LibraryView.h"
#include "app/library/LibraryWindowController.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "platform/Strings.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"
#include "playback/PlayerSession.h"
#include "playback/tests/FakePlaybackEngine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Flattens a menu to strings so that its order can be compared in one step: "-" for a separator
// and "(off)" after a disabled entry. A submenu goes by the object name of its QMenu, not of the
// action that opens it, and its own entries are not descended into.
QStringList entries(const QMenu& menu)
{
    QStringList names;
    for (QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            names << "-";
        } else {
            const QString name = action->menu() ? action->menu()->objectName() : action->objectName();
            names << name + (action->isEnabled() ? "" : "(off)");
        }
    }
    return names;
}

// A cover whose every pixel differs from its neighbours, so a picture placed a pixel off shows.
QImage patternedCover()
{
    QImage image(640, 360, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The factors make red change by 7 for each step in x and green by 5 for each step in
            // y, modulo 256, so direct neighbours cannot match. At (40, 60) red is 280 % 256 = 24,
            // green 300 % 256 = 44 and blue 2400 % 256 = 96.
            image.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, (x * y) % 256));
        }
    }
    return image;
}

// Paints one card on a transparent canvas that reaches from the origin to two units past the
// frame's right and bottom edges, so that drawing just outside the frame is compared too. Sizes
// are rounded up to whole device pixels: a frame at (0.5, 1.25) of 231 x 214 with ratio 2 gives
// (231.5 + 2) * 2 = 467 by (215.25 + 2) * 2 = 434.5, hence 435.
QImage paintedCard(const QRectF& frame, qreal ratio, const DownloadVideoCard::Inputs& inputs,
                   const DownloadVideoCard::State& state)
{
    QImage image(QSize(int(std::ceil((frame.right() + 2) * ratio)), int(std::ceil((frame.bottom() + 2) * ratio))),
                 QImage::Format_ARGB32_Premultiplied);
    // Set before the painter is opened, so the painter works in the same logical units as the
    // frame.
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    DownloadVideoCard::paint(painter, frame, inputs, state);
    return image;
}

// The folder is relative to the directory the tests are run from, and is created on first use.
// Screenshots with the same name overwrite each other.
QString artifacts()
{
    const QString folder = QDir::current().filePath("artifacts/library");
    QDir().mkpath(folder);
    return folder;
}

} // namespace

// Builds the menu three times from one Inputs object that is changed step by step, so each block
// also depends on the values left by the one before it.
TEST(VideoCardMenu, EntriesFollowTheInputs)
{
    DownloadVideoCard::Inputs inputs;
    inputs.item = MediaLibraryItem(QUuid::createUuid(), "v", MediaLibraryItem::Source::file("Media/x.mp4"),
                                   QDateTime::currentDateTimeUtc());
    const LibraryGroup trips(QUuid::createUuid(), "Trips", LibraryGroup::Icon::airplane);
    inputs.groups = {trips};
    DownloadVideoCard::Actions all;
    // Only whether an action is set matters here, as nothing is triggered: an empty function is
    // enough to make its entry appear.
    all.play = all.exportVideo = all.deleteItems = all.rename = all.exportAudio = all.privacyAction = [] {};
    all.move = [](std::optional<QUuid>) {};
    all.enqueue = [](ContinuousPlayback::QueuePlacement) {};

    inputs.actionIDs = {inputs.item.id};
    {
        QMenu menu;
        DownloadVideoCard::buildMenu(menu, inputs, all);
        EXPECT_EQ(entries(menu), (QStringList{"download_play", "library_video_rename", "download_export", "-", "queue_add",
                                              "queue_play_next", "library_move_to_group", "private_move_in", "-",
                                              "library_delete_action"}));
        auto* exportMenu = menu.findChild<QMenu*>("download_export");
        ASSERT_NE(exportMenu, nullptr);
        EXPECT_EQ(entries(*exportMenu), (QStringList{"export_video_option", "export_audio_option"}));
        auto* groups = menu.findChild<QMenu*>("library_move_to_group");
        // The item is in no group yet, so the mark sits on the first entry, the one before the
        // groups, and Trips keeps its own icon.
        EXPECT_EQ(groups->actions()[0]->property("symbolName").toString(), "checkmark");
        EXPECT_EQ(groups->actions()[1]->property("symbolName").toString(), "airplane");
    }
    // In a group, exporting, deletion disabled, without the optional actions.
    inputs.groupID = trips.id;
    inputs.exporting = true;
    inputs.deletionDisabled = true;
    inputs.groupingAvailable = false;
    // A copy, so that the third block can still use the full set. Unset optional actions leave
    // their entries out altogether, whereas the disabled ones stay in the list as "(off)".
    DownloadVideoCard::Actions few = all;
    few.rename = nullptr;
    few.enqueue = nullptr;
    few.exportAudio = nullptr;
    few.privacyAction = nullptr;
    {
        QMenu menu;
        DownloadVideoCard::buildMenu(menu, inputs, few);
        EXPECT_EQ(entries(menu), (QStringList{"download_play", "download_export(off)", "library_move_to_group(off)",
                                              "-", "library_delete_action(off)"}));
        auto* groups = menu.findChild<QMenu*>("library_move_to_group");
        // With the item now in Trips the mark moves to that group and replaces its airplane, and
        // the first entry has no symbol property at all.
        EXPECT_FALSE(groups->actions()[0]->property("symbolName").isValid());
        EXPECT_EQ(groups->actions()[1]->property("symbolName").toString(), "checkmark");
    }
    // Several targets: the count instead of play, rename and export; no checkmark.
    inputs.actionIDs = {inputs.item.id, QUuid::createUuid()};
    inputs.deletionDisabled = false;
    // Turns private_move_in into private_move_out. Grouping is still unavailable from the block
    // before, which is why the group menu is off again.
    inputs.isPrivate = true;
    {
        QMenu menu;
        DownloadVideoCard::buildMenu(menu, inputs, all);
        // The two separators in a row are both counted because QMenu::actions() returns every
        // action, although a menu collapses neighbouring separators when it is shown.
        EXPECT_EQ(entries(menu), (QStringList{"library_selected_count(off)", "-", "-", "queue_add", "queue_play_next",
                                              "library_move_to_group(off)", "private_move_out", "-",
                                              "library_delete_action"}));
        EXPECT_EQ(menu.actions()[0]->text(), localized("library_selected_count").arg(2));
        auto* groups = menu.findChild<QMenu*>("library_move_to_group");
        // groupID still names Trips, but with two targets the group keeps its own icon instead of
        // the mark.
        EXPECT_EQ(groups->actions()[1]->property("symbolName").toString(), "airplane");
    }
}

// Checks the static text helpers. 187 s is 3 * 60 + 7 and gives "3:07"; 3723 s is 3600 + 2 * 60 +
// 3 and gives "1:02:03", so minutes are padded only once there are hours.
TEST(VideoCardTexts, DurationsSizesAndAudioFiles)
{
    EXPECT_EQ(DownloadVideoCard::durationText(187), "3:07");
    EXPECT_EQ(DownloadVideoCard::durationText(3723), "1:02:03");
    // A missing, zero, negative, infinite or NaN duration must yield no text, so that a card does
    // not show a meaningless time.
    for (std::optional<double> none : {std::optional<double>(), std::optional<double>(0), std::optional<double>(-1),
                                       std::optional<double>(std::numeric_limits<double>::infinity()),
                                       std::optional<double>(std::numeric_limits<double>::quiet_NaN())}) {
        EXPECT_FALSE(DownloadVideoCard::durationText(none).has_value());
    }
    EXPECT_EQ(DownloadVideoCard::sizeText(std::nullopt), "\u2014");
    // The decision rests on the extension alone, whatever its case; these paths need not exist,
    // and a name without an extension is not audio.
    EXPECT_TRUE(DownloadVideoCard::isAudioFile(QUrl::fromLocalFile("/a/SONG.MP3")));
    EXPECT_FALSE(DownloadVideoCard::isAudioFile(QUrl::fromLocalFile("/a/clip.m4v")));
    EXPECT_FALSE(DownloadVideoCard::isAudioFile(QUrl::fromLocalFile("/a/noextension")));
}

// The controls are bound to local variables through pairs of getter and setter. Changing a
// variable directly notifies nobody, so refresh() must follow before the buttons are checked,
// while input to the controls writes through the setters by itself.
TEST(ViewControls, BindingsReadAndWrite)
{
    QString search;
    bool focused = false;
    QString layout = "grid";
    MediaLibrarySort sort = MediaLibrarySort::added;
    bool ascending = false;
    LibraryViewControls controls({[&] { return search; }, [&](QString v) { search = v; }},
                                 {[&] { return focused; }, [&](bool v) { focused = v; }},
                                 {[&] { return layout; }, [&](QString v) { layout = v; }},
                                 {[&] { return sort; }, [&](MediaLibrarySort v) { sort = v; }},
                                 {[&] { return ascending; }, [&](bool v) { ascending = v; }}, true);
    EXPECT_TRUE(controls.gridButton()->isChecked());
    EXPECT_FALSE(controls.listButton()->isChecked());
    // The last constructor argument is true here: it turns the layout buttons off but leaves
    // searching possible.
    EXPECT_FALSE(controls.gridButton()->isEnabled());
    EXPECT_TRUE(controls.searchField()->isEnabled());
    // Layout names are compared with their case, so "List" matches neither button and both end up
    // unchecked.
    layout = "List";
    controls.refresh();
    EXPECT_FALSE(controls.gridButton()->isChecked());
    EXPECT_FALSE(controls.listButton()->isChecked());

    QTest::keyClicks(controls.searchField(), "ab");
    EXPECT_EQ(search, "ab");

    QAction* descending = controls.sortMenu()->findChild<QAction*>("library_sort_descending");
    QAction* byName = controls.sortMenu()->findChild<QAction*>("library_sort_name");
    ASSERT_TRUE(descending && byName);
    EXPECT_TRUE(descending->isChecked());
    EXPECT_TRUE(controls.sortMenu()->findChild<QAction*>("library_sort_added")->isChecked());
    ascending = true;
    controls.refresh();
    EXPECT_FALSE(descending->isChecked());
    // The entry is the inverse of the bound value: triggering "descending" has to write false to
    // ascending.
    descending->trigger();
    EXPECT_FALSE(ascending);
    byName->trigger();
    EXPECT_EQ(sort, MediaLibrarySort::name);
    // Checked without a refresh() in between, so triggering an entry must update the marks on its
    // own.
    EXPECT_TRUE(byName->isChecked());
    EXPECT_EQ(controls.sortButton()->symbolName(), "arrow.up.arrow.down");
}

// A card copies the cover picture made for it (on another thread) instead of drawing the cover
// again, and ignores a picture made for another thumbnail.
TEST(VideoCardCover, APictureMadeElsewhereDrawsWhatTheCardWouldAndAMismatchIsIgnored)
{
    Theme::apply(*qApp);
    const QImage cover = patternedCover();
    struct Case {
        QRectF frame;
        bool isList;
        qreal ratio;
    };
    // The frames at fractional positions and the ratio of 2 are where a ready-made picture could
    // round differently from direct drawing and land a pixel off.
    for (const Case& c : {Case{{0, 0, 250, 232}, false, 1}, Case{{3.5, 0.25, 600, 66}, true, 1},
                          Case{{0.5, 1.25, 231, 214}, false, 2}}) {
        SCOPED_TRACE(QStringLiteral("%1 x %2 at %3").arg(c.frame.width()).arg(c.frame.height()).arg(c.ratio).toStdString());
        DownloadVideoCard::Inputs inputs;
        inputs.item = MediaLibraryItem(QUuid::createUuid(), "Clip", MediaLibraryItem::Source::file("Media/a.mp4"),
                                       QDateTime::fromSecsSinceEpoch(1'600'000'000, Qt::UTC));
        inputs.item.duration = 75;
        inputs.isList = c.isList;
        DownloadVideoCard::State state;
        state.image = cover;
        // The reference image: the state has a cover but no picture yet, so the card scales and
        // draws the cover itself.
        const QImage drawn = paintedCard(c.frame, c.ratio, inputs, state);
        const QRectF thumbnail = DownloadVideoCard::layout(c.frame, c.isList).thumbnail;
        // Waiting on result() at once keeps the locals captured by reference alive while the other
        // thread uses them.
        state.picture = QtConcurrent::run([&] {
                            return DownloadVideoCard::coverPicture(cover, thumbnail, c.isList, c.ratio);
                        }).result();
        // QImage compares contents, so a single differing pixel fails this.
        EXPECT_EQ(paintedCard(c.frame, c.ratio, inputs, state), drawn);
        // The cover's edge shows where the picture stands: it differs from the placeholder.
        EXPECT_NE(drawn, paintedCard(c.frame, c.ratio, inputs, {}));
        // Made for a thumbnail a pixel narrower, or for another cover: drawn afresh instead.
        state.picture = DownloadVideoCard::coverPicture(cover, thumbnail.adjusted(0, 0, -1, 0), c.isList, c.ratio);
        EXPECT_EQ(paintedCard(c.frame, c.ratio, inputs, state), drawn);
        // The mirrored cover has the same size and fits the same thumbnail, so only the identity
        // of the cover can give the mismatch away.
        state.picture = DownloadVideoCard::coverPicture(cover.mirrored(true, false), thumbnail, c.isList, c.ratio);
        EXPECT_EQ(paintedCard(c.frame, c.ratio, inputs, state), drawn);
    }
}

// Drawn band by band, the scroll bar looks exactly like the style's own.
TEST(BandedScrollBarLook, SameAsTheStylesOwnAnywhere)
{
    Theme::apply(*qApp);
    QWidget window;
    QScrollBar plain(Qt::Vertical, &window);
    BandedScrollBar banded(Qt::Vertical, &window);
    // Range, page step and size must be the same for both bars, or their handles would differ for
    // reasons that have nothing to do with the drawing.
    for (QScrollBar* bar : std::initializer_list<QScrollBar*>{&plain, &banded}) {
        bar->setRange(0, 50'000);
        bar->setPageStep(700);
        bar->resize(bar->sizeHint().width(), 613);
    }
    // Moved aside so that the bars do not overlap in the shared window.
    banded.move(40, 0);

    window.resize(80, 620);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The two ends and a place in between, since a handle touching either end may meet the bands
    // differently from one in the middle.
    for (const int value : {0, 17'321, 50'000}) {
        plain.setValue(value);
        banded.setValue(value);
        EXPECT_EQ(banded.grab().toImage(), plain.grab().toImage()) << value;
    }
}

// Covers reach the cards with their pictures; a new thumbnail shape drops the pictures, and a
// cover still in the cache shows at once while its new picture is made.
TEST(CoverLoaderPictures, MadeBeforeACoverShowsAndRemadeForANewShape)
{
    Theme::apply(*qApp);
    DownloadThumbnail cache;
    // With no generator the cache has to turn to the fallback, which makes the cover without
    // reading a file; the URL used below need not exist.
    cache.setGeneratorForTesting({});
    cache.setFallbackForTesting([](QUrl, double, CancellationToken) -> QCoro::Task<std::optional<QImage>> {
        co_return patternedCover();
    });
    LibraryCoverLoader loader(cache);
    const QRectF grid = DownloadVideoCard::layout(QRectF(0, 0, 250, 232), false).thumbnail;
    // The shape has to be known before a cover is asked for, because the picture is made to fit
    // it.
    loader.setPictureShape(grid, false, 1);
    const QUrl url = QUrl::fromLocalFile("/videos/a.mp4");
    int ready = 0;
    QObject::connect(&loader, &LibraryCoverLoader::coverReady, [&] { ++ready; });
    // The first request finds nothing and only starts the work; coverReady tells when to ask
    // again.
    EXPECT_FALSE(loader.cover(url, 10));
    ASSERT_TRUE(waitUntil([&] { return ready == 1; }));
    const std::optional<QImage> cover = loader.cover(url, 10);
    ASSERT_TRUE(cover);
    const auto picture = loader.picture(url);
    ASSERT_TRUE(picture);
    // A picture carries the cache key of the cover it was made from, which is how it can be
    // matched to that cover later.
    EXPECT_EQ(picture->cover, cover->cacheKey());
    EXPECT_EQ(picture->size, grid.size());

    // Pictures made for the 250 x 232 grid card no longer fit a list thumbnail of 88 x 50, so all
    // of them go at once.
    loader.setPictureShape(QRectF(28, 8, 88, 50), true, 1);
    EXPECT_EQ(loader.pictureCount(), 0);
    // Off screen for a pass, then back: the cache still has it.
    loader.beginPass();
    // Nothing was asked for between the two calls, so this pass counts the URL as off screen.
    loader.endPass();
    EXPECT_TRUE(loader.cover(url, 10));
    // The cover was returned immediately, so this second signal announces the new picture rather
    // than a newly loaded cover.
    ASSERT_TRUE(waitUntil([&] { return ready == 2; }));
    ASSERT_TRUE(loader.picture(url));
    EXPECT_EQ(loader.picture(url)->size, QSizeF(88, 50));
    EXPECT_TRUE(loader.picture(url)->isList);
}

// Runs the real window over a real library with a scripted player. The controller is given the
// state, the service, the player and the defaults without owning them, so it is declared last and
// thus destroyed before them. Tests usually add their items, call show(), and then reach the
// widgets through view().
class WindowTest : public ::testing::Test, protected QueuePlaybackSupport {
protected:
    ScriptedDesktopServices desktop;
    LibraryFixture library;
    LibraryWindowState state;
    ScriptedPlayer player;
    QList<QUuid> played;
    std::unique_ptr<LibraryWindowController> controller;

    void SetUp() override
    {
        // Applied before the window is built, so widgets and painted cards start out with the same
        // look on every run.
        Theme::apply(*qApp);
        startPlayback(player);
        controller = std::make_unique<LibraryWindowController>(
            state, library.service.get(), player,
            [this](const QUrl&, const MediaLibraryItem& item) { played << item.id; }, [] {});
        controller->setDefaults(library.defaults.get());
    }

    LibraryView* view() const
    {
        return controller->window()->findChild<LibraryView*>();
    }
    // The fixed size keeps the number of columns and the screenshots steady; processing events
    // afterwards lets the layout settle before a test measures cells or clicks on them.
    void show()
    {
        controller->showLibrary(false);
        controller->window()->resize(1280, 800);
        QApplication::processEvents();
    }
    // ASSERT_TRUE leaves only this helper: when saving fails the test is marked as failed but goes
    // on with its next line.
    void shoot(const QString& name)
    {
        QApplication::processEvents();
        const QPixmap shot = controller->window()->grab();
        ASSERT_TRUE(shot.save(QDir(artifacts()).filePath(name)));
    }
};

TEST_F(WindowTest, ClicksDoubleClicksAndTheSelectionMarkOnTheGrid)
{
    // The times are spaced one second apart and fall from a to c, so with the newest first a is in
    // row 0 and b in row 1 without relying on ties.
    const QDateTime t = QDateTime::currentDateTimeUtc();
    const auto a = library.add("a", 10, {}, t.addSecs(3));
    const auto b = library.add("b", 10, {}, t.addSecs(2));
    library.add("c", 10, {}, t.addSecs(1));
    show();
    LibraryVideoView* grid = view()->videoView();
    ASSERT_EQ(view()->currentPage(), grid);
    ASSERT_EQ(grid->listModel()->rowCount(), 3);
    EXPECT_GE(grid->columnCount(), 3);
    // A cell is 14 wider than its card because it includes the gap, so it is the card that must be
    // between 205 and 290 wide.
    EXPECT_GE(grid->cellSize().width() - 14, 205);
    EXPECT_LE(grid->cellSize().width() - 14, 290);

    const QRect first = grid->visualRect(grid->listModel()->index(0));
    const QRect second = grid->visualRect(grid->listModel()->index(1));
    // A click in the title area selects; Ctrl adds; a double click plays.
    const QPoint titleOf1(first.left() + 30, first.bottom() - 40);
    const QPoint titleOf2(second.left() + 30, second.bottom() - 40);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, titleOf1);
    EXPECT_EQ(view()->model().videoSelection().ids(), QSet<QUuid>{a.id});
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, titleOf2);
    EXPECT_EQ(view()->model().videoSelection().ids(), (QSet<QUuid>{a.id, b.id}));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, titleOf2);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, titleOf2);
    // Comparing the whole list also proves that the two single clicks before played nothing and
    // that the double click played b once.
    EXPECT_EQ(played, QList<QUuid>{b.id});
    EXPECT_EQ(state.selectedID(), b.id);

    // A blank click clears.
    const QPoint blank(grid->viewport()->width() / 2, grid->viewport()->height() - 5);
    // The point near the bottom edge is blank only because the three cards fit in one row, as the
    // column count above requires.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, blank);
    EXPECT_TRUE(view()->model().videoSelection().ids().isEmpty());

    // Hovering shows the mark, which toggles.
    QMouseEvent hover(QEvent::MouseMove, QPointF(titleOf1), grid->viewport()->mapToGlobal(QPointF(titleOf1)), Qt::NoButton,
                      Qt::NoButton, Qt::NoModifier);
    // Sent straight to the viewport, so the hover does not depend on where the real pointer is.
    QApplication::sendEvent(grid->viewport(), &hover);
    EXPECT_EQ(grid->hoveredRow(), 0);
    // The mark's place is worked out from the card's frame, not the cell's: the gaps of 14 to the
    // right and 22 below are taken off first. If the grid's spacing changes, these numbers must
    // change with it, or the clicks miss the mark.
    const auto g = DownloadVideoCard::layout(QRectF(first.left(), first.top(), first.width() - 14, first.height() - 22), false);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, g.mark.center().toPoint());
    EXPECT_EQ(view()->model().videoSelection().ids(), QSet<QUuid>{a.id});
    // A second plain click on the mark takes the item out again, unlike a click in the title area,
    // which selects.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, g.mark.center().toPoint());
    EXPECT_TRUE(view()->model().videoSelection().ids().isEmpty());

    // Command-A selects every visible video.
    // (Shortcuts need an active window, which a display without a window manager does not give.)
    auto* selectAll = view()->findChild<QShortcut*>("library_select_all");
    ASSERT_NE(selectAll, nullptr);
    EXPECT_EQ(selectAll->key(), QKeySequence(Qt::CTRL | Qt::Key_A));
    emit selectAll->activated();
    EXPECT_EQ(view()->model().videoSelection().ids().size(), 3);
}

// Compares whole grabs of the grid to show that a kept picture is reused while nothing changes and
// replaced as soon as the selection or the name does.
TEST_F(WindowTest, KeptCardPicturesFollowWhatTheCardsShow)
{
    const auto a = library.add("a", 10);
    show();
    LibraryVideoView* grid = view()->videoView();
    const auto shot = [&] {
        QApplication::processEvents();
        return grid->viewport()->grab().toImage();
    };
    const QImage plain = shot();
    // Two grabs without a change must be equal; otherwise the differences expected below would
    // prove nothing.
    EXPECT_EQ(shot(), plain);
    view()->model().click(a.id, false, false);
    EXPECT_NE(shot(), plain);
    view()->model().blankClick();
    // Back to the first image exactly, so the selected look must not linger in a kept picture.
    EXPECT_EQ(shot(), plain);
    // Renamed through the service and not the view, so the change has to travel from the stored
    // library to the painted card.
    library.service->rename(a.id, QStringLiteral("A much longer name"));
    EXPECT_NE(shot(), plain);
}

TEST_F(WindowTest, EmptyStatesAndTheImportStrip)
{
    show();
    EXPECT_EQ(view()->currentPage()->objectName(), "download_empty_videos");
    EXPECT_NE(view()->currentPage()->findChild<QPushButton*>("open_file"), nullptr);
    state.setImportStatus(QStringLiteral("Importing 1 of 3: a.mp4"));
    // isVisibleTo() asks whether the strip would show if the view did, so the result does not
    // depend on the window itself being on screen.
    EXPECT_TRUE(view()->importStrip()->isVisibleTo(view()));
    EXPECT_FALSE(controller->importButton()->isEnabled());
    shoot("library-empty-importing.png");
    state.setImportStatus(std::nullopt);
    EXPECT_FALSE(view()->importStrip()->isVisibleTo(view()));
    library.add("x");
    // There is now one item, but the search does not match it, so the page must speak of the
    // search and not of an empty library.
    view()->model().setSearch("zzz");
    EXPECT_EQ(view()->currentPage()->objectName(), "library_search_empty");
    state.setReceivingFiles(true);
    EXPECT_TRUE(view()->dropOverlay()->isVisibleTo(view()));
    shoot("library-drop-overlay.png");
    state.setReceivingFiles(false);
}

// Cards that have no cover: an audio file never reaches the ffmpeg grab, and a file the grab
// cannot read is grabbed once however often its card comes back into view.
TEST_F(WindowTest, CardsWithoutACoverStartAtMostOneGrab)
{
    const QString song = MediaFixtures::ffmpeg(folder.filePath("song.mp3"),
                                               {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "libmp3lame"});
    ASSERT_FALSE(song.isEmpty());
    // The name ends in .mp4 although the content is text, so the file passes for a video by its
    // extension and fails only when it is read.
    const QString notVideo = folder.filePath("broken.mp4");
    {
        QFile file(notVideo);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a video\n");
    }
    const MediaLibraryItem audio = library.addFile("Song", song, 2.0);
    const MediaLibraryItem broken = library.addFile("Broken", notVideo, 2.0);

    // The real grab, counted.
    QStringList grabbed;
    // The cache is shared by the whole process and this function refers to a local list, so it
    // must be replaced before the test returns.
    DownloadThumbnail::shared().setFallbackForTesting([&grabbed](QUrl url, double time, CancellationToken token) {
        grabbed << url.toLocalFile();
        return coverFrameImage(std::move(url), time, std::move(token));
    });
    // A destructor does the clean-up so that it also runs when an ASSERT leaves the test early.
    // Being declared after the list, it runs while the list still exists, and it waits for running
    // requests to end before it swaps the function, as they may still write to the list.
    struct BundledGrabAfterwards {
        ~BundledGrabAfterwards()
        {
            waitUntil([] { return DownloadThumbnail::shared().requestsInFlight() == 0; });
            DownloadThumbnail::shared().setFallbackForTesting([](QUrl url, double time, CancellationToken token) {
                return coverFrameImage(std::move(url), time, std::move(token));
            });
        }
    } bundledGrabAfterwards;

    show();
    LibraryVideoView* grid = view()->videoView();
    // Counts the answers for each file, including those that bring no cover; that is how a
    // repeated request is told from a repeated grab.
    QHash<QString, int> answered;
    QObject::connect(grid->coverLoader(), &LibraryCoverLoader::coverReady,
                     [&](const QUrl& url) { ++answered[url.toLocalFile()]; });
    const QString audioPath = library.pathOf(audio);
    const QString brokenPath = library.pathOf(broken);
    // A card asks again when it comes back after a pass without it, as in scrolling: each search
    // is painted at once, and by the last one both cards have been shown twice.
    struct Round {
        QString search;
        int audioAnswers;
        int brokenAnswers;
    };
    // Expected totals after each search. Both cards are answered once at first; "Song" keeps the
    // audio card and hides the broken one, so nothing is added. "Broken" brings that card back for
    // its second answer and hides the audio card, which gets its own second answer when the last,
    // empty search shows both.
    const Round rounds[] = {{"", 1, 1}, {"Song", 1, 1}, {"Broken", 1, 2}, {"", 2, 2}};
    for (const Round& round : rounds) {
        view()->model().setSearch(round.search);
        // repaint() paints at once, whereas update() could merge two searches into one paint, and
        // no pass would then see a card missing.
        grid->viewport()->repaint();
        ASSERT_TRUE(waitUntil([&] {
            QApplication::processEvents();
            grid->viewport()->repaint();
            return answered.value(audioPath) == round.audioAnswers && answered.value(brokenPath) == round.brokenAnswers;
        })) << "search \"" << round.search.toStdString() << "\": covers answered " << answered.value(audioPath)
            << " and " << answered.value(brokenPath) << " times";
    }
    EXPECT_EQ(grabbed.count(audioPath), 0) << "an audio file went to the ffmpeg grab";
    // Two answers but one grab: the failure is remembered, so the second answer costs no new
    // attempt.
    EXPECT_EQ(grabbed.count(brokenPath), 1) << "the grab of an unreadable file was repeated";
    // Both cards show the placeholder.
    for (int row = 0; row < grid->listModel()->rowCount(); ++row) {
        EXPECT_FALSE(grid->cardState(*grid->listModel()->item(row), row).image.has_value()) << row;
    }
    shoot("library-no-covers.png");
}

// Goes through the whole chain with generated clips: ffmpeg writes them, the fixture copies them
// into the library, the window loads their covers, and screenshots are taken of the grid, the list
// and a search.
TEST_F(WindowTest, ScreenshotsOfARealLibrary)
{
    const QList<std::pair<QString, QString>> clips{
        {"Harbour at dawn", "testsrc=size=1280x720:rate=25:duration=3"},
        {"Café terrace", "testsrc2=size=960x540:rate=25:duration=3"},
        {"Mountain pass", "smptebars=size=1280x720:rate=25:duration=3"},
        {"Night market, long walk through the old quarter", "mandelbrot=size=640x360:rate=25"},
        {"Rain study", "cellauto=size=640x360:rate=25"},
        {"Blue hour", "color=c=0x1d4e89:size=1280x720:rate=25:duration=3"},
    };
    for (int i = 0; i < clips.size(); ++i) {
        // Some of the sources, such as mandelbrot and cellauto, have no duration and would run on
        // without end; "-t 3" cuts each clip to the three seconds recorded for its item.
        QStringList args{"-f", "lavfi", "-i", clips[i].second, "-t", "3"};
        args += MediaFixtures::h264();
        const QString path = MediaFixtures::ffmpeg(folder.filePath(QStringLiteral("clip%1.mp4").arg(i)), args);
        ASSERT_FALSE(path.isEmpty()) << clips[i].second.toStdString();
        library.addFile(clips[i].first, path, 3.0);
    }
    show();
    LibraryVideoView* grid = view()->videoView();
    // Every cover comes from the real frame grab.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Covers arrive through the event loop and are asked for while painting, so each turn
            // does both. The limit is a minute because six real clips have to be decoded.
            QApplication::processEvents();
            grid->viewport()->repaint();
            return grid->coverLoader()->heldCount() == clips.size();
        },
        60000));
    // Selects the second card, so that the grid picture shows selected and plain cards side by
    // side.
    view()->model().click(view()->model().visibleIDs().at(1), false, false);
    shoot("library-grid.png");

    view()->model().setLayout("list");
    EXPECT_TRUE(grid->isListLayout());
    shoot("library-list.png");

    view()->model().setLayout("grid");
    // Typed without the capital and the accent, this must still find "Café terrace" and nothing
    // else.
    QTest::keyClicks(view()->controls()->searchField(), "cafe");
    EXPECT_EQ(grid->listModel()->rowCount(), 1);
    shoot("library-search.png");
}
