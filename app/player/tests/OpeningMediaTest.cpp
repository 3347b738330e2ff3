/*
 * Drives the player model through its ways of taking in media: lists of local files, library
 * items, network addresses, imported subtitles, and history records turned back into leases. A
 * test makes a model, calls one entry point, then reads the queue, the error key, the panel flag
 * and what the fake engine received. Queue and error results are read straight after the call,
 * while whatever reaches the engine is awaited. Stored state that a test depends on, such as a
 * history row or the last-file bookmark, is written before the model is made.
 */
#include "app/player/tests/PlayerTestSupport.h"

#include "app/player/SelectedFileLease.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Bookmark.h"
#include "platform/PersistedJson.h"

#include <QDateTime>

#include <unistd.h>

using namespace quorvel;
using namespace quorvel::test;

namespace {

class OpeningMediaTest : public PlayerFixture {
protected:
    // The id of a local file is the fully encoded URL of its cleaned path, so "files/./a.mp4" and
    // "files/a.mp4" share one id. Tests use it both to check the ids the model puts in the queue
    // and to seed history records that the model has to find again.
    QString id(const QString& file) const
    {
        return QUrl::fromLocalFile(QDir::cleanPath(file)).toString(QUrl::FullyEncoded);
    }
};

TEST_F(OpeningMediaTest, FiveHundredAndOneFilesQueueFiveHundredOpenTheFirstAndReportTheLimit)
{
    PlayerModel& model = makeModel();
    QList<QUrl> urls;
    // The number is padded to three digits, so the names run from clip-000.mp4 to clip-500.mp4:
    // 501 files, one more than the queue holds.
    for (int i = 0; i < 501; ++i)
        urls << QUrl::fromLocalFile(makeFile(QStringLiteral("files/clip-%1.mp4").arg(i, 3, 10, QLatin1Char('0'))));
    model.open(urls, false);
    // The first 500 files stay in the order given, so the last entry is urls[499], clip-499.mp4,
    // and only clip-500.mp4 is dropped.
    EXPECT_EQ(model.library()->queue().size(), 500);
    EXPECT_EQ(model.library()->queue().last().id, id(urls[499].toLocalFile()));
    EXPECT_EQ(model.errorKey(), QStringLiteral("queue_limit"));
    EXPECT_TRUE(model.showsLibrary());
    // Reaching the limit is reported but does not stop playback: the first file still goes to the
    // engine. ASSERT guards the call to first() on the next line, which needs a list that is not
    // empty.
    ASSERT_TRUE(waitUntil([&] { return !engine->fake.opened.isEmpty(); }));
    EXPECT_EQ(engine->fake.opened.first(), urls.first());
}

// The queue's limit at both ways in: five hundred files open without a complaint, and the
// library window's "add to queue" takes a 500th record and refuses a 501st.
TEST_F(OpeningMediaTest, TheQueueTakesItsFiveHundredthRecordAndRefusesTheFiveHundredAndFirst)
{
    PlayerModel& model = makeModel();
    QList<QUrl> urls;
    for (int i = 0; i < 500; ++i)
        urls << QUrl::fromLocalFile(makeFile(QStringLiteral("files/clip-%1.mp4").arg(i, 3, 10, QLatin1Char('0'))));
    model.open(urls, false);
    // library() is a pointer that is null for private and preview players and when the store
    // cannot be opened. It can be dereferenced here because this is a main player with a usable
    // store.
    ContinuousPlayback& playback = *model.library();
    ASSERT_EQ(playback.queue().size(), 500);
    EXPECT_FALSE(model.errorKey().has_value()) << model.errorKey().value_or(QString()).toStdString();

    // A copy, not a reference: the entry leaves the queue on the next line, and the same record is
    // needed afterwards to fill the 500th place again.
    const MediaRecord last = playback.queue().last();
    playback.removeFromQueue(last.id);
    ASSERT_EQ(playback.queue().size(), 499);
    EXPECT_TRUE(playback.enqueue({last}, ContinuousPlayback::QueuePlacement::end));
    ASSERT_EQ(playback.queue().size(), 500);
    EXPECT_EQ(playback.queue().last().id, last.id);
    EXPECT_FALSE(model.errorKey().has_value()) << model.errorKey().value_or(QString()).toStdString();

    const QString extra = makeFile(QStringLiteral("files/extra.mp4"));
    // The bookmark is made from a file that exists, so an unreachable file cannot be the reason
    // for the refusal; only the full queue is left.
    const MediaRecord refused(id(extra), QStringLiteral("extra.mp4"), *Bookmark::create(extra));
    EXPECT_FALSE(playback.enqueue({refused}, ContinuousPlayback::QueuePlacement::end));
    EXPECT_EQ(model.errorKey(), QStringLiteral("queue_limit"));
    ASSERT_EQ(playback.queue().size(), 500);
    EXPECT_EQ(playback.queue().last().id, last.id);
    // A second store opened on the same database shows what was really saved: the refused record
    // must not have been written to disk either.
    EXPECT_EQ(PlaybackLibraryStore(supportFile(QStringLiteral("playback.sqlite"))).queue().size(), 500);
}

TEST_F(OpeningMediaTest, AMissingFileIsSkippedAndTheRestAreQueued)
{
    PlayerModel& model = makeModel();
    const QUrl first = QUrl::fromLocalFile(makeFile(QStringLiteral("files/a.mp4")));
    const QUrl missing = QUrl::fromLocalFile(path(QStringLiteral("files/gone.mp4")));
    // A folder exists and can be reached, yet it is not a file to play, so it has to be skipped
    // just like the missing one.
    const QUrl folder = QUrl::fromLocalFile(path(QStringLiteral("files")));
    const QUrl last = QUrl::fromLocalFile(makeFile(QStringLiteral("files/b.mp4")));
    model.open({first, missing, folder, last}, false);
    // Four URLs go in and two records come out, with a.mp4 and b.mp4 still in their order. ASSERT
    // is needed because the next lines index the queue.
    ASSERT_EQ(model.library()->queue().size(), 2);
    EXPECT_EQ(model.library()->queue()[0].name, QStringLiteral("a.mp4"));
    EXPECT_EQ(model.library()->queue()[1].id, id(last.toLocalFile()));
    EXPECT_EQ(model.errorKey(), QStringLiteral("file_access_error"));
    // The leases made to check access are released; only the playing file stays leased.
    EXPECT_EQ(SecurityScope::activeCount(last.toLocalFile()), 0);
    EXPECT_EQ(SecurityScope::activeCount(folder.toLocalFile()), 0);
    EXPECT_EQ(SecurityScope::activeCount(missing.toLocalFile()), 0);
}

TEST_F(OpeningMediaTest, TheQueuePanelOpensForSeveralFilesOrWhenAppending)
{
    PlayerModel& model = makeModel();
    const QUrl one = QUrl::fromLocalFile(makeFile(QStringLiteral("files/a.mp4")));
    model.open({one}, false);
    EXPECT_FALSE(model.showsLibrary());
    // An empty list with the append flag set still opens the panel, so the flag alone is enough
    // and no file has to be added.
    model.open({}, true);
    EXPECT_TRUE(model.showsLibrary());
}

TEST_F(OpeningMediaTest, AFileOpenedAgainKeepsItsHistoryNameUnlessANameIsGiven)
{
    const QString file = makeFile(QStringLiteral("files/a.mp4"));
    {
        // The folder is made first so that the database has a place to be created. The inner scope
        // closes this store before the model opens the same file.
        QDir().mkpath(support());
        PlaybackLibraryStore store(supportFile(QStringLiteral("playback.sqlite")));
        MediaRecord record(id(file), QStringLiteral("Renamed"), *Bookmark::create(file));
        record.lastPlayed = QDateTime::currentDateTimeUtc();
        store.saveHistory(record);
    }
    PlayerModel& model = makeModel();
    model.open({QUrl::fromLocalFile(file)}, false);
    // The file itself is called a.mp4, so "Renamed" can only have come from the history record
    // stored under the same id.
    EXPECT_EQ(model.library()->queue().first().name, QStringLiteral("Renamed"));
    model.open({QUrl::fromLocalFile(file)}, false, QStringLiteral("Given"));
    EXPECT_EQ(model.library()->queue().first().name, QStringLiteral("Given"));
}

TEST_F(OpeningMediaTest, ALaterPlayedHistoryRecordBeatsTheItemsResumeAndTheOldRecordGoes)
{
    const QString file = makeFile(QStringLiteral("files/movie.mp4"));
    // The dates below are all offsets from this one moment. History was played 60 seconds ago and
    // the item's resume is a day old, so history is the later of the two and wins.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    {
        QDir().mkpath(support());
        PlaybackLibraryStore store(supportFile(QStringLiteral("playback.sqlite")));
        // Stored under the id of the file's URL, not under the item's id, which is a fresh UUID.
        // The model therefore has to look the file up by its URL to find this record.
        MediaRecord record(id(file), QStringLiteral("movie.mp4"), *Bookmark::create(file));
        record.position = 42;
        record.duration = 100;
        record.playbackRate = 1.5;
        record.lastPlayed = now.addSecs(-60);
        store.saveHistory(record);
    }
    PlayerModel& model = makeModel();
    MediaLibraryItem item(QUuid::createUuid(), QStringLiteral("Movie"),
                          MediaLibraryItem::Source{}, now.addDays(-2));
    item.resume = PortableResumeState(10, 100, 1.0, now.addDays(-1));

    const MediaRecord record = model.makeManagedRecord(QUrl::fromLocalFile(file), item);
    // The merged record takes its id and name from the item, and its progress from history:
    // position 42 rather than 10, rate 1.5 rather than 1.0. The exact date comparison also needs
    // the database to give the time back unrounded.
    EXPECT_EQ(record.id, PersistedJson::uuidString(item.id));
    EXPECT_EQ(record.name, QStringLiteral("Movie"));
    EXPECT_EQ(record.position, 42);
    EXPECT_EQ(record.playbackRate, 1.5);
    EXPECT_EQ(record.lastPlayed, now.addSecs(-60));

    // The item's own resume wins when it is the later one; without a date, a position means "now".
    item.resume = PortableResumeState(20, 100, 1.0, std::nullopt);
    const MediaRecord undated = model.makeManagedRecord(QUrl::fromLocalFile(file), item);
    EXPECT_EQ(undated.position, 20);
    ASSERT_TRUE(undated.lastPlayed.has_value());
    // The model takes its own "now" a little after the call above, so the two times cannot be
    // equal. Five seconds leave room for a slow run.
    EXPECT_LE(std::abs(undated.lastPlayed->secsTo(QDateTime::currentDateTimeUtc())), 5);

    model.openManaged(QUrl::fromLocalFile(file), item);
    EXPECT_FALSE(model.errorKey().has_value());
    for (const MediaRecord& entry : model.library()->history())
        EXPECT_NE(entry.id, id(file)); // one history entry per file, under the item's id
    ASSERT_TRUE(waitUntil([&] { return engine->fake.opened.contains(QUrl::fromLocalFile(file)); }));
}

TEST_F(OpeningMediaTest, AnUnreachableLibraryFileClearsItsSubtitlesAndReportsAccess)
{
    PlayerModel& model = makeModel();
    MediaLibraryItem item(QUuid::createUuid(), QStringLiteral("Gone"), MediaLibraryItem::Source{},
                          QDateTime::currentDateTimeUtc());
    // The item has one subtitle, so the empty list expected below cannot simply come from an item
    // that had none.
    item.subtitles = QList<MediaSubtitleReference>{{QUuid::createUuid(), QStringLiteral("s"), QStringLiteral("s.srt")}};
    model.openManaged(QUrl::fromLocalFile(path(QStringLiteral("files/gone.mp4"))), item);
    EXPECT_EQ(model.errorKey(), QStringLiteral("file_access_error"));
    EXPECT_TRUE(model.managedSubtitleItems().isEmpty());
    EXPECT_FALSE(model.managedSubtitleURL().has_value());
}

TEST_F(OpeningMediaTest, OnlySubtitlesContainedInDocumentsAreAddedOnLoad)
{
    const QString good = makeFile(QStringLiteral("home/Documents/Subs/good.srt"), "1\n");
    const QString outside = makeFile(QStringLiteral("files/outside.srt"), "1\n");
    // This file really exists, so the case with ".." in its path is refused for the form of the
    // path and not because nothing is there.
    makeFile(QStringLiteral("home/Documents/Subs/inner.srt"), "1\n");
    // symlink returns 0 on success. Without a working link the "link.srt" case would be refused as
    // a missing file and would prove nothing about links that lead outside.
    ASSERT_EQ(::symlink(outside.toUtf8().constData(), path(QStringLiteral("home/Documents/Subs/link.srt")).toUtf8().constData()), 0);
    const QString media = makeFile(QStringLiteral("home/Documents/Media/v.mp4"));

    struct Case {
        QString relativePath;
        bool added;
    };
    const QList<Case> cases = {
        {outside, false},                                   // absolute
        {QStringLiteral("Subs/../Subs/inner.srt"), false},  // a ".." piece, even one that stays inside
        {QStringLiteral("../files/outside.srt"), false},    // climbs out
        {QStringLiteral("Subs/link.srt"), false},           // a link leading outside
        {QStringLiteral("Subs/missing.srt"), false},        // cannot be leased
        {QStringLiteral("Subs/good.srt"), true},
    };
    QList<MediaSubtitleReference> references;
    for (const Case& c : cases)
        references.append({QUuid::createUuid(), c.relativePath, c.relativePath});

    PlayerModel& model = makeModel();
    MediaLibraryItem item(QUuid::createUuid(), QStringLiteral("V"), MediaLibraryItem::Source{},
                          QDateTime::currentDateTimeUtc());
    item.subtitles = references;
    const QUrl url = QUrl::fromLocalFile(media);
    model.openManaged(url, item);
    // Opening keeps all six references, including the five that will be refused. The refusal shows
    // only later, in what reaches the engine once the media has loaded.
    EXPECT_EQ(model.managedSubtitleItems().size(), cases.size());
    ASSERT_TRUE(playOpened(model, url));
    ASSERT_TRUE(waitUntil([&] { return !engine->fake.subtitles.isEmpty(); }));
    // One subtitle has arrived by now. Running events a little longer gives a wrongly accepted one
    // time to arrive too, so the exact comparison below means something.
    QTest::qWait(50);
    EXPECT_EQ(engine->fake.subtitles, QList<QUrl>{QUrl::fromLocalFile(good)});
    EXPECT_TRUE(model.managedSubtitleItems().isEmpty()); // consumed by the load
}

TEST_F(OpeningMediaTest, ALocalLoadSavesTheLastFileAndANetworkLoadLeavesIt)
{
    PlayerModel& model = makeModel();
    const QString file = makeFile(QStringLiteral("files/a.mp4"));
    model.open({QUrl::fromLocalFile(file)}, false);
    ASSERT_TRUE(playOpened(model, QUrl::fromLocalFile(file)));
    ASSERT_TRUE(waitUntil([&] { return model.canReopen(); }));
    // The fallback "none" keeps the comparison at the end honest: had nothing been saved, load()
    // would still be empty there and would not equal it.
    const QByteArray saved = model.store().load().value_or("none");

    const NetworkMedia media(QStringLiteral("https://example.com/live.m3u8"));
    // Opened by hand first, so that the closed panel below is the work of openNetwork and not just
    // the starting state.
    model.setShowsLibrary(true);
    model.openNetwork(media);
    EXPECT_FALSE(model.showsLibrary());
    EXPECT_EQ(model.networkMedia(), media);
    ASSERT_TRUE(waitUntil([&] { return engine->fake.opened.contains(media.url()); }));
    engine->fake.play(0);
    // Gives a save set off by the network load time to happen, so that the unchanged bytes below
    // show there was none.
    QTest::qWait(80);
    EXPECT_TRUE(model.canReopen());
    EXPECT_EQ(model.store().load(), saved);
}

TEST_F(OpeningMediaTest, ForgettingClearsTheLastFileOnlyForTheSameFileOrAnUnresolvableBookmark)
{
    const QString kept = makeFile(QStringLiteral("files/kept.mp4"));
    const QString other = makeFile(QStringLiteral("files/other.mp4"));
    // Saved before the model is made, because canReopen is expected to be true right after
    // construction.
    LastFileStore(support()).save(*Bookmark::create(kept));
    PlayerModel& model = makeModel();
    ASSERT_TRUE(model.canReopen());

    model.forgetForPrivacy(QUrl::fromLocalFile(other), std::nullopt, QUuid::createUuid());
    EXPECT_TRUE(model.canReopen());
    EXPECT_TRUE(LastFileStore(support()).load().has_value());

    // The "./" makes this a different URL text for the same file, so the match has to be made on
    // cleaned paths and not on the strings as given.
    model.forgetForPrivacy(QUrl::fromLocalFile(path(QStringLiteral("files/./kept.mp4"))), std::nullopt, std::nullopt);
    EXPECT_FALSE(model.canReopen());
    EXPECT_FALSE(LastFileStore(support()).load().has_value());

    // A bookmark that no longer resolves is cleared whatever file is forgotten.
    LastFileStore(support()).save(*Bookmark::create(kept));
    // The bookmark was made while the file existed; removing the file afterwards is what makes it
    // unresolvable.
    QFile::remove(kept);
    model.forgetForPrivacy(QUrl::fromLocalFile(other), std::nullopt, std::nullopt);
    EXPECT_FALSE(LastFileStore(support()).load().has_value());

    // forgetLastFile reports a store it cannot clear.
    QDir().mkpath(supportFile(QStringLiteral("last-file.bookmark")) + QStringLiteral("/inside"));
    // The path was free because the bookmark had just been cleared. It now holds a folder with
    // another folder inside, which cannot be removed the way a file is.
    model.forgetLastFile();
    EXPECT_EQ(model.errorKey(), QStringLiteral("bookmark_save_error"));
}

TEST_F(OpeningMediaTest, TheLeaseMakerTurnsRecordsBackIntoLeases)
{
    PlayerModel& model = makeModel();
    const QString file = makeFile(QStringLiteral("files/a.mp4"));
    // The name differs from a.mp4 on purpose, so the lease's display name must come from the
    // record and not from the path.
    MediaRecord local(id(file), QStringLiteral("Shown name"), *Bookmark::create(file));
    auto lease = model.makeLease(local);
    EXPECT_EQ(lease->url(), QUrl::fromLocalFile(file));
    EXPECT_EQ(lease->displayName(), QStringLiteral("Shown name"));
    lease->release();

    // The bookmark is empty; the network address set on the next line is what makes this a network
    // record.
    MediaRecord network(QStringLiteral("N"), QStringLiteral("n"), {});
    network.networkAddress = QStringLiteral("https://example.com/v.mp4");
    EXPECT_EQ(model.makeLease(network)->url(), QUrl(QStringLiteral("https://example.com/v.mp4")));
    network.networkAddress = QStringLiteral("ftp://example.com/v.mp4");
    // The address is checked again when a stored record becomes a lease, so an unsupported scheme
    // throws here instead of being handed to the engine.
    EXPECT_THROW(model.makeLease(network), NetworkMedia::ValidationError);

    QFile::remove(file);
    EXPECT_ANY_THROW(model.makeLease(local));
}

TEST_F(OpeningMediaTest, ImportedSubtitlesThatCannotBeLeasedAreReported)
{
    PlayerModel& model = makeModel();
    const QUrl url = QUrl::fromLocalFile(makeFile(QStringLiteral("files/a.mp4")));
    model.open({url}, false);
    ASSERT_TRUE(playOpened(model, url));
    const QString subtitle = makeFile(QStringLiteral("files/a.srt"), "1\n");
    // One answer of the chooser with two files, the missing one first. A failure must not end the
    // import, or the good subtitle behind it would never reach the engine.
    desktop.openAnswers.push_back({path(QStringLiteral("files/none.srt")), subtitle});
    model.importSubtitles();
    EXPECT_EQ(model.errorKey(), QStringLiteral("file_access_error"));
    ASSERT_TRUE(waitUntil([&] { return engine->fake.subtitles.contains(QUrl::fromLocalFile(subtitle)); }));

    PlayerModel& privatePlayer = makeModel(true, false);
    int imports = 0;
    privatePlayer.privateSubtitleImporter = [&] { ++imports; };
    privatePlayer.importSubtitles();
    EXPECT_EQ(imports, 1);
    // Still the single request of the first import: a private player calls its own importer
    // instead of opening the chooser.
    EXPECT_EQ(desktop.openRequests.size(), 1);
}

} // namespace
