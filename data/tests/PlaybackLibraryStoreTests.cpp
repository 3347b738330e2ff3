/*
 * Checks a SQLite-backed store of media records, where one table row can belong to the play
 * history, the queue or both. The tests write records through the store, then compare what it
 * reads back with what a separate SQLite connection sees in the same file. They cover opening and
 * migrating files, the limits on both lists, normalised values, rollback after a refused write,
 * and writes queued on a background writer. Files are prepared by hand before the store opens
 * them, and checks on closing or on unchanged bytes first let the earlier connection go out of
 * scope.
 */
#include "data/MediaRecord.h"
#include "data/PlaybackLibraryStore.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <system_error>

using namespace quorvel;

namespace {

// Used as input only: NaN compares unequal to everything, itself included, so it could not serve
// as an expected value with EXPECT_EQ.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// A second, raw connection to look at or prepare a file behind the store's back.
class RawDb {
public:
    // Opening creates a missing file but not missing folders, so tests that prepare a file before
    // the store exists call mkpath first. EXPECT is used because the fatal ASSERT macros return
    // from the function, which a constructor does not allow.
    explicit RawDb(const QString& path)
    {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &m_db), SQLITE_OK);
    }
    // sqlite3_close refuses to close while a statement is still open, so rows() finalizes its
    // statement before it returns.
    ~RawDb() { sqlite3_close(m_db); }
    // Runs one or several statements separated by semicolons. A failure is recorded but does not
    // end the test.
    void exec(const char* sql)
    {
        char* message = nullptr;
        const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
        EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (message ? message : "");
        // SQLite allocates the message, so it has to be freed with sqlite3_free; a null pointer is
        // accepted when there was no error.
        sqlite3_free(message);
    }
    // The rows of a query, each row's columns joined by "|" (NULL as "NULL").
    QStringList rows(const char* sql)
    {
        QStringList result;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // The type is asked before the text, because reading the text may convert the
                // value and leave its type undefined. REAL columns come out with a decimal point,
                // so 42 reads as "42.0".
                columns << (sqlite3_column_type(stmt, i) == SQLITE_NULL
                                ? QStringLiteral("NULL")
                                : QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))));
            }
            result << columns.join('|');
        }
        sqlite3_finalize(stmt);
        return result;
    }
    // Gives the first row of a query, or a null string when there is no row; a row that holds NULL
    // gives the word "NULL", so the two cases stay apart.
    QString value(const char* sql)
    {
        const QStringList all = rows(sql);
        return all.isEmpty() ? QString() : all.first();
    }

private:
    sqlite3* m_db = nullptr;
};

// Times are small offsets from one fixed second, which keeps their order easy to read. at(0)
// equals the played value 1700000000 that the hand-written INSERT statements use.
QDateTime at(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds, Qt::UTC);
}

// Name and bookmark derive from the id, so record("a") carries the bookmark "bm-a" that later
// checks look for. Without a played time the record has no lastPlayed, and saveHistory writes
// nothing for it.
MediaRecord record(const QString& id, std::optional<qint64> played = std::nullopt, double position = 0)
{
    MediaRecord r(id, "Name " + id, QByteArray("bm-") + id.toUtf8());
    r.position = position;
    r.duration = 1000;
    if (played) {
        r.lastPlayed = at(*played);
    }
    return r;
}

// Reduces a list to its ids, so one comparison checks membership, order and length together.
QStringList ids(const QList<MediaRecord>& records)
{
    QStringList result;
    for (const MediaRecord& r : records) {
        result << r.id;
    }
    return result;
}

// Two equal digests show that the file's bytes did not change in between. It is taken when no
// connection made by the test is open on the file.
QByteArray fileDigest(const QString& path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// GoogleTest builds a new fixture for each test, so no test sees another's file. Stores and
// connections are locals of the test body and close before the temporary folder is removed with
// the fixture.
class PlaybackStoreTest : public ::testing::Test {
protected:
    // The "support" folder does not exist at first: the store has to create it, or the test does
    // so before opening a raw connection.
    QString path() const { return dir.filePath("support/playback.sqlite"); }
    QTemporaryDir dir;
};

} // namespace

TEST(MediaRecordTest, ResumePositionAndRate)
{
    struct Case {
        double position, duration, expected;
    };
    // The cases fit a cut-off at the later of 95% of the duration and ten seconds before its end.
    // For 100 that is 95 (against 90), for 3600 it is 3590 (against 3420), so 3589.9 still
    // resumes. Positions below 5 start over, as does any pair with a non-finite value or a
    // duration of zero or less.
    const Case cases[] = {
        {94.9, 100, 94.9}, {95, 100, 0}, {3589.9, 3600, 3589.9}, {3590, 3600, 0}, {4.99, 100, 0},
        {5, 100, 5},       {50, 0, 0},   {50, NaN, 0},           {50, inf, 0},    {NaN, 100, 0},
        {inf, 100, 0},     {50, -10, 0},
    };
    for (const Case& c : cases) {
        MediaRecord r("id", "n", {});
        r.position = c.position;
        r.duration = c.duration;
        EXPECT_EQ(r.resumePosition(), c.expected) << c.position << " / " << c.duration;
    }

    // Finite rates are clamped to 0.25..2, so 3 becomes 2 and 0.1 becomes 0.25. Non-finite rates
    // become 1 instead, so infinity does not end up at the upper bound.
    const std::pair<double, double> rates[] = {{1, 1}, {3, 2}, {0.1, 0.25}, {NaN, 1}, {inf, 1}, {-inf, 1}, {0.25, 0.25}, {2, 2}, {1.5, 1.5}};
    for (auto [rate, expected] : rates) {
        MediaRecord r("id", "n", {});
        r.playbackRate = rate;
        EXPECT_EQ(r.resumeRate(), expected) << rate;
    }
}

TEST(MediaRecordTest, DefaultsAndEquality)
{
    MediaRecord a("id", "name", "bm");
    EXPECT_EQ(a.position, 0);
    EXPECT_EQ(a.duration, 0);
    EXPECT_EQ(a.playbackRate, 1);
    EXPECT_FALSE(a.lastPlayed);
    EXPECT_FALSE(a.isNetwork());
    MediaRecord b = a;
    EXPECT_EQ(a, b);
    // The address alone turns the copy into a network record, and it takes part in the comparison.
    b.networkAddress = "https://example.org/v";
    EXPECT_TRUE(b.isNetwork());
    EXPECT_NE(a, b);
    // Equality compares the position as a plain double, so a record holding NaN is not even equal
    // to itself. Comparing whole records therefore works only for records without NaN.
    a.position = NaN;
    EXPECT_NE(a, a);
}

// Asks a connection for one pragma's value.
static QString pragma(sqlite3* db, const char* sql)
{
    // The handle belongs to the store, so it is not closed here. The statement has to be
    // finalized, or it would keep the store's connection from closing fully.
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK) << sql;
    QString value;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return value;
}

TEST_F(PlaybackStoreTest, NewFileHasCurrentSchemaAndSecureDelete)
{
    {
        PlaybackLibraryStore store(path());
        // Secure delete is a setting of each connection (and on by default in some builds of
        // SQLite): only the store's own connection tells whether the store sets it.
        EXPECT_EQ(pragma(store.connectionForTesting(), "PRAGMA secure_delete"), "1");
    }
    ASSERT_TRUE(QFile::exists(path())) << "the folder chain is created";
    RawDb raw(path());
    // user_version is saved in the file itself, unlike secure_delete, so a second connection can
    // read it.
    EXPECT_EQ(raw.value("PRAGMA user_version"), "3");
    // Ordering by cid gives the columns in table order. The two columns that migrations add come
    // last, where ALTER TABLE puts them too, so new and migrated files have the same layout.
    EXPECT_EQ(raw.rows("SELECT name FROM pragma_table_info('media') ORDER BY cid").join(','),
              "id,name,bookmark,position,duration,played,ordinal,network_address,rate");
}

TEST_F(PlaybackStoreTest, OlderSchemasMigrateAndKeepTheirRows)
{
    struct Case {
        int version;
        bool hasNetworkColumn;
    };
    // Versions 0, 1 and -3 start with seven columns and need both network_address and rate;
    // version 2 has eight and needs only rate. All four must end with nine columns and version 3.
    for (const Case c : {Case{0, false}, Case{1, false}, Case{-3, false}, Case{2, true}}) {
        // The four cases share one path. The connections of the previous pass closed at the end of
        // the loop body, so the file can be removed; on the first pass there is nothing to remove.
        QFile::remove(path());
        QDir().mkpath(dir.filePath("support"));
        {
            RawDb raw(path());
            raw.exec("CREATE TABLE media (id TEXT PRIMARY KEY, name TEXT NOT NULL, bookmark BLOB NOT NULL, "
                     "position REAL NOT NULL DEFAULT 0, duration REAL NOT NULL DEFAULT 0, played REAL, ordinal INTEGER)");
            if (c.hasNetworkColumn) {
                raw.exec("ALTER TABLE media ADD COLUMN network_address TEXT");
            }
            raw.exec("INSERT INTO media(id,name,bookmark,position,duration,played,ordinal) "
                     "VALUES('old','Old',x'0102',42,600,1700000000,0)");
            raw.exec(QByteArray("PRAGMA user_version = " + QByteArray::number(c.version)).constData());
        }
        PlaybackLibraryStore store(path());
        const QList<MediaRecord> history = store.history();
        ASSERT_EQ(history.size(), 1) << c.version;
        EXPECT_EQ(history[0].position, 42);
        EXPECT_EQ(history[0].playbackRate, 1) << "old rows read with rate 1";
        EXPECT_FALSE(history[0].networkAddress);
        EXPECT_EQ(history[0].bookmark, QByteArray("\x01\x02"));
        // The raw 1700000000 is read as seconds since the Unix epoch.
        EXPECT_EQ(history[0].lastPlayed, at(0));
        // The old row has ordinal 0 as well as a played time, so migrating must keep it in both
        // lists.
        EXPECT_EQ(ids(store.queue()), QStringList{"old"});
        RawDb raw(path());
        EXPECT_EQ(raw.value("PRAGMA user_version"), "3") << c.version;
        EXPECT_EQ(raw.value("SELECT count(*) FROM pragma_table_info('media')"), "9") << c.version;
    }
}

TEST_F(PlaybackStoreTest, FailedMigrationKeepsTheOldVersion)
{
    QDir().mkpath(dir.filePath("support"));
    {
        // A version-2 file that somehow has the rate column already: adding it fails.
        RawDb raw(path());
        raw.exec("CREATE TABLE media (id TEXT PRIMARY KEY, name TEXT NOT NULL, bookmark BLOB NOT NULL, "
                 "position REAL NOT NULL DEFAULT 0, duration REAL NOT NULL DEFAULT 0, played REAL, ordinal INTEGER, "
                 "network_address TEXT, rate REAL NOT NULL DEFAULT 1)");
        raw.exec("PRAGMA user_version = 2");
    }
    // A try block is used in place of EXPECT_THROW because the error's content is checked too.
    // FAIL returns from the test, so the checks after the block run only if the constructor threw.
    try {
        PlaybackLibraryStore store(path());
        FAIL() << "the migration must fail";
    } catch (const PlaybackLibraryStore::StoreError& error) {
        EXPECT_EQ(error, PlaybackLibraryStore::StoreError::sqlite(SQLITE_ERROR));
    }
    RawDb raw(path());
    // The version moves on only together with a completed migration; otherwise a half-migrated
    // file would pass for a current one.
    EXPECT_EQ(raw.value("PRAGMA user_version"), "2");
    // BEGIN IMMEDIATE asks for the write lock at once and would fail with SQLITE_BUSY if the
    // failed constructor had left a transaction open.
    raw.exec("BEGIN IMMEDIATE; COMMIT"); // the store's connection holds no lock
}

TEST_F(PlaybackStoreTest, CurrentFileOpensWithoutChanges)
{
    {
        PlaybackLibraryStore store(path());
        store.saveHistory(record("a", 1, 30));
    }
    // Taken after the first store has closed, so its writes are complete and only the second
    // opening could change the bytes.
    const QByteArray before = fileDigest(path());
    {
        PlaybackLibraryStore store(path());
        EXPECT_EQ(store.history().size(), 1);
    }
    EXPECT_EQ(fileDigest(path()), before);
}

TEST_F(PlaybackStoreTest, NewerOrForeignFilesAreRefusedAndLeftAlone)
{
    QDir().mkpath(dir.filePath("support"));
    {
        RawDb raw(path());
        raw.exec("CREATE TABLE media (id TEXT PRIMARY KEY, future BLOB)");
        // One above the current version 3, so this is the nearest version that must be refused.
        raw.exec("PRAGMA user_version = 4");
    }
    QByteArray before = fileDigest(path());
    try {
        PlaybackLibraryStore store(path());
        FAIL() << "a newer schema must be refused";
    } catch (const PlaybackLibraryStore::StoreError& error) {
        EXPECT_EQ(error, PlaybackLibraryStore::StoreError::unsupportedSchema());
    }
    // The refusal must come before any write, even of a setting kept in the file.
    EXPECT_EQ(fileDigest(path()), before);

    const QString garbage = dir.filePath("garbage.sqlite");
    {
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file lacks the header every SQLite database begins with. SQLite reads a file only
        // when it is first used, so the error comes from the first statement and not from opening.
        file.write(QByteArray(4096, 'x'));
    }
    before = fileDigest(garbage);
    try {
        PlaybackLibraryStore store(garbage);
        FAIL() << "a file that is no database must be refused";
    } catch (const PlaybackLibraryStore::StoreError& error) {
        EXPECT_EQ(error.kind(), PlaybackLibraryStore::StoreError::Kind::sqlite);
        EXPECT_EQ(error.resultCode(), SQLITE_NOTADB);
    }
    EXPECT_EQ(fileDigest(garbage), before);
}

TEST_F(PlaybackStoreTest, FolderThatCannotBeCreatedIsAFileSystemError)
{
    // A plain file takes the name of the folder, so the folder cannot be created. This surfaces as
    // std::system_error, because SQLite is not involved yet.
    QFile blocker(dir.filePath("support"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_THROW(PlaybackLibraryStore store(path()), std::system_error);
}

TEST_F(PlaybackStoreTest, QueueKeepsFirstOccurrenceAndAtMost500)
{
    PlaybackLibraryStore store(path());
    // The second "A" is dropped and the ordinals close up: C stands at index 3 in the input but
    // gets ordinal 2.
    store.saveQueue({record("A"), record("B"), record("A"), record("C")});
    EXPECT_EQ(ids(store.queue()), (QStringList{"A", "B", "C"}));
    RawDb raw(path());
    EXPECT_EQ(raw.rows("SELECT id||'='||ordinal FROM media ORDER BY ordinal").join(','), "A=0,B=1,C=2");

    QList<MediaRecord> many;
    for (int i = 0; i < 600; ++i) {
        // Zero-padded ids make the expected ends plain: of q000 to q599 the first 500 stay, so the
        // last one is q499.
        many << record(QString("q%1").arg(i, 3, 10, QChar('0')));
    }
    store.saveQueue(many);
    QList<MediaRecord> queue = store.queue();
    ASSERT_EQ(queue.size(), 500);
    EXPECT_EQ(queue.first().id, "q000");
    EXPECT_EQ(queue.last().id, "q499");
    // The count also shows that A, B and C from the earlier queue are gone, since none of them had
    // been played.
    EXPECT_EQ(raw.value("SELECT count(*) FROM media"), "500") << "unqueued, unplayed rows are deleted";

    many[10] = record("q000"); // a repeat among the first 500 leaves one place empty
    // The list is cut to 500 entries before repeats are dropped, so q500 does not move up. That
    // leaves 499 rows with ordinals 0 to 498.
    store.saveQueue(many);
    queue = store.queue();
    EXPECT_EQ(queue.size(), 499);
    EXPECT_FALSE(ids(queue).contains("q500"));
    EXPECT_EQ(raw.value("SELECT max(ordinal) FROM media"), "498");
}

TEST_F(PlaybackStoreTest, LeavingTheQueueDeletesOnlyUnplayedRows)
{
    PlaybackLibraryStore store(path());
    store.saveHistory(record("played", 5, 40));
    // The queued copy of "played" has position 0, yet the 40 from the history must survive, as the
    // last check of this test confirms.
    store.saveQueue({record("played"), record("fresh")});
    EXPECT_EQ(ids(store.queue()), (QStringList{"played", "fresh"}));
    store.saveQueue({});
    EXPECT_TRUE(store.queue().isEmpty());
    RawDb raw(path());
    // A row with a played time only loses its ordinal, while "fresh" has nothing else to keep it
    // and is deleted.
    EXPECT_EQ(raw.rows("SELECT id, ordinal FROM media").join(','), "played|NULL");
    const QList<MediaRecord> history = store.history();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history[0].position, 40);
}

TEST_F(PlaybackStoreTest, QueuedHistoryRowKeepsItsProgress)
{
    PlaybackLibraryStore store(path());
    MediaRecord played = record("r", 5, 120);
    played.duration = 600;
    played.playbackRate = 1.5;
    store.saveHistory(played);

    // Each field differs from the history row, so the checks show which side wins: name, bookmark
    // and address come from the queue entry, while position, duration, rate and played time stay
    // as the history had them.
    MediaRecord queued("r", "Renamed", "new-bookmark");
    queued.networkAddress = "https://example.org/r";
    queued.position = 3;
    queued.duration = 7;
    queued.playbackRate = 0.5;
    store.saveQueue({queued});

    // Both lists read the same table row, so they must agree on every field.
    for (const QList<MediaRecord>& list : {store.queue(), store.history()}) {
        ASSERT_EQ(list.size(), 1);
        const MediaRecord& r = list[0];
        EXPECT_EQ(r.name, "Renamed");
        EXPECT_EQ(r.bookmark, QByteArray("new-bookmark"));
        EXPECT_EQ(r.networkAddress, QString("https://example.org/r"));
        EXPECT_EQ(r.position, 120);
        EXPECT_EQ(r.duration, 600);
        EXPECT_EQ(r.playbackRate, 1.5);
        EXPECT_EQ(r.lastPlayed, at(5));
    }

    // A history write keeps the row's place in the queue.
    store.saveQueue({record("x"), queued});
    store.saveHistory(record("r", 9, 130));
    // saveHistory must update the existing row rather than replace it; a replaced row would lose
    // its ordinal and drop out of the queue.
    EXPECT_EQ(ids(store.queue()), (QStringList{"x", "r"}));
    EXPECT_EQ(store.queue()[1].position, 130);
}

TEST_F(PlaybackStoreTest, HistoryOrderTiesAndPruningTo200)
{
    PlaybackLibraryStore store(path());
    // Two rows share the oldest time; among equals the greater id leaves first.
    store.saveHistory(record("old-b", 0, 50));
    store.saveHistory(record("old-a", 0, 50));
    // Only "old-b" is queued, so pruning meets both kinds of row: one that must stay for the queue
    // and one that can go.
    store.saveQueue({record("old-b")});
    {
        // 198 newer entries in one go (one transaction keeps the test fast).
        RawDb raw(path());
        raw.exec("BEGIN");
        for (int i = 1; i <= 198; ++i) {
            // Played times run from 1 to 198 seconds after the base, newer than both old rows and
            // older than the entries saved later. With the two old rows this makes exactly 200,
            // the limit.
            const QByteArray sql = QString("INSERT INTO media(id,name,bookmark,position,duration,played) "
                                           "VALUES('h%1','H',x'',10,1000,%2)")
                                       .arg(i, 3, 10, QChar('0'))
                                       .arg(1'700'000'000 + i)
                                       .toUtf8();
            raw.exec(sql.constData());
        }
        raw.exec("COMMIT");
    }
    EXPECT_EQ(store.history().size(), 200);

    // The 201st entry forces one row out. Both old rows have time 0, so the id decides, and
    // "old-b" goes before "old-a".
    store.saveHistory(record("newest", 1000, 10));
    QList<MediaRecord> history = store.history();
    ASSERT_EQ(history.size(), 200);
    EXPECT_EQ(history.first().id, "newest");
    EXPECT_EQ(history.last().id, "old-a");
    EXPECT_FALSE(ids(history).contains("old-b"));

    // The pruned row is still queued, with its progress reset.
    const QList<MediaRecord> queue = store.queue();
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue[0].id, "old-b");
    EXPECT_EQ(queue[0].position, 0);
    EXPECT_EQ(queue[0].duration, 0);
    EXPECT_EQ(queue[0].playbackRate, 1);
    EXPECT_FALSE(queue[0].lastPlayed);

    // Now "old-a" is the only row left at time 0, so it is pruned next. It is not queued, so its
    // whole row is deleted.
    store.saveHistory(record("newer", 1001, 10));
    history = store.history();
    EXPECT_FALSE(ids(history).contains("old-a"));
    RawDb raw(path());
    EXPECT_EQ(raw.value("SELECT count(*) FROM media WHERE id='old-a'"), "0") << "an unqueued pruned row is deleted";
    EXPECT_EQ(raw.value("SELECT count(*) FROM media WHERE played IS NOT NULL"), "200");

    // Equal times read back by ascending id.
    store.saveHistory(record("tie-b", 2000));
    store.saveHistory(record("tie-a", 2000));
    // "tie-b" was saved first, so the order comes from the id and not from the order of writing.
    EXPECT_EQ(ids(store.history()).mid(0, 2), (QStringList{"tie-a", "tie-b"}));
}

TEST_F(PlaybackStoreTest, WrittenValuesAreNormalised)
{
    struct Case {
        double position, duration, rate;
        double storedPosition, storedDuration, storedRate;
    };
    // The first three numbers are written, the last three expected back. Negative or non-finite
    // positions and durations become 0, and the rate follows the same limits as resumeRate. A bad
    // duration leaves the position alone: 10 with -5 is stored as 10 with 0.
    const Case cases[] = {
        {-1, 100, 1, 0, 100, 1},   {NaN, 100, 1, 0, 100, 1}, {inf, 100, 1, 0, 100, 1}, {10, -5, 1, 10, 0, 1},
        {10, inf, 1, 10, 0, 1},    {10, 100, 3, 10, 100, 2}, {10, 100, 0.1, 10, 100, 0.25},
        {10, 100, NaN, 10, 100, 1}, {10, 100, 0.25, 10, 100, 0.25}, {10, 100, 2, 10, 100, 2},
    };
    PlaybackLibraryStore store(path());
    int n = 0;
    for (const Case& c : cases) {
        // The played time grows with n, so the row just written comes first in the history and
        // first() finds it.
        MediaRecord r = record(QString("h%1").arg(n), n);
        r.position = c.position;
        r.duration = c.duration;
        r.playbackRate = c.rate;
        store.saveHistory(r);
        MediaRecord q = r;
        // n rises here, after both ids have used it, so the pair h0 and q0 belongs to the first
        // case.
        q.id = QString("q%1").arg(n++);
        store.saveQueue({q}); // a new queued row takes the normalised values too
        for (const MediaRecord& stored : {store.history().first(), store.queue().first()}) {
            EXPECT_EQ(stored.position, c.storedPosition) << c.position;
            EXPECT_EQ(stored.duration, c.storedDuration) << c.duration;
            EXPECT_EQ(stored.playbackRate, c.storedRate) << c.rate;
        }
    }
}

TEST_F(PlaybackStoreTest, FieldsRoundTripAndPlayedIsUnixSeconds)
{
    {
        PlaybackLibraryStore store(path());
        MediaRecord net("NET-1", "Stream ünïcode", {});
        net.networkAddress = "https://example.org/live?a=1";
        net.position = 12.5;
        net.duration = 99.25;
        net.playbackRate = 1.25;
        // The milliseconds check that fractions survive: 1700000123456 ms is stored as
        // 1700000123.456 seconds.
        net.lastPlayed = QDateTime::fromMSecsSinceEpoch(1'700'000'123'456, Qt::UTC);
        store.saveHistory(net);
        MediaRecord unplayed("u", "U", {});
        unplayed.lastPlayed = std::nullopt;
        store.saveHistory(unplayed); // never played: nothing written
        MediaRecord invalidDate("d", "D", {});
        invalidDate.lastPlayed = QDateTime();
        store.saveHistory(invalidDate); // no time to write: nothing written
    }
    RawDb raw(path());
    // Only the played record left a row. Its empty bookmark is a blob of length 0 and not NULL,
    // which the older tables' NOT NULL column would refuse.
    EXPECT_EQ(raw.rows("SELECT id, played, typeof(bookmark), length(bookmark) FROM media").join(','),
              "NET-1|1700000123.456|blob|0");
    // A new store reads the values from the file, so nothing remembered by the first one can hide
    // a loss.
    PlaybackLibraryStore store(path());
    const QList<MediaRecord> history = store.history();
    ASSERT_EQ(history.size(), 1);
    MediaRecord expected("NET-1", "Stream ünïcode", {});
    expected.networkAddress = "https://example.org/live?a=1";
    expected.position = 12.5;
    expected.duration = 99.25;
    expected.playbackRate = 1.25;
    expected.lastPlayed = QDateTime::fromMSecsSinceEpoch(1'700'000'123'456, Qt::UTC);
    EXPECT_EQ(history[0], expected);
    EXPECT_TRUE(history[0].bookmark.isEmpty());
    EXPECT_TRUE(store.queue().isEmpty());

    // A played time no date can hold still reads as a history row, without its date.
    raw.exec("INSERT INTO media(id,name,bookmark,position,duration,played) VALUES('far','F',x'',0,0,1e300)");
    // 1e300 sorts as the newest time, so the row comes first. Its played column is what makes it a
    // history row, even though no date can be built from it.
    const QList<MediaRecord> withFar = store.history();
    ASSERT_EQ(ids(withFar), (QStringList{"far", "NET-1"}));
    EXPECT_FALSE(withFar[0].lastPlayed.has_value());
}

TEST_F(PlaybackStoreTest, ClearAndRemoveHistoryKeepQueuedRows)
{
    PlaybackLibraryStore store(path());
    store.saveHistory(record("a", 1, 30));
    store.saveHistory(record("b", 2, 30));
    store.saveHistory(record("c", 3, 30));
    store.saveQueue({record("b")});

    // An unknown id is no error and changes nothing.
    store.removeHistory("unknown");
    EXPECT_EQ(store.history().size(), 3);
    store.removeHistory("a");
    EXPECT_EQ(ids(store.history()), (QStringList{"c", "b"}));
    // "b" is queued, so removing it from the history keeps its row and resets the progress; "a"
    // was not queued.
    store.removeHistory("b");
    EXPECT_EQ(ids(store.history()), QStringList{"c"});
    ASSERT_EQ(store.queue().size(), 1);
    EXPECT_EQ(store.queue()[0].position, 0);

    // Puts "b" back into the history, so clearing meets a queued row and the unqueued "c". Only
    // "b" may remain, with progress and rate at their defaults.
    store.saveHistory(record("b", 4, 30));
    store.clearHistory();
    EXPECT_TRUE(store.history().isEmpty());
    EXPECT_EQ(ids(store.queue()), QStringList{"b"});
    RawDb raw(path());
    EXPECT_EQ(raw.rows("SELECT id, played, position, duration, rate FROM media").join(','), "b|NULL|0.0|0.0|1.0");
}

TEST_F(PlaybackStoreTest, UpdateBookmark)
{
    PlaybackLibraryStore store(path());
    store.saveQueue({record("a")});
    store.updateBookmark("a", "fresh");
    EXPECT_EQ(store.queue()[0].bookmark, QByteArray("fresh"));
    store.updateBookmark("a", {});
    EXPECT_TRUE(store.queue()[0].bookmark.isEmpty());
    RawDb raw(path());
    // An empty bookmark must still be written as a blob, not as NULL or text.
    EXPECT_EQ(raw.value("SELECT typeof(bookmark) FROM media"), "blob");
    // Updating an unknown id neither throws nor inserts a row, which the count then confirms.
    EXPECT_NO_THROW(store.updateBookmark("missing", "x"));
    EXPECT_EQ(raw.value("SELECT count(*) FROM media"), "1");
}

TEST_F(PlaybackStoreTest, FailedWritesRollBack)
{
    PlaybackLibraryStore store(path());
    store.saveHistory(record("h", 1, 30));
    store.saveQueue({record("a"), record("b")});
    {
        RawDb raw(path());
        // The triggers are part of the file's schema and not of this connection, so they also fire
        // for the store's writes. RAISE(ABORT) makes the statement fail with a constraint error.
        raw.exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON media WHEN NEW.id = 'boom' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
        raw.exec("CREATE TRIGGER refuse_delete BEFORE DELETE ON media WHEN OLD.id = 'a' "
                 "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }
    auto expectConstraint = [](const auto& write) {
        try {
            write();
            ADD_FAILURE() << "the write must fail";
        } catch (const PlaybackLibraryStore::StoreError& error) {
            EXPECT_EQ(error.kind(), PlaybackLibraryStore::StoreError::Kind::sqlite);
            EXPECT_EQ(error.resultCode(), SQLITE_CONSTRAINT);
        }
    };
    // The ordinals were already cleared and "c" inserted when "boom" fails.
    expectConstraint([&] { store.saveQueue({record("c"), record("boom"), record("a")}); });
    // The old order is back with its ordinals, so clearing them was undone along with the insert
    // of "c".
    EXPECT_EQ(ids(store.queue()), (QStringList{"a", "b"}));
    // The history row was written when deleting the dropped queue row fails.
    expectConstraint([&] { store.saveQueue({record("b")}); });
    // The new queue leaves out "a", whose deletion the trigger refuses. The whole write is undone,
    // so "a" is still first.
    EXPECT_EQ(ids(store.queue()), (QStringList{"a", "b"}));
    expectConstraint([&] { store.saveHistory(record("boom", 5)); });
    EXPECT_EQ(ids(store.history()), QStringList{"h"});

    // The store stays usable afterwards.
    store.saveHistory(record("later", 9));
    EXPECT_EQ(ids(store.history()), (QStringList{"later", "h"}));
    RawDb raw(path());
    // Checks the table itself, since a leftover row without ordinal or played time would show in
    // neither list.
    EXPECT_EQ(raw.value("SELECT count(*) FROM media WHERE id IN ('c','boom')"), "0");
}

// A checkpoint's writes run on the store's writer in the order they were made: each answers the
// lists as they stood right after it, and a read on the GUI thread sees every write queued before.
TEST_F(PlaybackStoreTest, BackgroundWritesLandInOrderAndReadsSeeThem)
{
    PlaybackLibraryStore store(path());
    store.saveQueue({record("q")});
    QList<QFuture<PlaybackLibraryStore::Lists>> answers;
    for (int i = 1; i <= 20; ++i) {
        // All twenty writes go to one row, with position equal to i, so each answer can be matched
        // to its own write.
        answers.append(store.saveHistoryLater(record("a", i, i)));
    }
    answers.append(store.saveHistoryLater(record("b", 30)));
    answers.append(store.updateBookmarkLater("a", "fresh"));

    // No future is awaited before this read: it must itself wait for all 22 queued writes.
    const QList<MediaRecord> history = store.history();
    ASSERT_EQ(ids(history), (QStringList{"b", "a"}));
    EXPECT_EQ(history[1].position, 20);
    EXPECT_EQ(history[1].bookmark, QByteArray("fresh"));
    for (int i = 0; i < 20; ++i) {
        // result() blocks until that write is done. Index 0 holds the write with i = 1, hence the
        // i + 1 below.
        const PlaybackLibraryStore::Lists lists = answers[i].result();
        ASSERT_EQ(ids(lists.history), QStringList{"a"}) << i;
        EXPECT_EQ(lists.history[0].position, i + 1) << i;
        EXPECT_EQ(ids(lists.queue), QStringList{"q"}) << i;
    }
    EXPECT_EQ(ids(answers[20].result().history), (QStringList{"b", "a"}));
    // This answer was taken after "b" was saved but before the bookmark update, so it still shows
    // the bookmark from record("a"). An answer is a snapshot and does not follow later writes.
    EXPECT_EQ(answers[20].result().history[1].bookmark, QByteArray("bm-a"));
    EXPECT_EQ(answers[21].result().history[1].bookmark, QByteArray("fresh"));
}

// Queued writes reach the file before the store closes, and `written()` answers once they have.
TEST_F(PlaybackStoreTest, QueuedWritesReachTheFileBeforeTheStoreCloses)
{
    {
        PlaybackLibraryStore store(path());
        for (int i = 1; i <= 50; ++i) {
            // The returned futures are dropped, so nothing but closing the store waits for these
            // writes.
            store.saveHistoryLater(record(QStringLiteral("r%1").arg(i), i, 10));
        }
    }
    EXPECT_EQ(RawDb(path()).value("SELECT count(*) FROM media"), "50");

    PlaybackLibraryStore store(path());
    store.saveHistoryLater(record("late", 100, 42));
    QFuture<void> written = store.written();
    written.waitForFinished();
    // The store is still open here, so the value must have been committed, not merely queued.
    EXPECT_EQ(RawDb(path()).value("SELECT position FROM media WHERE id='late'"), "42.0");
}

// A background write that fails answers with the store's error; the writes around it land.
TEST_F(PlaybackStoreTest, AFailedBackgroundWriteIsAnsweredWithItsError)
{
    PlaybackLibraryStore store(path());
    // The temporary connection closes at the end of this statement, before the store's writes are
    // queued.
    RawDb(path()).exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON media WHEN NEW.id = 'boom' "
                       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // All three writes are queued before any is awaited, so the failing one has a neighbour on
    // either side.
    QFuture<PlaybackLibraryStore::Lists> before = store.saveHistoryLater(record("a", 1));
    QFuture<PlaybackLibraryStore::Lists> failed = store.saveHistoryLater(record("boom", 2));
    QFuture<PlaybackLibraryStore::Lists> after = store.saveHistoryLater(record("c", 3));
    try {
        // Waiting on the future rethrows the writer's exception on this thread, with its type
        // intact.
        failed.waitForFinished();
        ADD_FAILURE() << "the write must fail";
    } catch (const PlaybackLibraryStore::StoreError& error) {
        EXPECT_EQ(error.resultCode(), SQLITE_CONSTRAINT);
    }
    EXPECT_EQ(ids(before.result().history), QStringList{"a"});
    EXPECT_EQ(ids(after.result().history), (QStringList{"c", "a"}));
    EXPECT_EQ(ids(store.history()), (QStringList{"c", "a"}));
}

// Without a path the store lives in memory, so no fixture or folder is needed. Both stores are
// open at once, which would reveal a shared database.
TEST(PlaybackStoreMemoryTest, InMemoryStoreIsPrivate)
{
    PlaybackLibraryStore first(std::nullopt);
    first.saveQueue({record("a")});
    PlaybackLibraryStore second(std::nullopt);
    EXPECT_EQ(first.queue().size(), 1);
    EXPECT_TRUE(second.queue().isEmpty());
}
