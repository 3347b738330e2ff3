#pragma once
// The cancel flag a caller shares with a long store operation: set from any thread, polled by
// the operation; once set it stays set.

#include <functional>
#include <memory>
#include <mutex>

namespace quorvel {

class VaultCancellation {
public:
    VaultCancellation() : m_state(std::make_shared<State>()) {}

    // Copies share one flag.
    void cancel() const
    {
        std::lock_guard guard(m_state->lock);
        m_state->cancelled = true;
    }
    bool isCancelled() const
    {
        std::function<void(int)> observer;
        int poll = 0;
        {
            std::lock_guard guard(m_state->lock);
            if (m_state->pollsBeforeCancel > 0 && --m_state->pollsBeforeCancel == 0) {
                m_state->cancelled = true;
            }
            observer = m_state->observer;
            poll = ++m_state->polls;
            if (!observer) {
                return m_state->cancelled;
            }
        }
        observer(poll); // outside the lock: it may cancel
        std::lock_guard guard(m_state->lock);
        return m_state->cancelled;
    }

    // Tests: called with the poll's number (1-based) at every poll, to act at a known step.
    void setPollObserverForTesting(std::function<void(int)> observer) const
    {
        std::lock_guard guard(m_state->lock);
        m_state->observer = std::move(observer);
    }

    // Tests: the n-th poll from now (1-based) sets the flag, so a cancel lands at a known step.
    void cancelAtPollForTesting(int n) const
    {
        std::lock_guard guard(m_state->lock);
        m_state->pollsBeforeCancel = n;
    }

private:
    struct State {
        std::mutex lock;
        bool cancelled = false;
        int pollsBeforeCancel = 0;
        int polls = 0;
        std::function<void(int)> observer;
    };
    std::shared_ptr<State> m_state;
};

} // namespace quorvel
