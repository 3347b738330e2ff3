// The library window over 10,000 items (a real database; covers grabbed from a few real clips):
// window shown to first painted grid, a search keystroke to repaint, a sort change to repaint,
// and scrolling from top to bottom (the longest event-loop stall, memory growth).
// Run under a display (xvfb-run) with the resource folder in QUORVEL_RESOURCES_DIR.

#include "app/kit/Theme.h"
#include "app/library/DownloadThumbnail.h"
#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryVideoView.h"
#include "app/library/LibraryViewControls.h"
#include "app/library/LibraryWindowState.h"
#include "app/library/LibraryView.h"
#include "app/library/LibraryWindowController.h"
#include "app/library/benchmarks/WindowBenchmarkSupport.h"
#include "data/MediaLibraryService.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <cstdio>

using namespace quorvel;

namespace {

constexpr int itemCount = 10'000;

// The second field of statm is the number of resident pages: 51200 pages of 4096 bytes are 200
// MiB. If the file cannot be read, the split yields a single empty field and the result is 0.
double residentMiB()
{
    QFile statm("/proc/self/statm");
    statm.open(QIODevice::ReadOnly);
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    bench::TracingApplication app(argc, argv);
    Theme::apply(app);

    // Declared before the service and the controller, so it is destroyed after them and the folder
    // outlives everything that uses its files.
    QTemporaryDir temp;
    const QString support = temp.filePath("support");
    const QString documents = temp.filePath("documents");
    bench::writeClipLibrary(temp.path(), support, documents, itemCount);

    MediaLibraryService service(support, documents, false);
    UserDefaults defaults(temp.filePath("defaults.ini"));
    LibraryWindowState state;
    bench::BenchPlayer player;
    LibraryWindowController controller(state, &service, player, [](const QUrl&, const MediaLibraryItem&) {}, [] {});
    controller.setDefaults(&defaults);
    std::printf("items in the library: %lld\n", qlonglong(service.entries().size()));

    QElapsedTimer timer;
    // Started before showLibrary, so the figure includes making the window and resizing it, not
    // just the painting.
    timer.start();
    controller.showLibrary(false);
    QMainWindow* window = controller.window();
    window->resize(1280, 800);
    auto* view = window->findChild<LibraryView*>();
    LibraryVideoView* grid = view->videoView();
    bench::PaintCounter counter;
    // A scroll area paints its contents on the viewport, so that is where the paint events have to
    // be counted.
    grid->viewport()->installEventFilter(&counter);
    const double firstPaint = bench::untilPainted(counter, timer);
    std::printf("window shown to first painted grid: %.1f ms\n", firstPaint);

    // Let the first covers arrive.
    bench::runEventLoopFor(3000);

    QLineEdit* field = view->controls()->searchField();
    field->setFocus();
    double worstKey = 0;
    // Going through a QByteArray gives the nine characters alone; looping over the literal itself
    // would also send its closing zero byte.
    for (const char c : QByteArray("number 12")) {
        timer.restart();
        QTest::keyClick(field, c);
        worstKey = std::max(worstKey, bench::untilPainted(counter, timer));
    }
    std::printf("search keystroke to repaint (worst of 9): %.1f ms (%d videos match)\n", worstKey,
                grid->listModel()->rowCount());
    timer.restart();
    field->clear();
    // Also set on the model directly, so the time does not depend on how the field passes its
    // change on.
    view->model().setSearch(QString());
    const double clearSearch = bench::untilPainted(counter, timer);
    std::printf("clearing the search to repaint: %.1f ms\n", clearSearch);

    timer.restart();
    view->model().setSort(MediaLibrarySort::name);
    std::printf("sort by name to repaint: %.1f ms\n", bench::untilPainted(counter, timer));
    timer.restart();
    view->model().setSort(MediaLibrarySort::size);
    std::printf("sort by size to repaint: %.1f ms\n", bench::untilPainted(counter, timer));
    timer.restart();
    // The last sort stays in force, so the scrolling below runs through the videos by date added.
    view->model().setSort(MediaLibrarySort::added);
    std::printf("sort by date added to repaint: %.1f ms\n", bench::untilPainted(counter, timer));

    // Scroll from top to bottom in 120-pixel steps, as a wheel would, one frame apart.
    QScrollBar* bar = grid->verticalScrollBar();
    const bool traceStalls = qEnvironmentVariableIsSet("QUORVEL_BENCH_TRACE_STALLS");
    // Switched on only now, so typing and sorting are not traced.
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
    // The maximum is read afresh on each pass, and setValue stops at it, so the last step may be
    // shorter: a maximum of 1000 takes eight steps to 960 and a ninth to 1000. If everything fits
    // in the window, the loop does not run.
    while (bar->value() < bar->maximum()) {
        // Zero means not sampled yet, so memory is read once, at the first step that starts in the
        // lower half. With a maximum of 1000 that is the step starting at 600.
        if (halfway == 0 && bar->value() >= bar->maximum() / 2) {
            halfway = residentMiB();
        }
        timer.restart();
        const bench::ThreadUsage stepStart = bench::ThreadUsage::now();
        bar->setValue(bar->value() + 120);
        QApplication::processEvents(QEventLoop::AllEvents);
        // Taken before the closing usage reading, so that call is not part of the stall.
        // Nanoseconds keep the fraction: 12,500,000 become 12.5 ms.
        const double stall = timer.nsecsElapsed() / 1e6;
        const bench::ThreadUsage stepUsage = bench::ThreadUsage::now().since(stepStart);
        stepCpu += stepUsage.cpuMs;
        worstStall = std::max(worstStall, stall);
        worstCpu = std::max(worstCpu, stepUsage.cpuMs);
        if (traceStalls && stall > 16) {
            std::printf("  step %d at %d: %.1f ms (%s)\n", steps, bar->value(), stall, stepUsage.text().c_str());
        }
        // Only the scroll steps go into the total; the passes between frames count towards the
        // longest stall but not the mean.
        total += stall;
        ++steps;
        // Between frames the event loop runs on its own, as it would at 60 Hz.
        QElapsedTimer frame;
        frame.start();
        while (frame.elapsed() < 16) {
            timer.restart();
            const bench::ThreadUsage idleStart = bench::ThreadUsage::now();
            // The 2 ms limit is checked between events and cannot interrupt a handler. A slow one
            // therefore makes this pass longer, and that is the stall being looked for.
            QApplication::processEvents(QEventLoop::AllEvents, 2);
            const double idle = timer.nsecsElapsed() / 1e6;
            const bench::ThreadUsage idleUsage = bench::ThreadUsage::now().since(idleStart);
            worstStall = std::max(worstStall, idle);
            worstCpu = std::max(worstCpu, idleUsage.cpuMs);
            if (traceStalls && idle > 16) {
                std::printf("  between steps %d: %.1f ms (%s)\n", steps, idle, idleUsage.text().c_str());
            }
        }
    }
    const double after = residentMiB();
    // The seconds are wall time, including the 16 ms after each step: 100 steps of 4 ms give a
    // mean of 4 ms but take at least 2 s. The max guards against dividing by zero when nothing
    // scrolled.
    std::printf("scroll top to bottom: %d steps in %.1f s; mean step %.2f ms, longest event-loop stall %.1f ms\n",
                steps, whole.elapsed() / 1000.0, total / std::max(1, steps), worstStall);
    std::printf("GUI thread CPU while scrolling: mean step %.2f ms, longest interval %.1f ms\n",
                stepCpu / std::max(1, steps), worstCpu);
    // The second-half figure is the part of the growth since the halfway sample; a small share of
    // the whole means the growth levelled off.
    std::printf("resident memory: %.1f MiB before scrolling, %.1f MiB after (growth %.1f MiB, %.1f MiB of it in the "
                "second half); cache holds %d frames\n",
                before, after, after - before, after - halfway, DownloadThumbnail::shared().count());
    return 0;
}
