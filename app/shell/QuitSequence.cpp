#include "app/shell/QuitSequence.h"

#include <QPointer>

namespace quorvel {

QuitSequence::QuitSequence(QuitParticipants participants, QObject* parent)
    : QObject(parent)
    , m_participants(std::move(participants))
{
}

QuitSequence::Reply QuitSequence::requestTermination()
{
    if (m_terminating) {
        return Reply::later;
    }
    if (m_participants.libraryConfirmQuit && !m_participants.libraryConfirmQuit()) {
        return Reply::cancel;
    }
    if (m_participants.downloadsConfirmQuit && !m_participants.downloadsConfirmQuit()) {
        return Reply::cancel;
    }
    m_terminating = true;
    shutdown();
    return Reply::later;
}

// Nobody awaits this task, so nothing may leave it as an exception: one would be dropped with
// the task and leave `terminating` set, answering every later quit with "later".
QCoro::Task<void> QuitSequence::shutdown()
{
    QPointer<QuitSequence> self(this);
    const QuitParticipants p = m_participants;
    bool stopped = true;
    if (p.playerShutdown) {
        try {
            auto stopping = p.playerShutdown();
            stopped = co_await std::move(stopping);
        } catch (...) {
            // A player that failed to stop counts as one that did not stop in time.
            stopped = false;
        }
        if (!self) {
            co_return;
        }
    }
    if (!stopped) {
        m_terminating = false;
        emit replied(false);
        co_return;
    }
    // The player has stopped; each further step stops its own part. One that fails counts as
    // done, so the parts after it still stop and the confirmed quit still happens.
    if (p.libraryCancelOperations) {
        try {
            auto cancelling = p.libraryCancelOperations();
            co_await std::move(cancelling);
        } catch (...) {
        }
        if (!self) {
            co_return;
        }
    }
    bool hasPrivateSpace = false;
    try {
        hasPrivateSpace = p.hasPrivateSpace && p.hasPrivateSpace();
        if (hasPrivateSpace && p.privateReleaseFileGrants) {
            p.privateReleaseFileGrants();
        }
    } catch (...) {
    }
    if (hasPrivateSpace) {
        try {
            if (p.privateLock) {
                p.privateLock();
            }
            if (p.privateAwaitLocking) {
                auto locking = p.privateAwaitLocking();
                co_await std::move(locking);
            }
        } catch (...) {
        }
        if (!self) {
            co_return;
        }
    }
    if (p.downloadsShutdown) {
        try {
            auto stopping = p.downloadsShutdown();
            co_await std::move(stopping);
        } catch (...) {
        }
        if (!self) {
            co_return;
        }
    }
    // After every step that may still save something (the player's last checkpoint among them).
    if (p.savesWritten) {
        try {
            auto writing = p.savesWritten();
            co_await std::move(writing);
        } catch (...) {
        }
        if (!self) {
            co_return;
        }
    }
    m_terminating = false;
    emit replied(true);
}

} // namespace quorvel
