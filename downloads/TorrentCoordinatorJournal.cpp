// The codec of "torrents.json" and the checks a journal read at start-up must pass. Kept apart
// from the coordinator's tasks, so the fuzz target builds from it alone.

#include "downloads/TorrentCoordinator.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

// Jobs are written in list order, which matters because the worker takes the first queued one.
QByteArray TorrentCoordinator::Journal::encode() const
{
    QJsonArray list;
    for (const TorrentJob& job : jobs) {
        list.append(job.toJson());
    }
    const QJsonObject object{{QStringLiteral("version"), PersistedJson::encodeInt64(version)},
                             {QStringLiteral("jobs"), list}};
    return PersistedJson::toBytes(object);
}

// Reads the form only; the rules that span records are left to check(). Unparsable bytes and a
// document that is not an object throw JsonDecodingError, an unknown version throws the storage
// error.
TorrentCoordinator::Journal TorrentCoordinator::Journal::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, error.errorString());
    }
    using namespace libraryjson;
    if (!document.isObject()) {
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, QStringLiteral("Expected a journal object."));
    }
    const QJsonObject object = document.object();
    Journal journal;
    journal.version = requireInt64(object, QStringLiteral("version"));
    for (const QJsonValue& entry : toArray(require(object, QStringLiteral("jobs")), QStringLiteral("jobs"))) {
        journal.jobs.append(TorrentJob::fromJson(entry));
    }
    // Looked at after the jobs have been read, so a journal of another version whose jobs do not
    // parse fails with the decoding error instead of this one.
    if (journal.version != 1) {
        throw LibraryFailure(QStringLiteral("torrent_storage_error"));
    }
    return journal;
}

// Throws at the first broken rule and changes nothing. originOf answers with the file id the
// library holds for a source key, or nothing when it knows no such source.
void TorrentCoordinator::Journal::check(const OriginLookup& originOf) const
{
    const LibraryFailure broken(QStringLiteral("torrent_storage_error"));
    QSet<QUuid> jobIDs;
    for (const TorrentJob& job : jobs) {
        if (jobIDs.contains(job.id)) {
            throw broken;
        }
        jobIDs.insert(job.id);
    }
    // Shared by all jobs: an id may occur in two jobs only when it stands for the same source.
    // With one info hash, index 3 under the same id in both jobs passes, while index 3 in one and
    // index 4 in the other throws.
    QHash<QUuid, QString> keys;
    for (const TorrentJob& job : jobs) {
        validateTorrentMetadata(job.metadata);
        if (job.files.isEmpty()) {
            throw broken;
        }
        // These two sets start empty for each job, so another job may select the same index, but
        // within one job neither an index nor an id may repeat.
        QSet<qint64> indices;
        QSet<QUuid> ids;
        for (const TorrentSelectedFile& file : job.files) {
            if (indices.contains(file.index) || ids.contains(file.id)) {
                throw broken;
            }
            indices.insert(file.index);
            ids.insert(file.id);
        }
        if (job.uploadLimit < 0) {
            throw broken;
        }
        for (const TorrentSelectedFile& file : job.files) {
            // A selected file repeats facts from the metadata, and the later steps rely on either
            // copy, so size and name must agree with the entry and the entry must be a video.
            const TorrentFile* entry = job.metadata.file(file.index);
            if (!entry || entry->size != file.size || !entry->isVideo || torrentPathName(entry->path) != file.name) {
                throw broken;
            }
        }
        for (const TorrentSelectedFile& file : job.files) {
            if (file.previewResume && !file.previewResume->isValid()) {
                throw broken;
            }
        }
        for (const TorrentSelectedFile& file : job.files) {
            const QString key = torrentSourceKey(job.metadata.infoHash, file.index);
            const auto known = keys.constFind(file.id);
            if (known != keys.constEnd() && *known != key) {
                throw broken;
            }
            keys.insert(file.id, key);
        }
        for (const TorrentSelectedFile& file : job.files) {
            // A source the library does not know is fine, as the file may not be imported yet. A
            // source known under a different id is refused, since job and library would then name
            // one file by two ids.
            const std::optional<QUuid> origin = originOf(torrentSourceKey(job.metadata.infoHash, file.index));
            if (origin && *origin != file.id) {
                throw broken;
            }
        }
    }
}

// Changes the records in memory only; saving them is up to the caller. Jobs that are not active
// keep their state.
void TorrentCoordinator::Journal::interruptActiveJobs()
{
    for (TorrentJob& job : jobs) {
        if (job.isActive()) {
            job.state = TorrentJob::State::interrupted;
        }
    }
}

} // namespace quorvel
