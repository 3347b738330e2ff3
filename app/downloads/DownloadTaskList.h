#pragma once
// The scrolling list of download tasks: one row per website job and per torrent job, in the
// sections of `DownloadTaskListModel`, inset 16 with 8 between rows; it keeps the selected row
// in view. Every job has a place of the row's height; its row is built only once that place
// comes near the visible part, and kept by job across rebuilds. GUI thread only.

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
    // The rows built so far, in the order shown.
    QList<QWidget*> rows() const;
    // The row of a job (either kind), or nullptr while it is not built.
    QWidget* row(const QUuid& id) const;
    int placeCount() const { return int(m_places.size()); }
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Place {
        QWidget* holder = nullptr;
        bool torrent = false;
        DownloadJob websiteJob;
        TorrentJob torrentJob;
        DownloadTaskRow* websiteRow = nullptr;
        TorrentTaskRow* torrentRow = nullptr;
        // The job changed since its row last drew it.
        bool stale = false;
    };

    void scheduleRebuild();
    void revealSelection();
    void buildVisibleRows();
    void refreshRow(Place& place);
    void releaseRow(Place& place);

    DownloadCoordinator& m_manager;
    DownloadWindowState& m_state;
    TorrentDownloadState& m_torrents;
    DownloadTaskListModel m_model;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QHash<QUuid, Place> m_places;
    bool m_rebuildPending = false;
    bool m_shownOnce = false;
};

} // namespace quorvel
