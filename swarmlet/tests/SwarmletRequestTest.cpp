// The request line, its limits and the selection, checked through the worker process.

#include "SwarmletHarness.h"

#include <gtest/gtest.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <set>
#include <libtorrent/torrent_info.hpp>

using namespace quorvel::swarmlet::test;
using nlohmann::json;
namespace lt = libtorrent;

namespace {

// Starts the worker with one request per run and checks exit status, error code, events and what
// is left in the job folder. Two torrents are built once for the whole suite; the tests create
// their own job folders. Where a download should be accepted, the folder is filled beforehand with
// metadata and a finished payload, so the run ends without peers and differs clearly from a
// refusal. The check below states the output rules shared by these runs: nothing on the error
// stream, whole lines, and objects that name their event.
void expectClean(const RunResult& run)
{
    EXPECT_TRUE(run.stderrText.empty()) << run.stderrText;
    // An accepted run may print nothing, and back() must not be called on an empty string.
    EXPECT_TRUE(run.raw.empty() || run.raw.back() == '\n');
    for (const json& event : run.events)
        EXPECT_TRUE(event.is_object() && event.contains("event")) << run.raw;
}

// The shared torrents are built once and used by every test, so tests must treat them as read-only
// and write only to their own job folders.
class RequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_content = new TempDir;
        // One single-file torrent for inspect requests, one multi-file hybrid torrent
        // (with padding files) for downloads that are complete already.
        s_single = new MadeTorrent(makeTorrent(s_content->path(), "clip.mp4",
                                               {{"clip.mp4", patternBytes(40000, 1)}}, TorrentVersion::v1));
        writeFile(*s_content / "single.torrent", s_single->bytes);
        // The same torrent under a name without the right extension. The case with a NUL appends
        // "\0.torrent" to this path: a worker that cut the path at the NUL would find a valid
        // torrent here and succeed.
        writeFile(*s_content / "single.data", s_single->bytes);
        s_multi = new MadeTorrent(makeTorrent(s_content->path(), "Show",
                                              {{"clip.mp4", patternBytes(40000, 2)},
                                               {"notes.srt", patternBytes(100, 3)},
                                               {"empty.mp4", ""},
                                               {"Second.MKV", patternBytes(30000, 4)}},
                                              TorrentVersion::hybrid));
    }
    static void TearDownTestSuite()
    {
        // The content folder goes last, because the torrents were made from files in it and keep a
        // path to it.
        delete s_single;
        delete s_multi;
        delete s_content;
    }

    // A job folder whose selected payload is complete already: the download ends offline.
    static void prepareCompleteJob(const fs::path& job)
    {
        // The payload must lie under the name the worker itself would choose, index plus
        // extension. The index is looked up because padding and file order decide it.
        writeFile(job / "metadata.torrent", s_multi->bytes);
        const int clip = fileIndex(*s_multi->info, "clip.mp4");
        writeFile(job / "payload" / (std::to_string(clip) + ".mp4"), s_multi->contentOf(clip));
    }

    static inline TempDir* s_content = nullptr;
    static inline MadeTorrent* s_single = nullptr;
    static inline MadeTorrent* s_multi = nullptr;
};

TEST_F(RequestTest, MalformedRequestLinesAreInvalidSources)
{
    // This torrent is valid, so the cases that name it correctly fail because of the request and
    // not because of the file.
    const std::string torrent = (*s_content / "single.torrent").string();
    // Each line is sent exactly as written, including its line end. That allows input with no line
    // at all, and text that isn't JSON.
    const struct {
        const char* what;
        std::string line;
    } cases[] = {
        {"empty input", ""},
        {"empty line", "\n"},
        {"array", "[1]\n"},
        {"number", "5\n"},
        {"string", "\"inspect\"\n"},
        {"invalid JSON", "{\"operation\":\n"},
        {"missing operation", json{{"source", torrent}}.dump() + "\n"},
        {"unknown operation", json{{"operation", "seed"}, {"source", torrent}}.dump() + "\n"},
        {"operation not a string", json{{"operation", 1}, {"source", torrent}}.dump() + "\n"},
        {"inspect source a number", json{{"operation", "inspect"}, {"source", 5}}.dump() + "\n"},
        {"inspect source missing", json{{"operation", "inspect"}}.dump() + "\n"},
        {"upper-case magnet prefix", inspectRequest("MAGNET:?xt=urn:btih:" + std::string(40, 'a')).dump() + "\n"},
        {"relative torrent path", inspectRequest("single.torrent").dump() + "\n"},
        {"further extension", inspectRequest(torrent + ".bak").dump() + "\n"},
        {"NUL before the extension",
         inspectRequest((*s_content / "single.data").string() + std::string("\0.torrent", 9)).dump() + "\n"},
        {"magnet without hash", inspectRequest("magnet:?dn=x").dump() + "\n"},
        {"magnet with zero hash", inspectRequest("magnet:?xt=urn:btih:" + std::string(40, '0')).dump() + "\n"},
        {"download of another file",
         json{{"operation", "download"}, {"source", "other.torrent"}, {"selected", {0}}}.dump() + "\n"},
        {"download without source", json{{"operation", "download"}, {"selected", {0}}}.dump() + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir job;
        const RunResult run = runWorker(job.path(), c.line);
        EXPECT_EQ(run.status, 1);
        ASSERT_EQ(run.events.size(), 1u) << run.raw;
        EXPECT_EQ(run.errorCode(), "torrent_invalid_source");
        expectClean(run);
        // A bad request is refused before the worker writes anything to the job folder.
        EXPECT_TRUE(fs::is_empty(job.path()));
    }
}

TEST_F(RequestTest, RequestLineIsBoundedAt65536Bytes)
{
    const json base = inspectRequest((*s_content / "single.torrent").string());
    // Drops the closing brace of a valid request and opens one more text field, whose length can
    // then be chosen freely.
    const std::string prefix = base.dump().substr(0, base.dump().size() - 1) + ",\"pad\":\"";
    const auto lineOf = [&](std::size_t length) {
        // The 2 stands for the closing quote and brace, so the line has exactly the wanted length.
        // The extra key is ignored, which leaves the length as the only difference between the two
        // runs.
        return prefix + std::string(length - prefix.size() - 2, 'a') + "\"}";
    };
    ASSERT_EQ(lineOf(65536).size(), 65536u);

    TempDir accepted;
    // The line end is added after measuring: 65536 bytes are allowed without counting it.
    const RunResult ok = runWorker(accepted.path(), lineOf(65536) + "\n");
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.last().value("event", ""), "metadata") << ok.raw;

    TempDir refused;
    const RunResult tooLong = runWorker(refused.path(), lineOf(65537) + "\n");
    EXPECT_EQ(tooLong.status, 1);
    EXPECT_EQ(tooLong.errorCode(), "torrent_invalid_source");
    expectClean(tooLong);
}

TEST_F(RequestTest, InspectSourceIsBoundedIn16BitUnits)
{
    // Each emoji is two UTF-16 units; the source is a missing file, so a source that is
    // accepted gets as far as reading it.
    std::string emoji = "\xF0\x9F\x98\x80";
    std::string stem = "/";
    // 8187 emoji are 16374 units, and the slash makes 16375. Adding "a.torrent" gives 16384, while
    // one more emoji and ".torrent" give 16385. In UTF-8 the accepted path has 32758 bytes, so a
    // limit counted in bytes would refuse it, yet the whole request stays well below the line
    // limit.
    for (int i = 0; i < 8187; ++i)
        stem += emoji; // 1 + 16374 units
    const std::string atLimit = stem + "a.torrent";        // 16384 units
    const std::string overLimit = stem + emoji + ".torrent"; // 16385 units
    TempDir job;
    // The two codes tell how far the worker got: the first source was accepted and its file could
    // not be read, the second was refused for its length.
    EXPECT_EQ(runWorker(job.path(), inspectRequest(atLimit)).errorCode(), "torrent_invalid_metadata");
    EXPECT_EQ(runWorker(job.path(), inspectRequest(overLimit)).errorCode(), "torrent_invalid_source");
}

TEST_F(RequestTest, RateLimitsAreCheckedAfterTheSelection)
{
    const int clip = fileIndex(*s_multi->info, "clip.mp4");
    const auto withLimit = [&](const char* key, const json& value) {
        json request = downloadRequest({clip});
        // Both limits are removed first, so each case carries only the key under test, or neither
        // when the key is "other".
        request.erase("uploadLimit");
        request.erase("downloadLimit");
        request[key] = value;
        return request;
    };
    // A limit must be a whole number from 0 to 2147483647. The value 4.0 counts as whole, while
    // true, null and "1" are refused and not converted. The last case breaks both rules, and its
    // metadata code shows that the selection is judged before the limits.
    const struct {
        const char* what;
        json request;
        std::string code; // empty: the download completes
    } cases[] = {
        {"upload 1.5", withLimit("uploadLimit", 1.5), "torrent_invalid_source"},
        {"upload -1", withLimit("uploadLimit", -1), "torrent_invalid_source"},
        {"upload 2^31", withLimit("uploadLimit", 2147483648LL), "torrent_invalid_source"},
        {"upload as string", withLimit("uploadLimit", "1"), "torrent_invalid_source"},
        {"upload true", withLimit("uploadLimit", true), "torrent_invalid_source"},
        {"upload null", withLimit("uploadLimit", nullptr), "torrent_invalid_source"},
        {"download 1.5", withLimit("downloadLimit", 1.5), "torrent_invalid_source"},
        {"download false", withLimit("downloadLimit", false), "torrent_invalid_source"},
        {"upload 0", withLimit("uploadLimit", 0), ""},
        {"upload 2^31-1", withLimit("uploadLimit", 2147483647LL), ""},
        {"upload 4.0", withLimit("uploadLimit", 4.0), ""},
        {"no limits", withLimit("other", 1), ""},
        {"bad selection before bad limit",
         [&] { json r = withLimit("uploadLimit", -1); r["selected"] = {clip, clip}; return r; }(),
         "torrent_invalid_metadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir job;
        // With the payload in place an accepted request completes at once, so no case waits for
        // peers.
        prepareCompleteJob(job.path());
        const RunResult run = runWorker(job.path(), c.request);
        expectClean(run);
        if (c.code.empty()) {
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(run.last().value("event", ""), "completed") << run.raw;
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errorCode(), c.code);
            // The refusal comes before any resume data is saved.
            EXPECT_FALSE(fs::exists(job / "resume.dat"));
        }
    }
}

TEST_F(RequestTest, BadSelectionsAreInvalidMetadata)
{
    const lt::torrent_info& info = *s_multi->info;
    const int clip = fileIndex(info, "clip.mp4");
    const std::vector<int> pads = padIndices(info);
    // The padding case below takes the first index, which an empty list doesn't have.
    ASSERT_FALSE(pads.empty());
    std::vector<int> tooMany(10001, clip);
    // Only real, non-empty video files may be selected, each once. Indices start at 0, so the file
    // count is the first index out of range.
    const struct {
        const char* what;
        json selected;
    } cases[] = {
        {"missing", nullptr},
        {"not an array", clip},
        {"empty", json::array()},
        {"10001 entries", tooMany},
        {"duplicate", {clip, clip}},
        {"boolean", {true}},
        {"fraction", {1.5}},
        {"negative", {-1}},
        {"string", {"1"}},
        {"index equal to the file count", {info.num_files()}},
        {"subtitle", {fileIndex(info, "notes.srt")}},
        {"zero-byte video", {fileIndex(info, "empty.mp4")}},
        {"padding file", {pads.front()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir job;
        prepareCompleteJob(job.path());
        json request = downloadRequest({});
        // The null value stands for a request without the key, not for a key that holds null.
        if (c.selected.is_null())
            request.erase("selected");
        else
            request["selected"] = c.selected;
        const RunResult run = runWorker(job.path(), request);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errorCode(), "torrent_invalid_metadata");
        ASSERT_EQ(run.events.size(), 1u) << run.raw;
        expectClean(run);
    }
}

TEST_F(RequestTest, CompleteSelectionFinishesWithoutPeers)
{
    TempDir job;
    prepareCompleteJob(job.path());
    const int clip = fileIndex(*s_multi->info, "clip.mp4");
    const RunResult run = runWorker(job.path(), downloadRequest({clip}));
    expectClean(run);
    ASSERT_EQ(run.status, 0) << run.raw;
    ASSERT_GE(run.events.size(), 2u);
    // The last event is the completion and the one before it must be progress, so the final state
    // is reported even when nothing had to be fetched.
    const json& progress = run.events[run.events.size() - 2];
    EXPECT_EQ(progress["event"], "progress");
    EXPECT_EQ(progress["downloaded"], 40000);
    // The total covers the selected file alone; the other files and the padding of the torrent
    // don't count.
    EXPECT_EQ(progress["total"], 40000);
    const std::string expectedPath = "payload/" + std::to_string(clip) + ".mp4";
    EXPECT_EQ(run.last(), (json{{"event", "completed"}, {"files", {{{"index", clip}, {"path", expectedPath}, {"size", 40000}}}}}));
    // Slashes inside strings go out escaped.
    EXPECT_NE(run.raw.find("payload\\/"), std::string::npos);
    EXPECT_TRUE(fs::is_regular_file(job / "resume.dat"));
    // Only the owner may read or write the file.
    EXPECT_EQ(fs::status(job / "resume.dat").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// "resume.dat" holds the info dictionary: with metadata of 11 MB it passes 10,000,000 bytes, and
// the next run must still read it back instead of failing for ever.
TEST_F(RequestTest, ResumeDataOfLargeMetadataIsReadByTheNextRun)
{
    lt::entry torrent(lt::bdecode(s_multi->bytes));
    // The extra key changes the info hash but neither the file list nor the piece hashes, so the
    // finished payload still matches. At about 11 MB the torrent stays below the 16 MiB that
    // inspect accepts.
    torrent["info"]["x-padding"] = std::string(11'000'000, 'p');
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), torrent);
    TempDir job;
    writeFile(job / "metadata.torrent", bytes);
    const int clip = fileIndex(*s_multi->info, "clip.mp4");
    writeFile(job / "payload" / (std::to_string(clip) + ".mp4"), s_multi->contentOf(clip));

    // The first run writes the resume data, and the second starts with it in the folder and has to
    // load it.
    for (int run = 1; run <= 2; ++run) {
        const RunResult result = runWorker(job.path(), downloadRequest({clip}));
        ASSERT_EQ(result.status, 0) << "run " << run << ": " << result.raw;
        EXPECT_EQ(result.last()["event"], "completed") << "run " << run;
        // Checked after both runs, so the second can't have replaced the file with a smaller one
        // that lacks the dictionary.
        EXPECT_GT(fs::file_size(job / "resume.dat"), 11'000'000u) << "run " << run;
    }
}

TEST_F(RequestTest, FailuresOutsideTheCodesAreReportedAsTorrentFailed)
{
    // A file where the payload folder belongs: creating the folder fails.
    TempDir job;
    writeFile(job / "metadata.torrent", s_multi->bytes);
    // The metadata and the request are both valid, so the blocked folder is the only reason to
    // fail.
    writeFile(job / "payload", "not a folder");
    const RunResult run = runWorker(job.path(), downloadRequest({fileIndex(*s_multi->info, "clip.mp4")}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorCode(), "torrent_failed");
    ASSERT_EQ(run.events.size(), 1u);
    expectClean(run);
    // Refused before anything starts: a worker that went on would end with the same line but
    // leave its own files (the preview bitmap) behind.
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(job.path())) {
        left.insert(entry.path().filename().string());
    }
    // A set compares the names without regard to the order in which the folder lists them.
    EXPECT_EQ(left, (std::set<std::string>{"metadata.torrent", "payload"}));
    // The file in the way must be left as it was, not removed to make room for the folder.
    EXPECT_EQ(readFile(job / "payload"), "not a folder");
}

} // namespace
