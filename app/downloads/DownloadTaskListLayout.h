#pragma once
// Where the task list puts its rows, as arithmetic over the model's sections. GUI thread only.

#include "app/downloads/DownloadTaskListModel.h"

#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>
#include <utility>

namespace quorvel {

// Where the task list puts each row, without widgets: the sections one after another, each its
// website rows, then its torrent rows; every row `taskRowHeight` high, inset 16 on every side,
// 8 between rows and between sections. Placing a history of any length is arithmetic; the
// index by job id is made on its first use. It reads the jobs from the coordinators, so it holds
// only until their jobs change: the list makes a new one then.
class DownloadTaskListLayout {
public:
    static constexpr int inset = 16;
    static constexpr int spacing = 8;
    static constexpr int rowHeight = taskRowHeight;

    // One row: its section and its job (exactly one of the two kinds; neither for a position
    // that the jobs no longer have).
    struct Place {
        DownloadTaskListModel::Group group = DownloadTaskListModel::Group::active;
        const DownloadJob* website = nullptr;
        const TorrentJob* torrent = nullptr;
        bool isValid() const { return website || torrent; }
        QUuid id() const { return website ? website->id : torrent ? torrent->id : QUuid(); }
    };

    DownloadTaskListLayout() = default;
    explicit DownloadTaskListLayout(const DownloadTaskListModel& model);

    int count() const { return m_count; }
    Place place(int position) const;
    std::optional<int> position(const QUuid& id) const;
    // Everything with its insets; nothing without rows.
    int contentHeight() const;
    int rowTop(int position) const { return inset + position * (rowHeight + spacing); }
    // The rows that meet the band [top, bottom) of the content: the first and one past the last.
    std::pair<int, int> rowsMeeting(int top, int bottom) const;

private:
    const DownloadTaskListModel* m_model = nullptr;
    QList<DownloadTaskListModel::SectionOrder> m_order;
    int m_count = 0;
    mutable QHash<QUuid, int> m_positions;
};

} // namespace quorvel
