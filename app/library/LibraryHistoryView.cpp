/*
 * Draws the playback history as painted rows and turns clicks inside them into model calls. One
 * geometry function serves both painting and hit testing, so a button takes clicks exactly where
 * it is drawn. During a paint the delegate asks the page for a row's picture; the page keeps one
 * hidden widget per record id, grabs it into a pixmap while it is marked stale, and repaints the
 * row when the widget reports a new image. beginPaint and endPaint bracket the list's painting, so
 * the page knows which pictures are in use before it drops others. Showing or hiding the page
 * switches the model on or off, and the model's signals choose between the list and the empty
 * label.
 */
#include "app/library/LibraryHistoryView.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/SmallWidgets.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/library/BandedScrollBar.h"
#include "app/library/DownloadThumbnail.h"
#include "app/library/LibraryHistoryModel.h"
#include "app/library/LibraryPlayer.h"
#include "platform/Strings.h"
#include "playback/ContinuousPlayback.h"

#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

namespace quorvel {

namespace {

constexpr int margin = 14;
constexpr int rowPadding = 6;
constexpr QSize thumbnailSize{88, 50};
// 6 + 50 + 6 = 62. The 50 repeats the height in thumbnailSize, so the two have to change together.
constexpr int rowHeight = rowPadding + 50 + rowPadding;
constexpr int buttonSize = 24;
constexpr int spacing = 8;
constexpr int thumbnailSpacing = 12;
constexpr int lineSpacing = 4;
// Thumbnails kept beyond those on screen.
constexpr int keptThumbnails = 48;

// The areas of one row, in the coordinates of the item rectangle they were computed from. The
// thumbnail and text lie inside play, so a click on either of them plays the record.
struct RowGeometry {
    QRect play;
    QRect thumbnail;
    QRect text;
    QRect actions;
    QRect remove;
};

// Lays the row out from the right edge inwards, so the buttons keep their size and the text takes
// what is left. For an item 400 wide and 62 high at 0,0, the row spans x 14 to 385; remove takes
// 362 to 385, actions 330 to 353, play 14 to 321, the thumbnail 14 to 101 and the text 114 to 321.
RowGeometry geometryFor(const QRect& item)
{
    RowGeometry g;
    const QRect row = item.adjusted(margin, rowPadding, -margin, -rowPadding);
    const int middle = row.center().y();
    // QRect::right() is the last pixel inside the rectangle, hence the + 1 here and in the text's
    // left edge.
    g.remove = QRect(row.right() - buttonSize + 1, middle - buttonSize / 2, buttonSize, buttonSize);
    g.actions = QRect(g.remove.left() - spacing - buttonSize, middle - buttonSize / 2, buttonSize, buttonSize);
    // A list too narrow for the buttons gives a width of 0 instead of a negative one; such a
    // rectangle contains no point, so it takes no clicks.
    g.play = QRect(row.left(), row.top(), std::max(0, g.actions.left() - spacing - row.left()), row.height());
    g.thumbnail = QRect(QPoint(g.play.left(), middle - thumbnailSize.height() / 2), thumbnailSize);
    g.text = QRect(g.thumbnail.right() + 1 + thumbnailSpacing, row.top(),
                   std::max(0, g.play.right() - g.thumbnail.right() - thumbnailSpacing), row.height());
    return g;
}

// An 88 x 50 picture of one record: its cover from the cover-frame cache, else a symbol.
class PlainThumbnail : public QWidget {
public:
    PlainThumbnail(const MediaRecord& record, std::optional<QUrl> file, QWidget* parent, std::function<void()> changed)
        : QWidget(parent), m_changed(std::move(changed))
    {
        setFixedSize(thumbnailSize);
        // The id is parsed as a URL so that a query or fragment does not end up in the suffix;
        // lower case makes Song.MP3 match mp3.
        const QString extension = QFileInfo(QUrl(record.id).path()).suffix().toLower();
        static const QSet<QString> audio{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
                                         QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("ogg"),
                                         QStringLiteral("opus")};
        // The symbol is chosen for each record, even one with a file, because it is what shows
        // until a cover arrives and what stays if none does.
        m_symbol = record.isNetwork() ? QStringLiteral("network")
                                      : (audio.contains(extension) ? QStringLiteral("music.note") : QStringLiteral("film"));
        setProperty("symbolName", m_symbol);
        if (file) {
            // A duration of 0 or less counts as unknown and is passed on as no value.
            load(QPointer<PlainThumbnail>(this), *file,
                 record.duration > 0 ? std::optional<double>(record.duration) : std::nullopt);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()), 6, 6);
        painter.setClipPath(clip);
        painter.fillRect(rect(), Theme::color(ThemeColor::ControlBackground));
        if (m_image) {
            // Fits the whole cover inside the frame without cropping: a 500 x 500 image becomes 50
            // x 50, with 19 pixels of background on either side.
            const QSizeF fitted = QSizeF(m_image->size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
            QRectF target(QPointF(), fitted);
            target.moveCenter(QRectF(rect()).center());
            painter.drawImage(target, *m_image);
        } else {
            Symbols::paint(painter, QRectF(rect()), m_symbol, Theme::color(ThemeColor::Secondary), 22);
        }
    }

private:
    // A static coroutine with its arguments by value: they live in the coroutine's frame, so the
    // wait does not depend on the widget. The page may delete the widget meanwhile, which is why
    // self is checked after the wait; the result is then dropped. Without an image nothing is
    // reported and the symbol stays.
    static QCoro::Task<void> load(QPointer<PlainThumbnail> self, QUrl file, std::optional<double> duration)
    {
        auto task = DownloadThumbnail::shared().image(file, duration);
        std::optional<QImage> image = co_await std::move(task);
        if (self && image) {
            self->m_image = image;
            if (self->m_changed) {
                self->m_changed();
            }
        }
    }

    std::function<void()> m_changed;
    std::optional<QImage> m_image;
    QString m_symbol;
};

// One maker shared by all pages. Being a static inside a function, it exists from its first use,
// whichever of the setter and a page comes first.
LibraryHistoryView::ThumbnailMaker& thumbnailMaker()
{
    static LibraryHistoryView::ThumbnailMaker maker;
    return maker;
}

} // namespace

// MARK: the list

class LibraryHistoryView::List : public QListView {
public:
    explicit List(LibraryHistoryView& page) : QListView(&page), m_page(page)
    {
        setObjectName(QStringLiteral("historyList"));
        setFrameShape(QFrame::NoFrame);
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The view may measure one row and use that size for the rest, which holds because the
        // delegate gives each row the same height.
        setUniformItemSizes(true);
        // Lays the rows out again on a resize, so their width, and with it the buttons' place,
        // follows the viewport.
        setResizeMode(QListView::Adjust);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Repainted on every scroll step: see BandedScrollBar.
        setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
        // Without tracking, move events arrive only while a button is held, and the hover
        // highlight would not follow the pointer.
        setMouseTracking(true);
        setFocusPolicy(Qt::NoFocus);
        // Set after the scroll bar has been replaced, since the step belongs to the bar and not to
        // the list.
        verticalScrollBar()->setSingleStep(24);
        viewport()->setAutoFillBackground(false);
    }

    // What the pointer is over, read by the delegate to highlight a button; -1 and no part when it
    // is over no row.
    int hoveredRow = -1;
    std::optional<Part> hoveredPart;

    // Answers nothing for a point in the row's padding or in the gaps between the parts, so clicks
    // there do nothing.
    std::optional<Part> partAt(int row, const QPoint& point) const
    {
        if (row < 0) {
            return std::nullopt;
        }
        for (const Part part : {Part::play, Part::actions, Part::remove}) {
            if (m_page.partRect(row, part).contains(point)) {
                return part;
            }
        }
        return std::nullopt;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        // The delegate's calls to the page's thumbnail() fall between these two calls. endPaint
        // may delete thumbnails, so it has to come after the base class has finished drawing.
        m_page.beginPaint();
        QListView::paintEvent(event);
        m_page.endPaint();
    }

    // Remembers where the press landed and leaves the action to the release. Another button
    // records no part, so its release cannot count as a click.
    void mousePressEvent(QMouseEvent* event) override
    {
        m_pressRow = indexAt(event->position().toPoint()).row();
        m_pressPart = event->button() == Qt::LeftButton ? partAt(m_pressRow, event->position().toPoint()) : std::nullopt;
        event->accept();
    }

    // Qt delivers the second press of a quick pair as a double click. Treated as a plain press, it
    // lets two fast clicks on a button act twice; otherwise the second release would find no press
    // to match.
    void mouseDoubleClickEvent(QMouseEvent* event) override { mousePressEvent(event); }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        event->accept();
        const int row = indexAt(event->position().toPoint()).row();
        const std::optional<Part> part = partAt(row, event->position().toPoint());
        // A click needs the left button and a release on the same row and part as the press, so
        // sliding off a button before letting go cancels it. Outside the rows, part is empty and
        // the test fails.
        const bool clicked = event->button() == Qt::LeftButton && row == m_pressRow && part && part == m_pressPart;
        // Reset before acting, so each press leads to at most one action.
        m_pressRow = -1;
        m_pressPart.reset();
        if (!clicked) {
            return;
        }
        LibraryHistoryModel& model = m_page.historyModel();
        switch (*part) {
        case Part::play: model.play(row); break;
        case Part::remove: model.remove(row); break;
        case Part::actions: {
            QMenu* menu = m_page.makeRowMenu(row, this);
            // popup() returns at once, so nobody is left here to delete the menu; it deletes
            // itself when it closes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(viewport()->mapToGlobal(m_page.partRect(row, Part::actions).bottomLeft()));
            break;
        }
        }
    }

    void mouseMoveEvent(QMouseEvent* event) override
    {
        const int row = indexAt(event->position().toPoint()).row();
        setHover(row, partAt(row, event->position().toPoint()));
    }

    void leaveEvent(QEvent* event) override
    {
        setHover(-1, std::nullopt);
        QListView::leaveEvent(event);
    }

    void contextMenuEvent(QContextMenuEvent* event) override
    {
        const int row = indexAt(event->pos()).row();
        if (row < 0) {
            return;
        }
        QMenu* menu = m_page.makeRowMenu(row, this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }

    bool viewportEvent(QEvent* event) override
    {
        if (event->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(event);
            const int row = indexAt(help->pos()).row();
            const std::optional<Part> part = partAt(row, help->pos());
            if (part == Part::remove || part == Part::actions) {
                // The rectangle ties the tip to the button: Qt hides it once the pointer leaves
                // that area.
                QToolTip::showText(help->globalPos(),
                                   localized(part == Part::remove ? QStringLiteral("remove_history")
                                                                  : QStringLiteral("item_actions")),
                                   viewport(), m_page.partRect(row, *part));
            } else {
                QToolTip::hideText();
            }
            // Handled here in both cases, so the view does not look for a tooltip of its own.
            return true;
        }
        return QListView::viewportEvent(event);
    }

private:
    // Repaints the row the pointer left and the one it entered, or nothing when neither row nor
    // part changed, which is the case for most small moves within a part. Both fields are set
    // before the updates, so the repaint sees the new state.
    void setHover(int row, std::optional<Part> part)
    {
        if (row == hoveredRow && part == hoveredPart) {
            return;
        }
        const int before = hoveredRow;
        hoveredRow = row;
        hoveredPart = part;
        if (before >= 0) {
            update(model()->index(before, 0));
        }
        if (row >= 0) {
            update(model()->index(row, 0));
        }
    }

    LibraryHistoryView& m_page;
    // The row and part of a press that has not been released yet; -1 and empty between clicks.
    int m_pressRow = -1;
    std::optional<Part> m_pressPart;
};

// MARK: rows

class LibraryHistoryView::Delegate : public QStyledItemDelegate {
public:
    // The fonts are read once here. The cache of wrapped names is keyed by name and width alone,
    // so it relies on the name font staying the same for the delegate's lifetime.
    Delegate(LibraryHistoryView& page, List& list)
        : QStyledItemDelegate(&page), m_page(page), m_list(list), m_nameFont(Theme::font(TextStyle::Body)),
          m_captionFont(Theme::font(TextStyle::Caption)), m_digitsFont(Theme::monospacedDigitFont(TextStyle::Body))
    {
    }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(m_list.viewport()->width(), rowHeight);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const int row = index.row();
        const MediaRecord& record = m_page.historyModel().record(row);
        const RowGeometry g = geometryFor(option.rect);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);

        // Between rows, from the text on.
        if (row > 0) {
            // Runs from the text's left edge to the right edge of the remove button: in an item
            // 400 wide, 399 - 14 - 114 + 1 = 272 pixels, from 114 to 385.
            painter->fillRect(QRect(g.text.left(), option.rect.top(), option.rect.right() - margin - g.text.left() + 1, 1),
                              Theme::color(ThemeColor::Separator));
        }

        // The reference points into the page's thumbnail table and may not outlive the next change
        // to it, so the picture is drawn straight away.
        const QPixmap& picture = m_page.thumbnail(row);
        if (!picture.isNull()) {
            painter->drawPixmap(g.thumbnail, picture);
        }

        const QFontMetrics nameMetrics(m_nameFont);
        const QFontMetrics captionMetrics(m_captionFont);
        const QFontMetrics digitsMetrics(m_digitsFont);
        QRect text = g.text;
        // The position is measured first because the name and date get the width it leaves. With
        // play ending at 321 and a text 40 wide, it takes 282 to 321, and the text area then ends
        // at 273, leaving a gap of 8.
        if (const auto position = LibraryHistoryModel::positionText(record)) {
            const int width = digitsMetrics.horizontalAdvance(*position);
            const QRect where(g.play.right() - width + 1, g.play.top(), width, g.play.height());
            painter->setFont(m_digitsFont);
            painter->setPen(Theme::color(ThemeColor::Secondary));
            painter->drawText(where, Qt::AlignRight | Qt::AlignVCenter, *position);
            text.setRight(where.left() - spacing - 1);
        }
        const QStringList lines = nameLines(record.name, text.width());
        const auto date = LibraryHistoryModel::dateText(record);
        int height = int(lines.size()) * nameMetrics.height();
        if (date) {
            height += lineSpacing + captionMetrics.height();
        }
        int y = text.top() + (text.height() - height) / 2;
        painter->setFont(m_nameFont);
        painter->setPen(Theme::color(ThemeColor::Primary));
        for (const QString& line : lines) {
            painter->drawText(QRect(text.left(), y, text.width(), nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                              line);
            y += nameMetrics.height();
        }
        if (date) {
            y += lineSpacing;
            painter->setFont(m_captionFont);
            painter->setPen(Theme::color(ThemeColor::Secondary));
            painter->drawText(QRect(text.left(), y, text.width(), captionMetrics.height()),
                              Qt::AlignLeft | Qt::AlignVCenter,
                              captionMetrics.elidedText(*date, Qt::ElideRight, text.width()));
        }

        for (const Part part : {Part::actions, Part::remove}) {
            const QRect rect = part == Part::actions ? g.actions : g.remove;
            if (m_list.hoveredRow == row && m_list.hoveredPart == part) {
                painter->setPen(Qt::NoPen);
                painter->setBrush(Theme::white(0.08));
                painter->drawRoundedRect(QRectF(rect), 5, 5);
            }
            Symbols::paint(*painter, QRectF(rect), part == Part::actions ? QStringLiteral("ellipsis") : QStringLiteral("trash"),
                           Theme::color(part == Part::actions ? ThemeColor::Secondary : ThemeColor::Red), 16);
        }
        painter->restore();
    }

private:
    // The name on at most two lines; the second ends in an ellipsis when the rest does not fit.
    QStringList nameLines(const QString& name, int width) const
    {
        // Wrapping text is costly and rows are repainted on hover and scrolling, so results are
        // kept by name and width. The separator character keeps a name that ends in digits apart
        // from the width after it.
        const QString key = name + QChar(0x1f) + QString::number(width);
        if (const auto found = m_lines.constFind(key); found != m_lines.constEnd()) {
            return *found;
        }
        QStringList lines;
        if (width > 0) {
            QTextLayout layout(name, m_nameFont);
            layout.beginLayout();
            QTextLine first = layout.createLine();
            // The width decides where the first line breaks, so it has to be set before the next
            // line is created; that line starts where this one ends.
            first.setLineWidth(width);
            lines << name.mid(first.textStart(), first.textLength()).trimmed();
            QTextLine second = layout.createLine();
            layout.endLayout();
            // Not valid when the whole name fitted on the first line. Otherwise the second line
            // takes all the remaining text, not just what would wrap onto it, so that eliding
            // shows that something was cut.
            if (second.isValid()) {
                lines << QFontMetrics(m_nameFont).elidedText(name.mid(second.textStart()).trimmed(), Qt::ElideRight,
                                                             width);
            }
        }
        // Each width the window is resized through adds its own entries, so the cache is emptied
        // when it grows past 1024; names still on screen are wrapped again at their next paint.
        if (m_lines.size() > 1024) {
            m_lines.clear();
        }
        m_lines.insert(key, lines);
        return lines;
    }

    LibraryHistoryView& m_page;
    List& m_list;
    QFont m_nameFont;
    QFont m_captionFont;
    QFont m_digitsFont;
    // Mutable because the view calls paint() as a const method, and painting fills the cache.
    mutable QHash<QString, QStringList> m_lines;
};

// MARK: the page

LibraryHistoryView::LibraryHistoryView(LibraryPlayer& model, ContinuousPlayback& library,
                                             MediaLibraryService& media, std::function<void(const MediaRecord&)> play,
                                             QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("LibraryHistoryView"));
    // Made first: the list is given this model, and the signals and refresh() below need it.
    m_model = new LibraryHistoryModel(model, library, media, std::move(play), this);
    m_offscreen = new QWidget(this);
    m_offscreen->hide();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(14, 14, 14, 14);
    headerRow->setSpacing(6);
    auto* title = new QLabel(localized(QStringLiteral("play_history")), header);
    title->setFont(Theme::font(TextStyle::Headline));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    auto* clear = new QPushButton(localized(QStringLiteral("clear_history")), header);
    clear->setObjectName(QStringLiteral("clear_history"));
    m_clear = clear;
    connect(clear, &QPushButton::clicked, this, &LibraryHistoryView::askToClear);
    headerRow->addWidget(clear);
    column->addWidget(header);

    m_list = new List(*this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new Delegate(*this, *m_list));
    column->addWidget(m_list, 1);

    // Shares the space below the header with the list; refresh() shows one of the two at a time.
    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("empty_history"));
    auto* emptyRow = new QHBoxLayout(empty);
    emptyRow->addStretch(1);
    auto* clock = makeSymbolLabel(QStringLiteral("clock"), 16, ThemeColor::Secondary, empty);
    auto* emptyText = new QLabel(localized(QStringLiteral("empty_history")), empty);
    setForeground(emptyText, ThemeColor::Secondary);
    emptyRow->addWidget(clock);
    emptyRow->addWidget(emptyText);
    emptyRow->addStretch(1);
    m_empty = empty;
    column->addWidget(empty, 1);

    // These signals can change the number of rows, which is all refresh() looks at; moved or
    // changed rows do not concern it.
    connect(m_model, &QAbstractItemModel::modelReset, this, &LibraryHistoryView::refresh);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &LibraryHistoryView::refresh);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &LibraryHistoryView::refresh);
    // Sets the starting state, since no signal has arrived yet. It needs the list, the empty label
    // and the clear button to exist.
    refresh();
}

LibraryHistoryView::~LibraryHistoryView() = default;

// Affects thumbnails made from now on; pictures a page already holds keep the widget that drew
// them.
void LibraryHistoryView::setThumbnailMaker(ThumbnailMaker maker) { thumbnailMaker() = std::move(maker); }

int LibraryHistoryView::rowCount() const { return m_model->rowCount(); }

QListView* LibraryHistoryView::listView() const { return m_list; }

void LibraryHistoryView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_model->setActive(true);
}

void LibraryHistoryView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_model->setActive(false);
}

void LibraryHistoryView::refresh()
{
    const bool empty = m_model->rowCount() == 0;
    m_list->setVisible(!empty);
    m_empty->setVisible(empty);
    m_clear->setEnabled(!empty);
}

// Answers an empty rectangle for a row the view has no place for, which contains no point and so
// matches no click.
QRect LibraryHistoryView::partRect(int row, Part part) const
{
    const QRect item = m_list->visualRect(m_model->index(row));
    if (!item.isValid()) {
        return {};
    }
    const RowGeometry g = geometryFor(item);
    switch (part) {
    case Part::play: return g.play;
    case Part::actions: return g.actions;
    case Part::remove: return g.remove;
    }
    return {};
}

// For a row out of range the menu is returned without actions, never as null, so callers can use
// it unchecked.
QMenu* LibraryHistoryView::makeRowMenu(int row, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    if (row < 0 || row >= m_model->rowCount()) {
        return menu;
    }
    // The row may have moved by the time an item is chosen: the record decides.
    const QString id = m_model->record(row).id;
    QPointer<LibraryHistoryModel> model(m_model);
    // This helper captures by reference and is used only while the method runs; the closure it
    // connects copies the model pointer, id and placement, because it runs later, when the row
    // number may be out of date.
    const auto add = [&](const QString& key, ContinuousPlayback::QueuePlacement placement) {
        QAction* action = menu->addAction(localized(key));
        action->setObjectName(key);
        connect(action, &QAction::triggered, menu, [model, id, placement] {
            if (model) {
                model->enqueue(model->row(id), placement);
            }
        });
    };
    add(QStringLiteral("queue_add"), ContinuousPlayback::QueuePlacement::end);
    add(QStringLiteral("queue_play_next"), ContinuousPlayback::QueuePlacement::next);
    return menu;
}

// Looks the picture up by record id, so it follows the record when rows move. The widget is made
// anew when the record's bookmark or managed file differs from the one it was made for. The
// reference is valid until the table next changes.
const QPixmap& LibraryHistoryView::thumbnail(int row)
{
    const MediaRecord& record = m_model->record(row);
    const std::optional<QUrl>& url = m_model->managedURL(row);
    const QString id = record.id;
    // Noted before anything else, so that endPaint keeps this record's picture.
    m_painted.insert(id);
    auto found = m_thumbnails.find(id);
    if (found == m_thumbnails.end() || found->bookmark != record.bookmark || found->url != url) {
        if (found != m_thumbnails.end()) {
            delete found->widget.data();
        }
        QPointer<LibraryHistoryView> self(this);
        // May run long after this call, so it holds the id instead of a row or an iterator and
        // finds both afresh. A record whose thumbnail or row has gone is skipped.
        auto changed = [self, id] {
            if (!self) {
                return;
            }
            const auto entry = self->m_thumbnails.find(id);
            if (entry != self->m_thumbnails.end()) {
                entry->stale = true;
            }
            const int shown = self->m_model->row(id);
            if (shown >= 0) {
                self->m_list->update(self->m_model->index(shown));
            }
        };
        // Starts out stale, so the grab below takes a first picture at once, with the plain
        // thumbnail its symbol, before any cover has loaded. If the maker gives no widget, the
        // entry stays with an empty picture and the maker is not asked again at each paint.
        Thumbnail made{id, record.bookmark, url, nullptr, QPixmap(), true};
        made.widget = thumbnailMaker() ? thumbnailMaker()(record, url, m_offscreen, changed)
                                       : new PlainThumbnail(record, url, m_offscreen, changed);
        found = m_thumbnails.insert(id, made);
    }
    if (found->stale && found->widget) {
        // Cleared first: a picture that arrives while this one is drawn makes it stale again.
        found->stale = false;
        const QPixmap picture = found->widget->grab();
        // Looked up again because grab() runs the widget's painting code, and an iterator would
        // not survive an insertion or removal during it.
        found = m_thumbnails.find(id);
        if (found != m_thumbnails.end()) {
            found->picture = picture;
        }
    }
    // Static because the method returns a reference, which needs something that outlives the call.
    static const QPixmap none;
    return found != m_thumbnails.end() ? found->picture : none;
}

void LibraryHistoryView::beginPaint() { m_painted.clear(); }

void LibraryHistoryView::endPaint()
{
    // Allows 48 beyond the rows just painted: after painting 10 rows, nothing is dropped until
    // more than 58 are held. Past that, every thumbnail off screen goes, not just the surplus, so
    // this does not run again at each scroll step.
    if (m_thumbnails.size() <= keptThumbnails + m_painted.size()) {
        return;
    }
    // Rows scrolled away give theirs up; the frames stay in the cover-frame cache.
    QSet<QString> onScreen = m_painted;
    // A paint may cover just one hovered row, so the painted ids alone are not what is visible.
    // Walking from the top row to the first one below the viewport adds the rest; without this
    // their pictures would be dropped and loaded again.
    const QRect area = m_list->viewport()->rect();
    for (int row = m_list->indexAt(area.topLeft()).row(); row >= 0 && row < m_model->rowCount(); ++row) {
        if (m_list->visualRect(m_model->index(row)).top() > area.bottom()) {
            break;
        }
        onScreen.insert(m_model->record(row).id);
    }
    for (auto it = m_thumbnails.begin(); it != m_thumbnails.end();) {
        if (onScreen.contains(it.key())) {
            ++it;
        } else {
            // Deleting the widget also ends its interest in a load still under way: the plain
            // thumbnail's coroutine finds its pointer null and drops the image.
            delete it->widget.data();
            it = m_thumbnails.erase(it);
        }
    }
}

void LibraryHistoryView::askToClear()
{
    AlertOptions options;
    options.style = AlertOptions::Style::Warning;
    options.title = localized(QStringLiteral("clear_history_question"));
    // The order matters: the answer is the button's index, and the callback clears on 0.
    options.buttons = {localized(QStringLiteral("clear_history")), localized(QStringLiteral("cancel_pip"))};
    // The page may be gone by the time the alert is answered; the guarded pointer then makes the
    // answer do nothing.
    QPointer<LibraryHistoryView> self(this);
    DesktopServices::current().alert(window(), options, [self](int button) {
        if (self && button == 0) {
            self->m_model->clear();
        }
    });
}

} // namespace quorvel
