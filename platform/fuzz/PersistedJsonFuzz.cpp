// The persisted JSON codec on any JSON value: decoders never crash, and whatever they accept
// comes back the same from its own encoding.
#include "platform/PersistedJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <cstdint>
#include <cstdlib>

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    PersistedJson::objectFromBytes(bytes);
    // Wrapped, so that a bare string or number reaches the decoders too.
    const std::optional<QJsonArray> values = PersistedJson::arrayFromBytes("[" + bytes + "]");
    if (!values) {
        return 0;
    }
    for (const QJsonValue& value : *values) {
        if (const std::optional<QDateTime> date = PersistedJson::decodeDate(value)) {
            const std::optional<QDateTime> again = PersistedJson::decodeDate(PersistedJson::encodeDate(*date));
            if (!again) {
                std::abort(); // a date we accept must be written so that it reads back
            }
            const qint64 ms = date->toMSecsSinceEpoch();
            if (std::llabs(ms) < 10'000'000'000'000 && std::llabs(again->toMSecsSinceEpoch() - ms) > 1) {
                std::abort();
            }
        }
        if (const std::optional<QByteArray> blob = PersistedJson::decodeData(value)) {
            if (PersistedJson::decodeData(PersistedJson::encodeData(*blob)) != blob) {
                std::abort();
            }
        }
        if (const std::optional<QUuid> id = PersistedJson::decodeUuid(value)) {
            if (PersistedJson::decodeUuid(PersistedJson::encodeUuid(*id)) != id) {
                std::abort();
            }
        }
        if (const std::optional<qint64> number = PersistedJson::decodeInt64(value)) {
            if (PersistedJson::decodeInt64(PersistedJson::encodeInt64(*number)) != number) {
                std::abort();
            }
        }
        PersistedJson::decodeDouble(value);
        if (const std::optional<PersistedJson::UuidMap> map = PersistedJson::decodeUuidMap(value)) {
            if (PersistedJson::decodeUuidMap(PersistedJson::encodeUuidMap(*map)) != map) {
                std::abort();
            }
        }
    }
    return 0;
}
