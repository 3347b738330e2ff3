#include "app/shell/OpenRequestChannel.h"

#include "platform/BundleInfo.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvel {

namespace {

constexpr qint64 kMaxRequestBytes = 4 * 1024 * 1024;
constexpr auto kAcknowledgement = "ok\n";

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

QByteArray OpenRequestChannel::encodeRequest(const QList<QUrl>& files)
{
    QJsonArray array;
    for (const QUrl& file : files) {
        array.append(file.toString(QUrl::FullyEncoded));
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("files"), array}}).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QList<QUrl>> OpenRequestChannel::parseRequest(const QByteArray& line)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonValue files = document.object().value(QStringLiteral("files"));
    if (!files.isArray()) {
        return std::nullopt;
    }
    QList<QUrl> result;
    for (const QJsonValue& value : files.toArray()) {
        const QUrl url(value.toString(), QUrl::StrictMode);
        if (url.isValid() && url.isLocalFile() && url.host().isEmpty() && !url.toLocalFile().isEmpty()) {
            result.append(url);
        }
    }
    return result;
}

bool OpenRequestChannel::sendToRunningInstance(const QString& path, const QList<QUrl>& files, int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        return false;
    }
    // File paths go to no one but ourselves.
    if (!peerIsThisUser(socket)) {
        socket.abort();
        return false;
    }
    socket.write(encodeRequest(files));
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return false;
    }
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return false;
        }
        answer += socket.readAll();
    }
    return answer.startsWith(kAcknowledgement);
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
                const auto files = parseRequest(socket->readLine(kMaxRequestBytes));
                if (!files) {
                    socket->abort();
                    return;
                }
                socket->write(kAcknowledgement);
                socket->flush();
                socket->disconnectFromServer();
                if (files->isEmpty()) {
                    emit reopenRequested();
                } else {
                    emit openRequested(*files);
                }
            });
        }
    });
    return true;
}

} // namespace quorvel
