#pragma once
// One line of the site script's "events.jsonl".

#include "downloads/DownloadJob.h"
#include "downloads/DownloadVideo.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace quorvel {

struct DownloadEvent {
    QString event;
    std::optional<QString> code;
    std::optional<QString> diagnostic;
    std::optional<QString> file;
    std::optional<double> downloaded;
    std::optional<double> total;
    std::optional<DownloadVideo::Platform> platform;
    std::optional<QString> videoID;
    std::optional<QString> shareToken;
    std::optional<QString> shareSource;
    std::optional<QString> sourceURL;
    std::optional<QString> title;
    std::optional<double> duration;
    std::optional<QList<qint64>> qualities;
    std::optional<qint64> defaultQuality;
    std::optional<QList<DownloadPart>> parts;
    std::optional<QList<DownloadPreview::Stream>> streams;

    // One line (without its line feed). Throws JsonDecodingError when it is not one object of
    // the event's form: a listed key of the wrong type, an unknown platform, no "event" string.
    static DownloadEvent decode(const QByteArray& line);
};

// The thirteen codes the script may report.
const QStringList& siteScriptErrorCodes();

} // namespace quorvel
