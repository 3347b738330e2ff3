// Validated connections, the address rules and the JSON of the stored list.
#include "data/JsonDecodingError.h"
#include "platform/PersistedJson.h"
#include "webdav/WebDAVConnection.h"
#include "webdav/WebDAVError.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace quorvel;

namespace {

// Shared by each connection that make() builds, so the tests can compare connection.id() and the
// "id" text in the JSON with a known value.
const QUuid someId = QUuid::fromString(QStringLiteral("{6f1c2a4e-0d3b-4c8a-9e21-7b5d4f0a9c13}"));

// The defaults form a valid connection, so a test passes only the arguments it is about. The
// address comes first here, whereas the constructor takes the name before it.
WebDAVConnection make(const QString& address, const QString& user = QStringLiteral("ann"),
                      const QString& password = QStringLiteral("secret"), const QString& name = QStringLiteral("Home"))
{
    return WebDAVConnection(someId, name, address, user, password);
}

// Turns the constructor's exception into a bool. Only the kind invalidAddress counts as a refusal:
// a WebDAVError of another kind gives false, and an exception of another type leaves the function
// and fails the test.
bool refused(const QString& address, const QString& user = QStringLiteral("ann"),
             const QString& password = QStringLiteral("secret"))
{
    try {
        make(address, user, password);
        return false;
    } catch (const WebDAVError& error) {
        return error.kind() == WebDAVError::Kind::invalidAddress;
    }
}

} // namespace

TEST(WebDAVConnectionTest, AcceptsAndNormalisesAddresses)
{
    struct Case {
        const char* typed;
        const char* server;
    } cases[] = {
        {"  https://dav.example.org/dav/\n", "https://dav.example.org/dav/"},
        {"HTTPS://dav.example.org/dav", "https://dav.example.org/dav/"},
        {"https://dav.example.org", "https://dav.example.org/"},
        {"https://dav.example.org:8443/a%20b/", "https://dav.example.org:8443/a%20b/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto connection = make(QString::fromUtf8(c.typed));
        // The fully encoded form shows whether "%20" survived; the default toString() would print
        // it as a space.
        EXPECT_EQ(connection.server().toString(QUrl::FullyEncoded), QString::fromUtf8(c.server));
        EXPECT_EQ(connection.id(), someId);
    }
}

TEST(WebDAVConnectionTest, RefusesUnsafeAddressesAndCredentials)
{
    // Grouped by rule: scheme or host wrong or absent, user info (even an empty one before "@"),
    // query or fragment (even a lone "?"), escaped slash or backslash in either hex case, control
    // or invisible characters, dot segments whether plain or escaped, and blank or unescaped
    // input.
    const char* addresses[] = {
        "http://dav.example.org/dav/", "dav.example.org/dav/", "https:///dav/", "https://",
        "https://user@dav.example.org/", "https://user:pw@dav.example.org/", "https://@dav.example.org/",
        "https://dav.example.org/?q=1", "https://dav.example.org/?", "https://dav.example.org/#top",
        "https://dav.example.org/a%2fb/", "https://dav.example.org/a%2Fb/", "https://dav.example.org/a%5cb/",
        "https://dav.example.org/a%5Cb/", "https://dav.example.org/a%0Ab/", "https://dav.example.org/a%E2%80%8Bb/",
        "https://dav.example.org/./", "https://dav.example.org/a/../b/", "https://dav.example.org/%2e%2e/",
        "", "   ", "https://dav.example.org/a b/",
    };
    for (const char* address : addresses) {
        EXPECT_TRUE(refused(QString::fromUtf8(address))) << address;
    }
    // In HTTP Basic credentials the first colon ends the user name, so "a:b" with the password
    // "secret" would read as user "a" and password "b:secret". The refusal has the same kind as a
    // bad address.
    EXPECT_TRUE(refused(QStringLiteral("https://dav.example.org/"), QStringLiteral("a:b")));
    EXPECT_TRUE(refused(QStringLiteral("https://dav.example.org/"), QString()));
    EXPECT_TRUE(refused(QStringLiteral("https://dav.example.org/"), QStringLiteral("ann"), QString()));
    // Credentials are never trimmed: blanks are a valid (if odd) username and password.
    const auto blanks = make(QStringLiteral("https://dav.example.org/"), QStringLiteral("  "), QStringLiteral(" "));
    EXPECT_EQ(blanks.username(), QStringLiteral("  "));
    EXPECT_EQ(blanks.password(), QStringLiteral(" "));
}

TEST(WebDAVConnectionTest, BlankNameBecomesTheHost)
{
    // The name is trimmed before it is tested for blankness, so " \n" falls back to the host,
    // which QUrl holds in lower case. " Films " only loses its outer blanks.
    EXPECT_EQ(make(QStringLiteral("https://Dav.Example.org/x/"), QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral(" \n")).name(),
              QStringLiteral("dav.example.org"));
    EXPECT_EQ(make(QStringLiteral("https://dav.example.org/"), QStringLiteral("ann"), QStringLiteral("pw"), QStringLiteral(" Films ")).name(),
              QStringLiteral("Films"));
}

TEST(WebDAVConnectionTest, ContainsOnlyTheServerFolder)
{
    const auto connection = make(QStringLiteral("https://dav.example.org/dav/"));
    // The match ends at a path segment: "/dav" is the folder itself, while "/davx" merely starts
    // with the same letters. An explicit port 443 equals an absent one. A query, fragment, user
    // info, escaped slash or dot segment puts a URL outside even when its path begins with
    // "/dav/".
    struct Case {
        const char* url;
        bool inside;
    } cases[] = {
        {"https://dav.example.org/dav", true},
        {"https://dav.example.org/dav/", true},
        {"https://dav.example.org/dav/a/b", true},
        {"https://DAV.example.org:443/dav/a", true},
        {"https://dav.example.org/dav/a%20b.mp4", true},
        {"https://dav.example.org/davx", false},
        {"https://dav.example.org/", false},
        {"https://other.example.org/dav/a", false},
        {"https://dav.example.org:8443/dav/a", false},
        {"http://dav.example.org/dav/a", false},
        {"https://dav.example.org/dav/a?x=1", false},
        {"https://dav.example.org/dav/a#f", false},
        {"https://u@dav.example.org/dav/a", false},
        {"https://dav.example.org/dav/a%2Fb", false},
        {"https://dav.example.org/dav/../etc", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(connection.contains(QUrl(QString::fromUtf8(c.url))), c.inside) << c.url;
    }
    // Without a path the server folder is "/", so any plain path on that origin is inside. The
    // port must still match: 8443 is not the default 443.
    const auto root = make(QStringLiteral("https://dav.example.org:8443"));
    EXPECT_TRUE(root.contains(QUrl(QStringLiteral("https://dav.example.org:8443/any/where"))));
    EXPECT_FALSE(root.contains(QUrl(QStringLiteral("https://dav.example.org/any/where"))));
}

TEST(WebDAVConnectionTest, SameOriginCountsAnAbsentPortAs443)
{
    EXPECT_TRUE(isSameOrigin(QUrl(QStringLiteral("HTTPS://A.org/x")), QUrl(QStringLiteral("https://a.org:443/y"))));
    // Two relative URLs have equally empty schemes and hosts and so count as the same origin. A
    // true result therefore doesn't prove that either URL is absolute.
    EXPECT_TRUE(isSameOrigin(QUrl(QStringLiteral("/x")), QUrl(QStringLiteral("/y"))));
    EXPECT_FALSE(isSameOrigin(QUrl(QStringLiteral("https://a.org/")), QUrl(QStringLiteral("https://b.org/"))));
    EXPECT_FALSE(isSameOrigin(QUrl(QStringLiteral("https://a.org/")), QUrl(QStringLiteral("/y"))));
    // U+200D, the zero-width joiner, is a format character in Unicode rather than a control
    // character, yet it counts here. The film emoji is a surrogate pair in UTF-16 and must not be
    // caught.
    EXPECT_TRUE(containsControlCharacters(QStringLiteral("a\u200Db")));
    EXPECT_FALSE(containsControlCharacters(QStringLiteral("Film é 🎬")));
}

TEST(WebDAVConnectionTest, JsonRoundTripsAndIsValidatedAgain)
{
    const auto connection = make(QStringLiteral("https://dav.example.org/dav/"));
    const QJsonObject json = connection.toJson();
    EXPECT_EQ(json.value(QStringLiteral("id")).toString(), PersistedJson::uuidString(someId));
    EXPECT_EQ(json.value(QStringLiteral("server")).toString(), QStringLiteral("https://dav.example.org/dav/"));
    EXPECT_EQ(json.value(QStringLiteral("password")).toString(), QStringLiteral("secret"));
    EXPECT_EQ(WebDAVConnection::fromJson(json), connection);

    // A store changed behind our back must not send the password in the clear or elsewhere.
    for (const char* server : {"http://dav.example.org/dav/", "https://u:p@dav.example.org/", "https://dav.example.org/a/../"}) {
        // A fresh copy for each server keeps the other fields valid, so only the address can cause
        // the refusal.
        QJsonObject changed = json;
        changed.insert(QStringLiteral("server"), QString::fromUtf8(server));
        try {
            WebDAVConnection::fromJson(changed);
            // ADD_FAILURE doesn't leave the test, so the remaining servers are still tried.
            ADD_FAILURE() << server;
        } catch (const WebDAVError& error) {
            EXPECT_EQ(error.kind(), WebDAVError::Kind::invalidAddress);
        }
    }
    // A missing field, a wrong type or a value that isn't an object raises JsonDecodingError. An
    // address that is a proper string but breaks the rules raises WebDAVError instead, as in the
    // loop above.
    QJsonObject missing = json;
    missing.remove(QStringLiteral("username"));
    EXPECT_THROW(WebDAVConnection::fromJson(missing), JsonDecodingError);
    QJsonObject wrongType = json;
    // The number 5 is not converted to the password "5".
    wrongType.insert(QStringLiteral("password"), 5);
    EXPECT_THROW(WebDAVConnection::fromJson(wrongType), JsonDecodingError);
    EXPECT_THROW(WebDAVConnection::fromJson(QJsonValue(QStringLiteral("x"))), JsonDecodingError);
}
