/*
 * Defines the limits that torrent metadata and previews must keep, the names under which payload
 * files are stored, and the JSON form of a job with everything nested in it. The fromJson
 * functions check presence and type but not ranges or consistency, so decoded data still has to go
 * through validateTorrentMetadata() or TorrentPreview::isValid(). The index of a file ties the
 * parts together: it finds the file in the metadata, names it in the payload folder and forms its
 * source key. Optional fields are left out of the JSON when unset, and reading accepts their
 * absence.
 */
#include "downloads/TorrentModel.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/LibraryJson.h"
#include "downloads/PayloadFile.h"
#include "platform/PersistedJson.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include <limits>

namespace quorvel {

namespace {

using namespace libraryjson;
using State = TorrentJob::State;

// Indexed by int(State), so the order must follow the enumeration. The names are written into a
// job's JSON; renaming one makes jobs written before unreadable. A new state also needs the loop
// bound in stateFromRawValue() raised.
const char* const stateNames[] = {"queued", "downloading", "verifying", "importing", "completed",
                                  "paused", "failed",      "cancelled", "interrupted"};

// 2^44 bytes, or 16 TiB. A preview's length may reach it, its offset must stay below it.
constexpr qint64 maximumPreviewLength = qint64(1) << 44;

[[noreturn]] void invalidMetadata() { throw LibraryFailure(QStringLiteral("torrent_invalid_metadata")); }

// Unicode categories Cc and Cf.
bool holdsControlCharacter(const QString& text)
{
    // Works on whole code points, because the two halves of a surrogate pair would each be classed
    // as a surrogate and hide a format character above U+FFFF. Category Cf also covers the
    // zero-width joiner and the marks that reverse text direction, so names holding these are
    // refused.
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            return true;
        }
    }
    return false;
}

bool requireBool(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = require(object, key);
    // No conversion takes place: 1 or "true" is a type mismatch.
    if (!value.isBool()) {
        throw JsonDecodingError::typeMismatch(key, QStringLiteral("Bool"));
    }
    return value.toBool();
}

} // namespace

QString torrentPathName(const QString& path)
{
    // A path ending in a slash gives an empty name, and one without a slash is returned whole.
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString torrentPathExtension(const QString& path)
{
    // Reduced to the last component first, so that the dot in "v1.0/readme" is not taken for the
    // start of an extension.
    const QString name = torrentPathName(path);
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0 marks a hidden file, so ".mkv" has no extension, while "Show.S01.MKV"
    // gives "mkv".
    if (dot <= 0) {
        return QString();
    }
    return name.mid(dot + 1).toLower();
}

QString TorrentFile::payloadPath() const
{
    // Only the extension comes from the torrent's own path: index 3 with "Season 1/Part.MKV"
    // becomes "payload/3.mkv". Files of the same name in different folders therefore cannot
    // collide. checkCompletedEvent() compares the worker's path with this text, so a change here
    // must be matched by the worker.
    return QStringLiteral("payload/") + QString::number(index) + u'.' + torrentPathExtension(path);
}

QJsonObject TorrentFile::toJson() const
{
    return QJsonObject{{QStringLiteral("index"), PersistedJson::encodeInt64(index)},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("size"), PersistedJson::encodeInt64(size)},
                       {QStringLiteral("isVideo"), isVideo}};
}

TorrentFile TorrentFile::fromJson(const QJsonValue& value)
{
    const QJsonObject object = requireObject(value, QStringLiteral("file"));
    TorrentFile file;
    file.index = requireInt64(object, QStringLiteral("index"));
    file.path = requireString(object, QStringLiteral("path"));
    file.size = requireInt64(object, QStringLiteral("size"));
    file.isVideo = requireBool(object, QStringLiteral("isVideo"));
    return file;
}

// Returns the first match, or null when there is none. The pointer refers into `files` and must
// not be kept once that list changes or the metadata is gone.
const TorrentFile* TorrentMetadata::file(qint64 index) const
{
    for (const TorrentFile& file : files) {
        if (file.index == index) {
            return &file;
        }
    }
    return nullptr;
}

QJsonObject TorrentMetadata::toJson() const
{
    QJsonArray list;
    for (const TorrentFile& file : files) {
        list.append(file.toJson());
    }
    return QJsonObject{{QStringLiteral("infoHash"), infoHash}, {QStringLiteral("name"), name}, {QStringLiteral("files"), list}};
}

TorrentMetadata TorrentMetadata::fromJson(const QJsonValue& value)
{
    const QJsonObject object = requireObject(value, QStringLiteral("metadata"));
    TorrentMetadata metadata;
    metadata.infoHash = requireString(object, QStringLiteral("infoHash"));
    metadata.name = requireString(object, QStringLiteral("name"));
    for (const QJsonValue& entry : toArray(require(object, QStringLiteral("files")), QStringLiteral("files"))) {
        metadata.files.append(TorrentFile::fromJson(entry));
    }
    return metadata;
}

// Throws "torrent_invalid_metadata" at the first broken rule and changes nothing. Since fromJson()
// applies none of these rules, metadata read from JSON has to pass through here before its paths
// and sizes are relied on.
void validateTorrentMetadata(const TorrentMetadata& metadata)
{
    // 40 digits are a SHA-1 hash and 64 a SHA-256 hash, the two sizes BitTorrent uses. Uppercase
    // digits are refused, so one hash has one spelling in source keys. \z, unlike $, does not let
    // a trailing line feed through.
    static const QRegularExpression hash(QStringLiteral("\\A(?:[a-f0-9]{40}|[a-f0-9]{64})\\z"));
    if (!hash.match(metadata.infoHash).hasMatch()) {
        invalidMetadata();
    }
    // The limit counts UTF-8 bytes, not characters, so "é" takes two.
    const qsizetype nameBytes = metadata.name.toUtf8().size();
    if (nameBytes < 1 || nameBytes > 4096 || holdsControlCharacter(metadata.name)) {
        invalidMetadata();
    }
    if (metadata.files.isEmpty() || metadata.files.size() > 20000) {
        invalidMetadata();
    }
    QSet<qint64> indices;
    for (const TorrentFile& file : metadata.files) {
        // file() returns the first match and payloadPath() is built from the index, so two files
        // sharing one could not be told apart.
        if (indices.contains(file.index)) {
            invalidMetadata();
        }
        indices.insert(file.index);
    }
    qint64 total = 0;
    for (const TorrentFile& file : metadata.files) {
        // The sum of all sizes must fit in 64 bits. Comparing with the remaining room avoids the
        // overflow that adding first could cause: with 10 bytes of room left, a size of 11 is
        // refused before it is added. Negative sizes are ruled out first, which keeps `total` from
        // shrinking.
        if (file.index < 0 || file.index > 19999 || file.size < 0
            || file.size > std::numeric_limits<qint64>::max() - total) {
            invalidMetadata();
        }
        total += file.size;
        const qsizetype pathBytes = file.path.toUtf8().size();
        if (pathBytes < 1 || pathBytes > 4096 || file.path.contains(u'\\') || holdsControlCharacter(file.path)) {
            invalidMetadata();
        }
        // An empty part comes from a leading, trailing or doubled slash, so absolute paths fail
        // here together with "a//b" and "../a".
        for (const QString& part : file.path.split(u'/')) {
            if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) {
                invalidMetadata();
            }
        }
        // The check runs one way: a file marked as video needs a known video extension, but one
        // with such an extension may be marked as not video.
        if (file.isVideo && !videoExtensions().contains(torrentPathExtension(file.path))) {
            invalidMetadata();
        }
    }
}

QString torrentSourceKey(const QString& infoHash, qint64 index)
{
    // For example "bt:<hash>:3". A valid hash holds no colon, so the parts stay distinct.
    return QStringLiteral("bt:") + infoHash + u':' + QString::number(index);
}

// The pieces, counted from the start of the first one, must cover the file's bytes. With 3 pieces
// of 1000 bytes and an offset of 500, a length of 2500 just fits (3000 >= 3000) and 2501 does not.
// The range checks have to stay ahead of that product, as they are what bounds it.
bool TorrentPreview::isValid() const
{
    if (index < 0 || index > 9999 || pieceCount < 1 || pieceCount > 2000000 || pieceLength < 1
        || pieceLength > 67108864 || length < 1 || length > maximumPreviewLength || offset < 0
        || offset >= maximumPreviewLength) {
        return false;
    }
    const QString stem = QStringLiteral("payload/") + QString::number(index);
    // The name must match the index exactly, so index 12 allows only "payload/12.mp4" or
    // "payload/12.mkv". This also keeps a preview from naming a path outside the payload folder.
    if (file != stem + QStringLiteral(".mp4") && file != stem + QStringLiteral(".mkv")) {
        return false;
    }
    // Both factors are bounded above, so neither side overflows.
    return pieceCount * pieceLength >= offset + length;
}

QJsonObject TorrentPreview::toJson() const
{
    return QJsonObject{{QStringLiteral("index"), PersistedJson::encodeInt64(index)},
                       {QStringLiteral("file"), file},
                       {QStringLiteral("length"), PersistedJson::encodeInt64(length)},
                       {QStringLiteral("offset"), PersistedJson::encodeInt64(offset)},
                       {QStringLiteral("pieceLength"), PersistedJson::encodeInt64(pieceLength)},
                       {QStringLiteral("pieceCount"), PersistedJson::encodeInt64(pieceCount)}};
}

// Out-of-range numbers are accepted here; callers use isValid() before relying on the result.
TorrentPreview TorrentPreview::fromJson(const QJsonValue& value)
{
    const QJsonObject object = requireObject(value, QStringLiteral("preview"));
    TorrentPreview preview;
    preview.index = requireInt64(object, QStringLiteral("index"));
    preview.file = requireString(object, QStringLiteral("file"));
    preview.length = requireInt64(object, QStringLiteral("length"));
    preview.offset = requireInt64(object, QStringLiteral("offset"));
    preview.pieceLength = requireInt64(object, QStringLiteral("pieceLength"));
    preview.pieceCount = requireInt64(object, QStringLiteral("pieceCount"));
    return preview;
}

double TorrentProgress::fraction() const
{
    // The total may be 0, as in a preview announcement, and this avoids dividing by it.
    if (total <= 0) {
        return 0;
    }
    // More bytes downloaded than the total, say 150 of 100, still gives 1.0.
    return std::clamp(double(downloaded) / double(total), 0.0, 1.0);
}

QJsonObject TorrentSelectedFile::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), PersistedJson::encodeUuid(id)},
                       {QStringLiteral("index"), PersistedJson::encodeInt64(index)},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("size"), PersistedJson::encodeInt64(size)},
                       {QStringLiteral("imported"), imported},
                       {QStringLiteral("adoptionStarted"), adoptionStarted},
                       {QStringLiteral("validated"), validated}};
    // An unset value leaves the key out, which fromJson() reads back as unset.
    if (duration) {
        object.insert(QStringLiteral("duration"), encodeDouble(*duration));
    }
    if (previewResume) {
        object.insert(QStringLiteral("previewResume"), previewResume->toJson());
    }
    return object;
}

TorrentSelectedFile TorrentSelectedFile::fromJson(const QJsonValue& value)
{
    const QJsonObject object = requireObject(value, QStringLiteral("files"));
    TorrentSelectedFile file;
    file.id = requireUuid(object, QStringLiteral("id"));
    file.index = requireInt64(object, QStringLiteral("index"));
    file.name = requireString(object, QStringLiteral("name"));
    file.size = requireInt64(object, QStringLiteral("size"));
    file.imported = requireBool(object, QStringLiteral("imported"));
    file.adoptionStarted = requireBool(object, QStringLiteral("adoptionStarted"));
    file.validated = requireBool(object, QStringLiteral("validated"));
    file.duration = optionalDouble(object, QStringLiteral("duration"));
    if (!isAbsent(object.value(QStringLiteral("previewResume")))) {
        file.previewResume = PortableResumeState::fromJson(object.value(QStringLiteral("previewResume")));
    }
    return file;
}

bool TorrentJob::isActive(State state)
{
    // The remaining five states, paused and interrupted among them, count as inactive.
    return state == State::queued || state == State::downloading || state == State::verifying
        || state == State::importing;
}

QString TorrentJob::rawValue(State state) { return QString::fromLatin1(stateNames[int(state)]); }

std::optional<State> TorrentJob::stateFromRawValue(const QString& raw)
{
    // The bound is the number of entries in stateNames. The comparison is case-sensitive, and an
    // unknown name gives no value, leaving the caller to decide.
    for (int i = 0; i < 9; ++i) {
        if (raw == QLatin1String(stateNames[i])) {
            return State(i);
        }
    }
    return std::nullopt;
}

// Looks up by the file's own id, not its torrent index. The pointer allows changes in place and is
// valid only until `files` is next altered; null means no such file.
TorrentSelectedFile* TorrentJob::selectedFile(const QUuid& fileID)
{
    for (TorrentSelectedFile& file : files) {
        if (file.id == fileID) {
            return &file;
        }
    }
    return nullptr;
}

QJsonObject TorrentJob::toJson() const
{
    QJsonArray list;
    for (const TorrentSelectedFile& file : files) {
        list.append(file.toJson());
    }
    QJsonObject object{{QStringLiteral("id"), PersistedJson::encodeUuid(id)},
                       {QStringLiteral("metadata"), metadata.toJson()},
                       {QStringLiteral("files"), list},
                       {QStringLiteral("added"), PersistedJson::encodeDate(added)},
                       {QStringLiteral("state"), rawValue(state)},
                       {QStringLiteral("uploadLimit"), PersistedJson::encodeInt64(uploadLimit)},
                       {QStringLiteral("hashCompleted"), hashCompleted}};
    if (groupID) {
        object.insert(QStringLiteral("groupID"), PersistedJson::encodeUuid(*groupID));
    }
    if (errorCode) {
        object.insert(QStringLiteral("errorCode"), *errorCode);
    }
    return object;
}

TorrentJob TorrentJob::fromJson(const QJsonValue& value)
{
    const QJsonObject object = requireObject(value, QStringLiteral("job"));
    TorrentJob job;
    job.id = requireUuid(object, QStringLiteral("id"));
    job.metadata = TorrentMetadata::fromJson(require(object, QStringLiteral("metadata")));
    for (const QJsonValue& entry : toArray(require(object, QStringLiteral("files")), QStringLiteral("files"))) {
        job.files.append(TorrentSelectedFile::fromJson(entry));
    }
    job.groupID = optionalUuid(object, QStringLiteral("groupID"));
    job.added = requireDate(object, QStringLiteral("added"));
    const QString state = requireString(object, QStringLiteral("state"));
    const std::optional<State> parsed = stateFromRawValue(state);
    // An unknown state fails the whole job; no default is put in its place.
    if (!parsed) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Cannot initialize State from invalid String value %1").arg(state));
    }
    job.state = *parsed;
    job.errorCode = optionalString(object, QStringLiteral("errorCode"));
    job.uploadLimit = requireInt64(object, QStringLiteral("uploadLimit"));
    job.hashCompleted = requireBool(object, QStringLiteral("hashCompleted"));
    return job;
}

} // namespace quorvel
