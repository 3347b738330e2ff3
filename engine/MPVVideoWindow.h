#pragma once

#include <QWindow>

#include <functional>

namespace quorvel {

// The native window the player view's video is drawn in, by the view's render thread. libmpv
// renders straight into its surface, so a frame reaches the screen without a pass through the
// widget window's backing store and its composition. It takes no input: clicks, drags and the
// pointer fall through to the widgets of the window it lies in.
class MPVVideoWindow final : public QWindow {
public:
    // `redraw` is called whenever the window needs its picture again (shown, uncovered, resized);
    // `surfaceGoing` just before its native surface is destroyed, and must not return while
    // anything still draws into it.
    MPVVideoWindow(std::function<void()> redraw, std::function<void()> surfaceGoing);

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> m_redraw;
    std::function<void()> m_surfaceGoing;
};

} // namespace quorvel
