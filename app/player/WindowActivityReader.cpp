#include "app/player/WindowActivityReader.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWindow>

namespace quorvel {

WindowActivityReader::WindowActivityReader(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setAttribute(Qt::WA_NoSystemBackground, true);
    setFocusPolicy(Qt::NoFocus);
    resize(0, 0);
    observe();
}

WindowActivityReader::~WindowActivityReader() { stopObserving(); }

bool WindowActivityReader::isActivated() const
{
    return m_window && m_window->isActiveWindow() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool WindowActivityReader::event(QEvent* event)
{
    if (event->type() == QEvent::ParentChange)
        observe();
    return QWidget::event(event);
}

void WindowActivityReader::unwatchAncestors()
{
    for (const QPointer<QWidget>& ancestor : std::as_const(m_ancestors)) {
        if (ancestor)
            ancestor->removeEventFilter(this);
    }
    m_ancestors.clear();
}

void WindowActivityReader::watchAncestors()
{
    unwatchAncestors();
    for (QWidget* ancestor = parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        m_ancestors << ancestor;
    }
}

void WindowActivityReader::observe()
{
    QWidget* top = parentWidget() ? window() : nullptr;
    if (top == m_window && top) {
        watchAncestors();
        return;
    }
    stopObserving();
    if (!top)
        return;
    m_window = top;
    // The window's own activation events and the moves of every widget between us and it.
    watchAncestors();
    qApp->installEventFilter(this);
    m_applicationState = connect(qApp, &QGuiApplication::applicationStateChanged, this,
                                 [this](Qt::ApplicationState) { activationChanged(); });
    // The first report comes once the joining is done, unless the reader left meanwhile.
    const std::uint64_t generation = ++m_joinGeneration;
    QPointer<WindowActivityReader> self(this);
    QTimer::singleShot(0, this, [self, generation] {
        if (self && self->m_window && generation == self->m_joinGeneration)
            self->activationChanged();
    });
}

void WindowActivityReader::stopObserving()
{
    ++m_joinGeneration;
    unwatchAncestors();
    if (qApp)
        qApp->removeEventFilter(this);
    disconnect(m_applicationState);
    m_window = nullptr;
}

void WindowActivityReader::activationChanged()
{
    if (onActivationChange)
        onActivationChange(isActivated());
}

bool WindowActivityReader::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ParentChange && watched->isWidgetType()
        && m_ancestors.contains(static_cast<QWidget*>(watched))) {
        // A widget we sit in moved: the window may be another one now.
        observe();
        return false;
    }
    if (watched == m_window && (event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)) {
        activationChanged();
    } else if (event->type() == QEvent::KeyPress && m_window && watched == static_cast<QObject*>(m_window->windowHandle())) {
        // A key press from the window system reaches the window once, before any widget; the
        // event goes on unchanged.
        if (isActivated() && onActivity)
            onActivity();
    }
    return false;
}

} // namespace quorvel
