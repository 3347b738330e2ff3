#pragma once
// Helpers of the tests over a vault: waiting for the store's answers, the code of a VaultError,
// and files of pseudo-random bytes.

#include "vault/VaultError.h"

#include <QByteArray>
#include <QEventLoop>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QString>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <type_traits>

namespace quorvel::test {

template <typename T>
T await(QFuture<T> future)
{
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();
    } else {
        return future.result();
    }
}

// Whether the future finishes within `limit` (only a guard against a hang: keep it generous).
template <typename T>
bool finishesWithin(const QFuture<T>& future, std::chrono::milliseconds limit)
{
    if (future.isFinished()) {
        return true;
    }
    QEventLoop loop;
    QFutureWatcher<T> watcher;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    loop.exec();
    return future.isFinished();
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
