// Tracks and subtitles.
#include "engine/MPVPlayerView.h"

#include "engine/MPVStreamCallbacks.h"
#include "engine/MPVValues.h"

#include <QFile>

#include <mpv/client.h>

#include <algorithm>
#include <cmath>

namespace quorvel {

using mpvvalues::fixed;
using mpvvalues::mapValue;
using mpvvalues::nodeText;

// Starts an asynchronous read of "track-list" and keeps its request id in m_trackRefresh. A second
// call overwrites that id, so it names the newest request, and updatingTracks() stays true while
// it is set.
void MPVPlayerView::requestTrackList()
{
    const std::uint64_t id = ++m_serial;
    m_trackRefresh = id;
    if (mpv_get_property_async(m_handle, id, "track-list", MPV_FORMAT_NODE) < 0) {
        // No reply will come for a request that was not queued: with the id left set,
        // updatingTracks() would go on reporting a refresh.
        m_trackRefresh = 0;
        ++m_controlFailureID;
    }
}

// Puts the track state back to its defaults: no tracks, nothing selected, no delays, the primary
// subtitle at 100 and the secondary at 0. The refresh and reseek ids are dropped too, but
// m_controlRequests is not touched, so updatingTracks() can still be true afterwards.
void MPVPlayerView::clearTracks()
{
    m_audioOnly = false;
    m_tracks.clear();
    m_audioTrackID.reset();
    m_primarySubtitleID.reset();
    m_secondarySubtitleID.reset();
    m_primarySubtitleDelay = 0;
    m_secondarySubtitleDelay = 0;
    m_primarySubtitlePosition = 100;
    m_secondarySubtitlePosition = 0;
    m_trackRefresh = 0;
    m_reseekAfterControls = false;
    m_reseekRequest = 0;
}

// True while a control request, a track list read or a reseek is still pending; each of the three
// is enough.
bool MPVPlayerView::updatingTracks() const
{
    return !m_controlRequests.isEmpty() || m_trackRefresh != 0 || m_reseekRequest != 0;
}

// Seeks to the position the view already has, so that the picture is decoded again without moving.
// "exact" keeps the seek from landing on a nearby keyframe instead.
void MPVPlayerView::reseekInPlace()
{
    const QByteArray target = mpvvalues::fixed("%.6f", m_position);
    const char* command[] = {"seek", target.constData(), "absolute+exact", nullptr};
    const std::uint64_t id = ++m_serial;
    if (mpv_command_async(m_handle, id, command) < 0) {
        // With no seek under way there is nothing to wait for, so the track list is asked for at
        // once.
        requestTrackList();
        return;
    }
    // Set only once the command is queued; until it is cleared, updatingTracks() stays true.
    m_reseekRequest = id;
}

// Rebuilds the track list and the three selections from libmpv's node. Everything is gathered in
// locals and assigned at the end, so a null or wrongly typed node leaves the old state whole,
// while an empty array clears it.
void MPVPlayerView::readTracks(const mpv_node* trackList)
{
    if (!trackList || trackList->format != MPV_FORMAT_NODE_ARRAY || !trackList->u.list) {
        return;
    }
    // Each key is kept only when libmpv gives it in the format it is known by.
    static const std::pair<const char*, mpv_format> keys[] = {
        {"id", MPV_FORMAT_INT64},        {"type", MPV_FORMAT_STRING},     {"title", MPV_FORMAT_STRING},
        {"lang", MPV_FORMAT_STRING},     {"codec", MPV_FORMAT_STRING},    {"external", MPV_FORMAT_FLAG},
        {"selected", MPV_FORMAT_FLAG},   {"main-selection", MPV_FORMAT_INT64}, {"albumart", MPV_FORMAT_FLAG},
    };
    QList<QVariantMap> result;
    bool hasAudio = false;
    bool hasVideo = false;
    std::optional<QString> audio;
    std::optional<QString> primary;
    std::optional<QString> secondary;

    for (int i = 0; i < trackList->u.list->num; ++i) {
        const mpv_node& entry = trackList->u.list->values[i];
        if (entry.format != MPV_FORMAT_NODE_MAP || !entry.u.list) {
            continue;
        }
        QVariantMap track;
        for (const auto& [key, format] : keys) {
            const mpv_node* value = mapValue(entry, key);
            if (!value || value->format != format) {
                continue;
            }
            if (format == MPV_FORMAT_INT64) {
                track.insert(QString::fromLatin1(key), QVariant::fromValue<qint64>(value->u.int64));
            } else if (format == MPV_FORMAT_FLAG) {
                // Flags are stored as qint64, like the integers, because flagSet() below accepts
                // no other type.
                track.insert(QString::fromLatin1(key), QVariant::fromValue<qint64>(value->u.flag ? 1 : 0));
            } else if (const auto text = nodeText(*value)) {
                track.insert(QString::fromLatin1(key), *text);
            }
        }
        const QVariant typeValue = track.value(QStringLiteral("type"));
        const QString type = typeValue.typeId() == QMetaType::QString ? typeValue.toString() : QString();
        const auto flagSet = [&track](const char* key) {
            const QVariant value = track.value(QString::fromLatin1(key));
            return value.typeId() == QMetaType::LongLong && value.toLongLong() != 0;
        };
        if (type == QLatin1String("audio")) {
            hasAudio = true;
        }
        // Album art is listed by libmpv as a video track. It is not counted, so a song with a
        // cover picture still ends up as audio only.
        if (type == QLatin1String("video") && !flagSet("albumart")) {
            hasVideo = true;
        }
        // Video tracks have done their part by setting hasVideo; only audio and subtitle tracks go
        // into the list.
        if (type != QLatin1String("sub") && type != QLatin1String("audio")) {
            continue;
        }
        const QVariant idValue = track.value(QStringLiteral("id"));
        // A track without an integer id could not be selected later, so it is left out, though an
        // audio track has already been counted in hasAudio.
        if (idValue.typeId() != QMetaType::LongLong) {
            continue;
        }
        const QString id = QString::number(idValue.toLongLong());
        // The number is replaced by its text, the form in which the select methods take a track
        // id: 3 becomes "3".
        track.insert(QStringLiteral("id"), id);
        result.append(track);
        if (flagSet("selected")) {
            if (type == QLatin1String("audio")) {
                audio = id;
            } else {
                const QVariant mainSelection = track.value(QStringLiteral("main-selection"));
                // Two subtitles can be selected at once, and main-selection tells them apart: 1 is
                // the secondary slot, while 0 or a missing value counts as the primary.
                const bool inSecondSlot = mainSelection.typeId() == QMetaType::LongLong && mainSelection.toLongLong() == 1;
                (inSecondSlot ? secondary : primary) = id;
            }
        }
    }
    // Needs at least one audio track, so an empty list is not audio only.
    m_audioOnly = hasAudio && !hasVideo;
    m_tracks = result;
    m_audioTrackID = audio;
    m_primarySubtitleID = primary;
    m_secondarySubtitleID = secondary;
}

// Sends a subtitle file to libmpv as a control request. Local files are accepted at any time a
// file is loaded, the private scheme only during private playback; every other address is dropped
// without being recorded as failed.
void MPVPlayerView::addSubtitleURL(const QUrl& url)
{
    if (!m_loaded || m_fence.requested || m_privacyObscured) {
        return;
    }
    if (!url.isLocalFile() && !(m_privatePlayback && url.scheme() == QLatin1String(MPVStreamCallbacks::scheme))) {
        return;
    }
    // A local file goes in the file system's own encoding, an address fully percent-encoded.
    const QByteArray argument =
        url.isLocalFile() ? QFile::encodeName(url.toLocalFile()) : url.toString(QUrl::FullyEncoded).toUtf8();
    QString path = url.path();
    // Trailing slashes would leave the title empty: "/a/b.srt/" is cut to "/a/b.srt", which gives
    // "b.srt". A lone "/" is kept.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QByteArray title = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1).toUtf8();
    // "auto" adds the track without asking for it to be selected.
    const char* command[] = {"sub-add", argument.constData(), "auto", title.constData(), nullptr};
    const std::uint64_t id = sendControl(command);
    if (id != 0) {
        // The request id leads back to the address when the reply comes. An id of 0 means nothing
        // was sent, so the address goes straight to the failed list.
        m_subtitleImports.insert(id, url);
    } else {
        m_failedSubtitleURLs.append(url);
    }
}

// Swapping with an empty list hands over the failures and clears them in one step, so each is
// reported once.
QList<QUrl> MPVPlayerView::takeFailedSubtitleURLs()
{
    QList<QUrl> taken;
    taken.swap(m_failedSubtitleURLs);
    return taken;
}

// No track id means "no", which turns the audio off.
void MPVPlayerView::selectAudioTrack(const std::optional<QString>& trackID)
{
    if (!m_loaded || m_fence.requested) {
        return;
    }
    setControlProperty("aid", trackID ? trackID->toUtf8().constData() : "no");
}

void MPVPlayerView::selectPrimarySubtitle(const std::optional<QString>& primary,
                                          const std::optional<QString>& secondary)
{
    if (!m_loaded || m_fence.requested) {
        return;
    }
    // Emptying the secondary slot first never asks libmpv to show one track in both slots.
    setControlProperty("secondary-sid", "no");
    setControlProperty("sid", primary ? primary->toUtf8().constData() : "no");
    // The same track in both slots is refused by leaving the secondary on "no": primary "2" with
    // secondary "2" shows track 2 once.
    if (secondary && secondary != primary) {
        setControlProperty("secondary-sid", secondary->toUtf8().constData());
    }
    // libmpv 0.35 reads no packets of a track chosen again while paused until the picture moves:
    // once the choice is made, the paused picture is sought again where it stands.
    m_reseekAfterControls = true;
}

// Clamps to one minute either way, so 90 is sent as "60.0000". NaN has to be turned away first,
// because std::clamp would let it through. The secondary slot is ignored unless
// m_secondarySubtitleTiming is set.
void MPVPlayerView::setSubtitleDelay(double seconds, bool secondary)
{
    if (!m_loaded || !std::isfinite(seconds) || m_fence.requested || (secondary && !m_secondarySubtitleTiming)) {
        return;
    }
    setControlProperty(secondary ? "secondary-sub-delay" : "sub-delay",
                       fixed("%.4f", std::clamp(seconds, -60.0, 60.0)).constData());
}

// Keeps the position within 0 to 100 and writes it whole when m_integerSubtitlePosition is set:
// 33.333 becomes "33", otherwise "33.33".
void MPVPlayerView::setSubtitlePosition(double percent, bool secondary)
{
    if (!m_loaded || !std::isfinite(percent) || m_fence.requested || (secondary && !m_secondarySubtitleTiming)) {
        return;
    }
    const double clamped = std::clamp(percent, 0.0, 100.0);
    setControlProperty(secondary ? "secondary-sub-pos" : "sub-pos",
                       fixed(m_integerSubtitlePosition ? "%.0f" : "%.2f", clamped).constData());
}

} // namespace quorvel
