/*
 * Turns one line of script output into a DownloadEvent and holds the list of error codes. decode()
 * first demands a single JSON object, then copies the listed keys by type, handing platform, parts
 * and streams to the decoders of DownloadVideo, DownloadPart and DownloadPreview. It judges form
 * alone: a code outside siteScriptErrorCodes() or a stream pair that DownloadPreview::isValid()
 * would refuse still decodes, so such checks are left to the caller.
 */
#include "downloads/DownloadEvent.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

namespace {

JsonDecodingError notAnEvent()
{
    return JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("The line is not one JSON object."));
}

} // namespace

const QStringList& siteScriptErrorCodes()
{
    static const QStringList codes = {
        QStringLiteral("unsupported_url"),     QStringLiteral("multiple_urls"),     QStringLiteral("audio_export_no_track"),
        QStringLiteral("audio_export_error"),  QStringLiteral("unsupported_video"), QStringLiteral("unavailable_video"),
        QStringLiteral("unavailable_part"),    QStringLiteral("quality_unavailable"), QStringLiteral("invalid_media"),
        QStringLiteral("disk_full"),           QStringLiteral("download_failed"),   QStringLiteral("login_required"),
        QStringLiteral("drm_protected")};
    return codes;
}

DownloadEvent DownloadEvent::decode(const QByteArray& line)
{
    using namespace libraryjson;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    // An array such as [1] parses without error yet is no event, and an empty line is a parse
    // error; both end here.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw notAnEvent();
    }
    const QJsonObject o = document.object();
    DownloadEvent e;
    e.event = requireString(o, QStringLiteral("event"));
    e.code = optionalString(o, QStringLiteral("code"));
    e.diagnostic = optionalString(o, QStringLiteral("diagnostic"));
    e.file = optionalString(o, QStringLiteral("file"));
    e.downloaded = optionalDouble(o, QStringLiteral("downloaded"));
    e.total = optionalDouble(o, QStringLiteral("total"));
    // A missing platform leaves the field unset, whereas a name that platformFromRawValue() does
    // not know rejects the whole line.
    if (const std::optional<QString> platform = optionalString(o, QStringLiteral("platform"))) {
        e.platform = DownloadVideo::platformFromRawValue(*platform);
        if (!e.platform) {
            throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("Unknown platform."));
        }
    }
    e.videoID = optionalString(o, QStringLiteral("videoID"));
    e.shareToken = optionalString(o, QStringLiteral("shareToken"));
    e.shareSource = optionalString(o, QStringLiteral("shareSource"));
    e.sourceURL = optionalString(o, QStringLiteral("sourceURL"));
    e.title = optionalString(o, QStringLiteral("title"));
    e.duration = optionalDouble(o, QStringLiteral("duration"));
    // An empty array yields a set but empty list, which stays distinct from a missing key, where
    // the field remains unset.
    if (!isAbsent(o.value(QStringLiteral("qualities")))) {
        QList<qint64> qualities;
        for (const QJsonValue& v : toArray(o.value(QStringLiteral("qualities")), QStringLiteral("qualities"))) {
            qualities.append(toInt64(v, QStringLiteral("qualities")));
        }
        e.qualities = qualities;
    }
    e.defaultQuality = optionalInt64(o, QStringLiteral("defaultQuality"));
    if (!isAbsent(o.value(QStringLiteral("parts")))) {
        QList<DownloadPart> parts;
        for (const QJsonValue& v : toArray(o.value(QStringLiteral("parts")), QStringLiteral("parts"))) {
            parts.append(DownloadPart::fromJson(v));
        }
        e.parts = parts;
    }
    if (!isAbsent(o.value(QStringLiteral("streams")))) {
        // DownloadPreview::fromJson() expects an object holding "streams", so the bare value is
        // wrapped again to reuse its decoding; from the result just the list is kept.
        const QJsonObject wrapper{{QStringLiteral("streams"), o.value(QStringLiteral("streams"))}};
        e.streams = DownloadPreview::fromJson(wrapper).streams;
    }
    return e;
}

} // namespace quorvel
