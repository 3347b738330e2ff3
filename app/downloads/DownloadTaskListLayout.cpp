/*
 * Turns a row position into a job, a job id into a position and a band of the content into a range
 * of positions. The constructor keeps the model's section order as indexes and counts the rows;
 * place() walks those sections and reads the jobs from the model's current lists. Since all rows
 * have the same height, the geometry needs only the count.
 */
#include "app/downloads/DownloadTaskListLayout.h"

#include <algorithm>

namespace quorvel {

DownloadTaskListLayout::DownloadTaskListLayout(const DownloadTaskListModel& model)
    : m_model(&model), m_order(model.order())
{
    for (const DownloadTaskListModel::SectionOrder& section : std::as_const(m_order)) {
        m_count += int(section.website.size() + section.torrent.size());
    }
}

// Walks the sections and takes off the size of each part passed. With website [0, 2] and torrent
// [0] in the first section and website [1] in the second, position 3 becomes 3 - 2 - 1 = 0 and
// gives website job 1.
DownloadTaskListLayout::Place DownloadTaskListLayout::place(int position) const
{
    Place place;
    if (!m_model) {
        return place;
    }
    const QList<DownloadJob>& website = m_model->websiteJobs();
    const QList<TorrentJob>& torrent = m_model->torrentJobs();
    for (const DownloadTaskListModel::SectionOrder& section : m_order) {
        place.group = section.group;
        if (position < section.website.size()) {
            const int index = section.website[position];
            // The index was taken earlier; if the job list has become shorter since, the place
            // stays without a job instead of pointing past the end.
            place.website = index < website.size() ? &website[index] : nullptr;
            return place;
        }
        position -= int(section.website.size());
        if (position < section.torrent.size()) {
            const int index = section.torrent[position];
            place.torrent = index < torrent.size() ? &torrent[index] : nullptr;
            return place;
        }
        position -= int(section.torrent.size());
    }
    return place;
}

std::optional<int> DownloadTaskListLayout::position(const QUuid& id) const
{
    // An empty index with rows present means it has not been made yet. Should an id occur twice,
    // its later position wins.
    if (m_positions.isEmpty() && m_count > 0) {
        m_positions.reserve(m_count);
        for (int position = 0; position < m_count; ++position) {
            if (const Place found = place(position); found.isValid()) {
                m_positions.insert(found.id(), position);
            }
        }
    }
    const auto found = m_positions.constFind(id);
    return found == m_positions.constEnd() ? std::nullopt : std::optional<int>(*found);
}

int DownloadTaskListLayout::contentHeight() const
{
    return m_count == 0 ? 0 : 2 * inset + m_count * rowHeight + (m_count - 1) * spacing;
}

std::pair<int, int> DownloadTaskListLayout::rowsMeeting(int top, int bottom) const
{
    if (m_count == 0 || bottom <= top) {
        return {0, 0};
    }
    const int stride = rowHeight + spacing;
    // Row p covers [rowTop(p), rowTop(p) + rowHeight): it meets the band when it starts above
    // its bottom and ends below its top.
    const auto floorDiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    const int first = std::clamp(floorDiv(top - inset - rowHeight, stride) + 1, 0, m_count);
    const int last = std::clamp(floorDiv(bottom - inset - 1, stride) + 1, 0, m_count);
    return {first, std::max(first, last)};
}

} // namespace quorvel
