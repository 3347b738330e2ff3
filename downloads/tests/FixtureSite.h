#pragma once
// The offline website of the site-script tests: ffmpeg-made media under host "fixture.example",
// served by fixtures/fixture_proxy.py, a forward proxy on 127.0.0.1 that the script reaches
// through "http_proxy". "split.mpd" is a DASH manifest with video and audio apart
// (merged into media.mp4); "page.html" holds a <video src> of a muxed clip. Two HLS playlists
// point away from the site, at loopback and at "rebind.example", a name that `hostVariables()`
// resolves to loopback for the script: "locked.m3u8" is SAMPLE-AES (which only ffmpeg could
// fetch), "elsewhere.m3u8" plain (fetched by yt-dlp itself). "whole.m3u8" and "gappy.m3u8" are
// one HLS clip in three segments, the second missing from "gappy.m3u8".

#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

namespace quorvel::test {

class FixtureSite {
public:
    // Makes the media (`seconds` long, `height` lines, `bitrate` for the video) in `folder`.
    bool build(const QString& folder, int seconds = 2, int height = 240, const QString& bitrate = QStringLiteral("200k"))
    {
        m_folder = folder;
        QDir().mkpath(folder);
        const QString duration = QString::number(seconds);
        const QString size = QStringLiteral("%1x%2").arg(height * 4 / 3).arg(height);
        const bool made =
            !MediaFixtures::ffmpeg(folder + "/video.mp4",
                                   {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-t", duration, "-c:v",
                                    "libx264", "-preset", "ultrafast", "-b:v", bitrate, "-an"})
                 .isEmpty()
            && !MediaFixtures::ffmpeg(folder + "/audio.m4a",
                                      {"-f", "lavfi", "-i", "sine=frequency=440", "-t", duration, "-c:a", "aac", "-vn"})
                    .isEmpty()
            && !MediaFixtures::ffmpeg(folder + "/clip.mp4",
                                      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                       "sine", "-t", "1", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac",
                                       "-shortest"})
                    .isEmpty();
        if (!made || !hlsPlaylists()) {
            return false;
        }
        write("split.mpd",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\" profiles=\"urn:mpeg:dash:profile:isoff-on-demand:2011\" "
              "type=\"static\" mediaPresentationDuration=\"PT"
                  + duration.toUtf8() + ".0S\" minBufferTime=\"PT2.0S\">\n"
                  "<Period id=\"0\" start=\"PT0.0S\">\n"
                  "<AdaptationSet id=\"0\" contentType=\"video\" mimeType=\"video/mp4\">\n"
                  "<Representation id=\"v" + QByteArray::number(height) + "\" codecs=\"avc1.42c00d\" bandwidth=\"200000\" "
                  "width=\"" + QByteArray::number(height * 4 / 3) + "\" height=\"" + QByteArray::number(height) + "\">"
                  "<BaseURL>video.mp4</BaseURL></Representation>\n"
                  "</AdaptationSet>\n"
                  "<AdaptationSet id=\"1\" contentType=\"audio\" mimeType=\"audio/mp4\">\n"
                  "<Representation id=\"a1\" codecs=\"mp4a.40.2\" bandwidth=\"69000\" audioSamplingRate=\"44100\">"
                  "<BaseURL>audio.m4a</BaseURL></Representation>\n"
                  "</AdaptationSet>\n</Period>\n</MPD>\n");
        write("page.html", "<html><head><title>Fixture clip</title></head>"
                           "<body><video src=\"clip.mp4\" controls></video></body></html>\n");
        write("locked.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                             "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"http://127.0.0.1/key.bin\",IV=0x00000000000000000000000000000001\n"
                             "#EXTINF:1.0,\nhttp://127.0.0.1/segment0.ts\n#EXTINF:1.0,\nhttp://rebind.example/segment1.ts\n"
                             "#EXT-X-ENDLIST\n");
        write("elsewhere.m3u8", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n"
                                "#EXTINF:1.0,\nhttp://rebind.example/segment0.ts\n#EXT-X-ENDLIST\n");
        return true;
    }

    // Starts the proxy; false when it did not report a port.
    bool start()
    {
        m_log = m_folder + "/../proxy-requests.log";
        m_proxy = std::make_unique<QProcess>();
        m_proxy->setProgram(QStringLiteral("/usr/bin/python3"));
        m_proxy->setArguments({"-I", "-B", "-u", sourceDir() + "/downloads/tests/fixtures/fixture_proxy.py", m_folder,
                               QStringLiteral("fixture.example"), m_log});
        m_proxy->setStandardErrorFile(QProcess::nullDevice());
        m_proxy->start();
        if (!m_proxy->waitForStarted(10000) || !waitUntil([&] { return m_proxy->canReadLine(); }, 15000)) {
            return false;
        }
        m_port = m_proxy->readLine().trimmed().toInt();
        return m_port > 0;
    }

    ~FixtureSite()
    {
        if (m_proxy) {
            m_proxy->kill();
            m_proxy->waitForFinished(5000);
        }
    }

    QString proxyVariable() const { return QStringLiteral("http_proxy=http://127.0.0.1:%1").arg(m_port); }
    // "rebind.example" answers with loopback (the script's test-only name table) and is reached
    // directly, not through the proxy.
    static QStringList hostVariables()
    {
        return {QStringLiteral("QUORVEL_SITEGRAB_HOSTS=rebind.example=127.0.0.1"), QStringLiteral("no_proxy=rebind.example")};
    }
    QString proxyAddress() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    // The request lines the proxy has seen so far.
    QStringList requests() const
    {
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    // "whole.m3u8": three one-second segments; "gappy.m3u8": the same with its middle segment
    // at a name the site answers with 404.
    bool hlsPlaylists()
    {
        const QString playlist = m_folder + "/whole.m3u8";
        if (MediaFixtures::ffmpeg(playlist, {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25", "-f", "lavfi", "-i",
                                             "sine", "-t", "3", "-c:v", "libx264", "-preset", "ultrafast", "-g", "25",
                                             "-sc_threshold", "0", "-c:a", "aac", "-f", "hls", "-hls_time", "1",
                                             "-hls_list_size", "0", "-hls_playlist_type", "vod",
                                             "-hls_segment_filename", m_folder + "/whole%d.ts"})
                .isEmpty()) {
            return false;
        }
        QFile file(playlist);
        if (!file.open(QIODevice::ReadOnly)) {
            return false;
        }
        QByteArray text = file.readAll();
        if (text.count(".ts\n") != 3 || !text.contains("\nwhole1.ts\n")) {
            return false;
        }
        write("gappy.m3u8", text.replace("\nwhole1.ts\n", "\ngone1.ts\n"));
        return true;
    }

    void write(const char* name, const QByteArray& bytes)
    {
        QFile file(m_folder + "/" + name);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }

    QString m_folder;
    QString m_log;
    int m_port = 0;
    std::unique_ptr<QProcess> m_proxy;
};

} // namespace quorvel::test
