#pragma once
// One request of a client operation, followed through our own redirect and challenge rules
// until a final response: its body goes to a sink, and `finished` is emitted (queued) once.
// Internal to the client.

#include "platform/Cancellation.h"
#include "webdav/WebDAVSessionDelegate.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace quorvel {

class WebDAVTransfer : public QObject {
    Q_OBJECT
public:
    struct Setup {
        QNetworkAccessManager* session = nullptr;
        const WebDAVSessionDelegate* delegate = nullptr;
        QNetworkRequest request;
        QByteArray body;          // sent with every request of the chain (PROPFIND)
        int expectedStatus = 200;
        // Refuse a final response of this media type when its head arrives (lower case, no
        // parameters), before any of its body is taken.
        QByteArray refusedMimeType;
        CancellationToken token;
        std::function<void(QByteArrayView)> sink; // may throw: that ends the transfer
        std::chrono::milliseconds requestTimeout{60'000};
        std::chrono::milliseconds resourceTimeout{86'400'000};
        int redirectLimit = 16;
    };

    explicit WebDAVTransfer(Setup setup);
    ~WebDAVTransfer() override;

    void start();
    // Ends the transfer without a signal: the reply is dropped and nothing is called any more.
    void abandon();
    bool hasFinished() const { return m_signalled; }
    std::exception_ptr error() const { return m_error; }
    // Where the chain ended: the address of the last request sent.
    QUrl finalUrl() const { return m_current.url(); }

signals:
    void finished();

private:
    void send();
    void dropReply();
    void touch();
    // Answers true when the response head was dealt with (final, followed or failed).
    bool handleHead();
    void readBody();
    void replyFinished();
    void fail(std::exception_ptr error);
    void complete();

    Setup m_setup;
    QNetworkRequest m_base;    // the request as redirects propose it (no challenge answer)
    QNetworkRequest m_current; // what was sent last
    QPointer<QNetworkReply> m_reply;
    QTimer m_idle;
    QTimer m_resource;
    std::unique_ptr<CancellationToken::Callback> m_cancelCallback;
    qint64 m_announcedLength = -1;
    int m_hops = 0;
    bool m_answered = false; // a challenge was answered on this hop
    bool m_final = false;
    bool m_done = false;
    bool m_signalled = false;
    std::exception_ptr m_error;
    QByteArray m_chunk; // reused for every read of the body
};

} // namespace quorvel
