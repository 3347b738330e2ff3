// The library window's state, hook bag, drag payload and content model, over a real library.
#include "LibraryTestSupport.h"

#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryVideoDrag.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowState.h"
#include "data/JsonDecodingError.h"
#include "data/MediaLibraryStore.h"
#include "platform/Strings.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QSignalSpy>
#include <QWidget>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Keeps the order of the items, since many tests below check sorting by comparing this list with
// the expected names.
QStringList names(const QList<MediaLibraryItem>& items)
{
    QStringList result;
    for (const MediaLibraryItem& item : items) {
        result << item.name;
    }
    return result;
}

// Writes n in decimal, padded with zeros to the twelve digits of the last group, so uuid(5) ends
// in 000000000005. Small numbers give ids in a known order, which the tie rules of the size sort
// need.
QUuid uuid(int n) { return QUuid(QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'))); }

} // namespace

TEST(LibraryState, EveryPropertyAnnouncesItsOwnChange)
{
    LibraryWindowState state;
    LibraryWindowState other;
    // Two new states already differ in their reveal request, so its value is unique to the state
    // and not a counter that begins at the same number.
    EXPECT_NE(state.revealRequest(), other.revealRequest());
    EXPECT_FALSE(state.privateSelected());
    EXPECT_EQ(state.category(), LibraryWindowState::Category::all);

    // Signals are held as SIGNAL() strings so that one loop can build spies for signals that
    // differ from case to case.
    struct Case {
        const char* signal;
        std::function<void()> change;
    };
    // All cases work on the same state and each sets a value it doesn't have yet. A setter given
    // the current value would be no test of the signal.
    const QList<Case> cases{
        {SIGNAL(privateSelectedChanged()), [&] { state.setPrivateSelected(true); }},
        {SIGNAL(movingPrivateChanged()), [&] { state.setMovingPrivate({uuid(1)}); }},
        {SIGNAL(awaitingPrivateMoveChanged()), [&] { state.setAwaitingPrivateMove({uuid(1)}); }},
        {SIGNAL(categoryChanged()), [&] { state.setCategory(LibraryWindowState::Category::history); }},
        {SIGNAL(selectedIDChanged()), [&] { state.setSelectedID(uuid(2)); }},
        {SIGNAL(revealRequestChanged()), [&] { state.requestReveal(); }},
        {SIGNAL(exportingChanged()), [&] { state.setExporting({uuid(3)}); }},
        {SIGNAL(selectedGroupIDChanged()), [&] { state.setSelectedGroupID(uuid(4)); }},
        {SIGNAL(importStatusChanged()), [&] { state.setImportStatus(QStringLiteral("x")); }},
        {SIGNAL(importReportChanged()), [&] { state.setImportReport(QStringLiteral("y")); }},
        {SIGNAL(receivingFilesChanged()), [&] { state.setReceivingFiles(true); }},
    };
    for (const Case& c : cases) {
        // New spies in each round start from zero. The general signal must also come exactly once,
        // so a setter that announced a second property on the side would bring `any` to 2 and
        // fail.
        QSignalSpy own(&state, c.signal);
        QSignalSpy any(&state, SIGNAL(objectWillChange()));
        c.change();
        EXPECT_EQ(own.count(), 1) << c.signal;
        EXPECT_EQ(any.count(), 1) << c.signal;
    }
    EXPECT_EQ(LibraryWindowState::categoryFromRawValue("history"), LibraryWindowState::Category::history);
    // The stored text is matched with its case, and unknown text gives no category instead of a
    // default one.
    EXPECT_EQ(LibraryWindowState::categoryFromRawValue("History"), std::nullopt);
    EXPECT_EQ(LibraryWindowState::rawValue(LibraryWindowState::Category::all), "all");
}

// Two installers share one hook, and the later one wraps the earlier. The test checks that the
// wrapper can still reach the hook it replaced, and that wrapping an unset hook works too.
TEST(LibraryExtras, AWrappingInstallerFallsBackToTheHookItReplaced)
{
    LibraryHooks extras;
    QSignalSpy revisions(&extras, &LibraryHooks::revisionChanged);
    // The downloads side: refuses files while its sheet is up.
    bool downloadsBusy = false;
    extras.acceptsFiles = [&] { return !downloadsBusy; };
    // Assigning or wrapping a hook announces nothing by itself. The installer bumps the revision
    // when its hooks are in place, so the two bumps in this test give revision 2 and two signals
    // in spite of the hooks set in between.
    extras.bumpRevision();
    // The private space: decides on its own page, asks the earlier hook elsewhere.
    bool privatePage = false;
    bool privateFree = true;
    LibraryHooks::wrap(extras.acceptsFiles, [&](std::function<bool()> previous) {
        // `previous` is captured by copy because the parameter ends when the outer lambda returns.
        // The flags are captured by reference, so changing them later changes what the installed
        // hook answers.
        return [&, previous] {
            // The earlier hook is asked first and its refusal is final. With downloads busy the
            // answer is no on any page; with downloads free the private page decides by
            // `privateFree`, and other pages accept.
            if (previous && !previous()) {
                return false;
            }
            return privatePage ? privateFree : true;
        };
    });
    // A hook nobody set before is wrapped over an empty one.
    QStringList calls;
    LibraryHooks::wrap(extras.returnToLibrary, [&](std::function<void()> previous) {
        return [&, previous] {
            calls << "private";
            // The hook was unset before, so `previous` is an empty function here. Calling one
            // throws std::bad_function_call, which makes this check part of what a wrapper has to
            // do.
            if (previous) {
                previous();
            }
        };
    });
    extras.bumpRevision();
    EXPECT_EQ(extras.revision(), 2);
    EXPECT_EQ(revisions.count(), 2);

    EXPECT_TRUE(extras.acceptsFiles());
    downloadsBusy = true;
    EXPECT_FALSE(extras.acceptsFiles());
    downloadsBusy = false;
    privatePage = true;
    privateFree = false;
    EXPECT_FALSE(extras.acceptsFiles());
    extras.returnToLibrary();
    EXPECT_EQ(calls, QStringList{"private"});
}

TEST(LibraryVideoDrag, PayloadTable)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QString upperA = a.toString(QUuid::WithoutBraces).toUpper();
    const QString upperB = b.toString(QUuid::WithoutBraces).toUpper();

    // Empty set.
    const QByteArray empty = LibraryVideoDrag{}.encode();
    EXPECT_EQ(empty, QByteArray(R"({"ids":[]})"));
    EXPECT_TRUE(LibraryVideoDrag::decode(empty).ids.isEmpty());

    // Upper-case canonical strings; any order decodes to the same set.
    const QByteArray two = LibraryVideoDrag{{a, b}}.encode();
    const QJsonArray array = QJsonDocument::fromJson(two).object().value("ids").toArray();
    // The ids come from a set, which has no fixed order, so either order of the two strings is
    // accepted.
    EXPECT_TRUE((array == QJsonArray{upperA, upperB}) || (array == QJsonArray{upperB, upperA}));
    EXPECT_EQ(LibraryVideoDrag::decode(QStringLiteral(R"({"ids":["%1","%2"]})").arg(upperB, upperA).toUtf8()).ids,
              (QSet<QUuid>{a, b}));
    // Duplicates collapse; lower case is read; other members are ignored.
    EXPECT_EQ(LibraryVideoDrag::decode(
                  QStringLiteral(R"({"ids":["%1","%1","%2"],"x":1})").arg(upperA, upperB.toLower()).toUtf8())
                  .ids,
              (QSet<QUuid>{a, b}));

    // One bad form per entry: no ids, ids that are not an array, text that is no UUID, a number, a
    // UUID in braces, an array at the top and bytes that are not JSON. QUuid itself reads braces,
    // so refusing them takes a check of its own in decode.
    const QList<QByteArray> bad{
        R"({})",
        R"({"ids":"x"})",
        R"({"ids":["not-a-uuid"]})",
        R"({"ids":[7]})",
        QStringLiteral(R"({"ids":["{%1}"]})").arg(upperA).toUtf8(),
        R"([1])",
        "garbage",
    };
    for (const QByteArray& bytes : bad) {
        EXPECT_THROW(LibraryVideoDrag::decode(bytes), JsonDecodingError) << bytes.constData();
    }

    // The caller owns the mime data. It offers a single format, so a drop target that looks for
    // text or file addresses finds none.
    std::unique_ptr<QMimeData> data(LibraryVideoDrag{{a}}.toMimeData());
    EXPECT_EQ(data->formats(), QStringList{"com.ploxa.quorvel.library-video"});
    EXPECT_EQ(LibraryVideoDrag::fromMimeData(data.get())->ids, QSet<QUuid>{a});
    // The same bytes make decode throw in the table above. fromMimeData turns that into an empty
    // optional, so a drop handler needs no exception handling for a bad payload.
    data->setData(LibraryVideoDrag::libraryVideo(), "{}");
    EXPECT_FALSE(LibraryVideoDrag::fromMimeData(data.get()).has_value());
}

// The content model is built by makeModel and not in SetUp, so a test can fill the library first
// and decide what the model finds at its start. The model refers to the library, state and hooks,
// so it is declared last and destroyed first.
class ContentModelTest : public ::testing::Test {
protected:
    LibraryFixture library;
    LibraryWindowState state;
    LibraryHooks extras;
    // Null stands for a window without continuous playback. The model gets a function that reads
    // this field when called, not the pointer's value at the time it is made.
    ContinuousPlayback* playback = nullptr;
    std::unique_ptr<LibraryContentModel> model;

    void makeModel()
    {
        model = std::make_unique<LibraryContentModel>(*library.service, state, extras, [this] { return playback; },
                                                      *library.defaults);
    }
};

TEST_F(ContentModelTest, SearchIgnoresCaseAndAccentsAndABlankSearchCountsAsNone)
{
    library.add(QStringLiteral("Café au lait"));
    library.add(QStringLiteral("Tea"));
    library.add(QStringLiteral("CAFÉ NOIR"));
    makeModel();
    model->setSearch(QStringLiteral("cafe"));
    EXPECT_EQ(names(model->visibleItems()).size(), 2);
    // An empty set passed in is a real restriction that matches nothing, unlike calling
    // visibleItems without an argument, which applies none.
    EXPECT_TRUE(model->visibleItems(QSet<QUuid>{}).isEmpty());
    // A search of spaces, a line break and a tab is trimmed to nothing: all three items show and
    // the page is the plain videos page. The later " noir\n" shows that the same trimming applies
    // around real text.
    model->setSearch(QStringLiteral("  \n\t "));
    EXPECT_EQ(model->visibleItems().size(), 3);
    EXPECT_EQ(model->page(), LibraryContentModel::Page::videos);
    model->setSearch(QStringLiteral(" noir\n"));
    EXPECT_EQ(names(model->visibleItems()), QStringList{"CAFÉ NOIR"});
    model->setSearch(QStringLiteral("zzz"));
    EXPECT_EQ(model->page(), LibraryContentModel::Page::emptySearch);
}

TEST_F(ContentModelTest, ASearchKeepsTheOrderAndFollowsLibraryAndSortChanges)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    // Dates one second apart make the default order definite. "Other" lies between the two clips,
    // so the filtered result also shows that dropping an item leaves the order of the rest alone.
    library.add(QStringLiteral("Clip b"), 100, {}, t.addSecs(1));
    const auto renamed = library.add(QStringLiteral("Other"), 100, {}, t.addSecs(2));
    library.add(QStringLiteral("Clip a"), 100, {}, t.addSecs(3));
    makeModel();
    model->setSearch(QStringLiteral("clip"));
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"Clip a", "Clip b"})); // newest first
    model->setSort(MediaLibrarySort::name);
    model->setSortAscending(false);
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"Clip b", "Clip a"}));
    // A rename and a new video under the search take their places in the current order.
    library.service->rename(renamed.id, QStringLiteral("Clip c"));
    library.add(QStringLiteral("Clip 9"), 100, {}, t.addSecs(4));
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"Clip c", "Clip b", "Clip a", "Clip 9"}));
    model->setSearch(QString());
    EXPECT_EQ(model->visibleItems().size(), 4);

    // Names folded ahead of the search follow a later rename.
    QElapsedTimer folding;
    // Gives the event loop 300 ms so that names can be folded before the search begins. Without
    // this wait the rename below might come before there is a folded name to go stale.
    folding.start();
    while (folding.elapsed() < 300) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    library.service->rename(renamed.id, QStringLiteral("Café"));
    model->setSearch(QStringLiteral("cafe"));
    EXPECT_EQ(names(model->visibleItems()), QStringList{"Café"});
    // The old name must no longer match. A folded name left from before the rename would still
    // find the item here.
    model->setSearch(QStringLiteral("clip c"));
    EXPECT_TRUE(model->visibleItems().isEmpty());
}

TEST_F(ContentModelTest, PlaybackProgressKeepsTheOrderAndTheVisibleVideosShowIt)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    const auto b = library.add(QStringLiteral("Clip b"), 100, {}, t.addSecs(1));
    library.add(QStringLiteral("Other"), 100, {}, t.addSecs(2));
    const auto a = library.add(QStringLiteral("Clip a"), 100, {}, t.addSecs(3));
    makeModel();
    model->setSort(MediaLibrarySort::name);
    model->setSortAscending(true);
    model->setSearch(QStringLiteral("clip"));
    ASSERT_EQ(names(model->visibleItems()), (QStringList{"Clip a", "Clip b"}));
    QSignalSpy changed(model.get(), &LibraryContentModel::visibleItemsChanged);

    // The record names its item by the upper-case id without braces, the form in which the service
    // finds the item a checkpoint belongs to.
    MediaRecord record(b.id.toString(QUuid::WithoutBraces).toUpper(), "Clip b", {});
    record.position = 42;
    record.duration = 100;
    record.lastPlayed = t;
    // constData doesn't detach the list, so taking the address has no effect of its own. If the
    // service or the model made a deep copy during the checkpoint, the address after it would
    // differ.
    const MediaLibraryItem* listed = library.service->entries().constData();
    library.service->recordPlaybackProgress(record);
    EXPECT_EQ(library.service->entries().constData(), listed); // changed in place, not copied
    // One checkpoint gives one notice, and the order is unchanged, since a position plays no part
    // in a sort by name.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(names(model->visibleItems()), (QStringList{"Clip a", "Clip b"}));
    ASSERT_TRUE(model->visibleItems()[1].resume.has_value());
    EXPECT_EQ(model->visibleItems()[1].resume->position, 42);
    // Removing the search shows that the full list has the new position too, not just the filtered
    // one that was visible when the checkpoint came.
    model->setSearch(QString());
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"Clip a", "Clip b", "Other"}));
    EXPECT_EQ(model->visibleItems()[1].resume->position, 42);

    // What the order depends on still orders again: a new duration, a rename, a deletion.
    MediaLibraryItem longer = library.service->entries()[0];
    ASSERT_EQ(longer.id, a.id);
    longer.duration = 500;
    // The sort is switched before the longer duration is saved, so the new order has to come from
    // the save and not from the change of sort.
    model->setSort(MediaLibrarySort::duration);
    model->setSortAscending(false);
    library.service->save(longer);
    EXPECT_EQ(names(model->visibleItems()).first(), "Clip a");
    // The rename happens while the sort is by duration. The switch to names must then use the new
    // name, which puts "Zebra" last where "Clip a" would have been first.
    library.service->rename(a.id, QStringLiteral("Zebra"));
    model->setSort(MediaLibrarySort::name);
    model->setSortAscending(true);
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"Clip b", "Other", "Zebra"}));
    library.service->deleteItem(b.id);
    EXPECT_EQ(names(model->visibleItems()), (QStringList{"Other", "Zebra"}));
    EXPECT_EQ(model->visibleIDs().size(), 2);
}

// A checkpoint that comes after another connection changed the file shows that change too.
TEST_F(ContentModelTest, ACheckpointAfterAnotherConnectionsChangeShowsBoth)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    const auto x = library.add(QStringLiteral("Clip x"), 100, {}, t.addSecs(1));
    const auto y = library.add(QStringLiteral("Clip y"), 100, {}, t.addSecs(2));
    makeModel();
    model->setSort(MediaLibrarySort::name);
    model->setSortAscending(true);
    ASSERT_EQ(names(model->visibleItems()), (QStringList{"Clip x", "Clip y"}));
    {
        // A second store on the same database file writes behind the service's back, so the
        // service gets no notice of the rename. The block ends this connection before the
        // checkpoint is recorded.
        MediaLibraryStore other(library.temp.filePath("support") + "/media-library.sqlite");
        MediaLibraryItem renamed = x;
        renamed.name = QStringLiteral("Zed");
        other.save(renamed);
    }
    MediaRecord record(y.id.toString(QUuid::WithoutBraces).toUpper(), "Clip y", {});
    record.position = 42;
    record.duration = 100;
    record.lastPlayed = t;
    library.service->recordPlaybackProgress(record);
    // The checkpoint belonged to y alone, yet x appears under its new name and in its new place:
    // "Zed" sorts after "Clip y", where "Clip x" stood before it. The position must arrive as
    // well, so reloading may not lose it.
    ASSERT_EQ(names(model->visibleItems()), (QStringList{"Clip y", "Zed"}));
    ASSERT_TRUE(model->visibleItems()[0].resume.has_value());
    EXPECT_EQ(model->visibleItems()[0].resume->position, 42);
}

TEST_F(ContentModelTest, EmptyStatesAndTitles)
{
    makeModel();
    // An empty library on "all" shows the empty-library state even with a search.
    model->setSearch(QStringLiteral("x"));
    EXPECT_EQ(model->page(), LibraryContentModel::Page::emptyLibrary);
    const QUuid group = library.service->groups().createGroup(QStringLiteral("Trips"), LibraryGroup::Icon::airplane);
    model->setSearch(QString());
    model->setSelection(LibrarySidebarSelection::group(group));
    EXPECT_EQ(model->page(), LibraryContentModel::Page::emptyGroup);
    EXPECT_EQ(model->pageTitle(), "Trips");
    // The chosen group is passed on to the window state. Choosing the ungrouped entry further down
    // clears it again.
    EXPECT_EQ(state.selectedGroupID(), group);
    // An id that no group has, as after a group was deleted, gets the title of the whole library
    // instead of an empty one.
    model->setSelection(LibrarySidebarSelection::group(QUuid::createUuid()));
    EXPECT_EQ(model->pageTitle(), localized("library_all"));
    model->setSelection(LibrarySidebarSelection::ungrouped());
    EXPECT_EQ(model->page(), LibraryContentModel::Page::emptyGroup);
    EXPECT_EQ(state.selectedGroupID(), std::nullopt);
    // The category is changed on the state and not through the model, so this also checks that the
    // model follows the state: no sidebar filter is chosen, the title is that of the history and
    // the header goes.
    state.setCategory(LibraryWindowState::Category::history);
    EXPECT_EQ(model->selection(), std::nullopt);
    EXPECT_EQ(model->pageTitle(), localized("play_history"));
    EXPECT_FALSE(model->showsHeader());
    // Without continuous playback the column shows the videos page: with no entry chosen, an
    // empty library's page is the empty page, not the empty library (that is "all" alone).
    EXPECT_EQ(model->page(), LibraryContentModel::Page::emptyGroup);
    model->setSidebarSelection(LibrarySidebarSelection::all());
    EXPECT_EQ(model->page(), LibraryContentModel::Page::emptyLibrary);
}

TEST_F(ContentModelTest, GroupsFilterTheVisibleItems)
{
    const auto a = library.add(QStringLiteral("a"));
    const auto b = library.add(QStringLiteral("b"));
    const QUuid group = library.service->groups().createGroup(QStringLiteral("G"), LibraryGroup::Icon::star);
    library.service->groups().move(a.id, group);
    makeModel();
    model->setSelection(LibrarySidebarSelection::group(group));
    EXPECT_EQ(names(model->visibleItems()), QStringList{"a"});
    model->setSelection(LibrarySidebarSelection::ungrouped());
    EXPECT_EQ(names(model->visibleItems()), QStringList{"b"});
    // A group change elsewhere republishes the page.
    library.service->groups().move(b.id, group);
    EXPECT_TRUE(model->visibleItems().isEmpty());
}

TEST_F(ContentModelTest, SizeSortReadsMissingSizesFromDiskAndPutsSizedItemsFirst)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    // Stored sizes, sizes only on disk, and no size at all (file missing).
    library.add("stored-300", 10, 300, t, uuid(5));
    library.add("disk-200", 200, std::nullopt, t, uuid(4));
    library.add("stored-200", 10, 200, t, uuid(3));
    library.add("missing-b", std::nullopt, std::nullopt, t, uuid(2));
    library.add("missing-a", std::nullopt, std::nullopt, t, uuid(1));
    makeModel();
    model->setSort(MediaLibrarySort::size);
    model->setSortAscending(true);
    EXPECT_EQ(names(model->visibleItems()),
              (QStringList{"stored-200", "disk-200", "stored-300", "missing-a", "missing-b"}));
    // Reversing turns the sizes round but not the ties: "stored-200" with id 3 stays before
    // "disk-200" with id 4. Items without any size stay at the end in both directions, again with
    // the lower id first.
    model->setSortAscending(false);
    EXPECT_EQ(names(model->visibleItems()),
              (QStringList{"stored-300", "stored-200", "disk-200", "missing-a", "missing-b"}));
    // The service's items are untouched.
    for (const MediaLibraryItem& item : library.service->entries()) {
        if (item.name == "disk-200") {
            // The size read from disk serves the sort alone. It isn't written into the item, which
            // keeps its empty stored size.
            EXPECT_FALSE(item.size.has_value());
        }
    }
    // The preferences are stored under their keys.
    EXPECT_EQ(library.defaults->value("library.sort").toString(), "size");
    EXPECT_EQ(library.defaults->value("library.sort.ascending").toBool(), false);
    // The layout text is compared with its case, so "List" doesn't count as the list layout.
    model->setLayout("List");
    EXPECT_FALSE(model->isList());
    model->setLayout("list");
    EXPECT_TRUE(model->isList());
}

TEST_F(ContentModelTest, RevealOfAnItemHiddenBySearchClearsTheSearchAndSelectsItAlone)
{
    const auto a = library.add(QStringLiteral("alpha"));
    const auto b = library.add(QStringLiteral("beta"));
    const QUuid group = library.service->groups().createGroup(QStringLiteral("G"), LibraryGroup::Icon::star);
    library.service->groups().move(a.id, group);
    makeModel();
    // Everything that could hide b is set up first: a group without it, a search it doesn't match,
    // another item selected and the history page in front. The reveal has to undo all four.
    model->setSelection(LibrarySidebarSelection::group(group));
    model->setSearch(QStringLiteral("alp"));
    model->click(a.id, false, false);
    state.setCategory(LibraryWindowState::Category::history);
    QSignalSpy reveals(model.get(), &LibraryContentModel::revealReady);

    state.setSelectedID(b.id);
    state.requestReveal();
    EXPECT_EQ(state.category(), LibraryWindowState::Category::all);
    EXPECT_EQ(model->search(), QString());
    EXPECT_EQ(model->selection(), LibrarySidebarSelection::all());
    EXPECT_EQ(model->videoSelection().ids(), QSet<QUuid>{b.id});
    // At least one reveal is expected and not exactly one, because setting the id and requesting
    // the reveal can each lead to it. The last one is what the view ends up with.
    ASSERT_GE(reveals.count(), 1);
    EXPECT_EQ(reveals.last().at(0).toUuid(), b.id);
    EXPECT_EQ(model->pendingReveal(), std::nullopt);

    // An item not yet in the library stays pending until it shows up.
    const QUuid later = QUuid::createUuid();
    // Setting the id is enough to make the reveal pending, without a request. The item is then
    // added under that same id, and its arrival must set off exactly one reveal.
    state.setSelectedID(later);
    EXPECT_EQ(model->pendingReveal(), later);
    reveals.clear();
    library.add(QStringLiteral("later"), 10, std::nullopt, QDateTime::currentDateTimeUtc(), later);
    ASSERT_EQ(reveals.count(), 1);
    EXPECT_EQ(reveals.at(0).at(0).toUuid(), later);
}

TEST_F(ContentModelTest, ClickSelectionRulesAndCommandA)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    const auto a = library.add("a", 10, {}, t.addSecs(3));
    const auto b = library.add("b", 10, {}, t.addSecs(2));
    const auto c = library.add("c", 10, {}, t.addSecs(1));
    makeModel();
    ASSERT_EQ(names(model->visibleItems()), (QStringList{"a", "b", "c"}));
    // Shift without an anchor selects alone; Shift+Command toggles.
    model->click(b.id, false, true);
    EXPECT_EQ(model->videoSelection().ids(), QSet<QUuid>{b.id});
    model->click(c.id, true, true);
    EXPECT_EQ(model->videoSelection().ids(), (QSet<QUuid>{b.id, c.id}));
    // The range runs from the anchor (b) and replaces the selection.
    model->click(a.id, false, true);
    EXPECT_EQ(model->videoSelection().ids(), (QSet<QUuid>{a.id, b.id}));
    // An anchor hidden by the search: Shift selects alone.
    model->click(a.id, false, false);
    // Hiding the selected item also takes it out of the selection, so later commands can't act on
    // a video the user doesn't see.
    model->setSearch("c");
    EXPECT_EQ(model->videoSelection().ids(), QSet<QUuid>{});
    model->click(c.id, false, true);
    EXPECT_EQ(model->videoSelection().ids(), QSet<QUuid>{c.id});
    model->setSearch(QString());
    // A command on a selected item acts on the selection, and one on an item outside it acts on
    // that item alone. Here c is selected and a isn't, so each gives a single id.
    EXPECT_EQ(model->actionIDs(c.id), QSet<QUuid>{c.id});
    EXPECT_EQ(model->actionIDs(a.id), QSet<QUuid>{a.id});

    // Command-A: inactive while the search field has focus and on the history page.
    model->setSearchFocused(true);
    // While the field has focus Command-A belongs to its text, so the selection must stay at one
    // item. The history page has no videos to select, which gives the same result.
    model->selectAll();
    EXPECT_EQ(model->videoSelection().ids().size(), 1);
    model->setSearchFocused(false);
    state.setCategory(LibraryWindowState::Category::history);
    model->selectAll();
    EXPECT_EQ(model->videoSelection().ids().size(), 1);
    state.setCategory(LibraryWindowState::Category::all);
    model->selectAll();
    EXPECT_EQ(model->videoSelection().ids().size(), 3);
    // Selecting all puts the anchor on the first visible item, so a following Shift-click has a
    // defined start.
    EXPECT_EQ(model->videoSelection().anchor(), a.id);

    // Exporting one of the targets disables deletion for the whole selection.
    state.setExporting({b.id});
    EXPECT_TRUE(model->deletionDisabled(a.id));
    model->blankClick();
    EXPECT_FALSE(model->deletionDisabled(a.id));
    EXPECT_TRUE(model->videoSelection().ids().isEmpty());
}

TEST_F(ContentModelTest, SidebarBindingRunsTheHooks)
{
    library.add("a");
    makeModel();
    QStringList calls;
    bool downloads = false;
    // The hooks are set after the model was made and without a revision bump, so the model must
    // read them at the moment of use. The flag lets the hooks act like a real downloads page that
    // opens and closes.
    extras.openDownloads = [&] {
        calls << "openDownloads";
        downloads = true;
    };
    extras.returnToLibrary = [&] {
        calls << "return";
        downloads = false;
    };
    extras.downloadsSelected = [&] { return downloads; };
    QWidget page;
    extras.detailContent = [&]() -> QWidget* { return downloads ? &page : nullptr; };

    // Downloads is not a category of the state: the videos selection stays on "all" underneath,
    // and the page becomes the detail page because the hook now supplies a widget.
    model->setSidebarSelection(LibrarySidebarSelection::downloads());
    EXPECT_EQ(calls, QStringList{"openDownloads"});
    EXPECT_EQ(model->sidebarSelection(), LibrarySidebarSelection::downloads());
    EXPECT_EQ(model->selection(), LibrarySidebarSelection::all());
    EXPECT_EQ(model->page(), LibraryContentModel::Page::detail);

    // Leaving the downloads page has to run the return hook before the history can show; otherwise
    // the downloads flag would still claim the sidebar entry and the detail column.
    model->setSidebarSelection(LibrarySidebarSelection::history());
    EXPECT_EQ(calls.last(), "return");
    EXPECT_EQ(state.category(), LibraryWindowState::Category::history);
    EXPECT_EQ(model->sidebarSelection(), LibrarySidebarSelection::history());
    EXPECT_EQ(model->selection(), std::nullopt);

    // From the history, choosing a videos entry also sets the category back to "all", as the
    // filter alone would leave the history page in front.
    model->setSidebarSelection(LibrarySidebarSelection::ungrouped());
    EXPECT_EQ(state.category(), LibraryWindowState::Category::all);
    EXPECT_EQ(model->sidebarSelection(), LibrarySidebarSelection::ungrouped());
}
