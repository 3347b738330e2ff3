/*
 * Checks and normalizes a server address with its credentials, then tests whether other URLs fall
 * inside that folder. The constructor does the checking, and fromJson ends in it, so typed and
 * stored data pass the same tests. It shares isSafeWebDAVPath and the user, password, query and
 * fragment test with contains(). Containment compares decoded paths, which is sound only because
 * isSafeWebDAVPath has first refused the escapes and segments that would change the meaning of a
 * decoded path.
 */
#include "webdav/WebDAVConnection.h"

#include "data/JsonDecodingError.h"
#include "platform/PersistedJson.h"
#include "webdav/WebDAVError.h"

#include <QJsonValue>
#include <QStringTokenizer>

namespace quorvel {

namespace {

[[noreturn]] void refuse() { throw WebDAVError(WebDAVError::Kind::invalidAddress); }

bool hasUserOrPassword(const QUrl& url)
{
    // "https://@host/" has an empty but present user part: refuse that too.
    return !url.userName().isEmpty() || !url.password().isEmpty() || url.authority(QUrl::FullyEncoded).contains(u'@');
}

bool hasUserPasswordQueryOrFragment(const QUrl& url)
{
    return hasUserOrPassword(url) || url.hasQuery() || url.hasFragment();
}

int effectivePort(const QUrl& url) { return url.port() < 0 ? 443 : url.port(); }

QString stringField(const QJsonObject& object, const QString& key)
{
    const auto value = object.value(key);
    // Undefined means the key is absent. A JSON null is a present value, so it is reported as a
    // type mismatch below.
    if (value.isUndefined()) {
        throw JsonDecodingError::keyNotFound(key);
    }
    if (!value.isString()) {
        throw JsonDecodingError::typeMismatch(key, QStringLiteral("String"));
    }
    return value.toString();
}

} // namespace

WebDAVConnection::WebDAVConnection(const QUuid& id, const QString& name, const QString& address,
                                   const QString& username, const QString& password)
{
    // Strict parsing makes a malformed address invalid, where tolerant parsing would repair it
    // into something the user did not type.
    QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isEmpty()) {
        refuse();
    }
    if (url.scheme().toLower() != QStringLiteral("https")) {
        refuse();
    }
    if (url.host().isEmpty()) {
        refuse();
    }
    if (hasUserPasswordQueryOrFragment(url)) {
        refuse();
    }
    // HTTP Basic credentials are "user:password" and split at the first colon, so a colon in the
    // user name would move part of it into the password.
    if (username.isEmpty() || username.contains(u':')) {
        refuse();
    }
    if (password.isEmpty()) {
        refuse();
    }
    if (!isSafeWebDAVPath(url)) {
        refuse();
    }
    m_id = id;
    const QString trimmedName = name.trimmed();
    m_name = trimmedName.isEmpty() ? url.host() : trimmedName;
    if (!url.toString(QUrl::FullyEncoded).endsWith(u'/')) {
        url.setPath(url.path(QUrl::FullyEncoded) + u'/', QUrl::TolerantMode);
    }
    m_server = url;
    m_username = username;
    m_password = password;
}

bool WebDAVConnection::contains(const QUrl& url) const
{
    if (!isSameOrigin(url, m_server) || !isSafeWebDAVPath(url) || hasUserPasswordQueryOrFragment(url)) {
        return false;
    }
    const QString path = webDAVDecodedPath(url);
    const QString folder = webDAVDecodedPath(m_server);
    if (path == folder) {
        return true;
    }
    // The slash keeps siblings out: with folder "/dav" the prefix "/dav/" accepts "/dav/a" but not
    // "/davx". The root is already "/" and must not become "//".
    const QString prefix = folder.endsWith(u'/') ? folder : folder + u'/';
    return path.startsWith(prefix);
}

QJsonObject WebDAVConnection::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("id"), PersistedJson::encodeUuid(m_id));
    object.insert(QStringLiteral("name"), m_name);
    object.insert(QStringLiteral("server"), m_server.toString(QUrl::FullyEncoded));
    object.insert(QStringLiteral("username"), m_username);
    object.insert(QStringLiteral("password"), m_password);
    return object;
}

WebDAVConnection WebDAVConnection::fromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch, QStringLiteral("Expected a connection object."));
    }
    const QJsonObject object = value.toObject();
    const auto id = PersistedJson::decodeUuid(object.value(QStringLiteral("id")));
    // An absent id also fails to decode, so this test comes before the one on the result: it
    // reports a missing key as missing, not as corrupt.
    if (!object.contains(QStringLiteral("id"))) {
        throw JsonDecodingError::keyNotFound(QStringLiteral("id"));
    }
    if (!id) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, QStringLiteral("Attempted to decode UUID from invalid UUID string."));
    }
    const QString name = stringField(object, QStringLiteral("name"));
    const QString server = stringField(object, QStringLiteral("server"));
    const QString username = stringField(object, QStringLiteral("username"));
    const QString password = stringField(object, QStringLiteral("password"));
    return WebDAVConnection(*id, name, server, username, password);
}

size_t qHash(const WebDAVConnection& c, size_t seed)
{
    // Covers the same five values that operator== compares, so equal connections have equal
    // hashes. A new member belongs in both.
    return qHashMulti(seed, c.id(), c.name(), c.server(), c.username(), c.password());
}

bool containsControlCharacters(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t codePoint = text[i].unicode();
        // Characters above U+FFFF take two UTF-16 units and have a category only when joined: DB40
        // DC01 is U+E0001, a format character. An unpaired surrogate is looked up by itself and is
        // not reported.
        if (QChar::isHighSurrogate(codePoint) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        const auto category = QChar::category(codePoint);
        if (category == QChar::Other_Control || category == QChar::Other_Format) {
            return true;
        }
    }
    return false;
}

bool isSafeWebDAVPath(const QUrl& url)
{
    // An encoded slash or backslash would hide a path separator from the checks below.
    const QString encoded = url.path(QUrl::FullyEncoded);
    for (qsizetype at = encoded.indexOf(u'%'); at >= 0 && at + 2 < encoded.size(); at = encoded.indexOf(u'%', at + 1)) {
        const char16_t high = encoded[at + 1].unicode();
        // Setting bit 0x20 lowers an ASCII letter and leaves digits unchanged, so "%2F" and "%2f"
        // both match, as do "%5C" and "%5c".
        const char16_t low = encoded[at + 2].unicode() | 0x20;
        if ((high == u'2' && low == u'f') || (high == u'5' && low == u'c')) {
            return false;
        }
    }
    const QString decoded = url.path(QUrl::FullyDecoded);
    if (decoded.contains(u'\\') || containsControlCharacters(decoded)) {
        return false;
    }
    // Splitting the decoded path means an escaped dot counts as a dot. Empty pieces are skipped,
    // so doubled slashes are accepted, and a name such as "..a" passes because the whole piece
    // must match.
    for (const QStringView piece : QStringTokenizer(decoded, u'/', Qt::SkipEmptyParts)) {
        if (piece == u"." || piece == u"..") {
            return false;
        }
    }
    return true;
}

bool isSameOrigin(const QUrl& a, const QUrl& b)
{
    if (a.scheme().toLower() != b.scheme().toLower()) {
        return false;
    }
    if (a.host().toLower() != b.host().toLower()) {
        return false;
    }
    return effectivePort(a) == effectivePort(b);
}

QString webDAVDecodedPath(const QUrl& url)
{
    QString path = url.path(QUrl::FullyDecoded);
    // Removes one slash at most: "/dav/" becomes "/dav" and "/dav//" becomes "/dav/". An empty
    // path stays empty and does not equal "/".
    if (path.size() > 1 && path.endsWith(u'/')) {
        path.chop(1);
    }
    return path;
}

} // namespace quorvel
