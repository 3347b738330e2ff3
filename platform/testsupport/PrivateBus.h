#pragma once
// A D-Bus session daemon of a test's own, so fake desktop services it registers reach no other
// test program that shares the run's session bus.

#include "platform/testsupport/TestSupport.h"

#include <QDBusConnection>
#include <QProcess>
#include <QString>

namespace quorvel::test {

class PrivateBus {
public:
    PrivateBus()
    {
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_daemon.start();
        if (m_daemon.waitForStarted(10000) && waitUntil([this] { return m_daemon.canReadLine(); }, 10000)) {
            address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        }
    }
    ~PrivateBus()
    {
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // A new connection under `name` (each name is one connection of this process).
    QDBusConnection connect(const QString& name) const { return QDBusConnection::connectToBus(address, name); }

    QString address;

private:
    QProcess m_daemon;
};

} // namespace quorvel::test
