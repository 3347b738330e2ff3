// Open-to-first-rendered-frame through MPVEngine's view, polled every 16 ms as the player window
// polls it. Prints one line per run ("first_frame_ms <ms>") for scripts/bench/engine-first-frame.
#include "engine/MPVEngine.h"
#include "engine/MPVPlayerView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>

using namespace quorvel;

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: %s <media file> [runs]\n", argv[0]);
        return 2;
    }
    const QUrl url = QUrl::fromLocalFile(args.at(1));
    // A count that isn't a number becomes 0, so no run is made and the exit code is still 0.
    const int runs = args.size() > 2 ? args.at(2).toInt() : 7;

    for (int run = 0; run < runs; ++run) {
        MPVEngine engine(false, false, nullptr);
        engine.surface()->resize(1920, 1080);
        engine.surface()->show();
        // The clock starts only after the window is exposed, so the time to create and show it
        // isn't counted.
        while (!engine.surface()->windowHandle() || !engine.surface()->windowHandle()->isExposed()) {
            app.processEvents(QEventLoop::AllEvents, 5);
        }

        QElapsedTimer clock;
        qint64 firstFrame = -1;
        // Frames are drawn and swapped inside the poll.
        QTimer poll;
        poll.setTimerType(Qt::PreciseTimer);
        QObject::connect(&poll, &QTimer::timeout, [&]() {
            engine.snapshot();
            // Only the first hit is kept. The count is looked at once per 16 ms tick, so the
            // figure can lie about one tick after the frame itself.
            if (firstFrame < 0 && engine.view()->renderedFrames() > 0) {
                firstFrame = clock.nsecsElapsed();
            }
        });
        clock.start();
        engine.open(url);
        poll.start(16);
        while (firstFrame < 0 && clock.elapsed() < 20000) {
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        poll.stop();
        // A run with no frame within 20 s prints -1.00; 83250000 ns prints as 83.25.
        std::printf("first_frame_ms %.2f\n", firstFrame < 0 ? -1.0 : firstFrame / 1e6);
        std::fflush(stdout);
        engine.view()->shutdown();
    }
    return 0;
}
