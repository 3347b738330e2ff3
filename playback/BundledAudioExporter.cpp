/*
 * Exports audio by running two external programs in turn: a probe that reports the channel count
 * of the first audio stream, then an encoder whose arguments depend on that count. exportAudio
 * checks the paths and programs first and opens a private file for the probe's answer. Both runs
 * go through runProgram, which polls the child between timed coroutine sleeps, so the thread stays
 * free while a program works. Errors travel as exceptions: one thrown during the two runs is
 * stored, the written files are removed, and it is rethrown as a cancellation or an export
 * failure.
 */
#include "playback/BundledAudioExporter.h"

#include "platform/AppFolders.h"
#include "platform/ChildProcess.h"
#include "playback/AudioExportFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUuid>

#include <qcoro/qcorotimer.h>

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {

const char* AudioExportFailure::what() const noexcept
{
    switch (value) {
    case unavailable: return "unavailable";
    case noAudio: return "noAudio";
    // Shares the return below, which also covers a value outside the enumerators.
    case failed: break;
    }
    return "failed";
}

namespace {

using namespace std::chrono_literals;

// In bytes. exportAudio compares the file size with it before it allocates a buffer; exactly 65536
// still passes.
constexpr qint64 probeOutputLimit = 65536;
// An exit or a cancellation is noticed up to about this much late.
constexpr auto pollInterval = 100ms;
constexpr auto stopPollInterval = 20ms;
constexpr auto killAfter = 2s;

// lstat describes a symbolic link itself instead of its target. A missing path and a failed lookup
// both give nullopt.
std::optional<struct stat> linkStatus(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return status;
}

bool isSymbolicLink(const QString& path)
{
    const auto status = linkStatus(path);
    return status && S_ISLNK(status->st_mode);
}

// Follows symbolic links, unlike linkStatus, so a link to an executable file is accepted. The
// regular file test matters because a directory with search permission passes access(X_OK) as
// well.
bool isExecutableFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    return ::stat(name.constData(), &status) == 0 && S_ISREG(status.st_mode) && ::access(name.constData(), X_OK) == 0;
}

// The channel count of the first audio stream: nothing for no stream, 0 for a stream without
// a usable count. Throws failed for output that is not a probe.
std::optional<qint64> decodeProbe(const QByteArray& bytes)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw AudioExportFailure(AudioExportFailure::failed);
    }
    const QJsonValue streams = document.object().value(QStringLiteral("streams"));
    if (!streams.isArray()) {
        throw AudioExportFailure(AudioExportFailure::failed);
    }
    // The outer optional says whether a stream was seen, the inner one whether it had a count. An
    // empty "streams" array ends as nullopt, [{}] as 0 and [{"channels":6}] as 6.
    std::optional<std::optional<qint64>> first;
    for (const QJsonValue& stream : streams.toArray()) {
        if (!stream.isObject()) {
            throw AudioExportFailure(AudioExportFailure::failed);
        }
        const QJsonValue channels = stream.toObject().value(QStringLiteral("channels"));
        std::optional<qint64> count;
        if (channels.isDouble()) {
            const double value = channels.toDouble();
            // JSON numbers arrive as doubles. 2.5 is refused as not whole, and the bound stays
            // below 2^53 (about 9.007e15), up to which a double holds whole numbers exactly, so
            // the cast loses nothing. Negative whole numbers pass here and are refused by
            // exportAudio.
            if (value != std::trunc(value) || std::abs(value) > 9.0e15) {
                throw AudioExportFailure(AudioExportFailure::failed);
            }
            count = qint64(value);
        } else if (!channels.isUndefined() && !channels.isNull()) {
            throw AudioExportFailure(AudioExportFailure::failed);
        }
        // The first entry decides the result, but the loop goes on, so a malformed later entry
        // still fails the whole answer.
        if (!first) {
            first = count;
        }
    }
    if (!first) {
        return std::nullopt;
    }
    return first->value_or(0);
}

// TERM now; from 2 s on, KILL at every check until the program has gone.
QCoro::Task<void> stopProcess(ChildProcess& process)
{
    // The process is held by reference: runProgram must await this to the end before its
    // ChildProcess goes out of scope.
    if (!process.isRunning()) {
        co_return;
    }
    process.terminate(std::chrono::duration_cast<std::chrono::milliseconds>(killAfter));
    const auto deadline = std::chrono::steady_clock::now() + killAfter;
    while (process.isRunning()) {
        co_await QCoro::sleepFor(stopPollInterval);
        // Asked again after the sleep, so a program that left in the meantime gets no KILL.
        if (process.isRunning() && std::chrono::steady_clock::now() >= deadline) {
            process.kill();
        }
    }
}

// The probe file's descriptor, closed with the export whichever way it ends.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    // A copy would close the same descriptor number twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Standard output of a run: a file by path, or a descriptor the caller opened.
struct Output {
    QString path;
    // When 0 or higher it wins and path is ignored.
    int descriptor = -1;
};

// Takes its arguments by value because references could dangle while the coroutine is suspended.
// It returns normally only for exit code 0: a failed start throws unavailable, a crash, another
// exit code or an exceeded limit throws failed, and a cancelled token throws CancelledError.
QCoro::Task<void> runProgram(QString executable, QStringList arguments, QString directory, Output standardOutput,
                             std::optional<std::chrono::milliseconds> limit, CancellationToken token)
{
    token.throwIfCancelled();
    ChildProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    process.setWorkingDirectory(directory);
    process.setEnvironment({QStringLiteral("PATH=/usr/bin:/bin"), QStringLiteral("HOME=") + AppFolders::home(),
                            QStringLiteral("TMPDIR=") + directory, QStringLiteral("LANG=en_US.UTF-8")});
    if (standardOutput.descriptor >= 0) {
        process.setStandardOutputDescriptor(standardOutput.descriptor);
    } else {
        process.setStandardOutputFile(standardOutput.path);
    }
    if (!process.start()) {
        throw AudioExportFailure(AudioExportFailure::unavailable);
    }
    process.closeStandardInput(); // the programs read nothing
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        const bool running = process.isRunning();
        // Checked before the exit status, so a cancellation wins even over a program that has just
        // finished; stopProcess then returns at once.
        if (token.isCancelled()) {
            co_await stopProcess(process);
            throw CancelledError();
        }
        if (running) {
            // Applies only while the program still runs: one found finished at this check is
            // judged by its exit code, even if the limit has passed.
            if (limit && std::chrono::steady_clock::now() - started >= *limit) {
                co_await stopProcess(process);
                throw AudioExportFailure(AudioExportFailure::failed);
            }
            co_await QCoro::sleepFor(pollInterval);
            continue;
        }
        const auto exit = process.exit();
        if (!exit || exit->crashed || exit->code != 0) {
            throw AudioExportFailure(AudioExportFailure::failed);
        }
        co_return;
    }
}

} // namespace

BundledAudioExporter::BundledAudioExporter(QString binaries, std::chrono::milliseconds probeLimit)
    : m_binaries(std::move(binaries))
    , m_probeLimit(probeLimit)
{
}

BundledAudioExporter BundledAudioExporter::bundled()
{
    const QString resources = AppFolders::resources();
    if (resources.isEmpty() || !QFileInfo(resources).isDir()) {
        throw AudioExportFailure(AudioExportFailure::unavailable);
    }
    return BundledAudioExporter(QDir(resources).filePath(QStringLiteral("AudioExportRuntime/x86_64/bin")));
}

QCoro::Task<QUrl> BundledAudioExporter::exportAudio(QUrl source, QUrl directory, CancellationToken token) const
{
    // Copied before the first suspension: the exporter may be gone by the time it resumes.
    const QString binaries = m_binaries;
    const std::chrono::milliseconds probeLimit = m_probeLimit;
    const std::function<void(const QString&)> probeCreated = m_probeCreated;

    token.throwIfCancelled();
    if (!source.isLocalFile() || !directory.isLocalFile()) {
        throw AudioExportFailure(AudioExportFailure::failed);
    }
    const QString sourcePath = source.toLocalFile();
    // cleanPath drops a trailing slash. With the slash kept, lstat would follow a linked folder
    // and the link test below would miss it.
    const QString folder = QDir::cleanPath(directory.toLocalFile());
    // Because the link itself is examined, a symbolic link to a video is refused, as is a
    // directory or a device.
    const auto sourceStatus = linkStatus(sourcePath);
    if (!sourceStatus || !S_ISREG(sourceStatus->st_mode)) {
        throw AudioExportFailure(AudioExportFailure::failed);
    }
    const QString output = QDir(folder).filePath(QStringLiteral("media.m4a"));
    // exists() follows links, so a dangling link at the output path looks missing; the separate
    // link test catches it.
    if (QFileInfo::exists(output) || isSymbolicLink(output) || isSymbolicLink(folder)) {
        throw AudioExportFailure(AudioExportFailure::failed);
    }
    const QString ffmpeg = QDir(binaries).filePath(QStringLiteral("ffmpeg"));
    const QString ffprobe = QDir(binaries).filePath(QStringLiteral("ffprobe"));
    // Comes before the folder is created, so missing programs leave no new folder behind.
    if (!isExecutableFile(ffmpeg) || !isExecutableFile(ffprobe)) {
        throw AudioExportFailure(AudioExportFailure::unavailable);
    }
    std::error_code created;
    // A folder that already exists is no error. This runs outside the try block below, so the
    // std::system_error reaches the caller with its type intact.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), created);
    if (created) {
        throw std::system_error(created);
    }

    // The random name keeps exports into the same folder apart. O_EXCL makes the open fail if the
    // name is already taken, even by a link.
    const QString probe = QDir(folder).filePath(QStringLiteral(".probe-")
                                                + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                                + QStringLiteral(".json"));
    // ffprobe writes into this very file through the descriptor, and its answer is read back
    // through it: nothing put at the path meanwhile is written or read.
    const Descriptor probeFile(
        ::open(QFile::encodeName(probe).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (probeFile.fd < 0) {
        throw AudioExportFailure(AudioExportFailure::failed);
    }
    if (probeCreated) {
        probeCreated(probe);
    }

    std::exception_ptr error;
    try {
        // Asks for one field of the first audio stream, as JSON. The whitelist keeps a source that
        // refers to other addresses from opening network protocols.
        const QStringList probeArguments{
            QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-protocol_whitelist"),
            QStringLiteral("file,pipe"), QStringLiteral("-select_streams"), QStringLiteral("a:0"),
            QStringLiteral("-show_entries"), QStringLiteral("stream=channels"), QStringLiteral("-of"),
            QStringLiteral("json"), sourcePath};
        const std::optional<std::chrono::milliseconds> probeDeadline = probeLimit;
        // Named, not braced in the operand: g++ 12 destroys such a temporary's members twice.
        const Output probeOutput{QString(), probeFile.fd};
        co_await runProgram(ffprobe, probeArguments, folder, probeOutput, probeDeadline, token);

        struct stat probeStatus {};
        if (::fstat(probeFile.fd, &probeStatus) != 0 || probeStatus.st_size > probeOutputLimit) {
            throw AudioExportFailure(AudioExportFailure::failed);
        }
        QByteArray answer(qsizetype(probeStatus.st_size), Qt::Uninitialized);
        qsizetype filled = 0;
        while (filled < answer.size()) {
            // The explicit offset makes reading start at 0, wherever writing left the file
            // position.
            const ssize_t got = ::pread(probeFile.fd, answer.data() + filled, size_t(answer.size() - filled), filled);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                throw AudioExportFailure(AudioExportFailure::failed);
            }
            // The file ended before the size fstat gave; truncate below then cuts off the
            // uninitialized rest of the buffer.
            if (got == 0) {
                break;
            }
            filled += got;
        }
        answer.truncate(filled);
        const std::optional<qint64> channels = decodeProbe(answer);
        if (!channels) {
            throw AudioExportFailure(AudioExportFailure::noAudio);
        }
        // Covers the 0 that decodeProbe gives for a stream without a count.
        if (*channels < 1) {
            throw AudioExportFailure(AudioExportFailure::failed);
        }

        // 0:a:0 is the stream the probe looked at, and -n refuses to overwrite an output that
        // appeared since the check above. More than two channels are mixed down: 6 becomes 2,
        // while 1 stays 1.
        const QStringList encodeArguments{
            QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-n"),
            QStringLiteral("-protocol_whitelist"), QStringLiteral("file,pipe"), QStringLiteral("-i"), sourcePath,
            QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-vn"), QStringLiteral("-sn"),
            QStringLiteral("-dn"), QStringLiteral("-map_metadata"), QStringLiteral("-1"),
            QStringLiteral("-map_chapters"), QStringLiteral("-1"), QStringLiteral("-c:a"), QStringLiteral("aac"),
            QStringLiteral("-b:a"), QStringLiteral("96k"), QStringLiteral("-ac"),
            QString::number(std::min<qint64>(*channels, 2)), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
            QStringLiteral("-f"), QStringLiteral("ipod"), output};
        // Without a limit only cancellation ends the encoder early.
        const std::optional<std::chrono::milliseconds> noLimit;
        const Output discarded{QStringLiteral("/dev/null")};
        co_await runProgram(ffmpeg, encodeArguments, folder, discarded, noLimit, token);

        // Exit code 0 alone is not enough: the result must be a regular file with at least one
        // byte.
        const auto outputStatus = linkStatus(output);
        if (!outputStatus || !S_ISREG(outputStatus->st_mode) || outputStatus->st_size < 1) {
            throw AudioExportFailure(AudioExportFailure::failed);
        }
        // Catches a cancellation that came after the last poll. Being inside the try block, it
        // still gets the output deleted.
        token.throwIfCancelled();
    } catch (...) {
        error = std::current_exception();
    }

    if (!error) {
        QFile::remove(probe);
        co_return QUrl::fromLocalFile(output);
    }
    // Failure clean-up: the partial result and the probe output go; the error keeps its kind
    // when it is a cancellation or an export failure.
    QFile::remove(output);
    QFile::remove(probe);
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        throw;
    } catch (const AudioExportFailure&) {
        throw;
    } catch (...) {
        // Other exceptions, such as a failed allocation, are reduced to failed here.
        throw AudioExportFailure(AudioExportFailure::failed);
    }
}

} // namespace quorvel
