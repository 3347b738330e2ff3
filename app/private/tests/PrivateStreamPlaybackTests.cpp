// Real libmpv plays an ffmpeg-made clip that lives only encrypted in a vault, through the
// stream bridge; revoking the bridge stops every byte.

#include "app/private/VaultStreams.h"

#include "engine/tests/EngineTestSupport.h"
#include "platform/testsupport/MediaFixtures.h"
#include "vault/VaultStore.h"
#include "vault/tests/VaultTestSupport.h"

#include <QFileInfo>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Imports a generated clip into a vault, deletes the plain file and plays the item through the
// stream bridge. A wrapping provider sits between the player and the bridge and measures the reads
// that pass through. Those reads arrive on the player's own threads, so the counters they share
// with the test are atomic. The revoke has a fixed order: take the bridge lock, revoke, release
// the lock, and only then raise the flag that makes later reads count as wrong. The environment is
// registered during static initialisation, because GoogleTest needs it before the tests start.
const auto* const openGLDisplay = ::testing::AddGlobalTestEnvironment(new quorvel::RequiresOpenGLDisplay);

// Passes the bridge through and counts the bytes libmpv gets after a given moment.
class CountingProvider final : public MPVStreamProvider {
public:
    explicit CountingProvider(std::shared_ptr<VaultStreams> bridge) : m_bridge(std::move(bridge)) {}

    class Counting final : public MPVReadStream {
    public:
        Counting(std::shared_ptr<MPVReadStream> inner, CountingProvider& owner) : m_inner(std::move(inner)), m_owner(owner) {}
        std::uint64_t length() const override { return m_inner->length(); }
        std::optional<QByteArray> readAt(std::uint64_t offset, std::uint64_t count) override
        {
            m_owner.largestAsk = std::max<std::uint64_t>(m_owner.largestAsk.load(), count);
            // Sampled before the inner read, so a read that was already under way at the revoke
            // and finishes after it is not counted.
            const bool startedAfterRevoke = m_owner.revoked;
            std::optional<QByteArray> bytes = m_inner->readAt(offset, count);
            if (bytes) {
                m_owner.bytesRead += bytes->size();
                // An empty result means the end of the data and nullopt means a failure; neither
                // hands content to the player, so neither counts.
                if (startedAfterRevoke && !bytes->isEmpty()) {
                    ++m_owner.readsAfterRevoke;
                }
            }
            return bytes;
        }
        void close() override { m_inner->close(); }

    private:
        std::shared_ptr<MPVReadStream> m_inner;
        // A plain reference, so the provider has to outlive its streams. The test declares the
        // provider before the player, which means the player is destroyed first.
        CountingProvider& m_owner;
    };

    std::shared_ptr<MPVReadStream> openStream(const QString& address) override
    {
        ++opens;
        std::shared_ptr<MPVReadStream> inner = m_bridge->openStream(address);
        // The refusal is passed on as null. Wrapping it would give the player a stream with
        // nothing behind it, and the final check on the revoked address depends on the open
        // failing.
        if (!inner) {
            return nullptr;
        }
        return std::make_shared<Counting>(std::move(inner), *this);
    }

    std::atomic<int> opens = 0;
    std::atomic<std::uint64_t> largestAsk = 0;
    std::atomic<qint64> bytesRead = 0;
    std::atomic<bool> revoked = false;
    std::atomic<int> readsAfterRevoke = 0;

private:
    std::shared_ptr<VaultStreams> m_bridge;
};

TEST(PrivateStreamPlaybackTest, PlaysAnEncryptedClipAndStopsAtTheRevoke)
{
    QTemporaryDir dir;
    // Noise keeps the encoder from compressing it away: several MiB, so the file spans chunks;
    // without "faststart" the index sits at the end, so libmpv reads there first and seeks back.
    const QString clip = MediaFixtures::ffmpeg(
        dir.filePath(QStringLiteral("noise.mp4")),
        QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("testsrc=size=640x360:rate=25:duration=4,noise=alls=80:allf=t"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=frequency=440:sample_rate=48000:duration=4")}
            + MediaFixtures::h264()
            + QStringList{QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest")});
    ASSERT_FALSE(clip.isEmpty());
    const qint64 plainSize = QFileInfo(clip).size();
    // More than 2,097,152 bytes means at least three chunks of 1 MiB, so playback has to cross
    // chunk borders.
    ASSERT_GT(plainSize, 2 * 1'048'576);

    VaultStore store(dir.filePath(QStringLiteral("vault")), nullptr);
    await(store.create(QStringLiteral("secret-password")));
    const VaultItem item = await(store.importFile(clip, QStringLiteral("noise"), std::nullopt, std::nullopt,
                                                  std::nullopt, std::nullopt, VaultCancellation()));
    // With the plain file gone, whatever the player shows can only come from the vault.
    QFile::remove(clip);
    const VaultStore::Descriptor descriptor = await(store.descriptor(item.id));

    auto bridge = std::make_shared<VaultStreams>();
    auto provider = std::make_shared<CountingProvider>(bridge);
    Player player(true, false, provider);

    const QUrl address = bridge->registerStream(descriptor.url, descriptor.key, descriptor.identifier,
                                                QStringLiteral("mp4"));
    player.engine->open(address);
    ASSERT_TRUE(player.pollUntilSettled());
    // Audio and video frames rarely end exactly at four seconds, hence the tolerance.
    EXPECT_NEAR(player.last.duration, 4.0, 0.2);
    EXPECT_TRUE(std::any_of(player.last.tracks.begin(), player.last.tracks.end(),
                            [](const PlaybackTrack& t) { return t.kind == PlaybackTrack::Kind::audio; }));
    // Leaves about one second to play, which keeps the wait for the end short and forces a jump
    // within the encrypted file.
    player.engine->seek(3.0);
    ASSERT_TRUE(player.pollForState(PlaybackState::ended));
    EXPECT_GE(provider->bytesRead.load(), plainSize / 2);
    EXPECT_LE(provider->largestAsk.load(), VaultStreams::maximumRead);

    // A new address for the same item plays from the start; the revoke ends it.
    const QUrl second = bridge->registerStream(descriptor.url, descriptor.key, descriptor.identifier,
                                               QStringLiteral("mp4"));
    player.engine->open(second);
    // Waits until playback has moved past 0.3 seconds, so the revoke hits a stream in use and not
    // one still opening.
    ASSERT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) {
        return s.state == PlaybackState::playing && s.position > 0.3;
    }));
    {
        // The caller holds the bridge lock around the revoke. The scope ends before the polling
        // below, so the lock is not held while the player reacts.
        std::lock_guard guard(bridge->lock());
        bridge->revokeAllStreams();
    }
    // Raised only after the revoke has returned; any earlier, a read that was still allowed could
    // be counted as a late one.
    provider->revoked = true;
    // Any state other than playing will do, since the player may report the broken stream as an
    // end or as a failure.
    EXPECT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) { return s.state != PlaybackState::playing; }));
    EXPECT_EQ(provider->readsAfterRevoke.load(), 0);

    // A revoked address no longer opens.
    player.engine->open(second);
    EXPECT_TRUE(player.pollForState(PlaybackState::failed));
}

} // namespace
