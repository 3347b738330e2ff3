/*
 * Checks the libmpv stream callbacks, the raw frame limits and conversion, and two text formatting
 * rules without starting a player. For the callbacks, a provider hands out in-memory streams whose
 * flags choose how they misbehave. The open callback fills a libmpv info structure, and the tests
 * then call its function pointers with its cookie, as libmpv would, ending with close. Each test
 * keeps its own reference to the stream, so it can change the flags midway and look at the stream
 * after the close.
 */
#include "engine/MPVEngine.h"
#include "engine/MPVPlayerView.h"
#include "engine/MPVRawFrame.h"
#include "engine/MPVStreamCallbacks.h"
#include "engine/MPVStreamProvider.h"

#include <gtest/gtest.h>

#include <mpv/client.h>
#include <mpv/stream_cb.h>

#include <QMutex>

#include <atomic>
#include <stdexcept>
#include <vector>

using namespace quorvel;

namespace {

// A stream over bytes in memory that records what it was asked for.
class MemoryStream final : public MPVReadStream {
public:
    explicit MemoryStream(QByteArray bytes) : m_bytes(std::move(bytes)) {}

    std::uint64_t length() const override
    {
        if (throws) {
            throw std::bad_alloc();
        }
        return m_bytes.size();
    }
    std::optional<QByteArray> readAt(std::uint64_t offset, std::uint64_t count) override
    {
        // The lock is still held when onRead runs, so that hook must not read from the same
        // stream: QMutex is not recursive and the thread would block itself.
        QMutexLocker lock(&m_mutex);
        // Noted before the failure checks, so the list shows whether a read reached the stream at
        // all, even one that then failed.
        asked.push_back(count);
        if (throws) {
            throw std::runtime_error("read");
        }
        if (closed || failReads) {
            return std::nullopt;
        }
        if (onRead) {
            onRead();
        }
        if (offset >= static_cast<std::uint64_t>(m_bytes.size())) {
            // An empty answer means the end of the data, while nullopt means a failed read; the
            // callbacks turn them into 0 and -1.
            return QByteArray();
        }
        const std::uint64_t limit = shortReads ? std::min<std::uint64_t>(count, 7) : count;
        QByteArray answer = m_bytes.mid(offset, limit);
        if (overlong) {
            answer += QByteArray(16, 'x');
        }
        return answer;
    }
    void close() override
    {
        // Set before the throw, so a test can see that the close arrived even when it fails.
        closed = true;
        if (throws) {
            throw std::runtime_error("close");
        }
    }

    std::vector<std::uint64_t> asked;
    std::atomic<bool> closed = false;
    bool failReads = false;
    bool shortReads = false;
    bool overlong = false;
    std::atomic<bool> throws = false;
    std::function<void()> onRead;

private:
    QByteArray m_bytes;
    QMutex m_mutex;
};

class MapProvider final : public MPVStreamProvider {
public:
    std::shared_ptr<MPVReadStream> openStream(const QString& address) override
    {
        // Recorded before the lookup and the throw, so failed opens are listed too. An unknown
        // address yields a null stream, the hash's default value.
        opened.append(address);
        if (address.endsWith("throwing")) {
            throw std::runtime_error("open");
        }
        return streams.value(address);
    }
    QHash<QString, std::shared_ptr<MemoryStream>> streams;
    QStringList opened;
};

struct OpenStream {
    mpv_stream_cb_info info{};
    int result = 0;
};

OpenStream openThrough(MapProvider& provider, const char* address)
{
    OpenStream stream;
    // libmpv's open callback takes a non-const char pointer, hence the writable copy. It is gone
    // when this function returns; only the info structure and the result are handed back.
    QByteArray text(address);
    stream.result = MPVStreamCallbacks::open(&provider, text.data(), &stream.info);
    return stream;
}

} // namespace

TEST(PrivateStreamCallbacksTest, UnknownAddressFailsToLoad)
{
    MapProvider provider;
    EXPECT_EQ(openThrough(provider, "skvault://item/unknown").result, MPV_ERROR_LOADING_FAILED);
    EXPECT_EQ(provider.opened, QStringList{"skvault://item/unknown"});
}

// The stream holds 3 MiB + 100 bytes and the buffer 4 MiB, so neither of them explains a first
// read of exactly 1 MiB: the cap does.
TEST(PrivateStreamCallbacksTest, ReadsAreCappedAndAdvanceByWhatWasReturned)
{
    MapProvider provider;
    const QByteArray bytes(3 * 1048576 + 100, 'a');
    auto stream = std::make_shared<MemoryStream>(bytes);
    provider.streams.insert("skvault://a", stream);
    OpenStream open = openThrough(provider, "skvault://a");
    ASSERT_EQ(open.result, 0);
    auto& info = open.info;

    std::vector<char> buffer(4 * 1048576);
    EXPECT_EQ(info.read_fn(info.cookie, buffer.data(), buffer.size()), 1048576);
    EXPECT_EQ(stream->asked.back(), 1048576u);
    EXPECT_EQ(info.size_fn(info.cookie), bytes.size());

    stream->shortReads = true;
    // An answer shorter than the request is passed on as it is, neither padded nor treated as the
    // end.
    EXPECT_EQ(info.read_fn(info.cookie, buffer.data(), 100), 7);
    stream->shortReads = false;
    // The position moved by 1 MiB + 7 only: a seek back to there and a read agree.
    EXPECT_EQ(info.read_fn(info.cookie, buffer.data(), 10), 10);

    // Seeking exactly to the end is allowed and the next read reports the end with 0. One byte
    // further, or a negative offset, is refused.
    EXPECT_EQ(info.seek_fn(info.cookie, bytes.size()), bytes.size());
    EXPECT_EQ(info.read_fn(info.cookie, buffer.data(), 10), 0);
    EXPECT_EQ(info.seek_fn(info.cookie, bytes.size() + 1), MPV_ERROR_GENERIC);
    EXPECT_EQ(info.seek_fn(info.cookie, -1), MPV_ERROR_GENERIC);
    // From three bytes before the end, a read of 10 returns the 3 that are left.
    EXPECT_EQ(info.seek_fn(info.cookie, bytes.size() - 3), bytes.size() - 3);
    EXPECT_EQ(info.read_fn(info.cookie, buffer.data(), 10), 3);

    stream->failReads = true;
    EXPECT_EQ(info.read_fn(info.cookie, buffer.data(), 10), -1);

    info.close_fn(info.cookie);
    EXPECT_TRUE(stream->closed);
}

TEST(PrivateStreamCallbacksTest, AnAnswerLongerThanAskedIsAnErrorAndCopiesNothing)
{
    MapProvider provider;
    auto stream = std::make_shared<MemoryStream>(QByteArray(64, 'a'));
    stream->overlong = true;
    provider.streams.insert("skvault://long", stream);
    OpenStream open = openThrough(provider, "skvault://long");
    ASSERT_EQ(open.result, 0);
    // The stream answers a request for 8 bytes with 8 + 16. The buffer has room for all 24, so a
    // wrong copy would show up as a changed first byte instead of running past the buffer.
    std::vector<char> buffer(8 + 16, 'z');
    EXPECT_EQ(open.info.read_fn(open.info.cookie, buffer.data(), 8), -1);
    EXPECT_EQ(buffer[0], 'z');
    open.info.close_fn(open.info.cookie);
}

TEST(PrivateStreamCallbacksTest, CancelFailsEverythingButClose)
{
    MapProvider provider;
    auto stream = std::make_shared<MemoryStream>(QByteArray(64, 'a'));
    provider.streams.insert("skvault://c", stream);
    OpenStream open = openThrough(provider, "skvault://c");
    ASSERT_EQ(open.result, 0);
    auto& info = open.info;
    char buffer[16];

    // A cancel that arrives while the stream is answering fails that read too.
    stream->onRead = [&info]() { info.cancel_fn(info.cookie); };
    // The bytes were available, but the hook cancelled during the read, so the result must be
    // discarded.
    EXPECT_EQ(info.read_fn(info.cookie, buffer, 16), -1);
    const auto askedBefore = stream->asked.size();
    EXPECT_EQ(info.read_fn(info.cookie, buffer, 16), -1);
    // An unchanged count shows that the second read was refused before it reached the stream.
    EXPECT_EQ(stream->asked.size(), askedBefore);
    EXPECT_EQ(info.size_fn(info.cookie), -1);
    EXPECT_EQ(info.seek_fn(info.cookie, 0), MPV_ERROR_GENERIC);
    // Cancelling does not close the stream; the close callback still has to be called.
    EXPECT_FALSE(stream->closed);
    info.close_fn(info.cookie);
    EXPECT_TRUE(stream->closed);
}

// The callbacks are called from C code, which exceptions must not pass through, so each one has to
// become an error value.
TEST(PrivateStreamCallbacksTest, ExceptionsOfTheProviderAreAnsweredAsFailures)
{
    MapProvider provider;
    EXPECT_EQ(openThrough(provider, "skvault://throwing").result, MPV_ERROR_LOADING_FAILED);

    auto stream = std::make_shared<MemoryStream>(QByteArray(64, 'a'));
    provider.streams.insert("skvault://t", stream);
    OpenStream open = openThrough(provider, "skvault://t");
    ASSERT_EQ(open.result, 0);
    auto& info = open.info;
    char buffer[16];
    EXPECT_EQ(info.seek_fn(info.cookie, 60), 60);
    stream->throws = true;
    EXPECT_EQ(info.read_fn(info.cookie, buffer, 16), -1);
    // The seek fails as well, because checking the offset needs the length and length() throws.
    EXPECT_EQ(info.seek_fn(info.cookie, 0), MPV_ERROR_GENERIC);
    EXPECT_EQ(info.size_fn(info.cookie), -1);
    // The failed calls moved nothing: the next read goes on from 60.
    stream->throws = false;
    // The stream has 64 bytes, so 4 remain after position 60. A position moved by the failed seek
    // to 0 would give 16.
    EXPECT_EQ(info.read_fn(info.cookie, buffer, 16), 4);
    stream->throws = true;
    info.close_fn(info.cookie);
    EXPECT_TRUE(stream->closed);
    // With the provider's reference dropped, a count of 1 leaves only the local variable, even
    // though the stream's close threw.
    provider.streams.clear();
    EXPECT_EQ(stream.use_count(), 1) << "the state let go of the stream";
}

// The last row needs no padding, so the smallest size is stride * (height - 1) + width * 4. For
// 3840x2160 with a stride of 15360 that is 15360 * 2159 + 15360, and one byte less is refused.
TEST(RawFrameTest, LimitsAreCheckedBeforeCopying)
{
    std::vector<unsigned char> big(static_cast<size_t>(15360) * 2160);
    struct Case {
        const char* name;
        std::int64_t width, height, stride;
        std::uint64_t size;
        const char* format;
        bool valid;
    };
    const Case cases[] = {
        {"4k exact buffer", 3840, 2160, 15360, 15360ull * 2159 + 15360, "bgr0", true},
        {"4k one byte short", 3840, 2160, 15360, 15360ull * 2159 + 15359, "bgr0", false},
        {"rgba accepted", 3840, 2160, 15360, 15360ull * 2160, "rgba", true},
        {"other format", 16, 16, 64, 64 * 16, "yuv420p", false},
        {"too wide", 16385, 1, 16385 * 4, 16385 * 4, "bgr0", false},
        {"too many pixels", 16384, 2049, 65536, 65536ull * 2049, "bgr0", false},
        {"stride too small", 16, 16, 63, 64 * 16, "bgr0", false},
        {"stride too large", 16, 16, 1048577, 1048577ull * 16, "bgr0", false},
        {"zero height", 16, 0, 64, 64, "bgr0", false},
    };
    for (const Case& c : cases) {
        // The data stays non-null even where the stated size is larger than the fixture (a null
        // pointer is refused on its own): the check never reads, so only the named limit refuses.
        MPVRawFrame frame{c.width, c.height, c.stride, QString::fromLatin1(c.format), big.data(), c.size};
        // Guards the table itself: a valid row must not state more bytes than the fixture really
        // has.
        if (c.valid && c.size > big.size()) {
            ADD_FAILURE() << c.name << ": fixture too small";
        }
        EXPECT_EQ(frame.isValid(), c.valid) << c.name;
    }
    // The other values are acceptable, 16 * 4 = 64 per row and 64 * 16 in total, so the null
    // pointer alone decides.
    MPVRawFrame noData{16, 16, 64, "bgr0", nullptr, 64 * 16};
    EXPECT_FALSE(noData.isValid());
}

TEST(RawFrameTest, BgrZeroBecomesOpaqueRgbaAndRowPaddingIsSkipped)
{
    // Two pixels per row, stride of 12 bytes (4 bytes padding), last row unpadded.
    const unsigned char bytes[] = {10, 20, 30, 0, 40, 50, 60, 0, 9, 9, 9, 9, 70, 80, 90, 0, 1, 2, 3, 0};
    // The second row starts at byte 12, with 70; reading on without the stride would take the four
    // 9s as a pixel. In the first pixel 10, 20, 30 are blue, green and red, and the unused 0 must
    // become alpha 255.
    MPVRawFrame frame{2, 2, 12, "bgr0", bytes, sizeof(bytes)};
    const auto image = frame.toImage();
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->size(), QSize(2, 2));
    EXPECT_EQ(image->pixelColor(0, 0), QColor(30, 20, 10, 255));
    EXPECT_EQ(image->pixelColor(1, 0), QColor(60, 50, 40, 255));
    EXPECT_EQ(image->pixelColor(0, 1), QColor(90, 80, 70, 255));
    EXPECT_EQ(image->pixelColor(1, 1), QColor(3, 2, 1, 255));
}

// The values around 10 and 60 pin both edges: 10 and 11 show where the given timeout takes over,
// and 600 is cut to 60. A negative value falls back to 10.
TEST(PlayerViewRulesTest, NetworkTimeoutIsTenUnlessLongerAndAtMostSixty)
{
    const std::pair<qint64, const char*> cases[] = {
        {-1, "network-timeout=10"}, {5, "network-timeout=10"},  {10, "network-timeout=10"},
        {11, "network-timeout=11"}, {45, "network-timeout=45"}, {60, "network-timeout=60"},
        {600, "network-timeout=60"},
    };
    for (const auto& [timeout, option] : cases) {
        EXPECT_EQ(MPVPlayerView::networkTimeoutOption(timeout), QByteArray(option)) << timeout;
    }
}

// Whole numbers keep a ".0", and fractions carry no digits beyond those needed, so 0.1 must not
// show its binary rounding error.
TEST(PlayerViewRulesTest, PictureInPictureNumbersUseTheShortestExactText)
{
    EXPECT_EQ(MPVEngine::shortestDecimal(0), "0.0");
    EXPECT_EQ(MPVEngine::shortestDecimal(100), "100.0");
    EXPECT_EQ(MPVEngine::shortestDecimal(-1.5), "-1.5");
    EXPECT_EQ(MPVEngine::shortestDecimal(0.1), "0.1");
    EXPECT_EQ(MPVEngine::shortestDecimal(12.3456), "12.3456");
}
