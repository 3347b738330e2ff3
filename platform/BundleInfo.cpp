/*
 * Answers lookups from a JSON object embedded as a Qt resource, or from a replacement held in a
 * mutex-guarded slot. Each lookup takes its own copy of the whole object first, so a replacement
 * set meanwhile does not alter an answer in progress. The embedded object is parsed once, on the
 * first lookup that finds the slot empty.
 */
#include "platform/BundleInfo.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QString>

#include <optional>

namespace quorvel {

namespace {

QJsonObject loadCompiledIn()
{
    QFile file(QStringLiteral(":/quorvel/Info.json"));
    if (!file.open(QIODevice::ReadOnly)) {
        // A resource that cannot be opened, like one that does not parse, gives an empty object:
        // lookups then find nothing.
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

QMutex& lock()
{
    static QMutex mutex;
    return mutex;
}

std::optional<QJsonObject>& overrideSlot()
{
    static std::optional<QJsonObject> slot;
    return slot;
}

QJsonObject dictionary()
{
    {
        QMutexLocker locker(&lock());
        if (overrideSlot()) {
            return *overrideSlot();
        }
    }
    static const QJsonObject compiledIn = loadCompiledIn();
    return compiledIn;
}

} // namespace

QVariant BundleInfo::value(const QString& key)
{
    const QJsonObject info = dictionary();
    const auto it = info.constFind(key);
    // A JSON null counts as absent.
    if (it == info.constEnd() || it->isNull() || it->isUndefined()) {
        return {};
    }
    return it->toVariant();
}

QString BundleInfo::bundleIdentifier()
{
    return dictionary().value(QStringLiteral("CFBundleIdentifier")).toString();
}

QString BundleInfo::displayName()
{
    const QJsonObject info = dictionary();
    // Names count only when they hold text.
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        // toString() gives an empty string for a missing or non-string value, so both fall through
        // to the next key.
        const QString name = info.value(QLatin1String(key)).toString();
        if (!name.isEmpty()) {
            return name;
        }
    }
    return QStringLiteral("Quorvel");
}

void BundleInfo::setOverrideForTesting(const QJsonObject& info)
{
    QMutexLocker locker(&lock());
    overrideSlot() = info;
}

void BundleInfo::clearOverrideForTesting()
{
    QMutexLocker locker(&lock());
    overrideSlot().reset();
}

} // namespace quorvel
