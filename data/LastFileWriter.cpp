/*
 * Puts a writer queue in front of the bookmark store: saving becomes a queued task, loading and
 * clearing drain the queue and then use the store on the calling thread.
 */
#include "data/LastFileWriter.h"

#include "platform/ThreadCheck.h"

namespace quorvel {

LastFileWriter::LastFileWriter(const QString& directory)
    : m_store(directory)
    , m_writer(QStringLiteral("LastFileWriter"))
{
}

std::optional<QByteArray> LastFileWriter::load() const
{
    requireMainThread("LastFileWriter");
    m_writer.waitForWrites();
    return m_store.load();
}

QFuture<void> LastFileWriter::save(const QByteArray& bookmark)
{
    requireMainThread("LastFileWriter");
    // The task owns copies of the store and the bytes, so it needs neither this object's store nor
    // the caller's buffer.
    return m_writer.write([store = m_store, bookmark] { store.save(bookmark); });
}

void LastFileWriter::clear()
{
    requireMainThread("LastFileWriter");
    m_writer.waitForWrites();
    m_store.clear();
}

} // namespace quorvel
