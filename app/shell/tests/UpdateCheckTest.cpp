/*
 * Checks which update configurations are accepted and how the updater behaves when it has no
 * controller. The table test starts each row from one accepted dictionary, replaces or removes a
 * single entry and compares the verdict, so a failing row points at a single rule. The updater
 * test then runs with both an empty and an accepted dictionary and expects the same outcome: two
 * menu items, a manual check that answers with a message, and an automatic toggle that stays off.
 */
#include "app/shell/AppUpdater.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

using namespace quorvel;

namespace {

// A well-formed configuration; each row changes one thing.
const QString kKey = QString::fromLatin1(QByteArray(32, '\x07').toBase64());

// Builds a fresh map on each call, so a change made for one row can't leak into the next.
QVariantMap valid()
{
    return {{"QuorvelUpdateEnvironment", "production"},
            {kUpdateFeedURLKey, "https://updates.quorvel.app/feed.xml"},
            {kUpdatePublicKeyKey, kKey}};
}

struct Row {
    const char* name;
    // Null leaves the accepted configuration as it is; the first row uses this to show that the
    // starting point passes by itself.
    const char* key;
    QVariant value;  // invalid: remove the key
    bool expected;
};

} // namespace

TEST(UpdateConfiguration, Table)
{
    // Base64 turns 31, 32 and 33 bytes alike into 44 characters, differing only in padding (two,
    // one and no "="). A check on the length of the text would let these two through, so the rows
    // need the decoded size to be looked at.
    const QString key31 = QString::fromLatin1(QByteArray(31, '\x07').toBase64());
    const QString key33 = QString::fromLatin1(QByteArray(33, '\x07').toBase64());
    const QString zeros = QString::fromLatin1(QByteArray(32, '\0').toBase64());
    // Both variants still hold the full 32 bytes. Qt's default Base64 decoding skips characters
    // outside the alphabet, so these rows fail only if the text itself is checked strictly.
    QString wrapped = kKey;
    wrapped.insert(20, u'\n');
    QString spaced = kKey;
    spaced.insert(8, u' ');
    const Row rows[] = {
        {"valid", nullptr, {}, true},
        {"test environment", "QuorvelUpdateEnvironment", "test", false},
        {"upper-case letter in environment", "QuorvelUpdateEnvironment", "Production", false},
        {"environment not text", "QuorvelUpdateEnvironment", 1, false},
        {"no environment", "QuorvelUpdateEnvironment", QVariant(), false},
        {"http on a public host", kUpdateFeedURLKey, "http://updates.quorvel.app/feed.xml", false},
        {"upper-case scheme", kUpdateFeedURLKey, "HTTPS://updates.quorvel.app/feed.xml", false},
        {"example host", kUpdateFeedURLKey, "https://updates.example.org/feed.xml", false},
        {"Example in another case", kUpdateFeedURLKey, "https://EXAMPLE.com/feed.xml", false},
        {"unexpanded build setting", kUpdateFeedURLKey, "https://updates.quorvel.app/$(FEED)", false},
        {"user name", kUpdateFeedURLKey, "https://me@updates.quorvel.app/feed.xml", false},
        {"user and password", kUpdateFeedURLKey, "https://me:pw@updates.quorvel.app/feed.xml", false},
        {"empty user", kUpdateFeedURLKey, "https://@updates.quorvel.app/feed.xml", false},
        {"fragment", kUpdateFeedURLKey, "https://updates.quorvel.app/feed.xml#top", false},
        {"empty fragment", kUpdateFeedURLKey, "https://updates.quorvel.app/feed.xml#", false},
        {"localhost", kUpdateFeedURLKey, "https://localhost/feed.xml", false},
        {"LOCALHOST", kUpdateFeedURLKey, "https://LOCALHOST/feed.xml", false},
        {"loopback v4", kUpdateFeedURLKey, "https://127.0.0.1/feed.xml", false},
        {"loopback v6", kUpdateFeedURLKey, "https://[::1]/feed.xml", false},
        {"no host", kUpdateFeedURLKey, "https:///feed.xml", false},
        {"not an address", kUpdateFeedURLKey, "https://up dates/feed", false},
        {"feed not text", kUpdateFeedURLKey, 7, false},
        {"31-byte key", kUpdatePublicKeyKey, key31, false},
        {"33-byte key", kUpdatePublicKeyKey, key33, false},
        {"all-zero key", kUpdatePublicKeyKey, zeros, false},
        {"key with a line break", kUpdatePublicKeyKey, wrapped, false},
        {"key with a space", kUpdatePublicKeyKey, spaced, false},
        {"key without padding", kUpdatePublicKeyKey, kKey.chopped(1), false},
        {"no key", kUpdatePublicKeyKey, QVariant(), false},
    };
    for (const Row& row : rows) {
        QVariantMap info = valid();
        if (row.key) {
            // An invalid QVariant means removal rather than an inserted empty value, which keeps
            // "entry missing" apart from "entry of the wrong type", such as the number 1 for the
            // environment.
            if (row.value.isValid()) {
                info.insert(QString::fromLatin1(row.key), row.value);
            } else {
                info.remove(QString::fromLatin1(row.key));
            }
        }
        // The row name is printed on failure, since every row shares this one assertion; EXPECT
        // lets the remaining rows still run.
        EXPECT_EQ(isUpdateConfigurationValid(info), row.expected) << row.name;
    }
    EXPECT_FALSE(isUpdateConfigurationValid({}));
}

TEST(UpdateConfiguration, ShippedDictionaryHasNoUpdater)
{
    // Reads the dictionary the running test program itself reports, so this fails if that one ever
    // starts to pass as a full update configuration.
    EXPECT_FALSE(isUpdateConfigurationValid(AppUpdater::currentInfo()));
}

TEST(AppUpdater, WithoutControllerTheCheckExplainsAndAutomaticIsOff)
{
    // Even a valid configuration gets no controller: nothing here downloads or runs updates.
    for (const QVariantMap& info : {QVariantMap(), valid()}) {
        // Declared before the updater because the callback holds it by reference, and new for each
        // pass so that the count of one below holds both times.
        QStringList alerts;
        AppUpdater updater([&](const QString& message) { alerts << message; }, info);
        QMenu menu;
        updater.addMenuItems(&menu);
        // Stops the test here on a wrong count, as the at() calls below need both entries to
        // exist.
        ASSERT_EQ(menu.actions().size(), 2);
        EXPECT_EQ(menu.actions().at(0)->objectName(), kCheckForUpdatesAction);
        EXPECT_EQ(menu.actions().at(1)->objectName(), kToggleAutomaticChecksAction);
        EXPECT_FALSE(updater.hasController());
        // The manual check stays enabled without a controller, otherwise the user could never
        // reach the explanation.
        EXPECT_TRUE(updater.checkAction()->isEnabled());
        EXPECT_FALSE(updater.automaticAction()->isEnabled());
        EXPECT_FALSE(updater.automaticAction()->isChecked());

        // A disabled action ignores trigger(), so this also relies on the enabled state checked
        // above. The message has to arrive before trigger() returns.
        updater.checkAction()->trigger();
        ASSERT_EQ(alerts.size(), 1);
        EXPECT_EQ(alerts.first(), "Updates are not available for this copy of the application.");
        // Calls the method directly, going round the disabled menu item, to show that the state
        // doesn't flip even then.
        updater.toggleAutomaticChecks();
        EXPECT_FALSE(updater.automaticAction()->isChecked());
    }
}
