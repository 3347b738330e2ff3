#pragma once
// What the library window's benchmarks share: the GUI thread's own usage over an interval, an
// application that can name slow events, a paint counter, and a library of ten thousand videos
// whose managed files are hard links to a few real clips.

#include "app/library/LibraryPlayer.h"
#include "data/MediaLibraryItem.h"
#include "data/benchmarks/LibraryBenchmarkSupport.h"
#include "platform/PersistedJson.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace quorvel::bench {

// What the calling thread did over an interval: CPU time, switches away from it (voluntary: it
// blocked on something; involuntary: it was preempted) and page faults. The machine may be
// shared, so a long interval with little CPU time is a wait or a preemption, not work.
struct ThreadUsage {
    double cpuMs = 0;
    long waits = 0;
    long preemptions = 0;
    long minorFaults = 0;
    long majorFaults = 0;

    static ThreadUsage now()
    {
        ThreadUsage u;
        timespec ts{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        u.cpuMs = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
        rusage r{};
        ::getrusage(RUSAGE_THREAD, &r);
        u.waits = r.ru_nvcsw;
        u.preemptions = r.ru_nivcsw;
        u.minorFaults = r.ru_minflt;
        u.majorFaults = r.ru_majflt;
        return u;
    }
    ThreadUsage since(const ThreadUsage& start) const
    {
        return {cpuMs - start.cpuMs, waits - start.waits, preemptions - start.preemptions,
                minorFaults - start.minorFaults, majorFaults - start.majorFaults};
    }
    std::string text() const
    {
        char line[160];
        std::snprintf(line, sizeof line, "cpu %.1f ms, %ld waits, %ld preemptions, %ld+%ld faults", cpuMs, waits,
                      preemptions, minorFaults, majorFaults);
        return line;
    }
};

// With the stall trace on, names every event whose delivery took longer than a frame.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool trace = false;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!trace) {
            return QApplication::notify(receiver, event);
        }
        QElapsedTimer timer;
        timer.start();
        const ThreadUsage start = ThreadUsage::now();
        const int type = int(event->type());
        const QByteArray name = receiver->metaObject()->className();
        const bool result = QApplication::notify(receiver, event);
        if (timer.nsecsElapsed() > 16'000'000) {
            std::printf("  event %d to %s: %.1f ms (%s)\n", type, name.constData(), timer.nsecsElapsed() / 1e6,
                        ThreadUsage::now().since(start).text().c_str());
        }
        return result;
    }
};

// Counts the paints of one widget.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Runs the event loop until the widget has painted once more; answers the milliseconds taken.
inline double untilPainted(PaintCounter& counter, QElapsedTimer& timer)
{
    const int before = counter.paints;
    while (counter.paints == before) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return timer.nsecsElapsed() / 1e6;
}

inline QString makeClip(const QString& folder, int n, const QString& source)
{
    const QString path = QDir(folder).filePath(QStringLiteral("clip%1.mp4").arg(n));
    QProcess ffmpeg;
    ffmpeg.start("/usr/bin/ffmpeg", {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                     source, "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                     "yuv420p", path});
    ffmpeg.waitForFinished(60000);
    return path;
}

// HOME and the configuration folder in `home`, before the application exists.
inline void usePrivateHome(const QTemporaryDir& home)
{
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toUtf8());
}

// Lets the event loop run for `ms` milliseconds (first covers, settling).
inline void runEventLoopFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
}

// The main player as the window sees it: its continuous playback (none by default), whose
// checkpoints reach the window's progress hook as the player model passes them on.
class BenchPlayer : public LibraryPlayer {
public:
    explicit BenchPlayer(ContinuousPlayback* playback = nullptr) : m_playback(playback)
    {
        if (playback) {
            playback->didCheckpoint = [this](const MediaRecord& record) {
                if (didCheckpoint) {
                    didCheckpoint(record);
                }
            };
        }
    }
    ContinuousPlayback* library() const override { return m_playback; }
    void setShowsLibrary(bool) override {}
    void setShowingPlaybackHistory(bool) override {}
    MediaRecord makeManagedRecord(const QUrl&, const MediaLibraryItem&) override { return {}; }
    void setManagedSubtitles(const std::optional<MediaLibraryItem>&, const std::optional<QUrl>&) override {}
    void presentOpenPanel(bool) override {}
    void forgetLastFile() override {}

private:
    ContinuousPlayback* m_playback;
};

// `count` videos in "<support>/media-library.sqlite", newest first, each with its own managed
// file in "<documents>/Media": a hard link to one of four real clips made in `scratch`.
inline QList<MediaLibraryItem> writeClipLibrary(const QString& scratch, const QString& support,
                                                const QString& documents, int count)
{
    QDir().mkpath(documents + "/Media");
    QDir().mkpath(support);
    const QStringList sources{"testsrc=size=1280x720:rate=25", "testsrc2=size=1280x720:rate=25",
                              "smptebars=size=1280x720:rate=25", "color=c=0x1d4e89:size=1280x720:rate=25"};
    QStringList clips;
    for (int i = 0; i < sources.size(); ++i) {
        clips << makeClip(scratch, i, sources[i]);
    }
    QList<MediaLibraryItem> items;
    items.reserve(count);
    writeLibrary(support + "/media-library.sqlite", count, [&](int i) {
        const QUuid id = QUuid::createUuid();
        const QString relative = "Media/" + PersistedJson::uuidString(id) + ".mp4";
        ::link(QFile::encodeName(clips[i % clips.size()]).constData(),
               QFile::encodeName(documents + "/" + relative).constData());
        MediaLibraryItem item(id, QStringLiteral("Holiday video number %1").arg(i), MediaLibraryItem::Source::file(relative),
                              QDateTime::fromSecsSinceEpoch(1'600'000'000 + i, Qt::UTC));
        item.duration = 2.0;
        item.size = QFileInfo(clips[i % clips.size()]).size();
        items << item;
        return item;
    });
    return items;
}

} // namespace quorvel::bench
