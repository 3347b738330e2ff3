#pragma once
// The errors of the WebDAV client. WebDAVError is the client's own failure; URLLoadingError
// carries what the network layer reported (no connection, time-out, certificate failure),
// which the client passes on unchanged.

#include <QNetworkReply>
#include <QString>

#include <optional>
#include <stdexcept>

namespace quorvel {

class WebDAVError : public std::exception {
public:
    enum class Kind { invalidAddress, invalidResponse, authentication, forbidden, missing, server, tooLarge };

    explicit WebDAVError(Kind kind) : m_kind(kind) {}
    Kind kind() const { return m_kind; }
    const char* what() const noexcept override;

    friend bool operator==(const WebDAVError& a, const WebDAVError& b) { return a.m_kind == b.m_kind; }

private:
    Kind m_kind;
};

inline size_t qHash(const WebDAVError& error, size_t seed = 0) { return ::qHash(int(error.kind()), seed); }

// Passes the expected status; otherwise 404 missing, 403 forbidden, 401 authentication, any
// other status server. Nothing (no HTTP status at all) is invalidResponse.
void checkWebDAVStatus(std::optional<int> status, int expected);

class URLLoadingError : public std::runtime_error {
public:
    URLLoadingError(QNetworkReply::NetworkError code, const QString& message)
        : std::runtime_error(message.toStdString()), m_code(code) {}
    QNetworkReply::NetworkError code() const { return m_code; }

private:
    QNetworkReply::NetworkError m_code;
};

} // namespace quorvel
