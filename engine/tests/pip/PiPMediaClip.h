/*
 * Runs ffmpeg on its synthetic picture and tone sources and blocks until it ends, for tests that
 * need real H.264 and AAC.
 */
#pragma once
// Short media clips made with ffmpeg at test time.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace quorvel::test {

inline bool makePiPClip(const QString& path, double seconds, int fps = 30, bool audio = true,
                        const QString& size = QStringLiteral("320x240"))
{
    const QString duration = QString::number(seconds);
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i",
                     QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(size).arg(fps).arg(duration)};
    if (audio) {
        args += {"-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1").arg(duration)};
    }
    args += {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"};
    if (audio) {
        args += {"-c:a", "aac"};
    }
    args += path;
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("/usr/bin/ffmpeg"), args);
    // Each check covers a different failure: not started or over 60 s, crashed, or a non-zero
    // exit. The exit code means nothing after a crash.
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

} // namespace quorvel::test
