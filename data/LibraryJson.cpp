/*
 * Reads typed values out of JSON and turns each mismatch into a JsonDecodingError that names the
 * key. The converters take a value already looked up, and require fetches one that must be there.
 * The optional readers give nothing for an absent key but pass a present value to the same
 * converters, so a wrong type is an error there too. encodeDouble guards the opposite direction.
 */
#include "data/LibraryJson.h"

#include "data/JsonEncodingError.h"
#include "platform/PersistedJson.h"

#include <cmath>

namespace quorvel::libraryjson {

QJsonObject requireObject(const QJsonValue& value, const QString& what)
{
    // The label takes the place of the key in the message: "group" gives: Expected an object for
    // key "group".
    if (!value.isObject()) {
        throw JsonDecodingError::typeMismatch(what, QStringLiteral("an object"));
    }
    return value.toObject();
}

QJsonValue require(const QJsonObject& object, const QString& key)
{
    const QJsonValue v = object.value(key);
    // A lookup of a missing key gives Undefined and not Null, so the two cases differ in kind: {}
    // is keyNotFound, {"id": null} is typeMismatch.
    if (v.isUndefined()) {
        throw JsonDecodingError::keyNotFound(key);
    }
    if (v.isNull()) {
        throw JsonDecodingError(JsonDecodingError::Kind::typeMismatch,
                                QStringLiteral("Expected a value for key \"%1\" but found null.").arg(key));
    }
    return v;
}

QString toString(const QJsonValue& value, const QString& key)
{
    if (!value.isString()) {
        throw JsonDecodingError::typeMismatch(key, QStringLiteral("a string"));
    }
    return value.toString();
}

double toDouble(const QJsonValue& value, const QString& key)
{
    const std::optional<double> v = PersistedJson::decodeDouble(value);
    if (!v) {
        throw JsonDecodingError::typeMismatch(key, QStringLiteral("a number"));
    }
    return *v;
}

qint64 toInt64(const QJsonValue& value, const QString& key)
{
    // A number that decodeInt64 refuses is reported as typeMismatch, the same kind as for a value
    // of another type.
    const std::optional<qint64> v = PersistedJson::decodeInt64(value);
    if (!v) {
        throw JsonDecodingError::typeMismatch(key, QStringLiteral("a 64-bit integer"));
    }
    return *v;
}

QUuid toUuid(const QJsonValue& value, const QString& key)
{
    // The type is tested before decoding so that the failures can be told apart: the number 5 is
    // typeMismatch, the text "abc" is dataCorrupted.
    if (!value.isString()) {
        throw JsonDecodingError::typeMismatch(key, QStringLiteral("a UUID string"));
    }
    const std::optional<QUuid> v = PersistedJson::decodeUuid(value);
    if (!v) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Attempted to decode UUID from invalid UUID string for key \"%1\".").arg(key));
    }
    return *v;
}

QDateTime toDate(const QJsonValue& value, const QString& key)
{
    const std::optional<QDateTime> v = PersistedJson::decodeDate(value);
    if (!v) {
        throw JsonDecodingError::typeMismatch(key, QStringLiteral("a date"));
    }
    return *v;
}

QByteArray toData(const QJsonValue& value, const QString& key)
{
    // The same split as in toUuid: dataCorrupted is kept for text that does not decode.
    if (!value.isString()) {
        throw JsonDecodingError::typeMismatch(key, QStringLiteral("Base64 data"));
    }
    const std::optional<QByteArray> v = PersistedJson::decodeData(value);
    if (!v) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Encountered Data is not valid Base64 for key \"%1\".").arg(key));
    }
    return *v;
}

QJsonArray toArray(const QJsonValue& value, const QString& key)
{
    // Only the container is checked; the caller converts the elements one by one and meets their
    // errors there.
    if (!value.isArray()) {
        throw JsonDecodingError::typeMismatch(key, QStringLiteral("an array"));
    }
    return value.toArray();
}

std::optional<QString> optionalString(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    // The conversion runs only for a present value, so its exception means a wrong type and never
    // a missing key.
    return isAbsent(v) ? std::nullopt : std::optional(toString(v, key));
}

std::optional<double> optionalDouble(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return isAbsent(v) ? std::nullopt : std::optional(toDouble(v, key));
}

std::optional<qint64> optionalInt64(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return isAbsent(v) ? std::nullopt : std::optional(toInt64(v, key));
}

std::optional<QUuid> optionalUuid(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return isAbsent(v) ? std::nullopt : std::optional(toUuid(v, key));
}

std::optional<QDateTime> optionalDate(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    return isAbsent(v) ? std::nullopt : std::optional(toDate(v, key));
}

QJsonValue encodeDouble(double value)
{
    // Qt writes infinity and NaN as null, so without this check the number would be lost silently
    // and the damage noticed only on reading.
    if (!std::isfinite(value)) {
        throw JsonEncodingError(QStringLiteral("Unable to encode %1 directly in JSON.").arg(value));
    }
    return QJsonValue(value);
}

} // namespace quorvel::libraryjson
