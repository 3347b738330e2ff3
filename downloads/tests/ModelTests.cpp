// The website download values: identifier patterns, page addresses, the source-link check,
// the JSON forms, preview validity and the recovery table.

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "downloads/DownloadJob.h"
#include "downloads/DownloadVideo.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace quorvel;
using Platform = DownloadVideo::Platform;
using State = DownloadJob::State;

namespace {

// The identifier is 64 lower-case hex digits, which the website pattern accepts, so a video built
// here passes or fails the source check on its link alone.
DownloadVideo website(const QString& link)
{
    return DownloadVideo(QString(64, u'a'), QStringLiteral("t"), std::nullopt, {0}, 0, Platform::website, std::nullopt,
                         std::nullopt, link);
}

// Turns the throwing check into a bool. A refusal must also carry the code "unsupported_url": with
// another code the expectation fails the test, although the caller still gets false. Exceptions of
// other types are not caught and fail the test by themselves.
bool passes(const DownloadVideo& video)
{
    try {
        validSourceLink(video);
        return true;
    } catch (const LibraryFailure& failure) {
        EXPECT_EQ(failure.code(), QStringLiteral("unsupported_url"));
        return false;
    }
}

// Malformed text gives an empty object, not an error. A typo in a literal therefore looks like
// missing keys, which could satisfy an EXPECT_THROW for the wrong reason.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

} // namespace

TEST(DownloadVideoTest, IdentifierPatternsPerPlatform)
{
    struct Case {
        Platform platform;
        const char* id;
        bool valid;
    };
    // Many rows sit on either side of an edge: 11 against 10 characters for youtube, part 9999
    // against 10000 for bilibili, 19 against 18 digits for douyin, 20 against 21 for acfun. A
    // leading zero is refused for douyin and weibo but accepted for tiktok, so the numeric
    // patterns are not interchangeable.
    const Case cases[] = {
        {Platform::youtube, "dQw4w9WgXcQ", true},
        {Platform::youtube, "a-b_c-d_e-f", true},
        {Platform::youtube, "dQw4w9WgXc", false},
        {Platform::youtube, "dQw4w9WgXc!", false},
        {Platform::youtube, "dQw4w9WgXcQ\n", true}, // "$" also matches before a final line feed
        {Platform::bilibili, "BV1xx411c7mD_p1", true},
        {Platform::bilibili, "BV1xx411c7mD_p9999", true},
        {Platform::bilibili, "BV1xx411c7mD_p10000", false},
        {Platform::bilibili, "BV1xx411c7mD_p0", false},
        {Platform::bilibili, "BV1xx411c7mD", false},
        {Platform::douyin, "7123456789012345678", true},
        {Platform::douyin, "0123456789012345678", false},
        {Platform::douyin, "712345678901234567", false},
        {Platform::weibo, "1", true},
        {Platform::weibo, "01", false},
        {Platform::acfun, "12345678901234567890", true},
        {Platform::acfun, "123456789012345678901", false},
        {Platform::twitter, "0", false},
        {Platform::tiktok, "0123", true},
        {Platform::tiktok, "123456789012345678901", false},
        {Platform::xiaohongshu, "0123456789abcdef01234567", true},
        {Platform::xiaohongshu, "0123456789ABCDEF01234567", false},
        {Platform::website, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {Platform::website, "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeF", false},
    };
    for (const Case& c : cases) {
        // The platform and identifier are printed because a failed expectation does not stop the
        // loop, and several rows may fail in one run.
        EXPECT_EQ(validVideoID(QString::fromUtf8(c.id), c.platform), c.valid)
            << DownloadVideo::rawValue(c.platform).toStdString() << " " << c.id;
    }
}

TEST(DownloadVideoTest, PageAddressesAndSiteNames)
{
    // The part number travels inside the identifier: "_p2" is cut from the path and comes back as
    // "?p=2".
    DownloadVideo video(QStringLiteral("BV1xx411c7mD_p2"), QStringLiteral("t"), std::nullopt, {720}, 720, Platform::bilibili);
    EXPECT_EQ(video.address(), QStringLiteral("https://www.bilibili.com/video/BV1xx411c7mD?p=2"));
    // A part has no platform field set here, yet must give the same address as the video with that
    // identifier.
    EXPECT_EQ((DownloadPart{video.videoID, QStringLiteral("p"), std::nullopt}.address()), video.address());

    DownloadVideo note(QStringLiteral("0123456789abcdef01234567"), QStringLiteral("t"), std::nullopt, {720}, 720,
                       Platform::xiaohongshu);
    EXPECT_EQ(note.address(), QStringLiteral("https://www.xiaohongshu.com/explore/0123456789abcdef01234567"));
    // The source without a token opens the query with "?". Once the token is set below, the token
    // comes first and the source follows with "&".
    note.shareSource = QStringLiteral("pc_feed");
    EXPECT_EQ(note.address(), QStringLiteral("https://www.xiaohongshu.com/explore/0123456789abcdef01234567?xsec_source=pc_feed"));
    note.shareToken = QStringLiteral("AB_c=");
    // Checked only up to "AB_c", so the test holds whether the final "=" is written plainly or
    // percent-encoded.
    EXPECT_TRUE(note.address().contains(QStringLiteral("?xsec_token=AB_c")));
    EXPECT_TRUE(note.address().endsWith(QStringLiteral("&xsec_source=pc_feed")));

    // No platform is passed, so this also fixes youtube as the constructor's default.
    EXPECT_EQ(DownloadVideo(QStringLiteral("dQw4w9WgXcQ"), {}, {}, {1}, 1).address(),
              QStringLiteral("https://www.youtube.com/watch?v=dQw4w9WgXcQ"));
    // The host keeps the capitals of the link, both in the site name and in the address.
    EXPECT_EQ(website(QStringLiteral("https://Video.Example.COM/a")).siteName(), QStringLiteral("Video.Example.COM"));
    EXPECT_EQ(website(QStringLiteral("https://Video.Example.COM/a")).address(), QStringLiteral("https://Video.Example.COM/a"));
    // A mailto link has no host, so the name falls back to "Web", as it does below for a video
    // with no link at all.
    EXPECT_EQ(website(QStringLiteral("mailto:someone")).siteName(), QStringLiteral("Web"));
    DownloadVideo bare = website({});
    bare.sourceURL.reset();
    EXPECT_EQ(bare.siteName(), QStringLiteral("Web"));
    EXPECT_EQ(bare.address(), QString());
    EXPECT_EQ(DownloadVideo(QStringLiteral("1"), {}, {}, {1}, 1, Platform::twitter).siteName(), QStringLiteral("X"));
}

TEST(DownloadVideoTest, WebsiteSourceLinks)
{
    // 8192 user-perceived characters made of multi-code-point emoji (flags) pass; one more fails.
    const QString family = QStringLiteral("\U0001F1E9\U0001F1EA");
    const QString prefix = QStringLiteral("https://video.example.com/");
    QString emoji = prefix;
    // The prefix is plain ASCII, so its size() is also its count of visible characters: 26, which
    // leaves 8166 flags. Each flag takes four UTF-16 units, so the accepted link is 32690 units
    // long. A limit measured with size() would refuse it.
    for (qsizetype i = prefix.size(); i < 8192; ++i) {
        emoji += family;
    }
    EXPECT_TRUE(passes(website(emoji)));
    EXPECT_FALSE(passes(website(emoji + family)));

    struct Case {
        const char* link;
        bool valid;
    };
    // Ports 80 and 443 pass with either scheme, while 8080 is refused. Local hosts must be caught
    // in other spellings too: hexadecimal or shortened IPv4, full-width letters, final dots. The
    // "\xC3\xBC" literal is split before "cher" because a hex escape takes in every hex digit that
    // follows, and "c" is one.
    const Case cases[] = {
        {"https://video.example.com/watch?x=1", true},
        {"http://video.example.com:443/a", true},
        {"https://video.example.com:80/a", true},
        {"https://b\xC3\xBC" "cher.example/a", true},
        {"ftp://video.example.com/a", false},
        {"HTTP://video.example.com/a", false},
        {"https://user@video.example.com/a", false},
        {"https://user:pw@video.example.com/a", false},
        {"https://video.example.com:8080/a", false},
        {"http://127.0.0.1/a", false},
        {"http://localhost/a", false},
        {"http://printer.local/a", false},
        {"http://a.localhost/a", false},
        {"http://intranet.internal/a", false},
        {"http://site.test/a", false},
        {"http://[::1]/a", false},
        {"https://channels.weixin.qq.com/a", false},
        {"https://x.channels.weixin.qq.com/a", false},
        {"https://video.example.com/a\tb", false},
        {"https://video.example.com/a\\b", false},
        {"https://video.example.com/a\xE2\x80\x8B", false}, // zero-width space, category Cf
        {"https://video.example.com/a\xF3\xA0\x81\x81", false}, // U+E0041, a tag character (Cf)
        {"https://video.example.com/a\xF0\x9D\x85\xB3", false}, // U+1D173, a musical format mark (Cf)
        {"https://video.example.com/\xF0\x9F\x8E\xB5", true},  // U+1F3B5, a symbol
        {"http://0x7f.0.0.1/a", false},                           // read as 127.0.0.1
        {"http://0x7f.1/a", false},
        {"http://printer.\xEF\xBD\x8C\xEF\xBD\x8F\xEF\xBD\x83\xEF\xBD\x81\xEF\xBD\x8C/a", false}, // full-width "local"
        // A final dot names the same host.
        {"http://localhost./a", false},
        {"http://printer.local./a", false},
        {"http://site.test../a", false},
        {"http://0x7f.1./a", false},
        {"http://127.0.0.1./a", false},
        {"https://channels.weixin.qq.com./a", false},
        {"http://./a", false},
        {"https://video.example.com./a", true},
        {"file:///etc/passwd", false},
        {"https:///nohost", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(passes(website(QString::fromUtf8(c.link))), c.valid) << c.link;
    }
    // A good link does not make up for a bad identifier: "abc" does not match the website pattern,
    // so the video is refused.
    DownloadVideo video = website(QStringLiteral("https://video.example.com/a"));
    video.videoID = QStringLiteral("abc");
    EXPECT_FALSE(passes(video));
    video.sourceURL.reset();
    EXPECT_FALSE(passes(video));
}

TEST(DownloadVideoTest, ShareDataAndSourceLinksBelongToTheirPlatforms)
{
    DownloadVideo youtube(QStringLiteral("dQw4w9WgXcQ"), {}, {}, {1}, 1);
    EXPECT_TRUE(passes(youtube));
    // The link itself would be fine for a website video. It is refused because a youtube video may
    // not carry one.
    youtube.sourceURL = QStringLiteral("https://video.example.com/");
    EXPECT_FALSE(passes(youtube));
    // The seventh constructor argument is the share token, which a tiktok video may not have.
    DownloadVideo tiktok(QStringLiteral("1"), {}, {}, {1}, 1, Platform::tiktok, QStringLiteral("token"));
    EXPECT_FALSE(passes(tiktok));
    // 512 characters is the longest token accepted, as the 513 below shows.
    DownloadVideo note(QStringLiteral("0123456789abcdef01234567"), {}, {}, {1}, 1, Platform::xiaohongshu,
                       QString(512, u'A'), QStringLiteral("pc_feed"));
    EXPECT_TRUE(passes(note));
    note.shareToken = QString(513, u'A');
    EXPECT_FALSE(passes(note));
    // The overlong token is removed first, so that the next refusal can come only from the "=" in
    // the share source.
    note.shareToken.reset();
    note.shareSource = QStringLiteral("a=b");
    EXPECT_FALSE(passes(note));
}

TEST(DownloadVideoTest, JsonForm)
{
    // The object has no "platform" key, and such a video is read as youtube.
    const DownloadVideo read = DownloadVideo::fromJson(
        object(R"({"videoID":"dQw4w9WgXcQ","title":"T","qualities":[1080,720],"defaultQuality":720})"));
    EXPECT_EQ(read.platform, Platform::youtube);
    EXPECT_EQ(read.qualities, (QList<qint64>{1080, 720}));
    EXPECT_FALSE(read.duration);
    EXPECT_EQ(DownloadVideo::fromJson(read.toJson()), read);
    // A missing duration is left out of the written object, not stored as null.
    EXPECT_FALSE(read.toJson().contains(QStringLiteral("duration")));

    // Platform names are matched with their case: "Youtube" is an error and does not fall back to
    // the default.
    EXPECT_THROW(DownloadVideo::fromJson(object(
                     R"({"platform":"Youtube","videoID":"dQw4w9WgXcQ","title":"T","qualities":[1],"defaultQuality":1})")),
                 JsonDecodingError);
    // The missing "qualities" key is what fails here. The short identifier is not the cause, as
    // the last case of this test shows.
    EXPECT_THROW(DownloadVideo::fromJson(object(R"({"videoID":"x","title":"T","defaultQuality":1})")), JsonDecodingError);
    EXPECT_NO_THROW(DownloadVideo::fromJson(website(QStringLiteral("http://video.example.com/")).toJson()));
    // Reading a website video also runs the link rules, so a stored loopback address is refused.
    // The error is then a LibraryFailure and not a JsonDecodingError, and code that reads stored
    // videos must expect both.
    for (const char* loopback : {"http://127.0.0.1/", "http://0x7f.0.0.1/"}) {
        try {
            DownloadVideo::fromJson(website(QString::fromLatin1(loopback)).toJson());
            FAIL() << "a website video with a loopback link decoded: " << loopback;
        } catch (const LibraryFailure& failure) {
            EXPECT_EQ(failure.code(), QStringLiteral("unsupported_url"));
        }
    }
    // The pattern of a site platform is not tested on reading.
    EXPECT_NO_THROW(DownloadVideo::fromJson(object(R"({"videoID":"short","title":"T","qualities":[1],"defaultQuality":1})")));
}

TEST(DownloadJobTest, JsonFormAndStates)
{
    const QJsonObject video = DownloadVideo(QStringLiteral("dQw4w9WgXcQ"), QStringLiteral("T"), 12.5, {720}, 720).toJson();
    // The fractions .25 here and 12.5 above are exact in binary, so the equality check after the
    // round trip does not depend on rounding.
    QJsonObject json{{"id", "6F9619FF-8B86-D011-B42D-00C04FC964FF"}, {"video", video}, {"quality", 720},
                     {"added", 700000000.25}, {"state", "failed"}};
    const DownloadJob job = DownloadJob::fromJson(json);
    EXPECT_EQ(job.state, State::failed);
    // The optional fields are absent from the input and must stay unset, and an unset error code
    // is not written back.
    EXPECT_FALSE(job.errorCode || job.relativeFile || job.previewResume);
    const QJsonObject written = job.toJson();
    EXPECT_FALSE(written.contains(QStringLiteral("errorCode")));
    EXPECT_EQ(written.value(QStringLiteral("id")).toString(), QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
    EXPECT_EQ(DownloadJob::fromJson(written), job);

    json.insert(QStringLiteral("state"), QStringLiteral("paused"));
    EXPECT_THROW(DownloadJob::fromJson(json), JsonDecodingError);
    // The state is made valid again before "added" is removed, so the second throw is due to the
    // missing key alone.
    json.insert(QStringLiteral("state"), QStringLiteral("queued"));
    json.remove(QStringLiteral("added"));
    EXPECT_THROW(DownloadJob::fromJson(json), JsonDecodingError);

    // Importing still counts as active, while interrupted, in the next loop, does not. Both lists
    // are written by hand, so a new state is tested only once it is added to one of them.
    for (const State state : {State::queued, State::resolving, State::downloading, State::merging, State::importing}) {
        EXPECT_TRUE(DownloadJob::isActive(state));
    }
    for (const State state : {State::completed, State::failed, State::cancelled, State::interrupted}) {
        EXPECT_FALSE(DownloadJob::isActive(state));
    }
}

TEST(DownloadPreviewTest, Validity)
{
    using Stream = DownloadPreview::Stream;
    // A stream name holds a format part such as "f137" and may end in ".part", so a file that is
    // still being written is accepted.
    const Stream video{QStringLiteral("media.f137.mp4.part"), 100};
    const Stream audio{QStringLiteral("media.f140.m4a"), 100};
    EXPECT_TRUE((DownloadPreview{{video, audio}}.isValid()));
    // A preview needs exactly two streams: one or three are refused, and so is the same file
    // twice.
    EXPECT_FALSE((DownloadPreview{{video}}.isValid()));
    EXPECT_FALSE((DownloadPreview{{video, audio, Stream{QStringLiteral("media.f1.mp4"), 1}}}.isValid()));
    EXPECT_FALSE((DownloadPreview{{video, video}}.isValid()));
    // Sizes are tested at their edges: 0 is refused, 107374182400 bytes (100 × 1024³) is the
    // largest accepted, and one byte more is refused.
    EXPECT_FALSE((DownloadPreview{{video, Stream{audio.file, 0}}}.isValid()));
    EXPECT_TRUE((DownloadPreview{{video, Stream{audio.file, 107374182400}}}.isValid()));
    EXPECT_FALSE((DownloadPreview{{video, Stream{audio.file, 107374182401}}}.isValid()));
    // Each name is paired with a valid video stream and a size of 5, so the name alone decides.
    // The cases are no format part, another extension, a capital letter, an extra suffix and a
    // space.
    for (const char* name : {"media.mp4", "media.f137.webm", "Media.f137.mp4", "media.f137.mp4.part.tmp", "media.f1 37.mp4"}) {
        EXPECT_FALSE((DownloadPreview{{video, Stream{QString::fromUtf8(name), 5}}}.isValid())) << name;
    }
}

TEST(DownloadRecoveryTest, Table)
{
    using A = DownloadRecoveryAction;
    // A true second argument outweighs the code: the same "quality_unavailable" gives resolveAgain
    // below, where it is false.
    EXPECT_EQ(downloadRecoveryAction(QStringLiteral("quality_unavailable"), true), A::retryImport);
    EXPECT_EQ(downloadRecoveryAction(std::nullopt, false), A::retry);
    EXPECT_EQ(downloadRecoveryAction(QStringLiteral("quality_unavailable"), false), A::resolveAgain);
    EXPECT_EQ(downloadRecoveryAction(QStringLiteral("unavailable_part"), false), A::replaceLink);
    EXPECT_EQ(downloadRecoveryAction(QStringLiteral("drm_protected"), false), A::replaceLink);
    EXPECT_EQ(downloadRecoveryAction(QStringLiteral("download_engine_unavailable"), false), A::showDetails);
    EXPECT_EQ(downloadRecoveryAction(QStringLiteral("invalid_media"), false), A::retry);
    // An upper-case code gets the plain retry, the same answer as having no code.
    EXPECT_EQ(downloadRecoveryAction(QStringLiteral("LOGIN_REQUIRED"), false), A::retry);
}
