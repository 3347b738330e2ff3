#pragma once
// Small media clips made with ffmpeg at test time (lavfi testsrc, color and sine), so no binary
// fixture is checked in. Every function writes into `dir` and answers the file's path, or an
// empty string when ffmpeg failed (the test should then stop with ASSERT_FALSE(path.isEmpty())).

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

namespace quorvel::test::MediaFixtures {

// Runs /usr/bin/ffmpeg quietly with `arguments` followed by the output path.
inline QString ffmpeg(const QString& outputPath, const QStringList& arguments)
{
    QProcess process;
    process.setProgram(QStringLiteral("/usr/bin/ffmpeg"));
    QStringList all{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-loglevel"),
                    QStringLiteral("error"), QStringLiteral("-y")};
    all += arguments;
    all << outputPath;
    process.setArguments(all);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0
        || !QFile::exists(outputPath)) {
        return {};
    }
    return outputPath;
}

inline QString sizeText(QSize size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

inline QStringList h264(const QString& preset = QStringLiteral("ultrafast"))
{
    return {QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), preset,
            QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
}

// An MP4 (H.264 + AAC, index at the front) of a test pattern with a tone.
inline QString videoWithAudio(const QString& dir, double seconds = 2.0, QSize size = {320, 240}, int fps = 25,
                              const QString& name = QStringLiteral("clip.mp4"))
{
    const QString duration = QString::number(seconds);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=%1:rate=%2:duration=%3").arg(sizeText(size)).arg(fps).arg(duration),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(duration)};
    args += h264();
    args += {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), QStringLiteral("-movflags"),
             QStringLiteral("+faststart")};
    return ffmpeg(QDir(dir).filePath(name), args);
}

// Bars that carry each frame's number, so a picture tells which frame it is (frameNumberIn).
constexpr int frameNumberBits = 10;

// An MP4 (H.264 + AAC) whose frame n shows n in binary as ten full-height bars across the
// picture, bit 0 leftmost, white for 1 and black for 0. At most 1024 frames.
inline QString frameNumbered(const QString& dir, double seconds, int fps = 25, QSize size = {640, 360},
                             const QString& name = QStringLiteral("numbered.mp4"))
{
    const QString duration = QString::number(seconds);
    const QString bars = QStringLiteral("geq=lum='if(mod(floor(N/pow(2,floor(X*%1/W))),2),235,16)':cb=128:cr=128")
                             .arg(frameNumberBits);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=black:size=%1:rate=%2:duration=%3,format=yuv420p,%4")
                         .arg(sizeText(size))
                         .arg(fps)
                         .arg(duration, bars),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(duration)};
    args += h264();
    args += {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-shortest"), QStringLiteral("-movflags"),
             QStringLiteral("+faststart")};
    return ffmpeg(QDir(dir).filePath(name), args);
}

// The frame number a frameNumbered picture shows in `area` (the whole image when empty), or
// nothing when any bar is not clearly black or white (a grey or foreign picture).
inline std::optional<int> frameNumberIn(const QImage& image, QRect area = {})
{
    if (image.isNull()) {
        return std::nullopt;
    }
    if (area.isEmpty()) {
        area = image.rect();
    }
    int number = 0;
    for (int bit = 0; bit < frameNumberBits; ++bit) {
        const int x = area.left() + int((bit + 0.5) * area.width() / frameNumberBits);
        const int y = area.top() + area.height() / 2;
        int sum = 0;
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                sum += qGray(image.pixel(x + dx, y + dy));
            }
        }
        const int grey = sum / 25;
        if (grey > 60 && grey < 190) {
            return std::nullopt;
        }
        number |= (grey >= 190 ? 1 : 0) << bit;
    }
    return number;
}

// A video-only clip of one flat colour, for checking captured pixels.
inline QString solidColour(const QString& dir, const QColor& colour, QSize size = {160, 90}, double seconds = 2.0)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=0x%1:size=%2:rate=25:duration=%3")
                         .arg(colour.name().mid(1), sizeText(size), QString::number(seconds))};
    args += h264();
    return ffmpeg(QDir(dir).filePath(QStringLiteral("solid.mp4")), args);
}

// A SubRip file with one cue covering the first minute.
inline QString subtitleFile(const QString& dir, const QString& name, const QString& text)
{
    const QString path = QDir(dir).filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    file.write(QStringLiteral("1\n00:00:00,000 --> 00:01:00,000\n%1\n\n").arg(text).toUtf8());
    return path;
}

// A Matroska file with one video, two audio tracks ("Main" eng, "Commentary" deu) and two
// subtitle tracks ("English" eng, "French" fra).
inline QString twoAudioTwoSubtitles(const QString& dir, double seconds = 3.0)
{
    const QString first = subtitleFile(dir, QStringLiteral("embedded-en.srt"), QStringLiteral("Hello"));
    const QString second = subtitleFile(dir, QStringLiteral("embedded-fr.srt"), QStringLiteral("Bonjour"));
    if (first.isEmpty() || second.isEmpty()) {
        return {};
    }
    const QString duration = QString::number(seconds);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(duration),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=440:duration=%1").arg(duration),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=frequency=880:duration=%1").arg(duration),
                     QStringLiteral("-i"), first, QStringLiteral("-i"), second};
    for (const char* map : {"0:v", "1:a", "2:a", "3:s", "4:s"}) {
        args << QStringLiteral("-map") << QString::fromLatin1(map);
    }
    args += h264();
    args += {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-c:s"), QStringLiteral("srt"),
             QStringLiteral("-metadata:s:a:0"), QStringLiteral("language=eng"), QStringLiteral("-metadata:s:a:0"),
             QStringLiteral("title=Main"), QStringLiteral("-metadata:s:a:1"), QStringLiteral("language=deu"),
             QStringLiteral("-metadata:s:a:1"), QStringLiteral("title=Commentary"), QStringLiteral("-metadata:s:s:0"),
             QStringLiteral("language=eng"), QStringLiteral("-metadata:s:s:0"), QStringLiteral("title=English"),
             QStringLiteral("-metadata:s:s:1"), QStringLiteral("language=fra"), QStringLiteral("-metadata:s:s:1"),
             QStringLiteral("title=French")};
    return ffmpeg(QDir(dir).filePath(QStringLiteral("tracks.mkv")), args);
}

// An MP3 tone with an attached PNG cover picture.
inline QString audioWithCoverArt(const QString& dir, double seconds = 2.0)
{
    const QString cover = ffmpeg(QDir(dir).filePath(QStringLiteral("cover.png")),
                                 {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("color=c=orange:size=64x64"), QStringLiteral("-frames:v"),
                                  QStringLiteral("1")});
    if (cover.isEmpty()) {
        return {};
    }
    return ffmpeg(QDir(dir).filePath(QStringLiteral("song.mp3")),
                  {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=330:duration=%1").arg(seconds), QStringLiteral("-i"), cover,
                   QStringLiteral("-map"), QStringLiteral("0:a"), QStringLiteral("-map"), QStringLiteral("1:v"),
                   QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-c:v"), QStringLiteral("png"),
                   QStringLiteral("-disposition:v"), QStringLiteral("attached_pic"), QStringLiteral("-id3v2_version"),
                   QStringLiteral("3")});
}

// A raw H.264 elementary stream: tracks, but no container that tells the duration.
inline QString rawVideoStream(const QString& dir, double seconds = 1.0)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc=size=160x120:rate=25:duration=%1").arg(seconds)};
    args += h264();
    args += {QStringLiteral("-f"), QStringLiteral("h264")};
    return ffmpeg(QDir(dir).filePath(QStringLiteral("stream.h264")), args);
}

} // namespace quorvel::test::MediaFixtures
