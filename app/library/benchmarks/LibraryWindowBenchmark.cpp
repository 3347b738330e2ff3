// The library window over 10,000 items (a real database; covers grabbed from a few real clips):
// window shown to first painted grid, a search keystroke to repaint, a sort change to repaint,
// and scrolling from top to bottom (the longest event-loop stall, memory growth).
// Run under a display (xvfb-run) with the resource folder in QUORVEL_RESOURCES_DIR.

#include "app/kit/Theme.h"
#include "app/library/DownloadThumbnail.h"
#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryPlayer.h"
#include "app/library/LibraryVideoView.h"
#include "app/library/LibraryViewControls.h"
#include "app/library/MacLibraryState.h"
#include "app/library/MacLibraryView.h"
#include "app/library/MacLibraryWindowController.h"
#include "data/MediaLibraryService.h"
#include "data/benchmarks/LibraryBenchmarkSupport.h"
#include "platform/PersistedJson.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

using namespace quorvel;

namespace {

// What the calling thread did over an interval: CPU time, switches away from it (voluntary: it
// blocked on something; involuntary: it was preempted) and page faults. The machine may be
// shared, so a long interval with little CPU time is a wait or a preemption, not work.
struct ThreadUsage {
    double cpuMs = 0;
    long waits = 0;
    long preemptions = 0;
    long minorFaults = 0;
    long majorFaults = 0;

    static ThreadUsage now()
    {
        ThreadUsage u;
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        u.cpuMs = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
        rusage r{};
        ::getrusage(RUSAGE_THREAD, &r);
        u.waits = r.ru_nvcsw;
        u.preemptions = r.ru_nivcsw;
        u.minorFaults = r.ru_minflt;
        u.majorFaults = r.ru_majflt;
        return u;
    }
    ThreadUsage since(const ThreadUsage& start) const
    {
        return {cpuMs - start.cpuMs, waits - start.waits, preemptions - start.preemptions,
                minorFaults - start.minorFaults, majorFaults - start.majorFaults};
    }
    std::string text() const
    {
        char line[160];
        std::snprintf(line, sizeof line, "cpu %.1f ms, %ld waits, %ld preemptions, %ld+%ld faults", cpuMs, waits,
                      preemptions, minorFaults, majorFaults);
        return line;
    }
};

// With the stall trace on, names every event whose delivery took longer than a frame.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool trace = false;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!trace) {
            return QApplication::notify(receiver, event);
        }
        QElapsedTimer timer;
        timer.start();
        const ThreadUsage start = ThreadUsage::now();
        const int type = int(event->type());
        const QByteArray name = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        if (timer.nsecsElapsed() > 16'000'000) {
            std::printf("  event %d to %s: %.1f ms (%s)\n", type, name.constData(), timer.nsecsElapsed() / 1e6,
                        ThreadUsage::now().since(start).text().c_str());
        }
        return result;
    }
};

constexpr int itemCount = 10'000;

class NoPlayer : public LibraryPlayer {
public:
    ContinuousPlayback* library() const override { return nullptr; }
    void setShowsLibrary(bool) override {}
    void setShowingPlaybackHistory(bool) override {}
    MediaRecord makeManagedRecord(const QUrl&, const MediaLibraryItem&) override { return {}; }
    void setManagedSubtitles(const std::optional<MediaLibraryItem>&, const std::optional<QUrl>&) override {}
    void presentOpenPanel(bool) override {}
    void forgetLastFile() override {}
};

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

double residentMiB()
{
    QFile statm("/proc/self/statm");
    statm.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// Runs the event loop until the widget has painted once more; answers the milliseconds taken.
double untilPainted(PaintCounter& counter, QElapsedTimer& timer)
{
    const int before = counter.paints;
    while (counter.paints == before) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return timer.nsecsElapsed() / 1e6;
}

QString makeClip(const QString& folder, int n, const QString& source)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clip%1.mp4").arg(n));
    QProcess ffmpeg;
    ffmpeg.start("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     source, "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                     "yuv420p", path});
    ffmpeg.waitForFinished(60000);
    return path;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    TracingApplication app(argc, argv);
    Theme::apply(app);

    QTemporaryDir temp;
    const QString support = temp.filePath("support");
    const QString documents = temp.filePath("documents");
    QDir().mkpath(documents + "/Media");
    const QStringList sources{"testsrc=size=1280x720:rate=25", "testsrc2=size=1280x720:rate=25",
                              "smptebars=size=1280x720:rate=25", "color=c=0x1d4e89:size=1280x720:rate=25"};
    QStringList clips;
    for (int i = 0; i < sources.size(); ++i) {
        clips << makeClip(temp.path(), i, sources[i]);
    }

    bench::writeLibrary(support + "/media-library.sqlite", itemCount, [&](int i) {
        const QUuid id = QUuid::createUuid();
        const QString relative = "Media/" + PersistedJson::uuidString(id) + ".mp4";
        // Every item has its own managed file: a hard link to one of the clips.
        ::link(QFile::encodeName(clips[i % clips.size()]).constData(),
               QFile::encodeName(documents + "/" + relative).constData());
        MediaLibraryItem item(id, QStringLiteral("Holiday video number %1").arg(i), MediaLibraryItem::Source::file(relative),
                              QDateTime::fromSecsSinceEpoch(1'600'000'000 + i, Qt::UTC));
        item.duration = 2.0;
        item.size = QFileInfo(clips[i % clips.size()]).size();
        return item;
    });

    MediaLibraryService service(support, documents, false);
    UserDefaults defaults(temp.filePath("defaults.ini"));
    MacLibraryState state;
    NoPlayer player;
    MacLibraryWindowController controller(state, &service, player, [](const QUrl&, const MediaLibraryItem&) {}, [] {});
    controller.setDefaults(&defaults);
    std::printf("items in the library: %lld\n", qlonglong(service.entries().size()));

    QElapsedTimer timer;
    timer.start();
    controller.showLibrary(false);
    QMainWindow* window = controller.window();
    window->resize(1280, 800);
    auto* view = window->findChild<MacLibraryView*>();
    LibraryVideoView* grid = view->videoView();
    PaintCounter counter;
    grid->viewport()->installEventFilter(&counter);
    const double firstPaint = untilPainted(counter, timer);
    std::printf("window shown to first painted grid: %.1f ms\n", firstPaint);

    // Let the first covers arrive.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 3000) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }

    QLineEdit* field = view->controls()->searchField();
    field->setFocus();
    double worstKey = 0;
    for (const char c : QByteArray("number 12")) {
        timer.restart();
        QTest::keyClick(field, c);
        worstKey = std::max(worstKey, untilPainted(counter, timer));
    }
    std::printf("search keystroke to repaint (worst of 9): %.1f ms (%d videos match)\n", worstKey,
                grid->listModel()->rowCount());
    timer.restart();
    field->clear();
    view->model().setSearch(QString());
    const double clearSearch = untilPainted(counter, timer);
    std::printf("clearing the search to repaint: %.1f ms\n", clearSearch);

    timer.restart();
    view->model().setSort(MediaLibrarySort::name);
    std::printf("sort by name to repaint: %.1f ms\n", untilPainted(counter, timer));
    timer.restart();
    view->model().setSort(MediaLibrarySort::size);
    std::printf("sort by size to repaint: %.1f ms\n", untilPainted(counter, timer));
    timer.restart();
    view->model().setSort(MediaLibrarySort::added);
    std::printf("sort by date added to repaint: %.1f ms\n", untilPainted(counter, timer));

    // Scroll from top to bottom in 120-pixel steps, as a wheel would, one frame apart.
    QScrollBar* bar = grid->verticalScrollBar();
    const bool traceStalls = qEnvironmentVariableIsSet("QUORVEL_BENCH_TRACE_STALLS");
    app.trace = traceStalls;
    const double before = residentMiB();
    double worstStall = 0;
    // The GUI thread's own work, which the machine's load does not inflate.
    double worstCpu = 0;
    double stepCpu = 0;
    double total = 0;
    int steps = 0;
    QElapsedTimer whole;
    whole.start();
    // Growth that levels off is the caches filling; growth that goes on is a leak.
    double halfway = 0;
    while (bar->value() < bar->maximum()) {
        if (halfway == 0 && bar->value() >= bar->maximum() / 2) {
            halfway = residentMiB();
        }
        timer.restart();
        const ThreadUsage stepStart = ThreadUsage::now();
        bar->setValue(bar->value() + 120);
        QApplication::processEvents(QEventLoop::AllEvents);
        const double stall = timer.nsecsElapsed() / 1e6;
        const ThreadUsage stepUsage = ThreadUsage::now().since(stepStart);
        stepCpu += stepUsage.cpuMs;
        worstStall = std::max(worstStall, stall);
        worstCpu = std::max(worstCpu, stepUsage.cpuMs);
        if (traceStalls && stall > 16) {
            std::printf("  step %d at %d: %.1f ms (%s)\n", steps, bar->value(), stall, stepUsage.text().c_str());
        }
        total += stall;
        ++steps;
        // Between frames the event loop runs on its own, as it would at 60 Hz.
        QElapsedTimer frame;
        frame.start();
        while (frame.elapsed() < 16) {
            timer.restart();
            const ThreadUsage idleStart = ThreadUsage::now();
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            const double idle = timer.nsecsElapsed() / 1e6;
            const ThreadUsage idleUsage = ThreadUsage::now().since(idleStart);
            worstStall = std::max(worstStall, idle);
            worstCpu = std::max(worstCpu, idleUsage.cpuMs);
            if (traceStalls && idle > 16) {
                std::printf("  between steps %d: %.1f ms (%s)\n", steps, idle, idleUsage.text().c_str());
            }
        }
    }
    const double after = residentMiB();
    std::printf("scroll top to bottom: %d steps in %.1f s; mean step %.2f ms, longest event-loop stall %.1f ms\n",
                steps, whole.elapsed() / 1000.0, total / std::max(1, steps), worstStall);
    std::printf("GUI thread CPU while scrolling: mean step %.2f ms, longest interval %.1f ms\n",
                stepCpu / std::max(1, steps), worstCpu);
    std::printf("resident memory: %.1f MiB before scrolling, %.1f MiB after (growth %.1f MiB, %.1f MiB of it in the "
                "second half); cache holds %d frames\n",
                before, after, after - before, after - halfway, DownloadThumbnail::shared().count());
    return 0;
}
