#include "core/NetworkMedia.h"

#include <gtest/gtest.h>

#include <optional>

using quorvel::NetworkMedia;

namespace {

std::optional<NetworkMedia> parse(const QString& text)
{
    try {
        return NetworkMedia(text);
    } catch (const NetworkMedia::ValidationError& error) {
        EXPECT_EQ(error.value, NetworkMedia::ValidationError::invalidAddress);
        return std::nullopt;
    }
}

// An address of exactly `bytes` UTF-8 bytes.
QString addressOfLength(qsizetype bytes)
{
    const QString prefix = QStringLiteral("https://example.com/");
    return prefix + QString(bytes - prefix.size(), QLatin1Char('a'));
}

} // namespace

TEST(NetworkMedia, AcceptsAndRefusesAddresses)
{
    struct Case {
        QString text;
        bool accepted;
    };
    const Case cases[] = {
        {QStringLiteral("https://example.com/video.mp4"), true},
        {QStringLiteral("  \n\thttp://example.com/a \r\n "), true},
        {addressOfLength(8192), true},
        {addressOfLength(8193), false},
        {QStringLiteral("  ") + addressOfLength(8192) + QStringLiteral("\n"), true},
        {QStringLiteral("https://example.com/a b"), false},
        {QStringLiteral("https://example.com/a\tb"), false},
        {QStringLiteral("https://example.com/a\u00A0b"), false},
        {QStringLiteral("https://example.com/a\u200Db"), false},
        {QStringLiteral("https://example.com/a%0Ab"), false},
        {QStringLiteral("https://example.com/a%00"), false},
        {QStringLiteral("https://example.com/a%zz"), false},
        {QStringLiteral("https://example.com/a%4"), false},
        {QStringLiteral("https://example.com/a%FF"), false},
        {QStringLiteral("https://example.com/a%41b%20c"), true},
        {QStringLiteral("HTTPS://example.com/"), true},
        {QStringLiteral("ftp://example.com/a.mp4"), false},
        {QStringLiteral("file:///tmp/a.mp4"), false},
        {QStringLiteral("example.com/a.mp4"), false},
        {QStringLiteral("https:///path"), false},
        {QStringLiteral("https:path"), false},
        {QStringLiteral("https://user@example.com/"), false},
        {QStringLiteral("https://user:secret@example.com/"), false},
        {QStringLiteral("https://@example.com/"), false},
        {QStringLiteral("https://example.com:0/"), false},
        {QStringLiteral("https://example.com:1/"), true},
        {QStringLiteral("https://example.com:65535/"), true},
        {QStringLiteral("https://example.com:65536/"), false},
        {QStringLiteral("https://example.com:99999999999/"), false},
        {QStringLiteral("https://[::1]:8080/live.m3u8"), true},
        {QStringLiteral("https://example.com/a|b"), false},
        {QString(), false},
        {QStringLiteral(" \n "), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text).has_value(), c.accepted) << c.text.left(80).toStdString();
    }
}

TEST(NetworkMedia, KeepsTheAddressAndNamesItByHost)
{
    const NetworkMedia media(QStringLiteral(" https://media.example.org:8443/path/clip.mkv?x=1#t \n"));
    EXPECT_EQ(media.url(), QUrl(QStringLiteral("https://media.example.org:8443/path/clip.mkv?x=1#t")));
    EXPECT_EQ(media.displayName(), QStringLiteral("media.example.org"));
    EXPECT_EQ(media, NetworkMedia(QStringLiteral("https://media.example.org:8443/path/clip.mkv?x=1#t")));
    EXPECT_FALSE(media == NetworkMedia(QStringLiteral("https://media.example.org/path/clip.mkv")));
}

TEST(NetworkMedia, TellsVideoPagesFromMediaFiles)
{
    struct Case {
        QString text;
        bool videoPage;
    };
    const Case cases[] = {
        {QStringLiteral("https://www.youtube.com/watch?v=abc"), true},
        {QStringLiteral("https://youtu.be/abc"), true},
        {QStringLiteral("https://m.bilibili.com/video/BV1"), true},
        {QStringLiteral("https://www.youtube.com./watch?v=abc"), true},
        {QStringLiteral("https://notyoutube.com/watch"), false},
        {QStringLiteral("https://example.com/watch"), false},
        {QStringLiteral("https://www.youtube.com/clip.MP4"), false},
        {QStringLiteral("https://example.com/movie.mp4"), false},
        {QStringLiteral("https://example.com/live/index.m3u8?token=1"), false},
        {QStringLiteral("https://example.com/page.htm"), true},
        {QStringLiteral("https://example.com/Page.HTML"), true},
        {QStringLiteral("https://example.com/"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NetworkMedia(c.text).isLikelyVideoPage(), c.videoPage) << c.text.toStdString();
    }
    EXPECT_EQ(NetworkMedia::videoSiteDomains().size(), 17);
    for (const QString& domain : NetworkMedia::videoSiteDomains()) {
        EXPECT_EQ(domain, domain.toLower());
        EXPECT_FALSE(domain.startsWith(QLatin1Char('.')));
    }
}
