#pragma once
// The rules of one client operation: which redirects are followed, which authentication
// challenges get the connection's credentials, and how download progress is reported.

#include "webdav/WebDAVConnection.h"

#include <QByteArray>
#include <QNetworkRequest>

#include <functional>
#include <optional>

namespace quorvel {

class WebDAVSessionDelegate {
public:
    // `method` is "PROPFIND" for a listing, "GET" for a download. `progress` is called on the
    // thread that runs the operation.
    WebDAVSessionDelegate(WebDAVConnection connection, QByteArray method, std::function<void(double)> progress);

    const QByteArray& method() const { return m_method; }

    // The request to follow a redirect with, or nothing to stop at the redirect response. Only
    // https without user or password; a listing only inside the server folder; a download may
    // leave it, but then without "Authorization", "Cookie" and "Proxy-Authorization".
    std::optional<QNetworkRequest> redirectedRequest(const QNetworkRequest& proposed) const;

    // The Authorization value that answers the challenges of a 401 for `currentUrl`, or nothing
    // (then the 401 stands). Answered only for the server's own host, port and https, inside the
    // server folder, on the first failure, and only for Basic or Digest.
    std::optional<QByteArray> answerChallenge(const QUrl& currentUrl, const QByteArray& wwwAuthenticate,
                                              int previousFailureCount) const;

    // Download progress: 0 without an announced length, else written / expected, at most 1.
    void didWriteData(qint64 totalWritten, qint64 totalExpected) const;

private:
    WebDAVConnection m_connection;
    QByteArray m_method;
    std::function<void(double)> m_progress;
};

// The request target of an HTTP/1.1 request for `url` (path and query, encoded; "/" at least).
QByteArray webDAVRequestTarget(const QUrl& url);

} // namespace quorvel
