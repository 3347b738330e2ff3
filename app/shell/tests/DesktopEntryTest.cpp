// What `cmake --install` puts in place so that a desktop can hand media files to Quorvel: the
// program with its resources, the command, the desktop entry and its icon.
#include "data/MediaLibraryService.h"
#include "platform/BundleInfo.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QXmlStreamReader>

using namespace quorvel;

namespace {

// The keys of the "[Desktop Entry]" group.
QHash<QString, QString> desktopEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QHash<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'[')) {
            inGroup = line == u"[Desktop Entry]";
        } else if (inGroup && line.contains(u'=')) {
            keys.insert(line.section(u'=', 0, 0), line.section(u'=', 1));
        }
    }
    return keys;
}

} // namespace

TEST(DesktopEntry, InstallGivesAValidEntryForTheMediaTheImportAccepts)
{
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(QUORVEL_CMAKE_COMMAND),
                  {"--install", QStringLiteral(QUORVEL_BINARY_DIR), "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QString entryPath = prefix.filePath("share/applications/" + BundleInfo::bundleIdentifier() + ".desktop");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start("desktop-file-validate", {entryPath});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll(), QByteArray()) << "desktop-file-validate has remarks";

    const QHash<QString, QString> entry = desktopEntry(entryPath);
    EXPECT_EQ(entry.value("Type"), "Application");
    EXPECT_EQ(entry.value("Name"), BundleInfo::displayName());
    EXPECT_EQ(entry.value("StartupWMClass"), "Quorvel");

    // Exec opens the files it is given, as local paths (a launch opens nothing else), with the
    // installed program, which finds its resources beside it.
    const QString command = prefix.filePath("bin/quorvel");
    EXPECT_EQ(entry.value("Exec"), command + " %F");
    const QFileInfo program(QFileInfo(command).canonicalFilePath());
    ASSERT_TRUE(program.exists()) << command.toStdString();
    EXPECT_TRUE(program.isExecutable());
    EXPECT_EQ(program.fileName(), "Quorvel");
    const QDir resources(program.dir().filePath("Resources"));
    EXPECT_TRUE(QFileInfo(resources.filePath("TorrentRuntime/x86_64/swarmlet")).isExecutable());
    EXPECT_TRUE(QFileInfo(resources.filePath("AudioExportRuntime/x86_64/bin/ffmpeg")).isExecutable());
    EXPECT_TRUE(QFileInfo::exists(resources.filePath("DownloadRuntime/sitegrab.py")));

    // The icon the entry names is installed in the icon theme, as a picture.
    const QString icon = prefix.filePath("share/icons/hicolor/scalable/apps/" + entry.value("Icon") + ".svg");
    QFile iconFile(icon);
    ASSERT_TRUE(iconFile.open(QIODevice::ReadOnly)) << icon.toStdString();
    QXmlStreamReader svg(&iconFile);
    ASSERT_TRUE(svg.readNextStartElement());
    EXPECT_EQ(svg.name(), u"svg");

    // Every kind of file the import accepts is offered, and nothing else.
    QSet<QString> listed;
    for (const QString& type : entry.value("MimeType").split(u';', Qt::SkipEmptyParts)) {
        listed.insert(type);
    }
    const QMimeDatabase database;
    QSet<QString> accepted;
    for (const QString& extension : MediaLibraryService::mediaExtensions()) {
        QSet<QString> types;
        for (const QMimeType& type : database.mimeTypesForFileName("media." + extension)) {
            types.insert(type.name());
            for (const QString& alias : type.aliases()) {
                types.insert(alias);
            }
        }
        types.remove("text/vnd.trolltech.linguist"); // ".ts" is also a translation file
        accepted.unite(types);
        if (!types.isEmpty()) {
            EXPECT_TRUE(types.intersects(listed)) << extension.toStdString();
        }
    }
    for (const QString& type : listed) {
        EXPECT_TRUE(accepted.contains(type)) << type.toStdString();
    }
}
