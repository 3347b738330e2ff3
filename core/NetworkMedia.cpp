/*
 * Turns user text into a checked web address and guesses whether that address is a page or a media
 * file. The constructor trims the text, then runs its checks from cheap to specific: size, raw
 * characters, percent-escapes, and at last the parsed parts. The members are set only after the
 * last check, so a failure throws before any address is kept. The page guess works on the stored
 * address alone, without network access.
 */
#include "core/NetworkMedia.h"

#include "core/CharacterSets.h"

#include <QStringDecoder>

#include <optional>

namespace quorvel {

namespace {

// Counted in UTF-8 bytes after trimming; exactly 8192 still passes.
constexpr qsizetype maximumUtf8Bytes = 8192;

// Answers 0 to 15, or -1 for anything but a hex digit, which the caller must test before combining
// two digits.
int hexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Removes percent-encoding; nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<QString> removingPercentEncoding(const QByteArray& utf8)
{
    QByteArray bytes;
    bytes.reserve(utf8.size());
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if (utf8[i] != '%') {
            bytes.append(utf8[i]);
            continue;
        }
        // An escape needs two more bytes. "%4" has size 2, so at i = 0 the test 2 >= 2 rejects it,
        // while "%41" has size 3 and goes on.
        if (i + 2 >= utf8.size()) {
            return std::nullopt;
        }
        const int high = hexValue(utf8[i + 1]);
        const int low = hexValue(utf8[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // For "%41" this is 4 * 16 + 1 = 65, the letter A. Bytes are collected first and decoded
        // together later, since one character may span several escapes, as in "%C3%A9".
        bytes.append(char(high * 16 + low));
        // Skips the two digits; the loop's own step moves past the "%".
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

// Works on whole scalars, so a character outside the basic plane is tested once and not as two
// surrogates.
bool containsScalar(const QString& text, bool (*test)(char32_t))
{
    const QList<uint> scalars = text.toUcs4();
    for (uint scalar : scalars) {
        if (test(scalar)) {
            return true;
        }
    }
    return false;
}

bool isWhitespaceNewlineOrControl(char32_t scalar)
{
    return CharacterSets::isWhitespaceOrNewline(scalar) || CharacterSets::isControl(scalar);
}

} // namespace

NetworkMedia::NetworkMedia(const QString& text)
{
    const ValidationError invalid;
    const QString address = CharacterSets::trimmedWhitespaceAndNewlines(text);
    const QByteArray utf8 = address.toUtf8();
    if (utf8.size() > maximumUtf8Bytes) {
        throw invalid;
    }
    // The ends are already trimmed, so white space found here lies inside the address.
    if (containsScalar(address, &isWhitespaceNewlineOrControl)) {
        throw invalid;
    }
    const std::optional<QString> decoded = removingPercentEncoding(utf8);
    // Catches control characters hidden in escapes: "%0A" passes the raw check but is refused
    // here. White space isn't tested this time, so "%20" stays allowed.
    if (!decoded || containsScalar(*decoded, &CharacterSets::isControl)) {
        throw invalid;
    }

    // Strict mode refuses malformed input; the default tolerant mode would repair it and store
    // something other than what was checked.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        throw invalid;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        throw invalid;
    }
    const QString host = url.host();
    if (host.isEmpty()) {
        throw invalid;
    }
    // Any "@" in the authority means a user part, even an empty one.
    if (url.authority(QUrl::FullyEncoded).contains(QLatin1Char('@')) || !url.userName().isEmpty()
        || !url.password().isEmpty()) {
        throw invalid;
    }
    const int port = url.port();
    // -1 means that no port was given, which is fine; an explicit 0 is refused.
    if (port != -1 && (port < 1 || port > 65535)) {
        throw invalid;
    }
    m_url = url;
    m_displayName = host;
}

const QStringList& NetworkMedia::videoSiteDomains()
{
    // The eight sites the website downloader knows, with a second domain for seven of
    // them, then two further video-sharing sites.
    static const QStringList domains = {
        QStringLiteral("youtube.com"), QStringLiteral("youtu.be"),
        QStringLiteral("tiktok.com"),
        QStringLiteral("bilibili.com"), QStringLiteral("b23.tv"),
        QStringLiteral("weibo.com"), QStringLiteral("weibo.cn"),
        QStringLiteral("acfun.cn"), QStringLiteral("acfun.tv"),
        QStringLiteral("twitter.com"), QStringLiteral("x.com"),
        QStringLiteral("xiaohongshu.com"), QStringLiteral("xhslink.com"),
        QStringLiteral("douyin.com"), QStringLiteral("iesdouyin.com"),
        QStringLiteral("vimeo.com"), QStringLiteral("dailymotion.com"),
    };
    return domains;
}

// The order of the tests decides: a media extension wins even on a listed site, "html" or "htm"
// counts as a page on any host, and only then does the host matter.
bool NetworkMedia::isLikelyVideoPage() const
{
    static const QStringList mediaExtensions = {
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mkv"), QStringLiteral("webm"),
        QStringLiteral("mov"), QStringLiteral("avi"), QStringLiteral("ts"), QStringLiteral("m3u8"),
        QStringLiteral("mpd"), QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
        QStringLiteral("flac"), QStringLiteral("ogg"), QStringLiteral("wav"),
    };

    QString path = m_url.path(QUrl::FullyDecoded);
    // Lets "/clip.mp4/" count as "clip.mp4"; a lone "/" is kept.
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    const QString lastComponent = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = lastComponent.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 starts a hidden name, not an extension, so ".mp4" has none.
    const QString extension = dot > 0 ? lastComponent.mid(dot + 1).toLower() : QString();
    if (mediaExtensions.contains(extension)) {
        return false;
    }
    if (extension == QLatin1String("html") || extension == QLatin1String("htm")) {
        return true;
    }

    QString host = m_url.host().toLower();
    qsizetype begin = 0;
    qsizetype end = host.size();
    // Dots at either end would defeat the comparison below: "youtube.com." names the same host as
    // "youtube.com".
    while (begin < end && host[begin] == QLatin1Char('.')) {
        ++begin;
    }
    while (end > begin && host[end - 1] == QLatin1Char('.')) {
        --end;
    }
    host = host.mid(begin, end - begin);
    for (const QString& domain : videoSiteDomains()) {
        // The added dot limits the match to real subdomains: "m.youtube.com" matches,
        // "notyoutube.com" doesn't.
        if (host == domain || host.endsWith(QLatin1Char('.') + domain)) {
            return true;
        }
    }
    return false;
}

} // namespace quorvel
