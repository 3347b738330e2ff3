// The codec of "downloads.json": the journal and its origins as JSON, and the checks a journal
// read at start-up must pass. Kept apart from the coordinator's tasks, so the fuzz target
// builds from it alone.

#include "downloads/DownloadCoordinator.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace quorvel {

// An absent platform or sourceID is left out rather than written as null, and fromJson() reads the
// missing key back as an empty optional.
QJsonObject DownloadCoordinator::Origin::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), PersistedJson::encodeUuid(id)},
                       {QStringLiteral("videoID"), videoID},
                       {QStringLiteral("quality"), PersistedJson::encodeInt64(quality)}};
    if (platform) {
        object.insert(QStringLiteral("platform"), DownloadVideo::rawValue(*platform));
    }
    if (sourceID) {
        object.insert(QStringLiteral("sourceID"), *sourceID);
    }
    return object;
}

// The id, videoID and quality are required, while platform and sourceID may be missing. A local
// file's origin has an empty videoID, quality 0 and a "local:" sourceID, so empty and zero values
// must stay readable.
DownloadCoordinator::Origin DownloadCoordinator::Origin::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject object = requireObject(value, QStringLiteral("origin"));
    Origin origin;
    origin.id = requireUuid(object, QStringLiteral("id"));
    origin.videoID = requireString(object, QStringLiteral("videoID"));
    origin.quality = requireInt64(object, QStringLiteral("quality"));
    if (const std::optional<QString> raw = optionalString(object, QStringLiteral("platform"))) {
        origin.platform = DownloadVideo::platformFromRawValue(*raw);
        // A platform that is present but unknown is an error. Letting it through would make the
        // origin look like one that never had a platform, and the next save would drop the value.
        if (!origin.platform) {
            throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("Unknown platform."));
        }
    }
    origin.sourceID = optionalString(object, QStringLiteral("sourceID"));
    return origin;
}

// The jobs and origins arrays are written even when empty, because fromJson() requires both keys.
// The deleting and localImport items appear only while such an operation is recorded.
QJsonObject DownloadCoordinator::Journal::toJson() const
{
    QJsonArray jobList;
    for (const DownloadJob& job : jobs) {
        jobList.append(job.toJson());
    }
    QJsonArray originList;
    for (const Origin& origin : origins) {
        originList.append(origin.toJson());
    }
    QJsonObject object{{QStringLiteral("version"), PersistedJson::encodeInt64(version)},
                       {QStringLiteral("jobs"), jobList},
                       {QStringLiteral("origins"), originList}};
    if (deleting) {
        object.insert(QStringLiteral("deleting"), deleting->toJson());
    }
    if (localImport) {
        object.insert(QStringLiteral("localImport"), localImport->toJson());
    }
    return object;
}

// One bad job or origin makes the whole read fail, so a partly read journal is never returned. The
// version is only read here; decode() decides whether it is accepted.
DownloadCoordinator::Journal DownloadCoordinator::Journal::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject object = requireObject(value, QStringLiteral("journal"));
    Journal journal;
    journal.version = requireInt64(object, QStringLiteral("version"));
    for (const QJsonValue& job : toArray(require(object, QStringLiteral("jobs")), QStringLiteral("jobs"))) {
        journal.jobs.append(DownloadJob::fromJson(job));
    }
    for (const QJsonValue& origin : toArray(require(object, QStringLiteral("origins")), QStringLiteral("origins"))) {
        journal.origins.append(Origin::fromJson(origin));
    }
    if (!isAbsent(object.value(QStringLiteral("deleting")))) {
        journal.deleting = MediaLibraryItem::fromJson(object.value(QStringLiteral("deleting")));
    }
    if (!isAbsent(object.value(QStringLiteral("localImport")))) {
        journal.localImport = MediaLibraryItem::fromJson(object.value(QStringLiteral("localImport")));
    }
    return journal;
}

QByteArray DownloadCoordinator::Journal::encode() const
{
    return QJsonDocument(toJson()).toJson(QJsonDocument::Compact);
}

// Checks run from the outside in: JSON syntax and an object at the root, then the fields, then the
// version and the resume positions. Unreadable JSON gives a JsonDecodingError, while a well-formed
// journal with refused content gives a LibraryFailure.
DownloadCoordinator::Journal DownloadCoordinator::Journal::decode(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("The given data was not valid JSON."));
    }
    Journal journal = fromJson(document.object());
    // The code is spelled out because storageError lives in the internal header, which this file
    // does not include. Change both together.
    const LibraryFailure refused(QStringLiteral("download_storage_error"));
    // This runs after the fields are read, so a journal of another version whose shape also
    // differs fails in fromJson() before it gets here. A change of the format has to take that
    // order into account.
    if (journal.version != 1) {
        throw refused;
    }
    // A job without a preview position passes; one whose stored position is invalid refuses the
    // whole journal.
    for (const DownloadJob& job : std::as_const(journal.jobs)) {
        if (job.previewResume && !job.previewResume->isValid()) {
            throw refused;
        }
    }
    return journal;
}

// Changes the journal in memory only, so the caller has to save it if the new state should last.
// Jobs that are not active keep their state and error code.
void DownloadCoordinator::Journal::interruptActiveJobs()
{
    for (DownloadJob& job : jobs) {
        if (job.isActive()) {
            job.state = DownloadJob::State::interrupted;
        }
    }
}

} // namespace quorvel
