// Downloads from a seeder on 127.0.0.1 found through a loopback tracker: payload files,
// progress, previews, the preview bitmap, demand deadlines, stop and resume.

#include "SwarmletHarness.h"

#include <bitset>
#include <csignal>
#include <gtest/gtest.h>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel::swarmlet::test;
using nlohmann::json;
namespace lt = libtorrent;

namespace {

class DownloadTest : public ::testing::Test {
protected:
    DownloadTest() : m_tracker(m_seeder.port()) {}

    MadeTorrent seeded(const std::string& name, const std::vector<FileSpec>& files, TorrentVersion version,
                       int pieceLength = 16384)
    {
        MadeTorrent made = makeTorrent(m_content.path(), name, files, version, pieceLength, {m_tracker.announceUrl()});
        m_seeder.seed(made);
        return made;
    }

    // A job folder as inspect of the ".torrent" file leaves it.
    void inspectInto(const fs::path& job, const MadeTorrent& made)
    {
        const fs::path source = m_content / (made.info->name() + ".torrent");
        writeFile(source, made.bytes);
        const RunResult run = runWorker(job, inspectRequest(source.string()));
        ASSERT_EQ(run.status, 0) << run.raw;
    }

    static std::vector<json> ofKind(const std::vector<json>& events, const std::string& kind)
    {
        std::vector<json> result;
        for (const json& e : events) {
            if (e.value("event", "") == kind)
                result.push_back(e);
        }
        return result;
    }

    TestSeeder m_seeder;
    LoopbackTracker m_tracker;
    TempDir m_content;
};

TEST_F(DownloadTest, SelectedFilesArriveWithProgressAndPreviews)
{
    const MadeTorrent made = seeded("Bundle",
                                    {{"clip.mp4", patternBytes(300000, 21)},
                                     {"notes.txt", patternBytes(5000, 22)},
                                     {"Movie.MKV", patternBytes(200000, 23)},
                                     {"old.avi", patternBytes(100000, 24)},
                                     {"empty.mp4", ""}},
                                    TorrentVersion::hybrid);
    const lt::torrent_info& info = *made.info;
    const int clip = fileIndex(info, "clip.mp4");
    const int movie = fileIndex(info, "Movie.MKV");
    const int avi = fileIndex(info, "old.avi");
    TempDir job;
    inspectInto(job.path(), made);

    const RunResult run = runWorker(job.path(), downloadRequest({avi, movie, clip}));
    ASSERT_EQ(run.status, 0) << run.raw;
    EXPECT_TRUE(run.stderrText.empty());
    const std::int64_t total = 600000;

    const std::vector<json> progress = ofKind(run.events, "progress");
    ASSERT_FALSE(progress.empty());
    for (const json& p : progress) {
        EXPECT_EQ(p["total"], total);
        EXPECT_GE(p["downloaded"].get<std::int64_t>(), 0);
        EXPECT_LE(p["downloaded"].get<std::int64_t>(), total);
        for (const char* key : {"downloadRate", "uploadRate", "peers"})
            EXPECT_TRUE(p[key].is_number_integer());
    }
    EXPECT_EQ(progress.back()["downloaded"], total);

    // Previews: mp4 and mkv (whatever the case of the name), never avi; at most once each.
    std::set<int> previewed;
    for (const json& p : ofKind(run.events, "preview")) {
        const json& d = p["preview"];
        const int index = d["index"];
        EXPECT_TRUE(previewed.insert(index).second);
        const lt::file_index_t f(index);
        EXPECT_EQ(d["file"], "payload/" + std::to_string(index) + (index == clip ? ".mp4" : ".mkv"));
        EXPECT_EQ(d["length"], info.files().file_size(f));
        EXPECT_EQ(d["offset"], info.files().file_offset(f));
        EXPECT_EQ(d["pieceLength"], info.piece_length());
        EXPECT_EQ(d["pieceCount"], info.num_pieces());
    }
    EXPECT_EQ(previewed, (std::set<int>{clip, movie}));

    const json expected = [&] {
        std::vector<std::pair<int, std::string>> chosen{{clip, "mp4"}, {movie, "mkv"}, {avi, "avi"}};
        std::sort(chosen.begin(), chosen.end());
        json files = json::array();
        for (const auto& [index, extension] : chosen)
            files.push_back({{"index", index},
                             {"path", "payload/" + std::to_string(index) + "." + extension},
                             {"size", made.contentOf(index).size()}});
        return json{{"event", "completed"}, {"files", files}};
    }();
    EXPECT_EQ(run.last(), expected);
    for (const json& file : expected["files"])
        EXPECT_EQ(readFile(job / file["path"].get<std::string>()), made.contentOf(file["index"])) << file;
    EXPECT_TRUE(fs::is_regular_file(job / "resume.dat"));
}

TEST_F(DownloadTest, PreviewBitsMarkPresentPiecesLowBitFirst)
{
    // Version 1, pieces of 16 KiB: the text file fills pieces 0-2, the video 3-5 and
    // the last text file 6-9; only the video is wanted.
    const int piece = 16384;
    const MadeTorrent spread = seeded("Spread",
                                      {{"a.txt", patternBytes(3 * piece, 31)},
                                       {"b.mp4", patternBytes(3 * piece, 32)},
                                       {"c.txt", patternBytes(3 * piece + 100, 33)}},
                                      TorrentVersion::v1);
    TempDir job;
    inspectInto(job.path(), spread);
    ASSERT_EQ(runWorker(job.path(), downloadRequest({fileIndex(*spread.info, "b.mp4")})).status, 0);
    EXPECT_EQ(readFile(job / "preview.bits"), std::string("\x38\x00", 2));
    struct stat st {};
    ASSERT_EQ(::stat((job / "preview.bits").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Nine pieces take two bytes; the ninth piece is the low bit of the second.
    const MadeTorrent nine = seeded("nine.mkv", {{"nine.mkv", patternBytes(8 * piece + 100, 34)}}, TorrentVersion::v1);
    TempDir job2;
    inspectInto(job2.path(), nine);
    ASSERT_EQ(runWorker(job2.path(), downloadRequest({0})).status, 0);
    EXPECT_EQ(readFile(job2 / "preview.bits"), std::string("\xFF\x01", 2));
}

TEST_F(DownloadTest, DemandSteersAThrottledDownloadAndAStopResumesLater)
{
    // 256 pieces at 256 KiB/s: about 16 s for the whole file.
    const int piece = 16384;
    const MadeTorrent big = seeded("big.mp4", {{"big.mp4", patternBytes(256 * piece, 41)}}, TorrentVersion::v1);
    TempDir job;
    inspectInto(job.path(), big);
    writeFile(job / "preview-demand.json", R"({"index":0,"positions":[0]})");

    json request = downloadRequest({0});
    request["downloadLimit"] = 262144;
    WorkerProcess worker(job.path(), request.dump() + "\n");
    ASSERT_TRUE(worker.waitForEvent([](const json& e) { return e["event"] == "progress"; }, 30s));
    // A demand file left from earlier is removed when the download starts.
    EXPECT_FALSE(fs::exists(job / "preview-demand.json"));

    // The demand for the last quarter must be met before most of the rest: with pieces
    // picked at random, the tail would come last with everything else.
    const auto pieceSet = [&](int i) {
        const std::string bits = readFile(job / "preview.bits");
        return static_cast<std::size_t>(i / 8) < bits.size() && (bits[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
    };
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto lastDemand = std::chrono::steady_clock::time_point();
    bool tailDone = false;
    while (!tailDone && std::chrono::steady_clock::now() < deadline) {
        if (std::chrono::steady_clock::now() - lastDemand > 1s) {
            // Rewritten while it matters: a demand older than 4 s no longer counts.
            writeFile(job / "demand.tmp", json{{"index", 0}, {"positions", {192 * piece}}}.dump());
            fs::rename(job / "demand.tmp", job / "preview-demand.json");
            lastDemand = std::chrono::steady_clock::now();
        }
        tailDone = true;
        for (int i = 192; i < 256 && tailDone; ++i)
            tailDone = pieceSet(i);
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(tailDone);
    int headCount = 0;
    for (int i = 0; i < 192; ++i)
        headCount += pieceSet(i) ? 1 : 0;
    EXPECT_LT(headCount, 96);

    // Stop: no final line, exit 0, resume data written with what has arrived.
    fs::remove(job / "preview-demand.json");
    ASSERT_FALSE(fs::exists(job / "resume.dat"));
    worker.signal(SIGTERM);
    ASSERT_EQ(worker.finish(30s), 0);
    EXPECT_TRUE(worker.errorOutput().empty());
    const std::vector<json> events = worker.events();
    ASSERT_FALSE(events.empty());
    const std::string lastKind = events.back()["event"];
    EXPECT_TRUE(lastKind == "progress" || lastKind == "preview") << lastKind;
    const std::string resume = readFile(job / "resume.dat");
    ASSERT_FALSE(resume.empty());
    lt::error_code ec;
    const lt::add_torrent_params saved = lt::read_resume_data(resume, ec);
    ASSERT_FALSE(ec);
    EXPECT_GE(saved.have_pieces.count(), 64);
    EXPECT_LT(saved.have_pieces.count(), 256);

    // A second run in the same folder finishes the file.
    const RunResult second = runWorker(job.path(), downloadRequest({0}));
    ASSERT_EQ(second.status, 0) << second.raw;
    EXPECT_EQ(second.last()["event"], "completed");
    EXPECT_EQ(ofKind(second.events, "preview").size(), 1u);
    EXPECT_EQ(readFile(job / "payload/0.mp4"), big.contentOf(0));
    EXPECT_EQ(readFile(job / "preview.bits"), std::string(32, '\xFF'));
}

// Whether the process has the file open (a worker waiting for the folder's lock has).
bool holdsOpen(pid_t pid, const fs::path& file)
{
    std::error_code ec;
    for (const fs::directory_entry& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        if (fs::read_symlink(fd.path(), ec) == file)
            return true;
    }
    return false;
}

// No job folder is worked by two workers at once: one started while another still works the
// folder (left running by a killed application, say) waits, and takes over once it has gone.
TEST_F(DownloadTest, ASecondWorkerWaitsUntilTheFirstHasLeftTheJobFolder)
{
    const int piece = 16384;
    const MadeTorrent held = seeded("held.mp4", {{"held.mp4", patternBytes(32 * piece, 61)}}, TorrentVersion::v1);
    TempDir job;
    inspectInto(job.path(), held);
    json throttled = downloadRequest({0});
    throttled["downloadLimit"] = piece; // about 32 s for the file: the first is still at it below
    WorkerProcess first(job.path(), throttled.dump() + "\n");
    ASSERT_TRUE(first.waitForEvent([](const json& e) { return e["event"] == "progress"; }, 30s));

    WorkerProcess second(job.path(), downloadRequest({0}).dump() + "\n");
    const fs::path lock = fs::canonical(job.path()) / "worker.lock";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!holdsOpen(second.pid(), lock)) {
        if (const auto line = second.nextLine(20ms))
            FAIL() << "a second worker worked the job folder while the first held it: " << *line;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the second worker never reached the job folder";
    }
    EXPECT_EQ(second.nextLine(0ms), std::nullopt);

    // The first stops (as when its job is paused); the second then downloads the rest.
    first.signal(SIGTERM);
    ASSERT_EQ(first.finish(30s), 0);
    EXPECT_NE(first.events().back()["event"], "completed") << first.rawOutput();
    ASSERT_EQ(second.finish(60s), 0) << second.rawOutput();
    EXPECT_EQ(second.events().back()["event"], "completed") << second.rawOutput();
    EXPECT_EQ(readFile(job / "payload/0.mp4"), held.contentOf(0));
    EXPECT_FALSE(fs::exists(job / "worker.lock"));
}

TEST_F(DownloadTest, FolderAndResumeDataMustBelongToTheJob)
{
    const MadeTorrent one = makeTorrent(m_content.path(), "one.mp4", {{"one.mp4", patternBytes(20000, 51)}}, TorrentVersion::v1);
    const MadeTorrent other = makeTorrent(m_content.path(), "other.mp4", {{"other.mp4", patternBytes(20000, 52)}}, TorrentVersion::v1);
    TempDir otherJob;
    writeFile(otherJob / "metadata.torrent", other.bytes);
    writeFile(otherJob / "payload/0.mp4", other.contentOf(0));
    ASSERT_EQ(runWorker(otherJob.path(), downloadRequest({0})).status, 0);
    const std::string otherResume = readFile(otherJob / "resume.dat");

    const struct {
        const char* what;
        std::function<void(const fs::path&)> prepare;
    } cases[] = {
        {"no metadata", [](const fs::path& job) { fs::remove(job / "metadata.torrent"); }},
        {"resume data of another torrent", [&](const fs::path& job) { writeFile(job / "resume.dat", otherResume); }},
        {"empty resume data", [](const fs::path& job) { writeFile(job / "resume.dat", ""); }},
        {"garbage resume data", [](const fs::path& job) { writeFile(job / "resume.dat", "d4:junk"); }},
        {"hard link in the folder",
         [](const fs::path& job) { fs::create_hard_link(job / "metadata.torrent", job / "copy.torrent"); }},
        {"symbolic link in payload",
         [](const fs::path& job) {
             fs::create_directories(job / "payload");
             fs::create_symlink("/etc/hostname", job / "payload/0.mp4");
         }},
        {"FIFO in the folder", [](const fs::path& job) { ::mkfifo((job / "x").c_str(), 0600); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir job;
        writeFile(job / "metadata.torrent", one.bytes);
        c.prepare(job.path());
        const RunResult run = runWorker(job.path(), downloadRequest({0}));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errorCode(), "torrent_invalid_metadata");
        EXPECT_TRUE(run.stderrText.empty());
        EXPECT_FALSE(fs::exists(job / "preview.bits"));
    }
}

// An inconsistency of the two hash versions while downloading makes the worker recheck the files
// (libtorrent also reports one when piece hashes arrive while a sound piece is being written);
// data that the versions really describe differently then fails, it is not rechecked for ever.
TEST(HybridHashesTest, DataThatTheTwoVersionsDescribeDifferentlyFails)
{
    TestSeeder seeder(false);
    LoopbackTracker tracker(seeder.port());
    TempDir described;
    TempDir served;
    const std::string name = "clip.mp4";
    const std::string servedBytes = patternBytes(6 * 16384, 31);
    MadeTorrent made = makeTorrent(described.path(), name, {{name, patternBytes(6 * 16384, 32)}},
                                   TorrentVersion::hybrid, 16384, {tracker.announceUrl()});
    const MadeTorrent v1 = makeTorrent(served.path(), name, {{name, servedBytes}}, TorrentVersion::v1, 16384);

    // The hybrid torrent with the v1 piece hashes of the bytes served instead.
    auto decode = [](const std::string& bytes) {
        return lt::entry(lt::bdecode(lt::span<const char>(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()))));
    };
    lt::entry top = decode(made.bytes);
    top["info"]["pieces"] = decode(v1.bytes)["info"]["pieces"];
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), top);
    made.bytes.assign(bytes.begin(), bytes.end());
    made.info = std::make_shared<lt::torrent_info>(bytes, lt::from_span);
    made.contentParent = served.path();
    made.files = {{name, servedBytes}};
    seeder.seed(made);

    TempDir job;
    const fs::path source = served / "inconsistent.torrent";
    writeFile(source, made.bytes);
    ASSERT_EQ(runWorker(job.path(), inspectRequest(source.string())).status, 0);
    const RunResult run = runWorker(job.path(), downloadRequest({0}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorCode(), "torrent_failed") << run.raw;
    EXPECT_TRUE(run.stderrText.empty());
}

} // namespace
