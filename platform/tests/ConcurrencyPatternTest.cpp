// The pattern every main-thread asynchronous operation follows: a QCoro task on the main
// thread, a cancellation token handed down, and after every co_await a re-check of the
// cancellation, the request generation and the owner.

#include "platform/Cancellation.h"
#include "platform/ChildProcess.h"
#include "platform/testsupport/TaskSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QThread>

#include <qcoro/qcorotimer.h>

#include <csignal>
#include <thread>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

// A stand-in for a model that runs a child process after a short settling delay.
class ProbeModel : public QObject {
public:
    QString result;   // published state
    QString errorKey; // failures the user sees; cancellation is never one
    int generation = 0;
    qint64 childPid = 0;
    bool awaitingChild = false;

    QCoro::Task<void> refresh(CancellationToken token, QString script)
    {
        Q_ASSERT(QThread::currentThread() == thread());
        const int request = ++generation;
        QPointer<ProbeModel> self(this);

        QTimer settle;
        settle.setSingleShot(true);
        settle.start(30ms);
        co_await settle;
        if (!self || self->generation != request) {
            co_return; // replaced or gone: drop quietly
        }
        token.throwIfCancelled();

        ChildProcess child;
        child.setProgram("/bin/sh");
        child.setArguments({"-c", script});
        child.setEnvironment({"PATH=/usr/bin:/bin"});
        if (!child.start()) {
            errorKey = "probe_unavailable";
            co_return;
        }
        child.closeStandardInput();
        childPid = child.processId();
        awaitingChild = true;
        const auto exit = co_await child.waitForExit(token);
        // The child object is ours (in this frame), the model may not be.
        if (!exit) {
            child.terminate(2s);
            co_await child.waitForExit();
            if (self) {
                self->awaitingChild = false;
            }
            throw CancelledError();
        }
        if (!self || self->generation != request) {
            co_return;
        }
        awaitingChild = false;
        token.throwIfCancelled();
        result = QString::fromUtf8(child.readAllStandardOutput()).trimmed();
    }
};

bool gone(qint64 pid)
{
    return pid > 0 && (::kill(pid_t(pid), 0) != 0 || [&] {
               QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
               return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
           }());
}

} // namespace

TEST(ConcurrencyPattern, ChildProcessAndTimerAwaitedWhileCancellationArrives)
{
    // Cancelled from another thread while the child runs: the child is stopped and the task
    // ends with the cancellation error; nothing is published, no message key is set.
    {
        ProbeModel model;
        CancellationToken token;
        auto task = model.refresh(token, "echo started; sleep 30");
        ASSERT_TRUE(test::waitUntil([&] { return model.awaitingChild; }));
        std::thread([token] { token.cancel(); }).join();
        EXPECT_THROW(test::runTask(std::move(task)), CancelledError);
        EXPECT_TRUE(gone(model.childPid));
        EXPECT_EQ(model.result, "");
        EXPECT_EQ(model.errorKey, "");
        EXPECT_FALSE(model.awaitingChild);
    }
    // Cancelled during the timer: the re-check after it stops the task before any child starts.
    {
        ProbeModel model;
        CancellationToken token;
        auto task = model.refresh(token, "echo never");
        token.cancel();
        EXPECT_THROW(test::runTask(std::move(task)), CancelledError);
        EXPECT_EQ(model.childPid, 0);
    }
    // Not cancelled: the result is published.
    {
        ProbeModel model;
        auto done = test::runTask(model.refresh(CancellationToken(), "echo fine"));
        ASSERT_TRUE(done);
        EXPECT_EQ(model.result, "fine");
    }
    // A newer request replaces an older one: the older result is dropped.
    {
        ProbeModel model;
        auto older = model.refresh(CancellationToken(), "sleep 0.2; echo older");
        auto newer = test::runTask(model.refresh(CancellationToken(), "echo newer"));
        ASSERT_TRUE(newer);
        ASSERT_TRUE(test::runTask(std::move(older)));
        EXPECT_EQ(model.result, "newer");
    }
    // The owner goes away while the child runs: the task ends without touching it.
    {
        auto model = std::make_unique<ProbeModel>();
        auto task = model->refresh(CancellationToken(), "sleep 0.2; echo late");
        ASSERT_TRUE(test::waitUntil([&] { return model->awaitingChild; }));
        model.reset();
        EXPECT_TRUE(test::runTask(std::move(task)));
    }
}
