/*
 * Fills the add-download sheet with a fixed header and, under it, one replaceable body: a website
 * composer, a torrent composer or a storage error. The picker leads through setTorrent to
 * showBody, which swaps the body and refits the window. Fitting has two halves: fitHeight shortens
 * a torrent's file list, and fitPosition moves the window once it has its real frame. Both measure
 * against availableArea and do nothing while that is invalid. A screen change runs both, while a
 * resize or show of the window runs only the move.
 */
#include "app/downloads/DownloadAddView.h"

#include "app/downloads/ComposerCheckList.h"
#include "app/downloads/ComposerWidgets.h"
#include "app/downloads/DownloadComposerView.h"
#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentComposerModel.h"
#include "app/downloads/TorrentComposerView.h"
#include "app/downloads/TorrentDownloadState.h"
#include "app/home/SegmentedPicker.h"
#include "app/kit/Theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace quorvel {

using composer::text;

DownloadAddView::DownloadAddView(DownloadCoordinator& manager, TorrentDownloadState& torrents,
                                 LibraryGroupStore& groups, DownloadWindowState& state, QWidget* parent)
    : QWidget(parent)
    , m_manager(manager)
    , m_torrents(torrents)
    , m_groups(groups)
    , m_state(state)
{
    setObjectName(QStringLiteral("DownloadAddView"));
    setFixedWidth(pageWidth);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(24, 24, 24, 18);
    headerLayout->setSpacing(18);
    auto* title = new QHBoxLayout;
    title->setSpacing(10);
    title->addWidget(composer::symbolLabel(QStringLiteral("arrow.down.circle"), Theme::pixelSize(TextStyle::Title2),
                                           ThemeColor::Accent, header));
    auto* titleText = new QLabel(text(QStringLiteral("download_add")), header);
    titleText->setFont(Theme::font(TextStyle::Title2, QFont::DemiBold));
    title->addWidget(titleText);
    title->addStretch(1);
    headerLayout->addLayout(title);
    m_source = new SegmentedPicker(
        {text(QStringLiteral("download_source_website")), text(QStringLiteral("download_source_torrent"))}, header);
    m_source->setObjectName(QStringLiteral("downloadSource"));
    m_source->setAccessibleName(text(QStringLiteral("download_source")));
    m_source->setMinimumHeight(30);
    connect(m_source, &SegmentedPicker::activated, this, [this](int index) { setTorrent(index == 1); });
    headerLayout->addWidget(m_source);
    m_layout->addWidget(header);
    // Comes last because showBody appends to m_layout, which must already hold the header for the
    // body to land below it.
    showBody();
}

void DownloadAddView::setTorrent(bool torrent)
{
    // Choosing the side already on screen must not reach showBody, which would delete the composer
    // and what was typed into it.
    if (torrent == m_isTorrent) {
        return;
    }
    m_isTorrent = torrent;
    m_source->setCurrentIndex(torrent ? 1 : 0);
    showBody();
}

void DownloadAddView::close()
{
    m_state.setShowsComposer(false);
    m_state.clearRequestIfHidden();
}

void DownloadAddView::showBody()
{
    // The composer that goes away takes its draft and tasks with it.
    delete m_body;
    // The composer accessors cast m_body, so it must not point at the deleted widget while the
    // next body is being constructed.
    m_body = nullptr;
    if (!m_isTorrent) {
        m_body = new DownloadComposerView(m_manager, m_state, this);
    } else if (TorrentCoordinator* coordinator = m_torrents.coordinator()) {
        auto* torrent = new TorrentComposerView(*coordinator, m_groups, m_state, this);
        // After the composer has drawn the change: a draft or an error changes the sheet's height.
        connect(&torrent->model(), &TorrentComposerModel::changed, this, &DownloadAddView::fitHeight);
        m_body = torrent;
    } else {
        m_body = new QWidget(this);
        m_body->setObjectName(QStringLiteral("torrentStorageError"));
        auto* layout = new QVBoxLayout(m_body);
        layout->setContentsMargins(24, 24, 24, 24);
        layout->setSpacing(20);
        auto* message = new QLabel(text(QStringLiteral("torrent_storage_error")), m_body);
        message->setWordWrap(true);
        layout->addWidget(message, 0, Qt::AlignRight);
        auto* cancel = composer::largeButton(text(QStringLiteral("download_cancel")), m_body);
        cancel->setObjectName(QStringLiteral("storageCancel"));
        // Escape clicks the button, so the shared state is updated through close() just as with
        // the mouse.
        cancel->setShortcut(QKeySequence(Qt::Key_Escape));
        connect(cancel, &QPushButton::clicked, this, &DownloadAddView::close);
        layout->addWidget(cancel, 0, Qt::AlignRight);
    }
    m_layout->addWidget(m_body);
    // A child made while its parent is on screen starts hidden, and layouts leave hidden widgets
    // out of their size, so it is shown before fitHeight measures.
    m_body->show();
    fitHeight();
}

void DownloadAddView::setAvailableArea(std::optional<QRect> area)
{
    // nullopt returns to the screen's own geometry. The height goes first; if the window then
    // resizes, the event filter runs fitPosition again.
    m_area = area;
    fitHeight();
    fitPosition();
}

QRect DownloadAddView::availableArea() const
{
    if (m_area) {
        return *m_area;
    }
    QScreen* screen = window()->screen();
    // Without a screen the empty rectangle is invalid, which makes both fit methods leave the
    // sheet as it is.
    return screen ? screen->availableGeometry() : QRect();
}

void DownloadAddView::fitHeight()
{
    TorrentComposerView* torrent = torrentComposer();
    const QRect area = availableArea();
    if (!torrent || !torrent->model().draft() || !area.isValid()) {
        return;
    }
    // What the sheet would be with the whole list, in the window's frame once it has one; the
    // list gives up what is over, keeping two rows.
    QWidget* sheet = window();
    // The layouts between the list and the sheet keep the heights they answered for the wrapped
    // texts until told that the list changed.
    const auto relayout = [torrent, sheet] {
        for (QWidget* widget = torrent->fileList(); widget; widget = widget->parentWidget()) {
            widget->updateGeometry();
            if (widget->layout()) {
                widget->layout()->invalidate();
            }
            // A dialog's parentWidget can be the window that owns it, so the walk ends at the
            // sheet.
            if (widget == sheet) {
                break;
            }
        }
    };
    // The limit is lifted before measuring. Measured with an earlier limit, the sheet would seem
    // to fit and the list could not grow back on a larger screen.
    torrent->setFileListLimit(std::nullopt);
    relayout();
    const int frame = sheet->frameGeometry().height() - sheet->height();
    const int needed = (sheet->layout() ? sheet->layout()->totalSizeHint() : sheet->sizeHint()).height() + frame;
    const int over = needed - area.height();
    if (over > 0) {
        const int natural = torrent->model().fileListHeight();
        // A natural height of 400 that is 150 over becomes 250, unless two rows need more. The
        // inner minimum keeps a list shorter than two rows at its natural height instead of
        // raising it.
        torrent->setFileListLimit(std::max(natural - over, std::min(natural, 2 * TorrentComposerModel::fileRowHeight)));
        relayout();
    }
}

void DownloadAddView::fitPosition()
{
    QWidget* sheet = window();
    const QRect area = availableArea();
    if (!sheet->isVisible() || !area.isValid()) {
        return;
    }
    // The sheet grows downwards when a draft arrives; it moves up as far as it went over.
    const QRect frame = sheet->frameGeometry();
    // For a frame from 300 to 999 in an area from 0 to 899 this gives 100, so the top moves to
    // 200. A sheet taller than the area stops at the area's top and keeps its title bar in view.
    const int over = frame.bottom() - area.bottom();
    if (over > 0) {
        sheet->move(sheet->x(), std::max(area.top(), frame.top() - over) + sheet->y() - frame.top());
    }
}

void DownloadAddView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    QWidget* sheet = window();
    // Show events repeat, so the filter and the screen connection are set up only when the page
    // finds itself in a new window.
    if (m_watchedWindow != sheet) {
        if (m_watchedWindow) {
            m_watchedWindow->removeEventFilter(this);
        }
        m_watchedWindow = sheet;
        sheet->installEventFilter(this);
        if (QWindow* handle = sheet->windowHandle()) {
            connect(handle, &QWindow::screenChanged, this, [this] {
                fitHeight();
                fitPosition();
            });
        }
    }
    // The constructor's fit may have run before the page was in its sheet, so the height is worked
    // out again here.
    fitHeight();
}

bool DownloadAddView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        fitPosition();
    }
    // The event is only observed; the base class lets it go on to the sheet.
    return QWidget::eventFilter(watched, event);
}

DownloadComposerView* DownloadAddView::websiteComposer() const
{
    // The body's type alone tells which side is showing, and a null body casts to null.
    return qobject_cast<DownloadComposerView*>(m_body);
}

TorrentComposerView* DownloadAddView::torrentComposer() const
{
    return qobject_cast<TorrentComposerView*>(m_body);
}

QPushButton* DownloadAddView::storageCancelButton() const
{
    return m_body ? m_body->findChild<QPushButton*>(QStringLiteral("storageCancel")) : nullptr;
}

} // namespace quorvel
