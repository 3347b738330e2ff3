#pragma once
// The desktop's accessibility settings as the session bus offers them, scripted: the
// accessibility bus's org.a11y.Status and the settings portal. List this header among a test
// program's sources (it needs moc).

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMap>
#include <QObject>
#include <QPair>
#include <QVariantMap>

namespace quorvel::test {

class FakeAccessibilityStatus : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.a11y.Status")
    Q_PROPERTY(bool ScreenReaderEnabled READ screenReaderEnabled)
public:
    bool screenReader = false;
    bool screenReaderEnabled() const { return screenReader; }
};

class FakePortalSettings : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    QMap<QPair<QString, QString>, QVariant> values;
    int reads = 0;

public Q_SLOTS:
    QDBusVariant Read(const QString& group, const QString& key)
    {
        ++reads;
        const auto found = values.constFind({group, key});
        if (found == values.constEnd()) {
            sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"), QStringLiteral("no such setting"));
            return {};
        }
        // Read answers the value inside a second variant.
        return QDBusVariant(QVariant::fromValue(QDBusVariant(*found)));
    }
};

// Both services on one connection of their own; what a test changes is announced as a desktop
// announces it.
class FakeDesktopSettings {
public:
    // Registers the object paths; the names follow with publish*().
    explicit FakeDesktopSettings(QDBusConnection connection) : m_connection(std::move(connection))
    {
        m_connection.registerObject(QStringLiteral("/org/a11y/bus"), &status, QDBusConnection::ExportAllProperties);
        m_connection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                    QDBusConnection::ExportAllSlots);
    }
    ~FakeDesktopSettings()
    {
        m_connection.unregisterService(QStringLiteral("org.a11y.Bus"));
        m_connection.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        m_connection.unregisterObject(QStringLiteral("/org/a11y/bus"));
        m_connection.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
    }

    bool publishAccessibilityBus() { return m_connection.registerService(QStringLiteral("org.a11y.Bus")); }
    bool publishPortal() { return m_connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop")); }

    void setScreenReader(bool enabled)
    {
        status.screenReader = enabled;
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/a11y/bus"), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("PropertiesChanged"));
        signal << QStringLiteral("org.a11y.Status") << QVariantMap{{QStringLiteral("ScreenReaderEnabled"), enabled}}
               << QStringList();
        m_connection.send(signal);
    }
    void setSetting(const QString& group, const QString& key, const QVariant& value)
    {
        portal.values[{group, key}] = value;
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/portal/desktop"),
                                                         QStringLiteral("org.freedesktop.portal.Settings"),
                                                         QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        m_connection.send(signal);
    }

    FakeAccessibilityStatus status;
    FakePortalSettings portal;

private:
    QDBusConnection m_connection;
};

} // namespace quorvel::test
