#pragma once
// The executor of an actor: calls run one at a time, in the order they were queued, on one
// thread of the executor's own. Each call answers with a QFuture that the caller awaits
// (co_await on the main thread); an exception thrown by the call comes out of the future.

#include <QFuture>
#include <QPromise>

#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

class QString;

namespace quorvel {

class SerialExecutor {
public:
    explicit SerialExecutor(const QString& name);
    // Runs what is already queued, then stops the thread.
    ~SerialExecutor();
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    template <typename F>
    auto run(F function) -> QFuture<std::invoke_result_t<F&>>
    {
        using R = std::invoke_result_t<F&>;
        auto promise = std::make_shared<QPromise<R>>();
        QFuture<R> future = promise->future();
        promise->start();
        enqueue([promise, fn = std::make_shared<F>(std::move(function))] {
            try {
                if constexpr (std::is_void_v<R>) {
                    (*fn)();
                } else {
                    promise->addResult((*fn)());
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // True on the executor's own thread while one of its calls runs (for entry checks).
    bool isCurrent() const;

    // Blocks until everything queued so far has run (tests, shutdown).
    void waitForIdle();

private:
    void enqueue(std::function<void()> job);

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quorvel
