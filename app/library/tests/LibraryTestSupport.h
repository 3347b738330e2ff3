/*
 * Gives library tests a working MediaLibraryService over a throwaway folder, and a LibraryPlayer
 * that plays nothing but records what it is told. LibraryFixture derives an item's managed path
 * from its id, puts the file there if one is wanted, and only then saves the item, so the service
 * finds the file already in place. ScriptedPlayer answers library() with a pointer the test sets
 * and keeps the arguments or the number of the other calls for the test to read.
 */
#pragma once
// A real library (service, database, managed files) in a temporary folder, and a scripted player.

#include "app/library/LibraryPlayer.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

namespace quorvel::test {

class LibraryFixture {
public:
    // Declared first so that it is destroyed last: the service and the defaults are gone before
    // the folder holding their files is removed.
    QTemporaryDir temp;
    std::unique_ptr<MediaLibraryService> service;
    std::unique_ptr<UserDefaults> defaults;

    LibraryFixture()
    {
        service = std::make_unique<MediaLibraryService>(temp.filePath("support"), temp.filePath("documents"), false);
        defaults = std::make_unique<UserDefaults>(temp.filePath("defaults.ini"));
    }

    // An item with a managed file of `bytes` bytes (none: no file at all).
    MediaLibraryItem add(const QString& name, std::optional<qint64> bytes = 100, std::optional<qint64> storedSize = {},
                         QDateTime added = QDateTime::currentDateTimeUtc(), QUuid id = QUuid::createUuid(),
                         const QString& extension = QStringLiteral("mp4"))
    {
        const QString relative = MediaLibraryService::relativeFilePath(id, extension);
        MediaLibraryItem item(id, name, MediaLibraryItem::Source::file(relative), added);
        item.size = storedSize;
        // No value leaves the item without a file, while 0 creates an empty one. Neither touches
        // item.size, which comes from storedSize alone, so the recorded and the real size can
        // differ.
        if (bytes) {
            const QString path = QDir(temp.filePath("documents")).filePath(relative);
            // Opening a file for writing does not create its folders, so they are made first.
            QDir().mkpath(QFileInfo(path).path());
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write(QByteArray(int(*bytes), 'x'));
        }
        service->save(item);
        return item;
    }
    // Puts a real file (a clip) in place of the item's managed file.
    MediaLibraryItem addFile(const QString& name, const QString& sourcePath, std::optional<double> duration = {})
    {
        const QUuid id = QUuid::createUuid();
        const QString relative = MediaLibraryService::relativeFilePath(id, QFileInfo(sourcePath).suffix());
        const QString path = QDir(temp.filePath("documents")).filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile::copy(sourcePath, path);
        MediaLibraryItem item(id, name, MediaLibraryItem::Source::file(relative), QDateTime::currentDateTimeUtc());
        item.duration = duration;
        item.size = QFileInfo(path).size();
        service->save(item);
        return item;
    }
    QString pathOf(const MediaLibraryItem& item) const { return service->fileURL(item).toLocalFile(); }
};

class ScriptedPlayer : public LibraryPlayer {
public:
    // Not owned; library() returns null until a test sets it.
    ContinuousPlayback* playback = nullptr;
    bool showsLibrary = false;
    bool showingHistory = true;
    int openPanels = 0;
    int forgets = 0;
    QList<QUrl> madeFor;
    std::optional<MediaLibraryItem> subtitlesItem;
    std::optional<QUrl> subtitlesFile;
    // Tells a call that passed two empty values from no call at all, since both leave the
    // optionals empty.
    bool subtitlesSet = false;

    ContinuousPlayback* library() const override { return playback; }
    void setShowsLibrary(bool shows) override { showsLibrary = shows; }
    void setShowingPlaybackHistory(bool showing) override { showingHistory = showing; }
    MediaRecord makeManagedRecord(const QUrl& file, const MediaLibraryItem& item) override
    {
        madeFor << file;
        MediaRecord record;
        record.id = item.id.toString(QUuid::WithoutBraces).toUpper();
        record.name = item.name;
        return record;
    }
    void setManagedSubtitles(const std::optional<MediaLibraryItem>& item, const std::optional<QUrl>& file) override
    {
        subtitlesSet = true;
        subtitlesItem = item;
        subtitlesFile = file;
    }
    void presentOpenPanel(bool) override { ++openPanels; }
    void forgetLastFile() override { ++forgets; }
};

} // namespace quorvel::test
