#pragma once
// The logic of the two roads from the ordinary library into the private space: the importer
// sheet of the private page (a searchable list of library videos with checkboxes) and the
// invisible overlay over the library window that confirms a card's move and keeps a confirmed
// move until the space is unlocked and idle. GUI thread only.

#include "app/privateviews/PrivateSpaceAccess.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

class LibraryWindowState;

class PrivateLibraryImporterModel : public QObject {
    Q_OBJECT
public:
    explicit PrivateLibraryImporterModel(PrivateSpaceAccess space, QObject* parent = nullptr);

    const QString& search() const { return m_search; }
    void setSearch(const QString& text);
    const QSet<QUuid>& selected() const { return m_selected; }
    // "1 video selected", "2 videos selected": hidden videos count too.
    QString selectedCountText() const;
    bool confirmsMove() const { return m_confirmsMove; }

    // The library's entries in their order, those containing the search (not trimmed); kept
    // until the entries or the search change.
    const QList<MediaLibraryItem>& listed() const;
    // The text instead of the list, when it is empty.
    QString emptyKey() const;

    bool isSelected(const QUuid& id) const { return m_selected.contains(id); }
    void setSelected(const QUuid& id, bool on);
    bool canMove(const QUuid& id) const;
    // A selected row stays enabled so that it can be turned off.
    bool rowEnabled(const QUuid& id) const { return isSelected(id) || canMove(id); }
    // The name, or the busy text when the video may not move now.
    QString rowHelp(const MediaLibraryItem& item) const;

    bool selectAllEnabled() const { return !listed().isEmpty(); }
    // Adds every listed video that may move; earlier choices stay, hidden ones included.
    void selectAll();
    void deselectAll();
    bool moveEnabled() const;
    // The move button: asks for the confirmation.
    void requestMove();
    void cancelConfirmation();
    // The confirmation's move: when unlocked and idle, closes the sheet and moves the choice;
    // otherwise the alert closes and the sheet keeps its choice.
    void confirmMove();
    void cancel();

    void entriesChanged();
    void unlockedChanged(bool unlocked);

signals:
    void changed();
    void dismissRequested();

private:
    PrivateSpaceAccess m_space;
    QString m_search;
    QSet<QUuid> m_selected;
    bool m_confirmsMove = false;
    // What `listed` answered, and the entries and search it was made from.
    mutable QList<MediaLibraryItem> m_listed;
    mutable QList<MediaLibraryItem> m_listedFrom;
    mutable std::optional<QString> m_listedSearch;
};

class PrivateLibraryOverlayModel : public QObject {
    Q_OBJECT
public:
    PrivateLibraryOverlayModel(LibraryWindowState& state, PrivateSpaceAccess space, QObject* parent = nullptr);

    // The confirmation shows while a card's move waits for it.
    bool showsConfirmation() const;
    void confirm();
    // Cancel, or the alert dismissed in any other way.
    void dismiss();
    // Starts the confirmed move when the space is unlocked and idle.
    void tryStartAwaitingMove();

    // Reactions: the space's busy and unlocked changes, and the window's page.
    void spaceChanged() { tryStartAwaitingMove(); }
    void privateSelectedChanged();

private:
    QPointer<LibraryWindowState> m_state;
    PrivateSpaceAccess m_space;
};

} // namespace quorvel
