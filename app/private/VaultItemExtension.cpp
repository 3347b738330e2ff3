#include "app/private/VaultItemExtension.h"

namespace quorvel {

QString pathExtension(const QString& path)
{
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

QString vaultItemExtension(const VaultItem& item)
{
    if (item.publicItem && item.publicItem->source.isFile()) {
        return pathExtension(item.publicItem->source.value);
    }
    return pathExtension(item.name);
}

} // namespace quorvel
