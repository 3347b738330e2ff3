// The reference for scripts/bench/player-window-cpu: the engine's surface alone as the window,
// polled every 16 ms like the player model polls it, with no model, queue or overlays.
#include "engine/MPVEngine.h"
#include "engine/MPVPlayerView.h"

#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    quorvel::MPVEngine engine(false, false, nullptr);
    engine.surface()->resize(960, 540);
    engine.surface()->show();
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, [&] { engine.snapshot(); });
    poll.start(16);
    engine.open(QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath()));
    const int code = app.exec();
    engine.view()->shutdown();
    return code;
}
