// The site script's event file as the runner reads it, and the checks a final "metadata" event
// meets. Kept apart from the runner: nothing here suspends.
#include "data/CharacterCount.h"
#include "data/LibraryFailure.h"
#include "downloads/BundledDownloadEngine.h"

#include <cmath>

namespace quorvel {

namespace {

using Platform = DownloadVideo::Platform;

const QString downloadFailed = QStringLiteral("download_failed");

} // namespace

// Cuts the stream into lines across calls: what follows the last newline stays in `pending` and is
// completed by the next bytes. With "ab" pending and "c\nd" arriving, "abc" is decoded and "d" is
// kept.
std::vector<DownloadEvent> BundledDownloadEngine::readEventLines(const QByteArray& bytes, QByteArray& pending)
{
    // Checked before appending, and against all the new bytes, including lines that would be
    // decoded at once.
    if (pending.size() + bytes.size() > maximumPendingBytes) {
        throw LibraryFailure(downloadFailed);
    }
    pending.append(bytes);
    std::vector<DownloadEvent> events;
    for (;;) {
        const qsizetype feed = pending.indexOf('\n');
        if (feed < 0) {
            break;
        }
        if (feed == 0) {
            pending.remove(0, 1);
            continue;
        }
        events.push_back(DownloadEvent::decode(pending.left(feed)));
        pending.remove(0, feed + 1);
    }
    return events;
}

DownloadVideo videoFromMetadata(const DownloadEvent& event)
{
    // An event without a platform counts as youtube, so its identifier must pass the check for
    // that platform.
    const Platform platform = event.platform.value_or(Platform::youtube);
    if (!event.videoID || !validVideoID(*event.videoID, platform) || !event.title || !event.qualities
        || event.qualities->isEmpty()) {
        throw LibraryFailure(downloadFailed);
    }
    for (const qint64 quality : *event.qualities) {
        // Zero is accepted as a quality for website videos only; a negative one fails everywhere.
        if (quality < 0 || (quality == 0 && platform != Platform::website)) {
            throw LibraryFailure(downloadFailed);
        }
    }
    if (!event.defaultQuality || !event.qualities->contains(*event.defaultQuality)) {
        throw LibraryFailure(downloadFailed);
    }
    DownloadVideo video(*event.videoID, *event.title, event.duration, *event.qualities, *event.defaultQuality, platform,
                        event.shareToken, event.shareSource, event.sourceURL);
    // Needs the assembled video, and fails with its own "unsupported_url" rather than
    // "download_failed".
    validSourceLink(video);
    return video;
}

QList<DownloadPart> partsFromMetadata(const DownloadEvent& event, const DownloadVideo& video)
{
    // No parts is the normal case of a single video, not a failure.
    if (!event.parts || event.parts->isEmpty()) {
        return {};
    }
    const QList<DownloadPart>& parts = *event.parts;
    if (video.platform != Platform::bilibili || parts.size() < 2 || parts.size() > 500) {
        throw LibraryFailure(downloadFailed);
    }
    bool containsVideo = false;
    // "BV1_p3" gives "BV1". Without "_p", indexOf answers -1 and left(-1) the whole identifier; no
    // part can then equal the video, so the containsVideo check below fails.
    const QString base = video.videoID.left(video.videoID.indexOf(QLatin1String("_p")));
    for (qsizetype k = 0; k < parts.size(); ++k) {
        const DownloadPart& part = parts[k];
        containsVideo = containsVideo || part.videoID == video.videoID;
        // Parts must come in order and without gaps: index 0 has to be "_p1", index 1 "_p2". This
        // also rules out duplicates.
        if (part.videoID != base + QStringLiteral("_p") + QString::number(k + 1)
            || !userPerceivedLengthWithin(part.title, 1, 512)
            || (part.duration && (!std::isfinite(*part.duration) || *part.duration < 0))) {
            throw LibraryFailure(downloadFailed);
        }
    }
    if (!containsVideo) {
        throw LibraryFailure(downloadFailed);
    }
    return parts;
}

} // namespace quorvel
