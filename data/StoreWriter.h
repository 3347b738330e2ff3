#pragma once
// The writer of one store: writes that need not hold up the GUI thread (a playback checkpoint's,
// for one) run on it one at a time, in the order they were queued, on a thread of its own
// (`SerialExecutor`). The store's connection belongs to one side at a time: to the writer while
// anything is queued, to the GUI thread once `waitForWrites()` has returned, so a read or write
// made on the GUI thread after it sees every queued write and never runs beside one.

#include "platform/SerialExecutor.h"

#include <QFuture>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <type_traits>

class QString;

namespace quorvel {

class StoreWriter {
public:
    explicit StoreWriter(const QString& name);
    // Lets every queued write finish.
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Queues `function`; its result, or what it threw, comes out of the future.
    template <typename F>
    auto write(F function) -> QFuture<std::invoke_result_t<F&>>
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_queued;
        }
        return m_executor.run([this, fn = std::move(function)]() mutable {
            // Counted as done before the future answers, so whoever the answer wakes finds the
            // writer idle when nothing else is queued.
            struct Done {
                StoreWriter* writer;
                ~Done() { writer->finished(); }
            } done{this};
            beforeWrite();
            return fn();
        });
    }

    // Nothing queued or running.
    bool isIdle() const;
    // Blocks until every write queued so far has run; at once when none is queued. Not on the
    // writer's own thread.
    void waitForWrites();
    // Finishes once every write queued before it has run (the quit awaits it).
    QFuture<void> written();
    // True on the writer's thread while a write runs.
    bool isCurrent() const { return m_executor.isCurrent(); }

    // Tests: runs on the writer's thread before every write of every writer (so a test can hold
    // the writes back); empty for none.
    static void setBeforeWriteForTesting(std::function<void()> hook);

private:
    void finished();
    static void beforeWrite();

    mutable std::mutex m_mutex;
    std::condition_variable m_idle;
    int m_queued = 0;
    SerialExecutor m_executor;
};

} // namespace quorvel
