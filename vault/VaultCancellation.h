#pragma once
// The cancel flag a caller shares with a long store operation: set from any thread, polled by
// the operation; once set it stays set.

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
        std::lock_guard guard(m_state->lock);
        if (m_state->pollsBeforeCancel > 0 && --m_state->pollsBeforeCancel == 0) {
            m_state->cancelled = true;
        }
        return m_state->cancelled;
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
    };
    std::shared_ptr<State> m_state;
};

} // namespace quorvel
