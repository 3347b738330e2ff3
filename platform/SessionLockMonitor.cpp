/*
 * Turns D-Bus signals from logind and the screen savers into four Qt signals. The constructor
 * subscribes to sleep and screen saver signals at once; those of the session need its object path,
 * which is either given or asked of logind, and watchSession() subscribes when it is known. Only
 * the turn towards sleep, lock or leaving is passed on, not the way back. One lock can be
 * announced by several sources, so receivers must expect repeated signals.
 */
#include "platform/SessionLockMonitor.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <unistd.h>

namespace quorvel {

namespace {

const QString logind = QStringLiteral("org.freedesktop.login1");
const QString managerPath = QStringLiteral("/org/freedesktop/login1");
const QString managerInterface = QStringLiteral("org.freedesktop.login1.Manager");
const QString sessionInterface = QStringLiteral("org.freedesktop.login1.Session");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString screenSaverInterface = QStringLiteral("org.freedesktop.ScreenSaver");
// GNOME Shell's own lock screen says so only here (and in logind's LockedHint).
const QString gnomeScreenSaverPath = QStringLiteral("/org/gnome/ScreenSaver");
const QString gnomeScreenSaverInterface = QStringLiteral("org.gnome.ScreenSaver");

} // namespace

std::unique_ptr<SessionLockMonitor> SessionLockMonitor::forCurrentSession(QObject* parent)
{
    return std::make_unique<SessionLockMonitor>(QDBusConnection::systemBus(), QDBusConnection::sessionBus(),
                                                std::nullopt, parent);
}

SessionLockMonitor::SessionLockMonitor(const QDBusConnection& system, const QDBusConnection& session,
                                       std::optional<QString> sessionPath, QObject* parent)
    : QObject(parent), m_system(system), m_session(session)
{
    // Any sender: the signals matter, not which process owns the name at the moment.
    if (m_system.isConnected()) {
        // The slot is named by its text signature, so renaming it or changing its parameter breaks
        // the subscription at run time, not at compile time.
        m_system.connect(QString(), managerPath, managerInterface, QStringLiteral("PrepareForSleep"), this,
                         SLOT(prepareForSleep(bool)));
    }
    if (m_session.isConnected()) {
        // Both object paths are watched because screen saver services differ in which they use;
        // one that signals on both is reported twice.
        for (const QString& path : {QStringLiteral("/org/freedesktop/ScreenSaver"), QStringLiteral("/ScreenSaver")}) {
            m_session.connect(QString(), path, screenSaverInterface, QStringLiteral("ActiveChanged"), this,
                              SLOT(screenSaverActiveChanged(bool)));
        }
        m_session.connect(QString(), gnomeScreenSaverPath, gnomeScreenSaverInterface, QStringLiteral("ActiveChanged"),
                          this, SLOT(screenSaverActiveChanged(bool)));
    }
    if (sessionPath) {
        watchSession(*sessionPath);
        return;
    }
    if (!m_system.isConnected()) {
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(logind, managerPath, managerInterface, QStringLiteral("GetSessionByPID"));
    // logind's method takes an unsigned 32-bit number. getpid() is signed, and without the cast
    // the argument would go out with a D-Bus type that does not match.
    call << static_cast<uint>(::getpid());
    // Owned by the monitor, which is also the context of the handler: if the monitor is destroyed
    // first, the answer is dropped and never reaches a dead object.
    auto* watcher = new QDBusPendingCallWatcher(m_system.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
        answered->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *answered;
        // On an error answer sessionPath() stays empty and the subscriptions made above go on
        // working.
        if (reply.isValid()) {
            watchSession(reply.value().path());
        }
    });
}

void SessionLockMonitor::watchSession(const QString& path)
{
    // Recorded even without a system bus, so sessionPath() answers a path that was given although
    // nothing is watched.
    m_sessionPath = path;
    if (!m_system.isConnected()) {
        return;
    }
    m_system.connect(QString(), path, sessionInterface, QStringLiteral("Lock"), this, SLOT(lockRequested()));
    m_system.connect(QString(), path, propertiesInterface, QStringLiteral("PropertiesChanged"), this,
                     SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

void SessionLockMonitor::prepareForSleep(bool starting)
{
    // logind sends false after waking, which is ignored.
    if (starting) {
        emit willSleep();
    }
}

void SessionLockMonitor::lockRequested() { emit sessionLocked(); }

void SessionLockMonitor::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                           const QStringList& invalidated)
{
    (void)invalidated;
    // The signal covers each interface of the session object, so changes to others are dropped
    // here.
    if (interface != sessionInterface) {
        return;
    }
    // The map holds only what changed, so a missing entry means no news, not false. A message with
    // Active false and LockedHint true emits sessionResigned first, then sessionLocked.
    const auto active = changed.constFind(QStringLiteral("Active"));
    if (active != changed.constEnd() && !active->toBool()) {
        emit sessionResigned();
    }
    // Set by the desktop's lock screen (GNOME's among them) for the session it locked.
    const auto locked = changed.constFind(QStringLiteral("LockedHint"));
    if (locked != changed.constEnd() && locked->toBool()) {
        emit sessionLocked();
    }
}

// Serves the two freedesktop paths and GNOME's alike; the receiver cannot tell which one
// signalled.
void SessionLockMonitor::screenSaverActiveChanged(bool active)
{
    if (active) {
        emit screenLocked();
    }
}

} // namespace quorvel
