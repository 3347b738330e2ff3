#include "app/shell/OpenRequestChannel.h"

#include "platform/BundleInfo.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr qint64 kMaxRequestBytes = 4 * 1024 * 1024;
constexpr auto kAcknowledgement = "ok\n";
// How long one wait of the second launch lasts before it looks at the instance again.
constexpr int kStepMs = 250;
// How long a connection closed without an answer may precede the end of the instance's lock.
constexpr int kEndingMs = 2000;

// A folder only this user reaches: a real folder (not a link to one), ours, closed to everyone else.
bool isPrivateFolder(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return false;
    }
    return S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

// The process listening on the other end runs as this user.
bool peerIsThisUser(const QLocalSocket& socket)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    const int fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0
        || size != sizeof credentials) {
        return false;
    }
    return credentials.uid == ::geteuid();
}

} // namespace

OpenRequestChannel::OpenRequestChannel(QObject* parent)
    : QObject(parent)
{
}

OpenRequestChannel::~OpenRequestChannel() = default;

QString OpenRequestChannel::defaultPath()
{
    QString identifier = BundleInfo::bundleIdentifier();
    if (identifier.isEmpty()) {
        identifier = QStringLiteral("Playback");
    }
    const QString name = identifier + QStringLiteral(".open");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && isPrivateFolder(runtime)) {
        return runtime + u'/' + name;
    }
    // In the shared temporary folder another user could take the socket's name first: the
    // socket goes into a folder of our own there. One that someone else made, or that is open
    // to others, is not used, and this run then has no channel.
    const QString folder = QDir::tempPath() + u'/' + identifier + u'-' + QString::number(::geteuid());
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    if (!isPrivateFolder(folder)) {
        return QString();
    }
    return folder + u'/' + name;
}

OpenRequest OpenRequestChannel::requestFromArguments(const QStringList& arguments, const QString& workingFolder)
{
    OpenRequest request;
    for (const QString& argument : arguments) {
        if (argument.isEmpty() || argument.startsWith(u'-')) {
            continue;
        }
        if (argument.startsWith(u'/')) {
            request.files << QUrl::fromLocalFile(QDir::cleanPath(argument));
        } else if (argument.startsWith(QStringLiteral("file:"), Qt::CaseInsensitive)) {
            // "file:///path" or "file://localhost/path"; a file on another host is not ours.
            const QUrl url(argument);
            const bool here = url.host().isEmpty() || url.host().compare(u"localhost", Qt::CaseInsensitive) == 0;
            const QString path = url.path(QUrl::FullyDecoded);
            if (url.isValid() && here && path.startsWith(u'/')) {
                request.files << QUrl::fromLocalFile(QDir::cleanPath(path));
            } else {
                request.unopened << argument;
            }
        } else if (argument.contains(QStringLiteral("://"))) {
            request.unopened << argument;
        } else {
            request.files << QUrl::fromLocalFile(QDir::cleanPath(QDir(workingFolder).absoluteFilePath(argument)));
        }
    }
    return request;
}

QByteArray OpenRequestChannel::encodeRequest(const OpenRequest& request)
{
    QJsonArray files;
    for (const QUrl& file : request.files) {
        files.append(file.toString(QUrl::FullyEncoded));
    }
    QJsonObject object{{QStringLiteral("files"), files}};
    if (!request.unopened.isEmpty()) {
        object.insert(QStringLiteral("unopened"), QJsonArray::fromStringList(request.unopened));
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<OpenRequest> OpenRequestChannel::parseRequest(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue files = document.object().value(QStringLiteral("files"));
    const QJsonValue unopened = document.object().value(QStringLiteral("unopened"));
    if (!files.isArray() || !(unopened.isUndefined() || unopened.isArray())) {
        return std::nullopt;
    }
    OpenRequest result;
    for (const QJsonValue& value : files.toArray()) {
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && url.host().isEmpty() && !url.toLocalFile().isEmpty()) {
            result.files.append(url);
        }
    }
    for (const QJsonValue& value : unopened.toArray()) {
        if (value.isString() && !value.toString().isEmpty()) {
            result.unopened.append(value.toString());
        }
    }
    return result;
}

OpenRequestChannel::HandOver OpenRequestChannel::handOver(const QString& path, const OpenRequest& request,
                                                          const std::function<bool()>& instanceHoldsData,
                                                          int unreachableAfterMs)
{
    QElapsedTimer sinceFirstAttempt;
    sinceFirstAttempt.start();
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(kStepMs)) {
            // Nobody listens: no instance, or one that has not started listening yet.
            if (!instanceHoldsData()) {
                return HandOver::instanceGone;
            }
            if (sinceFirstAttempt.elapsed() >= unreachableAfterMs) {
                return HandOver::unreachable;
            }
            QThread::msleep(kStepMs);
            continue;
        }
        // File paths go to no one but ourselves.
        if (!peerIsThisUser(socket)) {
            socket.abort();
            return HandOver::unreachable;
        }
        socket.write(encodeRequest(request));
        socket.flush();
        // The request is the instance's now: its answer is awaited for as long as it lives,
        // however busy (or stopped) it is, since it opens the files once it gets to them.
        QByteArray answer;
        while (!answer.contains('\n') && socket.state() == QLocalSocket::ConnectedState) {
            socket.waitForReadyRead(kStepMs);
            answer += socket.readAll();
        }
        answer += socket.readAll();
        if (answer.contains('\n')) {
            return answer.startsWith(kAcknowledgement) ? HandOver::delivered : HandOver::unreachable;
        }
        // The connection closed without an answer: the instance ended (its lock goes with its
        // last descriptors, a moment after the socket), or it refused the request.
        QElapsedTimer closed;
        closed.start();
        while (closed.elapsed() < kEndingMs) {
            if (!instanceHoldsData()) {
                return HandOver::instanceGone;
            }
            QThread::msleep(kStepMs / 5);
        }
        return HandOver::unreachable;
    }
}

bool OpenRequestChannel::listen(const QString& path)
{
    {
        // Qt replaces an existing socket file when it listens with access options, so ask first
        // whether an instance answers there.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(500)) {
            return false;
        }
    }
    delete m_server;
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a process that ended: nobody answered on it, so take it over.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (socket->bytesAvailable() > kMaxRequestBytes) {
                    socket->abort();
                    return;
                }
                if (!socket->canReadLine()) {
                    return;
                }
                const auto request = parseRequest(socket->readLine(kMaxRequestBytes));
                if (!request) {
                    socket->abort();
                    return;
                }
                socket->write(kAcknowledgement);
                socket->flush();
                socket->disconnectFromServer();
                if (request->isEmpty()) {
                    emit reopenRequested();
                    return;
                }
                if (!request->files.isEmpty()) {
                    emit openRequested(request->files);
                }
                if (!request->unopened.isEmpty()) {
                    emit unopenedRequested(request->unopened);
                }
            });
        }
    });
    return true;
}

} // namespace quorvel
