/*
 * Tests the fixed set of seek steps and how a stored number is matched to one of them. Anything
 * that does not match falls back to ten seconds, both for values just set and for values read
 * again from the settings file.
 */
#include "core/SeekInterval.h"

#include "platform/UserDefaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using quorvel::SeekInterval;
using quorvel::UserDefaults;

TEST(SeekInterval, CasesAndRawValues)
{
    const auto all = SeekInterval::allCases();
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all.front(), SeekInterval::five);
    EXPECT_EQ(all.back(), SeekInterval::sixty);
    EXPECT_EQ(SeekInterval::fromRawValue(10), SeekInterval(SeekInterval::ten));
    EXPECT_EQ(SeekInterval::fromRawValue(7), std::nullopt);
    EXPECT_EQ(SeekInterval(SeekInterval::thirty).id(), 30);
    // Written out as a literal because settings already stored under this key would no longer be
    // found if it changed.
    EXPECT_STREQ(SeekInterval::defaultsKey, "playback.seekIntervalSeconds");
}

TEST(SeekInterval, LoadsTheStoredStepElseTen)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("defaults.ini"));
    const QString key = QString::fromLatin1(SeekInterval::defaultsKey);
    {
        UserDefaults defaults(file);
        EXPECT_EQ(SeekInterval::load(defaults), SeekInterval::ten);
        // Fractions are cut before matching: 15.9 becomes 15 and matches, while 14.6 becomes 14
        // and falls back instead of rounding up. 4294967311 is 2^32 + 15, so narrowing it to 32
        // bits would wrongly give fifteen.
        const std::pair<QVariant, SeekInterval::Case> cases[] = {
            {10, SeekInterval::ten},     {7, SeekInterval::ten},        {60, SeekInterval::sixty},
            {5, SeekInterval::five},     {0, SeekInterval::ten},        {-15, SeekInterval::ten},
            {15.0, SeekInterval::fifteen}, {QStringLiteral("x"), SeekInterval::ten},
            {4294967311LL, SeekInterval::ten}, {14.6, SeekInterval::ten},   {59.5, SeekInterval::ten},
            {15.9, SeekInterval::fifteen},
        };
        for (const auto& [stored, expected] : cases) {
            defaults.setValue(key, stored);
            EXPECT_EQ(SeekInterval::load(defaults), expected) << stored.toString().toStdString();
        }
        // The last value before the store is destroyed at the end of this block; the next store
        // has to find it in the file.
        defaults.setValue(key, 30);
    }
    // Read back from the file, the number comes as text.
    {
        UserDefaults reopened(file);
        EXPECT_EQ(SeekInterval::load(reopened), SeekInterval::thirty);
        // A fraction reads the same before and after a restart.
        reopened.setValue(key, 59.5);
        EXPECT_EQ(SeekInterval::load(reopened), SeekInterval::ten);
    }
    // A third store reads 59.5 from the file, and the text form must fall back to ten just as the
    // number did.
    UserDefaults again(file);
    EXPECT_EQ(SeekInterval::load(again), SeekInterval::ten);
}
