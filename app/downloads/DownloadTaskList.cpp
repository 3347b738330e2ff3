#include "app/downloads/DownloadTaskList.h"

#include "app/downloads/DownloadTaskRow.h"
#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentDownloadState.h"
#include "app/downloads/TorrentTaskRow.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace quorvel {

namespace {

// Rows are rebuilt only when what they show changed: progress arrives many times a second.
bool sameWebsite(const DownloadTaskRowInputs& a, const DownloadTaskRowInputs& b)
{
    return a.job == b.job && a.fraction == b.fraction && a.file == b.file && a.selected == b.selected
           && bool(a.preview) == bool(b.preview);
}

bool sameTorrent(const TorrentTaskRowInputs& a, const TorrentTaskRowInputs& b)
{
    auto ids = [](const QList<TorrentSelectedFile>& files) {
        QList<QUuid> result;
        for (const TorrentSelectedFile& file : files) {
            result << file.id;
        }
        return result;
    };
    return a.job == b.job && a.progress == b.progress && a.selected == b.selected
           && a.hasMissingFiles == b.hasMissingFiles && a.hasAvailableFiles == b.hasAvailableFiles
           && ids(a.previewFiles) == ids(b.previewFiles);
}

} // namespace

DownloadTaskList::DownloadTaskList(DownloadCoordinator& manager, DownloadWindowState& state,
                                   TorrentDownloadState& torrents, DownloadTaskListModel::Actions actions,
                                   QWidget* parent)
    : QScrollArea(parent), m_manager(manager), m_state(state), m_torrents(torrents),
      m_model(manager, state, torrents, std::move(actions))
{
    setObjectName(QStringLiteral("DownloadTaskList"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("DownloadTaskListContent"));
    m_layout = new QVBoxLayout(m_content);
    m_layout->setContentsMargins(16, 16, 16, 16);
    m_layout->setSpacing(8);
    m_layout->addStretch(1);
    setWidget(m_content);
    viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);

    for (auto signal : {&DownloadCoordinator::jobsChanged, &DownloadCoordinator::itemsChanged,
                        &DownloadCoordinator::fractionsChanged, &DownloadCoordinator::previewsChanged}) {
        connect(&manager, signal, this, &DownloadTaskList::scheduleRebuild);
    }
    connect(&torrents, &TorrentDownloadState::changed, this, &DownloadTaskList::scheduleRebuild);
    connect(&state, &DownloadWindowState::selectedIDChanged, this, [this] {
        rebuild();
        revealSelection();
    });
    connect(&state, &DownloadWindowState::revealRequestChanged, this, &DownloadTaskList::revealSelection);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &DownloadTaskList::buildVisibleRows);
    rebuild();
}

void DownloadTaskList::scheduleRebuild()
{
    if (m_rebuildPending) {
        return;
    }
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_rebuildPending) {
            rebuild();
        }
    });
}

void DownloadTaskList::rebuild()
{
    m_rebuildPending = false;
    QList<QWidget*> order;
    QSet<QUuid> seen;
    for (const DownloadTaskListModel::Section& section : m_model.sections()) {
        const QString group = DownloadTaskListModel::rawValue(section.group);
        auto take = [&](const QUuid& id, bool torrent) -> Place& {
            Place& place = m_places[id];
            if (!place.holder) {
                place.holder = new QWidget(m_content);
                place.holder->setObjectName(QStringLiteral("taskPlace"));
                place.holder->setFixedHeight(taskRowHeight);
                auto* inner = new QVBoxLayout(place.holder);
                inner->setContentsMargins(0, 0, 0, 0);
            }
            place.torrent = torrent;
            place.holder->setProperty("group", group);
            seen.insert(id);
            order << place.holder;
            return place;
        };
        // Rows are drawn again only once they are near the view (buildVisibleRows).
        for (const DownloadJob& job : section.website) {
            Place& place = take(job.id, false);
            place.websiteJob = job;
            place.stale = true;
        }
        for (const TorrentJob& job : section.torrent) {
            Place& place = take(job.id, true);
            place.torrentJob = job;
            place.stale = true;
        }
    }
    for (auto it = m_places.begin(); it != m_places.end();) {
        if (!seen.contains(it.key())) {
            m_layout->removeWidget(it->holder);
            it->holder->hide();
            it->holder->deleteLater();
            it = m_places.erase(it);
        } else {
            ++it;
        }
    }
    // Put the places in order, before the closing stretch, moving only those out of place.
    for (int i = 0; i < order.size(); ++i) {
        QWidget* holder = order[i];
        const int at = m_layout->indexOf(holder);
        if (at != i) {
            if (at >= 0) {
                m_layout->removeWidget(holder);
            }
            m_layout->insertWidget(i, holder);
        }
        holder->show();
    }
    buildVisibleRows();
}

// Rows already built follow their job; the inputs of a row are only computed for built rows.
void DownloadTaskList::refreshRow(Place& place)
{
    if (place.websiteRow) {
        DownloadTaskRowInputs inputs = m_model.websiteRow(place.websiteJob);
        if (!sameWebsite(place.websiteRow->inputs(), inputs)) {
            place.websiteRow->setInputs(std::move(inputs));
        }
    } else if (place.torrentRow) {
        TorrentTaskRowInputs inputs = m_model.torrentRow(place.torrentJob);
        if (!sameTorrent(place.torrentRow->inputs(), inputs)) {
            place.torrentRow->setInputs(std::move(inputs));
        }
    }
    if (place.websiteRow) {
        place.websiteRow->setProperty("group", place.holder->property("group"));
    }
    if (place.torrentRow) {
        place.torrentRow->setProperty("group", place.holder->property("group"));
    }
}

void DownloadTaskList::releaseRow(Place& place)
{
    delete place.websiteRow;
    delete place.torrentRow;
    place.websiteRow = nullptr;
    place.torrentRow = nullptr;
}

void DownloadTaskList::buildVisibleRows()
{
    if (!isVisible()) {
        return;
    }
    m_layout->activate();
    // What is on screen, and a few rows around it; rows further away than twice that go, so a
    // long history keeps only the rows near the view.
    const int margin = 4 * (taskRowHeight + m_layout->spacing());
    const QRect visible(0, verticalScrollBar()->value() - margin, m_content->width(),
                        viewport()->height() + 2 * margin);
    const QRect kept = visible.adjusted(0, -margin, 0, margin);
    for (auto it = m_places.begin(); it != m_places.end(); ++it) {
        Place& place = *it;
        const QRect at = place.holder->geometry();
        if (place.websiteRow || place.torrentRow) {
            if (!at.intersects(kept)) {
                releaseRow(place);
            } else if (place.stale) {
                place.stale = false;
                refreshRow(place);
            }
            continue;
        }
        if (!at.intersects(visible)) {
            continue;
        }
        place.stale = false;
        if (place.torrent) {
            place.torrentRow = new TorrentTaskRow(m_model.torrentRow(place.torrentJob), place.holder);
            place.holder->layout()->addWidget(place.torrentRow);
        } else {
            place.websiteRow = new DownloadTaskRow(m_model.websiteRow(place.websiteJob), place.holder);
            place.holder->layout()->addWidget(place.websiteRow);
        }
        refreshRow(place);
    }
}

QList<QWidget*> DownloadTaskList::rows() const
{
    QList<QWidget*> result;
    for (int i = 0; i < m_layout->count(); ++i) {
        QWidget* holder = m_layout->itemAt(i)->widget();
        if (!holder) {
            continue;
        }
        for (const Place& place : m_places) {
            if (place.holder == holder && (place.websiteRow || place.torrentRow)) {
                result << (place.websiteRow ? static_cast<QWidget*>(place.websiteRow) : place.torrentRow);
            }
        }
    }
    return result;
}

QWidget* DownloadTaskList::row(const QUuid& id) const
{
    const auto found = m_places.constFind(id);
    if (found == m_places.constEnd()) {
        return nullptr;
    }
    return found->websiteRow ? static_cast<QWidget*>(found->websiteRow) : found->torrentRow;
}

void DownloadTaskList::revealSelection()
{
    const std::optional<QUuid> selected = m_state.selectedID();
    if (!selected) {
        return;
    }
    QPointer<DownloadTaskList> self(this);
    const QUuid id = *selected;
    // After the layout has placed a row that may be new.
    QTimer::singleShot(0, this, [self, id] {
        if (!self) {
            return;
        }
        const auto found = self->m_places.constFind(id);
        if (found != self->m_places.constEnd()) {
            self->m_layout->activate();
            self->ensureWidgetVisible(found->holder, 0, 16);
            self->buildVisibleRows();
        }
    });
}

void DownloadTaskList::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    buildVisibleRows();
}

void DownloadTaskList::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    QMetaObject::invokeMethod(this, &DownloadTaskList::buildVisibleRows, Qt::QueuedConnection);
    if (!m_shownOnce) {
        m_shownOnce = true;
        revealSelection();
    }
}

} // namespace quorvel
