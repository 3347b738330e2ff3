#pragma once
// The named pipe the picture-in-picture encoder writes into. A reader thread copies what
// arrives into a buffer capped at 1 MiB; when it is full the encoder's writes wait.

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace quorvel {

class MPVOutputPipe {
public:
    static constexpr qsizetype kCapacity = 1048576;

    // Creates the folder and the FIFO and starts the reader; nullptr with `error` set on failure.
    static std::shared_ptr<MPVOutputPipe> create(int* error = nullptr);
    ~MPVOutputPipe();

    QString path() const { return _path; }
    QString directory() const { return _directory; }
    QByteArray takeUpTo(qsizetype count);
    void cancel();
    void writerDidFinish();
    bool waitUntilClosed(double seconds);
    QVariantMap metrics();

private:
    MPVOutputPipe() = default;
    void readLoop();

    std::mutex _mutex;
    std::condition_variable _condition;
    QByteArray _buffer;
    QString _directory;
    QString _path;
    QString _failure;
    int _fd = -1;
    bool _cancelled = false;
    bool _writerFinished = false;
    bool _closed = false;
    quint64 _peak = 0;
    quint64 _received = 0;
    quint64 _discarded = 0;
};

} // namespace quorvel
