#include "app/kit/FullScreen.h"

#include <QWidget>

namespace quorvel {

namespace {
constexpr const char* maximizedBefore = "quorvelMaximizedBeforeFullScreen";
}

void toggleFullScreen(QWidget* window)
{
    if (!window || !window->isWindow()) {
        return;
    }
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
