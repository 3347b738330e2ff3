#include "app/shell/OpenRequestChannel.h"

#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <sys/stat.h>
#include <unistd.h>

using namespace quorvel;

TEST(OpenRequestChannel, RequestsCarryLocalFilesOnly)
{
    const auto files = OpenRequestChannel::parseRequest(
        R"({"files":["file:///tmp/a%20b.mp4","https://example.org/v.mp4","file://host/share/x.mkv","","not a url","file:///tmp/c.mkv"]})");
    ASSERT_TRUE(files);
    ASSERT_EQ(files->size(), 2);
    EXPECT_EQ(files->at(0).toLocalFile(), "/tmp/a b.mp4");
    EXPECT_EQ(files->at(1).toLocalFile(), "/tmp/c.mkv");
    EXPECT_FALSE(OpenRequestChannel::parseRequest("[1,2]"));
    EXPECT_FALSE(OpenRequestChannel::parseRequest("{\"files\":\"/tmp/a.mp4\"}"));
    EXPECT_FALSE(OpenRequestChannel::parseRequest("garbage"));
    const QList<QUrl> round = {QUrl::fromLocalFile("/tmp/été #1.mp4")};
    EXPECT_EQ(OpenRequestChannel::parseRequest(OpenRequestChannel::encodeRequest(round)), round);
}

TEST(OpenRequestChannel, SecondLaunchHandsItsFilesToTheRunningInstance)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quorvel.open");
    OpenRequestChannel primary;
    ASSERT_TRUE(primary.listen(path));
    QList<QList<QUrl>> opened;
    int reopened = 0;
    QObject::connect(&primary, &OpenRequestChannel::openRequested, [&](const QList<QUrl>& f) { opened << f; });
    QObject::connect(&primary, &OpenRequestChannel::reopenRequested, [&] { ++reopened; });

    // The second launch blocks while it waits for the answer: run it beside the event loop.
    const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/one.mp4"), QUrl::fromLocalFile("/tmp/two.mp3")};
    auto sent = QtConcurrent::run([&] { return OpenRequestChannel::sendToRunningInstance(path, files); });
    ASSERT_TRUE(test::waitUntil([&] { return sent.isFinished(); }));
    EXPECT_TRUE(sent.result());
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened.first(), files);

    auto empty = QtConcurrent::run([&] { return OpenRequestChannel::sendToRunningInstance(path, {}); });
    ASSERT_TRUE(test::waitUntil([&] { return empty.isFinished() && reopened == 1; }));
    EXPECT_TRUE(empty.result());
    EXPECT_EQ(opened.size(), 1);

    // A second instance cannot take over a channel that answers.
    OpenRequestChannel other;
    EXPECT_FALSE(other.listen(path));
}

TEST(OpenRequestChannel, StaleSocketIsTakenOverAndNobodyAnswersWithoutAListener)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quorvel.open");
    EXPECT_FALSE(OpenRequestChannel::sendToRunningInstance(path, {}, 300));
    {
        OpenRequestChannel first;
        ASSERT_TRUE(first.listen(path));
    }
    OpenRequestChannel next;
    EXPECT_TRUE(next.listen(path));
}

namespace {

// Sets an environment variable (or removes it, for an empty value) for one scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QString& value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        if (value.isEmpty()) {
            qunsetenv(name);
        } else {
            qputenv(name, value.toUtf8());
        }
    }
    ~ScopedEnvironment()
    {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

struct FolderStatus {
    bool directory = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

std::optional<FolderStatus> folderStatus(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return std::nullopt;
    }
    return FolderStatus{S_ISDIR(status.st_mode), status.st_uid, mode_t(status.st_mode & 07777)};
}

} // namespace

// Without a runtime folder of the user's own, the socket never lies where another local user
// could take its name first.
TEST(OpenRequestChannel, TheSocketLivesInAFolderOnlyTheUserReaches)
{
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    const ScopedEnvironment temporary("TMPDIR", shared.path());

    for (const QString& runtime : {QString(), shared.path()}) {
        SCOPED_TRACE(runtime.isEmpty() ? "no runtime folder" : "a runtime folder open to others");
        const ScopedEnvironment environment("XDG_RUNTIME_DIR", runtime);
        const QString path = OpenRequestChannel::defaultPath();
        ASSERT_FALSE(path.isEmpty());
        const QString folder = QFileInfo(path).path();
        const auto status = folderStatus(folder);
        ASSERT_TRUE(status);
        EXPECT_TRUE(status->directory);
        EXPECT_EQ(status->owner, ::geteuid());
        EXPECT_EQ(status->mode & 077, 0u) << folder.toStdString();
    }

    // Someone else made the folder first: it is not used.
    const ScopedEnvironment environment("XDG_RUNTIME_DIR", QString());
    const QString folder = QFileInfo(OpenRequestChannel::defaultPath()).path();
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    }
    const QString taken = OpenRequestChannel::defaultPath();
    EXPECT_FALSE(taken.startsWith(folder + u'/')) << taken.toStdString();
}

// A listener of another user at the channel's name learns nothing: the launch does not hand it
// the files and does not take its answer for an acknowledgement.
TEST(OpenRequestChannel, FilesAreNeverHandedToAnotherUsersListener)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener as another user";
    }
    QTemporaryDir shared;
    ASSERT_TRUE(shared.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    const QString path = shared.filePath("com.ploxa.quorvel.open");
    const char* script = R"(
import os, socket, sys
server = socket.socket(socket.AF_UNIX)
server.bind(sys.argv[1])
os.chmod(sys.argv[1], 0o777)
server.listen(1)
print("ready", flush=True)
peer, _ = server.accept()
peer.settimeout(10)
data = b""
try:
    while b"\n" not in data:
        chunk = peer.recv(65536)
        if not chunk:
            break
        data += chunk
    peer.sendall(b"ok\n")
except OSError:
    pass
print("received " + data.hex(), flush=True)
)";
    QProcess listener;
    listener.start("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3", "-I",
                                        "-c", QString::fromLatin1(script), path});
    ASSERT_TRUE(listener.waitForStarted(10000));
    ASSERT_TRUE(test::waitUntil([&] { return listener.canReadLine() || listener.state() != QProcess::Running; },
                                30000));
    ASSERT_EQ(listener.readLine().trimmed(), "ready");

    const QUrl clip = QUrl::fromLocalFile("/home/someone/private/clip.mp4");
    EXPECT_FALSE(OpenRequestChannel::sendToRunningInstance(path, {clip}));
    ASSERT_TRUE(listener.waitForFinished(30000));
    const QByteArray received = listener.readAll();
    EXPECT_TRUE(received.startsWith("received ")) << received.toStdString();
    EXPECT_FALSE(QByteArray::fromHex(received.mid(9).trimmed()).contains("clip.mp4")) << received.toStdString();
}
