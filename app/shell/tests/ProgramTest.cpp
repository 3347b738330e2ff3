// The real Quorvel program: a SIGTERM while a clip plays ends it cleanly, through the quit
// sequence, with the resume position stored; its windows carry the desktop entry's class; a
// second launch never runs beside a busy instance; what the desktop entry hands over is opened;
// under a window manager the player window comes forward when a file opens; a start removes what
// killed rewrites and exports left.
#include "platform/testsupport/MediaFixtures.h"
#include "platform/testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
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

// Quorvel with its home and XDG folders in `root`, on the test's display or on `display`.
void startQuorvel(QProcess& quorvel, const QTemporaryDir& root, const QStringList& arguments,
                  const QString& display = {}, QProcess::ProcessChannelMode channels = QProcess::ForwardedErrorChannel)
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
    if (!display.isEmpty()) {
        environment.insert("DISPLAY", display);
    }
    quorvel.setProcessEnvironment(environment);
    quorvel.setProgram(QCoreApplication::applicationDirPath() + "/Quorvel");
    quorvel.setArguments(arguments);
    quorvel.setProcessChannelMode(channels);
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

// A property of a window as 32-bit items (windows, atoms, cardinals); empty when it has none.
QList<unsigned long> longsOf(Display* display, Window window, const char* name, Atom type)
{
    QList<unsigned long> values;
    const Atom property = XInternAtom(display, name, False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual, &format, &count, &remaining,
                           &data) == Success && data && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) {
            values << items[i];
        }
    }
    if (data) {
        XFree(data);
    }
    return values;
}

qint64 pidOf(Display* display, Window window)
{
    const QList<unsigned long> pid = longsOf(display, window, "_NET_WM_PID", XA_CARDINAL);
    return pid.isEmpty() ? 0 : qint64(pid.first());
}

QString nameOf(Display* display, Window window)
{
    const Atom property = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    QString name;
    if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &actual, &format, &count, &remaining,
                           &data) == Success && data && format == 8) {
        name = QString::fromUtf8(reinterpret_cast<const char*>(data), int(count));
    }
    if (data) {
        XFree(data);
    }
    return name;
}

bool isDialog(Display* display, Window window)
{
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    return longsOf(display, window, "_NET_WM_WINDOW_TYPE", XA_ATOM).contains(dialog);
}

// The shown dialogs (panels, alerts) of `pid`.
int dialogsOf(Display* display, qint64 pid)
{
    int dialogs = 0;
    std::vector<Window> todo{DefaultRootWindow(display)};
    while (!todo.empty()) {
        const Window window = todo.back();
        todo.pop_back();
        XWindowAttributes attributes{};
        if (pidOf(display, window) == pid && isDialog(display, window) && XGetWindowAttributes(display, window, &attributes)
            && attributes.map_state == IsViewable) {
            ++dialogs;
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
    return dialogs;
}

// The files of the data folder that `pid` has open, its lock file aside.
QStringList openDataFilesOf(qint64 pid, const QString& dataFolder)
{
    QStringList open;
    const QDir descriptors(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& descriptor : descriptors.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        const QString target = QFile::symLinkTarget(descriptors.filePath(descriptor));
        if (target.startsWith(dataFolder + u'/') && !target.endsWith(QStringLiteral("/instance.lock"))) {
            open << target;
        }
    }
    return open;
}

// An X server of the test's own with a window manager: which window comes forward and takes the
// keyboard is the window manager's decision, and the shared test display has none.
class DisplayWithWindowManager {
public:
    ~DisplayWithWindowManager()
    {
        if (m_display) {
            XCloseDisplay(m_display);
        }
        for (QProcess* process : {&m_manager, &m_server}) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(30000)) {
                    process->kill();
                    process->waitForFinished(30000);
                }
            }
        }
    }

    bool start()
    {
        // The server picks a free display and says which on its standard output. No key repeats:
        // on a loaded machine a key's release can come late enough for a repeat (a second open
        // panel from one Ctrl+O, a letter typed twice).
        m_server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1920x1080x24", "+extension", "GLX",
                                                 "-nolisten", "tcp", "-r"});
        if (!m_server.waitForStarted(30000)
            || !waitUntil([&] { return m_server.canReadLine() || m_server.state() != QProcess::Running; })
            || !m_server.canReadLine()) {
            return false;
        }
        m_name = u':' + QString::fromLatin1(m_server.readLine().trimmed());
        m_display = XOpenDisplay(m_name.toLatin1().constData());
        if (!m_display) {
            return false;
        }
        m_manager.setProcessEnvironment(environment());
        m_manager.start(QStringLiteral("openbox"), {});
        return m_manager.waitForStarted(30000) && waitUntil([&] {
            QThread::msleep(20);
            return !longsOf(m_display, DefaultRootWindow(m_display), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).isEmpty()
                || m_manager.state() != QProcess::Running;
        }) && m_manager.state() == QProcess::Running;
    }

    const QString& name() const { return m_name; }
    Display* display() const { return m_display; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", m_name);
        return environment;
    }

    // Keys and clicks as a person gives them (xdotool, on this display).
    bool xdotool(const QStringList& arguments) const
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(QStringLiteral("xdotool"), arguments);
        return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    // Pastes `text` into the focused field: the clipboard's owner (xclip) serves one request.
    bool paste(const QString& text) const
    {
        QProcess clipboard;
        clipboard.setProcessEnvironment(environment());
        clipboard.start(QStringLiteral("xclip"), {"-selection", "clipboard", "-loops", "1", "-quiet", "-in"});
        if (!clipboard.waitForStarted(30000)) {
            return false;
        }
        clipboard.write(text.toUtf8());
        clipboard.closeWriteChannel();
        // xclip owns the clipboard once it has read its input; it says so on standard error.
        QByteArray said;
        if (!waitUntil([&] {
                said += clipboard.readAllStandardError();
                return said.contains("Waiting for") || clipboard.state() != QProcess::Running;
            })) {
            return false;
        }
        const bool pasted = xdotool({"key", "--clearmodifiers", "ctrl+v"});
        return clipboard.waitForFinished(30000) && pasted;
    }

    Window activeWindow() const
    {
        const QList<unsigned long> active =
            longsOf(m_display, DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
        return active.isEmpty() ? 0 : Window(active.first());
    }

    // The managed windows, bottom to top.
    QList<unsigned long> stacking() const
    {
        return longsOf(m_display, DefaultRootWindow(m_display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    }

private:
    QProcess m_server;
    QProcess m_manager;
    QString m_name;
    Display* m_display = nullptr;
};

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

// A kill in the middle of a rewrite or an export leaves hidden files beside the stores (see the
// kill test of atomicReplace for how they come about); the next start removes every one of
// them, and nothing that only looks alike.
TEST(QuorvelProgram, AStartRemovesWhatKilledRewritesAndExportsLeftAndNothingElse)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs a display (run under xvfb-run)";
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString data = root.filePath("data/com.ploxa.quorvel");
    const QString media = root.filePath("home/Documents/Media");
    const QString audioWork = media + "/.export-0F8E2D4C-1A3B-4C5D-8E9F-A0B1C2D3E4F5";
    const QString foreignWork = media + "/.export-2D3E4F5A-6B7C-4D8E-9F0A-1B2C3D4E5F6A";
    // The temporary file of every file the program rewrites, an audio export's work folder
    // (ffprobe's answer, ffmpeg's output) and a video export's copy.
    const QStringList leftovers{
        data + "/.library-groups.json.tmp-a1B2c3",
        data + "/.library-operations.json.tmp-D4e5F6",
        data + "/.last-file.bookmark.tmp-g7H8i9",
        data + "/.private-exports.json.tmp-J0k1L2",
        data + "/PrivateVault/.catalog.tmp-m3N4o5",
        data + "/PrivateVault/.credentials.tmp-P6q7R8",
        data + "/PrivateVault/.recovery-pending.tmp-s9T0u1",
        data + "/Downloads/.downloads.json.tmp-V2w3X4",
        data + "/Torrents/.torrents.json.tmp-y5Z6a7",
        audioWork + "/.probe-6B7C8D9E-0F1A-4B2C-9D3E-4F5A6B7C8D9E.json",
        audioWork + "/media.m4a",
        media + "/.export-1C2D3E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F",
    };
    // Names alike that the program never makes, the user's.
    const QStringList alike{
        data + "/.playback.sqlite.tmp-a1B2c3",                 // a file never rewritten whole
        data + "/PrivateVault/.catalog.tmp-m3N4o",             // five characters
        data + "/Downloads/downloads.json.tmp-V2w3X4",         // not hidden
        media + "/.export-1c2d3e4f-5a6b-4c7d-8e9f-0a1b2c3d4e5f", // a UUID as the program never writes it
        media + "/export-3E4F5A6B-7C8D-4E9F-8A1B-2C3D4E5F6A7B",  // not hidden
        foreignWork + "/media.m4a",                            // beside something no export makes
        foreignWork + "/notes.txt",
    };
    for (const QString& path : leftovers + alike) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(path.toUtf8()) == path.toUtf8().size());
    }

    QProcess quorvel;
    startQuorvel(quorvel, root, {});
    ASSERT_TRUE(quorvel.waitForStarted(10000));
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // The stores open before the home window shows.
    EXPECT_TRUE(waitUntil([&] {
        QThread::msleep(50);
        return !windowClassesOf(display, quorvel.processId()).isEmpty() || quorvel.state() != QProcess::Running;
    }, 60000));
    XCloseDisplay(display);
    ASSERT_EQ(quorvel.state(), QProcess::Running);
    ASSERT_TRUE(QFileInfo(media).isDir()) << "the library's media folder is elsewhere";
    const auto remaining = [&] {
        QStringList left;
        for (const QString& path : leftovers) {
            if (QFileInfo(path).exists()) {
                left << path.mid(root.path().size());
            }
        }
        return left;
    };
    EXPECT_TRUE(waitUntil([&] {
        QThread::msleep(20);
        return remaining().isEmpty();
    })) << "left for good: " << remaining().join(u' ').toStdString();
    EXPECT_FALSE(QFileInfo::exists(audioWork)) << "the audio export's work folder";
    for (const QString& path : alike) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly) && file.readAll() == path.toUtf8())
            << "gone or changed: " << path.mid(root.path().size()).toStdString();
    }
    // Only the start is checked here; the quit has tests of its own.
    quorvel.kill();
    ASSERT_TRUE(quorvel.waitForFinished(30000));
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

// A second launch while the running instance is stopped (as busy as can be) hands its file over
// and waits: it never opens the stores, and once the instance goes on, exactly one Quorvel plays.
TEST(QuorvelProgram, ASecondLaunchWaitsForABusyInstanceAndNeverOpensTheStores)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs a display with OpenGL (run under xvfb-run)";
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString clip = MediaFixtures::videoWithAudio(root.path(), 30.0);
    ASSERT_FALSE(clip.isEmpty());
    const QString data = root.filePath("data/com.ploxa.quorvel");

    QProcess first;
    startQuorvel(first, root, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    // Up and listening: its home window shows.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_TRUE(waitUntil([&] {
        QThread::msleep(50);
        return !windowClassesOf(display, first.processId()).isEmpty() || first.state() != QProcess::Running;
    }));
    XCloseDisplay(display);
    ASSERT_EQ(first.state(), QProcess::Running);
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);

    QProcess second;
    startQuorvel(second, root, {clip});
    ASSERT_TRUE(second.waitForStarted(10000));
    // As long as the first is stopped (6 s here), the second waits and opens nothing of the data.
    QStringList opened;
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < 6000 && opened.isEmpty() && second.state() == QProcess::Running) {
        QThread::msleep(20);
        opened = openDataFilesOf(second.processId(), data);
    }
    EXPECT_TRUE(opened.isEmpty()) << opened.join(u' ').toStdString();
    EXPECT_EQ(second.state(), QProcess::Running);

    ASSERT_EQ(::kill(pid_t(first.processId()), SIGCONT), 0);
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // The first instance plays the file: its history holds it.
    const QString database = data + "/playback.sqlite";
    const QString id = QUrl::fromLocalFile(clip).toString(QUrl::FullyEncoded);
    EXPECT_TRUE(waitUntil([&] {
        QThread::msleep(100);
        return storedPosition(database, id, true).has_value() || first.state() != QProcess::Running;
    }, 90000));
    ASSERT_EQ(first.state(), QProcess::Running);

    ::kill(pid_t(first.processId()), SIGTERM);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitCode(), 0);
}

// What the desktop hands over under the entry's field code is what Quorvel opens: with %F a file
// on a mounted network share arrives as its local path. An address typed on the command line is
// not opened, and the user is told.
TEST(QuorvelProgram, WhatTheDesktopEntryHandsOverIsOpened)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs a display with OpenGL (run under xvfb-run)";
    }
    QFile entry(qEnvironmentVariable("QUORVEL_SOURCE_DIR") + "/app/shell/desktop/com.ploxa.quorvel.desktop.in");
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    QString code;
    for (const QByteArray& line : entry.readAll().split('\n')) {
        if (line.startsWith("Exec=")) {
            code = QString::fromUtf8(line).trimmed().section(u' ', -1);
        }
    }

    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    // Where a desktop mounts an SMB share for programs that take only paths.
    const QString share = root.filePath("runtime/gvfs/smb-share:server=host,share=media");
    ASSERT_TRUE(QDir().mkpath(share));
    const QString made = MediaFixtures::videoWithAudio(share, 30.0);
    ASSERT_FALSE(made.isEmpty());
    const QString clip = share + "/My Clip #1.mp4";
    ASSERT_TRUE(QFile::rename(made, clip));
    QString argument;
    if (code == "%f" || code == "%F") {
        argument = clip;
    } else if (code == "%u" || code == "%U") {
        argument = "smb://host/media/My%20Clip%20%231.mp4";
    }
    ASSERT_FALSE(argument.isEmpty()) << "the entry passes no files: " << code.toStdString();

    QProcess quorvel;
    startQuorvel(quorvel, root, {argument}, {}, QProcess::SeparateChannels);
    ASSERT_TRUE(quorvel.waitForStarted(10000));
    const QString database = root.filePath("data/com.ploxa.quorvel/playback.sqlite");
    const QString id = QUrl::fromLocalFile(clip).toString(QUrl::FullyEncoded);
    QByteArray errors;
    EXPECT_TRUE(waitUntil([&] {
        QThread::msleep(100);
        errors += quorvel.readAllStandardError();
        return storedPosition(database, id, true).has_value() || errors.contains("was not opened")
            || quorvel.state() != QProcess::Running;
    }, 90000));
    EXPECT_TRUE(storedPosition(database, id, true).has_value()) << errors.toStdString();

    // Typed on the command line: not opened, and said so by the launch and in the player window.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(dialogsOf(display, quorvel.processId()), 0);
    QProcess address;
    startQuorvel(address, root, {"smb://host/share/clip.mp4"}, {}, QProcess::SeparateChannels);
    ASSERT_TRUE(address.waitForFinished(60000));
    EXPECT_EQ(address.exitCode(), 0);
    EXPECT_TRUE(address.readAllStandardError().contains("smb://host/share/clip.mp4 was not opened"));
    EXPECT_TRUE(waitUntil([&] {
        QThread::msleep(50);
        return dialogsOf(display, quorvel.processId()) == 1;
    }));
    XCloseDisplay(display);

    ::kill(pid_t(quorvel.processId()), SIGTERM);
    ASSERT_TRUE(quorvel.waitForFinished(30000));
    EXPECT_EQ(quorvel.exitCode(), 0);
}

// Under a window manager, opening a file from the library window (its Open File command and open
// panel) or by a second launch while the library window is in front brings the player window in
// front of it, with the keyboard.
TEST(QuorvelProgram, OpeningAFileBringsThePlayerWindowForward)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs a display with OpenGL (run under xvfb-run)";
    }
    DisplayWithWindowManager screen;
    ASSERT_TRUE(screen.start()) << "Xvfb and openbox are needed";
    Display* display = screen.display();
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString first = MediaFixtures::videoWithAudio(root.path(), 30.0, {320, 240}, 25, "first.mp4");
    const QString second = MediaFixtures::videoWithAudio(root.path(), 30.0, {320, 240}, 25, "second.mp4");
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());

    QProcess quorvel;
    startQuorvel(quorvel, root, {}, screen.name());
    ASSERT_TRUE(quorvel.waitForStarted(10000));
    const auto ours = [&](Window window) { return window && pidOf(display, window) == quorvel.processId(); };
    Window library = 0;
    ASSERT_TRUE(waitUntil([&] {
        QThread::msleep(50);
        const Window active = screen.activeWindow();
        if (ours(active) && nameOf(display, active) == "Quorvel") {
            library = active;
        }
        return library || quorvel.state() != QProcess::Running;
    })) << "the library window never became the active window";
    ASSERT_TRUE(library);
    const auto playerInFront = [&](const QString& title) {
        QThread::msleep(50);
        const Window active = screen.activeWindow();
        const QList<unsigned long> order = screen.stacking();
        return ours(active) && nameOf(display, active) == title && order.indexOf(active) > order.indexOf(library);
    };
    // What the screen shows, for a failure: the windows bottom to top, the active one marked.
    const auto windows = [&] {
        QStringList names;
        for (const unsigned long window : screen.stacking()) {
            names << (window == screen.activeWindow() ? "*" : "") + nameOf(display, Window(window));
        }
        return names.join(" | ").toStdString();
    };

    // The library window's Open File command, then its panel answered by typing the path.
    ASSERT_TRUE(screen.xdotool({"key", "--clearmodifiers", "ctrl+o"}));
    ASSERT_TRUE(waitUntil([&] {
        QThread::msleep(50);
        return ours(screen.activeWindow()) && isDialog(display, screen.activeWindow());
    })) << "no open panel";
    const Window panel = screen.activeWindow();
    // The path goes in as one paste: typed key by key, characters that came while the name field's
    // completion list appeared were lost now and then, and the panel said the file did not exist.
    ASSERT_TRUE(screen.paste(first));
    // Return chooses the file; while the completion list is up, the first Return only closes it.
    EXPECT_TRUE(waitUntil([&] {
        if (screen.activeWindow() == panel) {
            screen.xdotool({"key", "Return"});
            QThread::msleep(200);
        }
        return playerInFront("first.mp4");
    })) << "the player window stayed behind: " << windows();

    // A second launch with a file while the library window is in front.
    ASSERT_TRUE(screen.xdotool({"windowactivate", "--sync", QString::number(library)}));
    ASSERT_TRUE(waitUntil([&] {
        QThread::msleep(50);
        return screen.activeWindow() == library;
    }));
    QProcess launch;
    startQuorvel(launch, root, {second}, screen.name());
    ASSERT_TRUE(launch.waitForFinished(60000));
    EXPECT_EQ(launch.exitCode(), 0);
    EXPECT_TRUE(waitUntil([&] { return playerInFront("second.mp4"); })) << "the player window stayed behind: " << windows();

    ::kill(pid_t(quorvel.processId()), SIGTERM);
    ASSERT_TRUE(quorvel.waitForFinished(30000));
    EXPECT_EQ(quorvel.exitCode(), 0);
}
