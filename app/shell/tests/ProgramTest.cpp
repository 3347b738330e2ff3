// The real Quorvel program: a SIGTERM while a clip plays ends it cleanly, through the quit
// sequence, with the resume position stored.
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

} // namespace

TEST(QuorvelProgram, SigtermWhilePlayingQuitsCleanlyAndKeepsThePosition)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        GTEST_SKIP() << "needs a display with OpenGL (run under xvfb-run)";
    }
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString clip = MediaFixtures::videoWithAudio(root.path(), 30.0);
    ASSERT_FALSE(clip.isEmpty());
    for (const char* sub : {"home", "data", "config", "cache", "runtime"}) {
        QDir().mkpath(root.filePath(QString::fromLatin1(sub)));
    }
    QFile::setPermissions(root.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcess quorvel;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", root.filePath("home"));
    environment.insert("XDG_DATA_HOME", root.filePath("data"));
    environment.insert("XDG_CONFIG_HOME", root.filePath("config"));
    environment.insert("XDG_CACHE_HOME", root.filePath("cache"));
    environment.insert("XDG_RUNTIME_DIR", root.filePath("runtime"));
    environment.remove("QT_QPA_PLATFORM");
    quorvel.setProcessEnvironment(environment);
    quorvel.setProgram(QCoreApplication::applicationDirPath() + "/Quorvel");
    quorvel.setArguments({clip});
    quorvel.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    quorvel.start();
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
