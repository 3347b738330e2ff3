/*
 * Builds folder paths from environment variables, with a fallback for each variable that is unset
 * or empty. The data and configuration folders share xdgFolder(), which in turn falls back to
 * home(), while documents and pictures are left to QStandardPaths.
 */
#include "platform/AppFolders.h"

#include "platform/BundleInfo.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QString>

namespace quorvel::AppFolders {

namespace {

// The result is cleaned and has no trailing slash, so callers can append "/" and a name.
QString xdgFolder(const char* variable, const QString& fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The XDG rules ignore relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) {
        return QDir::cleanPath(value);
    }
    return QDir::cleanPath(home() + "/" + fallbackBelowHome);
}

} // namespace

QString home()
{
    const QString value = qEnvironmentVariable("HOME");
    return value.isEmpty() ? QDir::homePath() : QDir::cleanPath(value);
}

QString applicationSupport()
{
    QString name = BundleInfo::bundleIdentifier();
    if (name.isEmpty()) {
        name = QStringLiteral("Playback");
    }
    // With HOME=/home/u, no XDG_DATA_HOME and no bundle identifier this gives
    // /home/u/.local/share/Playback.
    return xdgFolder("XDG_DATA_HOME", QStringLiteral(".local/share")) + "/" + name;
}

QString documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString pictures()
{
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

QString config()
{
    return xdgFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString resources()
{
    const QString value = qEnvironmentVariable("QUORVEL_RESOURCES_DIR");
    if (!value.isEmpty()) {
        return QDir::cleanPath(value);
    }
    return QCoreApplication::applicationDirPath() + QStringLiteral("/Resources");
}

} // namespace quorvel::AppFolders
