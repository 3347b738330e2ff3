/*
 * Tests how screenshot options are corrected, stored as JSON under one defaults key and read back.
 * Out-of-range values are brought into range, while a stored value that cannot be understood is
 * dropped as a whole in favour of the defaults. The storage tests use a fixture with its own
 * settings file, and go beneath load and save to inspect or plant the raw JSON.
 */
#include "core/ScreenshotOptions.h"

#include "platform/UserDefaults.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using quorvel::ScreenshotOptions;
using quorvel::UserDefaults;

namespace {

const QString key = QString::fromLatin1(ScreenshotOptions::defaultsKey);

ScreenshotOptions withQuality(double quality)
{
    ScreenshotOptions options;
    options.jpegQuality = quality;
    return options;
}

// The order of the members matters: defaults takes its path from folder, so folder must be
// constructed first. It is also destroyed last, after the store that uses it.
class ScreenshotOptionsStore : public ::testing::Test {
protected:
    QTemporaryDir folder;
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.ini"))};
};

} // namespace

TEST(ScreenshotOptions, Normalisation)
{
    // Finite values are clamped to 0.1 through 1.0. Non-finite ones take the default 0.9 instead,
    // so positive infinity does not become 1.0.
    const std::pair<double, double> qualities[] = {
        {0.05, 0.1}, {1.5, 1.0}, {1.0, 1.0}, {0.1, 0.1}, {0.55, 0.55},
        {std::numeric_limits<double>::quiet_NaN(), 0.9}, {std::numeric_limits<double>::infinity(), 0.9},
        {-std::numeric_limits<double>::infinity(), 0.9},
    };
    for (const auto& [given, expected] : qualities) {
        EXPECT_EQ(withQuality(given).normalized().jpegQuality, expected) << given;
    }

    // With both outputs off a screenshot would go nowhere, so copying is switched on. One enabled
    // output is enough to leave the options as they are, as the next case shows.
    ScreenshotOptions noOutput;
    noOutput.savesFile = false;
    noOutput.copyToClipboard = false;
    EXPECT_TRUE(noOutput.normalized().copyToClipboard);

    ScreenshotOptions fileOnly;
    fileOnly.savesFile = true;
    fileOnly.copyToClipboard = false;
    EXPECT_EQ(fileOnly.normalized(), fileOnly);
}

TEST_F(ScreenshotOptionsStore, SavesNormalisedAndLoadsBack)
{
    EXPECT_EQ(ScreenshotOptions::load(defaults), ScreenshotOptions());

    ScreenshotOptions options;
    options.savesFile = true;
    options.copyToClipboard = false;
    options.includesSubtitles = false;
    options.showsPreview = false;
    options.format = ScreenshotOptions::Format::jpeg;
    // Out of range on purpose: it has to come back as 1.0, while the other fields return
    // unchanged.
    options.jpegQuality = 7;
    // The explicit length keeps the leading zero byte from ending the array, so the round trip is
    // tested with binary data.
    options.directoryBookmark = QByteArray("\x00\x01bookmark\xff", 11);
    options.directoryPath = QStringLiteral("/home/user/Pictures/Quorvel");
    options.save(defaults);

    ScreenshotOptions expected = options;
    expected.jpegQuality = 1.0;
    EXPECT_EQ(ScreenshotOptions::load(defaults), expected);

    const QJsonObject stored = QJsonDocument::fromJson(*defaults.data(key)).object();
    EXPECT_EQ(stored.value(QStringLiteral("format")).toString(), QStringLiteral("jpeg"));
    // JSON strings cannot hold arbitrary bytes, so the bookmark is stored as Base64.
    EXPECT_EQ(stored.value(QStringLiteral("directoryBookmark")).toString(),
              QString::fromLatin1(options.directoryBookmark->toBase64()));

    ScreenshotOptions noBookmark;
    noBookmark.save(defaults);
    // An unset bookmark leaves its key out of the object altogether.
    EXPECT_FALSE(QJsonDocument::fromJson(*defaults.data(key)).object().contains(QStringLiteral("directoryBookmark")));
    EXPECT_EQ(ScreenshotOptions::load(defaults), noBookmark);
}

TEST_F(ScreenshotOptionsStore, UnusableStoredValuesGiveTheCompleteDefaults)
{
    // A complete value with an unknown key, which must be ignored. "AAE=" is Base64 for the two
    // bytes 00 01.
    const QByteArray full =
        R"({"savesFile":true,"copyToClipboard":false,"includesSubtitles":false,"showsPreview":false,)"
        R"("format":"jpeg","jpegQuality":0.5,"directoryPath":"/p","directoryBookmark":"AAE=","extra":1})";
    defaults.setData(key, full);
    ScreenshotOptions loaded = ScreenshotOptions::load(defaults);
    EXPECT_TRUE(loaded.savesFile);
    EXPECT_EQ(loaded.jpegQuality, 0.5);
    EXPECT_EQ(loaded.directoryBookmark, QByteArray("\x00\x01", 2));

    // In order: no JSON, an array instead of an object, an unknown format, a missing
    // directoryPath, a number for a boolean, text for a number, and invalid Base64. One bad field
    // discards the good ones beside it too, so a half-read mixture is never loaded.
    const QByteArray unusable[] = {
        "not json",
        "[1,2]",
        R"({"savesFile":true,"copyToClipboard":false,"includesSubtitles":false,"showsPreview":false,"format":"gif","jpegQuality":0.5,"directoryPath":"/p"})",
        R"({"savesFile":true,"copyToClipboard":false,"includesSubtitles":false,"showsPreview":false,"format":"jpeg","jpegQuality":0.5})",
        R"({"savesFile":1,"copyToClipboard":false,"includesSubtitles":false,"showsPreview":false,"format":"jpeg","jpegQuality":0.5,"directoryPath":"/p"})",
        R"({"savesFile":true,"copyToClipboard":false,"includesSubtitles":false,"showsPreview":false,"format":"jpeg","jpegQuality":"high","directoryPath":"/p"})",
        R"({"savesFile":true,"copyToClipboard":false,"includesSubtitles":false,"showsPreview":false,"format":"jpeg","jpegQuality":0.5,"directoryPath":"/p","directoryBookmark":"***"})",
    };
    for (const QByteArray& bytes : unusable) {
        defaults.setData(key, bytes);
        EXPECT_EQ(ScreenshotOptions::load(defaults), ScreenshotOptions()) << bytes.toStdString();
    }

    // A stored value without a bookmark, and both outputs off: loads normalised.
    defaults.setData(key, R"({"savesFile":false,"copyToClipboard":false,"includesSubtitles":true,)"
                          R"("showsPreview":true,"format":"png","jpegQuality":0.01,"directoryPath":""})");
    loaded = ScreenshotOptions::load(defaults);
    EXPECT_FALSE(loaded.directoryBookmark);
    EXPECT_TRUE(loaded.copyToClipboard);
    // The stored 0.01 is readable but too low, so it is raised to the minimum and does not trigger
    // the full defaults.
    EXPECT_EQ(loaded.jpegQuality, 0.1);
}
