// The worker's pure rules, called directly: the preview demand and its piece deadlines, the
// preview bitmap, the job-folder entry check and the stop flag.

#include "Failure.h"
#include "JobFolder.h"
#include "PreviewState.h"
#include "StopSignal.h"
#include "SwarmletHarness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace quorvel::swarmlet;
using quorvel::swarmlet::test::TempDir;
using quorvel::swarmlet::test::writeFile;
namespace lt = libtorrent;

// The signal handler stores and the polling loops load without a data race.
static_assert(std::is_same_v<decltype(stop_requested), std::atomic<bool>>);

namespace {

constexpr std::int64_t MiB = 1048576;

SelectedFile selected(int index, std::int64_t size, std::int64_t offset, const std::string& extension)
{
    SelectedFile file;
    file.index = index;
    file.size = size;
    file.offset = offset;
    file.extension = extension;
    file.payloadPath = "payload/" + std::to_string(index) + "." + extension;
    return file;
}

std::set<int> range(int first, int last)
{
    std::set<int> pieces;
    for (int piece = first; piece <= last; ++piece)
        pieces.insert(piece);
    return pieces;
}

} // namespace

TEST(PreviewDemand, CountsOnlyWhenFreshAndOfAllowedSize)
{
    const std::time_t now = 1'700'000'000;
    const struct {
        const char* what;
        DemandFileStatus file;
        bool counts;
    } cases[] = {
        {"fresh", {true, 100, now}, true},
        {"4 s old", {true, 100, now - 4}, true},
        {"5 s old", {true, 100, now - 5}, false},
        {"0 bytes", {true, 0, now}, false},
        {"1 byte", {true, 1, now}, true},
        {"4095 bytes", {true, 4095, now}, true},
        {"4096 bytes", {true, 4096, now}, false},
        {"not a regular file", {false, 100, now}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(demand_counts(c.file, now), c.counts) << c.what;
}

TEST(PreviewDemand, PiecesAskedForByEachDemand)
{
    // Pieces of 16 KiB. File 1: 100 MiB at offset 0; file 3: 1 MiB + 100 bytes at offset 100 MiB
    // (its last piece is 6464); file 2 is an "avi", file 4 is not selected.
    const std::int64_t piece = 16384;
    const std::vector<SelectedFile> selection{selected(1, 100 * MiB, 0, "mp4"), selected(2, MiB, 101 * MiB, "avi"),
                                              selected(3, MiB + 100, 100 * MiB, "mkv")};
    const int lastOfThree = int((100 * MiB + MiB + 100 - 1) / piece);
    const struct {
        const char* what;
        std::string demand;
        std::set<int> pieces;
    } cases[] = {
        {"position 0: 256 pieces", R"({"index":1,"positions":[0]})", range(0, 255)},
        {"position 4 MiB", R"({"index":1,"positions":[4194304]})", range(256, 511)},
        {"a repeated position", R"({"index":1,"positions":[0,0]})", range(0, 255)},
        {"6 positions", R"({"index":1,"positions":[0,0,0,0,0,0]})", range(0, 255)},
        {"7 positions", R"({"index":1,"positions":[0,0,0,0,0,0,0]})", {}},
        {"position at the size is skipped", R"({"index":3,"positions":[1048676]})", {}},
        {"position size - 1: the last piece", R"({"index":3,"positions":[1048675]})", {lastOfThree}},
        {"the window ends at the file's end", R"({"index":3,"positions":[0]})", range(6400, lastOfThree)},
        {"negative and fractional positions are skipped", R"({"index":1,"positions":[-1,0.5,"0",16384]})", range(1, 256)},
        {"not a video", R"({"index":2,"positions":[0]})", {}},
        {"not selected", R"({"index":4,"positions":[0]})", {}},
        {"index as text", R"({"index":"1","positions":[0]})", {}},
        {"positions not an array", R"({"index":1,"positions":0})", {}},
        {"no positions", R"({"index":1})", {}},
        {"not an object", R"([1,[0]])", {}},
        {"not JSON", R"({"index":1,)", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(demanded_pieces(c.demand, selection, piece), c.pieces) << c.what;
}

TEST(PreviewDemand, DeadlinesFollowTheWantedPieces)
{
    // The first demand: deadlines 1000, 1050, ... 13750 in ascending piece order.
    const DeadlineChanges first = reconcile_deadlines({}, range(0, 255));
    EXPECT_TRUE(first.reset.empty());
    ASSERT_EQ(first.set.size(), 256u);
    for (int k = 0; k < 256; ++k)
        EXPECT_EQ(first.set[std::size_t(k)], std::make_pair(k, 1000 + 50 * k));
    EXPECT_EQ(first.set.back().second, 13750);

    // The next demand wants other pieces: the old ones are reset, the new ones start at 1000.
    const DeadlineChanges moved = reconcile_deadlines(range(0, 255), range(256, 511));
    EXPECT_EQ(std::set<int>(moved.reset.begin(), moved.reset.end()), range(0, 255));
    ASSERT_EQ(moved.set.size(), 256u);
    EXPECT_EQ(moved.set.front(), std::make_pair(256, 1000));
    EXPECT_EQ(moved.set.back(), std::make_pair(511, 13750));

    // Pieces that keep a deadline keep theirs; only the new ones are counted.
    const DeadlineChanges overlap = reconcile_deadlines({5, 6, 7}, {6, 7, 8, 9});
    EXPECT_EQ(overlap.reset, std::vector<int>{5});
    EXPECT_EQ(overlap.set, (std::vector<std::pair<int, int>>{{8, 1000}, {9, 1050}}));

    // No demand clears them all.
    EXPECT_EQ(reconcile_deadlines({1, 2}, {}).reset, (std::vector<int>{1, 2}));
}

TEST(PreviewBits, FollowThePieceListBothWays)
{
    lt::typed_bitfield<lt::piece_index_t> pieces(9, false);
    std::vector<std::uint8_t> bitmap(2, 0);
    EXPECT_FALSE(refresh_bits(bitmap, pieces));

    pieces.set_bit(lt::piece_index_t(8));
    pieces.set_bit(lt::piece_index_t(0));
    pieces.set_bit(lt::piece_index_t(3));
    EXPECT_TRUE(refresh_bits(bitmap, pieces));
    EXPECT_EQ(bitmap, (std::vector<std::uint8_t>{0x09, 0x01}));
    EXPECT_FALSE(refresh_bits(bitmap, pieces)) << "nothing changed";

    // A piece that is no longer present (after a recheck) is cleared.
    pieces.clear_bit(lt::piece_index_t(3));
    EXPECT_TRUE(refresh_bits(bitmap, pieces));
    EXPECT_EQ(bitmap, (std::vector<std::uint8_t>{0x01, 0x01}));
}

TEST(JobFolderEntries, AnEntryGoneSinceTheListingIsSkipped)
{
    TempDir dir;
    writeFile(dir / "metadata.torrent", "d4:infode");
    std::filesystem::create_directory(dir / "payload");
    ::symlink("metadata.torrent", (dir / "link").c_str());
    const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    EXPECT_EQ(examine_entry(folder, "metadata.torrent"), EntryKind::file);
    EXPECT_EQ(examine_entry(folder, "payload"), EntryKind::folder);
    // A preview demand renamed over its temporary file: the temporary name is gone.
    EXPECT_EQ(examine_entry(folder, "preview-demand.json.tmp"), EntryKind::gone);
    EXPECT_THROW(examine_entry(folder, "link"), WorkerFailure);
    ::close(folder);
}
