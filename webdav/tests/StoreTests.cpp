// The connection store through a real Secret Service: gnome-keyring on a private session bus.
#include "data/JsonDecodingError.h"
#include "platform/testsupport/TestSupport.h"
#include "webdav/WebDAVConnectionStore.h"
#include "webdav/WebDAVError.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <qt6keychain/keychain.h>

using namespace quorvel;

namespace {

// A session bus and an unlocked keyring of our own, started before any test talks to them.
class KeyringEnvironment : public ::testing::Environment {
public:
    // Order matters: the bus comes first, its address goes into the environment, and only then
    // does the keyring start, because the child process inherits that address. A failed step
    // records its reason in `failure` and returns, so the fixture can report it in front of each
    // test.
    void SetUp() override
    {
        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        // `--nofork` keeps the daemon our direct child, so `TearDown` can end it; the address is
        // printed to standard output, where `readLine` picks it up.
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        m_bus.start();
        if (!m_bus.waitForStarted(10000) || !test::waitUntil([this] { return m_bus.canReadLine(); }, 10000)) {
            failure = "no dbus-daemon";
            return;
        }
        const QByteArray address = m_bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        m_keyring.setProgram(QStringLiteral("gnome-keyring-daemon"));
        m_keyring.setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        m_keyring.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_keyring.start();
        if (!m_keyring.waitForStarted(10000)) {
            failure = "no gnome-keyring-daemon";
            return;
        }
        // With `--unlock` the daemon reads the password from standard input up to its end, so the
        // unlock needs the write channel closed.
        m_keyring.write("test-keyring-password");
        m_keyring.closeWriteChannel();
        QDBusConnection probe = QDBusConnection::connectToBus(QString::fromUtf8(address), QStringLiteral("keyring-probe"));
        // A started process may not own its bus name yet, and a test running before that would
        // find no Secret Service.
        if (!test::waitUntil([&] { return probe.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets")).value(); },
                             15000)) {
            failure = "the keyring did not register on the bus";
        }
    }
    void TearDown() override
    {
        for (QProcess* process : {&m_keyring, &m_bus}) {
            process->terminate();
            if (!process->waitForFinished(5000)) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    static inline std::string failure;

private:
    QProcess m_bus;
    QProcess m_keyring;
};

// GoogleTest takes ownership of the environment and deletes it, so it must come from `new` and
// must not be deleted here.
[[maybe_unused]] auto* const keyring = ::testing::AddGlobalTestEnvironment(new KeyringEnvironment);

WebDAVConnection connection(const QString& address, const QString& user)
{
    return WebDAVConnection(QUuid::createUuid(), QString(), address, user, QStringLiteral("secret ") + user);
}

// Writes under the store's own service and key but past its `save`, so a test can plant content of
// its choice. The ASSERT at the end leaves only this helper, not the calling test.
void writeRaw(const QString& service, const QByteArray& bytes)
{
    QKeychain::WritePasswordJob job(service);
    // The job lives on the stack, so it must not delete itself once finished.
    job.setAutoDelete(false);
    job.setKey(WebDAVConnectionStore::account);
    job.setBinaryData(bytes);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec();
    ASSERT_EQ(job.error(), QKeychain::NoError) << job.errorString().toStdString();
}

class WebDAVStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(KeyringEnvironment::failure.empty()) << KeyringEnvironment::failure; }
};

} // namespace

TEST_F(WebDAVStoreTest, SavesLoadsReplacesAndEmpties)
{
    const WebDAVConnectionStore store;
    EXPECT_EQ(store.service(), QStringLiteral("com.ploxa.quorvel.webdav"));
    EXPECT_TRUE(store.connections().isEmpty());

    const QList<WebDAVConnection> two = {connection(QStringLiteral("https://dav.example.org/films"), QStringLiteral("ann")),
                                         connection(QStringLiteral("https://127.0.0.1:8443/"), QStringLiteral("bob"))};
    store.save(two);
    EXPECT_EQ(store.connections(), two);

    // Removing a connection is saving the list without it; the item is updated in place.
    store.save({two[1]});
    EXPECT_EQ(store.connections(), QList<WebDAVConnection>{two[1]});
    store.save({});
    EXPECT_TRUE(store.connections().isEmpty());
}

TEST_F(WebDAVStoreTest, ChangedStoreIsValidatedAgain)
{
    const WebDAVConnectionStore store;
    // Starting from a valid connection and changing only the server leaves the address as the one
    // thing to reject.
    QJsonObject stored = connection(QStringLiteral("https://dav.example.org/"), QStringLiteral("ann")).toJson();
    stored.insert(QStringLiteral("server"), QStringLiteral("http://dav.example.org/"));
    writeRaw(store.service(), QJsonDocument(QJsonArray{stored}).toJson());
    try {
        store.connections();
        ADD_FAILURE() << "a plain http connection was read";
    } catch (const WebDAVError& error) {
        EXPECT_EQ(error.kind(), WebDAVError::Kind::invalidAddress);
    }
    // The closing brace is missing, so this already fails as JSON syntax, before object or list
    // matters.
    writeRaw(store.service(), "{\"not\": \"a list\"");
    EXPECT_THROW(store.connections(), JsonDecodingError);
    // The tests share one keyring, and the other one expects to begin with no connections.
    store.save({});
}
