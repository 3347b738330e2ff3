// The library window's history page over a library of 10,000 videos (a real database, managed
// files linked to a few real clips) and a full history of 200 records: the history page chosen in
// the open window, to its first painted list, then 20 playback checkpoints of a library video, each
// followed by the event loop for half a second; the longest stall of the GUI thread over all of
// them (the checkpoint itself, the library's and the page's reactions, the repaints).
// Run under a display (xvfb-run) with the resource folder in QUORVEL_RESOURCES_DIR.

#include "app/kit/Theme.h"
#include "app/library/LibraryHistoryModel.h"
#include "app/library/LibraryHistoryView.h"
#include "app/library/LibraryWindowState.h"
#include "app/library/LibraryView.h"
#include "app/library/LibraryWindowController.h"
#include "app/library/benchmarks/WindowBenchmarkSupport.h"
#include "data/MediaLibraryService.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "platform/UserDefaults.h"
#include "playback/ContinuousPlayback.h"
#include "playback/PlayerSession.h"
#include "playback/tests/FakePlaybackEngine.h"

#include <QListView>
#include <QMainWindow>
#include <QTemporaryDir>

#include <cstdio>

using namespace quorvel;

namespace {

constexpr int itemCount = 10'000;
constexpr int checkpoints = 20;

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    bench::TracingApplication app(argc, argv);
    Theme::apply(app);
    app.trace = qEnvironmentVariableIsSet("QUORVEL_BENCH_TRACE_STALLS");

    QTemporaryDir temp;
    const QString support = temp.filePath("support");
    const QString documents = temp.filePath("documents");
    const QList<MediaLibraryItem> items = bench::writeClipLibrary(temp.path(), support, documents, itemCount);
    const auto managedPath = [&](const MediaLibraryItem& item) { return documents + "/" + item.source.value; };

    // 200 records: library videos by id and by file address, files outside the library, streams.
    ManualClock clock;
    const QString playbackPath = QDir(support).filePath("playback.sqlite");
    {
        PlaybackLibraryStore writer(playbackPath);
        for (int i = 0; i < PlaybackLibraryStore::historyLimit; ++i) {
            const MediaLibraryItem& item = items[(i * 37) % itemCount];
            MediaRecord record;
            if (i % 10 < 6) {
                record = MediaRecord(PersistedJson::uuidString(item.id), item.name, {});
            } else if (i % 10 < 8) {
                record = MediaRecord(MediaLibraryService::fileAddress(managedPath(item)), item.name, {});
            } else if (i % 10 < 9) {
                record = MediaRecord(QStringLiteral("file:///elsewhere/film-%1.mp4").arg(i), QStringLiteral("Film %1").arg(i),
                                     {});
            } else {
                record = MediaRecord(PersistedJson::uuidString(QUuid::createUuid()), QStringLiteral("Stream %1").arg(i), {});
                record.networkAddress = QStringLiteral("https://example.invalid/live-%1.m3u8").arg(i);
            }
            record.position = 30;
            record.duration = 120;
            record.lastPlayed = clock.now().addSecs(-60 * (i + 1));
            writer.saveHistory(record);
        }
    }

    MediaLibraryService service(support, documents, false);
    UserDefaults defaults(temp.filePath("defaults.ini"));
    LibraryWindowState state;
    test::FakePlaybackEngine engine;
    engine.stopsAtOnce = true;
    PlayerSession session(engine, clock, nullptr);
    PlaybackLibraryStore store(playbackPath);
    ContinuousPlayback playback(
        session, store,
        [&](const MediaRecord& record) -> std::shared_ptr<PlaybackFileLease> {
            return test::fileLease(QUrl(record.id).isLocalFile() ? QUrl(record.id).toLocalFile() : record.name);
        },
        clock);
    bench::BenchPlayer player(&playback);
    LibraryWindowController controller(state, &service, player, [](const QUrl&, const MediaLibraryItem&) {}, [] {});
    controller.setDefaults(&defaults);
    std::printf("items in the library: %lld, records in the history: %lld\n", qlonglong(service.entries().size()),
                qlonglong(playback.history().size()));

    // The window shows the videos; then the user picks the history.
    controller.showLibrary(false);
    QMainWindow* window = controller.window();
    window->resize(1280, 800);
    bench::runEventLoopFor(3000);
    QElapsedTimer timer;
    timer.start();
    controller.showLibrary(true);
    LibraryHistoryView* page = window->findChild<LibraryView*>()->historyView();
    bench::PaintCounter counter;
    page->listView()->viewport()->installEventFilter(&counter);
    const double open = bench::untilPainted(counter, timer);
    std::printf("history page chosen to its first painted list: %.1f ms (%d rows)\n", open, page->rowCount());

    // Let the first thumbnails arrive.
    bench::runEventLoopFor(3000);

    // A library video from the middle of the history plays: one poll opens it, one loads it
    // (the first checkpoint), then a checkpoint every five seconds of uptime.
    const MediaLibraryItem& playing = items[(100 * 37) % itemCount];
    MediaRecord record(PersistedJson::uuidString(playing.id), playing.name, {});
    playback.open({record}, false);
    auto poll = [&](double seconds) {
        clock.advance(seconds);
        session.update();
        playback.update(clock.uptime());
    };
    poll(0.016);
    engine.play(120, 10);
    poll(0.016);
    QApplication::processEvents();

    double longest = 0;
    double longestCpu = 0;
    for (int n = 0; n < checkpoints; ++n) {
        engine.next.position = 10 + 5 * (n + 1);
        timer.restart();
        const bench::ThreadUsage start = bench::ThreadUsage::now();
        poll(ContinuousPlayback::checkpointInterval);
        const double checkpoint = timer.nsecsElapsed() / 1e6;
        const bench::ThreadUsage used = bench::ThreadUsage::now().since(start);
        longest = std::max(longest, checkpoint);
        longestCpu = std::max(longestCpu, used.cpuMs);
        if (app.trace) {
            std::printf("  checkpoint %d: %.1f ms (%s)\n", n + 1, checkpoint, used.text().c_str());
        }
        // What the checkpoint set off: queued reactions and the repaints, one event pass at a time.
        QElapsedTimer after;
        after.start();
        while (after.elapsed() < 500) {
            timer.restart();
            const bench::ThreadUsage passStart = bench::ThreadUsage::now();
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            const double pass = timer.nsecsElapsed() / 1e6;
            longest = std::max(longest, pass);
            longestCpu = std::max(longestCpu, bench::ThreadUsage::now().since(passStart).cpuMs);
        }
    }
    const bool inPlace = page->historyModel().record(0).id == record.id;
    std::printf("after %d checkpoints the playing video heads the list: %s (position %s)\n", checkpoints,
                inPlace ? "yes" : "no",
                qPrintable(LibraryHistoryModel::positionText(page->historyModel().record(0)).value_or("-")));
    std::printf("GUI thread CPU in the longest interval: %.1f ms\n", longestCpu);
    std::printf("history page: open %.1f ms, checkpoint %.1f ms longest GUI stall\n", open, longest);
    return 0;
}
