/*
 * Builds a PrivateSpace beside a ready library and threads it through the library window's hook
 * bag. The installed closures hold the controller and the space through QPointer and test them
 * before use. The window state's private selection drives the rest: selecting runs willEnter,
 * deselecting releases the file grants and locks the space. Through shieldLibrary the space asks
 * for an opaque cover over the window's content; the cover lifts on a later event-loop turn if the
 * application is active, otherwise when it next becomes active.
 */
#include "app/private/PrivateLibraryController.h"

#include "app/library/LibraryHooks.h"
#include "app/library/LibraryWindowState.h"
#include "app/library/LibraryWindowController.h"
#include "data/MediaLibraryService.h"
#include "platform/AppFolders.h"
#include "platform/Strings.h"
#include "platform/ThreadCheck.h"

#include <QAction>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMainWindow>
#include <QMenu>
#include <QPalette>
#include <QTimer>

namespace quorvel {

namespace {

// Holds the window's overlays one above the other. It lets the window's clicks through unless
// an overlay that takes clicks is showing.
class OverlayStack final : public QWidget {
public:
    explicit OverlayStack(QWidget* parent = nullptr) : QWidget(parent)
    {
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_TranslucentBackground);
        // An empty stack has nothing to click, so it starts out letting the mouse through;
        // updateClicks lifts this once a child qualifies.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Reparents the child, so the stack deletes it with itself, and later children lie above
    // earlier ones. A null child is skipped, so the result of a view factory can be passed on
    // untested.
    void add(QWidget* child)
    {
        if (!child) {
            return;
        }
        child->setParent(this);
        child->setGeometry(rect());
        // Lets the stack notice when an overlay later shows or hides itself, which changes who
        // gets the clicks.
        child->installEventFilter(this);
        // setParent leaves a widget hidden, so it has to be shown again before updateClicks counts
        // it.
        child->show();
        m_children.append(child);
        updateClicks();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The ToParent events arrive when a child is explicitly shown or hidden, even while the
        // stack itself is not on screen.
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            updateClicks();
        }
        return QWidget::eventFilter(watched, event);
    }
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        // No layout manages the children, so each is stretched over the stack by hand; an overlay
        // deleted elsewhere leaves a null entry.
        for (QWidget* child : std::as_const(m_children)) {
            if (child) {
                child->setGeometry(rect());
            }
        }
    }

private:
    void updateClicks()
    {
        // isHidden rather than isVisible: a child whose window is not shown yet is not visible,
        // but it must already count.
        const bool takesClicks = std::any_of(m_children.begin(), m_children.end(), [](const QPointer<QWidget>& child) {
            return child && !child->isHidden() && !child->testAttribute(Qt::WA_TransparentForMouseEvents);
        });
        // On a parent this attribute also cuts its children off from the mouse, so it has to go as
        // soon as one child wants clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents, !takesClicks);
    }

    QList<QPointer<QWidget>> m_children;
};

QString defaultVaultFolder()
{
    return QDir(AppFolders::applicationSupport()).filePath(QStringLiteral("PrivateVault"));
}

} // namespace

LibraryPrivacyShield::LibraryPrivacyShield(QWidget* parent)
    : QWidget(parent)
{
    // Hit testing answers no view: the shield only hides.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Without a ready library, m_space stays null and no hook is installed; the methods that use the
// space test for that.
PrivateLibraryController::PrivateLibraryController(PlayerModel& ordinary, LibraryWindowController& libraryWindow,
                                                         PrivateLibraryHooks hooks, Views views,
                                                         Environment environment, QObject* parent)
    : QObject(parent)
    , m_libraryWindow(libraryWindow)
    , m_views(std::move(views))
    , m_environment(std::move(environment))
{
    requireMainThread("PrivateLibraryController");
    MediaLibraryService* service = libraryWindow.service();
    if (!service || !service->isReady()) {
        return;
    }
    const QString folder = m_environment.vaultFolder.isEmpty() ? defaultVaultFolder() : m_environment.vaultFolder;
    try {
        m_space = std::make_unique<PrivateSpace>(folder, service->documents(), ordinary, *service,
                                                    libraryWindow.state(), hooks, m_environment.space);
    } catch (...) {
        // A space that cannot be created is reported through the library's error code, and the
        // constructor still returns normally, so the ordinary library goes on without a private
        // page.
        service->setErrorCode(QStringLiteral("private_operation_error"));
        return;
    }
    installHooks(*m_space, hooks);

    LibraryWindowState& state = libraryWindow.state();
    // willEnter is copied into the closure because hooks is a constructor parameter. It runs
    // before pageChanged, so the downloads side is told before the revision bump is queued.
    m_observations << connect(&state, &LibraryWindowState::privateSelectedChanged, this,
                              [this, willEnter = hooks.willEnter] {
                                  const bool selected = m_libraryWindow.state().privateSelected();
                                  if (selected && willEnter) {
                                      willEnter();
                                  }
                                  pageChanged(selected);
                              });
    QPointer<PrivateLibraryController> self(this);
    m_space->shieldLibrary = [self] {
        if (self) {
            self->showPrivacyShield();
        }
    };
    m_observations << connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // The counterpart of hideShieldWhenActive: a shield raised while the application was
        // inactive stays until this signal.
        if (state == Qt::ApplicationActive) {
            hidePrivacyShield();
        }
    });
}

PrivateLibraryController::~PrivateLibraryController()
{
    // Observers and the shield callback are cut off first, so that nothing calls into the
    // controller while its widgets are being deleted.
    for (const QMetaObject::Connection& connection : std::as_const(m_observations)) {
        disconnect(connection);
    }
    if (m_space) {
        m_space->shieldLibrary = nullptr;
    }
    // The views were built on the space, which is still alive here because members are destroyed
    // after this body. A widget its window already deleted reads as null, and the private overlay
    // goes with its stack.
    delete m_privateView.data();
    delete m_overlay.data();
    delete m_privacyShield.data();
}

// MARK: - Hooks

void PrivateLibraryController::installHooks(PrivateSpace& space, const PrivateLibraryHooks& hooks)
{
    (void)hooks;
    LibraryHooks& extras = m_libraryWindow.extras();
    // A plain pointer that nothing clears; the closures below touch it only after finding self
    // alive.
    LibraryWindowState* state = &m_libraryWindow.state();
    QPointer<PrivateLibraryController> self(this);
    QPointer<PrivateSpace> held(&space);
    QPointer<MediaLibraryService> service(m_libraryWindow.service());

    LibraryHooks::wrap(extras.content, [self, state](LibraryHooks::View previous) {
        return [self, state, previous]() -> QWidget* {
            if (!self) {
                return nullptr;
            }
            if (state->privateSelected()) {
                return self->privateView();
            }
            return previous ? previous() : nullptr;
        };
    });
    LibraryHooks::wrap(extras.overlay, [self](LibraryHooks::View previous) {
        return [self, previous]() -> QWidget* { return self ? self->overlayView(previous) : nullptr; };
    });
    // The earlier hook runs first and runs even when the controller is gone; only the deselection
    // depends on self.
    LibraryHooks::wrap(extras.returnToLibrary, [self, state](std::function<void()> previous) {
        return [self, state, previous] {
            if (previous) {
                previous();
            }
            if (self) {
                state->setPrivateSelected(false);
            }
        };
    });
    extras.openPrivate = [self, state] {
        if (self) {
            state->setPrivateSelected(true);
        }
    };
    // Only records the ids in the window state; no file moves here. If the space refuses one set,
    // an error code is published and the selection stays as it was.
    extras.movePrivate = [self, held, service, state](const QSet<QUuid>& ids) {
        if (!held) {
            return;
        }
        if (!held->canMoveIntoPrivate(ids)) {
            if (service) {
                service->setErrorCode(QStringLiteral("private_item_busy"));
            }
            return;
        }
        if (self) {
            state->setMovingPrivate(ids);
        }
    };
    // A busy space vetoes every modification, whatever the ids. Otherwise the earlier hook
    // decides, and with none the change is allowed.
    LibraryHooks::wrap(extras.canModify, [held](std::function<bool(const QSet<QUuid>&)> previous) {
        return [held, previous](const QSet<QUuid>& ids) {
            if (held && held->busy()) {
                return false;
            }
            return previous ? previous(ids) : true;
        };
    });
    LibraryHooks::wrap(extras.willClose, [held](std::function<void()> previous) {
        return [held, previous] {
            if (previous) {
                previous();
            }
            if (held) {
                held->releaseFileGrants();
                held->lock();
            }
        };
    });
    // A refusal by the earlier hook stands. Beyond that, the private page accepts files only while
    // its space exists and is idle; other pages accept them.
    LibraryHooks::wrap(extras.acceptsFiles, [self, held, state](std::function<bool()> previous) {
        return [self, held, state, previous] {
            if (previous && !previous()) {
                return false;
            }
            if (self && state->privateSelected()) {
                return held && !held->busy();
            }
            return true;
        };
    });
    extras.importFiles = [self, held, state](const QList<QUrl>& urls) -> std::optional<bool> {
        if (self && state->privateSelected() && held) {
            return held->acceptIncomingFiles(urls);
        }
        // No value means that the private page did not handle the files, which differs from a
        // false answer given by the space.
        return std::nullopt;
    };
    extras.importPanel = [self, state] {
        if (!self) {
            return false;
        }
        if (!state->privateSelected()) {
            return false;
        }
        // The menu dies when this closure returns, so a popUpMenu replacement must be done with it
        // by then. The true answer means that the menu was offered, even if nothing was chosen.
        std::unique_ptr<QMenu> menu = self->makeImportMenu();
        if (self->m_environment.popUpMenu) {
            self->m_environment.popUpMenu(*menu);
        } else {
            menu->exec(QCursor::pos());
        }
        return true;
    };
    extras.bumpRevision();
}

std::unique_ptr<QMenu> PrivateLibraryController::makeImportMenu()
{
    auto menu = std::make_unique<QMenu>();
    QAction* library = menu->addAction(localized(QStringLiteral("private_import_library")));
    connect(library, &QAction::triggered, this, &PrivateLibraryController::importLibrary);
    QAction* files = menu->addAction(localized(QStringLiteral("private_import_files")));
    connect(files, &QAction::triggered, this, &PrivateLibraryController::importFiles);
    return menu;
}

void PrivateLibraryController::importLibrary()
{
    // A menu choice made while the space is locked or busy is dropped silently.
    if (m_space && m_space->unlocked() && !m_space->busy()) {
        m_space->setShowsLibraryImporter(true);
    }
}

void PrivateLibraryController::importFiles()
{
    if (m_space) {
        m_space->presentImportPanel();
    }
}

// Built on the first request and reused afterwards. Null without a view factory; if the widget is
// deleted elsewhere, the next request builds a new one.
QWidget* PrivateLibraryController::privateView()
{
    if (!m_privateView && m_views.library && m_space) {
        QPointer<PrivateLibraryController> self(this);
        m_privateView = m_views.library(*m_space, [self] {
            if (self) {
                self->leave();
            }
        });
    }
    return m_privateView;
}

// The earlier overlay is asked for only when the stack is first built; later calls return the same
// stack and ignore `previous`. The private overlay is added second, so it lies on top.
QWidget* PrivateLibraryController::overlayView(const LibraryHooks::View& previous)
{
    if (!m_overlay) {
        auto* stack = new OverlayStack();
        if (previous) {
            stack->add(previous());
        }
        if (m_views.overlay && m_space) {
            m_privateOverlay = m_views.overlay(*m_space, m_libraryWindow.state());
            stack->add(m_privateOverlay);
        }
        m_overlay = stack;
    }
    return m_overlay;
}

void PrivateLibraryController::leave()
{
    m_libraryWindow.state().setPrivateSelected(false);
    if (m_space) {
        // Locks directly too, so that leaving does not depend on the selection signal having
        // fired.
        m_space->lock();
    }
}

void PrivateLibraryController::pageChanged(bool selected)
{
    if (!selected && m_space) {
        m_space->releaseFileGrants();
        // The selection is already false here, so showPrivacyShield would return without covering
        // anything. The flag holds only during lock(), so the shield has to be requested from
        // within that call.
        m_leavingPage = true;
        m_space->lock();
        m_leavingPage = false;
    }
    QPointer<LibraryHooks> extras(&m_libraryWindow.extras());
    // Put off by one event-loop turn, so the hooks are asked again after the selection change has
    // been fully delivered.
    QTimer::singleShot(0, this, [extras] {
        if (extras) {
            extras->bumpRevision();
        }
    });
}

// MARK: - Privacy shield

bool PrivateLibraryController::eventFilter(QObject* watched, QEvent* event)
{
    // The shield resizes with the window's content.
    if (event->type() == QEvent::Resize && m_privacyShield && watched == m_privacyShield->parentWidget()) {
        m_privacyShield->setGeometry(static_cast<QWidget*>(watched)->rect());
    }
    return QObject::eventFilter(watched, event);
}

QWidget* PrivateLibraryController::contentView() const
{
    QMainWindow* window = m_libraryWindow.window();
    return window ? window->centralWidget() : nullptr;
}

bool PrivateLibraryController::applicationIsActive() const
{
    if (m_environment.applicationIsActive) {
        return m_environment.applicationIsActive();
    }
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

void PrivateLibraryController::showPrivacyShield()
{
    if (!m_libraryWindow.state().privateSelected() && !m_leavingPage) {
        return;
    }
    QWidget* content = contentView();
    if (!content) {
        return;
    }
    if (!m_privacyShield) {
        auto* shield = new LibraryPrivacyShield(content);
        shield->setGeometry(content->rect());
        // Filling with the content's own window colour makes the shield opaque and lets it look
        // like an empty page.
        shield->setAutoFillBackground(true);
        QPalette palette = shield->palette();
        palette.setColor(QPalette::Window, content->palette().color(QPalette::Window));
        shield->setPalette(palette);
        content->installEventFilter(this);
        m_privacyShield = shield;
    }
    // The shield is reused, so its size and its place above the siblings are renewed each time.
    m_privacyShield->setGeometry(content->rect());
    m_privacyShield->raise();
    m_privacyShield->show();
    QPointer<PrivateLibraryController> self(this);
    // A zero timer runs only after the current call chain returns, so the cover stays up at least
    // until the synchronous part of the lock is over.
    QTimer::singleShot(0, this, [self] {
        if (self) {
            self->hideShieldWhenActive();
        }
    });
}

void PrivateLibraryController::hideShieldWhenActive()
{
    if (!applicationIsActive()) {
        return;
    }
    hidePrivacyShield();
}

void PrivateLibraryController::hidePrivacyShield()
{
    if (QWidget* content = contentView()) {
        // Lay the page out now, so that lifting the shield shows the locked page, never the
        // private content it replaced.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // A layout may be stale without a posted request, so it is activated directly as well.
        if (QLayout* layout = content->layout()) {
            layout->activate();
        }
    }
    if (m_privacyShield) {
        m_privacyShield->hide();
    }
}

} // namespace quorvel
