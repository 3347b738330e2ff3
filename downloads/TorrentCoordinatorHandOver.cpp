// The hand-over of a finished job's files to the library. Files go in turns that fill about
// 20 ms, and the event loop runs between turns, so a torrent of thousands of files never stalls
// the window. Each turn saves the journal twice, whatever its size: once with every file of
// the turn marked as begun, before the library is asked for any of them, and once with all of
// them imported, after the group assignment. A run cut short anywhere leaves each file at one
// of the points a later run picks up from.

#include "downloads/TorrentCoordinator.h"

#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/Pause.h"

#include <QElapsedTimer>
#include <QHash>

#include <algorithm>
#include <chrono>

namespace quorvel {

namespace {

constexpr qsizetype largestTurn = 4096;

} // namespace

QCoro::Task<void> TorrentCoordinator::handOver(QUuid id, CancellationToken token)
{
    QPointer<TorrentCoordinator> self(this);
    const QString folder = jobFolder(id);
    const QList<TorrentSelectedFile> files = journalJob(id)->files;
    const TorrentMetadata metadata = journalJob(id)->metadata;
    QHash<qint64, const TorrentFile*> entries;
    for (const TorrentFile& entry : metadata.files) {
        entries.insert(entry.index, &entry);
    }
    const auto entryOf = [&](qint64 index) -> const TorrentFile& {
        const TorrentFile* entry = entries.value(index);
        if (!entry) {
            throw LibraryFailure(QStringLiteral("torrent_invalid_metadata"));
        }
        return *entry;
    };
    // The journal's own record of the file at `position`; the job may be gone after a turn.
    const auto fileAt = [&](qsizetype position) -> TorrentSelectedFile& {
        TorrentJob* job = journalJob(id);
        if (!job || position >= job->files.size() || job->files[position].id != files[position].id) {
            throw JobGone();
        }
        return job->files[position];
    };
    const auto keyOf = [&](qsizetype position) { return torrentSourceKey(metadata.infoHash, files[position].index); };

    qsizetype next = 0;
    qsizetype turn = 1;
    while (next < files.size()) {
        token.throwIfCancelled();
        QElapsedTimer spent;
        spent.start();
        const qsizetype end = std::min(files.size(), next + turn);

        // Every file of the turn is marked as begun before the library hears of any of them.
        bool begun = false;
        for (qsizetype i = next; i < end; ++i) {
            TorrentSelectedFile& file = fileAt(i);
            if (!file.imported && !file.adoptionStarted) {
                file.adoptionStarted = true;
                begun = true;
            }
        }
        if (begun) {
            saveJournal();
        }

        QSet<QUuid> adopted;
        // Whatever stops the turn, the files the library took first keep their group and flag.
        const auto keepAdopted = [&] {
            if (adopted.isEmpty()) {
                return;
            }
            try {
                m_groups.move(adopted, existingGroup(journalJob(id)->groupID));
                for (qsizetype i = next; i < end; ++i) {
                    if (adopted.contains(files[i].id)) {
                        fileAt(i).imported = true;
                    }
                }
                saveJournal();
            } catch (...) {
            }
        };
        for (qsizetype i = next; i < end; ++i) {
            const QString key = keyOf(i);
            try {
                const TorrentFile& entry = entryOf(files[i].index);
                TorrentSelectedFile& file = fileAt(i);
                if (file.imported) {
                    if (!m_library.containsAdoptedSource(key)) {
                        file.imported = false;
                        file.validated = false;
                        journalJob(id)->hashCompleted = false;
                        keepAdopted();
                        saveJournal();
                        throw LibraryFailure(QStringLiteral("download_file_missing"));
                    }
                    continue;
                }
                const TorrentSelectedFile copy = file;
                m_library.adoptTorrentFile(folder + u'/' + entry.payloadPath(), folder, copy.id, key, copy.name,
                                           copy.size, copy.duration, journalJob(id)->added, copy.previewResume);
                adopted.insert(copy.id);
            } catch (const LibraryFailure& failure) {
                if (failure.code() != QLatin1String("download_file_missing")) {
                    keepAdopted();
                }
                throw;
            } catch (...) {
                keepAdopted();
                throw;
            }
        }
        if (!adopted.isEmpty()) {
            m_groups.move(adopted, existingGroup(journalJob(id)->groupID));
        }
        for (qsizetype i = next; i < end; ++i) {
            fileAt(i).imported = true;
        }
        saveJournal();

        // The next turn takes as many files as fit the budget at this turn's pace.
        const qint64 perFile = std::max<qint64>(1, spent.nsecsElapsed() / (end - next));
        turn = std::clamp<qsizetype>(m_handOverTurnNs / perFile, 1, largestTurn);
        next = end;
        if (next < files.size()) {
            auto pause = pauseFor(std::chrono::milliseconds(0));
            co_await std::move(pause);
            if (!self) {
                throw JobGone();
            }
        }
    }
}

} // namespace quorvel
