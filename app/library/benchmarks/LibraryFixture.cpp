// Writes, into the application folders of the current HOME, a media library of <count> videos
// and a full playback history of them, for benchmarks that drive the real program: the first
// video is <clip> (the one the benchmark plays, and the latest in the history), the others are
// hard links to a few small generated clips. Prints the played video's managed path.
// Usage: library_fixture <clip> <count>

#include "app/library/benchmarks/WindowBenchmarkSupport.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/AppFolders.h"
#include "platform/Clock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

using namespace quorvel;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3 || QString(argv[2]).toInt() < 1) {
        std::fprintf(stderr, "usage: %s <clip> <count>\n", argv[0]);
        return 2;
    }
    const QString played = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int count = QString(argv[2]).toInt();
    const QString support = AppFolders::applicationSupport();
    const QString documents = AppFolders::documents();
    QDir().mkpath(documents + "/Media");
    QDir().mkpath(support);

    QTemporaryDir scratch;
    const QStringList sources{"testsrc=size=1280x720:rate=25", "testsrc2=size=1280x720:rate=25",
                              "smptebars=size=1280x720:rate=25", "color=c=0x1d4e89:size=1280x720:rate=25"};
    QStringList clips;
    for (int i = 0; i < sources.size(); ++i) {
        clips << bench::makeClip(scratch.path(), i, sources[i]);
    }
    QList<MediaLibraryItem> items;
    bench::writeLibrary(support + "/media-library.sqlite", count, [&](int i) {
        const QUuid id = QUuid::createUuid();
        const QString relative = "Media/" + PersistedJson::uuidString(id) + ".mp4";
        const QString file = i == 0 ? played : clips[i % clips.size()];
        // A hard link, as the library's own files are; a copy across file systems.
        if (::link(QFile::encodeName(file).constData(), QFile::encodeName(documents + "/" + relative).constData()) != 0) {
            QFile::copy(file, documents + "/" + relative);
        }
        MediaLibraryItem item(id, i == 0 ? QStringLiteral("Played video") : QStringLiteral("Holiday video number %1").arg(i),
                              MediaLibraryItem::Source::file(relative),
                              QDateTime::fromSecsSinceEpoch(1'600'000'000 + i, Qt::UTC));
        item.duration = 2.0;
        item.size = QFileInfo(file).size();
        items << item;
        return item;
    });

    // The history's newest record is the played video.
    Clock& clock = SystemClock::shared();
    PlaybackLibraryStore store(support + "/playback.sqlite");
    const int records = std::min<int>(PlaybackLibraryStore::historyLimit, count);
    for (int i = records - 1; i >= 0; --i) {
        const MediaLibraryItem& item = items[(i * 37) % count];
        MediaRecord record(PersistedJson::uuidString(item.id), item.name, {});
        record.position = 1;
        record.duration = item.duration.value_or(0);
        record.lastPlayed = clock.now().addSecs(-60 * (i + 1));
        store.saveHistory(record);
    }
    std::printf("%s\n", qPrintable(documents + "/" + items[0].source.value));
    return 0;
}
