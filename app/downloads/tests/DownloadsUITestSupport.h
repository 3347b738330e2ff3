/*
 * Builds and tears down one downloads window with everything it needs, inside folders that vanish
 * afterwards. The constructor points the process environment at the private home; a test may then
 * set the hooks or seed a journal before start() creates service, state, library window and
 * downloads controller, in that order because later ones are built on earlier ones. The factories
 * given to the controller leave borrowed engine pointers behind, through which a test scripts the
 * downloads. stop() takes the objects down in reverse but keeps the folders, so start() can run
 * again on the same data.
 */
#pragma once
// The downloads interface over a real library (service, database, managed files) in a private
// home, the real library window controller, and scripted engines for both download kinds.

#include "app/downloads/DownloadWindowController.h"
#include "app/downloads/DownloadWindowState.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowController.h"
#include "app/library/tests/LibraryTestSupport.h"
#include "data/MediaLibraryService.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "downloads/tests/FakeTorrentEngine.h"
#include "platform/testsupport/TaskSupport.h"
#include "platform/testsupport/TestSupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace quorvel::test {

// torrentMagnet reads this string while it is itself being initialized, so this definition has to
// come first.
inline const QString torrentHash = QStringLiteral("00112233445566778899aabbccddeeff00112233");
inline const QString torrentMagnet = QStringLiteral("magnet:?xt=urn:btih:") + torrentHash + QStringLiteral("&dn=Show");

inline TorrentMetadata showMetadata()
{
    return TorrentMetadata{torrentHash,
                           QStringLiteral("Show"),
                           {{0, "Show/one.mp4", 1000, true},
                            {1, "Show/two.mkv", 2000, true},
                            {2, "Show/notes.txt", 5, false},
                            {3, "Show/three.mp4", 3000, true}}};
}

// The number is padded with zeros to six digits: 7 gives the id "video000007" and the title "Title
// video000007". Passing std::nullopt makes a video without a duration.
inline DownloadVideo testVideo(int n, std::optional<double> duration = 42.0)
{
    const QString id = QStringLiteral("video%1").arg(n, 6, 10, QLatin1Char('0'));
    return DownloadVideo(id, QStringLiteral("Title ") + id, duration, {1080, 720}, 1080);
}

// One installation: a private home whose folders the controller finds through the platform layer.
class DownloadsInstallation {
public:
    // Declared first because the initializers of home and documents call it. It is therefore
    // destroyed last, so the folder outlasts the other members.
    QTemporaryDir temp;
    QString home = temp.filePath("home");
    QString support;
    QString documents = temp.filePath("documents");
    std::unique_ptr<MediaLibraryService> service;
    std::unique_ptr<DownloadWindowState> state;
    ScriptedPlayer player;
    std::unique_ptr<LibraryWindowController> window;
    std::unique_ptr<DownloadWindowController> controller;
    // Borrowed: the factory in start() sets it when the controller asks for an engine, and the
    // returned unique_ptr is the owner. Null until then.
    FakeDownloadEngine* siteEngine = nullptr;
    FakeTorrentEngine* torrentEngine = nullptr;
    QList<QUuid> played;
    bool fakeEngines = true;
    // Runs in start() after the scripted factories are filled in and before the controller takes
    // them, so it can replace or wrap either one.
    std::function<void(DownloadWindowController::Engines&)> engines;
    // Runs on the new library service before the controller exists.
    std::function<void(MediaLibraryService&)> prepareService;

    DownloadsInstallation()
    {
        // These variables belong to the whole process and stay set afterwards. They must be in
        // place before start(), because the controller is not handed a path.
        qputenv("HOME", home.toUtf8());
        qputenv("XDG_DATA_HOME", (home + "/.local/share").toUtf8());
        qputenv("XDG_CONFIG_HOME", (home + "/.config").toUtf8());
        qputenv("XDG_CACHE_HOME", (home + "/.cache").toUtf8());
        support = home + "/.local/share/com.ploxa.quorvel";
    }
    ~DownloadsInstallation() { stop(); }

    QString downloadsFolder() const { return support + "/Downloads"; }
    QString torrentsFolder() const { return support + "/Torrents"; }

    void start()
    {
        service = std::make_unique<MediaLibraryService>(support, documents, true);
        if (prepareService) {
            prepareService(*service);
        }
        state = std::make_unique<DownloadWindowState>();
        window = std::make_unique<LibraryWindowController>(
            *state, service.get(), player,
            [this](const QUrl&, const MediaLibraryItem& item) { played << item.id; }, [] {});
        DownloadWindowController::Engines made;
        if (fakeEngines) {
            made.download = [this](const QString&) {
                auto engine = std::make_unique<FakeDownloadEngine>();
                siteEngine = engine.get();
                return engine;
            };
            made.torrent = [this](const QString&, const QString&) {
                auto engine = std::make_unique<FakeTorrentEngine>();
                engine->metadata = showMetadata();
                torrentEngine = engine.get();
                return engine;
            };
        }
        if (engines) {
            engines(made);
        }
        controller = std::make_unique<DownloadWindowController>(nullptr, *window, *state, std::move(made));
    }

    void stop()
    {
        if (controller) {
            // The shutdown has to finish while window, state and service still exist, since the
            // controller was built on them. A second stop() finds null pointers and does nothing.
            runTask(controller->shutdown(), 30000);
            controller.reset();
        }
        window.reset();
        state.reset();
        service.reset();
    }

    DownloadCoordinator& manager() const { return *controller->manager(); }
    TorrentCoordinator& torrents() const { return *controller->torrentCoordinator(); }

    // Writes a website journal with these jobs before start().
    void seedJobs(const QList<DownloadJob>& jobs)
    {
        DownloadCoordinator::Journal journal;
        journal.jobs = jobs;
        writeFile(downloadsFolder() + "/downloads.json", QJsonDocument(journal.toJson()).toJson(QJsonDocument::Compact));
    }

    // Each call makes a new id, so two jobs with the same n share the video but remain different
    // jobs.
    static DownloadJob job(int n, DownloadJob::State state, std::optional<QString> code = std::nullopt,
                           std::optional<QString> relativeFile = std::nullopt)
    {
        DownloadJob job;
        job.id = QUuid::createUuid();
        job.video = testVideo(n);
        job.quality = 1080;
        job.added = QDateTime::currentDateTimeUtc();
        job.state = state;
        job.errorCode = std::move(code);
        job.relativeFile = std::move(relativeFile);
        return job;
    }

    // A torrent job made through the coordinator; held while downloading unless let go.
    QUuid torrentJob(const QSet<qint64>& selected = {0, 3}, bool hold = true)
    {
        // Set before enqueue, so that the download cannot start without the hold. Needs start()
        // with the scripted engines, which is what fills torrentEngine.
        torrentEngine->holdDownloads = hold;
        const TorrentDraft draft = *runTask(torrents().resolve(torrentMagnet));
        return torrents().enqueue(draft, selected, std::nullopt, 1000);
    }

    // Returns null for an unknown id. The pointer refers to the list's own element, so look the
    // job up again after anything that may change the list.
    const TorrentJob* torrentJobWith(const QUuid& id) const
    {
        for (const TorrentJob& job : torrents().jobs()) {
            if (job.id == id) {
                return &job;
            }
        }
        return nullptr;
    }
};

} // namespace quorvel::test
