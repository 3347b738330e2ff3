/*
 * Shows the playback queue or the history as one scrolling list, with a switch above it and the
 * add and clear buttons below. The list model keeps a copy of the shown records, compares it with
 * the library at each signal and reports either updated rows or a new list. The delegate uses one
 * geometry function to paint rows and to place clicks. The panel's own refresh runs at
 * construction and after a model reset, so the switch, the empty page and the footer rely on a
 * reset whenever the kind of list or its ids change.
 */
#include "app/home/PlaybackLibraryView.h"

#include "app/home/HomeWidgets.h"
#include "app/home/PlaybackLibraryRow.h"
#include "app/home/SegmentedPicker.h"
#include "app/kit/DesktopServices.h"
#include "app/kit/IconButton.h"
#include "app/kit/SmallWidgets.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/player/PlayerModel.h"
#include "platform/Strings.h"
#include "playback/ContinuousPlayback.h"

#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace quorvel {

// ---- the shown list

PlaybackLibraryListModel::PlaybackLibraryListModel(PlayerModel& model, ContinuousPlayback& library, QObject* parent)
    : QAbstractListModel(parent), m_model(model), m_library(library)
{
    // All four signals lead to the same refresh, which finds out for itself what changed; a signal
    // about the list that is not shown costs only a comparison.
    connect(&library, &ContinuousPlayback::queueChanged, this, &PlaybackLibraryListModel::refresh);
    connect(&library, &ContinuousPlayback::historyChanged, this, &PlaybackLibraryListModel::refresh);
    connect(&library, &ContinuousPlayback::currentIDChanged, this, &PlaybackLibraryListModel::refresh);
    connect(&model, &PlayerModel::showingPlaybackHistoryChanged, this, &PlaybackLibraryListModel::refresh);
    m_isHistory = model.showingPlaybackHistory();
    m_records = m_isHistory ? library.history() : library.queue();
    m_currentID = library.currentID();
}

int PlaybackLibraryListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant PlaybackLibraryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_records.size())
        return {};
    const MediaRecord& record = m_records[index.row()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return record.name;
    case RecordIDRole:
        return record.id;
    case IsCurrentRole:
        return isCurrent(index.row());
    default:
        return {};
    }
}

bool PlaybackLibraryListModel::isCurrent(int row) const
{
    // With nothing open m_currentID is empty and no row is current. The range test lets callers
    // pass any row number.
    return m_currentID && row >= 0 && row < m_records.size() && m_records[row].id == *m_currentID;
}

PlaybackLibraryRow PlaybackLibraryListModel::row(int row) const
{
    // value() gives a default record for a row out of range, where operator[] would be invalid.
    return PlaybackLibraryRow(m_model, m_records.value(row), isCurrent(row), m_isHistory, m_library);
}

void PlaybackLibraryListModel::refresh()
{
    const bool isHistory = m_model.showingPlaybackHistory();
    const QList<MediaRecord>& records = isHistory ? m_library.history() : m_library.queue();
    // Same kind, same length and same ids in the same order. A, B, C turning into A, C, B fails at
    // index 1 and resets. Two empty lists of different kinds also differ, which the panel needs in
    // order to change its empty text.
    bool sameRows = isHistory == m_isHistory && records.size() == m_records.size();
    for (qsizetype i = 0; sameRows && i < records.size(); ++i)
        sameRows = records[i].id == m_records[i].id;
    if (sameRows) {
        // Rows keep their identity (a checkpoint only changes positions and dates).
        m_records = records;
        m_currentID = m_library.currentID();
        // An empty list has no first or last index to report.
        if (!m_records.isEmpty())
            emit dataChanged(index(0), index(int(m_records.size()) - 1));
        return;
    }
    // Must come before the assignments: the panel's handler for the coming reset compares the old
    // m_isHistory with the model's new setting.
    beginResetModel();
    m_isHistory = isHistory;
    m_records = records;
    m_currentID = m_library.currentID();
    endResetModel();
}

// ---- rows

namespace {

constexpr int listPadding = 12;
constexpr int rowSpacing = 4;
constexpr int labelPadding = 8;
constexpr int iconWidth = 20;
constexpr int menuButtonSize = 24;

// Where the parts of one row lie inside the list's item rectangle.
struct RowGeometry {
    QRect row;
    QRect icon;
    QRect text;
    QRect menu;
};

// The first row's item also holds the list's top padding and the last row's the bottom one; other
// rows end in the 4 pixel gap. For an item 360 wide at x 0 the row covers 12 to 347, the menu 316
// to 339, the icon 20 to 39 and the text 50 to 299, so 250 wide. The +1 terms are there because
// QRect::right() is the last pixel inside, not the one after it.
RowGeometry geometryFor(const QRect& item, int row, int count)
{
    RowGeometry g;
    const int top = row == 0 ? listPadding : 0;
    const int bottom = row == count - 1 ? listPadding : rowSpacing;
    g.row = item.adjusted(listPadding, top, -listPadding, -bottom);
    // The actions menu: fixed to its size, 8 from the trailing edge, 8 from the main button.
    g.menu = QRect(g.row.right() - labelPadding - menuButtonSize + 1, g.row.center().y() - menuButtonSize / 2,
                   menuButtonSize, menuButtonSize);
    const QRect label(g.row.left(), g.row.top(), g.menu.left() - 8 - g.row.left(), g.row.height());
    const QRect inner = label.adjusted(labelPadding, labelPadding, -labelPadding, -labelPadding);
    g.icon = QRect(inner.left(), inner.top(), iconWidth, inner.height());
    g.text = QRect(g.icon.right() + 1 + 10, inner.top(), std::max(0, inner.right() - g.icon.right() - 10), inner.height());
    return g;
}

// The text width of geometryFor without its rectangles: 360 - 24 - 8 - 24 - 8 - 16 - 20 - 10 =
// 250. Both must change together, or heights are measured for other line breaks than the ones
// painted. The floor of 10 keeps very narrow widths positive.
int textWidthFor(int itemWidth)
{
    return std::max(10, itemWidth - 2 * listPadding - labelPadding - menuButtonSize - 8 - 2 * labelPadding - iconWidth - 10);
}

class RowDelegate final : public QStyledItemDelegate {
public:
    // The panel is the parent because a view does not take ownership of its delegate.
    RowDelegate(PlaybackLibraryView& panel, PlaybackLibraryListModel& list)
        : QStyledItemDelegate(&panel)
        , m_panel(panel)
        , m_list(list)
        , m_nameFont(Theme::font(TextStyle::Callout))
        , m_captionFont(Theme::font(TextStyle::Caption))
        , m_digitsFont(Theme::monospacedDigitFont(TextStyle::Caption))
        , m_nameMetrics(m_nameFont)
        , m_captionMetrics(m_captionFont)
    {
    }

    // The name on at most two lines; what does not fit is cut in the middle.
    QStringList nameLines(const QString& name, int width) const
    {
        // The separator keeps name and width apart: without it, \"a\" at 120 and \"a1\" at 20
        // would both give \"a120\".
        const QString key = name + QChar(0x1f) + QString::number(width);
        if (const auto found = m_lines.constFind(key); found != m_lines.constEnd())
            return *found;
        const QStringList lines = m_nameMetrics.horizontalAdvance(name) <= width
                                      ? QStringList{name}
                                      : twoLines(name, m_nameFont, width, Qt::ElideMiddle);
        // The whole cache is dropped once it has passed 4096 entries, as each new panel width adds
        // a fresh set of keys.
        if (m_lines.size() > 4096)
            m_lines.clear();
        m_lines.insert(key, lines);
        return lines;
    }

    // Heights come from one width measurement per name (a name that does not fit takes two
    // lines), remembered per name and width, so laying out 500 rows stays cheap; only painted
    // rows break their names into lines.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The view may ask for a size without giving a rectangle; a row is then as wide as the
        // viewport.
        const int width = option.rect.width() > 0 ? option.rect.width() : m_panel.listView()->viewport()->width();
        const MediaRecord& record = m_list.records()[index.row()];
        const int textWidth = textWidthFor(width);
        const QString key = record.name + QChar(0x1f) + QString::number(textWidth);
        int lines = 0;
        if (const auto found = m_lineCounts.constFind(key); found != m_lineCounts.constEnd()) {
            lines = *found;
        } else {
            // The same test as in nameLines, so a name given one line here is also painted on one.
            lines = m_nameMetrics.horizontalAdvance(record.name) <= textWidth ? 1 : 2;
            if (m_lineCounts.size() > 4096)
                m_lineCounts.clear();
            m_lineCounts.insert(key, lines);
        }
        int text = lines * m_nameMetrics.height();
        // The same conditions as resumeText and dateText, tested without formatting any text.
        // Paint adds the same 4 pixels and caption height.
        if (m_list.isHistory() && (record.resumePosition() > 0 || (record.lastPlayed && record.lastPlayed->isValid())))
            text += 4 + m_captionMetrics.height();
        // The menu button sets the least height: with a name 16 high and no detail line the row is
        // 24 + 16 = 40, and as the first of several its item is 40 + 12 + 4 = 56.
        int height = std::max(text, menuButtonSize) + 2 * labelPadding;
        height += (index.row() == 0 ? listPadding : 0) + (index.row() == m_list.rowCount() - 1 ? listPadding : rowSpacing);
        return QSize(width, height);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const PlaybackLibraryRow row = m_list.row(index.row());
        const RowGeometry g = geometryFor(option.rect, index.row(), m_list.rowCount());
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (row.isCurrent()) {
            QColor tint = Theme::color(ThemeColor::Primary);
            // Scales the theme colour's own alpha instead of replacing it: 0.5 becomes 0.04.
            tint.setAlphaF(tint.alphaF() * 0.08);
            painter->setPen(Qt::NoPen);
            painter->setBrush(tint);
            painter->drawRoundedRect(QRectF(g.row), 8, 8);
        }
        Symbols::paint(*painter, QRectF(g.icon), row.iconName(), Theme::color(row.iconColor()), 16);

        const QFont& nameFont = m_nameFont;
        const QFontMetrics& nameMetrics = m_nameMetrics;
        const QStringList lines = nameLines(row.record().name, g.text.width());
        int textHeight = int(lines.size()) * nameMetrics.height();
        const auto resume = row.resumeText();
        const auto date = row.dateText();
        const bool detail = row.isHistory() && (resume || date);
        const QFont& captionFont = m_captionFont;
        const QFontMetrics& captionMetrics = m_captionMetrics;
        if (detail)
            textHeight += 4 + captionMetrics.height();
        // Centred on the lines really drawn. That matters for a short name beside the taller menu
        // button, and for a name given two lines that could only be cut to one.
        int y = g.text.top() + (g.text.height() - textHeight) / 2;
        painter->setFont(nameFont);
        painter->setPen(Theme::color(ThemeColor::Primary));
        for (const QString& line : lines) {
            painter->drawText(QRect(g.text.left(), y, g.text.width(), nameMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter, line);
            y += nameMetrics.height();
        }
        if (detail) {
            y += 4;
            int x = g.text.left();
            painter->setPen(Theme::color(ThemeColor::Secondary));
            if (resume) {
                painter->setFont(m_digitsFont);
                // Measured with the digits font it is drawn in, so the date starts 6 pixels after
                // the time's real end.
                const int w = QFontMetrics(m_digitsFont).horizontalAdvance(*resume);
                painter->drawText(QRect(x, y, w, captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, *resume);
                x += w + 6;
            }
            if (date) {
                painter->setFont(captionFont);
                // The date gets what the resume time leaves and is cut at the end; max keeps the
                // width from going negative in a narrow panel.
                painter->drawText(QRect(x, y, std::max(0, g.text.right() - x), captionMetrics.height()),
                                  Qt::AlignLeft | Qt::AlignVCenter,
                                  captionMetrics.elidedText(*date, Qt::ElideRight, std::max(0, g.text.right() - x)));
            }
        }
        // m_hover keeps its last value after the pointer leaves the list, so the mouse-over state
        // is needed as well. Both points are in viewport coordinates.
        if (option.state & QStyle::State_MouseOver && g.menu.contains(m_hover)) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Theme::white(0.08));
            painter->drawRoundedRect(QRectF(g.menu), 5, 5);
        }
        Symbols::paint(*painter, QRectF(g.menu), QStringLiteral("ellipsis"), Theme::color(ThemeColor::Secondary), 16);
        painter->restore();
    }

    bool editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override
    {
        // Only notes the position for paint; returning false lets the view go on with its own
        // handling of the move.
        if (event->type() == QEvent::MouseMove) {
            m_hover = static_cast<QMouseEvent*>(event)->position().toPoint();
            return false;
        }
        // A press or double click is taken without acting, since the action belongs to the
        // release.
        if (event->type() != QEvent::MouseButtonRelease)
            return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick;
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        const RowGeometry g = geometryFor(option.rect, index.row(), m_list.rowCount());
        const QPoint at = mouse->position().toPoint();
        // Tested before the row, because the menu button lies inside the row's rectangle and would
        // otherwise also play the record.
        if (g.menu.contains(at)) {
            QMenu* menu = m_panel.makeRowMenu(index.row());
            // popup() returns at once and each click makes a new menu, so the menu has to delete
            // itself; otherwise menus would pile up until the panel goes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_panel.listView()->viewport()->mapToGlobal(g.menu.bottomLeft()));
            return true;
        }
        // Excludes the outer padding and the gap between rows, which belong to the item but not to
        // the row. A click there is taken and does nothing.
        if (g.row.contains(at))
            m_list.row(index.row()).activate();
        return true;
    }

private:
    PlaybackLibraryView& m_panel;
    PlaybackLibraryListModel& m_list;
    // Fonts must stay declared before the metrics, which are built from them in this order. They
    // are set once; the caches below are keyed by name and width alone and would be stale after a
    // font change.
    QFont m_nameFont;
    QFont m_captionFont;
    QFont m_digitsFont;
    QFontMetrics m_nameMetrics;
    QFontMetrics m_captionMetrics;
    QPoint m_hover;
    // Mutable because the view asks for sizes and painting through const methods.
    mutable QHash<QString, QStringList> m_lines;
    mutable QHash<QString, int> m_lineCounts;
};

} // namespace

// ---- the panel

PlaybackLibraryView::PlaybackLibraryView(PlayerModel& model, ContinuousPlayback& library, QWidget* parent)
    : QWidget(parent), m_model(model), m_library(&library)
{
    setObjectName(QStringLiteral("PlaybackLibraryView"));
    m_list = new PlaybackLibraryListModel(model, library, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 20, 20, 20);
    headerRow->setSpacing(12);
    m_picker = new SegmentedPicker({localized(QStringLiteral("play_queue")), localized(QStringLiteral("play_history"))},
                                   header);
    m_picker->setObjectName(QStringLiteral("queue_and_history"));
    m_picker->setAccessibleName(localized(QStringLiteral("queue_and_history")));
    // Only tells the model. The list follows through showingPlaybackHistoryChanged, and its reset
    // then brings the switch and the footer up to date.
    connect(m_picker, &SegmentedPicker::activated, this,
            [this](int index) { m_model.setShowingPlaybackHistory(index == 1); });
    headerRow->addWidget(m_picker, 1);
    auto* close = new IconButton(QStringLiteral("xmark"), header);
    close->setObjectName(QStringLiteral("close_panel"));
    close->setAccessibleName(localized(QStringLiteral("close_panel")));
    close->setColor(Theme::color(ThemeColor::Secondary));
    connect(close, &QAbstractButton::clicked, this, [this] { m_model.setShowsLibrary(false); });
    m_close = close;
    headerRow->addWidget(close);
    column->addWidget(header);
    column->addWidget(makeDivider(this));

    m_body = new QStackedWidget(this);
    m_view = new QListView(m_body);
    m_view->setObjectName(QStringLiteral("playbackLibraryList"));
    m_view->setModel(m_list);
    m_view->setItemDelegate(new RowDelegate(*this, *m_list));
    m_view->setSelectionMode(QAbstractItemView::NoSelection);
    // No editor can open, yet mouse events still reach the delegate's editorEvent, which handles
    // the clicks.
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the text width, and with it the line breaks, does not jump when the list
    // outgrows the panel.
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setFrameShape(QFrame::NoFrame);
    // Moves must arrive without a pressed button for the delegate to know where the pointer is.
    m_view->setMouseTracking(true);
    // Lays the rows out again on a resize, since a new width can turn a one-line name into two
    // lines.
    m_view->setResizeMode(QListView::Adjust);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setAttribute(Qt::WA_TranslucentBackground);
    m_view->verticalScrollBar()->setSingleStep(20);
    m_body->addWidget(m_view);

    m_empty = new QWidget(m_body);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setSpacing(10);
    emptyColumn->addStretch(1);
    m_emptySymbol = new QLabel(m_empty);
    m_emptySymbol->setFont(Symbols::font(Theme::pixelSize(TextStyle::Title)));
    m_emptySymbol->setAlignment(Qt::AlignCenter);
    setForeground(m_emptySymbol, ThemeColor::Secondary);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setFont(Theme::font(TextStyle::Callout));
    m_emptyText->setAlignment(Qt::AlignCenter);
    setForeground(m_emptyText, ThemeColor::Secondary);
    emptyColumn->addWidget(m_emptySymbol);
    emptyColumn->addWidget(m_emptyText);
    emptyColumn->addStretch(1);
    m_body->addWidget(m_empty);
    column->addWidget(m_body, 1);
    column->addWidget(makeDivider(this));

    auto* footer = new QWidget(this);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(16, 16, 16, 16);
    auto* addFiles = new IconButton(QStringLiteral("plus"), footer);
    addFiles->setText(localized(QStringLiteral("add_files")));
    addFiles->setObjectName(QStringLiteral("add_files"));
    addFiles->setFont(Theme::font(TextStyle::Body));
    connect(addFiles, &QAbstractButton::clicked, this, [this] { m_model.presentOpenPanel(true); });
    m_addFiles = addFiles;
    footerRow->addWidget(addFiles);
    footerRow->addStretch(1);
    auto* clear = new QPushButton(footer);
    clear->setFlat(true);
    clear->setObjectName(QStringLiteral("clear"));
    clear->setFont(Theme::font(TextStyle::Body));
    setForeground(clear, ThemeColor::Secondary);
    connect(clear, &QPushButton::clicked, this, &PlaybackLibraryView::askToClear);
    m_clear = clear;
    footerRow->addWidget(clear);
    column->addWidget(footer);

    // A reset (a new list) keeps the reader's place as far as the list still reaches.
    auto* scroll = m_view->verticalScrollBar();
    // Shared by the two handlers below, which run after this constructor has returned.
    auto kept = std::make_shared<int>(0);
    connect(m_list, &QAbstractItemModel::modelAboutToBeReset, this, [scroll, kept, this] {
        *kept = m_list->isHistory() == m_model.showingPlaybackHistory() ? scroll->value() : 0;
    });
    connect(m_list, &QAbstractItemModel::modelReset, this, [this, scroll, kept] {
        refresh();
        // The layout is done now, not later, because the scroll bar needs the new list's range
        // before its value is set. The bar limits the value: a kept 300 becomes 120 if the list
        // now ends there.
        m_view->doItemsLayout();
        scroll->setValue(*kept);
    });
    // The ids are unchanged here, so the list cannot have become empty or changed kind; repainting
    // the rows is enough.
    connect(m_list, &QAbstractItemModel::dataChanged, this, [this] { m_view->viewport()->update(); });
    refresh();
}

void PlaybackLibraryView::refresh()
{
    // Reads the kind from the list model, not the player model, so the labels match the rows that
    // are shown.
    const bool history = m_list->isHistory();
    m_picker->setCurrentIndex(history ? 1 : 0);
    const bool empty = m_list->rowCount() == 0;
    m_body->setCurrentWidget(empty ? m_empty : static_cast<QWidget*>(m_view));
    const QString symbol = history ? QStringLiteral("clock") : QStringLiteral("list.bullet");
    m_emptySymbol->setText(Symbols::glyph(symbol));
    m_emptySymbol->setProperty("symbolName", symbol);
    m_emptyText->setText(localized(history ? QStringLiteral("empty_history") : QStringLiteral("empty_queue")));
    m_addFiles->setVisible(!history);
    m_clear->setText(localized(history ? QStringLiteral("clear_history") : QStringLiteral("clear_queue")));
    m_clear->setProperty("key", history ? QStringLiteral("clear_history") : QStringLiteral("clear_queue"));
    m_clear->setEnabled(!empty);
}

QMenu* PlaybackLibraryView::makeRowMenu(int row)
{
    return m_list->row(row).makeMenu(this);
}

QRect PlaybackLibraryView::menuButtonRect(int row) const
{
    // Uses the geometry of painting and clicks, in viewport coordinates, so the result is the area
    // that really opens the menu.
    return geometryFor(m_view->visualRect(m_list->index(row)), row, m_list->rowCount()).menu;
}

void PlaybackLibraryView::askToClear()
{
    // The flag holds from the question to its answer, so a second click cannot stack another
    // alert; an empty list has nothing to ask about.
    if (m_confirming || m_list->rowCount() == 0)
        return;
    m_confirming = true;
    const bool history = m_list->isHistory();
    AlertOptions alert;
    alert.style = AlertOptions::Style::Warning;
    alert.title = localized(history ? QStringLiteral("clear_history_question") : QStringLiteral("clear_queue_question"));
    alert.buttons = {localized(history ? QStringLiteral("clear_history") : QStringLiteral("clear_queue")),
                     localized(QStringLiteral("cancel_pip"))};
    // The answer may come after the panel is gone, so the callback holds a guarded pointer and
    // checks it before touching any member.
    QPointer<PlaybackLibraryView> self(this);
    DesktopServices::current().alert(window(), alert, [self](int button) {
        if (!self)
            return;
        self->m_confirming = false;
        // Buttons are numbered in the order given above: 0 is clear, and any other answer leaves
        // the list alone.
        if (button == 0)
            self->clear(self->m_model.showingPlaybackHistory());
    });
}

void PlaybackLibraryView::clear(bool history)
{
    if (history) {
        if (ContinuousPlayback* library = m_model.library())
            library->clearHistory();
        // Runs even when the model has no library, so the last file is forgotten along with the
        // history.
        m_model.forgetLastFile();
        return;
    }
    if (m_library)
        m_library->clearQueue();
}

} // namespace quorvel
