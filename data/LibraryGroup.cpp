/*
 * Translates groups and their icons to and from JSON and text. rawValue is the one table of stored
 * icon names, and the lookups from text search it in reverse, so both directions stay in step. A
 * bare icon with unknown text is refused, while a whole group with such an icon is kept and shown
 * as a folder.
 */
#include "data/LibraryGroup.h"

#include "data/LibraryJson.h"
#include "platform/PersistedJson.h"

namespace quorvel {

const QList<LibraryGroup::Icon>& LibraryGroup::allCases()
{
    // A new icon must be listed here as well: the search in iconFromRawValue runs over this list,
    // so an icon left out would be written but not recognised when read.
    static const QList<Icon> cases{Icon::folder, Icon::star,   Icon::heart,    Icon::film,
                                   Icon::book,   Icon::graduationcap, Icon::gamecontroller, Icon::airplane,
                                   Icon::camera, Icon::tv,     Icon::music,    Icon::video};
    return cases;
}

QString LibraryGroup::rawValue(Icon icon)
{
    switch (icon) {
    case Icon::folder: return QStringLiteral("folder");
    case Icon::star: return QStringLiteral("star");
    case Icon::heart: return QStringLiteral("heart");
    case Icon::film: return QStringLiteral("film");
    case Icon::book: return QStringLiteral("book");
    case Icon::graduationcap: return QStringLiteral("graduationcap");
    case Icon::gamecontroller: return QStringLiteral("gamecontroller");
    case Icon::airplane: return QStringLiteral("airplane");
    case Icon::camera: return QStringLiteral("camera");
    case Icon::tv: return QStringLiteral("tv");
    case Icon::music: return QStringLiteral("music.note");
    case Icon::video: return QStringLiteral("play.rectangle");
    }
    // Reached only by a value outside the enumeration. Without a default case the compiler can
    // still warn about an icon that has no name.
    return QStringLiteral("folder");
}

QString LibraryGroup::semanticID(Icon icon)
{
    switch (icon) {
    case Icon::music: return QStringLiteral("music");
    case Icon::video: return QStringLiteral("video");
    // The other ten icons use one name for both purposes: heart is "heart" either way, while music
    // is "music" here and "music.note" in the file.
    default: return rawValue(icon);
    }
}

std::optional<LibraryGroup::Icon> LibraryGroup::iconFromRawValue(const QString& text)
{
    for (Icon icon : allCases()) {
        if (rawValue(icon) == text) {
            return icon;
        }
    }
    return std::nullopt;
}

LibraryGroup::Icon LibraryGroup::iconFromSemanticID(const QString& text)
{
    // These two names are not raw values, so the search below would miss them and give folder. The
    // raw "play.rectangle" still reaches video through that search.
    if (text == QLatin1String("music")) {
        return Icon::music;
    }
    if (text == QLatin1String("video")) {
        return Icon::video;
    }
    return iconFromRawValue(text).value_or(Icon::folder);
}

LibraryGroup::Icon LibraryGroup::iconFromJson(const QJsonValue& value)
{
    const QString text = libraryjson::toString(value, QStringLiteral("icon"));
    if (const std::optional<Icon> icon = iconFromRawValue(text)) {
        return *icon;
    }
    throw JsonDecodingError(JsonDecodingError::Kind::dataCorrupted,
                            QStringLiteral("Cannot initialize Icon from invalid String value %1").arg(text));
}

QJsonObject LibraryGroup::toJson() const
{
    QJsonObject o{
        {QStringLiteral("id"), PersistedJson::encodeUuid(id)},
        {QStringLiteral("name"), name},
        {QStringLiteral("icon"), rawValue(icon)},
    };
    // Unset counters leave the key out instead of writing zeros, so a group without them reads
    // back without them.
    if (revisions) {
        o.insert(QStringLiteral("revisions"), revisions->toJson());
    }
    return o;
}

LibraryGroup LibraryGroup::fromJson(const QJsonValue& value)
{
    using namespace libraryjson;
    const QJsonObject o = requireObject(value, QStringLiteral("group"));
    LibraryGroup group;
    group.id = requireUuid(o, QStringLiteral("id"));
    group.name = requireString(o, QStringLiteral("name"));
    // A missing icon becomes an empty text, which matches no raw value and so gives folder. An
    // icon of another JSON type, such as 5, still throws.
    group.icon = iconFromRawValue(optionalString(o, QStringLiteral("icon")).value_or(QString())).value_or(Icon::folder);
    if (const QJsonValue v = o.value(QStringLiteral("revisions")); !isAbsent(v)) {
        group.revisions = MediaRevisions::fromJson(v);
    }
    return group;
}

} // namespace quorvel
