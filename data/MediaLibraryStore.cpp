/*
 * Keeps media items as JSON blobs in an SQLite table, and the revision counters of removed items
 * in a second one. Reads answer from a sorted cache, which is read again once another connection
 * has committed. The immediate writes wait for the queue, commit, and then adjust the cache;
 * saveLater() and saveAllLater() adjust the cache first and hand the commit to the writer. Queued
 * jobs leave the cache itself alone and only raise a stale flag, which settle() turns into a
 * dropped cache. Saves derive their counters in revised(), while applyMetadata() takes them from
 * the snapshot.
 */
#include "data/MediaLibraryStore.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryGroup.h"
#include "data/MediaLibraryItem.h"
#include "data/PortableLibrarySnapshot.h"
#include "data/StoreWriter.h"
#include "platform/PersistedJson.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QHash>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <system_error>

namespace quorvel {

namespace {

using StoreError = MediaLibraryStore::StoreError;

// One prepared statement, finalised on every path.
class Statement {
public:
    Statement(sqlite3* db, const char* sql)
    {
        const int rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
        if (rc != SQLITE_OK || !m_stmt) {
            // The destructor does not run for an object whose constructor throws, so the statement
            // is finalised by hand. SQLite reports success with a null statement for empty SQL,
            // which is turned into SQLITE_ERROR here.
            sqlite3_finalize(m_stmt);
            throw StoreError::sqlite(rc == SQLITE_OK ? SQLITE_ERROR : rc);
        }
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bindText(int index, const QString& text)
    {
        const QByteArray utf8 = text.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; `utf8` is gone when this method
        // returns, before the statement is stepped.
        sqlite3_bind_text(m_stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void bindBlob(int index, const QByteArray& bytes)
    {
        // Copied for the same reason: callers pass temporaries such as the result of encodeItem().
        sqlite3_bind_blob(m_stmt, index, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
    }
    // True for a row, false when done; any other result throws.
    bool step()
    {
        const int rc = sqlite3_step(m_stmt);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc == SQLITE_DONE) {
            return false;
        }
        throw StoreError::sqlite(rc);
    }
    void run()
    {
        while (step()) {
        }
    }
    sqlite3_stmt* get() const { return m_stmt; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

void execute(sqlite3* db, const char* sql)
{
    // The temporary is finalised at the end of this line, so no statement stays open between two
    // calls.
    Statement(db, sql).run();
}

std::optional<QString> columnText(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    if (!text) {
        return std::nullopt;
    }
    // The length is asked for after the text, when SQLite holds the value as UTF-8, so it counts
    // UTF-8 bytes.
    return QString::fromUtf8(text, sqlite3_column_bytes(stmt, column));
}

std::optional<QByteArray> columnBlob(sqlite3_stmt* stmt, int column)
{
    const void* blob = sqlite3_column_blob(stmt, column);
    if (!blob) {
        return std::nullopt; // SQL NULL, or a zero-length blob
    }
    // The bytes are copied, since SQLite's pointer is valid only until the statement is stepped or
    // finalised.
    return QByteArray(static_cast<const char*>(blob), sqlite3_column_bytes(stmt, column));
}

QString idText(const QUuid& id) { return PersistedJson::uuidString(id); }

QByteArray encodeItem(const MediaLibraryItem& item)
{
    return QJsonDocument(item.toJson()).toJson(QJsonDocument::Compact);
}

// Malformed JSON and a wrong shape are reported differently: broken text gives a JsonDecodingError
// with the parser's message, while a valid array gives the store's invalidData.
QJsonObject parseObject(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("The given data was not valid JSON: %1").arg(error.errorString()));
    }
    if (!doc.isObject()) {
        throw StoreError::invalidData();
    }
    return doc.object();
}

// A row as read, with a flag telling that its stored form differs from the decoded one. readAll()
// writes flagged rows back; the save paths use the flag to tell whether an item can go straight
// into the cache.
struct DecodedRow {
    MediaLibraryItem item;
    bool needsRewrite = false;
};

// Turns the two columns of a row into an item. The id column is the authority: an "id" missing
// from the JSON is filled in from it, and one that is not a string, does not parse or names
// another UUID makes the row invalid.
DecodedRow decodeRow(const std::optional<QString>& storedId, const std::optional<QByteArray>& blob)
{
    const std::optional<QUuid> rowId = storedId ? PersistedJson::parseUuid(*storedId) : std::nullopt;
    if (!rowId) {
        throw StoreError::invalidData();
    }
    DecodedRow row;
    // A text that parsed as a UUID is canonical unless it holds lower-case digits.
    row.needsRewrite = std::any_of(storedId->cbegin(), storedId->cend(),
                                   [](QChar c) { return c >= QLatin1Char('a') && c <= QLatin1Char('f'); });
    if (!blob) {
        throw StoreError::invalidData();
    }
    QJsonObject object = parseObject(*blob);
    const QJsonValue inner = object.value(QStringLiteral("id"));
    if (inner.isUndefined()) {
        object.insert(QStringLiteral("id"), idText(*rowId));
        row.needsRewrite = true;
    } else {
        const std::optional<QUuid> innerId = inner.isString() ? PersistedJson::parseUuid(inner.toString()) : std::nullopt;
        if (!innerId || *innerId != *rowId) {
            throw StoreError::invalidData();
        }
    }
    row.item = MediaLibraryItem::fromJson(object);
    // A file item without a copy id gets one from its path: "Media/<uuid>/clip.mp4" has three
    // pieces, and the middle one is taken. "Media/clip.mp4" has two, so the item's own id is used,
    // as it is when the middle piece is not a UUID.
    if (row.item.source.isFile() && !row.item.localCopyID) {
        const QStringList pieces = row.item.source.value.split(QLatin1Char('/'));
        std::optional<QUuid> folder;
        if (pieces.size() == 3 && pieces[0] == QLatin1String("Media")) {
            folder = PersistedJson::parseUuid(pieces[1]);
        }
        row.item.localCopyID = folder ? *folder : row.item.id;
        row.needsRewrite = true;
    }
    return row;
}

// The order of canonical id texts (upper-case hexadecimal, fixed width) is the order of the
// UUID's fields compared as unsigned numbers, so no text is needed.
bool idTextLess(const QUuid& a, const QUuid& b)
{
    if (a.data1 != b.data1) {
        return a.data1 < b.data1;
    }
    if (a.data2 != b.data2) {
        return a.data2 < b.data2;
    }
    if (a.data3 != b.data3) {
        return a.data3 < b.data3;
    }
    return std::lexicographical_compare(std::begin(a.data4), std::end(a.data4), std::begin(b.data4), std::end(b.data4));
}

// Ordering of items(): the later `added` first, then the id text ascending.
bool listedBefore(const MediaLibraryItem& a, const MediaLibraryItem& b)
{
    const qint64 left = a.added.toMSecsSinceEpoch();
    const qint64 right = b.added.toMSecsSinceEpoch();
    if (left != right) {
        return left > right;
    }
    return idTextLess(a.id, b.id);
}

// The same order for a whole list. The date keys are computed once per item: comparing dates
// of a time-zone spec is costly.
void sortItems(QList<MediaLibraryItem>& items)
{
    struct Key {
        qint64 added;
        qsizetype index;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        keys.push_back({items[i].added.toMSecsSinceEpoch(), i});
    }
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.added != b.added) {
            return a.added > b.added;
        }
        return idTextLess(items[a.index].id, items[b.index].id);
    });
    // The items are moved only after the sort, because the comparison still reads their ids
    // through the index.
    QList<MediaLibraryItem> sorted;
    sorted.reserve(items.size());
    for (const Key& key : keys) {
        sorted.append(std::move(items[key.index]));
    }
    items = std::move(sorted);
}

void requireValid(const MediaRevisions& revisions)
{
    if (!revisions.isValid()) {
        throw StoreError::invalidData();
    }
}

// counter + 1; a result of Int64.max is refused like any invalid counter.
qint64 advance(qint64 counter)
{
    const std::optional<qint64> next = MediaRevisions::advanced(counter);
    if (!next) {
        throw StoreError::invalidData();
    }
    return *next;
}

// Two absent values count as the same and one absent value as a difference, so a duration going
// from none to 12.5 advances the metadata counter.
bool sameDouble(const std::optional<double>& a, const std::optional<double>& b)
{
    if (!a || !b) {
        return !a && !b;
    }
    return *a == *b; // NaN never equals
}

// Picks one field of every subtitle, in list order. An item without a list gives nullopt rather
// than an empty list, so gaining even an empty list counts as a change.
std::optional<QStringList> subtitleField(const MediaLibraryItem& item, bool names)
{
    if (!item.subtitles) {
        return std::nullopt;
    }
    QStringList values;
    for (const MediaSubtitleReference& s : *item.subtitles) {
        values.append(names ? s.name : s.relativePath);
    }
    return values;
}

// The source matters only when neither side has a fingerprint. With equal fingerprints a different
// source is no content change, while a fingerprint on one side only is.
bool contentDiffers(const MediaLibraryItem& s, const MediaLibraryItem& n)
{
    const bool identityDiffers = (!s.contentFingerprint && !n.contentFingerprint)
        ? s.source != n.source
        : s.contentFingerprint != n.contentFingerprint;
    return identityDiffers || s.effectiveSubtitleIDs() != n.effectiveSubtitleIDs()
        || subtitleField(s, false) != subtitleField(n, false);
}

// Names are compared in composed form, so an accented letter stored as one character or as a
// letter plus a combining mark is the same name. Subtitle names are compared as they are. The
// `added` date takes part in neither comparison.
bool metadataDiffers(const MediaLibraryItem& s, const MediaLibraryItem& n)
{
    return s.name.normalized(QString::NormalizationForm_C) != n.name.normalized(QString::NormalizationForm_C)
        || !sameDouble(s.duration, n.duration) || s.size != n.size || subtitleField(s, true) != subtitleField(n, true);
}

const char* const upsertItem = "INSERT INTO library(id,item) VALUES(?,?) ON CONFLICT(id) DO UPDATE SET item=excluded.item";

} // namespace

const char* MediaLibraryStore::StoreError::what() const noexcept
{
    switch (m_kind) {
    case Kind::sqlite: return "media library database error";
    case Kind::unsupportedSchema: return "media library database of a newer version";
    case Kind::invalidData: return "invalid media library data";
    }
    return "media library store error";
}

// Opens the file, or a database in memory when there is no path, and brings its tables up to date.
// The members are set only at the end: the destructor does not run if this throws, so each failure
// path closes the local handle itself.
MediaLibraryStore::MediaLibraryStore(const std::optional<QString>& path)
{
    QByteArray target = ":memory:";
    if (path) {
        // The file system's own error reaches the caller (not a generic one).
        const QString folder = QFileInfo(*path).absolutePath();
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
        if (error) {
            throw std::system_error(error, "cannot create " + folder.toStdString());
        }
        target = QFile::encodeName(*path);
    }
    sqlite3* db = nullptr;
    const int rc = sqlite3_open(target.constData(), &db);
    if (rc != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(db);
        throw StoreError::sqlite(rc);
    }
    try {
        // Declared inside the try block so that it is finalised before the handler below closes
        // the connection; sqlite3_close() refuses while statements are open.
        Statement version(db, "PRAGMA user_version");
        qint64 stored = 0;
        while (version.step()) {
            stored = sqlite3_column_int64(version.get(), 0);
        }
        // Checked before anything is written, so a file of a newer schema is left as it was.
        if (stored > schemaVersion) {
            throw StoreError::unsupportedSchema();
        }
        // Makes SQLite overwrite deleted content with zeros instead of only releasing the space.
        // The setting belongs to the connection, so it is made at each opening.
        execute(db, "PRAGMA secure_delete=ON");
        // One transaction, so a new file costs one commit rather than three; the version is
        // written only where it changes.
        const bool upgrade = stored < schemaVersion;
        if (upgrade) {
            execute(db, "BEGIN IMMEDIATE");
        }
        try {
            // Run at every opening, also without an upgrade; tables that exist are left alone.
            execute(db, "CREATE TABLE IF NOT EXISTS library (id TEXT PRIMARY KEY, item BLOB NOT NULL)");
            execute(db, "CREATE TABLE IF NOT EXISTS tombstones (id TEXT PRIMARY KEY, revision BLOB NOT NULL)");
            if (upgrade) {
                // The number has to move together with schemaVersion: if it stayed lower, each
                // opening would go through the upgrade again.
                execute(db, "PRAGMA user_version=2");
                execute(db, "COMMIT");
            }
        } catch (...) {
            if (upgrade) {
                // Not execute(), which could throw and replace the error being handled.
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
            throw;
        }
    } catch (...) {
        sqlite3_close(db);
        throw;
    }
    m_database = db;
    m_writer = std::make_unique<StoreWriter>(QStringLiteral("MediaLibraryStore"));
}

MediaLibraryStore::~MediaLibraryStore()
{
    m_writer.reset(); // the queued writes finish first
    sqlite3_close(m_database);
}

sqlite3* MediaLibraryStore::connectionForTesting() const
{
    m_writer->waitForWrites();
    return m_database;
}

// Has to come before any direct use of the connection by the immediate methods. The wait comes
// first because queued jobs may still raise the flag; exchange() then reads and clears it in one
// step, so one report drops the cache once.
void MediaLibraryStore::settle()
{
    m_writer->waitForWrites();
    if (m_cacheStale.exchange(false)) {
        dropRows();
    }
}

void MediaLibraryStore::waitForWrites()
{
    settle();
}

QFuture<void> MediaLibraryStore::written()
{
    return m_writer->written();
}

// Runs `body` as one unit: either all of its statements are committed or an exception leaves here
// after a rollback. SQLite does not nest BEGIN, so `body` must not call this again; that is why
// upsertRow() opens no transaction of its own.
void MediaLibraryStore::inTransaction(const std::function<void()>& body)
{
    // IMMEDIATE takes the write lock now, so a lock held by another connection shows up before
    // `body` has done anything. It stands outside the try because a failed BEGIN leaves nothing to
    // roll back.
    execute(m_database, "BEGIN IMMEDIATE");
    try {
        body();
        execute(m_database, "COMMIT");
    } catch (...) {
        sqlite3_exec(m_database, "ROLLBACK", nullptr, nullptr, nullptr); // its own failure is of no use
        throw;
    }
}

// The number has no meaning by itself; it is only compared with an earlier one read on the same
// connection.
qint64 MediaLibraryStore::dataVersion()
{
    Statement version(m_database, "PRAGMA data_version");
    qint64 value = 0;
    while (version.step()) {
        value = sqlite3_column_int64(version.get(), 0);
    }
    return value;
}

// Returns a reference to the cache itself, so it must not be held across a call that changes or
// drops the rows; items() hands out a copy.
const QList<MediaLibraryItem>& MediaLibraryStore::current()
{
    // While writes are queued the connection is theirs: the kept rows answer, and each write
    // looks for other connections' commits before it writes.
    if (m_cache && !m_cacheStale.load() && !m_writer->isIdle()) {
        return *m_cache;
    }
    settle();
    // data_version moves only with commits of other connections; our own writes keep the
    // cache up to date themselves.
    const qint64 version = dataVersion();
    if (!m_cache || version != m_cacheVersion) {
        // The old rows go first, so if readAll() throws, the cache is empty and the next call
        // tries again.
        dropRows();
        m_cache = readAll();
        m_cacheVersion = version;
        rowsChanged(std::nullopt);
    }
    return *m_cache;
}

// Puts one written item into the cache, or takes the item out when `written` is empty.
void MediaLibraryStore::updateCached(const QUuid& id, const std::optional<MediaLibraryItem>& written)
{
    if (!m_cache) {
        return;
    }
    QList<MediaLibraryItem>& cache = *m_cache;
    // Equals cache.size() when the id is not in the cache, which sends a new item down the path of
    // removal and insertion.
    const qsizetype at = std::find_if(cache.cbegin(), cache.cend(),
                                      [&](const MediaLibraryItem& item) { return item.id == id; })
                         - cache.cbegin();
    // An item that keeps its place (a new resume state, a new name) replaces itself there:
    // taking it out and in again moves every item after it twice.
    if (written && at < cache.size() && (at == 0 || listedBefore(cache.at(at - 1), *written))
        && (at + 1 == cache.size() || listedBefore(*written, cache.at(at + 1)))) {
        cache[at] = *written;
        rowsChanged(at);
        return;
    }
    cache.removeIf([&](const MediaLibraryItem& item) { return item.id == id; });
    if (written) {
        // lower_bound needs a sorted list without the old entry, hence the removal first.
        cache.insert(std::lower_bound(cache.cbegin(), cache.cend(), *written, listedBefore) - cache.cbegin(), *written);
    }
    rowsChanged(std::nullopt);
}

void MediaLibraryStore::updateCachedRows(const QList<MediaLibraryItem>& written)
{
    if (!m_cache) {
        return;
    }
    // The last row written of an id is the one stored.
    QHash<QUuid, qsizetype> last;
    for (qsizetype i = 0; i < written.size(); ++i) {
        last.insert(written[i].id, i);
    }
    QList<MediaLibraryItem>& cache = *m_cache;
    cache.removeIf([&](const MediaLibraryItem& item) { return last.contains(item.id); });
    const qsizetype kept = cache.size();
    for (qsizetype i = 0; i < written.size(); ++i) {
        // For the ids A, B, A the map holds A at 2 and B at 1, so index 0 is skipped and each id
        // enters the cache once.
        if (last.value(written[i].id) == i) {
            cache.append(written[i]);
        }
    }
    // The kept rows are in order already: only the new ones are sorted, then merged in place.
    std::sort(cache.begin() + kept, cache.end(), listedBefore);
    std::inplace_merge(cache.begin(), cache.begin() + kept, cache.end(), listedBefore);
    rowsChanged(std::nullopt);
}

// The revision moves only if there were rows to drop, so repeated calls do not signal further
// changes.
void MediaLibraryStore::dropRows()
{
    if (m_cache) {
        m_cache.reset();
        rowsChanged(std::nullopt);
    }
}

// An index means that only the row at that place was replaced and the others kept theirs; without
// one, any row may have changed or moved.
void MediaLibraryStore::rowsChanged(std::optional<qsizetype> replacedAt)
{
    ++m_rowsRevision;
    m_replacedRow = replacedAt;
}

QList<MediaLibraryItem> MediaLibraryStore::items()
{
    return current();
}

// Decodes the whole table, repairs rows stored in an older form, and returns the list sorted. One
// row that cannot be decoded fails the entire read.
QList<MediaLibraryItem> MediaLibraryStore::readAll()
{
    QList<MediaLibraryItem> items;
    QList<std::pair<QString, qsizetype>> rewrites; // stored id text, index into items
    QSet<QUuid> ids;
    {
        // The count only sizes the containers; the result does not depend on it.
        Statement count(m_database, "SELECT count(*) FROM library");
        if (count.step()) {
            const qsizetype rows = qsizetype(sqlite3_column_int64(count.get(), 0));
            items.reserve(rows);
            ids.reserve(rows);
        }
    }
    {
        // The block finalises this SELECT before the repairs below update the same table.
        Statement select(m_database, "SELECT id,item FROM library");
        while (select.step()) {
            DecodedRow row = decodeRow(columnText(select.get(), 0), columnBlob(select.get(), 1));
            if (row.needsRewrite) {
                // The text is kept exactly as stored, since the UPDATE has to find the row by it;
                // items.size() is the index the item receives three lines on.
                rewrites.append({*columnText(select.get(), 0), items.size()});
            }
            ids.insert(row.item.id);
            items.append(std::move(row.item));
        }
    }
    // The primary key compares text, so an id in upper case and the same id in lower case can be
    // two rows. Both parse to one UUID, the set ends up smaller than the list, and the read stops
    // before any repair is written.
    if (ids.size() < items.size()) {
        throw StoreError::invalidData();
    }
    if (!rewrites.isEmpty()) {
        inTransaction([&] {
            for (const auto& [storedId, index] : rewrites) {
                Statement update(m_database, "UPDATE library SET id=?,item=? WHERE id=?");
                update.bindText(1, idText(items[index].id));
                update.bindBlob(2, encodeItem(items[index]));
                update.bindText(3, storedId);
                update.run();
            }
        });
    }
    // Sorting has to wait until the repairs are done, because their indexes refer to the order of
    // reading.
    sortItems(items);
    return items;
}

std::optional<MediaLibraryItem> MediaLibraryStore::item(const QUuid& id)
{
    for (const MediaLibraryItem& item : current()) {
        if (item.id == id) {
            return item;
        }
    }
    return std::nullopt;
}

std::optional<MediaLibraryItem> MediaLibraryStore::item(const MediaContentFingerprint& fingerprint)
{
    if (!fingerprint.isValid()) {
        throw StoreError::invalidData();
    }
    // The list has the latest `added` first, so of several items with the same fingerprint the
    // most recently added one is returned.
    for (const MediaLibraryItem& item : current()) {
        if (item.contentFingerprint && *item.contentFingerprint == fingerprint) {
            return item;
        }
    }
    return std::nullopt;
}

namespace {

// The item as it will be stored: its counters advanced from the stored row's (or its own).
MediaLibraryItem revised(const MediaLibraryItem& given, const MediaLibraryItem* stored)
{
    std::optional<MediaRevisions> base;
    if (stored && stored->revisions) {
        base = stored->revisions;
    } else if (given.revisions) {
        base = given.revisions;
    }
    if (base) {
        requireValid(*base);
    }
    if (given.resume && !given.resume->isValid()) {
        throw MediaLibraryStore::StoreError::invalidData();
    }
    if (given.contentFingerprint && !given.contentFingerprint->isValid()) {
        throw MediaLibraryStore::StoreError::invalidData();
    }
    MediaRevisions next = base.value_or(MediaRevisions(0, 0, 0));
    if (!stored) {
        // A new item starts with content 1, but counters it brings along are kept: content 5 stays
        // 5.
        if (next.content == 0) {
            next.content = 1;
        }
    } else {
        // Each counter moves on its own and by at most one per save. With content 3, metadata 1
        // and resume 0, a mere rename gives 3, 2 and 0, and saving an unchanged item gives the
        // same three numbers.
        if (contentDiffers(*stored, given)) {
            next.content = advance(next.content);
        }
        if (metadataDiffers(*stored, given)) {
            next.metadata = advance(next.metadata);
        }
        if (stored->resume != given.resume) {
            next.resume = advance(next.resume);
        }
    }
    MediaLibraryItem item = given;
    item.revisions = next;
    return item;
}

} // namespace

void MediaLibraryStore::save(const MediaLibraryItem& given)
{
    // After this no queued job is using the connection, so the lookup and the transaction below
    // see the table with all earlier writes in it.
    settle();
    const std::optional<MediaLibraryItem> stored = item(given.id);
    writeItems({revised(given, stored ? &*stored : nullptr)});
}

// Shows the change to readers at once and writes it afterwards. The counters are computed here
// from the cached row, and again in the queued job if that row turns out to be outdated.
QFuture<void> MediaLibraryStore::saveLater(const MediaLibraryItem& given)
{
    const std::optional<MediaLibraryItem> stored = item(given.id);
    const MediaLibraryItem next = revised(given, stored ? &*stored : nullptr);
    // Encoded before the cache is touched, so an exception here leaves both the cache and the
    // queue as they were.
    const QByteArray row = encodeItem(next);
    // The row as a later read decodes it; one that the read would still repair is left to it.
    std::optional<MediaLibraryItem> cached;
    try {
        // The item goes through the stored form and back, so the cache holds what reading the file
        // would give and not just what the caller passed.
        DecodedRow decoded = decodeRow(idText(next.id), row);
        if (!decoded.needsRewrite) {
            cached = std::move(decoded.item);
        }
    } catch (...) {
    }
    if (cached) {
        updateCached(next.id, cached);
    } else {
        dropRows();
    }
    // The job carries its own copies. `given` is needed besides the finished bytes because a
    // conflict means revising the caller's item against another base.
    return m_writer->write([this, given, bytes = row]() mutable {
        try {
            // Another connection committed since the rows were read: the counters follow the
            // stored row, and the next read decodes the file again.
            if (dataVersion() != m_cacheVersion) {
                // Only the flag is set here; the cache itself is dropped by settle(), which waits
                // for the jobs first.
                m_cacheStale = true;
                const std::optional<MediaLibraryItem> current = storedRow(given.id);
                bytes = encodeItem(revised(given, current ? &*current : nullptr));
            }
            writeRow(given.id, bytes);
        } catch (...) {
            m_cacheStale = true; // a failed COMMIT may leave the file in any state
            throw;
        }
    });
}

// Reads past the cache, for queued jobs that found another connection's commit. Repairs made while
// decoding stay in the returned item and are not written from here.
std::optional<MediaLibraryItem> MediaLibraryStore::storedRow(const QUuid& id)
{
    Statement select(m_database, "SELECT id,item FROM library WHERE id=?");
    select.bindText(1, idText(id));
    if (!select.step()) {
        return std::nullopt;
    }
    return decodeRow(columnText(select.get(), 0), columnBlob(select.get(), 1)).item;
}

// Stores the row and clears the id's tombstone. Call it inside a transaction, or a failure between
// the two statements could leave an id both stored and marked as removed.
void MediaLibraryStore::upsertRow(const QUuid& id, const QByteArray& row)
{
    Statement upsert(m_database, upsertItem);
    upsert.bindText(1, idText(id));
    upsert.bindBlob(2, row);
    upsert.run();
    Statement drop(m_database, "DELETE FROM tombstones WHERE id=?");
    drop.bindText(1, idText(id));
    drop.run();
}

void MediaLibraryStore::writeRow(const QUuid& id, const QByteArray& row)
{
    inTransaction([&] { upsertRow(id, row); });
}

namespace {

// Each item's counters follow the row before it, an earlier item of the same id included.
QList<MediaLibraryItem> revisedAll(const QList<MediaLibraryItem>& given, QHash<QUuid, MediaLibraryItem> stored)
{
    QList<MediaLibraryItem> items;
    items.reserve(given.size());
    for (const MediaLibraryItem& item : given) {
        const auto found = stored.constFind(item.id);
        // The pointer leads into the hash and is used up before the insert below may move its
        // entries.
        items.append(revised(item, found == stored.constEnd() ? nullptr : &*found));
        stored.insert(item.id, items.last());
    }
    return items;
}

} // namespace

// Collects the stored rows for the given ids in one pass over the cache, instead of one search per
// item. Ids without a row are absent from the result, which revisedAll() takes as new items.
QHash<QUuid, MediaLibraryItem> MediaLibraryStore::keptRows(const QList<MediaLibraryItem>& given)
{
    QSet<QUuid> wanted;
    for (const MediaLibraryItem& item : given) {
        wanted.insert(item.id);
    }
    QHash<QUuid, MediaLibraryItem> stored;
    for (const MediaLibraryItem& item : current()) {
        if (wanted.contains(item.id)) {
            stored.insert(item.id, item);
        }
    }
    return stored;
}

void MediaLibraryStore::saveAll(const QList<MediaLibraryItem>& given)
{
    if (given.isEmpty()) {
        return;
    }
    settle();
    writeItems(revisedAll(given, keptRows(given)));
}

QFuture<void> MediaLibraryStore::saveAllLater(const QList<MediaLibraryItem>& given)
{
    if (given.isEmpty()) {
        // Already finished: an empty list does not wait for writes queued earlier.
        return QtFuture::makeReadyFuture();
    }
    const QList<MediaLibraryItem> items = revisedAll(given, keptRows(given));
    QList<QByteArray> rows;
    rows.reserve(items.size());
    for (const MediaLibraryItem& item : items) {
        rows.append(encodeItem(item)); // an encoding failure queues nothing
    }
    // Adjusted before the job is queued, so the following reads already see the new items.
    updateCachedAfter(items, rows);
    return m_writer->write([this, given, rows]() mutable {
        try {
            // Another connection committed since the rows were read: the counters follow the
            // stored rows, and the next read decodes the file again.
            if (dataVersion() != m_cacheVersion) {
                m_cacheStale = true;
                QHash<QUuid, MediaLibraryItem> stored;
                for (const MediaLibraryItem& item : given) {
                    // An id that occurs twice is looked up once; revisedAll() carries the counters
                    // from its first item to the second.
                    if (!stored.contains(item.id)) {
                        if (const std::optional<MediaLibraryItem> row = storedRow(item.id)) {
                            stored.insert(item.id, *row);
                        }
                    }
                }
                // Rebuilt with exactly one row per given item and in the same order, since the
                // loop below pairs given[i] with rows[i].
                rows.clear();
                for (const MediaLibraryItem& item : revisedAll(given, stored)) {
                    rows.append(encodeItem(item));
                }
            }
            inTransaction([&] {
                // Rows of the same id overwrite each other in list order, so the last one remains,
                // matching updateCachedRows().
                for (qsizetype i = 0; i < given.size(); ++i) {
                    upsertRow(given[i].id, rows[i]);
                }
            });
        } catch (...) {
            m_cacheStale = true; // a failed COMMIT may leave the file in any state
            throw;
        }
    });
}

void MediaLibraryStore::writeItems(const QList<MediaLibraryItem>& items)
{
    QList<QByteArray> rows;
    rows.reserve(items.size());
    for (const MediaLibraryItem& item : items) {
        rows.append(encodeItem(item)); // an encoding failure writes nothing
    }
    try {
        // One transaction for all items: if the third of five fails, the first two are rolled back
        // as well.
        inTransaction([&] {
            for (qsizetype i = 0; i < items.size(); ++i) {
                upsertRow(items[i].id, rows[i]);
            }
        });
    } catch (...) {
        dropRows(); // a failed COMMIT may leave the file in any state
        throw;
    }
    // Only after the commit, so the cache does not get ahead of the file on this path.
    updateCachedAfter(items, rows);
}

void MediaLibraryStore::updateCachedAfter(const QList<MediaLibraryItem>& items, const QList<QByteArray>& rows)
{
    // The rows as a later read decodes them; one that the read would still repair is left to it.
    QList<MediaLibraryItem> cached;
    for (qsizetype i = 0; i < items.size(); ++i) {
        try {
            DecodedRow row = decodeRow(idText(items[i].id), rows[i]);
            if (!row.needsRewrite) {
                cached.append(std::move(row.item));
            }
        } catch (...) {
        }
    }
    // One row that did not survive the round trip drops the whole cache, since a partial update
    // would leave an outdated item in it.
    if (cached.size() != items.size()) {
        dropRows();
    } else if (items.size() == 1) {
        // A single item goes this way because it can often keep its place, which rowsChanged()
        // then reports.
        updateCached(items[0].id, cached[0]);
    } else {
        updateCachedRows(cached);
    }
}

// Deletes an item and leaves a tombstone with its counters. An id that is not stored returns early
// and gets no tombstone.
void MediaLibraryStore::remove(const QUuid& id)
{
    settle();
    const std::optional<MediaLibraryItem> stored = item(id);
    if (!stored) {
        return;
    }
    MediaRevisions tombstone = stored->revisions.value_or(MediaRevisions(0, 0, 0));
    requireValid(tombstone);
    // One above the last stored content: an item removed at content 4 leaves a tombstone with 5,
    // so the removal counts as newer than the item.
    tombstone.content = advance(tombstone.content);
    const QByteArray json = QJsonDocument(tombstone.toJson()).toJson(QJsonDocument::Compact);
    try {
        inTransaction([&] {
            // Both statements share a transaction, so the item does not vanish without its
            // tombstone, nor does the tombstone appear beside the item.
            Statement insert(m_database, "INSERT INTO tombstones(id,revision) VALUES(?,?) "
                                         "ON CONFLICT(id) DO UPDATE SET revision=excluded.revision");
            insert.bindText(1, idText(id));
            insert.bindBlob(2, json);
            insert.run();
            Statement drop(m_database, "DELETE FROM library WHERE id=?");
            drop.bindText(1, idText(id));
            drop.run();
        });
    } catch (...) {
        dropRows();
        throw;
    }
    updateCached(id, std::nullopt);
}

// Unlike remove(), this leaves no row with the id in either table. It does not look the item up
// first, so it also clears the tombstone of an item removed earlier.
void MediaLibraryStore::removeForPrivacy(const QUuid& id)
{
    settle();
    try {
        inTransaction([&] {
            Statement row(m_database, "DELETE FROM library WHERE id=?");
            row.bindText(1, idText(id));
            row.run();
            Statement tombstone(m_database, "DELETE FROM tombstones WHERE id=?");
            tombstone.bindText(1, idText(id));
            tombstone.run();
        });
    } catch (...) {
        dropRows();
        throw;
    }
    updateCached(id, std::nullopt);
}

bool MediaLibraryStore::hasTombstone(const QUuid& id)
{
    // A queued save may still delete this tombstone, so the queue has to finish before the table
    // is asked.
    settle();
    Statement select(m_database, "SELECT 1 FROM tombstones WHERE id=?");
    select.bindText(1, idText(id));
    return select.step();
}

// Reads from the table on each call, as tombstones are not cached. One row with a bad id, an empty
// blob or broken JSON fails the whole call.
QMap<QUuid, MediaRevisions> MediaLibraryStore::tombstones()
{
    settle();
    QMap<QUuid, MediaRevisions> result;
    Statement select(m_database, "SELECT id,revision FROM tombstones");
    while (select.step()) {
        const std::optional<QString> text = columnText(select.get(), 0);
        const std::optional<QUuid> id = text ? PersistedJson::parseUuid(*text) : std::nullopt;
        const std::optional<QByteArray> blob = columnBlob(select.get(), 1);
        if (!id || !blob) {
            throw StoreError::invalidData();
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(*blob, &error);
        if (error.error != QJsonParseError::NoError) {
            throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                    QStringLiteral("The given data was not valid JSON: %1").arg(error.errorString()));
        }
        // Valid JSON that is not an object, such as an array, is passed on as a null value,
        // leaving the verdict to MediaRevisions::fromJson().
        result.insert(*id, MediaRevisions::fromJson(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue()));
    }
    return result;
}

// Builds a portable description of the library from the stored items and tombstones, joined with
// the group data the caller supplies. It is validated before it is returned, so a caller gets a
// valid snapshot or an exception.
PortableLibrarySnapshot MediaLibraryStore::snapshot(const QList<LibraryGroup>& groups,
                                                    const QMap<QUuid, QUuid>& assignments,
                                                    const std::optional<MediaRevisions>& organizationRevisions,
                                                    const std::optional<QMap<QUuid, MediaRevisions>>& groupTombstones)
{
    QList<PortableLibrarySnapshot::Media> media;
    for (const MediaLibraryItem& item : items()) {
        // Stays empty for an item without a subtitle list, which keeps that case apart from an
        // item whose list is empty.
        std::optional<QMap<QUuid, QString>> names;
        if (item.subtitles) {
            names.emplace();
            for (const MediaSubtitleReference& s : *item.subtitles) {
                names->insert(s.id, s.name);
            }
        }
        media.append(PortableLibrarySnapshot::Media(item.id, item.name, item.added, item.duration,
                                                    item.revisions.value_or(MediaRevisions(0, 0, 0)),
                                                    item.effectiveSubtitleIDs(), item.resume, item.size, names,
                                                    item.contentFingerprint));
    }
    QList<PortableLibrarySnapshot::Group> portableGroups;
    for (const LibraryGroup& group : groups) {
        portableGroups.append(PortableLibrarySnapshot::Group(group));
    }
    PortableLibrarySnapshot result(1, media, portableGroups, assignments, PortableLibrarySnapshot::Scope::ordinary,
                                   tombstones(), {}, organizationRevisions, groupTombstones, std::nullopt);
    result.validate();
    return result;
}

// Takes names, durations, sizes, resume states and counters from a snapshot into items that are
// stored already. The counters are copied as given and not advanced. Media unknown to the store is
// ignored, and stored items missing from the snapshot stay unchanged.
void MediaLibraryStore::applyMetadata(const PortableLibrarySnapshot& snapshot)
{
    snapshot.validate();
    if (snapshot.scope != PortableLibrarySnapshot::Scope::ordinary) {
        throw StoreError::invalidData();
    }
    settle();
    const QList<MediaLibraryItem> stored = items();
    // The pointers lead into `snapshot.media`, which outlives this map because the caller holds
    // the snapshot during the call.
    QHash<QUuid, const PortableLibrarySnapshot::Media*> byId;
    for (const PortableLibrarySnapshot::Media& m : snapshot.media) {
        byId.insert(m.id, &m);
    }
    QList<MediaLibraryItem> updated;
    for (const MediaLibraryItem& item : stored) {
        const PortableLibrarySnapshot::Media* media = byId.value(item.id);
        if (!media) {
            continue;
        }
        const QList<QUuid> ownIDs = item.effectiveSubtitleIDs();
        // Compared as sets, so the subtitles may come in another order but not be others. A
        // mismatch in any item throws before the first write, so nothing is applied in part.
        if (QSet<QUuid>(ownIDs.begin(), ownIDs.end())
                != QSet<QUuid>(media->subtitleIDs.begin(), media->subtitleIDs.end())
            || item.contentFingerprint != media->contentFingerprint) {
            throw StoreError::invalidData();
        }
        // Starts from the stored item, so what the snapshot does not carry over, such as the
        // source and the `added` date, is kept.
        MediaLibraryItem next = item;
        next.name = media->name;
        next.duration = media->duration;
        next.size = media->size;
        next.resume = media->resume;
        next.revisions = media->revisions;
        next.subtitleIDs = media->subtitleIDs;
        if (item.subtitles) {
            QList<MediaSubtitleReference> rebuilt;
            // Rebuilds the list in the snapshot's order: stored A, B with ids B, A gives B, A.
            // Each entry is a copy of the stored one, path included, and only its name is replaced
            // when the snapshot has one.
            for (const QUuid& sid : media->subtitleIDs) {
                for (const MediaSubtitleReference& s : *item.subtitles) {
                    if (s.id == sid) {
                        MediaSubtitleReference copy = s;
                        if (media->subtitleNames && media->subtitleNames->contains(sid)) {
                            copy.name = media->subtitleNames->value(sid);
                        }
                        rebuilt.append(copy);
                        break;
                    }
                }
            }
            next.subtitles = rebuilt;
        }
        updated.append(next);
    }
    QList<QByteArray> encoded;
    for (const MediaLibraryItem& item : updated) {
        // Everything is encoded before the cache is dropped and the transaction opened, so a
        // failure here changes nothing.
        encoded.append(encodeItem(item));
    }
    dropRows(); // the next read decodes the rows as written
    inTransaction([&] {
        for (qsizetype i = 0; i < updated.size(); ++i) {
            Statement upsert(m_database, upsertItem);
            upsert.bindText(1, idText(updated[i].id));
            upsert.bindBlob(2, encoded[i]);
            upsert.run();
        }
    });
}

} // namespace quorvel
