// Measures two goals of the player window (run by scripts/bench/player-overlay-paints):
// 1. With real libmpv playing a clip for 10 s and the controls hidden, how often anything of the
//    view other than the video itself paints (goal: never while nothing visible changes); the
//    same with the controls shown, for comparison.
// 2. Dragging the seek slider across a 2-hour clip (a scripted engine): seeks sent while
//    dragging (goal: none; one at release), whether the thumb stays under the pointer at every
//    move, and the time the bar spends per mouse move.
#include "app/player/PlaybackToolbar.h"
#include "app/player/PlayerModel.h"
#include "app/player/PlayerView.h"
#include "app/player/PlayerViewModel.h"
#include "app/player/tests/FakePlayerEngine.h"
#include "playback/PlayerSession.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

using namespace quorvel;

namespace {

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) {
        QTest::qWait(10);
    }
    return done();
}

// Counts paint events of the view's widgets outside the video surface.
class PaintCounter final : public QObject {
public:
    PaintCounter(QWidget* view, QWidget* surface) : m_view(view), m_surface(surface) {}
    int count = 0;
    QMap<QString, int> byName;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (m_view->isAncestorOf(w) && w != m_surface && !(m_surface && m_surface->isAncestorOf(w))) {
                ++count;
                ++byName[w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName()];
            }
        }
        return false;
    }

private:
    QWidget* m_view;
    QWidget* m_surface;
};

int overlayPaints(const QString& clip, int seconds)
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")));
    PlayerModel::Environment environment;
    environment.inhibitsIdleSleep = false;
    PlayerModel model(false, false, nullptr, environment);
    PlayerView view(model, defaults);
    view.resize(960, 600);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "no window\n");
        return 1;
    }
    model.open({QUrl::fromLocalFile(QFileInfo(clip).absoluteFilePath())}, false);
    if (!waitFor([&] { return model.session().snapshot().state == PlaybackState::playing; }, 20000)) {
        std::fprintf(stderr, "the clip does not play\n");
        return 1;
    }
    QTest::qWait(500);
    PaintCounter counter(&view, model.engine().surface());
    qApp->installEventFilter(&counter);

    // Controls hidden: the pointer left the video.
    view.viewModel().activationChanged(true);
    view.viewModel().pointerLeftVideo(false);
    QTest::qWait(300);
    counter.count = 0;
    counter.byName.clear();
    QTest::qWait(seconds * 1000);
    const int hidden = counter.count;
    const auto hiddenBy = counter.byName;

    // Controls shown (a key every second keeps them up).
    counter.count = 0;
    counter.byName.clear();
    QElapsedTimer shown;
    shown.start();
    while (shown.elapsed() < seconds * 1000) {
        view.viewModel().keyActivity();
        QTest::qWait(1000);
    }
    qApp->removeEventFilter(&counter);
    std::printf("overlay paints over %d s of playback, controls hidden: %d\n", seconds, hidden);
    for (auto it = hiddenBy.begin(); it != hiddenBy.end(); ++it) {
        std::printf("  %s: %d\n", qPrintable(it.key()), it.value());
    }
    std::printf("overlay paints over %d s of playback, controls shown:  %d\n", seconds, counter.count);
    for (auto it = counter.byName.begin(); it != counter.byName.end(); ++it) {
        std::printf("  %s: %d\n", qPrintable(it.key()), it.value());
    }
    std::printf("snapshot position at the end: %.1f s\n", model.session().snapshot().position);
    model.close();
    waitFor([&] { return model.session().isIdle(); }, 5000);
    return 0;
}

int scrubbing()
{
    QTemporaryDir dir;
    UserDefaults defaults(dir.filePath(QStringLiteral("d.ini")));
    test::FakePlayerEngine* engine = nullptr;
    PlayerModel::Environment environment;
    environment.inhibitsIdleSleep = false;
    environment.engineFactory = [&engine](const PlayerEngineOptions&) {
        auto made = std::make_unique<test::FakePlayerEngine>();
        made->fake.stopsAtOnce = true;
        engine = made.get();
        return made;
    };
    // A preview player keeps no store and opens no files itself, so the session gets a lease.
    PlayerModel model(false, true, nullptr, environment);
    PlayerView view(model, defaults);
    view.resize(1280, 700);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "the player window never showed\n");
        return 1;
    }
    model.session().open(test::fileLease(dir.filePath(QStringLiteral("two-hours.mp4"))), 0);
    if (!waitFor([&] { return engine->fake.opened.size() == 1; }, 3000)) {
        std::fprintf(stderr, "nothing opened\n");
        return 1;
    }
    engine->fake.play(7200, 600);
    QTest::qWait(100);
    view.viewModel().activationChanged(true);
    view.viewModel().keyActivity();
    QTest::qWait(100);
    PlaybackSlider* slider = view.toolbar()->seekSlider();
    const int y = slider->height() / 2;
    const int from = slider->positionOf(600);
    const int to = slider->width() - 8;
    const int seeksBefore = int(engine->fake.seeks.size());
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(from, y));
    int moves = 0;
    int off = 0;
    QElapsedTimer t;
    t.start();
    for (int x = from; x <= to; ++x, ++moves) {
        QTest::mouseMove(slider, QPoint(x, y));
        // Playback goes on underneath, as it would.
        engine->fake.next.position += 0.016;
        model.session().update();
        if (slider->positionOf(slider->value()) != x) {
            ++off;
        }
    }
    const double perMove = double(t.nsecsElapsed()) / 1000.0 / std::max(1, moves);
    const int duringDrag = int(engine->fake.seeks.size()) - seeksBefore;
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(to, y));
    const int atRelease = int(engine->fake.seeks.size()) - seeksBefore - duringDrag;
    std::printf("scrubbing a 2-hour clip: %d mouse moves, %d seeks while dragging, %d at release (to %.0f s)\n",
                moves, duringDrag, atRelease, engine->fake.seeks.isEmpty() ? 0.0 : engine->fake.seeks.last());
    std::printf("thumb away from the pointer on %d of %d moves; %.1f us per move (with a session update)\n", off,
                moves, perMove);
    return duringDrag == 0 && atRelease == 1 && off == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s clip [seconds]\n", argv[0]);
        return 2;
    }
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    const int a = overlayPaints(QString::fromLocal8Bit(argv[1]), seconds);
    const int b = scrubbing();
    return a || b;
}
