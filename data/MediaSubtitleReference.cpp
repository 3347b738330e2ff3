/*
 * Converts a subtitle reference to and from a JSON object with its id, name and path.
 */
#include "data/MediaSubtitleReference.h"

#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

namespace quorvel {

QJsonObject MediaSubtitleReference::toJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), PersistedJson::encodeUuid(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("relativePath"), relativePath},
    };
}

MediaSubtitleReference MediaSubtitleReference::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("subtitles"));
    // Name and path are both strings, so swapping these two arguments would still compile and
    // silently exchange them.
    return MediaSubtitleReference(requireUuid(o, QStringLiteral("id")), requireString(o, QStringLiteral("name")),
                                  requireString(o, QStringLiteral("relativePath")));
}

} // namespace quorvel
