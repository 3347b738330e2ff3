/*
 * Holds the choice, search and confirmation state of the import sheet, and carries a single card's
 * move from the library window to the private space. The importer reports its changes through
 * changed and asks to be closed through dismissRequested; the space is reached through the
 * functions in PrivateSpaceAccess. The overlay keeps its ids in LibraryWindowState, where they go
 * from movingPrivate to awaitingPrivateMove on confirmation and leave it when the move starts.
 * Both look at the locked and busy state again just before they move anything.
 */
#include "app/privateviews/PrivateLibraryImporterModel.h"

#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryWindowState.h"
#include "platform/Strings.h"

namespace quorvel {

PrivateLibraryImporterModel::PrivateLibraryImporterModel(PrivateSpaceAccess space, QObject* parent)
    : QObject(parent), m_space(std::move(space))
{
}

// The selection is left alone, so ticked videos stay chosen while the search hides them.
void PrivateLibraryImporterModel::setSearch(const QString& text)
{
    m_search = text;
    emit changed();
}

// Returns a reference to the kept list, which a later call may refill. Views call this often, so
// filtering is skipped while the entries and the search are the same.
const QList<MediaLibraryItem>& PrivateLibraryImporterModel::listed() const
{
    const QList<MediaLibraryItem> entries = m_space.libraryEntries ? m_space.libraryEntries() : QList<MediaLibraryItem>();
    // The same list of entries shares its data with the copy kept here; any change to it since
    // then has made a copy of its own (the kept one holds the old data), so the data differs.
    if (m_listedSearch == m_search && entries.constData() == m_listedFrom.constData()
        && entries.size() == m_listedFrom.size()) {
        return m_listed;
    }
    // Keeping this copy also keeps its data alive, so a new list cannot turn up at the same
    // address and pass for the old one.
    m_listedFrom = entries;
    m_listedSearch = m_search;
    if (m_search.isEmpty()) {
        m_listed = entries;
        return m_listed;
    }
    m_listed.clear();
    for (const MediaLibraryItem& item : entries) {
        if (LibraryContentModel::localizedContains(item.name, m_search)) {
            m_listed.append(item);
        }
    }
    return m_listed;
}

QString PrivateLibraryImporterModel::emptyKey() const
{
    const bool hasEntries = m_space.libraryEntries && !m_space.libraryEntries().isEmpty();
    return hasEntries ? QStringLiteral("private_library_import_no_results") : QStringLiteral("private_library_import_empty");
}

// Does not ask whether the video may move; the list's setData checks that first through the row's
// flags.
void PrivateLibraryImporterModel::setSelected(const QUuid& id, bool on)
{
    if (on) {
        m_selected.insert(id);
    } else {
        m_selected.remove(id);
    }
    emit changed();
}

// Without the function in the space, nothing may move.
bool PrivateLibraryImporterModel::canMove(const QUuid& id) const
{
    return m_space.canMoveIntoPrivate && m_space.canMoveIntoPrivate(QSet<QUuid>{id});
}

QString PrivateLibraryImporterModel::rowHelp(const MediaLibraryItem& item) const
{
    return canMove(item.id) ? item.name : localized(QStringLiteral("private_item_busy"));
}

QString PrivateLibraryImporterModel::selectedCountText() const
{
    const qsizetype count = m_selected.size();
    return localized(count == 1 ? QStringLiteral("library_selected_count_one") : QStringLiteral("library_selected_count"))
        .arg(count);
}

// Emits changed once at the end, so the view refreshes once however many videos are added.
void PrivateLibraryImporterModel::selectAll()
{
    for (const MediaLibraryItem& item : listed()) {
        if (canMove(item.id)) {
            m_selected.insert(item.id);
        }
    }
    emit changed();
}

void PrivateLibraryImporterModel::deselectAll()
{
    m_selected.clear();
    emit changed();
}

bool PrivateLibraryImporterModel::moveEnabled() const
{
    return !m_selected.isEmpty() && m_space.isUnlocked() && !m_space.isBusy();
}

void PrivateLibraryImporterModel::requestMove()
{
    if (!moveEnabled()) {
        return;
    }
    m_confirmsMove = true;
    emit changed();
}

void PrivateLibraryImporterModel::cancelConfirmation()
{
    m_confirmsMove = false;
    emit changed();
}

// The space may have locked or become busy while the alert was open, so the earlier check in
// requestMove is not enough.
void PrivateLibraryImporterModel::confirmMove()
{
    m_confirmsMove = false;
    if (!m_space.isUnlocked() || m_space.isBusy()) {
        emit changed();
        return;
    }
    // Copied before the signals, so a slot that changes the selection cannot alter what is moved.
    const QSet<QUuid> chosen = m_selected;
    emit changed();
    emit dismissRequested();
    if (m_space.moveIntoPrivate) {
        m_space.moveIntoPrivate(chosen);
    }
}

void PrivateLibraryImporterModel::cancel()
{
    emit dismissRequested();
}

// Drops chosen videos that have left the library: a choice of A, B, C with entries B, C, D becomes
// B, C.
void PrivateLibraryImporterModel::entriesChanged()
{
    QSet<QUuid> present;
    if (m_space.libraryEntries) {
        for (const MediaLibraryItem& item : m_space.libraryEntries()) {
            present.insert(item.id);
        }
    }
    m_selected.intersect(present);
    emit changed();
}

void PrivateLibraryImporterModel::unlockedChanged(bool unlocked)
{
    if (unlocked) {
        return;
    }
    // Everything is cleared before changed is emitted, so the refresh it causes already sees the
    // empty state.
    m_selected.clear();
    m_search.clear();
    m_confirmsMove = false;
    emit changed();
    emit dismissRequested();
}

PrivateLibraryOverlayModel::PrivateLibraryOverlayModel(LibraryWindowState& state, PrivateSpaceAccess space, QObject* parent)
    : QObject(parent), m_state(&state), m_space(std::move(space))
{
}

bool PrivateLibraryOverlayModel::showsConfirmation() const
{
    return m_state && !m_state->movingPrivate().isEmpty();
}

void PrivateLibraryOverlayModel::confirm()
{
    if (!m_state) {
        return;
    }
    // Copied over before movingPrivate is emptied, as the ids would be lost in the other order.
    m_state->setAwaitingPrivateMove(m_state->movingPrivate());
    m_state->setMovingPrivate({});
    // The page shows the unlock screen while the space is locked; the move waits for it.
    m_state->setPrivateSelected(true);
    tryStartAwaitingMove();
}

// After confirm, movingPrivate is already empty, so a dismissal that follows does not touch the
// waiting move.
void PrivateLibraryOverlayModel::dismiss()
{
    if (m_state && !m_state->movingPrivate().isEmpty()) {
        m_state->setMovingPrivate({});
    }
}

void PrivateLibraryOverlayModel::tryStartAwaitingMove()
{
    if (!m_state || !m_space.isUnlocked() || m_space.isBusy() || m_state->awaitingPrivateMove().isEmpty()) {
        return;
    }
    const QSet<QUuid> ids = m_state->awaitingPrivateMove();
    // Emptied before the move starts: if the space reports a change during the call, spaceChanged
    // comes back here and finds nothing to start twice.
    m_state->setAwaitingPrivateMove({});
    if (m_space.moveIntoPrivate) {
        m_space.moveIntoPrivate(ids);
    }
}

void PrivateLibraryOverlayModel::privateSelectedChanged()
{
    // Leaving the private page drops a confirmed move that has not started.
    if (m_state && !m_state->privateSelected() && !m_state->awaitingPrivateMove().isEmpty()) {
        m_state->setAwaitingPrivateMove({});
    }
}

} // namespace quorvel
