// Both download journals as the coordinators read them at start-up: any "downloads.json" or
// "torrents.json" (the input's first byte chooses) never crashes the start, and a journal that
// a coordinator accepted and rewrote starts the next coordinator with the same jobs.
#include "data/DownloadCatalog.h"
#include "data/LibraryGroupStore.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "downloads/tests/FakeTorrentEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <memory>

using namespace quorvel;

namespace {

class MemoryCatalog final : public DownloadCatalog {
public:
    QList<MediaLibraryItem> stored;
    QList<MediaLibraryItem> items() override { return stored; }
    void save(const MediaLibraryItem& item) override { stored.append(item); }
    void remove(const QUuid& id) override { stored.removeIf([&](const MediaLibraryItem& i) { return i.id == id; }); }
};

QString folder()
{
    static QTemporaryDir dir(QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/quorvel-fuzz-XXXXXX")
                                                       : QDir::tempPath() + QStringLiteral("/quorvel-fuzz-XXXXXX"));
    return dir.path();
}

struct Installation {
    QString root = folder() + QStringLiteral("/run");
    MemoryCatalog catalog;
    test::FakeDownloadEngine siteEngine;
    test::FakeTorrentEngine torrentEngine;
    LibraryGroupStore groups{root + QStringLiteral("/library-groups.json")};
    std::unique_ptr<DownloadCoordinator> downloads;
    std::unique_ptr<TorrentCoordinator> torrents;

    // False when either coordinator refused its journal.
    bool start()
    {
        try {
            downloads = std::make_unique<DownloadCoordinator>(root + QStringLiteral("/Downloads"),
                                                              root + QStringLiteral("/documents"), catalog, siteEngine);
            torrents = std::make_unique<TorrentCoordinator>(root + QStringLiteral("/Torrents"), *downloads, groups,
                                                            torrentEngine);
            return true;
        } catch (...) {
            return false;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return 0;
    }
    const QString root = folder() + QStringLiteral("/run");
    QDir(root).removeRecursively();
    const bool website = data[0] == 'd';
    const QString path = root + (website ? QStringLiteral("/Downloads/downloads.json") : QStringLiteral("/Torrents/torrents.json"));
    QDir().mkpath(QFileInfo(path).path());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) {
            std::abort();
        }
        file.write(reinterpret_cast<const char*>(data) + 1, qint64(size - 1));
    }
    QList<DownloadJob> websiteJobs;
    QList<TorrentJob> torrentJobs;
    {
        Installation first;
        if (!first.start()) {
            return 0;
        }
        websiteJobs = first.downloads->jobs();
        torrentJobs = first.torrents->jobs();
    }
    Installation second;
    if (!second.start() || second.downloads->jobs() != websiteJobs || second.torrents->jobs() != torrentJobs) {
        std::abort(); // what a start wrote must start the next run the same way
    }
    return 0;
}
