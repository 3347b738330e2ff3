#include "platform/ChildProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <coroutine>
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace quorvel {

namespace {

// One waiting coroutine. Touched only on the main thread; shared so that whoever wakes it
// first (the exit, a cancellation, the destructor) can do so without the others alive.
struct Waiter {
    std::coroutine_handle<> handle;
    bool woken = false;
    std::optional<ChildProcess::Exit> result;
};

void resumeLater(const std::shared_ptr<Waiter>& waiter, std::optional<ChildProcess::Exit> result)
{
    if (waiter->woken) {
        return;
    }
    waiter->woken = true;
    waiter->result = result;
    // Resume from the event loop, never from inside our own slots: the coroutine may well
    // destroy this object as soon as it runs again.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [waiter] { waiter->handle.resume(); }, Qt::QueuedConnection);
}

// Holds a plain pointer: g++ 12 destroys the members of a braced aggregate used as a
// co_await operand twice (a shared_ptr here freed the waiter early). The frame keeps it alive.
struct WaiterAwaitable {
    Waiter* waiter;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter->handle = handle; }
    void await_resume() const noexcept {}
};

} // namespace

struct ChildProcess::State {
    QProcess process;
    QTimer killTimer;
    bool ownGroup = false;
    bool stderrCaptured = false;
    QString stdoutFile;
    int stdoutDescriptor = -1;
    std::optional<QProcessEnvironment> environment;
    qint64 pid = 0;
    std::optional<Exit> exit;
    QString error;
    std::vector<std::shared_ptr<Waiter>> waiters;
};

ChildProcess::ChildProcess(QObject* parent)
    : QObject(parent)
    , m_state(std::make_unique<State>())
{
    m_state->killTimer.setSingleShot(true);
    connect(&m_state->killTimer, &QTimer::timeout, this, [this] { signalChild(SIGKILL); });
    connect(&m_state->process, &QProcess::readyReadStandardOutput, this, &ChildProcess::readyReadStandardOutput);
    connect(&m_state->process, &QProcess::finished, this,
            [this](int code, QProcess::ExitStatus status) { handleFinished(code, status == QProcess::CrashExit); });
}

ChildProcess::~ChildProcess()
{
    if (isRunning() || (m_state->ownGroup && m_state->killTimer.isActive())) {
        signalChild(SIGKILL);
    }
    m_state->killTimer.stop();
    if (m_state->process.state() != QProcess::NotRunning) {
        m_state->process.waitForFinished(5000);
    }
    for (const auto& waiter : m_state->waiters) {
        resumeLater(waiter, std::nullopt);
    }
}

void ChildProcess::setProgram(const QString& program) { m_state->process.setProgram(program); }
void ChildProcess::setArguments(const QStringList& arguments) { m_state->process.setArguments(arguments); }
void ChildProcess::setWorkingDirectory(const QString& folder) { m_state->process.setWorkingDirectory(folder); }
void ChildProcess::setOwnProcessGroup(bool own) { m_state->ownGroup = own; }
void ChildProcess::setStandardOutputFile(const QString& path) { m_state->stdoutFile = path; }
void ChildProcess::setStandardOutputDescriptor(int descriptor) { m_state->stdoutDescriptor = descriptor; }
void ChildProcess::setStandardErrorCaptured(bool captured) { m_state->stderrCaptured = captured; }

void ChildProcess::setEnvironment(const QStringList& entries)
{
    // An empty QProcessEnvironment means "no variables" (not "inherit") since Qt 6.3.
    QProcessEnvironment environment;
    for (const QString& entry : entries) {
        const qsizetype equals = entry.indexOf(u'=');
        if (equals > 0) {
            environment.insert(entry.left(equals), entry.mid(equals + 1));
        }
    }
    m_state->environment = environment;
}

bool ChildProcess::start()
{
    QProcess& process = m_state->process;
    if (process.state() != QProcess::NotRunning || m_state->exit) {
        m_state->error = QStringLiteral("the process was already started");
        return false;
    }
    if (m_state->environment) {
        process.setProcessEnvironment(*m_state->environment);
    }
    if (!m_state->stdoutFile.isEmpty()) {
        process.setStandardOutputFile(m_state->stdoutFile);
    }
    if (!m_state->stderrCaptured) {
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    const bool ownGroup = m_state->ownGroup;
    const int descriptor = m_state->stdoutDescriptor;
    // No child may outlive us, however we end (a crash or SIGKILL runs no destructor). A group
    // leader gets SIGTERM so that it can take its group along; anything else gets SIGKILL.
    const int deathSignal = ownGroup ? SIGTERM : SIGKILL;
    const pid_t parent = ::getpid();
    // Runs in the child after Qt has set up its channels, just before exec.
    process.setChildProcessModifier([ownGroup, descriptor, deathSignal, parent] {
        if (ownGroup) {
            ::setpgid(0, 0);
        }
        // A parent already gone by now would never send the signal: then go at once.
        if (::prctl(PR_SET_PDEATHSIG, deathSignal) != 0 || ::getppid() != parent) {
            ::_exit(127);
        }
        if (descriptor >= 0 && ::dup2(descriptor, STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
    });
    process.setReadChannel(QProcess::StandardOutput);
    process.start(QIODevice::ReadWrite);
    // fork and exec report back at once; this does not wait for the program to do anything.
    if (!process.waitForStarted(30000)) {
        m_state->error = process.errorString();
        return false;
    }
    m_state->pid = process.processId();
    return true;
}

QString ChildProcess::errorString() const { return m_state->error; }
qint64 ChildProcess::processId() const { return m_state->pid; }
bool ChildProcess::isRunning() const { return m_state->pid > 0 && !m_state->exit; }
std::optional<ChildProcess::Exit> ChildProcess::exit() const { return m_state->exit; }

bool ChildProcess::write(const QByteArray& bytes)
{
    return isRunning() && m_state->process.write(bytes) == bytes.size();
}

void ChildProcess::closeStandardInput() { m_state->process.closeWriteChannel(); }

QByteArray ChildProcess::readAllStandardOutput()
{
    return m_state->stdoutFile.isEmpty() ? m_state->process.readAllStandardOutput() : QByteArray();
}

std::optional<QByteArray> ChildProcess::readLine()
{
    QProcess& process = m_state->process;
    if (!m_state->stdoutFile.isEmpty() || !process.canReadLine()) {
        return std::nullopt;
    }
    QByteArray line = process.readLine();
    if (line.endsWith('\n')) {
        line.chop(1);
    }
    return line;
}

QByteArray ChildProcess::readAllStandardError()
{
    return m_state->stderrCaptured ? m_state->process.readAllStandardError() : QByteArray();
}

void ChildProcess::signalChild(int signal)
{
    if (m_state->pid <= 0) {
        return;
    }
    // Once the leader has been reaped only its group may still exist; a lone child is done.
    if (m_state->ownGroup) {
        ::kill(pid_t(-m_state->pid), signal);
    } else if (!m_state->exit) {
        ::kill(pid_t(m_state->pid), signal);
    }
}

void ChildProcess::terminate(std::chrono::milliseconds grace)
{
    if (!isRunning()) {
        return;
    }
    signalChild(SIGTERM);
    if (!m_state->killTimer.isActive()) {
        m_state->killTimer.start(grace);
    }
}

void ChildProcess::kill()
{
    m_state->killTimer.stop();
    signalChild(SIGKILL);
}

void ChildProcess::handleFinished(int code, bool crashed)
{
    m_state->exit = Exit{code, crashed};
    // A group keeps its pending SIGKILL: members may outlive the leader.
    if (!m_state->ownGroup) {
        m_state->killTimer.stop();
    }
    for (const auto& waiter : m_state->waiters) {
        resumeLater(waiter, m_state->exit);
    }
    m_state->waiters.clear();
    Q_EMIT finished(*m_state->exit);
}

QCoro::Task<std::optional<ChildProcess::Exit>> ChildProcess::waitForExit(CancellationToken token)
{
    if (m_state->exit || !isRunning() || token.isCancelled()) {
        co_return m_state->exit;
    }
    auto waiter = std::make_shared<Waiter>();
    std::erase_if(m_state->waiters, [](const auto& w) { return w->woken; });
    m_state->waiters.push_back(waiter);
    const auto registration = token.onCancel([waiter] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [waiter] {
                if (!waiter->woken) {
                    waiter->woken = true;
                    waiter->handle.resume();
                }
            },
            Qt::QueuedConnection);
    });
    co_await WaiterAwaitable{waiter.get()};
    // `this` may be gone now: only the waiter is used.
    co_return waiter->result;
}

} // namespace quorvel
