/*
 * Finds the library entry that a playback record refers to, using maps from entry ids and history
 * ids to positions in the service's list. candidate tries the maps first and then a UUID in the
 * file name, a weaker match that item accepts only once managedURL confirms the address. Because
 * positions are stored, a change in the list's order or length needs a new lookup; takeReplaced
 * covers an entry replaced in its place.
 */
#include "app/library/LibraryRecordLookup.h"

#include "data/MediaLibraryService.h"
#include "platform/PersistedJson.h"

#include <QFileInfo>

namespace quorvel {

LibraryRecordLookup::LibraryRecordLookup(const MediaLibraryService& service) : m_service(service)
{
    const QList<MediaLibraryItem>& entries = service.entries();
    m_byID.reserve(entries.size());
    // Backwards, so that the first item in the library's order keeps a key.
    for (qsizetype i = entries.size() - 1; i >= 0; --i) {
        const MediaLibraryItem& item = entries[i];
        m_byID.insert(item.id, i);
        if (item.historyID) {
            // insert overwrites: if entries 2 and 7 share a history id, 7 is stored first and 2
            // then takes the key.
            m_byHistoryID.insert(*item.historyID, i);
        }
    }
}

LibraryRecordLookup::Candidate LibraryRecordLookup::candidate(const MediaRecord& record) const
{
    if (record.isNetwork()) {
        return {};
    }
    const QList<MediaLibraryItem>& entries = m_service.entries();
    qsizetype found = -1;
    // The id must also read back as the same text, so a UUID in another spelling than uuidString's
    // does not match here.
    if (const std::optional<QUuid> id = PersistedJson::parseUuid(record.id);
        id && PersistedJson::uuidString(*id) == record.id) {
        found = m_byID.value(*id, -1);
    }
    if (const qsizetype byHistory = m_byHistoryID.value(record.id, -1); byHistory >= 0) {
        // When both maps match, the earlier entry wins: positions 5 and 2 give 2.
        found = found < 0 ? byHistory : std::min(found, byHistory);
    }
    if (found >= 0) {
        // Points into the service's list, so the result must not be kept past a change to it.
        return {&entries[found], false};
    }
    const QUrl url(record.id);
    if (!url.isValid() || !url.isLocalFile()) {
        return {};
    }
    // "<item UUID>.<extension>"
    const QString name = QFileInfo(url.toLocalFile()).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot is not taken as the start of an extension; such a name is parsed whole.
    const std::optional<QUuid> named = PersistedJson::parseUuid(dot > 0 ? name.left(dot) : name);
    const qsizetype byName = named ? m_byID.value(*named, -1) : -1;
    return byName >= 0 ? Candidate{&entries[byName], true} : Candidate{};
}

const MediaLibraryItem* LibraryRecordLookup::item(const MediaRecord& record) const
{
    const Candidate found = candidate(record);
    if (found.item == nullptr || !found.byFile) {
        return found.item;
    }
    return managedURL(record, found) ? found.item : nullptr;
}

std::optional<QUrl> LibraryRecordLookup::managedURL(const MediaRecord& record, const Candidate& candidate) const
{
    if (candidate.item == nullptr) {
        return std::nullopt;
    }
    QUrl url;
    try {
        url = m_service.fileURL(*candidate.item);
    } catch (...) {
        return std::nullopt;
    }
    // A file elsewhere may carry the same UUID as its name; comparing addresses rejects it.
    if (candidate.byFile && MediaLibraryService::fileAddress(url.toLocalFile()) != record.id) {
        return std::nullopt;
    }
    return url;
}

bool LibraryRecordLookup::takeReplaced(qsizetype at)
{
    const QList<MediaLibraryItem>& entries = m_service.entries();
    // The position must still belong to the entry mapped there. Each false return leaves the maps
    // unchanged.
    if (at < 0 || at >= entries.size() || m_byID.value(entries[at].id, -1) != at) {
        return false;
    }
    const std::optional<QString>& historyID = entries[at].historyID;
    // A history id the entry held before and no longer holds may belong to a later entry too:
    // only a new build finds it.
    for (auto it = m_byHistoryID.cbegin(); it != m_byHistoryID.cend(); ++it) {
        if (it.value() == at && (!historyID || it.key() != *historyID)) {
            return false;
        }
    }
    if (historyID) {
        const qsizetype held = m_byHistoryID.value(*historyID, -1);
        // The earliest position keeps a shared history id: for a replacement at 6, a key held at 2
        // stays, while one held at 9 moves to 6.
        if (held < 0 || held > at) {
            m_byHistoryID.insert(*historyID, at);
        }
    }
    return true;
}

} // namespace quorvel
