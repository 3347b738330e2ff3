// Resolving a link or file into a draft through the worker's inspection, and the drafts kept
// meanwhile.
#include "downloads/TorrentCoordinator.h"

#include "downloads/TorrentCoordinatorInternal.h"

namespace quorvel {

using namespace torrentcoordinator;

// Works in a folder named by workID and renames it to draftID only after every check has passed,
// so a draft's folder is complete from the moment it exists. Any failure inside the try block
// removes the work folder and is thrown on to the caller.
QCoro::Task<TorrentDraft> TorrentCoordinator::resolve(QString source, CancellationToken token)
{
    if (m_stopping) {
        throw CancelledError();
    }
    const QUuid workID = QUuid::createUuid();
    const QUuid draftID = QUuid::createUuid();
    const QString work = draftsFolder() + u'/' + uuidText(workID);
    std::filesystem::create_directories(fsPath(work));

    QPointer<TorrentCoordinator> self(this);
    std::exception_ptr failure;
    std::optional<TorrentDraft> draft;
    try {
        QString engineSource;
        if (source.toLower().startsWith(QLatin1String("magnet:"))) {
            // The limit counts UTF-8 bytes, not QString's UTF-16 units, so text outside ASCII uses
            // it up faster.
            if (source.toUtf8().size() > maximumMagnetBytes) {
                throw LibraryFailure(invalidSource);
            }
            const QUrl url(source, QUrl::StrictMode);
            if (!url.isValid() || url.scheme().toLower() != QLatin1String("magnet") || !url.hasQuery()) {
                throw LibraryFailure(invalidSource);
            }
            // The values are compared after percent-decoding, so "xt=urn%3Abtih%3A..." is accepted
            // too. A link may carry several xt items, and one with a known prefix is enough.
            const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
            const bool hasHash = std::any_of(items.begin(), items.end(), [](const auto& item) {
                return item.first == QLatin1String("xt")
                    && (item.second.startsWith(QLatin1String("urn:btih:"))
                        || item.second.startsWith(QLatin1String("urn:btmh:")));
            });
            if (items.isEmpty() || !hasHash) {
                throw LibraryFailure(invalidSource);
            }
            engineSource = source;
        } else {
            // Only an absolute path gets through; a relative path or a "file:" URL is an invalid
            // source.
            if (!source.startsWith(u'/') || torrentPathExtension(source) != QLatin1String("torrent")) {
                throw LibraryFailure(invalidSource);
            }
            const QByteArray name = QFile::encodeName(source);
            struct stat st;
            // Turns away links, folders, devices and files of a wrong size before anything is
            // opened. The path can name something else a moment later, so the type and size are
            // tested again on the open file.
            if (::lstat(name.constData(), &st) != 0) {
                throwErrno(errno, source);
            }
            if (!S_ISREG(st.st_mode) || st.st_size < 1 || st.st_size > maximumTorrentFileBytes) {
                throw LibraryFailure(invalidSource);
            }
            // No link may be followed and nothing may block, whatever the path names by now.
            const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd < 0) {
                // With O_NOFOLLOW, ELOOP is the answer when the last part of the path has become a
                // link since the lstat; that is a bad source, not a storage error.
                if (errno == ELOOP) {
                    throw LibraryFailure(invalidSource);
                }
                throwErrno(errno, source);
            }
            QByteArray bytes;
            try {
                // Asks the descriptor, not the path, so the answer holds for the very file that is
                // read below.
                struct stat opened;
                if (::fstat(fd, &opened) != 0) {
                    throwErrno(errno, source);
                }
                if (!S_ISREG(opened.st_mode)) {
                    throw LibraryFailure(invalidSource);
                }
                QByteArray buffer(1 << 16, Qt::Uninitialized);
                // Stops once the limit is passed, by at most one buffer of 65536 bytes. That
                // bounds the memory used even if the file keeps growing, and still lets the test
                // after the loop see that it is too large.
                while (bytes.size() <= maximumTorrentFileBytes) {
                    const ssize_t count = ::read(fd, buffer.data(), size_t(buffer.size()));
                    if (count < 0) {
                        if (errno == EINTR) {
                            continue;
                        }
                        throwErrno(errno, source);
                    }
                    if (count == 0) {
                        break;
                    }
                    bytes.append(buffer.constData(), count);
                }
            } catch (...) {
                ::close(fd);
                throw;
            }
            if (bytes.size() < 1 || bytes.size() > maximumTorrentFileBytes) {
                ::close(fd);
                throw LibraryFailure(invalidSource);
            }
            // A copy of our own: the job folder holds nothing but single-link regular files.
            const QString copy = work + QStringLiteral("/source.torrent");
            if (const std::error_code error = atomicReplace(copy, bytes)) {
                ::close(fd);
                throw std::system_error(error, copy.toStdString());
            }
            ::close(fd);
            engineSource = copy;
        }

        // The inspection listens to this token, not the caller's, so it can be cancelled both
        // through the caller's token, forwarded here, and through the entry in m_resolutions. The
        // shared pointer keeps it alive for the callback.
        auto resolution = std::make_shared<Resolution>();
        m_resolutions.insert(draftID, resolution);
        const auto forward = token.onCancel([resolution] { resolution->token.cancel(); });
        // The exception is held back so that finished is set whether the inspection succeeds or
        // fails.
        std::exception_ptr inspectFailure;
        TorrentMetadata metadata;
        {
            auto inspect = m_engine.inspect(engineSource, work, resolution->token);
            try {
                metadata = co_await std::move(inspect);
            } catch (...) {
                inspectFailure = std::current_exception();
            }
        }
        resolution->finished = true;
        if (inspectFailure) {
            std::rethrow_exception(inspectFailure);
        }
        // The coordinator may have been destroyed during the await, so self is tested before any
        // member is touched. An inspection that succeeds despite a cancel is thrown away as well.
        if (!self || token.isCancelled() || m_stopping) {
            throw CancelledError();
        }
        validateTorrentMetadata(metadata);
        // No size is passed here, so this covers only how the file is reached and what kind it is;
        // the size limits follow below. Both kinds of failure are reported as invalid media.
        try {
            resolvePayloadFile(QStringLiteral("metadata.torrent"), work);
        } catch (const LibraryFailure&) {
            throw LibraryFailure(invalidMedia);
        } catch (const std::system_error&) {
            throw LibraryFailure(invalidMedia);
        }
        struct stat st;
        const QString metadataFile = work + QStringLiteral("/metadata.torrent");
        if (::lstat(QFile::encodeName(metadataFile).constData(), &st) != 0) {
            throwErrno(errno, metadataFile);
        }
        if (st.st_size < 1 || st.st_size > maximumTorrentFileBytes) {
            throw LibraryFailure(invalidMetadata);
        }
        const QString folder = draftsFolder() + u'/' + uuidText(draftID);
        // Both folders lie in the drafts folder, so this is a plain rename and no half-filled
        // draft folder can be seen.
        std::filesystem::rename(fsPath(work), fsPath(folder));
        draft = TorrentDraft{draftID, metadata};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The coordinator may be gone, but the work folder is still removed: its path was built
        // before the first await.
        if (self) {
            m_resolutions.remove(draftID);
        }
        std::error_code ignored;
        std::filesystem::remove_all(fsPath(work), ignored);
        std::rethrow_exception(failure);
    }
    // Nothing has been awaited since self was last tested, so the members can be used here without
    // another test.
    m_drafts.insert(draftID, *draft);
    m_resolutions.remove(draftID);
    co_return *draft;
}

void TorrentCoordinator::discard(const TorrentDraft& draft)
{
    // Removing the entry decides who deletes the folder: a second discard, or one for a draft no
    // longer listed, leaves the disk alone.
    if (!m_drafts.remove(draft.id)) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(fsPath(draftsFolder() + u'/' + uuidText(draft.id)), ignored);
}

} // namespace quorvel
