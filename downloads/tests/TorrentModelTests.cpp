// Pure tables of the torrent values and the worker's event stream: the metadata check, the
// payload look-up, the preview descriptor, the JSON forms, line splitting and the judgement of
// a run, the results of inspect and download, and the probe output.

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "downloads/BundledTorrentEngine.h"
#include "downloads/PayloadFile.h"
#include "downloads/TorrentEvents.h"
#include "downloads/TorrentModel.h"
#include "downloads/tests/CoordinatorTestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <system_error>

using namespace quorvel;
using quorvel::test::writeFile;

namespace {

// Turns the outcome of `body` into one string, so that tables can compare success and failure
// alike. A LibraryFailure gives its own code; system and JSON decoding errors give fixed words.
// Another kind of exception passes through and fails the test.
QString codeOf(const std::function<void()>& body)
{
    try {
        body();
        return QStringLiteral("success");
    } catch (const LibraryFailure& failure) {
        return failure.code();
    } catch (const std::system_error&) {
        return QStringLiteral("system");
    } catch (const JsonDecodingError&) {
        return QStringLiteral("decoding");
    }
}

const QString hash40 = QString(40, u'a');

// The defaults are valid: indexes 0 and 1, one video and one subtitle. Tests start from them and
// spoil one thing at a time.
TorrentMetadata metadata(QList<TorrentFile> files = {{0, "Show/a.mp4", 10, true}, {1, "Show/a.srt", 3, false}})
{
    return TorrentMetadata{hash40, QStringLiteral("Show"), files};
}

} // namespace

TEST(TorrentModel, MetadataCheck)
{
    struct Case {
        const char* what;
        std::function<void(TorrentMetadata&)> change;
        bool valid;
    };
    // The tab is a control character and U+200D an invisible format character; both are refused in
    // a name. The rows capture these strings by reference, which works because the table is used
    // up inside this function.
    const QString tab = QStringLiteral("a\tb");
    const QString joiner = QStringLiteral("a") + QChar(0x200D) + QStringLiteral("b");
    // U+00E9 takes two bytes in UTF-8, so 2048 of them make 4096 bytes, the longest name allowed,
    // and one more x makes 4097: the limit counts bytes, not characters. In the overflow row each
    // size is 2^62 + 2^61, which fits a qint64, but their sum is 2^63 + 2^62 and doesn't. Indexes
    // end at 19999. A video's extension is compared without regard to case, while the flag on an
    // .srt file is refused.
    const Case cases[] = {
        {"as made", [](TorrentMetadata&) {}, true},
        {"64 digits", [](TorrentMetadata& m) { m.infoHash = QString(64, u'0'); }, true},
        {"upper-case digits", [](TorrentMetadata& m) { m.infoHash = QString(40, u'A'); }, false},
        {"41 digits", [](TorrentMetadata& m) { m.infoHash = QString(41, u'a'); }, false},
        {"name of 4096 bytes", [](TorrentMetadata& m) { m.name = QString(2048, QChar(0xE9)); }, true},
        {"name of 4097 bytes", [](TorrentMetadata& m) { m.name = QString(2048, QChar(0xE9)) + u'x'; }, false},
        {"empty name", [](TorrentMetadata& m) { m.name.clear(); }, false},
        {"tab in the name", [&](TorrentMetadata& m) { m.name = tab; }, false},
        {"joiner in the name", [&](TorrentMetadata& m) { m.name = joiner; }, false},
        {"no files", [](TorrentMetadata& m) { m.files.clear(); }, false},
        {"same index twice", [](TorrentMetadata& m) { m.files[1].index = 0; }, false},
        {"index 19999", [](TorrentMetadata& m) { m.files[1].index = 19999; }, true},
        {"index 20000", [](TorrentMetadata& m) { m.files[1].index = 20000; }, false},
        {"negative size", [](TorrentMetadata& m) { m.files[1].size = -1; }, false},
        {"sizes overflow", [](TorrentMetadata& m) { m.files[0].size = m.files[1].size = (qint64(1) << 62) + (qint64(1) << 61); }, false},
        {"doubled slash", [](TorrentMetadata& m) { m.files[1].path = "Show//a.srt"; }, false},
        {"leading slash", [](TorrentMetadata& m) { m.files[1].path = "/Show/a.srt"; }, false},
        {"trailing slash", [](TorrentMetadata& m) { m.files[1].path = "Show/a.srt/"; }, false},
        {"backslash", [](TorrentMetadata& m) { m.files[1].path = "Show\\a.srt"; }, false},
        {"dot part", [](TorrentMetadata& m) { m.files[1].path = "Show/./a.srt"; }, false},
        {"tab in a path", [&](TorrentMetadata& m) { m.files[1].path = tab; }, false},
        {"video in capitals", [](TorrentMetadata& m) { m.files[0].path = "Show/A.MKV"; }, true},
        {"video flag on a subtitle", [](TorrentMetadata& m) { m.files[1].isVideo = true; }, false},
    };
    for (const Case& c : cases) {
        // Each row changes a fresh copy, so one row can't affect the next.
        TorrentMetadata m = metadata();
        c.change(m);
        EXPECT_EQ(codeOf([&] { validateTorrentMetadata(m); }),
                  c.valid ? QStringLiteral("success") : QStringLiteral("torrent_invalid_metadata"))
            << c.what;
    }
}

TEST(TorrentModel, PayloadPathAndFraction)
{
    // The stored name is the index plus the last extension in lower case, so nothing else of the
    // torrent's own path gets into it. A name without an extension keeps the bare dot.
    EXPECT_EQ((TorrentFile{7, "Show/Clip.Part.MKV", 1, true}.payloadPath()), "payload/7.mkv");
    EXPECT_EQ((TorrentFile{2, "README", 1, false}.payloadPath()), "payload/2.");
    // More bytes than the total are capped at 1.0, and a total of 0 gives 0.0 instead of a
    // division by zero.
    EXPECT_EQ((TorrentProgress{150, 100}.fraction()), 1.0);
    EXPECT_EQ((TorrentProgress{150, 0}.fraction()), 0.0);
    EXPECT_EQ((TorrentProgress{25, 100}.fraction()), 0.25);
    // The key joins hash and index, so equal indexes in two torrents stay apart.
    EXPECT_EQ(torrentSourceKey(hash40, 12), "bt:" + hash40 + ":12");
}

TEST(TorrentModel, ResolvePayloadFile)
{
    QTemporaryDir dir;
    const QString job = dir.path() + "/job";
    // The file has 10 bytes, which the size checks below use. One link stands for a folder on the
    // way to a file and the other for the file itself.
    writeFile(job + "/payload/0.mp4", "0123456789");
    writeFile(dir.path() + "/elsewhere/1.mp4", "0123456789");
    QFile::link(dir.path() + "/elsewhere", job + "/linked");
    QFile::link(job + "/payload/0.mp4", job + "/payload/2.mp4");

    EXPECT_EQ(resolvePayloadFile("payload/0.mp4", job, 10), job + "/payload/0.mp4");
    // Without an expected size the length isn't compared; with one it has to be exact, so 9 and 11
    // both fail.
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload/0.mp4", job); }), "success");
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload/0.mp4", job, 9); }), "invalid_media");
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload/0.mp4", job, 11); }), "invalid_media");
    // The target exists and has the right 10 bytes, so the linked folder on the way is the reason
    // for the refusal.
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("linked/1.mp4", job, 10); }), "invalid_media");
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload/2.mp4", job); }), "invalid_media");
    // A file that isn't there gives a system error, which a caller can tell from a file that is
    // there but not acceptable.
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload/9.mp4", job); }), "system");
    // A folder is not a regular file.
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload", job); }), "invalid_media");
    // The path would end at the valid file, but a \"..\" part is refused as such.
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload/../payload/0.mp4", job); }), "invalid_media");
    // The link was made inside the job folder, so this job folder doesn't exist.
    EXPECT_EQ(codeOf([&] { resolvePayloadFile("payload/0.mp4", dir.path() + "/linked"); }), "system");
}

TEST(TorrentModel, PreviewBoundaries)
{
    // In order: index, file, length, offset, piece length and piece count. The 100 bytes from
    // offset 50 end at 150, well inside the single piece of 16384.
    const TorrentPreview base{3, "payload/3.mp4", 100, 50, 16384, 1};
    EXPECT_TRUE(base.isValid());
    struct Case {
        const char* what;
        std::function<void(TorrentPreview&)> change;
        bool valid;
    };
    // 2^44 is 17592186044416, exactly 262144 pieces of 64 MiB. The row with one byte more also
    // gets one piece more, so that the length limit refuses it and not a lack of pieces.
    const qint64 limit = qint64(1) << 44;
    // The file has to be the plain index with a lower-case mp4 or mkv extension, which is why the
    // index rows change both fields together. The offset rows test the end: 16284 + 100 is 16384
    // and just fits, 16285 + 100 is 16385 and doesn't. A piece count of 2000001 covers the range
    // with ease and is refused for its own size.
    const Case cases[] = {
        {"mkv", [](TorrentPreview& p) { p.file = "payload/3.mkv"; }, true},
        {"leading zero", [](TorrentPreview& p) { p.file = "payload/03.mp4"; }, false},
        {"capital extension", [](TorrentPreview& p) { p.file = "payload/3.MP4"; }, false},
        {"avi", [](TorrentPreview& p) { p.file = "payload/3.avi"; }, false},
        {"index 10000", [](TorrentPreview& p) { p.index = 10000; p.file = "payload/10000.mp4"; }, false},
        {"index 9999", [](TorrentPreview& p) { p.index = 9999; p.file = "payload/9999.mp4"; }, true},
        {"piece length 64 MiB", [](TorrentPreview& p) { p.pieceLength = 67108864; }, true},
        {"piece length beyond", [](TorrentPreview& p) { p.pieceLength = 67108865; }, false},
        {"piece length 0", [](TorrentPreview& p) { p.pieceLength = 0; }, false},
        {"length 2^44", [&](TorrentPreview& p) { p.length = limit; p.offset = 0; p.pieceLength = 67108864; p.pieceCount = 262144; }, true},
        {"length 2^44 + 1", [&](TorrentPreview& p) { p.length = limit + 1; p.offset = 0; p.pieceLength = 67108864; p.pieceCount = 262145; }, false},
        {"length 0", [](TorrentPreview& p) { p.length = 0; }, false},
        {"ends at the last piece", [](TorrentPreview& p) { p.offset = 16384 - 100; }, true},
        {"ends one byte beyond", [](TorrentPreview& p) { p.offset = 16384 - 99; }, false},
        {"pieces 2000001", [](TorrentPreview& p) { p.pieceCount = 2000001; }, false},
    };
    for (const Case& c : cases) {
        TorrentPreview p = base;
        c.change(p);
        EXPECT_EQ(p.isValid(), c.valid) << c.what;
    }
    // A missing key is a decoding error and isn't filled with a default.
    QJsonObject missing = base.toJson();
    missing.remove("pieceCount");
    EXPECT_THROW(TorrentPreview::fromJson(missing), JsonDecodingError);
    EXPECT_EQ(TorrentPreview::fromJson(base.toJson()), base);
}

TEST(TorrentModel, JobJsonRoundTrip)
{
    TorrentJob job;
    job.id = QUuid::createUuid();
    job.metadata = metadata();
    // duration and previewResume stay unset in this one, while the copy made from it fills them,
    // so both forms go through the same round trip.
    TorrentSelectedFile bare{QUuid::createUuid(), 0, "a.mp4", 10};
    TorrentSelectedFile full = bare;
    full.index = 1;
    full.imported = full.adoptionStarted = full.validated = true;
    full.duration = 12.5;
    full.previewResume = PortableResumeState(3, 12.5, 1.5, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    job.files = {bare, full};
    job.groupID = QUuid::createUuid();
    // Whole seconds in UTC keep the comparison free of lost fractions and time zones.
    job.added = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    job.state = TorrentJob::State::interrupted;
    job.errorCode = QStringLiteral("disk_full");
    job.uploadLimit = 131072;
    job.hashCompleted = true;

    const QJsonObject json = job.toJson();
    // The job goes through JSON text and not just the object, so numbers and dates have to survive
    // being written and parsed.
    EXPECT_EQ(TorrentJob::fromJson(QJsonDocument::fromJson(QJsonDocument(json).toJson()).object()), job);
    const QJsonObject first = json["files"].toArray()[0].toObject();
    // Unset values are left out instead of being written as null, and reading such an object
    // leaves them unset again.
    EXPECT_FALSE(first.contains("duration"));
    EXPECT_FALSE(first.contains("previewResume"));
    EXPECT_EQ(TorrentSelectedFile::fromJson(first), bare);

    // The stored names must stay as they are, since saved jobs are read back by them. Each is read
    // into a state and turned back into its name.
    for (const char* state : {"queued", "downloading", "verifying", "importing", "completed", "paused", "failed",
                              "cancelled", "interrupted"}) {
        QJsonObject changed = json;
        changed["state"] = state;
        EXPECT_EQ(TorrentJob::rawValue(TorrentJob::fromJson(changed).state), state);
    }
    // An unknown name, a wrong capital and an empty name are errors; there is no fallback state.
    for (const char* bad : {"resolving", "Queued", ""}) {
        QJsonObject changed = json;
        changed["state"] = bad;
        EXPECT_THROW(TorrentJob::fromJson(changed), JsonDecodingError) << bad;
    }
    // hashCompleted has to be present even though it is a plain flag.
    QJsonObject noHash = json;
    noHash.remove("hashCompleted");
    EXPECT_THROW(TorrentJob::fromJson(noHash), JsonDecodingError);
    // Importing still counts as active, so a job isn't over when its download is; a paused one is
    // inactive.
    EXPECT_TRUE(TorrentJob::isActive(TorrentJob::State::importing));
    EXPECT_FALSE(TorrentJob::isActive(TorrentJob::State::paused));
}

TEST(TorrentEvents, SplittingGivesTheSameEventsForEveryChunking)
{
    // The empty line yields no event, and the unknown key and the null preview do no harm.
    const QByteArray output = "{\"event\":\"progress\",\"downloaded\":1,\"total\":2}\n\n"
                              "{\"event\":\"preview\",\"preview\":null,\"extra\":[1,2]}\n"
                              "{\"event\":\"error\",\"code\":\"disk_full\"}\n";
    QStringList whole;
    {
        TorrentEventStream stream;
        for (const TorrentEvent& e : stream.split(output)) {
            whole << e.event;
        }
    }
    EXPECT_EQ(whole, QStringList({"progress", "preview", "error"}));
    // Sizes run from single bytes up to the whole text, so a cut falls at every place in it,
    // inside keys and between lines. The last chunk may be shorter, as mid stops at the end.
    for (qsizetype size = 1; size <= output.size(); ++size) {
        TorrentEventStream stream;
        QStringList events;
        for (qsizetype at = 0; at < output.size(); at += size) {
            for (const TorrentEvent& e : stream.split(output.mid(at, size))) {
                events << e.event;
            }
        }
        EXPECT_EQ(events, whole) << "chunks of " << size;
        // pending holds the unfinished end of a line. The output ends in a line break, so nothing
        // may be left over.
        EXPECT_TRUE(stream.pending().isEmpty());
    }
}

TEST(TorrentEvents, LineLimitHoldsWhateverTheChunks)
{
    const QByteArray line = "{\"event\":\"x\",\"name\":\"" + QByteArray(100, 'n') + "\"}";
    // The line is 123 bytes long without its line break. A limit of 123 lets it pass and 122
    // doesn't, so the break isn't counted.
    for (const qsizetype limit : {line.size(), line.size() - 1}) {
        // The last size, 124, delivers exactly one line with its break per chunk. Two equal lines
        // are sent, so the count has to start again after each break.
        for (qsizetype size : {qsizetype(1), qsizetype(7), line.size() + 1}) {
            TorrentEventStream stream({}, limit);
            const QByteArray output = line + '\n' + line + '\n';
            const QString code = codeOf([&] {
                for (qsizetype at = 0; at < output.size(); at += size) {
                    stream.split(output.mid(at, size));
                }
            });
            EXPECT_EQ(code, limit == line.size() ? "success" : "torrent_failed") << limit << " " << size;
        }
    }
    // An unfinished line fails as soon as it passes the limit.
    TorrentEventStream stream({}, 10);
    // There is no line break in these 11 bytes: the stream has to fail without waiting for one, or
    // an endless line would grow in memory.
    EXPECT_EQ(codeOf([&] { stream.split(QByteArray(11, 'x')); }), "torrent_failed");
    // The worker's largest "metadata" line fits.
    EXPECT_GT(maximumTorrentEventLine, 10000 * 4096 * 6);
}

TEST(TorrentEvents, BadLinesFailTheWholeChunk)
{
    QList<TorrentProgress> seen;
    TorrentEventStream stream([&](const TorrentProgress& p) { seen << p; });
    // The first line is a valid progress event, but the second is an array. The whole chunk is
    // decoded before an event is applied, so the callback must not have been called.
    EXPECT_EQ(codeOf([&] { stream.handle("{\"event\":\"progress\",\"downloaded\":1,\"total\":2}\n[1]\n"); }),
              "torrent_failed");
    EXPECT_TRUE(seen.isEmpty());
    // The rows have a number as event, no event, a number given as text, a file without its size,
    // a fraction where a whole number belongs, and text that isn't JSON. split alone refuses them,
    // before an event is applied.
    for (const char* bad : {"{\"event\":3}", "{\"code\":\"x\"}", "{\"event\":\"progress\",\"total\":\"2\"}",
                            "{\"event\":\"x\",\"files\":[{\"index\":1,\"path\":\"p\"}]}",
                            "{\"event\":\"x\",\"downloaded\":1.5}", "not json"}) {
        TorrentEventStream fresh;
        EXPECT_EQ(codeOf([&] { fresh.split(QByteArray(bad) + '\n'); }), "torrent_failed") << bad;
    }
}

TEST(TorrentEvents, ApplyingAndJudging)
{
    QList<TorrentProgress> seen;
    // Feeds the output to a fresh stream and then judges it with the exit status. A closing event
    // of another kind throws a code that no row expects, so it can't pass as success.
    const auto run = [&](const QByteArray& output, int status) -> QString {
        seen.clear();
        TorrentEventStream stream([&](const TorrentProgress& p) { seen << p; });
        return codeOf([&] {
            stream.handle(output);
            const TorrentEvent terminal = stream.judge(status, false);
            if (terminal.event != "metadata" && terminal.event != "completed") {
                throw LibraryFailure("wrong terminal");
            }
        });
    };
    const QByteArray metadataLine = "{\"event\":\"metadata\"}\n";
    struct Case {
        QByteArray output;
        int status;
        QString code;
    };
    // A last line without its break isn't an event, so the second row has no result. One closing
    // event is allowed, and a second one fails the run. An error event decides even after metadata
    // and with status 0; its code is kept if known and becomes torrent_failed if not, as with
    // out_of_luck. Metadata with status 1 fails. Progress needs both downloaded and total, and
    // negative counts fail, while an unknown event is skipped.
    const Case cases[] = {
        {metadataLine, 0, "success"},
        {"{\"event\":\"metadata\"}", 0, "torrent_failed"},
        {metadataLine + "{\"event\":\"completed\"}\n", 0, "torrent_failed"},
        {"{\"event\":\"error\",\"code\":\"disk_full\"}\n", 1, "disk_full"},
        {"{\"event\":\"error\",\"code\":\"out_of_luck\"}\n", 1, "torrent_failed"},
        {"", 1, "torrent_failed"},
        {"", 0, "torrent_failed"},
        {metadataLine, 1, "torrent_failed"},
        {metadataLine + "{\"event\":\"error\",\"code\":\"invalid_media\"}\n", 0, "invalid_media"},
        {"{\"event\":\"error\",\"code\":\"torrent_storage_error\"}\n", 0, "torrent_storage_error"},
        {"{\"event\":\"progress\",\"downloaded\":1,\"total\":-1}\n" + metadataLine, 0, "torrent_failed"},
        {"{\"event\":\"progress\",\"downloaded\":1}\n" + metadataLine, 0, "torrent_failed"},
        {"{\"event\":\"progress\",\"downloaded\":1,\"total\":2,\"peers\":-1}\n", 0, "torrent_failed"},
        {"{\"event\":\"hello\"}\n" + metadataLine, 0, "success"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.output, c.status), c.code) << c.output.constData() << " exit " << c.status;
    }

    EXPECT_EQ(run("{\"event\":\"progress\",\"downloaded\":5,\"total\":9,\"uploadRate\":3}\n" + metadataLine, 0), "success");
    ASSERT_EQ(seen.size(), 1);
    // The fourth value is the upload rate. The rates and counts the event leaves out are 0, and
    // there is no preview.
    EXPECT_EQ(seen[0], (TorrentProgress{5, 9, 0, 3, 0, std::nullopt}));

    const TorrentPreview valid{1, "payload/1.mp4", 10, 0, 16384, 1};
    const QByteArray good = "{\"event\":\"preview\",\"preview\":" + QJsonDocument(valid.toJson()).toJson(QJsonDocument::Compact) + "}\n";
    // One spoiled field makes the descriptor invalid while it still decodes.
    TorrentPreview broken = valid;
    broken.pieceLength = 0;
    const QByteArray bad = "{\"event\":\"preview\",\"preview\":" + QJsonDocument(broken.toJson()).toJson(QJsonDocument::Compact) + "}\n";
    // An invalid preview is dropped without failing the run, unlike a negative count, so the one
    // call comes from the good line.
    EXPECT_EQ(run(bad + good + metadataLine, 0), "success");
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].preview, valid);
    // No progress event came before it, so the preview is reported with its counts at 0.
    EXPECT_EQ(seen[0].downloaded, 0);
}

TEST(TorrentEvents, InspectAndDownloadResults)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    // Decodes one line and checks it as the result of an inspect in `folder`.
    const auto inspect = [&](const QByteArray& line) {
        return codeOf([&] { metadataFromInspectEvent(TorrentEvent::decode(line), folder); });
    };
    const QByteArray files = "[{\"index\":0,\"path\":\"Show\\/a.mp4\",\"size\":10,\"isVideo\":true}]";
    const QByteArray good = "{\"event\":\"metadata\",\"infoHash\":\"" + hash40.toLatin1()
        + "\",\"name\":\"Show\",\"metadataFile\":\"metadata.torrent\",\"files\":" + files + "}";
    EXPECT_EQ(inspect(good), "invalid_media"); // no metadata.torrent yet
    // With the file in place the same line passes, so the first refusal was due to the missing
    // file alone.
    writeFile(folder + "/metadata.torrent", "d4:infoe");
    EXPECT_EQ(inspect(good), "success");
    QByteArray other = good;
    // The name has to be exactly metadata.torrent; a worker can't point to another file.
    other.replace("\"metadata.torrent\"", "\"resume.dat\"");
    EXPECT_EQ(inspect(other), "torrent_invalid_metadata");
    QByteArray noFlag = good;
    // The decoder accepts a file without this flag, as the completed event has none, so the
    // inspect check has to insist on it.
    noFlag.replace(",\"isVideo\":true", "");
    EXPECT_EQ(inspect(noFlag), "torrent_invalid_metadata");
    QByteArray completed = good;
    // The comma keeps the replacement to the event's value, as \"metadata.torrent\" doesn't match
    // the pattern.
    completed.replace("\"metadata\",", "\"completed\",");
    EXPECT_EQ(inspect(completed), "torrent_invalid_metadata");
    QByteArray badHash = good;
    // Upper-case digits are refused here as in the metadata check.
    badHash.replace(hash40.toLatin1(), QByteArray(40, 'A'));
    EXPECT_EQ(inspect(badHash), "torrent_invalid_metadata");

    // The second file has index 2 but list position 1, and its capital extension becomes
    // payload/2.mkv on disk.
    const TorrentMetadata m = metadata({{0, "Show/a.mp4", 10, true}, {2, "Show/b.MKV", 4, true}});
    writeFile(folder + "/payload/0.mp4", "0123456789");
    writeFile(folder + "/payload/2.mkv", "0123");
    // Wraps a file list in a completed event and checks it against the metadata, the selection and
    // the files in `folder`.
    const auto download = [&](const QByteArray& list, QList<qint64> selected = {0, 2}) {
        return codeOf([&] {
            checkCompletedEvent(TorrentEvent::decode("{\"event\":\"completed\",\"files\":" + list + "}"), m, selected,
                                folder);
        });
    };
    const QByteArray a = "{\"index\":0,\"path\":\"payload/0.mp4\",\"size\":10}";
    const QByteArray b = "{\"index\":2,\"path\":\"payload/2.mkv\",\"size\":4}";
    EXPECT_EQ(download("[" + a + "," + b + "]"), "success");
    // The report has to match the selection exactly: a missing file, a repeated one and one that
    // wasn't selected all fail.
    EXPECT_EQ(download("[" + a + "]"), "invalid_media");
    EXPECT_EQ(download("[" + a + "," + b + "," + b + "]"), "invalid_media");
    EXPECT_EQ(download("[" + a + "]", {0}), "success");
    EXPECT_EQ(download("[" + a + "," + b + "]", {0}), "invalid_media");
    // The reported size has to equal the 4 bytes in the metadata, and in the next line the path
    // has to equal the lower-case payload path.
    EXPECT_EQ(download("[" + a + ",{\"index\":2,\"path\":\"payload/2.mkv\",\"size\":3}]"), "invalid_media");
    EXPECT_EQ(download("[" + a + ",{\"index\":2,\"path\":\"payload/2.MKV\",\"size\":4}]"), "invalid_media");
    // The report still says 4 bytes but the file now has 3, so the file itself is measured too.
    writeFile(folder + "/payload/2.mkv", "012");
    EXPECT_EQ(download("[" + a + "," + b + "]"), "invalid_media");
    EXPECT_EQ(codeOf([&] { checkCompletedEvent(TorrentEvent::decode("{\"event\":\"metadata\"}"), m, {0}, folder); }),
              "invalid_media");
}

TEST(TorrentProbe, OutputTable)
{
    struct Case {
        QByteArray output;
        std::optional<double> duration;
        bool valid;
    };
    // One video stream anywhere in the list is enough, and its type must match in case. A missing
    // duration or N/A means unknown and is valid. A duration has to be text holding a finite
    // number that isn't negative: \"12.500000\" gives 12.5, while -1, inf, soon and the bare
    // number 12.5 are refused. Without streams, or without output, there is nothing to accept.
    const Case cases[] = {
        {"{\"streams\":[{\"codec_type\":\"audio\"},{\"codec_type\":\"video\"}],\"format\":{\"duration\":\"12.500000\"}}", 12.5, true},
        {"{\"streams\":[{\"codec_type\":\"video\"}],\"format\":{\"duration\":\"N/A\"}}", std::nullopt, true},
        {"{\"streams\":[{\"codec_type\":\"video\"}]}", std::nullopt, true},
        {"{\"streams\":[{\"codec_type\":\"video\"}],\"format\":{}}", std::nullopt, true},
        {"{\"streams\":[{\"codec_type\":\"audio\"}],\"format\":{\"duration\":\"3.0\"}}", std::nullopt, false},
        {"{\"streams\":[{\"codec_type\":\"Video\"}]}", std::nullopt, false},
        {"{\"streams\":[{\"codec_type\":\"video\"}],\"format\":{\"duration\":\"-1\"}}", std::nullopt, false},
        {"{\"streams\":[{\"codec_type\":\"video\"}],\"format\":{\"duration\":\"soon\"}}", std::nullopt, false},
        {"{\"streams\":[{\"codec_type\":\"video\"}],\"format\":{\"duration\":\"inf\"}}", std::nullopt, false},
        {"{\"streams\":[{\"codec_type\":\"video\"}],\"format\":{\"duration\":12.5}}", std::nullopt, false},
        {"{\"format\":{\"duration\":\"1\"}}", std::nullopt, false},
        {"", std::nullopt, false},
    };
    for (const Case& c : cases) {
        // Declared per row, so a duration from an earlier row can't make a later one pass.
        std::optional<double> duration;
        const QString code = codeOf([&] { duration = BundledTorrentEngine::parseProbeOutput(c.output); });
        EXPECT_EQ(code, c.valid ? "success" : "invalid_media") << c.output.constData();
        // A refused output throws before a duration is assigned, so there is none to compare.
        if (c.valid) {
            EXPECT_EQ(duration, c.duration) << c.output.constData();
        }
    }
}
