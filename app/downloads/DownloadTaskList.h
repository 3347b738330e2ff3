#pragma once
// The scrolling list of download tasks: one row per website job and per torrent job, in the
// sections of `DownloadTaskListModel`, placed by `DownloadTaskListLayout` (inset 16, 8 between
// rows), which also gives the scroll range. Only the rows in and near the view exist: a row
// that leaves is kept aside and handed the next job that comes near, so a history of any length
// costs the rows on screen. A row keeps its job while it stays near the view. It keeps the
// selected row in view. GUI thread only.

#include "app/downloads/DownloadTaskListLayout.h"
#include "app/downloads/DownloadTaskListModel.h"

#include <QAbstractScrollArea>
#include <QHash>

namespace quorvel {

class DownloadTaskRow;
class TorrentTaskRow;

class DownloadTaskList : public QAbstractScrollArea {
    Q_OBJECT

public:
    DownloadTaskList(DownloadCoordinator& manager, DownloadWindowState& state, TorrentDownloadState& torrents,
                     DownloadTaskListModel::Actions actions, QWidget* parent = nullptr);
    ~DownloadTaskList() override;

    DownloadTaskListModel& model() { return m_model; }
    // The rows on hand for jobs, in the order shown.
    QList<QWidget*> rows() const;
    // The row of a job (either kind), or nullptr while it has none.
    QWidget* row(const QUuid& id) const;
    int placeCount() const { return m_places.count(); }
    void rebuild();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;

private:
    struct Row {
        DownloadTaskRow* website = nullptr;
        TorrentTaskRow* torrent = nullptr;
        QWidget* widget() const;
    };

    void scheduleRebuild();
    void updateScrollRange();
    // Hands rows to the jobs in and near the view and places them; with `refresh` the rows that
    // stay are given their jobs' current inputs too (after a rebuild).
    void placeRows(bool refresh);
    void setAside(Row row);
    void revealSelection();
    // Scrolls just far enough to show the rectangle (content coordinates) with the margin.
    void ensureVisible(const QRect& rect, int margin);

    DownloadCoordinator& m_manager;
    DownloadWindowState& m_state;
    TorrentDownloadState& m_torrents;
    DownloadTaskListModel m_model;
    DownloadTaskListLayout m_places;
    QHash<QUuid, Row> m_rows;
    QList<DownloadTaskRow*> m_spareWebsite;
    QList<TorrentTaskRow*> m_spareTorrent;
    bool m_rebuildPending = false;
    bool m_shownOnce = false;
};

} // namespace quorvel
