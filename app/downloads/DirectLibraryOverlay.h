#pragma once
// The invisible view the library window always hosts for the downloads side: it presents the
// add-download sheet while the shared state asks for it (made afresh for every composer
// request), asks before clearing finished records, and moves every torrent error code into the
// website coordinator, from where it reaches the library window. GUI thread only.

#include <QDialog>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

namespace quorvel {

class DownloadCoordinator;
class DownloadWindowState;
class LibraryGroupStore;
class TorrentDownloadState;

class DirectLibraryOverlay : public QWidget {
    Q_OBJECT

public:
    // Makes the add-download page inside the sheet; nullptr when there is none to show.
    using SheetContent = std::function<QWidget*(QWidget* parent)>;

    DirectLibraryOverlay(DownloadCoordinator& manager, DownloadWindowState& state, LibraryGroupStore& groups,
                         TorrentDownloadState& torrents, SheetContent content, QWidget* parent = nullptr);
    ~DirectLibraryOverlay() override;

    QDialog* sheet() const { return m_sheet; }
    QWidget* sheetContent() const { return m_content; }
    // The confirmation's two answers (also what its buttons do).
    void clearRecords();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateSheet();
    void showClearConfirmation();
    void forwardTorrentError();

    DownloadCoordinator& m_manager;
    DownloadWindowState& m_state;
    LibraryGroupStore& m_groups;
    TorrentDownloadState& m_torrents;
    SheetContent m_makeContent;
    QPointer<QDialog> m_sheet;
    QPointer<QWidget> m_content;
    std::optional<QUuid> m_contentRequest;
    bool m_confirming = false;
};

} // namespace quorvel
