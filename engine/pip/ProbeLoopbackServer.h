#pragma once
// Minimal HTTP/1.1 server on 127.0.0.1 that serves one segment store: one request per
// connection, one connection at a time, short deadlines everywhere.

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel {

class ProbeSegmentStore;

class ProbeLoopbackServer {
public:
    explicit ProbeLoopbackServer(std::shared_ptr<ProbeSegmentStore> store);
    ~ProbeLoopbackServer();
    ProbeLoopbackServer(const ProbeLoopbackServer&) = delete;
    ProbeLoopbackServer& operator=(const ProbeLoopbackServer&) = delete;

    // Binds, listens and starts the accept loop; on failure `error` holds the errno.
    bool start(int* error = nullptr);
    quint64 port() const { return _port; }
    quint64 requests() const;
    bool running() const;
    QString playlistURL() const;
    // Ends the accept loop; true when it ended within 2 seconds.
    bool stop();

    // The request line of a complete head ("METHOD path HTTP/x"), when it is a GET or a HEAD.
    struct Request {
        bool isHead = false;
        QString path;
    };
    static std::optional<Request> parseRequestHead(const QByteArray& head);

    // The validation log is on when the process was started with
    // "--validation-rate-interactions"; tests switch it directly.
    static void setValidationLoggingForTesting(int enabled);

private:
    void acceptLoop(int listener);
    void serve(int fd);
    bool validationLogging() const;

    std::shared_ptr<ProbeSegmentStore> _store;
    mutable std::mutex _lock;
    std::condition_variable _loopEndedCondition;
    bool _running = false;
    bool _loopEnded = true;
    quint64 _port = 0;
    quint64 _requests = 0;
    bool _argumentsAskForLog = false;
    std::thread _thread;
};

} // namespace quorvel
