#pragma once
// The SQLite store of the ordinary media library: one row per item, one tombstone per removed
// item. It computes every item's revision counters on save. It keeps the decoded rows and
// answers reads from them while the file is unchanged: its own writes update them row by row,
// and a change by any other connection (SQLite's data_version) makes the next read decode the
// table again. Main thread only.
//
// A playback checkpoint's save (`saveLater`) shows in the rows at once and is written on the
// store's writer, one write at a time in the order they were made; every other call that needs
// the file first waits for the queued writes, so it sees them and the connection is only ever
// used by one thread at a time. Reads served from the kept rows do not wait.

#include "data/DownloadCatalog.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <QFuture>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

struct sqlite3;

namespace quorvel {

struct LibraryGroup;
struct MediaContentFingerprint;
struct MediaLibraryItem;
struct MediaRevisions;
struct PortableLibrarySnapshot;
class StoreWriter;

class MediaLibraryStore final : public DownloadCatalog {
public:
    class StoreError : public std::exception {
    public:
        enum class Kind { sqlite, unsupportedSchema, invalidData };

        static StoreError sqlite(int code) { return StoreError(Kind::sqlite, code); }
        static StoreError unsupportedSchema() { return StoreError(Kind::unsupportedSchema, 0); }
        static StoreError invalidData() { return StoreError(Kind::invalidData, 0); }

        Kind kind() const { return m_kind; }
        // The SQLite result code of a `sqlite` failure.
        int sqliteCode() const { return m_code; }
        const char* what() const noexcept override;

        friend bool operator==(const StoreError& a, const StoreError& b)
        {
            return a.m_kind == b.m_kind && a.m_code == b.m_code;
        }

    private:
        StoreError(Kind kind, int code) : m_kind(kind), m_code(code) {}
        Kind m_kind;
        int m_code;
    };

    static constexpr int schemaVersion = 2;

    // Opens or creates the database at `path` (creating its folder); without a path a private
    // in-memory database. Throws StoreError or std::system_error.
    explicit MediaLibraryStore(const std::optional<QString>& path);
    ~MediaLibraryStore() override;
    MediaLibraryStore(const MediaLibraryStore&) = delete;
    MediaLibraryStore& operator=(const MediaLibraryStore&) = delete;

    // Every item, newest `added` first (ties by id text); repaired rows are written back.
    QList<MediaLibraryItem> items() override;
    std::optional<MediaLibraryItem> item(const QUuid& id);
    std::optional<MediaLibraryItem> item(const MediaContentFingerprint& fingerprint);
    // Inserts or replaces the item with counters computed here, and drops its tombstone.
    void save(const MediaLibraryItem& item) override;
    // The same, with the rows answering the saved item at once and the file written on the
    // writer. Its StoreError comes out of the future (the next read then decodes the file again).
    QFuture<void> saveLater(const MediaLibraryItem& item);
    // Blocks until the queued writes have run.
    void waitForWrites();
    // Finishes once every write queued before it has run.
    QFuture<void> written();
    // The same for every item, in one transaction: all are stored, or none.
    void saveAll(const QList<MediaLibraryItem>& items) override;
    // The same with the rows answering the items at once and the transaction run on the writer,
    // as saveLater does for one item.
    QFuture<void> saveAllLater(const QList<MediaLibraryItem>& items) override;
    // Deletes the row and records a tombstone (content + 1); nothing for an unknown id.
    void remove(const QUuid& id) override;
    // Deletes row and tombstone, leaving no trace.
    void removeForPrivacy(const QUuid& id) override;
    // Whether a removal left a tombstone for the id (and nothing stored it again since).
    bool hasTombstone(const QUuid& id);

    PortableLibrarySnapshot snapshot(const QList<LibraryGroup>& groups, const QMap<QUuid, QUuid>& assignments,
                                     const std::optional<MediaRevisions>& organizationRevisions,
                                     const std::optional<QMap<QUuid, MediaRevisions>>& groupTombstones);
    void applyMetadata(const PortableLibrarySnapshot& snapshot);

    // Moves with every change of the kept rows that items() answers: a read of the file, an
    // item added, removed, moved or replaced where it stands.
    quint64 rowsRevision() const { return m_rowsRevision; }
    // Where the change that made the current revision replaced an item that kept its place;
    // nothing when that change was of any other kind.
    std::optional<qsizetype> replacedRow() const { return m_replacedRow; }

    // The store's own connection, for tests that ask it for its settings.
    sqlite3* connectionForTesting() const;

private:
    void inTransaction(const std::function<void()>& body);
    // Waits for the queued writes; a failed one, or another connection's commit that one saw,
    // makes the next read decode the file again.
    void settle();
    // The upsert of one encoded row and the drop of its tombstone, in one transaction.
    void writeRow(const QUuid& id, const QByteArray& row);
    // The same inside a transaction of the caller's.
    void upsertRow(const QUuid& id, const QByteArray& row);
    std::optional<MediaLibraryItem> storedRow(const QUuid& id);
    QMap<QUuid, MediaRevisions> tombstones();
    void writeItems(const QList<MediaLibraryItem>& items);
    // The decoded, repaired and sorted rows, read again when another connection changed the file.
    const QList<MediaLibraryItem>& current();
    QList<MediaLibraryItem> readAll();
    qint64 dataVersion();
    // After a committed write of one row: `written` is the row as stored, or nothing for a deletion.
    void updateCached(const QUuid& id, const std::optional<MediaLibraryItem>& written);
    // After a committed write of several rows, each as stored.
    void updateCachedRows(const QList<MediaLibraryItem>& written);
    // The kept rows after `items` were stored as `rows`.
    void updateCachedAfter(const QList<MediaLibraryItem>& items, const QList<QByteArray>& rows);
    // The kept rows of the items' ids.
    QHash<QUuid, MediaLibraryItem> keptRows(const QList<MediaLibraryItem>& items);
    // Forgets the kept rows (the next read decodes the file again).
    void dropRows();
    void rowsChanged(std::optional<qsizetype> replacedAt);

    sqlite3* m_database = nullptr;
    std::optional<QList<MediaLibraryItem>> m_cache;
    qint64 m_cacheVersion = 0;
    quint64 m_rowsRevision = 0;
    std::optional<qsizetype> m_replacedRow;
    // Set by the writer; read and cleared on the GUI thread.
    std::atomic<bool> m_cacheStale = false;
    // Destroyed first: the queued writes finish while the connection is open.
    std::unique_ptr<StoreWriter> m_writer;
};

} // namespace quorvel
