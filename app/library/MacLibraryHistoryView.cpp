/*
 * Shows the playback history as a column of row widgets that is thrown away and built anew on each
 * change, not patched. Both historyChanged and entriesChanged lead to rebuild, which reads the
 * history and has makeRow turn each record into a widget, with managedURL and positionText working
 * out part of what it shows. Row actions go the other way: they call the play callback, the player
 * model or the playback library and leave the layout alone, so the list changes only with the next
 * signal.
 */
#include "app/library/MacLibraryHistoryView.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/IconButton.h"
#include "app/kit/SmallWidgets.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/library/DownloadThumbnail.h"
#include "app/library/LibraryPlayer.h"
#include "data/MediaLibraryService.h"
#include "platform/Strings.h"
#include "playback/ContinuousPlayback.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <qcoro/qcorotask.h>

#include <cmath>

namespace quorvel {

namespace {

// An 88 x 50 picture of one record: its cover from the cover-frame cache, else a symbol.
class HistoryThumbnail : public QWidget {
public:
    HistoryThumbnail(const MediaRecord& record, std::optional<QUrl> file, QWidget* parent)
        : QWidget(parent), m_file(std::move(file))
    {
        setFixedSize(88, 50);
        const QString extension = QFileInfo(QUrl(record.id).path()).suffix().toLower();
        static const QSet<QString> audio{QStringLiteral("mp3"), QStringLiteral("m4a"), QStringLiteral("aac"),
                                         QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("ogg"),
                                         QStringLiteral("opus")};
        m_symbol = record.isNetwork() ? QStringLiteral("network")
                                      : (audio.contains(extension) ? QStringLiteral("music.note") : QStringLiteral("film"));
        setProperty("symbolName", m_symbol);
        if (m_file) {
            // The cover comes later, if at all, and paintEvent draws the symbol until then. A
            // duration of 0 is handed on as unknown.
            load(QPointer<HistoryThumbnail>(this), *m_file, record.duration > 0 ? std::optional<double>(record.duration)
                                                                                 : std::nullopt);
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
        // Set before the fill, so that the background and the cover both get the rounded corners.
        painter.setClipPath(clip);
        painter.fillRect(rect(), Theme::color(ThemeColor::ControlBackground));
        if (m_image) {
            // Scales the cover to fill the whole box and lets the clip cut off what sticks out. A
            // square 100 x 100 image becomes 88 x 88, and centring it hides 19 pixels above and 19
            // below.
            const QSizeF size = QSizeF(m_image->size()).scaled(QSizeF(size_()), Qt::KeepAspectRatioByExpanding);
            QRectF target(QPointF(), size);
            target.moveCenter(QRectF(rect()).center());
            painter.drawImage(target, *m_image);
        } else {
            Symbols::paint(painter, QRectF(rect()), m_symbol, Theme::color(ThemeColor::Secondary), 20);
        }
    }

private:
    // Lets paintEvent reach the widget's size while initialising its local variable named size,
    // which hides size() from its own declaration on.
    QSize size_() const { return size(); }
    // Static, with its arguments by value, because the widget may be deleted while the coroutine
    // waits. The QPointer is then null and the image is dropped.
    static QCoro::Task<void> load(QPointer<HistoryThumbnail> self, QUrl file, std::optional<double> duration)
    {
        auto task = DownloadThumbnail::shared().image(file, duration);
        std::optional<QImage> image = co_await std::move(task);
        if (self && image) {
            self->m_image = image;
            self->update();
        }
    }

    std::optional<QUrl> m_file;
    std::optional<QImage> m_image;
    QString m_symbol;
};

// One maker for all history views, empty until setThumbnailMaker assigns through the returned
// reference. While it is empty, makeRow falls back to HistoryThumbnail.
MacLibraryHistoryView::ThumbnailMaker& thumbnailMaker()
{
    static MacLibraryHistoryView::ThumbnailMaker maker;
    return maker;
}

// The whole-row play button.
class RowButton : public QWidget {
public:
    std::function<void()> clicked;
    using QWidget::QWidget;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A press that is dragged off the row and let go outside it does not count, as with an
        // ordinary button.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && clicked) {
            clicked();
        }
    }
};

} // namespace

// The playback library is held by QPointer and may be destroyed before the view. The model and the
// media service are plain references and have to outlive it.
MacLibraryHistoryView::MacLibraryHistoryView(LibraryPlayer& model, ContinuousPlayback& library,
                                             MediaLibraryService& media, std::function<void(const MediaRecord&)> play,
                                             QWidget* parent)
    : QWidget(parent), m_model(model), m_library(&library), m_media(media), m_play(std::move(play))
{
    setObjectName(QStringLiteral("MacLibraryHistoryView"));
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
    connect(clear, &QPushButton::clicked, this, &MacLibraryHistoryView::askToClear);
    headerRow->addWidget(clear);
    column->addWidget(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget(m_scroll);
    m_rowLayout = new QVBoxLayout(m_rows);
    m_rowLayout->setContentsMargins(14, 0, 14, 14);
    m_rowLayout->setSpacing(0);
    m_scroll->setWidget(m_rows);
    column->addWidget(m_scroll, 1);

    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("empty_history"));
    auto* emptyRow = new QHBoxLayout(empty);
    emptyRow->addStretch(1);
    auto* clock = new QLabel(Symbols::glyph(QStringLiteral("clock")), empty);
    clock->setFont(Symbols::font(16));
    clock->setProperty("symbolName", QStringLiteral("clock"));
    setForeground(clock, ThemeColor::Secondary);
    auto* emptyText = new QLabel(localized(QStringLiteral("empty_history")), empty);
    setForeground(emptyText, ThemeColor::Secondary);
    emptyRow->addWidget(clock);
    emptyRow->addWidget(emptyText);
    emptyRow->addStretch(1);
    m_empty = empty;
    // Has the same stretch as the scroll area. As rebuild shows just one of the two, the visible
    // one takes all the space below the header.
    column->addWidget(empty, 1);

    connect(&library, &ContinuousPlayback::historyChanged, this, &MacLibraryHistoryView::rebuild);
    // Rows look up their managed file while they are built, so a changed library needs new rows
    // even if the history is the same.
    connect(&media, &MediaLibraryService::entriesChanged, this, &MacLibraryHistoryView::rebuild);
    // Has to come last, since it uses the scroll area, the empty note and the clear button made
    // above.
    rebuild();
}

// Rows that already exist keep their thumbnails; the new maker is used from the next rebuild on.
void MacLibraryHistoryView::setThumbnailMaker(ThumbnailMaker maker) { thumbnailMaker() = std::move(maker); }

// Looks for the library item behind a record in two passes: first by item id or history id, then,
// for ids that are local file URLs, by file address. Network records have no managed file.
std::optional<QUrl> MacLibraryHistoryView::managedURL(const MediaRecord& record, const MediaLibraryService& media)
{
    if (record.isNetwork()) {
        return std::nullopt;
    }
    auto fileOf = [&media](const MediaLibraryItem& item) -> std::optional<QUrl> {
        try {
            return media.fileURL(item);
        } catch (...) {
            // An item whose file cannot be resolved counts as having none, so one bad entry does
            // not stop the page from being built.
            return std::nullopt;
        }
    };
    for (const MediaLibraryItem& item : media.entries()) {
        // Record ids hold the UUID in upper case without braces, so the item's id is brought to
        // that form first. The first match decides, even if its file turns out to be missing from
        // the lookup.
        if (item.id.toString(QUuid::WithoutBraces).toUpper() == record.id
            || item.historyID == std::optional<QString>(record.id)) {
            return fileOf(item);
        }
    }
    const QUrl url(record.id);
    if (url.isValid() && url.isLocalFile()) {
        // The costlier pass, as it resolves the file of entry after entry until one has the
        // record's address. It is reached only when no id matched.
        for (const MediaLibraryItem& item : media.entries()) {
            const auto file = fileOf(item);
            if (file && MediaLibraryService::fileAddress(file->toLocalFile()) == record.id) {
                return fileOf(item);
            }
        }
    }
    return std::nullopt;
}

std::optional<QString> MacLibraryHistoryView::positionText(const MediaRecord& record)
{
    const double position = record.resumePosition();
    // Written as a negation so that NaN is turned away along with 0 and negative values.
    if (!(position > 0)) {
        return std::nullopt;
    }
    // Part seconds are dropped and minutes are not carried into hours: 125.7 gives 2:05 and 3725
    // gives 62:05.
    const qint64 total = qint64(std::floor(position));
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

// Leaves out the stretch that rebuild adds after the last row: three records make four layout
// items. An empty history adds no stretch, so 0 stays 0.
int MacLibraryHistoryView::rowCount() const { return m_rowLayout->count() - (m_rowLayout->count() > 0 ? 1 : 0); }

// Gives null for an index out of range, and also for the closing stretch, which is a layout item
// without a widget.
QWidget* MacLibraryHistoryView::row(int index) const
{
    QLayoutItem* item = m_rowLayout->itemAt(index);
    return item ? item->widget() : nullptr;
}

void MacLibraryHistoryView::rebuild()
{
    while (QLayoutItem* item = m_rowLayout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deleted later, not at once, because a rebuild can be set off by a click handler of a
            // button inside this very row.
            widget->deleteLater();
        }
        // takeAt hands over the layout item but not its widget, so the item is deleted separately.
        delete item;
    }
    const QList<MediaRecord> history = m_library ? m_library->history() : QList<MediaRecord>();
    for (const MediaRecord& record : history) {
        m_rowLayout->addWidget(makeRow(record));
    }
    if (!history.isEmpty()) {
        // Takes up the spare height so that a few rows stay at the top. rowCount relies on this
        // being added exactly when there are rows.
        m_rowLayout->addStretch(1);
    }
    m_scroll->setVisible(!history.isEmpty());
    m_empty->setVisible(history.isEmpty());
    m_clear->setEnabled(!history.isEmpty());
}

// Builds one row: a play area with thumbnail, texts and position, then the actions and remove
// buttons. The callbacks copy the record or its id, as the reference is not valid after rebuild
// returns.
QWidget* MacLibraryHistoryView::makeRow(const MediaRecord& record)
{
    auto* row = new QWidget(m_rows);
    row->setObjectName(record.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);

    QPointer<MacLibraryHistoryView> self(this);
    LibraryPlayer* model = &m_model;
    // Shared by the ellipsis button and the context menu, which each keep a copy. It holds the
    // model by raw pointer, so the model must outlive the rows. The enqueue callback is tested
    // when an action is chosen, not when the menu is filled.
    auto enqueueMenu = [model, record](QMenu& menu) {
        QAction* add = menu.addAction(localized(QStringLiteral("queue_add")));
        add->setObjectName(QStringLiteral("queue_add"));
        QObject::connect(add, &QAction::triggered, add, [model, record] {
            if (model->enqueueHistoryRecord) {
                model->enqueueHistoryRecord(record, ContinuousPlayback::QueuePlacement::end);
            }
        });
        QAction* next = menu.addAction(localized(QStringLiteral("queue_play_next")));
        next->setObjectName(QStringLiteral("queue_play_next"));
        QObject::connect(next, &QAction::triggered, next, [model, record] {
            if (model->enqueueHistoryRecord) {
                model->enqueueHistoryRecord(record, ContinuousPlayback::QueuePlacement::next);
            }
        });
    };

    auto* play = new RowButton(row);
    play->setObjectName(QStringLiteral("play"));
    play->clicked = [self, record] {
        if (self && self->m_play) {
            self->m_play(record);
        }
    };
    auto* playRow = new QHBoxLayout(play);
    playRow->setContentsMargins(0, 0, 0, 0);
    playRow->setSpacing(12);
    playRow->addWidget(thumbnailMaker() ? thumbnailMaker()(record, managedURL(record, m_media), play)
                                        : new HistoryThumbnail(record, managedURL(record, m_media), play));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* name = new QLabel(record.name, play);
    name->setObjectName(QStringLiteral("name"));
    name->setWordWrap(true);
    // Room for two lines of the wrapped name plus 2 pixels: with a line spacing of 16 that is 34.
    // A longer name is cut off there.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    texts->addWidget(name);
    if (record.lastPlayed) {
        auto* day = new QLabel(QLocale().toString(record.lastPlayed->toLocalTime().date(), QLocale::ShortFormat), play);
        day->setObjectName(QStringLiteral("lastPlayed"));
        day->setFont(Theme::font(TextStyle::Caption));
        setForeground(day, ThemeColor::Secondary);
        texts->addWidget(day);
    }
    playRow->addLayout(texts, 1);
    if (const auto position = positionText(record)) {
        auto* label = new QLabel(*position, play);
        label->setObjectName(QStringLiteral("position"));
        label->setFont(Theme::monospacedDigitFont(TextStyle::Body));
        setForeground(label, ThemeColor::Secondary);
        playRow->addWidget(label);
    }
    layout->addWidget(play, 1);

    auto* actions = new IconButton(QStringLiteral("ellipsis"), row);
    actions->setObjectName(QStringLiteral("item_actions"));
    actions->setToolTip(localized(QStringLiteral("item_actions")));
    actions->setAccessibleName(localized(QStringLiteral("item_actions")));
    connect(actions, &QAbstractButton::clicked, actions, [actions, enqueueMenu] {
        QMenu menu(actions);
        enqueueMenu(menu);
        // The point is the button's lower left corner, so the menu opens beneath it.
        menu.exec(actions->mapToGlobal(QPoint(0, actions->height())));
    });
    layout->addWidget(actions);

    auto* remove = new IconButton(QStringLiteral("trash"), row);
    remove->setObjectName(QStringLiteral("remove_history"));
    remove->setColor(Theme::color(ThemeColor::Red));
    remove->setFixedSize(24, 24);
    remove->setToolTip(localized(QStringLiteral("remove_history")));
    remove->setAccessibleName(localized(QStringLiteral("remove_history")));
    const QString id = record.id;
    connect(remove, &QAbstractButton::clicked, this, [self, id] {
        // Only the history is changed here; taking the row out is left to rebuild.
        if (self && self->m_library) {
            self->m_library->removeHistory(id);
        }
    });
    layout->addWidget(remove);

    row->setContextMenuPolicy(Qt::CustomContextMenu);
    // The signal gives the position in the row's own coordinates, while exec wants global ones.
    connect(row, &QWidget::customContextMenuRequested, row, [row, enqueueMenu](const QPoint& pos) {
        QMenu menu(row);
        enqueueMenu(menu);
        menu.exec(row->mapToGlobal(pos));
    });
    return row;
}

// Clears only once the alert is answered. By then the view may be gone, hence the QPointer.
void MacLibraryHistoryView::askToClear()
{
    AlertOptions options;
    options.style = AlertOptions::Style::Warning;
    options.title = localized(QStringLiteral("clear_history_question"));
    options.buttons = {localized(QStringLiteral("clear_history")), localized(QStringLiteral("cancel_pip"))};
    QPointer<MacLibraryHistoryView> self(this);
    DesktopServices::current().alert(window(), options, [self](int button) {
        // The number is the index into options.buttons, where 0 is the clear button. Any other
        // answer leaves the history as it is.
        if (!self || button != 0) {
            return;
        }
        if (ContinuousPlayback* library = self->m_model.library()) {
            library->clearHistory();
        }
        // Done even when the model has no library to clear.
        self->m_model.forgetLastFile();
    });
}

} // namespace quorvel
