/*
 * Resolves links, downloads media and exports audio by running a bundled Python script in a child
 * process, one process per request. The public coroutines build a Request and hand it to
 * runSiteScript(), which writes it as one JSON line to the child's standard input and polls the
 * file that receives the child's standard output. Events read from that file become progress
 * reports, an error code or the final event, which the caller then checks and turns into its
 * result. When a run fails or is cancelled after the child has started, stop() ends the child
 * before the error goes on.
 */
#include "downloads/BundledDownloadEngine.h"

#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "downloads/EngineFailure.h"
#include "downloads/Pause.h"
#include "platform/AppFolders.h"
#include "platform/ChildProcess.h"
#include "platform/PersistedJson.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/types.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {

namespace {

using Platform = DownloadVideo::Platform;
using namespace std::chrono_literals;

const QString engineUnavailable = QStringLiteral("download_engine_unavailable");
const QString downloadFailed = QStringLiteral("download_failed");
const QString storageError = QStringLiteral("download_storage_error");
const QString invalidMedia = QStringLiteral("invalid_media");
const QString audioExportError = QStringLiteral("audio_export_error");

// Closes a descriptor once, whichever way the run ends.
struct Descriptor {
    int fd = -1;
    ~Descriptor() { close(); }
    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            // Marks the descriptor as closed, so the destructor does nothing after an explicit
            // close(). By then the number may belong to another open file.
            fd = -1;
        }
    }
};

std::optional<DownloadProgress> reportFor(const DownloadEvent& event)
{
    using State = DownloadJob::State;
    if (event.event == QLatin1String("resolving")) {
        return DownloadProgress(State::resolving);
    }
    if (event.event == QLatin1String("progress")) {
        std::optional<double> fraction;
        // Without two finite numbers and a positive total the report carries no fraction, which
        // also avoids dividing by zero. The clamp covers a download that outgrows its announced
        // total: 120 of 100 is reported as 1.0.
        if (event.downloaded && event.total && std::isfinite(*event.downloaded) && std::isfinite(*event.total)
            && *event.total > 0) {
            fraction = std::clamp(*event.downloaded / *event.total, 0.0, 1.0);
        }
        return DownloadProgress(State::downloading, fraction);
    }
    if (event.event == QLatin1String("preview")) {
        if (!event.streams) {
            return std::nullopt;
        }
        DownloadPreview preview{*event.streams};
        if (!preview.isValid()) {
            return std::nullopt;
        }
        return DownloadProgress(State::downloading, std::nullopt, preview);
    }
    if (event.event == QLatin1String("merging")) {
        return DownloadProgress(State::merging);
    }
    return std::nullopt;
}

// Whether the process group has a member that is not a zombie. Signal 0 also reaches zombies,
// which an ancestor that does not reap (a container's first process) may keep for a long time.
bool groupHasLiveMember(pid_t group)
{
    if (::kill(-group, 0) != 0) {
        return false;
    }
    QDir proc(QStringLiteral("/proc"));
    const QStringList entries = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        bool number = false;
        entry.toInt(&number);
        if (!number) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/") + entry + QStringLiteral("/stat"));
        // A process can end between the listing and this open, so a failure only skips the entry.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid pgrp ..."; the name may hold spaces and parentheses.
        const QByteArray line = stat.readAll();
        // Searching from the end finds the parenthesis that closes the name. For "12 (a) b) S 1
        // 12" the rest is "S 1 12", so field 0 is the state and field 2 the process group.
        const qsizetype close = line.lastIndexOf(')');
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (close < 0 || fields.size() < 3) {
            continue;
        }
        if (fields[2].toInt() == group && fields[0] != "Z") {
            return true;
        }
    }
    return false;
}

} // namespace

QByteArray BundledDownloadEngine::Request::line() const
{
    QJsonObject object{{QStringLiteral("operation"), operation}, {QStringLiteral("url"), url}};
    if (quality) {
        object.insert(QStringLiteral("quality"), PersistedJson::encodeInt64(*quality));
    }
    return PersistedJson::toBytes(object) + '\n';
}

BundledDownloadEngine::BundledDownloadEngine(QString runtime) : m_runtime(std::move(runtime)) {}

QString BundledDownloadEngine::interpreter() const { return m_runtime + QStringLiteral("/x86_64/python/bin/python3.13"); }
QString BundledDownloadEngine::script() const { return m_runtime + QStringLiteral("/sitegrab.py"); }

QCoro::Task<void> BundledDownloadEngine::stop(ChildProcess& child)
{
    const pid_t pid = pid_t(child.processId());
    if (pid <= 0) {
        co_return;
    }
    // A reaped leader has no process group to ask for; its group may still have members.
    const pid_t group = ::getpgid(pid);
    // A group is signalled only when the child leads it; otherwise the child may share a group
    // with unrelated processes, and only its own pid is used. If getpgid() fails because the
    // leader has been reaped, signal 0 to -pid tells whether the group still has members.
    const bool leadsGroup = group == pid || (group < 0 && ::kill(-pid, 0) == 0);
    if (leadsGroup) {
        ::kill(-pid, SIGTERM);
    } else if (child.isRunning()) {
        ::kill(pid, SIGTERM);
    }
    const auto alive = [&] { return child.isRunning() || (leadsGroup && groupHasLiveMember(pid)); };
    if (!alive()) {
        co_return;
    }
    // Allows about two seconds for a voluntary exit: 40 pauses of 50 ms, the last one at checks ==
    // 39. The loop ends sooner once the child and its group are gone.
    for (int checks = 0; alive(); ++checks) {
        {
            auto pause = pauseFor(50ms);
            co_await std::move(pause);
        }
        if (checks == 39) {
            break;
        }
    }
    if (leadsGroup) {
        ::kill(-pid, SIGKILL);
    } else if (child.isRunning()) {
        ::kill(pid, SIGKILL);
    }
    // SIGKILL cannot be caught, but the exit still takes a moment to be noticed. Only the child
    // itself is waited for here, not the rest of its group.
    while (child.isRunning()) {
        {
            auto pause = pauseFor(20ms);
            co_await std::move(pause);
        }
    }
}

QCoro::Task<DownloadEvent> BundledDownloadEngine::runSiteScript(Request request, QString directory,
                                                                ProgressHandler progress, CancellationToken token)
{
    const QFileInfo interpreterInfo(interpreter());
    const QFileInfo scriptInfo(script());
    // Checked before the directory is made, so an incomplete runtime leaves nothing on disk.
    if (!interpreterInfo.isFile() || !interpreterInfo.isExecutable() || !scriptInfo.isFile() || !scriptInfo.isReadable()) {
        throw LibraryFailure(engineUnavailable);
    }
    token.throwIfCancelled();
    std::filesystem::create_directories(std::filesystem::path(directory.toStdString())); // throws filesystem_error
    const QString eventsPath = directory + QStringLiteral("/events.jsonl");
    const QByteArray eventsName = QFile::encodeName(eventsPath);
    // The child writes into this very file (its standard output is this descriptor), so a link
    // put at the name later cannot send the script's output anywhere else.
    Descriptor writer;
    // O_TRUNC drops the events of an earlier run in the same directory, which would otherwise be
    // read as this run's. O_NOFOLLOW makes the open fail if the name is already a symbolic link.
    writer.fd = ::open(eventsName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (writer.fd < 0) {
        throw LibraryFailure(storageError);
    }
    Descriptor reader;
    // A second open() gives the reader its own file offset, starting at 0. A duplicate of the
    // writer's descriptor would share its offset and move along with the child's writes.
    reader.fd = ::open(eventsName.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (reader.fd < 0) {
        throw std::system_error(errno, std::generic_category(), eventsPath.toStdString());
    }

    auto child = std::make_unique<ChildProcess>();
    child->setProgram(interpreter());
    // -I makes Python ignore PYTHON* variables and the user's site-packages, and -B keeps it from
    // writing .pyc files. -u turns off output buffering; without it, events written to a file
    // would arrive late and in blocks.
    child->setArguments({QStringLiteral("-I"), QStringLiteral("-B"), QStringLiteral("-u"), script()});
    QStringList environment = {QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + AppFolders::home(),
                               QStringLiteral("TMPDIR=") + directory, QStringLiteral("LANG=en_US.UTF-8")};
    environment += m_extraEnvironment;
    child->setEnvironment(environment);
    child->setWorkingDirectory(directory);
    // Lets stop() reach processes that the script itself starts, as long as they stay in its
    // group.
    child->setOwnProcessGroup(true);
    child->setStandardOutputDescriptor(writer.fd);
    const bool started = child->start();
    writer.close();
    if (!started) {
        throw LibraryFailure(engineUnavailable);
    }

    // Failures after the start are kept here because co_await is not allowed inside a catch
    // handler, and stopping the child has to be awaited.
    std::exception_ptr failure;
    try {
        if (!child->write(request.line())) {
            throw LibraryFailure(downloadFailed);
        }
        child->closeStandardInput();
        const auto start = std::chrono::steady_clock::now();
        // Only resolving has a time limit; a download or an export may run for as long as it
        // needs.
        const bool timed = request.operation == QLatin1String("resolve");
        std::optional<DownloadEvent> finalEvent;
        std::optional<QString> errorCode;
        // Kept across reads because a read can end in the middle of a line.
        QByteArray pending;
        QByteArray buffer(65536, Qt::Uninitialized);
        for (;;) {
            token.throwIfCancelled();
            // On a regular file a count of 0 means only that nothing new has been written yet, so
            // it does not end the loop while the child is running.
            const ssize_t count = ::read(reader.fd, buffer.data(), size_t(buffer.size()));
            if (count < 0) {
                throw LibraryFailure(downloadFailed);
            }
            std::vector<DownloadEvent> events;
            try {
                events = readEventLines(QByteArray(buffer.constData(), count), pending);
            } catch (const JsonDecodingError&) {
                throw LibraryFailure(downloadFailed);
            }
            for (const DownloadEvent& event : events) {
                if (event.event == QLatin1String("metadata") || event.event == QLatin1String("completed")) {
                    finalEvent = event;
                } else if (event.event == QLatin1String("error")) {
                    errorCode = event.code;
                } else if (progress) {
                    if (const std::optional<DownloadProgress> report = reportFor(event)) {
                        progress(*report);
                    }
                }
            }
            // After the child has exited, reading goes on until a read returns nothing. With
            // 150000 bytes left, three reads take 65536, 65536 and 18928 bytes, and the fourth
            // returns 0 and ends the loop.
            if (child->isRunning() || count > 0) {
                if (timed && std::chrono::steady_clock::now() - start > m_resolveLimit) {
                    throw LibraryFailure(downloadFailed);
                }
                {
                    auto pause = pauseFor(100ms, token);
                    co_await std::move(pause);
                }
                continue;
            }
            break;
        }
        const std::optional<ChildProcess::Exit> exit = child->exit();
        // A final event alone is not enough: the script must also have exited normally with code
        // 0. When both hold, an error event seen earlier is ignored.
        if (exit && !exit->crashed && exit->code == 0 && finalEvent) {
            reader.close();
            co_return *finalEvent;
        }
        // Only listed codes go on to the caller; an unknown one becomes download_failed.
        if (errorCode && siteScriptErrorCodes().contains(*errorCode)) {
            throw LibraryFailure(*errorCode);
        }
        throw LibraryFailure(downloadFailed);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cancellation, the time limit and script failures all lead here. The error goes on only after
    // the child has been stopped.
    auto stopping = stop(*child);
    co_await std::move(stopping);
    reader.close();
    rethrowAsEngineFailure(failure, downloadFailed);
}

DownloadResolution BundledDownloadEngine::resolutionFromEvent(const DownloadEvent& event, bool withParts) const
{
    // The final event of a run can also be "completed", so its kind is checked before it is read
    // as metadata.
    if (event.event != QLatin1String("metadata")) {
        throw LibraryFailure(downloadFailed);
    }
    DownloadResolution resolution{videoFromMetadata(event), {}};
    if (withParts) {
        resolution.parts = partsFromMetadata(event, resolution.video);
    }
    return resolution;
}

QCoro::Task<DownloadVideo> BundledDownloadEngine::resolve(QString link, QString directory, CancellationToken token)
{
    auto run = runSiteScript(Request{QStringLiteral("resolve"), link, std::nullopt}, directory, {}, token);
    const DownloadEvent event = co_await std::move(run);
    co_return resolutionFromEvent(event, false).video;
}

QCoro::Task<DownloadResolution> BundledDownloadEngine::resolveSelection(QString link, QString directory,
                                                                        CancellationToken token)
{
    auto run = runSiteScript(Request{QStringLiteral("resolve"), link, std::nullopt}, directory, {}, token);
    const DownloadEvent event = co_await std::move(run);
    co_return resolutionFromEvent(event, true);
}

QCoro::Task<QString> BundledDownloadEngine::download(DownloadVideo video, qint64 quality, QString directory,
                                                     ProgressHandler progress, CancellationToken token)
{
    auto run = runSiteScript(Request{QStringLiteral("download"), video.address(), quality}, directory,
                             std::move(progress), token);
    const DownloadEvent event = co_await std::move(run);
    // An event that names no platform counts as YouTube. The file must be one of two exact names,
    // so the returned path stays directly inside the directory, and a missing name fails here
    // before it is dereferenced below.
    const bool accepted = event.event == QLatin1String("completed") && event.videoID == video.videoID
        && event.platform.value_or(Platform::youtube) == video.platform
        && (event.file == QLatin1String("media.mp4") || event.file == QLatin1String("media.mkv"));
    if (!accepted) {
        throw LibraryFailure(invalidMedia);
    }
    co_return directory + u'/' + *event.file;
}

QCoro::Task<QString> BundledDownloadEngine::exportAudio(QUrl source, QString directory, CancellationToken token)
{
    if (!source.isLocalFile()) {
        throw LibraryFailure(audioExportError);
    }
    // The local path travels in the request's url field.
    auto run = runSiteScript(Request{QStringLiteral("export_audio"), source.toLocalFile(), std::nullopt}, directory, {},
                             token);
    const DownloadEvent event = co_await std::move(run);
    if (event.event != QLatin1String("completed") || event.file != QLatin1String("media.m4a")) {
        throw LibraryFailure(audioExportError);
    }
    co_return directory + QStringLiteral("/media.m4a");
}

} // namespace quorvel
