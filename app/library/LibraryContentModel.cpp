/*
 * Works out what the library page shows: which videos, in which order, under which title, and
 * which of them are selected. It keeps two cached layers, a sorted list of the service's entries
 * and a visible list filtered from it by sidebar entry and search, and both are rebuilt when next
 * read. Changes mark them stale through invalidateOrder() or the cheaper invalidate(). The latter
 * compares the visible ids with the previous ones, prunes the video selection, tells the views and
 * then tries a waiting reveal. Sidebar entry and category influence each other through signals, so
 * the order of assignments in the setters matters.
 */
#include "app/library/LibraryContentModel.h"

#include "app/library/LibraryHooks.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "platform/Strings.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QFuture>
#include <QtConcurrent/QtConcurrentRun>

namespace quorvel {

namespace {

// Decomposed, without combining marks, case-folded: the comparison key of the search.
QString searchKey(const QString& text)
{
    // Plain ASCII has nothing to decompose or strip: folding is lowering.
    bool ascii = true;
    // One character beyond ASCII is enough to send the text through the full path below.
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        return text.toLower();
    }
    // Compatibility decomposition splits a letter from its accent and resolves ligatures, so
    // "Café" and "cafe" end with the same key. For ASCII letters the final folding equals
    // lowering, so keys from both paths can be compared.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString key;
    key.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        // Drops accents and enclosing marks. Spacing combining marks stay, as they belong to
        // another category.
        if (c.category() != QChar::Mark_NonSpacing && c.category() != QChar::Mark_Enclosing) {
            key.append(c);
        }
    }
    return key.toCaseFolded();
}

} // namespace

// Service, state and hooks are held by reference and have to outlive the model. The player is
// fetched through a function and may be null, which page() allows for.
LibraryContentModel::LibraryContentModel(MediaLibraryService& service, LibraryWindowState& state,
                                         LibraryHooks& extras, std::function<ContinuousPlayback*()> playback,
                                         UserDefaults& defaults, QObject* parent)
    : QObject(parent), m_service(service), m_state(state), m_extras(extras), m_playback(std::move(playback)),
      m_defaults(defaults)
{
    connect(&service, &MediaLibraryService::entriesChanged, this, &LibraryContentModel::entriesChanged);
    connect(&service, &MediaLibraryService::isReadyChanged, this, &LibraryContentModel::pageChanged);
    // Groups decide which videos pass the filter but not their order, so the sorted list stays as
    // it is.
    connect(&service.groups(), &LibraryGroupStore::changed, this, [this] {
        invalidate();
        emit pageChanged();
    });
    connect(&extras, &LibraryHooks::revisionChanged, this, &LibraryContentModel::pageChanged);
    connect(&state, &LibraryWindowState::revealRequestChanged, this, &LibraryContentModel::handleRevealRequest);
    connect(&state, &LibraryWindowState::selectedIDChanged, this, [this] { revealOnAppear(); });
    // Entering the history clears the chosen sidebar entry. This does not loop, because
    // setSelectionValue() leaves the category alone when it gets no value.
    connect(&state, &LibraryWindowState::categoryChanged, this, [this] {
        if (m_state.category() == LibraryWindowState::Category::history) {
            setSelectionValue(std::nullopt);
        }
        emit pageChanged();
    });
    // Gives the first invalidate() something to compare with; otherwise an unchanged library would
    // look like a new set of videos.
    m_lastVisibleIDs = visibleIDs();
}

LibraryGroupStore& LibraryContentModel::groups() const { return m_service.groups(); }

QString LibraryContentModel::layout() const
{
    const QVariant value = m_defaults.value(QString::fromLatin1(layoutKey));
    // Without a stored value the grid is shown.
    return value.isValid() ? value.toString() : QStringLiteral("grid");
}

// Order and filter do not depend on the layout, so no list is marked stale.
void LibraryContentModel::setLayout(const QString& value)
{
    m_defaults.setValue(QString::fromLatin1(layoutKey), value);
    emit preferencesChanged();
}

// A missing or unknown stored value falls back to sorting by the date added.
MediaLibrarySort LibraryContentModel::sort() const
{
    return MediaLibrarySort::fromRawValue(m_defaults.value(QString::fromLatin1(sortKey)).toString())
        .value_or(MediaLibrarySort::added);
}

void LibraryContentModel::setSort(MediaLibrarySort value)
{
    m_defaults.setValue(QString::fromLatin1(sortKey), value.rawValue());
    emit preferencesChanged();
    // The direction is kept in a setting of its own and survives a change of the sort key.
    invalidateOrder();
}

bool LibraryContentModel::sortAscending() const
{
    const QVariant value = m_defaults.value(QString::fromLatin1(ascendingKey));
    // Without a stored value the order is descending.
    return value.isValid() && value.toBool();
}

void LibraryContentModel::setSortAscending(bool value)
{
    m_defaults.setValue(QString::fromLatin1(ascendingKey), value);
    emit preferencesChanged();
    invalidateOrder();
}

// Sorting does not depend on the text, so only the filter is redone for a new search. The raw text
// is compared: a trailing space counts as a change here, although the filter trims it.
void LibraryContentModel::setSearch(const QString& text)
{
    if (text == m_search) {
        return;
    }
    m_search = text;
    emit searchChanged();
    invalidate();
    emit pageChanged();
}

void LibraryContentModel::setSearchFocused(bool focused)
{
    if (focused == m_searchFocused) {
        return;
    }
    m_searchFocused = focused;
    emit searchFocusChanged();
}

void LibraryContentModel::setSelection(const std::optional<LibrarySidebarSelection>& value) { setSelectionValue(value); }

void LibraryContentModel::setSelectionValue(const std::optional<LibrarySidebarSelection>& value)
{
    // Assigned before the category is set, because a category change can call back into this
    // model, and its listeners should find the new entry.
    m_selection = value;
    // A chosen entry always leads out of the history. No value leaves the category as it is, which
    // the history handler in the constructor relies on.
    if (value) {
        m_state.setCategory(LibraryWindowState::Category::all);
    }
    // The window state keeps a copy of the group's id; choosing something other than a group
    // clears it.
    m_state.setSelectedGroupID(value && value->kind == LibrarySidebarSelection::Kind::group
                                   ? std::optional<QUuid>(value->groupID)
                                   : std::nullopt);
    invalidate();
    emit pageChanged();
}

// The entry to highlight in the sidebar. Downloads come first, then the history, and only then the
// entry chosen here, which may be empty.
std::optional<LibrarySidebarSelection> LibraryContentModel::sidebarSelection() const
{
    if (m_extras.downloadsSelected && m_extras.downloadsSelected()) {
        return LibrarySidebarSelection::downloads();
    }
    if (m_state.category() == LibraryWindowState::Category::history) {
        return LibrarySidebarSelection::history();
    }
    return m_selection;
}

// Takes a click in the sidebar. Opening the downloads leaves the chosen entry untouched, so it is
// still there on return. The other entries first leave the downloads page through the hook and
// then change the library itself.
void LibraryContentModel::setSidebarSelection(const std::optional<LibrarySidebarSelection>& value)
{
    if (value && value->kind == LibrarySidebarSelection::Kind::downloads) {
        if (m_extras.openDownloads) {
            m_extras.openDownloads();
        }
        emit pageChanged();
        return;
    }
    if (m_extras.returnToLibrary) {
        m_extras.returnToLibrary();
    }
    if (value && value->kind == LibrarySidebarSelection::Kind::history) {
        // Setting the category is enough: the handler in the constructor clears the entry and
        // announces the new page.
        m_state.setCategory(LibraryWindowState::Category::history);
        return;
    }
    setSelectionValue(value);
    // Needed when no entry is given, since setSelectionValue() then leaves the category alone and
    // the history would stay open.
    m_state.setCategory(LibraryWindowState::Category::all);
}

// The first match wins, so the order ranks the pages: content supplied through the hooks covers
// the library, and the history comes before the empty pages.
LibraryContentModel::Page LibraryContentModel::page() const
{
    if (m_extras.content && m_extras.content() != nullptr) {
        return Page::custom;
    }
    if (m_extras.detailContent && m_extras.detailContent() != nullptr) {
        return Page::detail;
    }
    // Without a player there is no history page; the tests below then choose one.
    if (m_state.category() == LibraryWindowState::Category::history && playback() != nullptr) {
        return Page::history;
    }
    // Only the "all" entry itself: with no entry chosen (the history entry clears it) an empty
    // library shows the empty page.
    if (m_service.entries().isEmpty() && m_selection == LibrarySidebarSelection::all()) {
        return Page::emptyLibrary;
    }
    if (!visibleItems().isEmpty()) {
        return Page::videos;
    }
    // A search of blanks filters nothing, so an empty result is then put down to the group.
    return m_search.trimmed().isEmpty() ? Page::emptyGroup : Page::emptySearch;
}

bool LibraryContentModel::showsHeader() const { return m_state.category() != LibraryWindowState::Category::history; }

QString LibraryContentModel::pageTitle() const
{
    if (m_state.category() == LibraryWindowState::Category::history) {
        return localized(QStringLiteral("play_history"));
    }
    const LibrarySidebarSelection entry = m_selection.value_or(LibrarySidebarSelection::all());
    switch (entry.kind) {
    case LibrarySidebarSelection::Kind::group:
        for (const LibraryGroup& group : groups().groups()) {
            if (group.id == entry.groupID) {
                return group.name;
            }
        }
        // Reached when the chosen group is no longer in the store.
        return localized(QStringLiteral("library_all"));
    case LibrarySidebarSelection::Kind::all: return localized(QStringLiteral("library_all"));
    case LibrarySidebarSelection::Kind::downloads:
        return localized(QStringLiteral("download_tasks"), QStringLiteral("Downloads"));
    case LibrarySidebarSelection::Kind::ungrouped: return localized(QStringLiteral("library_ungrouped"));
    case LibrarySidebarSelection::Kind::history: return localized(QStringLiteral("play_history"));
    }
    return localized(QStringLiteral("library_all"));
}

// Looks up the search key of a name and makes it if needed. The name is stored beside its key, so
// after a rename the two differ and the key is made anew. The returned reference points into the
// cache and must be used before the next insertion.
const QString& LibraryContentModel::foldedName(const MediaLibraryItem& item) const
{
    // Folding every name at every keystroke would cost more than the search itself.
    auto found = m_foldedNames.find(item.id);
    if (found == m_foldedNames.end() || found->first != item.name) {
        found = m_foldedNames.insert(item.id, {item.name, searchKey(item.name)});
    }
    return found->second;
}

// Fills the cache of search keys ahead of the first search. One run at a time is allowed; names
// that change during it are caught by foldedName() or picked up by a later run.
void LibraryContentModel::foldNamesInBackground() const
{
    if (m_folding) {
        return;
    }
    QList<std::pair<QUuid, QString>> names;
    for (const MediaLibraryItem& item : m_service.entries()) {
        const auto found = m_foldedNames.constFind(item.id);
        // Only names without a key, or with one made from a former name, are handed over.
        if (found == m_foldedNames.constEnd() || found->first != item.name) {
            names.append({item.id, item.name});
        }
    }
    if (names.isEmpty()) {
        return;
    }
    m_folding = true;
    // The worker gets its own copy of ids and names and touches no member. The result comes back
    // on the model's thread through the context object, so the cache needs no lock. The cast is
    // there because this method is const and the context must not be.
    QtConcurrent::run([names]() {
        QHash<QUuid, std::pair<QString, QString>> folded;
        folded.reserve(names.size());
        for (const auto& [id, name] : names) {
            folded.insert(id, {name, searchKey(name)});
        }
        return folded;
    }).then(const_cast<LibraryContentModel*>(this), [this](QHash<QUuid, std::pair<QString, QString>> folded) {
        m_folding = false;
        // With nothing folded in the meantime the finished table is taken over whole instead of
        // entry by entry.
        if (m_foldedNames.isEmpty()) {
            m_foldedNames = std::move(folded);
            return;
        }
        // A name folded on the GUI thread meanwhile, or renamed since, keeps its own entry.
        for (auto it = folded.constBegin(); it != folded.constEnd(); ++it) {
            const auto known = m_foldedNames.constFind(it.key());
            if (known == m_foldedNames.constEnd()) {
                m_foldedNames.insert(it.key(), it.value());
            }
        }
    });
}

// Ignores case and accents on both sides, so "Crème" contains "creme". It folds both texts at each
// call, which suits single comparisons; the pass over the whole list uses cached keys instead.
bool LibraryContentModel::localizedContains(const QString& text, const QString& part)
{
    return searchKey(text).contains(searchKey(part));
}

// Tests one video against the sidebar entry and the search. visibleItems() applies the same rules
// in its own loop, so a change to the filter belongs in both places.
bool LibraryContentModel::matchesFilter(const MediaLibraryItem& item) const
{
    const LibrarySidebarSelection entry = m_selection.value_or(LibrarySidebarSelection::all());
    switch (entry.kind) {
    case LibrarySidebarSelection::Kind::all:
    case LibrarySidebarSelection::Kind::history:
    case LibrarySidebarSelection::Kind::downloads: break;
    case LibrarySidebarSelection::Kind::ungrouped:
        if (groups().groupID(item.id).has_value()) {
            return false;
        }
        break;
    case LibrarySidebarSelection::Kind::group:
        if (groups().groupID(item.id) != std::optional<QUuid>(entry.groupID)) {
            return false;
        }
        break;
    }
    const QString trimmed = m_search.trimmed();
    return trimmed.isEmpty() || localizedContains(item.name, trimmed);
}

// Rebuilds in two steps when stale: sort if the order is stale, then filter. The returned
// reference is to the cached list, so a caller that triggers a change while walking through it
// loses its footing.
const QList<MediaLibraryItem>& LibraryContentModel::visibleItems() const
{
    if (!m_dirty) {
        return m_visible;
    }
    const bool sortsBySize = sort().key() == MediaLibrarySort::size;
    // Sizes on disk are read afresh for every size ordering; other orders hold until they change.
    if (m_sortedDirty || sortsBySize) {
        // A working copy: sizes filled in below go into the sorted list, while the service's
        // entries stay without them.
        QList<MediaLibraryItem> all = m_service.entries();
        if (sortsBySize) {
            for (MediaLibraryItem& item : all) {
                if (item.size.has_value()) {
                    continue;
                }
                // The size of the file on disk, for this ordering only.
                try {
                    // An exception here leaves this video without a size, and the loop goes on
                    // with the next one.
                    const QFileInfo info(m_service.fileURL(item).toLocalFile());
                    if (info.exists()) {
                        item.size = info.size();
                    }
                } catch (...) {
                }
            }
        }
        m_sorted = sort().sorted(all, sortAscending());
        m_sortedDirty = false;
        // Maps each id to its place in the sorted list. takeChangesInPlace() relies on it, so it
        // has to be rebuilt together with that list.
        m_sortedIndex.clear();
        m_sortedIndex.reserve(m_sorted.size());
        for (qsizetype i = 0; i < m_sorted.size(); ++i) {
            m_sortedIndex.insert(m_sorted[i].id, i);
        }
        foldNamesInBackground();
    }
    // One folded search key for the whole pass instead of one per item.
    const QString trimmed = m_search.trimmed();
    const QString key = trimmed.isEmpty() ? QString() : searchKey(trimmed);
    const LibrarySidebarSelection entry = m_selection.value_or(LibrarySidebarSelection::all());
    // With no search, and an entry that does not restrict the videos, the visible list is the
    // sorted one. QList shares its data, so this copies no videos.
    if (key.isEmpty() && entry.kind != LibrarySidebarSelection::Kind::ungrouped
        && entry.kind != LibrarySidebarSelection::Kind::group) {
        m_visible = m_sorted;
        m_dirty = false;
        return m_visible;
    }
    QList<MediaLibraryItem> kept;
    kept.reserve(m_sorted.size());
    for (const MediaLibraryItem& item : std::as_const(m_sorted)) {
        // The group tests run before the name test, so a video outside the group needs no search
        // key.
        if (entry.kind == LibrarySidebarSelection::Kind::ungrouped && groups().groupID(item.id).has_value()) {
            continue;
        }
        if (entry.kind == LibrarySidebarSelection::Kind::group
            && groups().groupID(item.id) != std::optional<QUuid>(entry.groupID)) {
            continue;
        }
        if (!key.isEmpty() && !foldedName(item).contains(key)) {
            continue;
        }
        kept.append(item);
    }
    // The room was reserved for the whole library; a narrow search gives back what it did not use.
    kept.squeeze();
    m_visible = std::move(kept);
    m_dirty = false;
    return m_visible;
}

QList<QUuid> LibraryContentModel::visibleIDs() const
{
    // Kept until invalidate() runs without keepsIDs. Changes taken in place leave it valid, since
    // neither the set nor the order of ids moves.
    if (m_visibleIDs) {
        return *m_visibleIDs;
    }
    QList<QUuid> ids;
    const QList<MediaLibraryItem>& items = visibleItems();
    ids.reserve(items.size());
    for (const MediaLibraryItem& item : items) {
        ids.append(item.id);
    }
    m_visibleIDs = ids;
    return ids;
}

// The result follows the visible order, not that of the set, and leaves out ids that are filtered
// away.
QList<MediaLibraryItem> LibraryContentModel::visibleItems(const QSet<QUuid>& ids) const
{
    QList<MediaLibraryItem> result;
    for (const MediaLibraryItem& item : visibleItems()) {
        if (ids.contains(item.id)) {
            result.append(item);
        }
    }
    return result;
}

// Tries the cheap way first. A refusal has altered nothing, so the full rebuild starts from a
// consistent state.
void LibraryContentModel::entriesChanged()
{
    if (takeChangesInPlace()) {
        invalidate(true);
    } else {
        invalidateOrder();
    }
}

// Works in two steps: it collects the differing entries and writes them only once all checks have
// passed. The collected pointers refer to the service's list and are used before this returns.
bool LibraryContentModel::takeChangesInPlace()
{
    // Every playback checkpoint of a library video saves its resume state (and its duration as
    // the player reads it), every 5 s: sorting and copying ten thousand videos for that stalled
    // the window. The order and the filter stand while the same videos keep their names and
    // what the order goes by (the size order reads sizes from disk and is always made afresh).
    const QList<MediaLibraryItem>& entries = m_service.entries();
    const MediaLibrarySort::Key key = sort().key();
    // There must be a current sorted list to patch, and an equal count rules out plain additions
    // and removals.
    if (m_sortedDirty || key == MediaLibrarySort::size || entries.size() != m_sorted.size()) {
        return false;
    }
    QList<std::pair<qsizetype, const MediaLibraryItem*>> changed;
    const auto take = [&](const MediaLibraryItem& item) {
        const qsizetype at = m_sortedIndex.value(item.id, -1);
        // An unknown id means one video has replaced another although the count is the same.
        if (at < 0) {
            return false;
        }
        const MediaLibraryItem& shown = std::as_const(m_sorted)[at];
        if (shown == item) {
            return true;
        }
        // The name counts under each sort key, because the search depends on it too. A new
        // duration passes when sorting by date added, but forces a new order when sorting by
        // duration.
        if (shown.name != item.name || (key == MediaLibrarySort::added && shown.added != item.added)
            || (key == MediaLibrarySort::duration && shown.duration != item.duration)) {
            return false;
        }
        changed.append({at, &item});
        return true;
    };
    // The service names the one entry a checkpoint replaced; any other change is found by
    // comparing every entry.
    if (const std::optional<qsizetype> replaced = m_service.replacedEntry()) {
        // An index outside the list is treated like a change that cannot be taken in place.
        if (*replaced < 0 || *replaced >= entries.size() || !take(entries[*replaced])) {
            return false;
        }
    } else {
        for (const MediaLibraryItem& item : entries) {
            if (!take(item)) {
                return false;
            }
        }
    }
    // The visible list shares the sorted one; it is filtered again from it.
    m_visible.clear();
    m_dirty = true;
    // Each video keeps its position, so the index of ids stays valid. With the visible list
    // emptied first, these writes normally need no copy of the shared list.
    for (const auto& [at, item] : changed) {
        m_sorted[at] = *item;
    }
    return true;
}

// For changes that can move videos; the filter depends on the sorted list and is redone with it.
void LibraryContentModel::invalidateOrder()
{
    m_sortedDirty = true;
    invalidate();
}

// Marks the filter stale and works out what follows from it. With keepsIDs the caller vouches that
// the ids and their order are unchanged, and comparison, selection and reveal are skipped.
// Otherwise the ids are computed at once; a mere change of order counts as a difference too.
void LibraryContentModel::invalidate(bool keepsIDs)
{
    m_dirty = true;
    if (keepsIDs) {
        emit visibleItemsChanged();
        return;
    }
    m_visibleIDs.reset();
    const QList<QUuid> ids = visibleIDs();
    const bool idsChanged = ids != m_lastVisibleIDs;
    // Stored before the calls below, since both retainVisible() and revealPending() read it.
    m_lastVisibleIDs = ids;
    if (idsChanged) {
        // Runs before the signal, so views that redraw on it find no hidden video selected. The
        // reveal comes after it, when they have been told about the new list.
        retainVisible();
    }
    emit visibleItemsChanged();
    if (idsChanged) {
        revealPending();
    }
}

void LibraryContentModel::retainVisible()
{
    LibrarySelection next = m_videoSelection;
    next.retainVisible(m_lastVisibleIDs);
    setVideoSelection(next);
}

// The single way to change the selection. Callers edit a copy and pass it here, so a click that
// changes nothing sends no signal.
void LibraryContentModel::setVideoSelection(const LibrarySelection& selection)
{
    if (selection == m_videoSelection) {
        return;
    }
    m_videoSelection = selection;
    emit selectionChanged();
}

// Also takes the focus from the search field, which makes selecting all available again.
void LibraryContentModel::click(const QUuid& id, bool command, bool shift)
{
    setSearchFocused(false);
    LibrarySelection next = m_videoSelection;
    next.select(id, visibleIDs(), command, shift);
    setVideoSelection(next);
}

// Acts like a click with the command key held, but leaves the search focus where it is.
void LibraryContentModel::toggle(const QUuid& id)
{
    LibrarySelection next = m_videoSelection;
    next.select(id, visibleIDs(), true, false);
    setVideoSelection(next);
}

void LibraryContentModel::blankClick()
{
    setVideoSelection(LibrarySelection());
    setSearchFocused(false);
}

void LibraryContentModel::marquee(const QRectF& rect, const QHash<QUuid, QRectF>& frames, const QSet<QUuid>& base)
{
    LibrarySelection next = m_videoSelection;
    next.select(rect, frames, base);
    setVideoSelection(next);
}

bool LibraryContentModel::selectAllAvailable() const
{
    return m_state.category() != LibraryWindowState::Category::history && !m_searchFocused;
}

bool LibraryContentModel::selectAllEnabled() const { return !visibleItems().isEmpty(); }

void LibraryContentModel::selectAll()
{
    // Checked here as well as by the menu's state, so a call during the history or a focused
    // search does nothing.
    if (!selectAllAvailable() || !selectAllEnabled()) {
        return;
    }
    LibrarySelection next = m_videoSelection;
    next.selectAll(visibleIDs());
    setVideoSelection(next);
}

bool LibraryContentModel::deletionDisabled(const QUuid& id) const
{
    const QSet<QUuid>& exporting = m_state.exporting();
    // One exporting video among the targets blocks the action for the whole set.
    for (const QUuid& target : actionIDs(id)) {
        if (exporting.contains(target)) {
            return true;
        }
    }
    return false;
}

std::optional<QUuid> LibraryContentModel::revealPending()
{
    if (!m_pendingReveal) {
        return std::nullopt;
    }
    // The request stays pending while its video is hidden; invalidate() tries again when the
    // visible ids change.
    if (!m_lastVisibleIDs.contains(*m_pendingReveal)) {
        return std::nullopt;
    }
    const QUuid id = *m_pendingReveal;
    // Cleared before the signal, so a handler that leads back here does not reveal the same video
    // twice.
    m_pendingReveal.reset();
    emit revealReady(id);
    return id;
}

std::optional<QUuid> LibraryContentModel::revealOnAppear()
{
    // Replaces an earlier request. Without a selected id it also drops one still waiting.
    m_pendingReveal = m_state.selectedID();
    return revealPending();
}

// Brings the requested video into view, giving up the filters if they hide it, then selects it
// alone and asks the views to reveal it. A video not in the library ends up as a pending reveal.
void LibraryContentModel::handleRevealRequest()
{
    const std::optional<QUuid> id = m_state.selectedID();
    if (!id) {
        return;
    }
    m_state.setCategory(LibraryWindowState::Category::all);
    if (!visibleIDs().contains(*id)) {
        // Cleared directly and not through setSearch(), because setSelectionValue() below
        // refilters anyway; the list is then rebuilt once for both changes.
        m_search.clear();
        emit searchChanged();
        setSelectionValue(LibrarySidebarSelection::all());
    }
    LibrarySelection next = m_videoSelection;
    next.select(*id, visibleIDs(), false, false);
    setVideoSelection(next);
    revealOnAppear();
}

} // namespace quorvel
