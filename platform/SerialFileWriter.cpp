#include "platform/SerialFileWriter.h"

#include "platform/AtomicFile.h"

#include <QPromise>

#include <cassert>

namespace quorvel {

// A rewrite that waits for its turn: the newest encoder asked for, and the promise that every
// caller who joined it holds the future of.
struct SerialFileWriter::Pending {
    Encoder encode;
    QPromise<void> promise;
    QFuture<void> future;
};

SerialFileWriter::SerialFileWriter(const QString& path, const QString& name)
    : m_path(path), m_executor(name)
{
}

SerialFileWriter::~SerialFileWriter()
{
    m_executor.waitForIdle();
}

QFuture<void> SerialFileWriter::write(Encoder encode)
{
    QFuture<void> future;
    {
        std::lock_guard lock(m_mutex);
        if (m_pending) {
            m_pending->encode = std::move(encode);
            return m_pending->future;
        }
        m_pending = std::make_shared<Pending>();
        m_pending->encode = std::move(encode);
        m_pending->future = m_pending->promise.future();
        m_pending->promise.start();
        future = m_pending->future;
    }
    // One queued call per pending rewrite: it takes whatever the rewrite holds when its turn comes.
    m_executor.run([this] { runPending(); });
    return future;
}

void SerialFileWriter::runPending()
{
    std::shared_ptr<Pending> pending;
    Writer writer;
    {
        std::lock_guard lock(m_mutex);
        pending = std::move(m_pending);
        writer = m_writer;
    }
    assert(pending);
    try {
        const QByteArray bytes = pending->encode();
        const std::error_code error = writer ? writer(m_path, bytes) : atomicReplace(m_path, bytes);
        if (error) {
            throw std::system_error(error, m_path.toStdString());
        }
    } catch (...) {
        pending->promise.setException(std::current_exception());
    }
    pending->promise.finish();
}

QFuture<void> SerialFileWriter::written()
{
    return m_executor.run([] {});
}

void SerialFileWriter::wait(const QFuture<void>& future)
{
    QFuture<void> waited = future;
    waited.waitForFinished(); // rethrows the write's failure
}

std::exception_ptr SerialFileWriter::failureOf(const QFuture<void>& future)
{
    try {
        wait(future);
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

void SerialFileWriter::setWriterForTesting(Writer writer)
{
    std::lock_guard lock(m_mutex);
    m_writer = std::move(writer);
}

} // namespace quorvel
