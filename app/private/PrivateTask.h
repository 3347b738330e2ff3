#pragma once
// A handle on a running main-thread task of the private space (an operation, the locking task,
// a timer): others await its end and may ask it to stop. The task itself reads `isCancelled`
// and calls `finish()` once when it has ended. GUI thread only.

#include "platform/Cancellation.h"

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <memory>

namespace quorvel {

class PrivateTask final : public QObject {
    Q_OBJECT

public:
    static std::shared_ptr<PrivateTask> make() { return std::make_shared<PrivateTask>(); }

    bool isFinished() const { return m_finished; }
    bool isCancelled() const { return m_token.isCancelled(); }
    const CancellationToken& token() const { return m_token; }
    void cancel() const { m_token.cancel(); }

    void finish()
    {
        if (m_finished) {
            return;
        }
        m_finished = true;
        emit finished();
    }

    // Ends when the task has finished (at once when it already has).
    static QCoro::Task<void> join(std::shared_ptr<PrivateTask> task)
    {
        while (task && !task->m_finished) {
            auto ended = qCoro(task.get(), &PrivateTask::finished);
            co_await std::move(ended);
        }
    }

signals:
    void finished();

private:
    bool m_finished = false;
    CancellationToken m_token;
};

} // namespace quorvel
