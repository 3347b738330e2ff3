// The importer sheet of the private page over a library of 10,000 videos (a real database, a
// managed file for each, the real check of whether each may move): the sheet created and shown
// to its list painted, and a tick in a row to the list painted again.
// Run under a display (xvfb-run) with the resource folder in QUORVEL_RESOURCES_DIR.

#include "app/kit/Theme.h"
#include "app/library/benchmarks/WindowBenchmarkSupport.h"
#include "app/private/PrivateMoves.h"
#include "app/privateviews/PrivateLibraryImporter.h"
#include "data/MediaLibraryService.h"
#include "data/benchmarks/LibraryBenchmarkSupport.h"
#include "platform/PersistedJson.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QListView>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace quorvel;

namespace {

constexpr int itemCount = 10'000;

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
    QApplication app(argc, argv);
    Theme::apply(app);
    // Fewer runs for a slow build: QUORVEL_BENCH_OPENS, QUORVEL_BENCH_TICKS.
    const int opens = std::max(1, qEnvironmentVariableIntValue("QUORVEL_BENCH_OPENS") ?: 5);
    const int ticks = std::max(1, qEnvironmentVariableIntValue("QUORVEL_BENCH_TICKS") ?: 30);

    QTemporaryDir temp;
    const QString support = temp.filePath("support");
    const QString documents = temp.filePath("documents");
    QDir().mkpath(documents + "/Media");
    bench::writeLibrary(support + "/media-library.sqlite", itemCount, [&](int i) {
        const QUuid id = QUuid::createUuid();
        const QString relative = "Media/" + PersistedJson::uuidString(id) + ".mp4";
        QFile file(documents + "/" + relative);
        file.open(QIODevice::WriteOnly);
        file.write("v");
        MediaLibraryItem item(id, QStringLiteral("Holiday video number %1").arg(i), MediaLibraryItem::Source::file(relative),
                              QDateTime::fromSecsSinceEpoch(1'600'000'000 + i, Qt::UTC));
        item.size = 250'000'000 + qint64(i) * 1'000;
        return item;
    });
    MediaLibraryService service(support, documents, false);
    std::printf("videos in the library: %lld\n", qlonglong(service.entries().size()));

    // What the private space answers, over the real library.
    PrivateMoveContext context;
    context.library = &service;
    context.documents = documents;
    PrivateSpaceAccess access;
    access.unlocked = [] { return true; };
    access.busy = [] { return false; };
    access.libraryEntries = [&service] { return service.entries(); };
    access.canMoveIntoPrivate = [&context](const QSet<QUuid>& ids) {
        return PrivateMoves::canMoveIntoPrivate(context, false, {}, nullptr, ids);
    };
    access.moveIntoPrivate = [](const QSet<QUuid>&) {};

    // The first window of a process pays for the display connection, fonts and styles; in the
    // program the library window has paid that before any sheet opens over it.
    {
        PrivateSpaceAccess none;
        PrivateLibraryImporter warmUp(none);
        bench::PaintCounter counter;
        warmUp.installEventFilter(&counter);
        QElapsedTimer timer;
        timer.start();
        warmUp.show();
        bench::untilPainted(counter, timer);
    }

    QList<double> opened;
    QList<double> ticked;
    for (int run = 0; run < opens; ++run) {
        bench::PaintCounter counter;
        QElapsedTimer timer;
        timer.start();
        auto importer = std::make_unique<PrivateLibraryImporter>(access);
        importer->list()->viewport()->installEventFilter(&counter);
        importer->show();
        opened << bench::untilPainted(counter, timer);

        if (run == 0) {
            // A tick in the rows on screen, one after another.
            for (int t = 0; t < ticks; ++t) {
                const QUuid id = service.entries()[t % 10].id;
                timer.restart();
                importer->model().setSelected(id, !importer->model().isSelected(id));
                ticked << bench::untilPainted(counter, timer);
            }
        }
        importer.reset();
        QApplication::processEvents();
    }
    for (int run = 0; run < opens; ++run) {
        std::printf("open %d: %.1f ms\n", run + 1, opened[run]);
    }
    std::printf("tick: min %.1f ms, max %.1f ms over %d ticks (the first %.1f ms)\n",
                *std::min_element(ticked.begin(), ticked.end()), *std::max_element(ticked.begin(), ticked.end()), ticks,
                ticked.first());
    std::printf("private importer %d videos: open %.1f ms, tick %.1f ms\n", itemCount, median(opened), median(ticked));
    return 0;
}
