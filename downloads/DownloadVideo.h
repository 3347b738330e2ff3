#pragma once
// A video that the site script resolved: its site, the site's identifier, title, duration and
// offered qualities, plus what is needed to reach its page again. Plain values, any thread.

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class QJsonValue;

namespace quorvel {

struct DownloadVideo {
    enum class Platform { youtube, tiktok, bilibili, weibo, acfun, twitter, xiaohongshu, douyin, website };

    Platform platform = Platform::youtube;
    QString videoID;
    QString title;
    std::optional<double> duration;
    QList<qint64> qualities;
    qint64 defaultQuality = 0;
    std::optional<QString> shareToken;
    std::optional<QString> shareSource;
    std::optional<QString> sourceURL;

    DownloadVideo() = default;
    DownloadVideo(QString videoID, QString title, std::optional<double> duration, QList<qint64> qualities,
                  qint64 defaultQuality, Platform platform = Platform::youtube,
                  std::optional<QString> shareToken = std::nullopt, std::optional<QString> shareSource = std::nullopt,
                  std::optional<QString> sourceURL = std::nullopt);

    // The page address of the video; the empty string when it cannot be built.
    QString address() const;
    // The platform's display name; for website videos the host of the source link as written.
    QString siteName() const;

    friend bool operator==(const DownloadVideo&, const DownloadVideo&) = default;

    QJsonObject toJson() const;
    // Throws JsonDecodingError for a malformed object and LibraryFailure "unsupported_url" when
    // the decoded video fails validSourceLink.
    static DownloadVideo fromJson(const QJsonValue& value);

    static QString rawValue(Platform platform);
    static std::optional<Platform> platformFromRawValue(const QString& raw);
    static QString displayName(Platform platform);
    static const QList<Platform>& allPlatforms();
};

// One part of a multi-part (bilibili) video; read from the script's "metadata" event only.
struct DownloadPart {
    QString videoID;
    QString title;
    std::optional<double> duration;

    QString id() const { return videoID; }
    QString address() const;

    friend bool operator==(const DownloadPart&, const DownloadPart&) = default;

    // Throws JsonDecodingError.
    static DownloadPart fromJson(const QJsonValue& value);
};

struct DownloadResolution {
    DownloadVideo video;
    QList<DownloadPart> parts;
};

bool validVideoID(const QString& id, DownloadVideo::Platform platform);
// The source-link and share-data check; throws LibraryFailure "unsupported_url".
void validSourceLink(const DownloadVideo& video);
// The bilibili page address of a bilibili part identifier ("BV…_pN" -> "/video/BV…?p=N").
QString bilibiliAddress(const QString& videoID);

} // namespace quorvel
