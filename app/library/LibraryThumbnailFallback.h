#pragma once
// The fallback cover-frame grab: runs the application's own ffmpeg to decode one frame of a
// local video, scaled to fit 640 x 360, into a temporary PNG and loads it. Polled from the GUI
// thread every 60 ms; stopped after 8 s or on cancellation (SIGTERM, then SIGKILL). No process
// and no temporary file outlive a call.

#include "platform/Cancellation.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>

namespace quorvel {

// The frame-grab program could not be started.
class CoverFrameLaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LibraryThumbnailFallback {
public:
    static constexpr std::chrono::milliseconds pollInterval{60};
    static constexpr std::chrono::milliseconds deadline{8000};

    // The program "AudioExportRuntime/x86_64/bin/ffmpeg" of the resource folder (empty when
    // there is none), the process's temporary folder and the user's home.
    static LibraryThumbnailFallback bundled();
    LibraryThumbnailFallback(QString executable, QString temporaryFolder, QString home)
        : m_executable(std::move(executable)), m_temporaryFolder(std::move(temporaryFolder)), m_home(std::move(home))
    {
    }

    // The shortest decimal in fixed notation that reads back as the same double; whole numbers
    // keep ".0".
    static QString timeText(double seconds);
    QStringList arguments(const QString& videoPath, double time, const QString& outputPath) const;
    QStringList environment() const;

    // The frame, or nothing. Throws CancelledError when `token` is already cancelled on entry
    // and CoverFrameLaunchError when the program cannot be started.
    QCoro::Task<std::optional<QImage>> image(QUrl url, double time, CancellationToken token = {}) const;

    // Test seam: a real decode on a starved test machine may need longer than a user's grab.
    void setDeadlineForTesting(std::chrono::milliseconds limit) { m_deadline = limit; }

    // Grabs whose child still runs. A cancelled grab ends its child on the event loop's next
    // turns: whoever ends the loop (a test, at its end) waits for this to reach 0 first.
    static int running();

    // For the application's quit: cancels every grab and refuses new ones (they give nothing and
    // start no program) until `allowAll()`; ends once no grab runs, every child reaped and every
    // temporary file removed. Nothing resumes a grab once the event loop has ended.
    static QCoro::Task<void> stopAll();
    static void allowAll();

private:
    QString m_executable;
    QString m_temporaryFolder;
    QString m_home;
    std::chrono::milliseconds m_deadline{deadline};
};

// The grab with the bundled program.
QCoro::Task<std::optional<QImage>> coverFrameImage(QUrl url, double time, CancellationToken token = {});

} // namespace quorvel
