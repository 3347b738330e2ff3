// Picture-in-picture at 720p: the live delay (from asking for a position to the first segment
// served that covers it) and the encoder's CPU use while it keeps pace with a real-time player.
#include "engine/pip/MPVProductPiPSource.h"
#include "platform/testsupport/MediaFixtures.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;

namespace {

// Both statics are set up once, so the two benchmarks share one clip. The folder comes first
// because the clip is made in it, and it is removed with the clip when the process exits.
QString clipPath()
{
    static QTemporaryDir folder;
    static const QString path =
        quorvel::test::MediaFixtures::videoWithAudio(folder.path(), 40, {1280, 720}, 30, "clip720.mp4");
    return path;
}

// Answers the status line, headers and body as one array, or an empty one when the connection
// fails. No Content-Length is looked at: the loop ends when the server closes the connection or
// recv() fails.
QByteArray httpGet(const QUrl& url)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(url.port()));
    QByteArray response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const QByteArray request = "GET " + url.path().toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char buffer[65536];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            response.append(buffer, n);
        }
    }
    ::close(fd);
    return response;
}

// User and system time of all this process's threads, with child processes left out. 2 s and
// 300000 µs of user time plus 1 s and 400000 µs of system time give 3.7.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Runs the event loop for `ms` without spinning, so the CPU figure is the chain's own.
void pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Keeps the event loop running until the source says it is released, so its shutdown doesn't
// overlap the next measurement.
void waitReleased(MPVProductPiPSource& source)
{
    source.requestStop();
    while (!source.released()) {
        pump(10);
    }
}

void BM_PiPLiveDelay720p(benchmark::State& state)
{
    const QString clip = clipPath();
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    double offset = 5;
    double longest = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        MPVProductPiPSource source(QUrl::fromLocalFile(clip), offset, {}, {});
        source.start();
        source.followPlaybackTime(0, false);
        const QUrl playlist(source.playlistURL());
        QByteArray segment;
        // Asks again about every 10 ms until the playlist names a segment; after 30 s the loop
        // ends with `segment` empty, which the check below reports.
        while (timer.elapsed() < 30000) {
            pump(10);
            const QByteArray list = httpGet(playlist);
            const qsizetype at = list.indexOf("segment-");
            if (list.startsWith("HTTP/1.1 200") && at >= 0) {
                QUrl first = playlist;
                // Swaps the playlist's file name for the segment's: /s/live.m3u8 and a line
                // segment-0.m4s would give /s/segment-0.m4s.
                first.setPath(playlist.path().section('/', 0, -2) + "/" + list.mid(at, list.indexOf('\n', at) - at));
                segment = httpGet(first);
                break;
            }
        }
        // Set before waitReleased(), so stopping the source isn't part of the delay.
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        longest = std::max(longest, timer.nsecsElapsed() / 1e9);
        if (!segment.startsWith("HTTP/1.1 200")) {
            state.SkipWithError("no segment served");
        }
        waitReleased(source);
        // The five iterations ask for 5, 12, 19, 26 and 33 s, a different position each time.
        offset += 7;
    }
    state.counters["maxSeconds"] = longest;
}
BENCHMARK(BM_PiPLiveDelay720p)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PiPEncoderCpu720p(benchmark::State& state)
{
    const QString clip = clipPath();
    if (clip.isEmpty()) {
        state.SkipWithError("ffmpeg could not make the clip");
        return;
    }
    for (auto _ : state) {
        MPVProductPiPSource source(QUrl::fromLocalFile(clip), 0, {}, {});
        source.start();
        // Let it fill its 4.25 s lead, then follow a player at real time for 20 s.
        QElapsedTimer warm;
        warm.start();
        while (source.metrics().value("playlistReady").toInt() != 1 && warm.elapsed() < 30000) {
            pump(10);
        }
        // Both clocks start after the warm-up, so filling the lead isn't counted.
        const double cpuStart = cpuSeconds();
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000) {
            source.followPlaybackTime(timer.elapsed() / 1000.0, false);
            pump(16);
        }
        const double wall = timer.nsecsElapsed() / 1e9;
        const double cpu = cpuSeconds() - cpuStart;
        state.SetIterationTime(wall);
        // Average number of cores in use: 5 s of CPU over 20 s of wall time is 0.25.
        state.counters["cores"] = cpu / wall;
        // The player's position ends at about `wall`, so an encodedEnd of 24.25 after 20 s leaves
        // 4.25 s in hand.
        state.counters["encodedAheadSeconds"] = source.metrics().value("encodedEnd").toDouble() - wall;
        if (!source.metrics().value("failure").toString().isEmpty()) {
            state.SkipWithError(source.metrics().value("failure").toString().toStdString().c_str());
        }
        waitReleased(source);
    }
}
BENCHMARK(BM_PiPEncoderCpu720p)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    // Has to be set before QApplication is made, which picks its platform plugin then; no display
    // is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
