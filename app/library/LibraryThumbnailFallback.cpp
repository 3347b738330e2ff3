/*
 * Grabs one frame of a local video by running ffmpeg as a child process and reading back the PNG
 * it writes. `image()` validates its input, starts the child, then polls it between timer pauses,
 * so the event loop keeps turning during a grab. Two process-wide atomics link the grabs: a count
 * of running children and a stop flag that each poll looks at. `stopAll()` raises the flag and
 * waits for the count to reach 0; grabs then give nothing until `allowAll()` lowers it.
 */
#include "app/library/LibraryThumbnailFallback.h"

#include "platform/AppFolders.h"
#include "platform/ChildProcess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <charconv>
#include <memory>
#include <cmath>

namespace quorvel {

using namespace std::chrono_literals;

LibraryThumbnailFallback LibraryThumbnailFallback::bundled()
{
    const QString resources = AppFolders::resources();
    // A missing resource folder yields an empty path, which `image()` answers with no frame
    // instead of a launch error.
    const QString executable = resources.isEmpty() || !QFileInfo(resources).isDir()
                                   ? QString()
                                   : QDir(resources).filePath(QStringLiteral("AudioExportRuntime/x86_64/bin/ffmpeg"));
    return LibraryThumbnailFallback(executable, QDir::tempPath(), AppFolders::home());
}

QString LibraryThumbnailFallback::timeText(double seconds)
{
    // Fixed notation: ffmpeg reads no exponent ("1e-05" is refused).
    char buffer[512];
    // Without a precision, to_chars writes the shortest digits that read back as the same double.
    // Even values near 1e308 or 5e-324 need fewer than 350 characters in fixed notation, so the
    // buffer cannot run out and the error code is not looked at.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // 12 comes out as "12" and becomes "12.0"; 0.5 already has its point and stays as it is.
    if (!text.contains(QLatin1Char('.'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QStringList LibraryThumbnailFallback::arguments(const QString& videoPath, double time, const QString& outputPath) const
{
    // Order matters to ffmpeg: options before "-i" apply to the input, later ones to the output.
    // So "-ss" seeks in the input instead of decoding up to the time, and "-threads" appears once
    // for each side. The scale filter keeps the proportions: 1440 x 1080 becomes 480 x 360.
    return {QStringLiteral("-nostdin"),
            QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-threads"),
            QStringLiteral("1"),
            QStringLiteral("-protocol_whitelist"),
            QStringLiteral("file,pipe"),
            QStringLiteral("-ss"),
            timeText(time),
            QStringLiteral("-i"),
            videoPath,
            QStringLiteral("-frames:v"),
            QStringLiteral("1"),
            QStringLiteral("-an"),
            QStringLiteral("-sn"),
            QStringLiteral("-vf"),
            QStringLiteral("scale=640:360:force_original_aspect_ratio=decrease"),
            QStringLiteral("-threads"),
            QStringLiteral("1"),
            QStringLiteral("-y"),
            outputPath};
}

QStringList LibraryThumbnailFallback::environment() const
{
    // Exactly these three; LANG is deliberately not set for this child.
    return {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + m_home,
            QStringLiteral("TMPDIR=") + m_temporaryFolder};
}

namespace {
std::atomic<int> runningGrabs{0};
std::atomic<bool> grabsStopped{false};
} // namespace

int LibraryThumbnailFallback::running() { return runningGrabs.load(); }

QCoro::Task<void> LibraryThumbnailFallback::stopAll()
{
    // The flag goes up before the wait. `image()` does not suspend between testing the flag and
    // raising the count, so on one thread a grab is either refused or already counted here.
    grabsStopped = true;
    while (runningGrabs.load() > 0) {
        { auto pause = QCoro::sleepFor(20ms); co_await std::move(pause); }
    }
}

void LibraryThumbnailFallback::allowAll() { grabsStopped = false; }

// The arguments are taken by value because the coroutine outlives the call expression that started
// it. The object itself is not copied, so it must live until the task ends.
QCoro::Task<std::optional<QImage>> LibraryThumbnailFallback::image(QUrl url, double time, CancellationToken token) const
{
    token.throwIfCancelled();
    if (grabsStopped || !url.isLocalFile() || !std::isfinite(time) || time < 0 || m_executable.isEmpty()) {
        co_return std::nullopt;
    }
    const QFileInfo program(m_executable);
    if (!program.isFile() || !program.isExecutable()) {
        co_return std::nullopt;
    }
    // A fresh UUID in the name keeps grabs that run at the same time from writing to one file.
    const QString output = QDir(m_temporaryFolder)
                               .filePath(QStringLiteral("quorvel-cover-%1.png")
                                             .arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));

    ChildProcess process;
    process.setProgram(m_executable);
    process.setArguments(arguments(url.toLocalFile(), time, output));
    process.setEnvironment(environment());
    process.setStandardOutputFile(QStringLiteral("/dev/null"));
    if (!process.start()) {
        QFile::remove(output);
        throw CoverFrameLaunchError(process.errorString().toStdString());
    }
    ++runningGrabs;
    // Used as a scope guard: the pointer is never null, so the deleter lowers the count on
    // whichever way the coroutine ends. The exits below remove the file first, so a count of 0
    // also means that this cleanup is done.
    const std::unique_ptr<void, void (*)(void*)> counted(&runningGrabs, [](void*) { --runningGrabs; });
    // Nothing is written to it: the programme gets "-nostdin".
    process.closeStandardInput();
    QElapsedTimer launched;
    launched.start();

    while (process.isRunning()) {
        // Cancellation, stop and deadline are noticed only here, thus up to one poll interval
        // late.
        if (token.isCancelled() || grabsStopped || launched.elapsed() > m_deadline.count()) {
            process.terminate(std::chrono::hours(1));
            // The child gets about half a second, 10 checks of 50 ms, to end by itself before it
            // is killed.
            for (int check = 0; check < 10 && process.isRunning(); ++check) {
                { auto pause = QCoro::sleepFor(50ms); co_await std::move(pause); }
            }
            if (process.isRunning()) {
                process.kill();
            }
            // The file is removed only after the child has ended; a child still running could
            // create it again.
            while (process.isRunning()) {
                { auto pause = QCoro::sleepFor(20ms); co_await std::move(pause); }
            }
            QFile::remove(output);
            co_return std::nullopt;
        }
        { auto pause = QCoro::sleepFor(pollInterval); co_await std::move(pause); }
    }

    const std::optional<ChildProcess::Exit> exit = process.exit();
    if (!exit || exit->crashed || exit->code != 0) {
        QFile::remove(output);
        co_return std::nullopt;
    }
    QImage frame;
    const bool loaded = frame.load(output);
    // The pixels are in memory by now, so the file goes whether or not it could be read.
    QFile::remove(output);
    // Exit code 0 does not prove a frame: ffmpeg can succeed without writing one when the time
    // lies past the end of the video.
    if (!loaded || frame.isNull()) {
        co_return std::nullopt;
    }
    co_return frame;
}

QCoro::Task<std::optional<QImage>> coverFrameImage(QUrl url, double time, CancellationToken token)
{
    // The grab lives in this coroutine's frame because the task reads its members; awaiting the
    // task here keeps it alive long enough.
    const LibraryThumbnailFallback grab = LibraryThumbnailFallback::bundled();
    auto task = grab.image(std::move(url), time, std::move(token));
    co_return co_await std::move(task);
}

} // namespace quorvel
