/*
 * Shows the visible library videos as cards, in a grid or a list, and turns mouse input into
 * selection, playback, drags and menus. The list model keeps a snapshot of the visible identifiers
 * and reads names and details live from the content model. To draw a card, the delegate asks the
 * view for its inputs and state, and it keeps finished pictures of cards that are not hovered. A
 * full repaint doubles as a roll call for the caches: lookups and pictures of cards not painted in
 * it are dropped. A press is only recorded; a long enough move or the release decides what the
 * gesture was.
 */
#include "app/library/LibraryVideoView.h"

#include "app/library/BandedScrollBar.h"
#include "app/library/DownloadThumbnail.h"
#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryCoverLoader.h"
#include "app/library/LibraryVideoDrag.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryViewActions.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>

#include <cmath>

namespace quorvel {

namespace {

Qt::DropAction runToolkitDrag(QDrag& drag) { return drag.exec(Qt::MoveAction | Qt::CopyAction, Qt::MoveAction); }

LibraryVideoView::DragRunner& dragRunner()
{
    // One runner is shared by all views of the process. Being a local static, it is set up on
    // first use, whatever the order of static initialisation.
    static LibraryVideoView::DragRunner run = runToolkitDrag;
    return run;
}

} // namespace

// An empty function restores the toolkit's drag, so the runner can always be called without a
// check.
void LibraryVideoView::setDragRunner(DragRunner run) { dragRunner() = run ? std::move(run) : runToolkitDrag; }

// MARK: list model

LibraryVideoListModel::LibraryVideoListModel(LibraryContentModel& content, QObject* parent)
    : QAbstractListModel(parent), m_content(content)
{
    m_ids = content.visibleIDs();
    connect(&content, &LibraryContentModel::visibleItemsChanged, this, &LibraryVideoListModel::reload);
    // A selection change alters how cards look but not which rows exist, so the rows are announced
    // as changed and no reset is needed.
    connect(&content, &LibraryContentModel::selectionChanged, this, [this] {
        if (!m_ids.isEmpty()) {
            emit dataChanged(index(0), index(int(m_ids.size()) - 1));
        }
    });
}

void LibraryVideoListModel::reload()
{
    const QList<QUuid> ids = m_content.visibleIDs();
    // With the same identifiers in the same order only details can differ, so the rows are
    // repainted. A reset would also make the view forget its hovered row and item layout.
    if (ids == m_ids) {
        if (!m_ids.isEmpty()) {
            emit dataChanged(index(0), index(int(m_ids.size()) - 1));
        }
        return;
    }
    beginResetModel();
    m_ids = ids;
    endResetModel();
}

// The list is flat: a valid parent is a row, and rows have no children.
int LibraryVideoListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_ids.size()); }

QVariant LibraryVideoListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_ids.size()) {
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        const MediaLibraryItem* found = item(index.row());
        return found ? found->name : QString();
    }
    if (role == Qt::UserRole) {
        return m_ids.at(index.row());
    }
    return {};
}

// The row is checked against the live list, which may be shorter than the snapshot in `m_ids`
// until `reload()` has run. The pointer is good only until that list changes, so code that goes on
// to run actions copies the item first.
const MediaLibraryItem* LibraryVideoListModel::item(int row) const
{
    const QList<MediaLibraryItem>& items = m_content.visibleItems();
    if (row < 0 || row >= items.size()) {
        return nullptr;
    }
    return &items.at(row);
}

// Gives -1 for an identifier that is not in the snapshot.
int LibraryVideoListModel::row(const QUuid& id) const { return int(m_ids.indexOf(id)); }

// MARK: delegate

class LibraryVideoView::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(LibraryVideoView& view) : QStyledItemDelegate(&view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return m_view.gridSize(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const MediaLibraryItem* item = m_view.m_model->item(index.row());
        if (item == nullptr) {
            return;
        }
        // The cell of the current grid: a cached item size may still be the previous one.
        const QRectF frame = m_view.cardFrame(QRect(option.rect.topLeft(), m_view.gridSize()));
        const DownloadVideoCard::Inputs inputs = m_view.cardInputs(*item);
        const DownloadVideoCard::State state = m_view.cardState(*item, index.row());
        // The hovered card is drawn directly. Hovering is not part of `CardLook`, so storing this
        // picture would show the hover state again after the pointer has left.
        if (state.hovering) {
            DownloadVideoCard::paint(*painter, frame, inputs, state);
            return;
        }
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // The key of the stored picture: the card is drawn anew only when one of these values
        // differs. Anything else that comes to influence the drawing must be added here, or the
        // old picture stays on screen. Images take part through their cacheKey, which changes with
        // their pixels; 0 stands for no image.
        const CardLook look{frame.size(),
                            ratio,
                            inputs.isList,
                            inputs.selected,
                            inputs.exporting,
                            item->name,
                            item->duration,
                            item->added,
                            inputs.declaredSize ? inputs.declaredSize : state.fileSize,
                            inputs.url,
                            inputs.isPrivate,
                            inputs.isPrivate ? (inputs.suppliedImage ? inputs.suppliedImage->cacheKey() : 0)
                                             : (state.image ? state.image->cacheKey() : 0),
                            state.picture ? state.picture->image.cacheKey() : 0};
        auto found = m_view.m_cards.find(item->id);
        if (found == m_view.m_cards.end() || !(found->look == look)) {
            // Rounded up so that a part of a device pixel is not cut off: a width of 221 at a
            // ratio of 1.5 is 331.5 and gets 332 pixels.
            const QSize pixels(int(std::ceil(frame.width() * ratio)), int(std::ceil(frame.height() * ratio)));
            QPixmap pixmap(pixels);
            pixmap.setDevicePixelRatio(ratio);
            pixmap.fill(Qt::transparent);
            {
                // The inner scope ends this painter before the pixmap is copied into the cache.
                QPainter card(&pixmap);
                DownloadVideoCard::paint(card, QRectF(QPointF(0, 0), frame.size()), inputs, state);
            }
            // Inserting under the same identifier replaces the outdated picture, so an item holds
            // at most one.
            found = m_view.m_cards.insert(item->id, CardPicture{look, pixmap});
        }
        // The picture is drawn one to one. With smooth transformation on, the raster engine
        // blends it through its span path, which hands slices to the global thread pool and
        // waits for them: the GUI thread then stalls whenever those threads are slow to run.
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
        painter->drawPixmap(frame.topLeft(), found->pixmap);
        painter->restore();
    }

private:
    LibraryVideoView& m_view;
};

// MARK: view

LibraryVideoView::LibraryVideoView(LibraryContentModel& content, const LibraryViewActions& actions, QWidget* parent)
    : QListView(parent), m_content(content), m_actions(actions),
      m_model(new LibraryVideoListModel(content, this)), m_loader(new LibraryCoverLoader(DownloadThumbnail::shared(), this))
{
    setObjectName(QStringLiteral("LibraryVideoView"));
    setModel(m_model);
    setItemDelegate(new Delegate(*this));
    // Qt's own selection stays off because the content model keeps the selection;
    // `mouseReleaseEvent()` reports the clicks to it.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every item is one grid cell; sizes are not cached, so a new grid applies at once.
    setUniformItemSizes(false);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::SinglePass);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves arrive only while a button is down and the hovered card could not be
    // followed.
    setMouseTracking(true);
    // The view's built-in drag is off; `mouseMoveEvent()` starts the drag with its own payload.
    setDragEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    // Repainted on every scroll step: see BandedScrollBar.
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
    verticalScrollBar()->setSingleStep(24);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_Hover, true);

    connect(m_loader, &LibraryCoverLoader::coverReady, viewport(), qOverload<>(&QWidget::update));
    connect(&content, &LibraryContentModel::preferencesChanged, this, &LibraryVideoView::applyLayout);
    connect(&content.state(), &LibraryWindowState::exportingChanged, viewport(), qOverload<>(&QWidget::update));
    connect(&content.groups(), &LibraryGroupStore::changed, viewport(), qOverload<>(&QWidget::update));
    connect(&content, &LibraryContentModel::revealReady, this, &LibraryVideoView::reveal);
    // The hovered row is a bare number, which after a reset may belong to another video.
    connect(m_model, &QAbstractItemModel::modelReset, this, [this] { m_hovered = -1; });
    // A change of the library may have moved or removed files: look them up again.
    connect(&content.service(), &MediaLibraryService::entriesChanged, this, [this] { m_files.clear(); });
    applyLayout();
}

// The gaps belong to the cells: a card fills its cell except for a strip at the right and the
// bottom. Painting and hit testing both go through here and so agree on the edges.
QRectF LibraryVideoView::cardFrame(const QRect& cell) const
{
    if (m_list) {
        return QRectF(cell.left(), cell.top(), cell.width() - 14, cell.height() - DownloadVideoCard::listSpacing);
    }
    return QRectF(cell.left(), cell.top(), cell.width() - DownloadVideoCard::columnSpacing,
                  cell.height() - DownloadVideoCard::rowSpacing);
}

QModelIndex LibraryVideoView::cardIndexAt(const QPoint& point) const
{
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) {
        return {};
    }
    // indexAt answers for the whole cell, so the gap is excluded here. Right and bottom edges do
    // not count as inside. The cell takes its size from the current grid, as in the delegate.
    const QRectF card = cardFrame(QRect(visualRect(index).topLeft(), gridSize()));
    const bool inside = point.x() >= card.left() && point.x() < card.right() && point.y() >= card.top()
                        && point.y() < card.bottom();
    return inside ? index : QModelIndex();
}

// Works out mode, columns and cell size from the present viewport width. It is safe to repeat and
// runs at construction, on a change of preferences and twice for each resize.
void LibraryVideoView::applyLayout()
{
    m_list = m_content.isList();
    // 14 points around the container; the gap after the last column (or row) gives the right edge.
    setViewportMargins(14, 14, 0, 0);
    // The view wraps its rows leaving room for a vertical scroll bar; a little slack besides.
    const int available =
        std::max(1, viewport()->width() - style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this) - 2);
    QSize cell;
    if (m_list) {
        setFlow(QListView::TopToBottom);
        setWrapping(false);
        m_columns = 1;
        cell = QSize(std::max(1, viewport()->width()), int(DownloadVideoCard::listHeight + DownloadVideoCard::listSpacing));
    } else {
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        const double step = DownloadVideoCard::minimumColumn + DownloadVideoCard::columnSpacing;
        // As many columns as fit at minimum width, but at least one; they then share the space up
        // to the maximum width. If the minimum were 220 and the gap 14, 1000 points would give
        // floor(1000 / 234) = 4 columns of (1000 - 4 * 14) / 4 = 236.
        m_columns = std::max(1, int(std::floor(available / step)));
        const double width = std::min(DownloadVideoCard::maximumColumn,
                                      (available - DownloadVideoCard::columnSpacing * m_columns) / m_columns);
        // Rounded down so that the columns together do not exceed the available width, which would
        // push the last one into the next row. The lower bound of 1 covers a viewport too narrow
        // for any card.
        const double w = std::floor(std::max(width, 1.0));
        cell = QSize(int(w + DownloadVideoCard::columnSpacing),
                     int(std::ceil(DownloadVideoCard::gridHeight(w) + DownloadVideoCard::rowSpacing)));
    }
    // Setting a grid size makes the view lay out its items again, so an unchanged cell is left
    // alone.
    if (cell != gridSize()) {
        setGridSize(cell);
    }
    updatePictureShape();
    viewport()->update();
}

// Tells the loader the thumbnail rectangle and pixel ratio in use, so that its pictures match what
// is drawn. `paintEvent()` repeats this because the pixel ratio can change without a resize, as on
// a move to another screen.
void LibraryVideoView::updatePictureShape()
{
    const QRectF card = cardFrame(QRect(QPoint(0, 0), gridSize()));
    m_loader->setPictureShape(DownloadVideoCard::layout(QRectF(QPointF(0, 0), card.size()), m_list).thumbnail, m_list,
                              viewport()->devicePixelRatioF());
}

void LibraryVideoView::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    applyLayout();
    // The viewport may take its final width only after the window's layout settles.
    QTimer::singleShot(0, this, &LibraryVideoView::applyLayout);
}

void LibraryVideoView::paintEvent(QPaintEvent* event)
{
    // Only a full repaint names every card on screen.
    const bool full = event->rect().contains(viewport()->rect());
    updatePictureShape();
    if (full) {
        m_loader->beginPass();
        m_inPass = true;
        // While `m_inPass` is set, `fileURL()` notes each identifier it is asked for. The delegate
        // asks once or more for every card it paints, so after the base class has painted, this
        // set names the cards on screen.
        m_filesSeen.clear();
    }
    QListView::paintEvent(event);
    if (full) {
        m_loader->endPass();
        m_inPass = false;
        // Entries not seen in this pass are dropped, which bounds both caches by what is on
        // screen. After a partial repaint the same step would discard cards that are still
        // visible.
        for (auto it = m_files.begin(); it != m_files.end();) {
            it = m_filesSeen.contains(it.key()) ? std::next(it) : m_files.erase(it);
        }
        for (auto it = m_cards.begin(); it != m_cards.end();) {
            it = m_filesSeen.contains(it.key()) ? std::next(it) : m_cards.erase(it);
        }
    }
}

std::optional<QUrl> LibraryVideoView::fileURL(const MediaLibraryItem& item) const
{
    if (m_inPass) {
        m_filesSeen.insert(item.id);
    }
    const auto known = m_files.constFind(item.id);
    // The source is compared too, so an item that keeps its identifier but points elsewhere is
    // looked up again.
    if (known != m_files.constEnd() && known->source == item.source.value) {
        return known->url;
    }
    // A lookup that throws leaves this empty, and the empty result is remembered as well. A
    // missing file is therefore not searched for on each repaint, but only once the entry has been
    // dropped or the source has changed.
    std::optional<QUrl> url;
    try {
        url = m_content.service().fileURL(item);
    } catch (...) {
    }
    m_files.insert(item.id, KnownFile{item.source.value, url});
    return url;
}

DownloadVideoCard::Inputs LibraryVideoView::cardInputs(const MediaLibraryItem& item) const
{
    DownloadVideoCard::Inputs inputs;
    inputs.item = item;
    inputs.url = fileURL(item);
    inputs.selected = m_content.videoSelection().ids().contains(item.id);
    inputs.exporting = m_content.state().exporting().contains(item.id);
    inputs.isList = m_list;
    inputs.actionIDs = m_content.actionIDs(item.id);
    inputs.deletionDisabled = m_content.deletionDisabled(item.id);
    inputs.groups = m_content.groups().groups();
    inputs.groupID = m_content.groups().groupID(item.id);
    inputs.groupingAvailable = m_content.groups().isAvailable();
    return inputs;
}

DownloadVideoCard::State LibraryVideoView::cardState(const MediaLibraryItem& item, int row) const
{
    DownloadVideoCard::State state;
    state.hovering = row == m_hovered;
    if (const auto url = fileURL(item)) {
        state.fileSize = m_loader->fileSize(*url);
        state.image = m_loader->cover(*url, item.duration);
        // The picture is asked for only once a cover exists.
        if (state.image) {
            state.picture = m_loader->picture(*url);
        }
    }
    return state;
}

// Builds the callbacks for a click or a menu. They capture the item and the affected identifiers
// by value, so a later change of selection does not alter what they act on. The guarded pointer
// turns them into no-ops once the view is gone.
DownloadVideoCard::Actions LibraryVideoView::cardActions(const MediaLibraryItem& item)
{
    QPointer<LibraryVideoView> self(this);
    const QUuid id = item.id;
    const QSet<QUuid> targets = m_content.actionIDs(id);
    DownloadVideoCard::Actions actions;
    actions.select = [self, id] {
        if (self) {
            // Read when the callback runs, since it receives no event to take the modifiers from.
            const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
            self->m_content.click(id, modifiers & Qt::ControlModifier, modifiers & Qt::ShiftModifier);
        }
    };
    actions.toggle = [self, id] {
        if (self) {
            self->m_content.toggle(id);
        }
    };
    actions.play = [self, item] {
        if (self) {
            // The video becomes the selected one before playback is asked for, even when no play
            // action is set.
            self->m_content.state().setSelectedID(item.id);
            if (self->m_actions.play) {
                self->m_actions.play(item);
            }
        }
    };
    actions.exportVideo = [self, item] {
        if (self && self->m_actions.exportVideo) {
            self->m_actions.exportVideo(item);
        }
    };
    actions.exportAudio = [self, item] {
        if (self && self->m_actions.exportAudio) {
            self->m_actions.exportAudio(item);
        }
    };
    actions.deleteItems = [self, targets] {
        if (self && self->m_itemActions.deleteItems) {
            self->m_itemActions.deleteItems(targets);
        }
    };
    actions.move = [self, targets](std::optional<QUuid> group) {
        if (self && self->m_itemActions.move) {
            self->m_itemActions.move(targets, group);
        }
    };
    actions.rename = [self, item] {
        if (self && self->m_itemActions.rename) {
            self->m_itemActions.rename(item);
        }
    };
    actions.enqueue = [self, targets](ContinuousPlayback::QueuePlacement placement) {
        if (self && self->m_actions.enqueue) {
            // The identifiers were fixed earlier, but the items are fetched only now, so their
            // details are current.
            self->m_actions.enqueue(self->m_content.visibleItems(targets), placement);
        }
    };
    // The callback is left empty when private moves are not offered. It tests again when it runs,
    // because the extras may have changed by then.
    if (m_content.extras().movePrivate) {
        actions.privacyAction = [self, targets] {
            if (self && self->m_content.extras().movePrivate) {
                self->m_content.extras().movePrivate(targets);
            }
        };
    }
    return actions;
}

void LibraryVideoView::reveal(const QUuid& id)
{
    const int row = m_model->row(id);
    // A video that is not among the visible ones is ignored.
    if (row >= 0) {
        scrollTo(m_model->index(row), QAbstractItemView::EnsureVisible);
    }
}

void LibraryVideoView::setHovered(int row)
{
    if (row != m_hovered) {
        m_hovered = row;
        viewport()->update();
    }
}

void LibraryVideoView::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = cardIndexAt(event->position().toPoint());
    // Only the row is noted; -1 means that the press hit no card. Selecting here would already
    // change the selection when the press turns out to begin a drag.
    m_pressRow = index.isValid() ? index.row() : -1;
    m_pressPos = event->position().toPoint();
    m_dragging = false;
    // A click on empty space is the rubber band's to judge, when the button comes up.
    event->accept();
}

void LibraryVideoView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt sends the double click in place of a second press, so the press has to be recorded here
    // for the release to match.
    mousePressEvent(event);
    // The release that follows is the second click of a double click.
    m_secondClick = m_pressRow >= 0;
}

void LibraryVideoView::mouseMoveEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Hovering uses the whole cell, gap included, while presses and clicks need the card itself.
    setHovered(index.isValid() ? index.row() : -1);
    // The distance is the sum of both directions: with a start distance of 10, a move of 6 across
    // and 4 down begins the drag.
    if ((event->buttons() & Qt::LeftButton) && m_pressRow >= 0 && !m_dragging
        && (event->position().toPoint() - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) {
        const MediaLibraryItem* item = m_model->item(m_pressRow);
        if (item != nullptr) {
            // Set before the drag runs, because its nested event loop may deliver further moves
            // that must not start a second one.
            m_dragging = true;
            auto* drag = new QDrag(this);
            // The payload is the set of identifiers that actions on this card apply to, which need
            // not be the pressed video alone.
            drag->setMimeData(LibraryVideoDrag{m_content.actionIDs(item->id)}.toMimeData());
            dragRunner()(*drag);
            // Forgetting the press keeps a late release from counting as a click. The item pointer
            // is not used after the drag, since the library may have changed meanwhile.
            m_pressRow = -1;
        }
    }
}

void LibraryVideoView::mouseReleaseEvent(QMouseEvent* event)
{
    // Taken and cleared before any early return, so a double click cannot leak into a later
    // gesture.
    const bool secondClick = m_secondClick;
    m_secondClick = false;
    if (event->button() != Qt::LeftButton || m_dragging) {
        m_dragging = false;
        return;
    }
    const QModelIndex index = cardIndexAt(event->position().toPoint());
    // A click needs press and release on the same card; sliding off it cancels the click.
    if (!index.isValid() || index.row() != m_pressRow) {
        return;
    }
    const MediaLibraryItem* found = m_model->item(index.row());
    if (found == nullptr) {
        return;
    }
    // A copy, because the actions below can change the list that the pointer leads into.
    const MediaLibraryItem item = *found;
    const DownloadVideoCard::Geometry g =
        DownloadVideoCard::layout(cardFrame(QRect(visualRect(index).topLeft(), gridSize())), m_list);
    const QPointF point = event->position();
    DownloadVideoCard::Actions actions = cardActions(item);
    // In the grid, the mark takes clicks only on a hovered or selected card; elsewhere a click at
    // that place falls through to the later cases.
    const bool markVisible = m_list || m_hovered == index.row() || m_content.videoSelection().ids().contains(item.id);
    // The first match wins, so the controls come before the double click: a second click on the
    // mark toggles again and does not play.
    if (g.more.contains(point)) {
        showMenu(index.row(), viewport()->mapToGlobal(g.more.bottomLeft().toPoint()));
    } else if (markVisible && g.mark.contains(point)) {
        actions.toggle();
    } else if (m_hovered == index.row() && g.play.contains(point)) {
        actions.play();
    } else if (secondClick) {
        actions.play();
    } else {
        m_content.click(item.id, event->modifiers() & Qt::ControlModifier, event->modifiers() & Qt::ShiftModifier);
    }
}

void LibraryVideoView::changeEvent(QEvent* event)
{
    // Palette, style and font can change the drawing but are not part of `CardLook`, so the stored
    // pictures have to go.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange
        || event->type() == QEvent::FontChange) {
        m_cards.clear();
    }
    QListView::changeEvent(event);
}

void LibraryVideoView::leaveEvent(QEvent* event)
{
    setHovered(-1);
    QListView::leaveEvent(event);
}

bool LibraryVideoView::viewportEvent(QEvent* event)
{
    // The pointer usually leaves the viewport, not the frame around it, and those events arrive
    // here. Without this the last card would stay hovered.
    if (event->type() == QEvent::HoverLeave || event->type() == QEvent::Leave) {
        setHovered(-1);
    }
    return QListView::viewportEvent(event);
}

void LibraryVideoView::contextMenuEvent(QContextMenuEvent* event)
{
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid()) {
        showMenu(index.row(), event->globalPos());
    }
}

void LibraryVideoView::showMenu(int row, const QPoint& globalPos)
{
    const MediaLibraryItem* found = m_model->item(row);
    if (found == nullptr) {
        return;
    }
    // The menu runs its own event loop, during which the library may change, so it works on a copy
    // of the item.
    const MediaLibraryItem item = *found;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("LibraryVideoMenu"));
    DownloadVideoCard::buildMenu(menu, cardInputs(item), cardActions(item));
    menu.exec(globalPos);
}

} // namespace quorvel
