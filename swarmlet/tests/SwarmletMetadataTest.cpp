// Inspect of ".torrent" files and the checks that metadata from outside must pass.

#include "MetadataChecks.h"
#include "SwarmletHarness.h"

#include <gtest/gtest.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/torrent_info.hpp>
#include <sys/stat.h>

using namespace quorvel::swarmlet::test;
using nlohmann::json;
namespace lt = libtorrent;

namespace {

// Feeds torrent files to the worker's inspect operation and checks which are accepted, what is
// reported and what stays in the job folder. Small builders assemble the dictionaries by hand, so
// that cases can carry names, paths and sizes that an ordinary torrent creator would not produce.
// The fixture writes the bytes to a source folder and runs a worker in a separate job folder,
// which lasts for the whole test, so one run's files are still there for the next. The extension
// rules at the end are called directly, without a worker.
std::string bencoded(const lt::entry& e)
{
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

// Each path element becomes a list item of its own and nothing is checked, so {"..", "a.mp4"} goes
// into the torrent as given.
lt::entry fileEntry(std::int64_t length, std::vector<std::string> path)
{
    lt::entry e(lt::entry::dictionary_t);
    e["length"] = length;
    lt::entry list(lt::entry::list_t);
    for (auto& p : path)
        list.list().emplace_back(p);
    e["path"] = list;
    return e;
}

// A version-1 info dictionary with the given files and matching piece hashes.
lt::entry v1Info(const std::string& name, const std::vector<lt::entry>& files, int pieceLength = 16384)
{
    lt::entry info(lt::entry::dictionary_t);
    info["name"] = name;
    info["piece length"] = pieceLength;
    std::int64_t total = 0;
    lt::entry list(lt::entry::list_t);
    for (const auto& f : files) {
        total += f["length"].integer();
        list.list().push_back(f);
    }
    info["files"] = list;
    // One 20-byte hash for each started piece: 10000 files of 1 byte give (10000 + 16383) / 16384
    // = 1 piece and 20 bytes, and an empty file list gives none. The sum is 64-bit because the
    // largest cases pass 2^43.
    info["pieces"] = std::string(static_cast<std::size_t>(20 * ((total + pieceLength - 1) / pieceLength)), 'h');
    return info;
}

// The single-file form keeps the length directly in the info dictionary and has no file list, so
// the name itself is the file name. A length of 0 gives no piece hashes.
lt::entry v1SingleInfo(const std::string& name, std::int64_t length, int pieceLength = 16384)
{
    lt::entry info(lt::entry::dictionary_t);
    info["name"] = name;
    info["piece length"] = pieceLength;
    info["length"] = length;
    info["pieces"] = std::string(static_cast<std::size_t>(20 * ((length + pieceLength - 1) / pieceLength)), 'h');
    return info;
}

// A file tree maps a name to a dictionary that wraps the file's properties, so the result can be
// stored directly under a file name.
lt::entry v2Leaf(std::int64_t length, const std::string& attr = "")
{
    lt::entry leaf(lt::entry::dictionary_t);
    leaf["length"] = length;
    // A SHA-256 root has 32 bytes. Its value doesn't matter here, since inspect has no payload to
    // compare it with.
    leaf["pieces root"] = std::string(32, 'r');
    // Without an attribute the key is left out altogether, as in an ordinary torrent.
    if (!attr.empty())
        leaf["attr"] = attr;
    lt::entry file(lt::entry::dictionary_t);
    file[""] = leaf;
    return file;
}

// Only the version-2 keys are set, so there is neither a version-1 file list nor piece hashes. The
// callers' files are smaller than one piece, which is why the torrent needs no piece layers beside
// the info dictionary.
lt::entry v2Info(const std::string& name, const lt::entry& tree)
{
    lt::entry info(lt::entry::dictionary_t);
    info["name"] = name;
    info["piece length"] = 16384;
    info["meta version"] = 2;
    info["file tree"] = tree;
    return info;
}

// A file tree whose one file lies `levels` names below the top.
lt::entry nestedTree(int levels)
{
    lt::entry node(lt::entry::dictionary_t);
    node["clip.mp4"] = v2Leaf(100);
    // The tree grows from the file outwards, and the file name is level 1. So 64 levels are 63
    // folders named "d" around "clip.mp4".
    for (int i = 1; i < levels; ++i) {
        lt::entry parent(lt::entry::dictionary_t);
        parent["d"] = node;
        node = parent;
    }
    return node;
}

std::string torrentOf(const lt::entry& info)
{
    lt::entry top(lt::entry::dictionary_t);
    top["info"] = info;
    return bencoded(top);
}

class MetadataTest : public ::testing::Test {
protected:
    // Overwrites the source file on each call but leaves the job folder as the previous run left
    // it. Callers that need a clean start must remove files themselves.
    RunResult inspectBytes(const std::string& bytes, const std::string& fileName = "source.torrent")
    {
        const fs::path source = m_sources / fileName;
        writeFile(source, bytes);
        return runWorker(m_job.path(), inspectRequest(source.string()));
    }

    // Members are initialised in the order of declaration, so this folder must stay above the path
    // that is taken from it.
    TempDir m_sourceDir;
    fs::path m_sources = m_sourceDir.path();
    TempDir m_job;
};

TEST_F(MetadataTest, StructuralAndLayoutChecks)
{
    // The copies all start with the same path and then get distinct names, so the case of 10000
    // files tests the count and not duplicate names.
    std::vector<lt::entry> tenThousand(10000, fileEntry(1, {"f.mp4"}));
    for (int i = 0; i < 10000; ++i)
        tenThousand[static_cast<std::size_t>(i)]["path"].list()[0] = std::to_string(i) + ".mp4";
    std::vector<lt::entry> tooMany = tenThousand;
    tooMany.push_back(fileEntry(1, {"extra.mp4"}));

    // An "l" marks a symbolic link wherever it stands among the attribute letters, so "xl" is
    // refused while "xh", executable and hidden, passes. Comparing the whole text with "l" would
    // miss this case.
    lt::entry withAttr = fileEntry(10, {"a.mp4"});
    withAttr["attr"] = "xl";
    lt::entry plainAttr = fileEntry(10, {"a.mp4"});
    plainAttr["attr"] = "xh";
    lt::entry dotDot = fileEntry(10, {"..", "a.mp4"});
    lt::entry emptyUtf8 = fileEntry(10, {"a.mp4"});
    // The plain path is valid in this entry and the next, so a refusal can only come from checking
    // the UTF-8 form as well.
    emptyUtf8["path.utf-8"] = lt::entry::list_type{lt::entry("d"), lt::entry("")};
    lt::entry intUtf8 = fileEntry(10, {"a.mp4"});
    intUtf8["path.utf-8"] = lt::entry::list_type{lt::entry(5)};
    // A lone 0xE9 is "é" in Latin-1 but not valid UTF-8. The same path passes once a UTF-8 form
    // stands beside it, so the check must not stop at the plain path.
    lt::entry latin1Path = fileEntry(10, {"caf\xE9.mp4"});
    lt::entry latin1WithUtf8 = latin1Path;
    latin1WithUtf8["path.utf-8"] = lt::entry::list_type{lt::entry("caf\xC3\xA9.mp4")};

    // The limit of 10000 files holds for version-2 trees too, where the files have to be counted
    // by walking the tree.
    lt::entry wideTree(lt::entry::dictionary_t);
    for (int i = 0; i < 10001; ++i)
        wideTree[std::to_string(i) + ".mp4"] = v2Leaf(1);
    lt::entry linkTree(lt::entry::dictionary_t);
    linkTree["a.mp4"] = v2Leaf(100, "l");
    lt::entry latin1Tree(lt::entry::dictionary_t);
    latin1Tree["caf\xE9.mp4"] = v2Leaf(100);

    // Two files of 2^43 bytes add up to exactly 2^44. With pieces of 2^26 bytes that is 2^18
    // hashes, about 5 MB; at 16384 bytes a piece the hashes alone would take 20 GiB.
    const std::int64_t half = std::int64_t(1) << 43;
    const struct {
        const char* what;
        std::string bytes;
        bool passes;
    } cases[] = {
        {"not bencoded", "d4:info", false},
        {"top not a dictionary", "li1ee", false},
        {"no info", bencoded(lt::entry(lt::entry::dictionary_t)), false},
        {"name ..", torrentOf(v1SingleInfo("..", 10)), false},
        {"name .", torrentOf(v1SingleInfo(".", 10)), false},
        {"name empty", torrentOf(v1SingleInfo("", 10)), false},
        {"name with /", torrentOf(v1SingleInfo("a/b.mp4", 10)), false},
        {"name with \\", torrentOf(v1SingleInfo("a\\b.mp4", 10)), false},
        {"name of 1025 bytes", torrentOf(v1SingleInfo(std::string(1021, 'n') + ".mp4", 10)), false},
        {"name of 1024 bytes", torrentOf(v1SingleInfo(std::string(1020, 'n') + ".mp4", 10)), true},
        {"name not UTF-8", torrentOf(v1SingleInfo("\xFF\xFE.mp4", 10)), false},
        {"10001 files", torrentOf(v1Info("t", tooMany)), false},
        {"10000 files", torrentOf(v1Info("t", tenThousand)), true},
        {"symbolic-link attribute", torrentOf(v1Info("t", {withAttr})), false},
        {"other attributes", torrentOf(v1Info("t", {plainAttr})), true},
        {"path element ..", torrentOf(v1Info("t", {dotDot})), false},
        {"empty path.utf-8 element", torrentOf(v1Info("t", {emptyUtf8})), false},
        {"non-string path.utf-8 element", torrentOf(v1Info("t", {intUtf8})), false},
        {"path not UTF-8", torrentOf(v1Info("t", {latin1Path})), false},
        {"path not UTF-8 beside a UTF-8 form", torrentOf(v1Info("t", {latin1WithUtf8})), true},
        {"tree 64 levels", torrentOf(v2Info("t", nestedTree(64))), true},
        {"tree 65 levels", torrentOf(v2Info("t", nestedTree(65))), false},
        {"tree symbolic link", torrentOf(v2Info("t", linkTree)), false},
        {"tree key not UTF-8", torrentOf(v2Info("t", latin1Tree)), false},
        {"10001 files in a tree", torrentOf(v2Info("t", wideTree)), false},
        {"no files", torrentOf(v1Info("t", {})), false},
        {"total size 0", torrentOf(v1SingleInfo("a.mp4", 0)), false},
        // One file may hold less than 2^44 bytes in libtorrent, so the totals take two.
        {"total size 2^44", torrentOf(v1Info("t", {fileEntry(half, {"a.mp4"}), fileEntry(half, {"b.mp4"})}, 1 << 26)), true},
        {"total size 2^44+1",
         torrentOf(v1Info("t", {fileEntry(half, {"a.mp4"}), fileEntry(half + 1, {"b.mp4"})}, 1 << 26)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An accepted case leaves its metadata behind, and the next refused case would then fail
        // its check that no such file exists.
        fs::remove_all(m_job.path() / "metadata.torrent");
        const RunResult run = inspectBytes(c.bytes);
        EXPECT_TRUE(run.stderrText.empty());
        if (c.passes) {
            EXPECT_EQ(run.status, 0);
            // The default value keeps a missing key from throwing, and the cut keeps an event with
            // thousands of files out of the failure message.
            EXPECT_EQ(run.last().value("event", ""), "metadata") << run.raw.substr(0, 300);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errorCode(), "torrent_invalid_metadata");
            EXPECT_FALSE(fs::exists(m_job / "metadata.torrent"));
        }
    }
}

TEST_F(MetadataTest, InspectOfATorrentFileReportsItsFiles)
{
    TempDir content;
    const MadeTorrent hybrid = makeTorrent(content.path(), "Show",
                                           {{"clip.mp4", patternBytes(40000, 1)},
                                            {"notes.srt", patternBytes(100, 2)},
                                            {"empty.mp4", ""},
                                            {"extras/Second.MKV", patternBytes(30000, 3)}},
                                           TorrentVersion::hybrid);
    // The upper-case ending shows that the extension of a source path is matched without regard to
    // case.
    const RunResult run = inspectBytes(hybrid.bytes, "Show.TORRENT");
    ASSERT_EQ(run.status, 0) << run.raw;
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_TRUE(run.stderrText.empty());
    const json& metadata = run.last();
    EXPECT_EQ(metadata["event"], "metadata");
    EXPECT_EQ(metadata["name"], "Show");
    EXPECT_EQ(metadata["metadataFile"], "metadata.torrent");
    EXPECT_EQ(metadata["infoHash"].get<std::string>().size(), 40u);

    const lt::torrent_info& info = *hybrid.info;
    ASSERT_EQ(metadata["files"].size(), static_cast<std::size_t>(info.num_files()));
    // Files are looked up by path because the torrent may order them differently from the list
    // above and puts padding files between them.
    std::map<std::string, bool> videoByPath;
    for (std::size_t i = 0; i < metadata["files"].size(); ++i) {
        const json& file = metadata["files"][i];
        // Indices count padding files too, so an index from this event means the same file in
        // libtorrent and in a later download request.
        EXPECT_EQ(file["index"], i);
        EXPECT_EQ(file["size"], info.files().file_size(lt::file_index_t(static_cast<int>(i))));
        videoByPath[file["path"]] = file["isVideo"];
    }
    EXPECT_TRUE(videoByPath.at("Show/clip.mp4"));
    EXPECT_TRUE(videoByPath.at("Show/extras/Second.MKV"));
    EXPECT_FALSE(videoByPath.at("Show/notes.srt"));
    // A video extension is not enough: a file of 0 bytes is not offered as a video.
    EXPECT_FALSE(videoByPath.at("Show/empty.mp4"));
    for (int pad : padIndices(info))
        EXPECT_FALSE(metadata["files"][static_cast<std::size_t>(pad)]["isVideo"]);

    // The source is kept byte for byte and not encoded anew.
    EXPECT_EQ(readFile(m_job / "metadata.torrent"), hybrid.bytes);
    // No swarm was involved, so there are no peers to remember, unlike after a magnet inspect.
    EXPECT_FALSE(fs::exists(m_job / "resume.dat"));
    EXPECT_EQ(fs::status(m_job / "metadata.torrent").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(MetadataTest, InfoHashOfEachVersion)
{
    TempDir content;
    // The hybrid round expects 40 digits like version 1, because the version-1 hash is the one
    // reported.
    for (const auto& [version, digits] : {std::pair{TorrentVersion::v1, 40u}, std::pair{TorrentVersion::v2, 64u},
                                          std::pair{TorrentVersion::hybrid, 40u}}) {
        const MadeTorrent made = makeTorrent(content.path(), "v" + std::to_string(digits) + ".mp4",
                                             {{"v" + std::to_string(digits) + ".mp4", patternBytes(5000, 9)}}, version);
        const RunResult run = inspectBytes(made.bytes);
        ASSERT_EQ(run.status, 0) << run.raw;
        const std::string hash = run.last()["infoHash"];
        EXPECT_EQ(hash.size(), digits);
        EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST_F(MetadataTest, SourceFileMustBeASmallRegularFile)
{
    // Exactly 16 MiB is read; one byte more is refused.
    lt::entry top(lt::entry::dictionary_t);
    top["info"] = v1SingleInfo("a.mp4", 10);
    top["x"] = std::string();
    // Measured with an empty pad, whose length takes one digit. A pad of about 16 million bytes
    // has an eight-digit length, 7 more, so the loop finds its match at total - overhead - 7, on
    // the second try.
    const std::size_t overhead = bencoded(top).size();
    const auto sized = [&](std::size_t total) {
        // "1:x<len>:<pad>" grows with the length's digits; pick the pad for the total.
        for (std::size_t pad = total - overhead - 8; pad <= total - overhead; ++pad) {
            top["x"] = std::string(pad, 'p');
            const std::string bytes = bencoded(top);
            if (bytes.size() == total)
                return bytes;
        }
        // Ends the test with an error, so that it can't go on with a file of another size.
        throw std::runtime_error("no size match");
    };
    // The extra top-level key does no harm: a file at the limit is accepted like any other
    // torrent.
    EXPECT_EQ(inspectBytes(sized(16777216)).status, 0);
    EXPECT_EQ(inspectBytes(sized(16777217)).errorCode(), "torrent_invalid_metadata");

    EXPECT_EQ(inspectBytes("").errorCode(), "torrent_invalid_metadata");
    EXPECT_EQ(runWorker(m_job.path(), inspectRequest((m_sources / "missing.torrent").string())).errorCode(),
              "torrent_invalid_metadata");
    // The link's target is a valid torrent, so the refusal must come from the link itself.
    writeFile(m_sources / "real.torrent", torrentOf(v1SingleInfo("a.mp4", 10)));
    fs::create_symlink(m_sources / "real.torrent", m_sources / "link.torrent");
    EXPECT_EQ(runWorker(m_job.path(), inspectRequest((m_sources / "link.torrent").string())).errorCode(),
              "torrent_invalid_metadata");
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang. The worker
    // has to answer with an error code instead.
    ASSERT_EQ(::mkfifo((m_sources / "pipe.torrent").c_str(), 0600), 0);
    EXPECT_EQ(runWorker(m_job.path(), inspectRequest((m_sources / "pipe.torrent").string())).errorCode(),
              "torrent_invalid_metadata");
}

TEST_F(MetadataTest, TemporaryFileNeverFollowsAPlantedLink)
{
    // A link planted under the temporary name, and a stale temporary file, are both
    // replaced; the link's target outside the job folder is never written.
    const fs::path outside = m_sources / "outside";
    // The target doesn't exist, so a worker that opened the temporary name for writing through the
    // link would create it.
    fs::create_symlink(outside, m_job / "metadata.torrent.new");
    const std::string bytes = torrentOf(v1SingleInfo("a.mp4", 10));
    RunResult run = inspectBytes(bytes);
    EXPECT_EQ(run.status, 0) << run.raw;
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    EXPECT_EQ(readFile(m_job / "metadata.torrent"), bytes);
    // The status is taken of the name itself. A plain exists() follows links and would report a
    // leftover dangling link as absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(m_job / "metadata.torrent.new")));

    writeFile(m_job / "metadata.torrent.new", "stale");
    // This run also has to replace the metadata file that the first run left.
    run = inspectBytes(bytes);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(m_job / "metadata.torrent.new"));
}

// The extension is what follows the last dot of the last path element, in lower case, if it has 1
// to 10 ASCII letters or digits; otherwise it is "bin". So 10 letters pass and 11 don't. A dot
// that starts the name doesn't count, which makes ".mp4" a "bin", while "..mp4" has a name of one
// dot before its extension.
TEST(StorageExtension, Table)
{
    using quorvel::swarmlet::is_video_path;
    using quorvel::swarmlet::storage_extension;
    const struct {
        const char* path;
        const char* extension;
        bool video;
    } cases[] = {
        {"a.mp4", "mp4", true},
        {"Show/clip.MKV", "mkv", true},
        {"dir/sub/clip.M2TS", "m2ts", true},
        {"a.tar.gz", "gz", false},
        {"clip.mp4.part", "part", false},
        {".mp4", "bin", false},
        {"clip.", "bin", false},
        {"noextension", "bin", false},
        {"a.m-4", "bin", false},
        {"a.m\xC3\xA4" "4", "bin", false},
        {"a.abcdefghijk", "bin", false},
        {"a.abcdefghij", "abcdefghij", false},
        {"..", "bin", false},
        {"dir.mp4/file", "bin", false},
        {"..mp4", "mp4", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(storage_extension(c.path), c.extension);
        EXPECT_EQ(is_video_path(c.path), c.video);
    }
}

} // namespace
