/*
 * Re-encodes a media file or HTTP stream with libmpv and serves the result as a playlist over a
 * loopback server. start() sets up store, server and pipe, then a detached producer thread runs
 * libmpv, which writes fragmented MP4 into the pipe. A 30-times-a-second timer cuts the pipe's
 * bytes into segments and adds them to the store. followPlaybackTime() feeds back the player's
 * time, and the producer pauses when it is too far ahead. Threads share one block of state guarded
 * by its mutex; requestStop() shuts everything down on another thread, and released() tells when
 * that is done.
 */
#include "engine/pip/MPVProductPiPSource.h"

#include "engine/MPVOptions.h"
#include "engine/pip/MPVOutputPipe.h"
#include "platform/Clock.h"
#include "engine/pip/ProbeLoopbackServer.h"
#include "engine/pip/ProbeMP4Fragments.h"
#include "engine/pip/ProbeSegmentStore.h"

#include <QFileInfo>
#include <QPointer>
#include <QTimer>

#include <mpv/client.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quorvel {

namespace {

// Seconds the encoder may run ahead of the player. It also bounds what is encoded before playback
// starts: with the player at 0, encoding stops 4.25 s into the stream.
constexpr double kLead = 4.25;
// How much faster than its rate the player may play before the encoder stops following it: a
// real device's clock may run a little fast; one that takes samples as fast as they come (ALSA's
// null plugin) would otherwise let player and encoder drive each other far past real time.
constexpr double kPaceSlack = 1.05;

// Options libmpv 0.35 does not know: the loaders it does not have, and the secondary subtitle's
// own delay and position (0.35 has neither).
bool toleratedMissing(const QString& name)
{
    return mpvMayLackLoaderOption(name.toUtf8().constData()) || name == QLatin1String("secondary-sub-delay")
        || name == QLatin1String("secondary-sub-pos");
}

// libmpv 0.35 takes "sub-pos" as a whole number; the engine hands it over as decimal text ("100.0").
QString valueFor035(const QString& name, const QString& value)
{
    // A value of 97.6 becomes 98. Text that is no finite number goes through unchanged, leaving
    // libmpv to judge it.
    if (name == QStringLiteral("sub-pos") || name == QStringLiteral("secondary-sub-pos")) {
        bool ok = false;
        const double number = value.toDouble(&ok);
        if (ok && std::isfinite(number)) {
            return QString::number(qRound(number));
        }
    }
    return value;
}

QVariant propertyString(mpv_handle* handle, const char* name)
{
    char* value = mpv_get_property_string(handle, name);
    if (!value) {
        return QVariant();
    }
    QString text = QString::fromUtf8(value);
    mpv_free(value);
    return text;
}

} // namespace

// Held by shared_ptr from the source, the producer thread and the cleanup thread, so it lives
// until the last is done, even if the source is deleted first. The members above the mutex are
// then read without it; once the producer runs, those below it are touched only under it.
struct MPVProductPiPSource::Shared {
    // Fixed before the producer starts.
    QUrl input;
    QList<QUrl> subtitles;
    double offset = 0;
    QList<QPair<QString, QString>> options;
    std::shared_ptr<MPVOutputPipe> pipe;
    std::shared_ptr<ProbeSegmentStore> store;
    std::unique_ptr<ProbeLoopbackServer> server;

    std::mutex mutex;
    std::condition_variable condition;
    bool cancel = false;
    // True until start() launches the producer, so that stopping a source that never ran does not
    // wait for one.
    bool finished = true;
    bool workerPaused = false;
    bool eof = false;
    // The player's last reported time (seconds into the stream), and how far real time lets it
    // have come: `allowed` at uptime `allowedAt`, growing at `allowedRate` seconds per second.
    double played = 0;
    double allowed = 0;
    double allowedAt = 0;
    double allowedRate = kPaceSlack;
    // Where the encoder is, in the input's own time, so it includes the offset.
    double position = 0;
    QVariantMap decoding;
    QString failure;
    quint64 selected = 0;
    qint64 actualSecondaryIndex = -1;
    // Set by the cleanup thread last of all; finished speaks only for the producer.
    bool cleanupFinished = false;

    // The media position up to which the producer may encode: 4.25 s past where the player is,
    // and never past where a player at real time could be (caller holds the lock).
    double goal(double now) const
    {
        // Example: offset 120, played 10, allowed 8 as of one second ago at rate 1.05. Real time
        // permits 9.05, less than the reported 10, so the goal is 120 + 9.05 + 4.25 = 133.3.
        const double paced = allowed + std::max(now - allowedAt, 0.0) * allowedRate;
        return offset + std::min(played, paced) + kLead;
    }

    void fail(const QString& identifier)
    {
        // The first failure is kept, since later ones often follow from it. Takes the lock, so it
        // must not be called with the mutex held.
        std::lock_guard locker(mutex);
        if (failure.isEmpty()) {
            failure = identifier;
        }
    }
};

MPVProductPiPSource::MPVProductPiPSource(const QUrl& input, double position, const QList<QUrl>& subtitles,
                                         const QMap<QString, QString>& options, QObject* parent)
    : QObject(parent)
    , _shared(std::make_shared<Shared>())
{
    _shared->input = input;
    _shared->subtitles = subtitles;
    _shared->offset = std::max(position, 0.0);
    _shared->allowedAt = SystemClock::shared().uptime();

    QList<QPair<QString, QString>> table;
    for (const auto& option : mpvIsolationOptions) {
        table.append({QString::fromLatin1(option[0]), QString::fromLatin1(option[1])});
    }
    // Fragmented MP4 is used because a pipe cannot be rewound to fill in a header at the end. The
    // filter fits the picture into 1280 by 720: 640 by 480 becomes 960 by 720 with 160 black
    // pixels on each side. The o entry gets the pipe's path in start().
    table += QList<QPair<QString, QString>>{
        {"hwdec", "no"},
        {"sub-auto", "no"},
        {"audio-file-auto", "no"},
        {"o", QString()},
        {"of", "mp4"},
        {"ovc", "libx264"},
        // libmpv hands the encoder a 1/24000 time base, from which libx264 takes 24000 frames a
        // second: its rate control then starts with a few bits per frame and encodes the first
        // dozen frames as flat grey. A nominal rate sets only that start; later frames are timed
        // by their own timestamps.
        {"ovcopts", "b=1500000,g=12,bf=0,preset=veryfast,x264-params=[fps=30]"},
        {"oac", "aac"},
        {"oacopts", "b=64000"},
        {"ofopts", "movflags=frag_keyframe+empty_moov+default_base_moof,min_frag_duration=600000,flush_packets=1"},
        {"vf", "lavfi=[scale=1280:720:force_original_aspect_ratio=decrease:force_divisible_by=2,"
               "pad=1280:720:(ow-iw)/2:(oh-ih)/2]"},
    };
    if (_shared->offset != 0) {
        table.append({QStringLiteral("start"), QString::asprintf("%.6f", _shared->offset)});
    }
    // The caller's options win over the table by name: a matching entry keeps its place and takes
    // the new value, others are added at the end. Only o is not theirs to choose, as start()
    // overwrites it.
    for (auto it = options.begin(); it != options.end(); ++it) {
        bool replaced = false;
        for (auto& entry : table) {
            if (entry.first == it.key()) {
                entry.second = it.value();
                replaced = true;
            }
        }
        if (!replaced) {
            table.append({it.key(), it.value()});
        }
    }
    _shared->options = table;
}

MPVProductPiPSource::~MPVProductPiPSource()
{
    requestStop();
}

QList<QPair<QString, QString>> MPVProductPiPSource::encoderOptions() const
{
    return _shared->options;
}

bool MPVProductPiPSource::start(int* error)
{
    // A source starts once. The store stays set after a failed start, so that blocks a retry as
    // well as a second call.
    if (_stopped || _shared->input.isEmpty() || _shared->store) {
        return false;
    }
    _shared->store.reset(ProbeSegmentStore::createWithTargetDuration(1));
    _shared->server = std::make_unique<ProbeLoopbackServer>(_shared->store);
    _fragments = std::make_unique<ProbeMP4Fragments>();
    _fragments->setAllowsVideoOnly(true);
    if (!_shared->server->start(error)) {
        return false;
    }
    _shared->pipe = MPVOutputPipe::create(error);
    if (!_shared->pipe) {
        // The server already runs at this point and must be stopped before giving up; stop() is
        // repeated until it reports success.
        while (!_shared->server->stop()) {
        }
        return false;
    }
    for (auto& entry : _shared->options) {
        if (entry.first == QStringLiteral("o")) {
            entry.second = _shared->pipe->path();
        }
    }
    {
        std::lock_guard locker(_shared->mutex);
        // Must precede the thread, or a quick requestStop() would take the producer for finished
        // and tear down the pipe under it.
        _shared->finished = false;
    }
    // The thread holds only the shared block, never the source object, so the source may be
    // deleted while it runs.
    std::thread([shared = _shared] { produce(shared); }).detach();

    _timer = new QTimer(this);
    _timer->setTimerType(Qt::PreciseTimer);
    _timer->setInterval(1000 / 30);
    QPointer<MPVProductPiPSource> self(this);
    connect(_timer, &QTimer::timeout, this, [self] {
        if (self) {
            self->drain();
        }
    });
    _timer->start();
    return true;
}

void MPVProductPiPSource::produce(const std::shared_ptr<Shared>& shared)
{
    mpv_handle* handle = mpv_create();
    // Wrapped in a lambda so that each early return still reaches the steps after it, which
    // destroy the handle and report the producer as finished.
    auto run = [&]() {
        if (!handle) {
            shared->fail(QStringLiteral("mpv_create"));
            return;
        }
        for (const auto& [name, value] : shared->options) {
            const int code = mpv_set_option_string(handle, name.toUtf8().constData(),
                                                   valueFor035(name, value).toUtf8().constData());
            if (code < 0 && !(code == MPV_ERROR_OPTION_NOT_FOUND && toleratedMissing(name))) {
                shared->fail(QStringLiteral("option:") + name);
                return;
            }
        }
        if (!shared->subtitles.isEmpty()) {
            // paths owns the text that the nodes point into and must outlive mpv_set_option(). The
            // list goes over as a node array, because a single string would be split at the path
            // separator.
            QList<QByteArray> paths;
            for (const QUrl& url : shared->subtitles) {
                paths.append(url.toLocalFile().toUtf8());
            }
            std::vector<mpv_node> nodes(size_t(paths.size()));
            for (qsizetype i = 0; i < paths.size(); ++i) {
                nodes[size_t(i)].format = MPV_FORMAT_STRING;
                nodes[size_t(i)].u.string = paths[i].data();
            }
            mpv_node_list list{int(nodes.size()), nodes.data(), nullptr};
            mpv_node node;
            node.format = MPV_FORMAT_NODE_ARRAY;
            node.u.list = &list;
            if (mpv_set_option(handle, "sub-files", MPV_FORMAT_NODE, &node) < 0) {
                shared->fail(QStringLiteral("sub_files"));
                return;
            }
        }
        if (const QString failure = applyMPVPlayerInputOptions(handle); !failure.isEmpty()) {
            shared->fail(failure);
            return;
        }
        if (mpv_initialize(handle) < 0) {
            shared->fail(QStringLiteral("mpv_initialize"));
            return;
        }
        QByteArray input;
        const QString scheme = shared->input.scheme().toLower();
        // A local file is passed as a plain path, a web address in encoded form; any other scheme
        // is refused before libmpv sees it.
        if (shared->input.isLocalFile()) {
            input = shared->input.toLocalFile().toUtf8();
        } else if (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) {
            input = shared->input.toString(QUrl::FullyEncoded).toUtf8();
        } else {
            shared->fail(QStringLiteral("unsupported_address"));
            return;
        }
        const char* command[] = {"loadfile", input.constData(), nullptr};
        if (mpv_command(handle, command) < 0) {
            shared->fail(QStringLiteral("loadfile"));
            return;
        }
        bool appliedPause = false;
        double lastSnapshot = -1;
        for (;;) {
            bool cancelled = false;
            bool workerPaused = false;
            double goal = 0;
            {
                // Copies what the pass needs and lets go of the lock, so the thread calling
                // followPlaybackTime() never waits for a libmpv call.
                std::lock_guard locker(shared->mutex);
                cancelled = shared->cancel;
                workerPaused = shared->workerPaused;
                goal = shared->goal(SystemClock::shared().uptime());
            }
            if (cancelled) {
                return;
            }
            double position = 0;
            const bool havePosition = mpv_get_property(handle, "time-pos", MPV_FORMAT_DOUBLE, &position) >= 0;
            if (havePosition) {
                std::lock_guard locker(shared->mutex);
                shared->position = position;
            }
            const double now = SystemClock::shared().uptime();
            if (lastSnapshot < 0 || now - lastSnapshot >= 0.5) {
                lastSnapshot = now;
                QVariantMap snapshot{
                    {QStringLiteral("decoderDrops"), propertyString(handle, "decoder-frame-drop-count")},
                    {QStringLiteral("hwdecCurrent"), propertyString(handle, "hwdec-current")},
                    {QStringLiteral("inputHeight"), propertyString(handle, "video-params/h")},
                    {QStringLiteral("inputPixelFormat"), propertyString(handle, "video-params/pixelformat")},
                    {QStringLiteral("inputWidth"), propertyString(handle, "video-params/w")},
                    {QStringLiteral("outputDrops"), propertyString(handle, "frame-drop-count")},
                };
                std::lock_guard locker(shared->mutex);
                shared->decoding = snapshot;
            }
            // With a goal of 133.3, a position of 133.32 pauses the encoder until the player's
            // progress moves the goal past it.
            const bool pause = workerPaused || (havePosition && position >= goal);
            if (pause != appliedPause) {
                int flag = pause ? 1 : 0;
                if (mpv_set_property(handle, "pause", MPV_FORMAT_FLAG, &flag) < 0) {
                    shared->fail(QStringLiteral("pause_failed"));
                    return;
                }
                appliedPause = pause;
            }
            // Waits up to 5 ms for an event, which also sets the pace of the loop and how soon a
            // cancel is noticed.
            mpv_event* event = mpv_wait_event(handle, 0.005);
            if (event->event_id == MPV_EVENT_FILE_LOADED) {
                quint64 count = 0;
                mpv_node tracks;
                if (mpv_get_property(handle, "track-list", MPV_FORMAT_NODE, &tracks) >= 0) {
                    if (tracks.format == MPV_FORMAT_NODE_ARRAY) {
                        for (int i = 0; i < tracks.u.list->num; ++i) {
                            const mpv_node& track = tracks.u.list->values[i];
                            if (track.format != MPV_FORMAT_NODE_MAP) {
                                continue;
                            }
                            // The keys of a track may come in either order, so both are gathered
                            // before the track is counted.
                            bool isSub = false;
                            bool selected = false;
                            for (int k = 0; k < track.u.list->num; ++k) {
                                const char* key = track.u.list->keys[k];
                                const mpv_node& value = track.u.list->values[k];
                                if (qstrcmp(key, "type") == 0 && value.format == MPV_FORMAT_STRING) {
                                    isSub = qstrcmp(value.u.string, "sub") == 0;
                                } else if (qstrcmp(key, "selected") == 0 && value.format == MPV_FORMAT_FLAG) {
                                    selected = value.u.flag != 0;
                                }
                            }
                            count += (isSub && selected) ? 1 : 0;
                        }
                    }
                    mpv_free_node_contents(&tracks);
                }
                int64_t secondary = 0;
                const bool haveSecondary = mpv_get_property(handle, "secondary-sid", MPV_FORMAT_INT64, &secondary) >= 0;
                std::lock_guard locker(shared->mutex);
                shared->selected = count;
                // libmpv numbers subtitle tracks from 1, so a secondary-sid of 2 is stored as 1;
                // with none chosen the property does not read as a number.
                shared->actualSecondaryIndex = haveSecondary ? secondary - 1 : -1;
            } else if (event->event_id == MPV_EVENT_END_FILE) {
                const auto* end = static_cast<mpv_event_end_file*>(event->data);
                // Only a natural end counts as complete. eof lets drain() tell a finished encoding
                // from one that broke off.
                if (end->reason != MPV_END_FILE_REASON_EOF) {
                    shared->fail(QStringLiteral("encoding_ended_with_error"));
                } else {
                    std::lock_guard locker(shared->mutex);
                    shared->eof = true;
                }
                return;
            }
        }
    };
    run();
    // Destroying the handle lets libmpv write out the last of the file, so the pipe is told about
    // the end only after it.
    if (handle) {
        mpv_terminate_destroy(handle);
    }
    if (shared->pipe) {
        shared->pipe->writerDidFinish();
    }
    // Comes last, because the cleanup thread wakes on finished and drain() reads it as the encoder
    // being gone.
    std::lock_guard locker(shared->mutex);
    shared->finished = true;
    shared->condition.notify_all();
}

void MPVProductPiPSource::followPlaybackTime(double time, bool paused, double rate)
{
    _paused = paused;
    const double now = SystemClock::shared().uptime();
    std::lock_guard locker(_shared->mutex);
    Shared& shared = *_shared;
    // Example: allowed 8 two seconds ago at rate 1.05 gives 10.1. A reported time of 12 is held to
    // 10.1, one of 9.5 lowers allowed to 9.5.
    const double played = std::max(time, 0.0);
    // No time is banked: a player that fell behind may catch up with real time, not run past it.
    shared.allowed = std::min(shared.allowed + std::max(now - shared.allowedAt, 0.0) * shared.allowedRate, played);
    shared.allowedAt = now;
    // Twice the speed gives 2.1 and a pause gives 0, so a long pause adds nothing to what is
    // allowed; a rate that is not finite counts as 1.
    shared.allowedRate = paused ? 0.0 : std::clamp(std::isfinite(rate) ? rate : 1.0, 0.25, 2.0) * kPaceSlack;
    shared.played = played;
    shared.workerPaused = paused;
}

void MPVProductPiPSource::fail(const QString& identifier)
{
    _shared->fail(identifier);
}

void MPVProductPiPSource::drain()
{
    if (_stopped || _paused) {
        return;
    }
    try {
        const QVariantMap transport = _shared->pipe->metrics();
        const QString pipeFailure = transport.value(QStringLiteral("failure")).toString();
        if (!pipeFailure.isEmpty()) {
            fail(pipeFailure);
            return;
        }
        // Takes at most 8 x 64 KiB = 512 KiB a tick, so the event loop is not held up; a full 1
        // MiB pipe is emptied in two ticks, 33 ms apart.
        for (int pass = 0; pass < 8; ++pass) {
            const QByteArray bytes = _shared->pipe->takeUpTo(65536);
            if (bytes.isEmpty()) {
                break;
            }
            _readBytes += quint64(bytes.size());
            const auto segments = _fragments->appendData(bytes);
            if (!_fragments->failure().isEmpty()) {
                fail(_fragments->failure());
                return;
            }
            // The initialization part must reach the store before the first segment, as players
            // need it to read the segments that follow.
            if (!_initSent && _fragments->initialization()) {
                if (!_shared->store->setInitialization(*_fragments->initialization())) {
                    fail(QStringLiteral("initialization_rejected"));
                    return;
                }
                _initSent = true;
            }
            if (!publishPackets(segments)) {
                return;
            }
        }
        const QVariantMap now = metrics();
        const QVariantMap decoder = now.value(QStringLiteral("decoder")).toMap();
        const QVariantMap pipe = now.value(QStringLiteral("transport")).toMap();
        // The end needs both: the encoder has gone and the pipe has seen its last byte. Until then
        // each tick just returns.
        if (!decoder.value(QStringLiteral("released")).toBool() || pipe.value(QStringLiteral("eof")).toInt() != 1) {
            return;
        }
        const QString pipeFailed = pipe.value(QStringLiteral("failure")).toString();
        if (!pipeFailed.isEmpty()) {
            fail(pipeFailed);
            return;
        }
        if (!decoder.value(QStringLiteral("failure")).toString().isEmpty()) {
            return;
        }
        if (!decoder.value(QStringLiteral("eof")).toBool()) {
            fail(QStringLiteral("incomplete_media_eof"));
            return;
        }
        // Collects the segments still held back; bytes left over after that mean the file was cut
        // short.
        const auto last = _fragments->finish();
        if (!_fragments->failure().isEmpty()) {
            fail(_fragments->failure());
            return;
        }
        if (!publishPackets(last)) {
            return;
        }
        if (_fragments->bufferedBytes() != 0 || !_shared->store->finish()) {
            fail(QStringLiteral("incomplete_media_eof"));
            return;
        }
        _timer->stop();
        _timer->deleteLater();
        _timer = nullptr;
    } catch (...) {
        // An exception must not leave a Qt slot, so each one becomes a recorded failure.
        fail(QStringLiteral("fragment_read_failed"));
    }
}

bool MPVProductPiPSource::publishPackets(const QList<ProbeMP4Segment>& segments)
{
    // Stops at the first segment the store rejects, leaving the counters at what was accepted. A
    // segment starting at 4 with duration 0.5 moves _encodedEnd to 4.5.
    for (const ProbeMP4Segment& segment : segments) {
        if (!_shared->store->appendSegment(segment.data, segment.start, segment.duration)) {
            fail(QStringLiteral("segment_rejected"));
            return false;
        }
        _encodedEnd = segment.start + segment.duration;
        _audioPackets += segment.audioSamples;
        _segments += 1;
    }
    return true;
}

void MPVProductPiPSource::requestStop()
{
    if (_stopped) {
        return;
    }
    _stopped = true;
    if (_timer) {
        _timer->stop();
        _timer->deleteLater();
        _timer = nullptr;
    }
    if (_shared->pipe) {
        _shared->pipe->cancel();
    }
    {
        std::lock_guard locker(_shared->mutex);
        _shared->cancel = true;
        _shared->condition.notify_all();
    }
    // The waits below can take a while, so they run on a thread of their own and callers poll
    // released(). The order matters: the producer ends first, then the pipe and the server close,
    // and the store stops once the server no longer needs it.
    std::thread([shared = _shared] {
        {
            std::unique_lock locker(shared->mutex);
            shared->condition.wait(locker, [&] { return shared->finished; });
        }
        if (shared->pipe) {
            while (!shared->pipe->waitUntilClosed(1.0)) {
            }
        }
        if (shared->server) {
            while (!shared->server->stop()) {
            }
        }
        if (shared->store) {
            shared->store->stop();
        }
        std::lock_guard locker(shared->mutex);
        shared->cleanupFinished = true;
        shared->condition.notify_all();
    }).detach();
}

bool MPVProductPiPSource::released() const
{
    std::lock_guard locker(_shared->mutex);
    return _shared->cleanupFinished;
}

QString MPVProductPiPSource::playlistURL() const
{
    return _shared->server ? _shared->server->playlistURL() : QString();
}

QVariantMap MPVProductPiPSource::metrics() const
{
    // Decoder values are copied under the lock, which is released before the store, server and
    // pipe are asked, so none of their locks is taken while it is held. Here released means the
    // producer has finished, unlike released(), which waits for the whole cleanup.
    QVariantMap decoder;
    {
        std::lock_guard locker(_shared->mutex);
        decoder = {
            {QStringLiteral("failure"), _shared->failure},
            {QStringLiteral("released"), _shared->finished},
            {QStringLiteral("selectedSubtitleTracks"), _shared->selected},
            {QStringLiteral("secondarySubtitleIndex"), _shared->actualSecondaryIndex},
            {QStringLiteral("position"), _shared->position},
            {QStringLiteral("paused"), _shared->workerPaused},
            {QStringLiteral("eof"), _shared->eof},
        };
        for (auto it = _shared->decoding.begin(); it != _shared->decoding.end(); ++it) {
            decoder.insert(it.key(), it.value());
        }
    }
    QVariantMap result = _shared->store ? _shared->store->metrics() : QVariantMap();
    result.insert(QStringLiteral("decoder"), decoder);
    result.insert(QStringLiteral("failure"), decoder.value(QStringLiteral("failure")));
    result.insert(QStringLiteral("generatedPTS"), _encodedEnd);
    result.insert(QStringLiteral("encodedEnd"), _encodedEnd);
    result.insert(QStringLiteral("videoStartPTS"), 0);
    result.insert(QStringLiteral("audioSubmitted"), _audioPackets);
    result.insert(QStringLiteral("audioCountUnit"), QStringLiteral("AAC packets"));
    result.insert(QStringLiteral("contentOffsetSeconds"), _shared->offset);
    result.insert(QStringLiteral("synchronizedAudio"), true);
    result.insert(QStringLiteral("producerRunning"),
                  (!_stopped && !_paused && !decoder.value(QStringLiteral("released")).toBool()) ? 1 : 0);
    result.insert(QStringLiteral("submitted"), _segments);
    result.insert(QStringLiteral("httpRequests"), _shared->server ? _shared->server->requests() : quint64(0));
    result.insert(QStringLiteral("streamBytesRead"), _readBytes);
    result.insert(QStringLiteral("transport"), _shared->pipe ? _shared->pipe->metrics() : QVariantMap());
    result.insert(QStringLiteral("fragmentBufferBytes"), _fragments ? _fragments->bufferedBytes() : quint64(0));
    result.insert(QStringLiteral("outputMode"), QStringLiteral("libmpv decode / libx264 encode"));
    result.insert(QStringLiteral("temporaryFilePresent"),
                  _shared->pipe ? QFileInfo::exists(_shared->pipe->path()) : false);
    return result;
}

} // namespace quorvel
