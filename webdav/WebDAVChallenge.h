#pragma once
// HTTP authentication challenges (WWW-Authenticate) and the answers the client gives:
// Basic, or Digest with MD5 or SHA-256 and qop "auth". No other scheme is ever answered.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

namespace quorvel {

struct WebDAVChallenge {
    QByteArray scheme;                   // lower-cased
    QMap<QByteArray, QByteArray> params; // names lower-cased, quoted values unescaped
    QByteArray token68;

    // Every challenge of one or more WWW-Authenticate values (joined by ", " when repeated).
    static QList<WebDAVChallenge> parse(const QByteArray& header);
};

// The Authorization value for the first challenge we can answer (Digest SHA-256, then Digest
// MD5, then Basic); nothing when none is Basic or a Digest we support. `cnonce` is for tests.
std::optional<QByteArray> answerWebDAVChallenges(const QList<WebDAVChallenge>& challenges, const QString& username,
                                                 const QString& password, const QByteArray& method,
                                                 const QByteArray& requestTarget,
                                                 const QByteArray& cnonce = QByteArray());

// "Basic " and the Base64 of "username:password" in UTF-8.
QByteArray basicAuthorization(const QString& username, const QString& password);

} // namespace quorvel
