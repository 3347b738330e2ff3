#pragma once
// Folders and fixtures shared by the library service tests and the crash helper.

#include "data/LibraryOperationJournal.h"
#include "data/MediaLibraryItem.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include "platform/testsupport/TaskSupport.h"

#include <functional>
#include <optional>
#include <stdexcept>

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

// The task's result, or its exception; a task that does not end in time fails the test.
template <typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 60000)
{
    auto result = runTask(std::move(task), timeoutMs);
    if (!result) {
        throw std::runtime_error("the task did not finish in time");
    }
    return std::move(*result);
}

} // namespace quorvel::test
