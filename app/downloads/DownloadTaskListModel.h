#pragma once
// What the download task list shows, without widgets: every website and torrent job sorted into
// three sections, the inputs of each row with its buttons bound to the coordinators, and the
// list's own operations (play, edit a link, show a torrent's videos in the library). It owns
// no data; everything is read from the coordinators and the shared state on each call.
// GUI thread only.

#include "app/downloads/DownloadTaskRowModel.h"
#include "downloads/DownloadJob.h"
#include "downloads/TorrentModel.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <exception>
#include <functional>
#include <optional>

namespace quorvel {

class DownloadCoordinator;
class DownloadWindowState;
class MediaLibraryItem;
class TorrentDownloadState;

class DownloadTaskListModel {
public:
    enum class Group { active, unfinished, finished };
    static QList<Group> allGroups() { return {Group::active, Group::unfinished, Group::finished}; }
    static QString rawValue(Group group);
    static Group groupOf(DownloadJob::State state);
    static Group groupOf(TorrentJob::State state);

    struct Actions {
        std::function<void(const MediaLibraryItem&)> play;
        std::function<void(const DownloadJob&)> preview;
        std::function<void(const TorrentJob&, const TorrentSelectedFile&)> torrentPreview;
        std::function<void(std::exception_ptr)> reportError;
    };

    struct Section {
        Group group;
        QList<DownloadJob> website;
        QList<TorrentJob> torrent; // empty without a torrent coordinator
    };

    DownloadTaskListModel(DownloadCoordinator& manager, DownloadWindowState& state, TorrentDownloadState& torrents,
                          Actions actions);

    // The sections that hold at least one job, in the order active, unfinished, finished.
    QList<Section> sections() const;
    std::optional<Section> section(Group group) const;

    // The same sections as the positions of their jobs in the coordinators' `jobs`, without a
    // copy of any job: what the list reads each time the jobs or their progress change.
    struct SectionOrder {
        Group group;
        QList<int> website;
        QList<int> torrent;
    };
    QList<SectionOrder> order() const;
    const QList<DownloadJob>& websiteJobs() const;
    // Empty without a torrent coordinator.
    const QList<TorrentJob>& torrentJobs() const;

    DownloadTaskRowInputs websiteRow(const DownloadJob& job) const;
    TorrentTaskRowInputs torrentRow(const TorrentJob& job) const;

    // The local file of a website job: the file of the library item bearing the job's id.
    std::optional<QString> libraryFile(const DownloadJob& job) const;
    void playJob(const QUuid& id);
    void editLink(const DownloadJob& job, bool resolvesImmediately);
    bool isAvailable(const TorrentSelectedFile& file) const;
    void showInLibrary(const TorrentJob& job);

private:
    void report(std::exception_ptr error) const;

    DownloadCoordinator& m_manager;
    DownloadWindowState& m_state;
    TorrentDownloadState& m_torrents;
    Actions m_actions;
};

} // namespace quorvel
