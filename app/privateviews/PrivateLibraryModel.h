#pragma once
// The logic of the unlocked private page: which vault items show (sidebar row, search, the
// library's sort), the selected cards, the pending confirmations and sheets, the empty state,
// and the card inputs. Everything that changes the vault goes to the space. All transient
// state is forgotten when the space locks. GUI thread only.

#include "app/library/DownloadVideoCard.h"
#include "app/library/LibrarySidebarSelection.h"
#include "app/privateviews/PrivateSpaceAccess.h"
#include "data/LibrarySelection.h"
#include "data/MediaLibrarySort.h"

#include <QHash>
#include <QObject>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

class UserDefaults;

class PrivateLibraryModel : public QObject {
    Q_OBJECT
public:
    static constexpr const char* sortKey = "private.library.sort";
    static constexpr const char* ascendingKey = "private.library.sort.ascending";

    // An open group editor: a fresh id per request; no group asks for a new one.
    struct GroupRequest {
        QUuid id;
        std::optional<LibraryGroup> group;
    };
    enum class SecuritySheet { settings, password };
    static QString rawValue(SecuritySheet sheet);

    struct EmptyState {
        QString symbol;
        QString textKey;
        bool showsImportMenu = false;
    };

    PrivateLibraryModel(PrivateSpaceAccess space, UserDefaults& defaults, QObject* parent = nullptr);

    const PrivateSpaceAccess& space() const { return m_space; }

    // View state.
    std::optional<LibrarySidebarSelection> selection() const { return m_selection; }
    const LibrarySelection& videos() const { return m_videos; }
    const QString& search() const { return m_search; }
    bool searchFocused() const { return m_searchFocused; }
    const std::optional<GroupRequest>& editing() const { return m_editing; }
    const QSet<QUuid>& deleting() const { return m_deleting; }
    const QSet<QUuid>& moving() const { return m_moving; }
    const std::optional<LibraryGroup>& removing() const { return m_removing; }
    std::optional<SecuritySheet> securitySheet() const { return m_securitySheet; }

    void setSearch(const QString& text);
    void setSearchFocused(bool focused);
    // The sidebar's row; also tells the space which group imports go into.
    void setSelection(const std::optional<LibrarySidebarSelection>& selection);
    void setSecuritySheet(std::optional<SecuritySheet> sheet);

    // Preferences of the user, not of the vault.
    MediaLibrarySort sort() const;
    void setSort(MediaLibrarySort sort);
    bool sortAscending() const;
    void setSortAscending(bool ascending);

    // The vault's layout as the controls' text, and a change of it ("grid" or "list").
    QString layout() const;
    void setLayout(const QString& layout);
    bool isList() const { return layout() == QLatin1String("list"); }

    // The items shown, in display order, computed afresh.
    QList<VaultItem> visibleItems() const;
    QList<QUuid> visibleIDs() const;
    // The library item the sort and the card see for a vault item.
    static MediaLibraryItem sortProxy(const VaultItem& item, bool withSize = true);
    EmptyState emptyState() const;

    // Cards.
    DownloadVideoCard::Inputs cardInputs(const VaultItem& item, const std::optional<QImage>& cover) const;
    DownloadVideoCard::Actions cardActions(const VaultItem& item);
    // A click on a card with the keyboard's modifiers.
    void click(const QUuid& id, bool command, bool shift);
    void toggle(const QUuid& id);
    void selectAll();
    bool selectAllEnabled() const;
    void blankClick();
    // The rubber band: `base` plus every card whose frame meets the rectangle.
    void marquee(const QRectF& rect, const QHash<QUuid, QRectF>& frames, const QSet<QUuid>& base);
    void setVideos(const LibrarySelection& videos);
    void play(const QUuid& id);

    // Sidebar.
    bool sidebarAvailable() const { return !m_space.isBusy(); }
    void createGroup();
    void renameGroup(const LibraryGroup& group);
    // Throws what the editor should show.
    void saveEditing(const QString& name, LibraryGroup::Icon icon);
    void closeEditor();
    void removeGroup(const LibraryGroup& group);
    void confirmRemoval();
    void cancelRemoval();
    bool moveToGroup(const QSet<QUuid>& ids, const std::optional<QUuid>& group);
    bool reorderGroups(const QList<QUuid>& ids);

    // Confirmations.
    void confirmDelete();
    void cancelDelete();
    void confirmMoveOut();
    void cancelMoveOut();

    // Status rows and menus.
    void retryRecovery();
    void cancelOperation();
    void importFromLibrary();
    void importFiles();
    void lock();

    // Reactions to the space.
    void unlockedChanged(bool unlocked);
    // Items, library state, search or sidebar row changed: drop what is no longer shown, and
    // leave a group row whose group is gone.
    void contentChanged();

signals:
    void changed();

private:
    bool idleAndUnlocked() const { return m_space.isUnlocked() && !m_space.isBusy(); }
    VaultLibraryState libraryState() const;
    QList<VaultItem> items() const;

    PrivateSpaceAccess m_space;
    UserDefaults& m_defaults;
    std::optional<LibrarySidebarSelection> m_selection = LibrarySidebarSelection::all();
    LibrarySelection m_videos;
    QString m_search;
    bool m_searchFocused = false;
    std::optional<GroupRequest> m_editing;
    QSet<QUuid> m_deleting;
    QSet<QUuid> m_moving;
    std::optional<LibraryGroup> m_removing;
    std::optional<SecuritySheet> m_securitySheet;
};

} // namespace quorvel
