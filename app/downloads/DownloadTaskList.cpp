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
    QSet<QUuid> websiteSeen;
    QSet<QUuid> torrentSeen;
    for (const DownloadTaskListModel::Section& section : m_model.sections()) {
        for (const DownloadJob& job : section.website) {
            DownloadTaskRowInputs inputs = m_model.websiteRow(job);
            DownloadTaskRow*& row = m_websiteRows[job.id];
            if (!row) {
                row = new DownloadTaskRow(std::move(inputs), m_content);
            } else if (!sameWebsite(row->inputs(), inputs)) {
                row->setInputs(std::move(inputs));
            }
            row->setProperty("group", DownloadTaskListModel::rawValue(section.group));
            websiteSeen.insert(job.id);
            order << row;
        }
        for (const TorrentJob& job : section.torrent) {
            TorrentTaskRowInputs inputs = m_model.torrentRow(job);
            TorrentTaskRow*& row = m_torrentRows[job.id];
            if (!row) {
                row = new TorrentTaskRow(std::move(inputs), m_content);
            } else if (!sameTorrent(row->inputs(), inputs)) {
                row->setInputs(std::move(inputs));
            }
            row->setProperty("group", DownloadTaskListModel::rawValue(section.group));
            torrentSeen.insert(job.id);
            order << row;
        }
    }
    for (auto it = m_websiteRows.begin(); it != m_websiteRows.end();) {
        if (!websiteSeen.contains(it.key())) {
            m_layout->removeWidget(it.value());
            it.value()->deleteLater();
            it = m_websiteRows.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = m_torrentRows.begin(); it != m_torrentRows.end();) {
        if (!torrentSeen.contains(it.key())) {
            m_layout->removeWidget(it.value());
            it.value()->deleteLater();
            it = m_torrentRows.erase(it);
        } else {
            ++it;
        }
    }
    // Put the rows in order, before the closing stretch, moving only those out of place.
    for (int i = 0; i < order.size(); ++i) {
        QWidget* row = order[i];
        const int at = m_layout->indexOf(row);
        if (at != i) {
            if (at >= 0) {
                m_layout->removeWidget(row);
            }
            m_layout->insertWidget(i, row);
        }
        row->show();
    }
}

QList<QWidget*> DownloadTaskList::rows() const
{
    QList<QWidget*> result;
    for (int i = 0; i < m_layout->count(); ++i) {
        QWidget* widget = m_layout->itemAt(i)->widget();
        if (widget && (qobject_cast<DownloadTaskRow*>(widget) || qobject_cast<TorrentTaskRow*>(widget))) {
            result << widget;
        }
    }
    return result;
}

QWidget* DownloadTaskList::row(const QUuid& id) const
{
    if (DownloadTaskRow* row = m_websiteRows.value(id)) {
        return row;
    }
    return m_torrentRows.value(id);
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
        if (QWidget* target = self->row(id)) {
            self->m_content->adjustSize();
            self->ensureWidgetVisible(target, 0, 16);
        }
    });
}

void DownloadTaskList::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        revealSelection();
    }
}

} // namespace quorvel
