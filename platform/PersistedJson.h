#pragma once
// The JSON conventions of the files the application persists:
//   dates      seconds since 2001-01-01 00:00:00 UTC, a floating-point number
//   bytes      Base64 text
//   UUIDs      upper-case text without braces
//   UUID maps  a flat array alternating key and value
//   integers   64-bit, exact (never through double)
//   optionals  left out when absent; a missing key or null reads as absent
// Decoders answer std::nullopt for a value of the wrong form; the caller fails the whole value.

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QUuid>

#include <optional>
#include <utility>

class QByteArray;
class QDateTime;
class QString;

namespace quorvel::PersistedJson {

// Seconds between 1970-01-01 and 2001-01-01, both UTC.
inline constexpr qint64 referenceDateOffset = 978307200;

QJsonValue encodeDate(const QDateTime& date);
std::optional<QDateTime> decodeDate(const QJsonValue& value);

QJsonValue encodeData(const QByteArray& bytes);
std::optional<QByteArray> decodeData(const QJsonValue& value);

QJsonValue encodeUuid(const QUuid& id);
// Accepts the 36-character form in either case; braces and other forms are refused.
std::optional<QUuid> decodeUuid(const QJsonValue& value);
QString uuidString(const QUuid& id);
std::optional<QUuid> parseUuid(const QString& text);

QJsonValue encodeInt64(qint64 number);
// An integral number that fits in 64 bits; fractions and out-of-range numbers are refused.
std::optional<qint64> decodeInt64(const QJsonValue& value);

// A number (integral or not) as double.
std::optional<double> decodeDouble(const QJsonValue& value);

// UUID-keyed map <-> flat alternating array [key, value, key, value, ...]. Pairs keep their
// order; on decoding a repeated key keeps its last value, in the position of its first.
using UuidMap = QList<std::pair<QUuid, QJsonValue>>;
QJsonArray encodeUuidMap(const UuidMap& map);
std::optional<UuidMap> decodeUuidMap(const QJsonValue& value);

// Optionals: insert only when present; read a missing key or null as absent.
inline void insertOptional(QJsonObject& object, const QString& key, const std::optional<QJsonValue>& value)
{
    if (value) {
        object.insert(key, *value);
    }
}
std::optional<QJsonValue> optionalField(const QJsonObject& object, const QString& key);

// Compact JSON bytes of an object or array, and back (nothing for malformed input or a
// document that is not an object / array).
QByteArray toBytes(const QJsonObject& object);
QByteArray toBytes(const QJsonArray& array);
std::optional<QJsonObject> objectFromBytes(const QByteArray& bytes);
std::optional<QJsonArray> arrayFromBytes(const QByteArray& bytes);

} // namespace quorvel::PersistedJson
