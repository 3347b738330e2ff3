/*
 * Keeps two desktop settings, screen reader and reduced motion, in step with D-Bus services.
 * Values come in by two paths, asynchronous reads and change signals, and both end in the same
 * setters, which store the value and emit only when the visible answer changes. The reads are made
 * at construction and again whenever one of the services registers on the bus. Motion is worked
 * out from two separately stored portal answers, which may arrive in either order.
 */
#include "platform/DesktopAccessibility.h"

#include "platform/ThreadCheck.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>

namespace quorvel {

namespace {

const QString accessibilityService = QStringLiteral("org.a11y.Bus");
const QString accessibilityPath = QStringLiteral("/org/a11y/bus");
const QString accessibilityInterface = QStringLiteral("org.a11y.Status");
const QString screenReaderProperty = QStringLiteral("ScreenReaderEnabled");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString reducedMotionKey = QStringLiteral("reduced-motion");
const QString interfaceGroup = QStringLiteral("org.gnome.desktop.interface");
const QString animationsKey = QStringLiteral("enable-animations");

// Not owned: whoever installs an instance keeps it alive, and its destructor clears this pointer.
DesktopAccessibility* g_installed = nullptr;

// The portal's Read answers a variant inside a variant; its newer ReadOne and the change signal
// answer one level. Either is unwrapped to the plain value.
QVariant unwrapped(QVariant value)
{
    // Each pass removes one level, at most four. For a Read answer holding a variant around 1, the
    // caller takes off the outer level, the first pass the inner one, and the second pass finds a
    // plain value and stops.
    for (int depth = 0; depth < 4; ++depth) {
        if (value.userType() == qMetaTypeId<QDBusVariant>()) {
            value = qvariant_cast<QDBusVariant>(value).variant();
        } else if (value.userType() == qMetaTypeId<QDBusArgument>()) {
            const QDBusArgument argument = qvariant_cast<QDBusArgument>(value);
            // An argument holding something other than a variant is returned as it is.
            if (argument.currentType() != QDBusArgument::VariantType) {
                break;
            }
            QDBusVariant inner;
            argument >> inner;
            value = inner.variant();
        } else {
            break;
        }
    }
    return value;
}

} // namespace

DesktopAccessibility::DesktopAccessibility(const QDBusConnection& connection, QObject* parent)
    : QObject(parent), m_connection(connection)
{
    requireMainThread("DesktopAccessibility");
    // Without a bus nothing is subscribed or read, and both settings keep their defaults.
    if (!m_connection.isConnected()) {
        return;
    }
    // The signals are connected before the first reads are sent, so a change made between the two
    // is not missed.
    m_connection.connect(accessibilityService, accessibilityPath, propertiesInterface,
                         QStringLiteral("PropertiesChanged"), this,
                         SLOT(accessibilityPropertiesChanged(QString, QVariantMap, QStringList)));
    m_connection.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                         SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
    // A service that starts (or starts again) after us is read again.
    auto* watcher = new QDBusServiceWatcher(this);
    watcher->setConnection(m_connection);
    watcher->setWatchMode(QDBusServiceWatcher::WatchForRegistration);
    watcher->addWatchedService(accessibilityService);
    watcher->addWatchedService(portalService);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this](const QString& service) {
        // Only two services are watched, so any other name than this one is the portal.
        if (service == accessibilityService) {
            readScreenReader();
        } else {
            readMotionSettings();
        }
    });
    readScreenReader();
    readMotionSettings();
}

DesktopAccessibility::~DesktopAccessibility()
{
    if (g_installed == this) {
        g_installed = nullptr;
    }
}

DesktopAccessibility& DesktopAccessibility::shared()
{
    requireMainThread("DesktopAccessibility::shared");
    if (g_installed) {
        return *g_installed;
    }
    // Made only when no instance is installed, and never deleted, so its destructor does not run
    // at exit.
    static DesktopAccessibility* sessionBus = new DesktopAccessibility(QDBusConnection::sessionBus());
    return *sessionBus;
}

void DesktopAccessibility::setSharedForTesting(DesktopAccessibility* accessibility) { g_installed = accessibility; }

bool DesktopAccessibility::reduceMotion() const
{
    // A known preference decides even when it is false: with reduced motion false and animations
    // off, the answer is false.
    if (m_reducedMotion) {
        return *m_reducedMotion;
    }
    return m_animationsEnabled.has_value() && !*m_animationsEnabled;
}

void DesktopAccessibility::readScreenReader()
{
    QDBusMessage call = QDBusMessage::createMethodCall(accessibilityService, accessibilityPath, propertiesInterface,
                                                       QStringLiteral("Get"));
    call << accessibilityInterface << screenReaderProperty;
    // The watcher is a child of this object, so an answer cannot reach the callback after
    // destruction.
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        // An error leaves the last known value in place, also when a repeated read fails.
        if (!reply.isError()) {
            setScreenReader(unwrapped(reply.value().variant()).toBool());
        }
    });
}

void DesktopAccessibility::readMotionSettings()
{
    readSetting(appearanceGroup, reducedMotionKey);
    readSetting(interfaceGroup, animationsKey);
}

void DesktopAccessibility::readSetting(const QString& group, const QString& key)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    call << group << key;
    auto* watcher = new QDBusPendingCallWatcher(m_connection.asyncCall(call), this);
    // The group and key are captured by copy, since the answer arrives after this function has
    // returned.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, group, key](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        // A portal without the key answers an error: that setting stays unknown.
        if (!reply.isError()) {
            setMotionSetting(group, key, unwrapped(reply.value().variant()));
        }
    });
}

void DesktopAccessibility::accessibilityPropertiesChanged(const QString& interface, const QVariantMap& changed,
                                                          const QStringList& invalidated)
{
    if (interface != accessibilityInterface) {
        return;
    }
    if (changed.contains(screenReaderProperty)) {
        // The signal may carry the new value itself, which saves a read; when it only names the
        // property as invalidated, the value has to be fetched.
        setScreenReader(unwrapped(changed.value(screenReaderProperty)).toBool());
    } else if (invalidated.contains(screenReaderProperty)) {
        readScreenReader();
    }
}

void DesktopAccessibility::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value)
{
    // The signal reports portal settings of every group; setMotionSetting() ignores those it does
    // not know.
    setMotionSetting(group, key, unwrapped(value.variant()));
}

void DesktopAccessibility::setScreenReader(bool enabled)
{
    if (enabled != m_screenReader) {
        // Stored before the signal goes out, so a slot that asks screenReaderEnabled() sees the
        // new value.
        m_screenReader = enabled;
        Q_EMIT screenReaderEnabledChanged(enabled);
    }
}

void DesktopAccessibility::setMotionSetting(const QString& group, const QString& key, const QVariant& value)
{
    // Compares the combined answer before and after, not the single setting. With animations off
    // the answer is true: a reduced-motion value of 1 then changes nothing and emits nothing,
    // while 0 turns the answer to false and emits that.
    const bool before = reduceMotion();
    if (group == appearanceGroup && key == reducedMotionKey) {
        // 0: no preference, 1: reduced motion.
        bool ok = false;
        const uint preference = value.toUInt(&ok);
        // A value that is not a number leaves the earlier answer standing.
        if (!ok) {
            return;
        }
        // Any number other than 1 is stored as a known "no", which still overrides the animations
        // setting.
        m_reducedMotion = preference == 1;
    } else if (group == interfaceGroup && key == animationsKey) {
        // Only a real boolean is accepted, as toBool() would also convert other types.
        if (value.userType() != QMetaType::Bool) {
            return;
        }
        m_animationsEnabled = value.toBool();
    } else {
        return;
    }
    if (reduceMotion() != before) {
        Q_EMIT reduceMotionChanged(reduceMotion());
    }
}

} // namespace quorvel
