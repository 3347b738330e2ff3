/*
 * Shows the downloads page, whose body switches between the task list and an empty state. Its
 * buttons open nothing themselves: they set flags on the shared window state, and
 * DirectLibraryOverlay reacts to those by presenting the sheet or the confirmation. refresh()
 * works out the visible body and the clear button from the jobs of both coordinators, on every
 * change signal and once when construction ends. Errors from the list end up as a code on the
 * website coordinator.
 */
#include "app/downloads/DirectDownloadPage.h"

#include "app/downloads/DownloadTaskList.h"
#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentDownloadState.h"
#include "app/kit/Symbols.h"
#include "app/kit/Theme.h"
#include "data/LibraryFailure.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"
#include "platform/Strings.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvel {

namespace {

QString text(const QString& key) { return localized(key, QStringLiteral("Downloads")); }

} // namespace

void publishDownloadError(DownloadCoordinator& manager, const QString& code)
{
    manager.setErrorCode(code);
}

void DirectDownloadPage::reportError(DownloadCoordinator& manager, std::exception_ptr error)
{
    // Set before the rethrow, so the catch-all has nothing to do: an error that is not a
    // LibraryFailure leaves this code in place.
    QString code = QStringLiteral("download_storage_error");
    try {
        // Rethrowing is the way to learn the type behind an exception_ptr. The pointer must hold
        // an exception; a null one is undefined behaviour here.
        std::rethrow_exception(error);
    } catch (const LibraryFailure& failure) {
        code = failure.code();
    } catch (...) {
    }
    publishDownloadError(manager, code);
}

// The coordinator and both states are kept as references, so they have to outlive the page.
DirectDownloadPage::DirectDownloadPage(DownloadCoordinator& manager, DownloadWindowState& state,
                                       TorrentDownloadState& torrents, Actions actions, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_state(state), m_torrents(torrents)
{
    setObjectName(QStringLiteral("DirectDownloadPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 14, 14, 14);
    // The buttons keep the rows' spacing apart; the style's own default leaves them touching.
    header->setSpacing(8);
    QLabel* title = new QLabel(text(QStringLiteral("download_tasks")), this);
    title->setObjectName(QStringLiteral("download_tasks"));
    title->setFont(Theme::font(TextStyle::Headline));
    header->addWidget(title);
    header->addStretch(1);
    m_clear = new QPushButton(text(QStringLiteral("download_clear_records")), this);
    m_clear->setObjectName(QStringLiteral("download_clear_records"));
    m_clear->setToolTip(text(QStringLiteral("download_clear_message")));
    // Clears nothing yet: the flag brings up the confirmation, and the records go once the user
    // accepts it there.
    connect(m_clear, &QPushButton::clicked, this, [this] { m_state.setShowsClearDownloads(true); });
    header->addWidget(m_clear);
    auto* add = new QPushButton(text(QStringLiteral("download_add")), this);
    add->setObjectName(QStringLiteral("download_add"));
    connect(add, &QPushButton::clicked, this, [this] { m_state.setShowsComposer(true); });
    header->addWidget(add);
    column->addLayout(header);

    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);

    // The empty state: centred in the upper 0.8 of the body.
    m_empty = new QWidget(m_body);
    m_empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    // The stretches share the free height 4 : 4 : 2. With 500 pixels to spare, 200 go above the
    // block and 200 + 100 below it, which puts it above the middle.
    emptyColumn->addStretch(4);
    auto* message = new QLabel(text(QStringLiteral("download_empty_tasks")), m_empty);
    message->setObjectName(QStringLiteral("download_empty_tasks"));
    message->setAlignment(Qt::AlignCenter);
    QPalette palette = message->palette();
    palette.setColor(QPalette::WindowText, Theme::color(ThemeColor::Secondary));
    message->setPalette(palette);
    emptyColumn->addWidget(message);
    emptyColumn->addSpacing(14);
    auto* emptyAdd = new QPushButton(Symbols::icon(QStringLiteral("arrow.down.circle"), 16), text(QStringLiteral("download_add")),
                                     m_empty);
    emptyAdd->setObjectName(QStringLiteral("emptyAdd"));
    emptyAdd->setProperty("symbolName", QStringLiteral("arrow.down.circle"));
    // Starts from the button's own palette, so the roles not set here keep their colours.
    QPalette prominent = emptyAdd->palette();
    prominent.setColor(QPalette::Button, Theme::color(ThemeColor::Accent));
    prominent.setColor(QPalette::ButtonText, Qt::white);
    emptyAdd->setPalette(prominent);
    connect(emptyAdd, &QPushButton::clicked, this, [this] { m_state.setShowsComposer(true); });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addStretch(1);
    buttonRow->addWidget(emptyAdd);
    buttonRow->addStretch(1);
    emptyColumn->addLayout(buttonRow);
    emptyColumn->addStretch(4);
    // The lower fifth of the body stays below the centred block.
    emptyColumn->addStretch(2);
    m_body->addWidget(m_empty);

    DownloadTaskListModel::Actions listActions;
    listActions.play = std::move(actions.play);
    listActions.preview = std::move(actions.preview);
    listActions.torrentPreview = std::move(actions.torrentPreview);
    // The list keeps this callback and may call it when the coordinator is already gone; the
    // guarded pointer then drops the error. No `this` is captured, since reportError() is static.
    QPointer<DownloadCoordinator> weakManager(&manager);
    listActions.reportError = [weakManager](std::exception_ptr error) {
        if (weakManager) {
            reportError(*weakManager, error);
        }
    };
    m_list = new DownloadTaskList(manager, state, torrents, std::move(listActions), m_body);
    // The stack owns both pages and shows one at a time; refresh() picks which.
    m_body->addWidget(m_list);

    connect(&manager, &DownloadCoordinator::jobsChanged, this, &DirectDownloadPage::refresh);
    connect(&manager, &DownloadCoordinator::itemsChanged, this, &DirectDownloadPage::refresh);
    connect(&torrents, &TorrentDownloadState::changed, this, &DirectDownloadPage::refresh);
    // Comes last because refresh() uses m_body, m_list, m_empty and m_clear, and because no signal
    // has yet reported the jobs that already exist.
    refresh();
}

bool DirectDownloadPage::showsTaskList() const { return m_body->currentWidget() == m_list; }

void DirectDownloadPage::refresh()
{
    // Asked for on each refresh and possibly null; then the website jobs alone decide.
    TorrentCoordinator* torrents = m_torrents.coordinator();
    // One job of either kind is enough: no website jobs and 2 torrents still show the list.
    const bool hasJobs = !m_manager.jobs().isEmpty() || (torrents && !torrents->jobs().isEmpty());
    m_body->setCurrentWidget(hasJobs ? static_cast<QWidget*>(m_list) : m_empty);
    // Judged apart from hasJobs: when there are jobs but none can be cleared, the list shows and
    // the button is disabled.
    const bool clearable = !m_manager.clearableRecordIDs().isEmpty()
                           || (torrents && !torrents->clearableRecordIDs().isEmpty());
    m_clear->setEnabled(clearable);
}

} // namespace quorvel
