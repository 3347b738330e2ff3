#include "app/downloads/DirectLibraryOverlay.h"

#include "app/downloads/DirectDownloadPage.h"
#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentDownloadState.h"
#include "app/kit/DesktopServices.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "platform/Strings.h"

#include <QShowEvent>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QString text(const QString& key) { return localized(key, QStringLiteral("Downloads")); }

} // namespace

DirectLibraryOverlay::DirectLibraryOverlay(DownloadCoordinator& manager, DownloadWindowState& state,
                                           LibraryGroupStore& groups, TorrentDownloadState& torrents,
                                           SheetContent content, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_state(state), m_groups(groups), m_torrents(torrents),
      m_makeContent(std::move(content))
{
    setObjectName(QStringLiteral("DirectLibraryOverlay"));
    // Nothing of it is visible or takes the pointer.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);

    connect(&state, &DownloadWindowState::showsComposerChanged, this, &DirectLibraryOverlay::updateSheet);
    connect(&state, &DownloadWindowState::composerRequestChanged, this, &DirectLibraryOverlay::updateSheet);
    connect(&state, &DownloadWindowState::showsClearDownloadsChanged, this, [this] {
        if (m_state.showsClearDownloads()) {
            showClearConfirmation();
        }
    });
    if (TorrentCoordinator* coordinator = torrents.coordinator()) {
        connect(coordinator, &TorrentCoordinator::errorCodeChanged, this, &DirectLibraryOverlay::forwardTorrentError);
    }
    // The state may already ask for the sheet when the window first hosts this view.
    QMetaObject::invokeMethod(this, &DirectLibraryOverlay::updateSheet, Qt::QueuedConnection);
    if (state.showsClearDownloads()) {
        QMetaObject::invokeMethod(this, &DirectLibraryOverlay::showClearConfirmation, Qt::QueuedConnection);
    }
}

DirectLibraryOverlay::~DirectLibraryOverlay()
{
    delete m_sheet.data();
}

void DirectLibraryOverlay::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window has just come on screen: a sheet asked for meanwhile can be presented now.
    QMetaObject::invokeMethod(this, &DirectLibraryOverlay::updateSheet, Qt::QueuedConnection);
}

void DirectLibraryOverlay::updateSheet()
{
    if (!m_state.showsComposer()) {
        if (m_sheet) {
            QDialog* sheet = m_sheet;
            m_sheet = nullptr;
            m_content = nullptr;
            m_contentRequest.reset();
            sheet->hide();
            sheet->deleteLater();
        }
        return;
    }
    if (!m_makeContent || !window() || !window()->isVisible()) {
        // Presented once the window shows this view.
        return;
    }
    const std::optional<QUuid> request =
        m_state.composerRequest() ? std::optional<QUuid>(m_state.composerRequest()->id) : std::nullopt;
    if (m_sheet && m_content && m_contentRequest == request) {
        return;
    }
    if (!m_sheet) {
        auto* sheet = new QDialog(window());
        sheet->setObjectName(QStringLiteral("addDownloadSheet"));
        sheet->setWindowModality(Qt::WindowModal);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        // The sheet is as high as its page for the page's fixed width, growing and shrinking
        // with it: otherwise it keeps the height of what it showed before, or a minimum guessed
        // for wrapped text at another width, and the page spreads out over the extra space.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        // Dismissed by the platform (Escape, the window's close): the sheet's binding closes it.
        connect(sheet, &QDialog::finished, this, [this, sheet] {
            if (m_sheet == sheet) {
                m_state.setShowsComposer(false);
            }
        });
        m_sheet = sheet;
    }
    // A new request makes a fresh page, with fresh choices.
    delete m_content.data();
    m_content = m_makeContent(m_sheet);
    m_contentRequest = request;
    if (!m_content) {
        // Nothing to present.
        QDialog* sheet = m_sheet;
        m_sheet = nullptr;
        sheet->deleteLater();
        return;
    }
    m_sheet->layout()->addWidget(m_content);
    if (!m_sheet->isVisible()) {
        m_sheet->open();
    }
}

void DirectLibraryOverlay::showClearConfirmation()
{
    if (m_confirming) {
        return;
    }
    m_confirming = true;
    AlertOptions options;
    options.style = AlertOptions::Style::Warning;
    options.title = text(QStringLiteral("download_clear_title"));
    options.message = text(QStringLiteral("download_clear_message"));
    options.buttons = {text(QStringLiteral("download_clear_records")), text(QStringLiteral("download_cancel"))};
    QPointer<DirectLibraryOverlay> self(this);
    DesktopServices::current().alert(window(), options, [self](int button) {
        if (!self) {
            return;
        }
        self->m_confirming = false;
        if (button == 0) {
            self->clearRecords();
        }
        self->m_state.setShowsClearDownloads(false);
    });
}

void DirectLibraryOverlay::clearRecords()
{
    try {
        m_manager.clearRecords();
    } catch (...) {
        // The torrent records stay.
        publishDownloadError(m_manager, QStringLiteral("download_storage_error"));
        return;
    }
    if (TorrentCoordinator* coordinator = m_torrents.coordinator()) {
        try {
            coordinator->clearRecords();
        } catch (...) {
            publishDownloadError(m_manager, QStringLiteral("download_storage_error"));
        }
    }
}

void DirectLibraryOverlay::forwardTorrentError()
{
    TorrentCoordinator* coordinator = m_torrents.coordinator();
    if (!coordinator) {
        return;
    }
    const std::optional<QString> code = coordinator->errorCode();
    if (!code) {
        return;
    }
    publishDownloadError(m_manager, *code);
    coordinator->setErrorCode(std::nullopt);
}

} // namespace quorvel
