#pragma once
// What the shell needs of the library window, the downloads side and the private space. Each
// real controller answers through one of these; until one exists, the least stand-in does.
#include "app/private/PrivateLibraryHooks.h"
#include "data/MediaRecord.h"
#include "playback/ContinuousPlayback.h"

#include <qcoro/qcorotask.h>

#include <functional>

class QMenu;
class QMenuBar;
class QWidget;

namespace quorvel {

class LibraryWindowController;
class MediaLibraryService;
class PlayerModel;

class LibraryWindowPort {
public:
    virtual ~LibraryWindowPort() = default;
    virtual MediaLibraryService* service() const = 0;
    virtual void showLibrary(bool history) = 0;
    virtual void playHistoryRecord(const MediaRecord& record) = 0;
    virtual void enqueueHistoryRecord(const MediaRecord& record, ContinuousPlayback::QueuePlacement placement) = 0;
    virtual void prepareSubtitles(const MediaRecord& record) = 0;
    // Appends a separator, "download_library" and "library_import".
    virtual void installLibraryMenuItems(QMenu* menu) = 0;
    virtual bool confirmQuit() = 0;
    virtual QCoro::Task<void> cancelOperations() = 0;
    // Leaves a downloads or private page for the library page (the hook those sides set).
    virtual void returnToLibrary() {}
    // The window's own copy of the main menu, made when the window is made.
    virtual void setMenuBarFactory(std::function<QMenuBar*(QWidget*)> factory) { (void)factory; }
    // The window's controller, which the private space hooks into; none for a test's stand-in.
    virtual LibraryWindowController* windowController() const { return nullptr; }
};

class DownloadsPort {
public:
    virtual ~DownloadsPort() = default;
    // Whether a downloads page exists to take web page addresses.
    virtual bool providesDownloader() const = 0;
    // The add-download page of the library window.
    virtual void showDownloader() = 0;
    virtual void showDownloader(const QString& address) = 0;
    virtual bool confirmQuit() = 0;
    virtual QCoro::Task<void> shutdown() = 0;
    virtual void stopPreview() = 0;
    // The preview's player while its window is key.
    virtual PlayerModel* keyWindowPlayer() const = 0;
    // How the private space reaches the public library through the downloads side; each
    // closure holds that side weakly.
    // Default: nothing holds items back and nothing else takes them.
    virtual PrivateLibraryHooks privateLibraryHooks()
    {
        PrivateLibraryHooks hooks;
        hooks.canMove = [](const QSet<QUuid>&) { return true; };
        return hooks;
    }
};

class PrivateSpacePort {
public:
    virtual ~PrivateSpacePort() = default;
    virtual bool hasSpace() const = 0;
    virtual void lock() = 0;
    virtual QCoro::Task<void> awaitLocking() = 0;
    virtual void releaseFileGrants() = 0;
    // The private player while its window is key.
    virtual PlayerModel* focusedPlayer() const = 0;
};

} // namespace quorvel
