#include "core/AppReviewConfiguration.h"
#include "core/ReviewPlaybackMeter.h"
#include "core/ReviewPolicy.h"
#include "core/ReviewState.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUrl>

#include <gtest/gtest.h>

#include <limits>

using namespace quorvel;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

ReviewState state(double seconds, std::optional<QDateTime> last, double atLast)
{
    ReviewState s;
    s.playbackSeconds = seconds;
    s.lastRequest = std::move(last);
    s.playbackSecondsAtLastRequest = atLast;
    return s;
}

QDateTime at(qint64 secondsSince1970)
{
    return QDateTime::fromSecsSinceEpoch(secondsSince1970, QTimeZone::utc());
}

QJsonObject parse(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

} // namespace

TEST(ReviewPolicy, NeedsPlaybackTimeSinceTheLastRequest)
{
    const QDateTime now = at(1'800'000'000);
    EXPECT_TRUE(ReviewState().isValid());
    EXPECT_FALSE(ReviewPolicy::canRequest(ReviewState(), now));
    EXPECT_FALSE(ReviewPolicy::canRequest(state(179.9, std::nullopt, 0), now));
    EXPECT_TRUE(ReviewPolicy::canRequest(state(180, std::nullopt, 0), now));
    EXPECT_FALSE(ReviewPolicy::canRequest(state(180, std::nullopt, 0), QDateTime()));
}

TEST(ReviewPolicy, NeedsAWeekAndMorePlaybackAfterARequest)
{
    const QDateTime requested = at(1'800'000'000);
    const QDateTime weekLater = requested.addSecs(604800);
    EXPECT_FALSE(ReviewPolicy::canRequest(state(679, requested, 500), weekLater));
    EXPECT_FALSE(ReviewPolicy::canRequest(state(680, requested, 500), weekLater.addSecs(-1)));
    EXPECT_TRUE(ReviewPolicy::canRequest(state(680, requested, 500), weekLater));
    // A clock set back before the last request never allows one.
    EXPECT_FALSE(ReviewPolicy::canRequest(state(10000, requested, 500), requested.addDays(-30)));
}

TEST(ReviewPolicy, InvalidStatesNeverAllowARequest)
{
    const QDateTime now = at(1'800'000'000);
    const ReviewState invalid[] = {
        state(400, std::nullopt, 500), state(-1, std::nullopt, 0),    state(inf, std::nullopt, 0),
        state(notANumber, std::nullopt, 0),   state(1000, std::nullopt, -1), state(1000, std::nullopt, notANumber),
        state(1000, QDateTime(), 0),
    };
    for (const ReviewState& s : invalid) {
        EXPECT_FALSE(s.isValid());
        EXPECT_FALSE(ReviewPolicy::canRequest(s, now));
    }
}

TEST(ReviewState, JsonRoundTripAndRequiredKeys)
{
    const ReviewState withDate = state(812.5, at(978307200), 20);
    const QJsonObject json = withDate.toJson();
    EXPECT_EQ(json.value(QStringLiteral("lastRequest")).toDouble(-1), 0.0);
    EXPECT_EQ(ReviewState::fromJson(json), withDate);

    const QJsonObject noDate = state(5, std::nullopt, 0).toJson();
    EXPECT_FALSE(noDate.contains(QStringLiteral("lastRequest")));

    EXPECT_EQ(ReviewState::fromJson(parse(R"({"playbackSeconds":3,"playbackSecondsAtLastRequest":1,"extra":true})")),
              state(3, std::nullopt, 1));
    EXPECT_EQ(ReviewState::fromJson(parse(R"({"playbackSeconds":3,"lastRequest":null,"playbackSecondsAtLastRequest":1})")),
              state(3, std::nullopt, 1));
    EXPECT_EQ(ReviewState::fromJson(parse(R"({"playbackSecondsAtLastRequest":1})")), std::nullopt);
    EXPECT_EQ(ReviewState::fromJson(parse(R"({"playbackSeconds":3})")), std::nullopt);
    EXPECT_EQ(ReviewState::fromJson(parse(R"({"playbackSeconds":"3","playbackSecondsAtLastRequest":1})")), std::nullopt);
    EXPECT_EQ(ReviewState::fromJson(parse(R"({"playbackSeconds":3,"lastRequest":"x","playbackSecondsAtLastRequest":1})")),
              std::nullopt);
}

TEST(ReviewPlaybackMeter, CreditsTimeOnlyWhilePositionAdvancesAtTheRate)
{
    ReviewPlaybackMeter meter;
    EXPECT_EQ(meter.sample(true, 10, 1, 0), 0);
    EXPECT_EQ(meter.sample(true, 11, 1, 1), 1);
    EXPECT_EQ(meter.sample(true, 12, 1, 2), 1);
    // A jump re-bases without credit; the next step counts again.
    EXPECT_EQ(meter.sample(true, 42, 1, 3), 0);
    EXPECT_EQ(meter.sample(true, 43, 1, 4), 1);
    // A position that does not move keeps the base.
    EXPECT_EQ(meter.sample(true, 43, 1, 5), 0);
    ASSERT_TRUE(meter.previous);
    EXPECT_EQ(meter.previous->uptime, 4);
    // More than 2 s after the base re-bases.
    EXPECT_EQ(meter.sample(true, 46, 1, 7), 0);
    EXPECT_EQ(meter.previous->uptime, 7);
    // Pausing clears the base: the next playing sample credits nothing.
    EXPECT_EQ(meter.sample(false, 47, 1, 8), 0);
    EXPECT_FALSE(meter.previous);
    EXPECT_EQ(meter.sample(true, 48, 1, 9), 0);
    EXPECT_EQ(meter.sample(true, 49, 1, 10), 1);
    // Time that does not move forward, and unusable values.
    EXPECT_EQ(meter.sample(true, 50, 1, 10), 0);
    EXPECT_EQ(meter.sample(true, 51, 1, 11), 1);
    const std::tuple<double, double, double> unusable[] = {
        {52, 0, 12}, {52, -1, 12}, {notANumber, 1, 12}, {52, inf, 12}, {52, 1, inf}, {52, notANumber, 12}};
    for (const auto& [position, rate, uptime] : unusable) {
        meter.previous = ReviewPlaybackMeter::Sample{51, 11};
        EXPECT_EQ(meter.sample(true, position, rate, uptime), 0);
        EXPECT_FALSE(meter.previous);
    }
}

TEST(ReviewPlaybackMeter, AllowanceFollowsTheRate)
{
    struct Case {
        double rate;
        double advance;
        double credited;
    };
    const Case cases[] = {
        {2, 2.25, 1}, {2, 2.26, 0}, {0.25, 0.5, 1}, {0.25, 0.51, 0}, {1, -0.5, 0}, {1, 1.25, 1},
    };
    for (const Case& c : cases) {
        ReviewPlaybackMeter meter;
        meter.sample(true, 100, c.rate, 50);
        EXPECT_EQ(meter.sample(true, 100 + c.advance, c.rate, 51), c.credited) << c.rate << " " << c.advance;
    }
}

TEST(AppReviewConfiguration, ReviewAddressNeedsANumericIdentifier)
{
    for (const std::optional<QString>& id : {std::optional<QString>(), std::optional<QString>(QString()),
                                             std::optional<QString>(QStringLiteral("0123")),
                                             std::optional<QString>(QStringLiteral("12a4")),
                                             std::optional<QString>(QStringLiteral("١٢٣"))}) {
        EXPECT_EQ(AppReviewConfiguration::reviewURL(id), std::nullopt);
    }
    const std::optional<QUrl> url = AppReviewConfiguration::reviewURL(QStringLiteral("1234"));
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), QStringLiteral("https"));
    EXPECT_TRUE(url->path().endsWith(QStringLiteral("/app/id1234")));
    EXPECT_EQ(url->query(), QStringLiteral("action=write-review"));
}
