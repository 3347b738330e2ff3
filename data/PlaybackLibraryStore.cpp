/*
 * Keeps the play queue and the play history in one SQLite table: a row is in the queue while
 * `ordinal` is set and in the history while `played` is set, and writes that clear either one then
 * delete the rows left with neither. Synchronous calls first wait for the writer's queued work and
 * then use the connection on the calling thread. The Later calls run the same write helpers on the
 * writer and return both lists as read straight after the write. The writer has to finish before
 * the connection is closed.
 */
#include "data/PlaybackLibraryStore.h"
#include "platform/ThreadCheck.h"

#include "data/MediaRecord.h"
#include "data/StoreWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QThread>

#include <sqlite3.h>

#include <cmath>
#include <filesystem>
#include <system_error>

namespace quorvel {

namespace {

// The oldest table layout. migrate() adds `network_address` and `rate` afterwards, so naming them
// here would make its ALTER TABLE steps fail on a new file.
constexpr const char* createTable =
    "CREATE TABLE IF NOT EXISTS media (id TEXT PRIMARY KEY, name TEXT NOT NULL, bookmark BLOB NOT NULL, "
    "position REAL NOT NULL DEFAULT 0, duration REAL NOT NULL DEFAULT 0, played REAL, ordinal INTEGER)";
// read() fetches these columns by position, 0 to 7, so a change of order here needs the same
// change there.
constexpr const char* selectColumns =
    "SELECT id,name,bookmark,position,duration,played,network_address,rate FROM media ";
constexpr const char* deleteOrphans = "DELETE FROM media WHERE played IS NULL AND ordinal IS NULL";
// For a row that already exists, position, duration and rate are left alone, so queueing a record
// again keeps the progress its history entry saved. The bound values count only for a new row.
constexpr const char* upsertQueued =
    "INSERT INTO media(id,name,bookmark,ordinal,position,duration,rate,network_address) VALUES(?,?,?,?,?,?,?,?) "
    "ON CONFLICT(id) DO UPDATE SET name=excluded.name,bookmark=excluded.bookmark,ordinal=excluded.ordinal,"
    "network_address=excluded.network_address";
// `ordinal` is not touched, so a queued record keeps its place when it is played.
constexpr const char* upsertPlayed =
    "INSERT INTO media(id,name,bookmark,position,duration,played,network_address,rate) VALUES(?,?,?,?,?,?,?,?) "
    "ON CONFLICT(id) DO UPDATE SET name=excluded.name,bookmark=excluded.bookmark,position=excluded.position,"
    "duration=excluded.duration,played=excluded.played,network_address=excluded.network_address,rate=excluded.rate";
// Entries past the 200 newest lose their date and progress, but the row itself stays for the
// queue. The order and limit match those lists() and history() read with, so what is kept is what
// they show.
constexpr const char* pruneHistory =
    "UPDATE media SET played=NULL, position=0, duration=0,rate=1 WHERE played IS NOT NULL AND id NOT IN "
    "(SELECT id FROM media WHERE played IS NOT NULL ORDER BY played DESC, id LIMIT 200)";

void assertMainThread()
{
    requireMainThread("PlaybackLibraryStore");
}

// One prepared statement, finalized on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        // The tail argument is null, so only the first statement in `sql` is compiled; pass one
        // statement at a time.
        const int rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
        if (rc != SQLITE_OK) {
            // The destructor does not run for an object whose constructor throws, so the handle is
            // released here; finalizing null does nothing.
            sqlite3_finalize(m_stmt);
            throw PlaybackLibraryStore::StoreError::sqlite(rc);
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return m_stmt; }

    void bindText(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because `utf8` is gone
        // before the statement runs.
        check(sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT));
    }
    void bindOptionalText(int index, const std::optional<QString>& text)
    {
        if (text) {
            bindText(index, *text);
        } else {
            check(sqlite3_bind_null(m_stmt, index));
        }
    }
    // An empty bookmark is a zero-length blob, never NULL.
    void bindBlob(int index, const QByteArray& data)
    {
        if (data.isEmpty()) {
            check(sqlite3_bind_zeroblob(m_stmt, index, 0));
        } else {
            check(sqlite3_bind_blob(m_stmt, index, data.constData(), int(data.size()), SQLITE_TRANSIENT));
        }
    }
    void bindDouble(int index, double value) { check(sqlite3_bind_double(m_stmt, index, value)); }
    void bindInt(int index, qint64 value) { check(sqlite3_bind_int64(m_stmt, index, value)); }

    // Ready for the next set of values.
    void reset()
    {
        // SQLite refuses new bindings on a statement that has been stepped and not reset. The
        // result is ignored because it only repeats the last step's error, which run() has already
        // thrown.
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }

    // Steps until the statement stops returning rows; anything but done throws.
    void run()
    {
        int rc;
        do {
            rc = sqlite3_step(m_stmt);
        } while (rc == SQLITE_ROW);
        if (rc != SQLITE_DONE) {
            throw PlaybackLibraryStore::StoreError::sqlite(rc);
        }
    }

private:
    static void check(int rc)
    {
        if (rc != SQLITE_OK) {
            throw PlaybackLibraryStore::StoreError::sqlite(rc);
        }
    }
    sqlite3_stmt* m_stmt = nullptr;
};

// SQLite stores a NaN as NULL, which the NOT NULL position and duration columns would reject, so
// NaN, infinities and negative values all become 0.
double finiteNonNegative(double value)
{
    return std::isfinite(value) && value >= 0 ? value : 0;
}

std::optional<double> secondsSince1970(const std::optional<QDateTime>& date)
{
    if (!date || !date->isValid()) {
        return std::nullopt;
    }
    // Milliseconds become the fraction: 1500 ms is stored as 1.5.
    return double(date->toMSecsSinceEpoch()) / 1000.0;
}

std::optional<QDateTime> dateFromSeconds(double seconds)
{
    // Far beyond any real date the value cannot be held as milliseconds.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e12) {
        return std::nullopt;
    }
    // Rounded rather than truncated, because a decimal fraction is seldom exact in binary and the
    // product can fall just short of the intended millisecond.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(seconds * 1000.0)), Qt::UTC);
}

QString columnText(sqlite3_stmt* stmt, int column)
{
    // The text is fetched before its length, so that the byte count is that of the UTF-8 form.
    // Callers rule out NULL columns first.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

} // namespace

const char* PlaybackLibraryStore::StoreError::what() const noexcept
{
    return m_kind == Kind::unsupportedSchema ? "playback store: unsupported schema" : "playback store: sqlite error";
}

PlaybackLibraryStore::PlaybackLibraryStore(const std::optional<QString>& path)
{
    assertMainThread();
    QByteArray target(":memory:");
    if (path) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::path(QFile::encodeName(*path).toStdString()).parent_path();
        // A bare file name has no parent folder, and then there is nothing to create.
        if (!folder.empty()) {
            std::filesystem::create_directories(folder, error);
        }
        if (error) {
            throw std::system_error(error, "cannot create the playback store's folder");
        }
        target = QFile::encodeName(*path);
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(target.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it still has to be closed.
        if (db) {
            sqlite3_close_v2(db);
        }
        throw StoreError::sqlite(rc);
    }
    m_database = db;
    // Writes run on the store's writer while the GUI thread goes on, so another connection to the
    // file (a second player in one process, a reader) can meet a commit in progress: wait for it
    // briefly instead of failing the write.
    sqlite3_busy_timeout(m_database, 1000);
    try {
        migrate();
    } catch (...) {
        // The destructor does not run when the constructor throws, so the connection is closed
        // here.
        sqlite3_close_v2(m_database);
        m_database = nullptr;
        throw;
    }
    // Created only after the migration, which therefore has the connection to itself and needs no
    // waiting.
    m_writer = std::make_unique<StoreWriter>(QStringLiteral("PlaybackLibraryStore"));
}

PlaybackLibraryStore::~PlaybackLibraryStore()
{
    m_writer.reset(); // the queued writes finish first
    if (m_database) {
        sqlite3_close_v2(m_database);
    }
}

void PlaybackLibraryStore::execute(const char* sql) const
{
    Statement(m_database, sql).run();
}

// Versions 0 (a new file) and 1 gain both later columns, version 2 only `rate`, and version 3 is
// already current; from 4 on the file is refused.
void PlaybackLibraryStore::migrate()
{
    // This setting belongs to the connection, not the file, so it is made on every open. It has
    // SQLite overwrite deleted content with zeros.
    execute("PRAGMA secure_delete = ON");

    int version = 0;
    {
        Statement statement(m_database, "PRAGMA user_version");
        int rc;
        while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
            version = sqlite3_column_int(statement.get(), 0);
        }
        if (rc != SQLITE_DONE) {
            throw StoreError::sqlite(rc);
        }
    }
    // A newer file is left exactly as it is.
    if (version >= 4) {
        throw StoreError::unsupportedSchema();
    }
    if (version >= 3) {
        execute(createTable);
        return;
    }
    // A new or older file is brought up to date in one transaction: one commit, and a failure
    // leaves it as it was.
    inTransaction([this, version] {
        execute(createTable);
        if (version <= 1) {
            execute("ALTER TABLE media ADD COLUMN network_address TEXT");
        }
        execute("ALTER TABLE media ADD COLUMN rate REAL NOT NULL DEFAULT 1");
        // The version number is part of the transaction, so it is never committed without the
        // columns it stands for.
        execute("PRAGMA user_version = 3");
    });
}

template <typename Body>
void PlaybackLibraryStore::inTransaction(Body&& body)
{
    // IMMEDIATE takes the write lock at the start, so a competing writer is met here, before the
    // body has changed anything. Calls cannot be nested, as SQLite refuses a BEGIN inside a
    // transaction.
    execute("BEGIN IMMEDIATE");
    try {
        body();
        execute("COMMIT");
    } catch (...) {
        // The error of the failed step is the one that matters.
        sqlite3_exec(m_database, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

void PlaybackLibraryStore::waitForWrites() const
{
    assertMainThread();
    m_writer->waitForWrites();
}

QFuture<void> PlaybackLibraryStore::written() const
{
    assertMainThread();
    return m_writer->written();
}

// On the GUI thread after waitForWrites, or on the writer.
QList<MediaRecord> PlaybackLibraryStore::read(const char* whereClause) const
{
    // The clause is joined to the SQL text as it is, so it must stay a constant, as in the callers
    // below.
    const QByteArray sql = QByteArray(selectColumns) + whereClause;
    Statement statement(m_database, sql.constData());
    sqlite3_stmt* stmt = statement.get();
    QList<MediaRecord> records;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        // SQLite allows NULL in a TEXT primary key, so a row without an id is possible; it is
        // skipped.
        if (sqlite3_column_type(stmt, 0) == SQLITE_NULL || sqlite3_column_type(stmt, 1) == SQLITE_NULL) {
            continue;
        }
        QByteArray bookmark;
        if (const int size = sqlite3_column_bytes(stmt, 2); size > 0) {
            // The bytes are copied, since SQLite's pointer is valid only until the next step.
            bookmark = QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, 2)), size);
        }
        MediaRecord record(columnText(stmt, 0), columnText(stmt, 1), bookmark);
        record.position = sqlite3_column_double(stmt, 3);
        record.duration = sqlite3_column_double(stmt, 4);
        if (sqlite3_column_type(stmt, 5) != SQLITE_NULL) {
            record.lastPlayed = dateFromSeconds(sqlite3_column_double(stmt, 5));
        }
        if (sqlite3_column_type(stmt, 6) != SQLITE_NULL) {
            record.networkAddress = columnText(stmt, 6);
        }
        record.playbackRate = sqlite3_column_double(stmt, 7);
        records.append(std::move(record));
    }
    // An error part way through throws, so a shortened list is never returned.
    if (rc != SQLITE_DONE) {
        throw StoreError::sqlite(rc);
    }
    return records;
}

PlaybackLibraryStore::Lists PlaybackLibraryStore::lists() const
{
    // No waiting here: the Later calls run this on the writer, where waitForWrites would fail its
    // main-thread check. queue() and history() use the same two clauses, so change them together.
    return Lists{read("WHERE ordinal IS NOT NULL ORDER BY ordinal"),
                 read("WHERE played IS NOT NULL ORDER BY played DESC, id LIMIT 200")};
}

QList<MediaRecord> PlaybackLibraryStore::queue() const
{
    waitForWrites();
    return read("WHERE ordinal IS NOT NULL ORDER BY ordinal");
}

QList<MediaRecord> PlaybackLibraryStore::history() const
{
    waitForWrites();
    return read("WHERE played IS NOT NULL ORDER BY played DESC, id LIMIT 200");
}

// Replaces the whole queue: every ordinal is cleared, then the given records are numbered from 0
// in list order. An empty list empties the queue and leaves the history alone.
void PlaybackLibraryStore::saveQueue(const QList<MediaRecord>& records)
{
    waitForWrites();
    inTransaction([&] {
        execute("UPDATE media SET ordinal = NULL");
        QSet<QString> seen;
        qint64 ordinal = 0;
        Statement insert(m_database, upsertQueued);
        // The limit applies to the list as given, so duplicates skipped below still use up places.
        const qsizetype count = std::min<qsizetype>(records.size(), queueLimit);
        for (qsizetype i = 0; i < count; ++i) {
            const MediaRecord& record = records.at(i);
            // The first occurrence decides the place: A, B, A, C is stored as A 0, B 1, C 2.
            if (seen.contains(record.id)) {
                continue;
            }
            seen.insert(record.id);
            insert.reset();
            insert.bindText(1, record.id);
            insert.bindText(2, record.name);
            insert.bindBlob(3, record.bookmark);
            insert.bindInt(4, ordinal++);
            insert.bindDouble(5, finiteNonNegative(record.position));
            insert.bindDouble(6, finiteNonNegative(record.duration));
            insert.bindDouble(7, record.resumeRate());
            insert.bindOptionalText(8, record.networkAddress);
            insert.run();
        }
        // Has to come after the inserts. Before them, a row that is only in the queue would have
        // no ordinal yet and would be deleted together with its stored progress.
        execute(deleteOrphans);
    });
}

void PlaybackLibraryStore::saveHistory(const MediaRecord& record)
{
    waitForWrites();
    writeHistory(record);
}

QFuture<PlaybackLibraryStore::Lists> PlaybackLibraryStore::saveHistoryLater(const MediaRecord& record)
{
    assertMainThread();
    // The record is captured by value because the job can run after this call has returned.
    // Reading the lists in the same job makes them reflect this write.
    return m_writer->write([this, record] {
        writeHistory(record);
        return lists();
    });
}

// Runs on the main thread after waiting, or on the writer, so it does no waiting itself. A record
// with no valid `lastPlayed` is ignored and nothing is written.
void PlaybackLibraryStore::writeHistory(const MediaRecord& record)
{
    const std::optional<double> played = secondsSince1970(record.lastPlayed);
    if (!played) {
        return;
    }
    inTransaction([&] {
        Statement insert(m_database, upsertPlayed);
        insert.bindText(1, record.id);
        insert.bindText(2, record.name);
        insert.bindBlob(3, record.bookmark);
        insert.bindDouble(4, finiteNonNegative(record.position));
        insert.bindDouble(5, finiteNonNegative(record.duration));
        insert.bindDouble(6, *played);
        insert.bindOptionalText(7, record.networkAddress);
        insert.bindDouble(8, record.resumeRate());
        insert.run();
        // Pruning counts the row just written: with 200 entries already there, a new one pushes
        // out the oldest by date. The orphan sweep follows so that a pruned row goes too, unless
        // it is queued.
        execute(pruneHistory);
        execute(deleteOrphans);
    });
}

void PlaybackLibraryStore::updateBookmark(const QString& id, const QByteArray& data)
{
    waitForWrites();
    writeBookmark(id, data);
}

QFuture<PlaybackLibraryStore::Lists> PlaybackLibraryStore::updateBookmarkLater(const QString& id, const QByteArray& data)
{
    assertMainThread();
    return m_writer->write([this, id, data] {
        writeBookmark(id, data);
        return lists();
    });
}

void PlaybackLibraryStore::writeBookmark(const QString& id, const QByteArray& data)
{
    // A single statement is atomic by itself, so no transaction is opened. An unknown id matches
    // no row and changes nothing.
    Statement update(m_database, "UPDATE media SET bookmark=? WHERE id=?");
    update.bindBlob(1, data);
    update.bindText(2, id);
    update.run();
}

void PlaybackLibraryStore::clearHistory()
{
    waitForWrites();
    inTransaction([this] {
        // Queued rows survive the sweep below, but their progress and rate go back to the defaults
        // along with the date.
        execute("UPDATE media SET played=NULL,position=0,duration=0,rate=1");
        execute(deleteOrphans);
    });
}

void PlaybackLibraryStore::removeHistory(const QString& id)
{
    waitForWrites();
    inTransaction([&] {
        // An id that is only queued also has its progress and rate reset here, yet it keeps its
        // place in the queue.
        Statement update(m_database, "UPDATE media SET played=NULL,position=0,duration=0,rate=1 WHERE id=?");
        update.bindText(1, id);
        update.run();
        execute(deleteOrphans);
    });
}

} // namespace quorvel
