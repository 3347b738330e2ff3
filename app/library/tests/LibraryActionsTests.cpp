// How people organise the library: deleting and renaming videos, creating, editing, removing
// and reordering groups, the sidebar with its drags and keys, and the rubber band. A real
// library and group file in a temporary folder; drags are synthesised events on the real
// widgets; screenshots land in bin/artifacts/library.
#include "LibraryTestSupport.h"

#include "app/kit/Theme.h"
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryGroupDragView.h"
#include "app/library/LibraryGroupEditor.h"
#include "app/library/LibraryItemActions.h"
#include "app/library/LibraryMarqueeSelection.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/LibraryVideoDrag.h"
#include "app/library/LibraryVideoNameEditor.h"
#include "app/library/DownloadThumbnail.h"
#include "app/library/LibraryThumbnailFallback.h"
#include "app/library/LibraryVideoView.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowState.h"
#include "app/library/LibraryView.h"
#include "app/library/LibraryWindowController.h"
#include "data/LibraryFailure.h"
#include "platform/Strings.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDrag>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

using namespace quorvel;
using namespace quorvel::test;
using Selection = LibrarySidebarSelection;

namespace {

// Resolves against the current working directory, so the pictures land beside wherever the tests
// are started. mkpath also succeeds when the folder already exists, so every caller can save at
// once.
QString artifacts()
{
    const QString folder = QDir::current().filePath("artifacts/library");
    QDir().mkpath(folder);
    return folder;
}

// Drops the order, so expectations built on it say which videos are present, not how they are
// sorted. Tests that care about order compare lists of ids instead.
QSet<QUuid> ids(const QList<MediaLibraryItem>& items)
{
    QSet<QUuid> set;
    for (const MediaLibraryItem& item : items) {
        set.insert(item.id);
    }
    return set;
}

// Makes every later write of the group file fail: a folder stands where the file goes.
void breakGroupFile(MediaLibraryService& service)
{
    // The file has to go first, because mkpath cannot make a folder where a plain file stands.
    // Groups the store has already loaded stay readable in memory, which is why later checks can
    // still count them.
    QFile::remove(service.groups().url());
    QDir().mkpath(service.groups().url());
}

// Sends a drag's enter, move and drop to `target` at `point`; answers whether the drop was taken.
bool dropOn(QWidget* target, const QPoint& point, QMimeData* data, Qt::DropActions actions = Qt::MoveAction)
{
    // `data` stays with the caller and the events only borrow it, so one payload can serve several
    // calls. A refused enter ends the sequence at once, with neither a move nor a drop sent.
    QDragEnterEvent enter(point, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDragMoveEvent move(point, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted()) {
        // The target may have drawn an insertion mark when the drag entered. The leave lets it
        // take that mark back, and callers check that none is left after a refusal.
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return false;
    }
    QDropEvent drop(QPointF(point), actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

// `buttons` is the set held once the event has happened: a press passes the left button, a release
// passes none.
void mouse(QWidget* widget, QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Qt reports no changed button for a move; the held ones travel in `buttons`. Any other type
    // passed here counts as a left press or release.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    // The mapping to the window works on whole points, so the fraction is added back afterwards:
    // 23.9 is mapped as 24 and then corrected by -0.1. Without that, a pull of 3.9 points would
    // look like 4 in the window position.
    QMouseEvent event(type, at, widget->mapTo(widget->window(), at.toPoint()) + (at - at.toPoint()),
                      widget->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

// Runs the actions without a window, over a real service. Members are destroyed in reverse order,
// so the actions go before the model they were built on, and the model before the service, state
// and hooks it was given. Keep that order when adding members.
class ActionsTest : public ::testing::Test {
protected:
    ScriptedDesktopServices desktop;
    LibraryFixture library;
    LibraryWindowState state;
    // Tests fill these hooks in after SetUp has handed the object to the model, and expect the
    // next action to see the change. Setting a hook back to nullptr takes its check away again.
    LibraryHooks extras;
    std::unique_ptr<LibraryContentModel> model;
    std::unique_ptr<LibraryItemActions> actions;

    void SetUp() override
    {
        model = std::make_unique<LibraryContentModel>(*library.service, state, extras, [] { return nullptr; },
                                                      *library.defaults);
        actions = std::make_unique<LibraryItemActions>(*model);
    }
    // Asks the service and not the model, so a search, a filter or the sidebar's place cannot hide
    // a video that is still stored.
    QSet<QUuid> remaining() const { return ids(library.service->entries()); }
    LibraryGroupStore& groups() const { return library.service->groups(); }
};

} // namespace

// MARK: deletion

TEST_F(ActionsTest, DeletionSkipsExportsStopsAtARefusalAndLetsTheHookDelete)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    // The dates step down by one second from a at +3 to e at -1. requestDelete takes an unordered
    // set, so these dates are what give the videos a definite order, and the refusal below depends
    // on which one comes first.
    const auto a = library.add("a", 10, {}, t.addSecs(3));
    const auto b = library.add("b", 10, {}, t.addSecs(2));
    const auto c = library.add("c", 10, {}, t.addSecs(1));
    QSignalSpy errors(actions.get(), &LibraryItemActions::errorRequested);

    // The middle one is being exported: skipped without a message.
    state.setExporting({b.id});
    actions->requestDelete({a.id, b.id, c.id});
    EXPECT_TRUE(actions->showsDelete());
    // The exported video is listed too, so the skipping happens on confirmation: three are listed,
    // two go, and b stays.
    EXPECT_EQ(actions->deleting().size(), 3);
    actions->confirmDelete();
    EXPECT_EQ(remaining(), QSet<QUuid>{b.id});
    EXPECT_EQ(errors.count(), 0);
    EXPECT_TRUE(actions->deleting().isEmpty());
    state.setExporting({});

    // A refusal of the second of three: the first goes, the rest stay.
    const auto d = library.add("d", 10, {}, t.addSecs(0));
    const auto e = library.add("e", 10, {}, t.addSecs(-1));
    QList<QSet<QUuid>> asked;
    // Recording each argument shows that the hook is asked about one video at a time: first {b},
    // which goes, then {d}, which is refused. The refusal ends the run, so e is never asked about
    // and stays with d.
    extras.canModify = [&](const QSet<QUuid>& set) {
        asked << set;
        return !set.contains(d.id);
    };
    actions->requestDelete({b.id, d.id, e.id});
    actions->confirmDelete();
    EXPECT_EQ(remaining(), (QSet<QUuid>{d.id, e.id}));
    EXPECT_EQ(actions->error(), "private_item_busy");
    // The alert reads the downloads table first; the refusal must read as the private space says it.
    EXPECT_EQ(actions->errorMessage(), localized("private_item_busy"));
    EXPECT_TRUE(actions->showsError());
    EXPECT_EQ(errors.count(), 1);
    EXPECT_TRUE(actions->deleting().isEmpty());
    EXPECT_EQ(asked, (QList<QSet<QUuid>>{{b.id}, {d.id}}));

    // The hook deletes instead of the service; its failure without a key shows the storage error.
    extras.canModify = nullptr;
    QList<QUuid> hooked;
    // This hook only notes the id, so both records stay in the service, even that of d, whose call
    // succeeds. A plain runtime_error carries no key, which is what brings up the general storage
    // error for e.
    extras.deleteItem = [&](const MediaLibraryItem& item) {
        hooked << item.id;
        if (item.id == e.id) {
            throw std::runtime_error("disk");
        }
    };
    actions->requestDelete({d.id, e.id});
    actions->confirmDelete();
    EXPECT_EQ(hooked, (QList<QUuid>{d.id, e.id}));
    EXPECT_EQ(remaining(), (QSet<QUuid>{d.id, e.id}));
    EXPECT_EQ(actions->error(), "download_storage_error");

    // Cancelling empties the list and deletes nothing.
    actions->requestDelete({d.id});
    actions->cancelDelete();
    EXPECT_TRUE(actions->deleting().isEmpty());
    // Still the two ids of the confirmed run above, so cancelling did not reach the hook.
    EXPECT_EQ(hooked.size(), 2);
}

TEST_F(ActionsTest, DeleteAlertTitlesAndWhatACardDeletes)
{
    QList<MediaLibraryItem> items;
    for (int i = 0; i < 4; ++i) {
        items << library.add(QStringLiteral("clip %1").arg(i), 10, {}, QDateTime::currentDateTimeUtc().addSecs(-i));
    }
    actions->requestDelete({items[0].id});
    EXPECT_EQ(actions->deleteTitle(), localized("download_delete_title"));
    EXPECT_EQ(actions->deleteMessage(), "clip 0");
    // A single video puts its own name in the message. With four, the count moves into the title
    // and the message turns general.
    actions->requestDelete(ids(items));
    EXPECT_EQ(actions->deleteTitle(), localized("library_delete_count").arg(4));
    // The comparison above would also pass if the localised text had no place for the number, as
    // both sides would then be equal. Looking for the digit catches that.
    EXPECT_TRUE(actions->deleteTitle().contains("4"));
    EXPECT_EQ(actions->deleteMessage(), localized("library_delete_files_message"));
    actions->cancelDelete();

    // Through the card: an unselected card deletes itself, a selected one the visible selection.
    model->click(items[1].id, false, false);
    // The second argument adds to the selection instead of replacing it, so items 1 and 2 are
    // selected now. The card of item 0 therefore stands for itself alone, and that of item 2 for
    // both.
    model->click(items[2].id, true, false);
    actions->requestDelete(model->actionIDs(items[0].id));
    EXPECT_EQ(ids(actions->deleting()), QSet<QUuid>{items[0].id});
    actions->requestDelete(model->actionIDs(items[2].id));
    EXPECT_EQ(ids(actions->deleting()), (QSet<QUuid>{items[1].id, items[2].id}));
}

// MARK: groups

TEST_F(ActionsTest, GroupEditorSaveRemovalAndTheSidebarEntry)
{
    const auto video = library.add("v");
    QSignalSpy removalAsked(actions.get(), &LibraryItemActions::groupRemovalRequested);

    // Creating selects the new group and clears the search; editing does neither.
    model->setSearch("something");
    actions->requestCreate();
    ASSERT_TRUE(actions->groupEditor().has_value());
    // The request holds no group when one is to be created. saveGroup gets the same request back,
    // which is how one call can serve both creating and editing.
    EXPECT_FALSE(actions->groupEditor()->group.has_value());
    actions->saveGroup("  Trips ", LibraryGroup::Icon::airplane, *actions->groupEditor());
    ASSERT_EQ(groups().groups().size(), 1);
    // A copy, because the edits and removals below change the store's own list, and a reference
    // into it might not survive them.
    const LibraryGroup trips = groups().groups().first();
    EXPECT_EQ(trips.name, "Trips");
    EXPECT_EQ(model->selection(), Selection::group(trips.id));
    EXPECT_TRUE(model->search().isEmpty());
    // An edit that follows a creation has to carry a new id, so that the two requests can be told
    // apart.
    const QUuid firstRequest = actions->groupEditor()->id;
    actions->requestEdit(trips);
    EXPECT_NE(actions->groupEditor()->id, firstRequest);
    model->setSearch("kept");
    model->setSidebarSelection(Selection::all());
    actions->saveGroup("Travel", LibraryGroup::Icon::star, *actions->groupEditor());
    EXPECT_EQ(groups().groups().first().name, "Travel");
    EXPECT_EQ(model->selection(), Selection::all());
    EXPECT_EQ(model->search(), "kept");
    // The store's keys reach the editor.
    actions->requestCreate();
    try {
        // Differs from "Travel" only in its case, so the check for duplicates has to ignore case.
        // FAIL returns from the test when nothing is thrown, so the catch below runs only for a
        // real refusal.
        actions->saveGroup("travel", LibraryGroup::Icon::folder, *actions->groupEditor());
        FAIL();
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.code(), "library_group_name_duplicate");
    }

    // An empty group goes at once; removing the shown group moves the sidebar to ungrouped.
    const QUuid empty = groups().createGroup("Empty", LibraryGroup::Icon::folder);
    model->setSidebarSelection(Selection::group(empty));
    // createGroup answers an id while the removal wants the whole group, hence the search. The
    // result may be dereferenced without a check because the group was created just above.
    actions->requestGroupRemoval(*std::find_if(groups().groups().begin(), groups().groups().end(),
                                               [&](const LibraryGroup& g) { return g.id == empty; }));
    EXPECT_EQ(groups().groups().size(), 1);
    EXPECT_EQ(removalAsked.count(), 0);
    EXPECT_EQ(model->selection(), Selection::ungrouped());

    // A group with a video asks; removing another group leaves the sidebar where it is.
    groups().move(video.id, trips.id);
    actions->requestGroupRemoval(groups().groups().first());
    // With a video inside, the request only remembers the group and signals; the group stays until
    // performGroupRemoval is called. After that the video belongs to no group.
    EXPECT_EQ(removalAsked.count(), 1);
    EXPECT_TRUE(actions->showsGroupRemoval());
    EXPECT_EQ(groups().groups().size(), 1);
    actions->performGroupRemoval(*actions->removingGroup());
    EXPECT_TRUE(groups().groups().isEmpty());
    EXPECT_FALSE(groups().groupID(video.id).has_value());
    EXPECT_EQ(model->selection(), Selection::ungrouped());
}

TEST_F(ActionsTest, CreatingOrRemovingAGroupKeepsTheDownloadsPage)
{
    // Stands in for the window's page: opening downloads sets it, returning to the library clears
    // it, and the model reads it back through the two hooks below. `returns` counts the attempts
    // to leave the page and has to stay 0.
    bool downloads = false;
    int returns = 0;
    QWidget page;
    extras.openDownloads = [&] { downloads = true; };
    extras.returnToLibrary = [&] {
        ++returns;
        downloads = false;
    };
    extras.downloadsSelected = [&] { return downloads; };
    extras.detailContent = [&]() -> QWidget* { return downloads ? &page : nullptr; };
    model->setSidebarSelection(Selection::downloads());
    ASSERT_EQ(model->page(), LibraryContentModel::Page::detail);

    // The sidebar's entry changes underneath; the page the user is on stays.
    actions->requestCreate();
    actions->saveGroup("Trips", LibraryGroup::Icon::airplane, *actions->groupEditor());
    const QUuid trips = groups().groups().first().id;
    // Two values are kept apart here: selection() is the place in the library underneath,
    // sidebarSelection() the entry the sidebar marks. Creating the group changes the first and
    // leaves the second on downloads.
    EXPECT_EQ(model->selection(), Selection::group(trips));
    EXPECT_EQ(state.selectedGroupID(), trips);
    EXPECT_EQ(returns, 0);
    EXPECT_EQ(model->page(), LibraryContentModel::Page::detail);
    EXPECT_EQ(model->sidebarSelection(), Selection::downloads());

    // The group is empty, so it goes without a question. It was also the selected place, so the
    // selection underneath falls back to ungrouped while the page stays.
    actions->requestGroupRemoval(groups().groups().first());
    EXPECT_TRUE(groups().groups().isEmpty());
    EXPECT_EQ(model->selection(), Selection::ungrouped());
    EXPECT_EQ(returns, 0);
    EXPECT_EQ(model->page(), LibraryContentModel::Page::detail);
}

TEST_F(ActionsTest, NothingIsRemovedWhileTheLibraryIsNotReady)
{
    // A separate service on folders of its own, which the assertion below confirms is not ready.
    // It shares the state and hooks with the fixture's model, but not its videos or groups.
    MediaLibraryService waiting(library.temp.filePath("other"), library.temp.filePath("docs2"), true);
    ASSERT_FALSE(waiting.isReady());
    // The group store already works before the library is ready, so the refusal has to come from
    // the actions. An empty group is the telling case: with a ready library it would be removed at
    // once, without a question.
    const QUuid group = waiting.groups().createGroup("G", LibraryGroup::Icon::folder);
    LibraryContentModel other(waiting, state, extras, [] { return nullptr; }, *library.defaults);
    LibraryItemActions otherActions(other);
    otherActions.requestGroupRemoval(waiting.groups().groups().first());
    EXPECT_EQ(waiting.groups().groups().size(), 1);
    EXPECT_EQ(waiting.groups().groups().first().id, group);
}

TEST_F(ActionsTest, MovesOrdersAndTheErrorsTheyShow)
{
    const auto video = library.add("v");
    const QUuid a = groups().createGroup("A", LibraryGroup::Icon::folder);
    const QUuid b = groups().createGroup("B", LibraryGroup::Icon::star);
    QSignalSpy errors(actions.get(), &LibraryItemActions::errorRequested);

    // A set naming a deleted video is refused without a message.
    EXPECT_FALSE(actions->moveItems({video.id, QUuid::createUuid()}, a));
    // An empty set is refused as quietly as one with an unknown id. Neither counts as an error:
    // the first one counted below comes from the missing group.
    EXPECT_FALSE(actions->moveItems({}, a));
    EXPECT_FALSE(groups().groupID(video.id).has_value());
    EXPECT_TRUE(actions->moveItems({video.id}, a));
    EXPECT_EQ(groups().groupID(video.id), a);
    // No group as the destination means ungrouped, and this succeeds like any other move.
    EXPECT_TRUE(actions->moveItems({video.id}, std::nullopt));
    EXPECT_FALSE(groups().groupID(video.id).has_value());
    // A group that is gone: the store's key.
    EXPECT_FALSE(actions->moveItems({video.id}, QUuid::createUuid()));
    EXPECT_EQ(actions->error(), "library_group_missing");
    EXPECT_EQ(errors.count(), 1);

    // A failed reorder always shows the storage error, even when the store names a missing group.
    EXPECT_FALSE(actions->applyGroupOrder({a, QUuid::createUuid()}));
    EXPECT_EQ(actions->error(), "library_group_storage_error");
    EXPECT_TRUE(actions->applyGroupOrder({b, a}));
    EXPECT_EQ(groups().groups().first().id, b);

    // An unwritable group file: the sidebar's move and the card's move use their own fallbacks
    // only for failures without a key; the store reports its key.
    breakGroupFile(*library.service);
    EXPECT_FALSE(actions->moveItems({video.id}, a));
    EXPECT_EQ(actions->error(), "library_group_storage_error");
    actions->cardMove({video.id}, b);
    EXPECT_EQ(actions->error(), "library_group_storage_error");
    EXPECT_FALSE(groups().groupID(video.id).has_value());
    actions->performGroupRemoval(groups().groups().first());
    // The failed removal must leave both groups listed, so that what the store holds in memory
    // does not run ahead of its file.
    EXPECT_EQ(groups().groups().size(), 2);
    // One each for the missing group, the refused order, the sidebar's move, the card's move and
    // the removal. The two quiet refusals at the start add nothing.
    EXPECT_EQ(errors.count(), 5);

    // The same service error twice shows twice: it is reset after each showing.
    const int before = errors.count();
    library.service->setErrorCode(QStringLiteral("download_file_missing"));
    QApplication::processEvents();
    EXPECT_FALSE(library.service->errorCode().has_value());
    library.service->setErrorCode(QStringLiteral("download_file_missing"));
    // The event loop turns after each code, so the test does not demand that the error be shown
    // inside the setter. The two showings take the count from 5 to 7.
    QApplication::processEvents();
    EXPECT_EQ(errors.count(), before + 2);
    EXPECT_EQ(actions->error(), "download_file_missing");
    // The table has to be named here: this text comes from Downloads, while private_item_busy in
    // the deletion test is found in the default table.
    EXPECT_EQ(actions->errorMessage(), localized("download_file_missing", "Downloads"));
}

TEST_F(ActionsTest, RenameAsksTheHookAndTheService)
{
    const auto video = library.add("old");
    bool allowed = false;
    // Captures `allowed` by reference, so changing the variable later changes the hook's answer
    // without installing it again.
    extras.canModify = [&](const QSet<QUuid>&) { return allowed; };
    try {
        actions->renameItem("new", video);
        FAIL();
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.code(), "private_item_busy");
    }
    EXPECT_EQ(library.service->entries().first().name, "old");
    allowed = true;
    // The hook allows the change by now, so this failure is about the name itself: 201 characters
    // are too many.
    EXPECT_THROW(actions->renameItem(QString(201, 'x'), video), LibraryFailure);
    actions->renameItem("  new name  ", video);
    EXPECT_EQ(library.service->entries().first().name, "new name");
}

// MARK: sheets

TEST(LibrarySheets, GroupEditorForm)
{
    QList<std::pair<QString, LibraryGroup::Icon>> saved;
    // Read at every save, so the test can change the outcome while the same editor stays open. The
    // callback records before it throws, which means `saved` counts attempts, failed ones
    // included.
    std::function<void()> failWith;
    LibraryGroupEditor create(std::nullopt, [&](const QString& name, LibraryGroup::Icon icon) {
        saved << std::pair{name, icon};
        if (failWith) {
            failWith();
        }
    });
    create.show();
    QApplication::processEvents();
    EXPECT_EQ(create.titleLabel()->text(), localized("library_group_new"));
    EXPECT_TRUE(create.field()->text().isEmpty());
    EXPECT_EQ(create.focusWidget(), create.field());
    EXPECT_EQ(create.icon(), LibraryGroup::Icon::folder);
    EXPECT_TRUE(create.iconButtons().first()->isChecked());
    // The tests pick icons by position: 0 is the folder, 3 the film and 7 the airplane. Reordering
    // the icons means changing these indexes too.
    EXPECT_EQ(create.iconButtons().size(), 12);
    EXPECT_EQ(create.iconButtons().last()->toolTip(), localized("library_icon_play.rectangle"));
    EXPECT_FALSE(create.saveButton()->isEnabled());

    // Blanks keep Save off, but Return still saves (and the store's key shows).
    failWith = [] { throw LibraryFailure("library_group_name_invalid"); };
    QTest::keyClicks(create.field(), "   ");
    EXPECT_FALSE(create.saveButton()->isEnabled());
    QTest::keyClick(create.field(), Qt::Key_Return);
    // An assertion and not an expectation, because last() on the next line needs a list that is
    // not empty.
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved.last().first, "   ");
    EXPECT_EQ(create.error(), "library_group_name_invalid");
    EXPECT_TRUE(create.failureLabel()->isVisible());
    EXPECT_TRUE(create.isVisible());
    // Typing keeps the failure; another kind of failure shows the storage key.
    QTest::keyClicks(create.field(), "Trips");
    EXPECT_TRUE(create.saveButton()->isEnabled());
    EXPECT_TRUE(create.failureLabel()->isVisible());
    failWith = [] { throw std::runtime_error("disk"); };
    create.iconButtons()[7]->click();
    EXPECT_EQ(create.icon(), LibraryGroup::Icon::airplane);
    EXPECT_FALSE(create.iconButtons().first()->isChecked());
    create.saveButton()->click();
    EXPECT_EQ(create.error(), "library_group_storage_error");
    // The three blanks typed earlier are still in front, so the editor hands the text over as it
    // stands. Trimming is left to the receiver, as the store did with "  Trips " in the test of
    // the actions.
    EXPECT_EQ(saved.last(), (std::pair<QString, LibraryGroup::Icon>{"   Trips", LibraryGroup::Icon::airplane}));
    failWith = nullptr;
    // The callback returns normally this time, and only that closes the sheet as accepted. After a
    // failure it stays open, so the same button can be pressed again.
    create.saveButton()->click();
    EXPECT_FALSE(create.isVisible());
    EXPECT_EQ(create.result(), QDialog::Accepted);

    // Editing starts from the group; Cancel saves nothing.
    const LibraryGroup group(QUuid::createUuid(), "Films", LibraryGroup::Icon::film);
    LibraryGroupEditor edit(group, [&](const QString& name, LibraryGroup::Icon icon) { saved << std::pair{name, icon}; });
    edit.show();
    EXPECT_EQ(edit.titleLabel()->text(), localized("library_group_edit"));
    EXPECT_EQ(edit.field()->text(), "Films");
    EXPECT_TRUE(edit.iconButtons()[3]->isChecked());
    // The list already holds three attempts from the first editor, so the check compares with this
    // count and not with zero. Changing the icon before cancelling makes sure there is something
    // to discard.
    const auto count = saved.size();
    edit.iconButtons()[0]->click();
    edit.cancelButton()->click();
    EXPECT_EQ(saved.size(), count);
    EXPECT_FALSE(edit.isVisible());
}

TEST_F(ActionsTest, RenameSheetOverTheRealLibrary)
{
    const auto video = library.add("Holiday");
    // The callback runs through the real actions and service, so the keys this sheet shows are the
    // ones the library itself reports.
    LibraryVideoNameEditor sheet(video.name, [&](const QString& name) { actions->renameItem(name, video); });
    sheet.show();
    EXPECT_EQ(sheet.field()->text(), "Holiday");
    EXPECT_EQ(sheet.field()->objectName(), "library-video-name");
    sheet.field()->setText(QString(201, 'n'));
    // The sheet only looks for a blank name. Length is judged by the service, so Save stays on for
    // 201 characters and the refusal comes after the click.
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    sheet.saveButton()->click();
    EXPECT_EQ(sheet.error(), "library_video_name_invalid");
    // The refused text stays in the field, so the user can shorten it instead of typing it again.
    EXPECT_EQ(sheet.field()->text().size(), 201);
    sheet.field()->clear();
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    // Return is not held back by the disabled button, so the empty name is tried as well and ends
    // in the same key.
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    EXPECT_EQ(sheet.error(), "library_video_name_invalid");
    EXPECT_TRUE(sheet.isVisible());
    // A failure that is no LibraryFailure: the storage key, not the group editor's.
    LibraryVideoNameEditor failing("x", [](const QString&) { throw std::runtime_error("disk"); });
    // Called directly on a sheet that was never shown; reporting a failure does not depend on its
    // being visible.
    failing.save();
    EXPECT_EQ(failing.error(), "download_storage_error");
    // Blanks around the name go to the service, which stores it trimmed.
    sheet.field()->setText("  Summer  ");
    sheet.saveButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(library.service->entries().first().name, "Summer");
}

// MARK: sidebar

namespace {

// A sidebar over plain closures, recording what it asks.
struct SidebarProbe {
    // Takes the place of a model: the closures below read the selection from here and write it
    // back, so a test can set it beforehand and look at it afterwards.
    std::optional<Selection> current;
    QList<QList<QUuid>> reorders;
    QList<std::pair<QSet<QUuid>, std::optional<QUuid>>> moves;
    // What the reorder closure answers. False plays a store that refuses the order; the order is
    // recorded either way.
    bool accept = true;

    // The closures hold `this`, so the probe has to outlive each sidebar built from them and must
    // not be moved meanwhile. Declare the probe before the sidebar.
    LibrarySidebar::Inputs inputs(const QList<LibraryGroup>& groups, bool available = true)
    {
        LibrarySidebar::Inputs in;
        in.groups = groups;
        in.available = available;
        in.selection = [this] { return current; };
        in.setSelection = [this](const std::optional<Selection>& s) { current = s; };
        in.move = [this](const QSet<QUuid>& ids, const std::optional<QUuid>& group) {
            moves << std::pair{ids, group};
            return true;
        };
        in.reorder = [this](const QList<QUuid>& order) {
            reorders << order;
            return accept;
        };
        in.rename = [](const LibraryGroup&) {};
        in.remove = [](const LibraryGroup&) {};
        in.create = [] {};
        return in;
    }
};

// Writes a menu as a list of words: "-" for a separator, and "(off)" after the object name of a
// disabled entry. One comparison then checks order and state, whatever the interface language.
QStringList menuEntries(QMenu& menu)
{
    QStringList names;
    for (QAction* action : menu.actions()) {
        names << (action->isSeparator() ? QStringLiteral("-")
                                        : action->objectName() + (action->isEnabled() ? "" : "(off)"));
    }
    return names;
}

} // namespace

TEST(LibrarySidebarKeys, NavigationOrderArrowsAndClamping)
{
    const LibraryGroup a(QUuid::createUuid(), "A", LibraryGroup::Icon::folder);
    const LibraryGroup b(QUuid::createUuid(), "B", LibraryGroup::Icon::star);
    SidebarProbe probe;
    LibrarySidebar empty(probe.inputs({}));
    EXPECT_EQ(empty.navigationOrder(), (QList<Selection>{Selection::all(), Selection::history(), Selection::ungrouped()}));
    EXPECT_NE(empty.findChild<QLabel*>("library_groups"), nullptr);
    EXPECT_NE(empty.createButton(), nullptr);
    EXPECT_FALSE(empty.backButton()->isVisibleTo(&empty));
    EXPECT_FALSE(empty.lockButton()->isVisibleTo(&empty));

    // `focused` is the row with the keyboard focus, `selected` the entry the sidebar shows. A step
    // starts from the focus if there is one and otherwise from the selection.
    struct Case {
        std::optional<Selection> focused;
        std::optional<Selection> selected;
        int offset;
        Selection expected;
    };
    const Selection gone = Selection::group(QUuid::createUuid());
    // The order here is all, history, ungrouped, A, B. With neither focus nor selection a step
    // counts from all, so down gives history and up stays. B is the end, so down stays there.
    // Focus on ungrouped outweighs the selection of all and leads to A. A selected group that is
    // gone counts as all again, giving history.
    const QList<Case> cases{
        {std::nullopt, std::nullopt, +1, Selection::history()},
        {std::nullopt, std::nullopt, -1, Selection::all()},
        {std::nullopt, Selection::all(), -1, Selection::all()},
        {std::nullopt, Selection::group(b.id), +1, Selection::group(b.id)},
        {Selection::ungrouped(), Selection::all(), +1, Selection::group(a.id)},
        {std::nullopt, gone, +1, Selection::history()},
    };
    for (const Case& c : cases) {
        SidebarProbe p;
        p.current = c.selected;
        LibrarySidebar sidebar(p.inputs({a, b}));
        if (c.focused) {
            sidebar.setFocusedRow(c.focused);
        }
        // Goes to the sidebar itself and not to a row, so the starting point comes only from the
        // focused row and the selection. Afterwards both have to name the same entry.
        QKeyEvent key(QEvent::KeyPress, c.offset > 0 ? Qt::Key_Down : Qt::Key_Up, Qt::NoModifier);
        QApplication::sendEvent(&sidebar, &key);
        EXPECT_EQ(p.current, c.expected);
        EXPECT_EQ(sidebar.focusedRow(), c.expected);
    }

    // Downloads appear with their hook; the private variant has back and lock, no history.
    SidebarProbe p;
    auto inputs = p.inputs({a});
    inputs.showsDownloads = true;
    LibrarySidebar withDownloads(inputs);
    // Index 2 puts downloads directly after all and history.
    EXPECT_EQ(withDownloads.navigationOrder().at(2), Selection::downloads());
    inputs.showsDownloads = false;
    inputs.showsHistory = false;
    int left = 0;
    inputs.leavePrivate = [&] { ++left; };
    inputs.lockPrivate = [] {};
    LibrarySidebar privateSidebar(inputs);
    EXPECT_EQ(privateSidebar.navigationOrder(), (QList<Selection>{Selection::all(), Selection::ungrouped(), Selection::group(a.id)}));
    EXPECT_TRUE(privateSidebar.backButton()->isVisibleTo(&privateSidebar));
    EXPECT_TRUE(privateSidebar.lockButton()->isVisibleTo(&privateSidebar));
    privateSidebar.backButton()->click();
    EXPECT_EQ(left, 1);
    // Both sidebars show the same group, so its id cannot tell them apart. The scope does, and a
    // group row dragged out of one sidebar is refused by another because of it.
    EXPECT_NE(privateSidebar.dragScope(), withDownloads.dragScope());
}

TEST(LibrarySidebarLook, SelectionAndContrast)
{
    SidebarProbe p;
    p.current = Selection::all();
    LibrarySidebar sidebar(p.inputs({}));
    LibrarySidebarRow* all = sidebar.row(Selection::all());
    // QColor keeps the alpha as an integer, so 0.11 does not come back exactly and the comparison
    // needs a tolerance.
    EXPECT_NEAR(all->backgroundColor().alphaF(), 0.11, 0.001);
    EXPECT_EQ(all->borderColor().alpha(), 0);
    sidebar.setIncreasedContrast(true);
    EXPECT_NEAR(all->backgroundColor().alphaF(), 0.22, 0.001);
    EXPECT_NEAR(all->borderColor().alphaF(), 0.5, 0.01);
    sidebar.setDropTarget(Selection::ungrouped());
    // The drop target's border is stronger than that of the selection, 0.65 against 0.5, so the
    // two can be told apart when both are visible. A row that is neither stays fully transparent.
    EXPECT_NEAR(sidebar.row(Selection::ungrouped())->borderColor().alphaF(), 0.65, 0.01);
    EXPECT_EQ(sidebar.row(Selection::history())->backgroundColor().alpha(), 0);
}

TEST(LibrarySidebarMenus, MoveItemsFollowThePlaceAndTheStorage)
{
    const LibraryGroup only(QUuid::createUuid(), "Only", LibraryGroup::Icon::folder);
    SidebarProbe p;
    LibrarySidebar sidebar(p.inputs({only}));
    {
        // The menus live in a block of their own so that they are gone before setInputs below
        // takes away the drag view that filled the first one.
        QMenu rowMenu;
        sidebar.dragView(only.id)->fillRowMenu(rowMenu);
        // A single group is first and last at once, so it can move neither up nor down.
        EXPECT_EQ(menuEntries(rowMenu), (QStringList{"library_group_move_up(off)", "library_group_move_down(off)", "-",
                                                     "library_group_edit", "library_group_remove"}));
        QMenu context;
        sidebar.fillGroupContextMenu(context, only);
        EXPECT_EQ(menuEntries(context), menuEntries(rowMenu));
    }
    // Unavailable: no drag view; the context menu still edits and removes.
    sidebar.setInputs(p.inputs({only, LibraryGroup(QUuid::createUuid(), "Two", LibraryGroup::Icon::tv)}, false));
    EXPECT_EQ(sidebar.dragView(only.id), nullptr);
    EXPECT_FALSE(sidebar.createButton()->isEnabled());
    QMenu context;
    sidebar.fillGroupContextMenu(context, only);
    // With a second group below it, this one could move down. Both moves are off here because the
    // storage is unavailable, not because of its place.
    EXPECT_EQ(menuEntries(context), (QStringList{"library_group_move_up(off)", "library_group_move_down(off)", "-",
                                                 "library_group_edit", "library_group_remove"}));
    // Asks for the move directly, past the disabled entry. The sidebar has to refuse by itself, so
    // no order reaches the probe.
    sidebar.shiftGroup(only.id, 1);
    EXPECT_TRUE(p.reorders.isEmpty());
    // No QDrag takes this payload over, so the test has to own it.
    std::unique_ptr<QMimeData> data(LibraryVideoDrag{{QUuid::createUuid()}}.toMimeData());
    EXPECT_FALSE(sidebar.dropVideos(data.get(), only.id));
}

namespace {

// Drives the whole window over a real library. A real drag session would wait in a loop of its own
// for the pointer, so SetUp replaces it with runners that call `deliver` or `deliverCard`, and
// those send the drop events themselves.
class WindowActionsTest : public ::testing::Test {
protected:
    ScriptedDesktopServices desktop;
    LibraryFixture library;
    LibraryWindowState state;
    ScriptedPlayer player;
    std::unique_ptr<LibraryWindowController> controller;
    // What the next drag session (of a group row, of a video card) does with the drag.
    std::function<void(QDrag&)> deliver;
    std::function<void(QDrag&)> deliverCard;
    // Counts the sessions of group rows only; the runner for cards does not touch it.
    int sessions = 0;

    void SetUp() override
    {
        Theme::apply(*qApp);
        controller = std::make_unique<LibraryWindowController>(
            state, library.service.get(), player, [](const QUrl&, const MediaLibraryItem&) {}, [] {});
        controller->setDefaults(library.defaults.get());
        // The runner belongs to the class and not to one row, and it captures this fixture.
        // TearDown has to take it away, or a drag in a later test would call into a fixture that
        // no longer exists. It answers a move whatever became of the drop.
        LibraryGroupDragView::setDragRunner([this](QDrag& drag, LibraryGroupDragView&) {
            ++sessions;
            if (deliver) {
                deliver(drag);
            }
            return Qt::MoveAction;
        });
        LibraryVideoView::setDragRunner([this](QDrag& drag) {
            if (deliverCard) {
                deliverCard(drag);
            }
            return Qt::MoveAction;
        });
    }
    void TearDown() override
    {
        LibraryGroupDragView::setDragRunner(nullptr);
        LibraryVideoView::setDragRunner(nullptr);
        // The window cancels the cover grabs it started; they end their children on the next turns.
        controller.reset();
        // Both counters have to reach zero before the fixture goes, so that no grab is still at
        // work when its temporary library disappears or the next test starts. This only makes
        // sense after the controller is gone, since that is what cancels them.
        EXPECT_TRUE(waitUntil(
            [] {
                return LibraryThumbnailFallback::running() == 0
                    && DownloadThumbnail::shared().requestsInFlight() == 0;
            }));
    }

    LibraryView* view() const { return controller->window()->findChild<LibraryView*>(); }
    LibrarySidebar* sidebar() const { return view()->sidebar(); }
    LibraryGroupStore& groups() const { return library.service->groups(); }
    void show()
    {
        controller->showLibrary(false);
        // A fixed size gives the grid the same columns on each run, and the turn of the event loop
        // lets the layout settle before tests measure rows and cells.
        controller->window()->resize(1280, 800);
        QApplication::processEvents();
    }
    // Reads the store and not the rows, so a changed order counts only once the store has taken
    // it.
    QList<QUuid> order() const
    {
        QList<QUuid> ids;
        for (const LibraryGroup& group : groups().groups()) {
            ids << group.id;
        }
        return ids;
    }
    // Presses on the group's row and moves the pointer by `distance` points to the right.
    void pull(const QUuid& group, double distance) { pull(sidebar()->dragView(group), distance); }
    // The drag runner, and `deliver` with it, is called while the move is being handled, so the
    // outcome is known when this returns. `distance` is compared with the drag threshold: 3.9
    // starts nothing, 4 does.
    void pull(LibraryGroupDragView* source, double distance)
    {
        ASSERT_NE(source, nullptr);
        const QPointF start(20, source->height() / 2.0);
        mouse(source, QEvent::MouseButtonPress, start, Qt::LeftButton);
        mouse(source, QEvent::MouseMove, start + QPointF(distance, 0), Qt::LeftButton);
        mouse(source, QEvent::MouseButtonRelease, start + QPointF(distance, 0), Qt::NoButton);
    }
    void shoot(const QString& name, bool wholeScreen = false)
    {
        QApplication::processEvents();
        // A sheet is a window of its own and is missing from the main window's grab. The picture
        // of the whole screen shows it lying on top.
        const QPixmap shot = wholeScreen ? QGuiApplication::primaryScreen()->grabWindow(0)
                                         : controller->window()->grab();
        ASSERT_TRUE(shot.save(QDir(artifacts()).filePath(name)));
    }
};

} // namespace

TEST_F(WindowActionsTest, GroupRowsReorderByDraggingWithThePlacementRule)
{
    const QUuid a = groups().createGroup("A", LibraryGroup::Icon::folder);
    const QUuid b = groups().createGroup("B", LibraryGroup::Icon::star);
    const QUuid c = groups().createGroup("C", LibraryGroup::Icon::heart);
    const QUuid d = groups().createGroup("D", LibraryGroup::Icon::film);
    show();

    // Drops a drag on the upper or lower half of `target`; records the mark it showed.
    std::optional<bool> markAfter;
    bool taken = false;
    auto dropOnHalf = [&](std::function<LibraryGroupDragView*()> target, bool lowerHalf) {
        // `target` and `lowerHalf` are copied because this closure runs later, inside pull, when
        // dropOnHalf has already returned. The row itself is looked up only then. `markAfter` and
        // `taken` belong to the test and may be held by reference.
        deliver = [&, target, lowerHalf](QDrag& drag) {
            LibraryGroupDragView* row = target();
            const QPoint point(30, lowerHalf ? row->height() - 4 : 4);
            // The shared dropOn is no use here: the mark has to be read between the enter and the
            // drop, and it has to be gone once the drop is done.
            QDragEnterEvent enter(point, Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(row, &enter);
            markAfter = row->insertionAfter();
            QDropEvent drop(QPointF(point), Qt::MoveAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(row, &drop);
            taken = drop.isAccepted();
            EXPECT_FALSE(row->insertionAfter().has_value());
        };
    };

    // The placement table, on a sidebar that records the orders it asks for.
    SidebarProbe probe;
    LibrarySidebar table(probe.inputs(groups().groups()));
    table.resize(180, 400);
    table.show();
    QApplication::processEvents();
    struct Case {
        QUuid dragged, target;
        bool lowerHalf;
        QList<QUuid> expected;
    };
    // Starting from A, B, C, D: D on the upper half of B lands before it, giving A, D, B, C. A on
    // the lower half of C lands after it, giving B, C, A, D. B below A is where it already was,
    // yet that order is still asked for. The probe never changes its groups, so each case starts
    // from the same order.
    for (const Case& one : QList<Case>{{d, b, false, {a, d, b, c}}, {a, c, true, {b, c, a, d}}, {b, a, true, {a, b, c, d}}}) {
        probe.reorders.clear();
        dropOnHalf([&] { return table.dragView(one.target); }, one.lowerHalf);
        pull(table.dragView(one.dragged), 10);
        EXPECT_TRUE(taken);
        EXPECT_EQ(markAfter, one.lowerHalf);
        EXPECT_EQ(probe.reorders, QList<QList<QUuid>>{one.expected});
    }
    // A refused order makes the drop fail.
    probe.accept = false;
    dropOnHalf([&] { return table.dragView(b); }, false);
    pull(table.dragView(d), 10);
    EXPECT_FALSE(taken);

    // In the window the order lands in the group file.
    dropOnHalf([&] { return sidebar()->dragView(b); }, false);
    pull(d, 10);
    EXPECT_TRUE(taken);
    EXPECT_EQ(order(), (QList<QUuid>{a, d, b, c}));
    // A second store reads the file afresh, which shows that the order was written and not just
    // kept in memory.
    LibraryGroupStore reread(groups().url());
    EXPECT_EQ(reread.groups().at(1).id, d);
}

TEST_F(WindowActionsTest, RefusedGroupDragsAndTheDragThreshold)
{
    const QUuid a = groups().createGroup("A", LibraryGroup::Icon::folder);
    const QUuid b = groups().createGroup("B", LibraryGroup::Icon::star);
    show();

    // 3.9 points start nothing; 4 start a session.
    pull(a, 3.9);
    EXPECT_EQ(sessions, 0);
    // `deliver` is still empty here, so the session is counted and ends without a drop.
    pull(a, 4.0);
    EXPECT_EQ(sessions, 1);

    // Another sidebar with the same groups (another scope) refuses; so does the group's own row,
    // and a drag of two items.
    SidebarProbe probe;
    LibrarySidebar other(probe.inputs(groups().groups()));
    other.resize(180, 400);
    other.show();
    QApplication::processEvents();
    struct Refusal {
        const char* what;
        std::function<QWidget*()> target;
        bool twoItems;
    };
    const QList<Refusal> refusals{
        {"other scope", [&] { return other.dragView(b); }, false},
        {"own row", [&] { return sidebar()->dragView(a); }, false},
        {"two items", [&] { return sidebar()->dragView(b); }, true},
    };
    for (const Refusal& refusal : refusals) {
        // Starts as true, so a drag that never gets as far as a session fails the check below
        // instead of looking like a refusal.
        bool taken = true;
        deliver = [&](QDrag& drag) {
            if (refusal.twoItems) {
                // Adds two links to the payload while the group's own data stays in it. The number
                // of items alone has to be reason enough to refuse.
                drag.mimeData()->setUrls({QUrl("file:///a"), QUrl("file:///b")});
            }
            QWidget* target = refusal.target();
            taken = dropOn(target, QPoint(30, target->height() - 3), drag.mimeData(), Qt::MoveAction);
            EXPECT_FALSE(static_cast<LibraryGroupDragView*>(target)->insertionAfter().has_value()) << refusal.what;
        };
        pull(a, 6);
        EXPECT_FALSE(taken) << refusal.what;
    }
    EXPECT_TRUE(probe.reorders.isEmpty());
    EXPECT_EQ(order(), (QList<QUuid>{a, b}));

    // A failed store makes the drop fail and shows the storage error.
    breakGroupFile(*library.service);
    bool taken = true;
    // Has to be set anew: the closure left from the loop refers to variables that ended with it.
    deliver = [&](QDrag& drag) {
        LibraryGroupDragView* target = sidebar()->dragView(b);
        taken = dropOn(target, QPoint(30, target->height() - 3), drag.mimeData(), Qt::MoveAction);
    };
    pull(a, 6);
    EXPECT_FALSE(taken);
    // The order in memory has to stay as it was too, so that the sidebar does not show one the
    // file never received.
    EXPECT_EQ(order(), (QList<QUuid>{a, b}));
    ASSERT_FALSE(desktop.alerts.isEmpty());
    EXPECT_EQ(desktop.alerts.last().message, localized("library_group_storage_error", "Downloads"));
}

TEST_F(WindowActionsTest, VideosDroppedOnTheSidebarAndKeysOnGroupRows)
{
    const auto video = library.add("clip");
    const QUuid a = groups().createGroup("A", LibraryGroup::Icon::folder);
    const QUuid b = groups().createGroup("B", LibraryGroup::Icon::star);
    show();

    // On a group row (through its drag view) the video joins the group.
    std::unique_ptr<QMimeData> payload(LibraryVideoDrag{{video.id}}.toMimeData());
    EXPECT_TRUE(dropOn(sidebar()->dragView(a), QPoint(30, 10), payload.get(), Qt::MoveAction | Qt::CopyAction));
    // The event loop turns before the check, so the test does not demand that the move happen
    // inside the drop itself.
    QApplication::processEvents();
    EXPECT_EQ(groups().groupID(video.id), a);
    EXPECT_FALSE(sidebar()->dropTarget().has_value());
    // On ungrouped it leaves its group; all, history and downloads take no drops.
    LibrarySidebarRow* ungrouped = sidebar()->row(Selection::ungrouped());
    EXPECT_TRUE(dropOn(ungrouped, QPoint(30, 10), payload.get()));
    QApplication::processEvents();
    EXPECT_FALSE(groups().groupID(video.id).has_value());
    EXPECT_FALSE(dropOn(sidebar()->row(Selection::all()), QPoint(30, 10), payload.get()));
    EXPECT_FALSE(dropOn(sidebar()->row(Selection::history()), QPoint(30, 10), payload.get()));
    // Two separate items are refused even when one is a library video.
    payload->setUrls({QUrl("file:///x.mp4"), QUrl("file:///y.mp4")});
    // The payload still names the library video; the two links added to it are what make it
    // refused. Looking at the group afterwards also catches a drop that was refused and carried
    // out all the same.
    EXPECT_FALSE(dropOn(sidebar()->dragView(b), QPoint(30, 10), payload.get()));
    QApplication::processEvents();
    EXPECT_FALSE(groups().groupID(video.id).has_value());

    // Keys on a group row: Return selects, the arrows move, the first group's up reaches ungrouped.
    LibraryGroupDragView* rowA = sidebar()->dragView(a);
    QTest::keyClick(rowA, Qt::Key_Return);
    EXPECT_EQ(view()->model().sidebarSelection(), Selection::group(a));
    // Fetches the row again instead of using rowA, so the test does not depend on rows surviving a
    // change of selection.
    QTest::keyClick(sidebar()->dragView(a), Qt::Key_Up);
    EXPECT_EQ(view()->model().sidebarSelection(), Selection::ungrouped());
    // The selection is on ungrouped at this point, from where a step down would lead to A. The key
    // goes to the row of B, however, and the step starts there; B is the last entry, so it becomes
    // the selection.
    QTest::keyClick(sidebar()->dragView(b), Qt::Key_Down);
    EXPECT_EQ(view()->model().sidebarSelection(), Selection::group(b));
    QTest::keyClick(sidebar()->dragView(b), Qt::Key_Space);
    EXPECT_EQ(view()->model().sidebarSelection(), Selection::group(b));

    // The row menu moves the group; removing the group that the sidebar shows goes to ungrouped.
    sidebar()->dragView(b)->shiftGroupUp();
    EXPECT_EQ(order(), (QList<QUuid>{b, a}));
    // B holds no video, so it goes without a question and the result can be checked at once.
    sidebar()->dragView(b)->removeGroup();
    EXPECT_EQ(order(), (QList<QUuid>{a}));
    EXPECT_EQ(view()->model().sidebarSelection(), Selection::ungrouped());
}

// A card pressed and pulled onto a group row takes the selection along when it is part of it,
// else only itself.
TEST_F(WindowActionsTest, DraggingACardMovesTheSelectionItBelongsTo)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    QList<MediaLibraryItem> items;
    for (int i = 0; i < 3; ++i) {
        // One second between the dates keeps the order of the cards definite.
        items << library.add(QStringLiteral("Clip %1").arg(i + 1), 4096, {}, t.addSecs(-i));
    }
    const QUuid trips = groups().createGroup("Trips", LibraryGroup::Icon::airplane);
    show();
    LibraryVideoView* grid = view()->videoView();
    ASSERT_EQ(grid->listModel()->rowCount(), 3);
    // Drops on the same group whichever card was pulled, so what moves is decided by the payload
    // alone.
    deliverCard = [&](QDrag& drag) {
        EXPECT_TRUE(dropOn(sidebar()->dragView(trips), QPoint(30, 10), drag.mimeData(), Qt::MoveAction | Qt::CopyAction));
    };
    struct Case {
        const char* what;
        // Both `pressed` and `moved` count in `items`, not in the rows of the grid.
        int pressed;
        QSet<int> moved;
    };
    const Case cases[] = {
        {"a selected card", 1, {0, 1}},
        {"a card outside the selection", 2, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes all three out of their groups first, or the moves of the first case would still
        // show in the second. The clicks below then select cards 0 and 1 again.
        groups().move(ids(items), std::nullopt);
        view()->model().click(items[0].id, false, false);
        view()->model().click(items[1].id, true, false);
        const int row = grid->listModel()->row(items[c.pressed].id);
        const QRect cell = grid->visualRect(grid->listModel()->index(row));
        // The press has to land on the card itself; in the gap around it, it would start a rubber
        // band instead of a drag. The centre of the card's frame is well inside, and the assertion
        // below confirms the hit.
        const QPointF start = grid->cardFrame(QRect(cell.topLeft(), grid->cellSize())).center();
        ASSERT_EQ(grid->cardIndexAt(start.toPoint()).row(), row);
        // Four points more than the distance Qt asks for before a press turns into a drag.
        const QPointF end = start + QPointF(QApplication::startDragDistance() + 4, 0);
        mouse(grid->viewport(), QEvent::MouseButtonPress, start, Qt::LeftButton);
        mouse(grid->viewport(), QEvent::MouseMove, end, Qt::LeftButton);
        mouse(grid->viewport(), QEvent::MouseButtonRelease, end, Qt::NoButton);
        QApplication::processEvents();
        for (int i = 0; i < items.size(); ++i) {
            EXPECT_EQ(groups().groupID(items[i].id), c.moved.contains(i) ? std::optional<QUuid>(trips) : std::nullopt)
                << items[i].name.toStdString();
        }
        // The drag took the press: the selection is as it was.
        EXPECT_EQ(view()->model().videoSelection().ids(), (QSet<QUuid>{items[0].id, items[1].id}));
    }
}

// MARK: rubber band

namespace {

struct MarqueeProbe {
    LibrarySelection selection;
    int blankClicks = 0;
    // The rubber band keeps no selection of its own. It reads the current one, hands over its
    // rectangle with the frames and the base, and reports a click on empty space. The callbacks
    // hold `this`, so the probe must stay where it was built.
    LibraryMarqueeSelection controller{{[this] { return selection.ids(); },
                                        [this](const QRectF& r, const LibraryMarqueeSelection::Frames& f,
                                               const QSet<QUuid>& base) { selection.select(r, f, base); },
                                        [this] { ++blankClicks; }}};
};

} // namespace

TEST(LibraryMarquee, ClicksEdgesBasesAndClearing)
{
    const QUuid x = QUuid::createUuid();
    const QUuid y = QUuid::createUuid();
    const QUuid z = QUuid::createUuid();
    MarqueeProbe probe;
    LibraryMarqueeSelection& m = probe.controller;
    m.setViewport({400, 300});
    m.setFrames({{x, QRectF(10, 10, 100, 80)}, {y, QRectF(130, 10, 100, 80)}});

    // Clicks: an item's left and top edges are on it, its right and bottom edges are not; the
    // 16 points at the right belong to the scroller.
    struct Tap {
        QPointF at;
        bool blank;
    };
    // The card x covers 10 to 110 across and 10 to 90 down, so (10, 10) is on it, while (110, 50)
    // and (50, 90) lie on its far edges and count as empty. The viewport is 400 wide, so the
    // scroller's strip begins at 384: a click there reports nothing, one at 383.9 does. A point at
    // -1 lies outside the viewport.
    for (const Tap& tap : {Tap{{300, 200}, true}, Tap{{10, 10}, false}, Tap{{110, 50}, true}, Tap{{50, 90}, true},
                           Tap{{109.9, 89.9}, false}, Tap{{384, 50}, false}, Tap{{383.9, 50}, true}, Tap{{-1, 50}, false}}) {
        const int before = probe.blankClicks;
        m.tap(tap.at);
        EXPECT_EQ(probe.blankClicks - before, tap.blank ? 1 : 0) << tap.at.x() << "," << tap.at.y();
    }

    // From empty space over both cards, then back off one.
    probe.selection.select(z, {x, y, z}, false, false);
    // z was selected before, but without a modifier nothing of that is kept. A rectangle reaching
    // to 240 touches both cards; pulled back to 100 it no longer reaches y, which begins at 130.
    m.dragChanged({5, 5}, {240, 50}, false);
    EXPECT_EQ(probe.selection.ids(), (QSet<QUuid>{x, y}));
    EXPECT_FALSE(probe.selection.anchor().has_value());
    m.dragChanged({5, 5}, {100, 50}, false);
    EXPECT_EQ(probe.selection.ids(), QSet<QUuid>{x});
    EXPECT_EQ(m.rectangle(), QRectF(5, 5, 95, 45));
    // A rectangle that stays still follows what scrolls under it.
    m.setFrames({{y, QRectF(10, 10, 100, 80)}});
    // y now lies where x was. The new frames alone have to bring about this selection, as no drag
    // event came in between.
    EXPECT_EQ(probe.selection.ids(), QSet<QUuid>{y});
    // With the frames back in place the rectangle covers x again, and that is the selection which
    // clear has to leave alone.
    m.setFrames({{x, QRectF(10, 10, 100, 80)}, {y, QRectF(130, 10, 100, 80)}});
    // A layout change ends it; the selection stays; the next change starts anew with the keys
    // held now, the selection so far becoming the base.
    m.clear();
    EXPECT_FALSE(m.rectangle().has_value());
    EXPECT_EQ(probe.selection.ids(), QSet<QUuid>{x});
    m.dragChanged({300, 200}, {250, 150}, true);
    // This first rectangle, from (250, 150) to (300, 200), touches no card. What was selected when
    // the drag began is fixed as its base here.
    EXPECT_EQ(m.original(), QSet<QUuid>{x});
    m.dragChanged({300, 200}, {200, 50}, true);
    // The rectangle now reaches up to (200, 50) and touches y, which is added to the base {x}.
    EXPECT_EQ(probe.selection.ids(), (QSet<QUuid>{x, y}));
    // The modifier is no longer held, yet x stays: the base was settled when the drag began and
    // does not follow the keys. y drops out because the rectangle has left it.
    m.dragChanged({300, 200}, {290, 190}, false);
    EXPECT_EQ(probe.selection.ids(), QSet<QUuid>{x});
    m.clear();

    // Without modifiers, touching nothing empties the selection.
    m.dragChanged({300, 200}, {350, 250}, false);
    EXPECT_TRUE(probe.selection.ids().isEmpty());
    m.clear();

    // A drag that starts on a card, or in the scroller band, never draws, even over empty space.
    for (const QPointF start : {QPointF(20, 20), QPointF(390, 5)}) {
        // The first point lies on the card x, the second beyond 384 in the scroller's strip. The
        // next step ends over empty space at (300, 250), which shows that the start decides for
        // the whole drag.
        m.dragChanged(start, start + QPointF(-5, 150), false);
        m.dragChanged(start, QPointF(300, 250), false);
        EXPECT_TRUE(m.ignoresDrag());
        EXPECT_FALSE(m.rectangle().has_value());
        // Ends the ignored drag, so that the next starting point is judged afresh.
        m.clear();
    }

    // A new viewport size ends a rubber band in progress.
    m.dragChanged({300, 200}, {200, 50}, false);
    // The same size reported again is no change, so the rubber band has to survive it.
    m.setViewport({400, 300});
    EXPECT_TRUE(m.rectangle().has_value());
    m.setViewport({500, 300});
    EXPECT_FALSE(m.rectangle().has_value());
}

TEST_F(WindowActionsTest, RubberBandOnTheRealGridAndScreenshots)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    QList<MediaLibraryItem> items;
    for (int i = 0; i < 6; ++i) {
        // The dates fall from clip to clip, so items[0] is expected in the first row of the model
        // and items[1] in the second. The gestures below count on that.
        items << library.add(QStringLiteral("Clip %1").arg(i + 1), 4096, {}, t.addSecs(-i));
    }
    const QUuid trips = groups().createGroup("Trips", LibraryGroup::Icon::airplane);
    groups().createGroup("Family", LibraryGroup::Icon::heart);
    groups().createGroup("Music videos", LibraryGroup::Icon::music);
    groups().move(QSet<QUuid>{items[4].id, items[5].id}, trips);
    show();
    LibraryVideoView* grid = view()->videoView();
    QWidget* viewport = grid->viewport();
    const QRect first = grid->visualRect(grid->listModel()->index(0));
    const QRect second = grid->visualRect(grid->listModel()->index(1));
    // The gestures run sideways over both cards, which works only if they lie side by side. If the
    // layout ever breaks the line after the first one, the rest of the test means nothing, so it
    // stops here.
    ASSERT_EQ(first.top(), second.top());

    // Under 4 points on empty space (the gap after the second card) is a click: it clears the
    // selection.
    view()->model().click(items[3].id, false, false);
    // Six points in from the right edge of the second cell: still within the cell, but already
    // beside its card.
    const QPointF blank(second.right() - 6, second.top() + 10);
    mouse(viewport, QEvent::MouseButtonPress, blank, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, blank + QPointF(3, 0), Qt::LeftButton);
    mouse(viewport, QEvent::MouseButtonRelease, blank + QPointF(3, 0), Qt::NoButton);
    EXPECT_TRUE(view()->model().videoSelection().ids().isEmpty());

    // From that gap back across the first two cards.
    view()->model().click(items[3].id, false, false);
    mouse(viewport, QEvent::MouseButtonPress, blank, Qt::LeftButton);
    const QPointF end(first.left() + 40, first.top() + 90);
    mouse(viewport, QEvent::MouseMove, end, Qt::LeftButton);
    // Going back from the gap to a point 40 in from the left of the first cell, the rectangle
    // touches both cards. They replace the fourth clip, which was selected before.
    EXPECT_EQ(view()->model().videoSelection().ids(), (QSet<QUuid>{items[0].id, items[1].id}));
    ASSERT_TRUE(view()->marquee()->controller().rectangle().has_value());
    // The picture has to be taken before the release, as the rectangle disappears with it.
    shoot("library-marquee.png");
    mouse(viewport, QEvent::MouseButtonRelease, end, Qt::NoButton);
    EXPECT_FALSE(view()->marquee()->controller().rectangle().has_value());
    EXPECT_EQ(view()->model().videoSelection().ids().size(), 2);

    // A search change during a drag removes the rectangle and keeps the selection.
    mouse(viewport, QEvent::MouseButtonPress, blank, Qt::LeftButton);
    mouse(viewport, QEvent::MouseMove, end, Qt::LeftButton);
    view()->model().setSearch("Clip 1");
    EXPECT_FALSE(view()->marquee()->controller().rectangle().has_value());
    // Only the first clip matches the search, so of the two selected cards it is the one that
    // remains selected.
    EXPECT_EQ(view()->model().videoSelection().ids(), QSet<QUuid>{items[0].id});
    // The rectangle is gone but the button still counts as held. Without this release the
    // following steps would begin in the middle of a press.
    mouse(viewport, QEvent::MouseButtonRelease, end, Qt::NoButton);
    // An active search would also narrow the group shown next, where both of its clips are
    // expected.
    view()->model().setSearch({});

    // The sidebar on a group, the group editor, a rename in progress.
    view()->model().setSidebarSelection(Selection::group(trips));
    QApplication::processEvents();
    // The two clips moved into Trips at the beginning.
    EXPECT_EQ(grid->listModel()->rowCount(), 2);
    shoot("library-sidebar-group.png");
    view()->itemActions().requestEdit(groups().groups().first());
    ASSERT_NE(view()->groupEditorSheet(), nullptr);
    // The sheets are placed by hand in relation to the window, so that they lie over it in the
    // pictures of the whole screen.
    const QRect frame = controller->window()->geometry();
    view()->groupEditorSheet()->move(frame.center().x() - 180, frame.top() + 40);
    view()->groupEditorSheet()->iconButtons()[8]->click();
    shoot("library-group-editor.png", true);
    view()->groupEditorSheet()->cancelButton()->click();
    QApplication::processEvents();
    EXPECT_FALSE(view()->itemActions().groupEditor().has_value());

    view()->itemActions().requestRename(items[4]);
    LibraryVideoNameEditor* rename = view()->renameSheet();
    ASSERT_NE(rename, nullptr);
    rename->move(frame.center().x() - 210, frame.top() + 40);
    rename->field()->setText("   ");
    // Blanks are refused and the sheet stays open, so the same sheet can be given a proper name
    // and used again below.
    rename->save();
    rename->field()->setText("Harbour at dusk");
    shoot("library-rename.png", true);
    rename->save();
    QApplication::processEvents();
    EXPECT_EQ(view()->renameSheet(), nullptr);
    EXPECT_FALSE(view()->itemActions().renamingVideo().has_value());
    // The loop below checks nothing if the video is missing, so its presence has to be established
    // first.
    EXPECT_TRUE(ids(library.service->entries()).contains(items[4].id));
    for (const MediaLibraryItem& item : library.service->entries()) {
        if (item.id == items[4].id) {
            EXPECT_EQ(item.name, "Harbour at dusk");
        }
    }

    // Deleting from a card asks, then deletes.
    desktop.alertAnswers.push_back(0);
    // The answer has to be queued before this call, because the alert is asked and answered inside
    // it; the checks follow without a turn of the event loop. Here 0 is the answer that deletes.
    view()->itemActions().requestDelete({items[5].id});
    EXPECT_EQ(desktop.alerts.last().title, localized("download_delete_title"));
    EXPECT_FALSE(ids(library.service->entries()).contains(items[5].id));
}
