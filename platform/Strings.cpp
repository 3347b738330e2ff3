/*
 * Looks up display texts by key in JSON tables built into the application's resources. A lookup
 * tries the named table, then "Default", and finally answers the key itself, so a missing text
 * shows up as its key.
 */
#include "platform/Strings.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

namespace {

QHash<QString, QString> loadTable(const QString& name)
{
    QHash<QString, QString> table;
    QFile file(QStringLiteral(":/quorvel/strings/") + name + QStringLiteral(".json"));
    if (!file.open(QIODevice::ReadOnly)) {
        return table;
    }
    // Malformed JSON gives an empty object, and so an empty table, just as a file that does not
    // open does.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        if (it->isString()) {
            table.insert(it.key(), it->toString());
        }
    }
    return table;
}

// Loaded once, on first use; read-only afterwards, so any thread may look up.
const QHash<QString, QHash<QString, QString>>& tables()
{
    // A new table must be listed here; lookups that name an unlisted one go to "Default".
    static const QHash<QString, QHash<QString, QString>> all{
        {QStringLiteral("Default"), loadTable(QStringLiteral("Default"))},
        {QStringLiteral("Downloads"), loadTable(QStringLiteral("Downloads"))},
    };
    return all;
}

} // namespace

QString localized(const QString& key, const QString& table)
{
    const auto& all = tables();
    if (!table.isEmpty()) {
        const auto named = all.constFind(table);
        if (named != all.constEnd()) {
            const auto text = named->constFind(key);
            if (text != named->constEnd()) {
                return *text;
            }
        }
    }
    // Dereferenced without a test, which relies on tables() listing "Default" even when its file
    // failed to load.
    const auto& fallback = *all.constFind(QStringLiteral("Default"));
    return fallback.value(key, key);
}

} // namespace quorvel
