/*
 * Converts single values, UUID-keyed maps and whole documents between Qt types and JSON, in
 * stateless functions. Decoders test the JSON type before converting, because Qt's conversions
 * answer a default value on a mismatch and the error would be lost. The larger decoders build on
 * the smaller ones: a map key goes through decodeUuid() and parseUuid(), a date through
 * decodeDouble(), and a failure in one becomes the failure of the whole.
 */
#include "platform/PersistedJson.h"

#include <QByteArray>
#include <QCborValue>
#include <QDateTime>
#include <QHash>
#include <QJsonDocument>
#include <QString>
#include <QTimeZone>

#include <cmath>
#include <limits>

namespace quorvel::PersistedJson {

QJsonValue encodeDate(const QDateTime& date)
{
    // The subtraction is done in whole milliseconds and only the result becomes a double:
    // 2001-01-01 00:00:01.500 UTC is 978307201500 ms, less 978307200000 leaves 1500, written as
    // 1.5.
    const qint64 ms = date.toMSecsSinceEpoch() - referenceDateOffset * 1000;
    return QJsonValue(double(ms) / 1000.0);
}

std::optional<QDateTime> decodeDate(const QJsonValue& value)
{
    const auto seconds = decodeDouble(value);
    if (!seconds || !std::isfinite(*seconds)) {
        return std::nullopt;
    }
    // QDateTime covers far more than any file needs; refuse what would overflow the milliseconds.
    const double ms = std::round((*seconds + double(referenceDateOffset)) * 1000.0);
    // 9.0e15 lies just below 2^53, so whole milliseconds within the limit are exact as doubles and
    // the cast to qint64 cannot overflow.
    if (std::fabs(ms) > 9.0e15) {
        return std::nullopt;
    }
    return QDateTime::fromMSecsSinceEpoch(qint64(ms), QTimeZone::utc());
}

QJsonValue encodeData(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> decodeData(const QJsonValue& value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    const auto result = QByteArray::fromBase64Encoding(value.toString().toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return result.decoded;
}

QString uuidString(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseUuid(const QString& text)
{
    if (text.size() != 36) {
        return std::nullopt;
    }
    // QUuid::fromString answers a null UUID for text it cannot read, which would pass for a
    // genuine all-zero one. Checking the 8-4-4-4-12 shape first keeps the two apart.
    for (int i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

QJsonValue encodeUuid(const QUuid& id)
{
    return uuidString(id);
}

std::optional<QUuid> decodeUuid(const QJsonValue& value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    return parseUuid(value.toString());
}

QJsonValue encodeInt64(qint64 number)
{
    return QJsonValue(number);
}

std::optional<qint64> decodeInt64(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // QJsonValue keeps integers read from text exactly; only fall back to the double for
    // numbers written with a fraction or exponent.
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    // 9007199254740993 (2^53 + 1) comes back unchanged here; through a double it would turn into
    // 9007199254740992.
    if (cbor.isInteger()) {
        return cbor.toInteger();
    }
    // 2.5 is refused because truncation gives 2. The upper bound is exclusive, as qint64 ends at
    // 2^63 - 1; the lower is inclusive, as -2^63 itself fits.
    const double d = value.toDouble();
    // 2^63 is exactly representable; every double below it that is integral fits.
    if (!std::isfinite(d) || d != std::trunc(d) || d >= 9223372036854775808.0 || d < -9223372036854775808.0) {
        return std::nullopt;
    }
    return qint64(d);
}

std::optional<double> decodeDouble(const QJsonValue& value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    return value.toDouble();
}

QJsonArray encodeUuidMap(const UuidMap& map)
{
    QJsonArray array;
    for (const auto& [key, element] : map) {
        array.append(encodeUuid(key));
        array.append(element);
    }
    return array;
}

std::optional<UuidMap> decodeUuidMap(const QJsonValue& value)
{
    if (!value.isArray()) {
        return std::nullopt;
    }
    const QJsonArray array = value.toArray();
    // An even length also guarantees that at(i + 1) in the loop exists for each key. An empty
    // array passes and gives an empty map.
    if (array.size() % 2 != 0) {
        return std::nullopt;
    }
    UuidMap map;
    map.reserve(array.size() / 2);
    // Position of each key in `map`, so a repeated key is found without a scan.
    QHash<QUuid, qsizetype> positions;
    positions.reserve(array.size() / 2);
    for (qsizetype i = 0; i < array.size(); i += 2) {
        const auto key = decodeUuid(array.at(i));
        if (!key) {
            return std::nullopt;
        }
        // For [A, 1, B, 2, A, 3] the third pair finds A at position 0 and replaces its value,
        // giving (A, 3), (B, 2). Keys compare as UUIDs, so text differing only in letter case is
        // the same key.
        const auto found = positions.constFind(*key);
        if (found == positions.cend()) {
            // Must come before the append: the size at this moment is the index the new pair will
            // get.
            positions.insert(*key, map.size());
            map.append({*key, array.at(i + 1)});
        } else {
            map[*found].second = array.at(i + 1);
        }
    }
    return map;
}

std::optional<QJsonValue> optionalField(const QJsonObject& object, const QString& key)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || it->isNull() || it->isUndefined()) {
        return std::nullopt;
    }
    return *it;
}

QByteArray toBytes(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray toBytes(const QJsonArray& array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QJsonObject> objectFromBytes(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // An array parses without error too, hence the second test.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

std::optional<QJsonArray> arrayFromBytes(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        return std::nullopt;
    }
    return document.array();
}

} // namespace quorvel::PersistedJson
