#pragma once
// The content of the add-download sheet: a header with the title and the website / torrent
// switch, and below it the chosen composer (or, without a torrent coordinator, the torrent
// side's storage error). Always 520 wide; made afresh for every opening of the sheet, so it
// opens on the website side. Its window (the sheet) stays inside the screen's available area:
// a torrent's file list gives up height and scrolls, and the sheet moves up as it grows.

#include <QPointer>
#include <QRect>
#include <QWidget>

#include <optional>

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

    // The area the sheet stays inside instead of its screen's available geometry (tests).
    void setAvailableArea(std::optional<QRect> area);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showBody();
    QRect availableArea() const;
    // Gives a torrent's file list the height left on screen.
    void fitHeight();
    // Moves the sheet back inside the area, after it grew.
    void fitPosition();

    DownloadCoordinator& m_manager;
    TorrentDownloadState& m_torrents;
    LibraryGroupStore& m_groups;
    DownloadWindowState& m_state;
    bool m_isTorrent = false;
    SegmentedPicker* m_source = nullptr;
    QPointer<QWidget> m_watchedWindow;
    std::optional<QRect> m_area;
    QVBoxLayout* m_layout = nullptr;
    QWidget* m_body = nullptr;
};

} // namespace quorvel
