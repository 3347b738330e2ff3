#pragma once
// Joins the private space to the library window: creates the space beside a ready library,
// installs the private page's hooks into the window's hook bag, locks the space whenever the
// page is left or the window closes, and covers the window's content while the space locks so
// that nothing private stays visible. GUI thread only.

#include "app/library/LibraryHooks.h"
#include "app/private/PrivateLibraryHooks.h"
#include "app/private/PrivateSpace.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QMenu;

namespace quorvel {

class LibraryWindowState;
class LibraryWindowController;
class PlayerModel;

// Hides what lies below it and lets every mouse event through.
class LibraryPrivacyShield final : public QWidget {
    Q_OBJECT
public:
    explicit LibraryPrivacyShield(QWidget* parent = nullptr);
};

class PrivateLibraryController final : public QObject {
    Q_OBJECT
public:
    // The private space's views, made by the layer above (they are built on the space). Each
    // answers a widget the controller keeps for the rest of the run.
    struct Views {
        std::function<QWidget*(PrivateSpace& space, std::function<void()> leave)> library;
        std::function<QWidget*(PrivateSpace& space, LibraryWindowState& state)> overlay;
    };
    struct Environment {
        // Default: the user's data folder for the application, then "PrivateVault".
        QString vaultFolder;
        PrivateSpace::Environment space;
        // Default: whether the application is the active one.
        std::function<bool()> applicationIsActive;
        // Default: pops the menu up at the pointer.
        std::function<void(QMenu& menu)> popUpMenu;
    };

    PrivateLibraryController(PlayerModel& ordinary, LibraryWindowController& libraryWindow,
                                PrivateLibraryHooks hooks, Views views = {}, Environment environment = {},
                                QObject* parent = nullptr);
    ~PrivateLibraryController() override;

    PrivateSpace* space() const { return m_space.get(); }
    LibraryPrivacyShield* privacyShield() const { return m_privacyShield; }
    LibraryWindowController& libraryWindow() const { return m_libraryWindow; }

    // The two entries of the private page's import menu.
    void importLibrary();
    void importFiles();

    // The menu that the private page's import action shows (built afresh each time).
    std::unique_ptr<QMenu> makeImportMenu();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void installHooks(PrivateSpace& space, const PrivateLibraryHooks& hooks);
    void pageChanged(bool selected);
    void leave();
    void showPrivacyShield();
    void hidePrivacyShield();
    void hideShieldWhenActive();
    bool applicationIsActive() const;
    QWidget* contentView() const;
    QWidget* privateView();
    QWidget* overlayView(const LibraryHooks::View& previous);

    LibraryWindowController& m_libraryWindow;
    Views m_views;
    Environment m_environment;
    std::unique_ptr<PrivateSpace> m_space;
    QPointer<LibraryPrivacyShield> m_privacyShield;
    QPointer<QWidget> m_privateView;
    QPointer<QWidget> m_overlay;
    QPointer<QWidget> m_privateOverlay;
    QList<QMetaObject::Connection> m_observations;
    // Set while the page-change handler locks after the page was left: the value is already
    // stored, but the page still shows until the window redraws.
    bool m_leavingPage = false;
};

} // namespace quorvel
