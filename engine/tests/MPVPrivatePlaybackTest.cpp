/*
 * Plays media through a private player whose bytes come from an MPVStreamProvider instead of from
 * a path or network address. VaultProvider maps addresses to files on disk and hands out a
 * FileStream for each, and both record what was asked of them so the tests can check it
 * afterwards. The tests cover which addresses are accepted, which features stay off in private
 * playback, and how a missing or throwing provider ends in a failed state. The main test runs one
 * player through a fixed sequence, with obscuring and shutdown last because nothing can be opened
 * after them.
 */
#include "EngineTestSupport.h"

#include "engine/MPVStreamProvider.h"
#include "engine/pip/MPVPictureInPicture.h"
#include "platform/testsupport/MediaFixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <atomic>
#include <stdexcept>

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Serves files from disk under "skvault" addresses, as the private space serves decrypted items.
class FileStream final : public MPVReadStream {
public:
    explicit FileStream(const QString& path) : m_file(path) { m_file.open(QIODevice::ReadOnly); }
    std::uint64_t length() const override { return m_file.size(); }
    std::optional<QByteArray> readAt(std::uint64_t offset, std::uint64_t count) override
    {
        // Held across both seek and read, since they share one file position: interleaved calls
        // could otherwise return bytes from the wrong offset.
        QMutexLocker lock(&m_mutex);
        // Noted before the throw and the closed check, so refused reads count too. The mutex makes
        // this load and store one step.
        largestAsk = std::max<std::uint64_t>(largestAsk, count);
        if (throwOnRead) {
            throw std::runtime_error("the vault file cannot be read");
        }
        // A closed stream answers nullopt, while a position at or past the end answers an empty
        // array. For a 1000-byte file, offset 900 with count 4096 gives the last 100 bytes and
        // offset 1000 gives an empty array.
        if (m_closed || !m_file.seek(static_cast<qint64>(offset))) {
            return offset >= static_cast<std::uint64_t>(m_file.size()) && !m_closed ? std::optional(QByteArray())
                                                                                   : std::nullopt;
        }
        return m_file.read(static_cast<qint64>(count));
    }
    void close() override
    {
        // Leaves the QFile open and only marks the stream, so later reads are refused. Calls are
        // counted because the tests need proof that close was called, not merely that the stream
        // was dropped.
        QMutexLocker lock(&m_mutex);
        m_closed = true;
        closes.fetch_add(1);
    }

    // Atomic so that a test can read or set them without taking the stream's mutex.
    std::atomic<std::uint64_t> largestAsk = 0;
    std::atomic<bool> throwOnRead = false;
    std::atomic<int> closes = 0;

private:
    QMutex m_mutex;
    QFile m_file;
    bool m_closed = false;
};

class VaultProvider final : public MPVStreamProvider {
public:
    std::shared_ptr<MPVReadStream> openStream(const QString& address) override
    {
        QMutexLocker lock(&m_mutex);
        // Recorded before anything can fail, so a test can tell that the provider was asked even
        // when it throws or returns nullptr.
        opened.append(address);
        if (address == QLatin1String("skvault://item/throwing")) {
            throw std::runtime_error("the vault is locked");
        }
        if (!files.contains(address)) {
            return nullptr;
        }
        auto stream = std::make_shared<FileStream>(files.value(address));
        // Such an address opens normally and fails only at the first read, unlike "throwing",
        // which fails in openStream itself.
        stream->throwOnRead = address.endsWith(QLatin1String("/unreadable"));
        // Keeps a share of each stream, so its counters can still be read after the player has let
        // go of it.
        streams.append(stream);
        return stream;
    }

    QHash<QString, QString> files;
    QStringList opened;
    QList<std::shared_ptr<FileStream>> streams;

private:
    QMutex m_mutex;
};

} // namespace

TEST(MPVPrivatePlaybackTest, PlaysOnlyVaultStreamsThroughTheProvider)
{
    QTemporaryDir dir;
    const QString clip = MediaFixtures::videoWithAudio(dir.path());
    const QString subtitle = MediaFixtures::subtitleFile(dir.path(), "private.srt", "Private");
    ASSERT_FALSE(clip.isEmpty());
    auto provider = std::make_shared<VaultProvider>();
    provider->files.insert("skvault://item/2F6B0F4E-0000-4000-8000-000000000001", clip);
    provider->files.insert("skvault://subtitle/1", subtitle);

    Player player(true, false, provider);
    EXPECT_TRUE(player.view().privatePlayback());

    player.engine->open(QUrl::fromLocalFile(clip));
    // Checked without polling: an address outside the vault must be refused before open returns.
    // The existing local clip would be playable, so only the policy can stop it.
    EXPECT_EQ(player.engine->snapshot().state, PlaybackState::failed);
    EXPECT_EQ(player.view().failure(), QString("private_input_policy"));
    player.engine->open(QUrl("https://127.0.0.1/clip.mp4"));
    EXPECT_EQ(player.view().failure(), QString("private_input_policy"));

    player.engine->open(QUrl("skvault://item/unknown"));
    // This address passes the policy and reaches the provider, which returns nullptr, so the
    // failure is polled for instead of expected at once.
    EXPECT_TRUE(player.pollForState(PlaybackState::failed));

    player.engine->open(QUrl("skvault://item/2F6B0F4E-0000-4000-8000-000000000001"));
    ASSERT_TRUE(player.pollUntilSettled());
    EXPECT_TRUE(provider->opened.contains("skvault://item/2F6B0F4E-0000-4000-8000-000000000001"));
    EXPECT_NEAR(player.last.duration, 2.0, 0.1);

    // Never in picture-in-picture: its copy would carry the vault's content out of the player.
    EXPECT_FALSE(player.engine->canStartPictureInPicture());
    // Toggling must do nothing as well, because a caller may not ask canStartPictureInPicture
    // first.
    player.engine->togglePictureInPicture();
    EXPECT_FALSE(player.engine->pip()->ownsPlayback());

    // Subtitles may come from the vault too; screenshots never.
    player.engine->addSubtitle(QUrl("skvault://subtitle/1"));
    // Waits for both conditions, since the track list may still be changing when the external
    // track first shows up.
    EXPECT_TRUE(player.pollUntil([](const PlaybackSnapshot& s) {
        return !s.isUpdatingTracks
            && std::any_of(s.tracks.begin(), s.tracks.end(), [](const PlaybackTrack& t) { return t.isExternal; });
    }));
    // Turns true only if the callback runs with no image, so a callback that never comes fails
    // too. It is checked right away, so the answer must arrive before captureFrame returns.
    bool answeredNothing = false;
    player.view().captureFrame([&](std::optional<QByteArray> png) { answeredNothing = !png.has_value(); });
    EXPECT_TRUE(answeredNothing);

    // A seek near the end and playing through it read up to the end of the stream.
    player.engine->seek(1.8);
    EXPECT_TRUE(player.pollForState(PlaybackState::ended));
    // The limit holds for each single read of each stream, subtitle included, not for the total
    // read.
    for (const auto& stream : provider->streams) {
        EXPECT_LE(stream->largestAsk.load(), 1048576u);
    }

    // Obscuring is for good: nothing plays or opens afterwards.
    player.view().obscurePrivatePlayback();
    EXPECT_TRUE(player.pollForState(PlaybackState::idle));
    player.engine->open(QUrl("skvault://item/2F6B0F4E-0000-4000-8000-000000000001"));
    // This same address played earlier, so only the obscuring can be what refuses it now, again
    // before open returns.
    EXPECT_EQ(player.engine->snapshot().state, PlaybackState::failed);

    player.view().shutdown();
    // The provider still holds every stream, so dropping references is not enough: shutdown must
    // lead to close on each one, the subtitle stream included. More than one close is accepted.
    EXPECT_TRUE(waitUntil([&provider]() {
        return std::all_of(provider->streams.begin(), provider->streams.end(),
                           [](const auto& stream) { return stream->closes.load() >= 1; });
    }));
}

TEST(MPVPrivatePlaybackTest, APrivateViewWithoutProviderFails)
{
    Player player(true, false, nullptr);
    // The view has already failed before anything is opened, and the later open does not bring it
    // out of that state.
    EXPECT_EQ(player.view().playbackState(), 5);
    EXPECT_EQ(player.view().failure(), QString("private_stream"));
    player.engine->open(QUrl("skvault://item/1"));
    EXPECT_EQ(player.engine->snapshot().state, PlaybackState::failed);
}

TEST(MPVPrivatePlaybackTest, AProviderThatThrowsFailsTheFileNotTheProgram)
{
    QTemporaryDir dir;
    const QString clip = MediaFixtures::videoWithAudio(dir.path());
    ASSERT_FALSE(clip.isEmpty());
    auto provider = std::make_shared<VaultProvider>();
    provider->files.insert("skvault://item/unreadable", clip);
    provider->files.insert("skvault://item/good", clip);

    Player player(true, false, provider);
    // The first address throws while opening and the second while reading, so both paths from the
    // provider into the player are covered. Checking opened rules out a refusal that never reached
    // the provider.
    for (const char* address : {"skvault://item/throwing", "skvault://item/unreadable"}) {
        player.engine->open(QUrl(address));
        EXPECT_TRUE(player.pollForState(PlaybackState::failed)) << address;
        EXPECT_TRUE(provider->opened.contains(address)) << address;
    }
    // Uses the same player on purpose: after two exceptions it must still be able to play a good
    // item.
    player.engine->open(QUrl("skvault://item/good"));
    EXPECT_TRUE(player.pollForState(PlaybackState::playing));
}
