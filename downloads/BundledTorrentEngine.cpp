/*
 * Runs the torrent worker and the media probe as child programs and turns their output into
 * checked results. Inspect and download build a request and go through runWorker, which feeds the
 * child's output to an event stream and lets that stream judge the end of the run; validate calls
 * the probe directly and parses its JSON. Both routes share runHelperProcess, which starts the
 * child, polls it and stops it when something fails. Runs have nothing in common but the two
 * runtime paths, so a download relies on files that are already in the work folder.
 */
#include "downloads/BundledTorrentEngine.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "data/LibraryJson.h"
#include "downloads/EngineFailure.h"
#include "downloads/Pause.h"
#include "platform/AppFolders.h"
#include "platform/ChildProcess.h"
#include "platform/PersistedJson.h"
#include "platform/SanitizerEnvironment.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <memory>

namespace quorvel {

namespace {

using namespace std::chrono_literals;

const QString engineUnavailable = QStringLiteral("torrent_engine_unavailable");
const QString torrentFailed = QStringLiteral("torrent_failed");
const QString invalidMedia = QStringLiteral("invalid_media");
const QString invalidSelection = QStringLiteral("torrent_invalid_selection");
const QString metadataTimeout = QStringLiteral("torrent_metadata_timeout");

// Upper size of one piece handed to onData: 150000 bytes read at once arrive as 65536, 65536 and
// 18928.
constexpr qsizetype readChunk = 65536;

QCoro::Task<void> sleep(std::chrono::milliseconds duration)
{
    auto pause = pauseFor(duration);
    co_await std::move(pause);
}

} // namespace

// Optional fields that are not set are left out of the object instead of being sent as null, so an
// inspect request carries just the operation and the source.
QByteArray BundledTorrentEngine::Request::line() const
{
    QJsonObject object{{QStringLiteral("operation"), operation}, {QStringLiteral("source"), source}};
    if (selected) {
        QJsonArray list;
        for (const qint64 index : *selected) {
            list.append(PersistedJson::encodeInt64(index));
        }
        object.insert(QStringLiteral("selected"), list);
    }
    if (uploadLimit) {
        object.insert(QStringLiteral("uploadLimit"), PersistedJson::encodeInt64(*uploadLimit));
    }
    if (downloadLimit) {
        object.insert(QStringLiteral("downloadLimit"), PersistedJson::encodeInt64(*downloadLimit));
    }
    // Outside strings compact JSON holds no "/", so every one is inside a string.
    QByteArray bytes = PersistedJson::toBytes(object);
    // The text a/b goes out as a\/b, which a JSON parser reads back as a/b.
    bytes.replace("/", "\\/");
    // Line feeds inside strings are escaped by JSON, so this one marks the end of the request
    // without doubt.
    return bytes + '\n';
}

BundledTorrentEngine::BundledTorrentEngine(QString runtime, QString downloadRuntime)
    : m_runtime(std::move(runtime)), m_downloadRuntime(std::move(downloadRuntime))
{
}

QCoro::Task<void> BundledTorrentEngine::stop(ChildProcess& child)
{
    // A child that has already ended gets no signal, because its process id may by then belong to
    // another process.
    if (!child.isRunning()) {
        co_return;
    }
    const pid_t pid = pid_t(child.processId());
    ::kill(pid, SIGTERM);
    // The waits are not cut short by a cancellation: a stop always runs to its end.
    for (int counter = 0; child.isRunning(); ++counter) {
        {
            auto pause = sleep(50ms);
            co_await std::move(pause);
        }
        // Counts 0 to 199 give 200 waits of 50 ms, so the child has about 10 s to end by itself;
        // one that ends sooner leaves the loop at the next check.
        if (counter == 199) {
            break;
        }
    }
    if (child.isRunning()) {
        ::kill(pid, SIGKILL);
    }
    // SIGKILL cannot be caught or ignored, so this wait needs no limit of its own.
    while (child.isRunning()) {
        {
            auto pause = sleep(20ms);
            co_await std::move(pause);
        }
    }
}

// Works by polling: each pass checks for cancellation, delivers what was read, then looks at the
// child's end and last at the time limit. Because of that order a child that has ended is reported
// as an exit even if its time has just run out.
QCoro::Task<BundledTorrentEngine::Exit> BundledTorrentEngine::runHelperProcess(
    QString program, QStringList arguments, std::optional<QByteArray> request, QString directory,
    std::optional<std::chrono::milliseconds> timeout, DataHandler onData, CancellationToken token)
{
    const QFileInfo info(program);
    if (!info.isFile() || !info.isExecutable()) {
        throw LibraryFailure(engineUnavailable);
    }
    // Stands outside the try block because no child has been started yet, so there is nothing to
    // stop.
    token.throwIfCancelled();
    auto child = std::make_unique<ChildProcess>();
    child->setProgram(program);
    child->setArguments(arguments);
    child->setEnvironment(QStringList{QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + AppFolders::home(),
                                      QStringLiteral("TMPDIR=") + directory, QStringLiteral("LANG=en_US.UTF-8")}
                          + sanitizerEnvironment());
    child->setWorkingDirectory(directory);
    if (!child->start()) {
        throw LibraryFailure(engineUnavailable);
    }

    std::exception_ptr failure;
    try {
        if (request && !child->write(*request)) {
            throw LibraryFailure(torrentFailed);
        }
        // Gives the child an end of file, also when there is no request to send, so that it does
        // not wait for more input.
        child->closeStandardInput();
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            token.throwIfCancelled();
            const QByteArray bytes = child->readAllStandardOutput();
            for (qsizetype offset = 0; offset < bytes.size(); offset += readChunk) {
                onData(bytes.mid(offset, readChunk));
            }
            // The child's remaining output is collected before it is reported as ended, so an
            // empty read after the end means everything has been delivered.
            if (bytes.isEmpty() && !child->isRunning()) {
                const std::optional<ChildProcess::Exit> exit = child->exit();
                // Missing exit information counts as a crash with status -1, so that callers do
                // not take it for a success.
                co_return Exit{exit ? exit->code : -1, !exit || exit->crashed};
            }
            if (timeout && std::chrono::steady_clock::now() - start > *timeout) {
                throw LibraryFailure(metadataTimeout);
            }
            // After data the next read follows without the 50 ms wait, so a busy child is drained
            // quickly, while a silent one is polled about 20 times a second.
            if (!bytes.isEmpty()) {
                {
            auto pause = sleep(0ms);
            co_await std::move(pause);
        }
            } else {
                auto pause = pauseFor(50ms, token);
                co_await std::move(pause);
            }
        }
    } catch (...) {
        // C++ does not allow co_await inside a catch handler, so the exception is kept here and
        // the child is stopped after the block.
        failure = std::current_exception();
    }
    {
        auto stopping = stop(*child);
        co_await std::move(stopping);
    }
    // This call has to throw: the coroutine has no result to return on this path.
    rethrowAsEngineFailure(failure, torrentFailed);
}

// The data handler and this coroutine share the stream. The verdict is asked for after the child
// has ended and its output was handled, since the exit status is judged together with the events.
QCoro::Task<TorrentEvent> BundledTorrentEngine::runWorker(Request request, QString directory,
                                                          std::optional<std::chrono::milliseconds> timeout,
                                                          ProgressHandler progress, CancellationToken token)
{
    auto stream = std::make_shared<TorrentEventStream>(std::move(progress));
    auto run = runHelperProcess(worker(), {}, request.line(), directory, timeout,
                                [stream](const QByteArray& chunk) { stream->handle(chunk); }, token);
    const Exit exit = co_await std::move(run);
    co_return stream->judge(exit.status, exit.crashed);
}

QCoro::Task<TorrentMetadata> BundledTorrentEngine::inspect(QString source, QString directory, CancellationToken token)
{
    Request request{QStringLiteral("inspect"), source, std::nullopt, std::nullopt, std::nullopt};
    auto run = runWorker(request, directory, inspectTimeLimit, [](const TorrentProgress&) {}, token);
    const TorrentEvent terminal = co_await std::move(run);
    co_return metadataFromInspectEvent(terminal, directory);
}

// Rejects a bad selection before a worker is started, and checks the final event against the same
// sorted list that was sent.
QCoro::Task<void> BundledTorrentEngine::download(TorrentMetadata metadata, QList<qint64> selected, qint64 uploadLimit,
                                                 QString directory, ProgressHandler progress, CancellationToken token)
{
    requireValidMetadata(metadata);
    if (selected.isEmpty() || uploadLimit < 0) {
        throw LibraryFailure(invalidSelection);
    }
    for (const qint64 index : selected) {
        const TorrentFile* file = metadata.file(index);
        if (!file || !file->isVideo) {
            throw LibraryFailure(invalidSelection);
        }
    }
    // The request names this file without a path, which works because the child runs with the
    // folder as its working directory. The file must already be there.
    requireMediaFile(QStringLiteral("metadata.torrent"), directory);
    QList<qint64> sorted = selected;
    std::sort(sorted.begin(), sorted.end());
    // std::unique removes equal neighbours only, so the sort has to come first: 3, 1, 3 becomes 1,
    // 3.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    // The upload limit is cut to what the worker accepts: 3000000000 is sent as 2147483647.
    Request request{QStringLiteral("download"), QStringLiteral("metadata.torrent"), sorted,
                    std::min(uploadLimit, maximumUploadLimit), qint64(0)};
    // No time limit here: a download may take as long as it needs and ends with the worker, a
    // failure or a cancellation.
    auto run = runWorker(request, directory, std::nullopt, std::move(progress), token);
    const TorrentEvent terminal = co_await std::move(run);
    checkCompletedEvent(terminal, metadata, sorted, directory);
}

QCoro::Task<std::optional<double>> BundledTorrentEngine::validate(QString file, QString directory,
                                                                  CancellationToken token)
{
    // The slash keeps out folders that merely begin with the same name: for /a/work, the file
    // /a/workshop/x.mp4 is refused and /a/work/x.mp4 is checked as x.mp4.
    const QString prefix = directory + u'/';
    if (!file.startsWith(prefix)) {
        throw LibraryFailure(invalidMedia);
    }
    requireMediaFile(file.mid(prefix.size()), directory);
    auto output = std::make_shared<QByteArray>();
    // The two whitelists limit the probe to local files and the named container formats, so a
    // media file cannot make it open a network address.
    const QStringList arguments = {QStringLiteral("-v"),
                                   QStringLiteral("error"),
                                   QStringLiteral("-protocol_whitelist"),
                                   QStringLiteral("file"),
                                   QStringLiteral("-format_whitelist"),
                                   QStringLiteral("mov,matroska,webm,avi,mpegts,asf,flv,mpeg,ogg"),
                                   QStringLiteral("-show_entries"),
                                   QStringLiteral("stream=codec_type:format=duration"),
                                   QStringLiteral("-of"),
                                   QStringLiteral("json"),
                                   file};
    auto run = runHelperProcess(
        probe(), arguments, std::nullopt, directory, probeTimeLimit,
        [output](const QByteArray& chunk) {
            // Tested before the append, so the buffer stays within 1048576 bytes. The throw also
            // makes runHelperProcess stop the probe.
            if (output->size() + chunk.size() > maximumProbeOutput) {
                throw LibraryFailure(invalidMedia);
            }
            output->append(chunk);
        },
        token);
    const Exit exit = co_await std::move(run);
    if (exit.crashed || exit.status != 0) {
        throw LibraryFailure(invalidMedia);
    }
    co_return parseProbeOutput(*output);
}

// Needs at least one video stream; the duration may be missing. A video stream with the duration
// "12.5" gives 12.5, one with "N/A" or no duration gives no value, and audio streams alone throw.
std::optional<double> BundledTorrentEngine::parseProbeOutput(const QByteArray& output)
{
    using namespace libraryjson;
    try {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(output, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) {
            throw LibraryFailure(invalidMedia);
        }
        const QJsonObject object = document.object();
        bool video = false;
        // The loop goes on after a video stream was found, so a malformed later entry still fails
        // the file.
        for (const QJsonValue& entry : toArray(require(object, QStringLiteral("streams")), QStringLiteral("streams"))) {
            const QString type = requireString(requireObject(entry, QStringLiteral("streams")), QStringLiteral("codec_type"));
            video = video || type == QLatin1String("video");
        }
        std::optional<QString> duration;
        const QJsonValue format = object.value(QStringLiteral("format"));
        if (!isAbsent(format)) {
            duration = optionalString(requireObject(format, QStringLiteral("format")), QStringLiteral("duration"));
        }
        if (!video) {
            throw LibraryFailure(invalidMedia);
        }
        if (!duration || *duration == QLatin1String("N/A")) {
            return std::nullopt;
        }
        bool ok = false;
        const double seconds = duration->toDouble(&ok);
        if (!ok || !std::isfinite(seconds) || seconds < 0) {
            throw LibraryFailure(invalidMedia);
        }
        return seconds;
    } catch (const JsonDecodingError&) {
        // Output of the wrong shape gets the same code as output that is not JSON, so callers
        // handle one failure.
        throw LibraryFailure(invalidMedia);
    }
}

} // namespace quorvel
