#pragma once
// File and failure helpers shared by the coordinator tests of both download kinds.
#include "data/JsonDecodingError.h"
#include "data/LibraryFailure.h"
#include "platform/Cancellation.h"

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

inline void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.write(bytes);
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

} // namespace quorvel::test
