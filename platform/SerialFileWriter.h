#pragma once
// The writer of one file that is always rewritten whole (a journal): rewrites run one at a time,
// in the order they were asked for, on a thread of the writer's own (`SerialExecutor`), each with
// `atomicReplace`. The caller hands over a snapshot and the code that encodes it, so neither the
// encoding nor the disk's syncs hold up the caller's thread. A rewrite asked for while an earlier
// one still waits its turn joins it and writes the newer content for both: the file only ever
// needs its newest content, so a burst of saves costs one write, never one per save.

#include "platform/SerialExecutor.h"

#include <QByteArray>
#include <QFuture>
#include <QString>

#include <exception>

#include <functional>
#include <memory>
#include <mutex>
#include <system_error>

namespace quorvel {

class SerialFileWriter {
public:
    using Encoder = std::function<QByteArray()>;
    // Stands in for `atomicReplace` in tests; called on the writer's thread.
    using Writer = std::function<std::error_code(const QString& path, const QByteArray& bytes)>;

    SerialFileWriter(const QString& path, const QString& name);
    // Lets every queued rewrite finish.
    ~SerialFileWriter();
    SerialFileWriter(const SerialFileWriter&) = delete;
    SerialFileWriter& operator=(const SerialFileWriter&) = delete;

    // Queues a rewrite with the bytes `encode` makes on the writer's thread. The future finishes
    // once the file holds them (or the newer bytes of a rewrite that joined this one); a failed
    // write comes out of it as std::system_error, and whatever `encode` throws as it is.
    QFuture<void> write(Encoder encode);
    // Finishes once every rewrite asked for before it has run, whatever its outcome.
    QFuture<void> written();
    // Blocks the calling thread until `future` has finished and rethrows its failure: for callers
    // that must answer with the outcome at once. Never on the writer's own thread.
    static void wait(const QFuture<void>& future);
    // Blocks as wait() does and answers the failure `future` finished with, or none: for callers
    // that settle their state either way.
    static std::exception_ptr failureOf(const QFuture<void>& future);

    const QString& path() const { return m_path; }
    void setWriterForTesting(Writer writer);

private:
    struct Pending;
    void runPending();

    const QString m_path;
    std::mutex m_mutex;
    std::shared_ptr<Pending> m_pending;
    Writer m_writer;
    // Destroyed first: its queued rewrites still find the members above.
    SerialExecutor m_executor;
};

} // namespace quorvel
