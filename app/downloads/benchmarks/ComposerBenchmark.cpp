// Both composers of the add-download sheet with long lists, under a display: a torrent draft of
// many video files and a website video of many parts, each from the engine's answer to the list
// painted ("show"), and one file's check box from the change to the repaint ("toggle", the median
// of 20). Prints one line:
//   torrent composer <n> files: show <ms> ms, toggle <ms> ms; website composer <n> parts: show <ms> ms
// With a folder as third argument it also saves both composers as PNG files there.
// Usage: downloads_composer_benchmark <files> <parts> [screenshot folder]

#include "app/downloads/DownloadComposerModel.h"
#include "app/downloads/DownloadComposerView.h"
#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentComposerModel.h"
#include "app/downloads/TorrentComposerView.h"
#include "app/kit/Theme.h"
#include "data/MediaLibraryService.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "downloads/tests/FakeTorrentEngine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

using namespace quorvel;

namespace {

template <typename Predicate>
bool waitFor(Predicate done, int limitMs = 600000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) {
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    return true;
}

// Lays out and paints everything pending, as the next frame would.
void settle(QWidget& window)
{
    QApplication::processEvents();
    window.repaint();
    QApplication::processEvents();
}

double ms(qint64 nanoseconds) { return nanoseconds / 1e6; }

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <files> <parts> [screenshot folder]\n", argv[0]);
        return 2;
    }
    const int files = std::atoi(argv[1]);
    const int parts = std::atoi(argv[2]);
    const QString shots = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    Theme::apply(app);
    QTemporaryDir scratch;
    test::FakeDownloadEngine siteEngine;
    test::FakeTorrentEngine torrentEngine;
    torrentEngine.holdInspects = true;
    torrentEngine.metadata.infoHash = QStringLiteral("00112233445566778899aabbccddeeff00112233");
    torrentEngine.metadata.name = QStringLiteral("A season of many episodes");
    for (int i = 0; i < files; ++i) {
        torrentEngine.metadata.files.append(
            {i, QStringLiteral("Season/Episode %1 - a title of some length.mp4").arg(i + 1, 5, 10, QLatin1Char('0')),
             qint64(700) * 1024 * 1024 + i, true});
    }
    MediaLibraryService library(scratch.filePath("support"), scratch.filePath("documents"), false);
    DownloadCoordinator downloads(scratch.filePath("support/Downloads"), scratch.filePath("documents"), library,
                                  siteEngine);
    TorrentCoordinator torrents(scratch.filePath("support/Torrents"), downloads, library.groups(), torrentEngine);
    DownloadWindowState state;
    QElapsedTimer clock;

    // Torrent composer.
    double torrentShow = 0;
    std::vector<double> toggles;
    {
        TorrentComposerView view(torrents, library.groups(), state);
        view.resize(520, 560);
        view.show();
        settle(view);
        view.model().setAddress(QStringLiteral("magnet:?xt=urn:btih:") + torrentEngine.metadata.infoHash);
        view.model().analyze();
        if (!waitFor([&] { return !torrentEngine.inspects.isEmpty(); })) {
            return 1;
        }
        clock.start();
        torrentEngine.released = true;
        if (!waitFor([&] { return view.model().draft().has_value(); })) {
            return 1;
        }
        settle(view);
        torrentShow = ms(clock.nsecsElapsed());
        for (int i = 0; i < 20; ++i) {
            const qint64 index = (i * 7919) % std::max(1, files);
            clock.restart();
            view.model().setFileSelected(index, !view.model().selected().contains(index));
            settle(view);
            toggles.push_back(ms(clock.nsecsElapsed()));
        }
        if (!shots.isEmpty()) {
            view.grab().save(shots + "/torrent-composer.png");
        }
    }
    std::sort(toggles.begin(), toggles.end());

    // Website composer.
    double websiteShow = 0;
    {
        DownloadComposerView view(downloads, state);
        view.resize(520, 560);
        view.show();
        settle(view);
        view.model().setAddress(QStringLiteral("https://www.bilibili.com/video/BV1xx411c7mD"));
        view.model().analyze();
        if (!waitFor([&] { return !siteEngine.resolutions.isEmpty(); })) {
            return 1;
        }
        DownloadResolution resolution;
        resolution.video = DownloadVideo(QStringLiteral("BV1xx411c7mD_p1"), QStringLiteral("A long series"), 60.0,
                                         {1080, 720}, 1080, DownloadVideo::Platform::bilibili);
        for (int i = 1; i <= parts; ++i) {
            resolution.parts.append({QStringLiteral("BV1xx411c7mD_p%1").arg(i),
                                     QStringLiteral("Part %1 of the series").arg(i), 60.0 + i});
        }
        clock.restart();
        siteEngine.resolutions.last()->resolution = resolution;
        if (!waitFor([&] { return view.model().video().has_value(); })) {
            return 1;
        }
        settle(view);
        websiteShow = ms(clock.nsecsElapsed());
        if (!shots.isEmpty()) {
            view.grab().save(shots + "/website-composer.png");
        }
    }
    std::printf("torrent composer %d files: show %.0f ms, toggle %.1f ms; website composer %d parts: show %.0f ms\n",
                files, torrentShow, toggles[toggles.size() / 2], parts, websiteShow);
    return 0;
}
