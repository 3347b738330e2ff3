#pragma once
// The application's side of the worker's event lines: cutting output into lines, decoding
// each strictly, applying them while the worker runs and judging the run once it has exited.

#include "downloads/TorrentEngine.h"
#include "downloads/TorrentModel.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace quorvel {

struct TorrentEvent {
    struct File {
        qint64 index = 0;
        QString path;
        qint64 size = 0;
        std::optional<bool> isVideo;
    };

    QString event;
    std::optional<QString> code;
    std::optional<QString> infoHash;
    std::optional<QString> name;
    std::optional<QList<File>> files;
    std::optional<QString> metadataFile;
    std::optional<qint64> downloaded;
    std::optional<qint64> total;
    std::optional<qint64> downloadRate;
    std::optional<qint64> uploadRate;
    std::optional<qint64> peers;
    std::optional<TorrentPreview> preview;

    // One line without its line feed. Throws JsonDecodingError: not one object, "event"
    // missing, a known key of another type. Unknown keys are ignored; null counts as absent.
    static TorrentEvent decode(const QByteArray& line);
};

// The eight codes accepted from the worker.
const QStringList& torrentWorkerErrorCodes();

// The longest line the worker can write: its "metadata" line for its largest torrent
// (10,000 files, 4096-byte paths, every byte escaped at its widest).
inline constexpr qsizetype maximumTorrentEventLine = 10000 * (4096 * 6 + 128) + 4096 * 6 + 1024;

// The state of one run of the worker.
class TorrentEventStream {
public:
    explicit TorrentEventStream(TorrentEngine::ProgressHandler progress = {},
                                qsizetype lineLimit = maximumTorrentEventLine);

    // The events of every line that this chunk completes, in order. Throws LibraryFailure
    // "torrent_failed" for a line (or an unfinished one) longer than the limit, or for a line
    // that does not decode; no event of the chunk is returned then.
    std::vector<TorrentEvent> split(const QByteArray& chunk);
    // Splits a chunk and applies its events. Throws LibraryFailure "torrent_failed".
    void handle(const QByteArray& chunk);
    // After the worker exited: the terminal event of a successful run, or LibraryFailure.
    TorrentEvent judge(int exitStatus, bool crashed) const;

    const QByteArray& pending() const { return m_pending; }

private:
    QByteArray m_pending;
    std::optional<TorrentEvent> m_terminal;
    std::optional<QString> m_errorCode;
    TorrentEngine::ProgressHandler m_progress;
    qsizetype m_lineLimit;
};

// validateTorrentMetadata as the engine reports it: any failure is "torrent_invalid_metadata".
void requireValidMetadata(const TorrentMetadata& metadata);
// resolvePayloadFile as the engine reports it: any failure is "invalid_media".
void requireMediaFile(const QString& relativePath, const QString& directory,
                      std::optional<qint64> expectedSize = std::nullopt);

// The result of an inspect run; throws "torrent_invalid_metadata" or "invalid_media".
TorrentMetadata metadataFromInspectEvent(const TorrentEvent& terminal, const QString& directory);
// Checks a download run's terminal event against the selection; throws "invalid_media".
void checkCompletedEvent(const TorrentEvent& terminal, const TorrentMetadata& metadata, const QList<qint64>& selected,
                         const QString& directory);

} // namespace quorvel
