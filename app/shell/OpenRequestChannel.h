#pragma once
// One running Quorvel per user: a second launch hands its files to the running instance over a
// local socket in the user's runtime folder (owner-only) and ends. Only local file addresses are
// taken; anything else in a request is dropped.
#include <QList>
#include <QObject>
#include <QUrl>

class QLocalServer;

namespace quorvel {

class OpenRequestChannel : public QObject {
    Q_OBJECT
public:
    explicit OpenRequestChannel(QObject* parent = nullptr);
    ~OpenRequestChannel() override;

    // $XDG_RUNTIME_DIR/<bundle identifier>.open when that folder is the user's alone, else the
    // same name in "<bundle identifier>-<uid>" of the temporary folder, made owner-only; empty
    // when that folder is not the user's alone.
    static QString defaultPath();

    // Hands `files` to the instance listening at `path`; true when it acknowledged them. Nothing
    // is sent to a listener that runs as another user.
    static bool sendToRunningInstance(const QString& path, const QList<QUrl>& files, int timeoutMs = 3000);

    // Starts listening at `path`, replacing a socket file that nobody answers on.
    bool listen(const QString& path);

    // The local file addresses of a request line; nothing for a malformed one.
    static std::optional<QList<QUrl>> parseRequest(const QByteArray& line);
    static QByteArray encodeRequest(const QList<QUrl>& files);

signals:
    // A second launch with files.
    void openRequested(const QList<QUrl>& files);
    // A second launch without files (the "reopen" of a running application).
    void reopenRequested();

private:
    QLocalServer* m_server = nullptr;
};

} // namespace quorvel
