// The task list's sections and row inputs over real coordinators, and what each row shows and
// calls, as tables over the row models; a few widget checks of the rows' buttons.
#include "app/downloads/DownloadTaskList.h"
#include "app/downloads/DownloadTaskRow.h"
#include "app/downloads/TorrentDownloadState.h"
#include "app/downloads/TorrentTaskRow.h"
#include "app/downloads/tests/DownloadsUITestSupport.h"
#include "platform/Strings.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::test;
using State = DownloadJob::State;
using TState = TorrentJob::State;
using Group = DownloadTaskListModel::Group;
using Kind = TaskRowButton::Kind;

// Expected texts go through the same lookup by key as the rows' own, so comparisons against them
// do not depend on the wording of a translation.
QString text(const char* key) { return localized(QString::fromLatin1(key), QStringLiteral("Downloads")); }

// Reduces buttons to their kinds and keeps their order, so one comparison checks both which
// buttons a row offers and how they are arranged.
QList<Kind> kindsOf(const QList<TaskRowButton>& buttons)
{
    QList<Kind> kinds;
    for (const TaskRowButton& button : buttons) {
        kinds << button.kind;
    }
    return kinds;
}

// Tests must call start() before touching the model, which is null until then. The model is
// declared last and so destroyed first, while the installation it refers to and the lists its
// closures write to still exist.
class TaskListTest : public ::testing::Test {
protected:
    DownloadsInstallation app;
    QList<QUuid> previewed;
    QList<QString> reported;
    std::unique_ptr<DownloadTaskListModel> model;

    void start(const QList<DownloadJob>& jobs = {})
    {
        // Seeding comes before app.start(), so the installation comes up with these jobs already
        // in its history.
        app.seedJobs(jobs);
        app.start();
        DownloadTaskListModel::Actions actions;
        // The closures only record ids, so a test can read afterwards what a row asked for without
        // any player being opened.
        actions.play = [this](const MediaLibraryItem& item) { app.played << item.id; };
        actions.preview = [this](const DownloadJob& job) { previewed << job.id; };
        actions.torrentPreview = [this](const TorrentJob&, const TorrentSelectedFile& file) { previewed << file.id; };
        // The error arrives as an exception_ptr; rethrowing it inside codeOf turns it into a code
        // that can be stored and counted.
        actions.reportError = [this](std::exception_ptr error) { reported << codeOf([&] { std::rethrow_exception(error); }); };
        model = std::make_unique<DownloadTaskListModel>(app.manager(), *app.state, app.controller->torrents(),
                                                        std::move(actions));
    }

    // Section name -> ids, in the order shown.
    QList<std::pair<QString, QList<QUuid>>> shown() const
    {
        QList<std::pair<QString, QList<QUuid>>> result;
        for (const auto& section : model->sections()) {
            QList<QUuid> ids;
            // Website ids are put before torrent ids within a section, so expected lists have to
            // be written in that order whatever the age of the jobs.
            for (const DownloadJob& job : section.website) {
                ids << job.id;
            }
            for (const TorrentJob& job : section.torrent) {
                ids << job.id;
            }
            result.append({DownloadTaskListModel::rawValue(section.group), ids});
        }
        return result;
    }
};

TEST_F(TaskListTest, JobsLandInTheirSectionsActiveOldestFirstTheOthersNewestFirst)
{
    const DownloadJob failed = DownloadsInstallation::job(2, State::failed, QStringLiteral("download_failed"));
    const DownloadJob a = DownloadsInstallation::job(3, State::completed);
    const DownloadJob b = DownloadsInstallation::job(4, State::completed);
    const DownloadJob c = DownloadsInstallation::job(5, State::completed);
    start({failed, a, b, c});
    // One failed and three completed jobs give two sections, because a section without jobs is
    // left out instead of being shown empty.
    EXPECT_TRUE(shown().size() == 2);
    const QUuid q1 = app.manager().enqueue(testVideo(6), 1080);
    const QUuid q2 = app.manager().enqueue(testVideo(7), 1080);
    const QUuid paused = app.torrentJob();
    app.torrents().pause(paused);
    // Pausing takes effect later, so the order is compared only once the job reports the paused
    // state, which moves it from the active section to the unfinished one.
    ASSERT_TRUE(waitUntil([&] { return app.torrentJobWith(paused)->state == TState::paused; }));

    // The jobs were seeded as a, b, c, so newest first reads c, b, a, while the queued q1 and q2
    // keep the order in which they were enqueued. The failed website job precedes the paused
    // torrent because shown() lists website rows first.
    const QList<std::pair<QString, QList<QUuid>>> expected = {
        {"active", {q1, q2}}, {"unfinished", {failed.id, paused}}, {"finished", {c.id, b.id, a.id}}};
    EXPECT_EQ(shown(), expected);
}

TEST_F(TaskListTest, NoJobsMeansNoSectionsAndNoTorrentCoordinatorMeansWebsiteRowsOnly)
{
    start();
    EXPECT_TRUE(model->sections().isEmpty());
    TorrentDownloadState none;
    // Both models read the same manager and window state and differ only in the torrent wrapper.
    // The torrent job added next therefore gives the fixture's model a section and leaves this one
    // empty.
    DownloadTaskListModel websiteOnly(app.manager(), *app.state, none, {});
    app.torrentJob();
    EXPECT_EQ(model->sections().size(), 1);
    EXPECT_TRUE(websiteOnly.sections().isEmpty());
}

TEST_F(TaskListTest, WebsiteRowInputsFollowTheLibraryAndThePreviews)
{
    const DownloadJob completed = DownloadsInstallation::job(1, State::completed);
    start({completed});
    // No library item bears the job's id: no file, so the row offers a new download.
    DownloadTaskRowInputs row = model->websiteRow(completed);
    EXPECT_FALSE(row.file);
    EXPECT_FALSE(row.preview);
    EXPECT_EQ(kindsOf(presentDownloadRow(row).buttons), QList<Kind>({Kind::redownload, Kind::remove}));
    EXPECT_TRUE(presentDownloadRow(row).showsLocalRemoved);

    // The job runs to the end: now its item and file exist.
    row.retry();
    // The engine receives the download some time after retry(), and last() must not be called on
    // an empty list, so the wait has to come first.
    ASSERT_TRUE(waitUntil([&] { return !app.siteEngine->downloads.isEmpty(); }));
    app.siteEngine->downloads.last()->progress(
        DownloadProgress(State::downloading, 0.5,
                         DownloadPreview{{{"media.f1.mp4.part", 10}, {"media.f2.m4a.part", 10}}}));
    // The report reaches previews() later as well, and a row built before that would have no
    // preview closure.
    ASSERT_TRUE(waitUntil([&] { return app.manager().previews().contains(completed.id); }));
    // Row inputs are values built from the job passed in, so the row has to be rebuilt from the
    // manager's current job after each change.
    row = model->websiteRow(app.manager().jobs().first());
    EXPECT_EQ(row.fraction, std::optional<double>(0.5));
    ASSERT_TRUE(row.preview);
    row.preview();
    EXPECT_EQ(previewed, QList<QUuid>({completed.id}));

    FakeDownloadEngine::finish(app.siteEngine->downloads.last());
    ASSERT_TRUE(waitUntil([&] { return app.manager().jobs().first().state == State::completed; }));
    row = model->websiteRow(app.manager().jobs().first());
    ASSERT_TRUE(row.file);
    // The preview belongs to the running download; once the job is completed the row plays the
    // file instead.
    EXPECT_FALSE(row.preview);
    EXPECT_EQ(kindsOf(presentDownloadRow(row).buttons), QList<Kind>({Kind::play, Kind::remove}));
    // Playing does two things: it selects the library item in the window state and calls the play
    // action. Both carry the job's id, because the item made from a website download bears the id
    // of its job.
    row.play();
    EXPECT_EQ(app.state->selectedID(), std::optional<QUuid>(completed.id));
    EXPECT_EQ(app.played, QList<QUuid>({completed.id}));

    // The file goes away behind the library's back.
    QFile::remove(*row.file);
    // Nothing tells the library about the removal and the job is still completed, so websiteRow
    // has to find the file missing when it builds the row. The earlier row value still holds the
    // old path.
    EXPECT_FALSE(model->websiteRow(app.manager().jobs().first()).file);
}

TEST_F(TaskListTest, RefusedCommandsReachReportErrorAndChangeNothing)
{
    const DownloadJob failed = DownloadsInstallation::job(1, State::failed, QStringLiteral("download_failed"));
    start({failed});
    // From here on every journal write fails with an I/O error, so a command that cannot be
    // recorded is refused. The writer is replaced after start(), which leaves the seeding and
    // start-up unaffected.
    app.manager().setJournalWriterForTesting(
        [](const QString&, const QByteArray&) { return std::make_error_code(std::errc::io_error); });
    DownloadTaskRowInputs row = model->websiteRow(failed);
    row.retry();
    row.remove();
    // Each of the two commands reports its own error. The job is still there and still failed, so
    // neither the retry nor the removal was applied in memory ahead of the failed write.
    EXPECT_EQ(reported.size(), 2);
    EXPECT_EQ(app.manager().jobs().first().state, State::failed);
}

TEST_F(TaskListTest, EditingALinkOpensTheComposerWithAFreshRetryingRequest)
{
    const DownloadJob failed = DownloadsInstallation::job(1, State::failed, QStringLiteral("quality_unavailable"));
    start({failed});
    DownloadTaskRowInputs row = model->websiteRow(failed);
    row.editLink(false);
    ASSERT_TRUE(app.state->composerRequest());
    // A copy is taken because the second editLink replaces the request held by the state, and the
    // two ids are compared afterwards.
    const auto first = *app.state->composerRequest();
    EXPECT_EQ(first.address, failed.video.address());
    EXPECT_FALSE(first.resolvesImmediately);
    EXPECT_TRUE(first.retriesExisting);
    EXPECT_TRUE(app.state->showsComposer());
    row.editLink(true);
    // The link is the same both times, so only the new id tells the composer's request apart from
    // the previous one. The argument of editLink is passed on as resolvesImmediately.
    EXPECT_NE(app.state->composerRequest()->id, first.id);
    EXPECT_TRUE(app.state->composerRequest()->resolvesImmediately);
}

TEST_F(TaskListTest, TorrentRowsKnowTheirPreviewsAndTheirFilesInTheLibrary)
{
    start();
    // The numbers are file indices within the torrent. Index 2 is not selected, so a file's
    // position in the job and its index differ: index 3 is the job's third file.
    const QUuid id = app.torrentJob({0, 1, 3});
    ASSERT_TRUE(waitUntil([&] { return app.torrentJobWith(id)->state == TState::downloading; }));
    ASSERT_TRUE(waitUntil([&] { return !app.torrentEngine->downloads.isEmpty(); }));
    auto progress = app.torrentEngine->downloads.last()->progress;
    const TorrentMetadata metadata = showMetadata();
    // The previews are announced in the reverse of the job's order, so a row that listed them as
    // they arrived would fail the comparison of names below.
    for (const qint64 index : {3, 1}) {
        const TorrentFile* file = metadata.file(index);
        TorrentProgress report;
        report.preview = TorrentPreview{index, file->payloadPath(), file->size, 0, 16384, 1};
        progress(report);
    }
    // This report carries figures but no preview. The two files announced before stay available,
    // so a report without a preview does not withdraw earlier ones.
    progress(TorrentProgress{500, 6000, 1200, 300});
    TorrentTaskRowInputs row = model->torrentRow(*app.torrentJobWith(id));
    QStringList names;
    for (const TorrentSelectedFile& file : row.previewFiles) {
        names << file.name;
    }
    // In the job's order, not the announcements'.
    EXPECT_EQ(names, QStringList({"two.mkv", "three.mp4"}));
    ASSERT_TRUE(row.progress);
    // Two files can be previewed, so the row offers a menu instead of the single preview button.
    EXPECT_EQ(kindsOf(presentTorrentRow(row).buttons), QList<Kind>({Kind::previewMenu, Kind::pause, Kind::cancel}));
    row.preview(row.previewFiles[1]);
    EXPECT_EQ(previewed, QList<QUuid>({row.previewFiles[1].id}));

    // Paused: no previews; let it finish, then one file leaves the library.
    row.pause();
    ASSERT_TRUE(waitUntil([&] { return app.torrentJobWith(id)->state == TState::paused; }));
    EXPECT_TRUE(model->torrentRow(*app.torrentJobWith(id)).previewFiles.isEmpty());
    // The fake engine holds its downloads until told otherwise; the hold is lifted before resuming
    // so that the resumed download can run to its end.
    app.torrentEngine->holdDownloads = false;
    model->torrentRow(*app.torrentJobWith(id)).resume();
    ASSERT_TRUE(waitUntil([&] { return app.torrentJobWith(id)->state == TState::completed; }));
    row = model->torrentRow(*app.torrentJobWith(id));
    EXPECT_TRUE(row.hasAvailableFiles);
    EXPECT_FALSE(row.hasMissingFiles);
    // Library items of a torrent bear the id of the selected file, not that of the job, which is
    // why the loop below looks for the file's id.
    const TorrentSelectedFile gone = app.torrentJobWith(id)->files[1];
    for (const MediaLibraryItem& item : app.manager().items()) {
        if (item.id == gone.id) {
            QFile::remove(app.manager().fileURL(item));
        }
    }
    row = model->torrentRow(*app.torrentJobWith(id));
    // Of the three files one is now gone, so both flags are set. The row then offers the library
    // for what is left and a new download for what is missing.
    EXPECT_TRUE(row.hasAvailableFiles);
    EXPECT_TRUE(row.hasMissingFiles);
    EXPECT_EQ(kindsOf(presentTorrentRow(row).buttons),
              QList<Kind>({Kind::showInLibrary, Kind::redownload, Kind::remove}));

    // The window starts on the videos page, so it is moved away first; otherwise the switch made
    // by view() could not be seen.
    app.state->setPage(DownloadWindowState::Page::downloads);
    const QUuid reveal = app.state->revealRequest();
    row.view();
    // The job's first file is still on disk and is the one selected. The reveal request gets a new
    // id, so only the difference from the old value is checked.
    EXPECT_EQ(app.state->selectedID(), std::optional<QUuid>(app.torrentJobWith(id)->files[0].id));
    EXPECT_EQ(app.state->page(), DownloadWindowState::Page::videos);
    EXPECT_NE(app.state->revealRequest(), reveal);
}

TEST_F(TaskListTest, ShowingATorrentWithNoVideoInTheLibraryStillAsksForAReveal)
{
    start();
    const QUuid id = app.torrentJob();
    // A selection unrelated to the torrent is set beforehand, so that the test can tell clearing
    // it from leaving it alone.
    app.state->setSelectedID(QUuid::createUuid());
    const QUuid reveal = app.state->revealRequest();
    model->showInLibrary(*app.torrentJobWith(id));
    // With no library item to select, the selection becomes empty, but the page switch and the new
    // reveal request still happen.
    EXPECT_FALSE(app.state->selectedID());
    EXPECT_EQ(app.state->page(), DownloadWindowState::Page::videos);
    EXPECT_NE(app.state->revealRequest(), reveal);
}

// MARK: long histories

TEST_F(TaskListTest, PlacesFollowTheSectionsAndABandOfTheContentMeetsItsRows)
{
    const DownloadJob failed = DownloadsInstallation::job(1, State::failed, QStringLiteral("download_failed"));
    const DownloadJob a = DownloadsInstallation::job(2, State::completed);
    const DownloadJob b = DownloadsInstallation::job(3, State::completed);
    start({a, failed, b});
    const QUuid queued = app.manager().enqueue(testVideo(4), 1080);
    // The layout is built from the model after the enqueue, so it includes the queued job. The
    // finished jobs were seeded as a and then b, and appear as b and then a.
    const DownloadTaskListLayout places(*model);
    // In the order of the sections, each row one stride (68 + 8) below the last, inset 16.
    const QList<QUuid> order = {queued, failed.id, b.id, a.id};
    ASSERT_EQ(places.count(), order.size());
    for (int position = 0; position < order.size(); ++position) {
        EXPECT_EQ(places.place(position).id(), order[position]);
        EXPECT_EQ(places.position(order[position]), position);
        EXPECT_EQ(places.rowTop(position), 16 + 76 * position);
    }
    EXPECT_EQ(places.place(1).group, Group::unfinished);
    // Positions run from 0 to 3, so 4 is one past the end and yields an invalid place instead of
    // being out of bounds. An unknown id has no position, which is distinct from position 0.
    EXPECT_FALSE(places.place(4).isValid());
    EXPECT_FALSE(places.position(QUuid::createUuid()));
    // Four rows of 68, three gaps of 8 and two insets of 16 make 328. An empty layout is 0 high,
    // without even the insets.
    EXPECT_EQ(places.contentHeight(), 16 + 4 * 68 + 3 * 8 + 16);
    EXPECT_EQ(DownloadTaskListLayout().contentHeight(), 0);

    // Both ranges exclude their end: a band stops before its bottom line, and rows gives the first
    // position and the one after the last. Equal numbers mean no row is met, and they name the
    // position where the next row would be.
    struct Band {
        int top, bottom;
        std::pair<int, int> rows;
    };
    const QList<Band> bands = {
        {0, 16, {0, 0}},       // the inset above the first row
        {0, 17, {0, 1}},       // the first row's top line
        {83, 92, {0, 1}},      // the first row's last line and the gap below it
        {84, 92, {1, 1}},      // the gap alone
        {84, 93, {1, 2}},      // the gap and the second row's top line
        {-500, 5000, {0, 4}},  // more than everything
        {311, 400, {3, 4}},    // the last row's last line and the inset below
        {312, 400, {4, 4}},    // below the last row
    };
    for (const Band& band : bands) {
        SCOPED_TRACE(testing::Message() << band.top << ".." << band.bottom);
        EXPECT_EQ(places.rowsMeeting(band.top, band.bottom), band.rows);
    }
}

TEST_F(TaskListTest, TenThousandJobsCostTheRowsOnScreenAndScrolledRowsShowTheirJobs)
{
    QList<DownloadJob> jobs;
    // Every third job fails, which makes 3334 failed and 6666 completed ones. Both kinds are
    // needed to see whether a row that is used again drops what belonged to its previous job.
    for (int i = 0; i < 10000; ++i) {
        jobs << DownloadsInstallation::job(i, i % 3 == 0 ? State::failed : State::completed,
                                           i % 3 == 0 ? std::optional<QString>("download_failed") : std::nullopt);
    }
    start(jobs);
    ASSERT_EQ(app.manager().jobs().size(), 10000);
    QHash<QUuid, const DownloadJob*> byID;
    for (const DownloadJob& job : app.manager().jobs()) {
        byID.insert(job.id, &job);
    }
    // The sections are joined into one list, so an index here is a row's position in the widget,
    // which is built over the same manager.
    QList<QUuid> order;
    for (const auto& section : shown()) {
        order << section.second;
    }
    DownloadTaskList list(app.manager(), *app.state, app.controller->torrents(), {});
    list.resize(600, 400);
    list.show();
    // The checks read the viewport's height and the rows' geometry, so the list has to be on
    // screen before anything is measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    EXPECT_EQ(list.placeCount(), 10000);
    QScrollBar* bar = list.verticalScrollBar();
    // The content is 16 + 680000 + 79992 + 16 = 760024 high, and the bar stops when its last line
    // meets the viewport's bottom edge.
    EXPECT_EQ(bar->maximum(), 16 + 10000 * 68 + 9999 * 8 + 16 - list.viewport()->height());

    const int stride = taskRowHeight + 8;
    // The 2 allows for rows cut off at the upper and lower edges. For a viewport 400 high this is
    // 400 / 76 + 2 = 7, so the check below accepts at most 28 row frames.
    const int screenful = list.viewport()->height() / stride + 2;
    // Every row on screen shows the job of its place, and no more rows exist than a few screens
    // hold; a widget per job would be tens of thousands.
    const auto check = [&](const char* where) {
        SCOPED_TRACE(where);
        // Layout and scrolling may still have events pending, so they are handled before rows are
        // counted and measured.
        QCoreApplication::processEvents();
        EXPECT_LE(list.findChildren<TaskRowFrame*>().size(), 4 * screenful);
        EXPECT_LT(list.findChildren<QWidget*>().size(), 1000);
        int onScreen = 0;
        for (QWidget* row : list.rows()) {
            // Rows that are hidden or lie outside the viewport need not match a place at this
            // moment, so only those that can be seen are compared.
            if (!row->isVisible() || !list.viewport()->rect().intersects(row->geometry())) {
                continue;
            }
            ++onScreen;
            const int position = (row->y() + bar->value() - 16) / stride;
            EXPECT_EQ(row->y() + bar->value(), 16 + position * stride);
            // The bounds are asserted before order is indexed. A failed ASSERT leaves only this
            // lambda, so the later calls of check still run.
            ASSERT_GE(position, 0);
            ASSERT_LT(position, order.size());
            auto* website = qobject_cast<DownloadTaskRow*>(row);
            ASSERT_NE(website, nullptr);
            EXPECT_EQ(website->inputs().job.id, order[position]);
            const DownloadJob* job = byID.value(order[position]);
            ASSERT_NE(job, nullptr);
            EXPECT_EQ(row->findChild<QLabel*>(QStringLiteral("title"))->toolTip(), job->video.title);
            EXPECT_EQ(website->isSelected(), app.state->selectedID() == job->id);
            // The failure widget must exist exactly when the job failed; a row taken over from a
            // failed job would otherwise go on showing it.
            EXPECT_EQ(row->findChild<QWidget*>(QStringLiteral("failure")) != nullptr, job->state == State::failed);
        }
        // Without a lower bound the loop could pass by finding no visible row at all. At a height
        // of 400 at least 5 rows are required.
        EXPECT_GE(onScreen, list.viewport()->height() / stride);
    };
    check("top");
    bar->setValue(bar->maximum() / 2);
    check("middle");
    // The wheel, a notch at a time, through rows made and set aside again.
    for (int notch = 0; notch < 40; ++notch) {
        // The event goes to the viewport because a scroll area takes wheel input there. An angle
        // of 120 is one notch in Qt's units, and the negative sign scrolls down.
        const QPointF at(list.viewport()->width() / 2.0, list.viewport()->height() / 2.0);
        QWheelEvent wheel(at, list.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(list.viewport(), &wheel);
    }
    check("wheeled down");
    // A job selected far away is scrolled to and shown selected.
    app.state->setSelectedID(order[7321]);
    // The list follows the selection on its own and row() may be null until the row is made, hence
    // the null check. The whole row has to lie inside the viewport; a partly visible one does not
    // count.
    ASSERT_TRUE(waitUntil([&] {
        QWidget* row = list.row(order[7321]);
        return row && list.viewport()->rect().contains(row->geometry());
    }));
    check("selected");
    bar->setValue(bar->maximum());
    check("bottom");
    // The lower inset of 16 stays below the last row. QRect::bottom() is the last line inside the
    // rectangle, hence the extra 1: a viewport 400 high gives 383.
    EXPECT_EQ(list.rows().last()->geometry().bottom(), list.viewport()->height() - 16 - 1);
}

// MARK: what a row shows

DownloadTaskRowInputs websiteInputs(State state, std::optional<QString> code = {}, bool localFile = false,
                                    bool file = false, std::optional<double> fraction = {}, bool preview = false)
{
    // localFile is the name recorded in the job, while file is the path found for the row; keeping
    // them apart makes the case of a completed job whose file is gone possible. Closures not set
    // here stay empty.
    DownloadTaskRowInputs inputs;
    inputs.job = DownloadsInstallation::job(1, state, code,
                                            localFile ? std::optional<QString>("media.mp4") : std::nullopt);
    inputs.fraction = fraction;
    if (file) {
        inputs.file = QStringLiteral("/tmp/file.mp4");
    }
    if (preview) {
        // The presentation offers a preview when this closure is set, so one that does nothing is
        // enough.
        inputs.preview = [] {};
    }
    return inputs;
}

TEST(DownloadTaskRowModelTest, ButtonsAndRecoveryFollowTheStateAndTheError)
{
    struct Case {
        const char* what;
        DownloadTaskRowInputs inputs;
        QList<Kind> buttons;
        // Left empty where the row has no recovery button, and the loop then skips the comparison.
        QString recoveryKey;
    };
    // The error code decides what recovery means: resolve again, replace the link or show details.
    // A failed job that still has its local file is offered a new import instead, and in that case
    // there is no remove button.
    const Case cases[] = {
        {"queued", websiteInputs(State::queued), {Kind::cancel}, {}},
        {"downloading with preview", websiteInputs(State::downloading, {}, false, false, 0.3, true),
         {Kind::preview, Kind::cancel}, {}},
        {"completed with file", websiteInputs(State::completed, {}, true, true), {Kind::play, Kind::remove}, {}},
        {"completed, file gone", websiteInputs(State::completed, {}, true, false), {Kind::redownload, Kind::remove}, {}},
        {"quality unavailable", websiteInputs(State::failed, "quality_unavailable"), {Kind::recovery, Kind::remove},
         "download_resolve_again"},
        {"login required", websiteInputs(State::failed, "login_required"), {Kind::recovery, Kind::remove},
         "download_replace_link"},
        {"failed with a local file", websiteInputs(State::failed, "disk_full", true), {Kind::recovery},
         "download_retry_import"},
        {"engine missing", websiteInputs(State::failed, "download_engine_unavailable"), {Kind::recovery, Kind::remove},
         "download_failure_details"},
        {"interrupted", websiteInputs(State::interrupted), {Kind::recovery, Kind::remove}, "download_retry"},
    };
    for (const Case& c : cases) {
        const DownloadTaskRowPresentation shown = presentDownloadRow(c.inputs);
        EXPECT_EQ(kindsOf(shown.buttons), c.buttons) << c.what;
        if (!c.recoveryKey.isEmpty()) {
            EXPECT_EQ(shown.recoveryKey, c.recoveryKey) << c.what;
        }
    }
}

TEST(DownloadTaskRowModelTest, MetaLineAndProgress)
{
    // An error hides site, quality and duration; its text is the failure button's.
    DownloadTaskRowPresentation shown = presentDownloadRow(websiteInputs(State::failed, "quality_unavailable"));
    EXPECT_TRUE(shown.details.isEmpty());
    EXPECT_EQ(shown.failure, std::optional<QString>(text("quality_unavailable")));
    EXPECT_EQ(shown.state.color, ThemeColor::Orange);
    EXPECT_EQ(shown.state.symbol, "exclamationmark.circle.fill");

    shown = presentDownloadRow(websiteInputs(State::downloading, {}, false, false, 0.426));
    EXPECT_EQ(shown.details, QStringList({"YouTube", "1080p", "0:42"}));
    // The percentage is rounded, not cut off: 0.426 is 42.6 percent and reads 43%.
    EXPECT_EQ(shown.percent, std::optional<QString>(QStringLiteral("43%")));
    EXPECT_EQ(shown.progress.kind, TaskRowProgress::Kind::determinate);
    // A running download without a known fraction shows a moving bar and no percentage, whereas a
    // queued one shows no bar.
    EXPECT_EQ(presentDownloadRow(websiteInputs(State::downloading)).progress.kind, TaskRowProgress::Kind::indeterminate);
    EXPECT_FALSE(presentDownloadRow(websiteInputs(State::downloading)).percent);
    EXPECT_EQ(presentDownloadRow(websiteInputs(State::queued)).progress.kind, TaskRowProgress::Kind::none);
    EXPECT_EQ(presentDownloadRow(websiteInputs(State::interrupted)).state.color, ThemeColor::Orange);
    EXPECT_EQ(presentDownloadRow(websiteInputs(State::cancelled)).state.color, ThemeColor::Secondary);

    // A height of 0 means that no particular quality was chosen, so it must not appear as "0p".
    EXPECT_EQ(taskQualityText(0), text("download_original_quality"));
    EXPECT_EQ(taskQualityText(720), "720p");
    // A duration that is absent, zero, negative or not finite gives no text. NaN needs its own
    // case because it compares false with every number and would pass a plain test for values of
    // zero or less.
    for (const std::optional<double> none : {std::optional<double>(), std::optional<double>(0.0),
                                             std::optional<double>(-3), std::optional<double>(INFINITY),
                                             std::optional<double>(NAN)}) {
        EXPECT_FALSE(taskDurationText(none));
    }
    // Minutes are not carried into hours: 4500 seconds are 75 minutes and read 75:00. Seconds are
    // padded to two digits, so 65 reads 1:05.
    EXPECT_EQ(taskDurationText(4500), std::optional<QString>("75:00"));
    EXPECT_EQ(taskDurationText(65), std::optional<QString>("1:05"));
}

TorrentTaskRowInputs torrentInputs(TState state, std::optional<TorrentProgress> progress = {}, int previews = 0,
                                   bool available = false, bool missing = false, std::optional<QString> code = {})
{
    TorrentTaskRowInputs inputs;
    inputs.job.id = QUuid::createUuid();
    inputs.job.metadata = showMetadata();
    inputs.job.state = state;
    inputs.job.errorCode = code;
    // The job always gets three files of its own with positions as indices, independent of the
    // files in the metadata. The first few of them serve as previews, so the order is known to the
    // tests.
    for (int i = 0; i < 3; ++i) {
        inputs.job.files << TorrentSelectedFile{QUuid::createUuid(), i, QStringLiteral("file%1.mp4").arg(i)};
    }
    inputs.progress = progress;
    inputs.previewFiles = inputs.job.files.mid(0, previews);
    inputs.hasAvailableFiles = available;
    inputs.hasMissingFiles = missing;
    return inputs;
}

TEST(TorrentTaskRowModelTest, ButtonsFollowTheState)
{
    struct Case {
        const char* what;
        TorrentTaskRowInputs inputs;
        QList<Kind> buttons;
    };
    // One preview gives a direct button and several give a menu. A failed torrent can be resumed
    // like a paused one, while a cancelled one has to be downloaded anew.
    const Case cases[] = {
        {"downloading, nothing to preview", torrentInputs(TState::downloading), {Kind::pause, Kind::cancel}},
        {"one preview", torrentInputs(TState::downloading, {}, 1), {Kind::preview, Kind::pause, Kind::cancel}},
        {"three previews", torrentInputs(TState::downloading, {}, 3), {Kind::previewMenu, Kind::pause, Kind::cancel}},
        {"completed, all there", torrentInputs(TState::completed, {}, 0, true), {Kind::showInLibrary, Kind::remove}},
        {"completed, all gone", torrentInputs(TState::completed, {}, 0, false, true), {Kind::redownload, Kind::remove}},
        {"cancelled", torrentInputs(TState::cancelled), {Kind::redownload, Kind::remove}},
        {"paused", torrentInputs(TState::paused), {Kind::resume, Kind::cancel}},
        {"failed", torrentInputs(TState::failed), {Kind::resume, Kind::cancel}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kindsOf(presentTorrentRow(c.inputs).buttons), c.buttons) << c.what;
    }
}

TEST(TorrentTaskRowModelTest, ProgressPercentageAndRates)
{
    TorrentTaskRowPresentation shown = presentTorrentRow(torrentInputs(TState::downloading, TorrentProgress{0, 0, 0, 0}));
    // A total of 0 must not lead to a division by zero; the row shows a determinate bar at 0 and
    // the text 0%.
    EXPECT_EQ(shown.progress.kind, TaskRowProgress::Kind::determinate);
    EXPECT_EQ(shown.progress.value, 0);
    EXPECT_EQ(shown.percent, std::optional<QString>("0%"));
    shown = presentTorrentRow(torrentInputs(TState::downloading, TorrentProgress{900, 600, 1500000, 2000}));
    // 900 of 600 bytes would be 1.5, so the value is limited to 1 and the text to 100%.
    EXPECT_EQ(shown.progress.value, 1);
    EXPECT_EQ(shown.percent, std::optional<QString>("100%"));
    // The expected rate is built with the current locale, whose decimal separator and unit names
    // may vary; a fixed string would tie the test to one locale.
    EXPECT_EQ(shown.downloadRate, std::optional<QString>(QLocale().formattedDataSize(1500000, 1, QLocale::DataSizeSIFormat) + "/s"));
    EXPECT_EQ(shown.fileCount, text("torrent_file_count").arg(3));
    EXPECT_EQ(shown.state.color, ThemeColor::Secondary);
    EXPECT_EQ(presentTorrentRow(torrentInputs(TState::completed)).state.color, ThemeColor::Green);

    // An error replaces the figures, not the bar.
    shown = presentTorrentRow(torrentInputs(TState::downloading, TorrentProgress{1, 2, 3, 4}, 0, false, false, "torrent_failed"));
    EXPECT_EQ(shown.failure, std::optional<QString>(text("torrent_failed")));
    // The job is still downloading here, so the error takes the percentage away while the bar
    // keeps its measured progress.
    EXPECT_FALSE(shown.percent);
    EXPECT_EQ(shown.progress.kind, TaskRowProgress::Kind::determinate);

    // A downloading torrent without figures shows no bar, unlike a website download without a
    // fraction. Verifying and importing show a moving bar because no figures are given for them.
    EXPECT_EQ(presentTorrentRow(torrentInputs(TState::downloading)).progress.kind, TaskRowProgress::Kind::none);
    EXPECT_EQ(presentTorrentRow(torrentInputs(TState::queued)).progress.kind, TaskRowProgress::Kind::none);
    EXPECT_EQ(presentTorrentRow(torrentInputs(TState::verifying)).progress.kind, TaskRowProgress::Kind::indeterminate);
    EXPECT_EQ(presentTorrentRow(torrentInputs(TState::importing)).progress.kind, TaskRowProgress::Kind::indeterminate);
}

// MARK: the row widgets

TEST(TaskRowWidgetTest, ButtonsCallTheirClosuresAndTheEngineErrorOpensDetails)
{
    // Declared before the row, so the list outlives the closures that hold a reference to it.
    QList<QString> calls;
    DownloadTaskRowInputs inputs = websiteInputs(State::failed, "quality_unavailable");
    inputs.editLink = [&](bool immediately) { calls << QStringLiteral("edit %1").arg(immediately); };
    inputs.remove = [&] { calls << "remove"; };
    DownloadTaskRow row(inputs);
    // The buttons are found by object name, which is their text key, so the test does not depend
    // on the words shown.
    row.findChild<QPushButton*>("download_resolve_again")->click();
    row.findChild<QPushButton*>("download_remove_record")->click();
    // The flag is written as 1, which shows that resolving again calls editLink with true.
    EXPECT_EQ(calls, QStringList({"edit 1", "remove"}));

    DownloadTaskRowInputs engine = websiteInputs(State::failed, "download_engine_unavailable");
    DownloadTaskRow details(engine);
    details.show();
    details.findChild<QPushButton*>("download_failure_details")->click();
    // No closure was set on these inputs, so the details are opened by the row itself and not by
    // its owner.
    EXPECT_TRUE(details.showsFailure());
    ASSERT_NE(details.failurePopover(), nullptr);
    QWidget* popover = details.failurePopover();
    EXPECT_NE(popover->findChild<QPushButton*>("download_ok"), nullptr);
    // The popover closes with its own button and must not offer the one that opened it a second
    // time.
    EXPECT_EQ(popover->findChild<QPushButton*>("download_failure_details"), nullptr);
    popover->findChild<QPushButton*>("download_ok")->click();
    EXPECT_FALSE(details.showsFailure());
}

TEST(TaskRowWidgetTest, TorrentRowCountsOneFileInTheSingular)
{
    const struct {
        int files;
        QString shown;
    } cases[] = {{0, "0 files"}, {1, "1 file"}, {2, "2 files"}};
    for (const auto& c : cases) {
        TorrentTaskRowInputs inputs = torrentInputs(TState::paused);
        // The helper supplies three files; taking the first 0, 1 or 2 of them covers the singular
        // and the plural on both sides of it.
        inputs.job.files = inputs.job.files.mid(0, c.files);
        TorrentTaskRow row(inputs);
        const auto* count = row.findChild<QLabel*>("fileCount");
        ASSERT_NE(count, nullptr);
        // Converting to std::string lets a failure print readable text. The expected words are
        // plain English, so this test needs the English strings.
        EXPECT_EQ(count->text().toStdString(), c.shown.toStdString()) << c.files << " files";
        if (c.files == 1) {
            row.resize(720, taskRowHeight);
            const QString folder = QDir::current().filePath("artifacts/downloads");
            // Saving a pixmap does not create folders, so the path is made first. The result of
            // saving is not checked, so the picture is a by-product and cannot fail the test.
            QDir().mkpath(folder);
            row.grab().save(QDir(folder).filePath("torrent-row-one-file.png"));
        }
    }
}

TEST(TaskRowWidgetTest, TorrentPreviewMenuListsTheFilesInOrder)
{
    TorrentTaskRowInputs inputs = torrentInputs(TState::downloading, TorrentProgress{1, 2, 3, 4}, 3);
    QStringList previewed;
    inputs.preview = [&](const TorrentSelectedFile& file) { previewed << file.name; };
    TorrentTaskRow row(inputs);
    // The menu exists because three files can be previewed; the ASSERT keeps the loop below from
    // following a null pointer.
    ASSERT_NE(row.previewMenu(), nullptr);
    QStringList entries;
    for (QAction* action : row.previewMenu()->actions()) {
        entries << action->text();
    }
    EXPECT_EQ(entries, QStringList({"file0.mp4", "file1.mp4", "file2.mp4"}));
    // Triggering the third entry has to pass the third file, which shows that each action is bound
    // to its own file and not to a shared one.
    row.previewMenu()->actions()[2]->trigger();
    EXPECT_EQ(previewed, QStringList({"file2.mp4"}));
    // The row itself is never shown, so isVisible() would be false for all its children;
    // isVisibleTo() asks whether the bar would appear together with the row.
    EXPECT_TRUE(row.findChild<QProgressBar*>("progress")->isVisibleTo(&row));
}

} // namespace
} // namespace quorvel
