// Imports one plain file into a new vault and reads it back through VaultReader, sequentially
// and at random 1 MiB offsets; also times unlocking by password. Prints one "name seconds"
// line per measurement, and the peak resident size after the import ("import_peak_rss", KiB).
//
// usage: vault_store_benchmark PLAIN_FILE WORK_FOLDER [RANDOM_READS]

#include "vault/VaultReader.h"
#include "vault/VaultStore.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>

#include <cstdio>
#include <ctime>

#include <sys/resource.h>

using namespace quorvel;

namespace {

void report(const char* name, qint64 nanoseconds)
{
    std::printf("%s %.3f\n", name, double(nanoseconds) / 1e9);
    std::fflush(stdout);
}

// CPU seconds of the whole process (the store works on its executor's thread): on a busy
// machine this shows the cost apart from waiting for a core.
double processCpu()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void reportCpu(const char* name, double since)
{
    std::printf("%s_cpu %.3f\n", name, processCpu() - since);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PLAIN_FILE WORK_FOLDER [RANDOM_READS]\n", argv[0]);
        return 2;
    }
    const QString plain = QString::fromLocal8Bit(argv[1]);
    const QString work = QString::fromLocal8Bit(argv[2]);
    const int randomReads = argc > 3 ? std::atoi(argv[3]) : 1024;
    const QString password = QStringLiteral("benchmark password");

    try {
        VaultStore store(work + QStringLiteral("/vault"), nullptr);
        store.create(password).waitForFinished();
        store.lock().waitForFinished();

        QElapsedTimer timer;
        timer.start();
        double cpu = processCpu();
        store.unlock(password).waitForFinished();
        report("unlock", timer.nsecsElapsed());
        reportCpu("unlock", cpu);

        timer.restart();
        cpu = processCpu();
        const VaultItem item = store.importFile(plain, QStringLiteral("bench"), std::nullopt, std::nullopt,
                                                std::nullopt, std::nullopt, VaultCancellation())
                                   .result();
        report("import", timer.nsecsElapsed());
        reportCpu("import", cpu);
        // The import comes before anything else that holds much: the peak so far is its own.
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("import_peak_rss %ld\n", usage.ru_maxrss);

        const VaultStore::Descriptor d = store.descriptor(item.id).result();
        VaultReader reader(d.url, d.key, d.identifier);
        timer.restart();
        cpu = processCpu();
        quint64 offset = 0;
        while (offset < reader.length()) {
            offset += quint64(reader.read(offset, VaultReader::maximumRead).size());
        }
        report("sequential_read", timer.nsecsElapsed());
        reportCpu("sequential_read", cpu);

        QRandomGenerator random(42);
        const quint64 last = reader.length() > quint64(VaultReader::maximumRead)
            ? reader.length() - quint64(VaultReader::maximumRead) : 0;
        timer.restart();
        for (int i = 0; i < randomReads; ++i) {
            reader.read(random.bounded(last + 1), VaultReader::maximumRead);
        }
        report("random_reads", timer.nsecsElapsed());
        std::printf("random_read_count %d\nbytes %llu\n", randomReads, static_cast<unsigned long long>(reader.length()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    return 0;
}
