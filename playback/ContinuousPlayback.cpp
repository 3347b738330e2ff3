/*
 * Plays records through one PlayerSession, saves their position and rate along the way and moves
 * on to the next queue entry when one ends. A start places the record in m_requested; once the
 * session reports that URL as loaded, handleLoad turns it into m_active, and only then can
 * checkpoints write it. m_queue and m_history mirror the store: reload refreshes them after a
 * direct write, publish when a background write answers, and a serial number decides which is
 * newer. update has to be called repeatedly with the current time, because periodic checkpoints,
 * delayed rate changes and the advance at the end depend on it.
 */
#include "playback/ContinuousPlayback.h"
#include "platform/ThreadCheck.h"

#include "core/NetworkMedia.h"
#include "data/PlaybackLibraryStore.h"
#include "platform/Clock.h"
#include "playback/PlaybackFileLease.h"
#include "playback/PlayerSession.h"

#include <QUuid>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace quorvel {

namespace {

// Main thread only, like the windows that drive it.
void assertMainThread()
{
    requireMainThread("ContinuousPlayback");
}

const QString librarySaveError = QStringLiteral("library_save_error");

// ended counts as loaded, so a record that ran to its end still gets a final checkpoint.
bool isLoadedState(PlaybackState state)
{
    return state == PlaybackState::playing || state == PlaybackState::paused || state == PlaybackState::ended;
}

QList<MediaRecord> without(const QList<MediaRecord>& records, const QSet<QString>& ids)
{
    QList<MediaRecord> kept;
    for (const MediaRecord& record : records) {
        if (!ids.contains(record.id)) {
            kept.append(record);
        }
    }
    return kept;
}

// The last segment of the address's path ("" for none or only slashes), decoded.
QString lastPathComponent(const QUrl& url)
{
    // "/live/cam1/" gives "cam1". Without a slash lastIndexOf is -1, so the cut starts at 0 and
    // keeps the whole text.
    QString path = url.path(QUrl::FullyDecoded);
    while (path.endsWith(u'/')) {
        path.chop(1);
    }
    return path.mid(path.lastIndexOf(u'/') + 1);
}

} // namespace

ContinuousPlayback::ContinuousPlayback(PlayerSession& session, PlaybackLibraryStore& store, Resolve resolve,
                                       QObject* parent)
    : ContinuousPlayback(session, store, std::move(resolve), SystemClock::shared(), parent)
{
}

ContinuousPlayback::ContinuousPlayback(PlayerSession& session, PlaybackLibraryStore& store, Resolve resolve,
                                       const Clock& clock, QObject* parent)
    : QObject(parent)
    , m_session(session)
    , m_store(store)
    , m_resolve(std::move(resolve))
    , m_clock(clock)
{
    m_queue = m_store.queue();
    m_history = m_store.history();
    // The session comes from outside and may outlive this object while still holding the callback;
    // the guarded pointer then reads as null.
    QPointer<ContinuousPlayback> weak(this);
    m_session.didLoad = [weak](const QUrl& url) {
        if (weak) {
            weak->handleLoad(url);
        }
    };
}

ContinuousPlayback::~ContinuousPlayback() = default;

QDateTime ContinuousPlayback::nowDate() const { return m_clock.now(); }

void ContinuousPlayback::fail(const QString& key)
{
    if (didFail) {
        didFail(key);
    }
}

void ContinuousPlayback::setCurrentID(std::optional<QString> id)
{
    m_currentID = std::move(id);
    Q_EMIT currentIDChanged();
}

void ContinuousPlayback::reload()
{
    // Marking this read as published makes the answers of earlier background writes look old. If a
    // history save took serial 5 and this takes 6, publish drops the save's answer because 5 <= 6.
    const quint64 serial = ++m_writes;
    m_queue = m_store.queue();
    m_published = serial;
    Q_EMIT queueChanged();
    m_history = m_store.history();
    Q_EMIT historyChanged();
}

void ContinuousPlayback::publish(PlaybackLibraryStore::Lists lists, quint64 serial)
{
    if (serial <= m_published) {
        return; // a later read is already out
    }
    m_published = serial;
    m_queue = std::move(lists.queue);
    Q_EMIT queueChanged();
    m_history = std::move(lists.history);
    Q_EMIT historyChanged();
}

void ContinuousPlayback::backgroundWriteFailed(quint64 start)
{
    // Once per started record; its later checkpoints skip the store.
    if (start == m_start) {
        m_historyEnabled = false;
    }
    // Several saves of one start can be under way when the first fails; the failures that follow
    // end here without another report.
    if (start == m_failedStart) {
        return;
    }
    m_failedStart = start;
    fail(librarySaveError);
}

// Writes the queue and republishes it; a failed write is reported and leaves the lists as they were.
bool ContinuousPlayback::commitQueue(const QList<MediaRecord>& list)
{
    try {
        m_store.saveQueue(list);
        reload();
    } catch (const std::exception&) {
        fail(librarySaveError);
        return false;
    }
    return true;
}

// Looks the current record up by id on each call, since the queue may have been reordered. In A,
// B, C with B current, 1 gives C and -1 gives A. At either end, or when the current record is not
// queued, there is no neighbour.
std::optional<QString> ContinuousPlayback::neighbour(int offset) const
{
    if (!m_currentID) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i].id == *m_currentID) {
            const qsizetype j = i + offset;
            if (j >= 0 && j < m_queue.size()) {
                return m_queue[j].id;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// MARK: checkpoints and loads

void ContinuousPlayback::checkpoint()
{
    assertMainThread();
    // While a rate is pending or a position is being restored, the session may not yet show the
    // record's own values, and saving now could overwrite them.
    if (m_pendingRate || m_session.isTransitioning() || m_session.isRestoringPosition() || !m_active) {
        return;
    }
    const PlaybackSnapshot& snapshot = m_session.snapshot();
    if (!isLoadedState(snapshot.state)) {
        return;
    }
    MediaRecord record = *m_active;
    // A finished record is stored at 0 instead of at its end.
    record.position = snapshot.state == PlaybackState::ended ? 0 : snapshot.position;
    record.duration = snapshot.duration;
    record.playbackRate = snapshot.rate;
    if (record.isNetwork()) {
        if (!m_session.hasTimeline()) {
            record.playbackRate = 1;
        }
        // The negated comparison also catches a NaN duration.
        if (!snapshot.canSeek || !(snapshot.duration > 0)) {
            record.position = 0;
            record.duration = 0;
        }
    }
    record.lastPlayed = nowDate();
    if (m_historyEnabled) {
        saveToHistory(record);
    }
    // Updated even while history is off: update compares the rate with it and retryNetwork
    // restarts from it.
    m_active = record;
    if (didCheckpoint) {
        didCheckpoint(record);
    }
}

void ContinuousPlayback::handleLoad(const QUrl& url)
{
    // Ignores a late report for a record that has since been replaced. m_requested is cleared
    // below, so a second report of the same load is ignored too.
    if (!m_requested || m_requested->url != url) {
        return;
    }
    MediaRecord record = m_requested->record;
    record.lastPlayed = nowDate();
    // Set before the call below, which applies it at once if the session allows; otherwise update
    // tries again on later ticks.
    m_pendingRate = record.resumeRate();
    m_active = record;
    m_requested.reset();
    applyPendingRate();
    if (m_session.isLiveStream()) {
        record.position = 0;
        record.duration = 0;
        record.playbackRate = 1;
        m_active = record;
    }
    if (!m_historyEnabled) {
        return;
    }
    const quint64 start = m_start;
    // didLoad waits until the record is saved and is skipped if another start has happened by
    // then, which the captured number shows.
    saveToHistory(record, [this, start, url] {
        if (start == m_start && didLoad) {
            didLoad(url);
        }
    });
}

void ContinuousPlayback::saveToHistory(const MediaRecord& record, std::function<void()> saved)
{
    // Drawn when the write is issued, not when it is answered, so publish can order answers by the
    // time of their request.
    const quint64 serial = ++m_writes;
    const quint64 start = m_start;
    m_store.saveHistoryLater(record)
        .then(this,
              [this, serial, saved = std::move(saved)](PlaybackLibraryStore::Lists lists) {
                  publish(std::move(lists), serial);
                  if (saved) {
                      saved();
                  }
              })
        .onFailed(this, [this, start] { backgroundWriteFailed(start); });
}

void ContinuousPlayback::applyPendingRate()
{
    if (!m_pendingRate) {
        return;
    }
    if (m_session.isLiveStream()) {
        m_session.setRate(1);
        m_pendingRate.reset();
        return;
    }
    if (!m_session.canChangeRate()) {
        return; // kept for a later tick
    }
    const double rate = *m_pendingRate;
    // Clearing it also lets checkpoint write again.
    m_pendingRate.reset();
    m_session.setRate(rate);
}

void ContinuousPlayback::update(double now)
{
    assertMainThread();
    if (isSuspendedForPrivatePlayback || m_session.isTransitioning() || !m_active) {
        return;
    }
    applyPendingRate();
    // A copy, so the checks below judge one and the same state even if a checkpoint callback
    // changes the session.
    const PlaybackSnapshot snapshot = m_session.snapshot();
    const PlaybackState state = snapshot.state;
    if (!m_session.isRestoringPosition()) {
        // A NaN on either side counts as a change.
        const bool rateChanged = m_active && !(snapshot.rate == m_active->playbackRate);
        // A new rate is written at once: with 1 stored and 1.5 playing this tick saves, m_active
        // then holds 1.5, and the next tick sees no change.
        if (now - m_lastCheckpoint >= checkpointInterval || state != m_previousState || rateChanged) {
            checkpoint();
            m_lastCheckpoint = now;
        }
    }
    m_previousState = state;
    if (state == PlaybackState::ended && !m_session.isRestoringPosition() && !m_endHandled) {
        if (m_session.isNetwork() && !m_session.hasTimeline()) {
            return; // a live stream that ends does not advance
        }
        // The state stays ended over many ticks; the flag lets only the first one advance. start
        // clears it for the next record.
        m_endHandled = true;
        if (const auto next = neighbour(1)) {
            play(*next);
        }
    }
}

// MARK: starting records

void ContinuousPlayback::start(const MediaRecord& chosen)
{
    assertMainThread();
    const MediaRecord record = chosen; // callbacks below may change the lists it came from
    std::shared_ptr<PlaybackFileLease> lease;
    try {
        lease = m_resolve ? m_resolve(record) : nullptr;
    } catch (...) {
        lease = nullptr;
    }
    // A resolver that throws is treated like one that returns nothing. The current playback has
    // not been touched yet, so it simply goes on.
    if (!lease) {
        fail(record.isNetwork() ? QStringLiteral("network_address_error") : QStringLiteral("file_access_error"));
        return;
    }
    // Gives pending saves of the previous record an outdated number, so their failures cannot
    // switch off history for this one.
    ++m_start;
    // Keeps the lease's URL, because handleLoad compares the reported one with it.
    m_requested = Requested{record, lease->url()};
    // Without an active record checkpoint does nothing, so the old session state cannot be saved
    // under the new record while it loads.
    m_active.reset();
    setCurrentID(record.id);
    m_pendingRate.reset();
    m_historyEnabled = true;
    m_endHandled = false;
    // Makes the first playing or paused state count as a change, which triggers a checkpoint in
    // update.
    m_previousState = PlaybackState::loading;
    if (willOpen) {
        willOpen();
    }
    if (willOpenRecord) {
        willOpenRecord(record);
    }
    // Comes last: a load reported during this call already needs the fields set above.
    m_session.open(std::move(lease), record.resumePosition());
}

void ContinuousPlayback::open(QList<MediaRecord> records, bool appending)
{
    // By value: the checkpoint below reloads the lists a caller may have passed in.
    if (records.isEmpty()) {
        return;
    }
    checkpoint();
    const QList<MediaRecord> list = appending ? m_queue + records : records;
    if (!commitQueue(list)) {
        return;
    }
    // Takes the first entry from the reloaded queue. Appending only extends the queue and starts
    // nothing.
    if (!appending && !m_queue.isEmpty()) {
        play(m_queue.first().id);
    }
}

void ContinuousPlayback::play(const QString& wanted)
{
    const QString id = wanted; // the checkpoint reloads the lists this may point into
    checkpoint();
    // The queue is searched before the history, so its copy wins when both hold the id. An unknown
    // id starts nothing.
    for (const QList<MediaRecord>* list : {&m_queue, &m_history}) {
        for (const MediaRecord& record : *list) {
            if (record.id == id) {
                MediaRecord chosen = record;
                // The checkpoint above may not have landed in the lists yet: its values are the
                // ones the store holds (or will hold) for the record.
                if (m_active && m_historyEnabled && m_active->id == id) {
                    chosen.position = m_active->position;
                    chosen.duration = m_active->duration;
                    chosen.playbackRate = m_active->playbackRate;
                }
                start(chosen);
                return;
            }
        }
    }
}

void ContinuousPlayback::playNext()
{
    if (const auto id = neighbour(1)) {
        play(*id);
    }
}

void ContinuousPlayback::playPrevious()
{
    if (const auto id = neighbour(-1)) {
        play(*id);
    }
}

void ContinuousPlayback::openManaged(MediaRecord record)
{
    checkpoint(); // reloads the lists: `record` is a copy
    std::optional<QDateTime> known;
    for (const MediaRecord& entry : m_history) {
        if (entry.id == record.id) {
            known = entry.lastPlayed;
            break;
        }
    }
    // History is written only if this record was played later than the known entry, so an older
    // copy cannot replace newer values; one without lastPlayed is not written. Store errors are
    // not caught here and go to the caller.
    if (record.lastPlayed && (!known || *record.lastPlayed > *known)) {
        m_store.saveHistory(record);
    }
    m_store.saveQueue({record});
    reload();
    if (!m_queue.isEmpty()) {
        start(m_queue.first());
    }
}

void ContinuousPlayback::openNetwork(const NetworkMedia& media, std::optional<QString> replacing)
{
    checkpoint();
    const QString address = media.url().toString(QUrl::FullyEncoded);
    std::optional<MediaRecord> chosen;
    // Picks the record in three steps: the history entry to be replaced, if it is a network one,
    // then an entry with the same address, then a new record. Reusing an entry keeps its id and
    // the values saved with it.
    if (replacing) {
        for (const MediaRecord& entry : m_history) {
            if (entry.id == *replacing && entry.isNetwork()) {
                chosen = entry;
                break;
            }
        }
    }
    if (!chosen) {
        for (const MediaRecord& entry : m_history) {
            if (entry.networkAddress == address) {
                chosen = entry;
                break;
            }
        }
    }
    if (!chosen) {
        chosen = MediaRecord(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), media.displayName(), {});
    }
    chosen->networkAddress = address;
    const QString component = lastPathComponent(media.url());
    // For the path "/live/cam1" the name becomes "cam1", the separator and the display name.
    chosen->name = component.isEmpty() ? media.displayName()
                                       : component + QStringLiteral(" \u00B7 ") + media.displayName();
    // The queue is left alone, so neighbour finds something for this record only if it is already
    // queued.
    start(*chosen);
}

void ContinuousPlayback::retryNetwork()
{
    // An address that never loaded exists only in m_requested, so that is looked at first.
    std::optional<MediaRecord> candidate = m_requested ? std::optional(m_requested->record) : m_active;
    if (!candidate || !candidate->isNetwork()) {
        return;
    }
    checkpoint();
    // Read after the checkpoint, which may just have put newer values into m_active.
    start(m_active ? *m_active : *candidate);
}

// MARK: the queue

bool ContinuousPlayback::enqueue(const QList<MediaRecord>& records, QueuePlacement placement)
{
    QList<MediaRecord> incoming;
    QSet<QString> incomingIDs;
    for (const MediaRecord& record : records) {
        // Skips the current record and repeats within the input; the first occurrence stays.
        if ((m_currentID && record.id == *m_currentID) || incomingIDs.contains(record.id)) {
            continue;
        }
        incomingIDs.insert(record.id);
        incoming.append(record);
    }
    if (incoming.isEmpty()) {
        return true;
    }

    QList<MediaRecord> list;
    // At the end, records already queued keep their place and are not added again.
    if (placement == QueuePlacement::end) {
        list = m_queue;
        QSet<QString> queued;
        for (const MediaRecord& record : m_queue) {
            queued.insert(record.id);
        }
        for (const MediaRecord& record : incoming) {
            if (!queued.contains(record.id)) {
                list.append(record);
            }
        }
    } else {
        // Here queued records move instead. With A, B, C, D, B current and D, A incoming, taking
        // them out leaves B, C, and inserting after B gives B, D, A, C.
        list = without(m_queue, incomingIDs);
        const std::optional<MediaRecord> current = m_active ? m_active
                                                 : m_requested ? std::optional(m_requested->record)
                                                               : std::nullopt;
        const auto indexOf = [&list](const QString& id) {
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (list[i].id == id) {
                    return i;
                }
            }
            return qsizetype(-1);
        };
        // A current record that is not queued, such as one from openNetwork, goes to the front so
        // that the new entries can follow it.
        if (current && m_currentID == current->id && indexOf(current->id) < 0) {
            list.prepend(*current);
        }
        const qsizetype at = m_currentID ? indexOf(*m_currentID) : -1;
        qsizetype position = at < 0 ? 0 : at + 1;
        for (const MediaRecord& record : incoming) {
            list.insert(position++, record);
        }
    }

    // Measured on the finished list before anything is written, so a refusal leaves the queue
    // unchanged.
    if (list.size() > queueLimit) {
        fail(QStringLiteral("queue_limit"));
        return false;
    }
    return commitQueue(list);
}

void ContinuousPlayback::move(const QString& id, int by)
{
    qsizetype from = -1;
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        if (m_queue[i].id == id) {
            from = i;
            break;
        }
    }
    if (from < 0) {
        return;
    }
    // Swaps two entries and does not shift those between: moving A by 2 in A, B, C, D gives C, B,
    // A, D. A target outside the queue is ignored.
    const qsizetype to = from + by;
    if (to < 0 || to >= m_queue.size()) {
        return;
    }
    QList<MediaRecord> list = m_queue;
    list.swapItemsAt(from, to);
    commitQueue(list);
}

void ContinuousPlayback::removeFromQueue(const QString& id)
{
    // The current record stays, because neighbour needs its place to find what comes next.
    if (m_currentID == id) {
        return;
    }
    commitQueue(without(m_queue, {id}));
}

void ContinuousPlayback::clearQueue()
{
    // Keeps only the entry being played, so records added later can follow it.
    QList<MediaRecord> kept;
    for (const MediaRecord& record : m_queue) {
        if (m_currentID && record.id == *m_currentID) {
            kept.append(record);
        }
    }
    commitQueue(kept);
}

// MARK: bookmarks and history

void ContinuousPlayback::renewBookmark(const QByteArray& bookmark)
{
    if (!m_currentID) {
        return;
    }
    const quint64 serial = ++m_writes;
    // Unlike a failed history save, a failure here is reported without switching history off.
    m_store.updateBookmarkLater(*m_currentID, bookmark)
        .then(this, [this, serial](PlaybackLibraryStore::Lists lists) { publish(std::move(lists), serial); })
        .onFailed(this, [this] { fail(librarySaveError); });
    // The next checkpoint saves a copy of m_active and would otherwise write the old bookmark
    // back.
    if (m_active) {
        m_active->bookmark = bookmark;
    }
}

void ContinuousPlayback::clearHistory()
{
    try {
        m_store.clearHistory();
        // Keeps the next checkpoint from putting the playing record back into the emptied history;
        // the next start turns saving on again.
        m_historyEnabled = false;
        reload();
    } catch (const std::exception&) {
        fail(librarySaveError);
    }
}

void ContinuousPlayback::removeHistory(const QString& id)
{
    try {
        m_store.removeHistory(id);
        // The same applies when only the playing record is removed.
        if (m_currentID == id) {
            m_historyEnabled = false;
        }
        reload();
    } catch (const std::exception&) {
        fail(librarySaveError);
    }
}

void ContinuousPlayback::forgetForPrivacy(const QSet<QString>& ids)
{
    // Refused before anything is written, since the record being played would be saved again by
    // its next checkpoint.
    if (m_currentID && ids.contains(*m_currentID)) {
        throw FileWriteError();
    }
    m_store.saveQueue(without(m_queue, ids));
    for (const QString& id : ids) {
        m_store.removeHistory(id);
    }
    reload();
}

// MARK: suspension and stopping

void ContinuousPlayback::suspendForPrivatePlayback()
{
    // Saved now because update returns early once the flag below is set.
    checkpoint();
    m_endHandled = true;
    isSuspendedForPrivatePlayback = true;
}

void ContinuousPlayback::stop()
{
    // Has to come first: it needs m_active and the session's snapshot, both of which are given up
    // below.
    checkpoint();
    m_active.reset();
    m_requested.reset();
    m_pendingRate.reset();
    setCurrentID(std::nullopt);
    m_endHandled = true;
    m_session.close();
}

} // namespace quorvel
