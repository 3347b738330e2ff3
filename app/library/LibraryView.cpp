/*
 * Builds the library window's content and keeps it in step with the content model: an import strip
 * on top, a sidebar on the left and a column whose stack shows videos, an empty state, history or
 * a hook's page. Model, store and hook signals lead to refresh(), which reads the present state
 * again instead of taking values from the signal, so it can run any number of times. User input
 * goes the other way, through callbacks into the model, the item actions or the window's actions.
 * LibraryItemActions holds the pending error, deletion, rename or group edit; its signals make the
 * view open an alert or sheet, whose answer goes back to it. The item actions must exist before
 * the sidebar inputs and card callbacks that capture them.
 */
#include "app/library/LibraryView.h"

#include "app/kit/DesktopServices.h"
#include "app/kit/SmallWidgets.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "app/library/LibraryContentModel.h"
#include "app/library/LibraryGroupEditor.h"
#include "app/library/LibraryItemActions.h"
#include "app/library/LibraryMarqueeSelection.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/LibraryVideoNameEditor.h"
#include "app/library/LibraryPlayer.h"
#include "app/library/LibraryVideoView.h"
#include "app/library/LibraryViewControls.h"
#include "app/library/LibraryHooks.h"
#include "app/library/LibraryHistoryView.h"
#include "app/library/LibraryWindowState.h"
#include "data/LibraryFailure.h"
#include "data/LibraryGroupStore.h"
#include "data/MediaLibraryService.h"
#include "platform/Strings.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// A small indeterminate spinner.
class Spinner : public QWidget {
public:
    explicit Spinner(QWidget* parent) : QWidget(parent)
    {
        setFixedSize(16, 16);
        // The widget owns its single timer, so the id need not be kept. The timer runs for the
        // widget's whole life.
        startTimer(80);
    }

protected:
    void timerEvent(QTimerEvent*) override
    {
        // A step of 30 degrees every 80 ms makes a full turn in 12 ticks, about one second. The
        // modulo keeps the angle between 0 and 330.
        m_angle = (m_angle + 30) % 360;
        update();
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Theme::color(ThemeColor::Secondary), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative start
        // turns the arc clockwise. The span of 270 degrees leaves a quarter open, which makes the
        // turning visible. The inset keeps the 2 px stroke inside the 16 px square.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -m_angle * 16, 270 * 16);
    }

private:
    int m_angle = 0;
};

// Shown while files that the window would take are dragged over the column.
class DropOverlay : public QWidget {
public:
    explicit DropOverlay(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("library_drop_import"));
        // The overlay covers the column, so mouse events have to pass through it to the widgets
        // below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 2 px border is centred on this rectangle's edge, so an inset of 1 keeps its outer
        // half from being clipped.
        const QRectF area = QRectF(rect()).adjusted(1, 1, -1, -1);
        QColor fill = Theme::color(ThemeColor::Accent);
        fill.setAlphaF(0.08);
        QPainterPath path;
        path.addRoundedRect(area, 10, 10);
        painter.fillPath(path, fill);
        QPen pen(Theme::color(ThemeColor::Accent), 2);
        // Qt measures dashes in pen widths, so dividing by the 2 px width gives dashes of 7 px and
        // gaps of 4 px. A new pen width needs new divisors.
        pen.setDashPattern({7.0 / 2, 4.0 / 2});
        painter.setPen(pen);
        painter.drawRoundedRect(area, 10, 10);

        const QString text = localized(QStringLiteral("library_drop_import"));
        const QFont font = Theme::font(TextStyle::Headline);
        const QFontMetrics metrics(font);
        // The label is a 16 px symbol, a 6 px gap and the text. The plate adds 32 to both
        // dimensions, which is the 16 px margin taken off again for the inner rectangle.
        const QSize label(16 + 6 + metrics.horizontalAdvance(text), std::max(16, metrics.height()));
        QRectF plate(QPointF(), QSizeF(label) + QSizeF(32, 32));
        plate.moveCenter(area.center());
        Theme::paintRegularMaterial(painter, plate, 12);
        const QRectF inner = plate.adjusted(16, 16, -16, -16);
        Symbols::paint(painter, QRectF(inner.left(), inner.center().y() - 8, 16, 16),
                       QStringLiteral("square.and.arrow.down"), Theme::color(ThemeColor::Primary), 16);
        painter.setFont(font);
        painter.setPen(Theme::color(ThemeColor::Primary));
        // The text starts 22 px in, past the 16 px symbol and the 6 px gap counted in the label's
        // width.
        painter.drawText(inner.adjusted(22, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    }
};

// The key serves twice, as the localization key and as the object name, so renaming it changes
// both. The parent owns the button.
QPushButton* symbolButton(const QString& key, const QString& symbol, const QString& table, QWidget* parent)
{
    auto* button = new QPushButton(Symbols::icon(symbol, 16), localized(key, table), parent);
    button->setObjectName(key);
    button->setProperty("symbolName", symbol);
    return button;
}

// Prominence is a matter of colour alone: the accent goes into the button's own palette, while the
// default flag stays off so that the look does not claim the Return key.
void makeProminent(QPushButton* button)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, Theme::color(ThemeColor::Accent));
    palette.setColor(QPalette::ButtonText, Qt::white);
    button->setPalette(palette);
    button->setDefault(false);
}

} // namespace

// The model is held by reference and must outlive the view; playback may be null, in which case
// refresh() shows no history page. Widgets are built first, then signals are connected, and the
// first refresh comes last because it touches nearly every widget made here.
LibraryView::LibraryView(LibraryContentModel& model, LibraryPlayer* playback, LibraryViewActions actions,
                               QWidget* parent)
    : QWidget(parent), m_model(model), m_playback(playback), m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("LibraryView"));
    setMinimumSize(760, 480);
    setAutoFillBackground(true);
    // This palette is used again for the storage error page below, so that page paints the same
    // background as the window.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::color(ThemeColor::WindowBackground));
    setPalette(palette);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Import strip.
    m_strip = new QWidget(this);
    m_strip->setObjectName(QStringLiteral("LibraryImportStrip"));
    {
        auto* stripColumn = new QVBoxLayout(m_strip);
        stripColumn->setContentsMargins(0, 0, 0, 0);
        stripColumn->setSpacing(0);
        auto* row = new QHBoxLayout;
        row->setContentsMargins(14, 8, 14, 8);
        row->setSpacing(10);
        row->addWidget(new Spinner(m_strip));
        m_stripText = new QLabel(m_strip);
        m_stripText->setObjectName(QStringLiteral("importStatus"));
        m_stripText->setFont(Theme::font(TextStyle::Caption));
        row->addWidget(m_stripText, 1);
        auto* cancel = new QPushButton(localized(QStringLiteral("download_cancel")), m_strip);
        cancel->setObjectName(QStringLiteral("download_cancel"));
        connect(cancel, &QPushButton::clicked, this, [this] {
            // The window may leave an action unset, so it is tested at the moment of the click.
            if (m_actions.cancelImport) {
                m_actions.cancelImport();
            }
        });
        row->addWidget(cancel);
        stripColumn->addLayout(row);
        stripColumn->addWidget(makeDivider(Qt::Horizontal, m_strip));
    }
    outer->addWidget(m_strip);

    // Body: sidebar, divider, column.
    m_body = new QWidget(this);
    auto* bodyRow = new QHBoxLayout(m_body);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    outer->addWidget(m_body, 1);

    // Created before the sidebar and the video view, since the callbacks of both capture this
    // pointer.
    m_itemActions = new LibraryItemActions(m_model, this);
    // The sidebar starts with empty inputs; refreshSidebar() supplies the real ones during the
    // first refresh at the end of the constructor.
    m_sidebar = new LibrarySidebar({}, m_body);
    bodyRow->addWidget(m_sidebar);
    bodyRow->addWidget(makeDivider(Qt::Vertical, m_body));

    m_column = new QWidget(m_body);
    m_column->setObjectName(QStringLiteral("LibraryContentColumn"));
    auto* column = new QVBoxLayout(m_column);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    bodyRow->addWidget(m_column, 1);

    m_header = new QWidget(m_column);
    auto* headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(14, 14, 14, 14);
    headerRow->setSpacing(6);
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_title->setFont(Theme::font(TextStyle::Headline));
    headerRow->addWidget(m_title);
    headerRow->addSpacing(8);
    headerRow->addStretch(1);
    // Each control gets a getter and a setter on the model, in the order search text, search
    // focus, layout, sort, direction. The model stays the owner of these values, and its signals,
    // connected below, tell the controls to read them again.
    LibraryContentModel* m = &m_model;
    m_controls = new LibraryViewControls(
        {[m] { return m->search(); }, [m](QString text) { m->setSearch(text); }},
        {[m] { return m->searchFocused(); }, [m](bool focused) { m->setSearchFocused(focused); }},
        {[m] { return m->layout(); }, [m](QString layout) { m->setLayout(layout); }},
        {[m] { return m->sort(); }, [m](MediaLibrarySort sort) { m->setSort(sort); }},
        {[m] { return m->sortAscending(); }, [m](bool ascending) { m->setSortAscending(ascending); }}, false, m_header);
    headerRow->addWidget(m_controls);
    column->addWidget(m_header);

    m_groupNotice = new QLabel(localized(QStringLiteral("library_group_storage_error")), m_column);
    m_groupNotice->setFont(Theme::font(TextStyle::Caption));
    m_groupNotice->setContentsMargins(14, 0, 14, 0);
    setForeground(m_groupNotice, ThemeColor::Secondary);
    column->addWidget(m_groupNotice);

    m_pages = new QStackedWidget(m_column);
    // The video view keeps a reference to m_actions, not a copy, so it must be given the member
    // and not the constructor's parameter.
    m_videos = new LibraryVideoView(m_model, m_actions, m_pages);
    LibraryItemActions* itemActions = m_itemActions;
    // The callbacks are matched to ItemActions by position: delete, rename, move. Reordering the
    // fields of that struct means reordering these too.
    m_videos->setItemActions({[itemActions](const QSet<QUuid>& ids) { itemActions->requestDelete(ids); },
                              [itemActions](const MediaLibraryItem& item) { itemActions->requestRename(item); },
                              [itemActions](const QSet<QUuid>& ids, std::optional<QUuid> group) {
                                  itemActions->cardMove(ids, group);
                              }});
    m_pages->addWidget(m_videos);
    {
        LibraryVideoView* videos = m_videos;
        // The cards laid out on screen now, in the viewport's coordinates.
        auto frames = [videos] {
            LibraryMarqueeSelection::Frames frames;
            LibraryVideoListModel* list = videos->listModel();
            const int rows = list->rowCount();
            const QSize cell = videos->cellSize();
            // An empty list has no frames, and a cell without height would cause a division by
            // zero below.
            if (rows == 0 || cell.height() <= 0) {
                return frames;
            }
            const int columns = std::max(1, videos->columnCount());
            const int top = videos->verticalScrollBar()->value();
            // Only rows near the viewport are examined, with a spare line at each end. With cells
            // 200 high, 4 columns, a scroll offset of 500 and a viewport of 600, the lines run
            // from 1 to 6, so rows 4 to 27 are checked; in a list of 15 videos the range stops
            // after row 14.
            const int firstLine = std::max(0, top / cell.height() - 1);
            const int lastLine = (top + videos->viewport()->height()) / cell.height() + 1;
            const int first = std::min(rows, firstLine * columns);
            const int last = std::min(rows, (lastLine + 1) * columns);
            const QRect visible = videos->viewport()->rect();
            for (int row = first; row < last; ++row) {
                const QModelIndex index = list->index(row);
                const QRect shown = videos->visualRect(index);
                // The range above is deliberately wide, so the view's own rectangle decides
                // whether a card is on screen.
                if (shown.isValid() && shown.intersects(visible)) {
                    // The frame is keyed by the video's id, not its row, and is worked out from
                    // the full cell size, so the gaps between cards do not count as a hit.
                    frames.insert(list->data(index, Qt::UserRole).toUuid(),
                                  videos->cardFrame(QRect(shown.topLeft(), cell)));
                }
            }
            return frames;
        };
        LibraryContentModel* m = &m_model;
        // The filter works on the viewport, the same coordinates as the frames. It gets the frames
        // as a function because card positions change with scrolling and layout, and it reaches
        // the selection through the three callbacks, which go to the model.
        m_marquee = new LibraryMarqueeFilter(
            videos->viewport(),
            {[m] { return m->videoSelection().ids(); },
             [m](const QRectF& rect, const LibraryMarqueeSelection::Frames& frames, const QSet<QUuid>& base) {
                 m->marquee(rect, frames, base);
             },
             [m] { m->blankClick(); }},
            frames, this);
        // Scrolling moves the cards in viewport coordinates while the pointer may stay still, so
        // the frames must be read again.
        connect(videos->verticalScrollBar(), &QScrollBar::valueChanged, m_marquee, &LibraryMarqueeFilter::refreshFrames);
        // The starting values for the comparisons below, so that the first signal does not count
        // as a change unless something really differs.
        m_marqueeIDs = m_model.visibleIDs();
        m_marqueeLayout = m_model.layout();
        // A new list of shown videos or a new layout ends a rubber band in progress.
        connect(&m_model, &LibraryContentModel::visibleItemsChanged, this, [this] {
            const QList<QUuid> ids = m_model.visibleIDs();
            // The comparison includes order, so a new sort ends the band as well. If the same
            // videos arrive in the same order, the band goes on and only the frames are read
            // again.
            if (ids != m_marqueeIDs) {
                m_marqueeIDs = ids;
                m_marquee->controller().clear();
            }
            m_marquee->refreshFrames();
        });
        connect(&m_model, &LibraryContentModel::preferencesChanged, this, [this] {
            // This signal is not limited to the layout, so the layout is compared first; other
            // changes leave a band in progress alone.
            if (m_model.layout() != m_marqueeLayout) {
                m_marqueeLayout = m_model.layout();
                m_marquee->controller().clear();
            }
            m_marquee->refreshFrames();
        });
    }
    // A blank placeholder without a state key. The first empty page to be shown therefore never
    // matches it and replaces it in refreshEmptyState().
    m_empty = new QWidget(m_pages);
    m_pages->addWidget(m_empty);
    // A lasting place in the stack for the widget that the detail hook supplies; refresh() swaps
    // what is inside it.
    m_detailHolder = new QWidget(m_pages);
    new QVBoxLayout(m_detailHolder);
    m_detailHolder->layout()->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_detailHolder);
    column->addWidget(m_pages, 1);

    m_dropOverlay = new DropOverlay(m_column);
    m_dropOverlay->hide();
    // The column can change size while the view does not, for example when the import strip
    // appears, so its resizes are watched separately.
    m_column->installEventFilter(this);

    // Command-A lives behind the header, so it exists only with it, wherever the window's focus
    // is (a toolbar button, or nothing); a focused search field keeps its own.
    auto* selectAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_A), m_header);
    selectAll->setObjectName(QStringLiteral("library_select_all"));
    selectAll->setContext(Qt::WindowShortcut);
    connect(selectAll, &QShortcut::activated, this, [this] { m_model.selectAll(); });

    // This page belongs to no layout: placeOverlays() stretches it over the whole view, and its
    // filled background hides what lies below.
    m_notReady = new QLabel(localized(QStringLiteral("download_storage_error")), this);
    m_notReady->setObjectName(QStringLiteral("download_storage_error"));
    static_cast<QLabel*>(m_notReady)->setAlignment(Qt::AlignCenter);
    static_cast<QLabel*>(m_notReady)->setWordWrap(true);
    m_notReady->setContentsMargins(32, 32, 32, 32);
    m_notReady->setAutoFillBackground(true);
    m_notReady->setPalette(palette);

    connect(&m_model, &LibraryContentModel::pageChanged, this, &LibraryView::refresh);
    connect(&m_model, &LibraryContentModel::visibleItemsChanged, this, &LibraryView::refresh);
    connect(&m_model, &LibraryContentModel::searchChanged, m_controls, &LibraryViewControls::refresh);
    connect(&m_model, &LibraryContentModel::searchFocusChanged, m_controls, &LibraryViewControls::refresh);
    connect(&m_model, &LibraryContentModel::preferencesChanged, m_controls, &LibraryViewControls::refresh);
    connect(&m_model.state(), &LibraryWindowState::importStatusChanged, this, &LibraryView::refreshStrip);
    connect(&m_model.state(), &LibraryWindowState::categoryChanged, this, &LibraryView::refresh);
    connect(&m_model.state(), &LibraryWindowState::receivingFilesChanged, this, [this] {
        m_dropOverlay->setVisible(m_model.state().receivingFiles());
        m_dropOverlay->raise();
    });
    connect(&m_model.service(), &MediaLibraryService::isReadyChanged, this, &LibraryView::refresh);
    connect(&m_model.groups(), &LibraryGroupStore::changed, this, &LibraryView::refresh);
    connect(&m_model.extras(), &LibraryHooks::revisionChanged, this, &LibraryView::refresh);
    connect(&m_model.state(), &LibraryWindowState::selectedGroupIDChanged, this, &LibraryView::refreshSidebar);
    connect(&m_model.state(), &LibraryWindowState::categoryChanged, this, &LibraryView::refreshSidebar);
    // Failures, the import report, confirmations and the two sheets.
    connect(m_itemActions, &LibraryItemActions::errorRequested, this, &LibraryView::showError);
    connect(m_itemActions, &LibraryItemActions::importReportRequested, this, &LibraryView::showImportReport);
    connect(m_itemActions, &LibraryItemActions::deleteRequested, this, &LibraryView::showDelete);
    connect(m_itemActions, &LibraryItemActions::groupRemovalRequested, this, &LibraryView::showGroupRemoval);
    connect(m_itemActions, &LibraryItemActions::groupEditorChanged, this, &LibraryView::presentGroupEditor);
    connect(m_itemActions, &LibraryItemActions::renamingVideoChanged, this, &LibraryView::presentRename);
    // The strip and the pages are brought up to date before the model is asked to reveal anything,
    // so the list and the current page are already in place.
    refreshStrip();
    refresh();
    m_model.revealOnAppear();
}

// The signal carries no text, so the message is read from the item actions here. The dismissal
// tells them that the error has been seen.
void LibraryView::showError()
{
    AlertOptions options;
    options.style = AlertOptions::Style::Warning;
    options.title = localized(QStringLiteral("download_error_title"), QStringLiteral("Downloads"));
    options.message = m_itemActions->errorMessage();
    options.buttons = {localized(QStringLiteral("download_ok"), QStringLiteral("Downloads"))};
    QPointer<LibraryView> self(this);
    // The guarded pointer makes an answer that comes after the view is destroyed do nothing. The
    // other alerts below rely on the same guard. The answer's value is ignored since there is one
    // button.
    DesktopServices::current().alert(window(), options, [self](int) {
        if (self) {
            self->m_itemActions->dismissError();
        }
    });
}

void LibraryView::showImportReport()
{
    AlertOptions options;
    options.style = AlertOptions::Style::Warning;
    options.title = localized(QStringLiteral("library_import"));
    // Without a report the alert opens with an empty message.
    options.message = m_model.state().importReport().value_or(QString());
    options.buttons = {localized(QStringLiteral("download_ok"))};
    QPointer<LibraryView> self(this);
    DesktopServices::current().alert(window(), options, [self](int) {
        if (self) {
            self->m_itemActions->dismissImportReport();
        }
    });
}

void LibraryView::showDelete()
{
    AlertOptions options;
    options.style = AlertOptions::Style::Warning;
    options.title = m_itemActions->deleteTitle();
    options.message = m_itemActions->deleteMessage();
    options.buttons = {localized(QStringLiteral("download_delete")), localized(QStringLiteral("download_cancel"))};
    QPointer<LibraryView> self(this);
    DesktopServices::current().alert(window(), options, [self](int answer) {
        if (!self) {
            return;
        }
        // The answer is matched to the order of the buttons, so delete must stay first. Any other
        // value cancels, so the pending deletion is settled either way.
        if (answer == 0) {
            self->m_itemActions->confirmDelete();
        } else {
            self->m_itemActions->cancelDelete();
        }
    });
}

void LibraryView::showGroupRemoval()
{
    // The group is copied before the alert opens. The callback uses that copy, so the removal does
    // not depend on the item actions still holding the group once they have been told to dismiss
    // it.
    const std::optional<LibraryGroup> group = m_itemActions->removingGroup();
    if (!group) {
        return;
    }
    AlertOptions options;
    options.style = AlertOptions::Style::Warning;
    options.title = localized(QStringLiteral("library_group_remove_title"));
    options.message = localized(QStringLiteral("library_group_remove_message"));
    options.buttons = {localized(QStringLiteral("library_group_remove")), localized(QStringLiteral("download_cancel"))};
    QPointer<LibraryView> self(this);
    DesktopServices::current().alert(window(), options, [self, group](int answer) {
        if (!self) {
            return;
        }
        // The pending request ends on either answer, and only then does answer 0 carry out the
        // removal.
        self->m_itemActions->dismissGroupRemoval();
        if (answer == 0) {
            self->m_itemActions->performGroupRemoval(*group);
        }
    });
}

// Brings the open sheet in line with the pending request: no request closes it, the same request
// leaves it alone, and a different one replaces it. It can therefore be called for every change
// signal.
void LibraryView::presentGroupEditor()
{
    const std::optional<GroupEditorRequest> request = m_itemActions->groupEditor();
    if (!request) {
        if (m_groupSheet) {
            // Rejecting emits finished, and the handler connected below then clears the pointer
            // and dismisses the request.
            m_groupSheet->reject();
        }
        return;
    }
    // The id is the one stored on the sheet when it was opened. A repeated signal for the same
    // request must not reopen the sheet, or text already typed would be lost.
    if (m_groupSheet && m_groupSheet->property("requestID").toUuid() == request->id) {
        return;
    }
    if (m_groupSheet) {
        // Disconnected before the rejection: otherwise the old sheet's finished handler would
        // dismiss the group editor while a new request is waiting to be shown.
        m_groupSheet->disconnect(this);
        m_groupSheet->reject();
        m_groupSheet->deleteLater();
    }
    LibraryItemActions* actions = m_itemActions;
    // The save callback keeps its own copy, so a name is saved for the request the sheet was
    // opened with, whatever is pending by then.
    const GroupEditorRequest shown = *request;
    auto* sheet = new LibraryGroupEditor(
        shown.group, [actions, shown](const QString& name, LibraryGroup::Icon icon) { actions->saveGroup(name, icon, shown); },
        window());
    sheet->setProperty("requestID", shown.id);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_groupSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // The pointer is cleared before the dismissal. Should that lead back into
        // presentGroupEditor(), it finds no sheet and does not reject this one a second time.
        if (m_groupSheet == sheet) {
            m_groupSheet = nullptr;
            m_itemActions->dismissGroupEditor();
        }
    });
    // open() returns at once and blocks only the parent window, so the result arrives through
    // finished.
    sheet->open();
}

// Works like presentGroupEditor(), with the video's id as the key. A second signal for the same
// video keeps the open sheet, including the name it was opened with.
void LibraryView::presentRename()
{
    const std::optional<MediaLibraryItem> item = m_itemActions->renamingVideo();
    if (!item) {
        if (m_renameSheet) {
            m_renameSheet->reject();
        }
        return;
    }
    if (m_renameSheet && m_renameSheet->property("itemID").toUuid() == item->id) {
        return;
    }
    if (m_renameSheet) {
        // As with the group sheet, the old sheet must not report back, or its closing would
        // dismiss the rename that is about to be shown.
        m_renameSheet->disconnect(this);
        m_renameSheet->reject();
    }
    LibraryItemActions* actions = m_itemActions;
    const MediaLibraryItem shown = *item;
    auto* sheet = new LibraryVideoNameEditor(
        shown.name, [actions, shown](const QString& name) { actions->renameItem(name, shown); }, window());
    sheet->setProperty("itemID", shown.id);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_renameSheet = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_renameSheet == sheet) {
            m_renameSheet = nullptr;
            m_itemActions->dismissRename();
        }
    });
    sheet->open();
}

// The groups and their availability are handed over as values, so this must run again whenever
// they change. The selection is passed as a getter and read from the model on demand.
void LibraryView::refreshSidebar()
{
    LibraryContentModel* m = &m_model;
    LibraryItemActions* actions = m_itemActions;
    LibrarySidebar::Inputs inputs;
    inputs.groups = m->groups().groups();
    inputs.available = m->groups().isAvailable();
    inputs.selection = [m] { return m->sidebarSelection(); };
    inputs.setSelection = [m](const std::optional<LibrarySidebarSelection>& value) { m->setSidebarSelection(value); };
    inputs.create = [actions] { actions->requestCreate(); };
    inputs.rename = [actions](const LibraryGroup& group) { actions->requestEdit(group); };
    inputs.remove = [actions](const LibraryGroup& group) { actions->requestGroupRemoval(group); };
    // The move and reorder callbacks return the result of the action to the sidebar, unlike the
    // create, rename and remove requests.
    inputs.move = [actions](const QSet<QUuid>& ids, const std::optional<QUuid>& group) {
        return actions->moveItems(ids, group);
    };
    inputs.reorder = [actions](const QList<QUuid>& order) { return actions->applyGroupOrder(order); };
    inputs.showsHistory = true;
    // The downloads entry depends on whether the hook is set; a change of the hooks' revision runs
    // refresh(), which brings it up to date.
    inputs.showsDownloads = bool(m->extras().openDownloads);
    m_sidebar->setInputs(std::move(inputs));
}

LibraryGroupEditor* LibraryView::groupEditorSheet() const { return m_groupSheet; }

LibraryVideoNameEditor* LibraryView::renameSheet() const { return m_renameSheet; }

QWidget* LibraryView::currentPage() const { return m_pages->currentWidget(); }

// Shows the strip while there is an import status. The text is cut in the middle to the label's
// present width, so resizeEvent() calls this again; the tooltip keeps the full text.
void LibraryView::refreshStrip()
{
    const std::optional<QString> status = m_model.state().importStatus();
    m_strip->setVisible(status.has_value());
    if (status) {
        m_stripText->setToolTip(*status);
        // A label that has not been laid out yet may be very narrow, so at least 80 px are
        // assumed: a width of 30 elides to 80, a width of 400 to 400.
        m_stripText->setText(m_stripText->fontMetrics().elidedText(*status, Qt::ElideMiddle,
                                                                   std::max(80, m_stripText->width())));
    }
    // The empty page's import button depends on the same status, so the page is checked here too.
    refreshEmptyState();
}

// Builds the page for an empty library, search or group. On any other page it returns early and
// keeps the old widget, which is compared again the next time an empty page is due.
void LibraryView::refreshEmptyState()
{
    const LibraryContentModel::Page page = m_model.page();
    QString symbol;
    QString title;
    if (page == LibraryContentModel::Page::emptyLibrary) {
        symbol = QStringLiteral("play.rectangle");
        title = QStringLiteral("download_empty_videos");
    } else if (page == LibraryContentModel::Page::emptySearch) {
        symbol = QStringLiteral("magnifyingglass");
        title = QStringLiteral("library_search_empty");
    } else if (page == LibraryContentModel::Page::emptyGroup) {
        symbol = QStringLiteral("folder");
        title = QStringLiteral("library_group_empty");
    } else {
        return;
    }
    // The key names everything the page depends on. An empty group with a download hook during an
    // import gives "library_group_empty+download+importing"; when the import ends the last part
    // goes, the keys differ and the page is rebuilt. Anything new that the page shows must be
    // added here, or it will go stale.
    const QString name = title + (m_model.extras().addDownload ? QStringLiteral("+download") : QString())
                         + (m_model.state().importStatus() ? QStringLiteral("+importing") : QString());
    if (m_empty->property("stateKey").toString() == name) {
        return;
    }
    // Rebuilt only when the state it shows changes.
    auto* fresh = new QWidget(m_pages);
    fresh->setObjectName(title);
    fresh->setProperty("stateKey", name);
    auto* column = new QVBoxLayout(fresh);
    column->setContentsMargins(24, 0, 24, 0);
    column->setSpacing(16);
    column->addStretch(1);
    auto* icon = makeSymbolLabel(symbol, Theme::pixelSize(TextStyle::LargeTitle) + 10, ThemeColor::Secondary, fresh);
    column->addWidget(icon);
    auto* text = new QLabel(localized(title), fresh);
    text->setObjectName(QStringLiteral("title"));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    setForeground(text, ThemeColor::Secondary);
    column->addWidget(text);
    // An empty search offers no buttons, just the symbol and the text.
    if (page != LibraryContentModel::Page::emptySearch) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        row->addStretch(1);
        // The button is off while an import has a status. Nothing switches it back on; the rebuild
        // under a new key makes an enabled one.
        auto* import = symbolButton(QStringLiteral("library_import_confirm"), QStringLiteral("plus.circle"), QString(), fresh);
        import->setEnabled(!m_model.state().importStatus().has_value());
        connect(import, &QPushButton::clicked, this, [this] {
            if (m_actions.importVideos) {
                m_actions.importVideos();
            }
        });
        row->addWidget(import);
        // One button gets the accent: opening a file in an empty library, importing in an empty
        // group. The download button is offered for the group page alone, and only with its hook
        // set.
        if (page == LibraryContentModel::Page::emptyLibrary) {
            auto* open = new QPushButton(localized(QStringLiteral("open_file")), fresh);
            open->setObjectName(QStringLiteral("open_file"));
            makeProminent(open);
            connect(open, &QPushButton::clicked, this, [this] {
                if (m_actions.openFile) {
                    m_actions.openFile();
                }
            });
            row->addWidget(open);
        } else {
            makeProminent(import);
            if (m_model.extras().addDownload) {
                auto* add = symbolButton(QStringLiteral("download_add"), QStringLiteral("arrow.down.circle"),
                                         QStringLiteral("Downloads"), fresh);
                connect(add, &QPushButton::clicked, this, [this] {
                    // The hook is tested again because it may have been taken away since the page
                    // was built.
                    if (m_model.extras().addDownload) {
                        m_model.extras().addDownload();
                    }
                });
                row->addWidget(add);
            }
        }
        row->addStretch(1);
        column->addLayout(row);
    }
    column->addStretch(1);
    // 0.8 of the height, centred: the lower stretch takes the rest.
    column->addSpacing(0);
    const int index = m_pages->indexOf(m_empty);
    // The new page takes the old one's place and becomes current before the old one is removed;
    // otherwise the stack would pick some other page in between.
    m_pages->insertWidget(index, fresh);
    if (m_pages->currentWidget() == m_empty) {
        m_pages->setCurrentWidget(fresh);
    }
    m_pages->removeWidget(m_empty);
    // Deletion waits for the event loop, because this can run while a button of the old page is
    // still handling its click, for example when an import started there changes the status.
    // Taking a page out of the stack does not delete it.
    m_empty->deleteLater();
    m_empty = fresh;
}

// Reads the whole state again and applies it: readiness, the hooks' widgets, the sidebar, the
// header, the current page and the overlays. Hook widgets are compared with the last ones, so a
// repeated call does not parent or lay them out again.
void LibraryView::refresh()
{
    const LibraryHooks& extras = m_model.extras();
    const bool ready = m_model.service().isReady();
    // Disabling the body also turns off the select-all shortcut, whose parent, the header, lies
    // inside it.
    m_body->setEnabled(ready);
    m_strip->setEnabled(ready);

    // The private page replaces the whole body.
    QWidget* custom = extras.content ? extras.content() : nullptr;
    // The widget that was shown before is hidden, not deleted, so the hook can hand it out again
    // later.
    if (custom != m_custom) {
        if (m_custom) {
            m_custom->hide();
        }
        m_custom = custom;
        if (custom) {
            custom->setParent(this);
            static_cast<QVBoxLayout*>(layout())->addWidget(custom, 1);
        }
    }
    m_body->setVisible(custom == nullptr);
    if (custom) {
        // Giving a widget a new parent hides it, so it has to be shown explicitly.
        custom->show();
    }

    refreshSidebar();

    // The column: the downloads page, or the header and a page of our own.
    QWidget* detail = extras.detailContent ? extras.detailContent() : nullptr;
    // The same exchange as for the private page, but inside the holder. The holder is a page of
    // the stack, so the widget is seen only while that page is current.
    if (detail != m_detail) {
        if (m_detail) {
            m_detail->hide();
        }
        m_detail = detail;
        if (detail) {
            detail->setParent(m_detailHolder);
            m_detailHolder->layout()->addWidget(detail);
            detail->show();
        }
    }
    const LibraryContentModel::Page page = m_model.page();
    // A detail widget takes the column without our header, whatever the model says, and this also
    // switches off Command-A.
    m_header->setVisible(!detail && m_model.showsHeader());
    m_groupNotice->setVisible(!detail && !m_model.groups().isAvailable());
    m_title->setText(m_model.pageTitle());

    ContinuousPlayback* library = m_playback ? m_playback->library() : nullptr;
    if (page == LibraryContentModel::Page::history && library != nullptr) {
        // The history view is made on the first visit, since it needs a playback library, and is
        // then kept for later visits.
        if (m_history == nullptr) {
            m_history = new LibraryHistoryView(*m_playback, *library, m_model.service(), m_actions.playHistory, m_pages);
            m_pages->addWidget(m_history);
        }
        m_pages->setCurrentWidget(m_history);
    } else if (page == LibraryContentModel::Page::detail || page == LibraryContentModel::Page::custom) {
        m_pages->setCurrentWidget(m_detailHolder);
    } else if (page == LibraryContentModel::Page::videos) {
        m_pages->setCurrentWidget(m_videos);
    } else {
        // This may replace m_empty with a new widget, so it must come before the pointer is used
        // on the next line.
        refreshEmptyState();
        m_pages->setCurrentWidget(m_empty);
    }

    // The overlay hook.
    QWidget* overlay = extras.overlay ? extras.overlay() : nullptr;
    if (overlay != m_overlay) {
        m_overlay = overlay;
        if (overlay) {
            overlay->setParent(this);
            overlay->show();
        }
    }
    m_notReady->setVisible(!ready);
    // Comes last, because widgets that were just given this parent lie on top of their siblings
    // until the overlays are raised again.
    placeOverlays();
}

// Sizes and stacks the widgets that belong to no layout. The drop overlay lies inside the column
// and uses its coordinates, 8 px in from each edge. The other two cover the view, and the order of
// the raises puts the hook's overlay above the storage error page.
void LibraryView::placeOverlays()
{
    m_dropOverlay->setGeometry(m_column->rect().adjusted(8, 8, -8, -8));
    m_dropOverlay->raise();
    m_notReady->setGeometry(rect());
    m_notReady->raise();
    if (m_overlay) {
        m_overlay->setGeometry(rect());
        m_overlay->raise();
    }
}

bool LibraryView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_column && event->type() == QEvent::Resize) {
        placeOverlays();
    }
    // The resize is only observed; passing it on lets the column handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void LibraryView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeOverlays();
    // The status text was cut for the old width, so it is cut again from the full text.
    refreshStrip();
}

} // namespace quorvel
