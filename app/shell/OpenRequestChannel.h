#pragma once
// One running Quorvel per data folder: a second launch hands what it was given to the running
// instance over a local socket in the user's runtime folder (owner-only) and ends. Only local
// file addresses are opened; other addresses in a request are reported, never opened.
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QLocalServer;

namespace quorvel {

// What a launch asks of the instance: local files to open, and the arguments that named
// something else (a network address), which are not opened and are reported to the user.
struct OpenRequest {
    QList<QUrl> files;
    QStringList unopened;
    bool isEmpty() const { return files.isEmpty() && unopened.isEmpty(); }
    bool operator==(const OpenRequest&) const = default;
};

class OpenRequestChannel : public QObject {
    Q_OBJECT
public:
    explicit OpenRequestChannel(QObject* parent = nullptr);
    ~OpenRequestChannel() override;

    // $XDG_RUNTIME_DIR/<bundle identifier>.open when that folder is the user's alone, else the
    // same name in "<bundle identifier>-<uid>" of the temporary folder, made owner-only; empty
    // when that folder is not the user's alone.
    static QString defaultPath();

    // The request of a command line: an absolute path is a file whatever it holds (the desktop
    // hands files over as paths), a "file:" address of this computer too; any other address
    // ("smb://", "https://") is unopened; anything else is a path relative to `workingFolder`.
    // Options ("-...") are skipped.
    static OpenRequest requestFromArguments(const QStringList& arguments, const QString& workingFolder);

    enum class HandOver {
        delivered,    // the running instance acknowledged the request
        instanceGone, // no instance holds the data folder any more: this launch may become it
        unreachable,  // an instance holds it but cannot be reached (no channel, or it refused)
    };
    // Hands `request` to the instance listening at `path` and waits for its acknowledgement
    // for as long as the instance lives: a request it has received is never taken back, however
    // long the instance is busy. `instanceHoldsData` answers whether an instance still holds the
    // data folder; while it does, a channel that is not listening yet is tried again for
    // `unreachableAfterMs`. Nothing is sent to a listener that runs as another user.
    static HandOver handOver(const QString& path, const OpenRequest& request,
                             const std::function<bool()>& instanceHoldsData, int unreachableAfterMs = 10000);

    // Starts listening at `path`, replacing a socket file that nobody answers on.
    bool listen(const QString& path);

    // The local file addresses and the unopened arguments of a request line; nothing for a
    // malformed one.
    static std::optional<OpenRequest> parseRequest(const QByteArray& line);
    static QByteArray encodeRequest(const OpenRequest& request);

signals:
    // A second launch with files.
    void openRequested(const QList<QUrl>& files);
    // A second launch given addresses that are not opened.
    void unopenedRequested(const QStringList& arguments);
    // A second launch without anything (the "reopen" of a running application).
    void reopenRequested();

private:
    QLocalServer* m_server = nullptr;
};

} // namespace quorvel
