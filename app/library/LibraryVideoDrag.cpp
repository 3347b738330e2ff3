/*
 * Carries a set of video identifiers through drag and drop as JSON. The dragging side calls
 * `toMimeData()`, which wraps `encode()`; the receiving side calls `fromMimeData()`, which checks
 * the format and turns a failure of `decode()` into nothing. `decode()` itself is strict and
 * throws at the first element that does not fit.
 */
#include "app/library/LibraryVideoDrag.h"

#include "data/JsonDecodingError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>

namespace quorvel {

QString LibraryVideoDrag::libraryVideo()
{
    static const QString type = QStringLiteral("com.ploxa.quorvel.library-video");
    return type;
}

QByteArray LibraryVideoDrag::encode() const
{
    QJsonArray array;
    // A QSet has no fixed order, so equal sets may encode to different bytes; compare the decoded
    // values instead.
    for (const QUuid& id : ids) {
        array.append(id.toString(QUuid::WithoutBraces).toUpper());
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("ids"), array}}).toJson(QJsonDocument::Compact);
}

LibraryVideoDrag LibraryVideoDrag::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted, error.errorString());
    }
    if (!document.isObject()) {
        throw JsonDecodingError::typeMismatch(QStringLiteral(""), QStringLiteral("an object"));
    }
    const QJsonObject object = document.object();
    if (!object.contains(QStringLiteral("ids"))) {
        throw JsonDecodingError::keyNotFound(QStringLiteral("ids"));
    }
    const QJsonValue value = object.value(QStringLiteral("ids"));
    if (!value.isArray()) {
        throw JsonDecodingError::typeMismatch(QStringLiteral("ids"), QStringLiteral("an array"));
    }
    LibraryVideoDrag drag;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString()) {
            throw JsonDecodingError::typeMismatch(QStringLiteral("ids"), QStringLiteral("a UUID string"));
        }
        const QString text = element.toString();
        // The canonical 36-character form only: no braces, no other spellings.
        const QUuid id = QUuid::fromString(text);
        // The length test rejects the 38-character form with braces, which fromString would
        // accept. fromString also answers unreadable text with a null UUID, so a null result
        // counts only if the text really spells the null UUID.
        if (text.size() != 36 || (id.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000"))) {
            throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                    QStringLiteral("Attempted to decode UUID from invalid UUID string."));
        }
        drag.ids.insert(id);
    }
    return drag;
}

QMimeData* LibraryVideoDrag::toMimeData() const
{
    // The object has no parent: the caller owns it until it is handed on, for instance to
    // QDrag::setMimeData, which takes ownership.
    auto* data = new QMimeData;
    data->setData(libraryVideo(), encode());
    return data;
}

std::optional<LibraryVideoDrag> LibraryVideoDrag::fromMimeData(const QMimeData* data)
{
    if (data == nullptr || !data->hasFormat(libraryVideo())) {
        return std::nullopt;
    }
    try {
        return decode(data->data(libraryVideo()));
    } catch (const JsonDecodingError&) {
        // Foreign or damaged data under this format makes the drop count as no payload; the
        // exception must not travel into the event handlers.
        return std::nullopt;
    }
}

} // namespace quorvel
