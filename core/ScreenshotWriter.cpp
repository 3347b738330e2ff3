#include "core/ScreenshotWriter.h"

#include "core/ScreenshotFiles.h"
#include "platform/Bookmark.h"
#include "platform/Cancellation.h"
#include "platform/SerialExecutor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <unistd.h>

namespace quorvel {

struct ScreenshotWriter::State {
    QMutex mutex;
    std::function<void()> afterWrite;
};

namespace {

// Holds security-scoped access to a folder for the length of one call.
class ScopedAccess {
public:
    explicit ScopedAccess(const QString& path)
        : m_path(path)
        , m_granted(SecurityScope::startAccessing(path))
    {
    }
    ~ScopedAccess()
    {
        if (m_granted) {
            SecurityScope::stopAccessing(m_path);
        }
    }
    ScopedAccess(const ScopedAccess&) = delete;
    ScopedAccess& operator=(const ScopedAccess&) = delete;

private:
    QString m_path;
    bool m_granted;
};

bool isUsableFolder(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() && info.isDir() && ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

ScreenshotWriter::Result failed(ScreenshotWriter::Failure failure, std::optional<QByteArray> renewed = std::nullopt)
{
    return ScreenshotWriter::Result{std::nullopt, failure, std::move(renewed)};
}

ScreenshotWriter::Result saveNow(const QByteArray& png, const ScreenshotOptions& options, const QString& title,
                                 double position, const CancellationToken& cancellation,
                                 const std::function<void()>& afterWrite)
{
    using Failure = ScreenshotWriter::Failure;
    cancellation.throwIfCancelled();
    if (!options.savesFile) {
        return {};
    }
    if (!options.directoryBookmark) {
        return failed(Failure::directory);
    }
    const std::optional<Bookmark::Resolved> folder = Bookmark::resolve(*options.directoryBookmark);
    if (!folder) {
        return failed(Failure::directory);
    }
    const ScopedAccess access(folder->path);
    if (!isUsableFolder(folder->path)) {
        return failed(Failure::directory);
    }
    std::optional<QByteArray> renewed;
    if (folder->stale) {
        renewed = Bookmark::create(folder->path);
    }

    QByteArray bytes;
    try {
        bytes = ScreenshotFiles::encode(png, options.format, options.jpegQuality);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        return failed(Failure::write, renewed);
    }
    cancellation.throwIfCancelled();

    QString file;
    try {
        file = ScreenshotFiles::write(bytes, folder->path, ScreenshotFiles::baseName(title, position), options.format,
                                      cancellation);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception&) {
        return failed(Failure::write, renewed);
    }
    if (afterWrite) {
        afterWrite();
    }
    if (cancellation.isCancelled()) {
        QFile::remove(file);
        throw CancelledError();
    }
    return ScreenshotWriter::Result{file, std::nullopt, renewed};
}

void discardNow(const QString& file, const std::optional<QByteArray>& bookmark)
{
    if (!bookmark) {
        return;
    }
    const std::optional<Bookmark::Resolved> folder = Bookmark::resolve(*bookmark);
    if (!folder) {
        return;
    }
    const ScopedAccess access(folder->path);
    const QString standardized = QDir::cleanPath(QDir::current().absoluteFilePath(file));
    if (QFileInfo(standardized).path() == QDir::cleanPath(folder->path)) {
        QFile::remove(standardized);
    }
}

} // namespace

std::optional<QString> ScreenshotWriter::Result::errorKey(bool copyRequested, bool copied) const
{
    if (copyRequested && !copied) {
        return failure ? QStringLiteral("screenshot_outputs_error") : QStringLiteral("screenshot_copy_error");
    }
    if (!failure) {
        return std::nullopt;
    }
    if (*failure == Failure::directory) {
        return copied ? QStringLiteral("screenshot_directory_copied_error") : QStringLiteral("screenshot_directory_error");
    }
    return copied ? QStringLiteral("screenshot_save_copied_error") : QStringLiteral("screenshot_save_error");
}

ScreenshotWriter::ScreenshotWriter()
    : m_state(std::make_shared<State>())
    , m_executor(std::make_unique<SerialExecutor>(QStringLiteral("ScreenshotWriter")))
{
}

ScreenshotWriter::~ScreenshotWriter() = default;

QFuture<ScreenshotWriter::Result> ScreenshotWriter::save(const QByteArray& png, const ScreenshotOptions& options,
                                                         const QString& title, double position,
                                                         const CancellationToken& cancellation)
{
    return m_executor->run([state = m_state, png, options, title, position, cancellation] {
        std::function<void()> afterWrite;
        {
            QMutexLocker locker(&state->mutex);
            afterWrite = state->afterWrite;
        }
        return saveNow(png, options, title, position, cancellation, afterWrite);
    });
}

QFuture<void> ScreenshotWriter::discard(const QString& file, const std::optional<QByteArray>& bookmark)
{
    return m_executor->run([file, bookmark] { discardNow(file, bookmark); });
}

void ScreenshotWriter::setAfterWriteHookForTesting(std::function<void()> hook)
{
    QMutexLocker locker(&m_state->mutex);
    m_state->afterWrite = std::move(hook);
}

} // namespace quorvel
