// Inspect of magnet links through a seeder on 127.0.0.1, and the download that follows.

#include "SwarmletHarness.h"

#include <csignal>
#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/torrent_info.hpp>

using namespace quorvel::swarmlet::test;
using nlohmann::json;
namespace lt = libtorrent;

namespace {

// Runs the worker as a process of its own against local peers and judges it by exit status, event
// lines, error output and the files left in its job folder. The main test seeds a torrent, lets
// one worker inspect the magnet link, then starts a second worker in the same folder, which
// continues from the files the first one wrote. The other tests cover a stop while metadata is
// awaited and a swarm that delivers a bad name. Hashes are compared as lower-case hex text, built
// from libtorrent's raw bytes.
std::string hexOf(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Read as unsigned, the byte 0xE9 gives the indices 14 and 9, so "e9". As a signed char it
    // would be negative, and the shift would index before the array.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(MagnetTest, InspectThenDownloadForEveryVersion)
{
    TestSeeder seeder;
    // One content folder serves all three rounds, so each torrent is named after its case.
    TempDir content;
    const struct {
        const char* what;
        TorrentVersion version;
        // 40 digits are a 20-byte SHA-1 hash, 64 a 32-byte SHA-256 hash. A hybrid torrent has
        // both, and the worker is expected to report the version-1 hash.
        std::size_t digits;
    } cases[] = {
        {"v1", TorrentVersion::v1, 40},
        {"v2", TorrentVersion::v2, 64},
        {"hybrid", TorrentVersion::hybrid, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Files of several pieces, so that a version-2 download needs piece hashes that a
        // magnet's metadata does not carry.
        const MadeTorrent made = makeTorrent(content.path(), std::string("Set-") + c.what,
                                             {{"clip.mp4", patternBytes(200000, 11)},
                                              {"readme.txt", patternBytes(3000, 12)},
                                              {"Part Two.MKV", patternBytes(90000, 13)}},
                                             c.version);
        seeder.seed(made);

        // Both workers of a round share this folder, and a new one per round keeps earlier
        // metadata out.
        TempDir job;
        const RunResult inspect = runWorker(job.path(), inspectRequest(seeder.magnet(made)));
        ASSERT_EQ(inspect.status, 0) << inspect.raw;
        EXPECT_TRUE(inspect.stderrText.empty());
        ASSERT_EQ(inspect.events.size(), 1u);
        const json& metadata = inspect.last();
        EXPECT_EQ(metadata["event"], "metadata");
        const std::string hash = metadata["infoHash"];
        EXPECT_EQ(hash.size(), c.digits);
        const lt::info_hash_t hashes = made.info->info_hashes();
        EXPECT_EQ(hash, c.digits == 64 ? hexOf(hashes.v2.to_string()) : hexOf(hashes.v1.to_string()));
        EXPECT_EQ(metadata["name"], std::string("Set-") + c.what);
        ASSERT_EQ(metadata["files"].size(), static_cast<std::size_t>(made.info->num_files()));
        // A magnet inspect leaves resume data for the download to use, but must not create the
        // payload folder yet.
        EXPECT_TRUE(fs::is_regular_file(job / "resume.dat"));
        EXPECT_FALSE(fs::exists(job / "payload"));

        // The written torrent file loads again with the same identity...
        const std::string written = readFile(job / "metadata.torrent");
        const lt::torrent_info reloaded(std::vector<char>(written.begin(), written.end()), lt::from_span);
        EXPECT_EQ(reloaded.info_hashes(), hashes);

        // ...and downloads from the peers that the resume data remembers.
        const int clip = fileIndex(*made.info, "clip.mp4");
        const int second = fileIndex(*made.info, "Part Two.MKV");
        const RunResult download = runWorker(job.path(), downloadRequest({second, clip}));
        ASSERT_EQ(download.status, 0) << download.raw;
        EXPECT_TRUE(download.stderrText.empty());
        const json& completed = download.last();
        ASSERT_EQ(completed["event"], "completed") << download.raw;
        // The request names the second video first, yet the result must list files by ascending
        // index.
        const std::vector<int> order = clip < second ? std::vector<int>{clip, second} : std::vector<int>{second, clip};
        ASSERT_EQ(completed["files"].size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const int index = order[i];
            // Payload files are named by index and lower-cased extension, so "Part Two.MKV" is
            // stored as "<index>.mkv".
            const std::string extension = index == clip ? "mp4" : "mkv";
            const std::string path = "payload/" + std::to_string(index) + "." + extension;
            EXPECT_EQ(completed["files"][i], (json{{"index", index}, {"path", path}, {"size", made.contentOf(index).size()}}));
            EXPECT_EQ(readFile(job / path), made.contentOf(index));
        }
    }
}

TEST(MagnetTest, StopDuringTheMetadataWaitLeavesTheFolderAlone)
{
    SilentPeer peer;
    TempDir job;
    const std::string magnet = "magnet:?xt=urn:btih:" + std::string(40, 'a') + "&x.pe=127.0.0.1:" + std::to_string(peer.port());
    // The test has to act while the worker runs, so it starts the process itself and doesn't use
    // runWorker.
    WorkerProcess worker(job.path(), inspectRequest(magnet).dump() + "\n");
    // The worker has connected to the only peer it knows: it is waiting for metadata.
    ASSERT_TRUE(peer.waitForConnection(30s));
    // A signal sent before the connection could hit start-up and miss the wait being tested.
    worker.signal(SIGTERM);
    // A stop counts as a normal end: status 0, no event, and no partial file in the folder.
    EXPECT_EQ(worker.finish(30s), 0);
    EXPECT_TRUE(worker.rawOutput().empty()) << worker.rawOutput();
    EXPECT_TRUE(worker.errorOutput().empty());
    EXPECT_TRUE(fs::is_empty(job.path()));
}

TEST(MagnetTest, NameThatIsNotUtf8FromTheSwarmIsInvalidMetadata)
{
    // libtorrent replaces the bad bytes when it loads the metadata, so only the raw bytes
    // show them. The seeder needs no content: metadata travels before any payload.
    lt::entry info(lt::entry::dictionary_t);
    // The bytes 0xFF and 0xFE can't occur anywhere in UTF-8.
    info["name"] = "clip\xFF\xFE.mp4";
    info["length"] = 100;
    info["piece length"] = 16384;
    // 100 bytes fit into one piece of 16384, so a single 20-byte hash is enough; its value is
    // arbitrary because no payload is checked.
    info["pieces"] = std::string(20, 'h');
    lt::entry top(lt::entry::dictionary_t);
    top["info"] = info;
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), top);
    TempDir content;
    MadeTorrent made;
    made.bytes.assign(bytes.begin(), bytes.end());
    made.info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    made.contentParent = content.path();
    TestSeeder seeder;
    seeder.seed(made);

    TempDir job;
    const RunResult run = runWorker(job.path(), inspectRequest(seeder.magnet(made)));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorCode(), "torrent_invalid_metadata") << run.raw;
    EXPECT_TRUE(run.stderrText.empty());
    // Refused metadata must not reach the disk, where a later download would look for it.
    EXPECT_FALSE(fs::exists(job / "metadata.torrent"));
}

} // namespace
