// UUID-keyed maps at the sizes the files allow: the flat-array decoder with 100,000 entries, a
// snapshot with 100,000 tombstones, and the group store (loaded on the GUI thread at start-up)
// with 50,000 assignments.

#include "data/LibraryGroupStore.h"
#include "data/MediaRevisions.h"
#include "data/PortableLibrarySnapshot.h"
#include "platform/PersistedJson.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

using namespace quorvel;

namespace {

// Builds the alternating form the decoders read: key, value, key, value, so 100,000 entries make
// 200,000 elements. The keys are random, so they come in no sorted order.
QJsonArray flatMap(int entries, const std::function<QJsonValue(int)>& value)
{
    QJsonArray array;
    for (int i = 0; i < entries; ++i) {
        array.append(PersistedJson::uuidString(QUuid::createUuid()));
        array.append(value(i));
    }
    return array;
}

void decodeUuidMap100k(benchmark::State& state)
{
    // Built ahead of the loop, so that only the decoding is timed.
    const QJsonValue array = flatMap(100'000, [](int i) { return QJsonValue(i); });
    for (auto _ : state) {
        benchmark::DoNotOptimize(PersistedJson::decodeUuidMap(array));
    }
}
BENCHMARK(decodeUuidMap100k)->Unit(benchmark::kMillisecond);

// Starts from bytes, so the time covers parsing the JSON text as well as decoding the tombstones.
// The other lists stay empty to leave the tombstones as nearly all of the work.
void decodeSnapshotWith100kTombstones(benchmark::State& state)
{
    QJsonObject snapshot{
        {"version", 1},
        {"scope", "ordinary"},
        {"media", QJsonArray()},
        {"groups", QJsonArray()},
        {"assignments", QJsonArray()},
        {"tombstones", flatMap(100'000, [](int i) { return MediaRevisions(i + 1, 0, 0).toJson(); })},
        {"transitions", QJsonArray()},
    };
    const QByteArray bytes = PersistedJson::toBytes(snapshot);
    for (auto _ : state) {
        benchmark::DoNotOptimize(PortableLibrarySnapshot::decode(bytes));
    }
}
BENCHMARK(decodeSnapshotWith100kTombstones)->Unit(benchmark::kMillisecond);

void loadGroupStoreWith50kAssignments(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("library-groups.json");
    const QString group = PersistedJson::uuidString(QUuid::createUuid());
    // Every assignment names the one group defined in this same file.
    const QJsonObject file{
        {"version", 1},
        {"groups", QJsonArray{QJsonObject{{"id", group}, {"name", "Films"}, {"icon", "film"}}}},
        {"assignments", flatMap(50'000, [&](int) { return QJsonValue(group); })},
    };
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(PersistedJson::toBytes(file));
    // Closing flushes what QFile still buffers, before the first store opens the path.
    out.close();
    for (auto _ : state) {
        LibraryGroupStore store(path);
        // A store that failed to load would otherwise give a short but meaningless time. The count
        // also catches a file read only in part.
        if (!store.isAvailable() || store.assignments().size() != 50'000) {
            state.SkipWithError("the group file did not load");
            // SkipWithError() does not leave the loop by itself.
            break;
        }
    }
}
BENCHMARK(loadGroupStoreWith50kAssignments)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Takes the library's own flags out of the arguments, and so precedes the run they control.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
