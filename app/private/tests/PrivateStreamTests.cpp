// The stream bridge over real vault files: addresses, opening, reading, revoking.

#include "app/private/VaultStreams.h"
#include "app/private/VaultItemExtension.h"

#include "platform/testsupport/TestSupport.h"
#include "vault/VaultStore.h"
#include "vault/tests/VaultTestSupport.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace quorvel;

namespace {

// Checks the bridge without a player: a vault file is registered under an address, the address is
// opened as a stream, and the bytes read are compared with the plain data kept in memory. SetUp()
// builds a real vault with one imported file and keeps its descriptor, which supplies the path,
// key and identifier for registration. Addresses and readers belong to the one VaultStreams object
// of the fixture, so a revoke ends all those made before it. Revoking is done with the bridge's
// lock held by the caller.
class PrivateStreamTest : public ::testing::Test {
protected:
    QTemporaryDir temp;
    std::unique_ptr<VaultStore> store;
    QByteArray plain;
    VaultItem item;
    // Optional because the fixture is constructed before SetUp() has a vault to take a descriptor
    // from.
    std::optional<VaultStore::Descriptor> descriptor;
    VaultStreams streams;

    void SetUp() override
    {
        store = std::make_unique<VaultStore>(temp.filePath(QStringLiteral("vault")), nullptr);
        test::await(store->create(QStringLiteral("secret-password")));
        // Three chunks and a bit, so reads cross chunk borders.
        plain.resize(3 * 1'048'576 + 12'345);
        // The fixed seed gives the same bytes on every run, and random content makes a swapped or
        // shifted chunk show up in a comparison. The 3,158,073 bytes hold 789,518 whole 32-bit
        // words.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(plain.data()), plain.size() / 4);
        const QString file = temp.filePath(QStringLiteral("plain.bin"));
        QFile out(file);
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs without
        // its file.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(plain);
        out.close();
        item = test::await(store->importFile(file, QStringLiteral("clip"), std::nullopt, std::nullopt, std::nullopt,
                                             std::nullopt, VaultCancellation()));
        descriptor = test::await(store->descriptor(item.id));
    }

    // Each call registers the file again and yields a new address, so a test that needs the same
    // address twice must keep the returned QUrl.
    QUrl registered(const QString& extension = QStringLiteral("mp4"))
    {
        return streams.registerStream(descriptor->url, descriptor->key, descriptor->identifier, extension);
    }
    static QString key(const QUrl& url) { return url.toString(QUrl::FullyEncoded); }
};

TEST_F(PrivateStreamTest, AddressesNameNothingAndCarryACleanExtension)
{
    struct Case {
        QString given;
        QString cleaned;
    };
    // Only ASCII letters and digits survive, their case is kept, and the result stops at 12
    // characters: the 16 letters from a to p end at l. An accented letter is dropped, not replaced
    // by its base letter, so the third case loses its e altogether.
    const Case cases[] = {
        {QStringLiteral("MKV"), QStringLiteral("MKV")},
        {QStringLiteral("m p4!"), QStringLiteral("mp4")},
        {QString::fromUtf8("tr\xC3\xA8s"), QStringLiteral("trs")},
        {QStringLiteral("abcdefghijklmnop"), QStringLiteral("abcdefghijkl")},
        {QStringLiteral(""), QStringLiteral("")},
        {QStringLiteral(".-/?"), QStringLiteral("")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cleanExtension(c.given), c.cleaned) << c.given.toStdString();
        const QString address = key(registered(c.given));
        EXPECT_TRUE(address.startsWith(QStringLiteral("skvault://")));
        EXPECT_FALSE(address.contains(item.id.toString(QUuid::WithoutBraces), Qt::CaseInsensitive));
        if (c.cleaned.isEmpty()) {
            EXPECT_FALSE(address.mid(10).contains(QLatin1Char('.'))) << address.toStdString();
        } else {
            // QUrl writes the host, extension included, in lower case.
            EXPECT_TRUE(address.endsWith(QLatin1Char('.') + c.cleaned, Qt::CaseInsensitive)) << address.toStdString();
        }
    }
    // The same file twice: two addresses, both open until a revoke.
    const QUrl first = registered();
    const QUrl second = registered();
    EXPECT_NE(first, second);
    EXPECT_TRUE(streams.openStream(key(first)));
    EXPECT_TRUE(streams.openStream(key(second)));
    EXPECT_TRUE(streams.openStream(key(second))) << "an address opens any number of times";
    EXPECT_EQ(streams.openStream(QStringLiteral("skvault://never-registered.mp4")), nullptr);
}

TEST_F(PrivateStreamTest, ReadsGiveThePlainBytesAtAnyOffset)
{
    std::shared_ptr<MPVReadStream> input = streams.openStream(key(registered()));
    ASSERT_TRUE(input);
    EXPECT_EQ(input->length(), quint64(plain.size()));

    struct Read {
        quint64 offset;
        quint64 count;
        qsizetype expected;
    };
    const quint64 size = quint64(plain.size());
    // Offsets are in plain bytes, and the data ends at 3,158,073. The second row takes 10 bytes
    // from each side of the first border, and the fourth starts at 3,158,066 and gets the last 7.
    const Read reads[] = {
        {0, 100, 100},
        {1'048'576 - 10, 20, 20},          // across a chunk border
        {5, 4 * 1'048'576, 1'048'576},     // capped at 1 MiB
        {size - 7, 100, 7},                // clipped at the end
        {size, 10, 0},                     // at the end: empty
    };
    for (const Read& r : reads) {
        const std::optional<QByteArray> bytes = input->readAt(r.offset, r.count);
        // Fatal, because the lines below dereference the optional.
        ASSERT_TRUE(bytes.has_value()) << r.offset;
        ASSERT_EQ(bytes->size(), r.expected) << r.offset;
        EXPECT_EQ(*bytes, plain.mid(qsizetype(r.offset), r.expected)) << r.offset;
    }
    EXPECT_EQ(input->readAt(size + 1, 10), std::nullopt) << "past the end is a failure";

    input->close();
    EXPECT_EQ(input->length(), size) << "the length outlives the reader";
    EXPECT_EQ(input->readAt(0, 10), std::nullopt);
}

TEST_F(PrivateStreamTest, RevokeEndsEveryAddressAndReader)
{
    const QUrl address = registered();
    // Opened before the revoke, so the test covers a reader already handed out as well as the
    // address behind it.
    std::shared_ptr<MPVReadStream> input = streams.openStream(key(address));
    ASSERT_TRUE(input);
    {
        std::lock_guard guard(streams.lock());
        streams.revokeAllStreams();
    }
    EXPECT_EQ(input->readAt(0, 10), std::nullopt);
    EXPECT_EQ(streams.openStream(key(address)), nullptr);
    EXPECT_EQ(streams.sourceCountForTesting(), 0);

    // A new address after the revoke works; a reader released by its user is not kept alive.
    std::shared_ptr<MPVReadStream> again = streams.openStream(key(registered()));
    ASSERT_TRUE(again);
    // The count is 1 although the test still holds the revoked reader, so a revoked one no longer
    // counts as live. It falls to 0 once the new reader is released, which shows that the bridge
    // holds no owning reference.
    EXPECT_EQ(streams.liveReaderCountForTesting(), 1);
    again.reset();
    EXPECT_EQ(streams.liveReaderCountForTesting(), 0);
}

TEST_F(PrivateStreamTest, ReadsOnOtherThreadsFailOnceRevoked)
{
    std::shared_ptr<MPVReadStream> input = streams.openStream(key(registered()));
    ASSERT_TRUE(input);
    std::atomic<bool> revoked = false;
    std::atomic<int> successesAfterRevoke = 0;
    std::atomic<int> reads = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            for (int i = 0; i < 400; ++i) {
                // Read before readAt(), while the main thread sets the flag only after the revoke
                // has returned. A true value therefore means the whole read came after the revoke;
                // reads that overlap it are not judged.
                const bool before = revoked.load();
                // The stride spreads the reads over the whole file. Only the last round passes the
                // end: 399 * 7919 = 3,159,681 wraps to 1,608, and t shifts each thread by one
                // byte.
                const std::optional<QByteArray> bytes = input->readAt(quint64((i * 7919 + t) % plain.size()), 4096);
                ++reads;
                if (before && bytes) {
                    ++successesAfterRevoke;
                }
            }
        });
    }
    // Lets more than 50 of the 1,200 reads happen first, so the revoke lands while the threads are
    // at work.
    test::waitUntil([&] { return reads.load() > 50; }, 5000);
    {
        std::lock_guard guard(streams.lock());
        streams.revokeAllStreams();
    }
    revoked = true;
    // The threads use locals by reference, so they must end before those go out of scope;
    // destroying a thread that was not joined would also terminate the program.
    for (std::thread& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(successesAfterRevoke.load(), 0);
}

TEST_F(PrivateStreamTest, FilesThatFailTheirHeaderDoNotOpen)
{
    // Another identifier than the one the header carries.
    const QUrl wrongIdentifier =
        streams.registerStream(descriptor->url, descriptor->key, QUuid::createUuid(), QStringLiteral("mp4"));
    EXPECT_EQ(streams.openStream(key(wrongIdentifier)), nullptr);
    // Another key.
    const QUrl wrongKey = streams.registerStream(descriptor->url, VaultKey::random(), descriptor->identifier, {});
    EXPECT_EQ(streams.openStream(key(wrongKey)), nullptr);
    // No file.
    const QUrl missing = streams.registerStream(temp.filePath(QStringLiteral("missing")), descriptor->key,
                                                descriptor->identifier, {});
    EXPECT_EQ(streams.openStream(key(missing)), nullptr);

    // A damaged chunk: the reader fails that read and every later one.
    const QUrl good = registered();
    std::shared_ptr<MPVReadStream> input = streams.openStream(key(good));
    ASSERT_TRUE(input);
    // The stream is opened before the file is altered, so the opening succeeds and the damage is
    // first met by a read.
    QFile file(descriptor->url);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // The change falls in the last, shorter chunk. The read at 3,158,023 needs that chunk, since
    // it starts at 3,145,728.
    file.seek(file.size() - 100);
    file.write(QByteArray(10, '\0'));
    file.close();
    EXPECT_EQ(input->readAt(quint64(plain.size()) - 50, 10), std::nullopt);
    // Offset 0 lies in an undamaged chunk, so its failure can only come from the reader
    // remembering the earlier one.
    EXPECT_EQ(input->readAt(0, 10), std::nullopt);
}

} // namespace
