// End to end, offline: a real libtorrent seeder on 127.0.0.1, the real worker program and the
// real ffprobe. A ".torrent" file (peers through a loopback tracker) and a magnet link (the
// seeder named by "x.pe") become library items whose bytes equal the seeder's, in their group.

#include "SwarmletHarness.h"

#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "downloads/BundledTorrentEngine.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "downloads/tests/CoordinatorTestSupport.h"
#include "downloads/tests/FakeDownloadEngine.h"
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TaskSupport.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <libtorrent/torrent_info.hpp>

using namespace quorvel;
using namespace quorvel::test;
namespace st = quorvel::swarmlet::test;
using State = TorrentJob::State;

namespace {

// Renders a test pattern of 2 seconds at 10 frames a second, so 20 frames, and hands back the
// file's bytes, since st::FileSpec takes contents and not paths. The test asserts that the bytes
// aren't empty before it builds a torrent from them.
std::string clip(const QString& folder, const QString& name, const QStringList& codec)
{
    const QString path = MediaFixtures::ffmpeg(
        folder + "/" + name, QStringList{"-f", "lavfi", "-i", "testsrc=size=96x64:rate=10:duration=2"} + codec);
    return readFile(path).toStdString();
}

// Members are built in declared order and later ones lean on earlier ones: the paths on dir,
// library on the paths, downloads on library and siteEngine, torrents on downloads, the library's
// groups and engine. Reordering them would hand over objects that aren't built yet.
class TorrentEndToEnd : public ::testing::Test {
protected:
    // GoogleTest runs this once before the suite's first test, so it takes effect before a seeder,
    // tracker or worker is started.
    static void SetUpTestSuite() { st::enterLoopbackOnlyNetwork(); }

    QTemporaryDir dir;
    QString support = dir.path() + "/support";
    QString documents = dir.path() + "/documents";
    FakeDownloadEngine siteEngine;
    BundledTorrentEngine engine{resourcesDir() + "/TorrentRuntime", resourcesDir() + "/DownloadRuntime"};
    MediaLibraryService library{support, documents, false};
    DownloadCoordinator downloads{support + "/Downloads", documents, library, siteEngine};
    TorrentCoordinator torrents{support + "/Torrents", downloads, library.groups(), engine};

    // A destructor's body runs before its members are destroyed, so the shutdown can still reach
    // downloads, library and engine.
    ~TorrentEndToEnd() override { runTask(torrents.shutdown()); }

    // Downloads the videos of `source` into a new group and checks every item against the
    // seeder's bytes.
    void downloadAll(const QString& source, const st::MadeTorrent& made)
    {
        TorrentDraft draft;
        try {
            draft = *runTask(torrents.resolve(source), 90000);
        } catch (const LibraryFailure& failure) {
            // FAIL and the ASSERT macros return from this helper alone, which is why it returns
            // void; the calling test goes on and has to check the library itself.
            FAIL() << "resolve: " << failure.code().toStdString();
        }
        EXPECT_EQ(draft.metadata.infoHash.size(), 40);
        QSet<qint64> videos;
        for (const TorrentFile& file : draft.metadata.files) {
            if (file.isVideo) {
                videos.insert(file.index);
            }
        }
        // notes.txt must not carry the video flag, which leaves two of the three files.
        ASSERT_EQ(videos.size(), 2);
        const QUuid group = library.groups().createGroup(QString::fromStdString(made.info->name()), LibraryGroup::Icon::film);
        const QUuid id = torrents.enqueue(draft, videos, group, 0);
        // On the second call the list already holds the first, finished job, so the id has to
        // match before inactivity counts. The isEmpty test guards last().
        ASSERT_TRUE(waitUntil(
            [&] {
                return !torrents.jobs().isEmpty() && torrents.jobs().last().id == id && !torrents.jobs().last().isActive()
                    && !torrents.hasActiveDownloads();
            },
            90000));
        const TorrentJob job = torrents.jobs().last();
        // A job that failed or was paused is inactive too, so the end of the wait doesn't prove
        // success.
        ASSERT_EQ(job.state, State::completed) << job.errorCode.value_or("").toStdString();
        // A library item bears the id of the selected file it came from, which is how the two are
        // matched here; file.index then picks the seeder's contents.
        for (const TorrentSelectedFile& file : job.files) {
            const auto found = std::find_if(library.entries().begin(), library.entries().end(),
                                            [&](const MediaLibraryItem& item) { return item.id == file.id; });
            ASSERT_NE(found, library.entries().end());
            EXPECT_EQ(readFile(downloads.fileURL(*found)).toStdString(), made.contentOf(int(file.index)));
            ASSERT_TRUE(found->duration);
            EXPECT_NEAR(*found->duration, 2.0, 0.2);
            EXPECT_EQ(library.groups().groupID(file.id), group);
        }
        // A completed job keeps its metadata file and nothing else, so the payload must have left
        // the folder.
        EXPECT_EQ(QDir(torrents.jobFolder(id)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList({"metadata.torrent"}));
    }
};

} // namespace

TEST_F(TorrentEndToEnd, TorrentFileAndMagnetBecomeLibraryItems)
{
    ASSERT_TRUE(QFileInfo(engine.worker()).isExecutable()) << engine.worker().toStdString();
    // The tracker is given the seeder's port, so the seeder has to exist first.
    st::TestSeeder seeder;
    st::LoopbackTracker tracker(seeder.port());
    st::TempDir content;
    const QString clips = dir.path() + "/clips";
    QDir().mkpath(clips);
    const std::vector<st::FileSpec> files = {
        {"one.mp4", clip(clips, "one.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"})},
        {"notes.txt", "not a video"},
        {"two.mkv", clip(clips, "two.mkv", {"-c:v", "libx264", "-preset", "ultrafast"})},
    };
    ASSERT_FALSE(files[0].content.empty());
    ASSERT_FALSE(files[2].content.empty());

    const st::MadeTorrent byFile =
        st::makeTorrent(content.path(), "Show", files, st::TorrentVersion::v1, 16384, {tracker.announceUrl()});
    seeder.seed(byFile);
    const QString torrentFile = dir.path() + "/Show.torrent";
    st::writeFile(torrentFile.toStdString(), byFile.bytes);
    downloadAll(torrentFile, byFile);
    ASSERT_EQ(library.entries().size(), 2);

    std::vector<st::FileSpec> other = files;
    // The videos stay byte for byte the same, yet the second torrent must add two items of its own
    // and take the count from 2 to 4.
    other[1].content = "another torrent";
    const st::MadeTorrent byMagnet = st::makeTorrent(content.path(), "Other", other, st::TorrentVersion::v1);
    seeder.seed(byMagnet);
    downloadAll(QString::fromStdString(seeder.magnet(byMagnet)), byMagnet);
    EXPECT_EQ(library.entries().size(), 4);
}
