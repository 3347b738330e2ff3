#pragma once
// A child process as the application starts them: a fixed program and argument list (never a
// shell), exactly the environment given, optionally in a process group of its own; standard
// output read without blocking; stopped with SIGTERM and, after a grace period, SIGKILL.
// A child never outlives the application: when it ends in any way (a crash, SIGKILL), the child
// gets SIGKILL, or SIGTERM when it leads its own process group; such a child must then end its
// whole group itself. The kernel ties that signal to the thread that forked: start children on
// the main thread only, as everything here does.
// Lives on the main thread; awaitable with QCoro.

#include "platform/Cancellation.h"

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvel {

class ChildProcess : public QObject {
    Q_OBJECT
public:
    struct Exit {
        int code = -1;        // the exit status; meaningless when crashed
        bool crashed = false; // ended by a signal
        bool operator==(const Exit&) const = default;
    };

    explicit ChildProcess(QObject* parent = nullptr);
    // A child still running is killed (its group too) and reaped.
    ~ChildProcess() override;

    // Set before start().
    void setProgram(const QString& program);
    void setArguments(const QStringList& arguments);
    // "NAME=value" entries: the child sees these and nothing else (an empty list: no variables).
    void setEnvironment(const QStringList& entries);
    void setWorkingDirectory(const QString& folder);
    // The child calls setpgid(0, 0): signals then go to its whole group. Its parent-death signal
    // is SIGTERM, which it must answer by ending its group.
    void setOwnProcessGroup(bool own);
    // Standard output into this file instead of the pipe (created or truncated).
    void setStandardOutputFile(const QString& path);
    // Standard output into this open descriptor instead of the pipe: the child gets the file the
    // caller opened, whatever its path names by then. The caller keeps it open until start() returns.
    void setStandardOutputDescriptor(int descriptor);
    // Standard error is discarded unless captured.
    void setStandardErrorCaptured(bool captured);

    // Starts the program; false (with errorString()) when it could not be started.
    bool start();
    QString errorString() const;

    qint64 processId() const;
    bool isRunning() const;
    // How it ended, once it has.
    std::optional<Exit> exit() const;

    // Standard input.
    bool write(const QByteArray& bytes);
    void closeStandardInput();

    // What has arrived on standard output so far; never blocks (nothing when it goes to a file).
    QByteArray readAllStandardOutput();
    // One complete line of standard output without its line feed, if one has arrived.
    std::optional<QByteArray> readLine();
    QByteArray readAllStandardError();

    // SIGTERM now (to the group when the child leads one), SIGKILL after `grace` unless it
    // has ended by then. Nothing when it is not running.
    void terminate(std::chrono::milliseconds grace);
    void kill();

    // Resumes when the child has ended (at once when it already has) with how it ended, or
    // with nothing when `token` is cancelled first or the child was never started. Destroying
    // this object kills the child, which ends the wait.
    QCoro::Task<std::optional<Exit>> waitForExit(CancellationToken token = CancellationToken());

Q_SIGNALS:
    void readyReadStandardOutput();
    void finished(quorvel::ChildProcess::Exit exit);

private:
    void handleFinished(int code, bool crashed);
    void signalChild(int signal);
    void wakeWaiters();

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace quorvel
