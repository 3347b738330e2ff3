#pragma once
// File and failure helpers shared by the tests of both download kinds.
#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "platform/Cancellation.h"
#include "platform/testsupport/TaskSupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <exception>
#include <functional>

namespace quorvel::test {

inline QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
    file.close();
    if (executable) {
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
    }
}

// The failure code a call ends with, or "success".
inline QString codeOf(const std::function<void()>& body)
{
    try {
        body();
        return QStringLiteral("success");
    } catch (const LibraryFailure& failure) {
        return failure.code();
    } catch (const CancelledError&) {
        return QStringLiteral("cancelled");
    } catch (const JsonDecodingError&) {
        return QStringLiteral("decoding");
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
}

// How a task ends: "success", "timeout", a failure code, "cancelled", or the text of another
// error.
template <typename T>
QString outcome(QCoro::Task<T> task, int timeoutMs = hangGuardMs)
{
    try {
        if (!runTask(std::move(task), timeoutMs)) {
            return QStringLiteral("timeout");
        }
        return QStringLiteral("success");
    } catch (const LibraryFailure& failure) {
        return failure.code();
    } catch (const CancelledError&) {
        return QStringLiteral("cancelled");
    } catch (const std::exception& error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
}

} // namespace quorvel::test
