/*
 * Checks the JSON form, the starting values and the validity rules of library items, of the
 * revisions, resume state and fingerprint inside them, and of groups. Most tests build a value or
 * a JSON literal in memory, send it through fromJson or toJson, and compare the result or the
 * exception type. The fingerprint test is the one that needs real files, which it writes into a
 * temporary folder. No test leaves state behind for another, so they can run in any order.
 */
#include "data/JsonDecodingError.h"
#include "data/JsonEncodingError.h"
#include "data/LibraryGroup.h"
#include "data/MediaLibraryItem.h"
#include "platform/Cancellation.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <cmath>
#include <limits>

using namespace quorvel;

namespace {

// A literal with a syntax error marks the test as failed but does not stop it: the document is
// then null and the caller gets an empty object. Complaints about missing keys that follow can be
// a mere result of that first failure.
QJsonObject parse(const char* json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json;
    return doc.object();
}

// The upper-case spelling of the id that the minimal item below gives in lower case. Comparing the
// two as QUuid values shows that reading accepts either letter case.
const char* const someId = "6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968";

} // namespace

TEST(MediaLibraryItemModel, NewItemsCarryCountersAndLocalCopyOnlyForFiles)
{
    const QDateTime added = QDateTime::currentDateTimeUtc();
    const MediaLibraryItem a(QUuid::createUuid(), "A", MediaLibraryItem::Source::file("Media/x.mp4"), added);
    const MediaLibraryItem b(QUuid::createUuid(), "B", MediaLibraryItem::Source::file("Media/y.mp4"), added);
    const MediaLibraryItem net(QUuid::createUuid(), "N", MediaLibraryItem::Source::network("https://example.org/v"), added);

    // An ASSERT, because the next line dereferences both optionals.
    ASSERT_TRUE(a.localCopyID && b.localCopyID);
    EXPECT_NE(*a.localCopyID, *b.localCopyID);
    EXPECT_FALSE(net.localCopyID);
    for (const MediaLibraryItem* item : {&a, &net}) {
        // The first counter of a new item starts at 1 and the other two at 0, whatever the kind of
        // source.
        EXPECT_EQ(item->revisions, MediaRevisions(1, 0, 0));
        EXPECT_FALSE(item->duration || item->historyID || item->subtitleIDs || item->subtitles || item->size
                     || item->resume || item->contentFingerprint);
    }
    EXPECT_TRUE(a.isLocal());
    EXPECT_FALSE(net.isLocal());

    const QJsonObject json = net.toJson();
    QStringList keys = json.keys();
    keys.sort();
    // Empty optional fields leave no key at all, not even one with null, so a network item without
    // a local copy writes just these five.
    EXPECT_EQ(keys, QStringList({"added", "id", "name", "revisions", "source"}));
    // A source is written as an object whose single key names the kind; its text sits one level
    // deeper under "_0".
    EXPECT_EQ(json["source"].toObject(), parse(R"({"network":{"_0":"https://example.org/v"}})"));
    EXPECT_EQ(json["id"].toString(), net.id.toString(QUuid::WithoutBraces).toUpper());
}

TEST(MediaLibraryItemModel, FullItemSurvivesJsonExactly)
{
    // The date carries 123 ms, so a form that kept whole seconds only would fail the comparison
    // below.
    MediaLibraryItem item(QUuid::createUuid(), "Clip", MediaLibraryItem::Source::file("Media/A/clip.mp4"),
                          QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC));
    item.duration = 12.5;
    item.historyID = "file:///tmp/clip.mp4";
    item.revisions = MediaRevisions(MediaRevisions::largestCounter, 0, 7);
    item.subtitleIDs = QList<QUuid>{QUuid::createUuid()};
    item.subtitles = QList<MediaSubtitleReference>{{QUuid::createUuid(), "English", "Media/A/en.srt"}};
    // The largest qint64 is 2^63 - 1, while a double holds every integer exactly only up to 2^53.
    // The comparison therefore passes only if the number stays an integer on its way into the text
    // and back.
    item.size = std::numeric_limits<qint64>::max();
    item.resume = PortableResumeState(3, 12.5, 1.5, QDateTime::fromMSecsSinceEpoch(1700000100000, Qt::UTC));
    item.contentFingerprint = MediaContentFingerprint("sha256", QByteArray(32, '\x7f'));

    // Goes through the written text instead of handing the object straight back, so that
    // formatting and parsing of numbers are tested too.
    const QByteArray bytes = QJsonDocument(item.toJson()).toJson();
    EXPECT_EQ(MediaLibraryItem::fromJson(QJsonDocument::fromJson(bytes).object()), item);

    MediaLibraryItem nan = item;
    nan.duration = std::nan("");
    EXPECT_NE(nan, nan) << "a NaN makes a value unequal even to itself";
    // JSON has no spelling for NaN, so writing must throw instead of storing some other value in
    // its place.
    EXPECT_THROW(nan.toJson(), JsonEncodingError);

    MediaLibraryItem later = item;
    // Equality reaches into the nested resume state: one second of difference in lastPlayed is
    // enough.
    later.resume->lastPlayed = later.resume->lastPlayed->addSecs(1);
    EXPECT_NE(later, item);
}

TEST(MediaLibraryItemModel, ReadingFollowsTheKeyRules)
{
    // Holds only the required keys, plus a null optional, which reads as absent, and an unknown
    // key, which is skipped. The date 0 means the start of 2001 in UTC, not of 1970.
    const MediaLibraryItem minimal = MediaLibraryItem::fromJson(
        parse(R"({"id":"6a1e2b1c-2f0b-4e4b-9f7a-1d2c3b4a5968","name":"n","source":{"file":{"_0":"p"}},"added":0,
                  "localCopyID":null,"unknown":[1,2]})"));
    EXPECT_EQ(minimal.id, QUuid::fromString(QString(someId)));
    EXPECT_FALSE(minimal.revisions) << "a stored item without revisions stays without";
    EXPECT_FALSE(minimal.localCopyID);
    EXPECT_EQ(minimal.added, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));

    // A false in reads stands for a JsonDecodingError. An exception of another type is not caught
    // by the loop below and fails the test.
    struct Case {
        const char* json;
        bool reads;
    };
    // A source needs exactly one known key: "file" beside "x" reads because "x" is not counted,
    // while an empty object has none and "file" beside "network" has two. A key with the wrong
    // kind of value fails even when the field is optional, such as a size of 1.5. Revisions with
    // only two of their three counters fail as well.
    const Case cases[] = {
        {R"({"name":"n","source":{"file":{"_0":"p"}},"added":0})", false},                      // no id
        {R"({"id":"nope","name":"n","source":{"file":{"_0":"p"}},"added":0})", false},           // not a UUID
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"n","source":{"file":{"_0":"p"},"x":1},"added":0})", true},
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"n","source":{},"added":0})", false},
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"n","source":{"file":{"_0":"p"},"network":{"_0":"q"}},"added":0})", false},
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"n","source":{"file":{}},"added":0})", false},
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"n","source":{"file":{"_0":"p"}},"added":"x"})", false},
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"n","source":{"file":{"_0":"p"}},"added":0,"size":1.5})", false},
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"n","source":{"file":{"_0":"p"}},"added":0,
             "revisions":{"content":1,"metadata":2}})", false},
        // An invalid fingerprint still reads: validity is checked by the stores.
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"n","source":{"file":{"_0":"p"}},"added":0,
             "contentFingerprint":{"algorithm":"SHA256","digest":"AAAA"}})", true},
    };
    for (const Case& c : cases) {
        bool read = true;
        try {
            MediaLibraryItem::fromJson(parse(c.json));
        } catch (const JsonDecodingError&) {
            read = false;
        }
        EXPECT_EQ(read, c.reads) << c.json;
    }
    // The table already demands that two source keys are refused; this repeats the same input to
    // look at the kind and the text of the error.
    try {
        MediaLibraryItem::fromJson(parse(R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"n",
                                              "source":{"file":{"_0":"p"},"network":{"_0":"q"}},"added":0})"));
    } catch (const JsonDecodingError& e) {
        EXPECT_EQ(e.kind(), JsonDecodingError::Kind::typeMismatch);
        EXPECT_EQ(e.description(), "Invalid number of keys found, expected one.");
    }
}

TEST(MediaLibraryItemModel, ValidityPredicates)
{
    const double inf = std::numeric_limits<double>::infinity();
    struct Resume {
        double position, duration, rate;
        bool valid;
    };
    // Position and duration may be zero, and -0.0 passes because it is not less than 0. Negative,
    // infinite and NaN values fail. The rate must lie from 0.25 to 2.0 with both ends included, so
    // 0.24 and 2.01 are just outside.
    for (const Resume& r : std::initializer_list<Resume>{{0, 0, 1, true}, {-0.0, 0, 1, true}, {-1, 10, 1, false},
                                                         {1, inf, 1, false}, {1, 10, std::nan(""), false},
                                                         {1, 10, 0.25, true}, {1, 10, 2.0, true},
                                                         {1, 10, 0.24, false}, {1, 10, 2.01, false}}) {
        EXPECT_EQ(PortableResumeState(r.position, r.duration, r.rate).isValid(), r.valid)
            << r.position << " " << r.duration << " " << r.rate;
    }
    EXPECT_TRUE(PortableResumeState(1, 2, 1, QDateTime(QDate(9999, 1, 1), QTime(0, 0), Qt::UTC)).isValid());

    // The algorithm name is compared with its letter case, and the digest must have the 32 bytes
    // of a SHA-256 result; 31 and 33 bytes fail.
    EXPECT_TRUE(MediaContentFingerprint("sha256", QByteArray(32, 0)).isValid());
    EXPECT_FALSE(MediaContentFingerprint("SHA256", QByteArray(32, 0)).isValid());
    for (int n : {0, 31, 33}) {
        EXPECT_FALSE(MediaContentFingerprint("sha256", QByteArray(n, 0)).isValid()) << n;
    }

    // The largest counter is one below the largest qint64, so the first value passes and the
    // second fails.
    EXPECT_TRUE(MediaRevisions(0, MediaRevisions::largestCounter, 0).isValid());
    EXPECT_FALSE(MediaRevisions(0, std::numeric_limits<qint64>::max(), 0).isValid());
    EXPECT_FALSE(MediaRevisions(-1, 0, 0).isValid());
    // Advancing adds one and answers an optional: largest - 1 gives the largest, while the largest
    // itself and a negative counter give nothing. A caller has to handle the empty answer.
    EXPECT_EQ(MediaRevisions::advanced(MediaRevisions::largestCounter - 1), MediaRevisions::largestCounter);
    EXPECT_FALSE(MediaRevisions::advanced(MediaRevisions::largestCounter)) << "would reach Int64.max";
    EXPECT_FALSE(MediaRevisions::advanced(-1));
    EXPECT_NE(MediaRevisions(1, 2, 3), MediaRevisions(1, 2, 4));

    const QJsonObject big = MediaRevisions(MediaRevisions::largestCounter, 1, 2).toJson();
    EXPECT_EQ(MediaRevisions::fromJson(QJsonDocument::fromJson(QJsonDocument(big).toJson()).object()),
              MediaRevisions(MediaRevisions::largestCounter, 1, 2));
}

TEST(MediaContentFingerprintHash, DigestsInChunksAndHonoursCancellation)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath("empty");
    const QString mib = dir.filePath("mib");
    const QString odd = dir.filePath("odd");
    // The sizes probe the 1 MiB chunks: a file with no chunk, one with exactly one chunk, and one
    // of 2,621,457 bytes, which is two full chunks and a rest of 524,305 bytes.
    QByteArray oneMiB(1024 * 1024, 'a');
    QByteArray twoAndHalf(5 * 512 * 1024 + 17, 'b');
    for (auto [path, bytes] : {std::pair{empty, QByteArray()}, std::pair{mib, oneMiB}, std::pair{odd, twoAndHalf}}) {
        // The file object is destroyed at the end of each pass, which flushes and closes the file
        // before it is hashed.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    int asked = 0;
    // Answers "not cancelled" each time and counts the questions.
    const auto counting = [&] { ++asked; return false; };
    EXPECT_EQ(MediaContentFingerprint::hashFile(empty, counting).digest,
              QCryptographicHash::hash(QByteArray(), QCryptographicHash::Sha256));
    asked = 0;
    const MediaContentFingerprint f = MediaContentFingerprint::hashFile(mib, counting);
    EXPECT_EQ(asked, 3) << "before the first read, after the one chunk, at the end";
    EXPECT_EQ(f.algorithm, "sha256");
    EXPECT_EQ(f.digest, QCryptographicHash::hash(oneMiB, QCryptographicHash::Sha256));
    EXPECT_EQ(MediaContentFingerprint::hashFile(odd, [] { return false; }).digest,
              QCryptographicHash::hash(twoAndHalf, QCryptographicHash::Sha256));

    EXPECT_THROW(MediaContentFingerprint::hashFile(mib, [] { return true; }), CancelledError);
    asked = 0;
    // Says yes to the second question, which comes once the first chunk has been read. This proves
    // that a cancellation also takes effect in the middle of a file.
    EXPECT_THROW(MediaContentFingerprint::hashFile(odd, [&] { return ++asked == 2; }), CancelledError);
    EXPECT_THROW(MediaContentFingerprint::hashFile(dir.filePath("missing"), counting), std::system_error);
}

TEST(LibraryGroupModel, IconsReadLeniently)
{
    struct Case {
        const char* json;
        LibraryGroup::Icon icon;
    };
    // The stored form of the music icon is "music.note". The shorter "music" is its semantic id,
    // which is not accepted in JSON and falls back to the folder, as do a missing key and null.
    const Case cases[] = {
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"g"})", LibraryGroup::Icon::folder},
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"g","icon":"music.note"})", LibraryGroup::Icon::music},
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"g","icon":"music"})", LibraryGroup::Icon::folder},
        {R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"g","icon":null})", LibraryGroup::Icon::folder},
    };
    for (const Case& c : cases) {
        const LibraryGroup g = LibraryGroup::fromJson(parse(c.json));
        EXPECT_EQ(g.icon, c.icon) << c.json;
        EXPECT_FALSE(g.revisions);
    }
    // The fallback covers unknown text only: an icon of another JSON type, or a group without a
    // name, is still an error.
    EXPECT_THROW(LibraryGroup::fromJson(parse(R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968","name":"g","icon":5})")),
                 JsonDecodingError);
    EXPECT_THROW(LibraryGroup::fromJson(parse(R"({"id":"6A1E2B1C-2F0B-4E4B-9F7A-1D2C3B4A5968"})")), JsonDecodingError);

    for (LibraryGroup::Icon icon : LibraryGroup::allCases()) {
        LibraryGroup g(QUuid::createUuid(), "g", icon);
        EXPECT_FALSE(g.toJson().contains("revisions"));
        g.revisions = MediaRevisions(0, 1, 0);
        EXPECT_EQ(LibraryGroup::fromJson(g.toJson()), g);
        EXPECT_EQ(LibraryGroup::iconFromSemanticID(LibraryGroup::semanticID(icon)), icon);
        // These two are left out because the stored value may differ from the semantic id: music
        // is "music.note" in one and "music" in the other.
        if (icon != LibraryGroup::Icon::music && icon != LibraryGroup::Icon::video) {
            EXPECT_EQ(LibraryGroup::rawValue(icon), LibraryGroup::semanticID(icon));
        }
    }
    // Pins the number of icons, so adding or removing one needs a change here as well.
    EXPECT_EQ(LibraryGroup::allCases().size(), 12);
    EXPECT_EQ(LibraryGroup(QUuid::createUuid(), "v", LibraryGroup::Icon::video).toJson()["icon"].toString(), "play.rectangle");
    EXPECT_EQ(LibraryGroup::semanticID(LibraryGroup::Icon::music), "music");
    EXPECT_EQ(LibraryGroup::iconFromSemanticID("tv"), LibraryGroup::Icon::tv);
    // The semantic lookup accepts the stored spelling too. It minds letter case, and unknown text
    // gives the folder.
    EXPECT_EQ(LibraryGroup::iconFromSemanticID("play.rectangle"), LibraryGroup::Icon::video);
    EXPECT_EQ(LibraryGroup::iconFromSemanticID("TV"), LibraryGroup::Icon::folder);
    EXPECT_EQ(LibraryGroup::iconFromSemanticID(""), LibraryGroup::Icon::folder);
    // The raw lookup has no fallback: it answers nothing for unknown text and leaves the choice to
    // the caller.
    EXPECT_FALSE(LibraryGroup::iconFromRawValue("video"));
    EXPECT_EQ(LibraryGroup::iconFromRawValue("play.rectangle"), LibraryGroup::Icon::video);
    // Reading the icon alone is strict about unknown text, although reading a whole group with the
    // same "music" gives the folder.
    EXPECT_THROW(LibraryGroup::iconFromJson(QJsonValue("music")), JsonDecodingError);
}
