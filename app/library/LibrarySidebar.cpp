/*
 * Builds and paints a navigation column from a single Inputs value and turns clicks, keys, menus
 * and drops into calls of the closures in it. Rows are created, ordered and configured in
 * rebuild(), which runs at the end of the constructor and again on setInputs(). The selection is
 * not stored here: rows read it through a closure while painting, so a change has to be followed
 * by refreshRows(). Hover, drop target and focused entry are held by the sidebar as entries, not
 * widgets; rows report to it and read them back. Group changes are only requested, and show once
 * the host passes new inputs.
 */
#include "app/library/LibrarySidebar.h"

#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/library/LibraryGroupDragView.h"
#include "app/library/LibraryVideoDrag.h"
#include "platform/Strings.h"

#include <QContextMenuEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

constexpr int rowHeight = 32;

// Shared by rows and plain buttons so that both line up. The fixed parts take 43 pixels (10
// margin, 14 glyph, 9 gap, 10 margin), so a 160 wide row has its text at x 33 with 117 pixels
// left; a narrower rect is clamped to zero width instead of going negative.
void paintRowContent(QPainter& painter, const QRect& rect, const QString& symbol, const QString& title,
                     const QColor& symbolColor, const QColor& titleColor, bool semibold)
{
    // QRect::center() rounds down: a 32 high rect at top 0 has its centre at 15, which puts the
    // glyph from y 8.5 to 22.5.
    const QRectF glyph(rect.left() + 10, rect.center().y() - 7 + 0.5, 14, 14);
    Symbols::paint(painter, glyph, symbol, symbolColor, 14);
    painter.setFont(Theme::font(13, semibold ? QFont::DemiBold : QFont::Normal));
    painter.setPen(titleColor);
    const QRect text(rect.left() + 10 + 14 + 9, rect.top(), std::max(0, rect.width() - 10 - 14 - 9 - 10), rect.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, text.width()));
}

QColor withOpacity(QColor color, double opacity)
{
    color.setAlphaF(color.alphaF() * opacity);
    return color;
}

struct EntryLook {
    QString title;
    QString symbol;
};

// Fixed entries get localized titles; a group gets its own name and icon. A group id that is not
// in the list gives an empty title and symbol.
EntryLook lookOf(const LibrarySidebarSelection& entry, const QList<LibraryGroup>& groups)
{
    switch (entry.kind) {
    case LibrarySidebarSelection::Kind::all:
        return {localized(QStringLiteral("library_all")), QStringLiteral("square.grid.2x2")};
    case LibrarySidebarSelection::Kind::history:
        return {localized(QStringLiteral("play_history")), QStringLiteral("clock.arrow.circlepath")};
    case LibrarySidebarSelection::Kind::downloads:
        return {localized(QStringLiteral("download_tasks"), QStringLiteral("Downloads")), QStringLiteral("arrow.down.circle")};
    case LibrarySidebarSelection::Kind::ungrouped:
        return {localized(QStringLiteral("library_ungrouped")), QStringLiteral("tray")};
    case LibrarySidebarSelection::Kind::group:
        for (const LibraryGroup& group : groups) {
            if (group.id == entry.groupID) {
                return {group.name, LibraryGroup::rawValue(group.icon)};
            }
        }
        break;
    }
    return {};
}

} // namespace

// MARK: sidebar

LibrarySidebar::LibrarySidebar(Inputs inputs, QWidget* parent) : QWidget(parent), m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("LibrarySidebar"));
    setFixedWidth(180);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::color(ThemeColor::WindowBackground));
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_back = new LibrarySidebarButton(QStringLiteral("chevron.left"), localized(QStringLiteral("private_back")), this);
    m_back->setObjectName(QStringLiteral("private_back"));
    auto* backHolder = new QWidget(this);
    auto* backRow = new QVBoxLayout(backHolder);
    backRow->setContentsMargins(10, 10, 10, 8);
    backRow->addWidget(m_back);
    connect(m_back, &QAbstractButton::clicked, this, [this] {
        // The closure is copied before the call because it may lead to setInputs(), which would
        // otherwise destroy the function while it is still running. The other closure calls below
        // follow the same pattern.
        if (const auto leave = m_inputs.leavePrivate) {
            leave();
        }
    });
    column->addWidget(backHolder);
    // The holder carries the margins around the button, so rebuild() has to hide the holder, not
    // just the button, for the space to go away. The property is how it finds it again.
    m_back->setProperty("holder", QVariant::fromValue<QObject*>(backHolder));

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("LibrarySidebarList"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list = new QWidget(m_scroll);
    m_list->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(10, 10, 10, 10);
    m_rows->setSpacing(3);
    m_scroll->setWidget(m_list);
    column->addWidget(m_scroll, 1);

    // Only created here, as a child of the list; rebuild() puts it into the layout at the right
    // place.
    auto* sectionTitle = new QLabel(localized(QStringLiteral("library_groups")), m_list);
    sectionTitle->setObjectName(QStringLiteral("library_groups"));
    sectionTitle->setFont(Theme::font(TextStyle::Caption));
    // The layout adds its spacing of 3 on both sides, so it is taken off here: 15 + 3 gives 18
    // pixels above the title and 2 + 3 gives 5 below.
    sectionTitle->setContentsMargins(10, 18 - 3, 10, 5 - 3);
    QPalette secondary = sectionTitle->palette();
    secondary.setColor(QPalette::WindowText, Theme::color(ThemeColor::Secondary));
    sectionTitle->setPalette(secondary);
    m_sectionTitle = sectionTitle;

    auto* bottom = new QWidget(this);
    auto* bottomColumn = new QVBoxLayout(bottom);
    bottomColumn->setContentsMargins(10, 16, 10, 10);
    bottomColumn->setSpacing(3);
    m_create = new LibrarySidebarButton(QStringLiteral("plus"), localized(QStringLiteral("library_group_new")), bottom);
    m_create->setObjectName(QStringLiteral("library_group_new"));
    connect(m_create, &QAbstractButton::clicked, this, [this] {
        if (const auto create = m_inputs.create) {
            create();
        }
    });
    bottomColumn->addWidget(m_create);
    m_lock = new LibrarySidebarButton(QStringLiteral("lock.fill"), localized(QStringLiteral("private_lock")), bottom);
    m_lock->setObjectName(QStringLiteral("private_lock"));
    connect(m_lock, &QAbstractButton::clicked, this, [this] {
        if (const auto lock = m_inputs.lockPrivate) {
            lock();
        }
    });
    bottomColumn->addWidget(m_lock);
    column->addWidget(bottom);

    // Must stay last: rebuild() uses the rows layout, the section title and all three buttons.
    rebuild();
}

// Rows whose entry is still present are reused, which is what keeps keyboard focus and hover
// across an update.
void LibrarySidebar::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    rebuild();
}

// A repaint is enough, since rows ask for this flag each time they work out their colours.
void LibrarySidebar::setIncreasedContrast(bool on)
{
    m_increasedContrast = on;
    refreshRows();
}

// Asks the host on each call, so the answer is current. Without a selection closure nothing is
// selected.
std::optional<LibrarySidebarSelection> LibrarySidebar::selection() const
{
    return m_inputs.selection ? m_inputs.selection() : std::nullopt;
}

// This order drives both the layout of the rows and the arrow keys, so the two cannot drift apart.
// With history and downloads off and groups A and B it is all, ungrouped, A, B. It has at least
// two entries, which the clamping in moveFocus() and navigateRows() relies on.
QList<LibrarySidebarSelection> LibrarySidebar::navigationOrder(const QList<LibraryGroup>& groups, bool showsHistory,
                                                                bool showsDownloads)
{
    QList<Selection> order{Selection::all()};
    if (showsHistory) {
        order << Selection::history();
    }
    if (showsDownloads) {
        order << Selection::downloads();
    }
    order << Selection::ungrouped();
    for (const LibraryGroup& group : groups) {
        order << Selection::group(group.id);
    }
    return order;
}

QList<LibrarySidebarSelection> LibrarySidebar::navigationOrder() const
{
    return navigationOrder(m_inputs.groups, m_inputs.showsHistory, m_inputs.showsDownloads);
}

QList<QUuid> LibrarySidebar::groupIDs() const
{
    QList<QUuid> ids;
    for (const LibraryGroup& group : m_inputs.groups) {
        ids << group.id;
    }
    return ids;
}

// Returns a copy, so the result stays valid if the inputs are replaced while a callback is using
// it.
std::optional<LibraryGroup> LibrarySidebar::group(const QUuid& id) const
{
    for (const LibraryGroup& group : m_inputs.groups) {
        if (group.id == id) {
            return group;
        }
    }
    return std::nullopt;
}

// Brings the widgets in line with the inputs in three passes: reuse or create a row for each
// entry, lay them out afresh, then set looks and drag handles. Safe to repeat, as nothing is added
// twice.
void LibrarySidebar::rebuild()
{
    const QList<Selection> order = navigationOrder();
    QList<QPair<Selection, QPointer<LibrarySidebarRow>>> kept;
    for (const Selection& entry : order) {
        LibrarySidebarRow* existing = row(entry);
        if (existing == nullptr) {
            existing = new LibrarySidebarRow(*this, entry, m_list);
        }
        kept << qMakePair(entry, QPointer<LibrarySidebarRow>(existing));
    }
    for (const auto& [entry, old] : m_entryRows) {
        // Hidden at once because deletion is deferred; until then the row is still a child of the
        // list and would stay on screen.
        if (old && !order.contains(entry)) {
            // Later: the row may be the one whose event is running.
            old->hide();
            old->deleteLater();
        }
    }
    m_entryRows = kept;

    // Deleting a layout item leaves its widget alone, so this empties the layout, including the
    // stretch of the previous pass, without losing the rows being reused.
    while (m_rows->count() > 0) {
        delete m_rows->takeAt(0);
    }
    for (const auto& [entry, rowWidget] : m_entryRows) {
        // The title goes in front of the first group only; once it is in the layout, indexOf() is
        // no longer negative.
        if (entry.kind == Selection::Kind::group && m_rows->indexOf(m_sectionTitle) < 0) {
            m_rows->addWidget(m_sectionTitle);
        }
        m_rows->addWidget(rowWidget);
    }
    // With no groups the title still appears, below the fixed entries.
    if (m_rows->indexOf(m_sectionTitle) < 0) {
        m_rows->addWidget(m_sectionTitle);
    }
    m_rows->addStretch(1);

    const QList<QUuid> ids = groupIDs();
    for (const auto& [entry, rowWidget] : m_entryRows) {
        const EntryLook look = lookOf(entry, m_inputs.groups);
        rowWidget->setLook(look.title, look.symbol);
        rowWidget->setAcceptDrops(rowWidget->acceptsVideos());
        if (entry.kind != Selection::Kind::group) {
            continue;
        }
        // Without its drag view a group row cannot be dragged or reordered by hand, but it is
        // still a normal row that can be clicked.
        if (!m_inputs.available) {
            rowWidget->setDragView(nullptr);
            continue;
        }
        // An existing view is kept and only gets a new configuration.
        if (rowWidget->dragView() == nullptr) {
            rowWidget->setDragView(new LibraryGroupDragView(rowWidget, rowWidget));
        }
        const QUuid id = entry.groupID;
        const int index = int(ids.indexOf(id));
        // The handle's closures are kept by the drag view, so they hold the sidebar weakly and do
        // nothing once it is gone.
        QPointer<LibrarySidebar> self(this);
        LibraryGroupDragHandle handle;
        handle.id = id;
        handle.scope = m_dragScope;
        handle.title = look.title;
        handle.icon = look.symbol;
        handle.available = m_inputs.available;
        // Focus is asked for explicitly here, unlike in the row's own click handler, because the
        // drag view lies over the row and takes its input.
        handle.select = [self, entry] {
            if (self) {
                self->choose(entry, true);
            }
        };
        handle.navigate = [self, entry](int offset) {
            if (self) {
                self->navigateRows(offset, entry);
            }
        };
        handle.place = [self, id](const QUuid& dragged, bool after) {
            return self && self->placeGroup(dragged, id, after);
        };
        // A direction is left empty when there is no neighbour on that side. Of three groups the
        // first gets only down, the middle one both and the last only up; a single group gets
        // neither.
        if (index > 0) {
            handle.up = [self, id] {
                if (self) {
                    self->shiftGroup(id, -1);
                }
            };
        }
        if (index >= 0 && index < ids.size() - 1) {
            handle.down = [self, id] {
                if (self) {
                    self->shiftGroup(id, 1);
                }
            };
        }
        // The group is looked up when the action runs, so the host receives its current name and
        // icon, and nothing happens if it has been removed since.
        handle.edit = [self, id] {
            if (self) {
                if (const auto found = self->group(id); found && self->m_inputs.rename) {
                    const auto rename = self->m_inputs.rename;
                    rename(*found);
                }
            }
        };
        handle.remove = [self, id] {
            if (self) {
                if (const auto found = self->group(id); found && self->m_inputs.remove) {
                    const auto remove = self->m_inputs.remove;
                    remove(*found);
                }
            }
        };
        rowWidget->dragView()->setConfiguration(handle);
    }

    // The private variant has no flag of its own: the presence of each closure decides whether its
    // button is shown.
    const bool privateVariant = bool(m_inputs.leavePrivate);
    if (auto* holder = qobject_cast<QWidget*>(m_back->property("holder").value<QObject*>())) {
        holder->setVisible(privateVariant);
    }
    m_lock->setVisible(bool(m_inputs.lockPrivate));
    m_create->setEnabled(m_inputs.available);
    refreshRows();
}

void LibrarySidebar::refreshRows()
{
    for (const auto& [entry, rowWidget] : m_entryRows) {
        if (rowWidget) {
            rowWidget->update();
        }
    }
}

// Gives null for an entry that is not shown, and also when the row widget has been destroyed, in
// which case rebuild() makes a new one.
LibrarySidebarRow* LibrarySidebar::row(const Selection& selection) const
{
    for (const auto& [entry, rowWidget] : m_entryRows) {
        if (entry == selection) {
            return rowWidget;
        }
    }
    return nullptr;
}

LibraryGroupDragView* LibrarySidebar::dragView(const QUuid& group) const
{
    LibrarySidebarRow* found = row(Selection::group(group));
    return found ? found->dragView() : nullptr;
}

// An empty selection equals no entry, so then no row is drawn as selected.
bool LibrarySidebar::isSelected(const Selection& entry) const { return selection() == entry; }

// The repaint comes after the call so that rows read the new value back through the selection
// closure. If the host does not take the value, the old selection stays drawn.
void LibrarySidebar::setSelectionValue(const Selection& selection)
{
    if (const auto set = m_inputs.setSelection) {
        set(selection);
    }
    refreshRows();
}

void LibrarySidebar::choose(const Selection& entry, bool focus)
{
    if (focus) {
        setFocusedRow(entry);
    }
    setSelectionValue(entry);
}

// Holding one target for the whole column means at most one row is highlighted; all rows repaint
// because both the old and the new one change.
void LibrarySidebar::setDropTarget(const std::optional<Selection>& target)
{
    m_dropTarget = target;
    refreshRows();
}

void LibrarySidebar::setHovered(const std::optional<Selection>& target)
{
    m_hovered = target;
    refreshRows();
}

// Passing nothing only forgets the entry; it does not take keyboard focus away from a widget.
void LibrarySidebar::setFocusedRow(const std::optional<Selection>& focused)
{
    // Stored before setFocus() because that call can reach the row's focusInEvent(), which
    // compares against this value and would otherwise call back in here.
    m_focusedRow = focused;
    if (!focused) {
        return;
    }
    if (LibrarySidebarRow* target = row(*focused)) {
        // The drag view covers a group row, so where there is one it is the widget that has to
        // receive the keys.
        QWidget* taker = target->dragView() ? static_cast<QWidget*>(target->dragView()) : target;
        if (!taker->hasFocus()) {
            taker->setFocus(Qt::OtherFocusReason);
        }
    }
}

// Starts from the focused row, else from the selection, else from the first entry, and selects
// where it lands. Moves stop at the ends: with four entries, +1 from index 3 stays at 3.
void LibrarySidebar::moveFocus(int offset)
{
    const QList<Selection> order = navigationOrder();
    const Selection current = m_focusedRow.value_or(selection().value_or(Selection::all()));
    qsizetype index = order.indexOf(current);
    // The remembered entry may have left the list; counting then starts at the top, so a step down
    // lands on index 1.
    if (index < 0) {
        index = 0;
    }
    index = std::clamp<qsizetype>(index + offset, 0, order.size() - 1);
    const Selection target = order.at(index);
    setFocusedRow(target);
    setSelectionValue(target);
    if (LibrarySidebarRow* shown = row(target)) {
        m_scroll->ensureWidgetVisible(shown, 0, 0);
    }
}

// Like moveFocus(), but counts from the entry the caller names instead of the remembered one, and
// does nothing if that entry is no longer listed.
void LibrarySidebar::navigateRows(int offset, const Selection& from)
{
    const QList<Selection> order = navigationOrder();
    const qsizetype index = order.indexOf(from);
    if (index < 0) {
        return;
    }
    const Selection target = order.at(std::clamp<qsizetype>(index + offset, 0, order.size() - 1));
    setFocusedRow(target);
    setSelectionValue(target);
}

// Moves one group next to another and hands the complete new order to the host. False means
// nothing was changed here: groups unavailable, an unknown or identical id, no reorder closure, or
// the host refused.
bool LibrarySidebar::placeGroup(const QUuid& dragged, const QUuid& reference, bool after)
{
    if (!m_inputs.available || dragged == reference || !group(dragged)) {
        return false;
    }
    QList<QUuid> ids = groupIDs();
    ids.removeAll(dragged);
    // Looked up after the removal, since removing an earlier id shifts the reference. Moving A
    // after C in A, B, C leaves B, C with C at 1, so A goes in at 2 and gives B, C, A.
    const qsizetype index = ids.indexOf(reference);
    if (index < 0) {
        return false;
    }
    ids.insert(index + (after ? 1 : 0), dragged);
    const auto reorder = m_inputs.reorder;
    return reorder && reorder(ids);
}

// Swaps the group with its neighbour; at either end it returns without calling the host. Callers
// pass -1 or 1.
void LibrarySidebar::shiftGroup(const QUuid& id, int offset)
{
    if (!m_inputs.available) {
        return;
    }
    QList<QUuid> ids = groupIDs();
    const qsizetype index = ids.indexOf(id);
    if (index < 0) {
        return;
    }
    const qsizetype neighbour = index + offset;
    if (neighbour < 0 || neighbour >= ids.size()) {
        return;
    }
    ids.swapItemsAt(index, neighbour);
    if (const auto reorder = m_inputs.reorder) {
        reorder(ids);
    }
}

// Takes a drop only if it carries exactly one item. The answer is about accepting the drop, not
// about the move: that runs later and its own result is not used.
bool LibrarySidebar::dropVideos(const QMimeData* data, const std::optional<QUuid>& group)
{
    if (!m_inputs.available || LibraryGroupDragView::itemCount(data) != 1) {
        return false;
    }
    const std::optional<LibraryVideoDrag> payload = LibraryVideoDrag::fromMimeData(data);
    if (payload) {
        // After the drop returns, like a payload that loads later; the group is the one dropped on.
        QPointer<LibrarySidebar> self(this);
        const QSet<QUuid> ids = payload->ids;
        // The sidebar is the timer's context, so a pending move is dropped if it is destroyed
        // first. The move closure is read when the timer fires, so inputs set in the meantime
        // apply.
        QTimer::singleShot(0, this, [self, ids, group] {
            if (self && self->m_inputs.move) {
                const auto move = self->m_inputs.move;
                move(ids, group);
            }
        });
    }
    return true;
}

// Also names each action after its string key, which lets it be found by object name. The actions
// keep their own copy of the group and stay valid if the inputs change while the menu is open.
void LibrarySidebar::fillGroupContextMenu(QMenu& menu, const LibraryGroup& group)
{
    const QList<QUuid> ids = groupIDs();
    const QUuid id = group.id;
    QPointer<LibrarySidebar> self(this);
    auto add = [&](const QString& key, std::function<void()> action, bool enabled) {
        QAction* item = menu.addAction(localized(key));
        item->setObjectName(key);
        item->setEnabled(enabled);
        connect(item, &QAction::triggered, this, [self, action] {
            if (self) {
                action();
            }
        });
    };
    // The first group cannot go up and the last cannot go down; a single group is both, so both
    // moves are disabled. Edit and remove do not depend on availability.
    const bool first = !ids.isEmpty() && ids.first() == id;
    const bool last = !ids.isEmpty() && ids.last() == id;
    add(QStringLiteral("library_group_move_up"), [this, id] { shiftGroup(id, -1); }, m_inputs.available && !first);
    add(QStringLiteral("library_group_move_down"), [this, id] { shiftGroup(id, 1); }, m_inputs.available && !last);
    menu.addSeparator();
    add(QStringLiteral("library_group_edit"), [this, group] {
        if (const auto rename = m_inputs.rename) {
            rename(group);
        }
    }, true);
    add(QStringLiteral("library_group_remove"), [this, group] {
        if (const auto remove = m_inputs.remove) {
            remove(group);
        }
    }, true);
}

void LibrarySidebar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        moveFocus(event->key() == Qt::Key_Down ? 1 : -1);
        return;
    }
    QWidget::keyPressEvent(event);
}

// MARK: rows

LibrarySidebarRow::LibrarySidebarRow(LibrarySidebar& sidebar, const LibrarySidebarSelection& entry, QWidget* parent)
    : QAbstractButton(parent), m_sidebar(sidebar), m_entry(entry)
{
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    // No focus request is needed: with StrongFocus, Qt has already given the row focus on the
    // click.
    connect(this, &QAbstractButton::clicked, this, [this] { m_sidebar.choose(m_entry, false); });
}

// The title is also stored as the button's text, which is where paintEvent() takes it from. The
// tooltip shows it in full when the drawn text is elided.
void LibrarySidebarRow::setLook(const QString& title, const QString& symbol)
{
    m_symbol = symbol;
    setText(title);
    setToolTip(title);
    setAccessibleName(title);
    const QString kind = m_entry.kind == LibrarySidebarSelection::Kind::group ? QStringLiteral("group")
                                                                               : QStringLiteral("entry");
    setObjectName(QStringLiteral("LibrarySidebarRow_") + kind);
    update();
}

bool LibrarySidebarRow::acceptsVideos() const
{
    return m_entry.kind == LibrarySidebarSelection::Kind::ungrouped || m_entry.kind == LibrarySidebarSelection::Kind::group;
}

LibraryGroupDragView* LibrarySidebarRow::dragView() const { return m_dragView; }

// Replaces the overlay; null just removes it. The old view is hidden now and deleted later, since
// it may be the one whose event is being handled.
void LibrarySidebarRow::setDragView(LibraryGroupDragView* view)
{
    if (m_dragView == view) {
        return;
    }
    if (m_dragView) {
        m_dragView->hide();
        m_dragView->deleteLater();
    }
    m_dragView = view;
    if (view) {
        // The view is not in a layout, so it is sized by hand here and again in resizeEvent(). A
        // child added to a visible parent also needs show() to appear.
        view->setGeometry(rect());
        view->show();
        view->raise();
    }
}

void LibrarySidebarRow::resizeEvent(QResizeEvent* event)
{
    QAbstractButton::resizeEvent(event);
    if (m_dragView) {
        m_dragView->setGeometry(rect());
    }
}

QSize LibrarySidebarRow::sizeHint() const { return {160, rowHeight}; }

// Selection and drop target share one accent fill and win over hover. Increased contrast doubles
// the fill from 0.11 to 0.22; hover stays at 0.04.
QColor LibrarySidebarRow::backgroundColor() const
{
    const bool selected = m_sidebar.isSelected(m_entry);
    const bool target = m_sidebar.dropTarget() == m_entry;
    if (selected || target) {
        return withOpacity(Theme::color(ThemeColor::Accent), m_sidebar.increasedContrast() ? 0.22 : 0.11);
    }
    if (m_sidebar.hovered() == m_entry) {
        return withOpacity(Theme::color(ThemeColor::Primary), 0.04);
    }
    return Qt::transparent;
}

// The drop target's border wins over that of the selection, which is only drawn with increased
// contrast. Otherwise the opacity of 0 means no border.
QColor LibrarySidebarRow::borderColor() const
{
    double opacity = 0;
    if (m_sidebar.dropTarget() == m_entry) {
        opacity = 0.65;
    } else if (m_sidebar.isSelected(m_entry) && m_sidebar.increasedContrast()) {
        opacity = 0.5;
    }
    return withOpacity(Theme::color(ThemeColor::Accent), opacity);
}

void LibrarySidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = m_sidebar.isSelected(m_entry);
    QPainterPath shape;
    // Inset by half a pixel so that the 1 pixel pen falls on whole pixels and is not cut off at
    // the widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
    const QColor fill = backgroundColor();
    if (fill.alpha() > 0) {
        painter.fillPath(shape, fill);
    }
    const QColor border = borderColor();
    if (border.alpha() > 0) {
        painter.setPen(QPen(border, 1));
        painter.drawPath(shape);
    }
    const QColor accent = Theme::color(ThemeColor::Accent);
    paintRowContent(painter, rect(), m_symbol, text(), selected ? accent : Theme::color(ThemeColor::Secondary),
                    selected ? accent : Theme::color(ThemeColor::Primary), selected);
    // Focus on the drag view counts as the row's own, since setFocusedRow() hands it there. The
    // ring is drawn last, on top of any border.
    if (hasFocus() || (m_dragView && m_dragView->hasFocus())) {
        painter.setPen(QPen(withOpacity(accent, 0.5), 1));
        painter.drawPath(shape);
    }
}

void LibrarySidebarRow::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_sidebar.setHovered(m_entry);
}

void LibrarySidebarRow::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    // Cleared only while it is still this row's, so a hover already reported by another row is not
    // wiped out.
    if (m_sidebar.hovered() == m_entry) {
        m_sidebar.setHovered(std::nullopt);
    }
}

// Records focus that came from Tab or a click instead of through the sidebar. For a group row
// setFocusedRow() then passes the focus on to the drag view.
void LibrarySidebarRow::focusInEvent(QFocusEvent* event)
{
    QAbstractButton::focusInEvent(event);
    if (m_sidebar.focusedRow() != m_entry) {
        m_sidebar.setFocusedRow(m_entry);
    }
    update();
}

void LibrarySidebarRow::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        m_sidebar.moveFocus(event->key() == Qt::Key_Down ? 1 : -1);
        return;
    }
    // Swallowed because QAbstractButton uses the arrow keys to move focus between buttons, which
    // would part the focus from the selection.
    if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void LibrarySidebarRow::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_entry.kind != LibrarySidebarSelection::Kind::group) {
        QAbstractButton::contextMenuEvent(event);
        return;
    }
    for (const LibraryGroup& group : m_sidebar.inputs().groups) {
        if (group.id == m_entry.groupID) {
            QMenu menu(this);
            menu.setObjectName(QStringLiteral("LibraryGroupContextMenu"));
            m_sidebar.fillGroupContextMenu(menu, group);
            menu.exec(event->globalPos());
            // Leaving the loop here matters: exec() runs an event loop in which the inputs may be
            // replaced, so the list must not be iterated any further.
            break;
        }
    }
    event->accept();
}

void LibrarySidebarRow::videoDragEnter(QDragEnterEvent* event)
{
    if (!acceptsVideos() || !event->mimeData()->hasFormat(LibraryVideoDrag::libraryVideo())) {
        event->ignore();
        return;
    }
    // Availability can change during a drag, so a highlight this row set earlier is taken back
    // before refusing.
    if (!m_sidebar.inputs().available) {
        if (m_sidebar.dropTarget() == m_entry) {
            m_sidebar.setDropTarget(std::nullopt);
        }
        event->ignore();
        return;
    }
    m_sidebar.setDropTarget(m_entry);
    event->acceptProposedAction();
}

void LibrarySidebarRow::videoDragLeave()
{
    if (m_sidebar.dropTarget() == m_entry) {
        m_sidebar.setDropTarget(std::nullopt);
    }
}

void LibrarySidebarRow::videoDrop(QDropEvent* event)
{
    // Qt sends no leave event after a drop, so the highlight has to be cleared here, whether or
    // not the drop is taken.
    videoDragLeave();
    const std::optional<QUuid> group =
        m_entry.kind == LibrarySidebarSelection::Kind::group ? std::optional<QUuid>(m_entry.groupID) : std::nullopt;
    // Entries that are neither a group nor ungrouped stop at the first check, so an empty group
    // reaching dropVideos() means ungrouped.
    if (acceptsVideos() && m_sidebar.dropVideos(event->mimeData(), group)) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void LibrarySidebarRow::dragEnterEvent(QDragEnterEvent* event) { videoDragEnter(event); }

// Checks the same conditions again on each move, since the groups may become unavailable while the
// pointer is over the row.
void LibrarySidebarRow::dragMoveEvent(QDragMoveEvent* event)
{
    if (acceptsVideos() && event->mimeData()->hasFormat(LibraryVideoDrag::libraryVideo()) && m_sidebar.inputs().available) {
        event->acceptProposedAction();
    } else {
        event->ignore();
    }
}

void LibrarySidebarRow::dragLeaveEvent(QDragLeaveEvent*) { videoDragLeave(); }

void LibrarySidebarRow::dropEvent(QDropEvent* event) { videoDrop(event); }

// MARK: plain buttons

LibrarySidebarButton::LibrarySidebarButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol)
{
    setText(title);
    setMinimumHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Focus by Tab only, so clicking one of these buttons leaves keyboard focus on the current
    // row.
    setFocusPolicy(Qt::TabFocus);
}

QSize LibrarySidebarButton::sizeHint() const { return {160, rowHeight}; }

void LibrarySidebarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Set once for the whole painter, so glyph and title fade together when the button is
    // disabled.
    painter.setOpacity(isEnabled() ? 1.0 : 0.4);
    paintRowContent(painter, rect(), m_symbol, text(), Theme::color(ThemeColor::Secondary),
                    Theme::color(ThemeColor::Primary), false);
}

} // namespace quorvel
