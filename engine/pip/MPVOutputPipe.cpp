/*
 * Carries a writer's output through a named pipe into a bounded memory buffer. create() makes the
 * FIFO and a detached thread; readLoop() moves bytes from the FIFO to _buffer, and takeUpTo()
 * hands them out and so makes room again. A full buffer holds the writer back, unless cancel() was
 * called, after which bytes are read and dropped. The thread removes the FIFO and sets _closed
 * only after writerDidFinish(). _mutex guards the buffer, flags and counters, and _condition
 * signals their changes.
 */
#include "engine/pip/MPVOutputPipe.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace quorvel {

std::shared_ptr<MPVOutputPipe> MPVOutputPipe::create(int* error)
{
    QByteArray folder = QFile::encodeName(QDir::tempPath() + QStringLiteral("/quorvel-mpv-pipe-XXXXXX"));
    // mkdtemp() replaces the XXXXXX in place, so `folder` holds the real name from here on.
    if (::mkdtemp(folder.data()) == nullptr) {
        if (error) {
            *error = errno;
        }
        return nullptr;
    }
    const QByteArray fifo = folder + "/output.mp4";
    int fd = -1;
    // Opening for both reading and writing doesn't wait for a writer, and as this end also counts
    // as a writer, read() reports no end of file; writerDidFinish() tells it instead.
    if (::mkfifo(fifo.constData(), 0600) != 0
        || (fd = ::open(fifo.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) < 0) {
        // Saved first, as unlink() and rmdir() can overwrite errno.
        const int code = errno;
        ::unlink(fifo.constData());
        ::rmdir(folder.constData());
        if (error) {
            *error = code;
        }
        return nullptr;
    }
    std::shared_ptr<MPVOutputPipe> pipe(new MPVOutputPipe);
    pipe->_directory = QFile::decodeName(folder);
    pipe->_path = QFile::decodeName(fifo);
    pipe->_fd = fd;
    // The thread keeps the pipe alive until it has cleaned up.
    std::thread([pipe] { pipe->readLoop(); }).detach();
    return pipe;
}

MPVOutputPipe::~MPVOutputPipe() = default;

void MPVOutputPipe::readLoop()
{
    QByteArray chunk;
    for (;;) {
        qsizetype want = 65536;
        bool writerFinished = false;
        {
            std::unique_lock locker(_mutex);
            while (!_cancelled && _buffer.size() >= kCapacity) {
                _condition.wait(locker);
            }
            if (!_cancelled) {
                // With 1000 bytes free at most 1000 are read. Only this thread adds to the buffer,
                // so it can't outgrow kCapacity before the append.
                want = std::min<qsizetype>(65536, kCapacity - _buffer.size());
            }
            // Copied before read() is called: if the writer had finished by then and the FIFO is
            // found empty, nothing more can come.
            writerFinished = _writerFinished;
        }
        chunk.resize(want);
        const ssize_t got = ::read(_fd, chunk.data(), size_t(want));
        if (got > 0) {
            std::lock_guard locker(_mutex);
            _received += quint64(got);
            if (_cancelled) {
                _discarded += quint64(got);
            } else {
                _buffer.append(chunk.constData(), got);
                _peak = std::max<quint64>(_peak, quint64(_buffer.size()));
            }
            continue;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            std::lock_guard locker(_mutex);
            if (_failure.isEmpty()) {
                _failure = QStringLiteral("pipe_read_failed");
            }
            // Later bytes are dropped as after cancel(), but what is already buffered stays, and
            // the loop still runs until the writer has finished.
            _cancelled = true;
        }
        if (writerFinished) {
            break;
        }
        // The timeout matters because _condition can't wake poll(): a finished writer is noticed
        // within about 20 ms.
        pollfd entry{_fd, POLLIN, 0};
        ::poll(&entry, 1, 20);
    }
    ::close(_fd);
    _fd = -1;
    const bool removed = ::unlink(QFile::encodeName(_path).constData()) == 0
        && ::rmdir(QFile::encodeName(_directory).constData()) == 0;
    std::lock_guard locker(_mutex);
    if (!removed && _failure.isEmpty()) {
        _failure = QStringLiteral("pipe_cleanup_failed");
    }
    _closed = true;
    _condition.notify_all();
}

QByteArray MPVOutputPipe::takeUpTo(qsizetype count)
{
    std::lock_guard locker(_mutex);
    const qsizetype n = std::min(count, _buffer.size());
    QByteArray taken = _buffer.left(n);
    _buffer.remove(0, n);
    _condition.notify_all();
    return taken;
}

void MPVOutputPipe::cancel()
{
    std::lock_guard locker(_mutex);
    _cancelled = true;
    _discarded += quint64(_buffer.size());
    _buffer.clear();
    _condition.notify_all();
}

void MPVOutputPipe::writerDidFinish()
{
    std::lock_guard locker(_mutex);
    _writerFinished = true;
    _condition.notify_all();
}

// Answers false on timeout. With the buffer full the thread stays waiting even after
// writerDidFinish(), so takeUpTo() or cancel() has to make room first.
bool MPVOutputPipe::waitUntilClosed(double seconds)
{
    std::unique_lock locker(_mutex);
    return _condition.wait_for(locker, std::chrono::duration<double>(seconds), [this] { return _closed; });
}

QVariantMap MPVOutputPipe::metrics()
{
    std::lock_guard locker(_mutex);
    return {
        {QStringLiteral("bufferedBytes"), quint64(_buffer.size())},
        {QStringLiteral("peakBufferedBytes"), _peak},
        {QStringLiteral("capacityBytes"), quint64(kCapacity)},
        {QStringLiteral("receivedBytes"), _received},
        {QStringLiteral("discardedBytes"), _discarded},
        {QStringLiteral("cancelled"), _cancelled},
        {QStringLiteral("closed"), _closed},
        {QStringLiteral("eof"), (_closed && _buffer.isEmpty()) ? 1 : 0},
        {QStringLiteral("failure"), _failure},
    };
}

} // namespace quorvel
