#pragma once
// The column on the left of the library's content: the fixed entries (all videos, history,
// downloads, ungrouped), the user's groups under a section title, the create button and, in the
// private variant, back and lock buttons. It keeps no store: every change goes through the
// closures and the selection binding of its inputs. Library videos dropped on a group (or on
// ungrouped) move there; group rows carry a LibraryGroupDragView while the groups can change.
// GUI thread only.

#include "app/library/LibrarySidebarSelection.h"
#include "data/LibraryGroup.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include <QAbstractButton>
class QMenu;
class QMimeData;
class QScrollArea;
class QVBoxLayout;

namespace quorvel {

class LibraryGroupDragView;
class LibrarySidebarRow;

class LibrarySidebar : public QWidget {
    Q_OBJECT
public:
    using Selection = LibrarySidebarSelection;

    struct Inputs {
        QList<LibraryGroup> groups;
        bool available = true;
        std::function<std::optional<Selection>()> selection;
        std::function<void(const std::optional<Selection>&)> setSelection;
        std::function<void()> create;
        std::function<void(const LibraryGroup&)> rename;
        std::function<void(const LibraryGroup&)> remove;
        std::function<bool(const QSet<QUuid>&, const std::optional<QUuid>&)> move;
        std::function<bool(const QList<QUuid>&)> reorder;
        bool showsHistory = true;
        bool showsDownloads = false;
        std::function<void()> leavePrivate;
        std::function<void()> lockPrivate;
    };

    explicit LibrarySidebar(Inputs inputs, QWidget* parent = nullptr);

    // The host passes new inputs whenever they change; the view state survives.
    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }
    // Strengthens the selection colours.
    void setIncreasedContrast(bool on);
    bool increasedContrast() const { return m_increasedContrast; }

    // View state.
    std::optional<Selection> dropTarget() const { return m_dropTarget; }
    std::optional<Selection> hovered() const { return m_hovered; }
    std::optional<Selection> focusedRow() const { return m_focusedRow; }
    QUuid dragScope() const { return m_dragScope; }
    std::optional<Selection> selection() const;

    // all, history?, downloads?, ungrouped, then each group.
    static QList<Selection> navigationOrder(const QList<LibraryGroup>& groups, bool showsHistory, bool showsDownloads);
    QList<Selection> navigationOrder() const;

    // The arrow keys of the list: -1 up, +1 down.
    void moveFocus(int offset);
    void navigateRows(int offset, const Selection& from);
    bool placeGroup(const QUuid& dragged, const QUuid& reference, bool after);
    void shiftGroup(const QUuid& id, int offset);
    // A drop of library videos on ungrouped (no group) or on a group; answers whether it was taken.
    bool dropVideos(const QMimeData* data, const std::optional<QUuid>& group);
    // Fills `menu` with the group row's own menu (move up, move down, edit, remove).
    void fillGroupContextMenu(QMenu& menu, const LibraryGroup& group);

    // Pieces, for tests and hosts.
    LibrarySidebarRow* row(const Selection& selection) const;
    LibraryGroupDragView* dragView(const QUuid& group) const;
    QAbstractButton* createButton() const { return m_create; }
    QAbstractButton* backButton() const { return m_back; }
    QAbstractButton* lockButton() const { return m_lock; }
    QScrollArea* scrollArea() const { return m_scroll; }

    // Used by the rows.
    void choose(const Selection& selection, bool focus);
    void setDropTarget(const std::optional<Selection>& target);
    void setHovered(const std::optional<Selection>& target);
    void setFocusedRow(const std::optional<Selection>& row);
    bool isSelected(const Selection& selection) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void setSelectionValue(const Selection& selection);
    QList<QUuid> groupIDs() const;
    std::optional<LibraryGroup> group(const QUuid& id) const;
    void refreshRows();

    Inputs m_inputs;
    bool m_increasedContrast = false;
    std::optional<Selection> m_dropTarget;
    std::optional<Selection> m_hovered;
    std::optional<Selection> m_focusedRow;
    QUuid m_dragScope = QUuid::createUuid();

    QAbstractButton* m_back = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_sectionTitle = nullptr;
    QAbstractButton* m_create = nullptr;
    QAbstractButton* m_lock = nullptr;
    QList<QPair<Selection, QPointer<LibrarySidebarRow>>> m_entryRows;
};

// One entry of the sidebar: symbol and title, drawn by the selection rules.
class LibrarySidebarRow : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
public:
    LibrarySidebarRow(LibrarySidebar& sidebar, const LibrarySidebarSelection& entry, QWidget* parent);

    const LibrarySidebarSelection& entry() const { return m_entry; }
    QString symbolName() const { return m_symbol; }
    void setLook(const QString& title, const QString& symbol);
    // Videos can be dropped here (ungrouped and group rows).
    bool acceptsVideos() const;
    // The group row's drag view, present while the groups can change.
    LibraryGroupDragView* dragView() const;
    void setDragView(LibraryGroupDragView* view);

    // The row's colours, as drawn now.
    QColor backgroundColor() const;
    QColor borderColor() const;

    // Drop handling for library videos (also reached through the drag view).
    void videoDragEnter(QDragEnterEvent* event);
    void videoDragLeave();
    void videoDrop(QDropEvent* event);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    LibrarySidebar& m_sidebar;
    LibrarySidebarSelection m_entry;
    QString m_symbol;
    QPointer<LibraryGroupDragView> m_dragView;
};

// A plain row-styled button of the sidebar (back, create, lock): unselected look, no background.
class LibrarySidebarButton : public QAbstractButton {
    Q_OBJECT
    Q_PROPERTY(QString symbolName READ symbolName)
public:
    LibrarySidebarButton(const QString& symbol, const QString& title, QWidget* parent);
    QString symbolName() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

} // namespace quorvel
