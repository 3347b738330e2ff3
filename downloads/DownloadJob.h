#pragma once
// The persistent record of one website download, its states, the preview descriptor of a
// running download, the progress reports of the engine and the recovery a failed job offers.

#include "data/PortableResumeState.h"
#include "downloads/DownloadVideo.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class QJsonValue;

namespace quorvel {

struct DownloadPreview {
    struct Stream {
        QString file;
        qint64 length = 0;
        friend bool operator==(const Stream&, const Stream&) = default;
    };
    QList<Stream> streams;

    // Exactly two distinct partial files "media.f<format>.(mp4|m4a)[.part]", 1 byte to 100 GiB each.
    bool isValid() const;

    friend bool operator==(const DownloadPreview&, const DownloadPreview&) = default;

    QJsonObject toJson() const;
    // Throws JsonDecodingError.
    static DownloadPreview fromJson(const QJsonValue& value);
};

struct DownloadJob {
    enum class State { queued, resolving, downloading, merging, importing, completed, failed, cancelled, interrupted };

    QUuid id;
    DownloadVideo video;
    qint64 quality = 0;
    QDateTime added;
    State state = State::queued;
    std::optional<QString> relativeFile;
    std::optional<PortableResumeState> previewResume;
    std::optional<QString> errorCode;

    static bool isActive(State state);
    bool isActive() const { return isActive(state); }
    static QString rawValue(State state);
    static std::optional<State> stateFromRawValue(const QString& raw);

    friend bool operator==(const DownloadJob&, const DownloadJob&) = default;

    QJsonObject toJson() const;
    // Throws JsonDecodingError, or LibraryFailure "unsupported_url" from the video.
    static DownloadJob fromJson(const QJsonValue& value);
};

// What the engine reports while a download runs.
struct DownloadProgress {
    DownloadJob::State state = DownloadJob::State::downloading;
    std::optional<double> fraction;
    std::optional<DownloadPreview> preview;

    DownloadProgress(DownloadJob::State state, std::optional<double> fraction = std::nullopt,
                     std::optional<DownloadPreview> preview = std::nullopt)
        : state(state), fraction(fraction), preview(std::move(preview)) {}
};

// The one recovery the downloads interface offers for a failed job.
enum class DownloadRecoveryAction { retry, resolveAgain, replaceLink, retryImport, showDetails };

DownloadRecoveryAction downloadRecoveryAction(const std::optional<QString>& errorCode, bool hasLocalFile);

} // namespace quorvel
