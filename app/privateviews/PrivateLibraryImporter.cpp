/*
 * Draws the import sheet and passes what the user does in it to the model. A tick, an edit in the
 * search field or a click on a button changes PrivateLibraryImporterModel, whose changed signal
 * runs refresh, and refresh copies the model's state back into the widgets and the list. The rows
 * keep no ticks of their own: the delegate reads them through Rows from the model and writes them
 * back the same way. The move button first raises an alert, whose answer either confirms the move
 * or drops the request. The sheet closes when the model emits dismissRequested.
 */
#include "app/privateviews/PrivateLibraryImporter.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/SmallWidgets.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/library/DownloadVideoCard.h"
#include "app/privateviews/PrivateViewParts.h"
#include "platform/Strings.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Takes the widget's palette by value and changes WindowText alone, the role a QLabel draws its
// text with, so the other roles stay as the widget had them.
QPalette secondary(QPalette palette)
{
    palette.setColor(QPalette::WindowText, Theme::color(ThemeColor::Secondary));
    return palette;
}

constexpr int rowMargin = 6;   // left and right
constexpr int rowPadding = 5;  // top and bottom
constexpr int rowSpacing = 10; // between the box, the symbol, the name and the size
constexpr int symbolSize = 14;

} // namespace

// The listed videos for the view. A new list (other videos, another order) resets the view; the
// same list only repaints the rows on screen, which then ask the model about themselves.
class PrivateLibraryImporter::Rows : public QAbstractListModel {
public:
    // Carries the size as finished text, because DisplayRole is already taken by the name.
    static constexpr int sizeRole = Qt::UserRole + 1;

    Rows(PrivateLibraryImporterModel& model, QObject* parent) : QAbstractListModel(parent), m_model(model) {}

    // Runs on each changed signal of the model, so also after each tick. A reset there would lose
    // the scroll position and the current row; that is why the ids are compared in order first.
    void show(QList<MediaLibraryItem> listed)
    {
        bool same = listed.size() == m_items.size();
        // The test of same comes before the indexing: with lists of different lengths the loop
        // never starts, so m_items is not read past its end.
        for (qsizetype i = 0; same && i < listed.size(); ++i) {
            same = listed[i].id == m_items[i].id;
        }
        if (!same) {
            beginResetModel();
            m_items = std::move(listed);
            endResetModel();
            return;
        }
        // Equal ids do not mean equal contents: a name or size may have changed, so the new items
        // are stored before the rows repaint.
        m_items = std::move(listed);
        // An empty list has no first or last index to report.
        if (!m_items.isEmpty()) {
            emit dataChanged(index(0), index(int(m_items.size()) - 1));
        }
    }

    // The pointer leads into m_items and holds only until the next show(). An invalid index or a
    // row past the end gives null, which the callers test.
    const MediaLibraryItem* item(const QModelIndex& index) const
    {
        return index.isValid() && index.row() < m_items.size() ? &m_items[index.row()] : nullptr;
    }

    // A flat list: a valid parent is a row, and rows have no children.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_items.size()); }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const MediaLibraryItem* video = item(index);
        if (!video) {
            return {};
        }
        switch (role) {
        case Qt::DisplayRole: return video->name;
        case Qt::ToolTipRole: return m_model.rowHelp(*video);
        case Qt::CheckStateRole: return m_model.isSelected(video->id) ? Qt::Checked : Qt::Unchecked;
        // A size of zero counts as unknown and gives an empty value; the delegate reads it as an
        // empty string and lets the name take that space.
        case sizeRole: return video->size ? DownloadVideoCard::sizeText(video->size) : QVariant();
        default: return {};
        }
    }

    // Enabled is worked out anew at each call, so a video that becomes busy greys out at its next
    // repaint without any stored state.
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        const MediaLibraryItem* video = item(index);
        if (!video) {
            return Qt::NoItemFlags;
        }
        // A selected row stays enabled, so that it can be turned off.
        return m_model.rowEnabled(video->id) ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
    }

    // Checks the flags again, since the row may have stopped being movable after it was last
    // painted.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        const MediaLibraryItem* video = item(index);
        if (!video || role != Qt::CheckStateRole || !(flags(index) & Qt::ItemIsEnabled)) {
            return false;
        }
        // The model stores the id before it emits changed. That signal runs refresh and show(),
        // which replaces m_items, so video must not be used after this call.
        m_model.setSelected(video->id, value.value<Qt::CheckState>() == Qt::Checked);
        return true;
    }

private:
    PrivateLibraryImporterModel& m_model;
    QList<MediaLibraryItem> m_items;
};

// One row as the sheet drew it with widgets: the box, the film symbol, the name on one line and
// the size in the caption font and the secondary colour. A click anywhere on the row, or the
// space bar on the current one, toggles it.
class PrivateLibraryImporter::RowDelegate : public QStyledItemDelegate {
public:
    // The list is the parent and so deletes the delegate, which keeps m_list valid for as long as
    // the delegate is used.
    explicit RowDelegate(QListView& list) : QStyledItemDelegate(&list), m_list(list) {}

    // The parts of a row in the coordinates of the rectangle given to layout. The size stays a
    // null rectangle when there is no size text.
    struct Geometry {
        QRect box;
        QRect symbol;
        QRect name;
        QRect size;
    };

    // Used by both paint and helpEvent, so the area that answers with the name is exactly where
    // the name is drawn. The box and symbol are placed from the left, the size from the right, and
    // the name gets what remains.
    Geometry layout(const QRect& rect, const QString& sizeText) const
    {
        const QRect content = rect.adjusted(rowMargin, rowPadding, -rowMargin, -rowPadding);
        const QStyle* style = m_list.style();
        const QSize indicator(style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &m_list),
                              style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &m_list));
        Geometry g;
        g.box = QRect(QPoint(content.left(), content.center().y() - indicator.height() / 2), indicator);
        // QRect::right() is the last pixel inside, hence the + 1. With a row starting at 0 and a
        // box 16 wide, the box covers 6 to 21, the symbol 32 to 45, and the name starts at 56.
        g.symbol = QRect(QPoint(g.box.right() + 1 + rowSpacing, content.center().y() - symbolSize / 2 + 1),
                         QSize(symbolSize, symbolSize));
        int right = content.right();
        if (!sizeText.isEmpty()) {
            const int width = QFontMetrics(Theme::font(TextStyle::Caption)).horizontalAdvance(sizeText);
            g.size = QRect(right - width + 1, content.top(), width, content.height());
            // With content ending at 485 and a size text 50 wide, the size covers 436 to 485 and
            // the name ends at 425, leaving 10 free pixels between them.
            right = g.size.left() - 1 - rowSpacing;
        }
        g.name = QRect(QPoint(g.symbol.right() + 1 + rowSpacing, content.top()), QPoint(right, content.bottom()));
        return g;
    }

    // The height must not depend on the row, because the list is set to uniform item sizes and
    // applies one measured height to them all. With a 16 pixel box and 17 pixel text it is 17 + 2
    // * 5 = 27. The width is left at 0, as the name is elided to whatever the row offers.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        const QStyle* style = m_list.style();
        const int box = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &m_list);
        const int text = std::max(QFontMetrics(option.font).height(), QFontMetrics(Theme::font(TextStyle::Caption)).height());
        return {0, std::max({box, text, symbolSize}) + 2 * rowPadding};
    }

    // Paints the whole row without the base class, so no selection background or focus frame
    // appears.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const bool enabled = option.state & QStyle::State_Enabled;
        const QString sizeText = index.data(Rows::sizeRole).toString();
        const Geometry g = layout(option.rect, sizeText);
        // The painter is shared with the other rows; font and pen are put back by the restore at
        // the end.
        painter->save();

        QStyleOptionButton box;
        box.rect = g.box;
        box.palette = option.palette;
        box.state = (enabled ? QStyle::State_Enabled : QStyle::State_None)
            | (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On : QStyle::State_Off);
        m_list.style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, &m_list);

        // The symbol is rendered for the pixel ratio of the device being painted on, so it stays
        // sharp on scaled screens.
        const qreal ratio = painter->device()->devicePixelRatioF();
        QPixmap film = Symbols::pixmap(QStringLiteral("film"), symbolSize, Theme::color(ThemeColor::Secondary), ratio);
        if (!enabled) {
            QStyleOption disabled;
            disabled.palette = option.palette;
            // The style makes the greyed version from the finished pixmap, so the symbol matches
            // the look of other disabled icons.
            film = m_list.style()->generatedIconPixmap(QIcon::Disabled, film, &disabled);
        }
        painter->drawPixmap(g.symbol, film);

        const QPalette::ColorGroup group = enabled ? QPalette::Active : QPalette::Disabled;
        painter->setFont(option.font);
        painter->setPen(option.palette.color(group, QPalette::Text));
        const QString name = index.data(Qt::DisplayRole).toString();
        // A name too long for its rectangle ends in an ellipsis; helpEvent shows it in full.
        painter->drawText(g.name, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          QFontMetrics(option.font).elidedText(name, Qt::ElideRight, g.name.width()));
        if (!sizeText.isEmpty()) {
            painter->setFont(Theme::font(TextStyle::Caption));
            painter->setPen(Theme::color(ThemeColor::Secondary));
            painter->drawText(g.size, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, sizeText);
        }
        painter->restore();
    }

    // The view offers mouse and key events on a row here. True means the event was used. The
    // position is not compared with the box, which is what makes the whole row clickable. A row
    // that is neither ticked nor movable ignores everything.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem&, const QModelIndex& index) override
    {
        if (!(model->flags(index) & Qt::ItemIsEnabled)) {
            return false;
        }
        bool toggles = false;
        if (event->type() == QEvent::MouseButtonRelease) {
            toggles = static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton;
        } else if (event->type() == QEvent::MouseButtonDblClick) {
            return true; // the second click of a double click already toggled
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            toggles = key == Qt::Key_Space || key == Qt::Key_Select;
        }
        if (!toggles) {
            return false;
        }
        // The new state is the opposite of what the model says now. Nothing is repainted here:
        // setData changes the model, and its changed signal leads to the repaint.
        const bool on = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        return model->setData(index, on ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }

    // The event position and option.rect are both in viewport coordinates, so they can be compared
    // directly. Other help events go to the base class.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        if (event->type() != QEvent::ToolTip) {
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }
        // Over the name, the name itself; elsewhere the row's own help.
        const Geometry g = layout(option.rect, index.data(Rows::sizeRole).toString());
        // The name may be elided, so its full text is shown over it. The row's own help gives the
        // busy text when the video may not move now.
        const QString text = g.name.contains(event->pos()) ? index.data(Qt::DisplayRole).toString()
                                                          : index.data(Qt::ToolTipRole).toString();
        QToolTip::showText(event->globalPos(), text, view);
        return true;
    }

private:
    QListView& m_list;
};

PrivateLibraryImporter::PrivateLibraryImporter(PrivateSpaceAccess space, QWidget* parent)
    : QDialog(parent), m_model(std::move(space))
{
    // Blocks the window the sheet belongs to, while the application's other windows stay usable.
    setWindowModality(Qt::WindowModal);
    setFixedSize(540, 440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    column->addWidget(makeSymbolLabel(QStringLiteral("lock.rectangle.stack"),
                                      localized(QStringLiteral("private_library_import_title")), TextStyle::Headline,
                                      Theme::color(ThemeColor::Primary), this));
    auto* hint = new QLabel(localized(QStringLiteral("private_library_import_hint")), this);
    hint->setWordWrap(true);
    hint->setFont(Theme::font(TextStyle::Callout));
    hint->setPalette(secondary(hint->palette()));
    column->addWidget(hint);

    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("library_search"));
    m_search->setPlaceholderText(localized(QStringLiteral("library_search")));
    // textEdited fires for the user's edits only, so the setText in refresh does not come back
    // here as a new search.
    connect(m_search, &QLineEdit::textEdited, this, [this](const QString& text) { m_model.setSearch(text); });
    column->addWidget(m_search);

    m_body = new QStackedWidget(this);
    m_list = new QListView(m_body);
    m_list->setObjectName(QStringLiteral("videos"));
    // The choice is the set of ticks in the model; a selection in the view would be a second,
    // competing one. The current row still exists for the space bar.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Lets the view measure one row instead of the whole library, which relies on
    // RowDelegate::sizeHint giving the same height for each row.
    m_list->setUniformItemSizes(true);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // HexArgb writes the alpha too, so a translucent theme colour survives the trip through the
    // style sheet.
    m_list->setStyleSheet(QStringLiteral("QListView { background: %1; border-radius: 8px; border: none; }")
                              .arg(Theme::color(ThemeColor::ControlBackground).name(QColor::HexArgb)));
    m_rows = new Rows(m_model, m_list);
    m_list->setModel(m_rows);
    // A view does not take ownership of its model or delegate; both have the list as parent and
    // are deleted with it.
    m_list->setItemDelegate(new RowDelegate(*m_list));
    m_empty = new QLabel(m_body);
    m_empty->setObjectName(QStringLiteral("empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setPalette(secondary(m_empty->palette()));
    m_body->addWidget(m_list);
    m_body->addWidget(m_empty);
    // The stretch gives the list or the empty text the height the other parts leave over.
    column->addWidget(m_body, 1);

    auto* row = new QHBoxLayout;
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("library_selected_count"));
    m_count->setFont(Theme::font(TextStyle::Caption));
    m_count->setPalette(secondary(m_count->palette()));
    row->setSpacing(4);
    row->addWidget(m_count);
    m_selectAll = new QPushButton(localized(QStringLiteral("library_select_all")), this);
    m_selectAll->setObjectName(QStringLiteral("library_select_all"));
    m_selectAll->setFlat(true);
    // Push buttons in a dialog are auto-default, so a focused one would take the Enter key from
    // the move button. The other secondary buttons turn this off as well.
    m_selectAll->setAutoDefault(false);
    row->addWidget(m_selectAll);
    m_deselectAll = new QPushButton(localized(QStringLiteral("library_deselect_all")), this);
    m_deselectAll->setObjectName(QStringLiteral("library_deselect_all"));
    m_deselectAll->setFlat(true);
    m_deselectAll->setAutoDefault(false);
    // Borderless buttons: no padding of their own, so the whole row fits the sheet.
    for (QPushButton* button : {m_selectAll, m_deselectAll}) {
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px 2px; }"));
        button->setFont(Theme::font(TextStyle::Callout));
    }
    row->addWidget(m_deselectAll);
    row->addStretch(1);
    auto* cancel = new QPushButton(localized(QStringLiteral("download_cancel")), this);
    cancel->setObjectName(QStringLiteral("download_cancel"));
    cancel->setAutoDefault(false);
    row->addWidget(cancel);
    m_move = new QPushButton(localized(QStringLiteral("private_move_in")), this);
    m_move->setObjectName(QStringLiteral("private_move_in"));
    m_move->setDefault(true);
    makeProminent(m_move);
    row->addWidget(m_move);
    column->addLayout(row);

    connect(m_selectAll, &QPushButton::clicked, this, [this] { m_model.selectAll(); });
    connect(m_deselectAll, &QPushButton::clicked, this, [this] { m_model.deselectAll(); });
    connect(cancel, &QPushButton::clicked, this, [this] { m_model.cancel(); });
    // Goes through the alert instead of calling the model's confirmMove directly.
    connect(m_move, &QPushButton::clicked, this, &PrivateLibraryImporter::askToConfirm);
    connect(&m_model, &PrivateLibraryImporterModel::changed, this, &PrivateLibraryImporter::refresh);
    connect(&m_model, &PrivateLibraryImporterModel::dismissRequested, this, &QDialog::reject);
    // No changed signal has been emitted yet, so the first filling is done by hand.
    refresh();
}

// The model decides whether there is anything to ask: with no choice, or a locked or busy space,
// requestMove leaves confirmsMove unset and no alert appears.
void PrivateLibraryImporter::askToConfirm()
{
    m_model.requestMove();
    if (!m_model.confirmsMove()) {
        return;
    }
    AlertOptions options;
    options.title = localized(QStringLiteral("private_move_in"));
    options.message = localized(QStringLiteral("private_move_in_warning"));
    options.buttons = {localized(QStringLiteral("private_move_in")), localized(QStringLiteral("download_cancel"))};
    // The answer may arrive after the sheet has been deleted; the guarded pointer is then null and
    // the answer is dropped.
    QPointer<PrivateLibraryImporter> self(this);
    DesktopServices::current().alert(this, options, [self](int index) {
        if (!self) {
            return;
        }
        // The index is the place in options.buttons: 0 is the move, and any other value counts as
        // cancel.
        if (index == 0) {
            self->m_model.confirmMove();
        } else {
            self->m_model.cancelConfirmation();
        }
    });
}

// Reads everything afresh from the model and changes nothing in it, so it may be called at any
// time and as often as needed.
void PrivateLibraryImporter::refresh()
{
    // setText moves the cursor to the end, which would disturb typing in the middle of the text.
    // The texts differ when the model changed the search itself, as it does when the space locks.
    if (m_search->text() != m_model.search()) {
        m_search->setText(m_model.search());
    }
    const QList<MediaLibraryItem>& listed = m_model.listed();
    // The cast gives both branches of the conditional one common type.
    m_body->setCurrentWidget(listed.isEmpty() ? static_cast<QWidget*>(m_empty) : m_list);
    m_empty->setText(localized(m_model.emptyKey()));
    m_rows->show(listed);

    m_count->setText(m_model.selectedCountText());
    m_selectAll->setEnabled(m_model.selectAllEnabled());
    // Goes by the whole choice, so the button stays even when the search hides the ticked videos.
    m_deselectAll->setVisible(!m_model.selected().isEmpty());
    m_move->setEnabled(m_model.moveEnabled());
}

} // namespace quorvel
