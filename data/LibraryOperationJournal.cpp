/*
 * Turns the journal into compact JSON and back, and reads it from disk. load passes the bytes of
 * the file to decode, so content that does not parse ends in JsonDecodingError, while trouble with
 * the file itself ends in std::system_error. encode only returns bytes; storing them is left to
 * the caller.
 */
#include "data/LibraryOperationJournal.h"

#include "data/LibraryJson.h"

#include <QFile>
#include <QJsonDocument>

#include <cerrno>
#include <system_error>

namespace quorvel {

QByteArray LibraryOperationJournal::encode() const
{
    QJsonObject o{{QStringLiteral("version"), QJsonValue(version)}};
    // An absent item leaves its key out instead of writing null; decode reads both forms as
    // absent.
    if (importing) {
        o.insert(QStringLiteral("importing"), importing->toJson());
    }
    if (deleting) {
        o.insert(QStringLiteral("deleting"), deleting->toJson());
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

LibraryOperationJournal LibraryOperationJournal::decode(const QByteArray& bytes)
{
    using namespace libraryjson;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("The given data was not valid JSON: %1").arg(error.errorString()));
    }
    const QJsonObject o = requireObject(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(), QStringLiteral("journal"));
    LibraryOperationJournal journal;
    journal.version = requireInt64(o, QStringLiteral("version"));
    if (const QJsonValue v = o.value(QStringLiteral("importing")); !isAbsent(v)) {
        journal.importing = MediaLibraryItem::fromJson(v);
    }
    if (const QJsonValue v = o.value(QStringLiteral("deleting")); !isAbsent(v)) {
        journal.deleting = MediaLibraryItem::fromJson(v);
    }
    return journal;
}

LibraryOperationJournal LibraryOperationJournal::load(const QString& path)
{
    QFile file(path);
    if (!file.exists()) {
        return LibraryOperationJournal();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // QFile can fail without setting errno, and code 0 would mean success, so EIO stands in
        // for it.
        throw std::system_error(errno ? errno : EIO, std::generic_category(), "read " + path.toStdString());
    }
    const QByteArray bytes = file.readAll();
    // readAll returns what it got even when a read fails; unchecked, a cut-off journal would be
    // reported as bad JSON.
    if (file.error() != QFileDevice::NoError) {
        throw std::system_error(EIO, std::generic_category(), "read " + path.toStdString());
    }
    return decode(bytes);
}

} // namespace quorvel
