#include "platform/SerialExecutor.h"

#include <QString>
#include <QThreadPool>

namespace quorvel {

namespace {
thread_local const SerialExecutor* runningExecutor = nullptr;
}

struct SerialExecutor::State {
    QThreadPool pool;
};

SerialExecutor::SerialExecutor(const QString& name)
    : m_state(std::make_unique<State>())
{
    // One thread, kept while idle: calls are serial and in queue order (all share one priority).
    m_state->pool.setObjectName(name);
    m_state->pool.setMaxThreadCount(1);
    m_state->pool.setExpiryTimeout(-1);
}

SerialExecutor::~SerialExecutor()
{
    m_state->pool.waitForDone();
}

void SerialExecutor::enqueue(std::function<void()> job)
{
    m_state->pool.start([this, job = std::move(job)] {
        runningExecutor = this;
        job();
        runningExecutor = nullptr;
    });
}

bool SerialExecutor::isCurrent() const
{
    return runningExecutor == this;
}

void SerialExecutor::waitForIdle()
{
    m_state->pool.waitForDone();
}

} // namespace quorvel
