/*
 * Keeps a count of queued writes that other threads can wait on. write() raises it before handing
 * the task over, finished() lowers it when the task ends, and waitForWrites() sleeps until it is
 * zero.
 */
#include "data/StoreWriter.h"

#include <QString>

namespace quorvel {

namespace {
std::mutex hookMutex;
std::function<void()> beforeWriteHook;
} // namespace

void StoreWriter::setBeforeWriteForTesting(std::function<void()> hook)
{
    std::lock_guard lock(hookMutex);
    beforeWriteHook = std::move(hook);
}

void StoreWriter::beforeWrite()
{
    std::function<void()> hook;
    {
        std::lock_guard lock(hookMutex);
        // Copied so that the hook runs without the mutex; one that blocks would otherwise stall
        // other writers here.
        hook = beforeWriteHook;
    }
    if (hook) {
        hook();
    }
}

StoreWriter::StoreWriter(const QString& name)
    : m_executor(name)
{
}

StoreWriter::~StoreWriter()
{
    waitForWrites();
}

void StoreWriter::finished()
{
    std::lock_guard lock(m_mutex);
    if (--m_queued == 0) {
        m_idle.notify_all();
    }
}

bool StoreWriter::isIdle() const
{
    std::lock_guard lock(m_mutex);
    return m_queued == 0;
}

void StoreWriter::waitForWrites()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queued == 0; });
}

QFuture<void> StoreWriter::written()
{
    return write([] {});
}

} // namespace quorvel
