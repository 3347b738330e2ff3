/*
 * Drives ContinuousPlayback with a fake engine, a manual clock and a real SQLite store in a
 * temporary folder. A test opens records, says through engine.play() or engine.next what the
 * engine reports, and calls tick(), which lets the session take that report before
 * ContinuousPlayback acts on it. History writes are queued, so tick() also waits for them unless
 * the test wants to see the state before they land. Outcomes are read from the callback logs
 * filled in SetUp(), from the published queue and history, and from the store itself.
 */
#include "FakePlaybackEngine.h"

#include "core/NetworkMedia.h"
#include "data/MediaRecord.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Clock.h"
#include "platform/IdleSleepInhibitor.h"
#include "playback/ContinuousPlayback.h"
#include "playback/PlayerSession.h"
#include "WritesLanded.h"

#include <QDir>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The id is the file's URL, which lets the resolver in SetUp() use it as the address. Name and
// bookmark are derived from the same short id, so a mix-up between two records shows.
MediaRecord fileRecord(const QString& id, double position = 0, double duration = 0)
{
    MediaRecord record("file:///media/" + id, id, QByteArray("bookmark-") + id.toUtf8());
    record.position = position;
    record.duration = duration;
    return record;
}

QStringList ids(const QList<MediaRecord>& records)
{
    QStringList list;
    for (const MediaRecord& record : records) {
        list.append(record.id);
    }
    return list;
}

QString fileID(const QString& name) { return "file:///media/" + name; }

// A second connection to the database, as a stranger would hold it.
class Stranger {
public:
    explicit Stranger(const QString& path) { sqlite3_open(path.toUtf8().constData(), &m_db); }
    ~Stranger() { sqlite3_close(m_db); }
    // False means that SQLite refused the statement, for example because the database is locked.
    bool execute(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Counts in the media table itself and not through the store's lists, so a row that neither
    // list shows would still be found.
    int rows(const QString& id)
    {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(m_db, "SELECT COUNT(*) FROM media WHERE id = ?", -1, &statement, nullptr);
        const QByteArray text = id.toUtf8();
        sqlite3_bind_text(statement, 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        sqlite3_step(statement);
        const int count = sqlite3_column_int(statement, 0);
        sqlite3_finalize(statement);
        return count;
    }

private:
    sqlite3* m_db = nullptr;
};

class ContinuousPlaybackTest : public ::testing::Test {
protected:
    // The order of these members matters: path is built from the folder, the session from the
    // engine and the clock, and the store from the path.
    QTemporaryDir folder;
    QString path = QDir(folder.path()).filePath("playback.sqlite");
    FakePlaybackEngine engine;
    ManualClock clock;
    PlayerSession session{engine, clock, nullptr};
    PlaybackLibraryStore store{path};
    QSet<QString> unresolvable;
    QList<std::shared_ptr<FakeLease>> leases;
    std::unique_ptr<ContinuousPlayback> playback;
    QStringList failures;
    QList<MediaRecord> checkpoints;
    QList<QUrl> loads;
    QStringList events;

    void SetUp() override
    {
        engine.stopsAtOnce = true;
        playback = std::make_unique<ContinuousPlayback>(
            session, store,
            [this](const MediaRecord& record) -> std::shared_ptr<PlaybackFileLease> {
                // Throwing is how a resolver reports that a record cannot be opened; the tests
                // then expect a failure key and not an exception.
                if (unresolvable.contains(record.id)) {
                    throw std::runtime_error("cannot resolve");
                }
                // The id of a network record is not an address, so its URL comes from
                // networkAddress.
                const QUrl url = record.networkAddress ? QUrl(*record.networkAddress) : QUrl(record.id);
                auto lease = std::make_shared<FakeLease>(url, record.name);
                leases.append(lease);
                return lease;
            },
            clock);
        playback->didFail = [this](const QString& key) { failures.append(key); };
        playback->didCheckpoint = [this](const MediaRecord& record) { checkpoints.append(record); };
        playback->didLoad = [this](const QUrl& url) { loads.append(url); };
        playback->willOpen = [this] { events.append("willOpen"); };
        playback->willOpenRecord = [this](const MediaRecord& record) { events.append("willOpenRecord " + record.id); };
    }

    // One poll of the player window: the session, then continuous playback; then, unless told
    // not to, the writes it queued land and their answers arrive.
    void tick(double seconds = 0.016, bool land = true)
    {
        // The clock moves first so that both updates see the new time. The session comes before
        // continuous playback, which would otherwise act on the state of the previous poll.
        clock.advance(seconds);
        session.update();
        playback->update(clock.uptime());
        if (land) {
            landed();
        }
    }

    void landed() { ASSERT_TRUE(writesLanded(store)); }

    // Lets the requested medium open and load as a playing file.
    void loadPlaying(double duration = 100, double position = 0, bool canSeek = true)
    {
        tick(); // the engine is idle: the lease is opened
        engine.play(duration, position, canSeek);
        tick(); // loaded
    }
};

TEST_F(ContinuousPlaybackTest, OpenPlaysTheFirstRecordAndLoadsWriteTheHistory)
{
    playback->open({fileRecord("a.mp4"), fileRecord("b.mp4")}, false);
    EXPECT_EQ(ids(playback->queue()), (QStringList{fileID("a.mp4"), fileID("b.mp4")}));
    EXPECT_EQ(playback->currentID(), fileID("a.mp4"));
    EXPECT_EQ(events, (QStringList{"willOpen", "willOpenRecord " + fileID("a.mp4")}));
    // Opening alone writes no history; the row comes with the load.
    EXPECT_TRUE(playback->history().isEmpty());
    loadPlaying();
    EXPECT_EQ(loads, QList<QUrl>{QUrl(fileID("a.mp4"))});
    ASSERT_EQ(ids(playback->history()), QStringList{fileID("a.mp4")});
    EXPECT_TRUE(playback->history().first().lastPlayed.has_value());
    // The first tick after the load checkpoints at once.
    EXPECT_EQ(checkpoints.size(), 1);
    EXPECT_TRUE(playback->canPlayNext());
    EXPECT_FALSE(playback->canPlayPrevious());

    // Appending never starts playback.
    playback->open({fileRecord("c.mp4")}, true);
    EXPECT_EQ(playback->queue().size(), 3);
    EXPECT_EQ(playback->currentID(), fileID("a.mp4"));
    // One opened medium after the append shows that the running one was not opened again.
    EXPECT_EQ(engine.opened.size(), 1);
}

// Loads and checkpoints queue their history writes: the lists and the load's callback follow once
// the write has landed, an older answer never replaces lists read after it, and the load of a
// record that another has replaced meanwhile calls nothing.
TEST_F(ContinuousPlaybackTest, HistoryWritesLandLaterAndKeepTheirOrder)
{
    playback->open({fileRecord("a"), fileRecord("b")}, false);
    tick();
    engine.play(100, 10);
    tick(0.016, false); // loaded and checkpointed
    // The load has been seen but its write has not landed, so neither the callback nor the list
    // has moved. The checkpoint is handed on without waiting for the store.
    EXPECT_TRUE(loads.isEmpty());
    EXPECT_TRUE(playback->history().isEmpty());
    EXPECT_EQ(checkpoints.size(), 1);
    landed();
    EXPECT_EQ(loads, QList<QUrl>{QUrl(fileID("a"))});
    ASSERT_EQ(ids(playback->history()), QStringList{fileID("a")});

    engine.next.position = 40;
    // Five seconds make a checkpoint due. Its write of position 40 is queued while the published
    // list still says 10.
    tick(5, false);
    EXPECT_EQ(playback->history().first().position, 10);
    ASSERT_TRUE(playback->enqueue({fileRecord("c")}, ContinuousPlayback::QueuePlacement::end));
    EXPECT_EQ(playback->history().first().position, 40); // the enqueue's read saw the checkpoint
    // The checkpoint's own answer arrives now, after the enqueue has read newer lists, and must
    // not put the queue back to two records.
    landed();
    EXPECT_EQ(ids(playback->queue()), (QStringList{fileID("a"), fileID("b"), fileID("c")}));
    EXPECT_EQ(playback->history().first().position, 40);

    playback->play(fileID("b"));
    tick();
    engine.play(100, 0);
    tick(0.016, false); // b loaded; its write has not landed
    // b is replaced before its write lands. Its row is still stored, as the order c, b, a below
    // shows, but its load callback is dropped.
    playback->play(fileID("c"));
    landed();
    EXPECT_EQ(loads, QList<QUrl>{QUrl(fileID("a"))});
    loadPlaying();
    EXPECT_EQ(loads, (QList<QUrl>{QUrl(fileID("a")), QUrl(fileID("c"))}));
    EXPECT_EQ(ids(store.history()), (QStringList{fileID("c"), fileID("b"), fileID("a")}));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ContinuousPlaybackTest, CheckpointsEveryFiveSecondsAndOnChanges)
{
    playback->open({fileRecord("a.mp4")}, false);
    loadPlaying(100, 0);
    ASSERT_EQ(checkpoints.size(), 1);
    engine.next.state = PlaybackState::paused;
    engine.next.position = 12;
    tick();
    ASSERT_EQ(checkpoints.size(), 2); // a state change
    // 4.9 s after the last checkpoint nothing is due; the next 0.2 s bring it to 5.1 s and past
    // the limit.
    tick(4.9);
    EXPECT_EQ(checkpoints.size(), 2);
    tick(0.2);
    ASSERT_EQ(checkpoints.size(), 3); // five seconds of uptime
    EXPECT_EQ(checkpoints.last().position, 12);
    EXPECT_EQ(checkpoints.last().duration, 100);

    engine.next.state = PlaybackState::playing;
    tick();
    // A changed rate is a reason for a checkpoint of its own: the new value is in the store after
    // one short tick.
    session.setRate(1.5);
    tick();
    EXPECT_EQ(checkpoints.last().playbackRate, 1.5);
    EXPECT_EQ(store.history().first().playbackRate, 1.5);
}

TEST_F(ContinuousPlaybackTest, AnEndedRecordStartsTheNextAndTheLastStartsNothing)
{
    playback->open({fileRecord("a.mp4"), fileRecord("b.mp4")}, false);
    loadPlaying(30, 0);
    // The record ends at 30 of 30 s. The next one starts in the same tick, and the finished one is
    // stored with position 0.
    engine.next.state = PlaybackState::ended;
    engine.next.position = 30;
    tick();
    EXPECT_EQ(playback->currentID(), fileID("b.mp4"));
    EXPECT_EQ(store.history().first().position, 0); // it starts from the beginning next time
    loadPlaying(30, 0);
    ASSERT_EQ(engine.opened.size(), 2);
    engine.next.state = PlaybackState::ended;
    // The engine goes on reporting the end, so two ticks check that the last record neither starts
    // again nor moves on.
    tick();
    tick(1);
    EXPECT_EQ(engine.opened.size(), 2);
    EXPECT_EQ(playback->currentID(), fileID("b.mp4"));
    EXPECT_FALSE(playback->canPlayNext());
}

TEST_F(ContinuousPlaybackTest, ResumesOnlyFromFiveSecondsOnAndBeforeTheEndMargin)
{
    struct Case {
        double position, duration;
        std::optional<double> seek;
    };
    // The margin is 5 % of the duration, at most 10 s.
    const QList<Case> cases{{4.9, 100, std::nullopt}, {5, 100, 5}, {94.9, 100, 94.9}, {95, 100, std::nullopt},
                            {389, 400, 389}, {390, 400, std::nullopt}, {30, 0, std::nullopt}};
    int n = 0;
    for (const Case& c : cases) {
        engine.seeks.clear();
        // A new id for each case keeps it from meeting a history row of an earlier one.
        playback->open({fileRecord(QString("r%1").arg(++n), c.position, c.duration)}, false);
        loadPlaying(c.duration > 0 ? c.duration : 100);
        if (c.seek) {
            EXPECT_EQ(engine.seeks, QList<double>{*c.seek}) << c.position << " of " << c.duration;
        } else {
            EXPECT_TRUE(engine.seeks.isEmpty()) << c.position << " of " << c.duration;
        }
    }
}

TEST_F(ContinuousPlaybackTest, OpensAtTheResumePositionAndRate)
{
    MediaRecord record = fileRecord("a.mp4", 40, 100);
    record.playbackRate = 1.25;
    playback->open({record}, false);
    loadPlaying(100, 0);
    // The engine loaded at position 0, so the seek to 40 comes from the record and not from the
    // engine.
    EXPECT_EQ(engine.seeks, QList<double>{40});
    EXPECT_EQ(engine.rates, QList<double>{1.25});
}

TEST_F(ContinuousPlaybackTest, EnqueueKeepsTheOrder)
{
    playback->open({fileRecord("x"), fileRecord("c"), fileRecord("y")}, false);
    playback->play(fileID("c"));
    loadPlaying();
    // The list names a twice and it is queued once. The new records go in right behind c, the
    // current one, and not at the front of the queue.
    EXPECT_TRUE(playback->enqueue({fileRecord("a"), fileRecord("b"), fileRecord("a")},
                                  ContinuousPlayback::QueuePlacement::next));
    EXPECT_EQ(ids(playback->queue()),
              (QStringList{fileID("x"), fileID("c"), fileID("a"), fileID("b"), fileID("y")}));
    // a is queued already and keeps its place; only z is added at the end.
    EXPECT_TRUE(playback->enqueue({fileRecord("a"), fileRecord("z")}, ContinuousPlayback::QueuePlacement::end));
    EXPECT_EQ(ids(playback->queue()),
              (QStringList{fileID("x"), fileID("c"), fileID("a"), fileID("b"), fileID("y"), fileID("z")}));

    // The current record alone: accepted, nothing written.
    const auto before = playback->queue();
    EXPECT_TRUE(playback->enqueue({fileRecord("c")}, ContinuousPlayback::QueuePlacement::next));
    EXPECT_EQ(playback->queue(), before);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ContinuousPlaybackTest, EnqueueBeyondFiveHundredIsRefused)
{
    QList<MediaRecord> records;
    for (int i = 0; i < 500; ++i) {
        records.append(fileRecord(QString::number(i)));
    }
    // Appending fills the queue to its limit without starting playback.
    playback->open(records, true);
    ASSERT_EQ(playback->queue().size(), 500);
    // The whole request is refused. The store is read as well, so a record that was written but
    // not published would show.
    EXPECT_FALSE(playback->enqueue({fileRecord("extra")}, ContinuousPlayback::QueuePlacement::end));
    EXPECT_EQ(failures, QStringList{"queue_limit"});
    EXPECT_EQ(store.queue().size(), 500);
    EXPECT_FALSE(ids(store.queue()).contains(fileID("extra")));
}

TEST_F(ContinuousPlaybackTest, QueueEditing)
{
    playback->open({fileRecord("a"), fileRecord("b"), fileRecord("c"), fileRecord("d")}, false);
    loadPlaying();
    // The second argument is an offset to the entry to swap with: b at index 1 trades places with
    // d at index 3, and c stays where it is.
    playback->move(fileID("b"), 2);
    EXPECT_EQ(ids(playback->queue()), (QStringList{fileID("a"), fileID("d"), fileID("c"), fileID("b")}));
    // One place before the start does not exist, so the first record stays first.
    playback->move(fileID("a"), -1);
    EXPECT_EQ(ids(playback->queue()).first(), fileID("a"));
    playback->removeFromQueue(fileID("a")); // the current record stays
    playback->removeFromQueue(fileID("c"));
    EXPECT_EQ(ids(playback->queue()), (QStringList{fileID("a"), fileID("d"), fileID("b")}));
    playback->clearQueue();
    EXPECT_EQ(ids(playback->queue()), QStringList{fileID("a")});
    EXPECT_TRUE(failures.isEmpty());

    // A history record that is not queued plays: clearing leaves an empty queue.
    playback->open({fileRecord("e")}, false);
    loadPlaying();
    playback->play(fileID("a"));
    loadPlaying();
    ASSERT_EQ(playback->currentID(), fileID("a"));
    playback->clearQueue();
    EXPECT_TRUE(playback->queue().isEmpty());
}

TEST_F(ContinuousPlaybackTest, AResolveFailureKeepsTheCurrentRecordPlaying)
{
    playback->open({fileRecord("a"), fileRecord("b")}, false);
    loadPlaying();
    unresolvable.insert(fileID("b"));
    // The count of stops shows that the new record is resolved before the running one is given up.
    const int stops = engine.stops;
    playback->playNext();
    EXPECT_EQ(failures, QStringList{"file_access_error"});
    EXPECT_EQ(playback->currentID(), fileID("a"));
    EXPECT_EQ(engine.stops, stops);
    EXPECT_EQ(session.snapshot().state, PlaybackState::playing);
    // Six seconds are more than the checkpoint interval, so a checkpoint has to come if the old
    // record is still looked after.
    tick(6);
    EXPECT_EQ(checkpoints.last().id, fileID("a")); // still checkpointed

    MediaRecord network(QStringLiteral("NET"), "n", {});
    network.networkAddress = QStringLiteral("https://example.com/a.mp4");
    unresolvable.insert("NET");
    playback->open({network}, true);
    // The failure key depends on the kind of record: this one has a network address, so it gets a
    // different key from b above.
    playback->play("NET");
    EXPECT_EQ(failures.last(), "network_address_error");
}

TEST_F(ContinuousPlaybackTest, AStoreFailureDisablesTheHistoryButCheckpointsGoOn)
{
    playback->open({fileRecord("a")}, false);
    loadPlaying(100, 10);
    ASSERT_EQ(checkpoints.size(), 1);
    Stranger stranger(path);
    // The exclusive transaction locks every other connection out, so the store's writes fail until
    // the COMMIT.
    ASSERT_TRUE(stranger.execute("BEGIN EXCLUSIVE"));
    engine.next.position = 20;
    tick(5, false);
    // Handed on at once: the history write lands later, on the store's writer.
    EXPECT_EQ(checkpoints.size(), 2);
    tick(0.016, false); // and the next checkpoint is not early
    EXPECT_EQ(checkpoints.size(), 2);
    // Waiting for the queued write brings its failure back, and it is here that the error is
    // reported.
    landed();
    EXPECT_EQ(failures, QStringList{"library_save_error"});
    ASSERT_TRUE(stranger.execute("COMMIT"));

    // The lock is gone, yet position 30 is not stored: one failed write ends the history of this
    // record, while its checkpoints are still handed on.
    engine.next.position = 30;
    tick(5);
    ASSERT_EQ(checkpoints.size(), 3);
    EXPECT_EQ(checkpoints.last().position, 30);
    EXPECT_EQ(failures.size(), 1); // reported once per record
    EXPECT_EQ(store.history().first().position, 10); // the history stays as it was

    // A failed queue write keeps the published lists.
    ASSERT_TRUE(stranger.execute("BEGIN EXCLUSIVE"));
    // The copy is taken before the failed append, so a list published ahead of the write would
    // differ from it.
    const auto queue = playback->queue();
    playback->open({fileRecord("b")}, true);
    EXPECT_EQ(playback->queue(), queue);
    EXPECT_EQ(failures.last(), "library_save_error");
    ASSERT_TRUE(stranger.execute("COMMIT"));
}

TEST_F(ContinuousPlaybackTest, ClearingTheHistoryStopsWritingTheCurrentRecord)
{
    playback->open({fileRecord("a")}, false);
    loadPlaying();
    playback->clearHistory();
    EXPECT_TRUE(playback->history().isEmpty());
    const int before = checkpoints.size();
    // A new position and five seconds make a checkpoint due. It is handed on as before but must
    // not bring the cleared row back.
    engine.next.position = 40;
    tick(5);
    EXPECT_EQ(checkpoints.size(), before + 1);
    EXPECT_TRUE(store.history().isEmpty());
    EXPECT_TRUE(playback->history().isEmpty());
}

TEST_F(ContinuousPlaybackTest, PrivateSuspensionBlocksCheckpointsAndTheEnd)
{
    playback->open({fileRecord("a"), fileRecord("b")}, false);
    loadPlaying();
    playback->suspendForPrivatePlayback();
    const int before = checkpoints.size();
    EXPECT_EQ(before, 2); // the suspension's own checkpoint
    // The record ends during the suspension, when neither a checkpoint nor the start of b is
    // allowed, however often the end is polled.
    engine.next.state = PlaybackState::ended;
    tick(10);
    tick(10);
    EXPECT_EQ(checkpoints.size(), before);
    EXPECT_EQ(engine.opened.size(), 1);

    // Checkpoints come back with the flag cleared, but the engine still reports the old end, which
    // must not start b now.
    playback->isSuspendedForPrivatePlayback = false;
    tick();
    EXPECT_EQ(engine.opened.size(), 1); // the end was handled by the suspension
    EXPECT_EQ(checkpoints.size(), before + 1);
}

TEST_F(ContinuousPlaybackTest, ForgettingForPrivacyLeavesNoRow)
{
    playback->open({fileRecord("a"), fileRecord("b")}, false);
    loadPlaying();
    playback->play(fileID("b"));
    loadPlaying();
    // b is the current record, so the request is refused with an exception and nothing is removed.
    EXPECT_THROW(playback->forgetForPrivacy({fileID("b")}), ContinuousPlayback::FileWriteError);
    EXPECT_EQ(playback->queue().size(), 2);

    Stranger stranger(path);
    // The row is shown to exist first; otherwise the zero below would prove nothing about the
    // removal.
    ASSERT_EQ(stranger.rows(fileID("a")), 1);
    playback->forgetForPrivacy({fileID("a")});
    EXPECT_EQ(stranger.rows(fileID("a")), 0);
    EXPECT_EQ(ids(playback->queue()), QStringList{fileID("b")});
    EXPECT_EQ(ids(playback->history()), QStringList{fileID("b")});
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ContinuousPlaybackTest, NetworkRecordsAreReusedAndNamedAfterTheirAddress)
{
    // The host is written in mixed case here and in lower case further down, and both have to lead
    // to the same record.
    playback->openNetwork(NetworkMedia("https://Media.Example.com/shows/clip.mp4"), std::nullopt);
    tick();
    engine.play(0, 0, false); // no seeking, no duration
    engine.next.position = 7;
    tick();
    ASSERT_EQ(playback->history().size(), 1);
    const MediaRecord first = playback->history().first();
    EXPECT_EQ(first.name, QString("clip.mp4 \u00B7 media.example.com"));
    // The id equals its own upper-case form, so it holds no lower-case letters.
    EXPECT_EQ(first.id, first.id.toUpper());
    // The engine reports 7, but a position in a stream that cannot seek is of no use later and is
    // stored as 0.
    EXPECT_EQ(first.position, 0);
    EXPECT_EQ(first.duration, 0);
    EXPECT_EQ(first.playbackRate, 1);
    EXPECT_TRUE(playback->queue().isEmpty());

    // A live stream that ends does not advance, nor is the end marked handled.
    playback->open({fileRecord("after")}, true);
    engine.next.state = PlaybackState::ended;
    tick();
    EXPECT_EQ(playback->currentID(), first.id);

    playback->openNetwork(NetworkMedia("https://media.example.com/shows/clip.mp4"), std::nullopt);
    // The same address apart from the case of its host finds the existing record and does not
    // create a second one.
    EXPECT_EQ(playback->currentID(), first.id);
    playback->openNetwork(NetworkMedia("https://other.example.com"), std::nullopt);
    tick();
    engine.play(0, 0, false);
    tick();
    EXPECT_NE(playback->currentID(), first.id);
    // An address without a path has no file name to show, so the host stands alone.
    EXPECT_EQ(playback->history().first().name, QString("other.example.com"));
}

TEST_F(ContinuousPlaybackTest, NetworkRecordNamesIgnoreTrailingSlashes)
{
    // The name is the last non-empty part of the path, percent-decoded, then a middle dot and the
    // host. So "a%20b/" becomes "a b", and a path made up of slashes leaves just the host.
    const struct {
        const char* address;
        QString name;
    } cases[] = {
        {"https://media.example.com/shows/clip.mp4", QString("clip.mp4 \u00B7 media.example.com")},
        {"https://media.example.com/shows/clip.mp4/", QString("clip.mp4 \u00B7 media.example.com")},
        {"https://media.example.com/shows//", QString("shows \u00B7 media.example.com")},
        {"https://media.example.com/a%20b/", QString("a b \u00B7 media.example.com")},
        {"https://media.example.com/", QString("media.example.com")},
        {"https://media.example.com///", QString("media.example.com")},
    };
    for (const auto& c : cases) {
        playback->openNetwork(NetworkMedia(c.address), std::nullopt);
        tick();
        engine.play(0, 0, false);
        tick();
        ASSERT_FALSE(playback->history().isEmpty()) << c.address;
        // The first history entry is the one loaded last, so each case sees its own record
        // although the earlier ones remain.
        EXPECT_EQ(playback->history().first().name, c.name) << c.address;
    }
}

TEST_F(ContinuousPlaybackTest, OpenManagedKeepsANewerHistoryPosition)
{
    MediaRecord record = fileRecord("lib", 50, 100);
    record.lastPlayed = clock.now();
    store.saveHistory(record);
    MediaRecord older = fileRecord("lib", 5, 100);
    older.lastPlayed = clock.now().addSecs(-60);
    // This instance is built after the row is stored, so it starts with that history. It works on
    // the fixture's session and store and has none of the callbacks from SetUp().
    ContinuousPlayback fresh(session, store, [](const MediaRecord& r) {
        return std::make_shared<FakeLease>(QUrl(r.id));
    }, clock);
    fresh.openManaged(older);
    EXPECT_EQ(ids(fresh.queue()), QStringList{fileID("lib")});
    // The stored row was played 60 s later than the record passed in, so its position 50 wins over
    // 5, in the queue as well as in the history.
    EXPECT_EQ(fresh.queue().first().position, 50);
    EXPECT_EQ(fresh.history().first().position, 50);
}

// A record that was played more recently elsewhere (the library's own progress) wins over the
// history's: it is saved before it plays, so playback resumes from its position.
TEST_F(ContinuousPlaybackTest, OpenManagedSavesANewerRecordBeforeItPlays)
{
    MediaRecord stored = fileRecord("lib", 20, 100);
    stored.lastPlayed = clock.now().addSecs(-60);
    store.saveHistory(stored);
    MediaRecord newer = fileRecord("lib", 70, 100);
    newer.lastPlayed = clock.now();
    ContinuousPlayback fresh(session, store, [](const MediaRecord& r) {
        return std::make_shared<FakeLease>(QUrl(r.id));
    }, clock);
    fresh.openManaged(newer);
    // Read before any tick: the newer record is in the store before the session has opened
    // anything.
    EXPECT_EQ(store.history().first().position, 70);
    ASSERT_EQ(ids(fresh.queue()), QStringList{fileID("lib")});
    EXPECT_EQ(fresh.queue().first().position, 70);
    // The first tick opens the lease and the second sees the medium loaded, which is when the seek
    // to the resume position is made.
    tick();
    engine.play(100, 0);
    tick();
    ASSERT_FALSE(engine.seeks.isEmpty());
    EXPECT_EQ(engine.seeks.last(), 70);
}

// A network stream that cannot seek is remembered from its start, whatever its engine reports.
TEST_F(ContinuousPlaybackTest, CheckpointsOfAnUnseekableStreamStorePositionZero)
{
    playback->openNetwork(NetworkMedia("https://media.example.com/live/channel.m3u8"), std::nullopt);
    tick();
    // The engine claims 600 s and position 40, later 55. Neither may be stored, because the last
    // argument says the stream cannot seek.
    engine.play(600, 40, false);
    tick();
    engine.next.position = 55;
    tick(5);
    // At least two checkpoints, from the load and from the five seconds, so the last one was made
    // after the position had moved to 55.
    ASSERT_GE(checkpoints.size(), 2);
    EXPECT_EQ(checkpoints.last().position, 0);
    EXPECT_EQ(checkpoints.last().duration, 0);
    ASSERT_EQ(store.history().size(), 1);
    EXPECT_EQ(store.history().first().position, 0);
    EXPECT_EQ(store.history().first().duration, 0);
}

// The owners pass records and ids straight from the published lists; the checkpoint that play()
// and openManaged() make first replaces those lists. Only the address sanitizer sees a read of
// the freed record reliably; here the outcome is checked as well.
TEST_F(ContinuousPlaybackTest, RecordsTakenFromThePublishedListsOutliveTheReload)
{
    playback->open({fileRecord("a"), fileRecord("b")}, false);
    loadPlaying(100, 20);
    playback->play(fileID("b"));
    loadPlaying(100, 30);
    ASSERT_EQ(ids(playback->history()), (QStringList{fileID("b"), fileID("a")}));

    // The id is passed as a reference into the list that play() is about to replace, so it has to
    // be copied before the checkpoint.
    playback->play(playback->history().last().id);
    EXPECT_EQ(playback->currentID(), fileID("a"));
    loadPlaying(100, 40);
    tick(); // the stored position has been restored: the next checkpoint writes and reloads
    ASSERT_EQ(ids(playback->history()), (QStringList{fileID("a"), fileID("b")}));

    playback->openManaged(playback->history().last());
    ASSERT_EQ(ids(playback->queue()), QStringList{fileID("b")});
    // Name and bookmark are compared along with the id, since any field read after the reload
    // could come from a freed record.
    EXPECT_EQ(playback->queue().first().name, "b");
    EXPECT_EQ(playback->queue().first().bookmark, QByteArray("bookmark-b"));
    EXPECT_EQ(playback->currentID(), fileID("b"));
}

TEST_F(ContinuousPlaybackTest, BookmarksHistoryRemovalAndNetworkRetry)
{
    playback->open({fileRecord("a")}, false);
    loadPlaying(100, 20);
    playback->renewBookmark("fresh");
    // The new bookmark is in the stored queue without a tick; the checkpoint that follows has to
    // carry it too and not the one from the start.
    EXPECT_EQ(store.queue().first().bookmark, QByteArray("fresh"));
    tick(5);
    EXPECT_EQ(checkpoints.last().bookmark, QByteArray("fresh"));

    // Removing the current record from the history stops writing it back.
    playback->removeHistory(fileID("a"));
    EXPECT_TRUE(store.history().isEmpty());
    engine.next.position = 30;
    tick(5);
    EXPECT_TRUE(store.history().isEmpty());
    EXPECT_EQ(checkpoints.last().position, 30);

    // A file record is not retried; a network record restarts from its checkpointed position.
    playback->retryNetwork();
    // Still one opened medium: the retry left the playing file alone.
    EXPECT_EQ(engine.opened.size(), 1);
    playback->openNetwork(NetworkMedia("https://example.com/v/clip.mp4"), std::nullopt);
    tick();
    engine.play(100, 0);
    tick();
    engine.next.position = 42;
    tick(5);
    // Counted here so that the retry is seen as exactly one more opening of the same address.
    const int opened = engine.opened.size();
    playback->retryNetwork();
    tick();
    EXPECT_EQ(engine.opened.size(), opened + 1);
    EXPECT_EQ(engine.opened.last(), QUrl("https://example.com/v/clip.mp4"));
    engine.play(100, 0);
    tick();
    // 42 of 100 s lies within the range that resumes, so the restarted stream seeks to the
    // position of its last checkpoint.
    EXPECT_EQ(engine.seeks.last(), 42);
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ContinuousPlaybackTest, StopForgetsTheCurrentRecordAndClosesTheSession)
{
    playback->open({fileRecord("a")}, false);
    loadPlaying(100, 20);
    const int before = checkpoints.size();
    playback->stop();
    // stop() makes a last checkpoint while the record is still current; after that there would be
    // nothing to save it for.
    EXPECT_EQ(checkpoints.size(), before + 1);
    EXPECT_FALSE(playback->currentID().has_value());
    // The session is not idle at once: closing takes one more update, which the tick below
    // provides.
    EXPECT_TRUE(session.isTransitioning());
    tick();
    EXPECT_TRUE(session.isIdle());
    playback->renewBookmark("fresh"); // nothing current: nothing written
    // The queue is still stored after stop(), with the bookmark it had before.
    EXPECT_EQ(store.queue().first().bookmark, QByteArray("bookmark-a"));
}

} // namespace
