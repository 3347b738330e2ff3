// Cover frames of vault items: real vault files of ffmpeg-made clips, the real frame generator.

#include "app/private/PrivateCovers.h"
#include "app/private/VaultItemExtension.h"
#include "app/private/tests/PrivateVaultFixture.h"

#include "platform/testsupport/TaskSupport.h"
#include "vault/VaultReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace quorvel {
namespace {

namespace fixtures = test::MediaFixtures;

// Members are destroyed in reverse order, so the covers go before the vault they read from. Each
// test gets its own pair, and cached counts start at zero.
class PrivateCoverTest : public ::testing::Test {
protected:
    test::OpenVault vault;
    PrivateCovers covers;

    // Makes a 1280 by 720 clip and imports it under `name`, which is independent of the clip's own
    // file name. The duration is set by hand on the returned item, matching the length the clip
    // was made with.
    VaultItem clip(const QString& name, double seconds = 2.0)
    {
        const QString file = fixtures::videoWithAudio(vault.dir.path(), seconds, {1280, 720});
        EXPECT_FALSE(file.isEmpty());
        VaultItem item = vault.add(file, name);
        item.duration = seconds;
        return item;
    }

    // runTask() wraps the answer in a second optional that is empty when the request never ended.
    // That case is reported as a failure before being flattened to "no frame", so a hang can't
    // pass for an expected refusal.
    std::optional<QImage> cover(const VaultItem& item, CancellationToken token = {})
    {
        auto answer = test::runTask(covers.image(item, *vault.store, token));
        EXPECT_TRUE(answer.has_value()) << "the request did not end";
        return answer ? *answer : std::nullopt;
    }
};

TEST_F(PrivateCoverTest, DecryptsAFrameAndCachesIt)
{
    const VaultItem item = clip(QStringLiteral("Holiday"));
    const std::optional<QImage> first = cover(item);
    ASSERT_TRUE(first);
    // Half the clip's 1280 by 720 in both directions: the cover is scaled down with its 16:9 shape
    // kept.
    EXPECT_EQ(first->size(), QSize(640, 360));
    EXPECT_EQ(covers.cachedCount(), 1);
    EXPECT_FALSE(covers.isGenerating());

    // The second answer comes from the cache: the vault may be locked by now.
    test::await(vault.store->lock());
    const std::optional<QImage> second = cover(item);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->size(), first->size());

    // Turned off or locked: the cache is empty and a locked store gives nothing.
    covers.resetCoverCache();
    EXPECT_EQ(covers.cachedCount(), 0);
    EXPECT_FALSE(cover(item));
    EXPECT_FALSE(covers.isGenerating());
}

// Three separate causes are tried: an item the vault doesn't know, a file without video, and a
// token cancelled before the request. The cache is counted once at the end, which covers all
// three.
TEST_F(PrivateCoverTest, FailuresGiveNoFrameAndCacheNothing)
{
    VaultItem unknown = clip(QStringLiteral("Known.mp4"));
    // The clip itself is good; a fresh id and no file id leave the store nothing to match the item
    // with.
    unknown.id = QUuid::createUuid();
    unknown.fileID.reset();
    EXPECT_FALSE(cover(unknown));

    const QString text = vault.path(QStringLiteral("notes.mp4"));
    {
        // The inner scope closes the file, and so flushes it, before the vault imports it.
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The name says mp4 but the content is one repeated letter, so the import succeeds and the
        // request has to fail on the content.
        file.write(QByteArray(100'000, 'x'));
    }
    EXPECT_FALSE(cover(vault.add(text, QStringLiteral("notes.mp4"))));

    CancellationToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(cover(clip(QStringLiteral("Later.mp4")), cancelled));
    EXPECT_EQ(covers.cachedCount(), 0);
}

TEST_F(PrivateCoverTest, ResetAndTimeOutEndRequestsWithoutAFrame)
{
    const VaultItem first = clip(QStringLiteral("One.mp4"));
    const VaultItem second = clip(QStringLiteral("Two.mp4"));

    using Answer = std::optional<std::optional<QImage>>;
    // Task coroutines start at once and run to their first suspension, so a request is under way
    // when this returns. The item is copied into the coroutine, while covers, store and `out` are
    // references that must outlive it. `out` has three states: empty while unanswered, holding an
    // empty optional for "no frame", or holding an image.
    auto run = [](PrivateCovers& covers, VaultItem item, VaultStore& store, Answer& out) -> QCoro::Task<void> {
        auto asked = covers.image(std::move(item), store);
        out = co_await std::move(asked);
    };
    // Turns the event loop until all the answers are in or 20 seconds have passed, and returns
    // whether they are. A blocking wait would not do, since the requests need this thread's events
    // to go on.
    auto settle = [](const QList<Answer*>& answers) {
        QElapsedTimer clock;
        clock.start();
        auto pending = [&] {
            return std::any_of(answers.begin(), answers.end(), [](Answer* a) { return !a->has_value(); });
        };
        while (pending() && clock.elapsed() < 20000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        return !pending();
    };

    // The first request generates, the second waits for it; a reset ends both.
    Answer generating;
    Answer waiting;
    auto a = run(covers, first, *vault.store, generating);
    auto b = run(covers, second, *vault.store, waiting);
    // True without any turn of the event loop, because the first request has already started.
    // Without this check the reset could hit an idle generator and prove nothing.
    ASSERT_TRUE(covers.isGenerating());
    covers.resetCoverCache();
    ASSERT_TRUE(settle({&generating, &waiting}));
    // The dereference reads the inner optional: the request was answered, with no frame. It is
    // valid because settle() has just confirmed an answer.
    EXPECT_FALSE(*generating);
    EXPECT_FALSE(*waiting);
    EXPECT_EQ(covers.cachedCount(), 0);
    EXPECT_FALSE(covers.isGenerating());

    // A cached cover still waits for a running generation, then answers from the cache.
    ASSERT_TRUE(cover(first));
    Answer other;
    Answer cached;
    // Must come before the request for `first`, which is cached by now and would find no
    // generation to wait for.
    auto c = run(covers, second, *vault.store, other);
    auto d = run(covers, first, *vault.store, cached);
    // Tests the outer optional, so it means "not answered yet" rather than "no frame".
    EXPECT_FALSE(cached.has_value()) << "answered while another generation ran";
    ASSERT_TRUE(settle({&other, &cached}));
    ASSERT_TRUE(*cached);
    // One cover from the earlier request for `first` and one from the generation of `second`; the
    // cached answer adds none.
    EXPECT_EQ(covers.cachedCount(), 2);

    // A generation that outlasts its time is cancelled and caches nothing.
    covers.resetCoverCache();
    // The reset just before matters: a cached `first` would be answered without generating, and
    // the time limit would never come into play.
    covers.setTimeoutForTesting(1);
    EXPECT_FALSE(cover(first));
    EXPECT_EQ(covers.cachedCount(), 0);
    EXPECT_FALSE(covers.isGenerating());
}

TEST_F(PrivateCoverTest, TimeFrameAndAddressRules)
{
    // 50 seconds gives a tenth, 5, but 300 gives 15 instead of 30, so long videos are held to an
    // earlier frame. Zero, negative, NaN and infinite durations fall back to 1.
    const QList<std::pair<double, double>> times{
        {50, 5}, {300, 15}, {0, 1}, {-3, 1}, {std::nan(""), 1}, {INFINITY, 1},
    };
    for (const auto& [duration, expected] : times) {
        EXPECT_DOUBLE_EQ(PrivateCovers::frameTime(duration), expected) << duration;
    }

    const QString uuid = QStringLiteral("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    // Pairs of extension and expected pattern. An empty extension adds no dot, the accented letter
    // is dropped so that "mov2" remains, and 15 letters are cut to 12. The expression is anchored
    // at both ends, so extra characters after the suffix fail too.
    const QList<std::pair<QString, QString>> addresses{
        {QString(), QString()},
        {QStringLiteral("mp4"), QStringLiteral("\\.mp4")},
        {QStringLiteral("m\u00e9ov2"), QStringLiteral("\\.mov2")},
        {QStringLiteral("abcdefghijklmno"), QStringLiteral("\\.abcdefghijkl")},
    };
    for (const auto& [extension, suffix] : addresses) {
        const QString address = PrivateCovers::coverAddress(extension);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^quorvel-private-cover://") + uuid + suffix + QLatin1Char('$'))
                        .match(address)
                        .hasMatch())
            << address.toStdString();
    }

    VaultItem item;
    item.name = QStringLiteral("Evening.webm");
    EXPECT_EQ(vaultItemExtension(item), QStringLiteral("webm"));
    item.publicItem = MediaLibraryItem(QUuid::createUuid(), QStringLiteral("Evening"),
                                       MediaLibraryItem::Source::file(QStringLiteral("Media/A.mkv")), QDateTime());
    // The former library file outranks the vault name, which still ends in .webm.
    EXPECT_EQ(vaultItemExtension(item), QStringLiteral("mkv"));
    item.publicItem->source = MediaLibraryItem::Source::network(QStringLiteral("https://example.invalid/a.mov"));
    // The network address ends in .mov, but it is not a file source, so the choice falls back to
    // the name.
    EXPECT_EQ(vaultItemExtension(item), QStringLiteral("webm"));
    item.publicItem.reset();
    // The public item is cleared first so that the name decides; its dot is at index 0 and doesn't
    // count.
    item.name = QStringLiteral(".hidden");
    EXPECT_EQ(vaultItemExtension(item), QString());
}

TEST_F(PrivateCoverTest, LoaderServesRangesAndFailsWithItsOwnError)
{
    const QString plain = vault.path(QStringLiteral("bytes.bin"));
    QByteArray bytes(600'000, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // 7 and 256 share no factor, so the pattern repeats only every 256 bytes, and a range that
        // is off by a few bytes compares unequal.
        bytes[i] = char(i * 7);
    }
    {
        QFile file(plain);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    const VaultItem item = vault.add(plain, QStringLiteral("bytes.bin"));
    const VaultStore::Descriptor descriptor = test::await(vault.store->descriptor(item.id));
    // The test keeps its own pointer to the reader the loader uses, so that it can cancel it at
    // the end.
    auto reader = VaultReader::open(descriptor.url, descriptor.key, descriptor.identifier);
    PrivateCoverLoader loader(reader, QStringLiteral("video/mp4"));

    struct Case {
        const char* name;
        bool information;
        std::optional<AssetLoadingRequest::DataRequest> data;
        QByteArray expected;
    };
    const qint64 size = bytes.size();
    // The request values are offset, length, current offset and whether to read to the end. {0,
    // 100, 40} wants bytes 0 to 99 with 40 already passed, leaving 60 from byte 40. {500000, 1,
    // 500000, true} ignores the length and yields the last 100,000 bytes. Starting at or past the
    // end is a success with no bytes, not an error.
    const QList<Case> cases{
        {"information only", true, std::nullopt, {}},
        {"a range across steps", false, AssetLoadingRequest::DataRequest{1000, 300'000, 1000, false}, bytes.mid(1000, 300'000)},
        {"current offset ahead", false, AssetLoadingRequest::DataRequest{0, 100, 40, false}, bytes.mid(40, 60)},
        {"clipped at the end", false, AssetLoadingRequest::DataRequest{size - 10, 100, size - 10, false}, bytes.right(10)},
        {"all to the end", false, AssetLoadingRequest::DataRequest{500'000, 1, 500'000, true}, bytes.mid(500'000)},
        {"at the end", false, AssetLoadingRequest::DataRequest{size, 10, size, false}, {}},
        {"beyond the end", false, AssetLoadingRequest::DataRequest{size + 5, 10, size + 5, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AssetLoadingRequest request(c.information, c.data);
        EXPECT_TRUE(loader.shouldWaitForLoadingOfRequestedResource(request));
        // The loader has completed the request by the time it returns; no event loop runs in
        // between.
        EXPECT_TRUE(request.isFinished());
        EXPECT_FALSE(request.failed());
        EXPECT_EQ(request.received(), c.expected);
        if (c.information) {
            EXPECT_EQ(request.contentInformation()->contentLength, size);
            EXPECT_EQ(request.contentInformation()->contentType, QStringLiteral("video/mp4"));
            EXPECT_TRUE(request.contentInformation()->byteRangeAccessSupported);
        }
    }

    CancellationToken cancelled;
    cancelled.cancel();
    const QList<std::pair<const char*, AssetLoadingRequest>> failing{
        {"negative offset", AssetLoadingRequest(false, AssetLoadingRequest::DataRequest{-1, 10, -1, false})},
        {"negative length", AssetLoadingRequest(false, AssetLoadingRequest::DataRequest{0, -1, 0, false})},
        {"cancelled", AssetLoadingRequest(false, AssetLoadingRequest::DataRequest{0, 10, 0, false}, cancelled)},
    };
    // Copied out of the const list, because the loader writes its result into the request; the
    // checks below read that same copy.
    for (auto [name, request] : failing) {
        SCOPED_TRACE(name);
        loader.shouldWaitForLoadingOfRequestedResource(request);
        EXPECT_EQ(request.errorDomain(), QStringLiteral("QuorvelPrivateCover"));
        EXPECT_EQ(request.errorCode(), 1);
    }

    // Done last, as the loader can't read any more afterwards. The range asked for next is valid,
    // so its failure comes from the cancelled reader alone.
    reader->cancel();
    AssetLoadingRequest revoked(false, AssetLoadingRequest::DataRequest{0, 10, 0, false});
    loader.shouldWaitForLoadingOfRequestedResource(revoked);
    EXPECT_EQ(revoked.errorDomain(), QStringLiteral("QuorvelPrivateCover"));
}

} // namespace
} // namespace quorvel
