/*
 * Decides how one operation reacts to a redirect, a 401 and arriving bytes, without sending
 * anything itself. WebDAVTransfer asks redirectedRequest about a Location and answerChallenge
 * about a 401; an empty optional from either leaves the response at hand as the final one. The
 * methods are const and keep no count, so limits on hops and retries rest with the caller. The
 * method name given at construction selects the redirect rule and also enters the challenge
 * answer.
 */
#include "webdav/WebDAVSessionDelegate.h"

#include "webdav/WebDAVChallenge.h"

#include <algorithm>

namespace quorvel {

WebDAVSessionDelegate::WebDAVSessionDelegate(WebDAVConnection connection, QByteArray method,
                                             std::function<void(double)> progress)
    : m_connection(std::move(connection)), m_method(std::move(method)), m_progress(std::move(progress))
{
}

std::optional<QNetworkRequest> WebDAVSessionDelegate::redirectedRequest(const QNetworkRequest& proposed) const
{
    const QUrl url = proposed.url();
    if (!url.isValid() || url.isEmpty()) {
        return std::nullopt;
    }
    if (url.scheme().toLower() != QStringLiteral("https")) {
        return std::nullopt;
    }
    // The authority text is searched too, because an at sign can stand there with nothing around
    // it, and then user name and password are both empty.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@')) {
        return std::nullopt;
    }
    const bool inside = m_connection.contains(url);
    if (m_method == "GET" || inside) {
        QNetworkRequest request = proposed;
        // Reached with GET alone. A null value makes QNetworkRequest drop the header.
        if (!inside) {
            for (const char* header : {"Authorization", "Cookie", "Proxy-Authorization"}) {
                request.setRawHeader(header, QByteArray());
            }
        }
        return request;
    }
    return std::nullopt;
}

std::optional<QByteArray> WebDAVSessionDelegate::answerChallenge(const QUrl& currentUrl, const QByteArray& wwwAuthenticate,
                                                                 int previousFailureCount) const
{
    const QUrl& server = m_connection.server();
    if (server.host().isEmpty() || currentUrl.host().toLower() != server.host().toLower()) {
        return std::nullopt;
    }
    const int serverPort = server.port() < 0 ? 443 : server.port();
    const int port = currentUrl.port() < 0 ? (currentUrl.scheme().toLower() == QStringLiteral("https") ? 443 : 80)
                                           : currentUrl.port();
    if (port != serverPort) {
        return std::nullopt;
    }
    if (currentUrl.scheme().toLower() != QStringLiteral("https")) {
        return std::nullopt;
    }
    if (!m_connection.contains(currentUrl)) {
        return std::nullopt;
    }
    if (previousFailureCount != 0) {
        return std::nullopt;
    }
    return answerWebDAVChallenges(WebDAVChallenge::parse(wwwAuthenticate), m_connection.username(),
                                  m_connection.password(), m_method, webDAVRequestTarget(currentUrl));
}

void WebDAVSessionDelegate::didWriteData(qint64 totalWritten, qint64 totalExpected) const
{
    if (!m_progress) {
        return;
    }
    // An unknown length comes in as -1; the test for < 1 also keeps an announced 0 out of the
    // division.
    m_progress(totalExpected < 1 ? 0.0 : std::min(1.0, double(totalWritten) / double(totalExpected)));
}

QByteArray webDAVRequestTarget(const QUrl& url)
{
    // The same form the network layer writes on the request line, which Digest must repeat.
    QUrl copy = url;
    if (copy.path().isEmpty()) {
        copy.setPath(QStringLiteral("/"));
    }
    return copy.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment | QUrl::RemoveUserInfo
                          | QUrl::FullyEncoded);
}

} // namespace quorvel
