/*
 * Checks the built-in info dictionary, the folders worked out from it and from environment
 * variables, and a settings store kept in an INI file. The tests need an environment prepared
 * before they run: HOME must lead to a test folder, and the XDG and resource variables are
 * compared as they stand. The dictionary override and the environment are shared by the whole
 * process, so a test that changes one of them puts it back before it ends.
 */
#include "platform/AppFolders.h"
#include "platform/BundleInfo.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonObject>
#include <QTemporaryDir>

using namespace quorvel;

namespace {

// Restores the compiled-in dictionary after a test that replaced it.
struct BundleOverride {
    // The destructor clears the override and does not bring back an earlier one, so two of these
    // must not be alive at once.
    explicit BundleOverride(const QJsonObject& info) { BundleInfo::setOverrideForTesting(info); }
    ~BundleOverride() { BundleInfo::clearOverrideForTesting(); }
};

} // namespace

TEST(BundleInfo, CompiledInDictionary)
{
    EXPECT_EQ(BundleInfo::bundleIdentifier(), "com.ploxa.quorvel");
    EXPECT_EQ(BundleInfo::displayName(), "Quorvel");
    EXPECT_EQ(BundleInfo::value("QuorvelPiPTransportEnabled"), QVariant(true));
    EXPECT_FALSE(BundleInfo::value("NoSuchKey").isValid());
}

TEST(BundleInfo, DisplayNameFallsBackToBundleNameThenLiteral)
{
    {
        BundleOverride info(QJsonObject{{"CFBundleName", "Named"}, {"CFBundleDisplayName", ""}});
        EXPECT_EQ(BundleInfo::displayName(), "Named");
    }
    {
        // A number is not turned into the text "7": a value of the wrong type counts as absent,
        // and without a bundle name the literal is left. The override replaces the whole
        // dictionary, so the compiled-in identifier does not show through either.
        BundleOverride info(QJsonObject{{"CFBundleDisplayName", 7}});
        EXPECT_EQ(BundleInfo::displayName(), "Quorvel");
        EXPECT_EQ(BundleInfo::bundleIdentifier(), "");
    }
    EXPECT_EQ(BundleInfo::displayName(), "Quorvel");
    EXPECT_EQ(BundleInfo::bundleIdentifier(), "com.ploxa.quorvel");
}

TEST(AppFolders, FollowTheEnvironment)
{
    const QString home = qEnvironmentVariable("HOME");
    // Stops the test unless the home folder is the one made for tests.
    ASSERT_TRUE(home.contains("quorvel-test-home-"));
    EXPECT_EQ(AppFolders::home(), home);
    EXPECT_EQ(AppFolders::applicationSupport(), qEnvironmentVariable("XDG_DATA_HOME") + "/com.ploxa.quorvel");
    EXPECT_TRUE(AppFolders::documents().startsWith(home));
    EXPECT_TRUE(AppFolders::pictures().startsWith(home));
    EXPECT_EQ(AppFolders::resources(), QDir::cleanPath(qEnvironmentVariable("QUORVEL_RESOURCES_DIR")));

    {
        BundleOverride info(QJsonObject{});
        // Without a bundle identifier the folder takes a fixed name of its own, not the display
        // name.
        EXPECT_EQ(AppFolders::applicationSupport(), qEnvironmentVariable("XDG_DATA_HOME") + "/Playback");
    }

    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Up to the restoring qputenv there are only EXPECT checks, which do not leave the test, so a
    // failed one cannot carry the changed variable into later tests.
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(AppFolders::applicationSupport(), home + "/.local/share/com.ploxa.quorvel");
    // A relative path is treated like an unset variable, as the XDG rules ask, and the default
    // below the home folder applies.
    qputenv("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(AppFolders::applicationSupport(), home + "/.local/share/com.ploxa.quorvel");
    qputenv("XDG_DATA_HOME", saved);
}

TEST(UserDefaults, ValuesAndJsonBytesSurviveAReopen)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.ini");
    const QByteArray json = R"({"format":"png","jpegQuality":0.9})";
    {
        // The inner scope destroys this object before the second one opens the same path, so the
        // values read later have to come from the file.
        UserDefaults defaults(path);
        EXPECT_FALSE(defaults.contains("playback.seekIntervalSeconds"));
        EXPECT_FALSE(defaults.value("playback.seekIntervalSeconds").isValid());
        defaults.setValue("playback.seekIntervalSeconds", 15.5);
        defaults.setValue("showsMenuBarIcon", false);
        defaults.setData("playback.screenshotOptions", json);
        defaults.setData("empty", QByteArray());
        defaults.setValue("text", "not bytes");
        defaults.setValue("gone", 1);
        defaults.remove("gone");
    }
    UserDefaults defaults(path);
    EXPECT_DOUBLE_EQ(defaults.value("playback.seekIntervalSeconds").toDouble(), 15.5);
    EXPECT_TRUE(defaults.contains("showsMenuBarIcon"));
    EXPECT_FALSE(defaults.value("showsMenuBarIcon").toBool());
    EXPECT_EQ(defaults.data("playback.screenshotOptions"), json);
    // Empty bytes come back as a value, while a missing key or a text value gives nullopt; callers
    // can tell the cases apart.
    EXPECT_EQ(defaults.data("empty"), QByteArray());
    EXPECT_EQ(defaults.data("text"), std::nullopt);
    EXPECT_EQ(defaults.data("missing"), std::nullopt);
    EXPECT_FALSE(defaults.contains("gone"));
}

TEST(UserDefaults, StandardLivesInTheConfigFolder)
{
    EXPECT_EQ(UserDefaults::standard().filePath(),
              qEnvironmentVariable("XDG_CONFIG_HOME") + "/com.ploxa.quorvel.ini");
}
