#pragma once
// The one state object the library window and the downloads interface share: the library
// window's own state plus which right-hand page shows, the pending request to open the website
// composer on a link, and whether the add-download sheet and the clear-records confirmation
// are presented. GUI thread only; every assignment is published like the base class's.

#include "app/library/LibraryWindowState.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace quorvel {

class DownloadWindowState : public LibraryWindowState {
    Q_OBJECT
    Q_PROPERTY(bool showsComposer READ showsComposer WRITE setShowsComposer NOTIFY showsComposerChanged)
    Q_PROPERTY(bool showsClearDownloads READ showsClearDownloads WRITE setShowsClearDownloads NOTIFY
                   showsClearDownloadsChanged)

public:
    enum class Page { videos, downloads };

    struct ComposerRequest {
        QUuid id;
        QString address;
        bool resolvesImmediately = false;
        bool retriesExisting = false;

        friend bool operator==(const ComposerRequest&, const ComposerRequest&) = default;
    };

    explicit DownloadWindowState(QObject* parent = nullptr);

    Page page() const { return m_page; }
    void setPage(Page value);
    const std::optional<ComposerRequest>& composerRequest() const { return m_composerRequest; }
    void setComposerRequest(const std::optional<ComposerRequest>& value);
    bool showsComposer() const { return m_showsComposer; }
    // Always followed by clearRequestIfHidden(), so a request never outlives a closed sheet.
    void setShowsComposer(bool value);
    bool showsClearDownloads() const { return m_showsClearDownloads; }
    void setShowsClearDownloads(bool value);

    // Drops the pending request while the sheet is closed.
    void clearRequestIfHidden();

signals:
    void pageChanged();
    void composerRequestChanged();
    void showsComposerChanged();
    void showsClearDownloadsChanged();

private:
    Page m_page = Page::videos;
    std::optional<ComposerRequest> m_composerRequest;
    bool m_showsComposer = false;
    bool m_showsClearDownloads = false;
};

} // namespace quorvel
