// The library window controller over a real library: toolbar, drops, records, enqueue, import,
// export and quit, with scripted panels and a scripted player.
#include "LibraryTestSupport.h"
#include "QueuePlaybackSupport.h"

#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/library/LibraryImportHostingView.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowState.h"
#include "app/library/LibraryWindowController.h"
#include "data/LibraryFailure.h"
#include "data/MediaFileStorage.h"
#include "data/PlaybackLibraryStore.h"
#include "engine/MPVMediaProbe.h"
#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "platform/Strings.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"
#include "playback/PlayerSession.h"
#include "playback/tests/FakePlaybackEngine.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDragMoveEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QToolBar>
#include <QToolButton>

#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <sys/mount.h>
#include <system_error>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// Lists what an export may leave in a folder. QDir::Hidden is needed because the names begin with
// a dot, and AllEntries also catches folders. QDir gives an empty list for a folder that does not
// exist, so pass one that does, or the check proves nothing.
QStringList exportLeftovers(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral(".export-*")}, QDir::AllEntries | QDir::Hidden);
}

} // namespace

// Builds a window controller over a library in a temporary folder. The controller is declared
// after the desktop, library, state and player it works with, so it is destroyed before them; keep
// that order when adding members.
class ControllerTest : public ::testing::Test {
protected:
    ScriptedDesktopServices desktop;
    LibraryFixture library;
    LibraryWindowState state;
    ScriptedPlayer player;
    // Filled by the play callback given to the controller: the address and the library item's ID
    // of each request. An empty list means that the controller asked for nothing to be played.
    QList<std::pair<QUrl, QUuid>> played;
    // Counts the calls of the controller's other callback, which asks for the player to be shown.
    int playerShown = 0;
    std::unique_ptr<LibraryWindowController> controller;

    // A probe answering by file name: "bad" fails as unreadable media, "full" runs out of space,
    // "slow" waits 300 ms.
    std::function<QCoro::Task<std::optional<double>>(QUrl, CancellationToken)> probe =
        [](QUrl url, CancellationToken token) -> QCoro::Task<std::optional<double>> {
        const QString name = QFileInfo(url.toLocalFile()).fileName();
        // The words are looked for anywhere in the name and in this order, so "slow-bad.mp4" would
        // wait first and then fail.
        if (name.contains("slow")) {
            { auto pause = QCoro::sleepFor(300ms); co_await std::move(pause); }
            // A cancel that came during the pause takes effect here, as an exception; without this
            // check the file would still get a duration and be imported.
            token.throwIfCancelled();
        }
        if (name.contains("bad")) {
            throw MediaProbeError();
        }
        // Thrown as a plain system error, the form in which a full disk arrives from the operating
        // system, so the controller has to recognise the ENOSPC code itself.
        if (name.contains("full")) {
            throw std::system_error(ENOSPC, std::generic_category());
        }
        // Any other name counts as a video of five seconds, whatever the file contains.
        co_return 5.0;
    };

    void SetUp() override { make(library.service.get()); }

    // `realProbe`: the window's own duration check instead of `probe`.
    void make(MediaLibraryService* service, bool realProbe = false)
    {
        // Some tests call this again after SetUp. The new controller is built before the
        // assignment destroys the old one, so for a moment both exist over the same state and
        // player.
        controller = std::make_unique<LibraryWindowController>(
            state, service, player, [this](const QUrl& url, const MediaLibraryItem& item) { played << std::pair{url, item.id}; },
            [this] { ++playerShown; });
        controller->setDefaults(library.defaults.get());
        if (!realProbe) {
            // The lambda looks up `probe` at each call instead of copying it now, so a test can
            // assign another probe after SetUp and the existing controller uses it.
            controller->setProbe([this](QUrl url, CancellationToken token) { return probe(std::move(url), std::move(token)); });
        }
    }

    // Writes a file to import and returns its path. The content is just the letter v repeated,
    // which is enough for the scripted probe, as that goes by the name; with the real probe such a
    // file is unreadable media. Calling it again with the same name writes the file anew.
    QString source(const QString& name, qint64 bytes = 64)
    {
        const QString path = library.temp.filePath("sources/" + name);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(int(bytes), 'v'));
        return path;
    }

    // True at once when no import is running, so a test should first assert that importFiles
    // returned true; otherwise the wait passes without anything having been imported.
    bool waitForImport() { return waitUntil([this] { return !controller->isImporting(); }, 20000); }
};

TEST_F(ControllerTest, ToolbarFollowsTheInstalledHooks)
{
    EXPECT_EQ(controller->toolbarItemIdentifiers(),
              (QStringList{"flexibleSpace", "library.player", "library.import"}));
    // The identifiers are worked out from the hooks at the time of the call: setting a hook is
    // enough to change the list, with no call to rebuild the toolbar.
    controller->extras().addDownload = [] {};
    EXPECT_EQ(controller->toolbarItemIdentifiers(),
              (QStringList{"flexibleSpace", "library.player", "library.import", "library.downloads"}));
    // The private item brings a "space" before it, so the list grows by two entries here.
    controller->extras().openPrivate = [] {};
    EXPECT_EQ(controller->toolbarItemIdentifiers(), (QStringList{"flexibleSpace", "library.player", "library.import",
                                                                 "library.downloads", "space", "library.private"}));

    controller->showLibrary(false);
    QMainWindow* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->minimumSize(), QSize(760, 480));
    EXPECT_EQ(controller->toolbar()->objectName(), "MediaLibraryToolbar");
    QStringList buttons;
    // findChildren also returns buttons that Qt makes for the toolbar itself, such as the one for
    // items that do not fit, so only names with the "library." prefix are kept. The comparison
    // below depends on the order of the buttons as well.
    for (QToolButton* button : controller->toolbar()->findChildren<QToolButton*>()) {
        if (!button->objectName().isEmpty() && button->objectName().startsWith("library.")) {
            buttons << button->objectName() + "=" + button->property("symbolName").toString();
        }
    }
    EXPECT_EQ(buttons, (QStringList{"library.player=play.rectangle", "library.import=plus.circle",
                                    "library.downloads=arrow.down.circle", "library.private=lock"}));
    // The import button follows readiness and the import status.
    EXPECT_TRUE(controller->importButton()->isEnabled());
    // The status is set by hand and no import runs, so the button must be following the state
    // object and not the controller's own import.
    state.setImportStatus(QStringLiteral("busy"));
    EXPECT_FALSE(controller->importButton()->isEnabled());
    state.setImportStatus(std::nullopt);
    EXPECT_TRUE(controller->importButton()->isEnabled());

    // Menu items.
    QMenu menu;
    controller->installLibraryMenuItems(&menu);
    const QList<QAction*> actions = menu.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_TRUE(actions[0]->isSeparator());
    EXPECT_EQ(actions[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    EXPECT_EQ(actions[2]->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));

    // History: showing the library again keeps the history page.
    controller->showLibrary(true);
    // The argument false does not mean "leave the history page": it shows the window with the
    // category it already had.
    controller->showLibrary(false);
    EXPECT_EQ(state.category(), LibraryWindowState::Category::history);
}

TEST_F(ControllerTest, WithoutAServiceTheWindowShowsTheStorageErrorAndNothingPlays)
{
    // Replaces the controller that SetUp made with one that has no library service, although the
    // library fixture itself still exists.
    make(nullptr);
    controller->showLibrary(false);
    // There is no view to take drops, yet the window has its toolbar: the import button exists and
    // is disabled.
    EXPECT_EQ(controller->hostingView(), nullptr);
    EXPECT_FALSE(controller->importButton()->isEnabled());
    controller->playItem(QUuid::createUuid());
    EXPECT_TRUE(played.isEmpty());
    // The file does exist, so the refusal comes from the absent service and not from the path.
    EXPECT_FALSE(controller->importFiles({QUrl::fromLocalFile(source("a.mp4"))}));
}

TEST_F(ControllerTest, DropsNeedTheContentSideAndAnIdleWindow)
{
    controller->showLibrary(false);
    LibraryImportHostingView* view = controller->hostingView();
    ASSERT_NE(view, nullptr);
    // A fixed size makes the points below certain: x may go up to 960 and y up to 600, which puts
    // (181, 700) outside and (400, 100) well inside.
    view->resize(960, 600);
    const QString file = source("drop.mp4");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});

    // Qt delivers moves only to the widget a drag entered, so each check enters anew.
    auto move = [&](QPoint point) {
        // The answer is read from the drop action that the view leaves in the event. A drag event
        // of this kind takes whole pixels, which is why the half pixel below is tried on
        // acceptable() directly.
        QDragEnterEvent event(point, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
        return event.dropAction() == Qt::CopyAction;
    };
    // The limit lies between these two points: 180.5 still belongs to the sidebar side and is
    // refused, 181 is content and is accepted.
    EXPECT_FALSE(view->acceptable({180.5, 100}));
    EXPECT_TRUE(view->acceptable({181, 100}));
    EXPECT_FALSE(move({180, 100}));
    EXPECT_FALSE(state.receivingFiles());
    // An accepted drag also sets receivingFiles, which the refused one before it left unset; the
    // drop further down clears it again.
    EXPECT_TRUE(move({181, 100}));
    EXPECT_TRUE(state.receivingFiles());
    EXPECT_FALSE(view->acceptable({181, 700})); // outside the view

    // While the import panel is up, or a sheet is attached, drops are refused.
    {
        // The window-modal dialog stands for a sheet on the library window. It lives only to the
        // end of this block, and its destruction is what makes the view accept drops again.
        QDialog sheet(controller->window());
        sheet.setWindowModality(Qt::WindowModal);
        sheet.show();
        EXPECT_FALSE(view->acceptable({400, 100}));
    }
    EXPECT_TRUE(view->acceptable({400, 100}));

    // A drop at 181 imports; during the import further drops are refused.
    probe = [](QUrl, CancellationToken) -> QCoro::Task<std::optional<double>> {
        { auto pause = QCoro::sleepFor(200ms); co_await std::move(pause); }
        co_return 3.0;
    };
    // sendEvent handles the drop before it returns. The probe above then still has its 200 ms
    // pause to finish, so the next checks see the import while it runs.
    QDropEvent drop(QPointF(181, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view, &drop);
    EXPECT_TRUE(controller->isImporting());
    EXPECT_FALSE(state.receivingFiles());
    EXPECT_FALSE(view->acceptable({400, 100}));
    ASSERT_TRUE(waitForImport());
    EXPECT_EQ(library.service->entries().size(), 1);
    // Refusing drops was tied to the running import: once it ends the same point is accepted
    // again, without a new window or view.
    EXPECT_TRUE(view->acceptable({400, 100}));

    // The hooks: a refusing acceptsFiles hook, and an importFiles hook that takes the drop.
    controller->extras().acceptsFiles = [] { return false; };
    EXPECT_FALSE(view->acceptable({400, 100}));
    controller->extras().acceptsFiles = nullptr;
    QList<QUrl> taken;
    // A hook that returns a value has decided the matter, even when the value is false:
    // receiveFiles passes that false on and no import of the controller's own starts.
    controller->extras().importFiles = [&](const QList<QUrl>& urls) -> std::optional<bool> {
        taken = urls;
        return false;
    };
    EXPECT_FALSE(controller->receiveFiles({QUrl::fromLocalFile(file)}));
    EXPECT_EQ(taken.size(), 1);
    EXPECT_FALSE(controller->isImporting());
}

TEST_F(ControllerTest, RecordsFindTheirItemsAndNetworkRecordsNever)
{
    auto a = library.add("a");
    MediaLibraryItem b = library.add("b");
    // `b` is a copy of the stored item, so the new history ID has no effect on the library until
    // save is called.
    b.historyID = QStringLiteral("history-b");
    library.service->save(b);
    const auto c = library.add("c");

    // The three records that should be found each use another key: the item's ID in upper case
    // without braces, the history ID, and the address of the managed file.
    MediaRecord byId(a.id.toString(QUuid::WithoutBraces).toUpper(), "a", {});
    MediaRecord byHistory("history-b", "b", {});
    MediaRecord byFile(MediaLibraryService::fileAddress(library.pathOf(c)), "c", {});
    // It carries the same file address as byFile, which is found. The network address set on the
    // next line is the one thing that makes it miss, so that check must win over the file address.
    MediaRecord network(MediaLibraryService::fileAddress(library.pathOf(c)), "net", {});
    network.networkAddress = QStringLiteral("https://example.invalid/v.mp4");
    MediaRecord stranger("file:///nowhere/x.mp4", "x", {});

    EXPECT_EQ(controller->libraryItem(byId)->id, a.id);
    EXPECT_EQ(controller->libraryItem(byHistory)->id, b.id);
    EXPECT_EQ(controller->libraryItem(byFile)->id, c.id);
    EXPECT_FALSE(controller->libraryItem(network).has_value());
    EXPECT_FALSE(controller->libraryItem(stranger).has_value());

    // The record is resolved to its item first, and the play callback receives the address of the
    // library's file together with the item's ID.
    controller->playRecord(byFile);
    ASSERT_EQ(played.size(), 1);
    EXPECT_EQ(played[0].second, c.id);
    EXPECT_EQ(played[0].first.toLocalFile(), library.pathOf(c));

    controller->prepareRecord(byHistory);
    EXPECT_TRUE(player.subtitlesSet);
    EXPECT_EQ(player.subtitlesItem->id, b.id);
    // The network record has no item, so preparing it must clear the subtitle item of `b` that the
    // call before it set; otherwise the player would keep subtitles of another video.
    controller->prepareRecord(network);
    EXPECT_FALSE(player.subtitlesItem.has_value());
    EXPECT_FALSE(player.subtitlesFile.has_value());

    // A missing file reports and plays nothing.
    QFile::remove(library.pathOf(a));
    // Only the file is gone, the library still has the entry. The controller therefore has to look
    // at the disk before playing; the size stays 1 from playRecord above.
    controller->playItem(a.id);
    EXPECT_EQ(played.size(), 1);
    EXPECT_EQ(library.service->errorCode(), QStringLiteral("download_file_missing"));

}

// Adds a playback session around the same scripted player, so that the queue and the progress
// checkpoints can be tested together with the controller.
class ControllerQueueTest : public ControllerTest, protected QueuePlaybackSupport {
protected:
    void SetUp() override
    {
        // The base must come first: it makes the controller, and startPlayback then connects the
        // playback to the player that this controller was given.
        ControllerTest::SetUp();
        startPlayback(player);
    }
};

TEST_F(ControllerQueueTest, AnEnqueueWithAMissingMiddleItemEnqueuesNone)
{
    const auto a = library.add("a");
    const auto b = library.add("b");
    const auto c = library.add("c");
    QFile::remove(library.pathOf(b));
    // The files are checked before anything is queued: `a` and `c` are present, but because `b` is
    // missing neither is added and the player is not brought up.
    controller->enqueueItems({a, b, c}, ContinuousPlayback::QueuePlacement::end);
    EXPECT_TRUE(playback->queue().isEmpty());
    EXPECT_EQ(library.service->errorCode(), QStringLiteral("download_file_missing"));
    EXPECT_EQ(playerShown, 0);

    // Cleared so that an error seen after this point could not be left over from the refused
    // enqueue.
    library.service->setErrorCode(std::nullopt);
    controller->enqueueItems({a, c}, ContinuousPlayback::QueuePlacement::end);
    ASSERT_EQ(playback->queue().size(), 2);
    // Queue entries use the item's ID in upper case without braces, the same form by which
    // libraryItem finds an item from a record.
    EXPECT_EQ(playback->queue()[0].id, a.id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_TRUE(player.showsLibrary);
    EXPECT_FALSE(player.showingHistory);
    EXPECT_EQ(playerShown, 1);

    // A record without a library item is enqueued as it is.
    MediaRecord outside("file:///elsewhere/x.mp4", "x", QByteArray("bookmark"));
    // The queue goes from two entries to three although the address leads to no library item and
    // no such file was made: the missing-file check does not hold back a record from outside the
    // library.
    controller->enqueueRecord(outside, ContinuousPlayback::QueuePlacement::next);
    EXPECT_EQ(playback->queue().size(), 3);
}

TEST_F(ControllerQueueTest, PlaybackCheckpointsRecordTheProgressOfALibraryVideo)
{
    const auto video = library.add("video");
    const auto other = library.add("other");
    // The record's ID is the item's own ID, so the checkpoint can be traced back to the library
    // entry.
    MediaRecord record(video.id.toString(QUuid::WithoutBraces).toUpper(), "video", {});
    playToCheckpoint(record, QUrl::fromLocalFile(library.pathOf(video)), 40, 600);
    checkpointAt(125.5);
    // Returns a copy of the entry as it is at the time of the call, so it must be called after the
    // checkpoint. The ID has to be in the library, since the result of the search is used without
    // a check.
    const auto find = [&](const QUuid& id) {
        return *std::find_if(library.service->entries().begin(), library.service->entries().end(),
                             [&](const MediaLibraryItem& item) { return item.id == id; });
    };
    const MediaLibraryItem saved = find(video.id);
    ASSERT_TRUE(saved.resume.has_value());
    // The checkpoint at 125.5 is the one that counts, and the duration 600 given at the start of
    // playback is stored beside it.
    EXPECT_EQ(saved.resume->position, 125.5);
    EXPECT_EQ(saved.resume->duration, 600);
    // The checkpoint also links the item to its history record, so that the record can later be
    // found by history ID.
    EXPECT_EQ(saved.historyID, record.id);
    EXPECT_FALSE(find(other.id).resume.has_value());
    EXPECT_EQ(library.service->errorCode(), std::nullopt);
}

TEST_F(ControllerTest, SevenFailuresReportFiveLines)
{
    QList<QUrl> urls;
    for (int i = 0; i < 7; ++i) {
        urls << QUrl::fromLocalFile(source(QStringLiteral("bad-%1.mp4").arg(i)));
    }
    QStringList statuses;
    // The signal also fires when the status is cleared at the end, so empty values are left out
    // and the list holds one text for each file tried.
    QObject::connect(&state, &LibraryWindowState::importStatusChanged, &state, [&] {
        if (state.importStatus()) {
            statuses << *state.importStatus();
        }
    });
    ASSERT_TRUE(controller->importFiles(urls));
    EXPECT_FALSE(controller->importFiles(urls)); // one import at a time
    ASSERT_TRUE(waitForImport());
    EXPECT_EQ(state.importStatus(), std::nullopt);
    ASSERT_TRUE(state.importReport().has_value());
    const QStringList lines = state.importReport()->split('\n');
    // The report is cut to five lines, bad-0 to bad-4, while all seven files were tried: seven
    // status texts were collected. The rest, bad-5 and bad-6, get no line.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0], "bad-0.mp4 \u2014 " + localized("library_import_invalid"));
    EXPECT_EQ(lines[4], "bad-4.mp4 \u2014 " + localized("library_import_invalid"));
    ASSERT_EQ(statuses.size(), 7);
    // The arguments go in as position, total and name, here 1, 7 and "bad-0.mp4"; the position
    // counts from one.
    EXPECT_EQ(statuses[0], localized("library_import_progress").arg(1).arg(7).arg("bad-0.mp4"));
    // An empty list starts nothing and gives false, even though the controller is idle again by
    // now.
    EXPECT_FALSE(controller->importFiles({}));
}

TEST_F(ControllerTest, FailureKeysAndGroups)
{
    const QUuid group = library.service->groups().createGroup("Trips", LibraryGroup::Icon::airplane);
    state.setSelectedGroupID(group);
    // Good and bad files alternate to show that a failure does not stop the ones after it. The
    // probe would accept notes.txt with five seconds, so that file is turned away for its type and
    // not for its duration.
    const QList<QUrl> urls{QUrl::fromLocalFile(source("good.mp4")), QUrl::fromLocalFile(source("full.mp4")),
                           QUrl::fromLocalFile(source("notes.txt")), QUrl::fromLocalFile(source("second.mkv"))};
    ASSERT_TRUE(controller->importFiles(urls));
    state.setSelectedGroupID(std::nullopt); // a later change of the sidebar does not matter
    ASSERT_TRUE(waitForImport());
    ASSERT_EQ(library.service->entries().size(), 2);
    // Both items land in the group that was selected when importFiles was called, though the
    // selection was cleared before the import had finished.
    for (const MediaLibraryItem& item : library.service->entries()) {
        EXPECT_EQ(library.service->groups().groupID(item.id), group);
    }
    const QStringList lines = state.importReport()->split('\n');
    EXPECT_EQ(lines, (QStringList{"full.mp4 \u2014 " + localized("library_import_space"),
                                  "notes.txt \u2014 " + localized("library_import_invalid")}));
    // The last imported item is revealed.
    const auto last = std::find_if(library.service->entries().begin(), library.service->entries().end(),
                                   [](const MediaLibraryItem& item) { return item.name.startsWith("second"); });
    EXPECT_EQ(state.selectedID(), last->id);

    // The mapping is checked directly for errors the import above did not raise: a storage error
    // about space gets the same key as ENOSPC, a LibraryFailure keeps the key it carries, and an
    // exception of unknown type becomes the general failure.
    EXPECT_EQ(LibraryWindowController::importFailureKey(std::make_exception_ptr(
                  MediaFileStorage::FileError(MediaFileStorage::FileError::Kind::insufficientSpace))),
              "library_import_space");
    EXPECT_EQ(LibraryWindowController::importFailureKey(std::make_exception_ptr(LibraryFailure("library_import_busy"))),
              "library_import_busy");
    EXPECT_EQ(LibraryWindowController::importFailureKey(std::make_exception_ptr(std::runtime_error("x"))),
              "library_import_failed");
}

// Run in a process of its own whose libmpv cannot be loaded (see the next test).
TEST_F(ControllerTest, WithoutLibmpvHelper)
{
    // In a normal run the variable is not set and the test passes without doing anything, so its
    // result there says nothing about libmpv.
    if (qEnvironmentVariableIsEmpty("QUORVEL_TEST_BROKEN_LIBMPV")) {
        return; // only as a helper process
    }
    make(library.service.get(), true);
    // A real, readable clip: if its import fails, the cause must be the library that cannot be
    // loaded and not the file.
    const QString clip = MediaFixtures::solidColour(library.temp.path(), Qt::blue);
    ASSERT_FALSE(clip.isEmpty());
    ASSERT_TRUE(controller->importFiles({QUrl::fromLocalFile(clip)}));
    ASSERT_TRUE(waitForImport());
    EXPECT_TRUE(library.service->entries().isEmpty());
    // The general failure key is expected, not the one for an invalid file, because telling the
    // user that the file is bad would be false here.
    EXPECT_EQ(state.importReport(), QFileInfo(clip).fileName() + " \u2014 " + localized("library_import_failed"));
}

TEST_F(ControllerTest, AnImportWhoseLibmpvCannotBeLoadedIsAFailureNotAnInvalidFile)
{
    // The dynamic loader finds a broken libmpv first and gives up on it.
    const QString libraries = library.temp.filePath("broken-libraries");
    QDir().mkpath(libraries);
    // The file has the name under which the loader looks for libmpv, but its content is not a
    // shared library, so finding it ends in a load error.
    QFile broken(QDir(libraries).filePath("libmpv.so.2"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a library");
    broken.close();
    QProcess helper;
    // Starts from the current environment so that the helper keeps the other settings this process
    // runs with; LD_LIBRARY_PATH is replaced and the helper's switch is added.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LD_LIBRARY_PATH", libraries);
    environment.insert("QUORVEL_TEST_BROKEN_LIBMPV", "1");
    helper.setProcessEnvironment(environment);
    helper.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same test program again, limited to the one helper test. A new process is needed
    // because a library that is already loaded here would not be looked up again.
    helper.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ControllerTest.WithoutLibmpvHelper"});
    ASSERT_TRUE(helper.waitForFinished(120000));
    const QByteArray output = helper.readAll();
    EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(helper.exitCode(), 0) << output.toStdString();
    // The exit code alone is not enough: by default gtest also ends with 0 when the filter matches
    // no test, for instance after the helper was renamed. The OK line proves that it ran.
    EXPECT_TRUE(output.contains("[       OK ] ControllerTest.WithoutLibmpvHelper")) << output.toStdString();

    // With libmpv, a file it cannot read is still an invalid file.
    make(library.service.get(), true);
    // Back in this process, where the loader is not misled. The file is named .mp4 but holds only
    // the bytes from source(), so the real probe opens it and finds no media.
    ASSERT_TRUE(controller->importFiles({QUrl::fromLocalFile(source("text.mp4"))}));
    ASSERT_TRUE(waitForImport());
    EXPECT_EQ(state.importReport(), "text.mp4 \u2014 " + localized("library_import_invalid"));
}

TEST_F(ControllerTest, ACancelSkipsTheRestAndRevealsWhatWasImported)
{
    const QList<QUrl> urls{QUrl::fromLocalFile(source("first.mp4")), QUrl::fromLocalFile(source("slow.mp4")),
                           QUrl::fromLocalFile(source("third.mp4"))};
    ASSERT_TRUE(controller->importFiles(urls));
    // Once the status names slow.mp4, first.mp4 has been dealt with and the scripted probe has its
    // 300 ms pause ahead, so the cancel arrives in the middle of the import.
    ASSERT_TRUE(waitUntil([&] { return state.importStatus() && state.importStatus()->contains("slow.mp4"); }));
    controller->cancelImport();
    ASSERT_TRUE(waitForImport());
    ASSERT_EQ(library.service->entries().size(), 1);
    EXPECT_EQ(library.service->entries()[0].name, "first");
    EXPECT_EQ(state.selectedID(), library.service->entries()[0].id);
    // A cancelled file is not a failure: neither slow.mp4 nor the untried third.mp4 appears in a
    // report, and the item imported before the cancel stays and is selected.
    EXPECT_EQ(state.importReport(), std::nullopt);
    EXPECT_EQ(state.importStatus(), std::nullopt);
}

// The report shows once, as an alert of its own, and closing the alert clears it: a later
// import without failures shows nothing, one with failures shows its own report.
TEST_F(ControllerTest, ClosingTheImportReportClearsIt)
{
    // Alerts stay open until answerAlert is called, so the test can look at the report while the
    // alert is up and again after it is closed.
    desktop.holdsAlerts = true;
    controller->showLibrary(false);
    const QString line = "bad.mp4 \u2014 " + localized("library_import_invalid");
    ASSERT_TRUE(controller->importFiles({QUrl::fromLocalFile(source("good.mp4")), QUrl::fromLocalFile(source("bad.mp4"))}));
    // Waits for the alert and not for the end of the import, because the alert is what the
    // following lines read.
    ASSERT_TRUE(waitUntil([&] { return !desktop.openAlerts.empty(); }));
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_EQ(desktop.alerts[0].title, localized("library_import"));
    EXPECT_EQ(desktop.alerts[0].message, line);
    EXPECT_EQ(state.importReport(), line);
    desktop.answerAlert(0);
    EXPECT_EQ(state.importReport(), std::nullopt);

    ASSERT_TRUE(controller->importFiles({QUrl::fromLocalFile(source("fine.mp4"))}));
    ASSERT_TRUE(waitForImport());
    // Gives an unwanted alert time to appear; checking right after the import could pass before a
    // late one is shown. `alerts` keeps those already closed, so the count stays 1 from the first
    // import.
    runEventsFor(200);
    EXPECT_EQ(desktop.alerts.size(), 1);

    ASSERT_TRUE(controller->importFiles({QUrl::fromLocalFile(source("bad.mp4"))}));
    ASSERT_TRUE(waitUntil([&] { return !desktop.openAlerts.empty(); }));
    ASSERT_EQ(desktop.alerts.size(), 2);
    EXPECT_EQ(desktop.alerts[1].message, line);
    desktop.answerAlert(0);
    EXPECT_EQ(state.importReport(), std::nullopt);
    // The two are good.mp4 and fine.mp4; bad.mp4 was tried twice and never added.
    EXPECT_EQ(library.service->entries().size(), 2);
}

TEST_F(ControllerTest, TheImportPanelImportsTheChosenFiles)
{
    // The answer must be in place before beginImport, which has already put its request to the
    // panel when it returns.
    desktop.openAnswers.push_back({source("picked.mp4")});
    controller->beginImport();
    ASSERT_EQ(desktop.openRequests.size(), 1);
    EXPECT_TRUE(desktop.openRequests[0].allowsMultipleSelection);
    EXPECT_FALSE(desktop.openRequests[0].canChooseDirectories);
    EXPECT_TRUE(desktop.openRequests[0].nameFilters.join(' ').contains("*.3gp *.aac"));
    ASSERT_TRUE(waitForImport());
    EXPECT_EQ(library.service->entries().size(), 1);

    // The private space's panel takes over.
    controller->extras().importPanel = [] { return true; };
    // The hook returns true to say that it has dealt with the request, so the controller opens no
    // panel of its own and the count stays 1.
    controller->beginImport();
    EXPECT_EQ(desktop.openRequests.size(), 1);
}

class ExportTest : public ControllerTest {
protected:
    // The folder of the library's own files. Exports may put their unfinished output here, next to
    // the file they read, so the tests look here for leftovers.
    QString mediaFolder() const { return library.temp.filePath("documents/Media"); }
    // Like waitForImport, this is true at once when nothing runs. Where it matters that an export
    // really started, check exporting() or isExporting() before waiting. The limit is longer
    // because audio exports run an encoder.
    bool waitForExports()
    {
        return waitUntil([this] { return state.exporting().isEmpty(); }, 60000);
    }
};

TEST_F(ExportTest, AVideoExportWritesANewFileOrReplacesOneAndLeavesNothingBehind)
{
    // The slash in the item's name cannot be part of a file name, so the suggested name has a
    // dash: "a/b" becomes "a-b.mp4". The size of 1000 bytes identifies the copy later.
    const auto item = library.add("a/b", 1000);
    const QString fresh = library.temp.filePath("out/new.mp4");
    QDir().mkpath(QFileInfo(fresh).path());
    desktop.saveAnswers.push_back(fresh);
    controller->exportItem(item, false);
    ASSERT_EQ(desktop.saveRequests.size(), 1);
    EXPECT_EQ(desktop.saveRequests[0].suggestedName, "a-b.mp4");
    // The item is marked before exportItem returns. That mark is what makes the second call below
    // do nothing, so it must not wait for the copy to begin.
    EXPECT_TRUE(state.exporting().contains(item.id));
    // A second export of the same item asks nothing.
    controller->exportItem(item, false);
    EXPECT_EQ(desktop.saveRequests.size(), 1);
    ASSERT_TRUE(waitForExports());
    EXPECT_EQ(QFileInfo(fresh).size(), 1000);
    EXPECT_TRUE(exportLeftovers(mediaFolder()).isEmpty());
    EXPECT_FALSE(controller->isExporting(item.id));

    const QString existing = library.temp.filePath("out/existing.mp4");
    {
        QFile file(existing);
        file.open(QIODevice::WriteOnly);
        // Three bytes stand there before the export and 1000 after it, so the size shows that the
        // file was replaced and not kept.
        file.write("old");
    }
    desktop.saveAnswers.push_back(existing);
    controller->exportItem(item, false);
    ASSERT_TRUE(waitForExports());
    EXPECT_EQ(QFileInfo(existing).size(), 1000);
    EXPECT_TRUE(exportLeftovers(mediaFolder()).isEmpty());
    // Replacing a file may involve a temporary one beside the target as well, so that folder is
    // checked in addition to the library's.
    EXPECT_TRUE(exportLeftovers(QFileInfo(existing).path()).isEmpty());
    EXPECT_EQ(library.service->errorCode(), std::nullopt);
}

// A failure while the result is put in place is reported with the key of its kind of export;
// what stands at the target stays, and nothing is left beside the library's file.
TEST_F(ExportTest, AFailedExportReportsItsKindAndKeepsTheTarget)
{
    const QString clip = MediaFixtures::videoWithAudio(library.temp.path(), 1.0);
    ASSERT_FALSE(clip.isEmpty());
    // The clip has sound, so the audio case gets as far as putting its result in place and does
    // not stop early for lack of a track.
    const auto item = library.addFile("tone", clip, 1.0);
    struct Case {
        const char* what;
        bool audioOnly;
        QString key;
    };
    const Case cases[] = {
        {"video", false, "download_export_error"},
        {"audio", true, "audio_export_error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the second round could pass on the error that the first one left behind.
        library.service->setErrorCode(std::nullopt);
        // A folder with a file in it stands where the export goes: nothing can replace it.
        const QString target = library.temp.filePath(QStringLiteral("out/%1").arg(c.what));
        QDir().mkpath(target);
        {
            QFile kept(QDir(target).filePath("kept.txt"));
            ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
            kept.write("kept");
        }
        desktop.saveAnswers.push_back(target);
        controller->exportItem(item, c.audioOnly);
        // The export does start with this target. The failure comes later, when the finished
        // result is moved over the folder, which is the step under test.
        ASSERT_TRUE(state.exporting().contains(item.id));
        ASSERT_TRUE(waitForExports());
        EXPECT_EQ(library.service->errorCode(), c.key);
        EXPECT_EQ(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"kept.txt"});
        EXPECT_TRUE(exportLeftovers(mediaFolder()).isEmpty());
        EXPECT_TRUE(exportLeftovers(library.temp.filePath("out")).isEmpty());
        // The library's file must be untouched by the failure; it is compared with the clip it was
        // added from.
        EXPECT_EQ(QFileInfo(library.pathOf(item)).size(), QFileInfo(clip).size());
    }
}

TEST_F(ExportTest, ExportingOntoTheSourceIsRefused)
{
    const auto item = library.add("a", 500);
    // The panel answers with the library's own file for this item. Writing there would destroy the
    // source while it is being read.
    desktop.saveAnswers.push_back(library.pathOf(item));
    controller->exportItem(item, false);
    EXPECT_EQ(library.service->errorCode(), QStringLiteral("download_export_error"));
    // Checked without waiting: the refusal happens inside exportItem, before the item is marked as
    // exporting.
    EXPECT_TRUE(state.exporting().isEmpty());
    EXPECT_EQ(QFileInfo(library.pathOf(item)).size(), 500);

    // A missing managed file asks nothing.
    QFile::remove(library.pathOf(item));
    // The file is looked for before the panel opens, so the number of save requests stays 1 from
    // the refused export above.
    controller->exportItem(item, false);
    EXPECT_EQ(library.service->errorCode(), QStringLiteral("download_file_missing"));
    EXPECT_EQ(desktop.saveRequests.size(), 1);
}

TEST_F(ExportTest, NothingInTheMediaFolderIsWrittenOver)
{
    const auto exported = library.add("a", 500);
    const auto other = library.add("b", 700);
    const QString linked = library.temp.filePath("out/linked");
    QDir().mkpath(library.temp.filePath("out"));
    // A link to the media folder from outside it. Comparing the paths as text would not show that
    // both lead to the same place.
    ASSERT_TRUE(QFile::link(mediaFolder(), linked));
    const QString otherName = QFileInfo(library.pathOf(other)).fileName();
    // Four ways into the folder: another item's file, a name not in use yet, another item's file
    // reached through the link, and the folder itself. Each must be refused at once, with nothing
    // marked as exporting.
    for (const QString& target : {library.pathOf(other), QDir(mediaFolder()).filePath("new.mp4"),
                                  QDir(linked).filePath(otherName), mediaFolder()}) {
        SCOPED_TRACE(target.toStdString());
        library.service->setErrorCode(std::nullopt);
        desktop.saveAnswers.push_back(target);
        controller->exportItem(exported, false);
        EXPECT_EQ(library.service->errorCode(), QStringLiteral("download_export_error"));
        EXPECT_TRUE(state.exporting().isEmpty());
    }
    EXPECT_EQ(QFileInfo(library.pathOf(other)).size(), 700);
    EXPECT_EQ(QFileInfo(library.pathOf(exported)).size(), 500);
    EXPECT_FALSE(QFileInfo::exists(QDir(mediaFolder()).filePath("new.mp4")));
    // Two files remain, those of `a` and `b`. Hidden ones are counted too, so an unfinished export
    // would show up here.
    EXPECT_EQ(QDir(mediaFolder()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(ExportTest, AcrossFileSystemsTheCopyReplacesTheTargetAndNothingIsLeftBeside)
{
    const QString small = library.temp.filePath("tmpfs");
    QDir().mkpath(small);
    // A rename cannot cross file systems, so a separate one is mounted to make the export copy its
    // result instead. Mounting needs rights that a normal user lacks; the test is then skipped,
    // not failed.
    if (::mount("tmpfs", QFile::encodeName(small).constData(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    // Unmounts on every way out of the test, a failed ASSERT included. It is set up right after
    // the mount so that none of the later steps can leave it behind, and MNT_DETACH works even if
    // a file there is still open.
    struct Unmount {
        QByteArray path;
        ~Unmount() { ::umount2(path.constData(), MNT_DETACH); }
    } unmount{QFile::encodeName(small)};
    // 4000 bytes fit easily in the file system of one megabyte. library.add fills the file with
    // the letter x, which is compared at the end.
    const auto item = library.add("video", 4000);
    const QString target = QDir(small).filePath("video.mp4");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an older file");
    }
    desktop.saveAnswers.push_back(target);
    controller->exportItem(item, false);
    ASSERT_TRUE(waitForExports());
    EXPECT_EQ(library.service->errorCode(), std::nullopt);
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray(4000, 'x'));
    // The copy passes through the target's file system, so hidden files are listed too: only the
    // finished video may remain there.
    EXPECT_EQ(QDir(small).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"video.mp4"});
    EXPECT_TRUE(exportLeftovers(mediaFolder()).isEmpty());
    EXPECT_EQ(QFileInfo(library.pathOf(item)).size(), 4000);
}

TEST_F(ExportTest, AudioExportOfASilentClipReportsNoTrackAndLeavesTheTargetAlone)
{
    // A clip of one colour without an audio track, so there is nothing to encode.
    const QString clip = MediaFixtures::solidColour(library.temp.path(), Qt::blue);
    ASSERT_FALSE(clip.isEmpty());
    const auto item = library.addFile("silent", clip, 2.0);
    const QString target = library.temp.filePath("out/silent.m4a");
    QDir().mkpath(QFileInfo(target).path());
    {
        QFile file(target);
        file.open(QIODevice::WriteOnly);
        file.write("keep me");
    }
    desktop.saveAnswers.push_back(target);
    controller->exportItem(item, true);
    EXPECT_EQ(desktop.saveRequests[0].suggestedName, "silent.m4a");
    ASSERT_TRUE(waitForExports());
    // A missing track has a key of its own, apart from the general audio_export_error, so the user
    // learns that the video is silent and not that the export broke.
    EXPECT_EQ(library.service->errorCode(), QStringLiteral("audio_export_no_track"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The user had agreed to replace this file, but it may only go once there is a result to put
    // in its place.
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
    EXPECT_TRUE(exportLeftovers(mediaFolder()).isEmpty());
}

TEST_F(ExportTest, AudioExportWritesAnAacFile)
{
    const QString clip = MediaFixtures::videoWithAudio(library.temp.path(), 2.0);
    ASSERT_FALSE(clip.isEmpty());
    const auto item = library.addFile("tone", clip, 2.0);
    const QString target = library.temp.filePath("out/tone.m4a");
    QDir().mkpath(QFileInfo(target).path());
    desktop.saveAnswers.push_back(target);
    controller->exportItem(item, true);
    ASSERT_TRUE(controller->isExporting(item.id));
    ASSERT_TRUE(waitForExports());
    EXPECT_FALSE(controller->isExporting(item.id));
    EXPECT_GT(QFileInfo(target).size(), 0);
    EXPECT_EQ(library.service->errorCode(), std::nullopt);
    EXPECT_TRUE(exportLeftovers(mediaFolder()).isEmpty());
    // With no export or import running, quitting is allowed without a question, so no alert was
    // recorded.
    EXPECT_TRUE(controller->confirmQuit());
    EXPECT_TRUE(desktop.alerts.isEmpty());
}

// The quit question says that quitting cancels a running export: an encoder that would run for
// ever is stopped, and the target is left as it was.
TEST_F(ExportTest, QuitAsksAboutARunningAudioExportAndCancelsIt)
{
    const QString binaries = library.temp.filePath("bin");
    const QString started = library.temp.filePath("encoder-started");
    QDir().mkpath(binaries);
    // Writes a small shell script to stand in for one of the media tools. The permission to
    // execute is needed for it to be started, and closing the file first makes sure that its whole
    // text is written.
    const auto program = [&](const QString& name, const QString& body) {
        QFile file(QDir(binaries).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    };
    // Reports one stream with two channels, so the export believes there is sound and goes on to
    // the encoder.
    program("ffprobe", "echo '{\"streams\":[{\"channels\":2}]}'");
    // The marker file tells the test that the encoder is running. `exec` turns the shell itself
    // into the sleep, so stopping the process stops the sleep too and leaves no child behind.
    program("ffmpeg", "touch '" + started + "'\nexec sleep 600");
    controller->setAudioExporter([binaries] { return BundledAudioExporter(binaries); });

    // The file is not a real video, which does not matter because both tools are scripted and
    // neither reads it.
    const auto item = library.add("long", 1000);
    const QString target = library.temp.filePath("out/long.m4a");
    QDir().mkpath(QFileInfo(target).path());
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    desktop.saveAnswers.push_back(target);
    controller->exportItem(item, true);
    ASSERT_TRUE(controller->isExporting(item.id));
    // Being marked as exporting is not enough: the cancel has to meet a running encoder, so the
    // test waits for the marker.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(started); }, 60000));

    // Quit asks while an export runs; "download_cancel" refuses.
    desktop.alertAnswers.push_back(1);
    EXPECT_FALSE(controller->confirmQuit());
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_EQ(desktop.alerts[0].title, localized("library_quit_title"));

    // cancelOperations is a task that has to be run to its end. When it has finished, the export
    // is no longer marked and its temporary files are gone, so the checks below need no further
    // wait.
    auto cancelled = runTask(controller->cancelOperations(), 60000);
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(controller->isExporting(item.id));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
    // A cancel the user asked for is not reported as a failed export.
    EXPECT_EQ(library.service->errorCode(), std::nullopt);
    EXPECT_TRUE(exportLeftovers(mediaFolder()).isEmpty());
    // With the export gone there is nothing left to ask about, so the number of alerts stays at
    // the one from the first attempt.
    EXPECT_TRUE(controller->confirmQuit());
    EXPECT_EQ(desktop.alerts.size(), 1);
}
