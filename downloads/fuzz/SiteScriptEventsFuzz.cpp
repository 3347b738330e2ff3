// The site script's "events.jsonl" as the runner reads it: any bytes, cut into reads of any size,
// never crash the reader; however the reads cut the file, the same events come out (or the same
// line fails); and every "metadata" event that decodes meets the engine's result checks, whose
// videos then pass the source-link check and read back from their journal form unchanged.
// The first input byte picks the read size (1 to 256 bytes); the rest is the file.
#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "downloads/BundledDownloadEngine.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <vector>

using namespace quorvel;

namespace {

struct Reading {
    std::vector<DownloadEvent> events;
    QByteArray pending;
    bool failed = false;
};

Reading readInChunks(const QByteArray& file, qsizetype chunk)
{
    Reading reading;
    for (qsizetype offset = 0; offset < file.size(); offset += chunk) {
        try {
            for (DownloadEvent& event : BundledDownloadEngine::readEventLines(file.mid(offset, chunk), reading.pending)) {
                reading.events.push_back(std::move(event));
            }
        } catch (const JsonDecodingError&) {
            reading.failed = true;
            break;
        } catch (const LibraryFailure&) {
            reading.failed = true;
            break;
        }
        if (reading.pending.size() > BundledDownloadEngine::maximumPendingBytes) {
            std::abort();
        }
    }
    return reading;
}

bool sameEvent(const DownloadEvent& a, const DownloadEvent& b)
{
    return a.event == b.event && a.code == b.code && a.file == b.file && a.videoID == b.videoID
        && a.platform == b.platform && a.sourceURL == b.sourceURL && a.qualities == b.qualities
        && a.defaultQuality == b.defaultQuality && a.parts == b.parts && a.streams == b.streams;
}

void checkResult(const DownloadEvent& event)
{
    if (event.event != QLatin1String("metadata")) {
        return;
    }
    try {
        const DownloadVideo video = videoFromMetadata(event);
        validSourceLink(video); // what the engine accepted passes again
        if (DownloadVideo::fromJson(video.toJson()) != video) {
            std::abort();
        }
        const QList<DownloadPart> parts = partsFromMetadata(event, video);
        if (!parts.isEmpty() && (parts.size() < 2 || parts.size() > 500)) {
            std::abort();
        }
    } catch (const LibraryFailure& failure) {
        if (failure.code() != QLatin1String("download_failed") && failure.code() != QLatin1String("unsupported_url")) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return 0;
    }
    const qsizetype chunk = qsizetype(data[0]) + 1;
    const QByteArray file(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    const Reading whole = readInChunks(file, qMax<qsizetype>(file.size(), 1));
    const Reading pieces = readInChunks(file, chunk);
    if (file.size() <= BundledDownloadEngine::maximumPendingBytes) {
        // A failing read drops what it decoded, so only successful readings are compared.
        if (whole.failed != pieces.failed) {
            std::abort();
        }
        if (!whole.failed) {
            if (whole.events.size() != pieces.events.size() || whole.pending != pieces.pending) {
                std::abort();
            }
            for (std::size_t i = 0; i < whole.events.size(); ++i) {
                if (!sameEvent(whole.events[i], pieces.events[i])) {
                    std::abort();
                }
            }
        }
    }
    for (const DownloadEvent& event : pieces.events) {
        checkResult(event);
    }
    return 0;
}
