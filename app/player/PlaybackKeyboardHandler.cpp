/*
 * Turns key presses anywhere in the application into commands for one window's player session. The
 * event filter passes presses that reach a widget to handle(), which first asks passesGuards()
 * whether the key is meant for this player and then maps it to a session call. A return of true
 * swallows the key and false lets it travel on. The seek interval is read from the defaults at
 * each press, and the volume to restore after muting is kept in the model.
 */
#include "app/player/PlaybackKeyboardHandler.h"

#include "app/player/PlayerModel.h"
#include "core/SeekInterval.h"
#include "playback/PlayerSession.h"
#include "platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequenceEdit>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>

namespace quorvel {

namespace {

bool isTextView(const QWidget* widget)
{
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QKeySequenceEdit*>(widget);
}

bool isControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QAbstractSlider*>(widget)
        || qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)
        || qobject_cast<const QTabBar*>(widget) || qobject_cast<const QAbstractItemView*>(widget);
}

// The focus widget, or a widget it sits in (a list's viewport, a spin box's field), is one.
template <typename Test>
bool focusIs(const QWidget* focus, const QWidget* window, Test test)
{
    // Climbs from the focus widget towards the window and tests the window too before stopping. A
    // null focus skips the loop and counts as no match.
    for (const QWidget* widget = focus; widget; widget = widget->parentWidget()) {
        if (test(widget))
            return true;
        if (widget == window)
            break;
    }
    return false;
}

// A dialog or sheet window that belongs to `window` is shown.
bool hasAttachedSheet(const QWidget* window)
{
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget* candidate : windows) {
        // A top-level widget without a parent belongs to no window, and the parent is dereferenced
        // below.
        if (candidate == window || !candidate->isVisible() || !candidate->parentWidget())
            continue;
        const Qt::WindowType type = candidate->windowType();
        // The parent's window is compared, not the parent, so a dialog opened from a child widget
        // deep inside the window counts too.
        if ((type == Qt::Dialog || type == Qt::Sheet) && candidate->parentWidget()->window() == window)
            return true;
    }
    return false;
}

constexpr double kVolumeStep = 5;

} // namespace

PlaybackKeyboardHandler::PlaybackKeyboardHandler(PlayerModel& model, QWidget* window, QObject* parent)
    : PlaybackKeyboardHandler(model, window, UserDefaults::standard(), parent)
{
}

PlaybackKeyboardHandler::PlaybackKeyboardHandler(PlayerModel& model, QWidget* window, UserDefaults& defaults,
                                                 QObject* parent)
    : QObject(parent), m_model(&model), m_window(window), m_defaults(defaults)
{
    // Installed on the application, so presses for other windows arrive here as well and
    // passesGuards() has to sort them out.
    qApp->installEventFilter(this);
}

PlaybackKeyboardHandler::~PlaybackKeyboardHandler()
{
    // The application object may already be gone when the handler is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
}

bool PlaybackKeyboardHandler::eventFilter(QObject* watched, QEvent* event)
{
    // Key presses reach the window first (the activity reader looks there), then the focus
    // widget and its parents; the decision is made where they reach a widget.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    // Both casts rest on the checks just above: the event is a key press and the object is a
    // widget.
    return handle(*static_cast<QKeyEvent*>(event), static_cast<QWidget*>(watched));
}

bool PlaybackKeyboardHandler::passesGuards(const QKeyEvent& event, QWidget* target) const
{
    // Both are weak pointers and may have become null. This must come first, as the checks below
    // dereference them.
    if (!m_model || !m_window)
        return false;
    if (!target || target->window() != m_window)
        return false;
    if (!m_window->isActiveWindow())
        return false;
    if (hasAttachedSheet(m_window))
        return false;
    // Covers a modal widget of any window, not only one attached to this window.
    if (QApplication::activeModalWidget())
        return false;
    // A widget that was hidden while it held the focus still answers focusWidget(), and Qt
    // still hands it the keys; it is no longer the user's focus, so the keys are ours.
    const QWidget* focus = m_window->focusWidget();
    if (focus && !focus->isVisible())
        focus = nullptr;
    // Here the keys have a meaning of their own, such as Space on a button or the arrows on a
    // slider.
    if (focusIs(focus, m_window, isTextView) || focusIs(focus, m_window, isControl))
        return false;
    constexpr Qt::KeyboardModifiers blocking = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // The keypad modifier is not in the mask, so arrow keys that carry it still work.
    if (event.modifiers() & blocking)
        return false;
    return m_model->session().fileName().has_value();
}

bool PlaybackKeyboardHandler::handle(const QKeyEvent& event, QWidget* target)
{
    if (!passesGuards(event, target))
        return false;
    PlayerSession& session = m_model->session();
    const PlaybackSnapshot& snapshot = session.snapshot();
    switch (event.key()) {
    case Qt::Key_Space:
        // Holding Space would otherwise flip playback at every repeat. The repeats are still
        // swallowed, so they trigger nothing else.
        if (!event.isAutoRepeat())
            session.togglePlayback();
        return true;
    case Qt::Key_Left:
        // Loaded at each press, so a changed interval applies to the next key. At position 30 with
        // an interval of 10 this seeks to 20.
        session.seek(snapshot.position - SeekInterval::load(m_defaults).rawValue());
        return true;
    case Qt::Key_Right:
        session.seek(snapshot.position + SeekInterval::load(m_defaults).rawValue());
        return true;
    case Qt::Key_Down:
        session.setVolume(snapshot.volume - kVolumeStep);
        return true;
    case Qt::Key_Up:
        session.setVolume(snapshot.volume + kVolumeStep);
        return true;
    default:
        break;
    }
    // The letters are matched by the text typed, not by key code, so they follow the keyboard
    // layout, and lower-casing makes them work with Caps Lock on.
    const QString letters = event.text().toLower();
    if (letters.isEmpty())
        return false;
    // Stays null for the letter m, the only accepted letter that is not a loop command; the call
    // at the end relies on that.
    void (PlayerSession::*loopAction)() = nullptr;
    if (letters == QLatin1String("a"))
        loopAction = &PlayerSession::markLoopStart;
    else if (letters == QLatin1String("b"))
        loopAction = &PlayerSession::markLoopEnd;
    else if (letters == QLatin1String("c"))
        loopAction = &PlayerSession::clearLoop;
    else if (letters != QLatin1String("m"))
        return false;
    // Checked only after the letter is known to be ours: repeats of a, b, c and m are swallowed
    // without effect, while other letters have already been passed on.
    if (event.isAutoRepeat())
        return true;
    if (loopAction)
        (session.*loopAction)();
    else
        toggleMute();
    return true;
}

void PlaybackKeyboardHandler::toggleMute()
{
    PlayerSession& session = m_model->session();
    const double volume = session.snapshot().volume;
    // From volume 60 the first press stores 60 and sets 0, and the next press finds 0 and sets 60
    // again. Only a volume above 0 is stored, so the remembered value is not overwritten with
    // silence.
    if (volume > 0) {
        m_model->volumeBeforeMute = volume;
        session.setVolume(0);
    } else {
        // A volume brought to 0 by other means also ends here and gets the value last stored in
        // the model.
        session.setVolume(m_model->volumeBeforeMute);
    }
}

} // namespace quorvel
