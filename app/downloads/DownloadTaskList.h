#pragma once
// The scrolling list of download tasks: one row per website job and per torrent job, in the
// sections of `DownloadTaskListModel`, inset 16 with 8 between rows; it keeps the selected row
// in view. Rows are kept by job across rebuilds. GUI thread only.

#include "app/downloads/DownloadTaskListModel.h"

#include <QHash>
#include <QPointer>
#include <QScrollArea>

class QVBoxLayout;

namespace quorvel {

class DownloadTaskRow;
class TorrentTaskRow;

class DownloadTaskList : public QScrollArea {
    Q_OBJECT

public:
    DownloadTaskList(DownloadCoordinator& manager, DownloadWindowState& state, TorrentDownloadState& torrents,
                     DownloadTaskListModel::Actions actions, QWidget* parent = nullptr);

    DownloadTaskListModel& model() { return m_model; }
    // The rows in the order shown.
    QList<QWidget*> rows() const;
    // The row of a job (either kind), or nullptr.
    QWidget* row(const QUuid& id) const;
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void revealSelection();

    DownloadCoordinator& m_manager;
    DownloadWindowState& m_state;
    TorrentDownloadState& m_torrents;
    DownloadTaskListModel m_model;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QHash<QUuid, DownloadTaskRow*> m_websiteRows;
    QHash<QUuid, TorrentTaskRow*> m_torrentRows;
    bool m_rebuildPending = false;
    bool m_shownOnce = false;
};

} // namespace quorvel
