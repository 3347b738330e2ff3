// Requests, redirects, challenges, limits and downloads against a scripted HTTPS server.
#include "platform/testsupport/TaskSupport.h"
#include "webdav/WebDAVChallenge.h"
#include "webdav/WebDAVClient.h"
#include "webdav/WebDAVError.h"
#include "webdav/tests/WebDAVTestSupport.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;

namespace {

// The folder itself and one file, "clip.mp4", of 5 bytes.
QByteArray listingOf(const QByteArray& folder)
{
    return "<?xml version=\"1.0\"?><d:multistatus xmlns:d=\"DAV:\">"
           "<d:response><d:href>" + folder + "</d:href><d:propstat><d:prop><d:resourcetype><d:collection/>"
           "</d:resourcetype></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response>"
           "<d:response><d:href>" + folder + "clip.mp4</d:href><d:propstat><d:prop><d:resourcetype/>"
           "<d:getcontentlength>5</d:getcontentlength></d:prop><d:status>HTTP/1.1 200 OK</d:status></d:propstat>"
           "</d:response></d:multistatus>";
}

// Shared by most tests: lists as one entry, because the folder itself is left out.
const QByteArray okListing = listingOf("/dav/");

QByteArray multistatus(const QByteArray& body = okListing)
{
    return ScriptedServer::response(207, "Multi-Status", {"Content-Type: application/xml; charset=utf-8"}, body);
}

QByteArray file(const QByteArray& bytes, const QByteArray& type = "video/mp4")
{
    return ScriptedServer::response(200, "OK", {"Content-Type: " + type}, bytes);
}

// Takes other 3xx codes too; with 304 it builds a response that has a Location but is no redirect
// to follow.
QByteArray redirect(const QByteArray& location, int status = 302)
{
    return ScriptedServer::response(status, "Moved", {"Location: " + location});
}

// Whether a request carries the right Digest answer (RFC 7616) for its own method and target.
bool digestMatches(const ScriptedRequest& r, const QByteArray& realm, const QByteArray& password,
                   QCryptographicHash::Algorithm a)
{
    auto hex = [a](const QByteArray& data) { return QCryptographicHash::hash(data, a).toHex(); };
    // An Authorization value has the form of a challenge, a scheme with parameters, so the same
    // parser reads it.
    const auto challenges = WebDAVChallenge::parse(r.headers.value("authorization"));
    if (challenges.size() != 1 || challenges[0].scheme != "digest") {
        return false;
    }
    const auto& p = challenges[0].params;
    // Computed apart from the client: H(user:realm:password) and H(method:target) are joined with
    // the nonce, counter and client nonce that the request itself names. The target comes from the
    // request line, so an answer made for another address does not match.
    const QByteArray ha1 = hex("ann:" + realm + ':' + password);
    const QByteArray ha2 = hex(r.method + ':' + r.target);
    const QByteArray expected = hex(ha1 + ':' + p.value("nonce") + ':' + p.value("nc") + ':' + p.value("cnonce") + ":auth:" + ha2);
    return p.value("uri") == r.target && p.value("username") == "ann" && p.value("qop") == "auth"
        && p.value("response") == expected;
}

// Runs the body and returns the exception when it is an E, or nothing when the body returns
// normally. Other exceptions pass through and fail the test, so a wrong error type is not mistaken
// for success.
template <typename E>
std::optional<E> failureOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const E& error) {
        return error;
    }
    return std::nullopt;
}

// Each test starts its own scripted server and downloads into a directory of its own. The test
// authority is installed for the process, so TearDown takes it back.
class WebDAVClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestCertificates::shared().isValid());
        WebDAVClient::setCertificateAuthoritiesForTesting(TestCertificates::shared().authority());
        ASSERT_TRUE(downloads.isValid());
    }
    void TearDown() override { WebDAVClient::resetTestingHooks(); }

    // The connection's folder is /dav/ on the scripted server; what lies inside or outside it is
    // what many tests below turn on. The default password holds a colon, a space and a non-ASCII
    // letter.
    WebDAVClient clientFor(const ScriptedServer& server, const QString& password = QStringLiteral("pa:ss é"))
    {
        return WebDAVClient(WebDAVConnection(QUuid::createUuid(), QStringLiteral("Test"), server.origin() + QStringLiteral("/dav/"),
                                             QStringLiteral("ann"), password));
    }

    QList<WebDAVEntry> list(const WebDAVClient& client, const QString& url)
    {
        return *runTask(client.list(QUrl(url)));
    }

    // Nothing means that the listing succeeded, which lets a table of cases name success as an
    // expected outcome.
    std::optional<WebDAVError::Kind> listFailure(const WebDAVClient& client, const QString& url)
    {
        const auto error = failureOf<WebDAVError>([&] { list(client, url); });
        return error ? std::optional(error->kind()) : std::nullopt;
    }

    // The name is what follows the last slash: "/dav/a.mp4" gives "a.mp4". Without a size the
    // download has no length to be checked against.
    WebDAVEntry entry(const ScriptedServer& server, const QString& path, std::optional<qint64> size = std::nullopt)
    {
        return WebDAVEntry{QUrl(server.origin() + path), path.mid(path.lastIndexOf(u'/') + 1), false, size};
    }

    void download(const WebDAVClient& client, const WebDAVEntry& e, const QString& name,
                  std::function<void(double)> progress = {})
    {
        runTask(client.download(e, downloads.filePath(name), std::move(progress)));
    }

    // Hidden files count too, so a forgotten temporary file shows up.
    QStringList leftovers() const { return QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden); }

    // The expected header, spelled out in UTF-8 bytes: \xc3\xa9 is the accented e of the default
    // password. The password's own colon does no harm, since Basic splits at the first one.
    const QByteArray basic = "Basic " + QByteArray("ann:pa:ss \xc3\xa9").toBase64();
    QTemporaryDir downloads;
};

} // namespace

TEST_F(WebDAVClientTest, ListingSendsOnePropfindWithBasicAuthorization)
{
    ScriptedServer server([](const ScriptedRequest&) { return multistatus(); });
    // Asked without the trailing slash; the target checked below has it.
    const auto entries = list(clientFor(server), server.origin() + QStringLiteral("/dav"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("clip.mp4"));
    EXPECT_EQ(entries[0].size, 5);
    // A single request: the credentials go out with the first one, without waiting for a 401.
    ASSERT_EQ(server.requests.size(), 1);
    const auto& request = server.requests[0];
    EXPECT_EQ(request.method, "PROPFIND");
    EXPECT_EQ(request.target, "/dav/");
    EXPECT_EQ(request.headers.value("depth"), "1");
    EXPECT_EQ(request.headers.value("content-type"), "application/xml; charset=utf-8");
    EXPECT_EQ(request.headers.value("authorization"), basic);
    EXPECT_FALSE(request.headers.contains("cookie"));
    EXPECT_EQ(request.body,
              R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:getcontentlength/></d:prop></d:propfind>)");
}

TEST_F(WebDAVClientTest, AddressesOutsideTheFolderAreRefusedWithoutTraffic)
{
    ScriptedServer server([](const ScriptedRequest&) { return multistatus(); });
    const auto client = clientFor(server);
    const QString origin = server.origin();
    // One address for each rule: another host name, another port, a query, an escaped slash inside
    // a segment, and a folder next to the server's.
    for (const QString& url : {QStringLiteral("https://localhost:%1/dav/").arg(server.port()),
                               QStringLiteral("https://127.0.0.1:%1/dav/").arg(server.port() == 1 ? 2 : 1),
                               origin + QStringLiteral("/dav/?x=1"), origin + QStringLiteral("/dav/a%2Fb/"),
                               origin + QStringLiteral("/other/")}) {
        EXPECT_EQ(listFailure(client, url), WebDAVError::Kind::invalidAddress) << qPrintable(url);
        // Appending a file name keeps each address wrong for its own reason; after "?x=1" it
        // merely lengthens the query.
        const auto error = failureOf<WebDAVError>([&] { download(client, WebDAVEntry{QUrl(url + "f.mp4"), "f.mp4", false, {}}, "x"); });
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), WebDAVError::Kind::invalidAddress);
    }
    // This address lies inside the folder; the download is refused because the entry is a
    // directory.
    const auto directory = failureOf<WebDAVError>([&] { download(client, WebDAVEntry{QUrl(origin + "/dav/sub/"), "sub", true, {}}, "x"); });
    ASSERT_TRUE(directory);
    EXPECT_EQ(directory->kind(), WebDAVError::Kind::invalidAddress);
    // The refusals must come before any connection, so that no credentials leave for a wrong
    // address.
    EXPECT_TRUE(server.requests.isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(WebDAVClientTest, StatusesMapToErrors)
{
    QByteArray answer;
    // Captures `answer` by reference, so one server and one client serve all cases.
    ScriptedServer server([&](const ScriptedRequest&) { return answer; });
    const auto client = clientFor(server);
    const QString folder = server.origin() + QStringLiteral("/dav/");
    // A 200 fails even with a valid listing as its body, because PROPFIND expects 207. The 304 has
    // a Location but is not followed. A document type and seventy unclosed elements are refused as
    // invalid. The last two cases stand on either side of the size limit: one byte above fails,
    // while a listing padded with spaces to exactly the limit still parses.
    const std::pair<QByteArray, std::optional<WebDAVError::Kind>> cases[] = {
        {ScriptedServer::response(200, "OK", {}, okListing), WebDAVError::Kind::server},
        {ScriptedServer::response(401, "Unauthorized"), WebDAVError::Kind::authentication},
        {ScriptedServer::response(403, "Forbidden"), WebDAVError::Kind::forbidden},
        {ScriptedServer::response(404, "Not Found"), WebDAVError::Kind::missing},
        {ScriptedServer::response(500, "Oops"), WebDAVError::Kind::server},
        {redirect("/dav/", 304), WebDAVError::Kind::server},
        {multistatus("<!DOCTYPE x [<!ENTITY e \"e\">]><d:multistatus xmlns:d=\"DAV:\"/>"), WebDAVError::Kind::invalidResponse},
        {multistatus("<d:multistatus xmlns:d=\"DAV:\">" + QByteArray(70, ' ').replace(" ", "<d:a>") + "</d:multistatus>"),
         WebDAVError::Kind::invalidResponse},
        {multistatus(QByteArray(WebDAVClient::largestListing + 1, ' ')), WebDAVError::Kind::tooLarge},
        {multistatus(okListing + QByteArray(WebDAVClient::largestListing - okListing.size(), ' ')), std::nullopt},
    };
    for (const auto& [response, expected] : cases) {
        answer = response;
        // The first 80 bytes of the response name the failing case.
        EXPECT_EQ(listFailure(client, folder), expected) << response.left(80).constData();
    }
}

TEST_F(WebDAVClientTest, ListingFollowsRedirectsOnlyInsideTheFolder)
{
    // A second server on another port. It would answer with a valid listing, so a redirect wrongly
    // followed to it would show as a success and in its request list.
    ScriptedServer other([](const ScriptedRequest&) { return multistatus(); });
    // The path chooses the redirect: inside the folder, to another port, out of the folder on the
    // same origin, to plain http, and to another name for the same machine.
    ScriptedServer server([&](const ScriptedRequest& r) {
        if (r.target == "/dav/moved/") {
            return redirect("/dav/here/", 301);
        }
        if (r.target == "/dav/away/") {
            return redirect(other.origin().toUtf8() + "/dav/");
        }
        if (r.target == "/dav/up/") {
            return redirect("/elsewhere/", 307);
        }
        if (r.target == "/dav/plain/") {
            return redirect("http://127.0.0.1:" + QByteArray::number(other.port()) + "/dav/");
        }
        if (r.target == "/dav/host/") {
            return redirect("https://localhost:" + QByteArray::number(r.port) + "/dav/");
        }
        if (r.target == "/dav/here/") {
            return multistatus(listingOf("/dav/here/"));
        }
        return multistatus(okListing);
    });
    const auto client = clientFor(server);
    const QString origin = server.origin();

    // Inside the folder: followed, still a PROPFIND with its body and credentials, and the
    // body describes the folder it reached.
    const auto moved = list(client, origin + QStringLiteral("/dav/moved/"));
    ASSERT_EQ(moved.size(), 1);
    // The file's address is built from the folder that was reached, not from the one that was
    // asked for.
    EXPECT_EQ(moved[0].url, QUrl(origin + QStringLiteral("/dav/here/clip.mp4")));
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[1].target, "/dav/here/");
    EXPECT_EQ(server.requests[1].method, "PROPFIND");
    EXPECT_EQ(server.requests[1].headers.value("authorization"), basic);
    // The method and body must survive a 301, after which many HTTP clients would switch to GET.
    EXPECT_EQ(server.requests[1].body, server.requests[0].body);

    // The refused redirect is itself the final response, and as its status is not 207 the listing
    // ends with a server error. One request shows that nothing was sent after it.
    for (const char* path : {"/dav/away/", "/dav/up/", "/dav/plain/", "/dav/host/"}) {
        server.requests.clear();
        EXPECT_EQ(listFailure(client, origin + QString::fromUtf8(path)), WebDAVError::Kind::server) << path;
        EXPECT_EQ(server.requests.size(), 1) << path;
    }
    EXPECT_TRUE(other.requests.isEmpty());
}

// A download may leave the server's folder, and even its host, but from the first hop outside on
// it must go without credentials. Plain http and addresses with a user are not followed at all.
TEST_F(WebDAVClientTest, DownloadRedirectsLeaveTheCredentialsBehind)
{
    const QByteArray payload = "video";
    // "/back" redirects once more, so port.mp4 takes three requests and shows that the credentials
    // do not come back on a later hop.
    ScriptedServer other([&](const ScriptedRequest& r) {
        if (r.target == "/back") {
            return redirect("/elsewhere");
        }
        return file(payload);
    });
    ScriptedServer server([&](const ScriptedRequest& r) {
        // The same server under another host name, which counts as outside although the port is
        // equal.
        if (r.target == "/dav/host.mp4") {
            return redirect("https://localhost:" + QByteArray::number(r.port) + "/elsewhere");
        }
        if (r.target == "/dav/port.mp4") {
            return redirect(other.origin().toUtf8() + "/back");
        }
        // Same origin but above /dav/, so here too the credentials are dropped.
        if (r.target == "/dav/up.mp4") {
            return redirect("/outside.mp4", 308);
        }
        if (r.target == "/dav/plain.mp4") {
            return redirect("http://127.0.0.1:" + QByteArray::number(other.port()) + "/x");
        }
        if (r.target == "/dav/user.mp4") {
            // Rebuilds the other server's address with a user and password in front of the host.
            return redirect(other.origin().replace("https://", "https://ann:pw@").toUtf8() + "/x");
        }
        return file(payload);
    });
    const auto client = clientFor(server);
    for (const char* name : {"host.mp4", "port.mp4", "up.mp4"}) {
        server.requests.clear();
        other.requests.clear();
        download(client, entry(server, QStringLiteral("/dav/") + name, 5), QString::fromUtf8(name));
        QFile result(downloads.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(result.open(QIODevice::ReadOnly)) << name;
        EXPECT_EQ(result.readAll(), payload);
        // Requests to the first server come first, so all[0] is the one inside the folder and
        // everything after it lies outside.
        QList<ScriptedRequest> all = server.requests + other.requests;
        ASSERT_GE(all.size(), 2) << name;
        EXPECT_EQ(all[0].headers.value("authorization"), basic);
        for (qsizetype i = 1; i < all.size(); ++i) {
            EXPECT_EQ(all[i].method, "GET");
            EXPECT_FALSE(all[i].headers.contains("authorization")) << name << " " << all[i].target.constData();
            EXPECT_FALSE(all[i].headers.contains("cookie"));
        }
    }
    for (const char* name : {"plain.mp4", "user.mp4"}) {
        other.requests.clear();
        // No size is given, so the refused redirect is the one reason left for the failure.
        const auto error = failureOf<WebDAVError>([&] { download(client, entry(server, QStringLiteral("/dav/") + name), "refused"); });
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->kind(), WebDAVError::Kind::server);
        EXPECT_TRUE(other.requests.isEmpty());
    }
    // Just the three followed downloads are there; the refused ones left no file, not even a
    // temporary one.
    EXPECT_EQ(leftovers().size(), 3);
}

TEST_F(WebDAVClientTest, RedirectLoopEndsAtTheHopLimit)
{
    // Two folders that point at each other, both inside /dav/, so no other rule stops the chain.
    ScriptedServer server([](const ScriptedRequest& r) { return redirect(r.target == "/dav/a/" ? "/dav/b/" : "/dav/a/"); });
    const auto error = failureOf<URLLoadingError>([&] { list(clientFor(server), server.origin() + QStringLiteral("/dav/a/")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QNetworkReply::TooManyRedirectsError);
    // The first request and one for each permitted hop. The next redirect is counted and refused
    // before anything is sent.
    EXPECT_EQ(server.requests.size(), WebDAVClient::redirectLimit + 1);
}

TEST_F(WebDAVClientTest, ChallengesAreAnsweredOnceAndOnlyForBasicOrDigest)
{
    QByteArray challenge;
    // Refuses every request, the answered one included, so each case ends with an authentication
    // error and the number of requests tells whether the challenge was answered.
    ScriptedServer server([&](const ScriptedRequest&) {
        return ScriptedServer::response(401, "Unauthorized", {"WWW-Authenticate: " + challenge});
    });
    const auto client = clientFor(server);
    const QString folder = server.origin() + QStringLiteral("/dav/");
    // Two requests mean that the offer was answered once, one that it was left alone. Digest with
    // MD5-sess, or with auth-int as its sole protection, is among those left alone, while plain
    // auth is answered.
    const std::pair<QByteArray, int> cases[] = {
        {"Basic realm=\"dav\"", 2},
        {"NTLM", 1},
        {"Negotiate", 1},
        {"Negotiate, NTLM", 1},
        {"Bearer realm=\"x\"", 1},
        {"Digest realm=\"dav\", nonce=\"abc\", algorithm=MD5-sess, qop=\"auth\"", 1},
        {"Digest realm=\"dav\", nonce=\"abc\", qop=\"auth-int\"", 1},
        {"Digest realm=\"dav\", nonce=\"abc\", qop=\"auth\"", 2},
    };
    for (const auto& [offer, requests] : cases) {
        challenge = offer;
        server.requests.clear();
        EXPECT_EQ(listFailure(client, folder), WebDAVError::Kind::authentication) << offer.constData();
        EXPECT_EQ(server.requests.size(), requests) << offer.constData();
        // The first request already carries Basic, so every request must have one of the two
        // schemes; an NTLM or Bearer value would fail here.
        for (const auto& r : server.requests) {
            const QByteArray authorization = r.headers.value("authorization");
            EXPECT_TRUE(authorization.startsWith("Basic ") || authorization.startsWith("Digest ")) << authorization.constData();
        }
    }
}

TEST_F(WebDAVClientTest, DigestAnswersAreCorrect)
{
    // The server checks the answer with its own computation (RFC 7616).
    const QByteArray realm = "films@127.0.0.1";
    const QByteArray password = "pa:ss \xc3\xa9";
    // The opaque value holds a quote, escaped in the offer and again in the answer, so both
    // directions of quoting are covered. value(0) yields an empty challenge instead of reading
    // past the end of an empty list.
    auto verify = [&](const ScriptedRequest& r, QCryptographicHash::Algorithm a) {
        const auto challenges = WebDAVChallenge::parse(r.headers.value("authorization"));
        return digestMatches(r, realm, password, a) && challenges.value(0).params.value("opaque") == "op\"aque";
    };
    QByteArray offer;
    QCryptographicHash::Algorithm algorithm = QCryptographicHash::Md5;
    // The opening request has Basic and gets the offer. A Digest answer is judged, and a wrong one
    // gets a 401 without a challenge, so the listing fails.
    ScriptedServer server([&](const ScriptedRequest& r) {
        if (r.headers.value("authorization").startsWith("Digest ")) {
            return verify(r, algorithm) ? multistatus() : ScriptedServer::response(401, "Unauthorized");
        }
        return ScriptedServer::response(401, "Unauthorized", {"WWW-Authenticate: " + offer});
    });
    const auto client = clientFor(server);
    // Without an algorithm Digest means MD5. Of the two offered protections the answer must choose
    // auth, which digestMatches requires.
    offer = "Digest realm=\"" + realm + "\", nonce=\"n1\", opaque=\"op\\\"aque\", qop=\"auth,auth-int\"";
    EXPECT_EQ(list(client, server.origin() + QStringLiteral("/dav/")).size(), 1);
    algorithm = QCryptographicHash::Sha256;
    // Three challenges in one header. The server now accepts SHA-256 alone, so the listing
    // succeeds only if the strongest is picked, although it comes last.
    offer = "Basic realm=\"x\", Digest realm=\"" + realm + "\", nonce=\"n2\", opaque=\"op\\\"aque\", qop=\"auth\", algorithm=MD5, "
            "Digest realm=\"" + realm + "\", nonce=\"n3\", opaque=\"op\\\"aque\", qop=\"auth\", algorithm=SHA-256";
    server.requests.clear();
    EXPECT_EQ(list(client, server.origin() + QStringLiteral("/dav/")).size(), 1);
    EXPECT_EQ(server.requests.size(), 2);
    // A file name that needs escaping: the digest covers the request line exactly.
    algorithm = QCryptographicHash::Md5;
    offer = "Digest realm=\"" + realm + "\", nonce=\"n4\", opaque=\"op\\\"aque\", qop=\"auth\"";
    server.requests.clear();
    // Empty is right here: the body still describes /dav/, and nothing in it is a direct child of
    // the folder that was asked for. What counts is that the answer was accepted.
    EXPECT_TRUE(list(client, server.origin() + QStringLiteral("/dav/a%20b%C3%A9/")).isEmpty());
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_EQ(server.requests[1].target, "/dav/a%20b%C3%A9/");
}

// The old and the new folder are each challenged in turn. With a single answer allowed for the
// whole chain, the second challenge would end the listing.
TEST_F(WebDAVClientTest, DigestIsAnsweredAgainAfterARedirectInsideTheFolder)
{
    // Each request is challenged; a Digest answer holds for its own address only.
    const QByteArray realm = "films@127.0.0.1";
    bool acceptsNew = true;
    ScriptedServer server([&](const ScriptedRequest& r) {
        const bool answered = digestMatches(r, realm, "pa:ss \xc3\xa9", QCryptographicHash::Md5);
        if (answered && r.target == "/dav/old/") {
            return redirect("/dav/new/", 301);
        }
        if (answered && r.target == "/dav/new/" && acceptsNew) {
            return multistatus(listingOf("/dav/new/"));
        }
        // The nonce is the requested path, so each address offers a challenge of its own.
        return ScriptedServer::response(
            401, "Unauthorized", {"WWW-Authenticate: Digest realm=\"" + realm + "\", nonce=\"" + r.target + "\", qop=\"auth\""});
    });
    const auto client = clientFor(server);
    const auto entries = list(client, server.origin() + QStringLiteral("/dav/old/"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].url, QUrl(server.origin() + QStringLiteral("/dav/new/clip.mp4")));
    QList<QByteArray> targets;
    for (const auto& r : server.requests) {
        targets.append(r.target);
    }
    // Old is refused, then answered and redirected; new is refused, then answered and listed. The
    // right to answer is renewed by the redirect.
    EXPECT_EQ(targets, (QList<QByteArray>{"/dav/old/", "/dav/old/", "/dav/new/", "/dav/new/"}));

    // A second refusal on the same request still ends the listing.
    acceptsNew = false;
    server.requests.clear();
    EXPECT_EQ(listFailure(client, server.origin() + QStringLiteral("/dav/old/")), WebDAVError::Kind::authentication);
    // The same four requests, but the last is refused. Without a redirect in between there is no
    // second answer, so no fifth follows.
    EXPECT_EQ(server.requests.size(), 4);
}

// The redirect leads to the same machine under another host name, whose 401 asks for Basic. The
// credentials are held back twice: when the redirect is followed and when the challenge arrives.
TEST_F(WebDAVClientTest, ChallengesFromAnotherHostAreNotAnswered)
{
    ScriptedServer server([&](const ScriptedRequest& r) {
        if (r.target == "/dav/away.mp4") {
            return redirect("https://localhost:" + QByteArray::number(r.port) + "/guarded.mp4");
        }
        return ScriptedServer::response(401, "Unauthorized", {"WWW-Authenticate: Basic realm=\"other\""});
    });
    const auto error = failureOf<WebDAVError>([&] { download(clientFor(server), entry(server, "/dav/away.mp4"), "x"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), WebDAVError::Kind::authentication);
    // The request inside the folder and the one outside; a third would be an answer to the foreign
    // challenge.
    ASSERT_EQ(server.requests.size(), 2);
    EXPECT_FALSE(server.requests[1].headers.contains("authorization"));
}

TEST_F(WebDAVClientTest, SlowServerTimesOutAndCancellationEndsAListing)
{
    // The test counts on an empty answer leaving the request open, so that nothing but a timer or
    // a cancellation can end it.
    ScriptedServer server([](const ScriptedRequest&) { return QByteArray(); });
    const auto client = clientFor(server);
    // One limit is short and the other long, so the 300 ms limit must be what ends this listing.
    WebDAVClient::setTimeoutsForTesting(300ms, 60s);
    const auto timeout = failureOf<URLLoadingError>([&] { list(client, server.origin() + QStringLiteral("/dav/")); });
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->code(), QNetworkReply::TimeoutError);

    // Both limits are now far above the 200 ms after which the token is cancelled, so a timeout
    // cannot be taken for the cancellation.
    WebDAVClient::setTimeoutsForTesting(60s, 60s);
    CancellationToken token;
    // The timer fires while runTask is processing events; the token captured here is a copy and
    // must reach the same operation.
    QTimer::singleShot(200, [token] { token.cancel(); });
    EXPECT_THROW(runTask(client.list(QUrl(server.origin() + QStringLiteral("/dav/")), token)), CancelledError);
    CancellationToken cancelled;
    cancelled.cancel();
    server.requests.clear();
    EXPECT_THROW(runTask(client.list(QUrl(server.origin() + QStringLiteral("/dav/")), cancelled)), CancelledError);
    // A token cancelled beforehand stops the listing before a request is sent.
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(WebDAVClientTest, UntrustedCertificateFails)
{
    ScriptedServer server([](const ScriptedRequest&) { return multistatus(); });
    // Takes back the authority that SetUp installed, so the server's certificate has no known
    // issuer.
    WebDAVClient::resetTestingHooks();
    const auto error = failureOf<URLLoadingError>([&] { list(clientFor(server), server.origin() + QStringLiteral("/dav/")); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), QNetworkReply::SslHandshakeFailedError);
    // The handshake fails before HTTP begins, so neither the request nor its credentials reach the
    // server.
    EXPECT_TRUE(server.requests.isEmpty());
}

TEST_F(WebDAVClientTest, AnHtmlAnswerIsRefusedAtItsHead)
{
    // The page announces far more than it sends and never ends: only a refusal at the head
    // ends the download.
    ScriptedServer server([](const ScriptedRequest&) {
        return ScriptedServer::response(200, "OK", {"Content-Type: text/html", "Content-Length: 100000000"}, "<html>");
    });
    // The connection stays open after the short body, so the end of the reply cannot be what ends
    // the download.
    server.closesAfterAnswer = false;
    WebDAVClient::setTimeoutsForTesting(20s, 60s); // only against a hang
    const auto error = failureOf<WebDAVError>([&] { download(clientFor(server), entry(server, "/dav/a.mp4"), "a.mp4"); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), WebDAVError::Kind::invalidResponse);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(WebDAVClientTest, DownloadsAreCheckedBeforeTheyArePlaced)
{
    QByteArray answer;
    ScriptedServer server([&](const ScriptedRequest&) { return answer; });
    const auto client = clientFor(server);
    // A login page in place of the file, an empty file, five bytes where the entry says four, and
    // a 206 where 200 is expected.
    const std::pair<QByteArray, std::optional<qint64>> refused[] = {
        {file("<html>login</html>", "text/html; charset=utf-8"), std::nullopt},
        {file(""), std::nullopt},
        {file("12345"), 4},
        {ScriptedServer::response(206, "Partial", {}, "12345"), std::nullopt},
    };
    for (const auto& [response, size] : refused) {
        answer = response;
        const auto error = failureOf<WebDAVError>([&] { download(client, entry(server, "/dav/a.mp4", size), "a.mp4"); });
        ASSERT_TRUE(error) << response.left(60).constData();
        // The 206 fails on its status and counts as a server error; the others are invalid
        // responses.
        EXPECT_TRUE(error->kind() == WebDAVError::Kind::invalidResponse || error->kind() == WebDAVError::Kind::server);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u',').toStdString();
    }

    // Without a length the progress stays at 0; with one it rises to 1 and never beyond.
    const QByteArray big(3 << 20, 'v');
    QList<double> steps;
    // A chunked body written by hand: the length in hexadecimal, here 300000 for 3 MiB, the data,
    // and a chunk of length zero as the end. It announces no total, so there is nothing to divide
    // by.
    answer = ScriptedServer::response(200, "OK", {"Transfer-Encoding: chunked"},
                                      QByteArray::number(big.size(), 16) + "\r\n" + big + "\r\n0\r\n\r\n");
    download(client, entry(server, "/dav/a.mp4"), "chunked.mp4", [&](double p) { steps.append(p); });
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_TRUE(std::all_of(steps.begin(), steps.end(), [](double p) { return p == 0; }));
    steps.clear();
    answer = file(big);
    download(client, entry(server, "/dav/a.mp4", big.size()), "sized.mp4", [&](double p) { steps.append(p); });
    ASSERT_FALSE(steps.isEmpty());
    // Rising order together with a last value of 1.0 shows that no step went above 1.
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(steps.last(), 1.0);

    // An existing destination stays as it was, and no temporary file remains.
    const QString existing = downloads.filePath(QStringLiteral("sized.mp4"));
    // The file of the previous download is replaced by one with its own content, so an overwrite
    // would be noticed.
    QFile::remove(existing);
    QFile keep(existing);
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("mine");
    keep.close();
    // The response itself is fine and of the right size; the failure comes from placing the file,
    // hence a system error and not a WebDAVError.
    EXPECT_THROW(download(client, entry(server, "/dav/a.mp4", big.size()), "sized.mp4"), std::system_error);
    ASSERT_TRUE(keep.open(QIODevice::ReadOnly));
    EXPECT_EQ(keep.readAll(), "mine");
    // chunked.mp4 and the untouched sized.mp4; a third name would be a leftover temporary file.
    EXPECT_EQ(leftovers().size(), 2);
}
