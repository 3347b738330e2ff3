// The torrent coordinator over a real library service, a real download coordinator and a
// scripted engine: the journal and its start-up checks, drafts, the controls, the job worker,
// the hand-over into the library at each point where it can be cut short (once for real, with
// SIGKILL on a helper process), the storage-failure path and the preview and privacy services.

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "downloads/BundledTorrentEngine.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "downloads/tests/FakeTorrentEngine.h"
#include "platform/PersistedJson.h"
#include "platform/testsupport/TaskSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <csignal>
#include <sys/stat.h>

using namespace quorvel;
using namespace quorvel::test;
using State = TorrentJob::State;

namespace {

// Hidden and system entries are included, so temporary files and dangling links count as leftovers
// too. Sorting makes the result comparable with a fixed list. A folder that doesn't exist gives an
// empty list, so an empty result doesn't show that the folder is there.
QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// Forty hexadecimal digits, the length of a version 1 info hash. The tests also build the
// library's source keys from it, so the magnet link and the metadata have to carry the same value.
const QString hash40 = QStringLiteral("00112233445566778899aabbccddeeff00112233");
const QString magnet = QStringLiteral("magnet:?xt=urn:btih:") + hash40 + QStringLiteral("&dn=Show");

// Four files, of which index 2 is not a video. Selecting {0, 3} makes the index in the torrent
// differ from the position in the job: files[1] of such a job is index 3, "three.mp4". The sizes
// 1000, 2000, 5 and 3000 also fix where each file starts, so index 3 begins at byte 3005.
TorrentMetadata showMetadata(const QString& hash = hash40)
{
    return TorrentMetadata{hash,
                           QStringLiteral("Show"),
                           {{0, "Show/one.mp4", 1000, true},
                            {1, "Show/two.mkv", 2000, true},
                            {2, "Show/notes.txt", 5, false},
                            {3, "Show/three.mp4", 3000, true}}};
}

// Everything the coordinator needs, over the folders of one "installation", so that a test
// can stop it and start it again over the same files.
struct Installation {
    // The order of the members matters. The paths are initialised from the ones above them, and
    // the engines are declared before the services that refer to them, so they are destroyed after
    // those services.
    QString root;
    QString support = root + "/support";
    QString documents = root + "/documents";
    QString torrentsFolder = support + "/Torrents";
    FakeDownloadEngine siteEngine;
    FakeTorrentEngine engine;
    TorrentEngine* engineInUse = nullptr; // `engine` unless a test sets another
    std::unique_ptr<MediaLibraryService> library;
    std::unique_ptr<DownloadCoordinator> downloads;
    std::unique_ptr<TorrentCoordinator> torrents;
    int writes = 0;
    std::function<std::error_code(int)> writeFailure; // by write number

    // The metadata is set here, not in start(), so a change a test makes to it survives a restart.
    // The same goes for the engine's record of its calls.
    explicit Installation(QString folder) : root(std::move(folder)) { engine.metadata = showMetadata(); }
    // The shutdown has to run while the library and the download coordinator still exist, so it
    // can't be left to the destruction of the members.
    ~Installation() { stop(); }

    // Builds the services that don't exist yet and a new torrent coordinator, which reads the
    // journal from disk. After stop() the library and downloads are reused; after restart() they
    // are read from disk again. A journal that fails its checks makes this throw, and `torrents`
    // then stays null.
    void start()
    {
        if (!library) {
            library = std::make_unique<MediaLibraryService>(support, documents, false);
            downloads = std::make_unique<DownloadCoordinator>(support + "/Downloads", documents, *library, siteEngine);
        }
        torrents = std::make_unique<TorrentCoordinator>(torrentsFolder, *downloads, library->groups(),
                                                        engineInUse ? *engineInUse : engine);
        // Installed after construction, so a save made by the constructor itself is neither
        // counted nor made to fail. A requested failure returns before the disk is touched, which
        // leaves the previous journal whole. Otherwise the bytes go to a temporary file that is
        // renamed over the old one.
        torrents->setJournalWriterForTesting([this](const QString& path, const QByteArray& bytes) {
            ++writes;
            if (writeFailure) {
                if (const std::error_code error = writeFailure(writes)) {
                    return error;
                }
            }
            writeFile(path + ".tmp", bytes);
            ::rename(QFile::encodeName(path + ".tmp").constData(), QFile::encodeName(path).constData());
            return std::error_code();
        });
    }

    // Ends the torrent coordinator alone and does nothing if there is none, so the destructor can
    // call it after a test already did. The scripted write failure is lifted first, because
    // otherwise the shutdown couldn't save the states it leaves behind.
    void stop()
    {
        if (torrents) {
            writeFailure = {};
            runTask(torrents->shutdown());
            torrents.reset();
        }
    }

    // Taken down in the reverse order of their making: the torrent coordinator refers to the
    // download coordinator, which refers to the library. What start() then knows comes from the
    // files, apart from the scripted engines, which live on.
    void restart()
    {
        stop();
        downloads.reset();
        library.reset();
        start();
    }

    // A failed resolution throws out of runTask(), so tests can wrap this in codeOf() to read the
    // error code.
    TorrentDraft draft(const QString& source = magnet) { return *runTask(torrents->resolve(source)); }

    // Throws for an unknown id, so a job that vanished can't be mistaken for one in a default
    // state. The result is a reference: a test that compares the state before and after a change
    // has to copy the job first.
    const TorrentJob& job(const QUuid& id) const
    {
        for (const TorrentJob& j : torrents->jobs()) {
            if (j.id == id) {
                return j;
            }
        }
        throw std::runtime_error("no such job");
    }

    // Waits for two things, since a job that is no longer active doesn't show that the worker has
    // gone. The worker check isn't tied to this id: another job that is running keeps this from
    // becoming true. Gives false after 30 seconds.
    bool settled(const QUuid& id)
    {
        return waitUntil([&] { return !job(id).isActive() && !torrents->hasWorkerForTesting(); }, 30000);
    }

    QString jobFolder(const QUuid& id) const { return torrents->jobFolder(id); }

    // The library items, each with the bytes of its file.
    QList<std::pair<MediaLibraryItem, QByteArray>> items() const
    {
        QList<std::pair<MediaLibraryItem, QByteArray>> result;
        for (const MediaLibraryItem& item : library->entries()) {
            result.append({item, readFile(downloads->fileURL(item))});
        }
        return result;
    }

    QStringList mediaFiles() const { return entries(documents + "/Media"); }

    // `file` is the position in the job's list, not the index in the torrent: for a job over {0,
    // 3}, position 1 is index 3. The name comes from the file's id, so it is known before the
    // hand-over. The ending is fixed, so this fits the .mp4 files alone.
    QString destination(const QUuid& job, int file = 0) const
    {
        return documents + "/Media/" + PersistedJson::uuidString(this->job(job).files[file].id) + ".mp4";
    }

    // Runs the job with a folder in the way of its first file's move: the library records the
    // key and then finds no file it can keep, so the file stays in the job folder.
    void runWithDestinationBlocked(const QUuid& id)
    {
        // A folder under the exact name of the target file makes the move fail. The job must be at
        // rest when this is called, since resume() starts the run. The folder is empty and is
        // removed at the end, so that a later run finds the place free.
        QDir().mkpath(destination(id));
        torrents->resume(id);
        ASSERT_TRUE(settled(id));
        EXPECT_EQ(job(id).state, TorrentJob::State::failed);
        QDir().rmdir(destination(id));
    }
};

// The accessors look the coordinator up on each call because a restart replaces it. A reference
// kept across app.stop() or app.restart() would point to a destroyed object.
class TorrentCoordinatorTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    Installation app{dir.path()};

    void SetUp() override { app.start(); }
    TorrentCoordinator& torrents() { return *app.torrents; }
    FakeTorrentEngine& engine() { return app.engine; }
    QString journalPath() const { return app.torrentsFolder + "/torrents.json"; }

    // A job that went all the way, and its files.
    QUuid completedJob(const QSet<qint64>& selected = {0, 3}, std::optional<QUuid> group = std::nullopt)
    {
        // The checks here are EXPECT and not ASSERT, because googletest's fatal checks return
        // without a value and so can't be used in a function that returns an id.
        const QUuid id = torrents().enqueue(app.draft(), selected, group, 1000);
        EXPECT_TRUE(app.settled(id));
        EXPECT_EQ(app.job(id).state, State::completed);
        return id;
    }
};

} // namespace

TEST_F(TorrentCoordinatorTest, StartUpWritesTheJournalAndClearsDrafts)
{
    // The first start already saves an empty journal, and its text is compared byte for byte:
    // compact JSON with the version beside the list of jobs.
    EXPECT_EQ(readFile(journalPath()), "{\"jobs\":[],\"version\":1}");
    // No draft in memory belongs to a folder left by an earlier run, so the next start removes the
    // drafts folder as a whole.
    QDir().mkpath(app.torrentsFolder + "/Drafts/LEFTOVER");
    app.restart();
    EXPECT_FALSE(QFileInfo::exists(app.torrentsFolder + "/Drafts"));
    EXPECT_FALSE(torrents().hasActiveDownloads());
}

TEST_F(TorrentCoordinatorTest, JournalThatFailsItsChecksIsRefusedAndKept)
{
    // The download is held so that the job is still running when the coordinator stops. That gives
    // a real journal with an unfinished job, which the cases below then change one at a time.
    engine().holdDownloads = true;
    const QUuid id = torrents().enqueue(app.draft(), {0, 3}, std::nullopt, 10);
    ASSERT_TRUE(waitUntil([&] { return app.job(id).state == State::downloading; }));
    app.stop();
    const QJsonObject saved = QJsonDocument::fromJson(readFile(journalPath())).object();
    // The unchanged journal is loaded once as a control. Since it is accepted, each refusal below
    // comes from the change of its case. The start also turns the unfinished job into an
    // interrupted one and saves that.
    app.start();
    EXPECT_EQ(app.job(id).state, State::interrupted);
    EXPECT_TRUE(readFile(journalPath()).contains("\"state\":\"interrupted\""));
    app.stop();

    using Change = std::function<void(QJsonObject&, QJsonObject&)>; // journal, first job
    // Objects taken out of a QJsonArray are copies. A case therefore edits the copy and hands it
    // to setFile(), which puts the file into the array and the array back into the job.
    const auto fileOf = [](QJsonObject& job, int n) { return job["files"].toArray()[n].toObject(); };
    const auto setFile = [](QJsonObject& job, int n, const QJsonObject& file) {
        QJsonArray files = job["files"].toArray();
        files[n] = file;
        job["files"] = files;
    };
    struct Case {
        const char* what;
        Change change;
        QString code;
    };
    const Case cases[] = {
        {"version 2", [](QJsonObject& j, QJsonObject&) { j["version"] = 2; }, "torrent_storage_error"},
        {"one id twice", [](QJsonObject& j, QJsonObject& job) { j["jobs"] = QJsonArray{job, job}; }, "torrent_storage_error"},
        {"no selected file", [](QJsonObject&, QJsonObject& job) { job["files"] = QJsonArray(); }, "torrent_storage_error"},
        {"negative upload limit", [](QJsonObject&, QJsonObject& job) { job["uploadLimit"] = -1; }, "torrent_storage_error"},
        {"file index twice", [&](QJsonObject&, QJsonObject& job) {
             // The job's second file was index 3. Size and name are changed along with the index
             // so that the entry agrees with the metadata of index 0; the repeated index is then
             // the one thing left to refuse.
             QJsonObject f = fileOf(job, 1);
             f["index"] = 0;
             f["size"] = 1000;
             f["name"] = "one.mp4";
             setFile(job, 1, f);
         }, "torrent_storage_error"},
        {"name differs", [&](QJsonObject&, QJsonObject& job) {
             QJsonObject f = fileOf(job, 0);
             f["name"] = "other.mp4";
             setFile(job, 0, f);
         }, "torrent_storage_error"},
        {"size differs", [&](QJsonObject&, QJsonObject& job) {
             QJsonObject f = fileOf(job, 0);
             f["size"] = 999;
             setFile(job, 0, f);
         }, "torrent_storage_error"},
        {"not a video", [&](QJsonObject&, QJsonObject& job) {
             // Index, size and name all match the text file in the metadata, so the comparison
             // with the metadata passes and the refusal has to come from the file not being a
             // video.
             QJsonObject f = fileOf(job, 0);
             f["index"] = 2;
             f["size"] = 5;
             f["name"] = "notes.txt";
             setFile(job, 0, f);
         }, "torrent_storage_error"},
        {"invalid preview resume", [&](QJsonObject&, QJsonObject& job) {
             QJsonObject f = fileOf(job, 0);
             f["previewResume"] = PortableResumeState(1, 10, 9).toJson();
             setFile(job, 0, f);
         }, "torrent_storage_error"},
        {"one file id for two keys", [&](QJsonObject& j, QJsonObject& job) {
             // The second job gets its own id and another info hash but keeps the file ids. One
             // file id would then stand for two different sources, which the library's mapping
             // from source key to id can't express.
             QJsonObject other = job;
             other["id"] = PersistedJson::encodeUuid(QUuid::createUuid());
             QJsonObject metadata = other["metadata"].toObject();
             metadata["infoHash"] = QString(40, u'f');
             other["metadata"] = metadata;
             j["jobs"] = QJsonArray{job, other};
         }, "torrent_storage_error"},
        {"bad metadata", [](QJsonObject&, QJsonObject& job) {
             QJsonObject metadata = job["metadata"].toObject();
             metadata["infoHash"] = "XYZ";
             job["metadata"] = metadata;
         }, "torrent_invalid_metadata"},
        {"unknown state", [](QJsonObject&, QJsonObject& job) { job["state"] = "resolving"; }, "decoding"},
    };
    for (const Case& c : cases) {
        QJsonObject journal = saved;
        QJsonObject job = journal["jobs"].toArray()[0].toObject();
        journal["jobs"] = QJsonArray{job};
        // Most cases edit the copy of the job, which is put back into the journal afterwards. The
        // cases that replace the list with two jobs are recognised by its size and left as they
        // are.
        c.change(journal, job);
        if (journal["jobs"].toArray().size() == 1) {
            journal["jobs"] = QJsonArray{job};
        }
        const QByteArray bytes = QJsonDocument(journal).toJson();
        writeFile(journalPath(), bytes);
        EXPECT_EQ(codeOf([&] { app.start(); }), c.code) << c.what;
        // A refused journal must stay on disk byte for byte, so that nothing in it is lost by a
        // start that failed.
        EXPECT_EQ(readFile(journalPath()), bytes) << c.what;
        // After the expected refusal there is no coordinator and this does nothing. Had the start
        // succeeded, the coordinator would be dropped here, so that it can't carry over into the
        // next case.
        app.torrents.reset();
    }
}

TEST_F(TorrentCoordinatorTest, ResolutionChecksTheSourceAndLeavesOnlyTheDraft)
{
    const QString drafts = app.torrentsFolder + "/Drafts";
    struct Case {
        QString source;
        QString code;
    };
    const QString btih = "xt=urn:btih:" + hash40;
    const QString longMagnet = "magnet:?" + btih + "&dn=";
    // The scheme may be in capitals, but the "urn:btih:" part may not. An unknown "xt" is passed
    // over when a usable one follows. The last two lines test the length limit: the prefix has 64
    // characters, so 32704 more reach 32768, which is accepted, and one further character is
    // refused.
    const Case magnets[] = {
        {"MAGNET:?" + btih, "success"},
        {"magnet:?xt=URN:BTIH:" + hash40, "torrent_invalid_source"},
        {"magnet:?xt=urn:sha1:abc&" + btih, "success"},
        {"magnet:?xt=urn:btmh:1220" + QString(64, u'a'), "success"},
        {"magnet:?dn=Show", "torrent_invalid_source"},
        {"magnet:", "torrent_invalid_source"},
        {longMagnet + QString(32768 - longMagnet.size(), u'x'), "success"},
        {longMagnet + QString(32769 - longMagnet.size(), u'x'), "torrent_invalid_source"},
    };
    for (const Case& c : magnets) {
        EXPECT_EQ(codeOf([&] { app.draft(c.source); }), c.code) << c.source.left(60).toStdString();
    }

    const QString files = dir.path() + "/files";
    writeFile(files + "/show.TORRENT", "d4:infoe");
    writeFile(files + "/empty.torrent", "");
    // The size limit is 16 MiB, inclusive: 16777216 bytes are accepted and one byte more is
    // refused. The link made below points to a file that is accepted under its own name, so its
    // refusal is about being a link.
    writeFile(files + "/exact.torrent", QByteArray(16777216, 'd'));
    writeFile(files + "/large.torrent", QByteArray(16777217, 'd'));
    writeFile(files + "/show.txt", "d4:infoe");
    QFile::link(files + "/show.TORRENT", files + "/link.torrent");
    const Case paths[] = {
        {files + "/show.TORRENT", "success"},
        {files + "/exact.torrent", "success"},
        {"files/show.TORRENT", "torrent_invalid_source"},
        {files + "/empty.torrent", "torrent_invalid_source"},
        {files + "/large.torrent", "torrent_invalid_source"},
        {files + "/show.txt", "torrent_invalid_source"},
        {files + "/link.torrent", "torrent_invalid_source"},
        {files + "/missing.torrent", "other: "},
    };
    for (const Case& c : paths) {
        // The code is compared by its start because a missing file gives "other: " followed by
        // further text. A relative path is refused even though it names the same file as the first
        // case.
        EXPECT_TRUE(codeOf([&] { app.draft(c.source); }).startsWith(c.code)) << c.source.toStdString();
    }

    // The draft's folder is named by the draft and holds its own copy of the chosen file.
    const TorrentDraft draft = app.draft(files + "/show.TORRENT");
    const QString folder = drafts + "/" + PersistedJson::uuidString(draft.id);
    EXPECT_EQ(entries(folder), QStringList({"metadata.torrent", "source.torrent"}));
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(folder + "/source.torrent").constData(), &st), 0);
    // A link count of one shows that the draft holds a file of its own, not a hard link to the
    // chosen one. The engine is then given this copy, so it never reads from the user's path.
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(engine().inspects.last().startsWith(drafts + "/"));
    EXPECT_TRUE(engine().inspects.last().endsWith("/source.torrent"));
    const TorrentDraft second = app.draft();
    EXPECT_NE(second.id, draft.id);
    // The drafts of the successful cases above are still there. The comparison holds the folders
    // on disk to the drafts in memory, without counting how many cases succeeded.
    EXPECT_EQ(entries(drafts).size(), torrents().drafts().size());

    // A failed or cancelled resolution leaves nothing behind.
    const int before = entries(drafts).size();
    engine().inspectFailure = "torrent_metadata_timeout";
    EXPECT_EQ(codeOf([&] { app.draft(); }), "torrent_metadata_timeout");
    engine().inspectFailure.reset();
    // The engine's answer is checked as well as the source: a path that climbs out with ".." is
    // refused, and the folder made for the draft is removed again. The metadata is restored for
    // the steps that follow.
    engine().metadata.files[0].path = "Show/../x.mp4";
    EXPECT_EQ(codeOf([&] { app.draft(); }), "torrent_invalid_metadata");
    engine().metadata = showMetadata();
    engine().holdInspects = true;
    CancellationToken token;
    // The inspection is held, so the resolution is certain to be waiting when the timer fires. The
    // timer gets its turn because runTask() keeps the event loop going while it waits.
    QTimer::singleShot(50, [token] { token.cancel(); });
    EXPECT_EQ(codeOf([&] { runTask(torrents().resolve(magnet, token)); }), "cancelled");
    EXPECT_EQ(entries(drafts).size(), before);
    EXPECT_FALSE(torrents().hasActiveDownloads());

    torrents().discard(second);
    // Discarding a draft that is already gone must do nothing, so it is done twice.
    torrents().discard(second);
    EXPECT_FALSE(QFileInfo::exists(drafts + "/" + PersistedJson::uuidString(second.id)));

    // While a link is being resolved there is an active download; the shutdown ends it.
    auto pending = torrents().resolve(magnet);
    ASSERT_TRUE(waitUntil([&] { return torrents().hasActiveDownloads(); }));
    app.stop();
    EXPECT_TRUE(entries(drafts).isEmpty());
    app.start();
    // Here the shutdown is called without dropping the coordinator, to show that a resolution
    // asked for afterwards is refused before it creates a folder. The destructor calls shutdown()
    // once more, so a second call has to be harmless.
    runTask(torrents().shutdown());
    EXPECT_EQ(codeOf([&] { app.draft(); }), "cancelled");
    EXPECT_FALSE(QFileInfo::exists(drafts));
}

TEST_F(TorrentCoordinatorTest, JobGoesFromDraftToLibraryItemsInItsGroup)
{
    const QUuid group = app.library->groups().createGroup("Shows", LibraryGroup::Icon::tv);
    const TorrentDraft draft = app.draft();
    engine().holdDownloads = true;
    QList<State> states;
    // The connection ends when this object is destroyed. It is declared after `states`, so it goes
    // first and the lambda can't write into a list that no longer exists.
    QObject guard;
    QObject::connect(&torrents(), &TorrentCoordinator::jobsChanged, &guard, [&] {
        if (!torrents().jobs().isEmpty() && (states.isEmpty() || states.last() != torrents().jobs().first().state)) {
            states << torrents().jobs().first().state;
        }
    });
    const QUuid id = torrents().enqueue(draft, {0, 3}, group, 4096);
    // The job takes over the draft's id, and the draft is used up by that. A second call with the
    // same draft is therefore refused, although its selection would be valid.
    EXPECT_EQ(id, draft.id);
    EXPECT_EQ(codeOf([&] { torrents().enqueue(draft, {0}, std::nullopt, 0); }), "torrent_invalid_selection");
    ASSERT_TRUE(waitUntil([&] { return engine().downloads.size() == 1; }));
    EXPECT_EQ(engine().downloads[0]->selected, QList<qint64>({0, 3}));
    EXPECT_EQ(engine().downloads[0]->uploadLimit, 4096);

    // Progress and preview announcements of the running job.
    auto& report = engine().downloads[0]->progress;
    report(TorrentProgress{10, 4000, 5, 6, 2, std::nullopt});
    EXPECT_EQ(torrents().progress().value(id).downloaded, 10);
    const TorrentPreview preview{0, "payload/0.mp4", 1000, 0, 16384, 1};
    // Four of these announcements are wrong or special in one way each: index 1 was not selected,
    // the wrong file has another ending than index 0, the wrong length is 999 instead of 1000, and
    // index 3 is right, starting at byte 3005 after 1000 + 2000 + 5.
    TorrentPreview otherIndex{1, "payload/1.mkv", 2000, 1000, 16384, 1};
    TorrentPreview wrongFile = preview;
    wrongFile.file = "payload/0.mkv";
    TorrentPreview wrongLength = preview;
    wrongLength.length = 999;
    TorrentPreview three{3, "payload/3.mp4", 3000, 3005, 16384, 1};
    for (const TorrentPreview& p : {preview, otherIndex, wrongFile, wrongLength, three, preview}) {
        report(TorrentProgress{0, 0, 0, 0, 0, p});
    }
    // The repeated announcement of index 0 replaces the first one and goes to the end, so the
    // order is 3, then 0. The three wrong ones are dropped without failing the job.
    EXPECT_EQ(torrents().previews().value(id), QList<TorrentPreview>({three, preview}));
    // The reports above carried zeros beside their previews. A report with a preview counts as an
    // announcement alone, so the numbers from the earlier report stay.
    EXPECT_EQ(torrents().progress().value(id).downloaded, 10);
    EXPECT_EQ(app.job(id).state, State::downloading);
    const auto source = torrents().previewSource(id, 3);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->directory, app.jobFolder(id));
    EXPECT_FALSE(torrents().previewSource(id, 1));

    engine().released = true;
    ASSERT_TRUE(app.settled(id));
    const TorrentJob job = app.job(id);
    EXPECT_EQ(job.state, State::completed);
    EXPECT_EQ(states, QList<State>({State::queued, State::downloading, State::verifying, State::importing, State::completed}));
    EXPECT_TRUE(job.hashCompleted);
    EXPECT_TRUE(torrents().progress().isEmpty());
    EXPECT_TRUE(torrents().previews().isEmpty());
    // The payload has moved into the library. The metadata stays with the record, so a later
    // resume doesn't have to ask the swarm for it.
    EXPECT_EQ(entries(app.jobFolder(id)), QStringList({"metadata.torrent"}));

    const auto items = app.items();
    ASSERT_EQ(items.size(), 2);
    for (const TorrentSelectedFile& file : job.files) {
        EXPECT_TRUE(file.imported && file.validated && file.adoptionStarted);
        EXPECT_EQ(file.duration, 4.0);
        // Items are found by the file's id, so the test doesn't depend on the order in which the
        // library lists them.
        const auto found = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first.id == file.id; });
        ASSERT_NE(found, items.end());
        EXPECT_EQ(found->second, FakeTorrentEngine::contentOf(file.index, file.size));
        EXPECT_EQ(found->first.name, file.name);
        EXPECT_EQ(found->first.duration, 4.0);
        EXPECT_EQ(app.library->groups().groupID(file.id), group);
        EXPECT_EQ(app.downloads->originID(torrentSourceKey(hash40, file.index)), file.id);
    }

    // A new draft of the same torrent whose files the job already covers answers that job,
    // while its files are in the library; a file chosen again keeps its identity.
    const TorrentDraft again = app.draft();
    EXPECT_EQ(torrents().enqueue(again, {3}, std::nullopt, 0), id);
    EXPECT_FALSE(QFileInfo::exists(app.torrentsFolder + "/Drafts/" + PersistedJson::uuidString(again.id)));
    const TorrentDraft wider = app.draft();
    // Index 1 is not covered by the first job, so a new job is needed. Index 3 is already in the
    // library: it keeps its id, isn't downloaded again, and stays in its old group although this
    // request names none.
    const QUuid second = torrents().enqueue(wider, {1, 3}, std::nullopt, 0);
    EXPECT_NE(second, id);
    ASSERT_TRUE(app.settled(second));
    EXPECT_EQ(app.job(second).files[1].id, job.files[1].id);
    EXPECT_EQ(app.items().size(), 3);
    EXPECT_EQ(engine().downloads.last()->selected, QList<qint64>({1}));
    EXPECT_EQ(app.library->groups().groupID(job.files[1].id), group);
}

TEST_F(TorrentCoordinatorTest, PauseCancelAndResume)
{
    engine().holdDownloads = true;
    // One job runs at a time, so the second one stays queued while the first download is held.
    const QUuid running = torrents().enqueue(app.draft(), {0}, std::nullopt, 0);
    const QUuid queued = torrents().enqueue(app.draft(), {1}, std::nullopt, 0);
    ASSERT_TRUE(waitUntil([&] { return app.job(running).state == State::downloading; }));
    EXPECT_EQ(torrents().currentIDForTesting(), running);

    torrents().pause(queued);
    EXPECT_EQ(app.job(queued).state, State::paused);
    engine().downloads[0]->progress(TorrentProgress{1, 1000, 0, 0, 0, std::nullopt});
    torrents().pause(running);
    EXPECT_EQ(app.job(running).state, State::downloading); // until its run has stopped
    // As soon as a pause is asked for, the preview is withdrawn and later reports are ignored,
    // although the state still says downloading. That is why the report of 2 bytes below leaves
    // the number at 1.
    EXPECT_FALSE(torrents().previewSource(running, 0));
    engine().downloads[0]->progress(TorrentProgress{2, 1000, 0, 0, 0, std::nullopt});
    EXPECT_EQ(torrents().progress().value(running).downloaded, 1);
    ASSERT_TRUE(app.settled(running));
    EXPECT_EQ(app.job(running).state, State::paused);
    EXPECT_FALSE(app.job(running).errorCode);
    EXPECT_TRUE(torrents().progress().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(app.jobFolder(running) + "/metadata.torrent"));
    EXPECT_FALSE(torrents().hasActiveDownloads());

    // Cancelling a job that is not running removes its folder; resuming rebuilds it from the
    // info hash alone.
    torrents().cancel(queued);
    EXPECT_EQ(app.job(queued).state, State::cancelled);
    EXPECT_FALSE(QFileInfo::exists(app.jobFolder(queued)));
    engine().released = true;
    torrents().resume(queued);
    ASSERT_TRUE(app.settled(queued));
    EXPECT_EQ(app.job(queued).state, State::completed);
    // The rebuilt link has no "&dn=Show": it is made from the stored info hash, not kept from the
    // original source.
    EXPECT_EQ(engine().inspects.last(), "magnet:?xt=urn:btih:" + hash40);

    // Resuming the paused one downloads only what is missing.
    torrents().resume(running);
    ASSERT_TRUE(app.settled(running));
    EXPECT_EQ(app.job(running).state, State::completed);
    EXPECT_EQ(app.items().size(), 2);

    // Cancelling the running job ends it cancelled, without its folder.
    engine().released = false;
    const QUuid third = torrents().enqueue(app.draft(), {3}, std::nullopt, 0);
    ASSERT_TRUE(waitUntil([&] { return app.job(third).state == State::downloading; }));
    torrents().cancel(third);
    ASSERT_TRUE(app.settled(third));
    EXPECT_EQ(app.job(third).state, State::cancelled);
    EXPECT_FALSE(QFileInfo::exists(app.jobFolder(third)));

    // Quitting during a download leaves it interrupted.
    torrents().resume(third);
    ASSERT_TRUE(waitUntil([&] { return app.job(third).state == State::downloading; }));
    runTask(torrents().shutdown());
    EXPECT_EQ(app.job(third).state, State::interrupted);
    // After a shutdown a resume changes nothing, so no new run can start while the program is
    // ending.
    torrents().resume(third);
    EXPECT_EQ(app.job(third).state, State::interrupted);

    // The interrupted job is not in the list because it can still be resumed, so clearing leaves
    // one job. Clearing removes records and job folders, not the videos already in the library.
    EXPECT_EQ(torrents().clearableRecordIDs(), QList<QUuid>({running, queued}));
    torrents().clearRecords();
    EXPECT_EQ(torrents().jobs().size(), 1);
    EXPECT_FALSE(QFileInfo::exists(app.jobFolder(running)));
    EXPECT_EQ(app.items().size(), 2);
}

TEST_F(TorrentCoordinatorTest, MetadataRebuiltForAJobWithoutItsFolder)
{
    // A hash of 64 digits needs the "urn:btmh:1220" form of the link. The rebuilt source is
    // compared with this one below, so it has to be chosen by the length of the stored hash.
    const QString hash64 = QString(64, u'c');
    engine().metadata = showMetadata(hash64);
    const QString source = "magnet:?xt=urn:btmh:1220" + hash64;
    engine().holdDownloads = true;
    const QUuid running = torrents().enqueue(app.draft(source), {0}, std::nullopt, 0);
    const QUuid queued = torrents().enqueue(app.draft(source), {1}, std::nullopt, 0);
    ASSERT_TRUE(waitUntil([&] { return app.job(running).state == State::downloading; }));
    torrents().cancel(queued);
    EXPECT_FALSE(QFileInfo::exists(app.jobFolder(queued)));
    engine().released = true;
    ASSERT_TRUE(app.settled(running));
    torrents().pause(running); // completed: no change
    EXPECT_EQ(app.job(running).state, State::completed);

    // What the swarm answers now differs from the stored metadata in one size.
    engine().metadata.files[1].size = 2001;
    const int inspects = engine().inspects.size();
    torrents().resume(queued);
    ASSERT_TRUE(app.settled(queued));
    ASSERT_EQ(engine().inspects.size(), inspects + 1);
    EXPECT_EQ(engine().inspects.last(), source);
    EXPECT_EQ(app.job(queued).state, State::failed);
    EXPECT_EQ(app.job(queued).errorCode, "torrent_invalid_metadata");
    // The folder made for the rebuilt metadata is removed again after the mismatch, so the refused
    // metadata can't be picked up by the next resume.
    EXPECT_FALSE(QFileInfo::exists(app.jobFolder(queued)));
}

TEST_F(TorrentCoordinatorTest, ResumeOfACompletedJobOnlyForAFileThatLeftTheLibrary)
{
    const QUuid id = completedJob({0, 3});
    const int downloads = engine().downloads.size();
    // With both videos still in the library there is nothing to do, so the job stays completed and
    // no run starts.
    torrents().resume(id);
    EXPECT_EQ(app.job(id).state, State::completed);

    // A copy, because the job's entries change during the next run. Its id is needed at the end to
    // show that the new item has the old identity.
    const TorrentSelectedFile gone = app.job(id).files[1];
    for (const auto& [item, bytes] : app.items()) {
        if (item.id == gone.id) {
            app.downloads->deleteItem(item);
        }
    }
    ASSERT_EQ(app.items().size(), 1);
    torrents().resume(id);
    ASSERT_TRUE(app.settled(id));
    EXPECT_EQ(app.job(id).state, State::completed);
    // One more download, for index 3 alone: the file that is still in the library is not fetched
    // again.
    EXPECT_EQ(engine().downloads.size(), downloads + 1);
    EXPECT_EQ(engine().downloads.last()->selected, QList<qint64>({3}));
    const auto items = app.items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const auto& i) { return i.first.id == gone.id; }));
}

TEST_F(TorrentCoordinatorTest, PendingAdoptionBlocksCancelAndRemovalButNotPause)
{
    // The library records the key but cannot keep the file.
    engine().holdDownloads = true;
    const QUuid id = torrents().enqueue(app.draft(), {0}, std::nullopt, 0);
    ASSERT_TRUE(waitUntil([&] { return !engine().downloads.isEmpty(); }));
    // Pausing first gives a job at rest whose file isn't downloaded yet. The run with the blocked
    // destination then does the download and the validation, and stops at the hand-over.
    torrents().pause(id);
    ASSERT_TRUE(app.settled(id));
    engine().holdDownloads = false;
    app.runWithDestinationBlocked(id);
    // This is the state that needs protection: the adoption has begun and the only copy of the
    // file is still in the job folder. Removing that folder now would leave the library with a key
    // whose file is lost.
    EXPECT_TRUE(app.job(id).files[0].adoptionStarted);
    EXPECT_TRUE(QFileInfo::exists(app.jobFolder(id) + "/payload/0.mp4"));
    EXPECT_TRUE(torrents().hasPendingAdoption(app.job(id)));

    torrents().cancel(id);
    // The two refusals are reported in different ways: cancel() sets the coordinator's error code,
    // while removeRecord() throws. Pausing is allowed because it deletes nothing.
    EXPECT_EQ(torrents().errorCode(), "download_import_pending");
    EXPECT_EQ(app.job(id).state, State::failed);
    EXPECT_EQ(codeOf([&] { torrents().removeRecord(id); }), "download_import_pending");
    EXPECT_TRUE(torrents().clearableRecordIDs().isEmpty());
    EXPECT_FALSE(torrents().canRemoveForPrivacy(app.job(id).files[0].id));
    torrents().pause(id);
    EXPECT_EQ(app.job(id).state, State::paused);

    // The next run finishes the hand-over without downloading again.
    const int downloads = engine().downloads.size();
    torrents().resume(id);
    ASSERT_TRUE(app.settled(id));
    EXPECT_EQ(app.job(id).state, State::completed);
    EXPECT_EQ(engine().downloads.size(), downloads);
    EXPECT_EQ(app.items().size(), 1);
}

TEST_F(TorrentCoordinatorTest, StoppingTheRunningJobStartsTheNext)
{
    // The order of the two rounds matters. A cancelled job doesn't answer a new request for the
    // same file, but a paused one does. If pausing came first, the second round would get the old
    // job back instead of a new one.
    for (const State stop : {State::cancelled, State::paused}) {
        SCOPED_TRACE(TorrentJob::rawValue(stop).toStdString());
        engine().holdDownloads = true;
        // Downloads of both rounds are counted by the same engine, so the checks go by the
        // difference. Only one download starts at first, although two jobs are waiting.
        const int before = engine().downloads.size();
        const QUuid first = torrents().enqueue(app.draft(), {0}, std::nullopt, 0);
        const QUuid second = torrents().enqueue(app.draft(), {3}, std::nullopt, 0);
        ASSERT_TRUE(waitUntil([&] { return engine().downloads.size() == before + 1; }));
        stop == State::paused ? torrents().pause(first) : torrents().cancel(first);
        ASSERT_TRUE(waitUntil([&] { return engine().downloads.size() == before + 2; }))
            << TorrentJob::rawValue(app.job(first).state).toStdString() << " "
            << TorrentJob::rawValue(app.job(second).state).toStdString() << " " << engine().downloads.size() - before;
        EXPECT_EQ(engine().downloads.last()->selected, QList<qint64>({3}));
        EXPECT_EQ(app.job(first).state, stop);
        // Ends the second job as cancelled, so that the next round can request index 3 again and
        // find no worker running.
        torrents().cancel(second);
        ASSERT_TRUE(app.settled(second));
    }
}

TEST_F(TorrentCoordinatorTest, HandOverLetsTheEventLoopRunAndAPauseBetweenFiles)
{
    torrents().setHandOverTurnForTesting(0); // one file a turn
    const QUuid id = torrents().enqueue(app.draft(), {0, 1, 3}, std::nullopt, 0);
    int importedWhenPaused = -1;
    // Connected without a context object, so the connection would outlive the local variables it
    // refers to. It is cut by hand below, once the job has settled.
    QMetaObject::Connection watch = QObject::connect(&torrents(), &TorrentCoordinator::jobsChanged, [&] {
        const TorrentJob& job = app.job(id);
        const bool first = job.state == State::importing && job.files[0].imported;
        // The variable goes from -1 to 0 when the first import is seen, which keeps later signals
        // from starting a second timer. The timer then stores the number of files imported by the
        // time it runs.
        if (first && importedWhenPaused < 0) {
            importedWhenPaused = 0;
            // A timer, not a posted call: the window's timers and input must get their turn too.
            QTimer::singleShot(1, Qt::PreciseTimer, &torrents(), [&] {
                const TorrentJob& now = app.job(id);
                importedWhenPaused = int(std::count_if(now.files.begin(), now.files.end(),
                                                       [](const TorrentSelectedFile& f) { return f.imported; }));
                torrents().pause(id);
            });
        }
    });
    ASSERT_TRUE(app.settled(id));
    QObject::disconnect(watch);
    EXPECT_EQ(app.job(id).state, State::paused);
    // Exactly one file: the timer had its turn after the first file, before the second was handed
    // over. If the hand-over ran through in one go, this would be 3.
    EXPECT_EQ(importedWhenPaused, 1);
    EXPECT_EQ(app.items().size(), 1);

    const int downloads = engine().downloads.size();
    torrents().resume(id);
    ASSERT_TRUE(app.settled(id));
    EXPECT_EQ(app.job(id).state, State::completed);
    // The two remaining files were already downloaded and validated, so the second run only hands
    // them over.
    EXPECT_EQ(engine().downloads.size(), downloads);
    EXPECT_EQ(app.items().size(), 3);
    EXPECT_EQ(app.mediaFiles().size(), 3);
}

TEST_F(TorrentCoordinatorTest, MediaFolderOnAnotherFileSystemFailsAJobThatCanBeRemoved)
{
    const QString media = app.documents + "/Media";
    // The tmpfs is mounted before the job starts. It is another file system, so neither a rename
    // nor a hard link can move the payload there.
    QDir().mkpath(media);
    if (::mount("tmpfs", QFile::encodeName(media).constData(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    }
    const QUuid id = torrents().enqueue(app.draft(), {0, 3}, std::nullopt, 0);
    // Result and job are kept and checked after the unmount, because an ASSERT before it would
    // return and leave the mount in the temporary folder.
    const bool settled = app.settled(id);
    const TorrentJob failed = app.job(id);
    ::umount2(QFile::encodeName(media).constData(), MNT_DETACH);
    ASSERT_TRUE(settled);
    EXPECT_EQ(failed.state, State::failed);
    EXPECT_EQ(failed.errorCode, "torrent_storage_error");
    // The failure is found before the library has recorded a key, so there is no half-done
    // hand-over to protect. That is what allows the job to be cancelled and removed below.
    EXPECT_FALSE(torrents().hasPendingAdoption(failed));
    EXPECT_FALSE(app.downloads->originID(torrentSourceKey(failed.metadata.infoHash, 0)));

    // Nothing holds the job: cancelling takes the payload away, and the record can go.
    torrents().cancel(id);
    EXPECT_FALSE(torrents().errorCode());
    EXPECT_EQ(app.job(id).state, State::cancelled);
    EXPECT_FALSE(QFileInfo::exists(app.jobFolder(id)));
    EXPECT_EQ(codeOf([&] { torrents().removeRecord(id); }), "success");
    EXPECT_TRUE(torrents().jobs().isEmpty());
}

// Each point where a hand-over can be cut short: a later run ends with one library item, one
// file in the media folder, no second download and no second link.
TEST(TorrentHandOver, CutShortAtEachPoint)
{
    using Cut = std::function<void(Installation&, const QUuid& job)>;
    const auto payload = [](Installation& a, const QUuid& job) { return a.jobFolder(job) + "/payload/0.mp4"; };
    const auto destination = [](Installation& a, const QUuid& job) {
        return a.documents + "/Media/" + PersistedJson::uuidString(a.job(job).files[0].id) + ".mp4";
    };
    // The library records the key, then finds no file it can keep.
    const Cut recordOnly = [](Installation& a, const QUuid& job) { a.runWithDestinationBlocked(job); };
    const std::pair<const char*, Cut> points[] = {
        {"adoption begun, library untouched",
         [](Installation& a, const QUuid& job) {
             // Only the library side fails to save. The torrent journal already says that the
             // adoption has begun, while the library knows nothing of the key. Normal saving is
             // restored before the later run.
             a.downloads->setJournalWriterForTesting(
                 [](const QString&, const QByteArray&) { return std::make_error_code(std::errc::io_error); });
             a.torrents->resume(job);
             ASSERT_TRUE(a.settled(job));
             EXPECT_TRUE(a.job(job).files[0].adoptionStarted);
             a.downloads->setJournalWriterForTesting({});
         }},
        {"key recorded, file not moved", recordOnly},
        {"file linked into the media folder, not yet unlinked",
         [&](Installation& a, const QUuid& job) {
             // Starts from the recorded key with the payload still in the job folder, then adds
             // the second name by hand. This is what a move made of a link and an unlink leaves
             // when it stops between the two.
             recordOnly(a, job);
             ASSERT_EQ(::link(QFile::encodeName(payload(a, job)).constData(),
                              QFile::encodeName(destination(a, job)).constData()),
                       0);
         }},
        {"file moved, item not saved",
         [&](Installation& a, const QUuid& job) {
             // The rename does by hand what the finished move would have done, so the video is in
             // its place with no library item for it.
             recordOnly(a, job);
             ASSERT_TRUE(QFile::rename(payload(a, job), destination(a, job)));
         }},
        {"item saved, imported not saved",
         [](Installation& a, const QUuid& job) {
             // Every save after the one that recorded the start of the adoption fails.
             a.writeFailure = [&a, job](int) -> std::error_code {
                 return a.job(job).files[0].adoptionStarted ? std::make_error_code(std::errc::io_error) : std::error_code();
             };
             a.torrents->resume(job);
             // The job's own state isn't a good sign to wait for here, since its end can't be
             // saved. The test waits until the coordinator blocks itself for the storage failure
             // and the worker has gone.
             ASSERT_TRUE(waitUntil([&] { return a.torrents->storageBlockedForTesting() && !a.torrents->hasWorkerForTesting(); }));
             a.writeFailure = {};
             EXPECT_EQ(a.items().size(), 1);
         }},
    };
    for (const auto& [what, cut] : points) {
        SCOPED_TRACE(what);
        // A job paused during its download: the next run downloads, validates and hands over.
        QTemporaryDir fresh;
        Installation b{fresh.path()};
        b.start();
        b.engine.holdDownloads = true;
        const QUuid id = b.torrents->enqueue(b.draft(), {0}, std::nullopt, 0);
        ASSERT_TRUE(waitUntil([&] { return !b.engine.downloads.isEmpty(); }));
        b.torrents->pause(id);
        ASSERT_TRUE(b.settled(id));
        ASSERT_EQ(b.job(id).state, State::paused);
        b.engine.holdDownloads = false;
        cut(b, id);

        b.restart(); // a crash here is the same as a restart: the files are all that is left
        // The scripted engine survives the restart with its count, so the number is taken here and
        // must not grow. The payload was complete and validated before the cut.
        const int downloadsBefore = b.engine.downloads.size();
        b.torrents->resume(id);
        ASSERT_TRUE(b.settled(id));
        EXPECT_EQ(b.job(id).state, State::completed) << b.job(id).errorCode.value_or("").toStdString();
        EXPECT_EQ(b.engine.downloads.size(), downloadsBefore);
        const auto items = b.items();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].first.id, b.job(id).files[0].id);
        EXPECT_EQ(items[0].second, FakeTorrentEngine::contentOf(0, 1000));
        // One file under the item's own name: neither a second copy nor a temporary file may be
        // left in the media folder.
        EXPECT_EQ(b.mediaFiles(), QStringList({PersistedJson::uuidString(items[0].first.id) + ".mp4"}));
        struct stat st;
        ASSERT_EQ(::lstat(QFile::encodeName(destination(b, id)).constData(), &st), 0);
        // For the point that left two names for one file this shows that the old name was removed,
        // not just ignored.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(entries(b.jobFolder(id)), QStringList({"metadata.torrent"}));
    }
}

// A move into the media folder cut short between its link and its unlink leaves the payload
// with a second link; the worker refuses such a folder, so the link goes before it runs.
TEST(TorrentHandOver, LeftoverLinkNeverReachesTheWorker)
{
    QTemporaryDir dir;
    Installation a{dir.path()};
    a.start();
    a.engine.holdDownloads = true;
    const QUuid id = a.torrents->enqueue(a.draft(), {0, 3}, std::nullopt, 0);
    ASSERT_TRUE(waitUntil([&] { return !a.engine.downloads.isEmpty(); }));
    a.torrents->pause(id);
    ASSERT_TRUE(a.settled(id));
    a.engine.holdDownloads = false;
    // Both files are downloaded and validated by this run, which then stops at the first
    // hand-over. Index 3 is still in the job folder afterwards.
    a.runWithDestinationBlocked(id);

    const QString payload = a.jobFolder(id) + "/payload/0.mp4";
    const QString destination = a.documents + "/Media/" + PersistedJson::uuidString(a.job(id).files[0].id) + ".mp4";
    ASSERT_EQ(::link(QFile::encodeName(payload).constData(), QFile::encodeName(destination).constData()), 0);
    // With index 3 gone the next run has to call the worker again, while index 0 still has its
    // second name. Without this step the run would go straight to the hand-over and the worker
    // would never see the folder.
    ASSERT_TRUE(QFile::remove(a.jobFolder(id) + "/payload/3.mp4")); // must be downloaded again

    a.restart();
    a.torrents->resume(id);
    ASSERT_TRUE(a.settled(id));
    EXPECT_EQ(a.job(id).state, State::completed) << a.job(id).errorCode.value_or("").toStdString();
    // Index 0 is handed over from the file that was linked, so the worker is asked for index 3
    // alone.
    EXPECT_EQ(a.engine.downloads.last()->selected, QList<qint64>({3}));
    EXPECT_EQ(a.items().size(), 2);
    struct stat st;
    ASSERT_EQ(::lstat(QFile::encodeName(destination).constData(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
}

TEST_F(TorrentCoordinatorTest, StorageFailureWhileRecordingTheEndBlocksFurtherJobs)
{
    const QUuid first = torrents().enqueue(app.draft(), {0}, std::nullopt, 0);
    const QUuid second = torrents().enqueue(app.draft(), {1}, std::nullopt, 0);
    // The run starts from the event loop; from now on nothing reaches the disk.
    const QByteArray onDisk = readFile(journalPath());
    app.writeFailure = [](int) { return std::make_error_code(std::errc::no_space_on_device); };
    ASSERT_TRUE(waitUntil([&] { return torrents().storageBlockedForTesting() && !torrents().hasWorkerForTesting(); }));
    EXPECT_EQ(torrents().errorCode(), "torrent_storage_error");
    // These states exist in memory alone. The first job shows the failure although it couldn't be
    // saved, and the second is interrupted instead of being started, because its progress couldn't
    // be recorded either.
    EXPECT_EQ(app.job(first).state, State::failed);
    EXPECT_EQ(app.job(first).errorCode, "torrent_storage_error");
    EXPECT_EQ(app.job(second).state, State::interrupted);
    EXPECT_EQ(readFile(journalPath()), onDisk);
    EXPECT_TRUE(engine().downloads.isEmpty());

    // A later successful save lifts the block.
    app.writeFailure = {};
    // Resuming saves the journal, and that success is what lets jobs run again. No separate call
    // is needed.
    torrents().resume(second);
    ASSERT_TRUE(app.settled(second));
    EXPECT_EQ(app.job(second).state, State::completed);
}

TEST_F(TorrentCoordinatorTest, PrivacyAndPreviewPositions)
{
    // An id that belongs to no job is no obstacle: it may be removed, and removing it does
    // nothing.
    EXPECT_TRUE(torrents().canRemoveForPrivacy(QUuid::createUuid()));
    EXPECT_NO_THROW(torrents().removeRecordsForPrivacy(QUuid::createUuid()));

    engine().holdDownloads = true;
    const QUuid id = torrents().enqueue(app.draft(), {0, 1}, std::nullopt, 0);
    const QUuid fileID = app.job(id).files[0].id;
    EXPECT_FALSE(torrents().canRemoveForPrivacy(fileID));
    EXPECT_EQ(codeOf([&] { torrents().removeRecordsForPrivacy(fileID); }), "private_item_busy");

    // Preview positions of a file not yet in the library live in the journal.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Only the first of these four counts. The second is ten seconds older, the third carries no
    // time to compare, and the fourth is newer but has 0 as its second number. So a position needs
    // valid numbers and a later time to replace the stored one.
    torrents().recordPreviewProgress(fileID, PortableResumeState(5, 100, 1, now));
    torrents().recordPreviewProgress(fileID, PortableResumeState(2, 100, 1, now.addSecs(-10)));
    torrents().recordPreviewProgress(fileID, PortableResumeState(9, 100, 1));
    torrents().recordPreviewProgress(fileID, PortableResumeState(9, 0, 1, now.addSecs(10)));
    EXPECT_EQ(torrents().previewResume(fileID), PortableResumeState(5, 100, 1, now));
    EXPECT_TRUE(readFile(journalPath()).contains("previewResume"));

    ASSERT_TRUE(waitUntil([&] { return app.job(id).state == State::downloading; }));
    torrents().pause(id);
    EXPECT_FALSE(torrents().canRemoveForPrivacy(fileID)); // still running until it stopped
    ASSERT_TRUE(app.settled(id));
    EXPECT_TRUE(torrents().canRemoveForPrivacy(fileID));
    // Asking for one file removes the whole job with its folder, including the other file it had
    // selected. That is why the job must not be running.
    torrents().removeRecordsForPrivacy(fileID);
    EXPECT_TRUE(torrents().jobs().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(app.jobFolder(id)));

    // Once a file is in the library, its position is the item's.
    engine().holdDownloads = false;
    const QUuid done = completedJob({0});
    const QUuid itemID = app.job(done).files[0].id;
    // The time is later than the earlier ones, and the position goes to the library item. The
    // job's own field stays empty, so there is one place that holds the position.
    torrents().recordPreviewProgress(itemID, PortableResumeState(7, 100, 1, now.addSecs(20)));
    EXPECT_EQ(app.library->entries().first().resume, PortableResumeState(7, 100, 1, now.addSecs(20)));
    EXPECT_EQ(torrents().previewResume(itemID), PortableResumeState(7, 100, 1, now.addSecs(20)));
    EXPECT_FALSE(app.job(done).files[0].previewResume);
}

// The group a job was added to is deleted while the job downloads: its video ends up in no
// group, and the job completes instead of failing for good on the missing group.
TEST_F(TorrentCoordinatorTest, AJobWhoseGroupWasDeletedFinishesWithoutAGroup)
{
    const QUuid group = app.library->groups().createGroup("Shows", LibraryGroup::Icon::tv);
    engine().holdDownloads = true;
    const QUuid id = torrents().enqueue(app.draft(), {0}, group, 0);
    ASSERT_TRUE(waitUntil([&] { return app.job(id).state == State::downloading; }));
    // The group is removed after the job has stored it and before the hand-over uses it, so the
    // missing group is first noticed while importing.
    app.library->groups().removeGroup(group);
    engine().released = true;
    ASSERT_TRUE(app.settled(id));
    EXPECT_EQ(app.job(id).state, State::completed);
    EXPECT_FALSE(app.job(id).errorCode);
    ASSERT_EQ(app.items().size(), 1);
    EXPECT_EQ(app.items()[0].first.id, app.job(id).files[0].id);
    EXPECT_FALSE(app.library->groups().groupID(app.job(id).files[0].id));
}

// The scripted engine, except that downloads go through the real engine to a stand-in worker
// program that reports the error code written in "code" beside it.
class WorkerDownloads : public FakeTorrentEngine {
public:
    explicit WorkerDownloads(const QString& folder)
        : m_real(folder + "/TorrentRuntime", folder + "/DownloadRuntime")
    {
        // The program reads its input to the end, so the engine can write its whole request, then
        // prints one error event and exits with 1. The code is read from the file on each run, so
        // a test can change the answer without writing the program again.
        writeFile(folder + "/TorrentRuntime/x86_64/swarmlet",
                  "#!/bin/sh\ncat > /dev/null\nprintf '{\"event\":\"error\",\"code\":\"%s\"}\\n' \"$(cat '"
                      + QFile::encodeName(folder) + "/TorrentRuntime/code')\"\nexit 1\n",
                  true);
    }

    // Only the download is passed on. Resolving a link and measuring a duration stay scripted, so
    // no real runtime is needed for them.
    QCoro::Task<void> download(TorrentMetadata metadata, QList<qint64> selected, qint64 uploadLimit, QString directory,
                               ProgressHandler progress, CancellationToken token) override
    {
        return m_real.download(std::move(metadata), std::move(selected), uploadLimit, std::move(directory),
                               std::move(progress), std::move(token));
    }

private:
    BundledTorrentEngine m_real;
};

// A failure the worker program reports with one of its own codes is what the job shows.
TEST(TorrentWorkerFailures, TheWorkersOwnCodesReachTheJob)
{
    QTemporaryDir dir;
    // Declared before the installation, which refers to it, so that it is destroyed afterwards. It
    // has to be set as the engine in use before start(), since the coordinator takes its engine
    // when it is made.
    WorkerDownloads engine(dir.path());
    engine.metadata = showMetadata();
    Installation app(dir.path() + "/app");
    app.engineInUse = &engine;
    app.start();
    std::optional<QUuid> id;
    for (const char* code : {"disk_full", "torrent_metadata_timeout", "torrent_invalid_source", "torrent_invalid_metadata",
                             "torrent_invalid_selection", "torrent_failed", "invalid_media"}) {
        writeFile(dir.path() + "/TorrentRuntime/code", code);
        // The first code comes from a new job and the others from resuming that same job. This
        // also shows that a failed job can be resumed and that its error code is replaced by the
        // one of the latest run.
        if (id) {
            app.torrents->resume(*id);
        } else {
            id = app.torrents->enqueue(app.draft(), {0}, std::nullopt, 0);
        }
        ASSERT_TRUE(app.settled(*id)) << code;
        EXPECT_EQ(app.job(*id).state, State::failed) << code;
        EXPECT_EQ(app.job(*id).errorCode, QString::fromLatin1(code));
    }
    EXPECT_TRUE(app.items().isEmpty());
}

// Adding a torrent again answers an earlier job of it only while that job still stands for the
// chosen files; otherwise a new job downloads them again.
TEST(TorrentReAdd, AnEarlierJobAnswersOnlyWhileItStandsForTheFiles)
{
    struct Earlier {
        QUuid id;
        TorrentDraft again; // the new request, resolved where the case says
    };
    const auto running = [](Installation& a) {
        // The hold stays on after this returns, so the job can't complete before the case has
        // paused or cancelled it.
        a.engine.holdDownloads = true;
        const QUuid id = a.torrents->enqueue(a.draft(), {0}, std::nullopt, 0);
        EXPECT_TRUE(waitUntil([&] { return a.job(id).state == State::downloading; }));
        return id;
    };
    const auto completed = [](Installation& a) {
        const QUuid id = a.torrents->enqueue(a.draft(), {0}, std::nullopt, 0);
        EXPECT_TRUE(a.settled(id));
        return id;
    };
    struct Case {
        const char* what;
        std::function<Earlier(Installation&)> earlier;
        bool answered;
    };
    const QList<Case> cases = {
        {"paused",
         [&](Installation& a) {
             const QUuid id = running(a);
             a.torrents->pause(id);
             EXPECT_TRUE(a.settled(id));
             return Earlier{id, a.draft()};
         },
         true},
        {"completed, its video in the library", [&](Installation& a) { return Earlier{completed(a), a.draft()}; }, true},
        {"cancelled",
         [&](Installation& a) {
             const QUuid id = running(a);
             a.torrents->cancel(id);
             EXPECT_TRUE(a.settled(id));
             return Earlier{id, a.draft()};
         },
         false},
        {"cancelled, its run still stopping",
         [&](Installation& a) {
             const QUuid id = running(a);
             // The draft is made before the cancel because resolving runs the event loop, which
             // would let the stopped run finish. Made in this order, the job is still in the
             // downloading state when the new request arrives.
             const TorrentDraft again = a.draft();
             a.torrents->cancel(id);
             EXPECT_EQ(a.job(id).state, State::downloading);
             return Earlier{id, again};
         },
         false},
        {"completed, its video deleted from the library",
         [&](Installation& a) {
             const QUuid id = completed(a);
             a.downloads->deleteItem(a.library->entries().first());
             return Earlier{id, a.draft()};
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        Installation a{dir.path()};
        a.start();
        const Earlier earlier = c.earlier(a);
        // Released only after the earlier job has reached its state. From here on the download of
        // a new job can finish.
        a.engine.released = true;
        const int downloads = a.engine.downloads.size();
        const QUuid id = a.torrents->enqueue(earlier.again, {0}, std::nullopt, 0);
        if (c.answered) {
            EXPECT_EQ(id, earlier.id);
            EXPECT_EQ(a.torrents->jobs().size(), 1);
            // The answered request has no use for its draft, so the draft's folder is removed with
            // it.
            EXPECT_FALSE(QFileInfo::exists(a.torrentsFolder + "/Drafts/" + PersistedJson::uuidString(earlier.again.id)));
            continue;
        }
        ASSERT_NE(id, earlier.id);
        // Both jobs are waited for, because in one case the earlier run is still stopping when the
        // new job is added.
        ASSERT_TRUE(a.settled(id) && a.settled(earlier.id));
        EXPECT_EQ(a.job(id).state, State::completed) << a.job(id).errorCode.value_or("").toStdString();
        EXPECT_EQ(a.engine.downloads.size(), downloads + 1);
        const auto items = a.items();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0].first.id, a.job(id).files[0].id);
        EXPECT_EQ(items[0].second, FakeTorrentEngine::contentOf(0, 1000));
    }
}

// What the finished-file validation refuses never reaches the library, and a full-size payload
// of a download that was stopped is downloaded (checked again) before it is validated.
TEST_F(TorrentCoordinatorTest, OnlyFinishedAndValidatedPayloadsBecomeVideos)
{
    // The validation of index 3 is made to fail while index 0 passes. The job selects both, so the
    // test can tell whether a validated file is handed over before the others are checked.
    engine().duration = [](const QString& file) -> std::optional<double> {
        if (file.endsWith("/3.mp4")) {
            throw LibraryFailure(QStringLiteral("invalid_media"));
        }
        return 4.0;
    };
    const QUuid refused = torrents().enqueue(app.draft(), {0, 3}, std::nullopt, 0);
    ASSERT_TRUE(app.settled(refused));
    EXPECT_EQ(app.job(refused).state, State::failed);
    EXPECT_EQ(app.job(refused).errorCode, "invalid_media");
    EXPECT_TRUE(app.job(refused).files[0].validated);
    EXPECT_FALSE(app.job(refused).files[1].validated);
    // Nothing is imported although index 0 was validated: the hand-over waits until the validation
    // of the whole selection has passed.
    EXPECT_TRUE(app.items().isEmpty());
    EXPECT_TRUE(app.mediaFiles().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(app.jobFolder(refused) + "/payload/3.mp4"));

    // Paused during its download: the worker had already made the file at its full size.
    engine().holdDownloads = true;
    const QUuid paused = torrents().enqueue(app.draft(), {1}, std::nullopt, 0);
    ASSERT_TRUE(waitUntil([&] { return engine().downloads.size() == 2; }));
    torrents().pause(paused);
    ASSERT_TRUE(app.settled(paused));
    // 2000 zero bytes, exactly the size of index 1. If the size were taken as proof of a finished
    // download, these zeros would be validated and imported.
    writeFile(app.jobFolder(paused) + "/payload/1.mkv", QByteArray(2000, '\0'));
    engine().holdDownloads = false;
    torrents().resume(paused);
    ASSERT_TRUE(app.settled(paused));
    EXPECT_EQ(app.job(paused).state, State::completed);
    // The third download is the one after the resume; the first belongs to the refused job and the
    // second was stopped. The content check below shows that the zeros were replaced.
    ASSERT_EQ(engine().downloads.size(), 3);
    EXPECT_EQ(engine().downloads.last()->selected, QList<qint64>({1}));
    const auto items = app.items();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].second, FakeTorrentEngine::contentOf(1, 2000));
}

// A video the library already held for the job, deleted while the job downloads its other
// files: the run ends "download_file_missing" without counting it as imported, and resuming
// downloads it again under its old identity.
TEST_F(TorrentCoordinatorTest, AVideoDeletedDuringTheRunIsDownloadedAgain)
{
    const QUuid earlier = completedJob({0});
    const QUuid held = app.job(earlier).files[0].id;
    engine().holdDownloads = true;
    const QUuid id = torrents().enqueue(app.draft(), {0, 3}, std::nullopt, 0);
    ASSERT_TRUE(waitUntil([&] { return engine().downloads.size() == 2; }));
    // The library already has index 0, so the job counts it as imported from the start, under the
    // id of the earlier job, and asks the engine for index 3 alone.
    EXPECT_EQ(engine().downloads.last()->selected, QList<qint64>({3}));
    EXPECT_EQ(app.job(id).files[0].id, held);
    EXPECT_TRUE(app.job(id).files[0].imported);
    app.downloads->deleteItem(app.library->entries().first());
    engine().released = true;
    ASSERT_TRUE(app.settled(id));
    EXPECT_EQ(app.job(id).state, State::failed);
    EXPECT_EQ(app.job(id).errorCode, "download_file_missing");
    // The marks are taken back so that the file is treated as not downloaded. If they stayed, the
    // resume would pass over the file and the job would complete without it.
    EXPECT_FALSE(app.job(id).files[0].imported);
    EXPECT_FALSE(app.job(id).files[0].validated);
    EXPECT_FALSE(app.job(id).hashCompleted);
    // Index 3 was downloaded but not handed over, since the missing file ended the run first.
    EXPECT_TRUE(app.items().isEmpty());

    torrents().resume(id);
    ASSERT_TRUE(app.settled(id));
    EXPECT_EQ(app.job(id).state, State::completed);
    // The payload of index 3 is still in the job folder from the failed run, so only index 0 is
    // fetched.
    EXPECT_EQ(engine().downloads.last()->selected, QList<qint64>({0}));
    const auto items = app.items();
    ASSERT_EQ(items.size(), 2);
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const auto& i) {
        return i.first.id == held && i.second == FakeTorrentEngine::contentOf(0, 1000);
    }));
}

// The helper half of the test below: runs a job until the journal write named by
// QUORVEL_TORRENT_KILL_AT, then dies by SIGKILL right after that write reached the disk.
TEST(TorrentCrashHelper, RunUntilKilled)
{
    const QByteArray root = qgetenv("QUORVEL_TORRENT_CRASH_ROOT");
    // In a normal test run the variable isn't set, and the test passes without doing anything.
    if (root.isEmpty()) {
        return; // only as a helper process
    }
    const QByteArray killAt = qgetenv("QUORVEL_TORRENT_KILL_AT");
    Installation app{QString::fromUtf8(root)};
    app.start();
    if (killAt == "nextTurnBegun") {
        app.torrents->setHandOverTurnForTesting(0); // one file a turn
    }
    // Replaces the writer that start() installed. It saves in the same way, through a temporary
    // file and a rename, and looks at the saved text afterwards, so the kill comes when the new
    // journal is already in place.
    app.torrents->setJournalWriterForTesting([&](const QString& path, const QByteArray& bytes) {
        writeFile(path + ".tmp", bytes);
        ::rename(QFile::encodeName(path + ".tmp").constData(), QFile::encodeName(path).constData());
        const bool imported = bytes.contains("\"imported\":true");
        // The condition on "imported" keeps this to the time before the first file is in the
        // library. By then the torrent journal says that the adoption has begun, and the library
        // hasn't been asked yet.
        if (killAt == "adoptionStarted" && bytes.contains("\"adoptionStarted\":true") && !imported) {
            ::raise(SIGKILL);
        }
        // The first file imported and, in the same save, the second one begun.
        if (killAt == "nextTurnBegun" && imported && bytes.count("\"adoptionStarted\":true") == 2) {
            ::raise(SIGKILL);
        }
        return std::error_code();
    });
    app.downloads->setJournalWriterForTesting([&](const QString& path, const QByteArray& bytes) {
        writeFile(path + ".tmp", bytes);
        ::rename(QFile::encodeName(path + ".tmp").constData(), QFile::encodeName(path).constData());
        // This is the other journal, the download coordinator's. The kill comes right after it
        // recorded the source key, before the file is moved.
        if (killAt == "origin" && bytes.contains("bt:")) {
            ::raise(SIGKILL);
        }
        return std::error_code();
    });
    const QUuid id = app.torrents->enqueue(app.draft(), {0, 3}, std::nullopt, 0);
    // The result isn't needed: if the wait returns at all, the kill didn't happen. The failure
    // below then ends the helper with a normal exit, which the parent can tell from a crash.
    waitUntil([&] { return !app.job(id).isActive(); });
    FAIL() << "not killed";
}

TEST(TorrentCrash, KilledDuringTheHandOver)
{
    for (const char* point : {"adoptionStarted", "origin", "nextTurnBegun"}) {
        SCOPED_TRACE(point);
        QTemporaryDir dir;
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QUORVEL_TORRENT_CRASH_ROOT", dir.path());
        environment.insert("QUORVEL_TORRENT_KILL_AT", point);
        helper.setProcessEnvironment(environment);
        // The helper is this same test program, limited to the helper test by the filter. The two
        // environment variables tell it which folder to use and where to die.
        helper.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TorrentCrashHelper.*"});
        ASSERT_TRUE(helper.waitForFinished(60000));
        // QProcess reports a process ended by a signal as a crash. A normal exit means that the
        // kill point was never reached, and the helper's output is then shown.
        ASSERT_EQ(helper.exitStatus(), QProcess::CrashExit) << helper.readAll().toStdString();

        Installation app{dir.path()};
        // Opens the folders the dead process left. No shutdown has run on them, so the job was
        // never saved as interrupted: the start-up has to do that itself.
        app.start();
        ASSERT_EQ(app.torrents->jobs().size(), 1);
        const TorrentJob job = app.torrents->jobs().first();
        EXPECT_EQ(job.state, State::interrupted);
        app.torrents->resume(job.id);
        ASSERT_TRUE(app.settled(job.id));
        EXPECT_EQ(app.job(job.id).state, State::completed) << app.job(job.id).errorCode.value_or("").toStdString();
        // This engine is new in this process, so an empty list means that the resumed job
        // downloaded nothing. Both payloads were finished before the kill, and the run takes them
        // from disk.
        EXPECT_TRUE(app.engine.downloads.isEmpty());
        const auto items = app.items();
        ASSERT_EQ(items.size(), 2);
        // The job was copied before the resume, so the ids are those from the journal of the dead
        // process. Finding the items under them shows that no file was given a new identity.
        for (const TorrentSelectedFile& file : job.files) {
            const auto found = std::find_if(items.begin(), items.end(), [&](const auto& i) { return i.first.id == file.id; });
            ASSERT_NE(found, items.end());
            EXPECT_EQ(found->second, FakeTorrentEngine::contentOf(file.index, file.size));
        }
        EXPECT_EQ(app.mediaFiles().size(), 2);
        EXPECT_EQ(entries(app.jobFolder(job.id)), QStringList({"metadata.torrent"}));
    }
}
