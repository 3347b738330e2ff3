/*
 * Suspends a coroutine until a timer or a cancellation wakes it, whichever reaches the application
 * object's thread first. Both callbacks share one sleeper with the coroutine frame, so the later
 * one still finds valid memory, sees `woken` set and does nothing.
 */
#include "downloads/Pause.h"

#include <QCoreApplication>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace quorvel {

namespace {

struct Sleeper {
    std::coroutine_handle<> handle;
    bool woken = false;
};

void wake(const std::shared_ptr<Sleeper>& sleeper)
{
    // `woken` is set before resume(), since the coroutine may run on to its end inside that call.
    if (!sleeper->woken && sleeper->handle) {
        sleeper->woken = true;
        sleeper->handle.resume();
    }
}

// A plain pointer: the frame keeps the sleeper alive (see the note on braced co_await operands).
struct SleepAwaitable {
    Sleeper* sleeper;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { sleeper->handle = handle; }
    void await_resume() const noexcept {}
};

} // namespace

QCoro::Task<bool> pauseFor(std::chrono::milliseconds duration, CancellationToken token)
{
    if (token.isCancelled()) {
        co_return false;
    }
    auto sleeper = std::make_shared<Sleeper>();
    QTimer::singleShot(duration, QCoreApplication::instance(), [sleeper] { wake(sleeper); });
    const auto registration = token.onCancel([sleeper] {
        // Queued, so the coroutine resumes from the event loop and not inside the call that
        // cancelled the token.
        QMetaObject::invokeMethod(QCoreApplication::instance(), [sleeper] { wake(sleeper); }, Qt::QueuedConnection);
    });
    co_await SleepAwaitable{sleeper.get()};
    // The token decides, not the callback that fired: a cancellation just after the timer also
    // answers false.
    co_return !token.isCancelled();
}

QCoro::Task<void> WorkSlice::yield()
{
    auto pause = pauseFor(std::chrono::milliseconds(1));
    co_await std::move(pause);
    m_clock.restart();
}

} // namespace quorvel
