// The downloads page's task list with a long history, under a display: a journal of stopped
// website jobs is read at start, then the list is made and shown in a window of the library's
// size until painted ("build"); one running download on top reports progress, each report until
// the list is painted again ("tick", the median of 30); and one wheel notch over the list until
// painted again ("scroll", the median of 60 notches down and up across it). The longest tick and
// scroll step are printed on a line before. Prints, last:
//   task list <n> jobs: build <ms> ms, tick <ms> ms, scroll <ms> ms
// With a folder as second argument it also saves the window, scrolled to the middle, there.
// Usage: downloads_task_list_benchmark <jobs> [screenshot folder]

#include "app/downloads/DownloadTaskList.h"
#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentDownloadState.h"
#include "app/kit/Theme.h"
#include "data/MediaLibraryService.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/tests/FakeDownloadEngine.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

using namespace quorvel;

namespace {

// Lays out and paints everything pending, as the next frame would.
void settle(QWidget& window)
{
    QApplication::processEvents();
    window.repaint();
    QApplication::processEvents();
}

double ms(qint64 nanoseconds) { return nanoseconds / 1e6; }

void writeJournal(const QString& folder, int count)
{
    static const DownloadJob::State states[] = {DownloadJob::State::failed, DownloadJob::State::completed,
                                                DownloadJob::State::cancelled, DownloadJob::State::interrupted};
    DownloadCoordinator::Journal journal;
    for (int i = 0; i < count; ++i) {
        DownloadJob job;
        job.id = QUuid::createUuid();
        const QString id = QStringLiteral("video%1").arg(i, 6, 10, QLatin1Char('0'));
        job.video = DownloadVideo(id, QStringLiteral("A downloaded video of some length, number %1").arg(i),
                                  60.0 + i % 3000, {1080, 720}, 1080);
        job.quality = 1080;
        job.added = QDateTime::currentDateTimeUtc();
        job.state = states[i % 4];
        if (job.state == DownloadJob::State::failed) {
            job.errorCode = QStringLiteral("download_failed");
        }
        journal.jobs << job;
    }
    QDir().mkpath(folder);
    QFile file(folder + "/downloads.json");
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QJsonDocument(journal.toJson()).toJson(QJsonDocument::Compact));
    }
}

void wheel(QWidget* viewport, int notches)
{
    const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
    QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewport, &event);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <jobs> [screenshot folder]\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const QString shots = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    Theme::apply(app);
    QTemporaryDir scratch;
    writeJournal(scratch.filePath("support/Downloads"), count);
    test::FakeDownloadEngine siteEngine;
    MediaLibraryService library(scratch.filePath("support"), scratch.filePath("documents"), false);
    DownloadCoordinator downloads(scratch.filePath("support/Downloads"), scratch.filePath("documents"), library,
                                  siteEngine);
    if (downloads.jobs().size() != count) {
        std::fprintf(stderr, "the journal gave %d jobs\n", int(downloads.jobs().size()));
        return 1;
    }
    DownloadWindowState state;
    TorrentDownloadState torrents;
    QWidget window;
    window.resize(900, 640);
    window.show();
    settle(window);

    QElapsedTimer clock;
    clock.start();
    auto* list = new DownloadTaskList(downloads, state, torrents, {}, &window);
    list->setGeometry(window.rect());
    list->show();
    settle(window);
    const double build = ms(clock.nsecsElapsed());

    // A download that runs, at the top of the list, reporting progress.
    downloads.enqueue(DownloadVideo(QStringLiteral("running"), QStringLiteral("A video downloading now"), 600.0,
                                    {1080, 720}, 1080),
                      1080);
    while (siteEngine.downloads.isEmpty()) {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    settle(window);
    const auto call = siteEngine.downloads.first();
    std::vector<double> ticks;
    for (int i = 1; i <= 30; ++i) {
        clock.restart();
        call->progress(DownloadProgress(DownloadJob::State::downloading, i / 100.0));
        settle(window);
        ticks.push_back(ms(clock.nsecsElapsed()));
    }

    std::vector<double> steps;
    QWidget* viewport = list->viewport();
    QScrollBar* bar = list->verticalScrollBar();
    // Down from the top, then a jump to the middle, then up from there.
    for (int i = 0; i < 60; ++i) {
        if (i == 30) {
            bar->setValue(bar->maximum() / 2);
            settle(window);
        }
        clock.restart();
        wheel(viewport, i < 30 ? -1 : 1);
        settle(window);
        steps.push_back(ms(clock.nsecsElapsed()));
    }
    if (!shots.isEmpty()) {
        window.grab().save(shots + "/task-list.png");
    }
    std::sort(ticks.begin(), ticks.end());
    std::sort(steps.begin(), steps.end());
    std::printf("longest tick %.1f ms, longest scroll step %.1f ms\n", ticks.back(), steps.back());
    std::printf("task list %d jobs: build %.0f ms, tick %.1f ms, scroll %.1f ms\n", count, build, ticks[ticks.size() / 2],
                steps[steps.size() / 2]);
    return 0;
}
