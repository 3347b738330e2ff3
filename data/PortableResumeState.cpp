/*
 * Checks a resume position and turns it into JSON and back. fromJson() builds the value without
 * asking isValid(), so a caller that needs the ranges kept has to make that call itself.
 */
#include "data/PortableResumeState.h"

#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

#include <cmath>

namespace quorvel {

bool PortableResumeState::isValid() const
{
    // Infinity would pass a plain >= 0 test, hence the finite checks.
    return std::isfinite(position) && position >= 0 && std::isfinite(duration) && duration >= 0
        && std::isfinite(rate) && rate >= 0.25 && rate <= 2.0;
}

QJsonObject PortableResumeState::toJson() const
{
    using libraryjson::encodeDouble;
    QJsonObject o{
        {QStringLiteral("position"), encodeDouble(position)},
        {QStringLiteral("duration"), encodeDouble(duration)},
        {QStringLiteral("rate"), encodeDouble(rate)},
    };
    // With no date the key is left out, not written as null.
    if (lastPlayed) {
        o.insert(QStringLiteral("lastPlayed"), PersistedJson::encodeDate(*lastPlayed));
    }
    return o;
}

PortableResumeState PortableResumeState::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("resume"));
    return PortableResumeState(requireDouble(o, QStringLiteral("position")), requireDouble(o, QStringLiteral("duration")),
                               requireDouble(o, QStringLiteral("rate")), optionalDate(o, QStringLiteral("lastPlayed")));
}

} // namespace quorvel
