#pragma once
// Test fixtures of the WebDAV client: a test certificate authority with a certificate for
// 127.0.0.1 and localhost (made by the openssl program), and a scripted HTTPS server.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <optional>

namespace quorvel::test {

// Files ca.crt, server.crt, server.key in a temporary folder, made once per test program.
class TestCertificates {
public:
    static const TestCertificates& shared();

    QString folder() const { return m_dir.path(); }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.crt")); }
    QString certificateFile() const { return m_dir.filePath(QStringLiteral("server.crt")); }
    QString keyFile() const { return m_dir.filePath(QStringLiteral("server.key")); }
    QList<QSslCertificate> authority() const;
    bool isValid() const { return m_valid; }

private:
    TestCertificates();
    QTemporaryDir m_dir;
    bool m_valid = false;
};

struct ScriptedRequest {
    QByteArray method;
    QByteArray target;
    QMap<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
    quint16 port = 0; // the server port that received it
};

// An HTTPS server on 127.0.0.1 that answers each request with what the script returns (the
// raw response bytes; the connection is closed after it unless `closesAfterAnswer` is false).
// An empty answer never responds.
class ScriptedServer : public QObject {
    Q_OBJECT
public:
    using Script = std::function<QByteArray(const ScriptedRequest&)>;

    explicit ScriptedServer(Script script);
    quint16 port() const { return m_port; }
    QString origin(const QString& host = QStringLiteral("127.0.0.1")) const;
    QList<ScriptedRequest> requests;
    bool closesAfterAnswer = true;

    static QByteArray response(int status, const QByteArray& reason, const QList<QByteArray>& headers = {},
                               const QByteArray& body = {});

private:
    void serve(QSslSocket* socket);
    Script m_script;
    QSslServer m_server;
    quint16 m_port = 0;
    QHash<QSslSocket*, QByteArray> m_buffers;
};

} // namespace quorvel::test

namespace quorvel::test {

// Debian's Apache with mod_dav and mod_ssl on 127.0.0.1, with a configuration of its own in a
// temporary folder. The folder "dav" is served at "/basic/" (Basic users) and "/digest/"
// (Digest users, realm "digest"); the access log names "%m %U %>s" per request.
class ApacheServer {
public:
    // user -> password, for both kinds of authentication.
    explicit ApacheServer(const QMap<QString, QString>& users);
    ~ApacheServer();
    ApacheServer(const ApacheServer&) = delete;
    ApacheServer& operator=(const ApacheServer&) = delete;

    static bool isInstalled();
    bool isRunning() const { return m_running; }
    QString failure() const { return m_failure; }
    quint16 port() const { return m_port; }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QString davFolder() const { return m_root.filePath(QStringLiteral("dav")); }
    // Access log lines written so far (the server writes them as each request ends).
    QStringList accessLog() const;

private:
    QTemporaryDir m_root;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_failure;
    qint64 m_pid = 0;
};

} // namespace quorvel::test
