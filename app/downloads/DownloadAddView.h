#pragma once
// The content of the add-download sheet: a header with the title and the website / torrent
// switch, and below it the chosen composer (or, without a torrent coordinator, the torrent
// side's storage error). Always 520 wide; made afresh for every opening of the sheet, so it
// opens on the website side.

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace quorvel {

class DownloadComposerView;
class DownloadCoordinator;
class DownloadWindowState;
class LibraryGroupStore;
class SegmentedPicker;
class TorrentComposerView;
class TorrentDownloadState;

class DownloadAddView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int pageWidth = 520;

    DownloadAddView(DownloadCoordinator& manager, TorrentDownloadState& torrents, LibraryGroupStore& groups,
                    DownloadWindowState& state, QWidget* parent = nullptr);

    bool isTorrent() const { return m_isTorrent; }
    void setTorrent(bool torrent);
    // Closes the sheet.
    void close();

    SegmentedPicker* sourcePicker() const { return m_source; }
    // The hosted composer (one of them is null), or the storage error's cancel button.
    DownloadComposerView* websiteComposer() const;
    TorrentComposerView* torrentComposer() const;
    QPushButton* storageCancelButton() const;

private:
    void showBody();

    DownloadCoordinator& m_manager;
    TorrentDownloadState& m_torrents;
    LibraryGroupStore& m_groups;
    DownloadWindowState& m_state;
    bool m_isTorrent = false;
    SegmentedPicker* m_source = nullptr;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_body = nullptr;
};

} // namespace quorvel
