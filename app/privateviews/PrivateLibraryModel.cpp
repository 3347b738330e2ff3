/*
 * Decides what the private page shows and turns its controls into requests to the space. Items and
 * library state are read from the space, filtered by row and search in visibleItems and sorted
 * there by the stored preference. A change of page state emits changed, on which the view reads
 * the model again. Deleting, moving out and removing a filled group take two steps: a pending
 * member is set first, and the matching confirm method empties it before calling the space.
 */
#include "app/privateviews/PrivateLibraryModel.h"

#include "app/library/LibraryContentModel.h"
#include "platform/UserDefaults.h"

#include <QHash>

#include <utility>

namespace quorvel {

QString PrivateLibraryModel::rawValue(SecuritySheet sheet)
{
    return sheet == SecuritySheet::settings ? QStringLiteral("settings") : QStringLiteral("password");
}

PrivateLibraryModel::PrivateLibraryModel(PrivateSpaceAccess space, UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_space(std::move(space)), m_defaults(defaults)
{
}

// Without this callback the state is a default one, so callers need no check of their own. Methods
// with several lookups keep one local copy, since each call asks the space again.
VaultLibraryState PrivateLibraryModel::libraryState() const
{
    return m_space.libraryState ? m_space.libraryState() : VaultLibraryState();
}

QList<VaultItem> PrivateLibraryModel::items() const
{
    return m_space.items ? m_space.items() : QList<VaultItem>();
}

void PrivateLibraryModel::setSearch(const QString& text)
{
    // Repeated text stops here, so the selected cards are pruned and changed is emitted only when
    // the search really differs.
    if (m_search == text) {
        return;
    }
    m_search = text;
    contentChanged();
}

void PrivateLibraryModel::setSearchFocused(bool focused)
{
    m_searchFocused = focused;
    emit changed();
}

// No selection counts as the all row in visibleItems, and the space gets no group for it.
// contentChanged runs last because it may replace a group row whose group is gone and then has to
// withdraw the group just passed on.
void PrivateLibraryModel::setSelection(const std::optional<LibrarySidebarSelection>& selection)
{
    m_selection = selection;
    if (m_space.setSelectedGroup) {
        const bool group = selection && selection->kind == LibrarySidebarSelection::Kind::group;
        m_space.setSelectedGroup(group ? std::optional<QUuid>(selection->groupID) : std::nullopt);
    }
    contentChanged();
}

void PrivateLibraryModel::setSecuritySheet(std::optional<SecuritySheet> sheet)
{
    m_securitySheet = sheet;
    emit changed();
}

// A key that is unset or holds text fromRawValue doesn't know ends up as sorting by added.
MediaLibrarySort PrivateLibraryModel::sort() const
{
    return MediaLibrarySort::fromRawValue(m_defaults.value(QString::fromLatin1(sortKey)).toString())
        .value_or(MediaLibrarySort::added);
}

void PrivateLibraryModel::setSort(MediaLibrarySort sort)
{
    m_defaults.setValue(QString::fromLatin1(sortKey), sort.rawValue());
    emit changed();
}

bool PrivateLibraryModel::sortAscending() const
{
    const QVariant value = m_defaults.value(QString::fromLatin1(ascendingKey));
    return value.isValid() && value.toBool();
}

void PrivateLibraryModel::setSortAscending(bool ascending)
{
    m_defaults.setValue(QString::fromLatin1(ascendingKey), ascending);
    emit changed();
}

QString PrivateLibraryModel::layout() const
{
    return libraryState().layout == VaultLibraryState::Layout::list ? QStringLiteral("list") : QStringLiteral("grid");
}

// The layout belongs to the vault, so it goes to the space and not to the defaults. Unknown text,
// a locked space or an absent callback leaves it alone, and changed is not emitted from here.
void PrivateLibraryModel::setLayout(const QString& layout)
{
    const auto value = VaultLibraryState::layoutFromRawValue(layout);
    if (!value || !m_space.isUnlocked() || !m_space.setLayout) {
        return;
    }
    m_space.setLayout(*value);
}

// Dresses a vault item as a library item for the library's sort and card code. A sort order that
// needs a field not copied here would see its default value, so such a field has to be added.
MediaLibraryItem PrivateLibraryModel::sortProxy(const VaultItem& item, bool withSize)
{
    MediaLibraryItem proxy(item.id, item.name, MediaLibraryItem::Source::file(QString()), item.added);
    proxy.duration = item.duration;
    if (withSize) {
        proxy.size = item.size;
    }
    return proxy;
}

// Filters, sorts proxies, then maps them back to vault items by id. Take A without a group, B in G
// and C in H: the G row keeps B, the ungrouped row A, the all row all three. History and downloads
// rows keep nothing.
QList<VaultItem> PrivateLibraryModel::visibleItems() const
{
    const QList<VaultItem> all = items();
    const LibrarySidebarSelection entry = m_selection.value_or(LibrarySidebarSelection::all());
    const VaultLibraryState state = libraryState();
    // The pointers lead into all, which has to stay alive and unchanged until the result is built.
    // Ids must be unique: a second item with the same id would replace the first here and appear
    // twice.
    QHash<QUuid, const VaultItem*> byID;
    QList<MediaLibraryItem> proxies;
    for (const VaultItem& item : all) {
        bool kept = false;
        switch (entry.kind) {
        case LibrarySidebarSelection::Kind::all: kept = true; break;
        case LibrarySidebarSelection::Kind::ungrouped: kept = !state.assignments.contains(item.id); break;
        case LibrarySidebarSelection::Kind::group: {
            const auto found = state.assignments.constFind(item.id);
            kept = found != state.assignments.constEnd() && *found == entry.groupID;
            break;
        }
        case LibrarySidebarSelection::Kind::history:
        case LibrarySidebarSelection::Kind::downloads: break;
        }
        // Exactly as typed: a trailing space must be found as a space.
        if (kept && !m_search.isEmpty()) {
            kept = LibraryContentModel::localizedContains(item.name, m_search);
        }
        if (kept) {
            byID.insert(item.id, &item);
            proxies.append(sortProxy(item));
        }
    }
    QList<VaultItem> result;
    result.reserve(proxies.size());
    for (const MediaLibraryItem& proxy : sort().sorted(proxies, sortAscending())) {
        result.append(*byID.value(proxy.id));
    }
    return result;
}

QList<QUuid> PrivateLibraryModel::visibleIDs() const
{
    QList<QUuid> ids;
    for (const VaultItem& item : visibleItems()) {
        ids.append(item.id);
    }
    return ids;
}

// Looks at the search text alone, so the caller must already know that no item is shown. An empty
// group without a search gets the import menu too.
PrivateLibraryModel::EmptyState PrivateLibraryModel::emptyState() const
{
    if (m_search.isEmpty()) {
        return {QStringLiteral("lock.rectangle.stack"), QStringLiteral("private_empty"), true};
    }
    return {QStringLiteral("magnifyingglass"), QStringLiteral("library_search_empty"), false};
}

DownloadVideoCard::Inputs PrivateLibraryModel::cardInputs(const VaultItem& item, const std::optional<QImage>& cover) const
{
    const VaultLibraryState state = libraryState();
    DownloadVideoCard::Inputs inputs;
    // The size stays out of the proxy and travels in declaredSize instead.
    inputs.item = sortProxy(item, false);
    inputs.url = std::nullopt;
    inputs.selected = m_videos.ids().contains(item.id);
    inputs.exporting = false;
    inputs.isList = isList();
    inputs.actionIDs = m_videos.dragIDs(item.id);
    inputs.deletionDisabled = m_space.isBusy();
    inputs.groups = state.groups;
    if (state.assignments.contains(item.id)) {
        inputs.groupID = state.assignments.value(item.id);
    }
    inputs.groupingAvailable = !m_space.isBusy();
    inputs.suppliedImage = cover;
    inputs.declaredSize = item.size;
    inputs.isPrivate = true;
    return inputs;
}

// The closures hold the id by value, since the item reference may be gone when a button is
// pressed, and must not be called after the model is destroyed. dragIDs is asked when an action
// runs, so it follows the selection of that moment.
DownloadVideoCard::Actions PrivateLibraryModel::cardActions(const VaultItem& item)
{
    const QUuid id = item.id;
    DownloadVideoCard::Actions actions;
    actions.select = [this, id] { click(id, false, false); };
    actions.toggle = [this, id] { toggle(id); };
    actions.play = [this, id] { play(id); };
    actions.exportVideo = [this, id] {
        if (m_space.exportPrivateItem) {
            m_space.exportPrivateItem(id);
        }
    };
    // Nothing is deleted yet: the filled set and changed make the view ask, and confirmDelete or
    // cancelDelete settles it.
    actions.deleteItems = [this, id] {
        m_deleting = m_videos.dragIDs(id);
        emit changed();
    };
    actions.move = [this, id](std::optional<QUuid> group) {
        if (m_space.moveItems) {
            m_space.moveItems(m_videos.dragIDs(id), group);
        }
    };
    // No rename, no queue entries, no audio export for private videos.
    actions.privacyAction = [this, id] {
        m_moving = m_videos.dragIDs(id);
        emit changed();
    };
    return actions;
}

void PrivateLibraryModel::click(const QUuid& id, bool command, bool shift)
{
    // selectAllEnabled is false while the search field has the focus, so a click on a card gives
    // it up.
    m_searchFocused = false;
    m_videos.select(id, visibleIDs(), command, shift);
    emit changed();
}

void PrivateLibraryModel::toggle(const QUuid& id)
{
    m_videos.select(id, visibleIDs(), true, false);
    emit changed();
}

bool PrivateLibraryModel::selectAllEnabled() const
{
    return !m_space.isBusy() && !m_searchFocused && !visibleItems().isEmpty();
}

void PrivateLibraryModel::selectAll()
{
    // Checked again here, since a caller may act on an enabled state read before the space became
    // busy.
    if (!selectAllEnabled()) {
        return;
    }
    m_videos.selectAll(visibleIDs());
    emit changed();
}

void PrivateLibraryModel::blankClick()
{
    m_videos.clear();
    m_searchFocused = false;
    emit changed();
}

void PrivateLibraryModel::marquee(const QRectF& rect, const QHash<QUuid, QRectF>& frames, const QSet<QUuid>& base)
{
    m_videos.select(rect, frames, base);
    emit changed();
}

void PrivateLibraryModel::setVideos(const LibrarySelection& videos)
{
    m_videos = videos;
    emit changed();
}

void PrivateLibraryModel::play(const QUuid& id)
{
    if (m_space.isUnlocked() && m_space.play) {
        m_space.play(id);
    }
}

void PrivateLibraryModel::createGroup()
{
    // The fresh id lets the view tell a new request from the one its open editor belongs to, even
    // for the same group.
    m_editing = GroupRequest{QUuid::createUuid(), std::nullopt};
    emit changed();
}

void PrivateLibraryModel::renameGroup(const LibraryGroup& group)
{
    m_editing = GroupRequest{QUuid::createUuid(), group};
    emit changed();
}

// Leaves the editor open and emits nothing; closeEditor ends the request. An exception from the
// space passes through with m_editing still set, so the editor can stay up.
void PrivateLibraryModel::saveEditing(const QString& name, LibraryGroup::Icon icon)
{
    if (!m_editing || !m_space.saveGroup) {
        return;
    }
    m_space.saveGroup(m_editing->group, name, icon);
}

void PrivateLibraryModel::closeEditor()
{
    m_editing.reset();
    emit changed();
}

// A group that still holds an item waits in m_removing for confirmation; an empty one is removed
// at once. Going through the items means that an assignment left over for a vanished item raises
// no question.
void PrivateLibraryModel::removeGroup(const LibraryGroup& group)
{
    if (!idleAndUnlocked()) {
        return;
    }
    const VaultLibraryState state = libraryState();
    for (const VaultItem& item : items()) {
        const auto found = state.assignments.constFind(item.id);
        if (found != state.assignments.constEnd() && *found == group.id) {
            m_removing = group;
            emit changed();
            return;
        }
    }
    if (m_space.removeGroup) {
        m_space.removeGroup(group);
    }
}

void PrivateLibraryModel::confirmRemoval()
{
    // Settled first: the space publishes from inside the call, and the view would ask again.
    const std::optional<LibraryGroup> group = std::exchange(m_removing, std::nullopt);
    if (group && m_space.removeGroup) {
        m_space.removeGroup(*group);
    }
    emit changed();
}

void PrivateLibraryModel::cancelRemoval()
{
    m_removing.reset();
    emit changed();
}

// The result says whether the space was unlocked and idle, not whether the items moved: it is true
// even without a moveItems callback.
bool PrivateLibraryModel::moveToGroup(const QSet<QUuid>& ids, const std::optional<QUuid>& group)
{
    if (!idleAndUnlocked()) {
        return false;
    }
    if (m_space.moveItems) {
        m_space.moveItems(ids, group);
    }
    return true;
}

bool PrivateLibraryModel::reorderGroups(const QList<QUuid>& ids)
{
    if (!idleAndUnlocked()) {
        return false;
    }
    if (m_space.reorderGroups) {
        m_space.reorderGroups(ids);
    }
    return true;
}

void PrivateLibraryModel::confirmDelete()
{
    // Settled first: the space publishes from inside the call, and the view would ask again.
    const QSet<QUuid> ids = std::exchange(m_deleting, {});
    if (!ids.isEmpty() && m_space.deletePrivateItems) {
        m_space.deletePrivateItems(ids);
    }
    emit changed();
}

void PrivateLibraryModel::cancelDelete()
{
    m_deleting.clear();
    emit changed();
}

void PrivateLibraryModel::confirmMoveOut()
{
    // Settled first: the space publishes from inside the call, and the view would ask again.
    const QSet<QUuid> ids = std::exchange(m_moving, {});
    if (!ids.isEmpty() && m_space.moveOutOfPrivate) {
        m_space.moveOutOfPrivate(ids);
    }
    emit changed();
}

void PrivateLibraryModel::cancelMoveOut()
{
    m_moving.clear();
    emit changed();
}

void PrivateLibraryModel::retryRecovery()
{
    if (!m_space.isBusy() && m_space.retryRecovery) {
        m_space.retryRecovery();
    }
}

void PrivateLibraryModel::cancelOperation()
{
    if (m_space.cancelOperation) {
        m_space.cancelOperation();
    }
}

void PrivateLibraryModel::importFromLibrary()
{
    if (!m_space.isBusy() && m_space.setShowsLibraryImporter) {
        m_space.setShowsLibraryImporter(true);
    }
}

void PrivateLibraryModel::importFiles()
{
    if (!m_space.isBusy() && m_space.presentImportPanel) {
        m_space.presentImportPanel();
    }
}

void PrivateLibraryModel::lock()
{
    if (m_space.lock) {
        m_space.lock();
    }
}

// Pending requests are dropped, not carried out. changed comes once at the end, after the space
// has been told that no group is selected, so listeners read a fully reset row, search and
// selection.
void PrivateLibraryModel::unlockedChanged(bool unlocked)
{
    if (unlocked) {
        return;
    }
    // Nothing of the vault stays on screen or waits for the user once it is locked.
    m_videos.clear();
    m_search.clear();
    m_selection = LibrarySidebarSelection::all();
    m_securitySheet.reset();
    m_editing.reset();
    m_removing.reset();
    m_deleting.clear();
    m_moving.clear();
    if (m_space.setSelectedGroup) {
        m_space.setSelectedGroup(std::nullopt);
    }
    emit changed();
}

// The row is settled first, because visibleIDs depends on it. If group G disappears while its row
// is open, the row becomes ungrouped, the space is told to drop G, and only those selected cards
// that show under ungrouped stay selected.
void PrivateLibraryModel::contentChanged()
{
    if (m_selection && m_selection->kind == LibrarySidebarSelection::Kind::group) {
        bool present = false;
        for (const LibraryGroup& group : libraryState().groups) {
            present = present || group.id == m_selection->groupID;
        }
        if (!present) {
            m_selection = LibrarySidebarSelection::ungrouped();
            if (m_space.setSelectedGroup) {
                m_space.setSelectedGroup(std::nullopt);
            }
        }
    }
    m_videos.retainVisible(visibleIDs());
    emit changed();
}

} // namespace quorvel
