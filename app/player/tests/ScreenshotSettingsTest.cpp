/*
 * Checks how ScreenshotSettings picks, stores, reloads and displays the folder for saved
 * screenshots. The tests share a fixture with a temporary home directory, a settings store in an
 * ini file and a scripted desktop that records requests for a folder chooser and replies with
 * queued answers. A test queues an answer, calls the settings, then compares the options, the
 * recorded requests and the stored state. Constructing a second ScreenshotSettings on the same
 * store stands for the next start of the program. The last two tests replace the scripted replies,
 * first with a panel that stays open and then with the real one.
 */
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/player/ScreenshotSettings.h"
#include "platform/Bookmark.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvel;

namespace {

// GoogleTest builds a new fixture for every test, so queued answers, recorded requests and stored
// options don't carry over.
class ScreenshotSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // HOME belongs to the whole process, so its value is kept here for TearDown to put back.
        saved = qgetenv("HOME");
        // The home sits one level below the temporary root, which leaves room for sibling folders
        // that are outside the home.
        home = QDir(root.path()).absolutePath() + QStringLiteral("/home");
        QDir().mkpath(home + QStringLiteral("/Pictures"));
        qputenv("HOME", home.toUtf8());
        defaults = std::make_unique<UserDefaults>(root.filePath(QStringLiteral("d.ini")));
    }
    void TearDown() override { qputenv("HOME", saved); }

    // Members are destroyed in reverse order, so the store goes before the directory that holds
    // its ini file is removed.
    QTemporaryDir root;
    QString home;
    QByteArray saved;
    std::unique_ptr<UserDefaults> defaults;
    test::ScriptedDesktopServices desktop;
};

TEST_F(ScreenshotSettingsTest, SavingOnWithoutAFolderOpensTheChooserAndCancelStoresNothing)
{
    ScreenshotSettings settings(*defaults);
    EXPECT_EQ(settings.displayPath(), QString());
    settings.setSavesFile(true);
    // No answer was queued, so the request counts as cancelled: saving stays off and the defaults
    // key isn't written.
    ASSERT_EQ(desktop.openRequests.size(), 1);
    EXPECT_EQ(desktop.openRequests[0].directory, home + QStringLiteral("/Pictures"));
    EXPECT_TRUE(desktop.openRequests[0].canChooseDirectories);
    EXPECT_FALSE(desktop.openRequests[0].canChooseFiles);
    EXPECT_FALSE(settings.options().savesFile);
    EXPECT_FALSE(defaults->contains(QString::fromLatin1(ScreenshotOptions::defaultsKey)));
    EXPECT_FALSE(settings.isChoosingDirectory());
}

TEST_F(ScreenshotSettingsTest, ChoosingPicturesStoresItsQuorvelFolderAndTurnsSavingOn)
{
    ScreenshotSettings settings(*defaults);
    desktop.openAnswers.push_back({home + QStringLiteral("/Pictures")});
    settings.setSavesFile(true);
    const QString target = home + QStringLiteral("/Pictures/Quorvel");
    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_TRUE(settings.options().savesFile);
    EXPECT_EQ(settings.options().directoryPath, target);
    EXPECT_EQ(Bookmark::resolve(*settings.options().directoryBookmark)->path, target);
    EXPECT_EQ(settings.displayPath(), QStringLiteral("~/Pictures/Quorvel"));
    // What is stored is what the next start loads; the chooser now starts in the folder.
    ScreenshotSettings reloaded(*defaults);
    EXPECT_EQ(reloaded.options(), settings.options());
    // The queue is empty again, so this choice is cancelled; only its starting directory matters.
    reloaded.chooseDirectory();
    EXPECT_EQ(desktop.openRequests.last().directory, target);

    // Another folder is stored exactly; switching saving off keeps one output on.
    const QString other = QDir(root.path()).absolutePath() + QStringLiteral("/elsewhere");
    QDir().mkpath(other);
    desktop.openAnswers.push_back({other});
    settings.chooseDirectory();
    EXPECT_EQ(settings.options().directoryPath, other);
    EXPECT_EQ(settings.displayPath(), other);
    // With copying off, saving is the only output left, so turning it off below has to turn
    // copying back on.
    ScreenshotOptions noCopy = settings.options();
    noCopy.copyToClipboard = false;
    settings.setOptions(noCopy);
    settings.setSavesFile(false);
    EXPECT_FALSE(settings.options().savesFile);
    EXPECT_TRUE(settings.options().copyToClipboard);
    settings.setSavesFile(true); // a folder is stored: no chooser
    EXPECT_TRUE(settings.options().savesFile);
    // The three requests are the first switch-on, the reloaded settings' choice and the choice of
    // the other folder.
    EXPECT_EQ(desktop.openRequests.size(), 3);
}

TEST_F(ScreenshotSettingsTest, AFolderThatCannotBeMadeSetsTheDirectoryError)
{
    QDir(home + QStringLiteral("/Pictures")).removeRecursively();
    ScreenshotSettings settings(*defaults);
    // Choosing the (missing) Pictures folder needs its Quorvel folder, whose parent is not created.
    desktop.openAnswers.push_back({home + QStringLiteral("/Pictures")});
    settings.chooseDirectory();
    EXPECT_TRUE(settings.directoryError());
    EXPECT_FALSE(settings.options().savesFile);
    EXPECT_FALSE(settings.options().directoryBookmark.has_value());
}

TEST_F(ScreenshotSettingsTest, AStoredPicturesFolderMovesToItsQuorvelFolderAtStartUp)
{
    ScreenshotOptions stored;
    stored.directoryPath = home + QStringLiteral("/Pictures");
    stored.directoryBookmark = *Bookmark::create(stored.directoryPath);
    stored.save(*defaults);
    ScreenshotSettings settings(*defaults);
    EXPECT_EQ(settings.options().directoryPath, home + QStringLiteral("/Pictures/Quorvel"));
    EXPECT_FALSE(settings.directoryError());

    // One that no longer resolves is kept, with the error raised.
    stored.directoryBookmark = QByteArray("broken");
    // Only the bookmark was replaced, so this overwrites the moved folder in the store with the
    // plain Pictures path again.
    stored.save(*defaults);
    ScreenshotSettings broken(*defaults);
    EXPECT_TRUE(broken.directoryError());
    EXPECT_EQ(broken.options().directoryPath, home + QStringLiteral("/Pictures"));
}

TEST_F(ScreenshotSettingsTest, DisplayPathShowsTheHomeAsTilde)
{
    ScreenshotSettings settings(*defaults);
    ScreenshotOptions options;
    // The third pair shares the home's leading characters but is a sibling: "/home2/Pictures" must
    // not turn into "~2/Pictures".
    for (auto [path, shown] : {std::pair{home, QStringLiteral("~")},
                               std::pair{home + QStringLiteral("/Pictures/Quorvel"), QStringLiteral("~/Pictures/Quorvel")},
                               std::pair{home + QStringLiteral("2/Pictures"), home + QStringLiteral("2/Pictures")},
                               std::pair{QStringLiteral("/media/disk/shots"), QStringLiteral("/media/disk/shots")}}) {
        options.directoryPath = path;
        settings.setOptions(options);
        EXPECT_EQ(settings.displayPath(), shown) << path.toStdString();
    }
}

TEST_F(ScreenshotSettingsTest, OnlyOneChooserAtATime)
{
    // Holds the callback instead of answering, which keeps the first choice pending while the
    // second is requested.
    struct HeldPanel : test::ScriptedDesktopServices {
        std::function<void(QStringList)> held;
        void openPanel(QWidget*, const OpenPanelOptions& options, std::function<void(QStringList)> done) override
        {
            openRequests << options;
            held = std::move(done);
        }
    } panels;
    ScreenshotSettings settings(*defaults);
    settings.chooseDirectory();
    settings.chooseDirectory();
    EXPECT_EQ(panels.openRequests.size(), 1);
    // An empty list is a cancel; it ends the pending choice, so the next call may open a panel.
    panels.held({});
    settings.chooseDirectory();
    EXPECT_EQ(panels.openRequests.size(), 2);
}

TEST_F(ScreenshotSettingsTest, APanelThatGoesWithItsWindowEndsTheChoice)
{
    // The real panel, over the active window, which is deleted while the panel is open.
    DesktopServices::setCurrent(nullptr);
    ScreenshotSettings settings(*defaults);
    const auto activeWindow = [] {
        auto* window = new QWidget;
        window->resize(300, 200);
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window));
        return window;
    };
    QWidget* window = activeWindow();
    settings.chooseDirectory();
    EXPECT_TRUE(settings.isChoosingDirectory());
    ASSERT_NE(window->findChild<QFileDialog*>(), nullptr);
    // The dialog was found among the window's children, so Qt deletes it along with the window,
    // without the user having answered.
    delete window;
    EXPECT_FALSE(settings.isChoosingDirectory());
    EXPECT_FALSE(settings.options().directoryBookmark.has_value());

    // The next choice opens a panel again.
    window = activeWindow();
    settings.chooseDirectory();
    EXPECT_NE(window->findChild<QFileDialog*>(), nullptr);
    delete window;
    // Puts back the fixture's scripted desktop, which the start of this test had replaced with
    // null.
    DesktopServices::setCurrent(&desktop);
}

} // namespace
