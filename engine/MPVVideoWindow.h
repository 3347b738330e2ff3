#pragma once

#include <QWindow>

#include <functional>

namespace quorvel {

// The native window the player view's video is drawn in. libmpv renders straight into its
// surface, so a frame reaches the screen without a pass through the widget window's backing
// store and its composition. It takes no input: clicks, drags and the pointer fall through to the
// widgets of the window it lies in.
class MPVVideoWindow final : public QWindow {
public:
    // `redraw` is called whenever the window needs its picture again (shown, uncovered, resized).
    explicit MPVVideoWindow(std::function<void()> redraw);

protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::function<void()> m_redraw;
};

} // namespace quorvel
