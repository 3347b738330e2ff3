#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

namespace quorvel {

// An invisible child widget that tells its owner whether the window it sits in is active (the
// active window of an active application) and when a key is pressed while it is. It takes no
// mouse events. One activation report follows each move into a window, then one per change; a
// move of any widget it sits in (a view built alone, then set into a window) counts as a move.
class WindowActivityReader final : public QWidget {
    Q_OBJECT

public:
    explicit WindowActivityReader(QWidget* parent = nullptr);
    ~WindowActivityReader() override;

    std::function<void()> onActivity;
    std::function<void(bool active)> onActivationChange;

    // The window is the active window and the application is active.
    bool isActivated() const;
    QWidget* observedWindow() const { return m_window; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void observe();
    void stopObserving();
    void activationChanged();
    void watchAncestors();
    void unwatchAncestors();

    QPointer<QWidget> m_window;
    QList<QPointer<QWidget>> m_ancestors;
    QMetaObject::Connection m_applicationState;
    std::uint64_t m_joinGeneration = 0;
};

} // namespace quorvel
