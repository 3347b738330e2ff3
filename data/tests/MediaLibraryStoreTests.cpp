/*
 * Runs a media library store on SQLite files in temporary folders and checks both what the store
 * answers and what lands in the file. A typical test changes the library through the store's own
 * methods, then compares the result with rows read over a second raw connection or with a freshly
 * opened store. Failures are provoked from outside, by aborting triggers, a held write lock or odd
 * rows put straight into the table, and the kind of error that comes back is compared. Writes
 * queued for later can be held at a hook common to the store writers, so the answers given before
 * a write runs can be read first.
 */
#include "data/JsonDecodingError.h"
#include "data/LibraryGroup.h"
#include "data/MediaLibraryItem.h"
#include "data/MediaLibraryStore.h"
#include "data/PortableLibrarySnapshot.h"
#include "data/StoreWriter.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>

using namespace quorvel;
using StoreError = MediaLibraryStore::StoreError;

namespace {

// One above the largest counter a stored item may carry, so a save that brings it is refused.
constexpr qint64 int64Max = std::numeric_limits<qint64>::max();

// A second connection that prepares or inspects the file behind the store's back.
class RawDb {
public:
    // SQLite creates a missing file but not a missing folder, so a path inside "support" can be
    // opened only after a store has made that folder. The check is an EXPECT because gtest's
    // ASSERT macros return from the function, which a constructor does not allow.
    explicit RawDb(const QString& path) { EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &m_db), SQLITE_OK); }
    // SQLite refuses to close a connection that still has unfinalized statements, which is why the
    // methods below finalize theirs before they return.
    ~RawDb() { sqlite3_close(m_db); }
    void exec(const QString& sql)
    {
        // SQLite allocates a message only when it has an error to report; otherwise the pointer
        // stays null, hence the null test in the output and a free that does nothing.
        char* message = nullptr;
        EXPECT_EQ(sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, &message), SQLITE_OK)
            << sql.toStdString() << ": " << (message ? message : "");
        sqlite3_free(message);
    }
    // Gives one string per row with the columns joined by '|', so a single count reads as "2" and
    // a failed expectation prints legibly. If the statement cannot be prepared, the handle stays
    // null, the loop never runs and the list comes back empty beside the recorded failure.
    QStringList rows(const QString& sql)
    {
        QStringList result;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr), SQLITE_OK);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                // Items inserted here are blobs; asking for text makes SQLite convert the bytes
                // and terminate them, so JSON reads like any other column.
                columns << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
            }
            result << columns.join('|');
        }
        sqlite3_finalize(stmt);
        return result;
    }
    // Puts a key and JSON into the table exactly as given, which lets a test create rows in forms
    // the store itself would not write, such as a lower-case key or broken JSON.
    void insertRow(const QString& id, const QByteArray& json)
    {
        sqlite3_stmt* stmt = nullptr;
        sqlite3_prepare_v2(m_db, "INSERT INTO library(id,item) VALUES(?,?)", -1, &stmt, nullptr);
        const QByteArray idUtf8 = id.toUtf8();
        // SQLITE_TRANSIENT makes SQLite take its own copy during the bind, so the buffers need not
        // outlive the call.
        sqlite3_bind_text(stmt, 1, idUtf8.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(stmt, 2, json.constData(), int(json.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
        sqlite3_finalize(stmt);
    }

private:
    sqlite3* m_db = nullptr;
};

// Holds every store writer's queued writes back until `release()`, so that what a store shows
// at once is read before its write runs (and can fail). A write still held when the hang guard
// passes goes on by itself and is counted: a read that waited for it did not answer at once.
class HeldWrites {
public:
    HeldWrites()
    {
        // The hook captures the shared state by value and not this object, so a writer thread
        // still inside it keeps the mutex and flags alive after the guard object is gone.
        StoreWriter::setBeforeWriteForTesting([state = m_state] {
            std::unique_lock lock(state->mutex);
            if (!state->released.wait_for(lock, std::chrono::milliseconds(test::hangGuardMs),
                                          [&] { return state->isReleased; })) {
                // The wait answers false only if the time ran out with the flag still unset. The
                // mutex is held again at this point, so the write to the flag is protected.
                state->overran = true;
            }
        });
    }
    ~HeldWrites()
    {
        // Releasing comes first so that a write already waiting in the hook goes on at once rather
        // than sitting out the guard time; then the empty function takes the hook away for later
        // tests.
        release();
        StoreWriter::setBeforeWriteForTesting({});
    }
    // A copy would share the state, and its destructor would release the writes and remove the
    // hook while the first object still relies on both.
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

    void release()
    {
        {
            // The flag changes under the mutex so that a writer cannot test it, miss the
            // notification and then sleep. It stays set, so later writes pass without waiting and
            // a second call, as from the destructor, does no harm.
            std::lock_guard lock(m_state->mutex);
            m_state->isReleased = true;
        }
        m_state->released.notify_all();
    }
    // Whether a write went on without `release()`.
    bool overran() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->overran;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable released;
        bool isReleased = false;
        bool overran = false;
    };
    // Members are initialised before the constructor body runs, so the hook installed there
    // captures a state that exists.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// The form in which the store keeps ids, both as row keys and inside the JSON. Raw queries must
// use it to find a row, since SQLite compares text by case unless told otherwise.
QString upper(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }
// The same id in the other case, used to plant rows that the store has to rewrite.
QString lower(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toLower(); }

// Builds a valid file item with a fresh id and a two-piece path that contains that id. It sets no
// counters, so a first save gives it (1, 0, 0); tests that depend on order pass their own seconds.
MediaLibraryItem fileItem(const QString& name, qint64 addedSecs = 1'000'000)
{
    const QUuid id = QUuid::createUuid();
    return MediaLibraryItem(id, name, MediaLibraryItem::Source::file("Media/" + upper(id) + ".mp4"),
                            QDateTime::fromSecsSinceEpoch(addedSecs, Qt::UTC));
}

// Writes JSON with neither counters nor a local copy id, so decoding has to cope without them. The
// id inside is upper-case even where a test stores the row under a lower-case key.
QByteArray rawItemJson(const QUuid& id, const QString& source = "{\"network\":{\"_0\":\"https://example.org\"}}")
{
    // Passing both values in one call replaces the two markers in a single pass, so a '%' sequence
    // inside the source text would not be taken for a marker.
    return QStringLiteral(R"({"id":"%1","name":"raw","source":%2,"added":5})").arg(upper(id), source).toUtf8();
}

// Runs the call and returns the kind of StoreError it throws. Another exception type passes
// through and fails the test by itself.
StoreError::Kind storeErrorOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const StoreError& e) {
        return e.kind();
    }
    // The value returned after this exists only because the function must return something. A test
    // that expects the sqlite kind still fails when nothing was thrown, because the failure is
    // recorded here.
    ADD_FAILURE() << "no StoreError";
    return StoreError::Kind::sqlite;
}

class MediaLibraryStoreTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, so tests do not see one another's files,
    // and the folder is deleted with the object.
    QTemporaryDir dir;
    // The "support" folder does not exist at first; opening a store creates it. A raw connection
    // to this path therefore has to come after a store was opened once.
    QString path() const { return dir.filePath("support/media-library.sqlite"); }
};

} // namespace

TEST_F(MediaLibraryStoreTest, SchemaVersionsAreStampedOrRefused)
{
    {
        MediaLibraryStore store(path());
        EXPECT_TRUE(store.items().isEmpty());
        // Secure delete is a setting of each connection (and on by default in some builds of
        // SQLite): only the store's own connection tells whether the store sets it.
        sqlite3_stmt* stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(store.connectionForTesting(), "PRAGMA secure_delete", -1, &stmt, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(stmt, 0), 1);
        sqlite3_finalize(stmt);
    }
    RawDb raw(path());
    EXPECT_EQ(raw.rows("PRAGMA user_version"), QStringList{"2"});
    EXPECT_EQ(raw.rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name"),
              QStringList({"library", "tombstones"}));

    raw.exec("PRAGMA user_version=1");
    // The temporary store opens, stamps the file and closes within this statement. With the bare
    // argument path(), C++ would read the line as the declaration of a function called path and
    // open nothing.
    MediaLibraryStore(std::optional<QString>(path()));
    EXPECT_EQ(raw.rows("PRAGMA user_version"), QStringList{"2"}) << "an older file is accepted and stamped";

    const QString newer = dir.filePath("newer.sqlite");
    {
        RawDb n(newer);
        n.exec("CREATE TABLE other (x)");
        // One above the version 2 that the store stamps, which makes this file newer than the
        // store understands.
        n.exec("PRAGMA user_version=3");
    }
    QFile f(newer);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The whole file is compared byte for byte, so even a changed header, such as a new version
    // stamp, would be noticed.
    const QByteArray before = f.readAll();
    f.close();
    EXPECT_EQ(storeErrorOf([&] { MediaLibraryStore s(newer); }), StoreError::Kind::unsupportedSchema);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before) << "a newer file keeps its bytes";

    MediaLibraryStore memory(std::nullopt);
    memory.save(fileItem("m"));
    EXPECT_EQ(memory.items().size(), 1);
    // A second in-memory store starts empty while the first still holds its item, so the two share
    // nothing.
    EXPECT_TRUE(MediaLibraryStore(std::nullopt).items().isEmpty()) << "nothing of an in-memory store persists";
}

TEST_F(MediaLibraryStoreTest, FolderThatCannotBeCreatedIsTheFileSystemsOwnError)
{
    QFile blocker(dir.filePath("support"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    try {
        MediaLibraryStore store(path());
        ADD_FAILURE() << "opened below a file";
    } catch (const std::system_error& e) {
        // Creating a folder where a file stands reports file_exists, and going below that file
        // reports not_a_directory. Either is accepted, since both come from the system and not
        // from the store's own error type.
        EXPECT_TRUE(e.code() == std::errc::not_a_directory || e.code() == std::errc::file_exists)
            << e.code().message();
    }
}

TEST_F(MediaLibraryStoreTest, RowsAreRepairedOnReadAndWrittenBack)
{
    { MediaLibraryStore create(path()); }
    const QUuid lowerCased = QUuid::createUuid();
    const QUuid withoutId = QUuid::createUuid();
    const QUuid folder = QUuid::createUuid();
    const QUuid threePieces = QUuid::createUuid();
    const QUuid twoPieces = QUuid::createUuid();
    const QUuid emptyMiddle = QUuid::createUuid();
    const QUuid network = QUuid::createUuid();
    {
        RawDb raw(path());
        // Only the key is lower-case here; the id in the JSON is already in the stored form, so
        // the repair concerns the row's key.
        raw.insertRow(lower(lowerCased), rawItemJson(lowerCased));
        // The JSON has no id, so the row's key has to supply it.
        raw.insertRow(upper(withoutId), R"({"name":"no id","source":{"network":{"_0":"https://x"}},"added":1})");
        raw.insertRow(upper(threePieces),
                      rawItemJson(threePieces, QStringLiteral(R"({"file":{"_0":"Media/%1/clip.mp4"}})").arg(upper(folder))));
        // With "Media/ABC.mp4" there is no folder between the first piece and the file name, so
        // the item's own id becomes its local copy id. The path with an empty middle piece ends
        // the same way, whereas three full pieces give the middle one.
        raw.insertRow(upper(twoPieces), rawItemJson(twoPieces, R"({"file":{"_0":"Media/ABC.mp4"}})"));
        raw.insertRow(upper(emptyMiddle), rawItemJson(emptyMiddle, R"({"file":{"_0":"Media//clip.mp4"}})"));
        raw.insertRow(upper(network), rawItemJson(network));
    }
    MediaLibraryStore store(path());
    QHash<QUuid, MediaLibraryItem> byId;
    // This read is what repairs the rows and writes them back; the raw checks further down depend
    // on it having run.
    for (const MediaLibraryItem& item : store.items()) {
        byId.insert(item.id, item);
    }
    ASSERT_EQ(byId.size(), 6);
    EXPECT_EQ(byId[withoutId].name, "no id");
    EXPECT_EQ(byId[threePieces].localCopyID, folder);
    EXPECT_EQ(byId[twoPieces].localCopyID, twoPieces);
    EXPECT_EQ(byId[emptyMiddle].localCopyID, emptyMiddle);
    // A network source has no copy on disk, so the repair must not invent an id for one.
    EXPECT_FALSE(byId[network].localCopyID);

    RawDb raw(path());
    EXPECT_EQ(raw.rows("SELECT count(*) FROM library"), QStringList{"6"}) << "rewritten in place, not duplicated";
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT count(*) FROM library WHERE id='%1'").arg(upper(lowerCased))), QStringList{"1"});
    // If the row is not found, value(0) yields an empty string and then an empty object, so the
    // test fails at the comparison instead of crashing.
    const QJsonObject repaired =
        QJsonDocument::fromJson(raw.rows(QStringLiteral("SELECT item FROM library WHERE id='%1'").arg(upper(withoutId))).value(0).toUtf8())
            .object();
    EXPECT_EQ(repaired["id"].toString(), upper(withoutId));
    const QJsonObject copy =
        QJsonDocument::fromJson(raw.rows(QStringLiteral("SELECT item FROM library WHERE id='%1'").arg(upper(threePieces))).value(0).toUtf8())
            .object();
    EXPECT_EQ(copy["localCopyID"].toString(), upper(folder));
}

TEST_F(MediaLibraryStoreTest, ForeignOrDuplicateRowsMakeTheLibraryUnreadableWithoutRewrites)
{
    { MediaLibraryStore create(path()); }
    const QUuid a = QUuid::createUuid();
    {
        RawDb raw(path());
        // Both keys stand for the same id. Rewriting the lower-case one would collide with the
        // upper-case row, so the read has to fail before it repairs anything.
        raw.insertRow(lower(a), rawItemJson(a));
        raw.insertRow(upper(a), rawItemJson(a));
    }
    MediaLibraryStore store(path());
    EXPECT_EQ(storeErrorOf([&] { store.items(); }), StoreError::Kind::invalidData);
    RawDb raw(path());
    EXPECT_EQ(raw.rows("SELECT id FROM library ORDER BY id").size(), 2);
    EXPECT_TRUE(raw.rows(QStringLiteral("SELECT id FROM library WHERE id='%1'").arg(lower(a))).size() == 1)
        << "the lower-case row is not rewritten";

    struct Bad {
        QString id;
        QByteArray json;
        // Selects the expected error: true for JSON that cannot be parsed or lacks a required
        // field, false for JSON that parses but does not fit its row, such as a foreign id, a
        // numeric id or an array.
        bool jsonError;
    };
    const QUuid b = QUuid::createUuid();
    const QList<Bad> bads = {
        {upper(b), rawItemJson(QUuid::createUuid()), false}, // JSON names another item
        {"not-a-uuid", rawItemJson(b), false},
        {upper(b), "[1,2]", false},
        {upper(b), R"({"id":5,"name":"x","source":{"network":{"_0":"y"}},"added":1})", false},
        {upper(b), "{not json", true},
        {upper(b), R"({"id":"%1","source":{"network":{"_0":"y"}},"added":1})", true}, // no name
    };
    for (const Bad& bad : bads) {
        // Leaves the next row alone in the table. The same store stays open through all cases, so
        // it must also notice every change made by this other connection.
        raw.exec("DELETE FROM library");
        QByteArray json = bad.json;
        // Fills the marker in the case that carries one; the other texts contain none and stay as
        // they are.
        json.replace("%1", upper(b).toUtf8());
        raw.insertRow(bad.id, json);
        if (bad.jsonError) {
            EXPECT_THROW(store.items(), JsonDecodingError) << json.toStdString();
        } else {
            EXPECT_EQ(storeErrorOf([&] { store.items(); }), StoreError::Kind::invalidData) << json.toStdString();
        }
    }
}

TEST_F(MediaLibraryStoreTest, ItemsComeNewestFirstThenById)
{
    MediaLibraryStore store(path());
    QList<MediaLibraryItem> same;
    // Five items share the time 500 and have random ids, so the order in which they are saved says
    // nothing about the order they must come back in.
    for (int i = 0; i < 5; ++i) {
        same.append(fileItem("same", 500));
        store.save(same.last());
    }
    const MediaLibraryItem newest = fileItem("new", 900);
    const MediaLibraryItem oldest = fileItem("old", 100);
    // The oldest is saved before the newest, so neither plain save order nor its reverse would
    // give the expected result.
    store.save(oldest);
    store.save(newest);
    const QList<MediaLibraryItem> items = store.items();
    ASSERT_EQ(items.size(), 7);
    EXPECT_EQ(items.first().id, newest.id);
    EXPECT_EQ(items.last().id, oldest.id);
    // Index 0 is the newest and index 6 the oldest, which leaves the ties at 1 to 5. The loop
    // compares the pairs (1,2) to (4,5), by the upper-case text of the ids.
    for (int i = 1; i < 5; ++i) {
        EXPECT_LT(upper(items[i].id), upper(items[i + 1].id));
    }
}

TEST_F(MediaLibraryStoreTest, SaveComputesRevisionCounters)
{
    MediaLibraryStore store(path());
    // Dereferences without a check, so it may be used only for an id that was just saved.
    const auto stored = [&](const QUuid& id) { return *store.item(id)->revisions; };

    // New items: the caller's counters, with content at least 1.
    struct NewCase {
        std::optional<MediaRevisions> given;
        MediaRevisions expected;
    };
    // The triples are content, metadata and resume. Given (0, 4, 2), the content counter is lifted
    // to 1 and the rest is kept; (7, 4, 2) already meets the minimum and stays.
    for (const NewCase& c : {NewCase{std::nullopt, {1, 0, 0}}, NewCase{MediaRevisions(0, 4, 2), {1, 4, 2}},
                             NewCase{MediaRevisions(7, 4, 2), {7, 4, 2}}}) {
        MediaLibraryItem item = fileItem("n");
        item.revisions = c.given;
        store.save(item);
        EXPECT_EQ(stored(item.id), c.expected);
    }

    // Stored (3, 5, 1): which changes advance which counter.
    MediaLibraryItem base = fileItem(QStringLiteral("Caf\u00e9")); // composed
    base.revisions = MediaRevisions(3, 5, 1);
    base.subtitles = QList<MediaSubtitleReference>{{QUuid::createUuid(), "English", "Media/en.srt"}};
    // Without a fingerprint the source itself identifies the content, so a changed source advances
    // the content counter.
    base.contentFingerprint = std::nullopt;
    struct Change {
        const char* what;
        std::function<void(MediaLibraryItem&)> apply;
        MediaRevisions expected;
    };
    // Each result is read against (3, 5, 1): a rename gives (3, 6, 1), a rename with a new resume
    // state (3, 6, 2), and a new subtitle path (4, 5, 1). The first case shows that the counters
    // of a stored item come from its row, because the caller's (9, 9, 9) are ignored.
    const QList<Change> changes = {
        {"nothing, with other caller counters", [](MediaLibraryItem& i) { i.revisions = MediaRevisions(9, 9, 9); }, {3, 5, 1}},
        {"name", [](MediaLibraryItem& i) { i.name = "Other"; }, {3, 6, 1}},
        {"name in another normal form", [](MediaLibraryItem& i) { i.name = QStringLiteral("Cafe\u0301"); }, {3, 5, 1}},
        {"name and resume", [](MediaLibraryItem& i) { i.name = "Other"; i.resume = PortableResumeState(1, 2, 1); }, {3, 6, 2}},
        {"subtitle name", [](MediaLibraryItem& i) { (*i.subtitles)[0].name = "Deutsch"; }, {3, 6, 1}},
        {"subtitle path", [](MediaLibraryItem& i) { (*i.subtitles)[0].relativePath = "Media/de.srt"; }, {4, 5, 1}},
        {"source without fingerprints", [](MediaLibraryItem& i) { i.source.value += "x"; }, {4, 5, 1}},
        {"duration", [](MediaLibraryItem& i) { i.duration = 3.0; }, {3, 6, 1}},
        {"historyID and added", [](MediaLibraryItem& i) { i.historyID = "h"; i.added = i.added.addSecs(5); }, {3, 5, 1}},
    };
    for (const Change& change : changes) {
        MediaLibraryItem item = base;
        // A fresh id for each case makes the first save a new item that takes the base counters,
        // so no case inherits what an earlier one left behind.
        item.id = QUuid::createUuid();
        store.save(item);
        ASSERT_EQ(stored(item.id), MediaRevisions(3, 5, 1));
        change.apply(item);
        store.save(item);
        EXPECT_EQ(stored(item.id), change.expected) << change.what;
    }

    MediaLibraryItem nameForms = base;
    nameForms.id = QUuid::createUuid();
    // These bytes are the single accented letter; the name set below is a plain e followed by a
    // combining accent. As strings the two differ, so the store has to normalise them before it
    // compares.
    nameForms.name = QString::fromUtf8("Caf\xc3\xa9");
    store.save(nameForms);
    nameForms.name = QString::fromUtf8("Cafe\xcc\x81");
    store.save(nameForms);
    EXPECT_EQ(stored(nameForms.id), MediaRevisions(3, 5, 1)) << "canonically equivalent names are equal";

    MediaLibraryItem printed = base;
    printed.id = QUuid::createUuid();
    printed.contentFingerprint = MediaContentFingerprint("sha256", QByteArray(32, 1));
    store.save(printed);
    // The source changes but the fingerprint does not, and the fingerprint decides, so no counter
    // moves.
    printed.source.value = "Media/elsewhere.mp4";
    store.save(printed);
    EXPECT_EQ(stored(printed.id), MediaRevisions(3, 5, 1)) << "an equal fingerprint keeps the identity";
    // One differing byte makes another fingerprint, hence other content, and the counter goes from
    // 3 to 4.
    printed.contentFingerprint->digest[0] = 2;
    store.save(printed);
    EXPECT_EQ(stored(printed.id), MediaRevisions(4, 5, 1));
}

TEST_F(MediaLibraryStoreTest, InvalidValuesAndCountersAtTheLimitWriteNothing)
{
    MediaLibraryStore store(path());
    MediaLibraryItem item = fileItem("limit");
    // Content and metadata start at their ceiling, so this save is accepted but the next change to
    // either would have to go past it. Resume starts at 0 and still has room.
    item.revisions = MediaRevisions(MediaRevisions::largestCounter, MediaRevisions::largestCounter, 0);
    store.save(item);

    struct Case {
        const char* what;
        std::function<void(MediaLibraryItem&)> apply;
    };
    // The first two cases bring values that are invalid in themselves; the last two bring valid
    // values whose counter can no longer grow. All must end in the same error and leave the stored
    // row as it was.
    const QList<Case> cases = {
        {"resume rate 3", [](MediaLibraryItem& i) { i.resume = PortableResumeState(1, 2, 3); }},
        {"fingerprint of 31 bytes", [](MediaLibraryItem& i) { i.contentFingerprint = MediaContentFingerprint("sha256", QByteArray(31, 0)); }},
        {"content change at Int64.max - 1", [](MediaLibraryItem& i) { i.source.value = "Media/other.mp4"; }},
        {"metadata change at Int64.max - 1", [](MediaLibraryItem& i) { i.name = "renamed"; }},
    };
    for (const Case& c : cases) {
        MediaLibraryItem changed = item;
        c.apply(changed);
        EXPECT_EQ(storeErrorOf([&] { store.save(changed); }), StoreError::Kind::invalidData) << c.what;
        EXPECT_EQ(store.item(item.id)->name, "limit");
    }
    MediaLibraryItem resumed = item;
    // Only the counter that has to advance matters: resume goes from 0 to 1, and the two counters
    // at the ceiling do not stand in its way.
    resumed.resume = PortableResumeState(1, 2, 1);
    store.save(resumed);
    EXPECT_EQ(store.item(item.id)->revisions,
              MediaRevisions(MediaRevisions::largestCounter, MediaRevisions::largestCounter, 1));

    // A removal would write content + 1 = Int64.max into the tombstone: refused, row kept.
    EXPECT_EQ(storeErrorOf([&] { store.remove(item.id); }), StoreError::Kind::invalidData);
    EXPECT_TRUE(store.item(item.id));
    RawDb raw(path());
    EXPECT_EQ(raw.rows("SELECT count(*) FROM tombstones"), QStringList{"0"});

    MediaLibraryItem overflowing = fileItem("new");
    overflowing.revisions = MediaRevisions(int64Max, 0, 0);
    EXPECT_EQ(storeErrorOf([&] { store.save(overflowing); }), StoreError::Kind::invalidData);
    EXPECT_FALSE(store.item(overflowing.id));

    // The privacy removal writes no counter and still works.
    store.removeForPrivacy(item.id);
    EXPECT_FALSE(store.item(item.id));
}

TEST_F(MediaLibraryStoreTest, TombstonesAreWrittenOnRemovalAndClearedBySave)
{
    MediaLibraryStore store(path());
    MediaLibraryItem item = fileItem("gone");
    item.revisions = MediaRevisions(3, 5, 1);
    store.save(item);
    store.remove(item.id);
    EXPECT_FALSE(store.item(item.id));
    RawDb raw(path());
    const QJsonObject tombstone =
        QJsonDocument::fromJson(raw.rows(QStringLiteral("SELECT revision FROM tombstones WHERE id='%1'").arg(upper(item.id))).value(0).toUtf8())
            .object();
    // The tombstone takes the stored counters with content raised by one, so (3, 5, 1) becomes (4,
    // 5, 1).
    EXPECT_EQ(MediaRevisions::fromJson(tombstone), MediaRevisions(4, 5, 1));

    store.remove(QUuid::createUuid()); // unknown id: nothing
    EXPECT_EQ(raw.rows("SELECT count(*) FROM tombstones"), QStringList{"1"});

    item.revisions = std::nullopt;
    store.save(item);
    EXPECT_EQ(store.item(item.id)->revisions, MediaRevisions(1, 0, 0)) << "a tombstone is never consulted";
    EXPECT_EQ(raw.rows("SELECT count(*) FROM tombstones"), QStringList{"0"});

    store.remove(item.id);
    // The item is already gone and only its tombstone is left, which the privacy removal must
    // delete too. The call after it shows that an unknown id is accepted.
    store.removeForPrivacy(item.id);
    store.removeForPrivacy(QUuid::createUuid());
    EXPECT_EQ(raw.rows("SELECT count(*) FROM tombstones"), QStringList{"0"});
    EXPECT_EQ(raw.rows("SELECT count(*) FROM library"), QStringList{"0"});
}

TEST_F(MediaLibraryStoreTest, AWriteThatFailsMidwayRollsBack)
{
    MediaLibraryStore store(path());
    MediaLibraryItem item = fileItem("kept");
    MediaLibraryItem removed = fileItem("removed");
    store.save(item);
    store.save(removed);
    // Leaves a tombstone behind. Without one, the later save would have no row to delete and the
    // trigger, which fires per deleted row, would never run.
    store.remove(removed.id);
    RawDb raw(path());
    raw.exec("CREATE TRIGGER refuse BEFORE DELETE ON tombstones BEGIN SELECT RAISE(ABORT, 'refused'); END");

    try {
        store.save(removed);
        ADD_FAILURE() << "the save went through";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.kind(), StoreError::Kind::sqlite);
        EXPECT_EQ(e.sqliteCode(), SQLITE_CONSTRAINT);
    }
    EXPECT_FALSE(store.item(removed.id)) << "the upsert before the failing tombstone delete is rolled back";
    EXPECT_EQ(raw.rows("SELECT count(*) FROM tombstones"), QStringList{"1"});
    raw.exec("DROP TRIGGER refuse");
    // Emptying the table makes the next count start from zero, so a tombstone left by the failed
    // removal would show.
    raw.exec("DELETE FROM tombstones");
    raw.exec("CREATE TRIGGER refuse BEFORE DELETE ON library BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(storeErrorOf([&] { store.remove(item.id); }), StoreError::Kind::sqlite);
    EXPECT_EQ(raw.rows("SELECT count(*) FROM tombstones"), QStringList{"0"}) << "the tombstone is rolled back";

    // A failed repair rewrite: items() fails and the next read tries again.
    raw.exec("DROP TRIGGER refuse");
    // A lower-case key forces the next read to update the row, and that update is what the trigger
    // refuses. The trigger goes in after the row, and the previous one had to be dropped first
    // because trigger names are unique within a database.
    const QUuid lowerCased = QUuid::createUuid();
    raw.insertRow(lower(lowerCased), rawItemJson(lowerCased));
    raw.exec("CREATE TRIGGER refuse BEFORE UPDATE ON library BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_EQ(storeErrorOf([&] { store.items(); }), StoreError::Kind::sqlite);
    raw.exec("DROP TRIGGER refuse");
    EXPECT_EQ(store.items().size(), 2); // "kept" and the repaired row
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT count(*) FROM library WHERE id='%1'").arg(upper(lowerCased))), QStringList{"1"});

    // Another writer holding the lock: BEGIN IMMEDIATE fails at once with SQLITE_BUSY.
    raw.exec("BEGIN IMMEDIATE");
    try {
        store.save(fileItem("blocked"));
        ADD_FAILURE() << "the save went through";
    } catch (const StoreError& e) {
        EXPECT_EQ(e.sqliteCode(), SQLITE_BUSY);
    }
    // Ends the raw transaction and gives the write lock back.
    raw.exec("ROLLBACK");
}

// A batch stores what saving its items one by one would, in one transaction: all of it or none;
// saved later, it shows in the answers at once and reaches the file on the store's writer.
TEST_F(MediaLibraryStoreTest, SaveAllIsOneSaveAfterTheOtherInOneTransaction)
{
    // Both ways of saving a batch must pass the same checks, the second with its write held back
    // while the rows are read.
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "saveAllLater" : "saveAll");
        QTemporaryDir folder;
        const QString batchPath = folder.filePath("batch/media-library.sqlite");
        const QString onePath = folder.filePath("one/media-library.sqlite");
        MediaLibraryStore batch(batchPath);
        MediaLibraryStore single(onePath);
        // Stores the items and answers the write's error kind, if any.
        const auto saveAll = [&](const QList<MediaLibraryItem>& items) -> std::optional<StoreError::Kind> {
            if (!later) {
                try {
                    batch.saveAll(items);
                    return std::nullopt;
                } catch (const StoreError& error) {
                    return error.kind();
                }
            }
            // The write waits until the rows were read: a batch that fails must still have
            // been shown until then.
            HeldWrites held;
            // The hook must be in place before the batch is queued, or the writer could finish
            // before the answers are looked at.
            QFuture<void> written = batch.saveAllLater(items);
            for (const MediaLibraryItem& item : items) {
                const std::optional<MediaLibraryItem> shown = batch.item(item.id);
                EXPECT_TRUE(shown) << qPrintable(item.name) << " is not shown at once";
                if (shown) {
                    // Compares names and not whole items, because one item is listed twice with
                    // different resume states and the store can show only one of them.
                    EXPECT_EQ(shown->name.toStdString(), item.name.toStdString()) << "shown at once";
                }
            }
            // Must come before the wait on the future, which would otherwise last until the hang
            // guard let the write through.
            held.release();
            EXPECT_FALSE(held.overran()) << "the rows waited for the batch's write instead of showing it at once";
            try {
                // Waiting rethrows the exception the write ended with, which is how an error on
                // the writer reaches this catch.
                written.waitForFinished();
                return std::nullopt;
            } catch (const StoreError& error) {
                return error.kind();
            }
        };
        MediaLibraryItem stored = fileItem("stored", 2000);
        MediaLibraryItem tombstoned = fileItem("tombstoned", 3000);
        // Both stores start from the same rows and the same tombstone, so any later difference
        // comes from the batch.
        for (MediaLibraryStore* store : {&batch, &single}) {
            store->save(stored);
            store->save(tombstoned);
            store->remove(tombstoned.id);
        }
        MediaLibraryItem renamed = stored;
        renamed.name = "renamed";
        MediaLibraryItem twice = fileItem("twice", 4000);
        MediaLibraryItem twiceResumed = twice;
        twiceResumed.resume = PortableResumeState(5, 10, 1);
        // One batch covers a new item, a change to a stored one, the return of a removed one, and
        // the same id twice, where the second entry must build on the first.
        const QList<MediaLibraryItem> items = {fileItem("new", 1000), renamed, tombstoned, twice, twiceResumed};

        EXPECT_EQ(saveAll(items), std::nullopt);
        for (const MediaLibraryItem& item : items) {
            single.save(item);
        }
        EXPECT_EQ(batch.items(), single.items());
        EXPECT_EQ(batch.items(), MediaLibraryStore(batchPath).items()) << "the store's answers follow the batch";
        ASSERT_TRUE(batch.item(renamed.id)) << "the renamed item is stored";
        ASSERT_TRUE(batch.item(twice.id)) << "the item saved twice is stored";
        // The first save gave (1, 0, 0) and the rename adds one to metadata. The item listed twice
        // is new with its first entry and gains a resume step with its second, hence (1, 0, 1) in
        // the next check.
        EXPECT_EQ(batch.item(renamed.id)->revisions, MediaRevisions(1, 1, 0));
        EXPECT_EQ(batch.item(twice.id)->revisions, MediaRevisions(1, 0, 1));
        EXPECT_EQ(RawDb(batchPath).rows("SELECT count(*) FROM tombstones"), QStringList{"0"});

        // The last item's write fails: none of the batch is stored.
        RawDb raw(batchPath);
        MediaLibraryItem refused = fileItem("refused");
        // The trigger fires for this one id, so the items ahead of it in the list are written
        // first and have to be undone when the last one fails.
        raw.exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON library WHEN new.id='%1' "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                     .arg(upper(refused.id)));
        const QList<MediaLibraryItem> before = batch.items();
        MediaLibraryItem renamedAgain = renamed;
        renamedAgain.name = "renamed again";
        EXPECT_EQ(saveAll({fileItem("first"), renamedAgain, refused}), StoreError::Kind::sqlite);
        // For the queued batch this also means that rows already shown while the write was held
        // are withdrawn again.
        EXPECT_EQ(batch.items(), before);
        EXPECT_EQ(MediaLibraryStore(batchPath).items(), before);
    }
}

TEST_F(MediaLibraryStoreTest, FingerprintLookup)
{
    MediaLibraryStore store(path());
    MediaLibraryItem item = fileItem("printed");
    item.contentFingerprint = MediaContentFingerprint("sha256", QCryptographicHash::hash("x", QCryptographicHash::Sha256));
    // An item without a fingerprint is in the library as well, so the lookup has to pass over it.
    store.save(fileItem("plain"));
    store.save(item);
    EXPECT_EQ(store.item(*item.contentFingerprint)->id, item.id);
    // A well-formed fingerprint without a match gives an empty answer, not an error. The
    // upper-case algorithm name in the next check is refused as invalid, although its digest is
    // one that is stored.
    EXPECT_FALSE(store.item(MediaContentFingerprint("sha256", QByteArray(32, 0))));
    EXPECT_EQ(storeErrorOf([&] { store.item(MediaContentFingerprint("SHA256", item.contentFingerprint->digest)); }),
              StoreError::Kind::invalidData);
}

TEST_F(MediaLibraryStoreTest, SnapshotsDescribeTheLibraryAndApplyMetadata)
{
    MediaLibraryStore store(path());
    const PortableLibrarySnapshot empty = store.snapshot({}, {}, std::nullopt, std::nullopt);
    EXPECT_EQ(empty.version, 1);
    EXPECT_EQ(empty.scope, PortableLibrarySnapshot::Scope::ordinary);
    EXPECT_TRUE(empty.media.isEmpty() && empty.groups.isEmpty() && empty.tombstones.isEmpty() && empty.transitions.isEmpty());

    MediaLibraryItem item = fileItem("Film");
    item.revisions = MediaRevisions(3, 5, 1);
    const QUuid subtitle = QUuid::createUuid();
    item.subtitles = QList<MediaSubtitleReference>{{subtitle, "English", "Media/en.srt"}};
    store.save(item);
    MediaLibraryItem removed = fileItem("Removed");
    store.save(removed);
    store.remove(removed.id);

    LibraryGroup group(QUuid::createUuid(), "Films", LibraryGroup::Icon::video);
    PortableLibrarySnapshot snapshot = store.snapshot({group}, {{item.id, group.id}}, MediaRevisions(0, 2, 0), std::nullopt);
    ASSERT_EQ(snapshot.media.size(), 1);
    EXPECT_EQ(snapshot.media[0].subtitleIDs, QList<QUuid>{subtitle});
    EXPECT_EQ(snapshot.media[0].subtitleNames->value(subtitle), "English");
    EXPECT_EQ(snapshot.groups.value(0).icon, "video");
    EXPECT_EQ(snapshot.groups.value(0).revisions, MediaRevisions(0, 0, 0));
    // The removed item was saved as (1, 0, 0), and its removal raised content to 2.
    EXPECT_EQ(snapshot.tombstones.value(removed.id), MediaRevisions(2, 0, 0));

    PortableLibrarySnapshot changed = snapshot;
    changed.media[0].name = "Film (restored)";
    // Content goes down from 3 to 2 and metadata up from 5 to 9, so the result shows whether the
    // counters are copied or compared and recomputed.
    changed.media[0].revisions = MediaRevisions(2, 9, 0);
    changed.media[0].subtitleNames = QMap<QUuid, QString>{{subtitle, "Englisch"}};
    changed.media[0].resume = std::nullopt;

    PortableLibrarySnapshot mismatched = changed;
    mismatched.media[0].subtitleIDs = {QUuid::createUuid()};
    // The names are dropped so that the unknown subtitle id is the only thing left to refuse.
    mismatched.media[0].subtitleNames = std::nullopt;
    EXPECT_EQ(storeErrorOf([&] { store.applyMetadata(mismatched); }), StoreError::Kind::invalidData);
    EXPECT_EQ(store.item(item.id)->name, "Film");
    PortableLibrarySnapshot privateScope = changed;
    privateScope.scope = PortableLibrarySnapshot::Scope::privateSpace;
    EXPECT_EQ(storeErrorOf([&] { store.applyMetadata(privateScope); }), StoreError::Kind::invalidData);

    store.applyMetadata(changed);
    const MediaLibraryItem applied = *store.item(item.id);
    EXPECT_EQ(applied.name, "Film (restored)");
    EXPECT_EQ(applied.revisions, MediaRevisions(2, 9, 0)) << "counters are taken as they come";
    EXPECT_EQ(applied.subtitles->value(0).name, "Englisch");
    // The new subtitle name is applied to the subtitle with the same id, while its path and the
    // item's source stay as the library has them.
    EXPECT_EQ(applied.subtitles->value(0).relativePath, "Media/en.srt");
    EXPECT_EQ(applied.source, item.source);
}

// The store answers reads from the rows it decoded; after each of its own writes, and after a
// change by another connection, its answers equal a fresh read of the file.
TEST_F(MediaLibraryStoreTest, AnswersFollowEveryWriteToTheFile)
{
    MediaLibraryStore store(path());
    QList<MediaLibraryItem> items;
    for (int i = 0; i < 6; ++i) {
        // The times run 1000, 1001, 1002 and then repeat, so there are three pairs of ties and the
        // order by id is tested along with the order by date.
        items.append(fileItem(QStringLiteral("item %1").arg(i), 1000 + i % 3));
        // Setting the local copy id by hand stores the row in its repaired form, so a later read
        // has nothing to rewrite and the caller's copy equals the stored item.
        items.last().localCopyID = items.last().id;
        store.save(items.last());
    }
    const auto expectFresh = [&](const char* step) {
        // The fresh store reads first and may repair rows in the file itself, which the long-lived
        // store then has to pick up as a change by another connection.
        const QList<MediaLibraryItem> fresh = MediaLibraryStore(path()).items();
        EXPECT_EQ(store.items(), fresh) << step;
        for (const MediaLibraryItem& item : fresh) {
            EXPECT_EQ(store.item(item.id), item) << step;
        }
    };
    expectFresh("saved");

    items[0].added = QDateTime::fromSecsSinceEpoch(5000, Qt::UTC); // moves to the front
    // The time has a part of 123 milliseconds, which must survive being written to the file and
    // read back.
    items[0].resume = PortableResumeState(10, 100, 1, QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC));
    store.save(items[0]);
    expectFresh("re-dated and resumed");
    items[5].name = QStringLiteral("Cafe\u0301 in local time");
    // A date given in local time must equal what a fresh read of the file yields, just as the UTC
    // dates do.
    items[5].added = QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::LocalTime);
    store.save(items[5]);
    expectFresh("renamed");
    MediaLibraryItem unrepaired = fileItem("no local copy id"); // the next read repairs it
    unrepaired.localCopyID.reset();
    store.save(unrepaired);
    expectFresh("saved without a local copy id");
    EXPECT_EQ(store.item(unrepaired.id)->localCopyID, unrepaired.id);
    // One removal leaves a tombstone and the other does not, but the item must vanish from the
    // answers either way.
    store.remove(items[1].id);
    store.removeForPrivacy(items[2].id);
    expectFresh("removed");

    RawDb raw(path());
    raw.exec(QStringLiteral("DELETE FROM library WHERE id='%1'").arg(upper(items[3].id)));
    const QUuid foreign = QUuid::createUuid();
    // The lower-case key makes this a change and a repair at once, on top of the row deleted just
    // before.
    raw.insertRow(lower(foreign), rawItemJson(foreign));
    expectFresh("changed by another connection");
    EXPECT_FALSE(store.item(items[3].id));
    EXPECT_TRUE(store.item(foreign));
}

// A playback checkpoint's save shows in the store's answers at once and reaches the file on the
// store's writer, in the order the saves were made; a commit by another connection in between
// leaves the counters following the stored row.
TEST_F(MediaLibraryStoreTest, SavesLaterShowAtOnceAndLandInOrder)
{
    MediaLibraryStore store(path());
    MediaLibraryItem item = fileItem("playing");
    item.localCopyID = item.id;
    store.save(item);
    const QDateTime played = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC);
    for (int i = 1; i <= 10; ++i) {
        // Every checkpoint differs from the one before, so each save has to advance the resume
        // counter by one: ten saves bring it from 0 to 10 and the position to 100.
        item.resume = PortableResumeState(10 * i, 1000, 1, played.addSecs(i));
        store.saveLater(item);
        EXPECT_EQ(store.item(item.id)->resume, item.resume) << i;
    }
    // The writes may still be queued, and the store opened next reads only the file, so it could
    // otherwise see an earlier checkpoint.
    store.waitForWrites();
    const std::optional<MediaLibraryItem> stored = MediaLibraryStore(path()).item(item.id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->resume->position, 100);
    EXPECT_EQ(stored->revisions->resume, 10);
    EXPECT_EQ(store.item(item.id), stored);

    // Another connection changes the row, then a save lands: its counters follow that row.
    RawDb raw(path());
    // The row vanishes without the store being told. A counter worked out from the remembered item
    // would go on to 11, while one worked out from the file starts again.
    raw.exec(QStringLiteral("DELETE FROM library WHERE id='%1'").arg(upper(item.id)));
    item.resume = PortableResumeState(500, 1000, 1, played.addSecs(20));
    QFuture<void> written = store.saveLater(item);
    written.waitForFinished();
    const QList<MediaLibraryItem> fresh = MediaLibraryStore(path()).items();
    EXPECT_EQ(store.items(), fresh);
    ASSERT_EQ(fresh.size(), 1);
    EXPECT_EQ(fresh[0].revisions->resume, 0); // a new row, as a save of a deleted item writes it
}

// A save whose write fails answers with the store's error, and the store's answers follow the
// file again (they showed the save at once).
TEST_F(MediaLibraryStoreTest, AFailedSaveLaterIsAnsweredAndTheAnswersFollowTheFile)
{
    MediaLibraryStore store(path());
    MediaLibraryItem item = fileItem("playing");
    // With the local copy id already set, reading needs no repair. A repair would be an update,
    // which the trigger below refuses, and the read itself would then fail.
    item.localCopyID = item.id;
    store.save(item);
    // The raw connection closes at the end of this statement, but the trigger is part of the
    // database file and stays in force for the store.
    RawDb(path()).exec("CREATE TRIGGER refuse BEFORE UPDATE ON library BEGIN SELECT RAISE(ABORT, 'refused'); END");
    MediaLibraryItem changed = item;
    changed.resume = PortableResumeState(30, 1000, 1, QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));
    QFuture<void> failed = store.saveLater(changed);
    EXPECT_EQ(storeErrorOf([&] { failed.waitForFinished(); }), StoreError::Kind::sqlite);
    // The resume state shown while the save was pending must be gone, since the stored row never
    // received one.
    EXPECT_FALSE(store.item(item.id)->resume);
    EXPECT_EQ(store.items(), MediaLibraryStore(path()).items());
}
