/*
 * Runs a chain of HTTP requests until one response is final and feeds its body to the sink. start
 * arms cancellation and the overall timer, then calls send; the reply's signals lead to
 * handleHead, which sends again for a redirect or challenge, or marks the response final so that
 * readBody may drain it. Success and failure both end in complete, which drops the reply and
 * queues the signal. m_final divides head from body, m_done stops further work, m_signalled guards
 * the emission. As handleHead and the sink can replace or drop the reply, callers recheck this
 * state afterwards.
 */
#include "webdav/WebDAVTransfer.h"

#include "webdav/WebDAVError.h"

namespace quorvel {

namespace {

bool isRedirect(int status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

} // namespace

WebDAVTransfer::WebDAVTransfer(Setup setup) : m_setup(std::move(setup))
{
    m_base = m_setup.request;
    m_current = m_setup.request;
    m_idle.setSingleShot(true);
    m_resource.setSingleShot(true);
    const auto timedOut = [this] {
        fail(std::make_exception_ptr(URLLoadingError(QNetworkReply::TimeoutError, QStringLiteral("The request timed out."))));
    };
    connect(&m_idle, &QTimer::timeout, this, timedOut);
    connect(&m_resource, &QTimer::timeout, this, timedOut);
}

WebDAVTransfer::~WebDAVTransfer()
{
    m_cancelCallback.reset(); // waits for a cancellation running on another thread
    dropReply();
}

void WebDAVTransfer::start()
{
    // Cancellation may come from another thread, so the callback only queues the failure to this
    // object's thread, where the pointer is tested again before use.
    QPointer<WebDAVTransfer> self(this);
    m_cancelCallback = m_setup.token.onCancel([self] {
        QMetaObject::invokeMethod(
            self.data(), [self] {
                if (self) {
                    self->fail(std::make_exception_ptr(CancelledError()));
                }
            },
            Qt::QueuedConnection);
    });
    // Tested after registering, so a token cancelled before start sends no request. If the
    // callback reports it as well, fail ignores the second call.
    if (m_setup.token.isCancelled()) {
        fail(std::make_exception_ptr(CancelledError()));
        return;
    }
    // Started once for the whole chain; send does not restart it, while touch restarts m_idle on
    // every sign of life.
    m_resource.start(m_setup.resourceTimeout);
    send();
}

void WebDAVTransfer::abandon()
{
    m_done = true;
    // Also silences a finished emission that complete may already have queued.
    m_signalled = true;
    m_idle.stop();
    m_resource.stop();
    m_cancelCallback.reset();
    dropReply();
}

// Sends m_current and replaces the reply of the previous hop. handleHead calls this from inside a
// signal of that very reply.
void WebDAVTransfer::send()
{
    dropReply();
    QNetworkRequest request = m_current;
    m_reply = m_setup.session->sendCustomRequest(request, m_setup.delegate->method(), m_setup.body);
    if (m_setup.delegate->method() == "GET") {
        // Bounded: a slow disk must not make the download pile up in memory.
        m_reply->setReadBufferSize(8 << 20);
    }
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        touch();
        handleHead();
    });
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        touch();
        // handleHead also answers true when it followed or answered the response; m_final is still
        // false then, so the new reply is not read before its own head has been judged.
        if (handleHead() && m_final) {
            readBody();
        }
    });
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this] { touch(); });
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        touch();
        Q_UNUSED(total);
        if (m_final && !m_done) {
            // The announced length only: at the end the network layer reports what it
            // received as the total, which is not an announcement.
            m_setup.delegate->didWriteData(received, m_announcedLength);
        }
    });
    connect(m_reply, &QNetworkReply::finished, this, &WebDAVTransfer::replyFinished);
    touch();
}

void WebDAVTransfer::dropReply()
{
    if (m_reply) {
        // The pointer is cleared and the signals are cut before abort, because abort emits
        // finished at once and would re-enter replyFinished. Deletion is deferred since the reply
        // may be the sender of the signal being handled.
        QNetworkReply* reply = m_reply;
        m_reply = nullptr;
        reply->disconnect(this);
        if (reply->isRunning()) {
            reply->abort();
        }
        reply->deleteLater();
    }
}

void WebDAVTransfer::touch()
{
    // Without this test a late signal could restart the idle timer after complete had stopped it.
    if (!m_done) {
        m_idle.start(m_setup.requestTimeout);
    }
}

bool WebDAVTransfer::handleHead()
{
    // Runs for several signals of one reply. After the head is final it answers true without
    // judging it again, so readyRead goes on to readBody.
    if (m_done || m_final) {
        return !m_done;
    }
    const QVariant statusValue = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status so far. While the reply runs this just means waiting; replyFinished turns it into
    // a failure.
    if (!statusValue.isValid()) {
        return false;
    }
    const int status = statusValue.toInt();

    if (isRedirect(status) && m_reply->hasRawHeader("Location")) {
        const QUrl target = m_current.url().resolved(QUrl::fromEncoded(m_reply->rawHeader("Location")));
        QNetworkRequest proposed = m_base;
        proposed.setUrl(target);
        if (auto next = m_setup.delegate->redirectedRequest(proposed)) {
            // With a limit of 16, sixteen redirects are followed and the seventeenth fails.
            // Answered challenges do not count.
            if (++m_hops > m_setup.redirectLimit) {
                fail(std::make_exception_ptr(
                    URLLoadingError(QNetworkReply::TooManyRedirectsError, QStringLiteral("Too many redirects."))));
                return true;
            }
            m_base = *next;
            m_current = *next;
            // A new request: its own challenge may be answered once (a Digest answer is bound
            // to one address). The hop limit still ends every chain.
            m_answered = false;
            send();
            return true;
        }
        // Not followed: the redirect response itself is the answer.
    } else if (status == 401 && !m_answered) {
        const auto authorization = m_setup.delegate->answerChallenge(m_current.url(), m_reply->rawHeader("WWW-Authenticate"), 0);
        if (authorization) {
            m_answered = true;
            // m_base stays without the answer, which belongs to this address alone.
            m_current = m_base;
            m_current.setRawHeader("Authorization", *authorization);
            send();
            return true;
        }
    }

    m_final = true;
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    m_announcedLength = length.isValid() ? length.toLongLong() : -1;
    if (status != m_setup.expectedStatus) {
        // The error is caught here because an exception must not leave a slot and pass through
        // Qt's event loop.
        try {
            checkWebDAVStatus(status, m_setup.expectedStatus);
        } catch (...) {
            fail(std::current_exception());
        }
        return true;
    }
    // Parameters are cut off: "Text/HTML; charset=utf-8" compares as "text/html".
    const QByteArray mimeType =
        m_reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().split(';').first().trimmed().toLower();
    if (!m_setup.refusedMimeType.isEmpty() && mimeType == m_setup.refusedMimeType) {
        fail(std::make_exception_ptr(WebDAVError(WebDAVError::Kind::invalidResponse)));
    }
    return true;
}

void WebDAVTransfer::readBody()
{
    // Read in pieces into one reused buffer: taking everything buffered at once would
    // allocate (and fault in) megabytes of fresh memory for every read.
    if (m_chunk.isEmpty()) {
        m_chunk.resize(256 << 10);
    }
    // The sink can fail the transfer, which sets m_done and clears m_reply, so both are tested
    // before the next read.
    while (!m_done && m_reply) {
        const qint64 read = m_reply->read(m_chunk.data(), m_chunk.size());
        if (read <= 0) {
            return;
        }
        try {
            m_setup.sink(QByteArrayView(m_chunk.constData(), read));
        } catch (...) {
            fail(std::current_exception());
        }
    }
}

void WebDAVTransfer::replyFinished()
{
    if (m_done || !m_reply) {
        return;
    }
    QNetworkReply* reply = m_reply;
    if (!m_final) {
        if (handleHead()) {
            // A different m_reply means handleHead has already sent the next request; the old
            // reply's end no longer matters.
            if (m_reply != reply || m_done) {
                return; // followed, answered or failed
            }
        } else {
            // No HTTP response at all.
            if (reply->error() != QNetworkReply::NoError) {
                fail(std::make_exception_ptr(URLLoadingError(reply->error(), reply->errorString())));
            } else {
                fail(std::make_exception_ptr(WebDAVError(WebDAVError::Kind::invalidResponse)));
            }
            return;
        }
    }
    // Takes what is still buffered, as the last bytes may arrive together with the end. The error
    // is looked at afterwards: a connection cut in mid-body shows up there although the status was
    // the expected one.
    readBody();
    if (m_done) {
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        fail(std::make_exception_ptr(URLLoadingError(reply->error(), reply->errorString())));
        return;
    }
    complete();
}

void WebDAVTransfer::fail(std::exception_ptr error)
{
    if (m_done) {
        return;
    }
    m_error = std::move(error);
    complete();
}

void WebDAVTransfer::complete()
{
    if (m_done) {
        return;
    }
    m_done = true;
    m_idle.stop();
    m_resource.stop();
    dropReply();
    // Queued, so the signal does not fire inside start or a reply's slot, even when the transfer
    // fails at once.
    QMetaObject::invokeMethod(
        this, [this] {
            if (!m_signalled) {
                m_signalled = true;
                emit finished();
            }
        },
        Qt::QueuedConnection);
}

} // namespace quorvel
