// Files of the user's own imported through the downloads.
#include "downloads/DownloadCoordinator.h"

#include "downloads/DownloadCoordinatorInternal.h"

namespace quorvel {

using namespace downloadcoordinator;

// The values come from a set, which has no fixed order; sorting gives callers a stable list.
QStringList DownloadCoordinator::localVideoExtensions()
{
    QStringList list = videoExtensions().values();
    std::sort(list.begin(), list.end());
    return list;
}

// Copies the file into a staging folder, validates the copy, records the import in the journal and
// only then moves it into Media. One import runs at a time, and the flag for it is cleared on
// success and failure alike.
QCoro::Task<QUuid> DownloadCoordinator::importLocalFile(QUrl file, LocalValidation validate, CancellationToken token)
{
    if (m_stopping || m_importingLocalFile) {
        throw LibraryFailure(QStringLiteral("library_import_busy"));
    }
    const QString extension = extensionOf(file.path()).toLower();
    if (!file.isLocalFile() || !localVideoExtensions().contains(extension)) {
        throw LibraryFailure(QStringLiteral("library_import_invalid"));
    }
    m_importingLocalFile = true;
    QPointer<DownloadCoordinator> self(this);
    const QString source = file.toLocalFile();
    const MediaFileStorage storage(localImportsFolder(), &MediaFileStorage::volumeAvailableCapacity);
    std::optional<QString> staged;
    std::exception_ptr failure;
    QUuid id;
    try {
        // The journal has a single localImport slot, so finishLocalImport() runs before this
        // import fills it, and again after the move.
        finishLocalImport();
        id = QUuid::createUuid();
        createFolder(localImportsFolder());
        // The copy runs on a pool thread, so the lambda captures values only and touches no member
        // of the coordinator.
        QFuture<QString> copying = QtConcurrent::run([storage, source, id, token] {
            return storage.copy(source, id, {}, token);
        });
        staged = co_await copying;
        if (!self) {
            co_return id;
        }
        const QString stagedPath = storage.url(*staged);
        auto validation = validate(stagedPath, localImportsFolder());
        const std::optional<double> duration = co_await std::move(validation);
        if (!self) {
            co_return id;
        }
        // Last point at which a cancellation counts; past it the import is recorded and carried
        // through.
        if (token.isCancelled() || m_stopping) {
            throw CancelledError();
        }
        const QString relativePath = QStringLiteral("Media/") + uuidText(id) + u'.' + extension;
        const QString destination = libraryFileURL(relativePath);
        // Staging and Media must share a volume, so that the move need not copy data. This is
        // settled before the journal changes.
        const std::optional<quint64> from = volumeOf(stagedPath);
        const std::optional<quint64> to = volumeOf(QFileInfo(destination).absolutePath());
        if (!from || !to || *from != *to) {
            throw LibraryFailure(storageError);
        }
        MediaLibraryItem item(id, QFileInfo(source).completeBaseName(), MediaLibraryItem::Source::file(relativePath),
                              QDateTime::currentDateTimeUtc());
        item.duration = duration;
        // If the save fails, both the pending import and the new origin are taken back together.
        const Journal copy = m_journal;
        m_journal.localImport = item;
        m_journal.origins.append(Origin{id, QString(), 0, std::nullopt, QStringLiteral("local:") + uuidText(id)});
        try {
            saveJournal();
        } catch (...) {
            m_journal = copy;
            throw;
        }
        if (const std::error_code error = moveNoReplace(stagedPath, destination)) {
            throw std::system_error(error, destination.toStdString());
        }
        finishLocalImport();
        refreshItems();
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success too, when the move has already emptied this place. An error here is
    // swallowed so that it cannot replace the import's own result.
    if (staged) {
        try {
            storage.remove(*staged);
        } catch (...) {
        }
    }
    if (self) {
        m_importingLocalFile = false;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return id;
}

} // namespace quorvel
