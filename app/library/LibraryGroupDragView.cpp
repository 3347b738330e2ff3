/*
 * Turns a group row into both ends of a reorder drag and routes the row's other input to the
 * closures of its configuration. A press records the origin, a move past the threshold starts the
 * session, and the view under the pointer checks the drag with draggedGroupID() before it shows a
 * mark or calls place. Source and target meet through the event's source or, failing that, through
 * the shared activeSource(). Drags of library videos are handed to the row beneath instead.
 * Nothing is reordered here: a later setConfiguration() brings the new state.
 */
#include "app/library/LibraryGroupDragView.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/LibraryVideoDrag.h"
#include "platform/Strings.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

namespace quorvel {

namespace {

// One runner shared by all views, created with the default on first use and replaced through
// setDragRunner().
LibraryGroupDragView::DragRunner& runner()
{
    static LibraryGroupDragView::DragRunner run = [](QDrag& drag, LibraryGroupDragView&) {
        // Only a move is offered; draggedGroupID() refuses a drag whose possible actions lack it.
        return drag.exec(Qt::MoveAction, Qt::MoveAction);
    };
    return run;
}

// The view whose drag session runs now; a drop finds its source here when the event has none.
QPointer<LibraryGroupDragView>& activeSource()
{
    // The QPointer turns null when the view is destroyed, so a drop cannot find a dead source.
    static QPointer<LibraryGroupDragView> source;
    return source;
}

// The payload is written and later compared as text, case included, so both sides must use this
// one form.
QString uuidText(const QUuid& id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

} // namespace

QString LibraryGroupDragView::groupOrderType() { return QStringLiteral("com.ploxa.quorvel.library-group-order"); }

void LibraryGroupDragView::setDragRunner(DragRunner run)
{
    // An empty function restores the default runner.
    runner() = run ? std::move(run) : [](QDrag& drag, LibraryGroupDragView&) { return drag.exec(Qt::MoveAction, Qt::MoveAction); };
}

int LibraryGroupDragView::itemCount(const QMimeData* data)
{
    if (data == nullptr) {
        return 0;
    }
    // URLs decide the count even when other formats are present: three URLs are 3 items, while a
    // group's id, which is plain data, is 1.
    if (data->hasUrls()) {
        return int(data->urls().size());
    }
    return data->formats().isEmpty() ? 0 : 1;
}

LibraryGroupDragView::LibraryGroupDragView(LibrarySidebarRow* row, QWidget* parent) : QWidget(parent), m_row(row)
{
    setObjectName(QStringLiteral("LibraryGroupDragView"));
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_NoSystemBackground);
    // Assistive tools see the row beneath.
    setAccessibleName(QString());
}

void LibraryGroupDragView::setConfiguration(const LibraryGroupDragHandle& handle)
{
    // The whole handle is replaced, but a press under way keeps its origin; if the new handle is
    // not available, the next move starts no drag.
    m_configuration = handle;
    setToolTip(handle.title);
}

void LibraryGroupDragView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // Set before select() runs, as that call may change the configuration; nothing of this view is
    // used after it.
    m_origin = event->scenePosition();
    if (const auto select = m_configuration ? m_configuration->select : nullptr) {
        select();
    }
}

// Without an origin, groupRowDragged() does nothing until the next press.
void LibraryGroupDragView::mouseReleaseEvent(QMouseEvent*) { m_origin.reset(); }

void LibraryGroupDragView::mouseMoveEvent(QMouseEvent* event) { groupRowDragged(event); }

void LibraryGroupDragView::groupRowDragged(QMouseEvent* event)
{
    // The drag session handles events while it runs, so m_dragging keeps a further move from
    // starting a second one.
    if (m_dragging || !m_origin || !m_configuration || !m_configuration->available) {
        return;
    }
    const QPointF delta = event->scenePosition() - *m_origin;
    // The distance is measured in a straight line: a move by (3, 2) is about 3.6 and stays a
    // click, (3, 3) is about 4.2 and starts the drag.
    if (std::hypot(delta.x(), delta.y()) < dragThreshold) {
        return;
    }
    const LibraryGroupDragHandle handle = *m_configuration;
    auto* data = new QMimeData;
    data->setData(groupOrderType(), uuidText(handle.id).toUtf8());
    QPointer<LibraryGroupDragView> self(this);
    QDrag drag(this);
    // The drag takes ownership of the mime data.
    drag.setMimeData(data);
    drag.setPixmap(dragImage(handle, size()));
    drag.setHotSpot(event->position().toPoint());
    m_dragging = true;
    activeSource() = this;
    runner()(drag, *this);
    if (!self) {
        return;
    }
    if (activeSource() == this) {
        activeSource() = nullptr;
    }
    m_dragging = false;
    // The release that ends a drag session need not arrive here as a mouse event, so the press is
    // closed by hand and the next drag needs a new one.
    m_origin.reset();
    m_insertionAfter.reset();
    update();
}

QPixmap LibraryGroupDragView::dragImage(const LibraryGroupDragHandle& handle, const QSize& size)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    // The pixmap is sized in device pixels and then painted in logical ones: a row of 200 by 28 at
    // ratio 2 gets 400 by 56 pixels.
    QPixmap image(size * ratio);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(QPointF(), QSizeF(size)).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(area, 7, 7);
    painter.fillPath(path, Theme::color(ThemeColor::ControlBackground));
    painter.setPen(QPen(Theme::color(ThemeColor::Separator), 1));
    painter.drawPath(path);
    const qreal height = size.height();
    // An unknown symbol leaves its place blank; the title starts at 33 either way.
    if (Symbols::known(handle.icon)) {
        Symbols::paint(painter, QRectF(10, (height - 14) / 2, 14, 14), handle.icon, Theme::color(ThemeColor::Primary), 14);
    }
    painter.setFont(Theme::font(13));
    painter.setPen(Theme::color(ThemeColor::Primary));
    // The text keeps 33 on the left and 10 on the right, so a width of 200 leaves 157. Below 43
    // the width stays at 0 instead of turning negative.
    const QRectF box(33, (height - 16) / 2, std::max(size.width() - 43.0, 0.0), 16);
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(handle.title, Qt::ElideRight, int(box.width())));
    return image;
}

// Checks run from the cheapest to the payload, and any miss answers nothing. Both ends must be
// available, the source must be another group view, and the payload has to agree with it.
std::optional<QUuid> LibraryGroupDragView::draggedGroupID(const QDropEvent& event) const
{
    if (!m_configuration || !m_configuration->available) {
        return std::nullopt;
    }
    QObject* sourceObject = event.source();
    if (sourceObject == nullptr) {
        sourceObject = activeSource();
    }
    auto* source = qobject_cast<LibraryGroupDragView*>(sourceObject);
    if (source == nullptr || !source->m_configuration) {
        return std::nullopt;
    }
    const LibraryGroupDragHandle& theirs = *source->m_configuration;
    // Groups change places only within one scope, and a group cannot be dropped on itself.
    if (!theirs.available || theirs.scope != m_configuration->scope || theirs.id == m_configuration->id) {
        return std::nullopt;
    }
    if (!(event.possibleActions() & Qt::MoveAction)) {
        return std::nullopt;
    }
    const QMimeData* data = event.mimeData();
    // The payload is compared with the source's present group, so a source that got another
    // group's handle during the drag is refused.
    if (itemCount(data) != 1 || !data->hasFormat(groupOrderType())
        || QString::fromUtf8(data->data(groupOrderType())) != uuidText(theirs.id)) {
        return std::nullopt;
    }
    return theirs.id;
}

void LibraryGroupDragView::updateInsertion(QDropEvent* event)
{
    // Runs for enter and move alike, so a drag that stops being acceptable loses its mark at once.
    if (!draggedGroupID(*event)) {
        m_insertionAfter.reset();
        update();
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    // The lower half means after, the upper half before; in a row 28 high, y = 14 is still before
    // and y = 15 is after.
    m_insertionAfter = event->position().y() > height() / 2.0;
    update();
    autoscroll(event->position().toPoint());
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void LibraryGroupDragView::autoscroll(const QPoint& position)
{
    // Looks for the nearest enclosing scroll area and stops there, so an outer one does not move.
    for (QWidget* parent = parentWidget(); parent != nullptr; parent = parent->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(parent)) {
            // The edges that count are those of the visible part, not of the row. With a viewport
            // 300 high, y = 10 steps up and y = 290 steps down, one single step per accepted enter
            // or move event; the scroll bar limits the value to its range.
            const QPoint inViewport = mapTo(scroll->viewport(), position);
            QScrollBar* bar = scroll->verticalScrollBar();
            if (inViewport.y() < 16) {
                bar->setValue(bar->value() - bar->singleStep());
            } else if (inViewport.y() > scroll->viewport()->height() - 16) {
                bar->setValue(bar->value() + bar->singleStep());
            }
            return;
        }
    }
}

void LibraryGroupDragView::dragEnterEvent(QDragEnterEvent* event)
{
    // This view lies over the row and gets its drag events first, so videos must be passed on for
    // the row to receive them.
    if (m_row && event->mimeData()->hasFormat(LibraryVideoDrag::libraryVideo())) {
        m_row->videoDragEnter(event);
        return;
    }
    updateInsertion(event);
}

void LibraryGroupDragView::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_row && event->mimeData()->hasFormat(LibraryVideoDrag::libraryVideo())) {
        // The row hears of enter, leave and drop only; moves are accepted here without asking it.
        event->acceptProposedAction();
        return;
    }
    updateInsertion(event);
}

void LibraryGroupDragView::dragLeaveEvent(QDragLeaveEvent*)
{
    // A leave event does not tell what was dragged, so the row's state and the insertion mark are
    // both cleared.
    if (m_row) {
        m_row->videoDragLeave();
    }
    m_insertionAfter.reset();
    update();
}

void LibraryGroupDragView::dropEvent(QDropEvent* event)
{
    if (m_row && event->mimeData()->hasFormat(LibraryVideoDrag::libraryVideo())) {
        m_row->videoDrop(event);
        return;
    }
    bool placed = false;
    if (const std::optional<QUuid> dragged = draggedGroupID(*event); dragged && m_configuration) {
        // The side is taken from the drop position itself, by the same rule as the mark, and not
        // from the last move.
        const bool after = event->position().y() > height() / 2.0;
        QPointer<LibraryGroupDragView> self(this);
        // A copy, because place may lead to a new configuration while it runs.
        const auto place = m_configuration->place;
        placed = place && place(*dragged, after);
        // If placing the group destroyed this view, no member may be touched any more.
        if (!self) {
            return;
        }
    }
    m_insertionAfter.reset();
    update();
    if (placed) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        // A drop that was refused, or that place answered with false, is reported as no action.
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
    }
}

void LibraryGroupDragView::paintEvent(QPaintEvent*)
{
    if (!m_insertionAfter) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The mark is drawn inside the row, along its bottom or top edge: in a row 28 high it covers y
    // 26 to 28 or 0 to 2.
    const QRectF bar = *m_insertionAfter ? QRectF(0, height() - 2, width(), 2) : QRectF(0, 0, width(), 2);
    QPainterPath path;
    path.addRoundedRect(bar, 1, 1);
    painter.fillPath(path, Theme::color(ThemeColor::Accent));
}

void LibraryGroupDragView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Space:
    case Qt::Key_Enter:
        if (const auto select = m_configuration ? m_configuration->select : nullptr) {
            select();
        }
        // Returning without the base class leaves the event accepted, so these keys do not travel
        // on to a parent, even when there is no closure to call.
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (const auto navigate = m_configuration ? m_configuration->navigate : nullptr) {
            navigate(event->key() == Qt::Key_Down ? 1 : -1);
        }
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void LibraryGroupDragView::fillRowMenu(QMenu& menu)
{
    if (!m_configuration) {
        return;
    }
    const LibraryGroupDragHandle& handle = *m_configuration;
    QPointer<LibraryGroupDragView> self(this);
    auto add = [&](const QString& key, void (LibraryGroupDragView::*action)(), bool enabled) {
        QAction* item = menu.addAction(localized(key));
        item->setObjectName(key);
        item->setEnabled(enabled);
        // Whether an item is enabled is fixed when the menu is filled, but the action reads the
        // configuration that holds when it is triggered.
        connect(item, &QAction::triggered, this, [self, action] {
            if (self) {
                (self.data()->*action)();
            }
        });
    };
    // The first group has no up closure and the last no down closure, so those items stay in the
    // menu but are disabled.
    add(QStringLiteral("library_group_move_up"), &LibraryGroupDragView::shiftGroupUp, handle.available && bool(handle.up));
    add(QStringLiteral("library_group_move_down"), &LibraryGroupDragView::shiftGroupDown,
        handle.available && bool(handle.down));
    menu.addSeparator();
    add(QStringLiteral("library_group_edit"), &LibraryGroupDragView::editGroup, handle.available);
    add(QStringLiteral("library_group_remove"), &LibraryGroupDragView::removeGroup, handle.available);
}

void LibraryGroupDragView::contextMenuEvent(QContextMenuEvent* event)
{
    if (!m_configuration) {
        // Accepted even without a menu, so that the request does not go on to the parent widget.
        event->accept();
        return;
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("LibraryGroupRowMenu"));
    fillRowMenu(menu);
    menu.exec(event->globalPos());
    event->accept();
}

void LibraryGroupDragView::shiftGroupUp()
{
    // A copy: the call may replace the configuration.
    if (const auto action = m_configuration ? m_configuration->up : nullptr) {
        action();
    }
}

void LibraryGroupDragView::shiftGroupDown()
{
    // A copy: the call may replace the configuration.
    if (const auto action = m_configuration ? m_configuration->down : nullptr) {
        action();
    }
}

void LibraryGroupDragView::editGroup()
{
    // A copy: the call may replace the configuration.
    if (const auto action = m_configuration ? m_configuration->edit : nullptr) {
        action();
    }
}

void LibraryGroupDragView::removeGroup()
{
    // A copy: the call may replace the configuration.
    if (const auto action = m_configuration ? m_configuration->remove : nullptr) {
        action();
    }
}

} // namespace quorvel
