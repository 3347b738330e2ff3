// The downloads page in the real library window: a website job through the real site script
// against a local site on 127.0.0.1 and a torrent through the real worker from a libtorrent
// seeder on loopback end on the page and play; the rows' controls drive the coordinators.
// Screenshots land in bin/artifacts/downloads/ to be looked at.
#include "SwarmletHarness.h"

#include "app/downloads/DirectDownloadPage.h"
#include "app/downloads/DownloadTaskList.h"
#include "app/downloads/DownloadTaskRow.h"
#include "app/downloads/TorrentTaskRow.h"
#include "app/downloads/tests/DownloadsUITestSupport.h"
#include "app/kit/Theme.h"
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "downloads/BundledDownloadEngine.h"
#include "downloads/BundledTorrentEngine.h"
#include "downloads/tests/FixtureSite.h"
#include "platform/testsupport/MediaFixtures.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace quorvel::test;
namespace st = quorvel::swarmlet::test;
using State = DownloadJob::State;
using TState = TorrentJob::State;

QString artifacts()
{
    const QString folder = QDir::current().filePath("artifacts/downloads");
    QDir().mkpath(folder);
    return folder;
}

void screenshot(QMainWindow* window, const QString& name)
{
    QCoreApplication::processEvents();
    QTest::qWait(100);
    window->grab().save(QDir(artifacts()).filePath(name));
}

std::string clipBytes(const QString& folder, const QString& name, int seconds)
{
    const QString path = MediaFixtures::ffmpeg(
        folder + "/" + name, QStringList{"-f", "lavfi", "-i", QStringLiteral("testsrc=size=320x180:rate=10:duration=%1").arg(seconds),
                                         "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

class DownloadsWindowTest : public ::testing::Test {
protected:
    // The worker keeps its DHT on: where permitted, everything here runs in a network of its
    // own with loopback alone.
    static void SetUpTestSuite()
    {
        st::enterLoopbackOnlyNetwork();
        Theme::apply(*qApp);
    }

    DownloadsInstallation app;

    void open()
    {
        app.window->showLibrary(false);
        app.window->window()->resize(1100, 700);
        app.window->extras().openDownloads();
        QCoreApplication::processEvents();
    }

    DirectDownloadPage* page() const
    {
        return app.window->window()->findChild<DirectDownloadPage*>("DirectDownloadPage");
    }

    template <typename Row>
    Row* rowOf(const QUuid& id) const
    {
        DirectDownloadPage* shown = page();
        return shown ? qobject_cast<Row*>(shown->taskList()->row(id)) : nullptr;
    }

    static QPushButton* button(QWidget* row, const char* name)
    {
        QPushButton* found = row ? row->findChild<QPushButton*>(QString::fromLatin1(name)) : nullptr;
        return found && found->isVisibleTo(row) ? found : nullptr;
    }
};

TEST_F(DownloadsWindowTest, WebsiteAndTorrentJobsFromLoopbackEndOnThePageAndPlay)
{
    // The site.
    FixtureSite site;
    ASSERT_TRUE(site.build(app.temp.filePath("site"), 3));
    ASSERT_TRUE(site.start());
    // The swarm: two clips and a text file.
    st::TestSeeder seeder;
    st::TempDir content;
    const QString clips = app.temp.filePath("clips");
    QDir().mkpath(clips);
    const std::vector<st::FileSpec> files = {{"one.mp4", clipBytes(clips, "one.mp4", 3)},
                                             {"notes.txt", "not a video"},
                                             {"two.mp4", clipBytes(clips, "two.mp4", 2)}};
    ASSERT_FALSE(files[0].content.empty());
    const st::MadeTorrent made = st::makeTorrent(content.path(), "Loopback Show", files, st::TorrentVersion::v1);
    seeder.seed(made);

    app.fakeEngines = false;
    const QString proxy = site.proxyVariable();
    app.engines = [proxy](DownloadWindowController::Engines& engines) {
        engines.download = [proxy](const QString& runtime) {
            auto engine = std::make_unique<BundledDownloadEngine>(runtime);
            engine->setExtraEnvironmentForTesting({proxy});
            return engine;
        };
    };
    app.start();
    open();
    EXPECT_FALSE(page()->showsTaskList());
    screenshot(app.window->window(), "downloads-empty.png");

    // The website job, as the composer queues it.
    const auto resolution = runTask(app.manager().resolveSelection("http://fixture.example/page.html"), 120000);
    ASSERT_TRUE(resolution);
    const DownloadVideo video = resolution->video;
    const QUuid websiteID = app.manager().enqueue(video, video.defaultQuality);
    // The torrent, likewise.
    const auto draft = runTask(app.torrents().resolve(QString::fromStdString(seeder.magnet(made))), 120000);
    ASSERT_TRUE(draft);
    QSet<qint64> videos;
    for (const TorrentFile& file : draft->metadata.files) {
        if (file.isVideo) {
            videos.insert(file.index);
        }
    }
    const QUuid torrentID = app.torrents().enqueue(*draft, videos, std::nullopt, 0);
    QCoreApplication::processEvents();
    EXPECT_TRUE(page()->showsTaskList());
    screenshot(app.window->window(), "downloads-started.png");

    ASSERT_TRUE(waitUntil(
        [&] {
            const TorrentJob* torrent = app.torrentJobWith(torrentID);
            return app.manager().jobs().first().state == State::completed && torrent
                   && torrent->state == TState::completed;
        },
        180000))
        << DownloadJob::rawValue(app.manager().jobs().first().state).toStdString() << " "
        << app.manager().jobs().first().errorCode.value_or("").toStdString() << " / "
        << TorrentJob::rawValue(app.torrentJobWith(torrentID)->state).toStdString() << " "
        << app.torrentJobWith(torrentID)->errorCode.value_or("").toStdString();
    ASSERT_TRUE(waitUntil([&] {
        return rowOf<DownloadTaskRow>(websiteID) && rowOf<TorrentTaskRow>(torrentID)
               && rowOf<DownloadTaskRow>(websiteID)->property("group") == "finished"
               && rowOf<TorrentTaskRow>(torrentID)->property("group") == "finished";
    }));
    DownloadTaskRow* website = rowOf<DownloadTaskRow>(websiteID);
    TorrentTaskRow* torrent = rowOf<TorrentTaskRow>(torrentID);
    // The real cover frame of the downloaded file.
    EXPECT_TRUE(waitUntil([&] { return website->hasCoverImage(); }));
    EXPECT_EQ(website->findChild<QLabel*>("title")->text(), video.title);
    EXPECT_EQ(torrent->findChild<QLabel*>("title")->text(), "Loopback Show");
    screenshot(app.window->window(), "downloads-finished.png");

    ASSERT_NE(button(website, "download_play"), nullptr);
    button(website, "download_play")->click();
    EXPECT_EQ(app.played, QList<QUuid>({websiteID}));
    EXPECT_EQ(app.state->selectedID(), std::optional<QUuid>(websiteID));

    // Show in library: the torrent's first video is selected on the videos page.
    ASSERT_NE(button(torrent, "torrent_view_library"), nullptr);
    button(torrent, "torrent_view_library")->click();
    EXPECT_EQ(app.state->page(), DownloadWindowState::Page::videos);
    EXPECT_EQ(app.state->selectedID(), std::optional<QUuid>(app.torrentJobWith(torrentID)->files.first().id));
    QCoreApplication::processEvents();
    EXPECT_EQ(page() && page()->isVisible(), false);
    EXPECT_EQ(app.service->entries().size(), 3);
    screenshot(app.window->window(), "downloads-library.png");
}

TEST_F(DownloadsWindowTest, RowControlsPauseResumeCancelAndRemove)
{
    ScriptedDesktopServices desktop;
    app.seedJobs({DownloadsInstallation::job(9, State::failed, QStringLiteral("quality_unavailable")),
                  DownloadsInstallation::job(8, State::failed, QStringLiteral("download_engine_unavailable"))});
    app.start();
    open();
    const QUuid website = app.manager().enqueue(testVideo(1), 1080);
    ASSERT_TRUE(waitUntil([&] { return !app.siteEngine->downloads.isEmpty(); }));
    app.siteEngine->downloads.last()->progress(DownloadProgress(State::downloading, 0.37));
    const QUuid torrent = app.torrentJob({0, 1, 3});
    ASSERT_TRUE(waitUntil([&] { return !app.torrentEngine->downloads.isEmpty(); }));
    app.torrentEngine->downloads.last()->progress(TorrentProgress{2200, 6000, 812000, 64000});
    ASSERT_TRUE(waitUntil([&] { return rowOf<TorrentTaskRow>(torrent) && rowOf<DownloadTaskRow>(website); }));
    ASSERT_TRUE(waitUntil([&] { return rowOf<TorrentTaskRow>(torrent)->findChild<QLabel*>("percent") != nullptr; }));
    // Selected from outside: the row is marked.
    app.state->setSelectedID(website);
    QCoreApplication::processEvents();
    EXPECT_TRUE(rowOf<DownloadTaskRow>(website)->isSelected());
    screenshot(app.window->window(), "downloads-running.png");

    // Pause and resume the torrent with its own buttons.
    button(rowOf<TorrentTaskRow>(torrent), "torrent_pause")->click();
    ASSERT_TRUE(waitUntil([&] { return app.torrentJobWith(torrent)->state == TState::paused; }));
    ASSERT_TRUE(waitUntil([&] { return button(rowOf<TorrentTaskRow>(torrent), "torrent_resume") != nullptr; }));
    EXPECT_EQ(rowOf<TorrentTaskRow>(torrent)->property("group").toString(), "unfinished");
    screenshot(app.window->window(), "downloads-paused.png");
    button(rowOf<TorrentTaskRow>(torrent), "torrent_resume")->click();
    ASSERT_TRUE(waitUntil([&] { return app.torrentJobWith(torrent)->state == TState::downloading; }));

    // Cancel the website job, then remove its record.
    button(rowOf<DownloadTaskRow>(website), "download_cancel")->click();
    ASSERT_TRUE(waitUntil([&] { return app.manager().jobs().last().state == State::cancelled; }));
    ASSERT_TRUE(waitUntil([&] { return button(rowOf<DownloadTaskRow>(website), "download_remove_record") != nullptr; }));
    button(rowOf<DownloadTaskRow>(website), "download_remove_record")->click();
    ASSERT_TRUE(waitUntil([&] { return rowOf<DownloadTaskRow>(website) == nullptr; }));
    EXPECT_EQ(app.manager().jobs().size(), 2);

    // Cancel the torrent; it stays as a cancelled record until removed.
    button(rowOf<TorrentTaskRow>(torrent), "download_cancel")->click();
    ASSERT_TRUE(waitUntil([&] { return app.torrentJobWith(torrent)->state == TState::cancelled; }));
    ASSERT_TRUE(waitUntil([&] { return button(rowOf<TorrentTaskRow>(torrent), "download_remove_record") != nullptr; }));
    button(rowOf<TorrentTaskRow>(torrent), "download_remove_record")->click();
    ASSERT_TRUE(waitUntil([&] { return app.torrentJobWith(torrent) == nullptr; }));

    // The engine failure opens its details.
    DownloadTaskRow* failed = rowOf<DownloadTaskRow>(app.manager().jobs().last().id);
    ASSERT_NE(failed, nullptr);
    button(failed, "download_failure_details")->click();
    ASSERT_TRUE(failed->showsFailure());
    QTest::qWait(100);
    screenshot(app.window->window(), "downloads-failure.png");
    if (failed->failurePopover()) {
        failed->failurePopover()->grab().save(QDir(artifacts()).filePath("downloads-failure-popover.png"));
    }
    failed->setShowsFailure(false);

    // The clear button asks first and removes the finished records.
    QPushButton* clear = page()->clearButton();
    EXPECT_TRUE(clear->isEnabled());
    desktop.alertAnswers = {0};
    clear->click();
    EXPECT_EQ(desktop.alerts.size(), 1);
    ASSERT_TRUE(waitUntil([&] { return app.manager().jobs().isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return !page()->showsTaskList(); }));
}

TEST_F(DownloadsWindowTest, LongHistoriesBuildOnlyTheRowsNearTheScreenAndTheSelectionIsScrolledTo)
{
    QList<DownloadJob> jobs;
    for (int i = 0; i < 80; ++i) {
        jobs << DownloadsInstallation::job(100 + i, State::failed, QStringLiteral("download_failed"));
    }
    app.seedJobs(jobs);
    // First shown with a selection far down: it starts there.
    app.start();
    app.state->setSelectedID(jobs[1].id);
    open();
    DownloadTaskList* list = page()->taskList();
    EXPECT_EQ(list->placeCount(), 80);
    ASSERT_TRUE(waitUntil([&] { return list->row(jobs[1].id) != nullptr; }));
    EXPECT_LT(list->rows().size(), 40);
    EXPECT_TRUE(list->viewport()->rect().intersects(list->row(jobs[1].id)->geometry()));
    EXPECT_TRUE(qobject_cast<DownloadTaskRow*>(list->row(jobs[1].id))->isSelected());

    // Stopped jobs show newest first, so the first job is at the bottom. Selected from outside,
    // a row in the middle is scrolled to and built.
    EXPECT_GT(list->verticalScrollBar()->value(), 0);
    EXPECT_EQ(list->row(jobs[40].id), nullptr);
    app.state->setSelectedID(jobs[40].id);
    const auto middleShown = [&] {
        QWidget* row = list->row(jobs[40].id);
        return row && list->viewport()->rect().contains(row->geometry());
    };
    EXPECT_TRUE(waitUntil(middleShown));
    // Rows far from the view are let go: the first selection's row, at the bottom, is gone.
    EXPECT_EQ(list->row(jobs[1].id), nullptr);
    EXPECT_LT(list->rows().size(), 40);
    // A reveal without a selection scrolls nothing.
    list->verticalScrollBar()->setValue(200);
    app.state->setSelectedID(std::nullopt);
    app.state->requestReveal();
    QCoreApplication::processEvents(); // a reveal would scroll from a posted call
    EXPECT_EQ(list->verticalScrollBar()->value(), 200);
    screenshot(app.window->window(), "downloads-long.png");
}

TEST_F(DownloadsWindowTest, TheToolbarsAddDownloadLeavesTheSheetInFrontWithTheKeyboard)
{
    // The X server's own stacking decides what is in front; no window manager restacks here.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "needs an X server";
    }
    app.start();
    app.window->showLibrary(false);
    QMainWindow* window = app.window->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    auto* add = window->findChild<QToolButton*>(QStringLiteral("library.downloads"));
    ASSERT_NE(add, nullptr);
    add->click();
    QDialog* sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = window->findChild<QDialog*>(QStringLiteral("addDownloadSheet"));
        return sheet && sheet->isVisible();
    }));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_TRUE(waitUntil([&] { return QApplication::topLevelAt(sheet->mapToGlobal(sheet->rect().center())) == sheet; }));
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == sheet; }));
    // Asked again while it is open (the player's hand-over of a link): still in front.
    app.controller->showDownloader(QStringLiteral("https://example.com/watch"));
    QTest::qWait(100);
    EXPECT_EQ(QApplication::topLevelAt(sheet->mapToGlobal(sheet->rect().center())), sheet);
}

} // namespace
} // namespace quorvel
