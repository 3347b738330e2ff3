#pragma once
// The quit sequence: the library and the downloads may ask the user first; then the main player
// stops (the one step with a time limit, its own), the library's operations end, the private
// space locks and the downloads shut down, in that order; last, the saves that the stores' writers
// still hold reach the disk. Every way of quitting (the menus,
// SIGTERM, the session manager) goes through `requestTermination`.
#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

namespace quorvel {

struct QuitParticipants {
    // Confirmations: empty means "nothing runs, go on".
    std::function<bool()> libraryConfirmQuit;
    std::function<bool()> downloadsConfirmQuit;
    // The main player's shutdown: false when it did not stop in time.
    std::function<QCoro::Task<bool>()> playerShutdown;
    std::function<QCoro::Task<void>()> libraryCancelOperations;
    // Only while a private space exists.
    std::function<bool()> hasPrivateSpace;
    std::function<void()> privateReleaseFileGrants;
    std::function<void()> privateLock;
    std::function<QCoro::Task<void>()> privateAwaitLocking;
    std::function<QCoro::Task<void>()> downloadsShutdown;
    // Ends once every save queued on the stores' writers is on disk.
    std::function<QCoro::Task<void>()> savesWritten;
};

class QuitSequence : public QObject {
    Q_OBJECT
public:
    enum class Reply { cancel, later };

    explicit QuitSequence(QuitParticipants participants, QObject* parent = nullptr);

    // Answers "cancel" when the user refused, else "later": the final answer comes through
    // `replied`. A request while a sequence runs answers "later" and does nothing else.
    Reply requestTermination();
    bool terminating() const { return m_terminating; }

signals:
    // true: the application may end now; false: it keeps running.
    void replied(bool terminate);

private:
    QCoro::Task<void> shutdown();

    QuitParticipants m_participants;
    bool m_terminating = false;
};

} // namespace quorvel
