#include "app/shell/MenuBarController.h"

#include "platform/UserDefaults.h"

#include <QCursor>
#include <QMenu>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace quorvel {

MenuBarController::MenuBarController(QMenu* menu, const QString& title, UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , m_menu(menu)
    , m_title(title)
    , m_defaults(defaults)
{
    // The registered default is true: an absent key shows the item.
    const QVariant stored = m_defaults.value(QString::fromLatin1(kDefaultsKey));
    m_isEnabled = stored.isValid() ? stored.toBool() : true;
    updateStatusItem();
}

MenuBarController::~MenuBarController()
{
    delete m_statusItem;
}

void MenuBarController::setEnabled(bool enabled)
{
    if (enabled == m_isEnabled) {
        return;
    }
    m_isEnabled = enabled;
    m_defaults.setValue(QString::fromLatin1(kDefaultsKey), enabled);
    updateStatusItem();
    emit isEnabledChanged(enabled);
}

void MenuBarController::updateStatusItem()
{
    if (m_isEnabled) {
        if (m_statusItem) {
            return;
        }
        auto* item = new QSystemTrayIcon(this);
        item->setObjectName(QStringLiteral("quorvel-menu-bar"));
        item->setContextMenu(m_menu);
        item->setIcon(QIcon(QPixmap::fromImage(icon())));
        item->setToolTip(m_title);
        // A left click opens the same menu, as a status item does.
        connect(item, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger && m_menu) {
                m_menu->popup(QCursor::pos());
            }
        });
        item->show();
        m_statusItem = item;
    } else if (m_statusItem) {
        m_statusItem->hide();
        delete m_statusItem;
    }
}

QImage MenuBarController::icon(qreal scale)
{
    const int side = qRound(18 * scale);
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn with the origin at the bottom left, as the item's shape is given; the shape is
    // symmetric about the middle line, so flipping changes nothing but is kept for clarity.
    painter.translate(0, 18);
    painter.scale(1, -1);
    QPainterPath path;
    path.setFillRule(Qt::OddEvenFill);
    path.addRoundedRect(QRectF(0, 2, 18, 14), 4, 4);
    path.moveTo(7, 5.4);
    path.lineTo(12.3, 9);
    path.lineTo(7, 12.6);
    path.closeSubpath();
    // Linux trays do not tint template images: draw in the light text colour of the dark theme.
    painter.fillPath(path, QColor(255, 255, 255, 224));
    return image;
}

} // namespace quorvel
