// The worker's event stream as the engine reads it: any bytes, delivered whole or split at the
// positions the input's first bytes choose, give the same events and the same failure; the
// stream never crashes, and the end of a run is judged the same way.
#include "data/LibraryFailure.h"
#include "downloads/TorrentEvents.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

namespace {

QString describe(const TorrentEvent& event)
{
    QStringList parts{event.event, event.code.value_or("-"), event.infoHash.value_or("-"), event.name.value_or("-"),
                      event.metadataFile.value_or("-")};
    for (const std::optional<qint64>& number :
         {event.downloaded, event.total, event.downloadRate, event.uploadRate, event.peers}) {
        parts << (number ? QString::number(*number) : QStringLiteral("-"));
    }
    if (event.files) {
        for (const TorrentEvent::File& file : *event.files) {
            parts << QString::number(file.index) << file.path << QString::number(file.size)
                  << QString::number(file.isVideo.value_or(false));
        }
    }
    if (event.preview) {
        parts << QString::number(event.preview->index) << event.preview->file << QString::number(event.preview->length);
    }
    return parts.join(u'\x1f');
}

struct Run {
    QStringList events;
    bool failed = false;
    QString judged;
};

// Feeds the chunks to one stream, as the engine does, and judges the end.
Run feed(const QList<QByteArray>& chunks)
{
    Run run;
    int progress = 0;
    TorrentEventStream stream([&](const TorrentProgress&) { ++progress; }, 4096);
    for (const QByteArray& chunk : chunks) {
        try {
            for (const TorrentEvent& event : stream.split(chunk)) {
                run.events << describe(event);
            }
        } catch (const LibraryFailure&) {
            run.failed = true;
            break;
        }
    }
    TorrentEventStream handled([&](const TorrentProgress&) { ++progress; }, 4096);
    try {
        for (const QByteArray& chunk : chunks) {
            handled.handle(chunk);
        }
        run.judged = describe(handled.judge(0, false));
    } catch (const LibraryFailure& failure) {
        run.judged = failure.code();
    }
    return run;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    // The first two bytes are the gaps between cut positions; the rest is the output.
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 2, qsizetype(size - 2));
    const Run whole = feed({bytes});
    QList<QByteArray> chunks;
    qsizetype at = 0;
    for (std::size_t n = 0; at < bytes.size(); ++n) {
        const qsizetype step = 1 + data[n % 2] % 97;
        chunks << bytes.mid(at, step);
        at += step;
    }
    const Run split = feed(chunks);
    if (whole.failed != split.failed || whole.judged != split.judged) {
        std::abort();
    }
    // A stream that fails keeps what earlier chunks already handed out; one that does not
    // hands out the same events wherever the output was cut.
    if (!whole.failed && whole.events != split.events) {
        std::abort();
    }
    return 0;
}
