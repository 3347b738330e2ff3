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

QCoro::Task<void> QuitSequence::shutdown()
{
    QPointer<QuitSequence> self(this);
    const QuitParticipants& p = m_participants;
    if (p.playerShutdown) {
        auto stopping = p.playerShutdown();
        const bool stopped = co_await std::move(stopping);
        if (!self) {
            co_return;
        }
        if (!stopped) {
            m_terminating = false;
            emit replied(false);
            co_return;
        }
    }
    if (p.libraryCancelOperations) {
        auto cancelling = p.libraryCancelOperations();
        co_await std::move(cancelling);
        if (!self) {
            co_return;
        }
    }
    if (p.hasPrivateSpace && p.hasPrivateSpace()) {
        if (p.privateReleaseFileGrants) {
            p.privateReleaseFileGrants();
        }
        if (p.privateLock) {
            p.privateLock();
        }
        if (p.privateAwaitLocking) {
            auto locking = p.privateAwaitLocking();
            co_await std::move(locking);
            if (!self) {
                co_return;
            }
        }
    }
    if (p.downloadsShutdown) {
        auto stopping = p.downloadsShutdown();
        co_await std::move(stopping);
        if (!self) {
            co_return;
        }
    }
    m_terminating = false;
    emit replied(true);
}

} // namespace quorvel
