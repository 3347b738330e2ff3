// A job folder on a small tmpfs: a download that fills it ends with "disk_full", and a
// failed replacement leaves the earlier files as they were.

#include "SwarmletHarness.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>

using namespace quorvel::swarmlet::test;
using nlohmann::json;

namespace {

// Gives each test a job folder that is a 256 KiB tmpfs inside an ordinary temporary folder. The
// worker runs out of space quickly, while the content and torrent files the tests prepare stay
// outside it and use none of that room.
class DiskFullTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_job = m_outer / "job";
        fs::create_directories(m_job);
        if (::mount("tmpfs", m_job.c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
            GTEST_SKIP() << "mounting a tmpfs is not permitted here (" << std::strerror(errno)
                         << "); the full-disk cases need root";
        }
        // Set only after a successful mount: TearDown also runs after a skip and must not unmount
        // what was never mounted.
        m_mounted = true;
    }
    void TearDown() override
    {
        // Runs before m_outerDir is destroyed, because a mount point cannot be deleted; MNT_DETACH
        // detaches it even while something still has it open.
        if (m_mounted)
            ::umount2(m_job.c_str(), MNT_DETACH);
    }

    TempDir m_outerDir;
    // Must stay declared after m_outerDir, whose path initialises it.
    fs::path m_outer = m_outerDir.path();
    fs::path m_job;
    bool m_mounted = false;
};

TEST_F(DiskFullTest, DownloadThatFillsTheDiskEndsWithDiskFull)
{
    TestSeeder seeder;
    LoopbackTracker tracker(seeder.port());
    // 2 << 20 is 2 MiB, eight times the tmpfs, but its 128 pieces need only 2560 bytes of v1
    // hashes, so the torrent file fits and the inspect below can succeed.
    const MadeTorrent made = makeTorrent(m_outer / "content", "large.mp4", {{"large.mp4", patternBytes(2 << 20, 61)}},
                                         TorrentVersion::v1, 16384, {tracker.announceUrl()});
    seeder.seed(made);
    writeFile(m_outer / "large.torrent", made.bytes);
    ASSERT_EQ(runWorker(m_job, inspectRequest((m_outer / "large.torrent").string())).status, 0);

    const RunResult run = runWorker(m_job, downloadRequest({0}));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorCode(), "disk_full") << run.raw;
    EXPECT_TRUE(run.stderrText.empty());
    EXPECT_EQ(readFile(m_job / "metadata.torrent"), made.bytes);
}

TEST_F(DiskFullTest, FailedReplacementKeepsTheEarlierFile)
{
    TempDir content;
    const MadeTorrent first = makeTorrent(content.path(), "first.mp4", {{"first.mp4", patternBytes(1000, 62)}}, TorrentVersion::v1);
    // Many files make a large torrent file; it no longer fits once the disk is nearly full.
    std::vector<FileSpec> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back({"part-" + std::to_string(i) + "-with-a-long-name-to-grow-the-file.mp4", "x"});
    const MadeTorrent second = makeTorrent(content.path(), "second", many, TorrentVersion::v1);
    // More than four times the 16384 bytes freed below, so the second torrent file cannot fit.
    ASSERT_GT(second.bytes.size(), 64u * 1024);
    writeFile(content / "first.torrent", first.bytes);
    writeFile(content / "second.torrent", second.bytes);

    ASSERT_EQ(runWorker(m_job, inspectRequest((content / "first.torrent").string())).status, 0);
    // Fill what is left of the disk, then free a little room.
    {
        std::ofstream filler(m_job / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        // Ends at the first failed write, when the tmpfs is full; leaving the block closes the
        // file before it is shrunk.
        while (filler.write(block.data(), block.size()))
            ;
    }
    fs::resize_file(m_job / "filler", fs::file_size(m_job / "filler") - 16384);

    const RunResult run = runWorker(m_job, inspectRequest((content / "second.torrent").string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errorCode(), "disk_full") << run.raw;
    EXPECT_EQ(readFile(m_job / "metadata.torrent"), first.bytes);
}

} // namespace
