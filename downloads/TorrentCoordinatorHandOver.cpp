// The hand-over of a finished job's files to the library. Files go in turns of a fiftieth of
// them (at least 64), so the hand-over takes at most about 50 turns whatever the torrent's size:
// a turn's saves rewrite whole journals, which grow with the torrent, so a turn per file or per
// few files would make the cost grow with the square of the file count. A turn makes one batch
// of library changes for all its files (one "downloads.json" save for their origins, one catalog
// transaction for their items, one group assignment) and one "torrents.json" save that marks
// them imported together with marking the next turn's files as begun (after the last turn: the
// job completed); the first turn's files are marked begun with the job's "importing". So every
// file is marked begun before the library hears of it and imported after its group, and a run
// cut short anywhere leaves each file at one of the points a later run picks up from. The
// journals and the group file are written on their writers' threads, and the turn awaits each
// save that the next step needs on disk; the work on this thread is cut into slices of a few
// milliseconds, so no turn holds up the window for long at any size.

#include "downloads/TorrentCoordinator.h"

#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/Pause.h"

#include <QHash>

#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace quorvel {

namespace {

constexpr qsizetype largestTurnCount = 50;
constexpr qsizetype smallestTurn = 64;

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

    // Marks the files of [from, to) that are not imported yet begun.
    const auto markBegun = [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i) {
            TorrentSelectedFile& file = fileAt(i);
            if (!file.imported) {
                file.adoptionStarted = true;
            }
        }
    };

    WorkSlice slice;
    const auto yield = [&]() -> QCoro::Task<void> {
        auto turn = slice.yield();
        co_await std::move(turn);
        if (!self) {
            throw JobGone();
        }
    };
    const auto setState = [&](TorrentJob::State state) {
        TorrentJob* job = journalJob(id);
        job->state = state;
        job->errorCode.reset();
    };

    // Every file of a turn is marked as begun before the library hears of any of them: the
    // first turn's in the save that marks the job importing, the others' in the save that ends
    // the turn before.
    const qsizetype turnSize = m_handOverTurnForTesting > 0
        ? m_handOverTurnForTesting
        : std::max(smallestTurn, (files.size() + largestTurnCount - 1) / largestTurnCount);
    qsizetype next = 0;
    qsizetype end = std::min(files.size(), turnSize);
    setState(TorrentJob::State::importing);
    markBegun(next, end);
    {
        auto saving = writeJournal();
        co_await std::move(saving);
    }
    {
        auto turn = yield();
        co_await std::move(turn);
    }
    while (next < files.size()) {
        token.throwIfCancelled();

        // The turn's files go to the library in one batch, up to the first that cannot go: a
        // file imported earlier whose item has gone since, or one the metadata lacks.
        QList<DownloadCoordinator::TorrentAdoption> batch;
        std::exception_ptr failure;
        std::optional<qsizetype> missing;
        QStringList importedKeys;
        for (qsizetype i = next; i < end; ++i) {
            if (fileAt(i).imported) {
                importedKeys.append(keyOf(i));
            }
        }
        const QList<bool> stillHeld = m_library.containsAdoptedSources(importedKeys);
        qsizetype importedSeen = 0;
        for (qsizetype i = next; i < end && !failure && !missing; ++i) {
            try {
                const TorrentSelectedFile& file = fileAt(i);
                if (file.imported) {
                    if (!stillHeld.value(importedSeen++)) {
                        missing = i;
                    }
                    continue;
                }
                const TorrentFile& entry = entryOf(file.index);
                batch.append({folder + u'/' + entry.payloadPath(), folder, file.id, keyOf(i), file.name, file.size,
                              file.duration, journalJob(id)->added, file.previewResume});
            } catch (const JobGone&) {
                throw;
            } catch (...) {
                failure = std::current_exception();
            }
            if (slice.isOver()) {
                auto turn = yield();
                co_await std::move(turn);
            }
        }
        DownloadCoordinator::AdoptionOutcome outcome;
        {
            auto adopting = m_library.adoptTorrentFiles(batch);
            outcome = co_await std::move(adopting);
        }
        if (!self) {
            throw JobGone();
        }
        if (outcome.failure) {
            failure = outcome.failure; // it comes before whatever stopped the batch
            missing.reset();
        }
        QSet<QUuid> adopted;
        for (qsizetype k = 0; k < outcome.adopted; ++k) {
            adopted.insert(batch[k].id);
        }
        const auto markAdopted = [&] {
            for (qsizetype i = next; i < end; ++i) {
                if (adopted.contains(files[i].id)) {
                    fileAt(i).imported = true;
                }
            }
        };

        if (failure || missing) {
            // The files the library took first keep their group and their flag.
            bool grouped = adopted.isEmpty();
            if (!grouped) {
                try {
                    co_await m_groups.moveInBackground(adopted, existingGroup(journalJob(id)->groupID));
                    markAdopted();
                    grouped = true;
                } catch (const JobGone&) {
                    throw;
                } catch (...) {
                }
                if (!self) {
                    throw JobGone();
                }
            }
            if (missing) {
                TorrentSelectedFile& gone = fileAt(*missing);
                gone.imported = false;
                gone.validated = false;
                journalJob(id)->hashCompleted = false;
                auto saving = writeJournal();
                co_await std::move(saving);
                throw LibraryFailure(QStringLiteral("download_file_missing"));
            }
            if (grouped && !adopted.isEmpty()) {
                try {
                    auto saving = writeJournal();
                    co_await std::move(saving);
                } catch (...) {
                }
            }
            std::rethrow_exception(failure);
        }
        if (!adopted.isEmpty()) {
            co_await m_groups.moveInBackground(adopted, existingGroup(journalJob(id)->groupID));
            if (!self) {
                throw JobGone();
            }
        }
        for (qsizetype i = next; i < end; ++i) {
            fileAt(i).imported = true;
        }
        // The same save marks the next turn's files begun, or, after the last turn, the job
        // completed.
        const qsizetype following = std::min(files.size(), end + turnSize);
        markBegun(end, following);
        if (end == files.size()) {
            setState(TorrentJob::State::completed);
        }
        {
            auto saving = writeJournal();
            co_await std::move(saving);
        }
        next = end;
        end = following;
        if (next < files.size()) {
            auto turn = yield();
            co_await std::move(turn);
        }
    }
}

} // namespace quorvel
