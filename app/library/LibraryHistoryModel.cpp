/*
 * Presents the playback history as a list model and turns each change into the smallest set of row
 * signals that is still reasonable. Signals from the history and the media library mark the model
 * stale; sync() then runs at once if the model is active, or on the next setActive(true). It
 * builds the wanted rows, reusing file addresses already found, and apply() brings the shown rows
 * in line with them. The row actions change nothing here: they call the player or the history,
 * whose signal leads back to sync().
 */
#include "app/library/LibraryHistoryModel.h"

#include "app/library/LibraryPlayer.h"
#include "data/MediaLibraryService.h"

#include <QLocale>
#include <QSet>

#include <cmath>

namespace quorvel {

namespace {

// More changes than this at once (a cleared history, a new start) reset the list instead.
constexpr int largestStepwiseChange = 16;

} // namespace

LibraryHistoryModel::LibraryHistoryModel(LibraryPlayer& player, ContinuousPlayback& library, MediaLibraryService& media,
                                         std::function<void(const MediaRecord&)> play, QObject* parent)
    : QAbstractListModel(parent), m_player(player), m_library(&library), m_media(media), m_play(std::move(play))
{
    connect(&library, &ContinuousPlayback::historyChanged, this, &LibraryHistoryModel::historyChanged);
    connect(&media, &MediaLibraryService::entriesChanged, this, &LibraryHistoryModel::entriesChanged);
}

void LibraryHistoryModel::setActive(bool active)
{
    m_active = active;
    // However many changes arrived while inactive, they cost a single sync.
    if (m_active && m_stale) {
        sync();
    }
}

void LibraryHistoryModel::historyChanged()
{
    m_stale = true;
    if (m_active) {
        sync();
    }
}

void LibraryHistoryModel::entriesChanged()
{
    // The lookup points into the entries that were just replaced, unless one entry was replaced
    // where it stands (a playback checkpoint's progress, every 5 s): it then follows that one.
    const std::optional<qsizetype> replaced = m_media.replacedEntry();
    if (!m_lookup || !replaced || !m_lookup->takeReplaced(*replaced)) {
        m_lookup.reset();
    }
    // Must be set before historyChanged(), which may sync at once. While the model is inactive the
    // flag stays set, so the later sync still checks each row against the new entries.
    m_entriesChanged = true;
    historyChanged();
}

int LibraryHistoryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant LibraryHistoryModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const MediaRecord& record = m_rows[index.row()].record;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return record.name;
    case RecordIDRole: return record.id;
    default: return {};
    }
}

int LibraryHistoryModel::row(const QString& recordID) const
{
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].record.id == recordID) {
            return int(i);
        }
    }
    return -1;
}

std::optional<QString> LibraryHistoryModel::dateText(const MediaRecord& record)
{
    if (!record.lastPlayed || !record.lastPlayed->isValid()) {
        return std::nullopt;
    }
    return QLocale().toString(record.lastPlayed->toLocalTime().date(), QLocale::ShortFormat);
}

std::optional<QString> LibraryHistoryModel::positionText(const MediaRecord& record)
{
    const double position = record.resumePosition();
    // Written as a negation so that a position that is not a number is refused as well.
    if (!(position > 0)) {
        return std::nullopt;
    }
    const qint64 total = qint64(std::floor(position));
    // Minutes are not split into hours: 3725.8 seconds become 3725 and show as 62:05.
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

void LibraryHistoryModel::play(int row) const
{
    if (row >= 0 && row < m_rows.size() && m_play) {
        m_play(m_rows[row].record);
    }
}

void LibraryHistoryModel::enqueue(int row, ContinuousPlayback::QueuePlacement placement) const
{
    if (row >= 0 && row < m_rows.size() && m_player.enqueueHistoryRecord) {
        m_player.enqueueHistoryRecord(m_rows[row].record, placement);
    }
}

void LibraryHistoryModel::remove(int row) const
{
    if (row >= 0 && row < m_rows.size() && m_library) {
        m_library->removeHistory(m_rows[row].record.id);
    }
}

void LibraryHistoryModel::clear() const
{
    if (ContinuousPlayback* library = m_player.library()) {
        library->clearHistory();
    }
    // Done even when the player has no library to clear.
    m_player.forgetLastFile();
}

void LibraryHistoryModel::sync()
{
    m_stale = false;
    const QList<MediaRecord> history = m_library ? m_library->history() : QList<MediaRecord>();
    QHash<QString, qsizetype> previous;
    previous.reserve(m_rows.size());
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        // Finds a record's old row by id without searching the list for each record.
        previous.insert(m_rows[i].record.id, i);
    }
    QList<Row> next;
    next.reserve(history.size());
    for (const MediaRecord& record : history) {
        Row row{record, std::nullopt, std::nullopt};
        const qsizetype before = previous.value(record.id, -1);
        const Row* old = before >= 0 ? &m_rows[before] : nullptr;
        // With the entries unchanged and the same network address, the earlier result still holds
        // and no lookup is needed.
        if (old && !m_entriesChanged && old->record.networkAddress == record.networkAddress) {
            // The same library: the same item and file.
            row.managedURL = old->managedURL;
            row.lookedUpFor = old->lookedUpFor;
        } else {
            resolve(row, old);
        }
        next.append(std::move(row));
    }
    m_entriesChanged = false;
    apply(std::move(next));
}

void LibraryHistoryModel::resolve(Row& row, const Row* previous)
{
    // Created on first need and kept for later syncs, until entriesChanged() drops it.
    if (!m_lookup) {
        m_lookup.emplace(m_media);
    }
    const LibraryRecordLookup::Candidate candidate = m_lookup->candidate(row.record);
    if (candidate.item == nullptr) {
        // With no item found, the address and lookedUpFor stay empty, so the next change of the
        // entries tries again.
        return;
    }
    row.lookedUpFor = std::tuple(candidate.item->id, candidate.item->source, candidate.byFile);
    if (previous && previous->lookedUpFor && previous->record.networkAddress == row.record.networkAddress) {
        const auto& [id, source, byFile] = *previous->lookedUpFor;
        // The same item with the same file has the same address. A file found by its address
        // is that item's file, also once the item knows the record by its history id; the
        // other way round, the address has yet to be checked.
        if (id == candidate.item->id && source == candidate.item->source
            && (byFile == candidate.byFile || (previous->managedURL && !candidate.byFile))) {
            row.managedURL = previous->managedURL;
            return;
        }
    }
    // Counts only the rows for which neither sync() nor the check above could reuse an address.
    ++m_fileLookups;
    row.managedURL = m_lookup->managedURL(row.record, candidate);
}

// Works in two passes: a dry run on the ids counts the steps, then the rows are either reset or
// changed one step at a time. Example: A B C D shown and D A C wanted takes 2 steps, the removal
// of B and the move of D to the top.
void LibraryHistoryModel::apply(QList<Row> next)
{
    QSet<QString> nextIDs;
    nextIDs.reserve(next.size());
    for (const Row& row : next) {
        nextIDs.insert(row.record.id);
    }
    // The steps below (removals, then moves and insertions from the top), counted first on the
    // ids alone.
    QStringList ids;
    ids.reserve(m_rows.size());
    qsizetype steps = 0;
    for (const Row& row : std::as_const(m_rows)) {
        if (nextIDs.contains(row.record.id)) {
            ids.append(row.record.id);
        } else {
            ++steps;
        }
    }
    // Counting stops once the limit is passed, as the outcome is then settled.
    for (qsizetype i = 0; i < next.size() && steps <= largestStepwiseChange; ++i) {
        if (i < ids.size() && ids[i] == next[i].record.id) {
            continue;
        }
        // Positions before i already match, so the search starts behind it.
        const qsizetype from = ids.indexOf(next[i].record.id, i + 1);
        if (from >= 0) {
            ids.move(from, i);
        } else {
            ids.insert(i, next[i].record.id);
        }
        ++steps;
    }
    // Stepwise changes match rows by id, so a list with a repeated id, which makes the set smaller
    // than the list, is reset too. Exactly 16 steps are still done singly; 17 are not.
    if (nextIDs.size() != next.size() || steps > largestStepwiseChange) {
        beginResetModel();
        m_rows = std::move(next);
        endResetModel();
        return;
    }

    // From the bottom up, so a removal does not shift the rows still to be visited.
    for (qsizetype i = m_rows.size() - 1; i >= 0; --i) {
        if (!nextIDs.contains(m_rows[i].record.id)) {
            beginRemoveRows(QModelIndex(), int(i), int(i));
            m_rows.removeAt(i);
            endRemoveRows();
        }
    }
    for (qsizetype i = 0; i < next.size(); ++i) {
        Row& wanted = next[i];
        if (i >= m_rows.size() || m_rows[i].record.id != wanted.record.id) {
            qsizetype from = -1;
            // Repeats the choice of the dry run, so the signals sent match the steps counted.
            for (qsizetype j = i + 1; j < m_rows.size(); ++j) {
                if (m_rows[j].record.id == wanted.record.id) {
                    from = j;
                    break;
                }
            }
            if (from >= 0) {
                // The row always moves up, so the target is simply i; Qt counts the target
                // differently only for moves down within one parent.
                beginMoveRows(QModelIndex(), int(from), int(from), QModelIndex(), int(i));
                m_rows.move(from, i);
                endMoveRows();
            } else {
                beginInsertRows(QModelIndex(), int(i), int(i));
                m_rows.insert(i, std::move(wanted));
                endInsertRows();
                // A new row is already complete, and its content was moved out of wanted, so there
                // is nothing left to compare.
                continue;
            }
        }
        Row& shown = m_rows[i];
        if (shown.record != wanted.record || shown.managedURL != wanted.managedURL) {
            shown = std::move(wanted);
            emit dataChanged(index(int(i)), index(int(i)));
        } else {
            // How the address was found is not visible to views, so it is stored without a signal,
            // ready for the next resolve().
            shown.lookedUpFor = std::move(wanted.lookedUpFor);
        }
    }
    // Rows can be left over only if the shown list held an id twice: A A B with A B wanted becomes
    // A B A, and the last row goes here.
    if (m_rows.size() > next.size()) {
        beginRemoveRows(QModelIndex(), int(next.size()), int(m_rows.size()) - 1);
        m_rows.remove(next.size(), m_rows.size() - next.size());
        endRemoveRows();
    }
}

} // namespace quorvel
