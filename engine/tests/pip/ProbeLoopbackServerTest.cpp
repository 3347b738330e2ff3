/*
 * Drives a running loopback server through plain sockets and checks its raw replies. Each request
 * opens its own connection and reads until the server closes it, so the tests rest on one response
 * per connection. The fixture shares its store with the server: what a test puts there decides
 * what later requests get.
 */
#include "engine/pip/ProbeLoopbackServer.h"
#include "engine/pip/ProbeSegmentStore.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace quorvel;

namespace {

// Returns a connected socket the caller must close, or -1 with nothing left open.
int connectTo(quint64 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the server closes the connection (or 5 s pass).
QByteArray readAll(int fd)
{
    QByteArray all;
    QElapsedTimer timer;
    timer.start();
    // The 5 s bound the whole read, not each wait; the 100 ms poll keeps recv from blocking past
    // it. A caller can't tell a timeout from a close, as both return what has arrived.
    while (timer.elapsed() < 5000) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close; a negative result, such as a connection reset, also ends the
        // read.
        if (n <= 0) {
            break;
        }
        all.append(buffer, n);
    }
    return all;
}

QByteArray exchange(quint64 port, const QByteArray& request)
{
    const int fd = connectTo(port);
    // ASSERT needs a void function, so a failed connect goes on: poll ignores descriptor -1, and
    // readAll waits out its 5 s and returns nothing.
    EXPECT_GE(fd, 0);
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray response = readAll(fd);
    ::close(fd);
    return response;
}

struct ServerFixture : ::testing::Test {
    std::shared_ptr<ProbeSegmentStore> store{ProbeSegmentStore::createWithTargetDuration(1)};
    ProbeLoopbackServer server{store};

    void SetUp() override { ASSERT_TRUE(server.start()); }
    void TearDown() override
    {
        EXPECT_TRUE(server.stop());
        ProbeLoopbackServer::setValidationLoggingForTesting(-1);
    }
    QByteArray get(const QString& name, const char* method = "GET")
    {
        return exchange(server.port(), QByteArray(method) + " " + (store->sessionPath() + "/" + name).toUtf8()
                                           + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    void makeReady()
    {
        // A failed ASSERT in here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(store->setInitialization("INIT"));
        for (int i = 0; i < 3; ++i) {
            // Length and letter both tell the segments apart: segment-2 is 1002 bytes of 'c'.
            ASSERT_TRUE(store->appendSegment(QByteArray(1000 + i, 'a' + i), i, 1));
        }
    }
};

// With no blank line in the response indexOf gives -1, so head is the first three bytes and body
// the rest.
QByteArray head(const QByteArray& response) { return response.left(response.indexOf("\r\n\r\n") + 4); }
QByteArray body(const QByteArray& response) { return response.mid(response.indexOf("\r\n\r\n") + 4); }

} // namespace

TEST_F(ServerFixture, ServesThePresentationWithItsContentTypes)
{
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.playlistURL(),
              QStringLiteral("http://127.0.0.1:%1%2/live.m3u8").arg(server.port()).arg(store->sessionPath()));
    // Nothing is stored yet, so both names get a 404, each with its own content type.
    const QByteArray early = get("live.m3u8");
    EXPECT_EQ(early, "HTTP/1.1 404 Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                     "Cache-Control: no-store\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(get("init.mp4").startsWith("HTTP/1.1 404 Unavailable\r\nContent-Type: video/mp4\r\nContent-Length: 0\r\n"));

    makeReady();
    const QByteArray playlist = get("live.m3u8");
    EXPECT_TRUE(head(playlist).startsWith("HTTP/1.1 200 OK\r\nContent-Type: application/vnd.apple.mpegurl\r\n"));
    EXPECT_TRUE(body(playlist).startsWith("#EXTM3U\n"));
    EXPECT_TRUE(head(playlist).contains(QByteArray("Content-Length: ") + QByteArray::number(body(playlist).size())));
    EXPECT_EQ(get("init.mp4"), "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 4\r\n"
                               "Cache-Control: no-store\r\nConnection: close\r\n\r\nINIT");
    const QByteArray segment = get("segment-2.m4s");
    EXPECT_TRUE(segment.startsWith("HTTP/1.1 200 OK\r\nContent-Type: video/iso.segment\r\nContent-Length: 1002\r\n"));
    EXPECT_EQ(body(segment), QByteArray(1002, 'c'));

    // A HEAD reply states the length a GET would send, 1001 here, and stops after the headers.
    const QByteArray headOnly = get("segment-1.m4s", "HEAD");
    EXPECT_TRUE(headOnly.contains("Content-Length: 1001\r\n"));
    EXPECT_TRUE(body(headOnly).isEmpty());

    struct Case {
        const char* name;
        QByteArray request;
    };
    const QList<Case> refused{
        {"POST", "POST " + (store->sessionPath() + "/live.m3u8").toUtf8() + " HTTP/1.1\r\n\r\n"},
        {"two spaces", "GET  " + (store->sessionPath() + "/live.m3u8").toUtf8() + " HTTP/1.1\r\n\r\n"},
        {"no version", "GET " + (store->sessionPath() + "/live.m3u8").toUtf8() + "\r\n\r\n"},
    };
    for (const Case& c : refused) {
        EXPECT_EQ(exchange(server.port(), c.request),
                  "HTTP/1.1 405 Unavailable\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n"
                  "Cache-Control: no-store\r\nConnection: close\r\n\r\n")
            << c.name;
    }
    EXPECT_TRUE(get("live.m3u8?x=1").startsWith("HTTP/1.1 404"));
    EXPECT_TRUE(exchange(server.port(), "GET /live.m3u8 HTTP/1.1\r\n\r\n").startsWith("HTTP/1.1 404"));
    // Refusals count as well: 2 early, 4 successful, 3 answered with 405 and 2 not found.
    EXPECT_EQ(server.requests(), 11u);
}

TEST_F(ServerFixture, DropsSlowSilentAndOversizedClientsAndServesTheNext)
{
    makeReady();
    // One client sends nothing, one 8 bytes of a request line, one 9005 bytes with no end of
    // headers. All three stay open on this side while get runs, so the server has to get past them
    // within readAll's 5 s.
    const int silent = connectTo(server.port());
    const int slow = connectTo(server.port());
    const int oversized = connectTo(server.port());
    ASSERT_GE(silent, 0);
    ::send(slow, "GET / HT", 8, MSG_NOSIGNAL);
    const QByteArray huge = "GET /" + QByteArray(9000, 'a');
    ::send(oversized, huge.constData(), size_t(huge.size()), MSG_NOSIGNAL);
    const QByteArray served = get("init.mp4");
    EXPECT_TRUE(served.endsWith("INIT"));
    EXPECT_TRUE(readAll(silent).isEmpty());
    EXPECT_TRUE(readAll(slow).isEmpty());
    EXPECT_TRUE(readAll(oversized).isEmpty());
    ::close(silent);
    ::close(slow);
    ::close(oversized);
    // The three clients that never completed a request are not counted.
    EXPECT_EQ(server.requests(), 1u);
}

TEST_F(ServerFixture, LogsOneJsonLinePerRequestOnStandardError)
{
    makeReady();
    ProbeLoopbackServer::setValidationLoggingForTesting(1);
    QTemporaryFile capture;
    ASSERT_TRUE(capture.open());
    fflush(stderr);
    // No ASSERT may stand between the two dup2 calls: an early return would leave standard error
    // pointing at the capture file.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    get("live.m3u8");
    get("segment-0.m4s", "HEAD");
    exchange(server.port(), "PUT /x HTTP/1.1\r\n\r\n");
    // This user agent keeps the request out of the log: four requests are made with logging on,
    // but three lines are expected.
    exchange(server.port(), "GET " + (store->sessionPath() + "/init.mp4").toUtf8() +
                                " HTTP/1.1\r\nUser-Agent: PYTHON-URLLIB/3.11\r\n\r\n");
    ProbeLoopbackServer::setValidationLoggingForTesting(0);
    get("init.mp4");
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);

    // Standard error shared this file's offset, which the writes moved to the end, so go back
    // before reading.
    ASSERT_TRUE(capture.seek(0));
    const QList<QByteArray> lines = capture.readAll().split('\n');
    ASSERT_EQ(lines.size(), 4); // three lines and the final line feed
    EXPECT_TRUE(lines[3].isEmpty());
    const QJsonObject playlist = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(playlist.value("event").toString(), "hls_response");
    EXPECT_GT(playlist.value("wall").toDouble(), 0);
    EXPECT_EQ(playlist.value("path").toString(), store->sessionPath() + "/live.m3u8");
    EXPECT_EQ(playlist.value("status").toInt(), 200);
    EXPECT_TRUE(playlist.value("playlist").toString().startsWith("#EXTM3U\n"));
    EXPECT_EQ(playlist.value("bytesSent").toInt(), playlist.value("responseBytes").toInt());
    const QJsonObject headLine = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_FALSE(headLine.contains("playlist"));
    EXPECT_EQ(headLine.value("status").toInt(), 200);
    // segment-0 has 1000 bytes, so a smaller count shows that its body was not sent.
    EXPECT_LT(headLine.value("responseBytes").toInt(), 1000);
    const QJsonObject refused = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(refused.value("status").toInt(), 405);
    EXPECT_EQ(refused.value("path").toString(), QString());
    // A missing path would also read as an empty string; the key list proves it is there. keys()
    // is sorted, whatever order the line was written in.
    EXPECT_EQ(refused.keys(), QStringList({"bytesSent", "event", "path", "responseBytes", "status", "wall"}));
}

// Runs outside the fixture, whose TearDown would stop the server a second time.
TEST(ProbeLoopbackServer, StopsQuicklyWhenIdle)
{
    auto store = std::shared_ptr<ProbeSegmentStore>(ProbeSegmentStore::createWithTargetDuration(1));
    ProbeLoopbackServer server(store);
    ASSERT_TRUE(server.start());
    EXPECT_GT(server.port(), 0u);
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(server.stop());
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(server.running());
    EXPECT_LT(connectTo(server.port()), 0); // the listening socket is closed
}
