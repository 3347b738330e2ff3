#pragma once
// Keeps the display from idling into sleep while media plays: an inhibit held through the
// session bus's org.freedesktop.ScreenSaver service. No call blocks: the answer to Inhibit
// arrives later, and a cookie that arrives after release() (or after this object is gone)
// is handed back at once.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QDBusConnection;

namespace quorvel {

class IdleSleepInhibitor : public QObject {
    Q_OBJECT
public:
    // Over the session bus.
    explicit IdleSleepInhibitor(QObject* parent = nullptr);
    // Over the given connection.
    explicit IdleSleepInhibitor(const QDBusConnection& connection, QObject* parent = nullptr);
    // Hands back a held inhibit.
    ~IdleSleepInhibitor() override;

    // Asks for an inhibit with `reason`; nothing when one is held or already asked for. A
    // failure (no bus, no service, an error answer) writes "Quorvel: unable to prevent idle
    // sleep (%d)" with the D-Bus error type to the system log and holds nothing; there is no
    // new attempt until release() and acquire() again.
    void acquire(const QString& reason);
    // Hands back a held inhibit, or the one still being asked for once it arrives.
    void release();

    bool isHeld() const;
    std::optional<quint32> cookie() const;

Q_SIGNALS:
    // The inhibit was granted or handed back.
    void heldChanged(bool held);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

} // namespace quorvel
