#pragma once
// The site-script engine: every operation runs "sitegrab.py" under the bundled Python runtime
// in a work folder, writes one JSON request line to its standard input, follows the event
// lines that the script's standard output leaves in "events.jsonl" and checks the final event.
// Main thread only; keeps no state between operations.

#include "downloads/DownloadEngine.h"
#include "downloads/DownloadEvent.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <optional>
#include <vector>

namespace quorvel {

class ChildProcess;

class BundledDownloadEngine : public DownloadEngine {
public:
    struct Request {
        QString operation;
        QString url;
        std::optional<qint64> quality;
        // The compact JSON object followed by one line feed.
        QByteArray line() const;
    };

    static constexpr qsizetype maximumPendingBytes = 1048576;

    explicit BundledDownloadEngine(QString runtime);

    QString runtime() const { return m_runtime; }
    QString interpreter() const;
    QString script() const;

    QCoro::Task<DownloadVideo> resolve(QString link, QString directory, CancellationToken token) override;
    QCoro::Task<DownloadResolution> resolveSelection(QString link, QString directory, CancellationToken token) override;
    QCoro::Task<QString> download(DownloadVideo video, qint64 quality, QString directory, ProgressHandler progress,
                                  CancellationToken token) override;
    // Extracts the first audio track of a local file into the work folder's "media.m4a".
    QCoro::Task<QString> exportAudio(QUrl source, QString directory, CancellationToken token);

    // One run of the script; answers the final event of a successful run. Throws
    // LibraryFailure, CancelledError, or std::system_error while the work folder is prepared.
    QCoro::Task<DownloadEvent> runSiteScript(Request request, QString directory, ProgressHandler progress,
                                             CancellationToken token);
    // Cuts complete lines off `pending` + `bytes` and decodes them. Throws LibraryFailure
    // "download_failed" when the pending bytes would pass 1 MiB, JsonDecodingError for a bad line
    // (which stays in the buffer).
    static std::vector<DownloadEvent> readEventLines(const QByteArray& bytes, QByteArray& pending);
    // SIGTERM to the child's process group, SIGKILL about 2 s later while any member lives;
    // returns once the child has ended.
    static QCoro::Task<void> stop(ChildProcess& child);

    // Test seams: variables added to the script's environment (a proxy), and the time limit
    // of resolutions.
    void setExtraEnvironmentForTesting(QStringList entries) { m_extraEnvironment = std::move(entries); }
    void setResolveTimeLimitForTesting(std::chrono::milliseconds limit) { m_resolveLimit = limit; }

private:
    DownloadResolution resolutionFromEvent(const DownloadEvent& event, bool withParts) const;

    QString m_runtime;
    QStringList m_extraEnvironment;
    std::chrono::milliseconds m_resolveLimit{120000};
};

// The video that a "metadata" event describes; throws LibraryFailure "download_failed", or
// "unsupported_url" when the assembled video fails the source-link check.
DownloadVideo videoFromMetadata(const DownloadEvent& event);
// The parts of a "metadata" event checked against its video; throws "download_failed".
QList<DownloadPart> partsFromMetadata(const DownloadEvent& event, const DownloadVideo& video);

} // namespace quorvel
