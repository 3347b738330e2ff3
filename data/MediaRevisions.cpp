/*
 * Converts the three counters to and from a JSON object, writing through PersistedJson and reading
 * through the libraryjson helpers.
 */
#include "data/MediaRevisions.h"

#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

namespace quorvel {

QJsonObject MediaRevisions::toJson() const
{
    return QJsonObject{
        {QStringLiteral("content"), PersistedJson::encodeInt64(content)},
        {QStringLiteral("metadata"), PersistedJson::encodeInt64(metadata)},
        {QStringLiteral("resume"), PersistedJson::encodeInt64(resume)},
    };
}

MediaRevisions MediaRevisions::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("revisions"));
    // These keys must stay the ones toJson writes, or saved counters are no longer found.
    return MediaRevisions(requireInt64(o, QStringLiteral("content")), requireInt64(o, QStringLiteral("metadata")),
                          requireInt64(o, QStringLiteral("resume")));
}

} // namespace quorvel
