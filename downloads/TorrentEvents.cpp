/*
 * Turns the raw output of the torrent worker into events, passes progress on while it runs and
 * decides the outcome once it has exited. Each chunk goes through handle(), which has split() cut
 * and decode the complete lines and then applies them in order. Between chunks the stream keeps
 * the unfinished line, the terminal event and the last error code, and judge() weighs these
 * against the exit status. The event that judge() returns is still only the worker's claim:
 * metadataFromInspectEvent() or checkCompletedEvent() compares it with the rules, the selection
 * and the files on disk.
 */
#include "downloads/TorrentEvents.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/LibraryJson.h"
#include "downloads/PayloadFile.h"
#include "platform/PersistedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <system_error>

namespace quorvel {

namespace {

using namespace libraryjson;

// These three codes are also in torrentWorkerErrorCodes(), so a failure found on this side looks
// the same to a caller as one the worker reported.
const QString torrentFailed = QStringLiteral("torrent_failed");
const QString invalidMedia = QStringLiteral("invalid_media");
const QString invalidMetadata = QStringLiteral("torrent_invalid_metadata");

// A key that is absent gives no value, but a value of the wrong type throws, so a malformed field
// is never mistaken for one left out. An empty string counts as present.
std::optional<QString> optionalText(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value)) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw JsonDecodingError::typeMismatch(QLatin1String(key), QStringLiteral("String"));
    }
    return value.toString();
}

std::optional<qint64> optionalInteger(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value)) {
        return std::nullopt;
    }
    // A number that cannot be decoded as a 64-bit integer is an error here, not an absent value.
    const std::optional<qint64> number = PersistedJson::decodeInt64(value);
    if (!number) {
        throw JsonDecodingError::typeMismatch(QLatin1String(key), QStringLiteral("Int64"));
    }
    return number;
}

} // namespace

TorrentEvent TorrentEvent::decode(const QByteArray& line)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("Not one JSON object."));
    }
    const QJsonObject object = document.object();
    TorrentEvent event;
    // Only the presence and type of the name are checked. An unknown name decodes normally and is
    // then passed over by handle().
    event.event = requireString(object, QStringLiteral("event"));
    event.code = optionalText(object, "code");
    event.infoHash = optionalText(object, "infoHash");
    event.name = optionalText(object, "name");
    event.metadataFile = optionalText(object, "metadataFile");
    event.downloaded = optionalInteger(object, "downloaded");
    event.total = optionalInteger(object, "total");
    event.downloadRate = optionalInteger(object, "downloadRate");
    event.uploadRate = optionalInteger(object, "uploadRate");
    event.peers = optionalInteger(object, "peers");
    // An absent list leaves `files` unset, while an empty array sets it to an empty list. The
    // checks of the terminal event refuse the first outright.
    const QJsonValue files = object.value(QStringLiteral("files"));
    if (!isAbsent(files)) {
        QList<File> list;
        for (const QJsonValue& entry : toArray(files, QStringLiteral("files"))) {
            const QJsonObject file = requireObject(entry, QStringLiteral("files"));
            File decoded;
            decoded.index = requireInt64(file, QStringLiteral("index"));
            decoded.path = requireString(file, QStringLiteral("path"));
            decoded.size = requireInt64(file, QStringLiteral("size"));
            // Optional because "completed" events are accepted without it;
            // metadataFromInspectEvent() insists on it.
            const QJsonValue video = file.value(QStringLiteral("isVideo"));
            if (!isAbsent(video)) {
                if (!video.isBool()) {
                    throw JsonDecodingError::typeMismatch(QStringLiteral("isVideo"), QStringLiteral("Bool"));
                }
                decoded.isVideo = video.toBool();
            }
            list.append(decoded);
        }
        event.files = list;
    }
    const QJsonValue preview = object.value(QStringLiteral("preview"));
    if (!isAbsent(preview)) {
        // Checks the shape only. The ranges are left to handle(), so a well-formed preview with
        // bad numbers does not fail the run.
        event.preview = TorrentPreview::fromJson(preview);
    }
    return event;
}

const QStringList& torrentWorkerErrorCodes()
{
    // judge() passes on only these codes; an error event with any other code ends as
    // "torrent_failed".
    static const QStringList codes = {
        QStringLiteral("torrent_invalid_source"),   QStringLiteral("torrent_invalid_metadata"),
        QStringLiteral("torrent_invalid_selection"), QStringLiteral("torrent_metadata_timeout"),
        QStringLiteral("torrent_failed"),           QStringLiteral("invalid_media"),
        QStringLiteral("disk_full"),                QStringLiteral("torrent_storage_error")};
    return codes;
}

TorrentEventStream::TorrentEventStream(TorrentEngine::ProgressHandler progress, qsizetype lineLimit)
    : m_progress(std::move(progress)), m_lineLimit(lineLimit)
{
}

std::vector<TorrentEvent> TorrentEventStream::split(const QByteArray& chunk)
{
    // The limit is checked per line, so that where the output happens to be cut into chunks
    // never changes the result. The pending bytes hold no line feed, so only the new bytes
    // are searched.
    qsizetype from = m_pending.size();
    // `from` must be taken before this append. With "ab" pending and the chunk "c\nd", the search
    // starts at 2 and finds the feed at 3, "abc" is decoded, and "d" stays pending. If split()
    // throws, the chunk stays in m_pending, so a later judge() fails as well.
    m_pending.append(chunk);
    std::vector<TorrentEvent> events;
    qsizetype start = 0;
    for (;;) {
        const qsizetype feed = m_pending.indexOf('\n', from);
        if (feed < 0) {
            break;
        }
        const qsizetype length = feed - start;
        // The line feed is not counted, and a line of exactly the limit is accepted.
        if (length > m_lineLimit) {
            throw LibraryFailure(torrentFailed);
        }
        // Empty lines are skipped, not decoded, since an empty text is not a JSON object and would
        // fail the run.
        if (length > 0) {
            try {
                events.push_back(TorrentEvent::decode(m_pending.mid(start, length)));
            } catch (const JsonDecodingError&) {
                throw LibraryFailure(torrentFailed);
            }
        }
        start = feed + 1;
        from = start;
    }
    // The unfinished tail is measured too, so output without a line feed fails here and cannot
    // grow the buffer without end.
    if (m_pending.size() - start > m_lineLimit) {
        throw LibraryFailure(torrentFailed);
    }
    m_pending.remove(0, start);
    return events;
}

void TorrentEventStream::handle(const QByteArray& chunk)
{
    // The whole chunk is decoded before its first event is applied. A malformed last line
    // therefore keeps the earlier events of the same chunk from reaching the handler.
    for (const TorrentEvent& event : split(chunk)) {
        if (event.event == QLatin1String("metadata") || event.event == QLatin1String("completed")) {
            // A run may have one terminal event; a second fails it, even if it is of the same
            // kind.
            if (m_terminal) {
                throw LibraryFailure(torrentFailed);
            }
            m_terminal = event;
        } else if (event.event == QLatin1String("error")) {
            // Only recorded, with a later error replacing an earlier one. judge() raises it after
            // the exit.
            m_errorCode = event.code;
        } else if (event.event == QLatin1String("preview")) {
            // An invalid preview is dropped without failing the run, unlike a bad progress report
            // below.
            if (event.preview && event.preview->isValid() && m_progress) {
                TorrentProgress announcement;
                announcement.preview = event.preview;
                m_progress(announcement);
            }
        } else if (event.event == QLatin1String("progress")) {
            const auto notNegative = [](const std::optional<qint64>& value) { return !value || *value >= 0; };
            // The two counts are required, while rates and peers may be missing and are then
            // reported as 0. A negative number fails the run. `downloaded` may exceed `total`,
            // which TorrentProgress::fraction() clamps.
            if (!event.downloaded || !event.total || *event.downloaded < 0 || *event.total < 0
                || !notNegative(event.downloadRate) || !notNegative(event.uploadRate) || !notNegative(event.peers)) {
                throw LibraryFailure(torrentFailed);
            }
            if (m_progress) {
                TorrentProgress report;
                report.downloaded = *event.downloaded;
                report.total = *event.total;
                report.downloadRate = event.downloadRate.value_or(0);
                report.uploadRate = event.uploadRate.value_or(0);
                report.peers = event.peers.value_or(0);
                m_progress(report);
            }
        }
    }
}

TorrentEvent TorrentEventStream::judge(int exitStatus, bool crashed) const
{
    // Bytes left over mean the last line was cut off. This comes first, so it outranks even a
    // known error code.
    if (!m_pending.isEmpty()) {
        throw LibraryFailure(torrentFailed);
    }
    if (!crashed && exitStatus == 0 && !m_errorCode && m_terminal) {
        return *m_terminal;
    }
    // A known code wins over a clean exit: status 0 with a "completed" event and "disk_full" still
    // throws "disk_full".
    if (m_errorCode && torrentWorkerErrorCodes().contains(*m_errorCode)) {
        throw LibraryFailure(*m_errorCode);
    }
    throw LibraryFailure(torrentFailed);
}

void requireValidMetadata(const TorrentMetadata& metadata)
{
    try {
        validateTorrentMetadata(metadata);
    } catch (const LibraryFailure&) {
        throw LibraryFailure(invalidMetadata);
    }
}

void requireMediaFile(const QString& relativePath, const QString& directory, std::optional<qint64> expectedSize)
{
    try {
        resolvePayloadFile(relativePath, directory, expectedSize);
    } catch (const LibraryFailure&) {
        throw LibraryFailure(invalidMedia);
    } catch (const std::system_error&) {
        throw LibraryFailure(invalidMedia);
    }
}

TorrentMetadata metadataFromInspectEvent(const TorrentEvent& terminal, const QString& directory)
{
    // An unset metadataFile compares unequal to the expected name, so it fails here too.
    if (terminal.event != QLatin1String("metadata") || terminal.metadataFile != QStringLiteral("metadata.torrent")
        || !terminal.infoHash || !terminal.name || !terminal.files) {
        throw LibraryFailure(invalidMetadata);
    }
    TorrentMetadata metadata;
    metadata.infoHash = *terminal.infoHash;
    metadata.name = *terminal.name;
    for (const TorrentEvent::File& file : *terminal.files) {
        // Tests whether the flag was stated, not its value: false is accepted, a missing one is
        // not.
        if (!file.isVideo) {
            throw LibraryFailure(invalidMetadata);
        }
        metadata.files.append(TorrentFile{file.index, file.path, file.size, *file.isVideo});
    }
    requireValidMetadata(metadata);
    requireMediaFile(QStringLiteral("metadata.torrent"), directory);
    return metadata;
}

void checkCompletedEvent(const TorrentEvent& terminal, const TorrentMetadata& metadata, const QList<qint64>& selected,
                         const QString& directory)
{
    if (terminal.event != QLatin1String("completed") || !terminal.files) {
        throw LibraryFailure(invalidMedia);
    }
    // The set drops repeated indices in the selection, so [1, 1, 2] asks for two files.
    const QSet<qint64> wanted(selected.begin(), selected.end());
    QSet<qint64> reported;
    for (const TorrentEvent::File& file : *terminal.files) {
        reported.insert(file.index);
    }
    // The size check catches repeats that the set hides: reported indices 1, 1, 2 equal the wanted
    // {1, 2} as sets, but three entries are not two. Order does not matter.
    if (reported != wanted || terminal.files->size() != wanted.size()) {
        throw LibraryFailure(invalidMedia);
    }
    for (const TorrentEvent::File& entry : *terminal.files) {
        const TorrentFile* file = metadata.file(entry.index);
        // A selected index may be unknown to the metadata, so the null test must come first. The
        // path must be exactly the one payloadPath() builds.
        if (!file || entry.path != file->payloadPath() || entry.size != file->size) {
            throw LibraryFailure(invalidMedia);
        }
        requireMediaFile(entry.path, directory, file->size);
    }
}

} // namespace quorvel
