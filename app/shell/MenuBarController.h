#pragma once
// The status-bar item: a tray icon with the application's small menu, shown while the user
// default "showsMenuBarIcon" (default true) says so.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

class QMenu;


namespace quorvel {

class UserDefaults;

class MenuBarController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
public:
    MenuBarController(QMenu* menu, const QString& title, UserDefaults& defaults, QObject* parent = nullptr);
    ~MenuBarController() override;

    bool isEnabled() const { return m_isEnabled; }
    // Writes the default and updates the item only when the value changes.
    void setEnabled(bool enabled);

    QSystemTrayIcon* statusItem() const { return m_statusItem; }
    QMenu* menu() const { return m_menu; }
    QString title() const { return m_title; }

    // A play symbol cut out of a rounded box, 18 x 18 points, at `scale` device pixels a point.
    static QImage icon(qreal scale = 2.0);

    static constexpr auto kDefaultsKey = "showsMenuBarIcon";

signals:
    void isEnabledChanged(bool enabled);

private:
    void updateStatusItem();

    bool m_isEnabled = true;
    QPointer<QSystemTrayIcon> m_statusItem;
    QMenu* m_menu;
    QString m_title;
    UserDefaults& m_defaults;
};

} // namespace quorvel
