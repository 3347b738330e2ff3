/*
 * Answers HTTP requests from one body held in memory, so that a playback test controls the length,
 * the range support and the point where the data stops. The constructor's handler takes each new
 * connection, and what a socket sends gathers in its own buffer until the header block is
 * complete; then one response is built from the body and the two switches. All of this runs in
 * signal handlers, so the event loop of the server's thread has to turn while a client reads. The
 * switches are read when a request is answered, so set them before the client opens the address.
 */
#pragma once
// A tiny HTTP/1.1 file server on 127.0.0.1 for network playback tests. It honours "Range:
// bytes=N-" and can cut every response off at an absolute byte offset while still announcing
// the full length, like a connection that drops mid-download.

#include <QByteArray>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <limits>

namespace quorvel::test {

class LoopbackHttpServer : public QTcpServer {
public:
    explicit LoopbackHttpServer(QByteArray body, QObject* parent = nullptr)
        : QTcpServer(parent)
        , m_body(std::move(body))
    {
        // Port 0 lets the system pick a free port, which url() reads back through serverPort().
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this]() {
            while (QTcpSocket* socket = nextPendingConnection()) {
                ++m_open;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket]() { serve(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this]() { --m_open; });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QUrl url(const QString& path = QStringLiteral("/clip.mp4")) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path));
    }

    // Bytes at and after this offset are never sent.
    void cutAt(qint64 offset) { m_cut = offset; }
    // Range requests get the whole body, and no "Accept-Ranges": a stream that cannot seek.
    void refuseRanges() { m_ranges = false; }
    int requests() const { return m_requests; }
    // Connections the client has not closed yet.
    int openConnections() const { return m_open; }

private:
    void serve(QTcpSocket* socket)
    {
        // A request may arrive in pieces; the part received so far waits here until the blank line
        // that ends the headers has come.
        QByteArray& pending = m_pending[socket];
        pending += socket->readAll();
        const qsizetype headerEnd = pending.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            return;
        }
        const QByteArray head = pending.left(headerEnd);
        pending.remove(0, headerEnd + 4);
        ++m_requests;

        qint64 start = 0;
        for (const QByteArray& line : head.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (m_ranges && trimmed.toLower().startsWith("range: bytes=")) {
                // The prefix is 13 characters long, so "Range: bytes=500-999" leaves "500-999" and
                // start becomes 500. The end of the range is ignored: the answer runs to the end
                // of the body.
                start = trimmed.mid(13).split('-').value(0).toLongLong();
            }
        }
        const qint64 total = m_body.size();
        QByteArray response;
        // The second condition lets an empty body, where start and total are both 0, get an
        // ordinary answer.
        if (start >= total && total > 0) {
            response = "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n";
            socket->write(response);
            return;
        }
        const bool ranged = m_ranges && head.toLower().contains("range:");
        response = ranged ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
        response += m_ranges ? "Content-Type: video/mp4\r\nAccept-Ranges: bytes\r\nConnection: close\r\n"
                             : "Content-Type: video/mp4\r\nConnection: close\r\n";
        response += "Content-Length: " + QByteArray::number(total - start) + "\r\n";
        if (ranged) {
            response += "Content-Range: bytes " + QByteArray::number(start) + "-" + QByteArray::number(total - 1) + "/"
                + QByteArray::number(total) + "\r\n";
        }
        response += "\r\n";
        // With 1000 bytes cut at 400, a request from 100 announces 900 bytes and gets 300; one
        // from 500 gets the headers alone.
        const qint64 end = std::min(total, m_cut);
        if (start < end) {
            response += m_body.mid(start, end - start);
        }
        socket->write(response);
        if (end < total) {
            // Hanging up waits for the queued bytes to leave, so the client gets everything before
            // the cut and then loses the connection.
            QPointer<QTcpSocket> guard(socket);
            connect(socket, &QTcpSocket::bytesWritten, socket, [guard]() {
                if (guard && guard->bytesToWrite() == 0) {
                    guard->disconnectFromHost();
                }
            });
        }
    }

    QByteArray m_body;
    qint64 m_cut = std::numeric_limits<qint64>::max();
    bool m_ranges = true;
    int m_requests = 0;
    int m_open = 0;
    QHash<QTcpSocket*, QByteArray> m_pending;
};

} // namespace quorvel::test
