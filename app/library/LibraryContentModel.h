#pragma once
// The logic of the library window's content: which page shows, which videos are visible
// (sidebar entry, search, stored sort), the selection of videos, reveal requests, the page
// title and the three stored preferences. The widgets only draw what it answers and forward
// the user's input. GUI thread only.

#include "app/library/LibrarySidebarSelection.h"
#include "app/library/LibraryWindowState.h"
#include "data/LibrarySelection.h"
#include "data/MediaLibraryItem.h"
#include "data/MediaLibrarySort.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace quorvel {

class ContinuousPlayback;
class LibraryGroupStore;
class LibraryHooks;
class MediaLibraryService;
class UserDefaults;

class LibraryContentModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* layoutKey = "download.library.layout";
    static constexpr const char* sortKey = "library.sort";
    static constexpr const char* ascendingKey = "library.sort.ascending";

    // What the content column shows, in the order the decision is taken.
    enum class Page {
        custom,       // the `content` hook's view replaces the whole body
        detail,       // the `detailContent` hook's view replaces the column
        history,      // the history page
        emptyLibrary, // no videos at all, sidebar on all
        videos,       // the grid or list
        emptySearch,  // nothing matches the search
        emptyGroup,   // nothing in this entry
    };

    // `playback` answers the main player's continuous playback, or nothing (history needs it).
    LibraryContentModel(MediaLibraryService& service, LibraryWindowState& state, LibraryHooks& extras,
                        std::function<ContinuousPlayback*()> playback, UserDefaults& defaults,
                        QObject* parent = nullptr);

    MediaLibraryService& service() const { return m_service; }
    LibraryWindowState& state() const { return m_state; }
    LibraryHooks& extras() const { return m_extras; }
    LibraryGroupStore& groups() const;
    ContinuousPlayback* playback() const { return m_playback ? m_playback() : nullptr; }

    // Preferences.
    QString layout() const;
    void setLayout(const QString& value);
    bool isList() const { return layout() == QLatin1String("list"); }
    MediaLibrarySort sort() const;
    void setSort(MediaLibrarySort value);
    bool sortAscending() const;
    void setSortAscending(bool value);

    QString search() const { return m_search; }
    void setSearch(const QString& text);
    bool searchFocused() const { return m_searchFocused; }
    void setSearchFocused(bool focused);

    std::optional<LibrarySidebarSelection> selection() const { return m_selection; }
    void setSelection(const std::optional<LibrarySidebarSelection>& value);
    // The two-way binding the sidebar gets.
    std::optional<LibrarySidebarSelection> sidebarSelection() const;
    void setSidebarSelection(const std::optional<LibrarySidebarSelection>& value);

    Page page() const;
    bool showsHeader() const;
    QString pageTitle() const;

    bool matchesFilter(const MediaLibraryItem& item) const;
    // Computed anew from the current inputs and cached until one changes.
    const QList<MediaLibraryItem>& visibleItems() const;
    QList<QUuid> visibleIDs() const;
    // The visible items whose ids are in `ids`, in display order.
    QList<MediaLibraryItem> visibleItems(const QSet<QUuid>& ids) const;

    // Selection of videos.
    const LibrarySelection& videoSelection() const { return m_videoSelection; }
    void click(const QUuid& id, bool command, bool shift);
    void toggle(const QUuid& id);
    void blankClick();
    void marquee(const QRectF& rect, const QHash<QUuid, QRectF>& frames, const QSet<QUuid>& base);
    bool selectAllAvailable() const;
    bool selectAllEnabled() const;
    // Command-A: nothing unless available and enabled.
    void selectAll();
    QSet<QUuid> actionIDs(const QUuid& id) const { return m_videoSelection.dragIDs(id); }
    bool deletionDisabled(const QUuid& id) const;

    // Reveal: the item that waits to be scrolled into view, and the step that takes it once
    // it is visible (answers the id to scroll to).
    std::optional<QUuid> pendingReveal() const { return m_pendingReveal; }
    std::optional<QUuid> revealPending();
    // The grid appears: the state's selectedID becomes pending, then revealPending().
    std::optional<QUuid> revealOnAppear();

    // Localised containment: case and diacritics ignored.
    static bool localizedContains(const QString& text, const QString& part);

signals:
    void visibleItemsChanged();
    void selectionChanged();    // videoSelection
    void pageChanged();         // page, title, header, empty states
    void preferencesChanged();  // layout, sort, direction
    void searchChanged();
    void searchFocusChanged();
    void revealReady(const QUuid& id); // scroll to this item

private:
    // `keepsIDs`: the same videos stay visible in the same order (only what they show changed).
    void invalidate(bool keepsIDs = false);
    // The library or its order changed: sort again before the next filter.
    void invalidateOrder();
    void entriesChanged();
    // Takes a change of the library that leaves the order and the filter as they are into the
    // sorted list; false (nothing taken) for any other change.
    bool takeChangesInPlace();
    void handleRevealRequest();
    void retainVisible();
    void setSelectionValue(const std::optional<LibrarySidebarSelection>& value);
    void setVideoSelection(const LibrarySelection& selection);
    const QString& foldedName(const MediaLibraryItem& item) const;

    MediaLibraryService& m_service;
    LibraryWindowState& m_state;
    LibraryHooks& m_extras;
    std::function<ContinuousPlayback*()> m_playback;
    UserDefaults& m_defaults;

    QString m_search;
    bool m_searchFocused = false;
    std::optional<LibrarySidebarSelection> m_selection = LibrarySidebarSelection::all();
    LibrarySelection m_videoSelection;
    std::optional<QUuid> m_pendingReveal;

    mutable bool m_dirty = true;
    mutable QList<MediaLibraryItem> m_visible;
    // Every entry in the current order, so that a search only filters.
    mutable QList<MediaLibraryItem> m_sorted;
    mutable bool m_sortedDirty = true;
    // Where each video stands in the sorted list.
    mutable QHash<QUuid, qsizetype> m_sortedIndex;
    mutable QHash<QUuid, std::pair<QString, QString>> m_foldedNames;
    // Names are folded off the GUI thread once the order is made, so the first keystroke
    // finds them ready.
    void foldNamesInBackground() const;
    mutable bool m_folding = false;
    QList<QUuid> m_lastVisibleIDs;
    // visibleIDs() until the visible videos change: each view asks for them at every change.
    mutable std::optional<QList<QUuid>> m_visibleIDs;
};

} // namespace quorvel
