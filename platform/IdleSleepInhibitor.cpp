/*
 * Asks the ScreenSaver service for an inhibit over D-Bus and keeps the cookie that ends it.
 * acquire() and release() record what is wanted in a shared state; when the answer arrives, its
 * handler compares the two and keeps the cookie or hands it back. One request at most is in
 * flight, so calls made meanwhile only change the wish.
 */
#include "platform/IdleSleepInhibitor.h"

#include "platform/BundleInfo.h"
#include "platform/SystemLog.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace quorvel {

namespace {

const QString service = QStringLiteral("org.freedesktop.ScreenSaver");
const QString path = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString interface = QStringLiteral("org.freedesktop.ScreenSaver");

void logFailure(int code)
{
    SystemLog::log("Quorvel: unable to prevent idle sleep (%d)", code);
}

} // namespace

// Shared with the reply handler, which may outlive the inhibitor.
struct IdleSleepInhibitor::State {
    explicit State(const QDBusConnection& bus) : connection(bus) {}

    QDBusConnection connection;
    QPointer<IdleSleepInhibitor> owner;
    bool wanted = false;
    // True from sending Inhibit until its answer. An acquire(), release(), acquire() within that
    // time still sends one request, and the first reason stands.
    bool asking = false;
    std::optional<quint32> cookie;

    void handBack(quint32 value)
    {
        QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("UnInhibit"));
        call << value;
        connection.asyncCall(call);
    }
};

IdleSleepInhibitor::IdleSleepInhibitor(QObject* parent)
    : IdleSleepInhibitor(QDBusConnection::sessionBus(), parent)
{
}

IdleSleepInhibitor::IdleSleepInhibitor(const QDBusConnection& connection, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>(connection))
{
    m_state->owner = this;
}

// Ends a held inhibit without emitting heldChanged. A request still in flight is settled by its
// handler, which finds wanted false.
IdleSleepInhibitor::~IdleSleepInhibitor()
{
    m_state->wanted = false;
    if (m_state->cookie) {
        m_state->handBack(*m_state->cookie);
        m_state->cookie.reset();
    }
}

void IdleSleepInhibitor::acquire(const QString& reason)
{
    m_state->wanted = true;
    if (m_state->cookie || m_state->asking) {
        return;
    }
    if (!m_state->connection.isConnected()) {
        const QDBusError error = m_state->connection.lastError();
        logFailure(error.isValid() ? int(error.type()) : int(QDBusError::Disconnected));
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Inhibit"));
    call << BundleInfo::displayName() << reason;
    m_state->asking = true;
    // The watcher has no parent and is its own context, so the handler runs even after the
    // inhibitor is gone; tied to the inhibitor, a late cookie would never be handed back.
    auto* watcher = new QDBusPendingCallWatcher(m_state->connection.asyncCall(call));
    std::shared_ptr<State> state = m_state;
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [state](QDBusPendingCallWatcher* done) {
        done->deleteLater();
        // Cleared before the outcome is looked at, so that after a failure another acquire() can
        // send a new request.
        state->asking = false;
        const QDBusPendingReply<quint32> reply = *done;
        if (reply.isError()) {
            logFailure(int(reply.error().type()));
            return;
        }
        if (!state->wanted || !state->owner) {
            state->handBack(reply.value());
            return;
        }
        // Stored before the signal, so a slot that asks isHeld() already sees true.
        state->cookie = reply.value();
        Q_EMIT state->owner->heldChanged(true);
    });
}

void IdleSleepInhibitor::release()
{
    m_state->wanted = false;
    if (m_state->cookie) {
        m_state->handBack(*m_state->cookie);
        m_state->cookie.reset();
        Q_EMIT heldChanged(false);
    }
}

bool IdleSleepInhibitor::isHeld() const { return m_state->cookie.has_value(); }

std::optional<quint32> IdleSleepInhibitor::cookie() const { return m_state->cookie; }

} // namespace quorvel
