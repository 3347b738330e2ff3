// Without a session bus the store reports itself unavailable, for reading and for saving.
#include "webdav/WebDAVConnectionStore.h"

#include <gtest/gtest.h>


using namespace quorvel;

namespace {

// Set before main(), so that nothing in this process ever reaches a real bus.
const bool noBus = qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-no-such-bus");

} // namespace

TEST(WebDAVStoreWithoutBusTest, IsUnavailable)
{
    ASSERT_TRUE(noBus);
    const WebDAVConnectionStore store;
    EXPECT_THROW(store.connections(), WebDAVConnectionStore::StoreError);
    EXPECT_THROW(store.save({WebDAVConnection(QUuid::createUuid(), QString(), QStringLiteral("https://dav.example.org/"),
                                              QStringLiteral("ann"), QStringLiteral("pw"))}),
                 WebDAVConnectionStore::StoreError);
}
