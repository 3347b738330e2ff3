#pragma once
// Folders and fixtures shared by the library service tests and the crash helper.

#include "data/LibraryOperationJournal.h"
#include "data/MediaLibraryItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDeadlineTimer>

#include <exception>
#include <functional>
#include <optional>

namespace quorvel::test {

inline void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) {
        f.write(bytes);
    }
}

inline QByteArray readBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below a folder, as paths relative to it.
inline QStringList filesBelow(const QString& folder)
{
    QStringList files;
    const QDir root(folder);
    std::function<void(const QString&)> walk = [&](const QString& dir) {
        for (const QFileInfo& info : QDir(dir).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            if (info.isDir() && !info.isSymLink()) {
                walk(info.filePath());
            } else {
                files << root.relativeFilePath(info.filePath());
            }
        }
    };
    walk(folder);
    files.sort();
    return files;
}

// Runs the event loop until the task ends and hands back its result or exception. (A task
// that finishes without ever suspending would leave QCoro::waitFor waiting forever.)
template <typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    std::optional<T> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<void> {
        try {
            result = co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    QCoro::Task<void> running = runner();
    QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    if (!done) {
        throw std::runtime_error("the task did not finish in time");
    }
    if (error) {
        std::rethrow_exception(error);
    }
    return std::move(*result);
}

} // namespace quorvel::test
