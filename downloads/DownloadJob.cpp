/*
 * Converts download jobs and stream previews to and from JSON, and maps job states and error codes
 * to the decisions built on them. A job nests its video and an optional resume state, which are
 * written and read by their own types, while the state travels as a name from stateNames. Reading
 * checks form and throws on the first mismatch; whether a preview is usable is a separate question
 * for DownloadPreview::isValid(). downloadRecoveryAction() works from the error code and the
 * presence of a local file alone.
 */
#include "downloads/DownloadJob.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace quorvel {

namespace {

using State = DownloadJob::State;

constexpr qint64 maximumPreviewLength = 107374182400; // 100 GiB

// Indexed by the numeric value of State, so the order must follow the enum. The names are also
// what toJson() stores: renaming one makes stateFromRawValue() reject jobs saved under the old
// name.
const char* const stateNames[] = {"queued",    "resolving", "downloading", "merging",    "importing",
                                  "completed", "failed",    "cancelled",   "interrupted"};

} // namespace

bool DownloadPreview::isValid() const
{
    // The anchors and the narrow character set leave no room for a path separator:
    // "media.f137.mp4.part" matches, "../media.f137.mp4" does not.
    static const QRegularExpression name(QStringLiteral("\\Amedia\\.f[A-Za-z0-9_-]+\\.(?:mp4|m4a)(?:\\.part)?\\z"));
    // The size test comes first because streams[0] and streams[1] may be read just when both
    // entries exist.
    if (streams.size() != 2 || streams[0].file == streams[1].file) {
        return false;
    }
    for (const Stream& stream : streams) {
        if (stream.length < 1 || stream.length > maximumPreviewLength || !name.match(stream.file).hasMatch()) {
            return false;
        }
    }
    return true;
}

QJsonObject DownloadPreview::toJson() const
{
    QJsonArray list;
    for (const Stream& stream : streams) {
        list.append(QJsonObject{{QStringLiteral("file"), stream.file},
                                {QStringLiteral("length"), PersistedJson::encodeInt64(stream.length)}});
    }
    return QJsonObject{{QStringLiteral("streams"), list}};
}

DownloadPreview DownloadPreview::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject object = requireObject(value, QStringLiteral("preview"));
    DownloadPreview preview;
    for (const QJsonValue& entry : toArray(require(object, QStringLiteral("streams")), QStringLiteral("streams"))) {
        const QJsonObject stream = requireObject(entry, QStringLiteral("streams"));
        preview.streams.append(
            Stream{requireString(stream, QStringLiteral("file")), requireInt64(stream, QStringLiteral("length"))});
    }
    return preview;
}

bool DownloadJob::isActive(State state)
{
    switch (state) {
    case State::queued:
    case State::resolving:
    case State::downloading:
    case State::merging:
    case State::importing:
        return true;
    // Completed, failed, cancelled and interrupted land here, as would a new state until it is
    // listed above.
    default:
        return false;
    }
}

QString DownloadJob::rawValue(State state) { return QString::fromLatin1(stateNames[int(state)]); }

std::optional<State> DownloadJob::stateFromRawValue(const QString& raw)
{
    // The bound is the number of entries in stateNames and has to grow with it; the comparison is
    // case-sensitive.
    for (int i = 0; i < 9; ++i) {
        if (raw == QLatin1String(stateNames[i])) {
            return State(i);
        }
    }
    return std::nullopt;
}

QJsonObject DownloadJob::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), PersistedJson::encodeUuid(id));
    object.insert(QStringLiteral("video"), video.toJson());
    object.insert(QStringLiteral("quality"), PersistedJson::encodeInt64(quality));
    object.insert(QStringLiteral("added"), PersistedJson::encodeDate(added));
    object.insert(QStringLiteral("state"), rawValue(state));
    // Unset optionals are left out instead of written as null, and fromJson() leaves them unset
    // again.
    if (relativeFile) {
        object.insert(QStringLiteral("relativeFile"), *relativeFile);
    }
    if (previewResume) {
        object.insert(QStringLiteral("previewResume"), previewResume->toJson());
    }
    if (errorCode) {
        object.insert(QStringLiteral("errorCode"), *errorCode);
    }
    return object;
}

DownloadJob DownloadJob::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject object = requireObject(value, QStringLiteral("job"));
    DownloadJob job;
    job.id = requireUuid(object, QStringLiteral("id"));
    job.video = DownloadVideo::fromJson(require(object, QStringLiteral("video")));
    job.quality = requireInt64(object, QStringLiteral("quality"));
    job.added = requireDate(object, QStringLiteral("added"));
    const QString state = requireString(object, QStringLiteral("state"));
    const std::optional<State> parsed = stateFromRawValue(state);
    if (!parsed) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Cannot initialize State from invalid String value %1").arg(state));
    }
    job.state = *parsed;
    job.relativeFile = optionalString(object, QStringLiteral("relativeFile"));
    if (!isAbsent(object.value(QStringLiteral("previewResume")))) {
        job.previewResume = PortableResumeState::fromJson(object.value(QStringLiteral("previewResume")));
    }
    job.errorCode = optionalString(object, QStringLiteral("errorCode"));
    return job;
}

DownloadRecoveryAction downloadRecoveryAction(const std::optional<QString>& errorCode, bool hasLocalFile)
{
    // A local file outranks the error code: with "login_required" and a file on hand the answer is
    // retryImport, not replaceLink.
    if (hasLocalFile) {
        return DownloadRecoveryAction::retryImport;
    }
    if (!errorCode) {
        return DownloadRecoveryAction::retry;
    }
    const QString& code = *errorCode;
    if (code == QLatin1String("quality_unavailable")) {
        return DownloadRecoveryAction::resolveAgain;
    }
    static const QStringList replace = {
        QStringLiteral("login_required"),    QStringLiteral("drm_protected"),     QStringLiteral("unsupported_url"),
        QStringLiteral("unsupported_video"), QStringLiteral("unavailable_video"), QStringLiteral("unavailable_part")};
    if (replace.contains(code)) {
        return DownloadRecoveryAction::replaceLink;
    }
    // This code is not in siteScriptErrorCodes(), so it stands apart from the failures the script
    // may report.
    if (code == QLatin1String("download_engine_unavailable")) {
        return DownloadRecoveryAction::showDetails;
    }
    // Codes without a rule of their own, such as "disk_full" or "download_failed", fall through to
    // a plain retry.
    return DownloadRecoveryAction::retry;
}

} // namespace quorvel
