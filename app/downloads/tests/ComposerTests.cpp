// The add-download page and its two composers over real coordinators and a real library, with
// the scripted engines of the downloads tests: analysis, quality and title, multi-part batches,
// the torrent draft and its file choice, and what reaches the shared window state.
#include "app/downloads/ComposerCheckList.h"
#include "app/downloads/DownloadAddView.h"
#include "app/downloads/DownloadComposerModel.h"
#include "app/downloads/DownloadComposerView.h"
#include "app/downloads/DownloadInputStyle.h"
#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentComposerModel.h"
#include "app/downloads/TorrentComposerView.h"
#include "app/downloads/TorrentDownloadState.h"
#include "app/home/SegmentedPicker.h"
#include "app/kit/Theme.h"
#include "data/LibraryFailure.h"
#include "data/MediaLibraryService.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "downloads/tests/FakeTorrentEngine.h"
#include "platform/testsupport/TaskSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <QDialog>
#include <QScrollBar>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::test;
using Page = DownloadWindowState::Page;

namespace {

// The heights end in 0, the value that qualityLabel() shows as Original, and the suggested quality
// is 720 although 1080 is on offer. A test can therefore tell whether the form took the suggestion
// or simply the highest entry.
DownloadVideo single(const QString& id = QStringLiteral("video000001"))
{
    return DownloadVideo(id, QStringLiteral("A talk"), 75.0, {1080, 720, 0}, 720, DownloadVideo::Platform::youtube);
}

// Offers 1080 and 720 and suggests 1080, so a batch limited to 720 has to pick the lower height
// for each part. Batch tests pass the part's own id, such as one ending in _p2, to answer the page
// of that part.
DownloadVideo bilibili(const QString& id, const QString& title = QStringLiteral("Series"))
{
    return DownloadVideo(id, title, 60.0, {1080, 720}, 1080, DownloadVideo::Platform::bilibili);
}

// File 0 is a text file that is not marked as a video, and the videos count from 1 with 1000 bytes
// times their index. show(3) gives four files of 5, 1000, 2000 and 3000 bytes, so a sum of sizes
// tells which files are chosen. show(0) leaves a torrent without a video.
TorrentMetadata show(int videos)
{
    TorrentMetadata metadata{QStringLiteral("00112233445566778899aabbccddeeff00112233"), QStringLiteral("Show"), {}};
    metadata.files.append({0, QStringLiteral("Show/notes.txt"), 5, false});
    for (int i = 1; i <= videos; ++i) {
        metadata.files.append({i, QStringLiteral("Show/%1.mp4").arg(i), 1000 * i, true});
    }
    return metadata;
}

// The add-download page in a dialog, as the overlay hosts it: as high as the page.
struct Sheet {
    QDialog dialog;
    // Not an owning pointer: the page has the dialog as its parent and is deleted with it.
    DownloadAddView* page;
    Sheet(DownloadCoordinator& downloads, TorrentDownloadState& torrents, LibraryGroupStore& groups,
          DownloadWindowState& state)
    {
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(0, 0, 0, 0);
        // Ties the dialog to the size hint of its layout, so it grows and shrinks with the page.
        // The low screen test relies on this when it compares the dialog's height with its hint.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        page = new DownloadAddView(downloads, torrents, groups, state, &dialog);
        layout->addWidget(page);
        dialog.open();
        // A widget only reports hasFocus() in the active window, and several tests wait for
        // exactly that before they type.
        QApplication::setActiveWindow(&dialog);
    }
};

class ComposerTest : public ::testing::Test {
protected:
    // The order of the members matters. The support path is built from dir, and destruction runs
    // from the bottom up: the torrent coordinator goes before the download coordinator, both
    // before the library and the engines, and the folder goes last.
    QTemporaryDir dir;
    QString support = dir.path() + "/support";
    FakeDownloadEngine siteEngine;
    FakeTorrentEngine torrentEngine;
    std::unique_ptr<MediaLibraryService> library;
    std::unique_ptr<DownloadCoordinator> downloads;
    std::unique_ptr<TorrentCoordinator> torrents;
    DownloadWindowState state;

    void SetUp() override
    {
        // Each service is handed the ones built before it: the download coordinator takes the
        // library, and the torrent coordinator takes the download coordinator and the library's
        // groups.
        library = std::make_unique<MediaLibraryService>(support, dir.path() + "/documents", false);
        downloads = std::make_unique<DownloadCoordinator>(support + "/Downloads", dir.path() + "/documents", *library,
                                                          siteEngine);
        torrents = std::make_unique<TorrentCoordinator>(support + "/Torrents", *downloads, library->groups(),
                                                        torrentEngine);
        torrentEngine.metadata = show(3);
        // The sheet counts as open from the start. The models treat the fall of this flag as the
        // sheet closing, and the tests read it to see whether a start closed the sheet.
        state.setShowsComposer(true);
    }

    void TearDown() override
    {
        // The torrent side stops first because it was built on the download coordinator. Both
        // tasks run to their end here, while all members still exist.
        runTask(torrents->shutdown());
        runTask(downloads->shutdown());
    }

    // Waits until the engine has seen at least this many analyses and returns the last of them,
    // counted from 1. The engine keeps earlier calls, so the number runs on through a whole test,
    // also across several models.
    std::shared_ptr<FakeDownloadEngine::Call> nextResolution(int count)
    {
        EXPECT_TRUE(waitUntil([&] { return siteEngine.resolutions.size() >= count; }));
        return siteEngine.resolutions.value(count - 1);
    }

    // A scripted call stays open until it gets a resolution or an error, which lets a test look at
    // the loading state before it answers.
    void answer(const std::shared_ptr<FakeDownloadEngine::Call>& call, const DownloadResolution& resolution)
    {
        call->resolution = resolution;
    }
};

TEST_F(ComposerTest, AnalysisFillsTheFormAndAnEditClearsIt)
{
    DownloadComposerModel model(*downloads, state);
    model.setAddress(QStringLiteral("   "));
    EXPECT_FALSE(model.analyzeEnabled());
    // Called directly, past the disabled button: analyze() itself must also ignore an address of
    // nothing but spaces.
    model.analyze();
    EXPECT_FALSE(model.loading());

    // Passed on as typed, spaces and all.
    model.setAddress(QStringLiteral("  https://www.youtube.com/watch?v=video000001 "));
    model.analyze();
    // Set within analyze() itself, before the engine has answered, so no wait is needed here.
    EXPECT_TRUE(model.loading());
    auto call = nextResolution(1);
    EXPECT_EQ(call->link, QStringLiteral("  https://www.youtube.com/watch?v=video000001 "));
    // An empty list of parts means a single video. The selection then holds the id of the video
    // itself, as checked below, so start works on a selection in both cases.
    answer(call, {single(), {}});
    ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
    ASSERT_TRUE(model.video());
    EXPECT_EQ(model.downloadTitle(), QStringLiteral("A talk"));
    EXPECT_EQ(model.quality(), 720);
    EXPECT_EQ(model.selectedParts(), QSet<QString>{QStringLiteral("video000001")});
    EXPECT_TRUE(model.showsDuration());
    EXPECT_TRUE(model.startEnabled());
    EXPECT_EQ(DownloadComposerModel::qualityLabel(720), QStringLiteral("720p"));
    EXPECT_EQ(DownloadComposerModel::qualityLabel(0), QStringLiteral("Original"));

    // A title of only spaces and line breaks counts as missing and blocks the start, although the
    // analysis result is still there.
    model.setDownloadTitle(QStringLiteral("  \n"));
    EXPECT_FALSE(model.startEnabled());

    // Typing drops the result; the quality stays.
    model.setAddress(QStringLiteral("https://www.youtube.com/watch?v=video000002"));
    EXPECT_FALSE(model.video());
    EXPECT_TRUE(model.downloadTitle().isEmpty());
    EXPECT_TRUE(model.selectedParts().isEmpty());
    EXPECT_EQ(model.quality(), 720);
}

TEST_F(ComposerTest, AnalysisFailuresAndClosingDuringOne)
{
    // What the engine throws and what the form shows for it. No value means that the model must
    // stay without an error.
    struct Case {
        std::exception_ptr error;
        std::optional<QString> shown;
    };
    // A LibraryFailure passes its own code through, any other exception becomes download_failed,
    // and a cancellation is not an error at all.
    const QList<Case> cases = {
        {std::make_exception_ptr(LibraryFailure(QStringLiteral("login_required"))), QStringLiteral("login_required")},
        {std::make_exception_ptr(std::runtime_error("boom")), QStringLiteral("download_failed")},
        {std::make_exception_ptr(CancelledError()), std::nullopt},
    };
    // Runs on over all models of this test, as the engine does not forget earlier calls: the three
    // cases take calls 1 to 3 and the closing sheet takes call 4.
    int count = 0;
    for (const Case& c : cases) {
        // A new model for each case, so an error from the case before cannot pass for the result
        // of this one.
        DownloadComposerModel model(*downloads, state);
        model.setAddress(QStringLiteral("https://example.com/video"));
        model.analyze();
        nextResolution(++count)->error = c.error;
        ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
        EXPECT_EQ(model.error(), c.shown);
        EXPECT_FALSE(model.video());
    }

    // The sheet closes while the link is analysed: nothing is left behind.
    DownloadComposerModel model(*downloads, state);
    model.setAddress(QStringLiteral("https://example.com/video"));
    model.analyze();
    auto call = nextResolution(++count);
    // Nobody calls cancel() here. The model has to notice the change of the shared state and end
    // its running call by itself.
    state.setShowsComposer(false);
    EXPECT_TRUE(waitUntil([&] { return call->ended; }));
    // The fields below must stay empty, and there is no event to wait for, so the test leaves some
    // time in which a late result would show up.
    QTest::qWait(50);
    EXPECT_FALSE(model.video());
    EXPECT_FALSE(model.error());
}

TEST_F(ComposerTest, SingleVideoIsQueuedAndShownOnTheDownloadsPage)
{
    // The first flag asks for an analysis as soon as the composer appears, the second for a retry
    // of an existing job. Here only the first is set.
    state.setComposerRequest(DownloadWindowState::ComposerRequest{QUuid::createUuid(),
                                                                  QStringLiteral("https://www.youtube.com/watch?v=video000001"),
                                                                  true, false});
    DownloadComposerModel model(*downloads, state);
    // Takes the waiting request over: its link goes into the address, the field asks for the focus
    // and the analysis begins without a call to analyze().
    model.appear();
    // The request's link, analysed at once.
    EXPECT_EQ(model.address(), QStringLiteral("https://www.youtube.com/watch?v=video000001"));
    EXPECT_TRUE(model.addressFocused());
    answer(nextResolution(1), {single(), {}});
    ASSERT_TRUE(waitUntil([&] { return model.video().has_value(); }));

    // A quality the video does not offer is refused; the form stays.
    model.setQuality(480);
    model.start();
    EXPECT_EQ(model.error(), QStringLiteral("quality_unavailable"));
    EXPECT_TRUE(state.showsComposer());

    model.setQuality(1080);
    model.setDownloadTitle(QStringLiteral(" My talk "));
    model.start();
    // A single video is already analysed, so start() queues it in the same turn and the job can be
    // read without waiting. The spaces around the typed title are gone by then.
    ASSERT_EQ(downloads->jobs().size(), 1);
    const DownloadJob job = downloads->jobs().first();
    EXPECT_EQ(job.video.title, QStringLiteral("My talk"));
    EXPECT_EQ(job.quality, 1080);
    // A successful start moves the window to the downloads page, selects the new job, closes the
    // sheet and drops the request. The refused start above left the sheet open.
    EXPECT_EQ(state.page(), Page::downloads);
    EXPECT_EQ(state.selectedID(), job.id);
    EXPECT_FALSE(state.showsComposer());
    EXPECT_FALSE(state.composerRequest());
}

TEST_F(ComposerTest, RequestThatRetriesStartsTheExistingFailedJobAgain)
{
    const QUuid failed = downloads->enqueue(single(), 720);
    // The error can only be set on a call that exists, so the test first waits until the
    // coordinator has handed the job to the engine.
    ASSERT_TRUE(waitUntil([&] { return !siteEngine.downloads.isEmpty(); }));
    siteEngine.downloads.last()->error = std::make_exception_ptr(LibraryFailure(QStringLiteral("network_error")));
    ASSERT_TRUE(waitUntil([&] { return downloads->jobs().first().state == DownloadJob::State::failed; }));

    // Both flags are set: analyse at once, and start an existing job again instead of adding
    // another. The link leads to the same video id as the failed job.
    state.setComposerRequest(DownloadWindowState::ComposerRequest{
        QUuid::createUuid(), QStringLiteral("https://www.youtube.com/watch?v=video000001"), true, true});
    DownloadComposerModel model(*downloads, state);
    model.appear();
    answer(nextResolution(1), {single(), {}});
    ASSERT_TRUE(waitUntil([&] { return model.video().has_value(); }));
    model.start();
    // No second job: the failed one runs again and is shown.
    ASSERT_EQ(downloads->jobs().size(), 1);
    // The job is active again as soon as start() returns, while the engine sees its second call,
    // after the failed first one, only later. That is why the next check waits and this one does
    // not.
    EXPECT_TRUE(downloads->jobs().first().isActive());
    EXPECT_TRUE(waitUntil([&] { return siteEngine.downloads.size() == 2; }));
    EXPECT_EQ(state.selectedID(), failed);
    EXPECT_EQ(state.page(), Page::downloads);
    EXPECT_FALSE(state.showsComposer());
}

TEST_F(ComposerTest, BatchQueuesEachPartAndKeepsTheFailedOneSelected)
{
    DownloadComposerModel model(*downloads, state);
    model.setAddress(QStringLiteral("https://www.bilibili.com/video/BV1xx411c7mD"));
    model.analyze();
    // The second part has no duration, which a part may lack. It is also the one that fails
    // further down.
    const QList<DownloadPart> parts = {{QStringLiteral("BV1xx411c7mD_p1"), QStringLiteral("One"), 61.0},
                                       {QStringLiteral("BV1xx411c7mD_p2"), QStringLiteral("Two"), std::nullopt},
                                       {QStringLiteral("BV1xx411c7mD_p3"), QStringLiteral("Three"), 63.0}};
    // The resolved video carries the id of the first part, and so only that part is selected at
    // first. The user has to ask for the others.
    answer(nextResolution(1), {bilibili(QStringLiteral("BV1xx411c7mD_p1")), parts});
    ASSERT_TRUE(waitUntil([&] { return model.video().has_value(); }));
    EXPECT_TRUE(model.isMultiPart());
    EXPECT_EQ(model.selectedParts(), QSet<QString>{QStringLiteral("BV1xx411c7mD_p1")});
    // The key follows the selection: with one of three parts chosen the button offers all, and
    // once all three are chosen it offers none.
    EXPECT_EQ(model.togglePartsKey(), QStringLiteral("download_parts_all"));
    EXPECT_EQ(model.partsListHeight(), 96);
    model.toggleAllParts();
    EXPECT_EQ(model.selectedParts().size(), 3);
    EXPECT_EQ(model.togglePartsKey(), QStringLiteral("download_parts_none"));

    model.setQuality(720);
    model.start();
    // A batch runs on after start() returns, because every part needs an analysis of its own
    // before it can be queued.
    EXPECT_TRUE(model.adding());
    // Each part is resolved on its own page; the second part's fails.
    answer(nextResolution(2), {bilibili(QStringLiteral("BV1xx411c7mD_p1"), "One"), {}});
    // Call 1 was the analysis of the link, so the three parts are calls 2, 3 and 4 in list order.
    // The fourth call arriving at all shows that a failed part does not stop the batch.
    nextResolution(3)->error = std::make_exception_ptr(LibraryFailure(QStringLiteral("unavailable_video")));
    answer(nextResolution(4), {bilibili(QStringLiteral("BV1xx411c7mD_p3"), "Three"), {}});
    ASSERT_TRUE(waitUntil([&] { return !model.adding(); }));

    // Counts the parts that were dealt with, not the jobs: three here, although only two were
    // queued.
    EXPECT_EQ(model.addedCount(), 3);
    EXPECT_EQ(model.batchCount(), 3);
    // A queued part leaves the selection and a failed one stays in it. The next start therefore
    // takes only the rest and adds no part twice.
    EXPECT_EQ(model.selectedParts(), QSet<QString>{QStringLiteral("BV1xx411c7mD_p2")});
    // The title of the part comes first, so the user can tell which one failed, followed by the
    // readable text for its code unavailable_video.
    EXPECT_EQ(model.error(), QStringLiteral("Two: This video is not available."));
    EXPECT_TRUE(state.showsComposer());
    ASSERT_EQ(downloads->jobs().size(), 2);
    for (const DownloadJob& job : downloads->jobs()) {
        EXPECT_EQ(job.quality, 720); // the highest not above the limit
    }

    // Starting again queues the rest, closes the sheet and selects the last job.
    model.start();
    // One more call, the fifth, for the only part still selected. With no failure left, the batch
    // closes the sheet this time.
    answer(nextResolution(5), {bilibili(QStringLiteral("BV1xx411c7mD_p2"), "Two"), {}});
    ASSERT_TRUE(waitUntil([&] { return !state.showsComposer(); }));
    EXPECT_EQ(state.page(), Page::downloads);
    EXPECT_EQ(state.selectedID(), downloads->jobs().last().id);
}

TEST_F(ComposerTest, CancellingABatchKeepsWhatWasQueued)
{
    DownloadComposerModel model(*downloads, state);
    model.setAddress(QStringLiteral("https://www.bilibili.com/video/BV1xx411c7mD"));
    model.analyze();
    const QList<DownloadPart> parts = {{QStringLiteral("BV1xx411c7mD_p1"), QStringLiteral("One"), 61.0},
                                       {QStringLiteral("BV1xx411c7mD_p2"), QStringLiteral("Two"), 62.0}};
    answer(nextResolution(1), {bilibili(QStringLiteral("BV1xx411c7mD_p1")), parts});
    ASSERT_TRUE(waitUntil([&] { return model.video().has_value(); }));
    model.toggleAllParts();
    model.start();
    answer(nextResolution(2), {bilibili(QStringLiteral("BV1xx411c7mD_p1"), "One"), {}});
    // Parts go one after the other, so the call for the second part shows that the first one has
    // been queued. Cancelling earlier would leave it open how many jobs to expect.
    auto second = nextResolution(3);
    model.cancel();
    // The sheet closes at once. The open call and the batch wind down afterwards, which the next
    // two checks wait for.
    EXPECT_FALSE(state.showsComposer());
    EXPECT_TRUE(waitUntil([&] { return second->ended; }));
    EXPECT_TRUE(waitUntil([&] { return !model.adding(); }));
    // The first part stays queued: cancelling stops what is still to come and takes nothing back.
    EXPECT_EQ(downloads->jobs().size(), 1);
    EXPECT_FALSE(model.error());
}

TEST_F(ComposerTest, TorrentDraftChoiceAndStart)
{
    TorrentComposerModel model(*torrents, library->groups(), state);
    // Return in the empty field resolves the empty text: the coordinator refuses it.
    EXPECT_FALSE(model.analyzeEnabled());
    model.analyze();
    ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
    EXPECT_EQ(model.error(), QStringLiteral("torrent_invalid_source"));

    // Replaces the three videos from SetUp. The engine reports what this holds when it inspects,
    // so it has to be set before analyze().
    torrentEngine.metadata = show(5);
    model.setAddress(QStringLiteral(" magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233 "));
    EXPECT_FALSE(model.error());
    model.analyze();
    ASSERT_TRUE(waitUntil([&] { return model.draft().has_value(); }));
    // The spaces around the magnet link are gone when it reaches the engine, unlike the website
    // link, which goes out as typed.
    EXPECT_EQ(torrentEngine.inspects.last(), QStringLiteral("magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233"));
    EXPECT_EQ(model.videoFiles().size(), 5);
    // The selection holds the file indexes of the torrent, not rows of the list. Index 0, the text
    // file, is missing because only videos are offered.
    EXPECT_EQ(model.selected(), (QSet<qint64>{1, 2, 3, 4, 5}));
    // Three files further down take 144, which is 48 each. Five would need 240 at that rate, so
    // 220 shows that the list stops growing.
    EXPECT_EQ(model.fileListHeight(), 220);
    // 1000 + 2000 + 3000 + 4000 + 5000. The 5 bytes of the text file are not counted, and without
    // file 5 the sum falls to 10000.
    EXPECT_EQ(model.selectedSize(), 15000);
    model.setFileSelected(5, false);
    EXPECT_EQ(model.selectedSize(), 10000);
    model.selectNone();
    EXPECT_FALSE(model.startEnabled());
    model.selectAll(model.videoFiles());
    EXPECT_TRUE(model.startEnabled());

    // An edit hands the draft back to the coordinator.
    model.setAddress(model.address() + " ");
    EXPECT_FALSE(model.draft());
    EXPECT_TRUE(torrents->drafts().isEmpty());

    torrentEngine.metadata = show(3);
    model.analyze();
    ASSERT_TRUE(waitUntil([&] { return model.draft().has_value(); }));
    EXPECT_EQ(model.fileListHeight(), 144);
    // Leaves files 1 and 3, the two that the job must hold.
    model.setFileSelected(2, false);
    model.start();
    ASSERT_EQ(torrents->jobs().size(), 1);
    const TorrentJob job = torrents->jobs().first();
    EXPECT_EQ(job.files.size(), 2);
    // Read from the journal and not from the model, so the limit is known to be recorded with the
    // job.
    EXPECT_EQ(torrents->journalForTesting().jobs.first().uploadLimit, TorrentComposerModel::initialUploadLimit);
    EXPECT_EQ(state.page(), Page::downloads);
    EXPECT_EQ(state.selectedID(), job.id);
    EXPECT_FALSE(state.showsComposer());
    // The draft has become the job, so the model lets go of it and has nothing to hand back later.
    EXPECT_FALSE(model.draft());
}

TEST_F(ComposerTest, TheSheetStaysOnLowScreensAndTheFileListScrollsInstead)
{
    TorrentDownloadState withTorrents(torrents.get());
    // Twelve videos make a list too long to show whole on either screen. The torrent has 13 files
    // with the text file, but the list has 12 rows.
    torrentEngine.metadata = show(12);
    struct Case {
        int screenHeight;
        bool listGivesUpHeight;
    };
    // 800: the sheet opens small in the middle and grows past the bottom as the files arrive.
    // 560: even the whole sheet is higher than the screen.
    for (const Case& low : {Case{800, false}, Case{560, true}}) {
        SCOPED_TRACE(low.screenHeight);
        const QRect area(0, 0, 1280, low.screenHeight);
        Sheet sheet(*downloads, withTorrents, library->groups(), state);
        // The page is told the free area and does not have to measure a real screen, so the result
        // does not depend on the machine that runs the test.
        sheet.page->setAvailableArea(area);
        // Where a window-modal sheet of a window filling that screen opens.
        ASSERT_TRUE(waitUntil([&] { return sheet.dialog.isVisible(); }));
        // Centred while the sheet is still small, before the torrent side is filled. If the top
        // edge then stayed where it is, the growing sheet would run past the bottom of the low
        // screen; the page has to prevent that.
        sheet.dialog.move(area.center().x() - sheet.dialog.width() / 2, area.center().y() - sheet.dialog.height() / 2);
        sheet.page->setTorrent(true);
        TorrentComposerView* torrent = sheet.page->torrentComposer();
        torrent->model().setAddress(QStringLiteral("magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233"));
        torrent->model().analyze();
        ASSERT_TRUE(waitUntil([&] { return torrent->model().draft().has_value(); }));
        // The sheet has taken the height of the page with the draft.
        ASSERT_TRUE(waitUntil([&] { return sheet.dialog.height() == sheet.dialog.sizeHint().height(); }));
        QCoreApplication::processEvents();

        const QRect frame = sheet.dialog.frameGeometry();
        EXPECT_TRUE(area.contains(frame)) << frame.y() << " + " << frame.height();
        // The button's own geometry is relative to its parent, so its corner is mapped to the
        // dialog before the two rectangles are compared.
        const QRect primary(torrent->primaryButton()->mapTo(&sheet.dialog, QPoint(0, 0)), torrent->primaryButton()->size());
        EXPECT_TRUE(sheet.dialog.rect().contains(primary));
        composer::CheckList* files = torrent->fileList();
        if (low.listGivesUpHeight) {
            EXPECT_LT(files->height(), torrent->model().fileListHeight());
            // On the lowest screen the list gives up height so that the buttons stay visible, but
            // at least two rows must remain to choose from.
            EXPECT_GE(files->height(), 2 * TorrentComposerModel::fileRowHeight);
        } else {
            EXPECT_EQ(files->height(), torrent->model().fileListHeight());
        }
        // Every file is still there to choose: the list scrolls to the last one.
        const QModelIndex last = files->model()->index(files->model()->rowCount() - 1, 0);
        EXPECT_EQ(files->model()->rowCount(), 12);
        files->scrollTo(last);
        // A value above zero proves that the last row was out of view and the list really had to
        // scroll.
        EXPECT_GT(files->verticalScrollBar()->value(), 0);
        EXPECT_TRUE(files->viewport()->rect().contains(files->visualRect(last)));
    }
}

TEST_F(ComposerTest, TorrentDraftsGoBackWhenTheComposerGoes)
{
    // A torrent without videos: nothing to choose, start stays off.
    torrentEngine.metadata = show(0);
    {
        TorrentComposerModel model(*torrents, library->groups(), state);
        // Choosing a file starts its analysis without a call to analyze(). The path does not
        // exist, so it ends in an error while the path stays shown as the source.
        model.fileChosen(dir.path() + "/missing.torrent");
        EXPECT_EQ(model.sourceFile(), dir.path() + "/missing.torrent");
        ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
        EXPECT_TRUE(model.error().has_value());
        // Clearing the file brings back the typed text.
        model.setAddress(QStringLiteral("magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233"));
        // The typed link is kept behind the chosen file. clearSource() drops the file and its
        // running analysis and shows the link again.
        model.fileChosen(dir.path() + "/other.torrent");
        model.clearSource();
        EXPECT_FALSE(model.sourceFile());
        EXPECT_EQ(model.address(), QStringLiteral("magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233"));
        // Lets the analysis of the dropped file end first, so that the next draft can only come
        // from the link.
        ASSERT_TRUE(waitUntil([&] { return !model.loading(); }));
        model.analyze();
        ASSERT_TRUE(waitUntil([&] { return model.draft().has_value(); }));
        EXPECT_TRUE(model.videoFiles().isEmpty());
        EXPECT_FALSE(model.startEnabled());
        // A draft without videos is still a draft that the coordinator holds, and it must be
        // handed back like one with videos. The end of this block, which destroys the model, has
        // to do that.
        EXPECT_EQ(torrents->drafts().size(), 1);
    }
    // The composer went away with its draft shown.
    EXPECT_TRUE(torrents->drafts().isEmpty());

    // The sheet closes while the worker inspects: a draft that still arrives goes back.
    torrentEngine.metadata = show(2);
    // Holds the worker inside its inspection until released is set, so the sheet can close at a
    // known point in the middle.
    torrentEngine.holdInspects = true;
    TorrentComposerModel model(*torrents, library->groups(), state);
    model.setAddress(QStringLiteral("magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233"));
    model.analyze();
    // Closing before the engine has the request would only test a cancelled start, not a draft
    // that arrives late.
    ASSERT_TRUE(waitUntil([&] { return !torrentEngine.inspects.isEmpty(); }));
    state.setShowsComposer(false);
    torrentEngine.released = true;
    // Time for the released inspection to finish and for its draft to be returned. Nothing visible
    // may change, so there is no condition to wait for.
    QTest::qWait(200);
    EXPECT_FALSE(model.draft());
    EXPECT_FALSE(model.error());
    EXPECT_TRUE(torrents->drafts().isEmpty());
}

TEST_F(ComposerTest, AddPageSwitchesSourcesAndShowsTheStorageError)
{
    TorrentDownloadState withTorrents(torrents.get());
    {
        DownloadAddView page(*downloads, withTorrents, library->groups(), state);
        page.show();
        EXPECT_EQ(page.width(), 520);
        ASSERT_NE(page.websiteComposer(), nullptr);
        page.setTorrent(true);
        ASSERT_NE(page.torrentComposer(), nullptr);
        EXPECT_EQ(page.width(), 520);
        TorrentComposerModel& torrent = page.torrentComposer()->model();
        torrent.setAddress(QStringLiteral("magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233"));
        torrent.analyze();
        ASSERT_TRUE(waitUntil([&] { return torrent.draft().has_value(); }));
        // Back to the website side: the draft goes back.
        page.setTorrent(false);
        EXPECT_NE(page.websiteComposer(), nullptr);
        EXPECT_TRUE(torrents->drafts().isEmpty());
    }

    // No coordinator, as when the torrent store could not be opened. The torrent side then shows
    // the storage error and a cancel button in place of a composer.
    TorrentDownloadState without(nullptr);
    state.setComposerRequest(DownloadWindowState::ComposerRequest{QUuid::createUuid(), QStringLiteral("x"), false, false});
    DownloadAddView page(*downloads, without, library->groups(), state);
    page.show();
    page.sourcePicker()->setCurrentIndex(1);
    // Emitted by hand to stand for the user's choice, to which the page reacts by changing sides.
    emit page.sourcePicker()->activated(1);
    ASSERT_NE(page.storageCancelButton(), nullptr);
    EXPECT_EQ(page.torrentComposer(), nullptr);
    EXPECT_EQ(page.storageCancelButton()->shortcut(), QKeySequence(Qt::Key_Escape));
    page.storageCancelButton()->click();
    EXPECT_FALSE(state.showsComposer());
    EXPECT_FALSE(state.composerRequest());
}

TEST_F(ComposerTest, InputBoxBorderFollowsFocus)
{
    DownloadComposerView view(*downloads, state);
    view.show();
    QApplication::setActiveWindow(&view);
    auto* box = view.findChild<DownloadInputStyle*>();
    ASSERT_NE(box, nullptr);
    // The focus only arrives once the window is active, so the border is checked after that and
    // not right after show().
    ASSERT_TRUE(waitUntil([&] { return view.addressField()->hasFocus(); }));
    EXPECT_TRUE(box->focused());
    EXPECT_EQ(box->borderColor().rgb(), Theme::color(ThemeColor::Accent).rgb());
    view.titleField()->setFocus();
    view.primaryButton()->setFocus();
    EXPECT_FALSE(box->focused());
    // Without focus the border is the primary colour at 15 percent of its own opacity. The
    // tolerance leaves room for rounding in the colour value.
    EXPECT_NEAR(box->borderColor().alphaF(), Theme::color(ThemeColor::Primary).alphaF() * 0.15, 0.01);

    // Return in the field analyses; an empty field does nothing.
    QTest::keyClicks(view.addressField(), QStringLiteral("https://example.com/v"));
    EXPECT_EQ(view.model().address(), QStringLiteral("https://example.com/v"));
    EXPECT_TRUE(view.primaryButton()->isEnabled());
    QTest::keyClick(view.addressField(), Qt::Key_Return);
    EXPECT_TRUE(view.model().loading());
    // Locked while the analysis runs, so the address cannot change under it by typing.
    EXPECT_FALSE(view.addressField()->isEnabled());
}

TEST_F(ComposerTest, ReturnInTheSheetActsOnTheFormAndLeavesTheSheetOpen)
{
    // Hosted as the overlay hosts it: in a dialog, whose default button also answers a Return
    // that the field lets through.
    TorrentDownloadState withTorrents(torrents.get());
    {
        // The torrent side: Return in the magnet field resolves, and the sheet stays.
        Sheet sheet(*downloads, withTorrents, library->groups(), state);
        sheet.page->setTorrent(true);
        TorrentComposerView* torrent = sheet.page->torrentComposer();
        ASSERT_NE(torrent, nullptr);
        ASSERT_TRUE(waitUntil([&] { return torrent->addressField()->hasFocus(); }));
        QTest::keyClicks(torrent->addressField(), QStringLiteral("magnet:?xt=urn:btih:00112233445566778899aabbccddeeff00112233"));
        QTest::keyClick(torrent->addressField(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([&] { return torrent->model().draft().has_value(); }));
        // Return reached only the field. Had the default button answered it too, the torrent could
        // have been started before the user chose any files.
        EXPECT_TRUE(torrents->jobs().isEmpty());
        EXPECT_TRUE(state.showsComposer());
    }

    // Built after the first sheet is gone, so that the focus and the shared state belong to this
    // one alone.
    Sheet sheet(*downloads, withTorrents, library->groups(), state);
    DownloadComposerView* website = sheet.page->websiteComposer();
    ASSERT_TRUE(waitUntil([&] { return website->addressField()->hasFocus(); }));
    // Return in the link field analyses; the sheet stays.
    QTest::keyClicks(website->addressField(), QStringLiteral("https://www.youtube.com/watch?v=video000001"));
    QTest::keyClick(website->addressField(), Qt::Key_Return);
    EXPECT_TRUE(state.showsComposer());
    EXPECT_TRUE(website->model().loading());
    answer(nextResolution(1), {single(), {}});
    ASSERT_TRUE(waitUntil([&] { return website->model().video().has_value(); }));
    // Return in the title field starts the download.
    QTest::keyClick(website->titleField(), Qt::Key_Return);
    EXPECT_EQ(downloads->jobs().size(), 1);
    EXPECT_FALSE(state.showsComposer());
}

} // namespace
