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
#include "app/library/LibraryVideoView.h"
#include "app/library/MacLibraryExtras.h"
#include "app/library/MacLibraryState.h"
#include "app/library/MacLibraryView.h"
#include "app/library/MacLibraryWindowController.h"
#include "data/LibraryFailure.h"
#include "platform/Strings.h"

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

QString artifacts()
{
    const QString folder = QDir::current().filePath("artifacts/library");
    QDir().mkpath(folder);
    return folder;
}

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
    QFile::remove(service.groups().url());
    QDir().mkpath(service.groups().url());
}

// Sends a drag's enter, move and drop to `target` at `point`; answers whether the drop was taken.
bool dropOn(QWidget* target, const QPoint& point, QMimeData* data, Qt::DropActions actions = Qt::MoveAction)
{
    QDragEnterEvent enter(point, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) {
        return false;
    }
    QDragMoveEvent move(point, actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    if (!move.isAccepted()) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(target, &leave);
        return false;
    }
    QDropEvent drop(QPointF(point), actions, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    return drop.isAccepted();
}

void mouse(QWidget* widget, QEvent::Type type, const QPointF& at, Qt::MouseButtons buttons,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapTo(widget->window(), at.toPoint()) + (at - at.toPoint()),
                      widget->mapToGlobal(at), button, buttons, modifiers);
    QApplication::sendEvent(widget, &event);
}

class ActionsTest : public ::testing::Test {
protected:
    ScriptedDesktopServices desktop;
    LibraryFixture library;
    MacLibraryState state;
    MacLibraryExtras extras;
    std::unique_ptr<LibraryContentModel> model;
    std::unique_ptr<LibraryItemActions> actions;

    void SetUp() override
    {
        model = std::make_unique<LibraryContentModel>(*library.service, state, extras, [] { return nullptr; },
                                                      *library.defaults);
        actions = std::make_unique<LibraryItemActions>(*model);
    }
    QSet<QUuid> remaining() const { return ids(library.service->entries()); }
    LibraryGroupStore& groups() const { return library.service->groups(); }
};

} // namespace

// MARK: deletion

TEST_F(ActionsTest, DeletionSkipsExportsStopsAtARefusalAndLetsTheHookDelete)
{
    const QDateTime t = QDateTime::currentDateTimeUtc();
    const auto a = library.add("a", 10, {}, t.addSecs(3));
    const auto b = library.add("b", 10, {}, t.addSecs(2));
    const auto c = library.add("c", 10, {}, t.addSecs(1));
    QSignalSpy errors(actions.get(), &LibraryItemActions::errorRequested);

    // The middle one is being exported: skipped without a message.
    state.setExporting({b.id});
    actions->requestDelete({a.id, b.id, c.id});
    EXPECT_TRUE(actions->showsDelete());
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
    extras.canModify = [&](const QSet<QUuid>& set) {
        asked << set;
        return !set.contains(d.id);
    };
    actions->requestDelete({b.id, d.id, e.id});
    actions->confirmDelete();
    EXPECT_EQ(remaining(), (QSet<QUuid>{d.id, e.id}));
    EXPECT_EQ(actions->error(), "private_item_busy");
    EXPECT_TRUE(actions->showsError());
    EXPECT_EQ(errors.count(), 1);
    EXPECT_TRUE(actions->deleting().isEmpty());
    EXPECT_EQ(asked, (QList<QSet<QUuid>>{{b.id}, {d.id}}));

    // The hook deletes instead of the service; its failure without a key shows the storage error.
    extras.canModify = nullptr;
    QList<QUuid> hooked;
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
    actions->requestDelete(ids(items));
    EXPECT_EQ(actions->deleteTitle(), localized("library_delete_count").arg(4));
    EXPECT_TRUE(actions->deleteTitle().contains("4"));
    EXPECT_EQ(actions->deleteMessage(), localized("library_delete_files_message"));
    actions->cancelDelete();

    // Through the card: an unselected card deletes itself, a selected one the visible selection.
    model->click(items[1].id, false, false);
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
    EXPECT_FALSE(actions->groupEditor()->group.has_value());
    actions->saveGroup("  Trips ", LibraryGroup::Icon::airplane, *actions->groupEditor());
    ASSERT_EQ(groups().groups().size(), 1);
    const LibraryGroup trips = groups().groups().first();
    EXPECT_EQ(trips.name, "Trips");
    EXPECT_EQ(model->selection(), Selection::group(trips.id));
    EXPECT_TRUE(model->search().isEmpty());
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
        actions->saveGroup("travel", LibraryGroup::Icon::folder, *actions->groupEditor());
        FAIL();
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.code(), "library_group_name_duplicate");
    }

    // An empty group goes at once; removing the shown group moves the sidebar to ungrouped.
    const QUuid empty = groups().createGroup("Empty", LibraryGroup::Icon::folder);
    model->setSidebarSelection(Selection::group(empty));
    actions->requestGroupRemoval(*std::find_if(groups().groups().begin(), groups().groups().end(),
                                               [&](const LibraryGroup& g) { return g.id == empty; }));
    EXPECT_EQ(groups().groups().size(), 1);
    EXPECT_EQ(removalAsked.count(), 0);
    EXPECT_EQ(model->selection(), Selection::ungrouped());

    // A group with a video asks; removing another group leaves the sidebar where it is.
    groups().move(video.id, trips.id);
    actions->requestGroupRemoval(groups().groups().first());
    EXPECT_EQ(removalAsked.count(), 1);
    EXPECT_TRUE(actions->showsGroupRemoval());
    EXPECT_EQ(groups().groups().size(), 1);
    actions->performGroupRemoval(*actions->removingGroup());
    EXPECT_TRUE(groups().groups().isEmpty());
    EXPECT_FALSE(groups().groupID(video.id).has_value());
    EXPECT_EQ(model->selection(), Selection::ungrouped());
}

TEST_F(ActionsTest, NothingIsRemovedWhileTheLibraryIsNotReady)
{
    MediaLibraryService waiting(library.temp.filePath("other"), library.temp.filePath("docs2"), true);
    ASSERT_FALSE(waiting.isReady());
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
    EXPECT_FALSE(actions->moveItems({}, a));
    EXPECT_FALSE(groups().groupID(video.id).has_value());
    EXPECT_TRUE(actions->moveItems({video.id}, a));
    EXPECT_EQ(groups().groupID(video.id), a);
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
    EXPECT_EQ(groups().groups().size(), 2);
    EXPECT_EQ(errors.count(), 5);

    // The same service error twice shows twice: it is reset after each showing.
    const int before = errors.count();
    library.service->setErrorCode(QStringLiteral("download_file_missing"));
    QApplication::processEvents();
    EXPECT_FALSE(library.service->errorCode().has_value());
    library.service->setErrorCode(QStringLiteral("download_file_missing"));
    QApplication::processEvents();
    EXPECT_EQ(errors.count(), before + 2);
    EXPECT_EQ(actions->error(), "download_file_missing");
    EXPECT_EQ(actions->errorMessage(), localized("download_file_missing", "Downloads"));
}

TEST_F(ActionsTest, RenameAsksTheHookAndTheService)
{
    const auto video = library.add("old");
    bool allowed = false;
    extras.canModify = [&](const QSet<QUuid>&) { return allowed; };
    try {
        actions->renameItem("new", video);
        FAIL();
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.code(), "private_item_busy");
    }
    EXPECT_EQ(library.service->entries().first().name, "old");
    allowed = true;
    EXPECT_THROW(actions->renameItem(QString(201, 'x'), video), LibraryFailure);
    actions->renameItem("  new name  ", video);
    EXPECT_EQ(library.service->entries().first().name, "new name");
}

// MARK: sheets

TEST(LibrarySheets, GroupEditorForm)
{
    QList<std::pair<QString, LibraryGroup::Icon>> saved;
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
    EXPECT_EQ(create.iconButtons().size(), 12);
    EXPECT_EQ(create.iconButtons().last()->toolTip(), localized("library_icon_play.rectangle"));
    EXPECT_FALSE(create.saveButton()->isEnabled());

    // Blanks keep Save off, but Return still saves (and the store's key shows).
    failWith = [] { throw LibraryFailure("library_group_name_invalid"); };
    QTest::keyClicks(create.field(), "   ");
    EXPECT_FALSE(create.saveButton()->isEnabled());
    QTest::keyClick(create.field(), Qt::Key_Return);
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
    EXPECT_EQ(saved.last(), (std::pair<QString, LibraryGroup::Icon>{"   Trips", LibraryGroup::Icon::airplane}));
    failWith = nullptr;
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
    const auto count = saved.size();
    edit.iconButtons()[0]->click();
    edit.cancelButton()->click();
    EXPECT_EQ(saved.size(), count);
    EXPECT_FALSE(edit.isVisible());
}

TEST_F(ActionsTest, RenameSheetOverTheRealLibrary)
{
    const auto video = library.add("Holiday");
    LibraryVideoNameEditor sheet(video.name, [&](const QString& name) { actions->renameItem(name, video); });
    sheet.show();
    EXPECT_EQ(sheet.field()->text(), "Holiday");
    EXPECT_EQ(sheet.field()->objectName(), "library-video-name");
    sheet.field()->setText(QString(201, 'n'));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    sheet.saveButton()->click();
    EXPECT_EQ(sheet.error(), "library_video_name_invalid");
    EXPECT_EQ(sheet.field()->text().size(), 201);
    sheet.field()->clear();
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    QTest::keyClick(sheet.field(), Qt::Key_Return);
    EXPECT_EQ(sheet.error(), "library_video_name_invalid");
    EXPECT_TRUE(sheet.isVisible());
    // A failure that is no LibraryFailure: the storage key, not the group editor's.
    LibraryVideoNameEditor failing("x", [](const QString&) { throw std::runtime_error("disk"); });
    failing.save();
    EXPECT_EQ(failing.error(), "download_storage_error");
    // Blanks around the name go to the service, which stores it trimmed.
    sheet.field()->setText("  Summer  ");
    sheet.saveButton()->click();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(library.service->entries().first().name, "Summer");
}
