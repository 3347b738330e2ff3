// A library of 10,000 items: loading all items, saving one, and the lookup that each playback
// checkpoint (every 5 s) makes in the library service. The library lives in TMPDIR; on a slow
// disk the commits' syncs dominate the wall time of the writes.

#include "data/MediaLibraryItem.h"
#include "data/MediaLibraryService.h"
#include "data/MediaLibraryStore.h"
#include "data/MediaRecord.h"
#include "data/benchmarks/LibraryBenchmarkSupport.h"
#include "platform/PersistedJson.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

using namespace quorvel;

namespace {

constexpr int itemCount = 10'000;

struct Library {
    QTemporaryDir temp;
    QString support;
    QString documents;
    QList<MediaLibraryItem> items;

    Library()
    {
        support = temp.filePath("support");
        documents = temp.filePath("documents");
        bench::writeLibrary(support + "/media-library.sqlite", itemCount, [&](int i) {
            const QUuid id = QUuid::createUuid();
            MediaLibraryItem item(id, QStringLiteral("Holiday video number %1").arg(i),
                                  MediaLibraryItem::Source::file("Media/" + PersistedJson::uuidString(id) + ".mp4"),
                                  QDateTime::fromSecsSinceEpoch(1'600'000'000 + i, Qt::UTC));
            item.duration = 600.5 + i;
            item.size = 700'000'000 + i;
            item.historyID = PersistedJson::uuidString(id);
            item.resume = PortableResumeState(120.25, 600.5 + i, 1.25, QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC));
            item.contentFingerprint = MediaContentFingerprint("sha256", QByteArray(32, char(i)));
            items.append(item);
            return item;
        });
        QDir().mkpath(documents + "/Media");
    }
};

Library& library()
{
    static Library shared;
    return shared;
}

void loadAllItems(benchmark::State& state)
{
    MediaLibraryStore store(library().support + "/media-library.sqlite");
    for (auto _ : state) {
        benchmark::DoNotOptimize(store.items());
    }
}
BENCHMARK(loadAllItems)->Unit(benchmark::kMillisecond);

// The first read of a newly opened store (as at start-up) decodes every row.
void loadAllItemsFirstRead(benchmark::State& state)
{
    for (auto _ : state) {
        MediaLibraryStore store(library().support + "/media-library.sqlite");
        benchmark::DoNotOptimize(store.items());
    }
}
BENCHMARK(loadAllItemsFirstRead)->Unit(benchmark::kMillisecond);

void saveOneItem(benchmark::State& state)
{
    MediaLibraryStore store(library().support + "/media-library.sqlite");
    MediaLibraryItem item = library().items[itemCount / 2];
    int round = 0;
    for (auto _ : state) {
        item.name = QStringLiteral("Renamed %1").arg(++round);
        store.save(item);
    }
}
BENCHMARK(saveOneItem)->Unit(benchmark::kMillisecond);

// The checkpoint's lookup: a record that names the oldest item by its file address, the
// last test of the walk over all entries; duration 0 makes the call stop after the lookup.
void progressLookup(benchmark::State& state)
{
    MediaLibraryService service(library().support, library().documents, false);
    const MediaLibraryItem& oldest = service.entries().last();
    MediaRecord record(MediaLibraryService::fileAddress(QFileInfo(library().documents).canonicalFilePath() + "/"
                                                        + oldest.source.value),
                       oldest.name, {});
    record.position = 30;
    record.duration = 0;
    for (auto _ : state) {
        service.recordPlaybackProgress(record);
    }
}
BENCHMARK(progressLookup)->Unit(benchmark::kMillisecond);

// The whole checkpoint as the GUI thread sees it: lookup, the kept rows and `entries` updated,
// the write queued (`recordProgress`); and with the write on the store's writer waited for
// (`recordProgressWritten`, the commit and its syncs included).
void recordProgress(benchmark::State& state, bool written)
{
    MediaLibraryService service(library().support, library().documents, false);
    const MediaLibraryItem oldest = service.entries().last();
    MediaRecord record(PersistedJson::uuidString(oldest.id), oldest.name, {});
    record.duration = 600;
    double position = 10;
    for (auto _ : state) {
        record.position = (position += 5);
        service.recordPlaybackProgress(record);
        if (!written) {
            state.PauseTiming();
        }
        QFuture<void> done = service.written();
        done.waitForFinished();
        if (!written) {
            state.ResumeTiming();
        }
    }
}
BENCHMARK_CAPTURE(recordProgress, queued, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(recordProgress, written, true)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    library();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
