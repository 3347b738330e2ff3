// Exports the audio of a file into a new work folder of a library's media folder, as the
// library's export does; the test's stand-in ffprobe or ffmpeg holds it inside the export until
// the test kills it.
//   audio_export_crash_helper <media folder> <source> <binaries>

#include "data/MediaFileStorage.h"
#include "playback/BundledAudioExporter.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

namespace {

QCoro::Task<void> exportInto(QString media, QString source, QString binaries)
{
    const QString work = quorvel::MediaFileStorage::newExportWorkPath(media);
    try {
        const quorvel::BundledAudioExporter exporter(binaries);
        auto exported = exporter.exportAudio(QUrl::fromLocalFile(source), QUrl::fromLocalFile(work));
        co_await std::move(exported);
        std::printf("exported\n");
    } catch (...) {
        std::printf("failed\n");
    }
    std::fflush(stdout);
    QCoreApplication::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        return 2;
    }
    exportInto(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    return app.exec();
}
