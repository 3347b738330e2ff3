#pragma once
// The torrent engine that starts child programs: the worker "swarmlet" for inspect and
// download, "ffprobe" for the check of finished files. Keeps no state between calls, so calls
// may overlap. Main thread only.

#include "downloads/TorrentEngine.h"
#include "downloads/TorrentEvents.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvel {

class ChildProcess;

class BundledTorrentEngine : public TorrentEngine {
public:
    struct Request {
        QString operation;
        QString source;
        std::optional<QList<qint64>> selected;
        std::optional<qint64> uploadLimit;
        std::optional<qint64> downloadLimit;
        // Compact JSON with slashes escaped, then one line feed.
        QByteArray line() const;
    };

    struct Exit {
        int status = 0;
        bool crashed = false;
    };
    using DataHandler = std::function<void(const QByteArray&)>;

    // The worker gives up on magnet metadata after 120 s and may then spend up to 8 s saving
    // resume data: its own time-out must be able to end the run first.
    static constexpr std::chrono::milliseconds inspectTimeLimit{135000};
    static constexpr std::chrono::milliseconds probeTimeLimit{120000};
    static constexpr qsizetype maximumProbeOutput = 1048576;
    // The worker refuses larger limits as a bad request.
    static constexpr qint64 maximumUploadLimit = 2147483647;

    BundledTorrentEngine(QString runtime, QString downloadRuntime);

    QString worker() const { return m_runtime + QStringLiteral("/x86_64/swarmlet"); }
    QString probe() const { return m_downloadRuntime + QStringLiteral("/x86_64/bin/ffprobe"); }

    QCoro::Task<TorrentMetadata> inspect(QString source, QString directory, CancellationToken token) override;
    QCoro::Task<void> download(TorrentMetadata metadata, QList<qint64> selected, qint64 uploadLimit, QString directory,
                               ProgressHandler progress, CancellationToken token) override;
    QCoro::Task<std::optional<double>> validate(QString file, QString directory, CancellationToken token) override;

    // Starts `program` with exactly PATH, HOME, TMPDIR (= directory) and LANG in `directory`,
    // writes `request` and closes standard input, hands every chunk of standard output to
    // `onData` and answers how the child ended once all its output was read. Any failure after
    // the start (onData's, the time limit's "torrent_metadata_timeout", a cancellation) stops
    // the child first. Throws LibraryFailure ("torrent_engine_unavailable", "torrent_failed",
    // onData's code) or CancelledError.
    static QCoro::Task<Exit> runHelperProcess(QString program, QStringList arguments, std::optional<QByteArray> request,
                                              QString directory, std::optional<std::chrono::milliseconds> timeout,
                                              DataHandler onData, CancellationToken token);
    // SIGTERM, SIGKILL about 10 s later if it still runs; returns once the child has ended.
    static QCoro::Task<void> stop(ChildProcess& child);

    // The duration in the probe's JSON output; throws LibraryFailure "invalid_media".
    static std::optional<double> parseProbeOutput(const QByteArray& output);

private:
    QCoro::Task<TorrentEvent> runWorker(Request request, QString directory,
                                        std::optional<std::chrono::milliseconds> timeout, ProgressHandler progress,
                                        CancellationToken token);

    QString m_runtime;
    QString m_downloadRuntime;
};

} // namespace quorvel
