// The client against a real WebDAV server: Debian's Apache with mod_dav and mod_ssl.
#include "platform/testsupport/TaskSupport.h"
#include "webdav/WebDAVClient.h"
#include "webdav/WebDAVError.h"
#include "webdav/tests/WebDAVTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

using namespace quorvel;
using namespace quorvel::test;

namespace {

const QString password = QStringLiteral("pa:ss \u00e9");

// The generator is seeded with the size, so a given size yields the same bytes in every run, and a
// failure can be repeated.
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(size);
    for (auto& b : bytes) {
        b = char(generator.bounded(256));
    }
    return bytes;
}

// A file put into the server's folder, with the bytes that a download of it must return.
struct Fixture {
    QString name;
    QByteArray bytes;
};

// One Apache serves the whole suite, and the tests leave its files unchanged, so their order does
// not matter. `downloads` belongs to the single test, since GoogleTest builds a new fixture object
// for each.
class ApacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // `server` stays null here; SetUp skips every test before one could use it.
        if (!ApacheServer::isInstalled()) {
            return;
        }
        server = new ApacheServer({{QStringLiteral("ann"), password}});
        // The stopped server is kept, so that SetUp can fail with its failure text.
        if (!server->isRunning()) {
            return;
        }
        // Names that break when escaping is wrong: unescaped, "#" would start a fragment and "%"
        // an escape sequence, and the accented letters need UTF-8.
        files = {
            {QStringLiteral("a b.mp4"), randomBytes(1000)},
            {QStringLiteral("\u00dcn\u00efcode \u00e9.mkv"), randomBytes(3 << 20)},
            {QStringLiteral("100%.txt"), QByteArray("percent")},
            {QStringLiteral("semi;colon #1 [x]&y=z+.mp4"), randomBytes(77)},
        };
        const QDir dav(server->davFolder());
        dav.mkpath(QStringLiteral("Sub Folder"));
        QFile::setPermissions(dav.filePath(QStringLiteral("Sub Folder")), QFileDevice::Permissions(0x7777));
        for (const auto& f : files) {
            QFile out(dav.filePath(f.name));
            out.open(QIODevice::WriteOnly);
            out.write(f.bytes);
        }
        QFile nested(dav.filePath(QStringLiteral("Sub Folder/inner.mp4")));
        nested.open(QIODevice::WriteOnly);
        nested.write("inner");
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        if (!ApacheServer::isInstalled()) {
            GTEST_SKIP() << "apache2 is not installed";
        }
        ASSERT_TRUE(server && server->isRunning()) << (server ? server->failure().toStdString() : std::string());
        WebDAVClient::setCertificateAuthoritiesForTesting(TestCertificates::shared().authority());
    }
    // The authority is set for the whole process, so it is taken back before other tests run.
    void TearDown() override { WebDAVClient::resetTestingHooks(); }

    WebDAVClient client(const QString& location, const QString& secret = password) const
    {
        return WebDAVClient(WebDAVConnection(QUuid::createUuid(), QString(), server->origin() + location, QStringLiteral("ann"), secret));
    }

    // Lists the folder, downloads all fixture files and compares their bytes, then lists the
    // subfolder through the address the first listing gave. Basic and Digest share it, so both
    // must give the same result.
    void listAndDownload(const QString& location)
    {
        const auto c = client(location);
        const auto entries = *runTask(c.list(c.connection().server()));
        QStringList names;
        for (const auto& e : entries) {
            names.append(e.name);
        }
        // The folder comes first although S sorts after 1 and a; the accented U sorts as a letter
        // after s, not behind all of ASCII.
        EXPECT_EQ(names, (QStringList{QStringLiteral("Sub Folder"), QStringLiteral("100%.txt"), QStringLiteral("a b.mp4"),
                                      QStringLiteral("semi;colon #1 [x]&y=z+.mp4"), QStringLiteral("\u00dcn\u00efcode \u00e9.mkv")}));
        // Ends the test before entries[0] is read from a list that is too short.
        ASSERT_EQ(entries.size(), 5);
        EXPECT_TRUE(entries[0].isDirectory);
        for (const auto& f : files) {
            const auto e = std::find_if(entries.begin(), entries.end(), [&](const WebDAVEntry& x) { return x.name == f.name; });
            ASSERT_NE(e, entries.end()) << f.name.toStdString();
            EXPECT_EQ(e->size, f.bytes.size());
            // The local name is a hash, so the special characters are tested on the server's side
            // without entering the local path.
            const QString target = downloads.filePath(QString::number(qHash(f.name)));
            runTask(c.download(*e, target));
            QFile in(target);
            ASSERT_TRUE(in.open(QIODevice::ReadOnly));
            EXPECT_TRUE(in.readAll() == f.bytes) << f.name.toStdString();
        }
        const auto inner = *runTask(c.list(entries[0].url));
        ASSERT_EQ(inner.size(), 1);
        EXPECT_EQ(inner[0].name, QStringLiteral("inner.mp4"));
        EXPECT_EQ(inner[0].size, 5);
    }

    qsizetype logSize() const
    {
        // The log line is written when the request ends, just after the answer went out.
        QThread::msleep(200);
        return server->accessLog().size();
    }

    static inline ApacheServer* server = nullptr;
    static inline QList<Fixture> files;
    QTemporaryDir downloads;
};

} // namespace

TEST_F(ApacheTest, ListsAndDownloadsWithBasic) { listAndDownload(QStringLiteral("/basic/")); }

// No trailing slash here, unlike the Basic case, so that form of the address is covered as well.
TEST_F(ApacheTest, ListsAndDownloadsWithDigest) { listAndDownload(QStringLiteral("/digest")); }

TEST_F(ApacheTest, WrongPasswordFailsAfterExactlyOneRetry)
{
    for (const QString& location : {QStringLiteral("/basic/"), QStringLiteral("/digest/")}) {
        const auto c = client(location, QStringLiteral("wrong"));
        const qsizetype before = logSize();
        try {
            runTask(c.list(c.connection().server()));
            ADD_FAILURE() << "listed with a wrong password";
        } catch (const WebDAVError& error) {
            EXPECT_EQ(error.kind(), WebDAVError::Kind::authentication);
        }
        // Two log lines: the first request and the one answer to its 401. A third would mean that
        // the wrong password was tried again, which can lock an account on some servers.
        EXPECT_EQ(logSize() - before, 2) << server->accessLog().join(u'\n').toStdString();
    }
}

TEST_F(ApacheTest, MissingFolderAndFile)
{
    const auto c = client(QStringLiteral("/basic/"));
    try {
        runTask(c.list(QUrl(server->origin() + QStringLiteral("/basic/none/"))));
        ADD_FAILURE();
    } catch (const WebDAVError& error) {
        EXPECT_EQ(error.kind(), WebDAVError::Kind::missing);
    }
    try {
        runTask(c.download(WebDAVEntry{QUrl(server->origin() + QStringLiteral("/basic/none.mp4")), QStringLiteral("none.mp4"), false, {}},
                           downloads.filePath(QStringLiteral("none.mp4"))));
        ADD_FAILURE();
    } catch (const WebDAVError& error) {
        EXPECT_EQ(error.kind(), WebDAVError::Kind::missing);
    }
    // QDir::Hidden is needed to notice a temporary file whose name starts with a dot.
    EXPECT_TRUE(QDir(downloads.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
