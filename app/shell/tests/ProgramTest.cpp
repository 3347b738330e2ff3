// The real Quorvel program: a SIGTERM while a clip plays ends it cleanly, through the quit
// sequence, with the resume position stored; its windows carry the desktop entry's class.
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <csignal>
#include <sqlite3.h>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace quorvel::test;

namespace {

// `unlocked`: reads while the program runs, without SQLite's locks, so that no reader of ours
// competes with its writes (a read that meets a write half done fails, and is tried again).
std::optional<double> storedPosition(const QString& database, const QString& id, bool unlocked = false)
{
    sqlite3* db = nullptr;
    const QByteArray name = unlocked
        ? QUrl::fromLocalFile(database).toString(QUrl::FullyEncoded).toUtf8() + "?immutable=1"
        : database.toUtf8();
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    std::optional<double> position;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT position FROM media WHERE id = ?", -1, &statement, nullptr) == SQLITE_OK) {
        const QByteArray key = id.toUtf8();
        sqlite3_bind_text(statement, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(statement) == SQLITE_ROW) {
            position = sqlite3_column_double(statement, 0);
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return position;
}

// Quorvel with its home and XDG folders in `root`.
void startQuorvel(QProcess& quorvel, const QTemporaryDir& root, const QStringList& arguments)
{
    for (const char* sub : {"home", "data", "config", "cache", "runtime"}) {
        QDir().mkpath(root.filePath(QString::fromLatin1(sub)));
    }
    QFile::setPermissions(root.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", root.filePath("home"));
    environment.insert("XDG_DATA_HOME", root.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
    environment.insert("XDG_CACHE_HOME", root.filePath("cache"));
    environment.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    environment.remove("QT_QPA_PLATFORM");
    quorvel.setProcessEnvironment(environment);
    quorvel.setProgram(QCoreApplication::applicationDirPath() + "/Quorvel");
    quorvel.setArguments(arguments);
    quorvel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quorvel.start();
}

// The class names (WM_CLASS) of the windows that `pid` shows on the display.
QStringList windowClassesOf(Display* display, qint64 pid)
{
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    QStringList classes;
    if (pidAtom == None) {
        return classes;
    }
    std::vector<Window> todo{DefaultRootWindow(display)};
    while (!todo.empty()) {
        const Window window = todo.back();
        todo.pop_back();
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                               &data) == Success && data && count == 1 && format == 32
            && qint64(*reinterpret_cast<unsigned long*>(data)) == pid) {
            XWindowAttributes attributes{};
            XClassHint hint{};
            if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable
                && XGetClassHint(display, window, &hint)) {
                classes << QString::fromLocal8Bit(hint.res_class);
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        if (data) {
            XFree(data);
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int childCount = 0;
        if (XQueryTree(display, window, &root, &parent, &children, &childCount)) {
            todo.insert(todo.end(), children, children + childCount);
            if (children) {
                XFree(children);
            }
        }
    }
    return classes;
}

} // namespace

// Launchers group windows under the desktop entry whose StartupWMClass is their class.
TEST(QuorvelProgram, ItsWindowsCarryTheDesktopEntrysClass)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }
    QFile entry(qEnvironmentVariable("QUORVEL_SOURCE_DIR") + "/app/shell/desktop/com.ploxa.quorvel.desktop.in");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QString wmClass;
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("StartupWMClass=")) {
            wmClass = QString::fromUtf8(line.mid(15)).trimmed();
        }
    }
    ASSERT_FALSE(wmClass.isEmpty());

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcess quorvel;
    startQuorvel(quorvel, root, {});
    ASSERT_TRUE(quorvel.waitForStarted(10000));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    QStringList classes;
    // The library window shows as the home window.
    EXPECT_TRUE(waitUntil([&] {
        QThread::msleep(50);
        classes = windowClassesOf(display, quorvel.processId());
        return !classes.isEmpty() || quorvel.state() != QProcess::Running;
    }, 60000));
    XCloseDisplay(display);
    ASSERT_FALSE(classes.isEmpty());
    for (const QString& name : classes) {
        EXPECT_EQ(name, wmClass);
    }
    ::kill(pid_t(quorvel.processId()), SIGTERM);
    ASSERT_TRUE(quorvel.waitForFinished(30000));
    EXPECT_EQ(quorvel.exitCode(), 0);
}

TEST(QuorvelProgram, SigtermWhilePlayingQuitsCleanlyAndKeepsThePosition)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs a display with OpenGL (run under xvfb-run)";
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString clip = MediaFixtures::videoWithAudio(root.path(), 30.0);
    ASSERT_FALSE(clip.isEmpty());

    QProcess quorvel;
    startQuorvel(quorvel, root, {clip});
    ASSERT_TRUE(quorvel.waitForStarted(10000));

    // It plays: a periodic checkpoint stores a position past the start (how soon depends on how
    // fast the program starts, much later in the sanitizer build).
    const QString database = root.filePath("data/com.ploxa.quorvel/playback.sqlite");
    const QString id = QUrl::fromLocalFile(clip).toString(QUrl::FullyEncoded);
    std::optional<double> checkpointed;
    ASSERT_TRUE(waitUntil([&] {
        QThread::msleep(100);
        checkpointed = storedPosition(database, id, true);
        return (checkpointed && *checkpointed > 1.0 && *checkpointed < 30.0)
            || quorvel.state() != QProcess::Running;
    }, 90000)) << "no checkpoint past the start";
    ASSERT_EQ(quorvel.state(), QProcess::Running);

    ::kill(pid_t(quorvel.processId()), SIGTERM);
    ASSERT_TRUE(quorvel.waitForFinished(30000)) << "Quorvel did not end after SIGTERM";
    EXPECT_EQ(quorvel.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quorvel.exitCode(), 0);
    const auto position = storedPosition(database, id);
    ASSERT_TRUE(position);
    EXPECT_GE(*position, *checkpointed);
    EXPECT_LT(*position, 30.0);
}
