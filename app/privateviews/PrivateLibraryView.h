#pragma once
// The library window's content on the private page: the unlock screen while the space is not
// unlocked, else the browser (sidebar with the private groups, header with search, layout,
// sort and the security menu, the interrupted-moves and operation rows, the cards or the empty
// state), with its alerts, confirmations and sheets. Logic lives in PrivateLibraryModel; the
// host calls spaceChanged() whenever the space publishes a change. GUI thread only.

#include "app/kit/DesktopServices.h"
#include "app/privateviews/PrivateLibraryCover.h"
#include "app/privateviews/PrivateLibraryModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QShortcut;
class QStackedWidget;

namespace quorvel {

class IconButton;
class LibrarySidebar;
class LibraryViewControls;
class PrivateLibraryGrid;
class PrivateLibraryImporter;
class PrivatePasswordView;
class PrivateSettingsView;
class PrivateUnlockView;
class UserDefaults;

class PrivateLibraryView : public QWidget {
    Q_OBJECT
public:
    PrivateLibraryView(PrivateSpaceAccess space, std::function<void()> leave, UserDefaults& defaults,
                       QWidget* parent = nullptr);
    ~PrivateLibraryView() override;

    PrivateLibraryModel& model() { return m_model; }
    PrivateLibraryCover& covers() { return m_covers; }

    // Anything the space publishes changed.
    void spaceChanged();
    void recoveryCodeChanged();
    void libraryEntriesChanged();

    // Pieces, for tests and the host.
    PrivateUnlockView* unlockView() const { return m_unlock; }
    QWidget* browser() const { return m_browser; }
    LibrarySidebar* sidebar() const { return m_sidebar; }
    LibraryViewControls* controls() const { return m_controls; }
    IconButton* securityButton() const { return m_security; }
    QWidget* recoveryRow() const { return m_recoveryRow; }
    QWidget* busyRow() const { return m_busyRow; }
    PrivateLibraryGrid* grid() const { return m_grid; }
    QWidget* emptyState() const { return m_empty; }
    QPushButton* importMenuButton() const { return m_import; }
    PrivateLibraryImporter* importer() const;
    PrivateSettingsView* settingsSheet() const;
    PrivatePasswordView* passwordSheet() const;

private:
    void buildBrowser();
    void refreshBrowser();
    void refreshSidebar();
    void presentAlerts();
    void presentSheets();
    void alert(const QString& title, const QString& message, const QStringList& buttons, std::function<void(int)> done,
               AlertOptions::Style style = AlertOptions::Style::Warning);

    PrivateSpaceAccess m_space;
    std::function<void()> m_leave;
    PrivateLibraryModel m_model;
    PrivateLibraryCover m_covers;
    bool m_wasUnlocked = false;
    bool m_coversWereOn = false;

    QStackedWidget* m_stack = nullptr;
    PrivateUnlockView* m_unlock = nullptr;
    QWidget* m_browser = nullptr;
    LibrarySidebar* m_sidebar = nullptr;
    LibraryViewControls* m_controls = nullptr;
    IconButton* m_security = nullptr;
    QShortcut* m_selectAll = nullptr;
    QWidget* m_recoveryRow = nullptr;
    QPushButton* m_retry = nullptr;
    QWidget* m_busyRow = nullptr;
    QStackedWidget* m_content = nullptr;
    PrivateLibraryGrid* m_grid = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptySymbol = nullptr;
    QLabel* m_emptyText = nullptr;
    QPushButton* m_import = nullptr;

    // What is on screen of the alerts and sheets, so each shows once.
    bool m_showingError = false;
    bool m_showingNotice = false;
    bool m_showingDelete = false;
    bool m_showingMoveOut = false;
    bool m_showingRemoval = false;
    QPointer<PrivateLibraryImporter> m_importer;
    QPointer<PrivateSettingsView> m_settings;
    QPointer<PrivatePasswordView> m_password;
    QPointer<QWidget> m_editor;
    QUuid m_editorRequest;
};

} // namespace quorvel
