/*
 * Checks that a lease on a chosen file starts access once, ends it once and leaves none behind
 * when it is refused, and that revealing a file needs a valid bookmark of its folder. The count of
 * active accesses per path is the common measure. It is shared by all holders of a path, so one
 * release too many would take away somebody else's access.
 */
#include "app/kit/testsupport/ScriptedDesktopServices.h"
#include "app/player/SelectedFileLease.h"
#include "platform/Bookmark.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace quorvel;

namespace {

QString makeFile(const QTemporaryDir& dir, const QString& name)
{
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write("x");
    return f.fileName();
}

TEST(SelectedFileLeaseTest, AWebAddressIsRefusedBeforeAnyAccessStarts)
{
    try {
        SelectedFileLease lease(QUrl(QStringLiteral("https://example.com/a.mp4")));
        FAIL() << "a web address made a lease";
    } catch (const SelectedFileLease::Error& error) {
        EXPECT_EQ(error.code(), SelectedFileLease::Error::Code::fileReadUnsupportedScheme);
    }
    // The count is kept by path, and this is the path part of the address above.
    EXPECT_EQ(SecurityScope::activeCount(QStringLiteral("/a.mp4")), 0);
}

TEST(SelectedFileLeaseTest, AFolderOrAMissingFileIsRefusedWithAccessBalanced)
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("gone.mp4"));
    // A folder exists but is no file to play; it gets the same error code as a missing file.
    for (const QString& path : {dir.path(), missing}) {
        try {
            SelectedFileLease lease(QUrl::fromLocalFile(path));
            FAIL() << path.toStdString();
        } catch (const SelectedFileLease::Error& error) {
            EXPECT_EQ(error.code(), SelectedFileLease::Error::Code::fileReadNoPermission);
        }
        EXPECT_EQ(SecurityScope::activeCount(path), 0) << path.toStdString();
    }
}

TEST(SelectedFileLeaseTest, ADoubleReleaseStopsAccessOnceAndTheNameDefaultsToTheFileName)
{
    QTemporaryDir dir;
    const QString file = makeFile(dir, QStringLiteral("My Video.mkv"));
    SelectedFileLease lease(QUrl::fromLocalFile(file));
    EXPECT_EQ(lease.displayName(), QStringLiteral("My Video.mkv"));
    EXPECT_EQ(SecurityScope::activeCount(file), 1);
    // Another holder's access to the same file must survive this lease's second release.
    ASSERT_TRUE(SecurityScope::startAccessing(file));
    // The count goes from 2 to 1 here, and the second release must leave it at 1, the other
    // holder's share.
    lease.release();
    lease.release();
    EXPECT_EQ(SecurityScope::activeCount(file), 1);
    SecurityScope::stopAccessing(file);
    EXPECT_EQ(SelectedFileLease(QUrl::fromLocalFile(file), QStringLiteral("Shown")).displayName(), QStringLiteral("Shown"));
}

TEST(SelectedFileLeaseTest, RevealShowsAnExistingFileFromItsFolderBookmarkOnly)
{
    // Not passed to revealInFinder(), yet it records its calls, so it has to live through the
    // whole test.
    test::ScriptedDesktopServices desktop;
    QTemporaryDir dir;
    const QString file = makeFile(dir, QStringLiteral("shot.png"));
    const QByteArray bookmark = *Bookmark::create(dir.path());
    EXPECT_FALSE(revealInFinder(QUrl::fromLocalFile(file), std::nullopt));
    EXPECT_FALSE(revealInFinder(QUrl::fromLocalFile(file), QByteArray("not a bookmark")));
    EXPECT_TRUE(revealInFinder(QUrl::fromLocalFile(file), bookmark));
    EXPECT_EQ(desktop.revealed, QList<QStringList>{{file}});
    QFile::remove(file);
    EXPECT_FALSE(revealInFinder(QUrl::fromLocalFile(file), bookmark));
    EXPECT_EQ(SecurityScope::activeCount(QDir(dir.path()).absolutePath()), 0);
    // Still the one earlier call: refused reveals do not reach the desktop.
    EXPECT_EQ(desktop.revealed.size(), 1);
}

} // namespace
