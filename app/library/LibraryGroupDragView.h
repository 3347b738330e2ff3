#pragma once
// The transparent view over a group row of the library sidebar while the groups can change:
// it makes the row a drag source and a drop destination for the order of the groups, takes the
// row's clicks and keys, draws the insertion mark and opens the row's menu. It knows nothing of
// the group store; the handle's closures report what the user did. GUI thread only.

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QDrag;
class QDropEvent;
class QMenu;
class QMimeData;

namespace quorvel {

class LibrarySidebarRow;

struct LibraryGroupDragHandle {
    QUuid id;
    QUuid scope;
    QString title;
    QString icon;
    bool available = true;
    std::function<void()> select;
    std::function<void(int)> navigate;
    std::function<bool(const QUuid&, bool)> place;
    std::function<void()> up;   // absent for the first group
    std::function<void()> down; // absent for the last group
    std::function<void()> edit;
    std::function<void()> remove;
};

class LibraryGroupDragView : public QWidget {
    Q_OBJECT
public:
    // The drag type: the dragged group's id as one upper-case UUID text.
    static QString groupOrderType();
    static constexpr double dragThreshold = 4;

    // Runs a drag session and answers its result. Tests replace it to deliver the session's
    // events themselves; the default runs the toolkit's drag.
    using DragRunner = std::function<Qt::DropAction(QDrag&, LibraryGroupDragView& source)>;
    static void setDragRunner(DragRunner runner);
    // How many separate items a drag brings: one per URL when it carries URLs, else one for
    // any data at all.
    static int itemCount(const QMimeData* data);

    explicit LibraryGroupDragView(LibrarySidebarRow* row, QWidget* parent = nullptr);

    void setConfiguration(const LibraryGroupDragHandle& handle);
    const std::optional<LibraryGroupDragHandle>& configuration() const { return m_configuration; }
    bool isDragging() const { return m_dragging; }
    std::optional<QPointF> origin() const { return m_origin; }
    std::optional<bool> insertionAfter() const { return m_insertionAfter; }

    // The dragged group of an incoming drag, when it may be dropped here.
    std::optional<QUuid> draggedGroupID(const QDropEvent& event) const;
    // The picture a drag shows.
    static QPixmap dragImage(const LibraryGroupDragHandle& handle, const QSize& size);
    // The row menu (move up, move down, edit, remove).
    void fillRowMenu(QMenu& menu);

    void shiftGroupUp();
    void shiftGroupDown();
    void editGroup();
    void removeGroup();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void groupRowDragged(QMouseEvent* event);
    void updateInsertion(QDropEvent* event);
    void autoscroll(const QPoint& position);

    QPointer<LibrarySidebarRow> m_row;
    std::optional<LibraryGroupDragHandle> m_configuration;
    std::optional<QPointF> m_origin;
    bool m_dragging = false;
    std::optional<bool> m_insertionAfter;
};

} // namespace quorvel
