#pragma once

class QWidget;

namespace quorvel {

// Full screen on and off for a top-level window; a main window shows no menu bar while it is full
// screen (its menu keys still work). Leaving gives back the state the window had
// before (a maximised window stays maximised); the window manager may drop the maximised flag
// while the window is full screen, so it is remembered on the window.
void toggleFullScreen(QWidget* window);

} // namespace quorvel
