#pragma once
// Helpers of the tests over a vault: waiting for the store's answers and for calls that run
// passes (failing at once when the vault's threads stopped for good), the code of a VaultError,
// and files of pseudo-random bytes.

#include "vault/VaultError.h"

#include "platform/testsupport/TestSupport.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QMap>
#include <QPromise>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <type_traits>

#include <pthread.h>
#include <unistd.h>

namespace quorvel::test {

// A wait for the vault. Its threads (the store's, a pass's helpers and stages) end or wake one
// another, so when none of the threads but the test's own has run at all over two looks a second
// apart while every one of them waits, nothing can wake them any more: the wait ends there with
// the threads named. A thread that runs on and on ends it at the hang guard.
namespace detail {

struct ThreadMark {
    QByteArray name;
    char state = '?';
    qint64 switches = 0;
};

// The program's threads but the test's own (the main thread), by id.
inline QMap<int, ThreadMark> otherThreads()
{
    QMap<int, ThreadMark> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& id : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (id.toInt() == int(::getpid())) {
            continue;
        }
        QFile status(tasks.filePath(id + QStringLiteral("/status")));
        if (!status.open(QIODevice::ReadOnly)) {
            continue; // ended meanwhile
        }
        ThreadMark mark;
        for (const QByteArray& line : status.readAll().split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("Name:")) {
                mark.name = value;
            } else if (line.startsWith("State:")) {
                mark.state = value.isEmpty() ? '?' : value[0];
            } else if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:")) {
                mark.switches += value.toLongLong();
            }
        }
        threads.insert(id.toInt(), mark);
    }
    return threads;
}

// Every thread waits ("S"), and none has run since the look before.
inline bool allStill(const QMap<int, ThreadMark>& before, const QMap<int, ThreadMark>& now)
{
    if (now.isEmpty() || before.keys() != now.keys()) {
        return false;
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const ThreadMark& earlier = before[it.key()];
        if (it->state != 'S' || earlier.state != 'S' || it->switches != earlier.switches) {
            return false;
        }
    }
    return true;
}

inline std::string describe(const QMap<int, ThreadMark>& threads)
{
    QStringList names;
    for (const ThreadMark& mark : threads) {
        names << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(mark.name)).arg(QLatin1Char(mark.state));
    }
    return names.join(QStringLiteral(", ")).toStdString();
}

} // namespace detail

// Waits for `future` (without running the event loop, as a blocking wait would): nothing once
// it finished, else why it never will.
template <typename T>
std::optional<std::string> whyUnfinished(const QFuture<T>& future)
{
    const QDeadlineTimer guard(hangGuardMs);
    QDeadlineTimer nextLook(1000);
    QMap<int, detail::ThreadMark> before = detail::otherThreads();
    int stillLooks = 0;
    int pauseMs = 1;
    while (!future.isFinished()) {
        if (guard.hasExpired()) {
            return "not within the hang guard; the threads: " + detail::describe(detail::otherThreads());
        }
        if (nextLook.hasExpired()) {
            const QMap<int, detail::ThreadMark> now = detail::otherThreads();
            stillLooks = detail::allStill(before, now) ? stillLooks + 1 : 0;
            before = now;
            nextLook.setRemainingTime(1000);
            if (stillLooks == 2 && !future.isFinished()) {
                return "every thread waits and none has run for two seconds, so none will: " + detail::describe(now);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        pauseMs = std::min(2 * pauseMs, 20);
    }
    return std::nullopt;
}

// A wait that never ends leaves threads that hold the test's objects and a store that cannot
// be closed: the program ends here, with the reason.
[[noreturn]] inline void hung(const std::string& what, const std::source_location& where)
{
    ADD_FAILURE_AT(where.file_name(), int(where.line())) << what << "; the test program ends here";
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(1);
}

// The future's result (or its exception), once it finished.
template <typename T>
T await(QFuture<T> future, const std::source_location& where = std::source_location::current())
{
    if (const std::optional<std::string> why = whyUnfinished(future)) {
        hung("the vault's answer never came: " + *why, where);
    }
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// Runs `call` on a thread of its own and answers what it answers, or throws what it threw, as
// await does for a future.
template <typename F>
auto awaitCall(F call, const std::source_location& where = std::source_location::current())
    -> std::invoke_result_t<F&>
{
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    std::thread([promise, call = std::move(call)]() mutable {
        ::pthread_setname_np(::pthread_self(), "vault-call");
        try {
            if constexpr (std::is_void_v<R>) {
                call();
            } else {
                promise->addResult(call());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    }).detach();
    return await(future, where);
}

// The code of the VaultError that `f` throws; a test failure when it throws nothing or another error.
template <typename F>
VaultError::Code vaultCode(F&& f)
{
    try {
        f();
    } catch (const VaultError& e) {
        return e.code();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "other error: " << e.what();
        return VaultError::Code(-1);
    }
    ADD_FAILURE() << "no error";
    return VaultError::Code(-1);
}

// Bytes that differ from chunk to chunk and from seed to seed, the same in every run.
inline QByteArray pattern(qint64 size, int seed = 3)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = quint32(seed) * 2654435761u + 7;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace quorvel::test
