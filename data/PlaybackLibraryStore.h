#pragma once

#include "data/MediaRecord.h"

#include <QFuture>
#include <QList>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

struct sqlite3;
class QByteArray;

namespace quorvel {

class StoreWriter;

// History, queue, resume positions and rates of the main player, kept in the `media`
// table of "playback.sqlite". A row is a history entry (it has a `played` time), a queue
// entry (it has an `ordinal`) or both; a row that becomes neither is deleted by the same
// write. Main thread only; no cache: every read goes to the database.
//
// The playback checkpoint's writes (`saveHistoryLater`, `updateBookmarkLater`) return at once
// and run on the store's writer, one at a time in the order they were made; every other call
// first waits for them (`waitForWrites`), so it sees them and the connection is only ever used
// by one thread at a time.
class PlaybackLibraryStore final {
public:
    class StoreError : public std::exception {
    public:
        enum class Kind { sqlite, unsupportedSchema };

        static StoreError sqlite(int resultCode) { return StoreError(Kind::sqlite, resultCode); }
        static StoreError unsupportedSchema() { return StoreError(Kind::unsupportedSchema, 0); }

        Kind kind() const { return m_kind; }
        // The SQLite result code of the call that failed (`sqlite` only).
        int resultCode() const { return m_code; }
        const char* what() const noexcept override;

        bool operator==(const StoreError& other) const
        {
            return m_kind == other.m_kind && m_code == other.m_code;
        }

    private:
        StoreError(Kind kind, int code) : m_kind(kind), m_code(code) {}
        Kind m_kind;
        int m_code;
    };

    static constexpr int schemaVersion = 3;
    static constexpr int historyLimit = 200;
    static constexpr int queueLimit = 500;

    // Opens or creates the database at `path` (its folder is created first) and brings
    // its schema to the current version; without a path a private in-memory database.
    // Throws StoreError, or std::system_error when the folder cannot be created.
    explicit PlaybackLibraryStore(const std::optional<QString>& path);
    ~PlaybackLibraryStore();

    PlaybackLibraryStore(const PlaybackLibraryStore&) = delete;
    PlaybackLibraryStore& operator=(const PlaybackLibraryStore&) = delete;

    // The two lists as read back after a write.
    struct Lists {
        QList<MediaRecord> queue;
        QList<MediaRecord> history;
    };

    // Queued records in queue order.
    QList<MediaRecord> queue() const;
    // Played records, most recent first (ties by id), at most 200.
    QList<MediaRecord> history() const;

    // Replaces the queue with the first 500 records, the first occurrence of an id winning.
    // A row already known keeps its position, duration, rate and played time.
    void saveQueue(const QList<MediaRecord>& records);
    // Records one played medium (nothing without `lastPlayed`) and prunes the history to 200.
    void saveHistory(const MediaRecord& record);
    // Replaces the bookmark of the row with that id; an unknown id is no error.
    void updateBookmark(const QString& id, const QByteArray& data);
    void clearHistory();
    void removeHistory(const QString& id);

    // saveHistory and updateBookmark on the writer, after every write queued before; the
    // future answers both lists as read back after the write, or the StoreError of either.
    QFuture<Lists> saveHistoryLater(const MediaRecord& record);
    QFuture<Lists> updateBookmarkLater(const QString& id, const QByteArray& data);
    // Blocks until the queued writes have run (every other call does it first).
    void waitForWrites() const;
    // Finishes once every write queued before it has run.
    QFuture<void> written() const;

    // The store's own connection, for tests that ask it for its settings.
    sqlite3* connectionForTesting() const
    {
        waitForWrites();
        return m_database;
    }

private:
    void execute(const char* sql) const;
    void migrate();
    template <typename Body>
    void inTransaction(Body&& body);
    QList<MediaRecord> read(const char* whereClause) const;
    Lists lists() const;
    void writeHistory(const MediaRecord& record);
    void writeBookmark(const QString& id, const QByteArray& data);

    sqlite3* m_database = nullptr;
    // Destroyed first: the queued writes finish while the connection is open.
    std::unique_ptr<StoreWriter> m_writer;
};

} // namespace quorvel
