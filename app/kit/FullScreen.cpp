#include "app/kit/FullScreen.h"

#include <QEvent>
#include <QMainWindow>
#include <QWidget>

namespace quorvel {

namespace {
constexpr const char* maximizedBefore = "quorvelMaximizedBeforeFullScreen";

// A full-screen window shows its content alone, as the platform shows it: the window's menu bar
// goes while it is full screen, whoever changed the state (our toggle or the window manager). The
// bar is collapsed to no height rather than hidden, since Qt stops answering the shortcuts of a
// hidden menu bar's items, and the menu keys must keep working in full screen.
class MenuBarInFullScreen final : public QObject {
public:
    explicit MenuBarInFullScreen(QMainWindow* window)
        : QObject(window)
        , m_window(window)
    {
        setObjectName(QStringLiteral("menuBarInFullScreen"));
        window->installEventFilter(this);
    }

    void sync()
    {
        QWidget* bar = m_window->menuWidget();
        const bool fullScreen = m_window->windowState() & Qt::WindowFullScreen;
        if (!bar || fullScreen == m_collapsed) {
            return;
        }
        if (fullScreen) {
            m_minimumHeight = bar->minimumHeight();
            m_maximumHeight = bar->maximumHeight();
            bar->setFixedHeight(0);
        } else {
            bar->setMinimumHeight(m_minimumHeight);
            bar->setMaximumHeight(m_maximumHeight);
        }
        m_collapsed = fullScreen;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_window && event->type() == QEvent::WindowStateChange) {
            sync();
        }
        return false;
    }

private:
    QMainWindow* m_window;
    bool m_collapsed = false;
    int m_minimumHeight = 0;
    int m_maximumHeight = QWIDGETSIZE_MAX;
};

void followFullScreenWithMenuBar(QWidget* window)
{
    auto* main = qobject_cast<QMainWindow*>(window);
    if (main && !main->findChild<QObject*>(QStringLiteral("menuBarInFullScreen"), Qt::FindDirectChildrenOnly)) {
        new MenuBarInFullScreen(main);
    }
}
} // namespace

void toggleFullScreen(QWidget* window)
{
    if (!window || !window->isWindow()) {
        return;
    }
    followFullScreenWithMenuBar(window);
    const Qt::WindowStates state = window->windowState();
    if (state & Qt::WindowFullScreen) {
        Qt::WindowStates next = state & ~Qt::WindowFullScreen;
        if (window->property(maximizedBefore).toBool()) {
            next |= Qt::WindowMaximized;
        }
        window->setWindowState(next);
    } else {
        window->setProperty(maximizedBefore, bool(state & Qt::WindowMaximized));
        window->setWindowState((state & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    }
    window->show();
    window->activateWindow();
}

} // namespace quorvel
