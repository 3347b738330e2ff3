// Opening media: files, library items, network addresses, subtitles, the lease maker, the load
// handler and forgetting stored references.
#include "app/kit/DesktopServices.h"
#include "app/player/PlayerModel.h"
#include "app/player/SelectedFileLease.h"
#include "data/PlaybackLibraryStore.h"
#include "playback/NetworkPlaybackLease.h"
#include "playback/PlayerSession.h"
#include "platform/AppFolders.h"
#include "platform/Bookmark.h"
#include "platform/PersistedJson.h"
#include "platform/Strings.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <system_error>

namespace quorvel {

namespace {

// The record id of a chosen file: its standardised file address.
QString fileID(const QUrl& url)
{
    return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile())).toString(QUrl::FullyEncoded);
}

QUrl standardisedFileURL(const QUrl& url)
{
    // Addresses are compared for equality in handleLoad() and forgetForPrivacy(), so both sides
    // must pass through here. An address that is not a local file has no local path to clean and
    // gets only its path segments normalised.
    if (!url.isLocalFile())
        return url.adjusted(QUrl::NormalizePathSegments);
    return QUrl::fromLocalFile(QDir::cleanPath(url.toLocalFile()));
}

QByteArray makeBookmark(const QUrl& url)
{
    std::error_code error;
    auto bookmark = Bookmark::create(url.toLocalFile(), &error);
    // A failure may come without an error code; a general I/O error then stands in, so the
    // exception never carries a code that means success.
    if (!bookmark)
        throw std::system_error(error ? error : std::make_error_code(std::errc::io_error));
    return *bookmark;
}

// Stands in for a missing play date when two records are compared, so a record that was played
// wins over one that never was.
QDateTime distantPast() { return QDateTime::fromSecsSinceEpoch(-62135596800LL, Qt::UTC); }

// A subtitle reference's file when its relative path stays inside the documents folder, links
// resolved; nothing otherwise.
std::optional<QString> containedSubtitlePath(const QString& documents, const QString& relativePath)
{
    if (relativePath.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Only a whole piece equal to ".." is refused: "Subs/../../x.srt" fails, while "Subs/a..b.srt"
    // passes.
    const QStringList pieces = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.contains(QStringLiteral("..")))
        return std::nullopt;
    const QString candidate = documents + QLatin1Char('/') + relativePath;
    const QString root = QFileInfo(documents).canonicalFilePath();
    // The canonical path is empty for a file that does not exist, so a missing subtitle is refused
    // by the same test. Links are followed here: a link inside the folder that leads elsewhere
    // resolves to a path without the root in front.
    const QString resolved = QFileInfo(candidate).canonicalFilePath();
    // The added slash matters: with the root "/u/Documents", the path "/u/Documents-old/a.srt"
    // would otherwise pass as being inside.
    if (root.isEmpty() || resolved.isEmpty() || !resolved.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    return candidate;
}

} // namespace

std::optional<QString> PlayerModel::historyName(const QString& id) const
{
    if (!m_library)
        return std::nullopt;
    for (const MediaRecord& record : m_library->history())
        if (record.id == id)
            return record.name;
    return std::nullopt;
}

void PlayerModel::open(const QList<QUrl>& urls, bool appending, const std::optional<QString>& displayName)
{
    if (m_isPrivate || m_isDownloadPreview)
        return;
    // Subtitles waiting for a library item belong to the open that this one replaces. Appending
    // leaves them, as that item may still be loading.
    if (!appending) {
        m_managedSubtitleItems.clear();
        m_managedSubtitleURL.reset();
    }
    // Without a queue only the first file plays, from its start, and appending makes no difference
    // to that.
    if (!m_library) {
        if (urls.isEmpty())
            return;
        std::shared_ptr<PlaybackFileLease> lease;
        try {
            lease = std::make_shared<SelectedFileLease>(urls.first(), displayName);
        } catch (const std::exception&) {
            setErrorKey(QStringLiteral("file_access_error"));
            return;
        }
        m_session->open(lease, 0);
        return;
    }
    // Cleared before the loop, so an error left afterwards belongs to this call.
    setErrorKey(std::nullopt);
    QList<MediaRecord> records;
    const qsizetype limit = std::min<qsizetype>(urls.size(), ContinuousPlayback::queueLimit);
    for (qsizetype i = 0; i < limit; ++i) {
        const QUrl& url = urls[i];
        std::unique_ptr<SelectedFileLease> lease;
        try {
            // Access is held only while the bookmark is made and is given back on both paths; the
            // queue later gets a lease of its own from the bookmark through makeLease(). A file
            // that fails is skipped and the others still open.
            lease = std::make_unique<SelectedFileLease>(url);
        } catch (const std::exception&) {
            setErrorKey(QStringLiteral("file_access_error"));
            continue;
        }
        QByteArray bookmark;
        try {
            bookmark = makeBookmark(url);
        } catch (const std::exception&) {
            lease->release();
            setErrorKey(QStringLiteral("file_access_error"));
            continue;
        }
        const QString id = fileID(url);
        QString name;
        // A given name applies to each file of the call. Otherwise the name already in the history
        // is kept, and the plain file name is the last choice.
        if (displayName)
            name = *displayName;
        else
            name = historyName(id).value_or(url.fileName());
        records.append(MediaRecord(id, name, bookmark));
        lease->release();
    }
    m_library->open(records, appending);
    // Set last, so it replaces an earlier access error. With three files more than the limit, the
    // last three are left out without being looked at.
    if (urls.size() > ContinuousPlayback::queueLimit)
        setErrorKey(QStringLiteral("queue_limit"));
    // One file opened on its own leaves the list as it was, shown or hidden.
    if (records.size() >= 2 || appending)
        setShowsLibrary(true);
}

void PlayerModel::setPanelHost(QWidget* view)
{
    // Held weakly, so once the view is destroyed panelWindow() falls back to the active window.
    m_panelHost = view;
}

QWidget* PlayerModel::panelWindow() const
{
    // Not the active window: the shell shows the player window and asks for the panel in one go,
    // before the window system has activated the player, and a panel over the window that was
    // active then (the library window) brought that window back above the player once answered.
    return m_panelHost ? m_panelHost->window() : QApplication::activeWindow();
}

void PlayerModel::presentOpenPanel(bool appending)
{
    OpenPanelOptions options;
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowsMultipleSelection = true;
    QPointer<PlayerModel> self(this);
    DesktopServices::current().openPanel(panelWindow(), options, [self, appending](const QStringList& paths) {
        // The answer may come after the model is gone. An empty one must not reach open(), which
        // would clear the waiting subtitles.
        if (!self || paths.isEmpty())
            return;
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        self->open(urls, appending);
    });
}

MediaRecord PlayerModel::makeManagedRecord(const QUrl& file, const MediaLibraryItem& item)
{
    SelectedFileLease lease(file);
    QByteArray bookmark;
    try {
        bookmark = makeBookmark(file);
    } catch (...) {
        // The lease is given back by hand before the failure goes on to the caller; openManaged()
        // turns it into an error key.
        lease.release();
        throw;
    }
    const QString itemID = PersistedJson::uuidString(item.id);
    std::optional<MediaRecord> previous;
    if (m_library) {
        const QString address = fileID(file);
        for (const MediaRecord& record : m_library->history()) {
            // The same file may be in the history under its library ID, under the history ID the
            // item remembers or under its file address. The first match in history order is taken.
            if (record.id == itemID || (item.historyID && record.id == *item.historyID) || record.id == address) {
                previous = record;
                break;
            }
        }
    }
    MediaRecord record(itemID, item.name, bookmark);
    if (item.resume) {
        record.position = item.resume->position;
        record.duration = item.resume->duration;
        record.playbackRate = item.resume->rate;
        if (item.resume->lastPlayed)
            record.lastPlayed = item.resume->lastPlayed;
        else if (item.resume->position > 0)
            record.lastPlayed = QDateTime::currentDateTimeUtc();
    }
    // The later play wins as a whole, so position, duration, rate and date stay together. An item
    // left at 120 s at 10:00 and a history entry left at 300 s at 11:00 give 300 s. On a tie, or
    // with no date on either side, the item's values stay.
    if (previous && previous->lastPlayed.value_or(distantPast()) > record.lastPlayed.value_or(distantPast())) {
        record.position = previous->position;
        record.duration = previous->duration;
        record.playbackRate = previous->playbackRate;
        record.lastPlayed = previous->lastPlayed;
    }
    lease.release();
    return record;
}

void PlayerModel::openManaged(const QUrl& file, const MediaLibraryItem& item)
{
    if (m_isPrivate || m_isDownloadPreview)
        return;
    try {
        MediaRecord record = makeManagedRecord(file, item);
        // Looked up before the queue opens the record, since that may change the history, and
        // copied for the same reason. The library ID is left out of the search because this entry
        // is meant to be removed.
        std::optional<MediaRecord> previous;
        if (m_library) {
            const QString address = fileID(file);
            for (const MediaRecord& entry : m_library->history()) {
                if ((item.historyID && entry.id == *item.historyID) || entry.id == address) {
                    previous = entry;
                    break;
                }
            }
        }
        // Must come before the open: handleLoad() takes the subtitles from here when the file has
        // loaded.
        setManagedSubtitles(item, file);
        if (m_library) {
            m_library->openManaged(record);
            // A file first opened from a panel is stored under its address, and now gets an entry
            // under its library ID. The old entry goes only after the record has been opened; when
            // both IDs are equal there is nothing to remove.
            if (previous && previous->id != record.id)
                m_library->removeHistory(previous->id);
        } else {
            auto lease = std::make_shared<SelectedFileLease>(file);
            m_session->open(lease, item.resume ? item.resume->position : 0);
        }
    } catch (const std::exception&) {
        // The subtitles may have been set before the failure and must not wait for a load that
        // will not come.
        m_managedSubtitleItems.clear();
        m_managedSubtitleURL.reset();
        setErrorKey(QStringLiteral("file_access_error"));
    }
}

void PlayerModel::setManagedSubtitles(const std::optional<MediaLibraryItem>& item, const std::optional<QUrl>& file)
{
    m_managedSubtitleItems = item && item->subtitles ? *item->subtitles : QList<MediaSubtitleReference>{};
    // Stored in standardised form because handleLoad() compares it with the loaded address in that
    // form.
    if (file)
        m_managedSubtitleURL = standardisedFileURL(*file);
    else
        m_managedSubtitleURL.reset();
}

void PlayerModel::openNetwork(const NetworkMedia& media, const std::optional<QString>& replacing)
{
    if (m_isPrivate || m_isDownloadPreview)
        return;
    m_managedSubtitleItems.clear();
    m_managedSubtitleURL.reset();
    // Kept for retryNetwork(), which has no other source for the address when there is no queue;
    // poll() drops it once something else plays.
    m_networkMedia = media;
    setErrorKey(std::nullopt);
    setShowsLibrary(false);
    if (m_library)
        m_library->openNetwork(media, replacing);
    else
        m_session->open(std::make_shared<NetworkPlaybackLease>(media), 0);
}

void PlayerModel::retryNetwork()
{
    if (m_library) {
        m_library->retryNetwork();
        return;
    }
    if (m_networkMedia) {
        // Copied because openNetwork() takes a reference and assigns this same member; the retry
        // starts again from position 0.
        const NetworkMedia media = *m_networkMedia;
        openNetwork(media, std::nullopt);
    }
}

std::shared_ptr<PlaybackFileLease> PlayerModel::makeLease(const MediaRecord& record)
{
    // A network address takes precedence and the bookmark is then not looked at. The queue calls
    // this through the callback set in the constructor, so failures leave as exceptions.
    if (record.networkAddress) {
        const NetworkMedia media(*record.networkAddress);
        return std::make_shared<NetworkPlaybackLease>(media);
    }
    std::error_code error;
    const auto resolved = Bookmark::resolve(record.bookmark, &error);
    if (!resolved)
        throw std::system_error(error ? error : std::make_error_code(std::errc::no_such_file_or_directory));
    return std::make_shared<SelectedFileLease>(QUrl::fromLocalFile(resolved->path), record.name);
}

void PlayerModel::handleLoad(const QUrl& url)
{
    QList<MediaSubtitleReference> items;
    // The loaded file may not be the one the subtitles were set for. They are added only on a
    // match but cleared either way, so they serve one load at most.
    if (m_managedSubtitleURL && *m_managedSubtitleURL == standardisedFileURL(url))
        items = m_managedSubtitleItems;
    m_managedSubtitleItems.clear();
    m_managedSubtitleURL.reset();

    const QString documents = AppFolders::documents();
    for (const MediaSubtitleReference& reference : items) {
        const auto path = containedSubtitlePath(documents, reference.relativePath);
        // A subtitle that is missing, outside the folder or not accessible is passed over without
        // an error, and the rest are still added.
        if (!path)
            continue;
        std::shared_ptr<SelectedFileLease> lease;
        try {
            lease = std::make_shared<SelectedFileLease>(QUrl::fromLocalFile(*path), reference.name);
        } catch (const std::exception&) {
            continue;
        }
        m_session->addSubtitle(lease);
    }

    // Network media ends here: the last file holds a bookmark, which only a local file has.
    if (!url.isLocalFile())
        return;
    QByteArray bookmark;
    try {
        bookmark = makeBookmark(url);
    } catch (const std::exception&) {
        setErrorKey(QStringLiteral("bookmark_save_error"));
        return;
    }
    // The file is replaced on its own writer while playback goes on; a failure is reported when
    // it comes, and reopening then offers whatever the file still holds.
    m_store.save(bookmark).onFailed(this, [this] {
        setErrorKey(QStringLiteral("bookmark_save_error"));
        try {
            setCanReopen(m_store.load().has_value());
        } catch (const std::exception&) {
            setCanReopen(false);
        }
    });
    // Set at once, without waiting for the write; the failure handler above corrects it if the
    // save does not succeed.
    setCanReopen(true);
    if (m_library)
        m_library->renewBookmark(bookmark);
}

void PlayerModel::importSubtitles()
{
    if (m_isPrivate) {
        if (privateSubtitleImporter)
            privateSubtitleImporter();
        return;
    }
    // Checked before the panel opens, so the user is not asked for files when tracks cannot be
    // edited.
    if (!m_session->canEditTracks())
        return;
    OpenPanelOptions options;
    options.title = localized(QStringLiteral("import_subtitles"));
    options.canChooseFiles = true;
    options.canChooseDirectories = false;
    options.allowsMultipleSelection = true;
    QPointer<PlayerModel> self(this);
    DesktopServices::current().openPanel(panelWindow(), options, [self](const QStringList& paths) {
        if (!self)
            return;
        for (const QString& path : paths) {
            std::shared_ptr<SelectedFileLease> lease;
            try {
                lease = std::make_shared<SelectedFileLease>(QUrl::fromLocalFile(path));
            } catch (const std::exception&) {
                // One file that cannot be accessed sets the error, and the remaining choices are
                // still added.
                self->setErrorKey(QStringLiteral("file_access_error"));
                continue;
            }
            self->m_session->addSubtitle(lease);
        }
    });
}

void PlayerModel::forgetForPrivacy(const QUrl& file, const std::optional<QString>& historyID,
                                   const std::optional<QUuid>& itemID)
{
    // One file can be stored under up to three IDs, depending on how it was opened, so all those
    // known are handed over together. A set drops repeats, such as a history ID equal to the file
    // address.
    QSet<QString> ids{fileID(file)};
    if (historyID)
        ids.insert(*historyID);
    if (itemID)
        ids.insert(PersistedJson::uuidString(*itemID));
    if (m_library)
        m_library->forgetForPrivacy(ids);
    const auto stored = m_store.load();
    if (!stored)
        return;
    const auto resolved = Bookmark::resolve(*stored);
    // A bookmark that no longer resolves is cleared too, because it cannot be shown to belong to
    // another file. One that leads to a different file is kept, and reopening stays as it was.
    if (!resolved || standardisedFileURL(QUrl::fromLocalFile(resolved->path)) == standardisedFileURL(file)) {
        m_store.clear();
        setCanReopen(false);
    }
}

void PlayerModel::forgetLastFile()
{
    try {
        m_store.clear();
    } catch (const std::exception&) {
        setErrorKey(QStringLiteral("bookmark_save_error"));
        return;
    }
    // Reached only after the file was cleared; on failure reopening stays offered as before and
    // the error is shown instead.
    setCanReopen(false);
}

} // namespace quorvel
