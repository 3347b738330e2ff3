/*
 * Lists rows whose checked state lives outside the model: data() asks a callback for it whenever
 * Qt::CheckStateRole is read. The delegate paints box, title and trailing caption from the model's
 * roles. A left click or the space bar ends in toggle(), which hands the row's key and the wanted
 * state to the owner's callback and stores nothing itself. The owner therefore has to record the
 * choice and then call refreshChecks(), so that the visible rows ask again.
 */
#include "app/downloads/ComposerCheckList.h"

#include "app/kit/Theme.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextLayout>

namespace quorvel::composer {

CheckListModel::CheckListModel(QObject* parent) : QAbstractListModel(parent) {}

// The reset invalidates existing indexes, so the view forgets its current row and the space bar
// has nothing to toggle until a row becomes current again.
void CheckListModel::setRows(QList<Row> rows)
{
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

int CheckListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant CheckListModel::data(const QModelIndex& index, int role) const
{
    // Keeps the access below in range: with 3 rows, row 3 already gives an empty variant.
    if (!index.isValid() || index.row() >= m_rows.size()) {
        return {};
    }
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case Qt::AccessibleTextRole:
        return row.title;
    case trailingRole:
        return row.trailing;
    case keyRole:
        return row.key;
    case Qt::CheckStateRole:
        // Without a callback every row reads as unchecked. The callback runs during painting, so
        // it should be quick and must not change the rows.
        return (m_isChecked && m_isChecked(row.key)) ? Qt::Checked : Qt::Unchecked;
    default:
        return {};
    }
}

Qt::ItemFlags CheckListModel::flags(const QModelIndex& index) const
{
    // The model does not override setData(), so an attempt by the base delegate to flip the check
    // changes nothing and a click is not counted twice.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::NoItemFlags;
}

namespace {

// Draws a row as the check-box rows drew it: the box at the left edge, the title after it on up
// to `lines` lines, the trailing caption in secondary monospaced digits, a divider under it.
class CheckRowDelegate final : public QStyledItemDelegate {
public:
    CheckRowDelegate(CheckList::Look look, QObject* parent) : QStyledItemDelegate(parent), m_look(look) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // The list stretches rows to its own width, so just the height matters here. A rowHeight
        // of 28 gives 29 with dividers, the extra pixel being the divider's.
        return {0, m_look.rowHeight + (m_look.dividers ? 1 : 0)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : nullptr;
        const QRect row(option.rect.x(), option.rect.y(), option.rect.width(), m_look.rowHeight);
        painter->save();

        QStyleOptionButton box;
        box.initFrom(widget);
        box.rect = row;
        // Replaces the state initFrom() took from the whole list; otherwise focus or hover on the
        // list would show on every box.
        box.state = QStyle::State_Enabled | (index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On
                                                                                                    : QStyle::State_Off);
        if (option.state & QStyle::State_MouseOver) {
            box.state |= QStyle::State_MouseOver;
        }
        if (style) {
            box.rect = style->subElementRect(QStyle::SE_CheckBoxIndicator, &box, widget);
            // Centres the indicator in the row: 16 pixels high in a row of 28, it starts (28 - 16)
            // / 2 = 6 below the top.
            box.rect.moveTop(row.y() + (row.height() - box.rect.height()) / 2);
            style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, widget);
        }

        // The 22 leaves room for the box. A row 300 wide at x 0 with padding 10 has its content
        // from 32 to 289.
        const QRect content = row.adjusted(m_look.horizontalPadding + 22, m_look.verticalPadding,
                                           -m_look.horizontalPadding, -m_look.verticalPadding);
        int titleRight = content.right();
        const QString trailing = index.data(CheckListModel::trailingRole).toString();
        if (!trailing.isEmpty()) {
            const QFont font = Theme::monospacedDigitFont(TextStyle::Caption);
            const int width = QFontMetrics(font).horizontalAdvance(trailing);
            painter->setFont(font);
            painter->setPen(Theme::color(ThemeColor::Secondary));
            // QRect::right() is the last pixel inside, hence the + 1. With content ending at 289,
            // a caption 40 wide covers 250 to 289, and the title then ends at 241, 8 pixels short
            // of it.
            painter->drawText(QRect(content.right() - width + 1, content.y(), width, content.height()),
                              Qt::AlignRight | Qt::AlignVCenter, trailing);
            titleRight -= width + 8;
        }

        // Set again because the trailing caption may have left its own font and pen on the
        // painter.
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::WindowText));
        drawTitle(painter, index.data().toString(), QRect(content.left(), content.top(), titleRight - content.left() + 1,
                                                          content.height()), option.font);

        if (m_look.dividers) {
            painter->fillRect(QRect(row.left(), row.bottom() + 1, row.width(), 1), Theme::color(ThemeColor::Separator));
        }
        painter->restore();
    }

private:
    // Up to `lines` lines, the last elided, centred as a label of that many lines.
    void drawTitle(QPainter* painter, const QString& title, const QRect& rect, const QFont& font) const
    {
        const QFontMetrics metrics(font);
        QTextLayout layout(title, font);
        QTextOption wrapping;
        // A single line must not wrap, so that the whole title is elided as one piece. With more
        // lines, a long name without spaces may break anywhere.
        wrapping.setWrapMode(m_look.lines > 1 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        layout.setTextOption(wrapping);
        QStringList shown;
        layout.beginLayout();
        for (int n = 0; n < m_look.lines; ++n) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(rect.width());
            const bool last = n == m_look.lines - 1;
            // The last line takes all the remaining text, not just what the layout fitted, so that
            // the ellipsis appears when something is cut. With two lines and a break at character
            // 20, the second is elided from character 20 on.
            shown << (last ? metrics.elidedText(title.mid(line.textStart()), Qt::ElideRight, rect.width())
                           : title.mid(line.textStart(), line.textLength()));
        }
        layout.endLayout();
        // Counts the lines in use, not those allowed: at a spacing of 16 in a height of 40, one
        // line starts 12 down and two start 4 down.
        const int height = metrics.lineSpacing() * int(shown.size());
        int y = rect.y() + (rect.height() - height) / 2;
        for (const QString& text : std::as_const(shown)) {
            painter->drawText(QRect(rect.x(), y, rect.width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
                              text);
            y += metrics.lineSpacing();
        }
    }

    CheckList::Look m_look;
};

} // namespace

CheckList::CheckList(Look look, QWidget* parent) : QListView(parent)
{
    setObjectName(QStringLiteral("composerList"));
    setModel(&m_model);
    setItemDelegate(new CheckRowDelegate(look, this));
    // Holds because sizeHint() ignores the index; a height that varied by row would break the
    // layout.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Tracking and the hover attribute let the row under the pointer repaint with State_MouseOver,
    // which the delegate passes to the box.
    setMouseTracking(true);
    viewport()->setAttribute(Qt::WA_Hover);
    // The quaternary fill at 0.3 on a rounded rectangle of radius 8.
    setStyleSheet(QStringLiteral("QListView#composerList { background: %1; border-radius: 8px; }")
                      .arg(Theme::white(0.10 * 0.3 + 0.02).name(QColor::HexArgb)));
}

void CheckList::refreshChecks() { viewport()->update(); }

bool CheckList::isRowChecked(int row) const
{
    // A row out of range gives an invalid index, whose empty data reads as 0, Qt::Unchecked, so
    // the answer is false.
    return m_model.index(row).data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

QRect CheckList::rowRect(int row) const { return visualRect(m_model.index(row)); }

void CheckList::toggle(const QModelIndex& index)
{
    // The state sent is the opposite of what the callback reports now: a checked row asks for
    // false.
    if (index.isValid() && m_toggled && isEnabled()) {
        m_toggled(index.data(CheckListModel::keyRole), !isRowChecked(index.row()));
    }
}

void CheckList::mouseReleaseEvent(QMouseEvent* event)
{
    QListView::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton) {
        // Below the last row the index is invalid, and toggle() ignores it.
        const QModelIndex index = indexAt(event->position().toPoint());
        setCurrentIndex(index);
        toggle(index);
    }
}

void CheckList::keyPressEvent(QKeyEvent* event)
{
    // Skipping auto-repeat keeps a held space bar from flipping the row over and over.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        toggle(currentIndex());
        return;
    }
    QListView::keyPressEvent(event);
}

} // namespace quorvel::composer
