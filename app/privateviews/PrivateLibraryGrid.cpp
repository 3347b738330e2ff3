/*
 * Shows the private videos as cards, in one column or in a wrapping grid, from its own copy of the
 * model's visible items. reload() replaces that copy and lays it out again, and the row model, the
 * delegate and the mouse handlers all read it by row number. Painting drives the covers: a painted
 * card asks for its cover, and after the paint the cards that left the viewport give theirs up.
 * Mouse input becomes calls on the library model, which holds the selection, while presses on
 * blank space are left to the marquee filter.
 */
#include "app/privateviews/PrivateLibraryGrid.h"

#include "app/library/LibraryMarqueeSelection.h"
#include "app/library/LibraryVideoDrag.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>

#include <cmath>
#include <utility>

namespace quorvel {

namespace {

// Pixels kept free on each side of the cards, so applyLayout() takes it off the width twice.
constexpr int margin = 14;

} // namespace

class PrivateLibraryGrid::Rows : public QAbstractListModel {
public:
    explicit Rows(PrivateLibraryGrid& grid) : QAbstractListModel(&grid), m_grid(grid) {}
    int rowCount(const QModelIndex& parent = {}) const override
    {
        // The list is flat: a valid parent is itself a card and has no children.
        return parent.isValid() ? 0 : static_cast<int>(m_grid.m_items.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole && index.row() < m_grid.m_items.size()) {
            return m_grid.m_items[index.row()].name;
        }
        return {};
    }
    // The items are replaced as a whole, so the view is told to drop what it knew of the rows
    // instead of being given single insertions and removals.
    void reset()
    {
        beginResetModel();
        endResetModel();
    }

private:
    PrivateLibraryGrid& m_grid;
};

class PrivateLibraryGrid::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(PrivateLibraryGrid& grid) : QStyledItemDelegate(&grid), m_grid(grid) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // An index may be older than the current items, so the row is checked before it is used.
        if (index.row() >= m_grid.m_items.size()) {
            return;
        }
        const VaultItem& item = m_grid.m_items[index.row()];
        // Comes before image(), since it is what registers the card and starts its load. Until the
        // load ends the card is painted without a cover, and imageChanged then brings a repaint.
        m_grid.m_covers.shown(item);
        DownloadVideoCard::State state;
        state.image = m_grid.m_covers.image(item.id);
        state.hovering = option.state.testFlag(QStyle::State_MouseOver);
        // A cell holds a card and the gap after it. This must give the same rectangle as
        // cardFrame(), or clicks would be tested against other places than the ones drawn.
        const QRectF frame = m_grid.m_list ? QRectF(option.rect).adjusted(0, 0, 0, -DownloadVideoCard::listSpacing)
                                           : QRectF(option.rect).adjusted(0, 0, -DownloadVideoCard::columnSpacing,
                                                                          -DownloadVideoCard::rowSpacing);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        DownloadVideoCard::paint(*painter, frame, m_grid.m_model.cardInputs(item, state.image), state);
        painter->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return m_grid.gridSize(); }

private:
    PrivateLibraryGrid& m_grid;
};

PrivateLibraryGrid::PrivateLibraryGrid(PrivateLibraryModel& model, PrivateLibraryCover& covers, QWidget* parent)
    : QListView(parent), m_model(model), m_covers(covers), m_rows(new Rows(*this))
{
    setObjectName(QStringLiteral("privateVideos"));
    setModel(m_rows);
    setItemDelegate(new Delegate(*this));
    // Qt's own selection is off because clicks and rubber bands change the selection in the
    // library model.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The hover state needs mouse moves even while no button is held.
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setUniformItemSizes(true);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, 0, 0, 0);
    setSpacing(0);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Repaints the whole viewport whichever card changed; the overload without arguments drops the
    // id.
    connect(&m_covers, &PrivateLibraryCover::imageChanged, viewport(), qOverload<>(&QWidget::update));
    PrivateLibraryModel* m = &m_model;
    m_marquee = new LibraryMarqueeFilter(
        viewport(),
        {[m] { return m->videos().ids(); },
         [m](const QRectF& rect, const LibraryMarqueeSelection::Frames& frames, const QSet<QUuid>& base) {
             m->marquee(rect, frames, base);
         },
         [m] { m->blankClick(); }},
        [this] {
            // Gives the rubber band only the cards that meet the viewport, in viewport
            // coordinates.
            LibraryMarqueeSelection::Frames frames;
            const QRect visible = viewport()->rect();
            for (int row = 0; row < m_items.size(); ++row) {
                const QRectF frame = cardFrame(row);
                if (frame.intersects(visible)) {
                    frames.insert(m_items[row].id, frame);
                }
            }
            return frames;
        },
        this);
    // Scrolling moves the cards under the pointer, so the frames known to the rubber band must be
    // taken again.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, m_marquee, &LibraryMarqueeFilter::refreshFrames);
    // Comes last, as it uses the row model and the marquee made above.
    reload();
}

void PrivateLibraryGrid::reload()
{
    const bool list = m_model.isList();
    QList<VaultItem> items = m_model.visibleItems();
    QList<QUuid> ids;
    for (const VaultItem& item : items) {
        ids.append(item.id);
    }
    // A new list of cards or a new layout ends a rubber band in progress.
    if (ids != m_marqueeIDs || list != m_list) {
        m_marqueeIDs = ids;
        if (m_marquee) {
            m_marquee->controller().clear();
        }
    }
    // Both are set before the reset and the layout, which read them.
    m_items = std::move(items);
    m_list = list;
    m_rows->reset();
    applyLayout();
    if (m_marquee) {
        // Frames are taken after the layout, when the cards have their new places.
        m_marquee->refreshFrames();
    }
    viewport()->update();
}

void PrivateLibraryGrid::applyLayout()
{
    // Cards wrap as if the scroll bar were there, so that its coming and going moves no card.
    const int reserve = m_list || verticalScrollBar()->isVisible()
                            ? 0
                            : style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
    // With a bar 15 wide, a viewport of 843 gives 843 - 15 - 28 = 800 while the bar is hidden.
    // When it shows and takes its 15 from the viewport, 828 - 0 - 28 is 800 again.
    const int width = std::max(1, viewport()->width() - reserve - 2 * margin);
    if (m_list) {
        setViewMode(QListView::ListMode);
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        m_columns = 1;
        setGridSize(QSize(width, static_cast<int>(DownloadVideoCard::listHeight + DownloadVideoCard::listSpacing)));
    } else {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        setMovement(QListView::Static);
        const double column = DownloadVideoCard::minimumColumn + DownloadVideoCard::columnSpacing;
        // The last column needs no gap after it, so one gap is added to the width before dividing.
        // If the minimum were 200 and the gap 20, a width of 700 would give 720 / 220, so 3
        // columns, each 720 / 3 - 20 = 220 wide. Even a very narrow view keeps one column.
        m_columns = std::max(1, static_cast<int>(std::floor((width + DownloadVideoCard::columnSpacing) / column)));
        double cardWidth = (width + DownloadVideoCard::columnSpacing) / m_columns - DownloadVideoCard::columnSpacing;
        // Cards stop growing here; the width they leave over is shared out as side padding below.
        cardWidth = std::min(cardWidth, DownloadVideoCard::maximumColumn);
        // Rounded down so that the columns together cannot exceed the width and push the last one
        // onto the next line. The height is rounded up so that no card is cut off.
        const int cellWidth = static_cast<int>(std::floor(cardWidth + DownloadVideoCard::columnSpacing));
        const int cellHeight =
            static_cast<int>(std::ceil(DownloadVideoCard::gridHeight(cardWidth) + DownloadVideoCard::rowSpacing));
        setGridSize(QSize(cellWidth, cellHeight));
    }
    // Centre the columns in the free width.
    const int used = m_list ? width : m_columns * gridSize().width() - static_cast<int>(DownloadVideoCard::columnSpacing);
    // Continuing with a width of 700 and a gap of 20: three cells of 230 use 690 - 20 = 670, and
    // half of the remaining 30 goes to each side, so the padding is 14 + 15 = 29.
    const int side = margin + std::max(0, (width - used) / 2);
    setViewportMargins(0, 0, 0, 0);
    setContentsMargins(0, 0, 0, 0);
    setStyleSheet(QStringLiteral("QListView { background: transparent; padding: %1px %2px; }").arg(margin).arg(side));
}

// The column count depends on the viewport's width, so each resize works it out again, after the
// base class has handled the event.
void PrivateLibraryGrid::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    applyLayout();
}

// The card without the gap that its cell includes. The rectangle is in viewport coordinates and so
// moves with scrolling.
QRectF PrivateLibraryGrid::cardFrame(int row) const
{
    const QRect cell = visualRect(m_rows->index(row));
    return m_list ? QRectF(cell).adjusted(0, 0, 0, -DownloadVideoCard::listSpacing)
                  : QRectF(cell).adjusted(0, 0, -DownloadVideoCard::columnSpacing, -DownloadVideoCard::rowSpacing);
}

int PrivateLibraryGrid::rowAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    // The gap beside or below a card belongs to its cell but counts as blank, so a click there is
    // not a click on the card.
    if (!index.isValid() || !cardFrame(index.row()).contains(point)) {
        return -1;
    }
    return index.row();
}

void PrivateLibraryGrid::paintEvent(QPaintEvent* event)
{
    QListView::paintEvent(event);
    // Runs after the cards are painted, so the ones on screen have already asked for their covers.
    trackCovers();
}

void PrivateLibraryGrid::trackCovers()
{
    // Cards that left the screen give up their covers; they load again when they return.
    QSet<QUuid> now;
    const QRect visible = viewport()->rect();
    for (int row = 0; row < m_items.size(); ++row) {
        if (visualRect(m_rows->index(row)).intersects(visible)) {
            now.insert(m_items[row].id);
        }
    }
    // Compares ids, not rows, so a video that was removed or filtered out also gives up its cover.
    for (const QUuid& id : std::as_const(m_onScreen)) {
        if (!now.contains(id)) {
            m_covers.disappeared(id);
        }
    }
    m_onScreen = now;
}

// Works out what a left press means: the menu button, the mark, the play button, or the card
// itself. m_pressRow stays set only in the last case, because mouseMoveEvent() takes a valid row
// as permission to start a drag.
void PrivateLibraryGrid::mousePressEvent(QMouseEvent* event)
{
    m_pressPlay.reset();
    m_pressRow = rowAt(event->position().toPoint());
    m_pressPos = event->position().toPoint();
    if (event->button() != Qt::LeftButton) {
        return;
    }
    if (m_pressRow < 0) {
        return; // the rubber band's filter handles blank clicks and drags
    }
    // The card's own buttons: the pointer is over the card, so its mark and play button show.
    const int row = m_pressRow;
    const QUuid id = m_items[row].id;
    const DownloadVideoCard::Geometry g = DownloadVideoCard::layout(cardFrame(row), m_list);
    const QPointF point = event->position();
    if (g.more.contains(point)) {
        // Cleared first, since the menu runs its own event loop and the press must not turn into a
        // drag.
        m_pressRow = -1;
        showMenu(row, viewport()->mapToGlobal(g.more.bottomLeft().toPoint()));
        return;
    }
    if (g.mark.contains(point)) {
        m_pressRow = -1;
        m_model.toggle(id);
        return;
    }
    if (g.play.contains(point)) {
        // A button acts on its click: the player window must not come up under a button that
        // is still held, to take the rest of the click.
        m_pressRow = -1;
        m_pressPlay = id;
        return;
    }
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    // The selection changes on the press, before a drag can ask which videos it should carry.
    m_model.click(m_items[m_pressRow].id, modifiers.testFlag(Qt::ControlModifier), modifiers.testFlag(Qt::ShiftModifier));
}

void PrivateLibraryGrid::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    // The row is checked against the size again because a reload may have shortened the list since
    // the press. The distance keeps a slightly shaky click from becoming a drag.
    if (!(event->buttons() & Qt::LeftButton) || m_pressRow < 0 || m_pressRow >= m_items.size()
        || (event->position().toPoint() - m_pressPos).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    // Cards dragged onto a sidebar group move there.
    LibraryVideoDrag payload{m_model.videos().dragIDs(m_items[m_pressRow].id)};
    // One press starts at most one drag; this is cleared before exec(), which handles events until
    // the drop.
    m_pressRow = -1;
    auto* drag = new QDrag(this);
    drag->setMimeData(payload.toMimeData());
    drag->exec(Qt::MoveAction);
}

void PrivateLibraryGrid::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    // Taken and cleared in one step, so the pending play ends with this release whatever the
    // outcome.
    const std::optional<QUuid> pressed = std::exchange(m_pressPlay, std::nullopt);
    const int row = rowAt(event->position().toPoint());
    // Compares the id and not the row: a reload while the button was held may have put another
    // video under the pointer.
    if (event->button() != Qt::LeftButton || !pressed || row < 0 || m_items[row].id != *pressed) {
        return;
    }
    if (DownloadVideoCard::layout(cardFrame(row), m_list).play.contains(event->position())) {
        m_model.play(*pressed);
    }
}

void PrivateLibraryGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    const int row = rowAt(event->position().toPoint());
    if (row < 0 || event->button() != Qt::LeftButton) {
        return;
    }
    // The play button's first click already played the card.
    if (std::exchange(m_pressPlay, std::nullopt)
        || DownloadVideoCard::layout(cardFrame(row), m_list).play.contains(event->position())) {
        return;
    }
    m_model.play(m_items[row].id);
}

void PrivateLibraryGrid::contextMenuEvent(QContextMenuEvent* event)
{
    const int row = rowAt(event->pos());
    if (row >= 0) {
        showMenu(row, event->globalPos());
    }
}

void PrivateLibraryGrid::showMenu(int row, const QPoint& globalPos)
{
    // A copy, because the menu runs an event loop in which a reload may replace m_items.
    const VaultItem item = m_items[row];
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("PrivateVideoMenu"));
    DownloadVideoCard::buildMenu(menu, m_model.cardInputs(item, std::nullopt), m_model.cardActions(item));
    menu.exec(globalPos);
}

} // namespace quorvel
