/*
 * Runs the storage of managed media files against real folders: resolving relative paths, copying
 * files in, removing them and cleaning up. Each test gets a fresh temporary folder from the
 * fixture, whose storage() creates the root and supplies a fixed answer for the free space, so the
 * results do not depend on the disk in use. A managed path has the form Media/<UUID>/<name>, and
 * copies pass through .QuorvelImport. The tests look into both folders to see what an operation
 * left behind, and they need a file system with symbolic links.
 */
#include "data/MediaFileStorage.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <system_error>
#include <unistd.h>

using namespace quorvel;
using FileError = MediaFileStorage::FileError;

namespace {

QString upper(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// The ASSERT leaves only this helper. When the file can't be opened, the test is marked as failed
// but its caller goes on.
void writeFile(const QString& path, qint64 size)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(size, 'x'));
}

// Answers nothing when f returns normally. Exceptions of other types pass through and fail the
// test.
std::optional<FileError::Kind> fileErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const FileError& e) {
        return e.kind();
    }
    return std::nullopt;
}

class MediaFileStorageTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    QString root() const { return temp.filePath("root"); }
    // Each call builds a new storage over the same root, so a test can change the capacity between
    // two copies. Without a capacity, copies go ahead. The root is created here again if a test
    // has removed it.
    MediaFileStorage storage(std::optional<qint64> capacity = std::nullopt) const
    {
        QDir().mkpath(root());
        return MediaFileStorage(root(), [capacity](const QString&) { return capacity; });
    }
    // Hidden and system entries are included, so that dot files and broken links count as
    // leftovers too. A folder that does not exist gives an empty list.
    QStringList entries(const QString& folder) const
    {
        return QDir(root() + "/" + folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
};

} // namespace

TEST_F(MediaFileStorageTest, OnlyTheExactManagedFormResolves)
{
    const MediaFileStorage s = storage();
    const QString id = upper(QUuid::createUuid());
    // Resolved paths start at the canonical root, which differs from root() when the temporary
    // folder is itself reached through a link. The root must exist by now, since
    // canonicalFilePath() is empty for a missing path; storage() has created it.
    const QString canonicalRoot = QFileInfo(root()).canonicalFilePath();
    EXPECT_EQ(s.url("Media/" + id + "/movie.mkv"), canonicalRoot + "/Media/" + id + "/movie.mkv");
    EXPECT_EQ(s.url("Media/" + id.toLower() + "/movie.mkv"), canonicalRoot + "/Media/" + id.toLower() + "/movie.mkv");
    // Exactly three parts pass: "Media" in this letter case, a UUID and a plain file name. The
    // list breaks one rule at a time: no name, one level too many, a wrong first part, no UUID, an
    // empty name, the two dot names, a leading slash, a way out of the root and an absolute path.
    for (const QString& bad : {"Media/" + id, "Media/" + id + "/a/b", "media/" + id + "/x", QString("Media/abc/x"),
                               "Media/" + id + "/", "Media/" + id + "/.", "Media/" + id + "/..", "/Media/" + id + "/x",
                               "../Media/" + id + "/x", root() + "/Media/" + id + "/x"}) {
        EXPECT_EQ(fileErrorOf([&] { s.url(bad); }), FileError::Kind::invalidPath) << bad.toStdString();
    }
}

TEST_F(MediaFileStorageTest, SymbolicLinksOnTheWayAreRefused)
{
    const MediaFileStorage s = storage();
    const QString id = upper(QUuid::createUuid());
    QDir().mkpath(root() + "/Elsewhere/" + id);
    // A relative link target counts from the folder that holds the link, so Media leads to
    // Elsewhere in the same root.
    ASSERT_EQ(::symlink("Elsewhere", QFile::encodeName(root() + "/Media").constData()), 0);
    EXPECT_EQ(fileErrorOf([&] { s.url("Media/" + id + "/x.mp4"); }), FileError::Kind::invalidPath)
        << "a linked Media folder fails even when it points inside the root";
    // Removes the link itself and not its target, which the next step still needs.
    QFile::remove(root() + "/Media");

    QDir().mkpath(root() + "/Media");
    // Now the link is one level further down, in place of the id folder, and after that in place
    // of the file itself.
    ASSERT_EQ(::symlink(QFile::encodeName(root() + "/Elsewhere/" + id).constData(),
                        QFile::encodeName(root() + "/Media/" + id).constData()), 0);
    EXPECT_EQ(fileErrorOf([&] { s.url("Media/" + id + "/x.mp4"); }), FileError::Kind::invalidPath);
    const QString other = upper(QUuid::createUuid());
    QDir().mkpath(root() + "/Media/" + other);
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(root() + "/Media/" + other + "/x.mp4").constData()), 0);
    EXPECT_EQ(fileErrorOf([&] { s.url("Media/" + other + "/x.mp4"); }), FileError::Kind::invalidPath);

    // A root reached through a link works: the link is resolved first.
    const QString linkedRoot = temp.filePath("linked-root");
    ASSERT_EQ(::symlink(QFile::encodeName(root()).constData(), QFile::encodeName(linkedRoot).constData()), 0);
    // A new id, so that none of the links made above lies on the way.
    const QString fresh = upper(QUuid::createUuid());
    EXPECT_EQ(MediaFileStorage(linkedRoot, {}).url("Media/" + fresh + "/a.mp4"),
              QFileInfo(root()).canonicalFilePath() + "/Media/" + fresh + "/a.mp4");
}

TEST_F(MediaFileStorageTest, CopyStreamsThroughScratchAndReportsProgress)
{
    const MediaFileStorage s = storage(std::nullopt);
    const QString source = temp.filePath("in/clip one.mp4");
    writeFile(source, 5 * 512 * 1024); // 2.5 MiB
    QList<double> progress;
    const QUuid id = QUuid::createUuid();
    const QString relative = s.copy(source, id, [&](double p) { progress.append(p); }, CancellationToken());
    EXPECT_EQ(relative, "Media/" + upper(id) + "/clip one.mp4");
    EXPECT_EQ(QFileInfo(s.url(relative)).size(), 5 * 512 * 1024);
    // One report follows each chunk of 1 MiB: 1 of 2.5 MiB is 0.4, 2 of 2.5 is 0.8, and the short
    // rest brings it to 1.0.
    ASSERT_EQ(progress.size(), 3);
    EXPECT_NEAR(progress[0], 0.4, 0.001);
    EXPECT_NEAR(progress[1], 0.8, 0.001);
    EXPECT_EQ(progress[2], 1.0);
    EXPECT_TRUE(entries(".QuorvelImport").isEmpty()) << "the scratch folder of the copy is gone";

    const QString empty = temp.filePath("in/empty.mp4");
    writeFile(empty, 0);
    bool called = false;
    s.copy(empty, QUuid::createUuid(), [&](double) { called = true; }, CancellationToken());
    // An empty file has no chunk, so its copy succeeds without a single report.
    EXPECT_FALSE(called);

    try {
        // The same id and file name give the same target. The copy must refuse it and leave the
        // earlier file as it was, which the size below confirms.
        s.copy(source, id, {}, CancellationToken());
        ADD_FAILURE() << "copied over an existing target";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_exists);
    }
    EXPECT_EQ(QFileInfo(s.url(relative)).size(), 5 * 512 * 1024);
}

TEST_F(MediaFileStorageTest, FailedCopiesLeaveNothingBehind)
{
    const QString source = temp.filePath("in/clip.mp4");
    writeFile(source, 2 * 1024 * 1024 + 5);
    // Looks at the folders anew on each call, both the scratch folder and the final one.
    const auto leftovers = [&] { return entries(".QuorvelImport") + entries("Media"); };

    // The file has 2,097,157 bytes. A capacity one byte smaller is refused, and one of exactly
    // that size is enough.
    EXPECT_EQ(fileErrorOf([&] { storage(2 * 1024 * 1024 + 4).copy(source, QUuid::createUuid(), {}, CancellationToken()); }),
              FileError::Kind::insufficientSpace);
    EXPECT_TRUE(leftovers().isEmpty());
    storage(2 * 1024 * 1024 + 5).copy(source, QUuid::createUuid(), {}, CancellationToken());
    // The successful copy has left a file in Media; without this the checks for leftovers below
    // would find it.
    QDir(root()).removeRecursively();

    CancellationToken token;
    // Cancels from the first progress report, when part of the data has already been copied, so
    // there is something to clean up.
    EXPECT_THROW(storage().copy(source, QUuid::createUuid(), [&](double) { token.cancel(); }, token), CancelledError);
    EXPECT_TRUE(leftovers().isEmpty());

    // An exception from the progress callback comes out with its own type, after the same
    // clean-up.
    EXPECT_THROW(storage().copy(source, QUuid::createUuid(), [](double) { throw std::runtime_error("stop"); }, CancellationToken()),
                 std::runtime_error);
    EXPECT_TRUE(leftovers().isEmpty());

    EXPECT_EQ(fileErrorOf([&] { storage().copy(temp.filePath("in"), QUuid::createUuid(), {}, CancellationToken()); }),
              FileError::Kind::notAFile);
    // A link is not followed, even to a regular file.
    const QString link = temp.filePath("in/link.mp4");
    ASSERT_EQ(::symlink(QFile::encodeName(source).constData(), QFile::encodeName(link).constData()), 0);
    EXPECT_EQ(fileErrorOf([&] { storage().copy(link, QUuid::createUuid(), {}, CancellationToken()); }),
              FileError::Kind::notAFile);
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_THROW(storage().copy(temp.filePath("in/missing.mp4"), QUuid::createUuid(), {}, CancellationToken()), FileError);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(MediaFileStorageTest, RemoveAndCleanKeepExactlyWhatTheyMust)
{
    const MediaFileStorage s = storage();
    const QString source = temp.filePath("in/a.mp4");
    writeFile(source, 10);
    const QString kept = s.copy(source, QUuid::createUuid(), {}, CancellationToken());
    const QString dropped = s.copy(source, QUuid::createUuid(), {}, CancellationToken());
    const QString uuidFile = upper(QUuid::createUuid()) + ".mp4";
    writeFile(root() + "/Media/" + uuidFile, 1);
    writeFile(root() + "/Media/notes.txt", 1);
    writeFile(root() + "/Media/" + upper(QUuid::createUuid()), 1); // a file named by a UUID
    writeFile(root() + "/.QuorvelImport/" + upper(QUuid::createUuid()) + "/partial", 3);

    // An entry in the keep list that is no managed path must not stop the cleaning or protect
    // anything.
    s.cleanTemporaryFiles({kept, "Media/not-a-path"});
    // Id folders that are not in the keep list go, and so does a plain file whose whole name is a
    // UUID. A UUID with an extension and other names stay.
    QStringList expected = {kept.split('/')[1], uuidFile, "notes.txt"};
    expected.sort();
    EXPECT_EQ(entries("Media"), expected);
    EXPECT_TRUE(QFileInfo(root() + "/.QuorvelImport").isDir());
    EXPECT_TRUE(entries(".QuorvelImport").isEmpty());
    EXPECT_FALSE(QFileInfo::exists(s.url(dropped)));

    // remove: the file, then its folder when empty; a folder with another (hidden) file stays.
    writeFile(QFileInfo(s.url(kept)).path() + "/.hidden", 1);
    s.remove(kept);
    EXPECT_FALSE(QFileInfo::exists(s.url(kept)));
    EXPECT_TRUE(QFileInfo(QFileInfo(s.url(kept)).path()).isDir());
    QFile::remove(QFileInfo(s.url(kept)).path() + "/.hidden");
    s.remove(kept); // the file is already gone: the empty folder still goes
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(s.url(kept)).path()));
    EXPECT_EQ(fileErrorOf([&] { s.remove("Media/../x"); }), FileError::Kind::invalidPath);
}
