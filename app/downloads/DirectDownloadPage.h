#pragma once
// The downloads page the library window shows instead of its videos: a header with the title,
// the clear-records and add buttons, and below it the task list, or an empty state that invites
// the user to add a download. GUI thread only.

#include "app/downloads/DownloadTaskListModel.h"

#include <QWidget>

class QPushButton;
class QStackedWidget;

namespace quorvel {

class DownloadTaskList;

class DirectDownloadPage : public QWidget {
    Q_OBJECT

public:
    struct Actions {
        std::function<void(const MediaLibraryItem&)> play;
        std::function<void(const DownloadJob&)> preview;
        std::function<void(const TorrentJob&, const TorrentSelectedFile&)> torrentPreview;
    };

    DirectDownloadPage(DownloadCoordinator& manager, DownloadWindowState& state, TorrentDownloadState& torrents,
                       Actions actions, QWidget* parent = nullptr);

    // A LibraryFailure keeps its code; any other error becomes "download_storage_error".
    static void reportError(DownloadCoordinator& manager, std::exception_ptr error);

    bool showsTaskList() const;
    DownloadTaskList* taskList() const { return m_list; }
    QPushButton* clearButton() const { return m_clear; }

private:
    void refresh();

    DownloadCoordinator& m_manager;
    DownloadWindowState& m_state;
    TorrentDownloadState& m_torrents;
    QPushButton* m_clear = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_empty = nullptr;
    DownloadTaskList* m_list = nullptr;
};

// Sets a code on the website coordinator so that it is announced even when it is already set,
// so the same failure reaches the user again.
void publishDownloadError(DownloadCoordinator& manager, const QString& code);

} // namespace quorvel
