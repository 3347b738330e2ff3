/*
 * Describes a video on one of the supported sites: it converts the record to and from JSON, builds
 * the page address from platform and ID, and decides which links are acceptable. Reading a video
 * ends in validSourceLink(), which sends website videos through checkWebsiteLink() and holds the
 * share values to their own patterns. The website check looks at the link twice, as raw text
 * through rawAuthority() and as parsed by QUrl, because the two can disagree about the host.
 * Tables for patterns and names are indexed by the platform's numeric value.
 */
#include "downloads/DownloadVideo.h"

#include "data/CharacterCount.h"
#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace quorvel {

namespace {

using Platform = DownloadVideo::Platform;

// The one code thrown for a refused link, whatever the reason. downloadRecoveryAction() answers
// this code with replaceLink when there is no local file.
const QString unsupportedURL = QStringLiteral("unsupported_url");

// Picks the ID pattern by the platform's numeric value, so the entries must stay in the order of
// the enum. For example, bilibili IDs carry a page number from 1 to 9999, as in "BV1234567890_p2",
// and website IDs are 64 lowercase hexadecimal digits.
const QRegularExpression& idPattern(Platform platform)
{
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{11}$")),
        QRegularExpression(QStringLiteral("^[0-9]{1,20}$")),
        QRegularExpression(QStringLiteral("^BV[A-Za-z0-9]{10}_p[1-9][0-9]{0,3}$")),
        QRegularExpression(QStringLiteral("^[1-9][0-9]{0,19}$")),
        QRegularExpression(QStringLiteral("^[1-9][0-9]{0,19}$")),
        QRegularExpression(QStringLiteral("^[1-9][0-9]{0,19}$")),
        QRegularExpression(QStringLiteral("^[0-9a-f]{24}$")),
        QRegularExpression(QStringLiteral("^[1-9][0-9]{18}$")),
        QRegularExpression(QStringLiteral("^[a-f0-9]{64}$")),
    };
    return patterns[int(platform)];
}

// The pieces of a link's authority as written: scheme, whether there is user information,
// host (without brackets' removal) and port text. Nothing when the text has no "scheme://".
struct RawAuthority {
    QString scheme;
    bool hasUserInfo = false;
    QString host;
};

std::optional<RawAuthority> rawAuthority(const QString& link)
{
    const qsizetype colon = link.indexOf(u':');
    // Covers a missing colon (-1) as well as a text that starts with one and so has no scheme.
    if (colon <= 0 || link.mid(colon + 1, 2) != QLatin1String("//")) {
        return std::nullopt;
    }
    RawAuthority raw;
    raw.scheme = link.left(colon);
    const qsizetype start = colon + 3;
    qsizetype end = start;
    while (end < link.size() && link[end] != u'/' && link[end] != u'?' && link[end] != u'#') {
        ++end;
    }
    QString authority = link.mid(start, end - start);
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) {
        raw.hasUserInfo = true;
        authority = authority.mid(at + 1);
    }
    // A bracketed IPv6 host contains colons itself, so the port cannot be found by the first
    // colon. The brackets stay on, and without a closing one the whole rest counts as the host.
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        raw.host = close < 0 ? authority : authority.left(close + 1);
    } else {
        const qsizetype portColon = authority.indexOf(u':');
        raw.host = portColon < 0 ? authority : authority.left(portColon);
    }
    return raw;
}

// By code point: a format character above U+FFFF (a tag, a musical formatting mark) is two
// UTF-16 units, neither of which has its category.
bool hasControlOrFormat(const QString& text)
{
    // A zero-width joiner (U+200D), for instance, has the category Other_Format and is found here
    // although it is invisible in the text.
    for (const char32_t code : text.toUcs4()) {
        const QChar::Category category = QChar::category(code);
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            return true;
        }
    }
    return false;
}

bool hostHasLetter(const QString& host)
{
    for (qsizetype i = 0; i < host.size(); ++i) {
        char32_t code = host[i].unicode();
        // Letters above U+FFFF take two UTF-16 units; the pair is joined before the test and its
        // second half skipped.
        if (host[i].isHighSurrogate() && i + 1 < host.size()) {
            code = QChar::surrogateToUcs4(host[i], host[i + 1]);
            ++i;
        }
        if (QChar::isLetter(code) || QChar::isMark(code)) {
            return true;
        }
    }
    return false;
}

bool hostRefused(const QString& host)
{
    static const QString wechatChannels = QStringLiteral("channels.weixin.qq.com");
    return host.isEmpty() || !host.contains(u'.') || !hostHasLetter(host) || host.contains(u':')
        || host.endsWith(QLatin1String(".local")) || host.endsWith(QLatin1String(".localhost"))
        || host.endsWith(QLatin1String(".internal")) || host.endsWith(QLatin1String(".test"))
        || host == wechatChannels || host.endsWith(u'.' + wechatChannels);
}

// A name may end in the root's dot ("localhost.", "printer.local."): it names the same host, so
// it is judged without it, as the site script does.
QString withoutTrailingDots(QString host)
{
    while (host.endsWith(u'.')) {
        host.chop(1);
    }
    return host;
}

// Throws unless the website video has an ID of the right form and a link that passes the tests
// below. The order matters: the ID line also proves that sourceURL is set before it is
// dereferenced, and the text tests run before the link is parsed.
void checkWebsiteLink(const DownloadVideo& video)
{
    if (!idPattern(Platform::website).match(video.videoID).hasMatch() || !video.sourceURL) {
        throw LibraryFailure(unsupportedURL);
    }
    const QString& link = *video.sourceURL;
    // Some URL parsers read a backslash as a slash and would end the host at a different place, so
    // a link with one is refused outright.
    if (!userPerceivedLengthWithin(link, 0, 8192) || hasControlOrFormat(link) || link.contains(u'\\')) {
        throw LibraryFailure(unsupportedURL);
    }
    // Strict mode makes a malformed link invalid, where the tolerant default would try to repair
    // it.
    const QUrl url(link, QUrl::StrictMode);
    const std::optional<RawAuthority> raw = rawAuthority(link);
    if (!url.isValid() || !raw) {
        throw LibraryFailure(unsupportedURL);
    }
    // Compared as written: QUrl would lower-case the scheme, but the raw text keeps "HTTP" and is
    // refused.
    if (raw->scheme != QLatin1String("http") && raw->scheme != QLatin1String("https")) {
        throw LibraryFailure(unsupportedURL);
    }
    if (raw->hasUserInfo || !url.userInfo().isEmpty()) {
        throw LibraryFailure(unsupportedURL);
    }
    const int port = url.port();
    // QUrl reports -1 when the link names no port. Ports 80 and 443 are accepted with either
    // scheme; 8080, for example, is refused.
    if (port != -1 && port != 80 && port != 443) {
        throw LibraryFailure(unsupportedURL);
    }
    // The host as written and the host as the URL parser reads it must both pass: the parser
    // turns "0x7f.0.0.1" into 127.0.0.1 and full-width ".ｌｏｃａｌ" into ".local". It reads a
    // name with a final dot ("0x7f.1.") as a name, so it reads the host again without it.
    QUrl bare = url;
    bare.setHost(withoutTrailingDots(url.host(QUrl::FullyDecoded)), QUrl::DecodedMode);
    if (hostRefused(withoutTrailingDots(raw->host.toLower())) || hostRefused(bare.host(QUrl::FullyDecoded).toLower())) {
        throw LibraryFailure(unsupportedURL);
    }
}

} // namespace

// Stores the values as given without checking them; the link rules are applied by
// validSourceLink(), which fromJson() calls and this constructor does not.
DownloadVideo::DownloadVideo(QString videoID, QString title, std::optional<double> duration, QList<qint64> qualities,
                             qint64 defaultQuality, Platform platform, std::optional<QString> shareToken,
                             std::optional<QString> shareSource, std::optional<QString> sourceURL)
    : platform(platform)
    , videoID(std::move(videoID))
    , title(std::move(title))
    , duration(duration)
    , qualities(std::move(qualities))
    , defaultQuality(defaultQuality)
    , shareToken(std::move(shareToken))
    , shareSource(std::move(shareSource))
    , sourceURL(std::move(sourceURL))
{
}

// platformFromRawValue() searches this list, so a platform left out of it could be written by
// rawValue() but not read back.
const QList<Platform>& DownloadVideo::allPlatforms()
{
    static const QList<Platform> all = {Platform::youtube, Platform::tiktok,      Platform::bilibili,
                                        Platform::weibo,   Platform::acfun,       Platform::twitter,
                                        Platform::xiaohongshu, Platform::douyin, Platform::website};
    return all;
}

// These names are stored in JSON and also appear in script events. They are looked up by numeric
// value, so their order must follow the enum.
QString DownloadVideo::rawValue(Platform platform)
{
    static const char* const names[] = {"youtube", "tiktok", "bilibili", "weibo", "acfun",
                                        "twitter", "xiaohongshu", "douyin", "website"};
    return QString::fromLatin1(names[int(platform)]);
}

std::optional<Platform> DownloadVideo::platformFromRawValue(const QString& raw)
{
    for (const Platform platform : allPlatforms()) {
        if (rawValue(platform) == raw) {
            return platform;
        }
    }
    return std::nullopt;
}

QString DownloadVideo::displayName(Platform platform)
{
    switch (platform) {
    case Platform::youtube: return QStringLiteral("YouTube");
    case Platform::tiktok: return QStringLiteral("TikTok");
    case Platform::bilibili: return QStringLiteral("bilibili");
    case Platform::weibo: return QStringLiteral("Weibo");
    case Platform::acfun: return QStringLiteral("AcFun");
    case Platform::twitter: return QStringLiteral("X");
    case Platform::xiaohongshu: return QStringLiteral("小红书");
    case Platform::douyin: return QStringLiteral("抖音");
    case Platform::website: return QStringLiteral("Web");
    }
    // Reached just for a value outside the cases above; leaving out a default label lets compilers
    // warn about an unhandled platform.
    return QString();
}

QString bilibiliAddress(const QString& videoID)
{
    QString path = videoID;
    // The stored ID joins video and page number, which the address needs apart: "BV1234567890_p2"
    // becomes "BV1234567890?p=2".
    path.replace(QLatin1String("_p"), QLatin1String("?p="));
    return QStringLiteral("https://www.bilibili.com/video/") + path;
}

// Most branches append the ID unchecked, so it should have passed validVideoID() before. A website
// video has no address of its own beyond sourceURL, and without one the result is an empty string.
QString DownloadVideo::address() const
{
    switch (platform) {
    case Platform::youtube: return QStringLiteral("https://www.youtube.com/watch?v=") + videoID;
    case Platform::tiktok: return QStringLiteral("https://www.tiktok.com/@_/video/") + videoID;
    case Platform::bilibili: return bilibiliAddress(videoID);
    case Platform::weibo: return QStringLiteral("https://m.weibo.cn/status/") + videoID;
    case Platform::acfun: return QStringLiteral("https://www.acfun.cn/v/ac") + videoID;
    case Platform::twitter: return QStringLiteral("https://x.com/i/status/") + videoID;
    case Platform::douyin: return QStringLiteral("https://www.douyin.com/video/") + videoID;
    case Platform::website: return sourceURL.value_or(QString());
    case Platform::xiaohongshu: {
        QUrl url;
        url.setScheme(QStringLiteral("https"));
        url.setHost(QStringLiteral("www.xiaohongshu.com"));
        url.setPath(QStringLiteral("/explore/") + videoID);
        // The query is added when at least one share value is set, which avoids a bare "?" at the
        // end of the address.
        if (shareToken || shareSource) {
            QUrlQuery query;
            if (shareToken) {
                query.addQueryItem(QStringLiteral("xsec_token"), *shareToken);
            }
            if (shareSource) {
                query.addQueryItem(QStringLiteral("xsec_source"), *shareSource);
            }
            url.setQuery(query);
        }
        // An empty string stands for an address that could not be built, for example because of an
        // ID that makes the URL invalid.
        return url.isValid() ? url.toString(QUrl::FullyEncoded) : QString();
    }
    }
    return QString();
}

// For a website this returns the host as typed in the link, with its case and without port or user
// part. A missing or unreadable link falls back to the general display name.
QString DownloadVideo::siteName() const
{
    if (platform != Platform::website) {
        return displayName(platform);
    }
    if (!sourceURL) {
        return displayName(platform);
    }
    const QUrl url(*sourceURL, QUrl::StrictMode);
    const std::optional<RawAuthority> raw = rawAuthority(*sourceURL);
    if (!url.isValid() || !raw || raw->host.isEmpty()) {
        return displayName(platform);
    }
    return raw->host;
}

QString DownloadPart::address() const { return bilibiliAddress(videoID); }

bool validVideoID(const QString& id, Platform platform) { return idPattern(platform).match(id).hasMatch(); }

// Returns quietly or throws. A source link belongs to website videos alone, and both share values
// to xiaohongshu alone; on another platform their mere presence is an error. For platforms other
// than website the ID is not looked at here, which is what validVideoID() is for.
void validSourceLink(const DownloadVideo& video)
{
    if (video.platform != Platform::website) {
        if (video.sourceURL) {
            throw LibraryFailure(unsupportedURL);
        }
    } else {
        checkWebsiteLink(video);
    }
    // The token may hold "=" and up to 512 characters, the source neither "=" nor more than 32.
    // Both need at least one character, so a set but empty value is refused.
    static const QRegularExpression token(QStringLiteral("\\A[A-Za-z0-9_=-]{1,512}\\z"));
    static const QRegularExpression source(QStringLiteral("\\A[A-Za-z0-9_-]{1,32}\\z"));
    if (video.shareToken && (video.platform != Platform::xiaohongshu || !token.match(*video.shareToken).hasMatch())) {
        throw LibraryFailure(unsupportedURL);
    }
    if (video.shareSource && (video.platform != Platform::xiaohongshu || !source.match(*video.shareSource).hasMatch())) {
        throw LibraryFailure(unsupportedURL);
    }
}

QJsonObject DownloadVideo::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("platform"), rawValue(platform));
    object.insert(QStringLiteral("videoID"), videoID);
    object.insert(QStringLiteral("title"), title);
    // Optional values are left out when unset, so that reading the object gives back an unset
    // field.
    if (duration) {
        object.insert(QStringLiteral("duration"), libraryjson::encodeDouble(*duration));
    }
    QJsonArray list;
    for (const qint64 quality : qualities) {
        list.append(PersistedJson::encodeInt64(quality));
    }
    object.insert(QStringLiteral("qualities"), list);
    object.insert(QStringLiteral("defaultQuality"), PersistedJson::encodeInt64(defaultQuality));
    if (shareToken) {
        object.insert(QStringLiteral("shareToken"), *shareToken);
    }
    if (shareSource) {
        object.insert(QStringLiteral("shareSource"), *shareSource);
    }
    if (sourceURL) {
        object.insert(QStringLiteral("sourceURL"), *sourceURL);
    }
    return object;
}

DownloadVideo DownloadVideo::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject object = requireObject(value, QStringLiteral("video"));
    DownloadVideo video;
    // Without a platform in the object, the video keeps the default platform it was constructed
    // with.
    if (const std::optional<QString> raw = optionalString(object, QStringLiteral("platform"))) {
        const std::optional<Platform> platform = platformFromRawValue(*raw);
        if (!platform) {
            throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                    QStringLiteral("Cannot initialize Platform from invalid String value %1").arg(*raw));
        }
        video.platform = *platform;
    }
    video.videoID = requireString(object, QStringLiteral("videoID"));
    video.title = requireString(object, QStringLiteral("title"));
    video.duration = optionalDouble(object, QStringLiteral("duration"));
    const QJsonArray list = toArray(require(object, QStringLiteral("qualities")), QStringLiteral("qualities"));
    for (const QJsonValue& quality : list) {
        video.qualities.append(toInt64(quality, QStringLiteral("qualities")));
    }
    video.defaultQuality = requireInt64(object, QStringLiteral("defaultQuality"));
    video.shareToken = optionalString(object, QStringLiteral("shareToken"));
    video.shareSource = optionalString(object, QStringLiteral("shareSource"));
    video.sourceURL = optionalString(object, QStringLiteral("sourceURL"));
    // Has to come last, because the check compares platform, ID, link and share values with one
    // another and needs them filled in.
    validSourceLink(video);
    return video;
}

// Checks types but not the form of the ID; address() later puts that ID into a bilibili link as it
// stands.
DownloadPart DownloadPart::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject object = requireObject(value, QStringLiteral("part"));
    DownloadPart part;
    part.videoID = requireString(object, QStringLiteral("videoID"));
    part.title = requireString(object, QStringLiteral("title"));
    part.duration = optionalDouble(object, QStringLiteral("duration"));
    return part;
}

} // namespace quorvel
