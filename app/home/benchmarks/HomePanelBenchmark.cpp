// Times the in-player queue and history panel over a full playback store (200 history records,
// 500 queued, each a real file) and a history list of 200 thumbnails over real video files:
// opening to first paint, and the longest event-loop stall while scrolling end to end (a 1 ms
// timer measures the gaps). Run by scripts/bench/home-panel under Xvfb.

#include "app/home/HistoryThumbnail.h"
#include "app/home/PlaybackLibraryView.h"
#include "app/kit/Theme.h"
#include "app/player/PlayerModel.h"
#include "app/player/ScreenshotSettings.h"
#include "app/player/tests/FakePlayerEngine.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

using namespace quorvel;

namespace {

// Records the longest gap between ticks of a 1 ms timer while it runs.
class StallMeter : public QObject {
public:
    StallMeter()
    {
        // Coarse timers may shift their ticks, and the shift would be read as a stall.
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            // The first tick has no earlier one to compare with; -1 marks that, so the time from
            // start() to that tick is not counted.
            if (m_last >= 0)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
    }
    void start()
    {
        m_longest = 0;
        m_last = -1;
        m_clock.start();
        m_timer.start();
    }
    double stop()
    {
        m_timer.stop();
        // Nanoseconds to milliseconds: a gap of 16,700,000 gives 16.7.
        return m_longest / 1e6;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = -1;
    qint64 m_longest = 0;
};

// Scrolls `bar` from top to bottom in steps of `step` pixels, one step per 16 ms frame, and
// answers the longest stall.
double scrollEndToEnd(QScrollBar* bar, int step)
{
    StallMeter meter;
    // The jump to the top and the repaint it causes are dealt with before the meter starts, so
    // they don't count as scrolling.
    bar->setValue(0);
    QCoreApplication::processEvents();
    meter.start();
    QEventLoop loop;
    QTimer frames;
    frames.setTimerType(Qt::PreciseTimer);
    frames.setInterval(16);
    QObject::connect(&frames, &QTimer::timeout, &loop, [&] {
        // The bar limits its value to the maximum, so the end is always reached. With a maximum of
        // 100 and a step of 40 the values are 0, 40, 80 and 100, and the next tick leaves the
        // loop; a list too short to scroll leaves it on the first tick.
        if (bar->value() >= bar->maximum()) {
            loop.quit();
            return;
        }
        bar->setValue(bar->value() + step);
    });
    frames.start();
    loop.exec();
    // Let loads started by the last rows finish or wait under the meter too.
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
    return meter.stop();
}

// Runs the event loop until `widget` gets a paint event, and answers false if none came within 5
// seconds. The filter only watches: it returns false, so the widget still handles each event
// itself.
bool paintedOnce(QWidget* widget)
{
    struct Filter : QObject {
        bool painted = false;
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    } filter;
    widget->installEventFilter(&filter);
    QElapsedTimer limit;
    limit.start();
    while (!filter.painted && limit.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    widget->removeEventFilter(&filter);
    return filter.painted;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Applied before any widget exists, so the panels are measured with the fonts and colours of
    // the theme.
    Theme::apply(app);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s <folder with clip-NNN.mp4 files>\n", qPrintable(args[0]));
        return 2;
    }
    const QDir files(args[1]);
    QStringList names = files.entryList({QStringLiteral("*.mp4")}, QDir::Files, QDir::Name);
    // 200 for the history and 500 for the queue. The listing is sorted by name, so each run gives
    // the same file to the same row.
    if (names.size() < 700) {
        std::fprintf(stderr, "need 700 files, found %lld\n", qlonglong(names.size()));
        return 2;
    }

    // A full store: 200 history records (newest first) and 500 queued, each a real file.
    QDir().mkpath(PlayerModel::supportFolder());
    {
        // The inner scope closes this store before the model is created below.
        PlaybackLibraryStore store(PlayerModel::supportFolder() + QStringLiteral("/playback.sqlite"));
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QList<MediaRecord> queue;
        for (int i = 0; i < 700; ++i) {
            const QString path = files.filePath(names[i]);
            MediaRecord record(QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded),
                               QStringLiteral("A somewhat long recording name number %1 - %2").arg(i).arg(names[i]),
                               *Bookmark::create(path));
            record.duration = 8;
            // Every third record, 0, 3, 6 and so on, stands at 5.5 of its 8 seconds; the others
            // stand at the start.
            record.position = i % 3 == 0 ? 5.5 : 0;
            if (i < 200) {
                // Each record is one second older than the one before, so no two share a time and
                // their order is definite.
                record.lastPlayed = now.addSecs(-i);
                store.saveHistory(record);
            } else {
                queue << record;
            }
        }
        store.saveQueue(queue);
    }

    UserDefaults defaults(QDir::temp().filePath(QStringLiteral("quorvel-home-bench.ini")));
    PlayerModel::Environment environment;
    // A fake engine keeps real playback out of the measurement.
    environment.engineFactory = [](const PlayerEngineOptions&) { return std::make_unique<test::FakePlayerEngine>(); };
    environment.screenshotSettings = std::make_shared<ScreenshotSettings>(defaults);
    environment.inhibitsIdleSleep = false;
    PlayerModel model(false, false, nullptr, environment);
    // Checked before any timing, since figures for a partly loaded store would look valid and mean
    // nothing.
    if (!model.library() || model.library()->queue().size() != 500 || model.library()->history().size() != 200) {
        std::fprintf(stderr, "the store did not load\n");
        return 1;
    }

    QWidget window;
    window.resize(300, 700);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    window.show();
    // The window's own first show is handled here, outside the clocks below.
    QCoreApplication::processEvents();

    for (bool history : {false, true}) {
        // Set before the panel is built, so the panel opens on the right list and no switch is
        // timed.
        model.setShowingPlaybackHistory(history);
        QElapsedTimer clock;
        // The time covers building the panel, adding it to the layout, showing it and its first
        // paint.
        clock.start();
        auto* panel = new PlaybackLibraryView(model, *model.library(), &window);
        layout->addWidget(panel);
        panel->show();
        // A list view paints on its viewport, so that is the widget to watch.
        if (!paintedOnce(panel->listView()->viewport())) {
            std::fprintf(stderr, "the panel never painted\n");
            return 1;
        }
        const double openMs = clock.nsecsElapsed() / 1e6;
        const double stallMs = scrollEndToEnd(panel->listView()->verticalScrollBar(), 40);
        std::printf("panel %-7s rows %3d: open to first paint %6.1f ms, longest stall while scrolling %5.1f ms\n",
                    history ? "history" : "queue", panel->listModel().rowCount(), openMs, stallMs);
        // Removed before the next round, or the second panel would share the window's height with
        // the first.
        delete panel;
    }

    // The history list with thumbnails: 200 rows over real files; frames load while it scrolls.
    QElapsedTimer clock;
    // Creating all 200 thumbnails is part of this opening time.
    clock.start();
    auto* area = new QScrollArea(&window);
    area->setWidgetResizable(true);
    auto* rows = new QWidget(area);
    auto* rowLayout = new QVBoxLayout(rows);
    for (const MediaRecord& record : model.library()->history())
        rowLayout->addWidget(new HistoryThumbnail(record, std::nullopt, rows));
    area->setWidget(rows);
    layout->addWidget(area);
    area->show();
    paintedOnce(rows);
    const double openMs = clock.nsecsElapsed() / 1e6;
    const double stallMs = scrollEndToEnd(area->verticalScrollBar(), 30);
    int pictures = 0;
    // Counts the thumbnails that have a picture by now; loads still under way are left out. The
    // number tells whether the stall above was measured with pictures really arriving.
    for (auto* thumbnail : rows->findChildren<HistoryThumbnail*>())
        pictures += thumbnail->image().has_value() ? 1 : 0;
    std::printf("thumbnails    rows 200: open to first paint %6.1f ms, longest stall while scrolling %5.1f ms, "
                "%d pictures loaded\n",
                openMs, stallMs, pictures);
    return 0;
}
