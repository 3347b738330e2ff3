/*
 * Finds the format suffix of a vault item and reduces it to characters that an address can carry.
 */
#include "app/private/VaultItemExtension.h"

namespace quorvel {

QString pathExtension(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Above zero rules out both no dot (-1) and a leading one (0): "a.tar.gz" gives "gz".
    return dot > 0 ? name.mid(dot + 1) : QString();
}

QString vaultItemExtension(const VaultItem& item)
{
    if (item.publicItem && item.publicItem->source.isFile()) {
        return pathExtension(item.publicItem->source.value);
    }
    return pathExtension(item.name);
}

QString cleanExtension(const QString& extension)
{
    QString cleaned;
    for (const QChar c : extension) {
        // Dropped characters don't count towards the 12.
        if (cleaned.size() == 12) {
            break;
        }
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) {
            cleaned.append(c);
        }
    }
    return cleaned;
}

} // namespace quorvel
