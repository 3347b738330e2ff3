#pragma once
// The library window's bag of optional hooks, which the downloads interface and the private
// space fill at start-up so the window can show their pages and hand them actions without
// knowing them. Absent hooks have fixed defaults (see each caller). Callers always use the
// current value of a hook, never a copy of an earlier one. GUI thread only.

#include "data/MediaLibraryItem.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

class QWidget;

namespace quorvel {

class LibraryHooks : public QObject {
    Q_OBJECT
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)

public:
    // A view provider answers a widget that stays owned by the installer (nullptr: none).
    using View = std::function<QWidget*()>;

    explicit LibraryHooks(QObject* parent = nullptr) : QObject(parent) {}

    int revision() const { return m_revision; }
    // Each installer calls this once when it is done, so observers re-read the hooks.
    void bumpRevision()
    {
        ++m_revision;
        emit revisionChanged();
    }

    // Installs a hook that replaces `hook` and may call the one it replaces:
    // `make(previous)` answers the new closure; `previous` may be empty.
    template <typename Hook, typename Make>
    static void wrap(Hook& hook, Make&& make)
    {
        Hook previous = hook;
        hook = std::forward<Make>(make)(std::move(previous));
    }

    View content;                                         // private space's page
    View detailContent;                                   // downloads page
    std::function<bool()> downloadsSelected;              // absent: false
    View overlay;                                         // absent: no overlay
    std::function<void()> openPrivate;                    // absent: no private toolbar item
    std::function<void()> openDownloads;                  // absent: nothing
    std::function<void()> addDownload;                    // absent: no add-download item
    std::function<void(const QSet<QUuid>&)> movePrivate;  // absent: no move into private
    std::function<bool(const QSet<QUuid>&)> canModify;    // absent: allowed
    std::function<void(const MediaLibraryItem&)> deleteItem; // absent: the service deletes; may throw
    std::function<void()> willClose;                      // absent: nothing
    // true/false answers the drop; nothing leaves it to the library's own import.
    std::function<std::optional<bool>(const QList<QUrl>&)> importFiles;
    std::function<void()> returnToLibrary;                // absent: nothing
    std::function<bool()> importPanel;                    // absent: the library's own panel
    std::function<bool()> acceptsFiles;                   // absent: true

signals:
    void revisionChanged();

private:
    int m_revision = 0;
};

} // namespace quorvel
