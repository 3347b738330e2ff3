/*
 * Sorts the jobs into sections and builds what each row shows and does. The sorting works on
 * indexes into the coordinators' lists, and the copying form is derived from it. Row inputs
 * combine a job with its progress, its library files and the selection as they are at the call,
 * while the button closures look up or call the coordinators only when pressed. Errors thrown by
 * retrying, resuming or removing end in the report action, and selection and page changes go
 * through the shared window state.
 */
#include "app/downloads/DownloadTaskListModel.h"

#include "app/downloads/DownloadWindowState.h"
#include "app/downloads/TorrentDownloadState.h"
#include "downloads/DownloadCoordinator.h"
#include "downloads/TorrentCoordinator.h"

#include <QPointer>

#include <algorithm>

namespace quorvel {

QString DownloadTaskListModel::rawValue(Group group)
{
    switch (group) {
    case Group::active:
        return QStringLiteral("active");
    case Group::unfinished:
        return QStringLiteral("unfinished");
    case Group::finished:
        // Leaves the switch for the return at the end, so the function also returns a value after
        // it.
        break;
    }
    return QStringLiteral("finished");
}

// Unfinished takes every state that is neither active nor completed, so a newly added state lands
// there unless isActive accepts it.
DownloadTaskListModel::Group DownloadTaskListModel::groupOf(DownloadJob::State state)
{
    if (DownloadJob::isActive(state)) {
        return Group::active;
    }
    return state == DownloadJob::State::completed ? Group::finished : Group::unfinished;
}

DownloadTaskListModel::Group DownloadTaskListModel::groupOf(TorrentJob::State state)
{
    if (TorrentJob::isActive(state)) {
        return Group::active;
    }
    return state == TorrentJob::State::completed ? Group::finished : Group::unfinished;
}

DownloadTaskListModel::DownloadTaskListModel(DownloadCoordinator& manager, DownloadWindowState& state,
                                             TorrentDownloadState& torrents, Actions actions)
    : m_manager(manager), m_state(state), m_torrents(torrents), m_actions(std::move(actions))
{
}

const QList<DownloadJob>& DownloadTaskListModel::websiteJobs() const { return m_manager.jobs(); }

const QList<TorrentJob>& DownloadTaskListModel::torrentJobs() const
{
    // Gives the returned reference something lasting to point to when there is no coordinator.
    static const QList<TorrentJob> none;
    TorrentCoordinator* coordinator = m_torrents.coordinator();
    return coordinator ? coordinator->jobs() : none;
}

QList<DownloadTaskListModel::SectionOrder> DownloadTaskListModel::order() const
{
    const QList<Group> groups = allGroups();
    QList<SectionOrder> result;
    // One section per group, empty ones too, so that the group's enum value is its index below.
    // This needs allGroups() to list the groups in the order they are declared.
    for (Group group : groups) {
        result.append({group, {}, {}});
    }
    const QList<DownloadJob>& website = websiteJobs();
    for (int i = 0; i < website.size(); ++i) {
        result[int(groupOf(website[i].state))].website << i;
    }
    const QList<TorrentJob>& torrent = torrentJobs();
    for (int i = 0; i < torrent.size(); ++i) {
        result[int(groupOf(torrent[i].state))].torrent << i;
    }
    for (SectionOrder& section : result) {
        // Stopped and finished jobs newest first; both coordinators append new jobs at the end.
        if (section.group != Group::active) {
            // With website states completed, active, completed, the active section holds [1] and
            // the finished one [0, 2], which becomes [2, 0]. Active jobs keep the order in which
            // they were added, so a running row does not move when another job joins.
            std::reverse(section.website.begin(), section.website.end());
            std::reverse(section.torrent.begin(), section.torrent.end());
        }
    }
    // Empty sections go last of all, because removing one earlier would shift the indexes used for
    // sorting.
    result.removeIf([](const SectionOrder& section) { return section.website.isEmpty() && section.torrent.isEmpty(); });
    return result;
}

// Copies the jobs, so the result stays usable after the coordinators' lists change, unlike the
// indexes from order().
QList<DownloadTaskListModel::Section> DownloadTaskListModel::sections() const
{
    const QList<DownloadJob>& website = websiteJobs();
    const QList<TorrentJob>& torrent = torrentJobs();
    QList<Section> result;
    for (const SectionOrder& order : this->order()) {
        Section section{order.group, {}, {}};
        for (int i : order.website) {
            section.website << website[i];
        }
        for (int i : order.torrent) {
            section.torrent << torrent[i];
        }
        result << section;
    }
    return result;
}

// Gives no value for a group without jobs, as such sections are left out.
std::optional<DownloadTaskListModel::Section> DownloadTaskListModel::section(Group group) const
{
    for (const Section& section : sections()) {
        if (section.group == group) {
            return section;
        }
    }
    return std::nullopt;
}

// Without a report action the error is dropped.
void DownloadTaskListModel::report(std::exception_ptr error) const
{
    if (m_actions.reportError) {
        m_actions.reportError(error);
    }
}

DownloadTaskRowInputs DownloadTaskListModel::websiteRow(const DownloadJob& job) const
{
    DownloadTaskRowInputs row;
    row.job = job;
    if (auto found = m_manager.fractions().constFind(job.id); found != m_manager.fractions().constEnd()) {
        row.fraction = *found;
    }
    row.file = libraryFile(job);
    row.selected = m_state.selectedID() == std::optional<QUuid>(job.id);

    // The closures find the list's objects again through the model, which the list keeps alive
    // as long as its rows.
    auto* self = const_cast<DownloadTaskListModel*>(this);
    // The closures hold the id or a copy of the job, never the reference passed in, since the list
    // it points into may have changed by the time a button is pressed.
    const QUuid id = job.id;
    row.play = [self, id] { self->playJob(id); };
    // Left unset unless the coordinator has a preview for this job and there is an action to open
    // it. The list compares this presence to decide whether the row must be drawn again.
    if (m_manager.previews().contains(id) && m_actions.preview) {
        row.preview = [self, job] { self->m_actions.preview(job); };
    }
    row.cancel = [self, id] { self->m_manager.cancel(id); };
    row.retry = [self, id] {
        // Caught here because the closure runs from a user's action, and an exception must not
        // pass through Qt's event handling.
        try {
            self->m_manager.retry(id);
        } catch (...) {
            self->report(std::current_exception());
        }
    };
    row.remove = [self, id] {
        try {
            self->m_manager.removeRecord(id);
        } catch (...) {
            self->report(std::current_exception());
        }
    };
    row.editLink = [self, job](bool resolvesImmediately) { self->editLink(job, resolvesImmediately); };
    return row;
}

TorrentTaskRowInputs DownloadTaskListModel::torrentRow(const TorrentJob& job) const
{
    TorrentTaskRowInputs row;
    row.job = job;
    TorrentCoordinator* coordinator = m_torrents.coordinator();
    // Without a coordinator the row carries the job alone: no progress, no file flags and no bound
    // buttons.
    if (!coordinator) {
        return row;
    }
    if (auto found = coordinator->progress().constFind(job.id); found != coordinator->progress().constEnd()) {
        row.progress = *found;
    }
    row.selected = m_state.selectedID() == std::optional<QUuid>(job.id);
    // Both flags can be set when only some of the files are there; a job without files sets
    // neither.
    for (const TorrentSelectedFile& file : job.files) {
        if (isAvailable(file)) {
            row.hasAvailableFiles = true;
        } else {
            row.hasMissingFiles = true;
        }
    }
    if (job.state == TorrentJob::State::downloading) {
        const QList<TorrentPreview> previews = coordinator->previews().value(job.id);
        for (const TorrentSelectedFile& file : job.files) {
            // Previews are matched to files by the file's index. The result follows the order of
            // the job's files, not that of the previews, so it compares equal as long as the same
            // files can be previewed.
            if (std::any_of(previews.begin(), previews.end(),
                            [&](const TorrentPreview& preview) { return preview.index == file.index; })) {
                row.previewFiles << file;
            }
        }
    }

    auto* self = const_cast<DownloadTaskListModel*>(this);
    // The closures can outlive the coordinator; the guarded pointer then turns null and the
    // buttons do nothing.
    QPointer<TorrentCoordinator> torrents(coordinator);
    const QUuid id = job.id;
    // Always bound, unlike the website preview: whether there is an action is checked on use, and
    // previewFiles tells which files have one.
    row.preview = [self, job](const TorrentSelectedFile& file) {
        if (self->m_actions.torrentPreview) {
            self->m_actions.torrentPreview(job, file);
        }
    };
    row.view = [self, job] { self->showInLibrary(job); };
    row.pause = [torrents, id] {
        if (torrents) {
            torrents->pause(id);
        }
    };
    row.resume = [self, torrents, id] {
        if (!torrents) {
            return;
        }
        try {
            torrents->resume(id);
        } catch (...) {
            self->report(std::current_exception());
        }
    };
    row.cancel = [torrents, id] {
        if (torrents) {
            torrents->cancel(id);
        }
    };
    row.remove = [self, torrents, id] {
        if (!torrents) {
            return;
        }
        try {
            torrents->removeRecord(id);
        } catch (...) {
            self->report(std::current_exception());
        }
    };
    return row;
}

std::optional<QString> DownloadTaskListModel::libraryFile(const DownloadJob& job) const
{
    for (const MediaLibraryItem& item : m_manager.items()) {
        if (item.id == job.id) {
            // An item whose file cannot be resolved counts as having no file, so building a row
            // does not fail because of it.
            try {
                return m_manager.fileURL(item);
            } catch (...) {
                return std::nullopt;
            }
        }
    }
    return std::nullopt;
}

void DownloadTaskListModel::playJob(const QUuid& id)
{
    // The job is selected even if it has no library item yet and nothing can be played.
    m_state.setSelectedID(id);
    for (const MediaLibraryItem& item : m_manager.items()) {
        if (item.id == id) {
            if (m_actions.play) {
                m_actions.play(item);
            }
            return;
        }
    }
}

void DownloadTaskListModel::editLink(const DownloadJob& job, bool resolvesImmediately)
{
    // A fresh id makes each request differ from the one before, even for the same address. The
    // request is in place before the composer is shown.
    m_state.setComposerRequest(
        DownloadWindowState::ComposerRequest{QUuid::createUuid(), job.video.address(), resolvesImmediately, true});
    m_state.setShowsComposer(true);
    m_state.clearRequestIfHidden();
}

bool DownloadTaskListModel::isAvailable(const TorrentSelectedFile& file) const
{
    for (const MediaLibraryItem& item : m_manager.items()) {
        if (item.id == file.id) {
            try {
                // Called only to learn whether it throws; the location itself is not needed.
                m_manager.fileURL(item);
                return true;
            } catch (...) {
                return false;
            }
        }
    }
    return false;
}

void DownloadTaskListModel::showInLibrary(const TorrentJob& job)
{
    // The first of the job's files that has a library item is chosen; the file's own id is
    // selected, not the job's. If none has one, the selection is cleared and the page still opens.
    std::optional<QUuid> target;
    for (const TorrentSelectedFile& file : job.files) {
        const auto& items = m_manager.items();
        if (std::any_of(items.begin(), items.end(), [&](const MediaLibraryItem& item) { return item.id == file.id; })) {
            target = file.id;
            break;
        }
    }
    m_state.setSelectedID(target);
    m_state.setPage(DownloadWindowState::Page::videos);
    // Comes last, so the selection and the page are already set when the reveal is asked for.
    m_state.requestReveal();
}

} // namespace quorvel
