/*
 * Serves one segment store over HTTP on a loopback port. start() opens the listener and hands it
 * to a thread that accepts a connection, answers its request in serve() and closes it before
 * taking the next. _running is the shared stop signal: the accept, receive and send loops poll it
 * under _lock, and stop() or the destructor clears it. The loop announces its end through
 * _loopEnded, which stop() waits on, while the destructor joins the thread.
 */
#include "engine/pip/ProbeLoopbackServer.h"

#include "platform/Clock.h"
#include "engine/pip/ProbeSegmentStore.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvel {

namespace {

// -1 leaves the decision to the command line, 0 forces the log off and 1 forces it on, for every
// server in the process.
std::atomic<int> validationOverride{-1};

constexpr qsizetype kMaxHead = 8192;

timeval quarterSecond()
{
    timeval tv{};
    tv.tv_usec = 250000;
    return tv;
}

} // namespace

ProbeLoopbackServer::ProbeLoopbackServer(std::shared_ptr<ProbeSegmentStore> store)
    : _store(std::move(store))
{
}

ProbeLoopbackServer::~ProbeLoopbackServer()
{
    {
        // The lock must be released before the join: the thread takes it in running() and would
        // otherwise never finish.
        std::lock_guard locker(_lock);
        _running = false;
    }
    if (_thread.joinable()) {
        _thread.join();
    }
}

void ProbeLoopbackServer::setValidationLoggingForTesting(int enabled)
{
    validationOverride = enabled;
}

bool ProbeLoopbackServer::validationLogging() const
{
    const int forced = validationOverride.load();
    return forced >= 0 ? forced != 0 : _argumentsAskForLog;
}

bool ProbeLoopbackServer::start(int* error)
{
    // The thread stays joinable after stop(), so an instance that has started once can't be
    // started again.
    if (_thread.joinable()) {
        return false;
    }
    // Read here, on the caller's thread, not on the connection thread.
    _argumentsAskForLog = QCoreApplication::instance() != nullptr
        && QCoreApplication::arguments().contains(QStringLiteral("--validation-rate-interactions"));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        if (error) {
            *error = errno;
        }
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() reads it back for playlistURL().
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 4) != 0) {
        // Saved first because close() may overwrite errno.
        const int code = errno;
        ::close(listener);
        if (error) {
            *error = code;
        }
        return false;
    }
    socklen_t length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return false;
    }
    _port = ntohs(address.sin_port);
    ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard locker(_lock);
        // Set before the thread exists; otherwise acceptLoop() could see false and leave at once.
        _running = true;
        _loopEnded = false;
    }
    _thread = std::thread([this, listener] { acceptLoop(listener); });
    return true;
}

quint64 ProbeLoopbackServer::requests() const
{
    std::lock_guard locker(_lock);
    return _requests;
}

bool ProbeLoopbackServer::running() const
{
    std::lock_guard locker(_lock);
    return _running;
}

QString ProbeLoopbackServer::playlistURL() const
{
    return QStringLiteral("http://127.0.0.1:%1%2/live.m3u8").arg(_port).arg(_store->sessionPath());
}

bool ProbeLoopbackServer::stop()
{
    // wait_for releases _lock while it waits, so the loop can read _running and set _loopEnded.
    // Before any start _loopEnded is true and the call returns at once.
    std::unique_lock locker(_lock);
    _running = false;
    return _loopEndedCondition.wait_for(locker, std::chrono::seconds(2), [this] { return _loopEnded; });
}

void ProbeLoopbackServer::acceptLoop(int listener)
{
    while (running()) {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        // The listener is non-blocking, so a client that vanished after poll() yields -1 here
        // instead of a stuck thread.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            serve(fd);
            ::close(fd);
        }
    }
    ::close(listener);
    // The listener is closed before the end is announced, so once stop() returns true the port no
    // longer accepts connections.
    std::lock_guard locker(_lock);
    _loopEnded = true;
    _loopEndedCondition.notify_all();
}

std::optional<ProbeLoopbackServer::Request> ProbeLoopbackServer::parseRequestHead(const QByteArray& head)
{
    const QString text = QString::fromLatin1(head);
    const QString firstLine = text.left(text.indexOf(QStringLiteral("\r\n")));
    // "GET /live.m3u8 HTTP/1.1" gives three parts and the path is the second; a doubled space
    // gives four and is refused.
    const QStringList parts = firstLine.split(QLatin1Char(' '));
    if (parts.size() == 3 && (parts[0] == QStringLiteral("GET") || parts[0] == QStringLiteral("HEAD"))) {
        return Request{parts[0] == QStringLiteral("HEAD"), parts[1]};
    }
    return std::nullopt;
}

void ProbeLoopbackServer::serve(int fd)
{
    const timeval timeout = quarterSecond();
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);

    QByteArray head;
    bool complete = false;
    const double headDeadline = SystemClock::shared().uptime() + 1.0;
    while (running() && SystemClock::shared().uptime() < headDeadline) {
        char chunk[1024];
        // Keeps the head within the limit: with 7900 bytes held, at most 292 more are read.
        const size_t want = size_t(std::min<qsizetype>(1024, kMaxHead - head.size()));
        const ssize_t got = ::recv(fd, chunk, want, 0);
        // A closed connection, an error or 250 ms of silence ends the exchange without a reply.
        if (got <= 0) {
            return;
        }
        head.append(chunk, got);
        if (head.contains("\r\n\r\n")) {
            complete = true;
            break;
        }
        if (head.size() >= kMaxHead) {
            return;
        }
    }
    if (!complete) {
        return;
    }

    int status = 405;
    QByteArray reason = "Unavailable";
    QString contentType = QStringLiteral("text/plain");
    QByteArray body;
    QString path;
    bool isHead = false;
    if (const std::optional<Request> request = parseRequestHead(head)) {
        isHead = request->isHead;
        path = request->path;
        if (auto found = _store->bodyForPath(path, contentType)) {
            status = 200;
            reason = "OK";
            body = *found;
        } else {
            status = 404;
        }
    }
    // Content-Length gives the body's size for HEAD too, although the body is then left out.
    QByteArray response = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\nContent-Type: "
        + contentType.toLatin1() + "\r\nContent-Length: " + QByteArray::number(body.size())
        + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (!isHead && status == 200) {
        response += body;
    }

    qsizetype sent = 0;
    const double sendDeadline = SystemClock::shared().uptime() + 1.0;
    while (sent < response.size() && running() && SystemClock::shared().uptime() < sendDeadline) {
        // send() may take part of the data, so the loop resumes at the sent offset. MSG_NOSIGNAL
        // turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n = ::send(fd, response.constData() + sent, size_t(response.size() - sent), MSG_NOSIGNAL);
        if (n < 1) {
            break;
        }
        sent += n;
    }
    {
        // Counts 404, 405 and cut-short replies as well, but not connections dropped before a
        // complete head.
        std::lock_guard locker(_lock);
        _requests += 1;
    }

    if (validationLogging() && !head.toLower().contains("python-urllib")) {
        QJsonObject line{
            {QStringLiteral("event"), QStringLiteral("hls_response")},
            {QStringLiteral("wall"), SystemClock::shared().uptime()},
            {QStringLiteral("path"), status == 405 ? QString() : path},
            {QStringLiteral("status"), status},
            {QStringLiteral("bytesSent"), double(sent)},
            {QStringLiteral("responseBytes"), double(response.size())},
        };
        if (contentType == QStringLiteral("application/vnd.apple.mpegurl")) {
            auto decoder = QStringDecoder(QStringDecoder::Utf8);
            // Decoding happens when the result is converted to a QString, so hasError() is
            // meaningful only after this assignment.
            QString playlist = decoder(body);
            line.insert(QStringLiteral("playlist"), decoder.hasError() ? QString() : playlist);
        }
        QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n";
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n = ::write(STDERR_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
            if (n <= 0) {
                break;
            }
            written += n;
        }
    }
}

} // namespace quorvel
