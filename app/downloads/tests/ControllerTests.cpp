// The download window controller over a real library and scripted engines: its four outcomes,
// the hooks it installs, the page bookkeeping, the questions of the library window and the
// private space, the quit question and the error chain into the library service.
#include "app/downloads/DirectDownloadPage.h"
#include "app/downloads/DirectLibraryOverlay.h"
#include "app/downloads/tests/DownloadsUITestSupport.h"
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "platform/Strings.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::test;
using Page = DownloadWindowState::Page;
using State = DownloadJob::State;

// The nine hooks, in the order they are installed.
QList<bool> hooksOf(const LibraryHooks& extras)
{
    // Only asks whether each hook is set and calls none of them. Comparing the whole list with
    // nine equal values shows that a start installs either all hooks or none.
    return {bool(extras.downloadsSelected), bool(extras.detailContent), bool(extras.overlay),
            bool(extras.returnToLibrary),   bool(extras.openDownloads), bool(extras.addDownload),
            bool(extras.canModify),         bool(extras.deleteItem),    bool(extras.acceptsFiles)};
}

TEST(DownloadWindowControllerTest, CompleteStartInstallsEveryHookAndMakesTheLibraryReady)
{
    DownloadsInstallation app;
    app.start();
    EXPECT_TRUE(app.service->isReady());
    ASSERT_NE(app.controller->manager(), nullptr);
    ASSERT_NE(app.controller->torrentCoordinator(), nullptr);
    // The window state and the controller must hand out the same coordinator, or views and
    // controller would work on different torrents.
    EXPECT_EQ(app.controller->torrents().coordinator(), app.controller->torrentCoordinator());
    EXPECT_EQ(hooksOf(app.window->extras()), QList<bool>(9, true));
    EXPECT_FALSE(app.service->errorCode());

    LibraryHooks& extras = app.window->extras();
    // The hooks look at the window state each time they are called. The same hooks give the
    // opposite answers after openDownloads(), without being installed again.
    EXPECT_FALSE(extras.downloadsSelected());
    EXPECT_EQ(extras.detailContent(), nullptr);
    EXPECT_TRUE(extras.acceptsFiles());
    extras.openDownloads();
    EXPECT_TRUE(extras.downloadsSelected());
    EXPECT_NE(extras.detailContent(), nullptr);
    // Files are accepted on the library's own page but not while the downloads page covers it.
    EXPECT_FALSE(extras.acceptsFiles());
    EXPECT_NE(extras.overlay(), nullptr);
}

TEST(DownloadWindowControllerTest, PageChangesLeaveThePrivatePageAndBumpTheHooksOnceLater)
{
    DownloadsInstallation app;
    app.start();
    LibraryHooks& extras = app.window->extras();
    // Runs whatever the start has left in the event queue, so that a late bump is not counted as
    // the first page change.
    QCoreApplication::processEvents();
    const int start = extras.revision();

    app.state->setPrivateSelected(true);
    // Going to the downloads page also leaves the private page. That makes several changes in one
    // turn, yet the revision rises only by one, as the bump waits for the event loop and is
    // shared.
    app.state->setPage(Page::downloads);
    EXPECT_FALSE(app.state->privateSelected());
    EXPECT_EQ(extras.revision(), start); // not in the same turn
    QCoreApplication::processEvents();
    EXPECT_EQ(extras.revision(), start + 1);

    app.state->setPrivateSelected(true);
    app.state->setPage(Page::videos);
    // Only the way to the downloads page clears the private selection; changing back to the videos
    // keeps it.
    EXPECT_TRUE(app.state->privateSelected());
    QCoreApplication::processEvents();
    EXPECT_EQ(extras.revision(), start + 2);

    // The library's own way back clears both.
    app.state->setPage(Page::downloads);
    app.state->setPrivateSelected(true);
    extras.returnToLibrary();
    EXPECT_EQ(app.state->page(), Page::videos);
    EXPECT_FALSE(app.state->privateSelected());
}

TEST(DownloadWindowControllerTest, DownloadStoreThatCannotOpenOffersNothing)
{
    DownloadsInstallation app;
    // A file where the downloads folder belongs.
    writeFile(app.downloadsFolder(), "not a folder");
    app.start();
    EXPECT_EQ(app.controller->manager(), nullptr);
    EXPECT_EQ(app.controller->torrentCoordinator(), nullptr);
    EXPECT_EQ(hooksOf(app.window->extras()), QList<bool>(9, false));
    EXPECT_EQ(app.service->errorCode(), std::optional<QString>(QStringLiteral("download_storage_error")));
    // Without a coordinator nobody can say whether an item is in use, so the answer is no even for
    // an unknown id.
    EXPECT_FALSE(app.controller->canMoveToPrivate({QUuid::createUuid()}));
    // The two private space calls fail with different codes: removing an item counts as busy,
    // while taking back a restored one reports the storage error.
    EXPECT_EQ(codeOf([&] { app.controller->removeForPrivacy(MediaLibraryItem()); }), "private_item_busy");
    EXPECT_EQ(codeOf([&] { app.controller->adoptRestoredPrivateItem(MediaLibraryItem()); }), "download_storage_error");
    // With no download store there is nothing running that a quit could interrupt, so no question
    // comes up.
    EXPECT_TRUE(app.controller->confirmQuit());
}

TEST(DownloadWindowControllerTest, LibraryRecoveryThatFailsAtStartIsShownNotThrown)
{
    DownloadsInstallation app;
    // An import the last run left pending, and a disk that takes no journal write.
    LibraryOperationJournal pending;
    pending.importing = MediaLibraryItem(QUuid::createUuid(), "pending", MediaLibraryItem::Source::file("Media/p.mp4"),
                                         QDateTime::currentDateTimeUtc());
    // Written before the start, because the library reads this journal when it recovers. A pending
    // import makes it act on the journal, and that step then meets the full disk.
    writeFile(app.support + "/library-operations.json", pending.encode());
    // Runs on the service before its recovery, so the failing writer is already in place when the
    // first journal write comes.
    app.prepareService = [](MediaLibraryService& service) {
        service.setJournalWriterForTesting(
            [](const QString&, const QByteArray&) { return std::make_error_code(std::errc::no_space_on_device); });
    };
    // Must return normally. The failure may only show in the state checked below: no coordinator,
    // no hooks, a library that is not ready and an error code.
    app.start();
    EXPECT_EQ(app.controller->manager(), nullptr);
    EXPECT_EQ(hooksOf(app.window->extras()), QList<bool>(9, false));
    EXPECT_FALSE(app.service->isReady());
    EXPECT_EQ(app.service->errorCode(), std::optional<QString>(QStringLiteral("download_storage_error")));
}

TEST(DownloadWindowControllerTest, TorrentStoreThatCannotOpenLeavesWebsiteDownloads)
{
    DownloadsInstallation app;
    writeFile(app.torrentsFolder(), "not a folder");
    app.start();
    ASSERT_NE(app.controller->manager(), nullptr);
    EXPECT_EQ(app.controller->torrentCoordinator(), nullptr);
    EXPECT_EQ(app.controller->torrents().coordinator(), nullptr);
    // Torrents are the optional half: without them all hooks are still installed and the library
    // is ready with no error, unlike a failure of the download store.
    EXPECT_EQ(hooksOf(app.window->extras()), QList<bool>(9, true));
    EXPECT_TRUE(app.service->isReady());
    EXPECT_FALSE(app.service->errorCode());

    const MediaLibraryItem item(QUuid::createUuid(), "x", MediaLibraryItem::Source::file("Media/x.mp4"),
                                QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(app.controller->canMoveToPrivate({item.id}));
    // Even an empty set is refused, so the answer comes from the missing torrent coordinator and
    // not from the items asked about.
    EXPECT_FALSE(app.controller->canMoveToPrivate({}));
    // Refused before the website side is asked.
    EXPECT_EQ(codeOf([&] { app.controller->removeForPrivacy(item); }), "private_item_busy");
}

TEST(DownloadWindowControllerTest, ItemsInUseCannotBeModifiedOrMoved)
{
    DownloadsInstallation app;
    const DownloadJob completed = DownloadsInstallation::job(1, State::completed);
    const DownloadJob failed = DownloadsInstallation::job(2, State::failed, QStringLiteral("download_failed"));
    // Records of an earlier run have to be on disk before start(), which loads them.
    app.seedJobs({completed, failed});
    app.start();
    app.siteEngine->downloads.clear();
    const QUuid queued = app.manager().enqueue(testVideo(3), 1080);

    EXPECT_TRUE(app.controller->canModify({completed.id}));
    EXPECT_TRUE(app.controller->canModify({failed.id}));
    // One running job is enough to refuse the whole set, although the completed one alone could be
    // changed.
    EXPECT_FALSE(app.controller->canModify({completed.id, queued}));
    // This id belongs to no job, so only the running export can be the reason for the refusal. The
    // library window's hook has to give the same answer as the controller.
    const QUuid exported = QUuid::createUuid();
    app.state->setExporting({exported});
    EXPECT_FALSE(app.controller->canModify({exported}));
    EXPECT_FALSE(app.window->extras().canModify({exported}));

    EXPECT_TRUE(app.controller->canMoveToPrivate({completed.id}));
    EXPECT_FALSE(app.controller->canMoveToPrivate({queued}));
    // A preview that is playing also keeps its item in place, here that of the failed job, and the
    // set with the free completed item is refused as a whole.
    app.manager().setPlayingPreviews({failed.id});
    EXPECT_FALSE(app.controller->canMoveToPrivate({completed.id, failed.id}));
}

TEST(DownloadWindowControllerTest, EveryAddressRequestIsNewAndTheSheetOpensOverTheCurrentPage)
{
    DownloadsInstallation app;
    app.start();
    app.controller->showDownloader(QStringLiteral("https://example.com/watch"));
    ASSERT_TRUE(app.state->composerRequest());
    // A copy, because the next request replaces the one in the state and its id is still needed
    // for the comparison.
    const auto first = *app.state->composerRequest();
    EXPECT_EQ(first.address, QStringLiteral("https://example.com/watch"));
    // Both flags are off: the link is only filled in, and the user decides when to analyse it.
    EXPECT_FALSE(first.resolvesImmediately);
    EXPECT_FALSE(first.retriesExisting);
    EXPECT_TRUE(app.state->showsComposer());
    EXPECT_EQ(app.state->page(), Page::videos);
    app.controller->showDownloader(QStringLiteral("https://example.com/watch"));
    // The same link asked for twice gives a new id, so the composer can tell a second request from
    // the one it has already handled.
    EXPECT_NE(app.state->composerRequest()->id, first.id);

    // The sheet's own dismissal drops the request.
    app.state->setShowsComposer(false);
    EXPECT_FALSE(app.state->composerRequest());

    app.state->setPage(Page::downloads);
    // Opens the sheet without changing the page below it, which here is the downloads page and
    // above was the videos page.
    app.window->extras().addDownload();
    EXPECT_TRUE(app.state->showsComposer());
    EXPECT_EQ(app.state->page(), Page::downloads);
    app.controller->showLibrary();
    EXPECT_EQ(app.state->page(), Page::videos);
}

TEST(DownloadWindowControllerTest, QuitIsAskedOnlyWhileSomethingRuns)
{
    ScriptedDesktopServices desktop;
    DownloadsInstallation app;
    app.seedJobs({DownloadsInstallation::job(1, State::completed),
                  DownloadsInstallation::job(2, State::failed, QStringLiteral("download_failed"))});
    app.start();
    // Completed and failed jobs do not count as running, so the quit goes through without a
    // question.
    EXPECT_TRUE(app.controller->confirmQuit());
    EXPECT_TRUE(desktop.alerts.isEmpty());

    app.manager().enqueue(testVideo(3), 1080);
    // Answers are button positions and are used up in order. Quit is button 0 and cancel is button
    // 1, so the first question keeps the app open and the second lets it quit.
    desktop.alertAnswers = {1, 0};
    EXPECT_FALSE(app.controller->confirmQuit());
    ASSERT_EQ(desktop.alerts.size(), 1);
    EXPECT_EQ(desktop.alerts[0].buttons,
              QStringList({localized("download_quit", "Downloads"), localized("download_cancel", "Downloads")}));
    EXPECT_TRUE(app.controller->confirmQuit());
}

TEST(DownloadWindowControllerTest, QuitIsAskedWhileATorrentIsBeingAnalysed)
{
    ScriptedDesktopServices desktop;
    DownloadsInstallation app;
    app.start();
    // Keeps the inspection open, so that the analysis is still running when the quit is asked.
    // There is no torrent job yet, only this unfinished work.
    app.torrentEngine->holdInspects = true;
    CancellationToken token;
    auto resolving = app.torrents().resolve(torrentMagnet, token);
    ASSERT_TRUE(waitUntil([&] { return !app.torrentEngine->inspects.isEmpty(); }));
    desktop.alertAnswers = {1};
    EXPECT_FALSE(app.controller->confirmQuit());
    EXPECT_EQ(desktop.alerts.size(), 1);
    // Ends the analysis and runs its task to the end here, while the token and the installation
    // still exist.
    token.cancel();
    EXPECT_THROW(runTask(std::move(resolving)), CancelledError);
}

TEST(DownloadWindowControllerTest, DownloadErrorsReachTheLibraryService)
{
    DownloadsInstallation app;
    app.start();
    app.manager().setErrorCode(QStringLiteral("disk_full"));
    EXPECT_EQ(app.service->errorCode(), std::optional<QString>(QStringLiteral("disk_full")));
    // The coordinator still holds the code when the same failure happens again.
    app.service->setErrorCode(std::nullopt);
    // The value at the coordinator does not change, as it still holds disk_full. The report has to
    // be passed on all the same, or the user would not hear of the second failure.
    app.manager().setErrorCode(QStringLiteral("disk_full"));
    EXPECT_EQ(app.service->errorCode(), std::optional<QString>(QStringLiteral("disk_full")));

    // The library window reads and resets it; the same failure reported again arrives again.
    app.service->setErrorCode(std::nullopt);
    DirectDownloadPage::reportError(app.manager(), std::make_exception_ptr(LibraryFailure("disk_full")));
    EXPECT_EQ(app.service->errorCode(), std::optional<QString>(QStringLiteral("disk_full")));
    app.service->setErrorCode(std::nullopt);
    // An exception without a code of its own arrives as download_storage_error, while a
    // LibraryFailure keeps its code.
    DirectDownloadPage::reportError(app.manager(), std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(app.service->errorCode(), std::optional<QString>(QStringLiteral("download_storage_error")));

    // A torrent error goes through the overlay, which clears it at the torrent side.
    app.service->setErrorCode(std::nullopt);
    // Asked for before the error is set, because the overlay is what carries torrent errors to the
    // library service.
    QWidget* overlay = app.window->extras().overlay();
    ASSERT_NE(overlay, nullptr);
    app.torrents().setErrorCode(QStringLiteral("torrent_failed"));
    EXPECT_EQ(app.service->errorCode(), std::optional<QString>(QStringLiteral("torrent_failed")));
    // Cleared once it has been passed on. When the same code is set again it is a change once more
    // and arrives a second time.
    EXPECT_FALSE(app.torrents().errorCode());
    app.service->setErrorCode(std::nullopt);
    app.torrents().setErrorCode(QStringLiteral("torrent_failed"));
    EXPECT_EQ(app.service->errorCode(), std::optional<QString>(QStringLiteral("torrent_failed")));
}

TEST(DownloadWindowControllerTest, ClearingFinishedRecordsStopsAtTheFirstFailure)
{
    ScriptedDesktopServices desktop;
    DownloadsInstallation app;
    const DownloadJob completed = DownloadsInstallation::job(1, State::completed);
    app.seedJobs({completed});
    app.start();
    // The overlay has to exist before the flag is set: it reacts to the flag by asking the
    // question.
    auto* overlay = qobject_cast<DirectLibraryOverlay*>(app.window->extras().overlay());
    ASSERT_NE(overlay, nullptr);

    // Cancelling changes nothing but the flag.
    desktop.alertAnswers = {1};
    app.state->setShowsClearDownloads(true);
    // The question is asked and answered inside the setter, so the flag is already down when it
    // returns. The answer was button 1, which cancels.
    EXPECT_FALSE(app.state->showsClearDownloads());
    EXPECT_EQ(app.manager().jobs().size(), 1);

    // A failed website clear leaves the torrent records alone.
    const QUuid torrent = app.torrentJob({0}, false);
    // Clearing is about finished records. An unfinished torrent would survive anyway and prove
    // nothing about the order of the two sides.
    ASSERT_TRUE(waitUntil([&] { return app.torrentJobWith(torrent)->state == TorrentJob::State::completed; }));
    // Set only now, so that the start and the jobs above could still write their journal. From
    // here on the website side cannot save its cleared list.
    app.manager().setJournalWriterForTesting(
        [](const QString&, const QByteArray&) { return std::make_error_code(std::errc::io_error); });
    desktop.alertAnswers = {0};
    app.state->setShowsClearDownloads(true);
    EXPECT_EQ(app.service->errorCode(), std::optional<QString>(QStringLiteral("download_storage_error")));
    // The website side is cleared first, and its failure ends the whole step before the torrent
    // side is touched. The flag falls in this case too, so the question can be asked again.
    EXPECT_NE(app.torrentJobWith(torrent), nullptr);
    EXPECT_FALSE(app.state->showsClearDownloads());
}

} // namespace
} // namespace quorvel
