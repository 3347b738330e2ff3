/*
 * Checks the bounded buffer between an encoder that writes into a named FIFO and a reader that
 * collects the bytes with takeUpTo. A Writer thread plays the encoder, and the tests follow
 * progress through the pipe's metrics, because bytes arrive independently of the test thread. A
 * full buffer must hold the writer back, and a cancelled pipe must swallow the bytes instead. The
 * pipe closes only after writerDidFinish, and buffered bytes stay readable after that.
 */
#include "engine/pip/MPVOutputPipe.h"

#include "platform/testsupport/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace quorvel;
using quorvel::test::waitUntil;

namespace {

// A key missing from the map converts to 0, so a mistyped name looks like an idle counter.
quint64 metric(MPVOutputPipe& pipe, const char* key) { return pipe.metrics().value(key).toULongLong(); }

// Writes `total` bytes into the FIFO from its own thread, as the encoder would.
struct Writer {
    // Atomic because the test thread reads the count while the writer thread is still adding to
    // it.
    std::atomic<quint64> written{0};
    std::thread thread;
    Writer(const QString& path, quint64 total)
    {
        thread = std::thread([this, path, total] {
            // Opening a FIFO for writing blocks until some process has it open for reading, which
            // is why this happens on the writer's thread.
            const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
            QByteArray chunk(4096, 'w');
            while (written < total) {
                // The last chunk is cut to what is left: 40000 bytes go out as nine chunks of 4096
                // and one of 3136, when no write is partial.
                const ssize_t n = ::write(fd, chunk.constData(), size_t(std::min<quint64>(4096, total - written)));
                if (n <= 0) {
                    break;
                }
                written += quint64(n);
            }
            ::close(fd);
        });
    }
    // Leaving the scope of a Writer waits until its bytes are in the FIFO, so the braces in the
    // tests mark where writing is over.
    ~Writer() { thread.join(); }
};

} // namespace

TEST(MPVOutputPipe, StallsTheWriterAtOneMebibyteAndResumesAfterATake)
{
    auto pipe = MPVOutputPipe::create();
    ASSERT_TRUE(pipe);
    EXPECT_TRUE(QFileInfo(pipe->path()).fileName() == "output.mp4");
    EXPECT_TRUE(QFileInfo(pipe->directory()).fileName().startsWith("quorvel-mpv-pipe-"));
    const quint64 total = 3 * 1048576;
    {
        Writer writer(pipe->path(), total);
        ASSERT_TRUE(waitUntil([&] { return metric(*pipe, "bufferedBytes") == 1048576; }));
        // The writer is held back: it fills the kernel pipe behind the buffer, then blocks there.
        const int probe = ::open(QFile::encodeName(pipe->path()).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // The extra read end serves only to ask the kernel for the pipe's capacity; it takes no
        // bytes.
        ASSERT_GE(probe, 0);
        const quint64 kernelPipe = quint64(::fcntl(probe, F_GETPIPE_SZ));
        ::close(probe);
        // With a kernel pipe of 65536 bytes this is 1114112, well below the 3145728 the writer
        // wants to send.
        const quint64 stalledAt = 1048576 + kernelPipe;
        ASSERT_TRUE(waitUntil([&] { return writer.written == stalledAt; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(writer.written, stalledAt);
        EXPECT_LT(stalledAt, total);
        EXPECT_EQ(metric(*pipe, "peakBufferedBytes"), 1048576u);
        EXPECT_EQ(pipe->takeUpTo(65536).size(), 65536);
        ASSERT_TRUE(waitUntil([&] { return metric(*pipe, "receivedBytes") > 1048576; }));
        quint64 taken = 65536;
        while (taken < total) {
            const QByteArray bytes = pipe->takeUpTo(1 << 20);
            taken += quint64(bytes.size());
            // Empty means that nothing has arrived yet, not that the stream is over; only the
            // running total ends the loop.
            if (bytes.isEmpty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        EXPECT_EQ(taken, total);
    }
    pipe->writerDidFinish();
    EXPECT_TRUE(pipe->waitUntilClosed(5));
    EXPECT_EQ(metric(*pipe, "capacityBytes"), 1048576u);
    EXPECT_EQ(pipe->metrics().value("failure").toString(), QString());
}

TEST(MPVOutputPipe, DiscardsEverythingAfterCancellation)
{
    auto pipe = MPVOutputPipe::create();
    ASSERT_TRUE(pipe);
    {
        Writer writer(pipe->path(), 300);
    }
    // The join proves only that the bytes entered the FIFO. The pipe drains it in its own time, so
    // the count has to be awaited.
    ASSERT_TRUE(waitUntil([&] { return metric(*pipe, "bufferedBytes") == 300; }));
    pipe->cancel();
    EXPECT_EQ(metric(*pipe, "discardedBytes"), 300u);
    EXPECT_EQ(metric(*pipe, "bufferedBytes"), 0u);
    EXPECT_TRUE(pipe->metrics().value("cancelled").toBool());
    {
        // A second writer can still connect, as the first one closing its end did not end the
        // stream.
        Writer writer(pipe->path(), 2 * 1048576); // never stalls once cancelled
    }
    ASSERT_TRUE(waitUntil([&] { return metric(*pipe, "receivedBytes") == 300 + 2 * 1048576u; }));
    EXPECT_EQ(metric(*pipe, "discardedBytes"), 300 + 2 * 1048576u);
    EXPECT_TRUE(pipe->takeUpTo(100).isEmpty());
    pipe->writerDidFinish();
    EXPECT_TRUE(pipe->waitUntilClosed(5));
}

TEST(MPVOutputPipe, ReadsEverythingBeforeClosingAndRemovesItsFolder)
{
    auto pipe = MPVOutputPipe::create();
    ASSERT_TRUE(pipe);
    const QString folder = pipe->directory();
    {
        Writer writer(pipe->path(), 40000);
    }
    EXPECT_FALSE(pipe->waitUntilClosed(0.2)); // the writer has not said it finished
    pipe->writerDidFinish();
    EXPECT_TRUE(pipe->waitUntilClosed(5));
    QVariantMap metrics = pipe->metrics();
    EXPECT_TRUE(metrics.value("closed").toBool());
    EXPECT_EQ(metrics.value("receivedBytes").toULongLong(), 40000u);
    // Closed and eof differ: the pipe has received everything, but eof waits until the reader has
    // taken the last buffered byte.
    EXPECT_EQ(metrics.value("eof").toInt(), 0); // bytes still buffered
    EXPECT_EQ(pipe->takeUpTo(1 << 20).size(), 40000);
    EXPECT_EQ(pipe->metrics().value("eof").toInt(), 1);
    EXPECT_FALSE(QFileInfo::exists(folder));
}
