#pragma once
// Explicit cancellation: a token is a cheap, copyable handle on one shared flag. The owner of
// an operation keeps a copy and calls cancel(); the operation checks isCancelled() between its
// steps (after every co_await) and ends with CancelledError, never with a message key.

#include <exception>
#include <functional>
#include <memory>
#include <stop_token>

namespace quorvel {

class CancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

class CancellationToken {
public:
    CancellationToken() = default; // a fresh, not cancelled flag

    // Sets the flag (any thread; idempotent) and runs the registered callbacks.
    void cancel() const { m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }
    // Throws CancelledError when cancelled.
    void throwIfCancelled() const
    {
        if (isCancelled()) {
            throw CancelledError();
        }
    }

    // Runs `callback` once when the token is cancelled: on the cancelling thread, or at once
    // here when it already is. Destroying the returned handle unregisters it (and waits for a
    // run in progress on another thread). Keep callbacks short: post to your own thread.
    using Callback = std::stop_callback<std::function<void()>>;
    [[nodiscard]] std::unique_ptr<Callback> onCancel(std::function<void()> callback) const
    {
        return std::make_unique<Callback>(m_source.get_token(), std::move(callback));
    }

private:
    mutable std::stop_source m_source;
};

} // namespace quorvel
