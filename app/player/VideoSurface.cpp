#include "app/player/VideoSurface.h"

#include "app/player/AudioPlaybackView.h"
#include "app/player/PlayerEngine.h"
#include "app/player/PlaybackToolbar.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWindow>

namespace quorvel {

VideoSurface::VideoSurface(PlayerEngine& engine, QWidget* parent) : QObject(parent), m_engine(engine)
{
    m_widget = engine.surface();
    if (!m_widget) {
        m_widget = new QWidget(parent);
        m_widget->setObjectName(QStringLiteral("videoSurfaceStandIn"));
        m_widget->setAutoFillBackground(true);
        QPalette black = m_widget->palette();
        black.setColor(QPalette::Window, Qt::black);
        m_widget->setPalette(black);
    } else if (parent) {
        m_widget->setParent(parent);
    }
    m_widget->installEventFilter(this);
    m_singleClick.setSingleShot(true);
    connect(&m_singleClick, &QTimer::timeout, this, &VideoSurface::confirmSingleClick);
}

VideoSurface::~VideoSurface()
{
    if (m_widget) {
        m_widget->removeEventFilter(this);
    }
    delete m_audioView.data();
}

void VideoSurface::updatePresentation(bool presentsAudio, const std::optional<QUrl>& metadataURL, const QString& title)
{
    if (!presentsAudio) {
        delete m_audioView.data();
        m_audioIdentity.reset();
        return;
    }
    const auto identity = std::make_pair(metadataURL, title);
    if (m_audioView && m_audioIdentity == identity) {
        return;
    }
    delete m_audioView.data();
    // Laid over the video inside the surface; the video view stays where it is, so its video
    // window (and the playback drawn into it) is left alone by the swap.
    m_audioView = new AudioPlaybackView(m_widget);
    m_audioView->setObjectName(QStringLiteral("audioPlaybackView"));
    m_audioView->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    m_audioView->setGeometry(m_widget->rect());
    m_audioView->setSource(metadataURL, title);
    m_audioView->show();
    m_audioView->raise();
    m_audioIdentity = identity;
}

bool VideoSurface::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_widget) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Resize:
        if (m_audioView) {
            m_audioView->setGeometry(m_widget->rect());
        }
        break;
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            pressed(mouse->globalPosition().toPoint());
            return true;
        }
        break;
    }
    case QEvent::MouseButtonDblClick: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            if (!m_singleClick.isActive()) {
                // The first press was not a click here (it was on another window, say one this
                // window came up over): what is left of that gesture does nothing.
                m_pressed = false;
                m_mouseDown.reset();
                return true;
            }
            // The second press of a double click.
            pressed(mouse->globalPosition().toPoint());
            m_doubleClick = true;
            m_singleClick.stop();
            return true;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (m_pressed && (mouse->buttons() & Qt::LeftButton)) {
            moved(mouse->globalPosition().toPoint());
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            released();
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void VideoSurface::pressed(const QPoint& global)
{
    m_pressed = true;
    m_didDrag = false;
    m_mouseDown = global;
}

void VideoSurface::moved(const QPoint& global)
{
    if (m_didDrag || !m_mouseDown) {
        return;
    }
    if ((global - *m_mouseDown).manhattanLength() < QApplication::startDragDistance()) {
        return;
    }
    // A drag: no click of this press counts, and a pending single click is dropped.
    m_didDrag = true;
    m_doubleClick = false;
    m_singleClick.stop();
    m_mouseDown.reset();
    QWidget* window = m_widget->window();
    if (window && window != m_widget && !window->isFullScreen() && window->windowHandle()) {
        ++m_windowDrags;
        window->windowHandle()->startSystemMove();
    }
}

void VideoSurface::released()
{
    const bool wasPressed = m_pressed;
    m_pressed = false;
    m_mouseDown.reset();
    if (!wasPressed || m_didDrag) {
        m_doubleClick = false;
        return;
    }
    if (m_doubleClick) {
        m_doubleClick = false;
        doubleClicked();
        return;
    }
    // Only once a double click has failed is this a single click.
    m_singleClick.start(QGuiApplication::styleHints()->mouseDoubleClickInterval());
}

void VideoSurface::doubleClicked() { PlaybackToolbar::toggleFullScreen(m_widget); }

void VideoSurface::confirmSingleClick()
{
    if (!m_didDrag && onSingleClick) {
        onSingleClick();
    }
}

} // namespace quorvel
