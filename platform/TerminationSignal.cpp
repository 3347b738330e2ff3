/*
 * Carries SIGTERM from signal context into the event loop through a non-blocking pipe watched by a
 * socket notifier. The descriptors and the former handler are globals because a signal handler
 * receives no object, which limits the process to one instance at a time. The pipe exists before
 * the handler is installed, and the former handler is back before the pipe closes.
 */
#include "platform/TerminationSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace quorvel {

namespace {

std::atomic<int> g_writeEnd{-1};
int g_readEnd = -1;
struct sigaction g_previous {};

void onSignal(int)
{
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = g_writeEnd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const char byte = 1;
        // A full pipe already holds a pending request.
        (void)::write(fd, &byte, 1);
    }
    errno = saved;
}

} // namespace

TerminationSignal::TerminationSignal(QObject* parent)
    : QObject(parent)
{
    if (g_writeEnd.load() >= 0) {
        throw std::logic_error("TerminationSignal installed twice");
    }
    int fds[2];
    // Non-blocking at both ends: the handler never waits on a full pipe, and the draining loop
    // ends once the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    g_readEnd = fds[0];
    g_writeEnd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, &g_previous);

    m_notifier = new QSocketNotifier(g_readEnd, QSocketNotifier::Read, this);
    // Empties the pipe first, so several signals that arrive before this runs give one
    // requested().
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char buffer[64];
        while (::read(g_readEnd, buffer, sizeof buffer) > 0) {
        }
        emit requested();
    });
}

TerminationSignal::~TerminationSignal()
{
    ::sigaction(SIGTERM, &g_previous, nullptr);
    // Back to -1, which the handler takes as nothing to write to and the constructor as free to
    // install.
    const int writeEnd = g_writeEnd.exchange(-1);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(writeEnd);
    ::close(g_readEnd);
    g_readEnd = -1;
}

} // namespace quorvel
