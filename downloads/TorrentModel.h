#pragma once
// The values that carry a torrent through the application: the worker's metadata, the draft
// that waits for the file choice, the persisted job with its chosen files, the live progress
// and the preview descriptor of a file that is still downloading. Plus the checks every other
// torrent step relies on.

#include "data/PortableResumeState.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class QJsonValue;

namespace quorvel {

// The lower-cased text after the last dot of the last path component ("" when there is none,
// or when the component starts with its only dot).
QString torrentPathExtension(const QString& path);
// The last path component.
QString torrentPathName(const QString& path);

struct TorrentFile {
    qint64 index = 0;
    QString path;
    qint64 size = 0;
    bool isVideo = false;

    // "payload/<index>.<lower-cased extension>", relative to the job folder.
    QString payloadPath() const;

    friend bool operator==(const TorrentFile&, const TorrentFile&) = default;
    QJsonObject toJson() const;
    static TorrentFile fromJson(const QJsonValue& value); // throws JsonDecodingError
};

struct TorrentMetadata {
    QString infoHash;
    QString name;
    QList<TorrentFile> files;

    const TorrentFile* file(qint64 index) const;

    friend bool operator==(const TorrentMetadata&, const TorrentMetadata&) = default;
    QJsonObject toJson() const;
    static TorrentMetadata fromJson(const QJsonValue& value);
};

// Throws LibraryFailure "torrent_invalid_metadata" at the first rule broken.
void validateTorrentMetadata(const TorrentMetadata& metadata);

// "bt:<info hash>:<index>": how the library knows a torrent file.
QString torrentSourceKey(const QString& infoHash, qint64 index);

struct TorrentDraft {
    QUuid id;
    TorrentMetadata metadata;
    friend bool operator==(const TorrentDraft&, const TorrentDraft&) = default;
};

// Where a playable file of a running job lies inside the torrent's data.
struct TorrentPreview {
    qint64 index = 0;
    QString file;
    qint64 length = 0;
    qint64 offset = 0;
    qint64 pieceLength = 0;
    qint64 pieceCount = 0;

    bool isValid() const;

    friend bool operator==(const TorrentPreview&, const TorrentPreview&) = default;
    QJsonObject toJson() const;
    static TorrentPreview fromJson(const QJsonValue& value);
};

struct TorrentProgress {
    qint64 downloaded = 0;
    qint64 total = 0;
    qint64 downloadRate = 0;
    qint64 uploadRate = 0;
    qint64 peers = 0;
    std::optional<TorrentPreview> preview;

    double fraction() const;
    friend bool operator==(const TorrentProgress&, const TorrentProgress&) = default;
};

struct TorrentSelectedFile {
    QUuid id;
    qint64 index = 0;
    QString name;
    qint64 size = 0;
    bool imported = false;
    bool adoptionStarted = false;
    bool validated = false;
    std::optional<double> duration;
    std::optional<PortableResumeState> previewResume;

    friend bool operator==(const TorrentSelectedFile&, const TorrentSelectedFile&) = default;
    QJsonObject toJson() const;
    static TorrentSelectedFile fromJson(const QJsonValue& value);
};

struct TorrentJob {
    enum class State { queued, downloading, verifying, importing, completed, paused, failed, cancelled, interrupted };

    QUuid id;
    TorrentMetadata metadata;
    QList<TorrentSelectedFile> files;
    std::optional<QUuid> groupID;
    QDateTime added;
    State state = State::queued;
    std::optional<QString> errorCode;
    qint64 uploadLimit = 0;
    bool hashCompleted = false;

    static bool isActive(State state);
    bool isActive() const { return isActive(state); }
    static QString rawValue(State state);
    static std::optional<State> stateFromRawValue(const QString& raw);

    TorrentSelectedFile* selectedFile(const QUuid& id);

    friend bool operator==(const TorrentJob&, const TorrentJob&) = default;
    QJsonObject toJson() const;
    // Throws JsonDecodingError (an unknown state included).
    static TorrentJob fromJson(const QJsonValue& value);
};

} // namespace quorvel
