/*
 * Exercises how one launch passes files to an instance that is already running, over a local
 * socket. A request is built from command line arguments or parsed from JSON, sent by handOver(),
 * and comes out of the listening channel as a signal for files, for unopened addresses or for a
 * plain reopen. listen() has to succeed before a request can be delivered, and the listener's
 * event loop must run while the sender waits. The last tests cover where the socket lives and who
 * may answer on it, using real folders, environment variables and a process of another user.
 */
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
    // Two of the six entries survive. The web address, the file on another host, the empty string
    // and the plain text are dropped, and none of them turns up in unopened.
    const auto request = OpenRequestChannel::parseRequest(
        R"({"files":["file:///tmp/a%20b.mp4","https://example.org/v.mp4","file://host/share/x.mkv","","not a url","file:///tmp/c.mkv"]})");
    ASSERT_TRUE(request);
    ASSERT_EQ(request->files.size(), 2);
    EXPECT_EQ(request->files.at(0).toLocalFile(), "/tmp/a b.mp4");
    EXPECT_EQ(request->files.at(1).toLocalFile(), "/tmp/c.mkv");
    EXPECT_TRUE(request->unopened.isEmpty());
    // A request is refused as a whole when its root is not an object or when either list is not an
    // array.
    EXPECT_FALSE(OpenRequestChannel::parseRequest("[1,2]"));
    EXPECT_FALSE(OpenRequestChannel::parseRequest("{\"files\":\"/tmp/a.mp4\"}"));
    EXPECT_FALSE(OpenRequestChannel::parseRequest("{\"files\":[],\"unopened\":\"smb://h/s\"}"));
    EXPECT_FALSE(OpenRequestChannel::parseRequest("garbage"));
    // The accent, the space and the # must survive the round trip; an unescaped # would start a
    // URL fragment and cut the path short.
    const OpenRequest round{{QUrl::fromLocalFile("/tmp/été #1.mp4")}, {"smb://host/share/clip.mp4"}};
    EXPECT_EQ(OpenRequestChannel::parseRequest(OpenRequestChannel::encodeRequest(round)), round);
}

// What a command line asks for: paths (absolute ones whatever they hold, as the desktop hands
// files over), addresses of files on this computer, and addresses of anything else, which are
// reported instead of dropped without a word.
TEST(OpenRequestChannel, CommandLineArgumentsBecomeFilesOrUnopenedAddresses)
{
    const struct {
        const char* argument;
        const char* file;     // the local file it opens, or nothing
    } cases[] = {
        {"/media/a://b clip.mp4", "/media/a:/b clip.mp4"},
        {"/tmp/./x/../été.mkv", "/tmp/été.mkv"},
        {"clip.mp4", "/work/here/clip.mp4"},
        {"sub/dir/c:d.mp4", "/work/here/sub/dir/c:d.mp4"},
        {"file:///tmp/a%20b.mp4", "/tmp/a b.mp4"},
        {"file://localhost/tmp/c.mp4", "/tmp/c.mp4"},
        {"file://otherhost/share/d.mp4", nullptr},
        {"smb://host/share/clip.mp4", nullptr},
        {"https://example.org/v.mp4", nullptr},
        {"sftp://host/v.mp4", nullptr},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.argument);
        const OpenRequest request =
            OpenRequestChannel::requestFromArguments({QString::fromUtf8(entry.argument)}, "/work/here");
        if (entry.file) {
            ASSERT_EQ(request.files.size(), 1);
            EXPECT_EQ(request.files.first().toLocalFile().toStdString(), entry.file);
            EXPECT_TRUE(request.unopened.isEmpty());
        } else {
            EXPECT_TRUE(request.files.isEmpty());
            // The address is reported exactly as it was typed.
            EXPECT_EQ(request.unopened, QStringList{QString::fromUtf8(entry.argument)});
        }
    }
    // Options are not files.
    EXPECT_TRUE(OpenRequestChannel::requestFromArguments({"--verbose", "-x", ""}, "/work").isEmpty());
}

TEST(OpenRequestChannel, SecondLaunchHandsItsFilesToTheRunningInstance)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quorvel.open");
    OpenRequestChannel primary;
    ASSERT_TRUE(primary.listen(path));
    QList<QList<QUrl>> opened;
    QList<QStringList> unopened;
    int reopened = 0;
    QObject::connect(&primary, &OpenRequestChannel::openRequested, [&](const QList<QUrl>& f) { opened << f; });
    QObject::connect(&primary, &OpenRequestChannel::unopenedRequested, [&](const QStringList& a) { unopened << a; });
    QObject::connect(&primary, &OpenRequestChannel::reopenRequested, [&] { ++reopened; });
    // Tells handOver() that an instance still exists.
    const auto alive = [] { return true; };

    // The second launch blocks while it waits for the answer: run it beside the event loop.
    const QList<QUrl> files = {QUrl::fromLocalFile("/tmp/one.mp4"), QUrl::fromLocalFile("/tmp/two.mp3")};
    auto sent = QtConcurrent::run([&] { return OpenRequestChannel::handOver(path, {files, {}}, alive); });
    ASSERT_TRUE(test::waitUntil([&] { return sent.isFinished(); }));
    EXPECT_EQ(sent.result(), OpenRequestChannel::HandOver::delivered);
    // The sender's answer and the signal are awaited separately, so the test does not depend on
    // which comes first.
    ASSERT_TRUE(test::waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened.first(), files);

    // A request with neither files nor addresses asks the instance to reopen.
    auto empty = QtConcurrent::run([&] { return OpenRequestChannel::handOver(path, {}, alive); });
    ASSERT_TRUE(test::waitUntil([&] { return empty.isFinished() && reopened == 1; }));
    EXPECT_EQ(empty.result(), OpenRequestChannel::HandOver::delivered);

    // An address that is not opened still reaches the instance, which tells the user.
    auto address = QtConcurrent::run(
        [&] { return OpenRequestChannel::handOver(path, {{}, {"smb://host/share/clip.mp4"}}, alive); });
    ASSERT_TRUE(test::waitUntil([&] { return address.isFinished() && unopened.size() == 1; }));
    EXPECT_EQ(unopened.first(), QStringList{"smb://host/share/clip.mp4"});
    // The counts have not moved, so a request with just an address raises neither of the other two
    // signals.
    EXPECT_EQ(opened.size(), 1);
    EXPECT_EQ(reopened, 1);

    // A second instance cannot take over a channel that answers.
    OpenRequestChannel other;
    EXPECT_FALSE(other.listen(path));
}

TEST(OpenRequestChannel, StaleSocketIsTakenOverAndNobodyAnswersWithoutAListener)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("quorvel.open");
    // No listener and no instance: this launch may become the instance.
    EXPECT_EQ(OpenRequestChannel::handOver(path, {}, [] { return false; }), OpenRequestChannel::HandOver::instanceGone);
    // An instance holds the data but never listens: it cannot be reached.
    EXPECT_EQ(OpenRequestChannel::handOver(path, {}, [] { return true; }, 300),
              OpenRequestChannel::HandOver::unreachable);
    {
        // The inner scope destroys this channel before the next one listens on the same path. With
        // a live listener there, listen() would return false.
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
    // Notes whether the variable was set before changing it, since a variable set to an empty
    // value must not come back as unset.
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
    // Just the pointer is kept, so the name must outlive the object; a string literal does.
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

struct FolderStatus {
    bool directory = false;
    uid_t owner = 0;
    mode_t mode = 0;
};

// Uses lstat, so a symbolic link is reported as itself and not as the folder it points to. The
// mask drops the file type: 040700 gives directory true and mode 0700. Empty if the path cannot be
// examined.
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
    // World-writable with the sticky bit, the usual mode of a shared temporary folder.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
    // QDir::tempPath() reads TMPDIR, which keeps temporary paths inside this test's folder.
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
        // No bit for group or others may be set: 0700 & 077 is 0, while 0755 & 077 is 055 and
        // fails.
        EXPECT_EQ(status->mode & 077, 0u) << folder.toStdString();
    }

    // Someone else made the folder first: it is not used.
    const ScopedEnvironment environment("XDG_RUNTIME_DIR", QString());
    const QString folder = QFileInfo(OpenRequestChannel::defaultPath()).path();
    // The call above left its folder in place, and mkdir fails on a name that exists.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0777), 0);
    // The umask trims the mode given to mkdir, for example 0777 to 0755, so it is set again
    // exactly.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    // Changing the owner needs root. For other users the folder stays their own, and its open mode
    // alone must rule it out.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    }
    const QString taken = OpenRequestChannel::defaultPath();
    // The added slash compares whole folder names, so a sibling whose name merely begins the same
    // way is accepted.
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
    // QTemporaryDir makes a folder for its owner alone; the other user must be able to create the
    // socket in it.
    ASSERT_EQ(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
    const QString path = shared.filePath("com.ploxa.quorvel.open");
    // Serves one connection: opens the socket to everyone, so that permissions do not stop the
    // launch from connecting, reads up to a newline and answers "ok". It then prints what it got
    // as hex, which keeps the report on one line whatever the bytes are.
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
    // Also ends when the listener exits early, so a failed start shows at once in the next check.
    ASSERT_TRUE(test::waitUntil([&] { return listener.canReadLine() || listener.state() != QProcess::Running; },
                                30000));
    ASSERT_EQ(listener.readLine().trimmed(), "ready");

    const QUrl clip = QUrl::fromLocalFile("/home/someone/private/clip.mp4");
    // Can block this thread, as the listener is a separate process. The instance is said to be
    // alive, so the refusal must read as unreachable and not as instanceGone.
    EXPECT_EQ(OpenRequestChannel::handOver(path, {{clip}, {}}, [] { return true; }),
              OpenRequestChannel::HandOver::unreachable);
    // The script ends after its single connection, so this also shows that the launch did connect.
    ASSERT_TRUE(listener.waitForFinished(30000));
    const QByteArray received = listener.readAll();
    EXPECT_TRUE(received.startsWith("received ")) << received.toStdString();
    // Skips the nine characters of "received " and decodes the rest: 636c6970 would be "clip".
    // Nothing received decodes to an empty array and passes.
    EXPECT_FALSE(QByteArray::fromHex(received.mid(9).trimmed()).contains("clip.mp4")) << received.toStdString();
}
