/*
 * Runs each listing or download as one coroutine that owns its delegate, session, target for the
 * bytes and transfer, declared in that order so that the transfer goes first when the coroutine
 * ends early. The request is built only for an address inside the connection's folder, then joined
 * with the limits and started. Bytes reach the target through a sink while the coroutine waits;
 * the result is checked afterwards and either parsed into entries or renamed to the destination.
 * The test hooks are shared by all clients, behind a mutex.
 */
#include "webdav/WebDAVClient.h"

#include "platform/AtomicFile.h"
#include "webdav/WebDAVChallenge.h"
#include "webdav/WebDAVError.h"
#include "webdav/WebDAVListing.h"
#include "webdav/WebDAVSessionDelegate.h"
#include "webdav/WebDAVTransfer.h"

#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QSslConfiguration>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace quorvel {

namespace {

// Asks for just the two properties, folder or not and size, instead of everything the server
// knows.
const QByteArray listingBody =
    R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/><d:getcontentlength/></d:prop></d:propfind>)";

// Process-wide values, read and written under the mutex. The defaults are one minute for a request
// and 24 hours for a resource.
struct TestingHooks {
    QMutex mutex;
    QList<QSslCertificate> authorities;
    std::chrono::milliseconds requestTimeout{60'000};
    std::chrono::milliseconds resourceTimeout{86'400'000};
};

TestingHooks& hooks()
{
    static TestingHooks instance;
    return instance;
}

// A jar that keeps nothing and offers nothing.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

// Deletion waits for the event loop, because a coroutine can resume inside a signal of the very
// object it is about to drop.
struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

using Session = std::unique_ptr<QNetworkAccessManager, DeleteLater>;

// The object lives on until the event loop deletes it, so it is abandoned first, while the body or
// file its sink refers to still exists.
struct AbandonTransfer {
    void operator()(WebDAVTransfer* transfer) const
    {
        transfer->abandon();
        transfer->deleteLater();
    }
};

using Transfer = std::unique_ptr<WebDAVTransfer, AbandonTransfer>;

// One session per operation; dropping it cancels whatever still runs in it.
Session makeSession()
{
    Session session(new QNetworkAccessManager);
    session->setCookieJar(new NoCookies(session.get()));
    session->setCache(nullptr);
    // Redirects come back as plain responses instead of being followed by Qt, which leaves the
    // decision to the transfer and its delegate.
    session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    session->setAutoDeleteReplies(false);
    return session;
}

// Session and delegate are passed as bare pointers: the caller keeps both alive until the transfer
// is gone.
WebDAVTransfer::Setup baseSetup(QNetworkAccessManager* session, const WebDAVSessionDelegate* delegate,
                                const QNetworkRequest& request, int expected, const CancellationToken& token)
{
    WebDAVTransfer::Setup setup;
    setup.session = session;
    setup.delegate = delegate;
    setup.request = request;
    setup.expectedStatus = expected;
    setup.token = token;
    setup.redirectLimit = WebDAVClient::redirectLimit;
    // One lock for both time-outs, so a transfer never gets one old and one new value when a test
    // changes them.
    QMutexLocker lock(&hooks().mutex);
    setup.requestTimeout = hooks().requestTimeout;
    setup.resourceTimeout = hooks().resourceTimeout;
    return setup;
}

QCoro::Task<void> runTransfer(WebDAVTransfer& transfer)
{
    transfer.start();
    // A transfer can finish within start; waiting then for a signal that has already been sent
    // would never end.
    if (!transfer.hasFinished()) {
        co_await qCoro(&transfer, &WebDAVTransfer::finished);
    }
    // The transfer keeps its failure as an exception pointer; rethrown here, it reaches the caller
    // of list or download with its own type.
    if (transfer.error()) {
        std::rethrow_exception(transfer.error());
    }
}

QUrl withFinalSlash(QUrl url)
{
    if (!url.toString(QUrl::FullyEncoded).endsWith(u'/')) {
        // The path is read in encoded form and set in tolerant mode, so %20 is not encoded a
        // second time into %2520. For example, /a%20b becomes /a%20b/.
        url.setPath(url.path(QUrl::FullyEncoded) + u'/', QUrl::TolerantMode);
    }
    return url;
}

// The download's temporary file, in the destination's folder so that the final move is a
// rename that refuses to replace. Removed on every way out unless it was moved into place.
class TemporaryFile {
public:
    explicit TemporaryFile(const QString& destination)
    {
        const QFileInfo info(destination);
        QByteArray pattern = (info.absolutePath() + QStringLiteral("/.quorvel-webdav-XXXXXX")).toLocal8Bit();
        // mkostemp writes the name it chose into the pattern, so the path can be taken from it
        // only after the call.
        m_fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (m_fd < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot create the download file");
        }
        m_path = QString::fromLocal8Bit(pattern);
    }
    ~TemporaryFile()
    {
        close();
        // An empty path means that the file was moved into place and there is nothing left to
        // remove.
        if (!m_path.isEmpty()) {
            ::unlink(m_path.toLocal8Bit().constData());
        }
    }
    // A copy would close the same descriptor and remove the same file a second time.
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    void write(QByteArrayView bytes)
    {
        if (const std::error_code error = writeAll(m_fd, bytes.data(), std::size_t(bytes.size()))) {
            throw std::system_error(error, "cannot write the download file");
        }
    }
    // Asks the open descriptor, so it must come before close or moveTo; after them it throws.
    qint64 size() const
    {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0) {
            throw std::system_error(errno, std::generic_category(), "cannot read the download file's size");
        }
        return qint64(st.st_size);
    }
    void close()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            // The -1 makes a second close harmless: moveTo closes, and the destructor closes
            // again.
            m_fd = -1;
        }
    }
    void moveTo(const QString& destination)
    {
        close();
        if (const auto error = moveNoReplace(m_path, destination)) {
            throw std::system_error(error, "cannot move the download into place");
        }
        // Cleared only after the move succeeded. If it fails, the path stays set and the
        // destructor removes the file.
        m_path.clear();
    }

private:
    int m_fd = -1;
    QString m_path;
};

} // namespace

WebDAVClient::WebDAVClient(WebDAVConnection connection) : m_connection(std::move(connection)) {}

QNetworkRequest WebDAVClient::makeRequest(const QUrl& url) const
{
    // Checked before anything else because the request carries the user name and password from the
    // start: they must not go to an address outside the server folder.
    if (!m_connection.contains(url)) {
        throw WebDAVError(WebDAVError::Kind::invalidAddress);
    }
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // The network layer must never answer a challenge by itself (it would for NTLM or
    // Negotiate): we answer, under our own rules.
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setTransferTimeout(0); // the transfer keeps its own time-outs
    request.setRawHeader("Authorization", basicAuthorization(m_connection.username(), m_connection.password()));
    // Starts from the default configuration so that test authorities are added to the usual ones
    // and do not replace them.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    {
        QMutexLocker lock(&hooks().mutex);
        if (!hooks().authorities.isEmpty()) {
            tls.addCaCertificates(hooks().authorities);
        }
    }
    // Set explicitly, so that a server's certificate is checked whatever the default configuration
    // says.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);
    return request;
}

// The parameters are taken by value because the coroutine outlasts the call: a reference could
// dangle after the first wait.
QCoro::Task<QList<WebDAVEntry>> WebDAVClient::list(QUrl folder, CancellationToken token) const
{
    const WebDAVConnection connection = m_connection; // the client may go while we wait
    token.throwIfCancelled();
    // Done before the request is built, so the address that is checked is also the one that is
    // sent.
    folder = withFinalSlash(folder);
    QNetworkRequest request = makeRequest(folder);
    request.setRawHeader("Depth", "1");
    request.setRawHeader("Content-Type", "application/xml; charset=utf-8");

    const WebDAVSessionDelegate delegate(connection, "PROPFIND", {});
    Session session = makeSession();
    QByteArray body;
    // 207 is Multi-Status, the success answer to a PROPFIND; a plain 200 is not what is expected
    // here.
    WebDAVTransfer::Setup setup = baseSetup(session.get(), &delegate, request, 207, token);
    setup.body = listingBody;
    setup.sink = [&body, token](QByteArrayView chunk) {
        token.throwIfCancelled();
        // Tested before the append, so the body never grows past the limit: with 8,388,600 bytes
        // held, a chunk of 8 still fits and one of 9 is refused.
        if (body.size() + chunk.size() > largestListing) {
            throw WebDAVError(WebDAVError::Kind::tooLarge);
        }
        body.append(chunk);
    };
    Transfer transfer(new WebDAVTransfer(std::move(setup)));
    co_await runTransfer(*transfer);
    // The body describes the folder the chain reached (a redirect inside the server folder
    // may have moved it); its addresses are read against that one.
    const QUrl listed = withFinalSlash(transfer->finalUrl());
    // The transfer goes before the session it runs in, and only after its final address was read.
    transfer.reset();
    session.reset();

    QList<WebDAVEntry> entries = WebDAVListing::parse(body, listed);
    body.clear();
    // The server chooses the addresses it lists. Those outside the connection's folder are
    // dropped, as makeRequest would refuse them anyway.
    entries.removeIf([&connection](const WebDAVEntry& entry) { return !connection.contains(entry.url); });
    co_return entries;
}

QCoro::Task<void> WebDAVClient::download(WebDAVEntry entry, QString destination, std::function<void(double)> progress,
                                         CancellationToken token) const
{
    const WebDAVConnection connection = m_connection;
    if (entry.isDirectory) {
        throw WebDAVError(WebDAVError::Kind::invalidAddress);
    }
    // Built before the temporary file, so a refused address leaves nothing on disk.
    const QNetworkRequest request = makeRequest(entry.url);
    const WebDAVSessionDelegate delegate(connection, "GET", std::move(progress));
    Session session = makeSession();
    TemporaryFile file(destination);
    WebDAVTransfer::Setup setup = baseSetup(session.get(), &delegate, request, 200, token);
    setup.sink = [&file](QByteArrayView chunk) { file.write(chunk); };
    // A login page or an error page is not the file: refused at its head, not downloaded first.
    setup.refusedMimeType = "text/html";
    Transfer transfer(new WebDAVTransfer(std::move(setup)));
    co_await runTransfer(*transfer);
    transfer.reset();
    session.reset();

    // A cancellation that came with the last bytes still counts: up to here nothing has appeared
    // at the destination.
    token.throwIfCancelled();
    const qint64 size = file.size();
    // An empty file is refused, and so is one whose size differs from the listing: 999 bytes fail
    // for an entry of 1000. Without a listed size, one byte or more is enough.
    if (size < 1 || (entry.size && *entry.size != size)) {
        throw WebDAVError(WebDAVError::Kind::invalidResponse);
    }
    file.moveTo(destination);
}

// makeRequest reads the list each time, so a change applies to requests built afterwards.
void WebDAVClient::setCertificateAuthoritiesForTesting(const QList<QSslCertificate>& authorities)
{
    QMutexLocker lock(&hooks().mutex);
    hooks().authorities = authorities;
}

// A transfer gets its time-outs when it is set up; one already running keeps the old values.
void WebDAVClient::setTimeoutsForTesting(std::chrono::milliseconds request, std::chrono::milliseconds resource)
{
    QMutexLocker lock(&hooks().mutex);
    hooks().requestTimeout = request;
    hooks().resourceTimeout = resource;
}

void WebDAVClient::resetTestingHooks()
{
    QMutexLocker lock(&hooks().mutex);
    hooks().authorities.clear();
    // The same two values as the initializers in TestingHooks; a change to one place needs the
    // other too.
    hooks().requestTimeout = std::chrono::milliseconds(60'000);
    hooks().resourceTimeout = std::chrono::milliseconds(86'400'000);
}

} // namespace quorvel
