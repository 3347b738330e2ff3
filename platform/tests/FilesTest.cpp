/*
 * Runs the file helpers against real temporary folders: replacing a file whole, moving without
 * overwriting, finding an item again through a bookmark, counting access scopes and locking a data
 * folder. The tests call the helpers and then look at the disk through readFile and entries, so
 * both the reported result and what is left in the folder count. Calls that return std::error_code
 * are true on failure, hence ASSERT_FALSE around those that must succeed. The crash test and the
 * lock test start other processes, because a kill inside a write and a lock seen from outside need
 * a second one.
 */
#include "platform/AtomicFile.h"
#include "platform/Bookmark.h"
#include "platform/DataFolderLock.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <optional>

using namespace quorvel;

namespace {

// The marker text keeps a file that cannot be opened apart from an empty one, so a comparison with
// no bytes also proves that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// WriteOnly creates the file or empties an existing one in place. The QFile closes and flushes
// when the function returns, so the bytes are there for the next reader.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Hidden is needed because the temporary names start with a dot; without it a leftover would go
// unnoticed. Sorting by name makes the list comparable with a fixed one.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

TEST(AtomicReplace, WritesAndReplacesWithoutLeftovers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("library-groups.json");
    ASSERT_FALSE(atomicReplace(path, "first"));
    ASSERT_FALSE(atomicReplace(path, "second"));
    EXPECT_EQ(readFile(path), "second");
    // Replacing with no bytes is a real replacement: the file stays, with length zero.
    ASSERT_FALSE(atomicReplace(path, QByteArray()));
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(entries(dir.path()), QStringList{"library-groups.json"});
    const auto permissions = QFile::permissions(path);
    // testFlags asks for all four bits, while the mask below matches if one of its bits is set.
    // Together they describe mode 0644, except that the execute bits of group and others are not
    // looked at.
    EXPECT_TRUE(permissions.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    EXPECT_FALSE(permissions & (QFile::WriteGroup | QFile::WriteOther | QFile::ExeOwner));
}

TEST(AtomicReplace, FailureLeavesTargetAndNoTempFile)
{
    QTemporaryDir dir;
    // A folder where the file is expected: the rename fails (root is not stopped by this).
    const QString blocked = dir.filePath("catalog");
    ASSERT_TRUE(QDir().mkdir(blocked));
    // The file inside shows that a failed replace neither swaps the folder away nor empties it.
    ASSERT_TRUE(writeFile(blocked + "/inside", "kept"));
    const std::error_code error = atomicReplace(blocked, "new");
    EXPECT_TRUE(error);
    EXPECT_TRUE(QFileInfo(blocked).isDir());
    EXPECT_EQ(readFile(blocked + "/inside"), "kept");
    EXPECT_EQ(entries(dir.path()), QStringList{"catalog"});

    // A missing folder: nothing is created.
    EXPECT_EQ(atomicReplace(dir.filePath("missing/file.json"), "x"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(entries(dir.path()), QStringList{"catalog"});
}

// A rewrite killed inside its write leaves its temporary file beside the old one; the owner's
// next open removes it, and nothing else: not the file, not a name that only looks alike.
TEST(AtomicReplace, WhatAKilledReplaceLeftGoesAtTheNextOpenAndNothingElse)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("torrents.json");
    ASSERT_FALSE(atomicReplace(path, "old"));

    const QString helper = QCoreApplication::applicationDirPath() + "/atomic_replace_crash_helper";
    ASSERT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    QProcess process;
    // The helper gets the target path as its only argument and is expected to print one line and
    // then stay inside the write.
    process.start(helper, {path});
    ASSERT_TRUE(process.waitForStarted(30000));
    QByteArray output;
    // The line may arrive in pieces, so the loop gathers output until a line feed or the helper's
    // end. The read after the loop picks up what came in between the last read and that end.
    while (!output.contains('\n') && process.state() == QProcess::Running) {
        process.waitForReadyRead(30000);
        output += process.readAllStandardOutput();
    }
    output += process.readAllStandardOutput();
    ASSERT_EQ(output, "writing\n") << "the helper never stopped inside the write";
    process.kill(); // SIGKILL
    ASSERT_TRUE(process.waitForFinished(30000));
    // QProcess reports an end by signal as CrashExit. A normal exit would mean that the helper had
    // finished by itself and the kill had interrupted nothing.
    ASSERT_EQ(process.exitStatus(), QProcess::CrashExit);
    // The pattern is the full form of a temporary name: a dot, the target's name, the mark and
    // exactly six letters or digits, as in ".torrents.json.tmp-aB3dE9".
    const QStringList left = entries(dir.path()).filter(QRegularExpression("^\\.torrents\\.json\\.tmp-[A-Za-z0-9]{6}$"));
    ASSERT_EQ(left.size(), 1) << "a kill inside the write leaves the temporary file: "
                              << entries(dir.path()).join(' ').toStdString();

    // Names the program never makes for this file, each a user's or another file's.
    const char* const alike[] = {
        ".torrents.json.tmp-abc12",   // five characters
        ".torrents.json.tmp-abc1234", // seven
        ".torrents.json.tmp-ab-12c",  // not all letters or digits
        ".torrents.json.TMP-abc123",  // another mark
        "torrents.json.tmp-abc123",   // not hidden
        ".downloads.json.tmp-abc123", // another file's
    };
    for (const char* name : alike) {
        // Each file holds its own name as content, so the later check can tell an untouched file
        // from one that was emptied or rewritten.
        ASSERT_TRUE(writeFile(dir.filePath(name), name));
    }
    // Of the right form but no regular file: a folder, and a link to a file elsewhere.
    ASSERT_TRUE(QDir().mkdir(dir.filePath(".torrents.json.tmp-Folder")));
    QTemporaryDir elsewhere;
    ASSERT_TRUE(writeFile(elsewhere.filePath("target"), "kept"));
    ASSERT_TRUE(QFile::link(elsewhere.filePath("target"), dir.filePath(".torrents.json.tmp-Link12")));

    removeReplaceLeftovers(path);

    // Nine names are expected: the target, the folder, the link and the six lookalikes. The one
    // that must be missing is the temporary file found in left.
    QStringList expected{"torrents.json", ".torrents.json.tmp-Folder", ".torrents.json.tmp-Link12"};
    for (const char* name : alike) {
        expected << name;
    }
    expected.sort();
    QStringList kept = entries(dir.path());
    // Both lists are sorted again by the same rule, since QDir's name order need not agree with
    // QStringList::sort.
    kept.sort();
    EXPECT_EQ(kept.join(u' ').toStdString(), expected.join(u' ').toStdString());
    EXPECT_EQ(readFile(path), "old");
    for (const char* name : alike) {
        EXPECT_EQ(readFile(dir.filePath(name)), QByteArray(name)) << name;
    }
    // Had the cleanup followed the link, this file would have been the one to go.
    EXPECT_EQ(readFile(elsewhere.filePath("target")), "kept");
}

TEST(MoveNoReplace, MovesOnlyToAFreeName)
{
    QTemporaryDir dir;
    const QString from = dir.filePath("staged");
    const QString to = dir.filePath("final");
    ASSERT_TRUE(writeFile(from, "payload"));
    ASSERT_TRUE(writeFile(to, "existing"));

    // A refused move must leave both ends as they were, so source and target are read again.
    EXPECT_EQ(moveNoReplace(from, to), std::errc::file_exists);
    EXPECT_EQ(readFile(to), "existing");
    EXPECT_EQ(readFile(from), "payload");

    ASSERT_TRUE(QFile::remove(to));
    EXPECT_FALSE(moveNoReplace(from, to));
    EXPECT_EQ(readFile(to), "payload");
    EXPECT_FALSE(QFile::exists(from));

    EXPECT_EQ(moveNoReplace(dir.filePath("absent"), dir.filePath("other")), std::errc::no_such_file_or_directory);

    // Folders move the same way.
    ASSERT_TRUE(QDir().mkdir(dir.filePath("a")));
    ASSERT_TRUE(QDir().mkdir(dir.filePath("b")));
    // Both folders are empty, which is the telling case: a plain rename on Linux replaces an empty
    // folder without complaint, so only a move that checks for the target reports file_exists
    // here.
    EXPECT_EQ(moveNoReplace(dir.filePath("a"), dir.filePath("b")), std::errc::file_exists);
    EXPECT_FALSE(moveNoReplace(dir.filePath("a"), dir.filePath("c")));
    EXPECT_TRUE(QFileInfo(dir.filePath("c")).isDir());
}

TEST(Bookmark, ResolvesAndTurnsStaleWhenTheItemIsReplaced)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Shots");
    ASSERT_TRUE(QDir().mkdir(folder));

    std::error_code error;
    // The odd ending checks that the path is cleaned: the resolved path below must equal the
    // folder without "/./".
    const auto bookmark = Bookmark::create(folder + "/./", &error);
    ASSERT_TRUE(bookmark) << error.message();
    auto resolved = Bookmark::resolve(*bookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, folder);
    EXPECT_FALSE(resolved->stale);

    // Same path, another inode: stale, and a renewed bookmark is fresh again.
    const QString file = dir.filePath("movie.mp4");
    ASSERT_TRUE(writeFile(file, "one"));
    const auto fileBookmark = Bookmark::create(file);
    ASSERT_TRUE(fileBookmark);
    // The replacement is written while the old file still exists, so the two must have different
    // inodes. Removing first could let the file system hand the same number out again, and the
    // bookmark would then not look stale.
    ASSERT_TRUE(writeFile(dir.filePath("replacement"), "two"));
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_FALSE(moveNoReplace(dir.filePath("replacement"), file));
    // A replaced item still resolves; only the stale flag tells the caller to make a new bookmark
    // from the path returned.
    resolved = Bookmark::resolve(*fileBookmark);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, file);
    EXPECT_TRUE(resolved->stale);
    const auto renewed = Bookmark::create(resolved->path);
    ASSERT_TRUE(renewed);
    EXPECT_FALSE(Bookmark::resolve(*renewed)->stale);

    // The item is gone: resolution fails.
    ASSERT_TRUE(QFile::remove(file));
    EXPECT_FALSE(Bookmark::resolve(*renewed, &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
}

TEST(Bookmark, RefusesMissingItemsAndForeignBytes)
{
    QTemporaryDir dir;
    std::error_code error;
    EXPECT_FALSE(Bookmark::create(dir.filePath("nothing"), &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(Bookmark::create(QString()));
    // Four kinds of bad input: no bytes, text that is not JSON, an object without the bookmark's
    // kind, and a complete record whose path is relative. They give invalid_argument, which keeps
    // them apart from an item that has gone.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("garbage"), QByteArray(R"({"path":"/tmp"})"),
                                    QByteArray(R"({"kind":"quorvel-bookmark","version":1,"path":"rel","device":"1","inode":"2"})")}) {
        EXPECT_FALSE(Bookmark::resolve(bytes, &error)) << bytes.constData();
        EXPECT_EQ(error, std::errc::invalid_argument);
    }
}

TEST(SecurityScope, CountsStartsAndStops)
{
    const QString path = "/some/folder";
    EXPECT_EQ(SecurityScope::activeCount(path), 0);
    EXPECT_TRUE(SecurityScope::startAccessing(path));
    // The trailing slash must not open a second entry: both starts count towards the same path,
    // which gives 2.
    EXPECT_TRUE(SecurityScope::startAccessing(path + "/"));
    EXPECT_EQ(SecurityScope::activeCount(path), 2);
    SecurityScope::stopAccessing(path);
    SecurityScope::stopAccessing(path);
    // The count belongs to the class and not to an object, so the test has to bring it back to
    // zero for whatever runs later in this process.
    SecurityScope::stopAccessing(path); // an extra stop does not go negative
    EXPECT_EQ(SecurityScope::activeCount(path), 0);
}

namespace {

// Whether another process can take the lock right now (util-linux flock, never waiting).
bool anotherProcessCanLock(const QString& folder)
{
    QProcess probe;
    probe.start(QStringLiteral("flock"),
                {QStringLiteral("--nonblock"), QStringLiteral("--exclusive"),
                 QDir(folder).filePath(QString::fromLatin1(DataFolderLock::fileName)), QStringLiteral("true")});
    return probe.waitForFinished(30000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

} // namespace

TEST(DataFolderLock, OneHolderAtATimeForTheLifeOfTheObject)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString folder = root.filePath("data/com.example.app");
    // The optional lets the test end the first lock's life with reset() while the other objects
    // live on.
    std::optional<DataFolderLock> lock;
    lock.emplace(folder);
    ASSERT_EQ(lock->tryAcquire(), DataFolderLock::State::held); // the folder is made
    EXPECT_EQ(lock->tryAcquire(), DataFolderLock::State::held);
    EXPECT_FALSE(anotherProcessCanLock(folder));
    // A second object in the same process is refused too, so the lock belongs to the object that
    // took it and not to the process as a whole.
    DataFolderLock second(folder);
    EXPECT_EQ(second.tryAcquire(), DataFolderLock::State::heldElsewhere);
    EXPECT_FALSE(second.isHeld());

    // A child process started meanwhile does not keep the lock once its parent let go.
    QProcess child;
    // A flock lock lives as long as some copy of its open descriptor does. If this child inherited
    // one, the lock would stay taken for up to 300 seconds after the reset below.
    child.start(QStringLiteral("sleep"), {QStringLiteral("300")});
    ASSERT_TRUE(child.waitForStarted(30000));
    lock.reset();
    // The probe must come before the second object takes the lock, which would make it fail for
    // another reason.
    EXPECT_TRUE(anotherProcessCanLock(folder));
    EXPECT_EQ(second.tryAcquire(), DataFolderLock::State::held);
    child.kill();
    child.waitForFinished(30000);

    // A folder that cannot be made.
    ASSERT_TRUE(writeFile(root.filePath("file"), "x"));
    // The parent of this path is a regular file, so no folder can be made below it, whatever the
    // user's rights. The state differs from heldElsewhere, and error() holds the cause.
    DataFolderLock blocked(root.filePath("file/inside"));
    EXPECT_EQ(blocked.tryAcquire(), DataFolderLock::State::unavailable);
    EXPECT_TRUE(blocked.error());
}
