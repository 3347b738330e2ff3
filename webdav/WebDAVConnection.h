#pragma once
// A saved WebDAV connection and the address rules that decide where its credentials may go.
// A connection only exists validated: the constructor and fromJson refuse anything else.

#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUuid>

namespace quorvel {

class WebDAVConnection {
public:
    // Validates the address as typed (trimmed; https only; a host; no user, password, query or
    // fragment; a safe path) and the credentials (username not empty and without ":",
    // password not empty; neither trimmed). Throws WebDAVError(invalidAddress).
    WebDAVConnection(const QUuid& id, const QString& name, const QString& address, const QString& username,
                     const QString& password);

    const QUuid& id() const { return m_id; }
    const QString& name() const { return m_name; }
    const QUrl& server() const { return m_server; } // always ends with "/"
    const QString& username() const { return m_username; }
    const QString& password() const { return m_password; }

    // Whether `url` lies inside the server folder (same origin, safe path, no user, password,
    // query or fragment, and the folder itself or below it).
    bool contains(const QUrl& url) const;

    // The JSON object of the stored list: "id", "name", "server", "username", "password".
    QJsonObject toJson() const;
    // Reads the five keys (JsonDecodingError for a missing key or a value of the wrong form)
    // and validates them again like the constructor: a changed store cannot bring back an
    // address the client would refuse, such as a plain http server (WebDAVError(invalidAddress)).
    static WebDAVConnection fromJson(const QJsonValue& value);

    friend bool operator==(const WebDAVConnection&, const WebDAVConnection&) = default;

private:
    QUuid m_id;
    QString m_name;
    QUrl m_server;
    QString m_username;
    QString m_password;
};

size_t qHash(const WebDAVConnection& connection, size_t seed = 0);

// True as soon as one code point is a control or format character (Unicode Cc, Cf).
bool containsControlCharacters(const QString& text);

// False for a path with an encoded slash or backslash, a backslash, a control character, or a
// "." or ".." segment.
bool isSafeWebDAVPath(const QUrl& url);

// Same scheme and host (case-insensitive, both absent also counts) and port (absent = 443).
bool isSameOrigin(const QUrl& a, const QUrl& b);

// The decoded path without a trailing "/" (the root stays "/").
QString webDAVDecodedPath(const QUrl& url);

} // namespace quorvel
