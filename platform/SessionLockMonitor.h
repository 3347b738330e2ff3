#pragma once
// The session's reasons to close private content, as the desktop announces them over D-Bus:
// logind's PrepareForSleep(true) on the system bus, the session's Lock signal, its LockedHint
// property turning true (a lock screen) and its Active property turning false (a switch to
// another user), and the screen saver's ActiveChanged(true) on the session bus, the freedesktop
// one's and GNOME Shell's. A missing bus or service simply never signals. GUI thread only.

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quorvel {

class SessionLockMonitor : public QObject {
    Q_OBJECT
public:
    // The system and session buses; our logind session is looked up by process id.
    static std::unique_ptr<SessionLockMonitor> forCurrentSession(QObject* parent = nullptr);

    // `sessionPath`: the logind session object; nothing: asked of logind on `system`.
    SessionLockMonitor(const QDBusConnection& system, const QDBusConnection& session,
                       std::optional<QString> sessionPath = std::nullopt, QObject* parent = nullptr);

    // The session object being watched, once known.
    std::optional<QString> sessionPath() const { return m_sessionPath; }

Q_SIGNALS:
    void willSleep();
    void sessionLocked();
    void sessionResigned();
    void screenLocked();

private Q_SLOTS:
    void prepareForSleep(bool starting);
    void lockRequested();
    void propertiesChanged(const QString& interface, const QVariantMap& changed, const QStringList& invalidated);
    void screenSaverActiveChanged(bool active);

private:
    void watchSession(const QString& path);

    QDBusConnection m_system;
    QDBusConnection m_session;
    std::optional<QString> m_sessionPath;
};

} // namespace quorvel
