// The hand-over of a finished job's files to the library. Files go in turns, and the event loop
// runs between turns, so a torrent of thousands of files never stalls the window. A turn makes
// one batch of library changes for all its files (one "downloads.json" save for their origins,
// one catalog transaction for their items, one group assignment) and one "torrents.json" save
// that marks them imported together with marking the next turn's files as begun (after the
// last turn: the job completed); the first turn's files are marked begun with the job's
// "importing". So every file is marked begun before the library hears of it and imported after
// its group, and a run cut short anywhere leaves each file at one of the points a later run
// picks up from.

#include "downloads/TorrentCoordinator.h"

#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/Pause.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace quorvel {

namespace {

constexpr qsizetype largestTurn = 4096;

// The time this thread has run since the value was made: the work of a turn that holds up the
// thread, without the waits for the journals' writers, which run elsewhere.
class ThreadTime {
public:
    ThreadTime() : m_start(now()) {}
    qint64 elapsed() const { return now() - m_start; }

private:
    static qint64 now()
    {
        timespec time{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
    }
    qint64 m_start;
};

// How many files the next turn takes: as many as fill the budget at the last turn's pace, at
// most twice and at least half as many as before. A turn's saves rewrite whole journals, so
// they cost about the same whatever the turn's size, more with every file the journals hold,
// and a slow or busy disk can take the whole budget for them alone. So a turn takes no fewer
// than 16 files, nor fewer than a fiftieth of them all (with no budget, one): a slow disk or a
// huge torrent makes turns longer, never the hand-over a turn per file, and its whole cost
// stays in proportion to the file count.
class TurnPace {
public:
    TurnPace(qint64 budgetNs, qsizetype files)
        : m_budget(budgetNs), m_smallest(std::max<qsizetype>(16, files / maximumTurns)),
          m_size(budgetNs > 0 ? m_smallest : 1)
    {
    }

    qsizetype next() const { return m_size; }

    void observe(qsizetype files, qint64 ns)
    {
        if (m_budget <= 0 || files <= 0) {
            return;
        }
        const double fitting = double(files) * double(m_budget) / double(std::max<qint64>(ns, 1));
        const qsizetype largest = std::max(m_smallest, std::min(largestTurn, 2 * m_size));
        m_size = std::clamp(qsizetype(std::min(fitting, double(largestTurn))), std::max(m_smallest, m_size / 2),
                            largest);
    }

private:
    static constexpr qsizetype maximumTurns = 50;
    qint64 m_budget;
    qsizetype m_smallest;
    qsizetype m_size;
};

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

    // A real timer: a zero delay is a posted call, which runs before the window's timers.
    const auto yield = [self]() -> QCoro::Task<void> {
        auto pause = pauseFor(std::chrono::milliseconds(1));
        co_await std::move(pause);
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
    TurnPace pace(m_handOverTurnNs, files.size());
    qsizetype next = 0;
    qsizetype end = std::min(files.size(), pace.next());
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
        // The turn's own work on this thread; the journals' writes are waited for elsewhere.
        ThreadTime spent;

        // The turn's files go to the library in one batch, up to the first that cannot go: a
        // file imported earlier whose item has gone since, or one the metadata lacks.
        QList<DownloadCoordinator::TorrentAdoption> batch;
        std::exception_ptr failure;
        std::optional<qsizetype> missing;
        for (qsizetype i = next; i < end && !failure && !missing; ++i) {
            try {
                const TorrentSelectedFile& file = fileAt(i);
                if (file.imported) {
                    if (!m_library.containsAdoptedSource(keyOf(i))) {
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
                    m_groups.move(adopted, existingGroup(journalJob(id)->groupID));
                    markAdopted();
                    grouped = true;
                } catch (...) {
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
            m_groups.move(adopted, existingGroup(journalJob(id)->groupID));
        }
        for (qsizetype i = next; i < end; ++i) {
            fileAt(i).imported = true;
        }
        // The same save marks the next turn's files begun, or, after the last turn, the job
        // completed.
        const qsizetype following = std::min(files.size(), end + pace.next());
        markBegun(end, following);
        if (end == files.size()) {
            setState(TorrentJob::State::completed);
        }
        pace.observe(end - next, spent.elapsed());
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
