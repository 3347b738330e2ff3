/*
 * Tests the stores that keep one small file each, using real files in a temporary folder that goes
 * away with its test. The round trips save through a store, look at what lies on the disk and load
 * it again. File-system failures are provoked by putting a folder where a file belongs, or the
 * reverse, which needs no change of permissions.
 */
#include "core/ReviewState.h"
#include "data/JsonDecodingError.h"
#include "data/LastFileStore.h"
#include "data/LastFileWriter.h"
#include "data/ReviewStateStore.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cerrno>
#include <limits>
#include <system_error>

using namespace quorvel;

namespace {

// A file that does not open fails the test without stopping it; the result is then empty.
QByteArray contents(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// Creates missing folders too, so a test can plant a file before any store has saved. ASSERT_TRUE
// leaves only this helper, not the test that called it.
void write(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Gives the code of the std::system_error that the call threw, or 0 when it returned normally.
// Other exceptions pass through to the test, so they are not mistaken for success.
int errorCode(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::system_error& error) {
        return error.code().value();
    }
    return 0;
}

} // namespace

TEST(LastFileStoreTest, MissingFileIsNoError)
{
    QTemporaryDir dir;
    const LastFileStore store(dir.filePath("a/b"));
    EXPECT_EQ(store.file(), dir.filePath("a/b/last-file.bookmark"));
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_NO_THROW(store.clear());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a"))) << "nothing is touched on disk";
}

TEST(LastFileStoreTest, SaveLoadReplaceAndClear)
{
    QTemporaryDir dir;
    const LastFileStore store(dir.filePath("support/deeper"));
    store.save("first bookmark");
    EXPECT_EQ(store.load(), QByteArray("first bookmark"));
    // The explicit length keeps the zero byte in front; taken as plain C text, these eight bytes
    // would be empty.
    store.save(QByteArray("\x00\x01second", 8));
    EXPECT_EQ(store.load(), QByteArray("\x00\x01second", 8));
    // Hidden entries are listed too, so a leftover with a leading dot would show.
    EXPECT_EQ(QDir(dir.filePath("support/deeper")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"last-file.bookmark"})
        << "no temporary file remains";

    store.save({});
    EXPECT_EQ(store.load(), QByteArray()) << "empty data is a bookmark, not its absence";
    EXPECT_TRUE(store.load().has_value());

    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_TRUE(QFileInfo(dir.filePath("support/deeper")).isDir());
}

TEST(LastFileStoreTest, FailuresAreTheFileSystemsOwn)
{
    QTemporaryDir dir;
    // A folder where the file should be: it exists, but cannot be read.
    QDir().mkpath(dir.filePath("folder/last-file.bookmark/inside"));
    const LastFileStore blocked(dir.filePath("folder"));
    EXPECT_EQ(errorCode([&] { blocked.load(); }), EISDIR);
    // The inner folder matters: an empty folder could be removed by a call that deletes folders as
    // well as files.
    EXPECT_NE(errorCode([&] { blocked.clear(); }), 0);
    EXPECT_TRUE(QFileInfo(dir.filePath("folder/last-file.bookmark/inside")).isDir()) << "never emptied";

    // A file where a folder should be.
    write(dir.filePath("plain"), "x");
    const LastFileStore noFolder(dir.filePath("plain/sub"));
    EXPECT_NE(errorCode([&] { noFolder.save("bookmark"); }), 0);
    EXPECT_EQ(contents(dir.filePath("plain")), QByteArray("x"));
}

// The player's saves go to the writer in the order made; a load or clear on the GUI thread sees
// every save queued before it, and a failed save comes out of its future.
TEST(LastFileWriterTest, SavesLandInOrderAndLoadsSeeThem)
{
    QTemporaryDir dir;
    LastFileWriter writer(dir.filePath("support"));
    for (int i = 0; i < 20; ++i) {
        writer.save(QByteArray("bookmark ") + QByteArray::number(i));
    }
    // Nothing waited for the twenty saves, so load() itself has to, or it could find an earlier
    // bookmark or none.
    EXPECT_EQ(writer.load(), QByteArray("bookmark 19"));
    writer.save("last");
    writer.clear();
    EXPECT_FALSE(QFileInfo::exists(writer.file()));
    writer.save("after the clear");
    QFuture<void> written = writer.written();
    written.waitForFinished();
    // Reads the file directly, because a load through the writer would wait by itself and hide a
    // written() that finished too soon.
    EXPECT_EQ(contents(writer.file()), QByteArray("after the clear"));

    write(dir.filePath("plain"), "x"); // a file where the folder should be
    LastFileWriter blocked(dir.filePath("plain/sub"));
    QFuture<void> failed = blocked.save("bookmark");
    // waitForFinished() rethrows what the queued save threw.
    EXPECT_NE(errorCode([&] { failed.waitForFinished(); }), 0);
    EXPECT_EQ(blocked.load(), std::nullopt);
}

// Forgetting the last file while the player's saves of it are still queued: once they have
// landed there is no last file, for this writer nor for the next start.
TEST(LastFileWriterTest, AClearRightAfterQueuedSavesLeavesNoLastFile)
{
    QTemporaryDir dir;
    LastFileWriter writer(dir.filePath("support"));
    for (int i = 0; i < 5; ++i) {
        writer.save(QByteArray("bookmark ") + QByteArray::number(i));
    }
    writer.clear();
    // Waits for whatever is still queued, so a save that slipped in behind the clear would have
    // left its file by the check below.
    QFuture<void> written = writer.written();
    written.waitForFinished();
    EXPECT_FALSE(QFileInfo::exists(writer.file()));
    EXPECT_EQ(writer.load(), std::nullopt);
    // A second writer on the same folder plays the next start and can only know what is on the
    // disk.
    EXPECT_EQ(LastFileWriter(dir.filePath("support")).load(), std::nullopt);
}

TEST(ReviewStateStoreTest, MissingFileGivesAFreshStateWithoutTouchingTheDisk)
{
    QTemporaryDir dir;
    const ReviewStateStore store(dir.filePath("reviews/state.json"));
    EXPECT_EQ(store.load(), ReviewState());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("reviews")));
}

TEST(ReviewStateStoreTest, SavedStatesLoadBackEqual)
{
    QTemporaryDir dir;
    const ReviewStateStore store(dir.filePath("a/b/state.json"));
    ReviewState never;
    never.playbackSeconds = 42.5;
    store.save(never);
    const QJsonObject stored = QJsonDocument::fromJson(contents(store.file())).object();
    // The whole object is compared, which also shows that lastRequest is left out while no request
    // was made.
    EXPECT_EQ(stored, (QJsonObject{{"playbackSeconds", 42.5}, {"playbackSecondsAtLastRequest", 0}}));
    EXPECT_EQ(store.load(), never);

    ReviewState requested;
    requested.playbackSeconds = 900;
    requested.playbackSecondsAtLastRequest = 500;
    // 978,307,200 seconds lie between the start of 1970 and that of 2001, so the 10,500 ms added
    // here are stored as 10.5.
    requested.lastRequest = QDateTime::fromMSecsSinceEpoch(978'307'200'000 + 10'500, Qt::UTC);
    store.save(requested);
    EXPECT_EQ(QJsonDocument::fromJson(contents(store.file())).object().value("lastRequest").toDouble(), 10.5)
        << "dates count from 2001-01-01";
    EXPECT_EQ(store.load(), requested);
}

TEST(ReviewStateStoreTest, InvalidStatesAreRefused)
{
    QTemporaryDir dir;
    const ReviewStateStore store(dir.filePath("state.json"));
    ReviewState good;
    good.playbackSeconds = 10;
    store.save(good);
    // Kept to show that each refused save leaves the earlier file as it was.
    const QByteArray before = contents(store.file());

    for (double bad : {-1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        ReviewState invalid;
        invalid.playbackSeconds = bad;
        try {
            store.save(invalid);
            ADD_FAILURE() << "an invalid state must not be saved";
        } catch (const ReviewStateStore::Error& error) {
            EXPECT_EQ(error.kind(), ReviewStateStore::Error::Kind::fileWriteUnknown);
        }
        EXPECT_EQ(contents(store.file()), before);
    }

    // Written around the store, since save() would refuse this state too: 100 seconds played in
    // all, yet 200 at the last request.
    write(store.file(), R"({"playbackSeconds":100,"playbackSecondsAtLastRequest":200})");
    try {
        store.load();
        ADD_FAILURE() << "a counter below its last-request value is corrupt";
    } catch (const ReviewStateStore::Error& error) {
        EXPECT_EQ(error.kind(), ReviewStateStore::Error::Kind::fileReadCorruptFile);
    }
}

TEST(ReviewStateStoreTest, UndecodableFilesFailWithTheirOwnErrors)
{
    QTemporaryDir dir;
    const ReviewStateStore store(dir.filePath("state.json"));
    // The first two stop at the parse check in load(); the missing counter and the text in place
    // of a number get as far as ReviewState::fromJson().
    for (const QByteArray& bytes : {QByteArray("not json"), QByteArray("[1,2]"), QByteArray(R"({"playbackSeconds":1})"),
                                    QByteArray(R"({"playbackSeconds":"1","playbackSecondsAtLastRequest":0})")}) {
        write(store.file(), bytes);
        EXPECT_THROW(store.load(), JsonDecodingError) << bytes.toStdString();
    }
    write(store.file(), R"({"playbackSeconds":3,"playbackSecondsAtLastRequest":1,"extra":true})");
    ReviewState expected;
    expected.playbackSeconds = 3;
    expected.playbackSecondsAtLastRequest = 1;
    EXPECT_EQ(store.load(), expected) << "unknown keys are ignored";

    // The file has to go first, as no folder can be made under a name in use.
    QFile::remove(store.file());
    QDir().mkpath(store.file());
    // exists() accepts a folder, so load() goes on to read it and passes on the system's error
    // instead of a fresh state.
    EXPECT_EQ(errorCode([&] { store.load(); }), EISDIR);
}
