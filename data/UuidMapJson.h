#pragma once
// JSON form of UUID-keyed maps: a flat array alternating the key's UUID text and the value.
// `encode` and `decode` may be functions or member functions (&MediaRevisions::toJson).

#include "data/JsonDecodingError.h"
#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

#include <QJsonArray>
#include <QMap>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel::libraryjson {

template <typename T, typename Encode>
QJsonArray encodeUuidMap(const QMap<QUuid, T>& map, Encode encode)
{
    PersistedJson::UuidMap pairs;
    pairs.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        pairs.append({it.key(), QJsonValue(std::invoke(encode, it.value()))});
    }
    return PersistedJson::encodeUuidMap(pairs);
}

// A repeated key keeps its last value. Throws JsonDecodingError.
template <typename T, typename Decode>
QMap<QUuid, T> decodeUuidMap(const QJsonValue& value, const QString& key, Decode decode)
{
    toArray(value, key);
    const std::optional<PersistedJson::UuidMap> pairs = PersistedJson::decodeUuidMap(value);
    if (!pairs) {
        throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                                QStringLiteral("Expected alternating UUID keys and values for key \"%1\".").arg(key));
    }
    QMap<QUuid, T> map;
    for (const auto& [id, element] : *pairs) {
        map.insert(id, std::invoke(decode, element));
    }
    return map;
}

template <typename T, typename Decode>
QMap<QUuid, T> requireUuidMap(const QJsonObject& o, const QString& key, Decode decode)
{
    return decodeUuidMap<T>(require(o, key), key, decode);
}

// A missing or null key gives an absent map; an empty array an empty one.
template <typename T, typename Decode>
std::optional<QMap<QUuid, T>> optionalUuidMap(const QJsonObject& o, const QString& key, Decode decode)
{
    const QJsonValue v = o.value(key);
    if (isAbsent(v)) {
        return std::nullopt;
    }
    return decodeUuidMap<T>(v, key, decode);
}

} // namespace quorvel::libraryjson
