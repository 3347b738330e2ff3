/*
 * Judges and converts the two texts that describe a move. isValid() holds the table of known
 * pairs, and the two progress questions go through it, so an unknown pair is neither under way nor
 * completed. The JSON functions do not consult it.
 */
#include "data/PortableTransition.h"

#include "data/LibraryJson.h"

namespace quorvel {

namespace {

const QString intoPrivate = QStringLiteral("intoPrivate");
const QString intoPublic = QStringLiteral("intoPublic");
const QString completed = QStringLiteral("completed");

} // namespace

bool PortableTransition::isValid() const
{
    if (direction == intoPrivate) {
        return phase == QLatin1String("destinationVerified") || phase == completed;
    }
    // "preparing" and "publicCommitted" count only here; with intoPrivate they make the record
    // invalid.
    if (direction == intoPublic) {
        return phase == QLatin1String("preparing") || phase == QLatin1String("destinationVerified")
            || phase == QLatin1String("publicCommitted") || phase == completed;
    }
    // A default-constructed record, with its empty direction, ends here too.
    return false;
}

bool PortableTransition::isUnderWay() const
{
    return isValid() && phase != completed;
}

bool PortableTransition::isCompleted() const
{
    return isValid() && phase == completed;
}

QJsonObject PortableTransition::toJson() const
{
    return QJsonObject{{QStringLiteral("direction"), direction}, {QStringLiteral("phase"), phase}};
}

PortableTransition PortableTransition::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("transition"));
    return PortableTransition(requireString(o, QStringLiteral("direction")), requireString(o, QStringLiteral("phase")));
}

} // namespace quorvel
