/*
 * Gives WebDAV client tests real TLS servers on the loopback address: one answers from a script
 * inside the test process, the other is an Apache child process. Both present the server
 * certificate that openssl makes on first use, signed by a throwaway authority, so a client has to
 * add that authority to accept them. The scripted server collects bytes per socket until a request
 * is complete, records it and sends back what the script returns. The Apache server writes its
 * whole setup into a temporary folder, starts the process, waits for a verified TLS handshake and
 * stops the process on destruction.
 */
#include "webdav/tests/WebDAVTestSupport.h"

#include <QFile>
#include <QProcess>
#include <QSslConfiguration>

namespace quorvel::test {

namespace {

// Runs in `folder`, so the arguments can use bare file names. Error output is merged into the
// normal output, so the warning shows what openssl complained about.
bool runOpenssl(const QString& folder, const QStringList& arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // `waitForFinished` is also false when the program could not start; the exit status is checked
    // before the code because the code means nothing after a crash.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("openssl %s failed: %s", qPrintable(arguments.join(u' ')), process.readAll().constData());
        return false;
    }
    return true;
}

} // namespace

const TestCertificates& TestCertificates::shared()
{
    static TestCertificates instance;
    return instance;
}

// Makes the authority, then a server key with a signing request, then the signed certificate. Each
// step reads files of the one before, so the chain stops at the first failure and `m_valid` stays
// false.
TestCertificates::TestCertificates()
{
    const QString d = m_dir.path();
    QFile extensions(m_dir.filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)) {
        return;
    }
    extensions.write("subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
                     "extendedKeyUsage=serverAuth\n");
    extensions.close();
    // `-nodes` leaves the keys unencrypted, so the servers can load them without a passphrase. The
    // key type must agree with `QSsl::Ec` in `ScriptedServer`.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    m_valid = runOpenssl(d, QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                                + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                              QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("3"),
                                              QStringLiteral("-subj"), QStringLiteral("/CN=Quorvel Test CA")})
        && runOpenssl(d, QStringList{QStringLiteral("req")} + ec
                             + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                           QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
        && runOpenssl(d, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                          QStringLiteral("-CA"), QStringLiteral("ca.crt"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                          QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.crt"),
                          QStringLiteral("-days"), QStringLiteral("3"), QStringLiteral("-extfile"), QStringLiteral("server.ext")});
}

QList<QSslCertificate> TestCertificates::authority() const
{
    return QSslCertificate::fromPath(caFile());
}

ScriptedServer::ScriptedServer(Script script) : m_script(std::move(script))
{
    const auto& certificates = TestCertificates::shared();
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate::fromPath(certificates.certificateFile()).value(0));
    QFile keyFile(certificates.keyFile());
    keyFile.open(QIODevice::ReadOnly);
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    m_server.setSslConfiguration(tls);
    connect(&m_server, &QTcpServer::pendingConnectionAvailable, this, [this] {
        while (m_server.hasPendingConnections()) {
            serve(qobject_cast<QSslSocket*>(m_server.nextPendingConnection()));
        }
    });
    // Port 0 lets the system choose a free port, so the real number can only be read after
    // `listen`.
    m_server.listen(QHostAddress::LocalHost, 0);
    m_port = m_server.serverPort();
}

QString ScriptedServer::origin(const QString& host) const
{
    return QStringLiteral("https://%1:%2").arg(host).arg(m_port);
}

// Adds a Content-Length unless the headers already give one or a Transfer-Encoding, so a script
// can state a length that differs from the body. With no headers and the body "hi" it adds
// "Content-Length: 2".
QByteArray ScriptedServer::response(int status, const QByteArray& reason, const QList<QByteArray>& headers,
                                    const QByteArray& body)
{
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\n";
    bool hasLength = false;
    for (const auto& header : headers) {
        out += header + "\r\n";
        hasLength = hasLength || header.toLower().startsWith("content-length:") || header.toLower().startsWith("transfer-encoding:");
    }
    if (!hasLength) {
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    }
    return out + "Connection: close\r\n\r\n" + body;
}

void ScriptedServer::serve(QSslSocket* socket)
{
    if (!socket) {
        return;
    }
    socket->setParent(this);
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    // A request may arrive in several pieces, so each signal appends to the socket's buffer and
    // returns until the head and the announced body are there.
    connect(socket, &QSslSocket::readyRead, this, [this, socket] {
        QByteArray& buffer = m_buffers[socket];
        buffer += socket->readAll();
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0) {
            return;
        }
        ScriptedRequest request;
        const auto lines = buffer.left(headEnd).split('\n');
        const auto requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0) {
                request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
            }
        }
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        // The 4 is the blank line's "\r\n\r\n". With `headEnd` 100 and a length of 5, the request
        // is complete at 109 bytes.
        if (buffer.size() < headEnd + 4 + length) {
            return;
        }
        request.body = buffer.mid(headEnd + 4, length);
        request.port = m_port;
        // `buffer` refers into this hash and must not be used from here on; the body was copied
        // out above.
        m_buffers.remove(socket);
        // Recorded before the script runs, so requests that get no answer are listed too.
        requests.append(request);
        const QByteArray answer = m_script(request);
        if (answer.isEmpty()) {
            return; // keep the client waiting
        }
        socket->write(answer);
        if (closesAfterAnswer) {
            // Closes only after the pending bytes are written, so the answer is not cut short.
            socket->disconnectFromHost();
        }
    });
    connect(socket, &QObject::destroyed, this, [this, socket] { m_buffers.remove(socket); });
}

} // namespace quorvel::test

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QTcpServer>
#include <QThread>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace quorvel::test {

namespace {

const QString apacheBinary = QStringLiteral("/usr/sbin/apache2");
const QString modules = QStringLiteral("/usr/lib/apache2/modules/");

// Apache needs a fixed number in its configuration, so the system picks one here; the probe gives
// it up again on return.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

bool ApacheServer::isInstalled() { return QFile::exists(apacheBinary) && QFile::exists(modules + "mod_dav_fs.so"); }

// Does not throw on failure: `isRunning` stays false and `failure` gives the reason.
ApacheServer::ApacheServer(const QMap<QString, QString>& users)
{
    const auto& certificates = TestCertificates::shared();
    if (!certificates.isValid() || !m_root.isValid()) {
        m_failure = QStringLiteral("no certificates or folder");
        return;
    }
    const QString root = m_root.path();
    QDir(root).mkpath(QStringLiteral("dav"));
    QDir(root).mkpath(QStringLiteral("run"));
    QByteArray basic;
    QByteArray digest;
    for (auto it = users.begin(); it != users.end(); ++it) {
        const QByteArray user = it.key().toUtf8();
        const QByteArray password = it.value().toUtf8();
        basic += user + ":{SHA}" + QCryptographicHash::hash(password, QCryptographicHash::Sha1).toBase64() + "\n";
        // The hash covers user, realm and password, so the realm "digest" must equal the
        // `AuthName` of the digest location below, or those logins fail.
        digest += user + ":digest:" + QCryptographicHash::hash(user + ":digest:" + password, QCryptographicHash::Md5).toHex() + "\n";
    }
    m_port = freePort();
    QByteArray config;
    config += "ServerRoot \"" + root.toUtf8() + "\"\n";
    config += "ServerName 127.0.0.1\n";
    config += "Listen 127.0.0.1:" + QByteArray::number(m_port) + "\n";
    config += "PidFile \"" + root.toUtf8() + "/run/httpd.pid\"\n";
    config += "DefaultRuntimeDir \"" + root.toUtf8() + "/run\"\n";
    config += "ErrorLog \"" + root.toUtf8() + "/error.log\"\nLogLevel warn\n";
    for (const char* module : {"mpm_event", "authn_core", "authn_file", "authz_core", "authz_user", "auth_basic",
                               "auth_digest", "alias", "dav", "dav_fs", "ssl", "socache_shmcb"}) {
        // "dav_fs" becomes "LoadModule dav_fs_module /usr/lib/apache2/modules/mod_dav_fs.so".
        // "dav" stays ahead of "dav_fs", which builds on it.
        config += "LoadModule " + QByteArray(module) + "_module " + modules.toUtf8() + "mod_" + module + ".so\n";
    }
    config += "LogFormat \"%m %U %>s\" counted\nCustomLog \"" + root.toUtf8() + "/access.log\" counted\n";
    if (::geteuid() == 0) {
        config += "User nobody\nGroup nogroup\n";
    }
    // One process with 16 threads; `MaxRequestWorkers` is held to `ServerLimit` times
    // `ThreadsPerChild`, here 1 × 16.
    config += "KeepAlive On\nStartServers 1\nServerLimit 1\nThreadsPerChild 16\nMaxRequestWorkers 16\n";
    config += "SSLEngine on\nSSLCertificateFile \"" + certificates.certificateFile().toUtf8() + "\"\n";
    config += "SSLCertificateKeyFile \"" + certificates.keyFile().toUtf8() + "\"\n";
    config += "SSLSessionCache \"shmcb:" + root.toUtf8() + "/run/ssl_scache(512000)\"\n";
    config += "DavLockDB \"" + root.toUtf8() + "/run/DavLock\"\n";
    config += "DocumentRoot \"" + root.toUtf8() + "/dav\"\n";
    config += "<Directory />\n  Require all denied\n</Directory>\n";
    // Both paths lead to the same folder, so a file stored through one is visible through the
    // other; only the login method differs.
    config += "Alias /basic \"" + root.toUtf8() + "/dav\"\nAlias /digest \"" + root.toUtf8() + "/dav\"\n";
    config += "<Directory \"" + root.toUtf8() + "/dav\">\n  Dav On\n  Require valid-user\n</Directory>\n";
    config += "<Location /basic/>\n  AuthType Basic\n  AuthName basic\n  AuthBasicProvider file\n  AuthUserFile \"" + root.toUtf8()
        + "/users.basic\"\n</Location>\n";
    config += "<Location /digest/>\n  AuthType Digest\n  AuthName digest\n  AuthDigestProvider file\n  AuthUserFile \""
        + root.toUtf8() + "/users.digest\"\n</Location>\n";
    if (!writeFile(root + "/httpd.conf", config) || !writeFile(root + "/users.basic", basic)
        || !writeFile(root + "/users.digest", digest)) {
        m_failure = QStringLiteral("cannot write the configuration");
        return;
    }
    // The workers run as nobody when we are root: they must read the tree.
    for (const QString& path : {root, root + "/dav", root + "/run"}) {
        // Qt's flags use one hex digit each for owner, user, group and others, so this is read,
        // write and search for everyone, not an octal mode. Workers also write here, for uploads
        // and the lock database.
        QFile::setPermissions(path, QFileDevice::Permissions(0x7777));
    }
    for (const QString& path : {root + "/users.basic", root + "/users.digest", root + "/httpd.conf"}) {
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }

    // `-DFOREGROUND` keeps Apache from detaching, so this pid stays the one to wait for and
    // signal. If `execl` fails, `_exit` skips the copied process's static destructors, which would
    // delete the shared certificate folder.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const QByteArray conf = (root + "/httpd.conf").toUtf8();
        const QByteArray binary = apacheBinary.toUtf8();
        ::execl(binary.constData(), binary.constData(), "-f", conf.constData(), "-DFOREGROUND", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    m_pid = pid;
    QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The child has been reaped, so the destructor must not signal this pid, which the
            // system may reuse.
            m_pid = 0;
            QFile log(root + "/error.log");
            log.open(QIODevice::ReadOnly);
            m_failure = QStringLiteral("apache exited: ") + QString::fromUtf8(log.readAll());
            return;
        }
        QSslSocket probe;
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(certificates.authority());
        probe.setSslConfiguration(tls);
        probe.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_port);
        probe.setPeerVerifyName(QStringLiteral("127.0.0.1"));
        // The handshake verifies the certificate against the test authority, so running means that
        // a client trusting it can connect.
        if (probe.waitForEncrypted(1000)) {
            m_running = true;
            return;
        }
        QThread::msleep(100);
    }
    // The process is still alive here; `m_pid` stays set so that the destructor ends it.
    m_failure = QStringLiteral("apache did not answer");
}

// Runs before `m_root` is destroyed, so Apache is gone before its folder is removed. It gets 10
// seconds to end by itself, then is killed and reaped.
ApacheServer::~ApacheServer()
{
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGTERM);
        QDeadlineTimer deadline(10000);
        int status = 0;
        while (::waitpid(pid_t(m_pid), &status, WNOHANG) == 0) {
            if (deadline.hasExpired()) {
                ::kill(pid_t(m_pid), SIGKILL);
                ::waitpid(pid_t(m_pid), &status, 0);
                break;
            }
            QThread::msleep(50);
        }
    }
}

// An unreadable log and one without requests both give an empty list.
QStringList ApacheServer::accessLog() const
{
    QFile log(m_root.filePath(QStringLiteral("access.log")));
    if (!log.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace quorvel::test
