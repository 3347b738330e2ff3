#pragma once

#include "platform/Cancellation.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace quorvel {

// Exports the first audio stream of a local video as AAC into "media.m4a" with the ffprobe and
// ffmpeg programs of the resource folder, started as child processes and polled from the GUI
// thread without blocking. Failures are AudioExportFailure, CancelledError, or a
// std::system_error when the working folder cannot be created.
class BundledAudioExporter {
public:
    static constexpr std::chrono::milliseconds probeTimeLimit{30000};

    // `binaries` holds "ffmpeg" and "ffprobe".
    explicit BundledAudioExporter(QString binaries, std::chrono::milliseconds probeLimit = probeTimeLimit);

    // The programs of the application's resource folder ("AudioExportRuntime/x86_64/bin");
    // throws AudioExportFailure(unavailable) when there is no resource folder. Whether the
    // programs exist is checked by each export.
    static BundledAudioExporter bundled();

    const QString& binaries() const { return m_binaries; }

    // Answers the URL of "media.m4a" in `directory` (created when missing). An existing
    // "media.m4a" is never overwritten. Cancelling `token` stops the running program (TERM,
    // then KILL from 2 s on) and deletes what the export wrote.
    QCoro::Task<QUrl> exportAudio(QUrl source, QUrl directory, CancellationToken token = CancellationToken()) const;

    // Called with the probe file's path right after the export created it (tests).
    void setProbeCreatedForTesting(std::function<void(const QString& path)> observer)
    {
        m_probeCreated = std::move(observer);
    }

private:
    QString m_binaries;
    std::chrono::milliseconds m_probeLimit;
    std::function<void(const QString&)> m_probeCreated;
};

} // namespace quorvel
